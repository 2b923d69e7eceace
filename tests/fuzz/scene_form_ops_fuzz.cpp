// libFuzzer target for scene forms composed step by step. The input is a list of steps on one
// form: a viewport holding models (embedded from small OBJ files or a model file), groups,
// primitives with instances, proxies, plain, textured and layered material sources, render
// passes linked to the sources, and the three game systems with their items; objects are
// moved, turned, scaled, hidden, given the mouse and made see-through, copied (a copy may
// outlive its freed original) and freed; models are kept by the road the README names (a
// part changed first, perhaps), their model files written and read back into a model that must
// build what the model built, and changed again after; a model's part is taken out (under
// another object or none, by its SetParent or the parents' list calls) and put back; the viewport is asked what lies under
// a point. At any step, and at the end, the form is written and read: the form read holds the
// values of the form as built, its models built the same meshes in the same places, and its
// picks answer the same objects; written again and read again, it is a fixed point.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/MeshData.h"
#include "framework/gui3d/VertexBuffer.h"
#include "framework/math/Position3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Watched.h"
#include "lib/context/ContextShader.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLayered.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesRefraction.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/scene/Control.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Torus.h"
#include "lib/scene/Viewport.h"

using namespace quorvel;

namespace {

const char kBoxObj[] =
    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
    "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
    "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n";

// Two parts, each with a material of its own.
const char kTwoObj[] =
    "v -1 -0.5 -0.5\nv 0 -0.5 -0.5\nv 0 0.5 -0.5\nv -1 0.5 -0.5\n"
    "v 0.25 -0.25 0\nv 1 -0.25 0\nv 1 0.5 0\nv 0.25 0.5 0\n"
    "o Left\nf 1 2 3 4\no Right\nf 5 6 7 8\n";

struct TProgramCacheEmptier {
  bool Armed = false;
  ~TProgramCacheEmptier() {
    if (Armed) TShaderProgramCache::Clear();
  }
};

[[noreturn]] void Broken(const char* AWhat) {
  std::fprintf(stderr, "scene_form_ops_fuzz: %s\n", AWhat);
  std::abort();
}

// The models' files, written once per process beside the other temporary files.
std::string TempFile(const char* AName, const char* AText) {
  const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  std::string("quorvel-scene-form-fuzz-").append(std::to_string(::getpid())).append(AName);
  std::ofstream(p) << AText;
  return p.string();
}

std::string BoxFile() {
  static const std::string path = TempFile("-box.obj", kBoxObj);
  return path;
}

std::string TwoFile() {
  static const std::string path = TempFile("-two.obj", kTwoObj);
  return path;
}

// The engine's model file, written from the two parts' definition.
std::string ModelFile() {
  static const std::string path = [] {
    const std::string p = TempFile("-two.q3m", "");
    TOwned<TQuorvelModel> reader(New<TQuorvelModel>(nullptr));
    reader->LoadFromFile(TwoFile());
    TQuorvelQ3MExporter exporter;
    exporter.SetZipped(true);
    exporter.SaveToFile(reader->GetModelDef(), p);
    return p;
  }();
  return path;
}

// A model as a program embeds it: read from its file, the file's data kept in the form.
TQuorvelModel* AddModel(TComponent* AOwner, TFwObject* AParent, int AKind) {
  auto* model = New<TQuorvelModel>(AOwner);
  model->SetParent(AParent);
  const char* const names[] = {"box.obj", "two.obj", "two.q3m"};
  model->LoadFromFile(AKind == 0 ? BoxFile() : AKind == 1 ? TwoFile() : ModelFile());
  model->UpdateBinaryData();
  model->SetSourceValue(names[AKind]);
  return model;
}

struct TWorld {
  TForm* Form = nullptr;
  TQuorvelViewport* Viewport = nullptr;
  std::vector<TWatched<TControl3D>> Objects;  // containers and drawn objects, in the order made
  std::vector<TWatched<TMaterialSource>> Sources;
  std::vector<TWatched<TComponent>> Others;  // passes and game systems
  // Parts taken out of their models, each with its model.
  std::vector<std::pair<TWatched<TQuorvelMesh>, TWatched<TQuorvelModel>>> TakenOut;
  int Made = 0;

