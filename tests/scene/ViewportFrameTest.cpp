// Real frames on llvmpipe: the viewport renders through its legacy renderer into its bitmap,
// paints it on the form and hands it out as a screenshot.
#include <gtest/gtest.h>

#include "framework/gui/Application.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Canvas.h"
#include "framework/rtl/Exceptions.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "lib/scene/Light.h"
#include "lib/scene/Transform.h"

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "framework/gui/TimerService.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::TFilledCube;
using testkit::TViewportTest;

TEST_F(TViewportTest, AFrameShowsTheClearColourAndTheCubeThroughTheDesignCamera) {
  AddCube(claRed);
  ASSERT_NE(Viewport->GetFrameBitmap(), nullptr);
  Tick();
  const TBitmap* frame = Viewport->GetFrameBitmap();
  ASSERT_EQ(frame->GetWidth(), W);
  ASSERT_EQ(frame->GetHeight(), H);
  EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), claRed)) << std::hex << uint32_t(Probe(W / 2, H / 2));
  EXPECT_TRUE(NearColor(Probe(1, 1), claBlue)) << std::hex << uint32_t(Probe(1, 1));
  EXPECT_TRUE(NearColor(Probe(W - 2, H - 2), claBlue));

  // The screenshot is the last frame; the form's window shows it too.
  TOwned<TBitmap> shot(Viewport->MakeScreenshot());
  ASSERT_EQ(shot->GetWidth(), W);
  EXPECT_TRUE(NearColor(testkit::PixelOf(shot.get(), W / 2, H / 2), claRed)) << std::hex << uint32_t(testkit::PixelOf(shot.get(), W / 2, H / 2));
  EXPECT_TRUE(NearColor(testkit::PixelOf(shot.get(), 1, 1), claBlue));
  // The handler asked for a repaint of its rectangle: the next message pass shows the frame.
  Application->ProcessMessages();
  TOwned<TBitmap> window(New<TBitmap>());
  ASSERT_TRUE(Form->GetWindowCanvas()->ReadWindowPixels(window.get()));
  EXPECT_TRUE(NearColor(testkit::PixelOf(window.get(), W / 2, H / 2), claRed));
  EXPECT_TRUE(NearColor(testkit::PixelOf(window.get(), 1, 1), claBlue));
}

// Several viewports in one program: what one leaves on the process-wide context state must
// not reach the next one's frame (before, a forward viewport's FXAA rectangle left the 2D
// scene kind set and every later scene drew through the screen matrix: clear colour only).
TEST_F(TViewportTest, ASecondViewportDrawsItsSceneWhateverTheFirstLeftBehind) {
  Viewport->SetRendererType(TRendererType::ForwardRenderer);
  AddCube(claGreen);
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(W);
  form->SetClientHeight(H);
  form->Show();
  auto* second = New<TQuorvelViewport>(form.get());
  second->SetRendererType(TRendererType::LegacyRenderer);
  second->SetColor(claBlue);
  second->SetUseFixedFrameRate(true);
  auto* cube = New<testkit::TFilledCube>(form.get());
  cube->SetParent(second);
  auto probe = [&](int32_t x, int32_t y) { return testkit::PixelOf(second->GetFrameBitmap(), x, y); };
  const auto forwardFrame = [&] { Tick(); };
  struct Case {
    const char* Before;
    std::function<void()> Run;
  } cases[] = {
      {"a frame of the forward viewport", forwardFrame},
      {"2D drawing left behind", [&] { Viewport->GetContext()->SetContextState(TContextState::cs2DScene); }},
      {"another forward frame", forwardFrame},
  };
  for (const Case& c : cases) {
    c.Run();
    second->DoFixedIntervalTimer(nullptr);
    EXPECT_TRUE(NearColor(probe(W / 2, H / 2), claRed)) << c.Before << " " << std::hex << uint32_t(probe(W / 2, H / 2));
    EXPECT_TRUE(NearColor(probe(1, 1), claBlue)) << c.Before;
  }
}

