// The skybox's properties by name, its JSON configuration in streams and files, and loading
// the six faces from files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "framework/classes/FormText.h"
#include "framework/io/Json.h"
#include "framework/io/Stream.h"
#include "lib/scene/SkyBox.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/FileSaves.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

// A viewport fixture whose tests add skyboxes to the scene and may write files into one scratch
// folder, which is only created when Dir() is first called and is removed in TearDown; Unusual()
// gives a configuration record the tests set and then compare against byte for byte.
class SkyBoxConfiguration : public TViewportTest {
protected:
  // The folder exists only if Dir() was called, so an empty FDir means nothing was written; it is
  // removed before the base class tears down the form and viewport.
  void TearDown() override {
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
    TViewportTest::TearDown();
  }
  // The form owns the sky; parenting it to the viewport puts it in the scene.
  TQuorvelSkyBox* AddSky() {
    auto* sky = New<TQuorvelSkyBox>(Form.get());
    sky->SetParent(Viewport);
    return sky;
  }
  // The folder is named by process id, so parallel test processes do not share it. The trailing
  // slash lets callers append a file name or prefix directly.
  std::string Dir() {
    if (FDir.empty()) {
      FDir = std::filesystem::temp_directory_path() / ("quorvel-sky-" + std::to_string(::getpid()));
      std::filesystem::create_directories(FDir);
    }
    return FDir.string() + "/";
  }
  // The JSON object is freed when `json` goes out of scope, after its text has been taken; two
  // skies with equal configurations give equal strings.
  static std::string Text(TQuorvelSkyBox* ASky) {
    TOwned<TJSONObject> json(ASky->ToJSON());
    return json->ToJSON();
  }
  // A configuration whose every field differs from the reset values.
  static TSkyBoxShaderData Unusual() {
    // Create(0) is the reset record that FromJSON also starts from.
    TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
    float step = 0.125f;
    // Each float becomes half its reset value plus a step that grows by 0.125 per field, so no two
    // fields get the same offset; for example, a reset value of 1 in the first slot becomes 0.5 +
    // 0.125 = 0.625.
    for (float* f : {&d.CrescentMoon, &d.MoonSurface, &d.DepolarizationFactor, &d.Luminance, &d.MieCoefficient,
                     &d.MieDirectionalG, &d.MieV, &d.MieZenithLength, &d.NumMolecules, &d.Rayleigh,
                     &d.RayleighZenithLength, &d.RefractiveIndex, &d.SunAngularDiameterDegrees, &d.SunIntensityFactor,
                     &d.SunIntensityFalloffSteepness, &d.TonemapWeighting, &d.Turbidity, &d.Inclination, &d.Azimuth,
                     &d.StarDensity, &d.StarProbe, &d.StarSize, &d.StarSpark, &d.StarBrightness, &d.CloudFrequency,
                     &d.CloudAmplitude}) {
      *f = *f * 0.5f + step;
      step += 0.125f;
    }
    // The colour, point, vector and integer fields are not covered by the float loop, so they are
    // set by hand.
    d.Diffuse = TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f);
    d.Emissive = TAlphaColorF(0.5f, 0.6f, 0.7f, 0.8f);
    d.StarColor = TAlphaColorF(0.9f, 0.8f, 0.7f, 0.6f);
    d.CloudColor = TAlphaColorF(0.25f, 0.35f, 0.45f, 0.55f);
    d.CrescentOfs = TPointF(0.3f, -0.7f);
    d.MieKCoefficient = TVector3D(0.1f, 0.2f, 0.3f, 0.4f);
    d.Primaries = TPoint3D(1e-7f, 2e-7f, 3e-7f);
    d.CloudIterations = 9;
    return d;
  }
  // Empty until Dir() creates the folder.
  std::filesystem::path FDir;
};

