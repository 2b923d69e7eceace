// Every class the registry can make inside a form, written after a frame and read back: once
// with its defaults and twice with every published property it stores changed through the
// registry (numbers, switches, enumerations, colours, texts, sets, records, sub-objects,
// collections, string lists, bitmaps and links to other components; the links all set, and
// every other one set as a user leaves them). Each change sticks when set and comes back
// through the form, or is listed below with the reason it cannot. The text read back writes
// again line for line, and a drawable class draws something in the changed case and the same
// frame after reading as before writing: a model its file (every road of its nodes), a proxy
// its source, a light by what it lights, a camera by what it shows the viewport, and a pass
// into its output texture, read back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Light.h"
#include "framework/gui3d/Material.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Matrix3D.h"
#include "framework/math/Point3D.h"
#include "framework/math/Quaternion3D.h"
#include "framework/rtl/StringList.h"
#include "lib/context/ContextTexturing.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "tests/passes/PassTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

using testkit::PixelOf;

bool InheritsFromName(const TClass* AClass, const char* AName) {
  for (const TClass* c = AClass; c; c = c->ClassParent())
    if (c->ClassName() == AName) return true;
  return false;
}

// A published property by a class (of the subject, or of the object that has it, or an
// ancestor) and its path from the subject (or the end of that path, after a dot).
struct TPropKey {
  const char* Class;
  const char* Property;
  const char* Reason;
};

bool Matches(const TPropKey& AKey, const TObject* ASubject, const TObject* AHolder, const std::string& APath) {
  const std::string property = AKey.Property;
  const bool path = APath == property || (APath.size() > property.size() && APath.ends_with("." + property));
  return path && (InheritsFromName(ASubject->ClassType(), AKey.Class) || InheritsFromName(AHolder->ClassType(), AKey.Class));
}

// Published properties left at their defaults: what they hold does not come back through a
// form, or changing it would hide what the table looks at.
const TPropKey kLeftAlone[] = {
    {"TQuorvelModel", "PackageName", "kept empty so that the model draws its Source: named, it loads from a package of that name, and none is here"},
    {"TLight", "Enabled", "kept on so that the light lights"},
    {"TControl3D", "Visible", "kept on so that the changed case draws"},
    {"TControl3D", "Projection", "kept on the camera's so that the changed case draws where the frame is probed"},
    {"TQuorvelRenderPassController", "Enabled", "kept on so that the pass draws before its form is written"},
    {"TQuorvelSkyBox", "Mode", "kept procedural so that the changed case draws: a cube map needs six faces"},
    {"TQuorvelSkyBox", "RotationCenter", "kept so that the changed case draws: turned about another centre the sky leaves the camera outside"},
    {"TQuorvelSkyBox", "Scale", "kept so that the changed case draws: scaled to (1.5, 2, 2.5) the sky leaves the camera's range"},
    {"TQuorvelSkyBox", "TransformMatrix", "kept so that the changed case draws: a plain translation drops the sky's own scale"},
};

// Changes that do not stick when set, or do not come back through a form, by design. A
// change listed here that sticks and comes back fails the table: the list stays exact.
const TPropKey kNotStored[] = {
    {"TQuorvelRenderPassEnvironment", "OverwriteViewportSize", "derived: the faces always have the map's size"},
    {"TControl", "Position.X", "derived: placed by its Align"},
    {"TControl", "Position.Y", "derived: placed by its Align"},
    {"TControl", "Size.Width", "derived: sized by its Align"},
    {"TControl", "Width", "derived: sized by its Align"},
    {"TQuorvelRenderPassController", "_Type", "fixed by the kind of pass"},
    {"TQuorvelRenderPassController", "Method", "fixed by the kind of pass"},
    {"TQuorvelRenderPassController", "RenderProc", "fixed by the kind of pass"},
    {"TQuorvelBitmapPoolEntry", "Format", "derived: made compatible with the internal format"},
    {"TQuorvelBitmapPoolEntry", "InternalFormat", "derived: the format follows it, and only compatible pairs stay"},
    {"TQuorvelAssetsGroup", "AssetClassName", "refused: only the name of a registered asset class"},
    {"TQuorvelGroup", "Timestamp", "refused: only a date and time"},
    {"TQuorvelAnimation", "Source", "refused without a model as parent"},
    {"TQuorvelDefaultMaterialSource", "Shadows", "refused by a cap: with the table's bitmap the pool has no room for the shadow maps"},
    {"TQuorvelVertexColorMaterialSource", "UseLighting", "fixed by the kind of material: always lit"},
    {"TQuorvelVertexColorMaterialSource", "UseVertexColor", "fixed by the kind of material: always vertex colours"},
    {"TQuorvelViewport", "Multisample", "not kept: the viewport draws with its context's sampling"},
};

// Classes a form cannot hold: made with the form as their owner, they refuse it at once. (An
// animation, never stored, is held and writes nothing: it stays in the table.)
const std::set<std::string> kNotInForms = {
    // Its constructor takes meshes only as owners ("Invalid class typecast").
    "TQuorvelAnimationManager",
};

// Frames that raise by design, by the class of the subject and the message.
const TPropKey kFrameRaises[] = {
    {"TQuorvelRenderPassBlur", "blur pass - input texture empty", "a blur without its input pass has nothing to blur"},
};

// Passes whose output read back differs from the written one, with what is known. A pass
// listed here whose output comes back the same fails the table: the list stays exact.
const std::map<std::string, const char*> kPassOutputDiffers = {
    {"TQuorvelRenderPassVSMBlur", "left open: blurred from its depth pass, the output after reading differs in part"},
};