TEST_F(TViewportTest, ThePictureFollowsTheChosenCameraElseTheDesignCamera) {
  AddCube(claRed);
  auto* cam = New<TQuorvelCamera>(Form.get());
  cam->SetParent(Viewport);
  cam->GetPosition()->SetPoint({20, 0, -5});  // looks along +Z, past the cube
  Viewport->SetCamera(cam);
  Tick();
  // A new viewport still uses the design camera.
  EXPECT_EQ(Viewport->GetCurrentCamera(), Viewport->GetDesignCamera());
  EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), claRed));
  Viewport->SetUsingDesignCamera(false);
  EXPECT_EQ(Viewport->GetCurrentCamera(), cam);
  Tick();
  EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), claBlue));
  // Setting the design camera as Camera stores nil.
  Viewport->SetCamera(Viewport->GetDesignCamera());
  EXPECT_EQ(Viewport->GetCamera(), nullptr);
  EXPECT_EQ(Viewport->GetCurrentCamera(), Viewport->GetDesignCamera());
}

TEST_F(TViewportTest, AFrameThatRaisesRestoresEverythingAndTheNextTickDraws) {
  auto* cube = AddCube(claRed);
  auto* ctx = dynamic_cast<TQuorvelContext*>(Viewport->GetContext());
  ASSERT_NE(ctx, nullptr);
  const TBlendSetting blending = ctx->GetGlobalBlending();
  cube->OnDraw = [] { throw Exception("draw failed"); };
  EXPECT_THROW(Tick(), Exception);
  EXPECT_EQ(Viewport->GetLockDepth(), 0);
  EXPECT_EQ(Viewport->GetFixedRendering(), 0);
  EXPECT_FALSE(Viewport->GetDrawing());
  EXPECT_EQ(Viewport->GetCanvas()->GetBeginSceneCount(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  EXPECT_EQ(ctx->GetGlobalBlending().Enabled, blending.Enabled);
  cube->OnDraw = nullptr;
  Tick();
  EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), claRed));
}

TEST_F(TViewportTest, RenderListIsDepthFirstAndOpaqueObjectsDrawBeforeTranslucentOnes) {
  auto* a = AddCube(claRed);
  auto* b = AddCube(claGreen, 1);
  auto* child = New<testkit::TFilledCube>(Form.get());
  child->SetParent(a);
  auto* hiddenParent = AddCube(claRed);
  hiddenParent->SetVisible(false);
  auto* hiddenChild = New<testkit::TFilledCube>(Form.get());
  hiddenChild->SetParent(hiddenParent);
  b->SetOpaque(false);
  std::vector<TObject*> order;
  for (auto* c : {a, b, child, hiddenParent, hiddenChild}) c->OnDraw = [&order, c] { order.push_back(c); };
  Tick();
  const auto& list = Viewport->GetRenderingList();
  // Design objects first (they are the viewport's first child), then the tree depth first; an
  // invisible control is listed, its children are not.
  std::vector<TControl3D*> scene;
  for (TControl3D* c : list)
    if (c->GetTag() != 0xFFFE) scene.push_back(c);
  EXPECT_EQ(scene, (std::vector<TControl3D*>{a, child, b, hiddenParent}));
  EXPECT_EQ(order, (std::vector<TObject*>{a, child, b}));
  // RenderedObjects holds the translucent phase's count: b and the design camera and its
  // target (framework 3D controls are not opaque).
  EXPECT_EQ(Viewport->GetDiagnostics().RenderedObjects, 3);
  // Between BeginUpdate and EndUpdate the list stays empty and no object is drawn.
  order.clear();
  Viewport->BeginUpdate();
  Tick();
  EXPECT_TRUE(order.empty());
  Viewport->EndUpdate();
}