// Each case sets a property by name and reads it back by name; Stored is the clamped result. For
// example, Turbidity 500 is cut to 100, NumMolecules 10 is raised to 100000, and StarSize 250
// passes unchanged. Names ending in a component letter address one component of a vector field.
TEST_F(SkyBoxConfiguration, NamedPropertiesReachTheRecordThroughTheClamps) {
  auto* sky = AddSky();
  struct TCase {
    const char* Name;
    float Value, Stored;
  } cases[] = {
      {"Turbidity", 500, 100},       {"Azimuth", 3, 1},          {"Inclination", -4, -1},
      {"NumMolecules", 10, 100000},  {"CloudAmplitude", -20, -10}, {"StarSize", 250, 250},
      {"MieKCoefficientW", 2, 1},    {"PrimariesB", 0, 1e-9f},   {"CrescentOfsY", 7, 7},
  };
  for (const TCase& c : cases) {
    SetPropValue(sky, c.Name, c.Value);
    EXPECT_FLOAT_EQ(GetPropValue(sky, c.Name).AsType<float>(), c.Stored) << c.Name;
  }
  // One component changes; its neighbours stay.
  const TSkyBoxShaderData& d = sky->SkyMaterial()->ShaderData();
  // `d` refers to the live record, so it sees the sets above: setting the W, B and Y components
  // left X of each field at its earlier value.
  EXPECT_FLOAT_EQ(d.MieKCoefficient.X, 0.686f);
  EXPECT_FLOAT_EQ(d.MieKCoefficient.W, 1);
  EXPECT_FLOAT_EQ(d.Primaries.X, 4.5e-7f);
  EXPECT_FLOAT_EQ(d.Primaries.Z, 6.8e-7f);
  EXPECT_FLOAT_EQ(d.CrescentOfs.X, -0.5f);

  // 40 is cut to 16.
  SetPropValue(sky, "CloudIterations", 40);
  EXPECT_EQ(sky->GetCloudIterations(), 16);
  // The colour property takes a TAlphaColor; it is stored as float components, so red becomes R =
  // 1, G = 0.
  SetPropValue(sky, "StarColor", TValue::From(TAlphaColor(claRed)));
  EXPECT_FLOAT_EQ(d.StarColor.R, 1);
  EXPECT_FLOAT_EQ(d.StarColor.G, 0);
  // Turning the crescent off keeps the moon's size and makes it negative; the expected -0.03 shows
  // the size was 0.03 before.
  SetPropValue(sky, "Crescent", false);
  EXPECT_FLOAT_EQ(sky->GetCrescentMoon(), -0.03f);
  // The moon's size is kept in 0..1 on either sign: a negative one has no crescent.
  for (const TCase& c : {TCase{"CrescentMoon", 4, 1}, {"CrescentMoon", -0.25f, -0.25f}, {"CrescentMoon", -4, -1}}) {
    SetPropValue(sky, c.Name, c.Value);
    EXPECT_FLOAT_EQ(GetPropValue(sky, c.Name).AsType<float>(), c.Stored) << c.Value;
    EXPECT_EQ(sky->GetCrescent(), c.Stored > 0) << c.Value;
  }
  SetPropValue(sky, "CloudsEnabled", false);
  EXPECT_FALSE(sky->SkyMaterial()->GetCloudsEnabled());
  SetPropValue(sky, "Mode", TValue::From(TQuorvelSkyBoxMode::Blank));
  EXPECT_EQ(sky->GetSkyMaterialSource()->GetMode(), TQuorvelSkyBoxMode::Blank);

  // Height is the Y component of the size.
  sky->SetSize({100, 200, 300});
  EXPECT_FLOAT_EQ(sky->GetHeight(), 200);
  EXPECT_FLOAT_EQ(sky->GetSize().Z, 300);
}

// A sky without crescent (or with one) writes its moon to the form and reads back the same
// moon, with the same text.
TEST_F(SkyBoxConfiguration, TheMoonAndItsCrescentReadBackFromTheForm) {
  for (bool crescent : {false, true}) {
    SCOPED_TRACE(crescent ? "with crescent" : "without crescent");
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* sky = New<TQuorvelSkyBox>(root.get());
    sky->SetName("Sky1");
    // The crescent flag is set after the size; when it is false, the stored size reads back as
    // -0.25 (see the check below).
    sky->SetCrescentMoon(0.25f);
    sky->SetCrescent(crescent);
    // The root is written to form text, read into a fresh root, and the sky is found again by its
    // name.
    const std::string written = WriteComponentResource(root.get());
    TOwned<TComponent> again(New<TComponent>(nullptr));
    ReadComponentResource(again.get(), written);
    auto* back = dynamic_cast<TQuorvelSkyBox*>(again->FindComponent("Sky1"));
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->GetCrescentMoon(), crescent ? 0.25f : -0.25f);
    EXPECT_EQ(back->GetCrescent(), crescent);
    // Writing the read-back root must give the same text, so a second round trip changes nothing.
    EXPECT_EQ(WriteComponentResource(again.get()), written);
  }
}

