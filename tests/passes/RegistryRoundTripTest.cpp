// Every class the registry can make inside a form, written after a frame and read back: once
// with its defaults, three times with every published property changed through the registry
// (numbers, switches, enumerations, colours, texts, sets, records, sub-objects, collections,
// string lists, bitmaps and links to other components; once every link set, and twice every
// other one, as a user leaves them), and once switched off or hidden. Each change gives its
// property a value no other property of its type in the case has, so that two properties read
// into each other's fields differ; switches, which have two values, and enumerations, which
// may have fewer than the properties of their type, are changed all at once, then by the bits
// of their numbers on their object (one bit a case, with as many cases as they need), so that
// every two of one type on an object differ in one case at least. Properties marked as
// left out of forms are changed too: each comes back through the property that holds it, or is
// listed with the reason it cannot. Each change sticks when set and comes back through the
// form, or is listed below with the reason it cannot. The text read back writes again line for
// line, and a drawable class draws something in the changed case and the same frame after
// reading as before writing: a model its file (every road of its nodes), a proxy its source, a
// light by what it lights, a camera by what it shows the viewport, a material source by the
// plane it paints (each of its properties changed alone changing that picture from the one
// before it, or listed; and its texture set alone in a case of its own), and a pass into its
// output texture, read back the same. Switched off or hidden, a light lights nothing, a pass
// draws nothing into its output and a 3D object draws nothing, before the form and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <span>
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
#include "framework/rtl/Enum.h"
#include "framework/rtl/StringList.h"
#include "lib/context/ContextTexturing.h"
#include "lib/context/MaterialTypes.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Light.h"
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
    {"TLight", "Enabled", "kept on so that the light lights: switched off in a case of its own"},
    {"TControl3D", "Visible", "kept on so that the changed case draws: hidden in a case of its own"},
    {"TControl3D", "Projection", "kept on the camera's so that the changed case draws where the frame is probed"},
    {"TQuorvelRenderPassController", "Enabled", "kept on so that the pass draws before its form is written: switched off in a case of its own"},
    {"TQuorvelDefaultMaterialSource", "UseVertexColor", "kept off so that the changed case paints: the table's plane has no vertex colours"},
    {"TQuorvelDefaultMaterialSource", "UseColorClipping", "kept off so that the changed case paints: it drops the pixels of the clipping colour"},
    {"TQuorvelSkyBox", "Mode", "kept procedural so that the changed case draws: a cube map needs six faces"},
    {"TQuorvelSkyBox", "RotationCenter", "kept so that the changed case draws: turned about another centre the sky leaves the camera outside"},
    {"TQuorvelSkyBox", "Scale", "kept so that the changed case draws: scaled to (1.5, 2, 2.5) the sky leaves the camera's range"},
    {"TQuorvelSkyBox", "TransformMatrix", "kept so that the changed case draws: a plain translation drops the sky's own scale"},
};

// Switches changed in every changed case, also in those that change every other switch.
const TPropKey kAlwaysSwitched[] = {
    {"TQuorvelSmoothCameraController", "ShowController", "it draws only when shown"},
};