// The frame's list keeps the entries that name the same control as the last frame's: an edit
// between two frames (a control freed and another added, perhaps at its address, one moved
// below another, one hidden) shows in the next frame all the same.
TEST_F(TViewportTest, EachFrameDrawsTheTreeAsItIsAfterTheEditsSinceTheLast) {
  auto* a = AddCube(claRed);
  auto* b = AddCube(claGreen, 1);
  std::vector<TFilledCube*> order;
  auto record = [&order](TFilledCube* c) { c->OnDraw = [&order, c] { order.push_back(c); }; };
  record(a);
  record(b);
  Tick();
  ASSERT_EQ(order, (std::vector<TFilledCube*>{a, b}));
  // The centre shows the smallest cube drawn (the depth test keeps its faces).
  ASSERT_TRUE(NearColor(Probe(W / 2, H / 2), claGreen)) << std::hex << uint32_t(Probe(W / 2, H / 2));
  TFilledCube* c = nullptr;
  struct Case {
    const char* Edit;
    std::function<void()> Run;
    std::function<std::vector<TFilledCube*>()> Drawn;
    TAlphaColor Centre;
  } cases[] = {
      {"the first cube freed and a yellow one added", [&] {
         Free(a);
         c = AddCube(claYellow, 0.5f);
         record(c);
       }, [&] { return std::vector<TFilledCube*>{b, c}; }, claYellow},
      {"the yellow cube moved below the green one", [&] { c->SetParent(b); },
       [&] { return std::vector<TFilledCube*>{b, c}; }, claYellow},
      {"the green one moved below the yellow one", [&] {
         c->SetParent(Viewport);
         b->SetParent(c);
       }, [&] { return std::vector<TFilledCube*>{c, b}; }, claYellow},
      {"the yellow one hidden", [&] { c->SetVisible(false); },
       [&] { return std::vector<TFilledCube*>{}; }, claBlue},
      {"the green one back beside it", [&] { b->SetParent(Viewport); },
       [&] { return std::vector<TFilledCube*>{b}; }, claGreen},
  };
  for (const Case& k : cases) {
    k.Run();
    order.clear();
    Tick();
    EXPECT_EQ(order, k.Drawn()) << k.Edit;
    EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), k.Centre)) << k.Edit << ": " << std::hex << uint32_t(Probe(W / 2, H / 2));
  }
}

TEST_F(TViewportTest, ARenderThatShrinksTheListNeverReadsPastIt) {
  auto* a = AddCube(claRed);
  auto* b = AddCube(claGreen);
  a->OnDraw = [&] { Free(b); };
  Tick();
  EXPECT_EQ(a->Renders, 1);
  EXPECT_TRUE(std::find(Viewport->GetRenderingList().begin(), Viewport->GetRenderingList().end(), b) ==
              Viewport->GetRenderingList().end());
}

TEST_F(TViewportTest, RenderableRules) {
  auto* qc = AddCube(claRed);
  qc->GetPosition()->SetPoint({1000, 0, 0});  // far outside the view
  auto* plain = New<TControl3D>(Form.get());
  plain->SetParent(Viewport);
  plain->GetPosition()->SetPoint({1000, 0, 0});
  Tick();
  const TQuorvelFrustum frustum = Viewport->GetCurrentFrustum();
  struct Case {
    const char* Name;
    TControl3D* Ctrl;
    bool Culling, CheckFlag, Designing, Expected;
  } cases[] = {
      {"engine object outside, culling", qc, true, true, false, false},
      {"engine object outside, no culling", qc, false, true, false, true},
      {"engine object without its check", qc, true, false, false, true},
      {"engine object at design time", qc, true, true, true, true},
      {"plain control always tested", plain, false, true, false, false},
      {"plain control at design time", plain, false, true, true, false},
      {"the design camera", Viewport->GetDesignCamera(), true, true, false, true},
      {"nil", nullptr, true, true, false, false},
  };
  for (const Case& c : cases) {
    qc->SetFrustumCullingCheck(c.CheckFlag);
    TComponentState state;
    if (c.Designing) state.Include(csDesigning);
    TBoundingBox bounds;
    EXPECT_EQ(TQuorvelRenderingHelper::Renderable(c.Ctrl, frustum, state, bounds, c.Culling, true), c.Expected)
        << c.Name;
  }
  // Invisible: false at run time; at design time only when locked.
  qc->SetFrustumCullingCheck(false);
  qc->SetVisible(false);
  TBoundingBox bounds;
  TComponentState design;
  design.Include(csDesigning);
  EXPECT_FALSE(TQuorvelRenderingHelper::Renderable(qc, frustum, {}, bounds, true, true));
  EXPECT_TRUE(TQuorvelRenderingHelper::Renderable(qc, frustum, design, bounds, true, true));
  qc->SetLocked(true);
  EXPECT_FALSE(TQuorvelRenderingHelper::Renderable(qc, frustum, design, bounds, true, true));
}