  TWorld() {
    TCustomContextWindows::SetWindowHandle(nullptr);
    TCustomContextWindows::CreateSharedContext();
    Form = New<TForm>(nullptr);
    Form->SetName("SceneForm");
    Form->SetClientWidth(32);
    Form->SetClientHeight(24);
    Viewport = New<TQuorvelViewport>(Form);
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form);
    Viewport->SetAlign(TAlignLayout::Client);
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    auto* light = New<TQuorvelLight>(Form);
    light->SetName("Light1");
    light->SetParent(Viewport);
    TQuorvelModel* model = AddModel(Form, Viewport, 0);
    model->SetName("Model1");
    Objects.emplace_back(model);
  }
  ~TWorld() { Free(Form); }

  std::string NextName(const char* APrefix) { return std::string(APrefix).append(std::to_string(++Made)); }
};

template <class T>
T* Pick(FuzzedDataProvider& AIn, const std::vector<TWatched<T>>& AMade) {
  return fuzz::PickLive(AIn, AMade);
}

// A container for a new 3D object: the viewport or a live object.
TFwObject* PickParent(FuzzedDataProvider& AIn, TWorld& w) {
  if (AIn.ConsumeBool()) return w.Viewport;
  TControl3D* o = Pick(AIn, w.Objects);
  return o ? static_cast<TFwObject*>(o) : w.Viewport;
}

TQuorvelMesh* PickMesh(FuzzedDataProvider& AIn, TWorld& w) {
  return dynamic_cast<TQuorvelMesh*>(Pick(AIn, w.Objects));
}

// Every mesh a model built, depth first.
void EachPart(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachPart(m, AVisit);
  }
}

// The road the model's header names: each part's material source into its material, each part
// into its definition, the model into its own, the definition embedded again.
bool Keep(TQuorvelModel* AModel) {
  if (!AModel->GetModelDef()) return false;
  EachPart(AModel, [](TQuorvelMesh* m) {
    TMeshDef* def = m->GetMeshDef();
    TMaterialDef* material = def && def->GetMaterial() ? def->GetMaterial()->GetReference() : nullptr;
    if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource()); source && material)
      source->StoreToDefinition(material);
    if (def) m->StoreToDefinition(def);
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
  return true;
}

TOwned<TBitmap> Texels(uint8_t ASeed) {
  TOwned<TBitmap> bitmap(New<TBitmap>(4, 4));
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) data.SetPixel(x, y, TAlphaColor(0xFF000000u | (uint32_t(ASeed) * 0x10101u + uint32_t(x * 4 + y) * 0x2F6B1Du)));
  bitmap->Unmap(data);
  return bitmap;
}

float SmallFloat(FuzzedDataProvider& AIn) { return float(AIn.ConsumeIntegralInRange<int>(-8, 8)) * 0.25f; }

void MakeObject(FuzzedDataProvider& AIn, TWorld& w) {
  const int kind = AIn.ConsumeIntegralInRange<int>(0, 7);
  if (kind >= 5) {
    TQuorvelModel* model = AddModel(w.Form, w.Viewport, kind - 5);
    w.Objects.emplace_back(model);
    model->SetName(w.NextName("Model"));
    return;
  }
  TControl3D* o = nullptr;
  switch (kind) {
    case 0:
      o = New<TQuorvelGroup>(w.Form);
      break;
    case 1:
      o = New<TQuorvelCube>(w.Form);
      break;
    case 2:
      o = New<TQuorvelTorus>(w.Form);
      break;
    case 3:
      o = New<TQuorvelPlane>(w.Form);
      break;
    default:
      o = New<TProxyObject>(w.Form);
      break;
  }
  w.Objects.emplace_back(o);
  o->SetName(w.NextName("Object"));
  TFwObject* parent = PickParent(AIn, w);
  o->SetParent(parent);
  if (auto* proxy = dynamic_cast<TProxyObject*>(o)) {
    TControl3D* source = Pick(AIn, w.Objects);
    if (source != proxy) proxy->SetSourceObject(source);
  }
}

