// Material sources in forms and definitions: every source class reads from form text with its
// published properties, writes them back and draws; every pool entry travels through a
// definition in its place; switches that sample a map make its entry, and a switch whose entry
// finds no room is refused before it changes anything; a failed load frees its source.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/classes/Messages.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StringList.h"
#include "lib/context/ContextShader.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialPBR.h"
#include "lib/materials/MaterialVertexColor.h"
#include "lib/passes/Controller.h"
#include "lib/passes/ControllerPassesCustomDepth.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/defs/DefTypesTestUtil.h"
#include "tests/materials/QuadView.h"

using namespace quorvel;

namespace {

using TSource = TQuorvelDefaultMaterialSource;

struct TQuadVertex {
  float X, Y, Z;
  float NX, NY, NZ;
  float U, V;
  uint8_t R, G, B, A;
  float TX, TY, TZ;
};
// The sources' colour, also as the vertex colour for the class that paints with it.
constexpr uint32_t Bluish = 0xFF3050D0;
const TVertexDeclaration kQuadDeclaration{{TVertexFormat::Vertex, 0},
                                         {TVertexFormat::Normal, 12},
                                         {TVertexFormat::TexCoord0, 24},
                                         {TVertexFormat::Color0, 32},
                                         {TVertexFormat::Tangent, 36}};
// Tangents for the classes that map normals in tangent space.
const TQuadVertex kQuadVertices[4] = {{-1, -1, 0, 0, 0, 1, 0, 0, 0x30, 0x50, 0xD0, 0xFF, 1, 0, 0},
                                 {1, -1, 0, 0, 0, 1, 1, 0, 0x30, 0x50, 0xD0, 0xFF, 1, 0, 0},
                                 {1, 1, 0, 0, 0, 1, 1, 1, 0x30, 0x50, 0xD0, 0xFF, 1, 0, 0},
                                 {-1, 1, 0, 0, 0, 1, 0, 1, 0x30, 0x50, 0xD0, 0xFF, 1, 0, 0}};
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

class MaterialStreaming : public quorvel::testkit::TSharedGLTest {
protected:
  void SetUp() override {
    TSharedGLTest::SetUp();
    if (HasFatalFailure()) return;
    // A white point light between the eye and the quad.
    quorvel::testkit::LookAtQuad(Context.get());
    TQuorvelShaderLight light;
    light.LightType = 1;
    light.Position = TVector3D(0, 0, 1.5f, 1);
    // No highlight: the probe reads the lit colour itself.
    light.Diffuse = TAlphaColorF(1, 1, 1, 1);
    light.Specular = TAlphaColorF(0, 0, 0, 1);
    light.Intensity = 1;
    light.ConstantAttenuation = 1;
    light.Enabled = 1;
    Context->AddLight(light);
  }
  void TearDown() override {
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }
  TRGBA8 DrawCentre(TSource* ASource) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Context->DrawPrimitives(TPrimitivesKind::Triangles, kQuadVertices, kQuadIndices, kQuadDeclaration, sizeof(TQuadVertex), 4,
                            2, 6, ASource->DefaultMaterial(), 1);
    return Target->Pixel(8, 8);
  }
  static std::vector<std::string> EntryNames(TSource* ASource) {
    std::vector<std::string> names;
    for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i)
      names.push_back(ASource->GetBitmaps()->Items(i)->GetDisplayName());
    return names;
  }
  // Name and settings of every entry, in pool order.
  static std::vector<std::string> EntrySettings(TSource* ASource) {
    std::vector<std::string> rows;
    for (int i = 0; i < ASource->GetBitmaps()->GetCount(); ++i) {
      TQuorvelBitmapPoolEntry* e = ASource->GetBitmaps()->Items(i);
      rows.push_back(e->GetDisplayName() + " " + EnumToString(e->GetTextureKind()) + " " +
                     EnumToString(e->GetFormat()) + " " + EnumToString(e->GetShaderKind()) +
                     (e->GetIsDynamic() ? " dynamic" : "") + (e->GetIgnoreInArray() ? " ignored" : "") +
                     (e->GetProtectFormatSettings() ? " protected" : ""));
    }
    return rows;
  }
};

// Empty when the texts are equal, else the lines around the first difference (whole texts
// would bury it).
std::string FirstDifference(const std::string& A, const std::string& B) {
  if (A == B) return "";
  size_t at = 0;
  while (at < A.size() && at < B.size() && A[at] == B[at]) ++at;
  const size_t from = A.rfind('\n', at > 0 ? at - 1 : 0);
  const size_t start = from == std::string::npos ? 0 : from + 1;
  return "at " + std::to_string(at) + ":\n" + A.substr(start, at - start + 160) + "\n---\n" +
         B.substr(start, at - start + 160);
}