// The exemption from culling goes by class, whatever class was asked before: a frame asks it
// of control after control, runs of one class and changes between them.
TEST_F(TViewportTest, TheCullingExemptionFollowsEachControlsClassInAnyOrder) {
  auto* cube = AddCube(claRed);
  auto* light = New<TQuorvelLight>(Form.get());
  auto* dummy = New<TDummy>(Form.get());
  auto* proxy = New<TProxyObject>(Form.get());
  auto* plain = New<TControl3D>(Form.get());
  auto* camera = Viewport->GetDesignCamera();
  const struct {
    TControl3D* Ctrl;
    bool Exempt;
  } asked[] = {{cube, false},  {cube, false},  {light, true}, {cube, false}, {dummy, true}, {dummy, true},
               {plain, false}, {proxy, true},  {cube, false}, {camera, true}, {plain, false}, {light, true}};
  for (size_t i = 0; i < std::size(asked); ++i)
    EXPECT_EQ(TQuorvelRenderingHelper::Exempt(asked[i].Ctrl), asked[i].Exempt)
        << "step " << i << ", " << asked[i].Ctrl->ClassName();
}

TEST_F(TViewportTest, SettingsClampAndSurviveARendererChange) {
  struct Case {
    const char* Name;
    std::function<void()> Set;
    std::function<double()> Get;
    double Expected;
  } cases[] = {
      {"EmissiveBlur 20", [&] { Viewport->SetEmissiveBlur(20); }, [&] { return Viewport->GetEmissiveBlur(); }, 15},
      {"EmissiveBlur -3", [&] { Viewport->SetEmissiveBlur(-3); }, [&] { return Viewport->GetEmissiveBlur(); }, 0},
      {"FXAA 9", [&] { Viewport->SetFXAA(9); }, [&] { return Viewport->GetFXAA(); }, 8},
      {"GlobalIllumSoftness 7", [&] { Viewport->SetGlobalIllumSoftness(7); },
       [&] { return Viewport->GetGlobalIllumSoftness(); }, 5},
      {"ShadowStrength -1", [&] { Viewport->SetShadowStrength(-1); }, [&] { return Viewport->GetShadowStrength(); }, 0},
      {"GlobalIllumDetail 9 unclamped", [&] { Viewport->SetGlobalIllumDetail(9); },
       [&] { return Viewport->GetGlobalIllumDetail(); }, 9},
      {"FixedFrameRate 0 stored as 1", [&] { Viewport->SetFixedFrameRate(0); },
       [&] { return Viewport->GetFixedFrameRate(); }, 1},
  };
  for (const Case& c : cases) {
    c.Set();
    EXPECT_DOUBLE_EQ(c.Get(), c.Expected) << c.Name;
  }
  Viewport->SetMultisample(TMultisample::FourSamples);
  EXPECT_EQ(Viewport->GetMultisample(), TMultisample::TwoSamples);
  Viewport->SetGlobalIllumSoftness(2.5f);
  Viewport->SetShadowStrength(3);
  Viewport->SetSaturation({0.5f, 1, 2});
  Viewport->SetRendererType(TRendererType::ForwardRenderer);
  auto* fwd = dynamic_cast<TForwardRenderer*>(Viewport->GetMainPassRenderer());
  ASSERT_NE(fwd, nullptr);
  EXPECT_FLOAT_EQ(fwd->GetGlobalIllumSoftness(), 2.5f);
  EXPECT_FLOAT_EQ(fwd->GetShadowStrength(), 3);
  EXPECT_EQ(fwd->GetSaturation(), TPoint3D(0.5f, 1, 2));
  EXPECT_EQ(fwd->GetGlobalIllumDetail(), 7);  // the renderer clamps
  EXPECT_EQ(fwd->GetFXAA(), 8);
  EXPECT_EQ(fwd->GetId().rfind("Viewport@", 0), 0u);
}