void MakeSource(FuzzedDataProvider& AIn, TWorld& w) {
  if (AIn.ConsumeBool()) {
    auto* layered = New<TQuorvelLayeredMaterialSource>(w.Form);
    w.Sources.emplace_back(layered);
    layered->SetName(w.NextName("Layered"));
    const int layers = AIn.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < layers; ++i) {
      TMaterialSource* layer = Pick(AIn, w.Sources);
      layered->AddLayer(w.NextName("Layer"), layer == layered ? nullptr : layer);
    }
    return;
  }
  auto* blinn = New<TQuorvelBlinnMaterialSource>(w.Form);
  w.Sources.emplace_back(blinn);
  blinn->SetName(w.NextName("Blinn"));
  const uint8_t seed = AIn.ConsumeIntegral<uint8_t>();
  blinn->SetDiffuse(TAlphaColor(0xFF000000u | uint32_t(seed) * 0x10203u));
  if (AIn.ConsumeBool()) {
    blinn->SetUseTexturing(true);
    const TOwned<TBitmap> texels = Texels(seed);
    blinn->SetTexture(texels.get());
    if (TQuorvelBitmapPoolEntry* entry = blinn->FindBitmapEntryByName("Texture0")) {
      const float x = SmallFloat(AIn);
      const float y = SmallFloat(AIn);
      entry->SetTiling({1.0f + x, 1.0f + y});
    }
  } else {
    blinn->SetUseTexturing(false);
  }
}

void MakePass(FuzzedDataProvider& AIn, TWorld& w) {
  const int kind = AIn.ConsumeIntegralInRange<int>(0, 2);
  TQuorvelRenderPassController* pass = nullptr;
  if (kind == 0) pass = New<TQuorvelRenderPassSMStoreDepth>(w.Form);
  else if (kind == 1) pass = New<TQuorvelRenderPassEnvironment>(w.Form);
  else pass = New<TQuorvelRenderPassRefraction>(w.Form);
  w.Others.emplace_back(pass);
  pass->SetName(w.NextName("Pass"));
  if (pass->GetOverwriteViewportSize()) pass->SetViewportSize(TPoint(16, 16));
  if (AIn.ConsumeBool()) pass->SetViewport(w.Viewport);
  auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(Pick(AIn, w.Sources));
  if (!source) return;
  if (auto* sm = dynamic_cast<TQuorvelRenderPassSMStoreDepth*>(pass)) {
    source->SetShadows(true);
    source->SetShadowMapPass(0, sm);
  } else if (kind == 1) {
    source->SetEnvironment(true);
    source->SetEnvironmentPass(pass);
  } else {
    source->SetRefractions(true);
    source->SetRefractionPass(pass);
  }
}

void MakeGame(FuzzedDataProvider& AIn, TWorld& w) {
  const int kind = AIn.ConsumeIntegralInRange<int>(0, 2);
  const std::string name = w.NextName("Game");
  if (kind == 0) {
    auto* skills = New<TQuorvelSkillSystem>(w.Form);
    w.Others.emplace_back(skills);
    skills->SetName(name);
    TQuorvelSkillGroup* group = skills->AddGroup();
    group->SetNames("de-de", name);
    TQuorvelSkill* skill = group->AddSkill();
    skill->SetLevel(AIn.ConsumeIntegralInRange<int32_t>(0, 5));
    if (AIn.ConsumeBool()) skill->AddSkill();
  } else if (kind == 1) {
    auto* bag = New<TQuorvelInventory>(w.Form);
    w.Others.emplace_back(bag);
    bag->SetName(name);
    TQuorvelInventoryItemTemplate* a = bag->AddItemTemplate("a");
    TQuorvelInventoryItemTemplate* b = bag->AddItemTemplate("b");
    const int32_t quantity = AIn.ConsumeIntegralInRange<int32_t>(1, 3);
    a->AddDependency(b, quantity);
    if (AIn.ConsumeBool()) bag->AddManufacturer("m")->AddIngredient(a, quantity);
    if (AIn.ConsumeBool()) a->SetData(TValue::From(quantity));
  } else {
    auto* talks = New<TQuorvelDialogueSystem>(w.Form);
    w.Others.emplace_back(talks);
    talks->SetName(name);
    TQuorvelDialogue* d = talks->Dialogues()->AddItem<TQuorvelDialogue>();
    d->SetIdent("d");
    TQuorvelDialogueItem* item = d->Items()->AddItem();
    item->SetIdent("q");
    item->Text()->AddOrSetValue("en-us", name);
  }
}