// A 2x2 bitmap of one colour, as the form's binary value.
std::string BitmapHex(TAlphaColor AColor) {
  TOwned<TBitmap> bitmap(New<TBitmap>(2, 2));
  bitmap->Clear(AColor);
  TMemoryStream stream;
  bitmap->SaveToStream(&stream);
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
  for (int64_t i = 0; i < stream.GetSize(); ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

uint32_t FirstTexel(TBitmap* ABitmap) {
  TBitmapData data;
  if (!ABitmap || !ABitmap->Map(TMapAccess::Read, data)) return 0;
  const uint32_t texel = static_cast<const uint32_t*>(data.GetScanline(0))[0];
  ABitmap->Unmap(data);
  return texel;
}

struct TFormCase {
  const char* ClassName;
  const char* PassProperty;
  const char* PassClass;
  // A published bitmap and its texel; none for the classes that publish no bitmap.
  const char* Bitmap;
  uint32_t Texel;
};
const TFormCase FormCases[] = {
    {"TQuorvelDefaultMaterialSource", "ReflectionPass", "TQuorvelRenderPassReflection", nullptr, 0},
    {"TQuorvelVertexColorMaterialSource", "RefractionPass", "TQuorvelRenderPassRefraction", nullptr, 0},
    {"TQuorvelLambertMaterialSource", "EnvironmentPass", "TQuorvelRenderPassEnvironment", "Texture", 0xFFFFFFFF},
    {"TQuorvelPhongMaterialSource", "MainShadowMapPass", "TQuorvelRenderPassCustomDepth", "Texture", 0xFFFFFFFF},
    {"TQuorvelBlinnMaterialSource", "ReflectionPass", "TQuorvelRenderPassReflection", "Texture", 0xFFFFFFFF},
    {"TQuorvelNormalMapMaterialSource", "DepthPass", "TQuorvelRenderPassCustomDepth", "NormalMap", 0xFF8080FF},
    {"TQuorvelBumpMapMaterialSource", "RefractionPass", "TQuorvelRenderPassRefraction", "SpecularMap", 0xFF000000},
    {"TQuorvelPOMMaterialSource", "EnvironmentPass", "TQuorvelRenderPassEnvironment", "ParallaxOcclusionMap",
     0xFFFFFFFF},
    {"TQuorvelPBRMaterialSource", "MainShadowMapPass", "TQuorvelRenderPassCustomDepth", "MetalnessTexture",
     0xFF000000},
};

// A behaviour that changes no text: what a form's behaviour item points at.
class TFormMarkBehaviour : public TQuorvelMaterialBehaviour {
  FW_CLASS(TFormMarkBehaviour, TQuorvelMaterialBehaviour)

public:
  explicit TFormMarkBehaviour(TComponent* AOwner) : TQuorvelMaterialBehaviour(AOwner) {}
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem*) override {}
};
FW_CLASS_IMPL(TFormMarkBehaviour, "Tests.MaterialStreaming")
FW_CLASS_NO_MEMBERS(TFormMarkBehaviour)

// The property lines of one object of a written form, by name: the line with its value and
// the lines that continue it (strings, collections).
std::map<std::string, std::string> PropertyBlocks(const std::string& AForm, const std::string& AObject) {
  std::map<std::string, std::string> blocks;
  std::vector<std::string> lines;
  for (size_t at = 0; at < AForm.size();) {
    const size_t end = AForm.find('\n', at);
    lines.push_back(AForm.substr(at, end - at));
    at = end == std::string::npos ? AForm.size() : end + 1;
  }
  const std::string header = "  object " + AObject + ": ";
  size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with(header)) ++i;
  std::string current;
  for (++i; i < lines.size() && lines[i] != "  end"; ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("    ") && line[4] != ' ') {
      current = line.substr(4, line.find(" = ") - 4);
      blocks[current] = line;
    } else if (!current.empty()) {
      blocks[current] += "\n" + line;
    }
  }
  return blocks;
}

const char* const SourceClasses[] = {"TQuorvelDefaultMaterialSource", "TQuorvelVertexColorMaterialSource",
                                     "TQuorvelLambertMaterialSource", "TQuorvelPhongMaterialSource",
                                     "TQuorvelBlinnMaterialSource",   "TQuorvelNormalMapMaterialSource",
                                     "TQuorvelBumpMapMaterialSource", "TQuorvelPOMMaterialSource",
                                     "TQuorvelPBRMaterialSource"};