// A read sets a viewport's alignment, size and scale one after another: its render targets are
// made once, at the size the read ends with (besides the ones its construction makes); a read
// that fails half-way leaves no viewport.
TEST_F(TViewportTest, AReadMakesTheTargetsOnceAtTheSizeItEndsWith) {
  Form->SetName("Form1");
  Viewport->SetName("Viewport1");
  Viewport->SetAlign(TAlignLayout::None);
  Viewport->SetBounds(4, 4, 40, 30);
  Viewport->SetHighRes(!Viewport->GetHighRes());
  const std::string text = WriteComponentResource(Form.get());
  auto fresh = [] {
    TOwned<TForm> form(New<TForm>(nullptr));
    form->SetClientWidth(W);
    form->SetClientHeight(H);
    return form;
  };
  TCounting counting;
  uint64_t before = TQuorvelViewport::RenderTargetMakes();
  {
    TOwned<TForm> probe = fresh();
    New<TQuorvelViewport>(probe.get());
  }
  const uint64_t constructing = TQuorvelViewport::RenderTargetMakes() - before;

  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "the read fails after the viewport's size" : "the read succeeds");
    std::string source = text;
    if (broken) {
      const size_t at = source.find("end", source.find("HighRes"));
      ASSERT_NE(at, std::string::npos) << text;
      source.insert(at, "Bogus = 1\n");
    }
    TOwned<TForm> form = fresh();
    before = TQuorvelViewport::RenderTargetMakes();
    try {
      ReadComponentResource(form.get(), source);
      EXPECT_FALSE(broken);
    } catch (const Exception& e) {
      EXPECT_TRUE(broken) << e.Message();
    }
    auto* back = dynamic_cast<TQuorvelViewport*>(form->FindComponent("Viewport1"));
    // A read that fails leaves nothing it made.
    if (broken) {
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_NE(back, nullptr) << source;
    EXPECT_EQ(TQuorvelViewport::RenderTargetMakes() - before, constructing + 1);
    back->DoFixedIntervalTimer(nullptr);
    const TBitmap* frame = back->GetFrameBitmap();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 40);
    EXPECT_EQ(frame->GetHeight(), 30);
    EXPECT_TRUE(NearColor(testkit::PixelOf(frame, 20, 15), claBlue)) << std::hex << uint32_t(testkit::PixelOf(frame, 20, 15));
  }
}

TEST_F(TViewportTest, AResizeBelowOnePixelIsLoggedAndChangesNothing) {
  TRenderer* renderer = Viewport->GetMainPassRenderer();
  const TBitmap* bitmap = Viewport->GetFrameBitmap();
  TLogCapture log;
  Viewport->SetAlign(TAlignLayout::None);
  Viewport->SetBounds(0, 0, 0, H);
  EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 48)")) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(Viewport->GetMainPassRenderer(), renderer);
  EXPECT_EQ(Viewport->GetFrameBitmap(), bitmap);
  EXPECT_EQ(renderer->GetSize(), TPoint(W, H));
}

TEST_F(TViewportTest, WithoutAContextTheFrameIsSkippedWithItsLogLine) {
  // A viewport of a form too small to render has a renderer but no bitmap before a resize;
  // with the renderer taken away there is no context.
  TOwned<TForm> form(New<TForm>(nullptr));
  auto* vp = New<TQuorvelViewport>(form.get());
  TLogCapture log;
  // Rendering happens only inside a canvas scene; outside one RenderFrame is silent, but the
  // context test comes first.
  vp->SetLockRendering(false);
  if (vp->GetContext() == nullptr) {
    vp->RenderFrame();
    EXPECT_TRUE(log.Contains("rendering aborted - context not assigned"));
  }
  EXPECT_THROW(New<TQuorvelViewport>(nullptr), Exception);
  try {
    New<TQuorvelViewport>(nullptr);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "owner component not set");
  }
}

TEST_F(TViewportTest, FindParentViewport) {
  auto* cube = AddCube(claRed);
  auto* inner = New<testkit::TFilledCube>(Form.get());
  inner->SetParent(cube);
  EXPECT_EQ(FindParentViewport(cube), Viewport);
  EXPECT_EQ(FindParentViewport(inner), Viewport);
  TOwned<TControl3D> loose(New<TControl3D>(nullptr));
  EXPECT_EQ(FindParentViewport(loose.get()), nullptr);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::TViewportTest;

TEST_F(TViewportTest, LightsReachTheContextInRegistrationOrder) {
  TQuorvelLight* lights[3];
  const TAlphaColor colours[3] = {claTomato, claLimegreen, claSlateblue};
  for (int i = 0; i < 3; ++i) {
    lights[i] = New<TQuorvelLight>(Form.get());
    lights[i]->SetColor(colours[i]);
    lights[i]->SetLightType(TLightType::Spot);
    lights[i]->SetSpotCutOff(60);
    lights[i]->SetParent(Viewport);
  }
  auto* plain = New<TLight>(Form.get());
  plain->SetParent(Viewport);
  Tick();
  auto* ctx = dynamic_cast<TQuorvelContext*>(Viewport->GetContext());
  ASSERT_NE(ctx, nullptr);
  const auto& records = ctx->GetShaderLights();
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const TQuorvelShaderLight want = lights[i]->GetLightDescriptionEx();
    EXPECT_EQ(std::memcmp(&records[size_t(i)], &want, sizeof want), 0) << i;
  }
  EXPECT_EQ(records[3].Intensity, 1);  // the plain light's description with the record's defaults
  // A freed light leaves the list.
  Free(lights[1]);
  EXPECT_EQ(Viewport->GetLightCount(), 3);
  Tick();
  EXPECT_EQ(ctx->GetShaderLights().size(), 3u);
}