// 3D classes that draw nothing of their own, with the reason. A light is seen by what it
// lights, a camera by what it shows the viewport.
const std::map<std::string, const char*> kNotDrawn = {
    {"TDummy", "places its children"},
    {"TControl3D", "the base of the drawn objects"},
    {"TQuorvelControl", "the base of the engine's objects"},
    // The nodes a model builds from its file: a form holds none of them (the model's file
    // does), and the table's model draws each road.
    {"TQuorvelTransform", "draws nothing itself: the base of a model's nodes"},
    {"TQuorvelGroup", "draws nothing itself, and a model's file never holds one: a group written to it reads back as a mesh"},
    {"TQuorvelSegment", "draws nothing itself: holds the meshes it builds from its model's definition"},
    {"TQuorvelVertexGroup", "draws only its model's definition: the vertices are its parent mesh's"},
    {"TQuorvelMesh", "draws only its model's definition: a form never stores the vertices"},
    {"TQuorvelArmature", "draws nothing itself: bends the meshes of its model"},
    {"TQuorvelJoint", "draws nothing itself: bends the meshes of its model"},
};

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> out;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first line where B differs from A, with its number; "" when they are equal.
std::string FirstDifference(const std::string& A, const std::string& B) {
  const std::vector<std::string> a = Lines(A), b = Lines(B);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string la = i < a.size() ? a[i] : "<end>", lb = i < b.size() ? b[i] : "<end>";
    if (la != lb) return "line " + std::to_string(i + 1) + ": written \"" + la + "\", read back \"" + lb + "\"";
  }
  return "";
}

// The colours of the parts of the table's model file, each drawn by one road of the model.
constexpr TAlphaColor kSegmentMeshColor = claYellow;  // a mesh under a segment
constexpr TAlphaColor kTopGroupColor = claRed;        // the two vertex groups of a mesh
constexpr TAlphaColor kBottomGroupColor = claWhite;   // that draws only through them

// A material of AModel showing AColour without lights (a model's materials are lit).
TMaterialDef* Glowing(TModelDef* AModel, const std::string& AId, TAlphaColor AColour) {
  auto* material = New<TMaterialDef>(AModel, AId);
  material->SetKind(TMaterialDefKind::mkColor);
  material->SetDiffuse(TAlphaColorF(claBlack));
  material->SetAmbient(TAlphaColorF(claBlack));
  material->SetEmissive(TAlphaColorF(AColour));
  material->SetDoubleSided(true);
  return material;
}

// A square of side 1 centred on ACentre facing the camera under AParent, in AColour; AIndices
// index its corners top left, top right, bottom left, bottom right.
TMeshDef* AddModelSquare(TModelDef* AModel, TTransformDef* AParent, const std::string& AId, const TPoint3D& ACentre,
                         TAlphaColor AColour, const std::vector<uint32_t>& AIndices) {
  auto* mesh = New<TMeshDef>(AParent);
  mesh->SetId(AId);
  const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
  mesh->CreateVertexSource(formats);
  TVertexBuffer vb(formats, 4);
  const TPoint3D corners[4] = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
  for (int i = 0; i < 4; ++i) vb.SetVertices(i, ACentre + corners[i]);
  mesh->SetVertices(&vb);
  if (!AIndices.empty()) mesh->AddIndices(AIndices, 0, int32_t(AIndices.size()), 0);
  mesh->SetMaterialReference(Glowing(AModel, AId + "Paint", AColour));
  AParent->AddChild(mesh);
  return mesh;
}

// The engine's model file holding the nodes a model builds from a file: a segment with a mesh,
// a mesh drawn only through its two vertex groups, and an armature with two joints.
void WriteTableModel(const std::string& AFileName) {
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->SetId("Table");
  auto* segment = New<TSegmentDef>(def.get());
  segment->SetId("Hip");
  def->AddChild(segment);
  AddModelSquare(def.get(), segment, "Leg", {-0.6f, 0, 0}, kSegmentMeshColor, {0, 1, 2, 1, 3, 2});
  TMeshDef* body = AddModelSquare(def.get(), def.get(), "Body", {0.6f, 0, 0}, claBlack, {});
  body->SetRenderByVertexGroups(true);
  const std::pair<const char*, std::vector<uint32_t>> halves[] = {{"Top", {0, 1, 2}}, {"Bottom", {1, 3, 2}}};
  for (const auto& [id, indices] : halves) {
    auto* group = New<TVertexGroupDef>(body);
    group->SetId(id);
    group->AddIndices(indices, 0, int32_t(indices.size()), 0);
    group->SetMaterialReference(Glowing(def.get(), std::string(id) + "Paint", indices[0] == 0 ? kTopGroupColor : kBottomGroupColor));
    body->AddMesh(group);
  }
  auto* rig = New<TArmatureDef>(def.get());
  rig->SetId("Rig");
  def->AddArmature(rig);
  auto* root = New<TJointDef>(rig);
  root->SetId("Root");
  rig->SetRoot(root);
  auto* tip = New<TJointDef>(rig);
  tip->SetId("Tip");
  tip->SetParent(root);
  tip->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
  root->AddJoint(tip);
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SaveToFile(def.get(), AFileName);
}

// Class names and names of the children tree, depth first.
std::string Tree(const TFwObject* AObject) {
  std::string out;
  for (const TFwObject* child : AObject->Children()) {
    auto* component = dynamic_cast<const TComponent*>(child);
    out += child->ClassName();
    out += ':';
    if (component) out += component->GetName();
    out += '(';
    out += Tree(child);
    out += ')';
  }
  return out;
}