// Every stored published value, its sub-objects' and its collection items', one a line.
void Dump(const TObject* AObject, const std::string& APrefix, std::string& AOut, int ADepth = 0) {
  if (!AObject || ADepth > 4) return;
  for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
    if (!prop->IsReadable() || !IsPropertyStored(prop)) continue;
    TValue v;
    try {
      v = prop->GetValue(AObject);
    } catch (const Exception& e) {
      AOut += APrefix + prop->Name + " raises " + e.Message() + "\n";
      continue;
    }
    const std::string path = APrefix + prop->Name;
    if (prop->Kind != tkClass) {
      AOut += path + " = " + v.ToString() + "\n";
      continue;
    }
    TObject* sub = v.AsObject();
    if (auto* component = dynamic_cast<TComponent*>(sub);
        component && !component->GetComponentStyle().Contains(csSubComponent)) {
      AOut += path + " -> " + component->GetName() + "\n";
    } else if (auto* collection = dynamic_cast<TCollection*>(sub)) {
      AOut += path + " items " + std::to_string(collection->Count()) + "\n";
      for (int i = 0; i < collection->Count(); ++i)
        Dump(collection->ItemList()[size_t(i)], path + "[" + std::to_string(i) + "].", AOut, ADepth + 1);
    } else if (auto* strings = dynamic_cast<TStrings*>(sub)) {
      AOut += path + " = '" + strings->GetText() + "'\n";
    } else if (sub) {
      Dump(sub, path + ".", AOut, ADepth + 1);
    }
  }
}

// By name: a form read makes its components in the order of its text, not as they were made.
std::string DumpForm(TComponent* AForm) {
  std::map<std::string, std::string> byName;
  for (TComponent* c : AForm->ComponentList()) {
    if (c->GetName().empty()) continue;
    std::string& out = byName[c->GetName()];
    out += "object " + c->GetName() + ": " + c->ClassName() + "\n";
    Dump(c, "  ", out);
  }
  std::string out;
  for (const auto& [name, text] : byName) out += text;
  return out;
}

// The name of an object with its owners': parts a model built carry their definitions'
// names, which two models share.
std::string PathOf(TComponent* AObject) {
  std::string path;
  for (TComponent* c = AObject; c; c = c->Owner()) path = c->GetName() + "/" + path;
  return path;
}

// What the form's 3D objects built and where: per object (by path), its local matrix, its
// mesh's vertex and index counts and the sum of its vertices, then the same for every part a
// model built, depth first. Numbers, compared with a tolerance: a turn read in one go and a
// turn built up step by step differ in their last bits.
struct TBuilt {
  std::string Path;
  std::vector<double> Numbers;
};

std::vector<double> NumbersOf(TControl3D* AObject) {
  std::vector<double> numbers;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) numbers.push_back(AObject->GetLocalMatrix().Get(r, c));
  numbers.push_back(AObject->GetVisible());
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject); mesh && mesh->GetMeshData()) {
    const TVertexBuffer* vertices = mesh->GetMeshData()->GetVertexBuffer();
    numbers.push_back(vertices->Length());
    numbers.push_back(mesh->GetMeshData()->GetIndexBuffer()->Length());
    double sum = 0;
    for (int32_t i = 0; i < vertices->Length(); ++i) {
      const TPoint3D v = vertices->GetVertices(i);
      sum += std::fabs(v.X) + std::fabs(v.Y) + std::fabs(v.Z);
    }
    numbers.push_back(sum);
  }
  return numbers;
}

void AddBuilt(TControl3D* AObject, std::vector<TBuilt>& AOut) {
  AOut.push_back({PathOf(AObject), NumbersOf(AObject)});
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject))
    for (TQuorvelMesh* part : mesh->GetMeshes())
      if (!part->GetStored()) AddBuilt(part, AOut);
}

std::vector<TBuilt> BuiltOf(TComponent* AForm) {
  std::map<std::string, std::vector<TBuilt>> byName;
  for (TComponent* c : AForm->ComponentList())
    if (auto* o = dynamic_cast<TControl3D*>(c); o && !c->GetName().empty()) AddBuilt(o, byName[c->GetName()]);
  std::vector<TBuilt> out;
  for (auto& [name, built] : byName) out.insert(out.end(), built.begin(), built.end());
  return out;
}

std::string SameBuilt(const std::vector<TBuilt>& A, const std::vector<TBuilt>& B) {
  if (A.size() != B.size()) return std::to_string(A.size()) + " objects built, " + std::to_string(B.size()) + " read";
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].Path != B[i].Path) return A[i].Path + " built where " + B[i].Path + " was read";
    if (A[i].Numbers.size() != B[i].Numbers.size()) return A[i].Path + " built other kinds of numbers";
    for (size_t n = 0; n < A[i].Numbers.size(); ++n) {
      const double a = A[i].Numbers[n], b = B[i].Numbers[n];
      if (std::fabs(a - b) > 1e-3 * (1 + std::fabs(a)))
        return A[i].Path + " number " + std::to_string(n) + ": built " + std::to_string(a) + ", read " + std::to_string(b);
    }
  }
  return {};
}