TEST_F(TViewportTest, EditModeSwapsCameraAndCullingAndRestoresThem) {
  auto* cam = New<TQuorvelCamera>(Form.get());
  cam->SetParent(Viewport);
  Viewport->SetCamera(cam);
  Viewport->SetUsingDesignCamera(false);
  Viewport->SetFrustumCulling(true);
  Viewport->ToggleEditMode();
  EXPECT_TRUE(Viewport->GetEditMode());
  EXPECT_TRUE(Viewport->IsUsingDesignCamera());
  EXPECT_FALSE(Viewport->GetFrustumCulling());
  EXPECT_FALSE(Viewport->GetDesignCamera()->GetLocked());
  // Assigning the present value again restores the stored values while the mode stays on.
  Viewport->SetEditMode(true);
  EXPECT_TRUE(Viewport->GetEditMode());
  EXPECT_FALSE(Viewport->IsUsingDesignCamera());
  EXPECT_TRUE(Viewport->GetFrustumCulling());
  Viewport->SetEditMode(false);
  Viewport->ToggleEditMode();
  Viewport->ToggleEditMode();
  EXPECT_FALSE(Viewport->GetEditMode());
  EXPECT_FALSE(Viewport->IsUsingDesignCamera());
  EXPECT_TRUE(Viewport->GetFrustumCulling());
  EXPECT_TRUE(Viewport->GetDesignCamera()->GetLocked());
  // Outside edit mode ResetDesignCamera does nothing; inside it moves the design camera.
  Viewport->GetDesignCamera()->GetPosition()->SetPoint({1, 1, 1});
  Viewport->ResetDesignCamera();
  EXPECT_EQ(Viewport->GetDesignCamera()->GetPosition()->GetPoint(), TPoint3D(1, 1, 1));
  Viewport->SetEditMode(true);
  Viewport->ResetDesignCamera();
  EXPECT_EQ(Viewport->GetDesignCamera()->GetPosition()->GetPoint(), TPoint3D(0, -5, -20));
  EXPECT_EQ(Viewport->GetDesignCamera()->GetName(), "DesignCamera");
  EXPECT_EQ(Viewport->GetDesignCameraController()->GetName(), "DesignCameraTarget");
  EXPECT_EQ(Viewport->GetDesignCameraController()->GetTag(), 0xFFFE);
  EXPECT_FALSE(Viewport->GetDesignCameraController()->GetStored());
}

// The diagnostics block, in white on the black frame, starts at (16, 16) of the viewport; in a
// viewport smaller than the block it stays inside, the form beside it keeping its pixels, also
// when the whole form is painted again (no dirty rectangle bounds the text then).
TEST_F(TViewportTest, TheOverlaysDrawTextOverTheFrame) {
  Viewport->SetColor(claBlack);
  // The pixels that change inside and outside [AL, AR) x [AT, AB) of the window as the block is
  // turned on and ARepaint paints.
  auto changes = [&](int AL, int AT, int AR, int AB, const std::function<void()>& ARepaint) {
    Viewport->SetDiagnosticsActive(false);
    Tick();
    Application->ProcessMessages();
    TOwned<TBitmap> plain(New<TBitmap>());
    EXPECT_TRUE(Form->GetWindowCanvas()->ReadWindowPixels(plain.get()));
    Viewport->SetDiagnosticsActive(true);
    Form->GetWindowCanvas()->Fill().Color = claWhite;
    ARepaint();
    Application->ProcessMessages();
    TOwned<TBitmap> withText(New<TBitmap>());
    EXPECT_TRUE(Form->GetWindowCanvas()->ReadWindowPixels(withText.get()));
    std::pair<int, int> counts{0, 0};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (testkit::PixelOf(plain.get(), x, y) != testkit::PixelOf(withText.get(), x, y))
          ++(x >= AL && x < AR && y >= AT && y < AB ? counts.first : counts.second);
    return counts;
  };
  const auto [block, beside] = changes(16, 16, W, H, [&] { Viewport->Repaint(); });
  EXPECT_GT(block, 20);
  EXPECT_EQ(beside, 0);
  EXPECT_EQ(Viewport->GetDiagnostics().DrawCycles, 1);
  Viewport->SetAlign(TAlignLayout::None);
  Viewport->SetBounds(10, 6, 36, 28);
  const auto [inside, outside] = changes(10, 6, 46, 34, [&] { Form->RepaintRect(TRectF(0, 0, W, H)); });
  EXPECT_GT(inside, 5);
  EXPECT_EQ(outside, 0) << "a viewport smaller than the block";
}