// Record types a published property may have: a value other than the current one, and the
// value as text (compared exactly).
struct TRecordKind {
  std::function<TValue(const TValue&)> Other;
  std::function<std::string(const TValue&)> Text;
};

template <class T>
std::string BytesText(const TValue& AValue) {
  T v{};
  std::string out;
  if (!AValue.TryAsType(v)) {
    out = "<not a ";
    out += typeid(T).name();
    return out += '>';
  }
  // Built by appends: g++ 12 at -O3 takes "lit" + a temporary for an overlapping copy.
  const float* f = reinterpret_cast<const float*>(&v);
  out = "(";
  for (size_t i = 0; i < sizeof(T) / sizeof(float); ++i) {
    if (i) out += ',';
    out += std::to_string(f[i]);
  }
  return out += ')';
}

template <class T>
TRecordKind FloatRecord(T AFirst, T ASecond) {
  return {[=](const TValue& ACurrent) {
            return TValue::From(BytesText<T>(ACurrent) == BytesText<T>(TValue::From(AFirst)) ? ASecond : AFirst);
          },
          &BytesText<T>};
}

const std::map<std::string, TRecordKind>& RecordKinds() {
  static const std::map<std::string, TRecordKind> kinds = {
      // Angles in 0..360: a rotation angle read back is taken into that range.
      {"TPoint3D", FloatRecord(TPoint3D(1.5f, 2, 2.5f), TPoint3D(2, 2.5f, 3))},
      {"TVector3D", FloatRecord(TVector3D(1.5f, 2, 2.5f, 1), TVector3D(2, 2.5f, 3, 1))},
      // A quarter turn about Y.
      {"TQuaternion3D", FloatRecord(TQuaternion3D(0, 0.70710677f, 0, 0.70710677f),
                                    TQuaternion3D(0.70710677f, 0, 0, 0.70710677f))},
      {"TMatrix3D", FloatRecord(TMatrix3D::CreateTranslation(TPoint3D(0.5f, 1, 0)),
                                TMatrix3D::CreateTranslation(TPoint3D(1, 0.5f, 0)))},
      {"TPointF", FloatRecord(TPointF(0.5f, 1.5f), TPointF(2, 3))},
      {"TAlphaColorF", FloatRecord(TAlphaColorF(0.25f, 0.5f, 0.75f, 1), TAlphaColorF(0.5f, 0.25f, 0.125f, 0.5f))},
  };
  return kinds;
}

// One change made through the registry: where (property names and collection indices from
// the subject, dotted) and what it reads back.
struct TChange {
  std::string Path;
  std::string Set;   // read back right after setting
  std::string Was;   // before
  const TPropKey* Listed = nullptr;
  bool Stuck = true;
};

class RegistryRoundTripTest : public testkit::TFormTextTest<> {
protected:
  enum class TLinks { None, All, Odd, Even };