// What a model built, from the model down (paths below it), each part with the class and colour
// of a material source a keep stores.
std::vector<TBuilt> PartsOf(TQuorvelModel* AModel) {
  std::vector<TBuilt> out{{"(model)", NumbersOf(AModel)}};
  const std::function<void(TQuorvelMesh*, const std::string&)> add = [&](TQuorvelMesh* AMesh, const std::string& APath) {
    for (TQuorvelMesh* part : AMesh->GetMeshes()) {
      if (part->GetStored()) continue;  // the program's, not the model's
      const std::string path = APath + "/" + part->GetName();
      TBuilt built{path, NumbersOf(part)};
      if (auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(part->GetMaterialSource())) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "%08x", unsigned(source->GetDiffuse()));
        built.Path.append(" drawn by ").append(source->ClassName()).append(" ").append(colour);
      }
      out.push_back(std::move(built));
      add(part, path);
    }
  };
  add(AModel, "");
  return out;
}

// A kept model's model file (the engine's, its images beside it) read into a model: it builds
// what the model built when kept.
void ModelFileReadsBackAsKept(TQuorvelModel* AModel) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    std::string("quorvel-scene-form-fuzz-").append(std::to_string(::getpid())).append("-kept");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "kept.q3m").string();
  TOwned<TQuorvelModel> read(New<TQuorvelModel>(nullptr));
  try {
    TQuorvelQ3MExporter exporter;
    exporter.SetZipped(true);
    exporter.SaveToFile(AModel->GetModelDef(), file);
    read->LoadFromFile(file);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    Broken("a kept model's model file is refused");
  }
  if (const std::string differs = SameBuilt(PartsOf(AModel), PartsOf(read.get())); !differs.empty()) {
    std::fprintf(stderr, "%s\n", differs.c_str());
    Broken("a kept model's model file builds otherwise than the model");
  }
}

// What the viewport answers at points of a grid over the form. A point where the answer
// changes within half a pixel is left out: a turn's last bits may move an edge over it.
std::vector<std::string> Picks(TQuorvelViewport* AViewport, const std::vector<bool>* AStable = nullptr,
                               std::vector<bool>* AStableOut = nullptr) {
  const auto at = [&](float x, float y) {
    IControl* hit = AViewport->ObjectAtPoint({x, y});
    TFwObject* object = hit ? hit->GetObject() : nullptr;
    return object ? PathOf(object) : std::string("(none)");
  };
  std::vector<std::string> out;
  size_t n = 0;
  for (float y = 2.5f; y < 24; y += 4)
    for (float x = 2.5f; x < 32; x += 4, ++n) {
      if (AStable && !(*AStable)[n]) {
        out.push_back("(edge)");
        continue;
      }
      out.push_back(at(x, y));
      if (!AStableOut) continue;
      bool stable = true;
      for (const auto& [dx, dy] : {std::pair{-0.5f, 0.0f}, {0.5f, 0.0f}, {0.0f, -0.5f}, {0.0f, 0.5f}})
        stable = stable && at(x + dx, y + dy) == out.back();
      AStableOut->push_back(stable);
    }
  return out;
}

TQuorvelViewport* ViewportOf(TComponent* AForm) {
  return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1"));
}

