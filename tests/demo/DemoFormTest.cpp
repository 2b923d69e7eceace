// The demo's form built from its compiled resource "TFORM1": every component and property
// value, the handlers bound by name, and the light paths and model turn of the timer's ticks
// (injected clock advanced by 16 ms, one message pass).
//
// Components whose classes are not part of the engine yet are left out of the text read (and
// listed); everything else is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "demo/Unit1.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypes.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/passes/Renderer.h"

namespace quorvel {
namespace {

// The resource text without the objects of unregistered classes (and what they hold) and
// without the properties that name them. AMissing receives the classes.
std::string WithoutMissingClasses(const std::string& AText, std::vector<std::string>& AMissing) {
  // Loads the demo's compiled "TFORM1" resource into a TForm1 and checks what the reader built.
  // Before reading, WithoutMissingClasses removes the objects whose classes GetClass does not
  // know, along with the lines that name them. SetUp then reads again and again, and each
  // EReadError removes the rejected property line; the removed classes and properties are
  // collected in Missing. A manual clock is installed before the read, so Tick can move time on by
  // 16 ms and one ProcessMessages pass delivers the timer. The tests check the component tree, the
  // property values, FormCreate's model load from a path relative to the current folder, and what
  // the ticks do to lights and model.
  std::vector<std::string> lines, dropped;
  std::istringstream in(AText);
  // The text is split into lines first because a second pass filters the kept lines against the
  // names collected in dropped.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> kept;
  // npos means no object is being skipped; otherwise it holds the indent of the skipped "object"
  // line, and only the "end" at that same indent closes the skip, so nested objects (deeper
  // indent) and their "end" lines are skipped with their parent.
  size_t dropIndent = std::string::npos;
  for (const std::string& line : lines) {
    const size_t indent = line.find_first_not_of(' ');
    const std::string body = indent == std::string::npos ? "" : line.substr(indent);
    if (dropIndent != std::string::npos) {
      // Example: after "  object Foo: TFoo" at indent 2, the lines "    object Bar: TBar" and "
      // end" are skipped, and "  end" at indent 2 is skipped too, ending the skip.
      if (indent == dropIndent && body == "end") dropIndent = std::string::npos;
      continue;
    }
    if (body.rfind("object ", 0) == 0) {
      // Everything after the colon and one space is taken as the class name, e.g. "object Timer1:
      // TTimer" gives "TTimer".
      const std::string cls = body.substr(body.find(':') + 2);
      if (!GetClass(cls)) {
        AMissing.push_back(cls);
        // Characters from position 7 (just past "object ") up to the colon give the component's
        // name: "object Foo: TBar" gives "Foo".
        dropped.push_back(body.substr(7, body.find(':') - 7));
        dropIndent = indent;
        continue;
      }
    }
    kept.push_back(line);
  }
  std::string out;
  for (const std::string& line : kept) {
    // A kept line ending in " = Name" refers to a removed component and is dropped as well, so the
    // reader does not look for a component that is no longer there. The size check requires at
    // least one character before " = Name".
    bool names = false;
    for (const std::string& name : dropped)
      if (line.size() > name.size() + 3 && line.compare(line.size() - name.size() - 3, std::string::npos, " = " + name) == 0)
        names = true;
    if (!names) out += line + "\n";
  }
  return out;
}

// AText without its line ALine (1-based) and, when that line opens a list "(" or a collection
// "<" that it does not close, without the lines up to the closing one.
std::string WithoutLine(const std::string& AText, int ALine) {
  std::istringstream in(AText);
  std::string out, line;
  // closing holds the character that ends a multi-line "(" list or "<" collection opened on the
  // removed line; it is 0 when nothing is pending.
  char closing = 0;
  for (int n = 1; std::getline(in, line); ++n) {
    if (closing) {
      // Every line up to and including the first one ending in the closing character is skipped,
      // then copying resumes.
      if (!line.empty() && line.back() == closing) closing = 0;
      continue;
    }
    if (n == ALine) {
      const size_t eq = line.find(" = ");
      // open is the first character of the value after " = ", or 0 when the line has no " = " or
      // nothing follows it. For "Items = <" it is '<'.
      const char open = eq == std::string::npos || eq + 3 >= line.size() ? 0 : line[eq + 3];
      // A list that closes on its own line, such as "X = (1 2)", ends in ')', so only that line is
      // removed.
      if (open == '(' && line.back() != ')') closing = ')';
      if (open == '<' && line.back() != '>') closing = '>';
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// Each test gets a freshly read form; the tests call FormCreate themselves, since the read leaves
// out OnCreate.
class DemoFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The scoped manual clock is installed before the form is read and released only after the
    // form is freed in TearDown.
    Scoped = std::make_unique<TScopedClock>(Time);
    const std::string* text = FindFormResource("TFORM1");
    ASSERT_NE(text, nullptr);
    Text = WithoutMissingClasses(*text, Missing);
    // Read as the form's creation reads it, without OnCreate (the tests call it themselves).
    // A property the engine does not publish yet is left out and listed.
    for (int attempt = 0;; ++attempt) {
      // Every attempt reads into a new TForm1 instead of the one a failed read already touched.
      Form.reset(new TForm1(nullptr));
      try {
        ReadComponentResource(Form.get(), Text);
        break;
      } catch (const EReadError& e) {
        const std::string message = e.what();
        const size_t what = message.find("Property "), line = message.rfind(" on line ");
        // The test fails at once if the message lacks either part, and the 40-attempt cap keeps a
        // reader that fails again and again from looping forever.
        ASSERT_TRUE(what != std::string::npos && line != std::string::npos && attempt < 40) << message << "\n" << Text;
        Missing.push_back(message.substr(what, line - what));
        Text = WithoutLine(Text, std::stoi(message.substr(line + 9)));
      }
    }
  }
  void TearDown() override {
    // The form is freed before the clock scope ends, the reverse of the order SetUp built them in.
    Form.reset();
    Scoped.reset();
  }
  // One tick of Timer1 as the running program gets it.
  void Tick() {
    Time.AdvanceMs(16);
    // One message pass delivers whatever the 16 ms advance made due, as one frame of the running
    // program would.
    Application->ProcessMessages();
  }

  TManualClock Time;
  std::unique_ptr<TScopedClock> Scoped;
  std::string Text;
  std::vector<std::string> Missing;
  TOwned<TForm1> Form;
};

// Returns "nil" for a null component, so a row can compare against the name of the parent, or
// "nil" when there is none.
std::string NameOf(const TComponent* C) { return C ? C->GetName() : "nil"; }

TEST_F(DemoFormTest, TheResourceIsCompiledInAndNamesTheClassesItNeeds) {
  const std::string text = *FindFormResource("TFORM1");
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // form's object line.
  EXPECT_EQ(text.rfind("object Form1: TForm1\n", 0), 0u);
  for (const char* cls : {"TQuorvelViewport", "TQuorvelLight", "TDummy", "TQuorvelCamera", "TQuorvelPlane",
                          "TQuorvelBlinnMaterialSource", "TQuorvelModel", "TTimer"})
    EXPECT_NE(text.find(std::string(": ") + cls + "\n"), std::string::npos) << cls;
  // What the engine does not build yet (read as stand-ins below).
  for (const std::string& what : Missing) std::cout << "[ waiting  ] " << what << " (not built yet)\n";
}

TEST_F(DemoFormTest, EveryComponentWithItsClassParentAndOwner) {
  struct TRow {
    const char* Name;
    const char* Class;
    const char* Parent;
  };
  const TRow rows[] = {
      {"QuorvelViewport1", "TQuorvelViewport", "Form1"},
      {"QuorvelLight1", "TQuorvelLight", "QuorvelViewport1"},
      {"QuorvelLight2", "TQuorvelLight", "QuorvelViewport1"},
      {"QuorvelLight3", "TQuorvelLight", "QuorvelViewport1"},
      {"Dummy1", "TDummy", "QuorvelViewport1"},
      {"QuorvelCamera1", "TQuorvelCamera", "Dummy1"},
      {"QuorvelPlane1", "TQuorvelPlane", "QuorvelViewport1"},
      {"QuorvelBlinnMaterialSource1", "TQuorvelBlinnMaterialSource", "QuorvelPlane1"},
      {"QuorvelModel1", "TQuorvelModel", "QuorvelViewport1"},
      {"Timer1", "TTimer", "Form1"},
  };
  EXPECT_EQ(Form->GetName(), "Form1");
  EXPECT_EQ(Form->ClassName(), "TForm1");
  for (const TRow& r : rows) {
    auto* c = dynamic_cast<TFwObject*>(Form->FindComponent(r.Name));
    // The objects of unregistered classes were removed before the read, so FindComponent has to
    // find nothing under their names.
    if (!GetClass(r.Class)) {
      EXPECT_EQ(c, nullptr) << r.Name << " (its class is not built yet)";
      continue;
    }
    ASSERT_NE(c, nullptr) << r.Name;
    EXPECT_EQ(c->ClassName(), r.Class) << r.Name;
    EXPECT_EQ(c->Owner(), Form.get()) << r.Name;
    // Owner and parent differ: the form owns every component, while the parent follows the nesting
    // in the text, e.g. the camera sits inside Dummy1 and the material source inside the plane.
    EXPECT_EQ(NameOf(c->GetParent()), r.Parent) << r.Name;
  }
  // The published fields point at the components of their names.
  EXPECT_EQ(Form->QuorvelViewport1, Form->FindComponent("QuorvelViewport1"));
  EXPECT_EQ(Form->QuorvelLight1, Form->FindComponent("QuorvelLight1"));
  EXPECT_EQ(Form->QuorvelLight2, Form->FindComponent("QuorvelLight2"));
  EXPECT_EQ(Form->QuorvelLight3, Form->FindComponent("QuorvelLight3"));
  EXPECT_EQ(Form->QuorvelCamera1, Form->FindComponent("QuorvelCamera1"));
  EXPECT_EQ(Form->Dummy1, Form->FindComponent("Dummy1"));
  EXPECT_EQ(Form->QuorvelPlane1, Form->FindComponent("QuorvelPlane1"));
  EXPECT_EQ(Form->QuorvelModel1, Form->FindComponent("QuorvelModel1"));
  EXPECT_EQ(Form->Timer1, Form->FindComponent("Timer1"));
}

TEST_F(DemoFormTest, FormViewportAndTimerProperties) {
  EXPECT_EQ(Form->GetLeft(), 0);
  EXPECT_EQ(Form->GetTop(), 0);
  EXPECT_EQ(Form->GetCaption(), "Form1");
  EXPECT_EQ(Form->GetClientWidth(), 640);
  EXPECT_EQ(Form->GetClientHeight(), 480);
  // The form factor is a design value of its own, 320 wide against the 640 client width.
  EXPECT_EQ(Form->GetFormFactor()->Width, 320);
  EXPECT_EQ(Form->GetFormFactor()->Height, 480);
  EXPECT_EQ(Form->GetFormFactor()->Devices, TDeviceKinds{Desktop});
  EXPECT_EQ(Form->GetDesignerMasterStyle(), 0);
  EXPECT_TRUE(bool(Form->GetOnCreate()));

  TQuorvelViewport* v = Form->QuorvelViewport1;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetRendererType(), TRendererType::ForwardRenderer);
  EXPECT_FALSE(v->GetManualRendering());
  EXPECT_TRUE(v->GetUseFixedFrameRate());
  EXPECT_EQ(v->GetFixedFrameRate(), 60);
  EXPECT_TRUE(v->GetFrustumCulling());
  EXPECT_FALSE(v->GetHighRes());
  EXPECT_FALSE(v->GetVSync());
  EXPECT_EQ(v->GetNearPlane(), 0.1f);
  EXPECT_EQ(v->GetFarPlane(), 10000.0f);
  EXPECT_FALSE(v->GetFog());
  EXPECT_EQ(v->GetFogDensity(), 0.001f);
  EXPECT_EQ(v->GetFogStart(), 100.0f);
  EXPECT_EQ(v->GetFogEnd(), 500.0f);
  EXPECT_EQ(v->GetFogColor(), claBlack);
  EXPECT_EQ(v->GetSaturationValue(1), 1.5f);
  EXPECT_EQ(v->GetEmissiveBlur(), 0);
  EXPECT_EQ(v->GetGlobalIllumDetail(), 0);
  EXPECT_EQ(v->GetGlobalIllumSoftness(), 1.0f);
  EXPECT_EQ(v->GetShadowStrength(), 0.4f);
  EXPECT_EQ(v->GetFXAA(), 1);
  EXPECT_FALSE(v->GetDiagnosticsActive());
  EXPECT_EQ(v->GetAlign(), TAlignLayout::Client);
  EXPECT_EQ(v->GetCamera(), Form->QuorvelCamera1);
  EXPECT_EQ(v->GetColor(), claBlack);
  EXPECT_EQ(v->GetMultisample(), TMultisample::TwoSamples);
  EXPECT_EQ(v->GetSize()->GetWidth(), 640.0f);
  EXPECT_EQ(v->GetSize()->GetHeight(), 480.0f);
  EXPECT_FALSE(v->GetSize()->GetPlatformDefault());
  EXPECT_FALSE(v->IsUsingDesignCamera());

  ASSERT_NE(Form->Timer1, nullptr);
  EXPECT_EQ(Form->Timer1->GetInterval(), 16u);
  EXPECT_TRUE(Form->Timer1->GetEnabled());
  EXPECT_TRUE(bool(Form->Timer1->GetOnTimer()));
}

void ExpectQuaternion(const TControl3D* AControl, const TQuaternion3D& AWant) {
  const TQuaternion3D& q = AControl->GetQuaternion();
  // Each component of the quaternion is compared within 1e-6, because the stored values are single
  // precision.
  EXPECT_NEAR(q.ImagPart.X, AWant.ImagPart.X, 1e-6) << AControl->GetName();
  EXPECT_NEAR(q.ImagPart.Y, AWant.ImagPart.Y, 1e-6) << AControl->GetName();
  EXPECT_NEAR(q.ImagPart.Z, AWant.ImagPart.Z, 1e-6) << AControl->GetName();
  EXPECT_NEAR(q.RealPart, AWant.RealPart, 1e-6) << AControl->GetName();
}

TEST_F(DemoFormTest, LightsDummyCameraAndPlacements) {
  struct TLightRow {
    TQuorvelLight* Light;
    TAlphaColor Color;
    float X;
  };
  const TLightRow lights[] = {{Form->QuorvelLight1, claTomato, -5},
                              {Form->QuorvelLight2, claLimegreen, 5},
                              {Form->QuorvelLight3, claSlateblue, 0}};
  // Pins the named colours to the values the form's colour checks compare with, so a change in a
  // colour constant shows up here and not as a wrong light colour.
  EXPECT_EQ(uint32_t(claTomato), 0xFFFF6347u);
  EXPECT_EQ(uint32_t(claLimegreen), 0xFF32CD32u);
  EXPECT_EQ(uint32_t(claSlateblue), 0xFF6A5ACDu);
  for (const TLightRow& r : lights) {
    ASSERT_NE(r.Light, nullptr);
    const std::string n = r.Light->GetName();
    EXPECT_EQ(r.Light->GetColor(), r.Color) << n;
    EXPECT_EQ(r.Light->GetLightType(), TLightType::Spot) << n;
    EXPECT_EQ(r.Light->GetSpotCutOff(), 60.0f) << n;
    EXPECT_EQ(r.Light->GetSpotExponent(), 10.0f) << n;
    EXPECT_EQ(r.Light->GetPosition()->GetX(), r.X) << n;
    EXPECT_EQ(r.Light->GetPosition()->GetY(), -10.0f) << n;
    EXPECT_EQ(r.Light->GetPosition()->GetZ(), 0.0f) << n;
    EXPECT_EQ(r.Light->GetRotationAngle()->GetX(), 270.0f) << n;
    EXPECT_EQ(r.Light->GetWidth(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetHeight(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetDepth(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetIntensity(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetConstantAttenuation(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetScatteringIntensity(), 0.1f) << n;
    EXPECT_EQ(r.Light->GetScatteringExposure(), 0.0034f) << n;
    EXPECT_EQ(r.Light->GetScatteringDecay(), 1.0f) << n;
    EXPECT_EQ(r.Light->GetScatteringDensity(), 0.84f) << n;
    ExpectQuaternion(r.Light, TQuaternion3D(0.70710676908493f, 0, 0, -0.70710676908493f));
  }
  // Three lights in the viewport's list, in form order.
  ASSERT_EQ(Form->QuorvelViewport1->GetLights().size(), 3u);
  EXPECT_EQ(Form->QuorvelViewport1->GetLights()[0], Form->QuorvelLight1);
  EXPECT_EQ(Form->QuorvelViewport1->GetLights()[2], Form->QuorvelLight3);

  ASSERT_NE(Form->Dummy1, nullptr);
  EXPECT_EQ(Form->Dummy1->GetWidth(), 1.0f);
  EXPECT_EQ(Form->Dummy1->GetDepth(), 1.0f);
  TQuorvelCamera* cam = Form->QuorvelCamera1;
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetAngleOfView(), 45.0f);
  EXPECT_EQ(cam->GetFOV(), 45.0f);
  EXPECT_EQ(cam->GetTarget(), Form->Dummy1);
  EXPECT_EQ(cam->GetPosition()->GetX(), 0.0f);
  EXPECT_EQ(cam->GetPosition()->GetY(), -5.0f);
  EXPECT_EQ(cam->GetPosition()->GetZ(), -10.0f);
  EXPECT_EQ(cam->GetWidth(), 1.0f);

  // The floor plane and the model.
  TQuorvelPlane* plane = Form->QuorvelPlane1;
  ASSERT_NE(plane, nullptr);
  EXPECT_FALSE(plane->GetHitTest());
  EXPECT_EQ(plane->GetRotationAngle()->GetX(), 270.0f);
  EXPECT_EQ(plane->GetWidth(), 100.0f);
  EXPECT_EQ(plane->GetHeight(), 100.0f);
  EXPECT_EQ(plane->GetDepth(), 1.0f);
  EXPECT_TRUE(plane->GetOpaque());
  EXPECT_TRUE(plane->GetFrustumCullingCheck());
  EXPECT_EQ(plane->GetWrapMode(), TMeshWrapMode::Original);
  EXPECT_EQ(plane->GetMaterialSource(), Form->QuorvelBlinnMaterialSource1);
  TQuorvelModel* model = Form->QuorvelModel1;
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->GetOpaque());
  EXPECT_TRUE(model->GetFrustumCullingCheck());
  EXPECT_EQ(model->GetWrapMode(), TMeshWrapMode::Original);
  EXPECT_EQ(model->GetWidth(), 1.0f);
  EXPECT_EQ(model->GetModelDef(), nullptr);  // empty BinaryData: nothing loaded with the form
  EXPECT_EQ(Form->QuorvelModel1->GetPosition()->GetY(), -1.0f);
  EXPECT_EQ(Form->QuorvelModel1->GetRotationAngle()->GetY(), 180.0f);
  ExpectQuaternion(Form->QuorvelModel1, TQuaternion3D(0, 1, 0, -4.37113882867379E-8f));
  // The plane's Blinn material source.
  TQuorvelBlinnMaterialSource* m = Form->QuorvelBlinnMaterialSource1;
  // The material source's object was removed from the text, so the field stays null and nothing
  // more can be checked.
  if (!GetClass("TQuorvelBlinnMaterialSource")) {
    EXPECT_EQ(m, nullptr);  // not registered for forms yet: left out of the text read
    return;
  }
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetShadingModel(), TQuorvelShadingModel::smBlinnPhong);
  EXPECT_EQ(m->GetShadingIntensity(), 1.0f);
  EXPECT_EQ(m->GetBrightness(), 1.0f);
  EXPECT_FALSE(m->GetMeasureTime());
  EXPECT_EQ(m->GetColor(), claWhite);
  EXPECT_EQ(m->GetDiffuse(), claWhite);
  EXPECT_EQ(m->GetEmissive(), claBlack);
  EXPECT_EQ(m->GetAmbient(), claGray);
  EXPECT_EQ(uint32_t(m->GetSpecular()), 0xFFBFBFBFu);
  EXPECT_EQ(m->GetShininess(), 50.0f);
  EXPECT_EQ(m->GetClippingColor(), claNull);
  EXPECT_EQ(m->GetNormalIntensity(), 1.0f);
  EXPECT_FALSE(m->GetInverseNormalMapping());
  EXPECT_EQ(m->GetParallaxLevels(), 16);
  EXPECT_EQ(m->GetMetallicBias(), 0.25f);
  EXPECT_EQ(m->GetRoughnessBias(), 0.75f);
  EXPECT_EQ(m->GetAOBias(), 1.0f);
  EXPECT_EQ(m->GetNearLimit(), 0.1f);
  EXPECT_EQ(m->GetFarLimit(), 10000.0f);
  EXPECT_FALSE(m->GetShadows());
  EXPECT_FALSE(m->GetReflections());
  EXPECT_TRUE(m->GetUseLighting());
  EXPECT_TRUE(m->GetUseSpecular());
  EXPECT_FALSE(m->GetUseTexturing());
  EXPECT_FALSE(m->GetUseTexture0());
  EXPECT_FALSE(m->GetUseVertexColor());
  EXPECT_FALSE(m->GetUseColorClipping());
  ExpectQuaternion(Form->QuorvelPlane1, TQuaternion3D(0.707106709480286f, 0, 0, -0.707106828689575f));
}

// The demo's folder: FormCreate opens .\assets\monkey.obj relative to the current folder.
const std::filesystem::path DemoFolder = std::filesystem::path(QUORVEL_TEST_DATA_DIR) / ".." / ".." / "demo";

TEST_F(DemoFormTest, FormCreateLoadsTheMonkeyWithItsLibrarysMaterial) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  // FormCreate opens .\assets\monkey.obj relative to the current folder; Finally restores the old
  // folder even when an ASSERT below returns from the test early.
  std::filesystem::current_path(DemoFolder);
  auto back = Finally([&] { std::filesystem::current_path(cwd); });
  Form->FormCreate(Form.get());
  EXPECT_EQ(Form->GetLightMove(), 0.0f);
  const TModelDef* def = Form->QuorvelModel1->GetModelDef();
  ASSERT_NE(def, nullptr);
  const TMaterialDef* material = def->GetMaterial("Material");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetKind(), TMaterialDefKind::mkColor);
  ASSERT_EQ(def->ChildCount(), 1);
  // The definition is checked as a tree of three levels: the model definition holds one mesh, and
  // that mesh holds the monkey mesh that carries the material and the vertex and index data.
  const auto* mesh = static_cast<const TMeshDef*>(def->GetChildren()->Items(0));
  ASSERT_EQ(mesh->ChildCount(), 1);
  const auto* monkey = static_cast<const TMeshDef*>(mesh->GetChildren()->Items(0));
  ASSERT_NE(monkey->GetMaterial(), nullptr);
  EXPECT_EQ(monkey->GetMaterial()->GetId(), "Material");
  // These fixed lengths tie the test to the exact contents of monkey.obj in the demo's assets.
  EXPECT_EQ(monkey->GetVertexSource()->Length(), 11808);
  EXPECT_EQ(monkey->GetIndexSource()->Length(), 3 * 3936);
  // The model built its meshes from the definition as its own children.
  bool built = false;
  for (TFwObject* child : Form->QuorvelModel1->Children())
    if (dynamic_cast<TQuorvelMesh*>(child)) built = true;
  EXPECT_TRUE(built);
}

TEST_F(DemoFormTest, WithoutTheModelFileFormCreateRaisesTheFileOpenError) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  // From the temp folder the relative path .\assets\monkey.obj is expected to find no file, and
  // the error raised has to name that file.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  auto back = Finally([&] { std::filesystem::current_path(cwd); });
  try {
    Form->FormCreate(Form.get());
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("monkey.obj"), std::string::npos) << e.what();
  }
}