  void SetUp() override {
    TFormTextTest::SetUp();
    Dir = std::filesystem::temp_directory_path() / ("quorvel-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    ModelFile = (Dir / "Table.q3m").string();
    WriteTableModel(ModelFile);
    OldMessageHandler = SetShowMessageHandler([this](const std::string& AMessage) { Messages += AMessage + "\n"; });
    Watch = std::make_unique<testkit::TWindowWatch>(Time);  // a model loads in a modal window
  }
  void TearDown() override {
    Watch.reset();
    SetShowMessageHandler(OldMessageHandler);
    TFormTextTest::TearDown();
    std::filesystem::remove_all(Dir);
  }

  std::filesystem::path Dir;
  std::string ModelFile;
  std::string Messages;  // message boxes shown
  TShowMessageHandler OldMessageHandler;
  std::unique_ptr<testkit::TWindowWatch> Watch;

  // A form holding a viewport (unless the subject is one) and one object of AClass.
  struct TScene {
    TOwned<TForm> Form{New<TForm>(nullptr)};
    TQuorvelViewport* Host = nullptr;
    TComponent* Subject = nullptr;
    std::map<const TClass*, TComponent*> Links;
    std::vector<TOwned<TBitmap>> Bitmaps;  // handed to setters that copy them
    std::vector<TChange> Changes;
    TLinks LinkMode = TLinks::All;
    int LinkCount = 0;
  };

  static bool IsViewportClass(const TClass* AClass) { return AClass->InheritsFrom(TQuorvelViewport::StaticClass()); }

  void MakeScene(TScene& S, const TClass* AClass) {
    S.Form->SetClientWidth(48);
    S.Form->SetClientHeight(32);
    if (!IsViewportClass(AClass)) {
      S.Host = New<TQuorvelViewport>(S.Form.get());
      S.Host->SetName("Host");
      S.Host->SetParent(S.Form.get());
      Prepare(S.Host);
    }
    S.Subject = AClass->CreateAs<TComponent>(S.Form.get());
    S.Subject->SetName("Subject");
    Place(S, S.Subject);
    if (!S.Host) {
      S.Host = static_cast<TQuorvelViewport*>(S.Subject);
      Prepare(S.Host);
    }
    if (dynamic_cast<TLight*>(S.Subject)) {
      // Lit only by the subject: black without it.
      auto* source = New<TQuorvelBlinnMaterialSource>(S.Form.get());
      source->SetName("LitPaint");
      source->SetDiffuse(claWhite);
      source->SetAmbient(claBlack);
      source->SetEmissive(claBlack);
      source->SetShininess(0);
      auto* plane = New<TQuorvelPlane>(S.Form.get());
      plane->SetName("Lit");
      plane->SetWrapMode(TMeshWrapMode::Resize);
      plane->GetScale()->SetPoint({12, 12, 1});
      plane->GetPosition()->SetZ(10);  // just beyond the light's changed place (z 8)
      plane->SetMaterialSource(source);
      plane->SetParent(S.Host);
    }
    if (auto* camera = dynamic_cast<TCamera*>(S.Subject)) {
      S.Host->SetCamera(camera);
      S.Host->SetUsingDesignCamera(false);
    }
  }
  // Behind the design camera: only the subject camera, looking at it, shows it.
  static constexpr TPoint3D kLookedAt{2, 2.5f, -25};

  // A link the table gives instead of the first component of the link's class, so that the
  // subject draws: a proxy's source (hidden: only the proxy draws it) and a camera's target.
  TComponent* GivenLink(TScene& S, const TObject* AHolder, const std::string& APath) {
    const bool proxied = APath == "SourceObject" && dynamic_cast<const TProxyObject*>(AHolder);
    const bool looked = APath == "Target" && dynamic_cast<const TCamera*>(AHolder);
    if (!proxied && !looked) return nullptr;
    if (TComponent* made = S.Form->FindComponent("Shown")) return made;
    TQuorvelCube* cube = looked ? testkit::AddMaterialCube(S.Form.get(), S.Host, claYellow, kLookedAt, 4)
                                : testkit::AddMaterialCube(S.Form.get(), S.Host, claYellow, TPoint3D(0, 0, 0));
    cube->SetName("Shown");
    cube->GetMaterialSource()->SetName("ShownPaint");
    if (proxied) cube->SetVisible(false);
    return cube;
  }
  static void Prepare(TQuorvelViewport* AViewport) {
    AViewport->SetRendererType(TRendererType::LegacyRenderer);
    AViewport->SetUseFixedFrameRate(true);
    AViewport->SetColor(claBlue);
    AViewport->SetWidth(48);
    AViewport->SetHeight(32);
  }
  // 3D objects go into the viewport, 2D controls onto the form.
  static void Place(TScene& S, TComponent* AComponent) {
    if (auto* c3 = dynamic_cast<TControl3D*>(AComponent)) {
      if (S.Host) c3->SetParent(S.Host);
    } else if (auto* c2 = dynamic_cast<TControl*>(AComponent)) {
      c2->SetParent(S.Form.get());
    }
  }

  // A component for a link of class AClass: the viewport, or one made in the form (a class
  // light to make, the first the registry holds otherwise).
  TComponent* LinkFor(TScene& S, const TClass* AClass) {
    if (S.Host && S.Host->InheritsFrom(AClass)) return S.Host;
    if (auto it = S.Links.find(AClass); it != S.Links.end()) return it->second;
    const TClass* chosen = nullptr;
    for (const char* name : {"TDummy", "TQuorvelCamera", "TQuorvelLight", "TColorMaterialSource",
                             "TQuorvelRenderPassCustomDepth", "TLabel", "TTimer"})
      if (const TClass* c = GetClass(name); c && c->InheritsFrom(AClass)) {
        chosen = c;
        break;
      }
    for (const TClass* c : RegisteredClasses()) {
      if (chosen) break;
      if (!c->IsAbstract() && c->InheritsFrom(AClass) && !InheritsFromName(c, "TForm")) chosen = c;
    }
    if (!chosen) return nullptr;
    TComponent* link = chosen->CreateAs<TComponent>(S.Form.get());
    link->SetName("Link" + std::to_string(S.Links.size() + 1));
    // Its own colour is the background's.
    if (auto* material = dynamic_cast<TColorMaterialSource*>(link)) material->SetColor(claLime);
    Place(S, link);
    S.Links[AClass] = link;
    return link;
  }

  // Values to try for a property, the first that sticks is kept.
  static std::vector<TValue> Candidates(const TPropInfo* AProp, const TValue& ACurrent) {
    std::vector<TValue> out;
    switch (AProp->Kind) {
      case tkInteger:
      case tkInt64: {
        if (AProp->TypeName == "TAlphaColor") {
          for (uint32_t c : {0xFF336699u, 0xFF996633u})
            out.push_back(TValue::FromOrdinal(AProp->ValueType, int64_t(c)));
          break;
        }
        const int64_t v = ACurrent.AsInt64();
        for (int64_t c : {v + 1, v + 2, v - 1, int64_t(3)}) out.push_back(TValue::FromOrdinal(AProp->ValueType, c));
        break;
      }
      case tkFloat: {
        const double v = ACurrent.AsExtended();
        for (double c : {v + 0.5, v + 0.25, v - 0.5, 0.75}) {
          TValue value = AProp->TypeName == "Single" ? TValue::From(float(c)) : TValue::From(c);
          out.push_back(value);
        }
        break;
      }
      case tkEnumeration: {
        if (ACurrent.IsBoolean()) {
          out.push_back(TValue::From(!ACurrent.AsBoolean()));
          break;
        }
        const TEnumInfo* info = AProp->ValueType ? AProp->ValueType->Enum : nullptr;
        const int64_t v = ACurrent.AsOrdinal();
        if (info)
          for (const TEnumInfo::TEntry& e : info->Entries())
            if (e.Ordinal != v) out.push_back(TValue::FromOrdinal(AProp->ValueType, e.Ordinal));
        break;
      }
      case tkString:
        for (const char* s : {"q", "Quorvel line"}) out.push_back(TValue::From(std::string(s)));
        break;
      case tkSet: {
        const TValueTypeInfo* type = AProp->ValueType;
        if (!type || !type->FromTextFn) break;
        out.push_back(type->FromTextFn("[]"));
        break;
      }
      case tkRecord:
        if (auto it = RecordKinds().find(AProp->TypeName); it != RecordKinds().end())
          out.push_back(it->second.Other(ACurrent));
        break;
      default:
        break;
    }
    return out;
  }

  // The value of a property as text, compared before and after: records by their fields,
  // links by the name of the component, bitmaps by their size and first pixel, string lists
  // by their lines.
  static std::string Describe(const TPropInfo* AProp, const TValue& AValue) {
    if (AProp->Kind == tkRecord) {
      auto it = RecordKinds().find(AProp->TypeName);
      return it == RecordKinds().end() ? "<record " + AProp->TypeName + ">" : it->second.Text(AValue);
    }
    if (AProp->Kind != tkClass) return AValue.ToString();
    TObject* o = AValue.AsObject();
    if (!o) return "nil";
    if (auto* bitmap = dynamic_cast<TBitmap*>(o)) {
      std::string text = "bitmap " + std::to_string(bitmap->GetWidth()) + "x" + std::to_string(bitmap->GetHeight());
      if (bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0) text += " " + std::to_string(uint32_t(PixelOf(bitmap, 0, 0)));
      return text;
    }
    if (auto* strings = dynamic_cast<TStrings*>(o)) return "lines " + strings->GetText();
    if (auto* component = dynamic_cast<TComponent*>(o)) return "component " + component->GetName();
    return "object " + o->ClassName();
  }

  // The object APath leads to from ARoot (its last segment left out), and that segment.
  static TObject* Holder(TObject* ARoot, const std::string& APath, std::string& ALast) {
    TObject* at = ARoot;
    size_t start = 0;
    for (size_t dot; at && (dot = APath.find('.', start)) != std::string::npos; start = dot + 1) {
      const std::string segment = APath.substr(start, dot - start);
      if (auto* collection = dynamic_cast<TCollection*>(at); collection && std::isdigit(uint8_t(segment[0]))) {
        const int index = std::stoi(segment);
        at = index < collection->Count() ? collection->GetItem(index) : nullptr;
        continue;
      }
      const TPropInfo* prop = at->ClassType()->FindProperty(segment);
      at = prop && prop->Kind == tkClass ? prop->GetValue(at).AsObject() : nullptr;
    }
    ALast = APath.substr(start);
    return at;
  }
  static std::string ValueAt(TObject* ARoot, const std::string& APath) {
    std::string last;
    TObject* holder = Holder(ARoot, APath, last);
    if (!holder) return "<no holder>";
    const TPropInfo* prop = holder->ClassType()->FindProperty(last);
    if (!prop) return "<no property>";
    try {
      return Describe(prop, prop->GetValue(holder));
    } catch (const Exception& e) {
      return "<" + e.Message() + ">";
    }
  }

  static const TPropKey* ListedNotStored(const TScene& S, const TObject* AHolder, const std::string& APath) {
    for (const TPropKey& key : kNotStored)
      if (Matches(key, S.Subject, AHolder, APath)) return &key;
    return nullptr;
  }

  // Changes AProp of AObject to a value other than its own and notes the change; a model's
  // source is the table's model file.
  void ChangeValue(TScene& S, TObject* AObject, const TPropInfo* AProp, const std::string& APath) {
    TChange change{APath, "", Describe(AProp, AProp->GetValue(AObject)), ListedNotStored(S, AObject, APath), false};
    const bool source = APath == "Source" && dynamic_cast<TQuorvelModel*>(AObject);
    for (const TValue& candidate :
         source ? std::vector<TValue>{TValue::From(ModelFile)} : Candidates(AProp, AProp->GetValue(AObject))) {
      try {
        AProp->SetValue(AObject, candidate);
      } catch (const Exception&) {
        continue;
      }
      change.Set = Describe(AProp, AProp->GetValue(AObject));
      if (change.Set != change.Was) {
        change.Stuck = true;
        break;
      }
    }
    S.Changes.push_back(change);
  }

  // Every stored property of AObject changed (sub-objects in place, links to components of
  // the form); ADepth bounds sub-objects that lead back to their holders.
  void ChangeAll(TScene& S, TObject* AObject, const std::string& APrefix = "", int ADepth = 0) {
    if (ADepth > 3) return;
    for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
      if (prop->Name == "Name" || !prop->IsReadable() || !IsPropertyStored(prop)) continue;
      const std::string path = APrefix + prop->Name;
      if (std::any_of(std::begin(kLeftAlone), std::end(kLeftAlone),
                      [&](const TPropKey& key) { return Matches(key, S.Subject, AObject, path); }))
        continue;
      if (prop->TypeName.rfind("TEvent", 0) == 0) continue;  // bound by method name to a form class
      switch (prop->Kind) {
        case tkDynArray:
        case tkArray:
        case tkMethod:
        case tkPointer:
          continue;  // never written to a form
        case tkClass:
          ChangeObject(S, AObject, prop, path, ADepth);
          continue;
        default:
          if (prop->IsWritable()) ChangeValue(S, AObject, prop, path);
      }
    }
  }