// Every source class with every published property away from its initial value (links and
// bitmaps too): the form it writes reads back and writes the same lines again, twice, and the
// source read draws the pixel the written one draws.
TEST_F(MaterialStreaming, EveryPublishedPropertyOfEverySourceClassTravelsThroughItsForm) {
  RegisterFwClasses({TFormMarkBehaviour::StaticClass()});
  // Left at their initial values, each for its reason.
  const std::set<std::string> common = {
      // The framework's component properties, not the source's.
      "Name", "Tag", "StyleName", "TagFloat", "TagString",
      // Environment mapping excludes reflections and refractions, which are on.
      "Environment"};
  const std::map<std::string, std::set<std::string>> own = {
      // With shadows, reflections and refractions the pool is full without the depth entry;
      // the specular map, switched on, samples with texturing on.
      {"TQuorvelPBRMaterialSource", {"DepthPass", "UseTexturing"}}};
  // Switches that take an entry away go first, so that the pool has room for the others.
  const char* const roomMakers[] = {"UseTexture0", "UseNormalMapping", "UseDisplacementMapping"};
  // Bitmap properties (not stored: the pool carries them) and the texel each gets.
  const std::map<std::string, uint32_t> bitmaps = {
      {"Texture", 0xFFFFFFFF},         {"NormalMap", 0xFF8080FF},        {"DisplacementMap", 0xFF000000},
      {"SpecularMap", 0xFF000000},     {"ParallaxOcclusionMap", 0xFFFFFFFF}, {"MetalnessTexture", 0xFF000000},
      {"RoughnessTexture", 0xFFFFFFFF}, {"AmbientOcclusionTexture", 0xFFFFFFFF}, {"EmissiveTexture", 0xFF000000}};

  for (const char* className : SourceClasses) {
    SCOPED_TRACE(className);
    const TClass* cls = GetClass(className);
    ASSERT_NE(cls, nullptr);
    std::set<std::string> skipped = common;
    if (auto it = own.find(className); it != own.end()) skipped.insert(it->second.begin(), it->second.end());

    TOwned<TComponent> fresh(New<TComponent>(nullptr));
    auto* initial = cls->CreateAs<TSource>(fresh.get());
    initial->SetName("Source1");
    const auto initialBlocks = PropertyBlocks(WriteComponentResource(fresh.get()), "Source1");

    TOwned<TComponent> root(New<TComponent>(nullptr));
    std::map<std::string, TComponent*> links;
    for (const auto& [name, passClass] :
         std::vector<std::pair<std::string, std::string>>{{"MainShadowMapPass", "TQuorvelRenderPassCustomDepth"},
                                                          {"DepthPass", "TQuorvelRenderPassCustomDepth"},
                                                          {"ReflectionPass", "TQuorvelRenderPassReflection"},
                                                          {"RefractionPass", "TQuorvelRenderPassRefraction"},
                                                          {"EnvironmentPass", "TQuorvelRenderPassEnvironment"}}) {
      TComponent* pass = GetClass(passClass)->CreateAs<TComponent>(root.get());
      pass->SetName(name + "1");
      links[name] = pass;
    }
    auto* mark = New<TFormMarkBehaviour>(root.get());
    mark->SetName("Mark1");
    auto* s = cls->CreateAs<TSource>(root.get());
    s->SetName("Source1");

    const std::map<std::string, std::function<void()>> values = {
        {"ShadingModel",
         [&] {
           s->SetShadingModel(initial->GetShadingModel() == TQuorvelShadingModel::smPhong
                                  ? TQuorvelShadingModel::smLambert
                                  : TQuorvelShadingModel::smPhong);
         }},
        {"ShadingIntensity", [&] { s->SetShadingIntensity(2.5f); }},
        {"Brightness", [&] { s->SetBrightness(1.5f); }},
        {"Color", [&] { s->SetColor(TAlphaColor(Bluish)); }},
        {"Diffuse", [&] { s->SetDiffuse(TAlphaColor(Bluish)); }},
        {"Emissive", [&] { s->SetEmissive(MakeAlphaColor(0xFF101010)); }},
        {"Ambient", [&] { s->SetAmbient(MakeAlphaColor(0xFF202020)); }},
        {"Specular", [&] { s->SetSpecular(MakeAlphaColor(0xFF404040)); }},
        {"Shininess", [&] { s->SetShininess(40); }},
        // Far from every colour the sources draw here, so that nothing is clipped.
        {"ClippingColor", [&] { s->SetClippingColor(MakeAlphaColor(0x20FF00FF)); }},
        {"NormalIntensity", [&] { s->SetNormalIntensity(0.5f); }},
        {"ParallaxLevels", [&] { s->SetParallaxLevels(32); }},
        {"MetallicBias", [&] { s->SetMetallicBias(0.5f); }},
        {"RoughnessBias", [&] { s->SetRoughnessBias(0.5f); }},
        {"AOBias", [&] { s->SetAOBias(0.5f); }},
        {"NearLimit", [&] { s->SetNearLimit(2); }},
        {"FarLimit", [&] { s->SetFarLimit(500); }},
        {"ShadowMethod", [&] { s->SetShadowMethod(TQuorvelShadowMethod::VarianceShadowMapping); }},
        {"ReflectionPower", [&] { s->SetReflectionPower(0.1f); }},
        {"RefractionPower", [&] { s->SetRefractionPower(0.1f); }},
        {"DisplacementX", [&] { SetPropValue(s, "DisplacementX", TValue::From(0.2f)); }},
        {"DisplacementY", [&] { SetPropValue(s, "DisplacementY", TValue::From(0.3f)); }},
        {"DisplacementZ", [&] { SetPropValue(s, "DisplacementZ", TValue::From(0.4f)); }},
        {"DisplacementDir", [&] { SetPropValue(s, "DisplacementDir", TValue::From(0.6f)); }},
        {"VertexShader",
         [&] {
           TOwned<TStringList> lines(New<TStringList>());
           lines->SetText("void VertexShader(inout TLocals DATA){\n  // kept by the form\n}");
           s->SetVertexShader(lines.get());
         }},
        {"SurfaceShader",
         [&] {
           TOwned<TStringList> lines(New<TStringList>());
           lines->SetText("void SurfaceShader(inout TLocals DATA){\n  // kept by the form\n}");
           s->SetSurfaceShader(lines.get());
         }},
        {"Behaviours", [&] { s->AttachMaterialBehaviour(mark); }},
    };
    auto apply = [&](const TPropInfo* p) {
      if (skipped.contains(p->Name) || p->Name == "Bitmaps") return;
      if (auto it = values.find(p->Name); it != values.end()) {
        it->second();
      } else if (auto link = links.find(p->Name); link != links.end()) {
        SetPropValue(s, p->Name, TValue::From<TObject*>(link->second));
      } else if (auto bitmap = bitmaps.find(p->Name); bitmap != bitmaps.end()) {
        // Only where the switches left the entry.
        TObject* target = nullptr;
        try {
          target = GetPropValue(s, p->Name).AsObject();
        } catch (const Exception&) {
        }
        if (!target) return;
        TOwned<TBitmap> image(New<TBitmap>(2, 2));
        image->Clear(TAlphaColor(bitmap->second));
        dynamic_cast<TBitmap*>(target)->Assign(image.get());
      } else if (p->TypeName == "Boolean") {
        SetPropValue(s, p->Name, TValue::From(!GetPropValue(initial, p->Name).AsBoolean()));
      } else {
        ADD_FAILURE() << "no value for " << p->Name;
      }
    };
    const std::vector<const TPropInfo*> properties = cls->GetProperties();
    for (const char* name : roomMakers)
      if (const TPropInfo* p = cls->FindProperty(name)) apply(p);
    for (const TPropInfo* p : properties) ASSERT_NO_THROW(apply(p)) << p->Name;

    const std::string written = WriteComponentResource(root.get());
    const auto writtenBlocks = PropertyBlocks(written, "Source1");
    for (const auto& [name, block] : initialBlocks) {
      // The pool's own switch is the pool's: its own test moves it.
      if (skipped.contains(name) || name.rfind("Bitmaps.", 0) == 0) continue;
      auto it = writtenBlocks.find(name);
      ASSERT_NE(it, writtenBlocks.end()) << name;
      EXPECT_NE(it->second, block) << "still initial: " << name;
    }

    TOwned<TComponent> again(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(again.get(), written)) << written;
    const std::string rewritten = WriteComponentResource(again.get());
    EXPECT_EQ(FirstDifference(rewritten, written), "");
    TOwned<TComponent> third(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(third.get(), rewritten));
    EXPECT_EQ(FirstDifference(WriteComponentResource(third.get()), rewritten), "");

    auto* back = dynamic_cast<TSource*>(again->FindComponent("Source1"));
    ASSERT_NE(back, nullptr);
    const TRGBA8 expected = DrawCentre(s);
    EXPECT_FALSE(s->DefaultMaterial()->GetErrorOnBuildingShader());
    const TRGBA8 px = DrawCentre(back);
    EXPECT_FALSE(back->DefaultMaterial()->GetErrorOnBuildingShader());
    EXPECT_NE(TQuorvelContext::GetCurrentProgram(), nullptr);
    EXPECT_EQ(px, expected);
    EXPECT_GT(px.A, 0);
  }
}