// Written and read: the form read holds the values of the form as built, built the same and
// answers the same picks. Written again and read again: the same text and values.
void WriteReadWrite(TForm* AForm) {
  const std::string text = WriteComponentResource(AForm);
  TOwned<TForm> first(New<TForm>(nullptr));
  ReadComponentResource(first.get(), text);
  if (DumpForm(AForm) != DumpForm(first.get())) {
    std::fprintf(stderr, "--- written\n%s\n--- built\n%s--- read\n%s", text.c_str(), DumpForm(AForm).c_str(),
                 DumpForm(first.get()).c_str());
    Broken("a form read holds other values than the form built");
  }
  if (const std::string differs = SameBuilt(BuiltOf(AForm), BuiltOf(first.get())); !differs.empty()) {
    std::fprintf(stderr, "--- written\n%s\n%s\n", text.c_str(), differs.c_str());
    Broken("a form read builds otherwise than the form built");
  }
  std::vector<bool> stable;
  Picks(ViewportOf(AForm), nullptr, &stable);
  if (Picks(ViewportOf(first.get()), &stable) != Picks(ViewportOf(AForm), &stable)) {
    std::fprintf(stderr, "--- written\n%s\n", text.c_str());
    Broken("a form read answers other picks than the form built");
  }
  const std::string second = WriteComponentResource(first.get());
  TOwned<TForm> again(New<TForm>(nullptr));
  ReadComponentResource(again.get(), second);
  if (WriteComponentResource(again.get()) != second) {
    std::fprintf(stderr, "--- written\n%s\n", second.c_str());
    Broken("a form read back writes another text");
  }
  if (DumpForm(first.get()) != DumpForm(again.get())) {
    std::fprintf(stderr, "--- values\n%s--- read again\n%s", DumpForm(first.get()).c_str(),
                 DumpForm(again.get()).c_str());
    Broken("a form read back holds other values");
  }
}

// A part put back into its model is the model's again: a change to it reaches a form through
// the model's keep road, as a program keeping the change takes it (unkept, the form holds the
// model as embedded, the part as it was).
TWatched<TQuorvelModel> BuiltBy(TControl3D* AObject) {
  auto* part = dynamic_cast<TQuorvelMesh*>(AObject);
  return TWatched<TQuorvelModel>(part && !part->GetStored() ? dynamic_cast<TQuorvelModel*>(part->GetModel()) : nullptr);
}

void KeepChange(const TWatched<TQuorvelModel>& AModel) {
  if (AModel) Keep(AModel.get());
}