  void ChangeObject(TScene& S, TObject* AObject, const TPropInfo* AProp, const std::string& APath, int ADepth) {
    TObject* value = nullptr;
    try {
      value = AProp->GetValue(AObject).AsObject();
    } catch (const Exception&) {
      return;
    }
    auto* component = dynamic_cast<TComponent*>(value);
    const bool reference = component ? !component->GetComponentStyle().Contains(csSubComponent)
                                     : !value && AProp->PropClass && AProp->PropClass->InheritsFrom(TComponent::StaticClass());
    if (reference) {
      if (!AProp->IsWritable() || !AProp->PropClass) return;
      // Every other link left unset, as a user leaves them (once the odd ones, once the even
      // ones); materials and the viewport always, so that it draws.
      TComponent* given = GivenLink(S, AObject, APath);
      const bool kept = given || AProp->PropClass->InheritsFrom(TMaterialSource::StaticClass()) ||
                        (S.Host && S.Host->InheritsFrom(AProp->PropClass));
      if (S.LinkMode != TLinks::All && !kept && S.LinkCount++ % 2 == (S.LinkMode == TLinks::Odd ? 1 : 0)) return;
      if (TComponent* link = given ? given : LinkFor(S, AProp->PropClass); link && link != AObject) {
        TChange change{APath, "", Describe(AProp, AProp->GetValue(AObject)), ListedNotStored(S, AObject, APath), false};
        try {
          AProp->SetValue(AObject, TValue::From<TObject*>(link));
        } catch (const Exception&) {
        }
        change.Set = Describe(AProp, AProp->GetValue(AObject));
        change.Stuck = change.Set != change.Was;
        S.Changes.push_back(change);
      }
      return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(value)) {
      TChange change{APath, "", Describe(AProp, TValue::From<TObject*>(bitmap)), ListedNotStored(S, AObject, APath), false};
      bitmap->SetSize(2, 2);
      bitmap->Clear(claTomato);
      change.Set = ValueAt(S.Subject, APath);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
      return;
    }
    if (!value && AProp->PropClass && AProp->PropClass->InheritsFrom(TBitmap::StaticClass()) && AProp->IsWritable()) {
      S.Bitmaps.emplace_back(New<TBitmap>(2, 2));
      S.Bitmaps.back()->Clear(claTomato);
      TChange change{APath, "", "nil", ListedNotStored(S, AObject, APath), false};
      try {
        AProp->SetValue(AObject, TValue::From<TObject*>(S.Bitmaps.back().get()));
      } catch (const Exception&) {
      }
      change.Set = ValueAt(S.Subject, APath);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
      return;
    }
    if (auto* strings = dynamic_cast<TStrings*>(value)) {
      TChange change{APath, "", Describe(AProp, TValue::From<TObject*>(strings)), ListedNotStored(S, AObject, APath), false};
      strings->Add("first line");
      change.Set = ValueAt(S.Subject, APath);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
      return;
    }
    if (auto* collection = dynamic_cast<TCollection*>(value)) {
      try {
        TCollectionItem* item = collection->Add();
        ChangeAll(S, item, APath + "." + std::to_string(collection->Count() - 1) + ".", ADepth + 1);
      } catch (const Exception&) {
      }
      return;
    }
    if (value && !component) ChangeAll(S, value, APath + ".", ADepth + 1);
  }