// A colour given in floats comes back whole from a form, whatever 8 bits a channel hold: the
// colour property and the float one beside it, which only a colour that 8 bits do not hold
// writes. A float colour that does not read is refused, naming it.
TEST_F(MaterialStreaming, ColoursGivenInFloatsComeBackWholeFromTheForm) {
  using TGet = TAlphaColorF (TSource::*)() const;
  using TSet = void (TSource::*)(const TAlphaColorF&);
  const struct {
    const char* Name;
    TGet Get;
    TSet Set;
  } colours[] = {{"EmissiveF", &TSource::GetEmissiveF, &TSource::SetEmissiveF},
                 {"AmbientF", &TSource::GetAmbientF, &TSource::SetAmbientF},
                 {"DiffuseF", &TSource::GetDiffuseF, &TSource::SetDiffuseF},
                 {"SpecularF", &TSource::GetSpecularF, &TSource::SetSpecularF},
                 {"ClippingColorF", &TSource::GetClippingColorF, &TSource::SetClippingColorF}};
  const struct {
    const char* What;
    TAlphaColorF Colour;
    bool FloatLine;
  } values[] = {{"beyond 8 bits", TAlphaColorF(0.1f, 0.8f, 0.2f, 0.7f), true},
                {"a tiny step from 8 bits", TAlphaColorF(0.2f, 0.4f, 0.6f + 1e-4f, 1), true},
                {"8 bits hold it", TAlphaColorF(TAlphaColor(0xCC1A33FFu)), false}};
  for (const char* className : SourceClasses)
    for (const auto& colour : colours)
      for (const auto& value : values) {
        SCOPED_TRACE(std::string(className) + ", " + colour.Name + ", " + value.What);
        TOwned<TComponent> root(New<TComponent>(nullptr));
        auto* source = GetClass(className)->CreateAs<TSource>(root.get());
        source->SetName("Source1");
        (source->*colour.Set)(value.Colour);
        const std::string written = WriteComponentResource(root.get());
        EXPECT_EQ(written.find(std::string(colour.Name) + " = ") != std::string::npos, value.FloatLine) << written;
        TOwned<TComponent> again(New<TComponent>(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(again.get(), written)) << written;
        auto* back = dynamic_cast<TSource*>(again->FindComponent("Source1"));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE((back->*colour.Get)() == (source->*colour.Get)()) << written;
        EXPECT_EQ(WriteComponentResource(again.get()), written);
      }
  // A source left as its class makes it writes no float colour.
  for (const char* className : SourceClasses) {
    TOwned<TComponent> root(New<TComponent>(nullptr));
    GetClass(className)->CreateAs<TSource>(root.get())->SetName("Source1");
    const std::string written = WriteComponentResource(root.get());
    for (const auto& colour : colours)
      EXPECT_EQ(written.find(std::string(colour.Name) + " = "), std::string::npos) << className << "\n" << written;
  }
  for (const char* bad : {"'0.1 0.2 0.3'", "'0.1 0.2 0.3 1 5'", "'red green blue alpha'", "'nan 0 0 1'", "''"}) {
    SCOPED_TRACE(bad);
    const std::string text = std::string("object Root: TComponent\n  object Source1: TQuorvelLambertMaterialSource\n") +
                             "    DiffuseF = " + bad + "\n  end\nend\n";
    TOwned<TComponent> root(New<TComponent>(nullptr));
    try {
      ReadComponentResource(root.get(), text);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find("DiffuseF"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(MaterialStreaming, EverySourceClassReadsWritesBackAndDraws) {
  // Some seconds under ASan: every property read rebuilds the texts, over nine classes.
  for (const TFormCase& c : FormCases) {
    SCOPED_TRACE(c.ClassName);
    std::vector<std::string> lines = {"object Pass1: " + std::string(c.PassClass), "  end",
                                      "  object Source1: " + std::string(c.ClassName), "    Color = $FF3050D0",
                                      "    " + std::string(c.PassProperty) + " = Pass1"};
    std::string text = "object Root: TComponent\n  ";
    for (const std::string& line : lines) text += line + "\n";
    if (c.Bitmap) text += "    " + std::string(c.Bitmap) + ".Data = {" + BitmapHex(TAlphaColor(c.Texel)) + "}\n";
    text += "  end\nend\n";

    TOwned<TComponent> root(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(root.get(), text)) << text;
    const std::string written = WriteComponentResource(root.get());
    // The text's own lines come back in order; the bitmap only through the pool.
    size_t at = 0;
    for (const std::string& line : lines) {
      at = written.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << written;
    }
    if (c.Bitmap) {
      EXPECT_EQ(written.find("    " + std::string(c.Bitmap) + "."), std::string::npos) << written;
    }

    TOwned<TComponent> again(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(again.get(), written)) << written;
    EXPECT_EQ(WriteComponentResource(again.get()), written);
    auto* source = dynamic_cast<TSource*>(again->FindComponent("Source1"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->ClassName(), c.ClassName);
    EXPECT_EQ(GetPropValue(source, c.PassProperty).AsObject(), again->FindComponent("Pass1"));
    EXPECT_EQ(source->GetColor(), TAlphaColor(0xFF3050D0));
    if (c.Bitmap) {
      auto* bitmap = dynamic_cast<TBitmap*>(GetPropValue(source, c.Bitmap).AsObject());
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->GetWidth(), 2);
      EXPECT_EQ(FirstTexel(bitmap), c.Texel);
    }

    // Lit and bluish: blue over green over red, as the colour.
    source->SetUseLighting(true);
    const TRGBA8 px = DrawCentre(source);
    EXPECT_GT(px.B, px.G) << int(px.R) << " " << int(px.G) << " " << int(px.B);
    EXPECT_GT(px.G, px.R) << int(px.R) << " " << int(px.G) << " " << int(px.B);
    EXPECT_GT(px.B, 60);
  }
}

// Every pool entry is stored, pass-filled ones too (a shadow map on UserSpecific), and a source
// loaded from the definition has the same entries in the same order, hence the same texts,
// whatever order the switches were set in.
TEST_F(MaterialStreaming, EveryEntryTravelsThroughADefinitionInItsPlace) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  auto* depth = New<TQuorvelRenderPassCustomDepth>(root.get());
  using TMake = std::function<TSource*()>;
  const TMake blinn = [] { return New<TQuorvelBlinnMaterialSource>(nullptr); };
  const TMake plain = [] { return New<TSource>(nullptr); };
  // Two maps off, so that the eight shadow maps fit under the cap.
  const TMake pbr = [] {
    auto* s = New<TQuorvelPBRMaterialSource>(nullptr);
    s->SetUseNormalMapping(false);
    s->SetUseDisplacementMapping(false);
    return s;
  };
  const struct {
    const char* Name;
    TMake Make;
    std::function<void(TSource*)> Switch;
  } cases[] = {
      {"Blinn, shadows then reflections", blinn,
       [](TSource* s) {
         s->SetShadows(true);
         s->SetReflections(true);
       }},
      {"Blinn, reflections then shadows", blinn,
       [](TSource* s) {
         s->SetReflections(true);
         s->SetShadows(true);
       }},
      {"PBR, shadows then reflections", pbr,
       [](TSource* s) {
         s->SetShadows(true);
         s->SetReflections(true);
       }},
      {"default, refractions then depth pass", plain,
       [depth](TSource* s) {
         s->SetRefractions(true);
         s->SetDepthPass(depth);
       }},
      {"default, environment", plain, [](TSource* s) { s->SetEnvironment(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TSource> s(c.Make());
    s->SetColor(TAlphaColor(Bluish));
    c.Switch(s.get());
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    auto* def = New<TMaterialDef>(model.get(), "M");
    s->StoreToDefinition(def);
    ASSERT_EQ(def->GetTextures()->Count(), s->GetBitmaps()->GetCount());
    for (int i = 0; i < def->GetTextures()->Count(); ++i) {
      const std::string name = s->GetBitmaps()->Items(i)->GetDisplayName();
      const TColorChannelDef channel = (*def->GetTextures())[i]->GetChannel();
      if (name.starts_with("ShadowMapTexture"))
        EXPECT_EQ(channel, TColorChannelDef::UserSpecific) << name;
      else
        EXPECT_EQ(TSource::ChannelEntryName(channel, i), name);
    }

    // Through the JSON text a file keeps, the stored entries come back first, in their order.
    // (The text keeps the shading switches of custom kinds only: a switch it drops may add an
    // entry after them, so the texts are compared on the definition itself below.)
    TOwned<TModelDef> other(New<TModelDef>(nullptr, nullptr));
    auto* read = New<TMaterialDef>(other.get(), "");
    read->FromJSON(other.get(), test::ParseObject(test::TakeText(def->ToJSON())).get());
    TOwned<TSource> fromText(c.Make());
    ASSERT_NO_THROW(fromText->LoadFromDefinition(read));
    std::vector<std::string> front = EntrySettings(fromText.get());
    front.resize(std::min(front.size(), EntrySettings(s.get()).size()));
    EXPECT_EQ(front, EntrySettings(s.get()));
    {
      TOwned<TSource> back(c.Make());
      ASSERT_NO_THROW(back->LoadFromDefinition(def));
      EXPECT_EQ(back->GetShadows(), s->GetShadows());
      EXPECT_EQ(back->GetReflections(), s->GetReflections());
      EXPECT_EQ(back->GetEnvironment(), s->GetEnvironment());
      EXPECT_EQ(EntrySettings(back.get()), EntrySettings(s.get()));
      EXPECT_EQ(FirstDifference(back->DefaultMaterial()->GetVSShaderSource().CodeAsText(),
                                s->DefaultMaterial()->GetVSShaderSource().CodeAsText()),
                "");
      EXPECT_EQ(FirstDifference(back->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                                s->DefaultMaterial()->GetFSShaderSource().CodeAsText()),
                "");
      const TRGBA8 stored = DrawCentre(s.get());
      const TRGBA8 loaded = DrawCentre(back.get());
      EXPECT_EQ(loaded, stored);
      EXPECT_GT(loaded.B, 60);
    }
  }
}

// A depth pass linked before an entry that follows its own, then relinked, unlinked or freed:
// the form reads back with the pool in the order written, the same link, and the same pixel.
TEST_F(MaterialStreaming, TheDepthEntryKeepsItsPlaceByEveryRoadToTheForm) {
  const struct {
    const char* Name;
    std::function<void(TSource*, TQuorvelRenderPassCustomDepth* ALinked, TQuorvelRenderPassCustomDepth* AOther)> Road;
    const char* Linked;  // the pass read back, none when nullptr
  } cases[] = {
      {"linked", [](TSource*, auto*, auto*) {}, "Depth1"},
      {"linked to another pass", [](TSource* s, auto*, auto* other) { s->SetDepthPass(other); }, "Depth2"},
      {"unlinked", [](TSource* s, auto*, auto*) { s->SetDepthPass(nullptr); }, nullptr},
      {"its pass freed", [](TSource*, auto* linked, auto*) { Free(linked); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* depth = New<TQuorvelRenderPassCustomDepth>(root.get());
    depth->SetName("Depth1");
    auto* other = New<TQuorvelRenderPassCustomDepth>(root.get());
    other->SetName("Depth2");
    auto* s = New<TSource>(root.get());
    s->SetName("Source1");
    s->SetColor(TAlphaColor(Bluish));
    s->SetDepthPass(depth);
    s->SetReflections(true);  // its entry comes after the depth's
    c.Road(s, depth, other);
    const std::vector<std::string> names = EntryNames(s);

    const std::string written = WriteComponentResource(root.get());
    TOwned<TComponent> again(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(again.get(), written)) << written;
    auto* back = dynamic_cast<TSource*>(again->FindComponent("Source1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EntryNames(back), names);
    EXPECT_EQ(FirstDifference(WriteComponentResource(again.get()), written), "");
    EXPECT_EQ(back->GetDepthPass(), c.Linked ? again->FindComponent(c.Linked) : nullptr);
    EXPECT_EQ(s->DefaultMaterial()->GetDepthMapping(), c.Linked != nullptr);
    EXPECT_EQ(back->DefaultMaterial()->GetDepthMapping(), c.Linked != nullptr);
    const TRGBA8 expected = DrawCentre(s);
    const TRGBA8 px = DrawCentre(back);
    EXPECT_FALSE(back->DefaultMaterial()->GetErrorOnBuildingShader());
    EXPECT_EQ(px, expected);
    EXPECT_GT(px.B, 60);
  }
}

// A switch whose entry finds no room in a full pool is refused with the cap's message before
// it changes a define, an input or an entry, so the source draws on as before; with just the
// room it needs, the same switch goes through and draws.
TEST_F(MaterialStreaming, SwitchesWithoutRoomAreRefusedBeforeTheyChangeAnything) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  auto* depth = New<TQuorvelRenderPassCustomDepth>(root.get());
  const std::string full = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";
  const struct {
    const char* Name;
    std::function<void(TSource*)> On;
    std::function<bool(TSource*)> IsOn;
    int Needs;  // entries the switch makes
  } cases[] = {
      {"Reflections", [](TSource* s) { s->SetReflections(true); }, [](TSource* s) { return s->GetReflections(); }, 1},
      {"Refractions", [](TSource* s) { s->SetRefractions(true); }, [](TSource* s) { return s->GetRefractions(); }, 1},
      {"Environment", [](TSource* s) { s->SetEnvironment(true); }, [](TSource* s) { return s->GetEnvironment(); }, 1},
      {"DepthPass", [depth](TSource* s) { s->SetDepthPass(depth); },
       [](TSource* s) { return s->GetDepthPass() != nullptr || s->DefaultMaterial()->GetDepthMapping(); }, 1},
      {"UseDepthMap", [](TSource* s) { s->SetUseDepthMap(true); }, [](TSource* s) { return s->GetUseDepthMap(); }, 1},
      {"UseNormalMapping", [](TSource* s) { s->SetUseNormalMapping(true); },
       [](TSource* s) { return s->GetUseNormalMapping(); }, 1},
      {"UseDisplacementMapping", [](TSource* s) { s->SetUseDisplacementMapping(true); },
       [](TSource* s) { return s->GetUseDisplacementMapping(); }, 1},
      {"UseTexture0", [](TSource* s) { s->SetUseTexture0(true); }, [](TSource* s) { return s->GetUseTexture0(); }, 1},
      {"Shadows", [](TSource* s) { s->SetShadows(true); }, [](TSource* s) { return s->GetShadows(); }, 8},
  };
  auto fill = [](TSource* s) {
    for (int i = s->GetBitmaps()->GetCount(); i < TSource::MaxPoolTextures; ++i)
      s->AddBitmap("User" + std::to_string(i), TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                   TQuorvelTextureDataType::dtUnsignedByte, false, true, true, TContextShaderKind::PixelShader,
                   TQuorvelTextureKind::Texture2D);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TSource> s(New<TSource>(nullptr));
    s->SetColor(TAlphaColor(Bluish));
    s->SetUseLighting(true);
    fill(s.get());
    const std::vector<std::string> names = EntryNames(s.get());
    const std::string vs = s->DefaultMaterial()->GetVSShaderSource().CodeAsText();
    const std::string fs = s->DefaultMaterial()->GetFSShaderSource().CodeAsText();
    try {
      c.On(s.get());
      ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), full);
    }
    EXPECT_FALSE(c.IsOn(s.get()));
    EXPECT_EQ(EntryNames(s.get()), names);
    EXPECT_TRUE(s->DefaultMaterial()->GetVSShaderSource().CodeAsText() == vs) << "vertex text changed";
    EXPECT_TRUE(s->DefaultMaterial()->GetFSShaderSource().CodeAsText() == fs) << "fragment text changed";
    EXPECT_TRUE(s->GetInputs().empty());
    EXPECT_GT(DrawCentre(s.get()).B, 60);

    for (int i = 0; i < c.Needs; ++i) s->RemoveBitmap(names[names.size() - 1 - i]);
    ASSERT_NO_THROW(c.On(s.get()));
    EXPECT_TRUE(c.IsOn(s.get()));
    EXPECT_EQ(s->GetBitmaps()->GetCount(), TSource::MaxPoolTextures);
    EXPECT_GT(DrawCentre(s.get()).B, 60);
    EXPECT_FALSE(s->DefaultMaterial()->GetErrorOnBuildingShader());
  }

  // Environment takes the place of reflections and refractions: on a full pool the swap fits.
  TOwned<TSource> swap(New<TSource>(nullptr));
  swap->SetColor(TAlphaColor(Bluish));
  swap->SetReflections(true);
  fill(swap.get());
  ASSERT_NO_THROW(swap->SetEnvironment(true));
  EXPECT_TRUE(swap->GetEnvironment());
  EXPECT_EQ(swap->FindBitmapEntryByName("ReflectionTexture"), nullptr);
  EXPECT_NE(swap->FindBitmapEntryByName("EnvironmentTexture"), nullptr);
  ASSERT_NO_THROW(swap->SetReflections(true));
  EXPECT_EQ(swap->FindBitmapEntryByName("EnvironmentTexture"), nullptr);
  EXPECT_GT(DrawCentre(swap.get()).B, 60);
}

// A pool given whole (Bitmaps) gets the entries the switches need, or is refused with the
// cap's message and the old pool stays; either way the source draws.
TEST_F(MaterialStreaming, AGivenPoolGetsTheSwitchesEntriesOrIsRefusedWhole) {
  const std::string full = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";
  auto pool = [](int ACount) {
    auto* p = New<TQuorvelBitmapPool>(nullptr);
    for (int i = 0; i < ACount; ++i) {
      TQuorvelBitmapPoolEntry* e = p->Add();
      e->SetDisplayName("User" + std::to_string(i));
      e->SetPixelFormat(TQuorvelTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                        TQuorvelTextureDataType::dtUnsignedByte, true);
    }
    return TOwned<TQuorvelBitmapPool>(p);
  };
  const struct {
    const char* Name;
    int Given;
    bool Refused;
  } cases[] = {{"empty", 0, false}, {"room for the switch", 15, false}, {"full", 16, true}, {"over the cap", 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TSource> s(New<TSource>(nullptr));
    s->SetColor(TAlphaColor(Bluish));
    s->SetUseLighting(true);
    s->SetReflections(true);
    const std::vector<std::string> before = EntryNames(s.get());
    TOwned<TQuorvelBitmapPool> given = pool(c.Given);
    if (c.Refused) {
      try {
        s->SetBitmaps(given.get());
        ADD_FAILURE() << "not refused";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), full);
      }
      EXPECT_EQ(EntryNames(s.get()), before);
    } else {
      ASSERT_NO_THROW(s->SetBitmaps(given.get()));
      EXPECT_EQ(s->GetBitmaps()->GetCount(), c.Given + 1);
      EXPECT_NE(s->FindBitmapEntryByName("ReflectionTexture"), nullptr);
    }
    EXPECT_GT(DrawCentre(s.get()).B, 60);
    EXPECT_FALSE(s->DefaultMaterial()->GetErrorOnBuildingShader());
  }
}

// The program can make a PBR source with shadows by switching two maps off first; the form it
// writes must read back (the cap stays: the form keeps the two switches).
TEST_F(MaterialStreaming, APBRSourceWithShadowsReadsBackFromTheFormItWrote) {
  const struct {
    const char* Name;
    bool Normal, Displacement;
  } cases[] = {{"both maps off", false, false}, {"normal map off", false, true}, {"displacement off", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* s = New<TQuorvelPBRMaterialSource>(root.get());
    s->SetName("Source1");
    s->SetColor(TAlphaColor(Bluish));
    s->SetUseNormalMapping(c.Normal);
    s->SetUseDisplacementMapping(c.Displacement);
    ASSERT_NO_THROW(s->SetShadows(true));
    const std::string written = WriteComponentResource(root.get());

    TOwned<TComponent> again(New<TComponent>(nullptr));
    ASSERT_NO_THROW(ReadComponentResource(again.get(), written)) << written;
    EXPECT_EQ(FirstDifference(WriteComponentResource(again.get()), written), "");
    auto* back = dynamic_cast<TQuorvelPBRMaterialSource*>(again->FindComponent("Source1"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetShadows());
    EXPECT_EQ(back->GetUseNormalMapping(), c.Normal);
    EXPECT_EQ(back->GetUseDisplacementMapping(), c.Displacement);
    EXPECT_EQ(EntryNames(back), EntryNames(s));
    EXPECT_EQ(FirstDifference(back->DefaultMaterial()->GetFSShaderSource().CodeAsText(),
                              s->DefaultMaterial()->GetFSShaderSource().CodeAsText()),
              "");
    const TRGBA8 px = DrawCentre(back);
    EXPECT_EQ(px, DrawCentre(s));
    EXPECT_GT(px.B, px.R);
  }
}

// Features that sample a pass's texture compile without texturing: the vertex-colour preset
// takes texturing away after every build, and a source may switch it off itself.
TEST_F(MaterialStreaming, PassFeaturesDrawWithoutTexturing) {
  const struct {
    const char* Name;
    std::function<void(TSource*)> On;
  } features[] = {
      {"Reflections", [](TSource* s) { s->SetReflections(true); }},
      {"Refractions", [](TSource* s) { s->SetRefractions(true); }},
      {"Environment", [](TSource* s) { s->SetEnvironment(true); }},
      {"Shadows", [](TSource* s) { s->SetShadows(true); }},
      {"UseDepthMap", [](TSource* s) { s->SetUseDepthMap(true); }},
  };
  for (const auto& f : features)
    for (const bool vertexColour : {true, false}) {
      SCOPED_TRACE(std::string(f.Name) + (vertexColour ? " on vertex colours" : " with texturing off"));
      TOwned<TSource> s(vertexColour ? New<TQuorvelVertexColorMaterialSource>(nullptr) : New<TSource>(nullptr));
      s->SetColor(TAlphaColor(Bluish));
      s->SetUseLighting(true);
      f.On(s.get());
      if (!vertexColour) s->SetUseTexturing(false);
      // A second build: the preset's own defines are back in force.
      s->SetUseSpecular(false);
      ASSERT_NO_THROW(DrawCentre(s.get()));
      EXPECT_NE(TQuorvelContext::GetCurrentProgram(), nullptr);
      EXPECT_FALSE(s->DefaultMaterial()->GetErrorOnBuildingShader());
      const TRGBA8 px = DrawCentre(s.get());
      EXPECT_GT(px.B, px.G) << int(px.R) << " " << int(px.G) << " " << int(px.B);
      EXPECT_GT(px.G, px.R) << int(px.R) << " " << int(px.G) << " " << int(px.B);
    }
}

// Switches whose text samples a map the default entries lack: the entry comes with the switch.
TEST_F(MaterialStreaming, MapSwitchesMakeTheEntryTheirTextSamples) {
  using TSet = void (TSource::*)(bool);
  const struct {
    const char* Name;
    TSet Set;
    const char* Entry;
    TQuorvelShadingModel Model;
  } cases[] = {
      {"UseSpecularMapping", &TSource::SetUseSpecularMapping, "SpecularMapTexture", TQuorvelShadingModel::smBlinnPhong},
      {"UsePBRSpecularTexture", &TSource::SetUsePBRSpecularTexture, "SpecularMapTexture", TQuorvelShadingModel::smPBR},
      {"UseParallaxOcclusion", &TSource::SetUseParallaxOcclusion, "POMTexture", TQuorvelShadingModel::smBlinnPhong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TSource> s(New<TSource>(nullptr));
    s->SetShadingModel(c.Model);
    s->SetUseLighting(true);
    s->SetUseSpecular(true);
    (s.get()->*c.Set)(true);
    EXPECT_NE(s->FindBitmapEntryByName(c.Entry), nullptr);
    EXPECT_NE(s->DefaultMaterial()->FindTexturePoolEntryByName(c.Entry), nullptr);
    ASSERT_NO_THROW(Context->ApplyMaterial(s->DefaultMaterial()));
    EXPECT_NE(TQuorvelContext::GetCurrentProgram(), nullptr);
    EXPECT_FALSE(s->DefaultMaterial()->GetErrorOnBuildingShader());
  }
  // On a full pool the switch is refused before its define changes.
  TOwned<TSource> full(New<TSource>(nullptr));
  for (int i = full->GetBitmaps()->GetCount(); i < TSource::MaxPoolTextures; ++i)
    full->AddBitmap("User" + std::to_string(i), TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                    TQuorvelTextureDataType::dtUnsignedByte, false, true, true, TContextShaderKind::PixelShader,
                    TQuorvelTextureKind::Texture2D);
  EXPECT_THROW(full->SetUseSpecularMapping(true), Exception);
  EXPECT_FALSE(full->GetUseSpecularMapping());
}

TEST_F(MaterialStreaming, AFailedLoadFreesTheSourceItMade) {
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  // A displacement that is not a vector ends the load with an invalid cast.
  def->AddExtension("Displacement")->GetProperties()->AddOrSetValue("Displacement", TValue::From(int32_t(1)));
  const std::type_index reset(typeid(TContextResetMessage));
  const int listeners = TMessageManager::DefaultManager().ListenerCount(reset);
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  for (TComponent* o : {static_cast<TComponent*>(nullptr), owner.get()}) {
    EXPECT_THROW(TSource::CreateFromDefinition(o, def.get()), EInvalidCast);
    // Every source listens for context resets while it lives.
    EXPECT_EQ(TMessageManager::DefaultManager().ListenerCount(reset), listeners);
  }
  EXPECT_EQ(owner->GetComponentCount(), 0);
}

}  // namespace
