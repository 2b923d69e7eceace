// The published surface of the material sources, the behaviour base and the collections they
// hold (bitmap pool, behaviour items, layers), as their documentation lists it, with the value a
// new object has. The check finds the classes from the registry and the collections from the
// objects; a form that sets every simple property of every source away from its default reads
// back the same.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "lib/materials/MaterialBlinn.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_materials {

using testkit::TSurfaceRow;
using testkit::TSurfaceTable;

// Null, like the other null values in the table, so each row using it names the property without
// giving a value to compare.
const char* const kBitmap = nullptr;  // a bitmap of the pool: its own class's surface

// The switches the Lambert, Phong and Blinn sources publish, with the Blinn values.
const std::vector<testkit::TSurfaceProp> kTexturedSwitches = {
    {"UseLighting", "True"},    {"UseSpecular", "True"},       {"UseTexturing", "True"},
    {"UseTexture0", "True"},    {"UseVertexColor", "False"},   {"UseColorClipping", "False"},
    {"Texture", kBitmap}};

// A is taken by value, so shared lists such as kTexturedSwitches stay unchanged; B's entries go
// after A's, so a name in both, like UseSpecular for the Lambert row, appears twice with B's value
// last.
std::vector<testkit::TSurfaceProp> With(std::vector<testkit::TSurfaceProp> A,
                                        const std::vector<testkit::TSurfaceProp>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The normal and displacement maps and the displacement defaults that the normal-map and POM rows
// share; the PBR row lists its own displacement numbers (0.05 and 0.5).
const std::vector<testkit::TSurfaceProp> kDisplacement = {
    {"NormalMap", kBitmap},  {"DisplacementMap", kBitmap}, {"DisplacementX", "0.1"},
    {"DisplacementY", "0.1"}, {"DisplacementZ", "0.1"},     {"DisplacementDir", "1"}};

// Builds a new table on each call, so each test gets its own rows, kept entries and callbacks.
TSurfaceTable Table() {
  TSurfaceTable t;
  // Fifteen rows: ten material and behaviour classes, then the pool, its entry and the two
  // collection items; the first test's lower bound of 15 classes matches this count.
  t.Rows = {
      {"TQuorvelDefaultMaterialSource",
       {},
       {{"ShadingModel", "smBlinnPhong"},
        {"ShadingIntensity", "1"},
        {"Brightness", "1"},
        {"MeasureTime", "False"},
        {"Color", "$FFFFFFFF"},
        {"Diffuse", "$FFFFFFFF"},
        {"Emissive", "$FF000000"},
        {"Ambient", "$FF808080"},
        {"Specular", "$FFBFBFBF"},
        {"Shininess", "32"},
        {"ClippingColor", "$00000000"},
        {"NormalIntensity", "1"},
        {"InverseNormalMapping", "False"},
        {"ParallaxLevels", "16"},
        {"MetallicBias", "0.25"},
        {"RoughnessBias", "0.75"},
        {"AOBias", "1"},
        {"NearLimit", nullptr},
        {"FarLimit", nullptr},
        {"Shadows", "False"},
        {"ShadowMethod", "ShadowMapping"},
        {"MainShadowMapPass", "nil"},
        {"DepthPass", "nil"},
        {"ReflectionPass", "nil"},
        {"RefractionPass", "nil"},
        {"EnvironmentPass", "nil"},
        {"Reflections", "False"},
        {"Refractions", "False"},
        {"Environment", "False"},
        {"ReflectionPower", nullptr},
        {"RefractionPower", nullptr},
        {"VertexShader", nullptr},
        {"SurfaceShader", nullptr},
        {"Behaviours", nullptr},
        {"Bitmaps", nullptr}}},
      {"TQuorvelLambertMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       With(kTexturedSwitches, {{"ShadingModel", "smLambert"}, {"UseSpecular", "False"}})},
      {"TQuorvelPhongMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       With(kTexturedSwitches, {{"ShadingModel", "smPhong"}, {"Shininess", "50"}})},
      {"TQuorvelBlinnMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       With(kTexturedSwitches, {{"ShadingModel", "smBlinnPhong"}, {"Shininess", "50"}})},
      {"TQuorvelVertexColorMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       {{"UseLighting", "True"}, {"UseSpecular", "True"}, {"UseVertexColor", "True"}, {"UseColorClipping", "False"}}},
      {"TQuorvelNormalMapMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       With(With(kTexturedSwitches, kDisplacement), {{"ShadingModel", "smBlinnPhong"}})},
      {"TQuorvelBumpMapMaterialSource", {"TQuorvelNormalMapMaterialSource"}, {{"SpecularMap", kBitmap}}},
      {"TQuorvelPOMMaterialSource",
       {"TQuorvelDefaultMaterialSource"},
       With({{"UseLighting", "True"},
             {"UseSpecular", "True"},
             {"UseTexturing", "True"},
             {"UseTexture0", "True"},
             {"Texture", kBitmap},
             {"ParallaxOcclusionMap", kBitmap},
             {"ParallaxDiscardEdges", "True"},
             {"NormalIntensity", "0.1"}},
            kDisplacement)},
      {"TQuorvelPBRMaterialSource",
       {"TQuorvelPOMMaterialSource"},
       {{"MetalnessTexture", kBitmap},
        {"RoughnessTexture", kBitmap},
        {"AmbientOcclusionTexture", kBitmap},
        {"EmissiveTexture", kBitmap},
        {"SpecularMap", kBitmap},
        {"UseParallaxOcclusion", nullptr},
        {"UsePBRAlbedoTexture", "True"},
        {"UsePBRMetallicTexture", "True"},
        {"UsePBRRoughnessTexture", "True"},
        {"UsePBRAOTexture", "True"},
        {"UsePBREmissiveTexture", "False"},
        {"UsePBRSpecularTexture", "False"},
        {"ShadingModel", "smPBR"},
        {"Ambient", "$FF080808"},
        {"DisplacementX", "0.05"},
        {"DisplacementY", "0.05"},
        {"DisplacementZ", "0.05"},
        {"DisplacementDir", "0.5"}},
       {{"UseNormalMapping", "written so that a form read back keeps the pool room the switch takes"},
        {"UseDisplacementMapping", "written so that a form read back keeps the pool room the switch takes"}}},
      {"TQuorvelLayeredMaterialSource", {}, {{"Materials", nullptr}}},
      {"TQuorvelMaterialBehaviour", {}, {{"OnAttached", nullptr}, {"OnDetached", nullptr}}},
      // The collections the sources hold, and their items.
      {"TQuorvelBitmapPool", {}, {{"DeclareAsArray", "False"}, {"OnUpdate", nullptr}}},
      {"TQuorvelBitmapPoolEntry",
       {},
       {{"Name", ""},
        {"TilingX", "1"},
        {"TilingY", "1"},
        {"IsDynamic", "False"},
        {"IgnoreInArray", "False"},
        {"ShaderKind", "PixelShader"},
        {"TextureKind", "Texture2D"},
        {"Format", "4"},  // BGRA: the pixel formats are written as numbers
        {"InternalFormat", "59"},  // RGBA8
        {"DataType", "dtUnsignedByte"},
        {"WrapS", "Clamp"},
        {"WrapT", "Clamp"},
        {"WrapR", "Clamp"},
        {"MinFilter", "Linear"},
        {"MagFilter", "Linear"},
        {"BorderColor", "$00000000"},
        {"ProtectFormatSettings", "False"},
        {"Bitmap", nullptr}}},
      {"TQuorvelMaterialBehaviourItem", {}, {{"DisplayName", ""}, {"Behaviour", "nil"}}},
      {"TQuorvelLayeredMaterialItem", {}, {{"DisplayName", ""}, {"Material", "nil"}}},
  };
  // One reason string shared by the three format entries below, so their kept reasons read the
  // same.
  const char* const format = "checked against the entry's other formats: it moves with them (SetPixelFormat)";
  // Keys are "Class.Property"; each value gives the reason that property is kept out of the
  // default-value check.
  t.Kept = {{"TQuorvelBitmapPoolEntry.Format", format},
            {"TQuorvelBitmapPoolEntry.InternalFormat", format},
            {"TQuorvelBitmapPoolEntry.DataType", format},
            {"TQuorvelBitmapPoolEntry.Bitmap", "the entry's pixels, streamed as an image"},
            {"TQuorvelBitmapPool.OnUpdate", "the source that holds the pool takes its change event for itself"},
            {"TQuorvelPBRMaterialSource.Shadows",
             "the PBR source's entries and a shadow map pass the pool's cap of 16 textures"}};
  // rfind at position 0 is a prefix test, so only classes whose unit name starts with
  // "Quorvel.Material." are covered.
  t.Covers = [](const TClass* AClass) { return AClass->UnitName().rfind("Quorvel.Material.", 0) == 0; };
  // Makes an instance of the registered class as a TComponent owned by AOwner, so the owner frees
  // it.
  t.Make = [](const TClass* AClass, TComponent* AOwner) { return AClass->CreateAs<TComponent>(AOwner); };
  return t;
}

// Checks every covered class against Table() on a plain form that owns whatever the check creates.
TEST(PublishedSurfaceMaterials, EverySourceAndItsCollectionsPublishWhatTheirListsSay) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  // A lower bound on the classes found, so the check fails if it finds fewer classes than the
  // table's rows.
  EXPECT_GE(count.Classes, 15);
  // The table lists well over 150 property values, so a total at or below that means rows were
  // skipped.
  EXPECT_GT(count.Values, 150);
}

TEST(PublishedSurfaceMaterials, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  // The form is named, and so has a name to write and read back under.
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  form->SetName("MaterialsForm");
  // Counts how many classes the form holds and how many properties it set away from their
  // defaults.
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(Table(), form.get());
  EXPECT_GE(count.Classes, 10);
  // Over 200 properties must have been set, so the round trip exercises more than a few of them.
  EXPECT_GT(count.Set, 200);
}

// The pool's own switch is written before its entries and read back; a form written before
// the switch was stored reads as it did, the switch off and the entries kept.
TEST(PublishedSurfaceMaterials, ThePoolsOwnSwitchIsWrittenBeforeItsEntries) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("PoolForm");
  auto* source = New<TQuorvelBlinnMaterialSource>(form.get());
  source->SetName("Source1");
  // Turns the switch on, away from its default of False, so that it gets a line of its own in the
  // written form.
  source->GetBitmaps()->SetDeclareAsArray(true);
  const std::string written = WriteComponentResource(form.get());
  // The switch is written as a dotted property of the source, on its own line.
  const size_t declare = written.find("Bitmaps.DeclareAsArray = True");
  ASSERT_NE(declare, std::string::npos) << written;
  // The switch's line must come before the pool's collection, which starts at "Bitmaps = <".
  EXPECT_LT(declare, written.find("Bitmaps = <")) << written;
  // Null when the form has no component named Source1 or that component is not a Blinn source.
  const auto poolOf = [](TForm* AForm) {
    auto* read = dynamic_cast<TQuorvelBlinnMaterialSource*>(AForm->FindComponent("Source1"));
    return read ? read->GetBitmaps() : nullptr;
  };
  TOwned<TForm> again(New<TForm>(nullptr));
  // Reading into a fresh form must bring the switch back on.
  ASSERT_NO_THROW(ReadComponentResource(again.get(), written));
  ASSERT_NE(poolOf(again.get()), nullptr);
  EXPECT_TRUE(poolOf(again.get())->GetDeclareAsArray());
  // The same form as it was written before: no line for the switch.
  std::string before = written;
  // Erases the switch's line with its newline: with the previous newline at 10, declare at 15 and
  // the next newline at 45, erasing starts at 11 and takes 35 characters, through 45.
  before.erase(before.rfind('\n', declare) + 1, before.find('\n', declare) - before.rfind('\n', declare));
  // Confirms the switch's line was removed before the edited text is read.
  ASSERT_EQ(before.find("DeclareAsArray"), std::string::npos) << before;
  TOwned<TForm> old(New<TForm>(nullptr));
  ASSERT_NO_THROW(ReadComponentResource(old.get(), before));
  ASSERT_NE(poolOf(old.get()), nullptr);
  // With no line for it, the switch keeps its default of off.
  EXPECT_FALSE(poolOf(old.get())->GetDeclareAsArray());
  // The entries read back from the edited form match the full form's count, so removing the switch
  // loses no entries.
  EXPECT_EQ(poolOf(old.get())->GetCount(), poolOf(again.get())->GetCount());
  // A count above zero makes the equal-count check meaningful rather than two empty pools.
  EXPECT_GT(poolOf(old.get())->GetCount(), 0);
}

}  // namespace published_surface_materials
}  // namespace quorvel