// A model's part taken out, under another object or none, by the part's SetParent or by its
// parents' list calls; or one taken out before put back into its model.
void MovePart(FuzzedDataProvider& AIn, TWorld& w) {
  const int what = AIn.ConsumeIntegralInRange<int>(0, 2);
  const bool byList = AIn.ConsumeBool();
  if (what == 2) {
    std::vector<std::pair<TQuorvelMesh*, TQuorvelModel*>> live;
    for (const auto& [part, model] : w.TakenOut)
      if (part && model) live.emplace_back(part.get(), model.get());
    if (live.empty()) return;
    const auto [part, model] = live[AIn.ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
    if (byList)
      model->InsertObject(AIn.ConsumeIntegralInRange<int>(0, 2), part);
    else
      part->SetParent(model);
    return;
  }
  auto* model = dynamic_cast<TQuorvelModel*>(Pick(AIn, w.Objects));
  if (!model) return;
  std::vector<TQuorvelMesh*> parts;
  EachPart(model, [&](TQuorvelMesh* m) { parts.push_back(m); });
  if (parts.empty()) return;
  TQuorvelMesh* part = parts[AIn.ConsumeIntegralInRange<size_t>(0, parts.size() - 1)];
  if (what == 0) {
    TFwObject* parent = PickParent(AIn, w);
    if (byList)
      parent->AddObject(part);
    else
      part->SetParent(parent);
  } else if (byList) {
    if (TFwObject* parent = part->GetParent()) parent->RemoveObject(part);
  } else {
    part->SetParent(nullptr);
  }
  // Still its model's (given the parent it has, or one inside the model): its changes reach a
  // form only when the model is kept, so it is not one of the objects the steps change.
  if (!part->GetStored()) return;
  w.Objects.emplace_back(part);
  w.TakenOut.emplace_back(part, model);
}

void Step(FuzzedDataProvider& AIn, TWorld& w) {
  switch (AIn.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      MakeObject(AIn, w);
      break;
    case 1:
      MakeSource(AIn, w);
      break;
    case 2:
      MakePass(AIn, w);
      break;
    case 3:
      MakeGame(AIn, w);
      break;
    case 4:  // an instance of a mesh, placed
      if (TQuorvelMesh* mesh = PickMesh(AIn, w)) {
        const TWatched<TQuorvelModel> model = BuiltBy(mesh);
        const std::string name = w.NextName("I");
        TQuorvelMeshInstance* instance = mesh->AddInstanceItem(name);
        const float x = SmallFloat(AIn);
        if (instance) instance->GetPosition()->SetX(x);
        KeepChange(model);
      }
      break;
    case 5:
      if (TQuorvelMesh* mesh = PickMesh(AIn, w)) {
        const TWatched<TQuorvelModel> model = BuiltBy(mesh);
        TMaterialSource* source = Pick(AIn, w.Sources);
        mesh->SetMaterialSource(source);
        KeepChange(model);
      }
      break;
    case 6:  // a point of an object
      if (TControl3D* o = Pick(AIn, w.Objects)) {
        const TWatched<TQuorvelModel> model = BuiltBy(o);
        const int which = AIn.ConsumeIntegralInRange<int>(0, 3);
        const float value = SmallFloat(AIn);
        TPosition3D* point = which == 0   ? o->GetPosition()
                             : which == 1 ? o->GetScale()
                             : which == 2 ? o->GetRotationAngle()
                                          : o->GetRotationCenter();
        const int axis = AIn.ConsumeIntegralInRange<int>(0, 2);
        if (axis == 0) point->SetX(value);
        else if (axis == 1) point->SetY(value);
        else point->SetZ(value);
        KeepChange(model);
      }
      break;
    case 7:  // a copy, perhaps in place of its original
      if (auto* o = dynamic_cast<TQuorvelControl*>(Pick(AIn, w.Objects))) {
        const TWatched<TQuorvelModel> model = BuiltBy(dynamic_cast<TControl3D*>(o));
        TComponent* copy = o->Duplicate(w.Form);
        if (auto* c3 = dynamic_cast<TControl3D*>(copy)) {
          w.Objects.emplace_back(c3);
          c3->SetName(w.NextName("Copy"));
          c3->SetParent(w.Viewport);
        }
        if (AIn.ConsumeBool()) {
          Free(o);
          KeepChange(model);
        }
      }
      break;
    case 8:
      if (TControl3D* o = Pick(AIn, w.Objects)) {
        const TWatched<TQuorvelModel> model = BuiltBy(o);
        Free(o);
        KeepChange(model);
      }
      break;
    case 9: {
      const int what = AIn.ConsumeIntegralInRange<int>(0, 1);
      if (what == 0) {
        if (TMaterialSource* s = Pick(AIn, w.Sources)) Free(s);
      } else if (TComponent* c = Pick(AIn, w.Others)) {
        Free(c);
      }
      break;
    }
    case 10:
      w.Viewport->RenderManual();
      break;
    case 12:  // kept, perhaps with a part moved first
      if (auto* model = dynamic_cast<TQuorvelModel*>(Pick(AIn, w.Objects))) {
        if (AIn.ConsumeBool()) {
          std::vector<TQuorvelMesh*> parts;
          EachPart(model, [&](TQuorvelMesh* m) { parts.push_back(m); });
          if (!parts.empty()) {
            TQuorvelMesh* part = parts[AIn.ConsumeIntegralInRange<size_t>(0, parts.size() - 1)];
            part->GetPosition()->SetY(SmallFloat(AIn));
          }
        }
        if (Keep(model)) ModelFileReadsBackAsKept(model);
      }
      break;
    case 13:  // shown or not, taking the mouse or not, see-through or not
      if (TControl3D* o = Pick(AIn, w.Objects)) {
        const TWatched<TQuorvelModel> model = BuiltBy(o);
        const int which = AIn.ConsumeIntegralInRange<int>(0, 2);
        if (which == 0) o->SetVisible(!o->GetVisible());
        else if (which == 1) o->SetHitTest(!o->GetHitTest());
        else o->SetOpacity(o->GetOpacity() < 1 ? 1.0f : 0.5f);
        KeepChange(model);
      }
      break;
    case 14: {  // what lies under a point
      const float x = float(AIn.ConsumeIntegralInRange<int>(0, 31));
      const float y = float(AIn.ConsumeIntegralInRange<int>(0, 23));
      w.Viewport->ObjectAtPoint({x, y});
      w.Viewport->RayCastIntersect({x, y});
      break;
    }
    case 15:
      MovePart(AIn, w);
      break;
    default:
      WriteReadWrite(w.Form);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  TWorld w;
  FuzzedDataProvider provider(data, size);
  for (int steps = 0; steps < 32 && provider.remaining_bytes() > 0; ++steps) {
    try {
      Step(provider, w);
    } catch (const Exception&) {
      // A refused step (a name taken, a parent of the wrong kind) leaves the form as it was.
    }
  }
  WriteReadWrite(w.Form);
  // The process-wide program cache ends at exit without freeing its programs: emptied at the
  // thread's end, they do not read as lost.
  thread_local TProgramCacheEmptier emptier;
  emptier.Armed = true;
  return 0;
}