  // The output texture of a pass as RGBA bytes (a cube map's first face), after a frame;
  // empty when the subject is no pass or has no output.
  static std::vector<uint8_t> PassOutput(TComponent* ASubject) {
    auto* pass = dynamic_cast<TQuorvelRenderPassController*>(ASubject);
    TTexture* texture = pass ? pass->GetOutputTexture() : nullptr;
    if (!texture || !texture->GetHandle() || texture->GetWidth() <= 0 || texture->GetHeight() <= 0) return {};
    GLenum target = GL_TEXTURE_2D, image = GL_TEXTURE_2D;
    if (auto* quorvel = dynamic_cast<TQuorvelTexture*>(texture)) {
      if (quorvel->GetKind() == TQuorvelTextureKind::CubeMap) {
        target = GL_TEXTURE_CUBE_MAP;
        image = GL_TEXTURE_CUBE_MAP_POSITIVE_X;
      } else if (quorvel->GetKind() != TQuorvelTextureKind::Texture2D) {
        return {};
      }
    }
    std::vector<uint8_t> out(size_t(texture->GetWidth()) * size_t(texture->GetHeight()) * 4);
    glBindTexture(target, GLuint(texture->GetHandle()));
    glGetTexImage(image, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(target, 0);
    return out;
  }

  // The host's frame as BGRA pixels, after one frame; a frame that raises leaves its message
  // in ARaised.
  static std::vector<TAlphaColor> Frame(TQuorvelViewport* AHost, std::string& ARaised) {
    std::vector<TAlphaColor> out;
    if (!AHost) return out;
    try {
      AHost->DoFixedIntervalTimer(nullptr);
    } catch (const Exception& e) {
      ARaised = e.Message();
      return out;
    }
    const TBitmap* frame = AHost->GetFrameBitmap();
    if (!frame) return out;
    for (int32_t y = 0; y < frame->GetHeight(); ++y)
      for (int32_t x = 0; x < frame->GetWidth(); ++x) out.push_back(PixelOf(frame, x, y));
    return out;
  }
};

TEST_F(RegistryRoundTripTest, EveryClassAFormMakesReadsBackWhatItWroteAndDrawsTheSame) {
  std::vector<const TClass*> classes;
  for (const TClass* c : RegisteredClasses())
    // Forms are the roots that hold the others, never made inside one.
    if (!c->IsAbstract() && c->InheritsFrom(TComponent::StaticClass()) && !InheritsFromName(c, "TForm"))
      if (!kNotInForms.count(c->ClassName())) classes.push_back(c);
  ASSERT_GT(classes.size(), 20u);
  int drawnClasses = 0, asserted = 0, raisedFrames = 0;
  std::set<const TPropKey*> listedUsed;
  std::set<std::string> drawn, passesDrawn, passesDiffering;
  for (const TClass* cls : classes)
    for (TLinks links : {TLinks::None, TLinks::All, TLinks::Odd, TLinks::Even}) {
      const bool changed = links != TLinks::None;
      SCOPED_TRACE(cls->ClassName() + (!changed                ? " with its defaults"
                                       : links == TLinks::All ? " with every property changed, every link set"
                                       : links == TLinks::Odd ? " with every property changed, the first of every two links set"
                                                              : " with every property changed, the second of every two links set"));
      TScene written;
      written.LinkMode = links;
      try {
        MakeScene(written, cls);
        if (changed) ChangeAll(written, written.Subject);
      } catch (const Exception& e) {
        ADD_FAILURE() << "set-up raised " << e.ClassName() << ": " << e.Message();
        continue;
      }
      std::string raised;
      // A light's work: the frame without it, taken before the one that is written.
      auto* light = dynamic_cast<TLight*>(written.Subject);
      std::vector<TAlphaColor> unlit;
      if (light && changed) {
        light->SetEnabled(false);
        unlit = Frame(written.Host, raised);
        light->SetEnabled(true);
      }
      const std::vector<TAlphaColor> before = Frame(written.Host, raised);
      if (!raised.empty()) {
        const bool listed = std::any_of(std::begin(kFrameRaises), std::end(kFrameRaises), [&](const TPropKey& key) {
          return InheritsFromName(cls, key.Class) && raised == key.Property;
        });
        EXPECT_TRUE(listed) << "the frame raised \"" << raised << "\"";
        ++raisedFrames;
      }
      const bool framed = raised.empty();
      // What the form is written with, after the frame.
      std::vector<std::string> atWriting;
      for (const TChange& change : written.Changes) atWriting.push_back(ValueAt(written.Subject, change.Path));
      const std::string first = WriteComponentResource(written.Form.get());
      // A pass's output as written, drawn again.
      std::vector<uint8_t> output;
      if (auto* pass = dynamic_cast<TQuorvelRenderPassController*>(written.Subject); pass && framed) {
        // Two more: a pass that reads another's output sees it a frame late.
        std::string again;
        Frame(written.Host, again);
        Frame(written.Host, again);
        output = PassOutput(pass);
      }
      TOwned<TForm> read(New<TForm>(nullptr));
      try {
        ReadComponentResource(read.get(), first);
      } catch (const Exception& e) {
        ADD_FAILURE() << "reading raised " << e.ClassName() << ": " << e.Message() << "\n" << first;
        continue;
      }
      const std::string second = WriteComponentResource(read.get());
      EXPECT_EQ(FirstDifference(first, second), "");
      // An object never stored (an animation) is not read back: its changes only stick.
      TComponent* subject = read->FindComponent("Subject");
      auto* object = dynamic_cast<TFwObject*>(written.Subject);
      const bool stored = !object || object->GetStored();
      EXPECT_EQ(subject != nullptr, stored);
      for (size_t i = 0; i < written.Changes.size(); ++i) {
        const TChange& change = written.Changes[i];
        const std::string back = subject ? ValueAt(subject, change.Path) : atWriting[i];
        const bool kept = change.Stuck && back == atWriting[i];
        if (change.Listed) {
          if (!kept) listedUsed.insert(change.Listed);
          continue;
        }
        ++asserted;
        EXPECT_TRUE(change.Stuck) << change.Path << " stays " << change.Was << " when changed";
        EXPECT_TRUE(!change.Stuck || kept) << change.Path << " set to " << change.Set << ", written as "
                                           << atWriting[i] << ", read back as " << back;
      }
      auto* host = dynamic_cast<TQuorvelViewport*>(read->FindComponent(IsViewportClass(cls) ? "Subject" : "Host"));
      ASSERT_NE(host, nullptr);
      if (!framed) continue;  // the form is read back, its frame raises as the first did
      const std::vector<TAlphaColor> after = Frame(host, raised);
      EXPECT_EQ(raised, "");
      ASSERT_EQ(after.size(), before.size());
      const TAlphaColor background = host->GetColor();
      int different = 0, shown = 0;
      for (size_t i = 0; i < after.size(); ++i) {
        different += !testkit::NearColor(after[i], before[i], 8);
        shown += !testkit::NearColor(before[i], background, 8);
      }
      EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
      if (dynamic_cast<TQuorvelRenderPassController*>(written.Subject)) {
        // The pass draws into its output, and the read one draws the same after as many frames.
        std::string again;
        Frame(host, again);
        Frame(host, again);
        const std::vector<uint8_t> back = PassOutput(subject);
        EXPECT_EQ(back.size(), output.size()) << "output bytes";
        int differ = 0;
        for (size_t i = 0; i < std::min(back.size(), output.size()); ++i) differ += std::abs(int(back[i]) - int(output[i])) > 8;
        if (!kPassOutputDiffers.count(cls->ClassName())) {
          EXPECT_EQ(differ, 0) << "of " << output.size() << " output bytes";
        } else if (differ > 0) {
          passesDiffering.insert(cls->ClassName());
        }
        if (changed) {
          EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](uint8_t v) { return v != 0; })) << "no output";
          if (!output.empty()) passesDrawn.insert(cls->ClassName());
        }
      }
      if (changed && light) {
        // Lit, the plane shows what the light did; without it, it is black.
        ASSERT_EQ(unlit.size(), before.size());
        shown = 0;
        for (size_t i = 0; i < before.size(); ++i) shown += !testkit::NearColor(before[i], unlit[i], 8);
      }
      if (changed && cls->InheritsFrom(TQuorvelModel::StaticClass())) {
        // Every road of the model draws its part, and the read form builds the same nodes.
        EXPECT_EQ(Messages, "");
        Messages.clear();
        for (TAlphaColor part : {kSegmentMeshColor, kTopGroupColor, kBottomGroupColor})
          EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](TAlphaColor c) {
            return testkit::NearColor(TAlphaColor(uint32_t(c) | 0xFF000000u), part, 8);  // translucent: Opacity changed
          }))
              << "no pixel of " << std::hex << uint32_t(part);
        const std::string tree = Tree(dynamic_cast<TFwObject*>(written.Subject));
        for (const char* node : {"TQuorvelSegment:", "TQuorvelMesh:", "TQuorvelVertexGroup:", "TQuorvelArmature:",
                                 "TQuorvelJoint:"})
          EXPECT_NE(tree.find(node), std::string::npos) << node << " missing from " << tree;
        if (auto* back = dynamic_cast<TFwObject*>(subject)) {
          EXPECT_EQ(Tree(back), tree);
        }
      }
      if (changed && cls->InheritsFrom(TControl3D::StaticClass())) {
        const bool drawable = !kNotDrawn.count(cls->ClassName());
        EXPECT_EQ(shown > 0, drawable) << (drawable ? "nothing drawn" : "listed as drawing nothing, but draws");
        if (shown > 0) drawn.insert(cls->ClassName());
      }
    }
  drawnClasses = int(drawn.size());
  for (const TPropKey& key : kNotStored)
    EXPECT_TRUE(listedUsed.count(&key)) << key.Class << "." << key.Property << " is listed, but sticks and comes back";
  for (const auto& [name, why] : kPassOutputDiffers)
    EXPECT_TRUE(passesDiffering.count(name)) << name << " is listed, but its output comes back the same";
  std::cout << "[ table ] classes " << classes.size() << ", drawn " << drawnClasses << " (";
  for (const std::string& name : drawn) std::cout << " " << name;
  std::cout << " ), changes asserted " << asserted << ", listed as not stored " << std::size(kNotStored)
            << ", frames raising as listed " << raisedFrames << ", passes drawing their output " << passesDrawn.size()
            << " (";
  for (const std::string& name : passesDrawn) std::cout << " " << name;
  std::cout << " )\n";
}