// A moon of size 0 has no sign to keep: whichever way it is set, the form and the JSON form
// write it as 0 and the second write equals the first.
TEST_F(SkyBoxConfiguration, AMoonOfSizeZeroWritesTheSameTextAfterARoundTrip) {
  struct TCase {
    const char* Name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*Set)(TQuorvelSkyBox*);
  };
  const TCase cases[] = {
      {"size 0", [](TQuorvelSkyBox* s) { s->SetCrescentMoon(0); }},
      {"size -0", [](TQuorvelSkyBox* s) { s->SetCrescentMoon(-0.0f); }},
      {"size 0, no crescent", [](TQuorvelSkyBox* s) { s->SetCrescentMoon(0); s->SetCrescent(false); }},
      {"size 0, crescent", [](TQuorvelSkyBox* s) { s->SetCrescentMoon(0); s->SetCrescent(true); }},
      {"no crescent, then size -0", [](TQuorvelSkyBox* s) { s->SetCrescent(false); s->SetCrescentMoon(-0.0f); }},
      {"tiny negative size", [](TQuorvelSkyBox* s) { s->SetCrescentMoon(float(-1e-46)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* sky = New<TQuorvelSkyBox>(root.get());
    sky->SetName("Sky1");
    c.Set(sky);
    // Whatever the order of the calls, a size of 0 ends up with a positive sign and no crescent.
    EXPECT_FALSE(std::signbit(sky->GetCrescentMoon()));
    EXPECT_FALSE(sky->GetCrescent());
    const std::string written = WriteComponentResource(root.get());
    TOwned<TComponent> again(New<TComponent>(nullptr));
    ReadComponentResource(again.get(), written);
    auto* back = dynamic_cast<TQuorvelSkyBox*>(again->FindComponent("Sky1"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(std::signbit(back->GetCrescentMoon()));
    EXPECT_EQ(WriteComponentResource(again.get()), written);

    TOwned<TJSONObject> json(sky->ToJSON());
    const std::string text = json->ToJSON();
    // The trailing comma is there because CrescentMoon is the third of the 34 keys, not the last.
    EXPECT_NE(text.find("\"CrescentMoon\":0,"), std::string::npos) << text;
  }
}

TEST_F(SkyBoxConfiguration, ToJSONWritesTheThirtyFourKeysInOrder) {
  auto* sky = AddSky();
  TOwned<TJSONObject> json(sky->ToJSON());
  const char* const names[] = {
      "Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor", "Luminance",
      "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength", "MieKCoefficient", "Primaries",
      "NumMolecules", "Rayleigh", "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees",
      "SunIntensityFactor", "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination",
      "Azimuth", "StarDensity", "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudColor",
      "CloudIterations", "CloudFrequency", "CloudAmplitude"};
  ASSERT_EQ(json->Count(), 34);
  for (int i = 0; i < 34; ++i) EXPECT_EQ(json->Pairs(i)->GetName(), names[i]) << i;
  // The reset CloudIterations is written as the integer 4, without a fraction.
  EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "4");
  // Vector fields are written as arrays of their component count: Primaries 3, Diffuse 4,
  // CrescentOfs 2.
  EXPECT_EQ(json->GetValue("Primaries")->As<TJSONArray>()->Count(), 3);
  EXPECT_EQ(json->GetValue("Diffuse")->As<TJSONArray>()->Count(), 4);
  EXPECT_EQ(json->GetValue("CrescentOfs")->ToJSON(), "[-0.5,0]");
  // A Single goes out as the double it is.
  EXPECT_EQ(json->GetValue("Azimuth")->Value(), "0.219999998807907");
}

// Each case first loads Unusual(), so any field FromJSON did not reset would still differ from
// `expected`, which is the reset record plus the case's change.
TEST_F(SkyBoxConfiguration, FromJSONStartsFromTheResetValues) {
  auto* sky = AddSky();
  const TSkyBoxShaderData reset = TSkyBoxShaderData::Create(0);
  struct TCase {
    const char* Json;
    std::function<void(TSkyBoxShaderData&)> Change;
  } cases[] = {
      {"{}", [](TSkyBoxShaderData&) {}},
      {R"({"Diffuse":[0.5]})", [](TSkyBoxShaderData& d) { d.Diffuse.R = 0.5f; }},
      // Not numbers are skipped, elements beyond the field are ignored.
      {R"({"Primaries":[1e-8,"x",2e-8,5,6]})",
       [](TSkyBoxShaderData& d) {
         // Non-number elements are skipped but still take their index: "x" uses the Y slot, so
         // 2e-8 lands in Z. StarColor [true,null,0.25] sets B the same way.
         d.Primaries.X = 1e-8f;
         d.Primaries.Z = 2e-8f;
       }},
      {R"({"Turbidity":"9","Diffuse":3,"Emissive":{},"StarColor":[true,null,0.25]})",
       [](TSkyBoxShaderData& d) { d.StarColor.B = 0.25f; }},
      // Unclamped, like the whole record.
      {R"({"Azimuth":3,"CloudIterations":99,"NumMolecules":1})",
       [](TSkyBoxShaderData& d) {
         // FromJSON does not clamp, unlike the named properties: Azimuth 3 stays 3 here, while the
         // same value was cut to 1 in the properties test.
         d.Azimuth = 3;
         d.CloudIterations = 99;
         d.NumMolecules = 1;
       }},
      {R"({"MieKCoefficient":[0.1,0.2,0.3,0.4],"Azimuth":0.5,"Azimuth":0.75})",
       [](TSkyBoxShaderData& d) {
         d.MieKCoefficient = TVector3D(0.1f, 0.2f, 0.3f, 0.4f);
         // With a duplicated key, the first value wins: 0.5, not 0.75.
         d.Azimuth = 0.5f;
       }},
  };
  for (const TCase& c : cases) {
    sky->SetConfiguration(Unusual());
    TOwned<TJSONValue> json(ParseJSONValue(c.Json, true));
    sky->FromJSON(json->As<TJSONObject>());
    TSkyBoxShaderData expected = reset;
    c.Change(expected);
    const TSkyBoxShaderData got = sky->GetConfiguration();
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << c.Json;
  }
}

// A configuration file is a save like any other (see SaveRuleBreaches).
TEST_F(SkyBoxConfiguration, SavingOverAFileKeepsTheRulesOfSaves) {
  auto* sky = AddSky();
  sky->SetConfiguration(Unusual());
  // The helper returns the rule breaches it finds as a string; an empty string means none.
  EXPECT_EQ(testkit::SaveRuleBreaches([&](const std::string& f) { sky->SaveToFile(f); }), "");
}

TEST_F(SkyBoxConfiguration, AFileRoundTripGivesBackTheSameValues) {
  auto* sky = AddSky();
  sky->SetConfiguration(Unusual());
  const std::string file = Dir() + "sky.json";
  sky->SaveToFile(file);
  // The second save goes over an existing file, which is a different path through the saving code
  // from creating a new file.
  sky->SaveToFile(file);  // replaces the file
  auto* other = AddSky();
  other->LoadFromFile(file);
  const TSkyBoxShaderData got = other->GetConfiguration(), want = Unusual();
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  EXPECT_EQ(Text(other), Text(sky));
  // Compact, UTF-8 without a byte-order mark.
  TOwned<TFileStream> stream(New<TFileStream>(file, fmOpenRead));
  std::string bytes(size_t(stream->GetSize()), '\0');
  stream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  EXPECT_EQ(bytes, Text(sky));
  EXPECT_EQ(bytes.substr(0, 12), "{\"Diffuse\":[");
}

TEST_F(SkyBoxConfiguration, AStreamIsReadFromItsPositionToTheEnd) {
  auto* sky = AddSky();
  sky->SetConfiguration(Unusual());
  TOwned<TBytesStream> stream(New<TBytesStream>());
  // Ten bytes in front of the configuration; the save writes at the current position.
  stream->WriteBuffer("0123456789", 10);
  sky->SaveToStream(stream.get());
  EXPECT_EQ(stream->GetPosition(), stream->GetSize());
  auto* other = AddSky();
  // Loading starts at position 10, after the prefix, and must leave the position at the end.
  stream->SetPosition(10);
  other->LoadFromStream(stream.get());
  const TSkyBoxShaderData got = other->GetConfiguration(), want = Unusual();
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  EXPECT_EQ(stream->GetPosition(), stream->GetSize());
}

// A value that reads as a negative zero (a tiny negative number underflows to it as a Single)
// is written so that it reads back with its sign.
TEST(SkyBoxConfigurationText, NegativeZerosReadBackWithTheirSign) {
  // Each text is read, written, and read again; the two records must match byte for byte, sign of
  // zero included. -1e-50 and -1e-300 both become -0 as Singles.
  for (const std::string json : {R"({"Azimuth":-1e-50})", R"({"Azimuth":-0.0})", R"({"Diffuse":[-1e-46,0.5]})",
                                 R"({"MieKCoefficient":[1,-0,-1e-300,2]})"}) {
    TOwned<TBytesStream> in(New<TBytesStream>());
    in->WriteBuffer(json.data(), int64_t(json.size()));
    in->SetPosition(0);
    // These static functions read and write a record without a sky.
    const TSkyBoxShaderData first = TQuorvelSkyBox::ReadConfiguration(in.get());
    TOwned<TBytesStream> written(New<TBytesStream>());
    TQuorvelSkyBox::WriteConfiguration(first, written.get());
    written->SetPosition(0);
    const TSkyBoxShaderData again = TQuorvelSkyBox::ReadConfiguration(written.get());
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0) << json;
  }
}

TEST_F(SkyBoxConfiguration, BadTextRaisesAndLeavesTheConfiguration) {
  auto* sky = AddSky();
  struct TCase {
    std::string Bytes;
    const char* Error;  // the exception's class
  } cases[] = {
      {"", "EJSONParseException"},
      {"{\"Azimuth\":", "EJSONParseException"},
      {"not json", "EJSONParseException"},
      {"[1,2]", "EInvalidCast"},
      {"12", "EInvalidCast"},
      {"\xff\xfe{}", "EEncodingError"},
      {R"({"Azimuth":1e39})", "EConvertError"},
      {R"({"Diffuse":[0,-1e300]})", "EConvertError"},
      {R"({"CloudIterations":2.5})", "EConvertError"},
  };
  // Each case starts from Unusual() and must still hold it after the exception, so a failed load
  // changes nothing. A value of 1e39 is beyond the Single range, and 2.5 is not an integer for
  // CloudIterations.
  for (const TCase& c : cases) {
    sky->SetConfiguration(Unusual());
    TOwned<TBytesStream> stream(New<TBytesStream>());
    stream->WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    stream->SetPosition(0);
    try {
      sky->LoadFromStream(stream.get());
      // Reached only when the load did not throw.
      ADD_FAILURE() << "no error for " << c.Bytes;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.Error) << c.Bytes << ": " << e.Message();
    }
    const TSkyBoxShaderData got = sky->GetConfiguration(), want = Unusual();
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.Bytes;
  }
}

TEST_F(SkyBoxConfiguration, FacesLoadFromFilesNamedByPathWordAndExtension) {
  auto* sky = AddSky();
  using F = TQuorvelCubeMapFace;
  // `files` and `faces` run in parallel: the i-th word is the i-th face, in the order the load
  // reads them. That order is why a missing third file stops the load after two faces.
  const std::pair<const char*, TAlphaColor> files[] = {{"negz", claRed},    {"posz", claLime}, {"posy", claBlue},
                                                       {"negy", claYellow}, {"negx", claAqua}, {"posx", claFuchsia}};
  const F faces[] = {F::NegativeZ, F::PositiveZ, F::PositiveY, F::NegativeY, F::NegativeX, F::PositiveX};
  // Writes a square bitmap of one colour to Dir() + "sky_" + word + ".png".
  auto write = [&](const char* AWord, TAlphaColor AColor, int32_t ASize) {
    TOwned<TBitmap> b(New<TBitmap>(ASize, ASize));
    b->Clear(AColor);
    b->SaveToFile(Dir() + "sky_" + AWord + ".png");
  };
  // The third file is missing: the two before it stay, the rest are not touched.
  write("negz", claRed, 4);
  write("posz", claLime, 4);
  EXPECT_THROW(sky->LoadCubeMapFacesFromPath(Dir() + "sky_", ".png"), Exception);
  EXPECT_EQ(sky->GetTexture(F::NegativeZ)->GetWidth(), 4);
  EXPECT_EQ(sky->GetTexture(F::PositiveZ)->GetWidth(), 4);
  // A width of 0 shows the face was never loaded.
  EXPECT_EQ(sky->GetTexture(F::PositiveY)->GetWidth(), 0);
  // A face of the wrong size ends the load with the size message.
  write("posy", claBlue, 3);
  try {
    sky->LoadCubeMapFacesFromPath(Dir() + "sky_", ".png");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).");
  }
  EXPECT_EQ(sky->GetTexture(F::PositiveY)->GetWidth(), 0);
  // All six are rewritten at 8×8, replacing the two 4×4 faces loaded before.
  for (const auto& [word, color] : files) write(word, color, 8);
  sky->LoadCubeMapFacesFromPath(Dir() + "sky_", ".png");
  for (size_t i = 0; i < 6; ++i) {
    TBitmap* face = sky->GetTexture(faces[i]);
    ASSERT_EQ(face->GetWidth(), 8) << files[i].first;
    // The pixel at (3, 3), inside the 8×8 face, shows the file's colour, so each word landed on
    // its own face.
    EXPECT_EQ(testkit::PixelOf(face, 3, 3), files[i].second) << files[i].first;
  }
}

}  // namespace
}  // namespace quorvel