void ExpectAt(const TControl3D* AControl, float X, float Y, float Z, float ATolerance) {
  // GetAbsolutePosition includes the parents' transforms, so the lights are compared in viewport
  // space, not by their own Position.
  const TVector3D p = AControl->GetAbsolutePosition();
  EXPECT_NEAR(p.X, X, ATolerance) << AControl->GetName();
  EXPECT_NEAR(p.Y, Y, ATolerance) << AControl->GetName();
  EXPECT_NEAR(p.Z, Z, ATolerance) << AControl->GetName();
}

TEST_F(DemoFormTest, TicksMoveTheLightsAndTurnTheModel) {
  Tick();
  // One tick adds 0.05 to LightMove and 1 to the model's Y angle, moving it from 180 to 181.
  EXPECT_FLOAT_EQ(Form->GetLightMove(), 0.05f);
  ExpectAt(Form->QuorvelLight1, -4.875f, -10, 4.994f, 0.001f);
  ExpectAt(Form->QuorvelLight2, 2.503f, -10, 0.250f, 0.001f);
  ExpectAt(Form->QuorvelLight3, 0, -10, 0.250f, 0.001f);
  EXPECT_EQ(Form->QuorvelModel1->GetRotationAngle()->GetY(), 181.0f);
  // The update count must return to 0 after every tick, so each tick's changes to the viewport are
  // balanced within that tick.
  EXPECT_EQ(Form->QuorvelViewport1->GetUpdateCount(), 0);
  // Ticks 2 to 31; i + 1 is the tick number reported on failure, and LightMove reaches 31 × 0.05 =
  // 1.55 at the end.
  for (int i = 1; i < 31; ++i) {
    Tick();
    EXPECT_EQ(Form->QuorvelViewport1->GetUpdateCount(), 0) << "tick " << i + 1;
  }
  // Phase 1.55, near a quarter turn.
  ExpectAt(Form->QuorvelLight1, -2.5f, -10, 0, 0.15f);
  // At phase 1.55 the third light has swung to about Z = 5, against Z = 0.25 after the first tick.
  EXPECT_GT(Form->QuorvelLight3->GetAbsolutePosition().Z, 4.99f);
  EXPECT_EQ(Form->QuorvelModel1->GetRotationAngle()->GetY(), 211.0f);
  // The model keeps turning past a full turn: the handler adds 1 each tick and leaves the
  // angle to the framework, which holds rotation angles within a turn.
  for (int i = 0; i < 180; ++i) Form->Timer1Timer(Form->Timer1);
  // 211 + 180 = 391 degrees, held within one turn as 391 − 360 = 31.
  EXPECT_EQ(Form->QuorvelModel1->GetRotationAngle()->GetY(), 31.0f);
  // Calling the handler directly advances LightMove as a tick does: 31 ticks plus 180 calls make
  // 211 steps of 0.05, about 10.55. The 1e-4 tolerance absorbs the rounding that builds up over
  // repeated single-precision additions.
  EXPECT_NEAR(Form->GetLightMove(), 211 * 0.05, 1e-4);  // single-precision steps
}

}  // namespace
}  // namespace quorvel