// The table keeps its lights on; switched off, a light reads back off and lights nothing,
// before and after the form.
TEST_F(RegistryRoundTripTest, ALightSwitchedOffReadsBackOffAndLightsNothing) {
  for (const char* name : {"TLight", "TQuorvelLight"}) {
    SCOPED_TRACE(name);
    TScene written;
    MakeScene(written, GetClass(name));
    auto* light = static_cast<TLight*>(written.Subject);
    light->GetPosition()->SetPoint({0, 0, 8});
    std::string raised;
    const std::vector<TAlphaColor> lit = Frame(written.Host, raised);
    light->SetEnabled(false);
    const std::vector<TAlphaColor> off = Frame(written.Host, raised);
    ASSERT_EQ(raised, "");
    EXPECT_NE(lit, off) << "the light lights nothing when on";
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), WriteComponentResource(written.Form.get()));
    auto* back = dynamic_cast<TLight*>(read->FindComponent("Subject"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->GetEnabled());
    auto* host = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Host"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Frame(host, raised), off);
  }
}

// A turn given as a quaternion or a matrix whose Euler angles fall below 0: the form it is
// written to reads back the same text, with the angles within 0..360 and the same turn.
TEST_F(RegistryRoundTripTest, ATurnWithNegativeAnglesWritesAFormThatReadsBackTheSameText) {
  const float s = std::sin(-0.25f), c = std::cos(-0.25f);  // half of -0.5 rad about X
  const TMatrix3D turned = TMatrix3D::CreateRotationZ(-0.75f) * TMatrix3D::CreateRotationY(-0.4f);
  const struct {
    const char* Class;
    const char* Property;
    TValue Value;
  } cases[] = {
      {"TQuorvelTransform", "Rotation", TValue::From(TVector3D(s, 0, 0, c))},
      {"TQuorvelTransform", "Quaternion", TValue::From(TQuaternion3D(s, 0, 0, c))},
      {"TQuorvelTransform", "TransformMatrix", TValue::From(turned)},
      {"TQuorvelMesh", "TransformMatrix", TValue::From(turned)},
      {"TQuorvelGroup", "Rotation", TValue::From(TVector3D(0, s, 0, c))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Class) + "." + test.Property);
    TScene written;
    const TClass* cls = GetClass(test.Class);
    ASSERT_NE(cls, nullptr);
    MakeScene(written, cls);
    const TPropInfo* prop = written.Subject->ClassType()->FindProperty(test.Property);
    ASSERT_NE(prop, nullptr);
    prop->SetValue(written.Subject, test.Value);
    auto* subject = static_cast<TControl3D*>(written.Subject);
    const TPoint3D angles = subject->GetRotationAngle()->GetPoint();
    for (float a : {angles.X, angles.Y, angles.Z}) {
      EXPECT_GE(a, 0.0f);
      EXPECT_LT(a, 360.0f);
    }
    const std::string first = WriteComponentResource(written.Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), first);
    EXPECT_EQ(FirstDifference(first, WriteComponentResource(read.get())), "") << first;
    auto* back = dynamic_cast<TControl3D*>(read->FindComponent("Subject"));
    ASSERT_NE(back, nullptr);
    const TPoint3D at(0.3f, 0.5f, 0.7f);
    const TPoint3D was = at * subject->GetLocalMatrix(), is = at * back->GetLocalMatrix();
    EXPECT_NEAR(was.X, is.X, 1e-4f);
    EXPECT_NEAR(was.Y, is.Y, 1e-4f);
    EXPECT_NEAR(was.Z, is.Z, 1e-4f);
  }
}

}  // namespace
}  // namespace quorvel