TEST_F(TViewportTest, PaintDrivenAndManualRendering) {
  auto* cube = AddCube(claRed);
  Viewport->SetUseFixedFrameRate(false);
  Viewport->RenderManual();
  EXPECT_EQ(cube->Renders, 1);
  EXPECT_TRUE(NearColor(Probe(W / 2, H / 2), claRed));
  // Manual rendering: ordinary paints render nothing, RenderManual does; a repaint of the
  // form shows the last frame made.
  Viewport->SetManualRendering(true);
  Viewport->Repaint();
  Application->ProcessMessages();
  EXPECT_EQ(cube->Renders, 1);
  TOwned<TBitmap> window(New<TBitmap>());
  ASSERT_TRUE(Form->GetWindowCanvas()->ReadWindowPixels(window.get()));
  EXPECT_TRUE(NearColor(testkit::PixelOf(window.get(), W / 2, H / 2), claRed))
      << std::hex << uint32_t(testkit::PixelOf(window.get(), W / 2, H / 2));
  Viewport->RenderManual();
  EXPECT_EQ(cube->Renders, 2);
  // LockRendering skips frames silently.
  Viewport->SetLockRendering(true);
  Viewport->RenderManual();
  EXPECT_EQ(cube->Renders, 2);
}

// A program may install a timer service of its own for a while: a viewport made meanwhile
// keeps drawing after that service is gone.
TEST_F(TViewportTest, AViewportOutlivesTheTimerServiceItWasMadeUnder) {
  struct TServiceOfItsOwn : IFwTimerService {
    double GetTick() override { return 7; }
  };
  auto service = std::make_unique<TServiceOfItsOwn>();
  TPlatformServices::Current().SetTimerService(service.get());
  auto restore = Finally([] { TPlatformServices::Current().SetTimerService(TPlatformServices::DefaultTimerService()); });
  auto* second = New<TQuorvelViewport>(Form.get());
  second->SetRendererType(TRendererType::LegacyRenderer);
  auto* cube = New<testkit::TFilledCube>(Form.get());
  cube->SetParent(second);
  TPlatformServices::Current().SetTimerService(TPlatformServices::DefaultTimerService());
  service.reset();
  second->SetUseFixedFrameRate(false);
  second->RenderManual();
  EXPECT_EQ(cube->Renders, 1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

using PickTest = testkit::TViewportTest;

TEST_F(PickTest, TheLowestIndexedChildThatAnswersWinsAndTheRayIsFilled) {
  auto* group = New<TQuorvelTransform>(Form.get());
  group->SetParent(Viewport);
  group->SetHitTest(true);
  testkit::TFilledCube* cubes[2];
  for (auto*& c : cubes) {
    c = New<testkit::TFilledCube>(Form.get());
    c->SetWidth(2);
    c->SetHeight(2);
    c->SetDepth(2);
    c->SetParent(group);
  }
  // Children are asked from the last: the nearer cube at index 0 answers after the one at
  // index 1 and replaces it.
  cubes[0]->GetPosition()->SetZ(-0.5f);
  Tick();
  TControl3D::SetGlobalDistance(65535);
  TControl3D::SetGlobalProjection(TProjection::Camera);
  IControl* result = nullptr;
  TVector3D pos, dir;
  TPoint3D hit;
  const TPointF centre = Viewport->LocalToScreen(TPointF(W / 2.0f, H / 2.0f));
  PickObject(group, result, centre, pos, dir, hit);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetObject(), cubes[0]);
  // A control without children is picked itself and fills the ray: the design camera looks
  // along +Z.
  TControl3D::SetGlobalDistance(65535);
  PickObject(cubes[1], result, centre, pos, dir, hit);
  EXPECT_EQ(result ? result->GetObject() : nullptr, cubes[1]);
  EXPECT_NEAR(dir.Z, 1, 0.05);
}

}  // namespace
}  // namespace quorvel