// Changes that do not stick when set, or do not come back through a form, by design, and
// properties marked as left out of forms that the table cannot change. A change listed here
// that sticks and comes back fails the table: the list stays exact.
const TPropKey kNotStored[] = {
    {"TQuorvelRenderPassEnvironment", "OverwriteViewportSize", "derived: the faces always have the map's size"},
    {"TControl", "Position.X", "derived: placed by its Align"},
    {"TControl", "Position.Y", "derived: placed by its Align"},
    {"TControl", "Size.Width", "derived: sized by its Align"},
    {"TControl", "Width", "derived: sized by its Align"},
    {"TQuorvelRenderPassController", "_Type", "fixed by the kind of pass"},
    {"TQuorvelRenderPassController", "Method", "fixed by the kind of pass"},
    {"TQuorvelRenderPassController", "RenderProc", "fixed by the kind of pass"},
    {"TQuorvelRenderPassBlur", "Iterations", "fixed by the kind of blur: a radial blur keeps one iteration"},
    {"TQuorvelBitmapPoolEntry", "Format", "derived: made compatible with the internal format"},
    {"TQuorvelBitmapPoolEntry", "InternalFormat", "derived: the format follows it, and only compatible pairs stay"},
    {"TQuorvelAssetsGroup", "AssetClassName", "refused: only the name of a registered asset class"},
    {"TQuorvelGroup", "Timestamp", "refused: only a date and time"},
    {"TQuorvelAnimation", "Source", "refused without a model as parent"},
    {"TQuorvelAnimation", "Manager", "given by the model that makes the animation: a form cannot hold a manager"},
    {"TQuorvelPOMMaterialSource", "Shadows", "refused by a cap: with the table's bitmap the pool has no room for the shadow maps"},
    {"TQuorvelViewport", "Multisample", "not kept: the viewport draws with its context's sampling"},
    {"TQuorvelDialogueParameterizedItem", "Parameters", "travels as the item's \"ParameterMap\", the map's JSON text"},
    {"TQuorvelDialogueItem", "Text", "travels as the item's \"TextMap\", the map's JSON text"},
    {"TQuorvelDialogueItemEvent", "Data", "travels as the event's \"DataMap\", the map's JSON text"},
    {"TQuorvelDialogueSystem", "Variables", "names the program's own objects, which a form cannot hold"},
    {"TQuorvelInventoryItem", "Parameters", "travels as the item's \"ParameterMap\", the map's JSON text"},
    {"TQuorvelInventoryItemTemplate", "Group", "travels as \"GroupID\", set when the inventory is loaded"},
    {"TQuorvelInventoryItemTemplate", "UpgradeItem", "travels as \"UpgradeItemID\", set when the inventory is loaded"},
    {"TQuorvelInventoryItemTemplate", "DowngradeItem", "travels as \"DowngradeItemID\", set when the inventory is loaded"},
    {"TQuorvelInventoryCollectable", "Template", "travels as \"TemplateID\", set when the inventory is loaded"},
    {"TQuorvelInventoryItemTemplate", "Dependency", "travels as \"Dependency\", template ids with quantities, set when the inventory is loaded"},
    {"TQuorvelInventoryManufacturer", "Dependency", "travels as \"Dependency\", template ids with quantities, set when the inventory is loaded"},
    {"TQuorvelInventoryManufacturer", "Ingredients", "travels as \"Ingredients\", template ids with quantities, set when the inventory is loaded"},
    {"TQuorvelInventoryManufacturer", "ResultItems", "travels as \"ResultItems\", template ids with quantities, set when the inventory is loaded"},
    {"TQuorvelInventoryVisualItem", "Index", "its place among its collection's items: the table's collection holds one"},
    {"TQuorvelMesh", "Materials", "a listing made again from the mesh tree: the form keeps the tree"},
    {"TQuorvelMesh", "Behaviours", "a listing made again from the mesh tree: the form keeps the tree"},
    {"TQuorvelMesh", "MeshCollection", "a listing made again from the mesh tree: the form keeps the tree"},
    {"TQuorvelAssetsPackage", "OnModify", "a second name for OnModifyAfter, which the form keeps"},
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
const std::map<std::string, const char*> kPassOutputDiffers = {};

// Properties a material class publishes whose change alone from the defaults leaves the
// table's picture as it was: by property, the reason and the classes (less "TQuorvel" and
// "MaterialSource": the default source's family, less those marked "!", with those marked
// "+"). A class listed whose picture changes fails the table: the list stays exact.
struct TNotSeen {
  const char* Property;
  const char* Reason;
  std::set<std::string> Classes;
};
const std::string kFamily = "Default Lambert Phong BumpMap NormalMap POM";
const TNotSeen kNotSeen[] = {
    {"AOBias", "a physically based factor: the other shading models leave it out", {"+Blinn"}},
    {"MetallicBias", "a physically based factor: the other shading models leave it out", {"+Blinn"}},
    {"RoughnessBias", "a physically based factor: the other shading models leave it out", {"+Blinn"}},
    {"Ambient", "the table's light gives no ambient light", {"+Blinn"}},
    {"Brightness", "the default source paints white: made brighter, it stays white", {"!Lambert", "!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"ShadingIntensity", "the default source paints white: made brighter, it stays white", {"!Lambert", "!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"Emissive", "the default source paints white: made brighter, it stays white", {"!Lambert", "!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"ClippingColor", "used only with colour clipping, which is off", {"+Blinn", "+PBR"}},
    {"UseColorClipping", "no pixel of the plane has the clipping colour", {"!Default", "!POM", "+Blinn"}},
    {"DisplacementX", "the plane's normal has no X or Y part: a displacement takes only its Z", {"!Default", "!Lambert", "!Phong", "+PBR"}},
    {"DisplacementY", "the plane's normal has no X or Y part: a displacement takes only its Z", {"!Default", "!Lambert", "!Phong", "+PBR"}},
    {"Environment", "the table's viewport has no environment pass", {"+Blinn", "+PBR"}},
    {"Reflections", "the table's viewport has no reflection pass", {"+Blinn", "+PBR"}},
    {"ReflectionPower", "the table's viewport has no reflection pass", {"+Blinn", "+PBR"}},
    {"Refractions", "the table's viewport has no refraction pass", {"+Blinn", "+PBR"}},
    {"RefractionPower", "the table's viewport has no refraction pass", {"+Blinn", "+PBR"}},
    {"NearLimit", "the depth range of the depth passes: the table's viewport has none", {"+Blinn", "+PBR"}},
    {"FarLimit", "the depth range of the depth passes: the table's viewport has none", {"+Blinn", "+PBR"}},
    {"Shadows", "the table's viewport has no shadow map pass", {"+Blinn"}},
    {"ShadowMethod", "the table's viewport has no shadow map pass", {"+Blinn", "+PBR"}},
    {"ParallaxLevels", "used by parallax occlusion only, off in these", {"+Blinn", "+PBR"}},
    {"InverseNormalMapping", "used by normal mapping only, off in these", {"!BumpMap", "!NormalMap", "!POM", "+Blinn"}},
    {"NormalIntensity", "used by normal mapping only, off in these", {"!BumpMap", "!NormalMap", "!POM", "+Blinn"}},
    {"MeasureTime", "times the material's own work: nothing drawn depends on it", {"+Blinn", "+PBR"}},
    {"ShadingModel", "with no specular part here, or white, the next shading model paints the same", {"!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"Shininess", "the specular part is off in these", {"!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"Specular", "the specular part is off in these", {"!Phong", "!BumpMap", "!NormalMap", "!POM"}},
    {"UseSpecular", "Lambert shading has no specular part; left open for physically based shading: the plane looks the same without it", {"!Default", "!Phong", "!BumpMap", "!NormalMap", "!POM", "+PBR"}},
    {"UseTexture0", "the texture is a blank white one: the plane looks the same with it or without it", {"!Default", "+Blinn", "+PBR"}},
    {"UseTexturing", "the texture is a blank white one: the plane looks the same with it or without it", {"!Default", "!BumpMap", "!POM", "+Blinn"}},
    {"UsePBRAlbedoTexture", "the texture is a blank white one: the plane looks the same with it or without it", {"+PBR"}},
    {"UsePBRAOTexture", "the texture is a blank white one: the plane looks the same with it or without it", {"+PBR"}},
    {"UsePBREmissiveTexture", "the emissive colour is black: scaled by a texture, it stays black", {"+PBR"}},
    {"UseVertexColor", "left open: not known why the plane looks the same", {"!Default", "!Lambert", "!Phong", "!POM"}},
};

// Material sources whose defaults paint the table's plane in a colour that their other
// properties, changed alone, leave as it was: by class, the reason and the properties that
// show. Each other property is as if listed in kNotSeen for the class, and checked as such.
struct TSeenOnly {
  const char* Reason;
  std::set<std::string> Properties;
};
const std::map<std::string, TSeenOnly> kSeenOnly = {
    {"TQuorvelVertexColorMaterialSource",
     {"it paints the colours of the vertices, black on the table's plane, which has none: only what is added on top "
      "of them or takes them out shows",
      {"Emissive", "UseVertexColor"}}},
};

// Whether the short name of AClass is among those listed for AEntry: the family of the
// default source, less those marked "!", and those marked "+".
bool NotSeenIn(const TNotSeen& AEntry, const std::string& AClass) {
  std::string name = AClass;
  if (name.rfind("TQuorvel", 0) == 0) name = name.substr(8);
  if (name.size() > 14 && name.ends_with("MaterialSource")) name = name.substr(0, name.size() - 14);
  if (AEntry.Classes.count("+" + name)) return true;
  if (AEntry.Classes.count("!" + name)) return false;
  std::istringstream words(kFamily);
  for (std::string w; words >> w;)
    if (w == name) return true;
  return false;
}

// Material sources whose picture read back differs from the written one, in the cases that
// change every property or in the one that sets the texture alone, with what is known. One
// listed whose picture comes back the same in every such case fails the table.
struct TPictureDiffers {
  const char* Class;
  bool Textured;  // the case that sets the texture alone
  const char* Reason;
};
const std::vector<TPictureDiffers> kPictureDiffers = {};

const TPictureDiffers* ListedPictureDiffers(const std::string& AClass, bool ATextured) {
  for (const TPictureDiffers& entry : kPictureDiffers)
    if (AClass == entry.Class && ATextured == entry.Textured) return &entry;
  return nullptr;
}

// Material sources one of whose properties, changed alone and set back, leaves the picture
// changed. One listed whose picture comes back fails the table.
const std::map<std::string, const char*> kNotSetBack = {};

// 3D classes and material sources that draw nothing of their own, with the reason. A light is seen by what it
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

// Record types a published property may have: the K-th value to try (each K its own), and
// the value as text (compared exactly).
struct TRecordKind {
  std::function<TValue(int)> Value;
  std::function<std::string(const TValue&)> Text;
  bool InOrder = false;  // tried from the first value on, whatever K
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
TRecordKind FloatRecord(std::function<T(int)> AValue, bool AInOrder = false) {
  return {[=](int K) { return TValue::From(AValue(K)); }, &BytesText<T>, AInOrder};
}

// 0.5 to 1.375 in steps of 1/8 (exact in a float and in a form's text), a different one for
// each K: near enough to the defaults that a placed, scaled or turned object stays in sight.
float Eighths(int K, int AOffset) { return 0.5f + float((K + AOffset) % 8) / 8; }

const std::map<std::string, TRecordKind>& RecordKinds() {
  static const std::map<std::string, TRecordKind> kinds = {
      // Angles in 0..360: a rotation angle read back is taken into that range.
      {"TPoint3D", FloatRecord<TPoint3D>([](int K) { return TPoint3D(Eighths(K, 3), Eighths(K, 7), Eighths(K, 11)); })},
      {"TVector3D", FloatRecord<TVector3D>([](int K) { return TVector3D(Eighths(K, 2), Eighths(K, 5), Eighths(K, 9), 1); })},
      // Quarter and half turns, which Euler angles hold exactly; about Y first, so that a turn
      // about a changed centre keeps the object in sight.
      {"TQuaternion3D", FloatRecord<TQuaternion3D>(
                            [](int K) {
                              constexpr float h = 0.70710677f;
                              const TQuaternion3D turns[] = {{0, h, 0, h}, {0, -h, 0, h}, {0, 1, 0, 0}, {h, 0, 0, h}, {0, 0, h, h}};
                              return turns[K % std::size(turns)];
                            },
                            true)},
      {"TMatrix3D", FloatRecord<TMatrix3D>([](int K) {
         return TMatrix3D::CreateTranslation(TPoint3D(Eighths(K, 4), Eighths(K, 8), 0));
       })},
      {"TPointF", FloatRecord<TPointF>([](int K) { return TPointF(Eighths(K, 1), Eighths(K, 6) + 1); })},
      {"TAlphaColorF", FloatRecord<TAlphaColorF>([](int K) {
         return TAlphaColorF(float(K % 7 + 1) / 8, float((K / 7) % 7 + 1) / 8, float((K * 3) % 5) / 8, 1);
       })},
      // A free value a game keeps with its entries.
      {"TValue", {[](int K) { return TValue::From("free " + std::to_string(K)); }, [](const TValue& V) { return V.ToString(); }}},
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
  bool Stored = true;  // not marked as left out of forms
  // A change by value: where, and the values before and after, to undo it and do it again.
  TObject* Holder = nullptr;
  const TPropInfo* Prop = nullptr;
  TValue Old, New;
};

// What a value property holds in a case: its type, whether the case changed it, and its value.
struct THeld {
  std::string Type;
  bool Changed = false;
  std::string Value;
};

// Whether two properties of one type, read into each other's fields, would differ in a case:
// one of them changed alone (the other keeps its value or takes the changed one), or both
// changed to values of their own.
bool Separated(const THeld& A, const THeld& B) { return A.Changed != B.Changed || (A.Changed && A.Value != B.Value); }

// A path with the index of the item the table adds to a collection left out: the item is
// the same in every case, its index not always.
std::string ItemPath(const std::string& APath) {
  std::string out;
  std::istringstream segments(APath);
  for (std::string segment; std::getline(segments, segment, '.');) {
    if (!out.empty()) out += '.';
    out += !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) { return std::isdigit(uint8_t(c)); }) ? "+" : segment;
  }
  return out;
}

// The object a property's path names it on: the path up to its last dot.
std::string HolderPath(const std::string& APath) {
  const size_t dot = APath.rfind('.');
  return dot == std::string::npos ? "" : APath.substr(0, dot + 1);
}

class RegistryRoundTripTest : public testkit::TFormTextTest<> {
protected:
  // The cases of a class: its defaults; every property changed with every link set, with the
  // first or the second of every two links set; every link set, switched off or hidden; and a
  // material source's texture set alone.
  enum class TLinks { None, All, Odd, Even, Off, Textured };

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
    // The switches and enumerations changed: all (below 0), or those whose number among the
    // properties of their type on their object has this bit clear.
    int SwitchBit = -1;
    // Each change its own value: the values given so far, by type.
    std::map<std::string, std::set<std::string>> Given;
    int Values = 0;
    // The switches and enumerations seen, by the path of the object that has them and type.
    std::map<std::string, int> Switches;
    // What each value property met holds at the end of the set-up, by path.
    std::map<std::string, THeld> Held;
    // The properties marked as left out of forms that the table met, by path and holder.
    std::vector<std::pair<std::string, TObject*>> Unstored;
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
      plane->GetPosition()->SetZ(10);  // the table moves it just beyond the light's changed place
      plane->SetMaterialSource(source);
      plane->SetParent(S.Host);
    }
    if (auto* material = dynamic_cast<TMaterialSource*>(S.Subject)) {
      // Painted by the subject on a plane filling the frame, lit by a light of its own.
      auto* plane = New<TQuorvelPlane>(S.Form.get());
      plane->SetName("Painted");
      plane->SetWrapMode(TMeshWrapMode::Resize);
      plane->GetScale()->SetPoint({12, 12, 1});
      plane->GetPosition()->SetZ(10);
      plane->SetMaterialSource(material);
      plane->SetParent(S.Host);
      auto* lamp = New<TQuorvelLight>(S.Form.get());
      lamp->SetName("Lamp");
      lamp->SetLightType(TLightType::Point);
      lamp->GetPosition()->SetPoint({2, 1, 6});
      lamp->SetParent(S.Host);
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
      if (!c->IsAbstract() && c->InheritsFrom(AClass) && !InheritsFromName(c, "TForm") && !kNotInForms.count(c->ClassName()))
        chosen = c;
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

  // An opaque colour of its own for each K.
  static TAlphaColor OwnColour(int K) { return TAlphaColor(0xFF000000u | ((uint32_t(K) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)); }

  // Values to try for a property, each K its own list: the first that sticks as given and
  // that no other change of the subject has given is kept.
  static std::vector<TValue> Candidates(const TPropInfo* AProp, const TValue& ACurrent, int K) {
    std::vector<TValue> out;
    switch (AProp->Kind) {
      case tkInteger:
      case tkInt64: {
        if (AProp->TypeName == "TAlphaColor") {
          for (int i = 0; i < 8; ++i) out.push_back(TValue::FromOrdinal(AProp->ValueType, int64_t(uint32_t(OwnColour(K + i)))));
          break;
        }
        // Upwards first: a count, a size or a level below its default is often refused.
        const int64_t v = ACurrent.AsInt64();
        for (int64_t i = 0; i < 32; ++i) out.push_back(TValue::FromOrdinal(AProp->ValueType, v + 1 + (K + i) % 32));
        for (int64_t i = 0; i < 8; ++i) out.push_back(TValue::FromOrdinal(AProp->ValueType, v - 1 - (K + i) % 8));
        for (int64_t i = 0; i < 8; ++i) out.push_back(TValue::FromOrdinal(AProp->ValueType, (K + i) % 8));
        break;
      }
      case tkFloat: {
        // Steps of 1/16, upwards first: a factor, a distance or an attenuation below its
        // default is often refused or leaves nothing to see.
        const double v = ACurrent.AsExtended();
        std::vector<double> values;
        for (int i = 0; i < 48; ++i) values.push_back(v + 0.0625 * (1 + (K + i) % 48));
        for (int i = 0; i < 16; ++i) values.push_back(v - 0.0625 * (1 + (K + i) % 16));
        for (int i = 0; i < 16; ++i) values.push_back(0.0625 * ((K + i) % 16 + 1));
        for (double c : values) out.push_back(AProp->TypeName == "Single" ? TValue::From(float(c)) : TValue::From(c));
        break;
      }
      case tkEnumeration: {
        if (ACurrent.IsBoolean()) {
          out.push_back(TValue::From(!ACurrent.AsBoolean()));
          break;
        }
        const TEnumInfo* info = AProp->ValueType ? AProp->ValueType->Enum : nullptr;
        if (!info) break;
        const auto& entries = info->Entries();
        for (size_t i = 0; i < entries.size(); ++i)
          out.push_back(TValue::FromOrdinal(AProp->ValueType, entries[(size_t(K) + i) % entries.size()].Ordinal));
        break;
      }
      case tkString:
        for (const char* s : {"q", "Quorvel line "}) out.push_back(TValue::From(std::string(s) + std::to_string(K)));
        break;
      case tkSet: {
        const TValueTypeInfo* type = AProp->ValueType;
        if (!type || !type->FromTextFn) break;
        out.push_back(type->FromTextFn("[]"));
        break;
      }
      case tkRecord:
        if (auto it = RecordKinds().find(AProp->TypeName); it != RecordKinds().end())
          for (int i = 0; i < 8; ++i) out.push_back(it->second.Value(it->second.InOrder ? i : K + i));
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

  // Changes AProp of AObject to a value other than its own, and other than any value of its
  // type given before in the scene, and notes the change; a model's source is the table's
  // model file. Switches have two values only, and an enumeration may take fewer than the
  // properties of its type: numbered among those of their type on their object in the order
  // met, those whose number has the case's bit set are left as they are, so that any two of an
  // object read into each other's fields differ in one case at least.
  void ChangeValue(TScene& S, TObject* AObject, const TPropInfo* AProp, const std::string& APath) {
    const TValue old = AProp->GetValue(AObject);
    TChange change{APath, "", Describe(AProp, old), ListedNotStored(S, AObject, APath), false, IsPropertyStored(AProp),
                   AObject, AProp, old, {}};
    if (AProp->Kind == tkEnumeration) {
      // Beside a switch always changed, the others are numbered from 1: never all bits clear,
      // each is left as it is in one case at least, where the two differ.
      const bool beside = old.IsBoolean() && std::any_of(std::begin(kAlwaysSwitched), std::end(kAlwaysSwitched), [&](const TPropKey& key) {
                            return InheritsFromName(AObject->ClassType(), key.Class);
                          });
      const int number = S.Switches[HolderPath(APath) + " " + AProp->TypeName]++ + (beside ? 1 : 0);
      if (S.SwitchBit >= 0 && (number >> S.SwitchBit & 1) != 0 &&
          std::none_of(std::begin(kAlwaysSwitched), std::end(kAlwaysSwitched),
                       [&](const TPropKey& key) { return Matches(key, S.Subject, AObject, APath); })) {
        if (!change.Listed) S.Held[ItemPath(APath)] = {AProp->TypeName, false, change.Was};
        return;
      }
    }
    const bool source = APath == "Source" && dynamic_cast<TQuorvelModel*>(AObject);
    const std::vector<TValue> candidates =
        source ? std::vector<TValue>{TValue::From(ModelFile)} : Candidates(AProp, old, S.Values++);
    std::set<std::string>& given = S.Given[AProp->TypeName];
    // The first that sticks as given and is its own; else the first its own; else any.
    int chosen = -1, own = -1, any = -1, last = -1;
    for (int i = 0; i < int(candidates.size()) && chosen < 0; ++i) {
      try {
        AProp->SetValue(AObject, candidates[i]);
      } catch (const Exception&) {
        continue;
      }
      last = i;
      const std::string now = Describe(AProp, AProp->GetValue(AObject));
      if (now == change.Was) continue;
      const bool mine = !given.count(now);
      if (mine && now == Describe(AProp, candidates[i])) chosen = i;
      if (mine && own < 0) own = i;
      if (any < 0) any = i;
    }
    if (chosen < 0) chosen = own >= 0 ? own : any;
    if (chosen >= 0 && chosen != last) AProp->SetValue(AObject, candidates[chosen]);
    change.New = AProp->GetValue(AObject);
    change.Set = Describe(AProp, change.New);
    change.Stuck = change.Set != change.Was;
    if (change.Stuck) given.insert(change.Set);
    if (!change.Listed) S.Held[ItemPath(APath)] = {AProp->TypeName, change.Stuck, change.Set};
    S.Changes.push_back(change);
  }

  // The subject switched off or hidden through the registry, where it has such a switch.
  void SwitchOff(TScene& S) {
    for (const char* name : {"Enabled", "Visible"}) {
      const TPropInfo* prop = S.Subject->ClassType()->FindProperty(name);
      if (!prop || !prop->IsReadable() || !prop->IsWritable() || prop->Kind != tkEnumeration) continue;
      const TValue old = prop->GetValue(S.Subject);
      if (!old.IsBoolean() || !old.AsBoolean()) continue;
      TChange change{name, "", Describe(prop, old), nullptr, false, IsPropertyStored(prop), S.Subject, prop, old, {}};
      prop->SetValue(S.Subject, TValue::From(false));
      change.New = prop->GetValue(S.Subject);
      change.Set = Describe(prop, change.New);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
    }
  }

  // Whether AClass publishes a texture: a bitmap named "Texture".
  static bool HasTexture(const TClass* AClass) {
    const TPropInfo* prop = AClass->FindProperty("Texture");
    return prop && prop->Kind == tkClass && prop->PropClass && prop->PropClass->InheritsFrom(TBitmap::StaticClass());
  }

  // The subject's texture alone, through the registry: its switches on and a bitmap whose
  // texels each have a colour of their own, so that sampling it otherwise shows.
  void ChangeTexture(TScene& S) {
    for (const char* name : {"UseTexturing", "UseTexture0"}) {
      const TPropInfo* prop = S.Subject->ClassType()->FindProperty(name);
      if (!prop || !prop->IsWritable() || prop->Kind != tkEnumeration) continue;
      const TValue old = prop->GetValue(S.Subject);
      if (!old.IsBoolean() || old.AsBoolean()) continue;
      TChange change{name, "", Describe(prop, old), nullptr, false, IsPropertyStored(prop), S.Subject, prop, old, {}};
      prop->SetValue(S.Subject, TValue::From(true));
      change.New = prop->GetValue(S.Subject);
      change.Set = Describe(prop, change.New);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
    }
    const TPropInfo* prop = S.Subject->ClassType()->FindProperty("Texture");
    S.Bitmaps.emplace_back(New<TBitmap>(4, 3));
    TBitmap* texels = S.Bitmaps.back().get();
    TBitmapData data;
    if (texels->Map(TMapAccess::Write, data)) {
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) data.SetPixel(x, y, OwnColour(y * 4 + x));
      texels->Unmap(data);
    }
    TChange change{"Texture", "", ValueAt(S.Subject, "Texture"), nullptr, false, IsPropertyStored(prop), nullptr, nullptr, {}, {}};
    prop->SetValue(S.Subject, TValue::From<TObject*>(texels));
    change.Set = ValueAt(S.Subject, "Texture");
    change.Stuck = change.Set != change.Was;
    S.Changes.push_back(change);
  }

  // Every published property of AObject changed, those marked as left out of forms too (sub-
  // objects in place, links to components of the form); ADepth bounds sub-objects that lead
  // back to their holders.
  void ChangeAll(TScene& S, TObject* AObject, const std::string& APrefix = "", int ADepth = 0) {
    if (ADepth > 3) return;
    for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
      if (prop->Name == "Name" || !prop->IsReadable()) continue;
      const std::string path = APrefix + prop->Name;
      if (!IsPropertyStored(prop)) S.Unstored.emplace_back(path, AObject);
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
        const TValue old = AProp->GetValue(AObject);
        TChange change{APath, "", Describe(AProp, old), ListedNotStored(S, AObject, APath), false, IsPropertyStored(AProp),
                       AObject, AProp, old, {}};
        try {
          AProp->SetValue(AObject, TValue::From<TObject*>(link));
        } catch (const Exception&) {
        }
        change.New = AProp->GetValue(AObject);
        change.Set = Describe(AProp, change.New);
        change.Stuck = change.Set != change.Was;
        S.Changes.push_back(change);
      }
      return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(value)) {
      TChange change{APath, "", Describe(AProp, TValue::From<TObject*>(bitmap)), ListedNotStored(S, AObject, APath), false,
                     IsPropertyStored(AProp), nullptr, nullptr, {}, {}};
      bitmap->SetSize(2, 2);
      bitmap->Clear(OwnColour(S.Values++));
      change.Set = ValueAt(S.Subject, APath);
      change.Stuck = change.Set != change.Was;
      S.Changes.push_back(change);
      return;
    }
    if (!value && AProp->PropClass && AProp->PropClass->InheritsFrom(TBitmap::StaticClass()) && AProp->IsWritable()) {
      S.Bitmaps.emplace_back(New<TBitmap>(2, 2));
      S.Bitmaps.back()->Clear(OwnColour(S.Values++));
      TChange change{APath, "", "nil", ListedNotStored(S, AObject, APath), false, IsPropertyStored(AProp), nullptr, nullptr, {}, {}};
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
      TChange change{APath, "", Describe(AProp, TValue::From<TObject*>(strings)), ListedNotStored(S, AObject, APath), false,
                     IsPropertyStored(AProp), nullptr, nullptr, {}, {}};
      // A comment: a shader snippet's lines stay valid code.
      strings->Add("// line " + std::to_string(S.Values++));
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

  // Whether RGBA bytes hold one colour everywhere.
  static bool Uniform(const std::vector<uint8_t>& AOutput) {
    for (size_t i = 4; i < AOutput.size(); ++i)
      if (AOutput[i] != AOutput[i % 4]) return false;
    return true;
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
  // The table over the classes a form can make that AShard takes (forms, the roots that hold
  // the others, are never made inside one).
  void RunTable(const std::function<bool(const TClass*)>& AShard) {
    std::vector<const TClass*> classes;
    for (const TClass* c : RegisteredClasses())
      if (!c->IsAbstract() && c->InheritsFrom(TComponent::StaticClass()) && !InheritsFromName(c, "TForm"))
        if (!kNotInForms.count(c->ClassName()) && AShard(c)) classes.push_back(c);
    ASSERT_FALSE(classes.empty());
    int asserted = 0, raisedFrames = 0, twinned = 0, seenAlone = 0;
    std::set<const TPropKey*> listedMet, listedUsed;
    std::set<std::string> drawn, passesDrawn, passesDiffering, notSetBack, switchedOff;
    std::set<const TPictureDiffers*> picturesDiffering;
    std::map<const TClass*, std::vector<TAlphaColor>> unlitFrames;  // a light's frame without it, every link set
    for (const TClass* cls : classes) {
      // The cases, by their links and the bit of the switches' numbers that leaves a switch as
      // it is; more follow the one that changes everything when the switches need them.
      std::vector<std::pair<TLinks, int>> cases = {
          {TLinks::None, -1}, {TLinks::All, -1}, {TLinks::Odd, 0}, {TLinks::Even, 1}, {TLinks::Off, -1}, {TLinks::Textured, -1}};
      std::vector<TAlphaColor> defaults;  // its frame with its defaults
      std::vector<std::map<std::string, THeld>> held;  // what its value properties hold, by changed case
      for (size_t at = 0; at < cases.size(); ++at) {
        const auto [links, bit] = cases[at];
        const bool changed = links != TLinks::None && links != TLinks::Textured, off = links == TLinks::Off;
        const bool all = links == TLinks::All && bit < 0, textured = links == TLinks::Textured;
        if (off && !cls->FindProperty("Enabled") && !cls->FindProperty("Visible")) continue;
        if (textured && !(IsMaterialClass(cls) && HasTexture(cls))) continue;
        SCOPED_TRACE(cls->ClassName() +
                     (links == TLinks::None ? " with its defaults"
                      : all                 ? " with every property changed, every link set"
                      : links == TLinks::All
                          ? " with every property changed, every link set, the switches numbered with bit " + std::to_string(bit) + " clear"
                      : links == TLinks::Odd  ? " with every property changed, the first of every two links set"
                      : links == TLinks::Even ? " with every property changed, the second of every two links set"
                      : off                   ? " with every property changed, every link set, switched off"
                                              : " with its texture set alone"));
        TScene written;
        written.LinkMode = links == TLinks::Textured ? TLinks::All : links;
        written.SwitchBit = bit;
        try {
          MakeScene(written, cls);
          if (changed) ChangeAll(written, written.Subject);
          if (changed) held.push_back(written.Held);
          if (all) {
            // One case for each further bit the switches' numbers take.
            std::vector<std::pair<TLinks, int>> more;
            int most = 0;
            for (const auto& [holder, count] : written.Switches) most = std::max(most, count + 1);  // beside one always changed
            for (int b = 2; (1 << b) < most; ++b) more.emplace_back(TLinks::All, b);
            cases.insert(cases.begin() + 4, more.begin(), more.end());
          }
          if (off) SwitchOff(written);
          if (textured) ChangeTexture(written);
          // Its attenuation changed, a light reaches the plane it lights only near it.
          if (auto* lit = dynamic_cast<TControl3D*>(written.Form->FindComponent("Lit")); lit && changed)
            lit->GetPosition()->SetZ(static_cast<TControl3D*>(written.Subject)->GetAbsolutePosition().Z + 0.25f);
        } catch (const Exception& e) {
          ADD_FAILURE() << "set-up raised " << e.ClassName() << ": " << e.Message();
          continue;
        }
        std::string raised;
        // A light's work: the frame without it, taken before the one that is written.
        auto* light = dynamic_cast<TLight*>(written.Subject);
        std::vector<TAlphaColor> unlit;
        if (light && all) {
          light->SetEnabled(false);
          unlit = Frame(written.Host, raised);
          light->SetEnabled(true);
          unlitFrames[cls] = unlit;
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
        if (links == TLinks::None) defaults = before;
        if (textured && framed) {
          EXPECT_NE(before, defaults) << "its texture set alone changes nothing in the picture";
        }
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
            listedMet.insert(change.Listed);
            if (!kept) listedUsed.insert(change.Listed);
            continue;
          }
          ++asserted;
          // One marked as left out of forms comes back through the property that holds it.
          const char* marked = change.Stored ? "" : " (marked as left out of forms)";
          twinned += !change.Stored && kept && subject;
          EXPECT_TRUE(change.Stuck) << change.Path << marked << " stays " << change.Was << " when changed";
          EXPECT_TRUE(!change.Stuck || kept) << change.Path << marked << " set to " << change.Set << ", written as "
                                             << atWriting[i] << ", read back as " << back;
        }
        if (all)
          for (const auto& [path, holder] : written.Unstored) {
            // Marked as left out of forms, and never changed here: listed with its reason.
            if (std::any_of(written.Changes.begin(), written.Changes.end(), [&](const TChange& c) { return c.Path == path; }))
              continue;
            if (const TPropKey* listed = ListedNotStored(written, holder, path)) {
              listedMet.insert(listed);
              listedUsed.insert(listed);
            } else {
              ADD_FAILURE() << path << " is marked as left out of forms, and the table cannot change it: list it with its reason";
            }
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
        if (changed || textured) {
          if (const TPictureDiffers* listed = ListedPictureDiffers(cls->ClassName(), textured); !listed) {
            EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
          } else if (different > 0) {
            picturesDiffering.insert(listed);
          }
        } else {
          EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
        }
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
          const bool drew = std::any_of(output.begin(), output.end(), [](uint8_t v) { return v != 0; });
          if (off) {
            // Switched off, it draws nothing into its output, before the form and after: the
            // output holds what it was made with, one value everywhere.
            EXPECT_TRUE(Uniform(output)) << "switched off, it drew into its output";
            EXPECT_TRUE(Uniform(back)) << "read back, it drew into its output";
            switchedOff.insert(cls->ClassName());
          } else if (changed) {
            EXPECT_TRUE(drew) << "no output";
            if (drew) passesDrawn.insert(cls->ClassName());
          }
        }
        if (light && all) {
          // Lit, the plane shows what the light did; without it, it is black.
          ASSERT_EQ(unlit.size(), before.size());
          shown = 0;
          for (size_t i = 0; i < before.size(); ++i) shown += !testkit::NearColor(before[i], unlit[i], 8);
        }
        if (light && off) {
          // Switched off, it lights nothing: the frame is the one without it.
          EXPECT_TRUE(unlitFrames.count(cls) && unlitFrames[cls] == before) << "switched off, it still lights";
          switchedOff.insert(cls->ClassName());
        }
        if (changed && !off && cls->InheritsFrom(TQuorvelModel::StaticClass())) {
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
        Messages.clear();
        const bool drawable = !kNotDrawn.count(cls->ClassName());
        // A material source is drawn as every property changed, every link and switch.
        if ((changed && !off && cls->InheritsFrom(TControl3D::StaticClass())) || (all && IsMaterialClass(cls))) {
          EXPECT_EQ(shown > 0, drawable) << (drawable ? "nothing drawn" : "listed as drawing nothing, but draws");
          if (shown > 0) drawn.insert(cls->ClassName());
        }
        if (off && !light && drawable && cls->InheritsFrom(TControl3D::StaticClass())) {
          // Hidden, it draws nothing; a camera shows the viewport what it sees all the same.
          const bool camera = cls->InheritsFrom(TCamera::StaticClass());
          EXPECT_EQ(shown > 0, camera) << (camera ? "hidden, the camera shows nothing" : "hidden, it still draws");
          switchedOff.insert(cls->ClassName());
        }
        if (links == TLinks::None && drawable && IsMaterialClass(cls)) CheckEachChangeShows(written, before, seenAlone, notSetBack);
      }
      CheckSeparated(held);
    }
    for (const TPropKey& key : kNotStored)
      if (listedMet.count(&key)) {
        EXPECT_TRUE(listedUsed.count(&key)) << key.Class << "." << key.Property << " is listed, but sticks and comes back";
      }
    for (const TPictureDiffers& entry : kPictureDiffers)
      if (std::any_of(classes.begin(), classes.end(), [&](const TClass* c) { return c->ClassName() == entry.Class; })) {
        EXPECT_TRUE(picturesDiffering.count(&entry))
            << entry.Class << " is listed, but its picture comes back the same "
            << (entry.Textured ? "with its texture set alone" : "with every property changed");
      }
    for (const auto& [name, why] : kNotSetBack)
      if (std::any_of(classes.begin(), classes.end(), [&](const TClass* c) { return c->ClassName() == name; })) {
        EXPECT_TRUE(notSetBack.count(name)) << name << " is listed, but its picture comes back when its properties are set back";
      }
    for (const auto& [name, why] : kPassOutputDiffers)
      if (std::any_of(classes.begin(), classes.end(), [&](const TClass* c) { return c->ClassName() == name; })) {
        EXPECT_TRUE(passesDiffering.count(name)) << name << " is listed, but its output comes back the same";
      }
    const auto names = [](const std::set<std::string>& ANames) {
      std::string out = "(";
      for (const std::string& name : ANames) out += " " + name;
      return out + " )";
    };
    std::cout << "[ table ] classes " << classes.size() << ", drawn " << drawn.size() << " " << names(drawn)
              << ", changes asserted " << asserted << ", of them marked as left out of forms and kept " << twinned
              << ", material properties seen alone " << seenAlone << ", frames raising as listed " << raisedFrames
              << ", passes drawing their output " << passesDrawn.size() << " " << names(passesDrawn)
              << ", switched off or hidden " << switchedOff.size() << " " << names(switchedOff) << "\n";
  }

  static bool IsMaterialClass(const TClass* AClass) { return AClass->InheritsFrom(TMaterialSource::StaticClass()); }

  // Every two value properties of one type on one object differ in a changed case at least
  // (what each holds, by case): read into each other's fields, they would show.
  static void CheckSeparated(const std::vector<std::map<std::string, THeld>>& AHeld) {
    std::set<std::string> paths;
    for (const auto& held : AHeld)
      for (const auto& [path, value] : held) paths.insert(path);
    for (auto a = paths.begin(); a != paths.end(); ++a)
      for (auto b = std::next(a); b != paths.end(); ++b) {
        if (HolderPath(*a) != HolderPath(*b)) continue;
        bool typed = false, separated = false;
        for (const auto& held : AHeld) {
          const auto ia = held.find(*a), ib = held.find(*b);
          if (ia == held.end() || ib == held.end() || ia->second.Type != ib->second.Type) continue;
          typed = true;
          separated = separated || Separated(ia->second, ib->second);
        }
        EXPECT_TRUE(!typed || separated) << *a << " and " << *b
                                         << " hold the same in every changed case: read into each other's fields, they would not show";
      }
  }

  // Each value property a material class publishes, changed alone from the defaults as the
  // table changes it: the picture changes from the one before the change (a property set back
  // short of its old picture does not make every later one count as seen), or the property is
  // listed as not seen here. The picture comes back when each is set back.
  void CheckEachChangeShows(TScene& S, const std::vector<TAlphaColor>& ADefaults, int& ASeen, std::set<std::string>& ANotSetBack) {
    std::string raised;
    std::vector<TAlphaColor> previous = ADefaults;
    for (const TPropInfo* prop : S.Subject->ClassType()->GetProperties()) {
      if (!IsMaterialClass(prop->Owner) || !prop->IsReadable() || !prop->IsWritable() || prop->Kind == tkClass) continue;
      const size_t count = S.Changes.size();
      ChangeValue(S, S.Subject, prop, prop->Name);
      if (S.Changes.size() == count) continue;
      const TChange change = S.Changes.back();
      S.Changes.pop_back();
      if (!change.Stuck) continue;
      const std::vector<TAlphaColor> changed = Frame(S.Host, raised);
      EXPECT_EQ(raised, "") << prop->Name << " changed from " << change.Was << " to " << change.Set;
      raised.clear();
      prop->SetValue(S.Subject, change.Old);
      const bool seen = changed != previous;
      previous = Frame(S.Host, raised);
      EXPECT_EQ(raised, "") << prop->Name << " set back to " << change.Was;
      raised.clear();
      const auto only = kSeenOnly.find(S.Subject->ClassName());
      const bool listed = (only != kSeenOnly.end() && !only->second.Properties.count(prop->Name)) ||
                          std::any_of(std::begin(kNotSeen), std::end(kNotSeen), [&](const TNotSeen& entry) {
                            return prop->Name == entry.Property && NotSeenIn(entry, S.Subject->ClassName());
                          });
      ASeen += seen;
      if (listed) {
        EXPECT_FALSE(seen) << prop->Name << " is listed as not seen here, but changes the picture";
      } else {
        EXPECT_TRUE(seen) << prop->Name << " changed from " << change.Was << " to " << change.Set
                          << " changes nothing in the picture its material paints";
      }
    }
    const bool setBack = previous == ADefaults;
    if (!kNotSetBack.count(S.Subject->ClassName())) {
      EXPECT_TRUE(setBack) << "each property set back, the picture is not the one it was";
    } else if (!setBack) {
      ANotSetBack.insert(S.Subject->ClassName());
    }
    EXPECT_EQ(raised, "");
  }

};

// The table in six suites, each a process of its own that CTest runs beside the others.
class RegistryRoundTripSceneTest : public RegistryRoundTripTest {};
class RegistryRoundTripViewportTest : public RegistryRoundTripTest {};
class RegistryRoundTripPassTest : public RegistryRoundTripTest {};
class RegistryRoundTripMaterialTest : public RegistryRoundTripTest {};
class RegistryRoundTripMappingMaterialTest : public RegistryRoundTripTest {};
class RegistryRoundTripOtherTest : public RegistryRoundTripTest {};

class RegistryRoundTripSamplerTest : public RegistryRoundTripTest {};

bool IsPassClass(const TClass* AClass) { return AClass->InheritsFrom(TQuorvelRenderPassController::StaticClass()); }

TEST_F(RegistryRoundTripSceneTest, Every3DClassReadsBackWhatItWroteAndDrawsTheSame) {
  RunTable([](const TClass* c) { return c->InheritsFrom(TControl3D::StaticClass()); });
}

TEST_F(RegistryRoundTripPassTest, EveryPassReadsBackWhatItWroteAndDrawsTheSame) { RunTable(&IsPassClass); }

// The material sources that map normals or parallax, which take the longest, apart.
bool IsMappingMaterialClass(const TClass* AClass) {
  return InheritsFromName(AClass, "TQuorvelNormalMapMaterialSource") || InheritsFromName(AClass, "TQuorvelPOMMaterialSource");
}

TEST_F(RegistryRoundTripMaterialTest, EveryMaterialSourceReadsBackWhatItWroteAndPaintsTheSame) {
  RunTable([](const TClass* c) { return c->InheritsFrom(TMaterialSource::StaticClass()) && !IsMappingMaterialClass(c); });
}

TEST_F(RegistryRoundTripMappingMaterialTest, EveryNormalOrParallaxMappingMaterialSourceReadsBackWhatItWroteAndPaintsTheSame) {
  RunTable([](const TClass* c) { return c->InheritsFrom(TMaterialSource::StaticClass()) && IsMappingMaterialClass(c); });
}

TEST_F(RegistryRoundTripViewportTest, EveryViewportReadsBackWhatItWroteAndDrawsTheSame) {
  RunTable([](const TClass* c) { return c->InheritsFrom(TQuorvelViewport::StaticClass()); });
}

TEST_F(RegistryRoundTripOtherTest, EveryOtherClassAFormMakesReadsBackWhatItWroteAndDrawsTheSame) {
  RunTable([](const TClass* c) {
    return !c->InheritsFrom(TControl3D::StaticClass()) && !IsPassClass(c) && !c->InheritsFrom(TMaterialSource::StaticClass()) &&
           !c->InheritsFrom(TQuorvelViewport::StaticClass());
  });
}

// A texture whose 16x12 texels each have a colour of their own: tiled 1.5 times across the
// table's plane it is magnified, tiled 8 times minified, and any change of sampling shows.
TOwned<TBitmap> SamplerTexels() {
  TOwned<TBitmap> texels(New<TBitmap>(16, 12));
  TBitmapData data;
  if (!texels->Map(TMapAccess::Write, data)) throw Exception("cannot map the texels");
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x)
      data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(y * 16 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
  texels->Unmap(data);
  return texels;
}

// Sampler settings of a texture entry, each value set alone through the registry on a
// material source that paints a real texture, as the bitmap samples with it.
struct TSamplerSetting {
  const char* Property;
  TPointF Tiling;           // the entry's tiling before the change, so that the setting shows
  TQuorvelTextureWrap Wrap;  // its WrapS and WrapT before the change
  std::function<std::string(const TQuorvelTextureBitmap*)> Sampled;  // what the bitmap samples with
  const char* NotSeen;       // why a change of what the bitmap samples with leaves the picture as it was
};
const TSamplerSetting kSamplerSettings[] = {
    {"WrapS", {1.5f, 1.5f}, TQuorvelTextureWrap::Repeated, [](const TQuorvelTextureBitmap* B) { return EnumToString(B->GetWrapS()); }, nullptr},
    {"WrapT", {1.5f, 1.5f}, TQuorvelTextureWrap::Repeated, [](const TQuorvelTextureBitmap* B) { return EnumToString(B->GetWrapT()); }, nullptr},
    {"WrapR", {1.5f, 1.5f}, TQuorvelTextureWrap::Clamp, [](const TQuorvelTextureBitmap* B) { return EnumToString(B->GetWrapR()); },
     "a two-dimensional texture samples no R"},
    {"MagFilter", {1.5f, 1.5f}, TQuorvelTextureWrap::Repeated, [](const TQuorvelTextureBitmap* B) { return EnumToString(B->GetMagFilter()); }, nullptr},
    {"MinFilter", {8, 8}, TQuorvelTextureWrap::Repeated, [](const TQuorvelTextureBitmap* B) { return EnumToString(B->GetMinFilter()); }, nullptr},
    {"TilingX", {1.5f, 1.5f}, TQuorvelTextureWrap::Repeated, nullptr, nullptr},
    {"TilingY", {1.5f, 1.5f}, TQuorvelTextureWrap::Repeated, nullptr, nullptr},
    {"BorderColor", {1.5f, 1.5f}, TQuorvelTextureWrap::ClampToBorder,
     [](const TQuorvelTextureBitmap* B) { return std::to_string(uint32_t(B->GetBorderColor().ToAlphaColor())); }, nullptr},
};

// Sampler settings whose change leaves a class's picture as it was, by class and property,
// with what is known. One listed whose picture changes fails the table: the list stays exact.
const std::map<std::pair<std::string, std::string>, const char*> kSamplerNotSeen = {
    // The coordinates take the tiling of pool entry 0; this source puts its specular map
    // before the inherited entries, so Texture0's own tiling tiles nothing.
    {{"TQuorvelBumpMapMaterialSource", "TilingX"}, "the coordinates take the tiling of entry 0, the specular map"},
    {{"TQuorvelBumpMapMaterialSource", "TilingY"}, "the coordinates take the tiling of entry 0, the specular map"},
    {{"TQuorvelBumpMapMaterialSource", "MinFilter"},
     "not minified: the table's tiling of 8 is Texture0's, and the coordinates take the specular map's"},
};

// Every material source that publishes a texture, painting a real one: each sampler setting
// of its entry (the five wraps, both filters, the tiling, the border colour) changed alone
// through the registry changes the picture when it changes what the bitmap samples with, and
// the form gives the picture back.
TEST_F(RegistryRoundTripSamplerTest, EachSamplerSettingOfARealTextureReadsBackAndSamplesTheSame) {
  int cases = 0, seen = 0;
  for (const TClass* cls : RegisteredClasses()) {
    if (cls->IsAbstract() || !IsMaterialClass(cls) || !HasTexture(cls) || kNotDrawn.count(cls->ClassName())) continue;
    for (const TSamplerSetting& setting : kSamplerSettings) {
      const TPropInfo* prop = TQuorvelBitmapPoolEntry::StaticClass()->FindProperty(setting.Property);
      ASSERT_NE(prop, nullptr) << setting.Property;
      std::vector<TValue> values;
      if (prop->Kind == tkEnumeration && prop->ValueType && prop->ValueType->Enum) {
        for (const auto& e : prop->ValueType->Enum->Entries()) values.push_back(TValue::FromOrdinal(prop->ValueType, e.Ordinal));
      } else if (prop->Kind == tkFloat) {
        values = {TValue::From(0.75f), TValue::From(2.5f)};
      } else {
        values = {TValue::FromOrdinal(prop->ValueType, int64_t(uint32_t(claYellow)))};
      }
      for (const TValue& value : values) {
        SCOPED_TRACE(cls->ClassName() + " with " + setting.Property + " " + value.ToString());
        TScene written;
        MakeScene(written, cls);
        auto* source = static_cast<TQuorvelDefaultMaterialSource*>(written.Subject);
        source->SetUseTexturing(true);
        source->SetUseTexture0(true);
        const TOwned<TBitmap> texels = SamplerTexels();
        source->SetTexture(texels.get());
        TQuorvelBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
        ASSERT_NE(entry, nullptr);
        entry->SetTiling(setting.Tiling);
        entry->SetWrapS(setting.Wrap);
        entry->SetWrapT(setting.Wrap);
        std::string raised;
        const std::vector<TAlphaColor> before = Frame(written.Host, raised);
        ASSERT_EQ(raised, "");
        const std::string sampled = setting.Sampled ? setting.Sampled(entry->GetBitmap()) : "";
        const std::string path = "Bitmaps." + std::to_string(entry->GetIndex()) + "." + setting.Property;
        prop->SetValue(entry, value);
        const std::string set = ValueAt(source, path);
        const std::vector<TAlphaColor> changed = Frame(written.Host, raised);
        ASSERT_EQ(raised, "");
        const bool shows = setting.Sampled ? setting.Sampled(entry->GetBitmap()) != sampled
                                           : prop->GetValue(entry).ToString() != TValue::From(setting.Tiling.X).ToString();
        const bool differs = changed != before;
        const bool listed = kSamplerNotSeen.count({cls->ClassName(), setting.Property}) > 0;
        if (shows && !setting.NotSeen && !listed) {
          EXPECT_TRUE(differs) << "the change leaves the picture as it was";
          seen += differs;
        } else {
          EXPECT_FALSE(differs) << "listed as not seen, or sampled as before, but the picture changes";
        }
        TOwned<TForm> read(New<TForm>(nullptr));
        ReadComponentResource(read.get(), WriteComponentResource(written.Form.get()));
        TComponent* subject = read->FindComponent("Subject");
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(ValueAt(subject, path), set);
        auto* host = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Host"));
        ASSERT_NE(host, nullptr);
        const std::vector<TAlphaColor> after = Frame(host, raised);
        ASSERT_EQ(raised, "");
        ASSERT_EQ(after.size(), changed.size());
        int different = 0;
        for (size_t i = 0; i < after.size(); ++i) different += !testkit::NearColor(after[i], changed[i], 8);
        EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
        ++cases;
      }
    }
  }
  EXPECT_GT(seen, 0);
  std::cout << "[ sampler table ] cases " << cases << ", of them changing the picture " << seen << "\n";
}

// The bump-map source's coordinates are tiled by its first pool entry, the specular map: that
// entry's tiling changes the picture where Texture0's leaves it (the table's list above).
TEST_F(RegistryRoundTripSamplerTest, ABumpMapIsTiledByItsFirstEntryTheSpecularMap) {
  const TClass* cls = GetClass("TQuorvelBumpMapMaterialSource");
  ASSERT_NE(cls, nullptr);
  for (const char* name : {"SpecularMapTexture", "Texture0"}) {
    SCOPED_TRACE(name);
    TScene scene;
    MakeScene(scene, cls);
    auto* source = static_cast<TQuorvelDefaultMaterialSource*>(scene.Subject);
    source->SetUseTexturing(true);
    source->SetUseTexture0(true);
    const TOwned<TBitmap> texels = SamplerTexels();
    source->SetTexture(texels.get());
    ASSERT_EQ(source->GetBitmaps()->Items(0)->GetDisplayName(), "SpecularMapTexture");
    TQuorvelBitmapPoolEntry* entry = source->FindBitmapEntryByName(name);
    ASSERT_NE(entry, nullptr);
    std::string raised;
    const std::vector<TAlphaColor> before = Frame(scene.Host, raised);
    entry->SetTiling({2.5f, 2.5f});
    const std::vector<TAlphaColor> after = Frame(scene.Host, raised);
    ASSERT_EQ(raised, "");
    EXPECT_EQ(after != before, std::string(name) == "SpecularMapTexture");
  }
}

// Each property the table's lists name is published by the class named, or by a class the
// registry holds that descends from it: a renamed one does not leave a stale entry behind.
TEST_F(RegistryRoundTripTest, EveryListedPropertyIsPublished) {
  const auto published = [](const std::string& AClass, const std::string& APath) {
    const std::string first = APath.substr(0, APath.find('.'));
    const TClass* base = GetClass(AClass);
    // Collection items (a pool's entries, the game components' items) are made by their
    // collections, never by name.
    static const std::vector<const TClass*> items = {
        TQuorvelBitmapPoolEntry::StaticClass(),       TQuorvelDialogueParameterizedItem::StaticClass(),
        TQuorvelDialogueItem::StaticClass(),          TQuorvelDialogueItemEvent::StaticClass(),
        TQuorvelInventoryCustomItem::StaticClass(),   TQuorvelInventoryItem::StaticClass(),
        TQuorvelInventoryItemTemplate::StaticClass(), TQuorvelInventoryCollectable::StaticClass(),
        TQuorvelInventoryManufacturer::StaticClass(), TQuorvelInventoryVisualItem::StaticClass()};
    for (const TClass* item : items)
      if (!base && AClass == item->ClassName()) base = item;
    if (!base) return false;
    for (const TClass* c : RegisteredClasses())
      if (c->InheritsFrom(base) && c->FindProperty(first)) return true;
    return base->FindProperty(first) != nullptr;
  };
  const std::span<const TPropKey> lists[] = {kLeftAlone, kNotStored, kAlwaysSwitched};
  for (std::span<const TPropKey> list : lists)
    for (const TPropKey& key : list) EXPECT_TRUE(published(key.Class, key.Property)) << key.Class << "." << key.Property;
  for (const TNotSeen& entry : kNotSeen)
    EXPECT_TRUE(published("TQuorvelDefaultMaterialSource", entry.Property)) << entry.Property;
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
