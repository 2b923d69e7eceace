/*
 * Checks how a context with a pass registry routes draws through render passes: a current pass's
 * controller can refuse a primitive kind or swap in its own material, intermediate passes redraw
 * every primitive with their materials, and pre and post passes run around a scene through
 * PreProcessing and PostProcessing. Three flat colour materials mirror positions differently, so
 * each pass's redraw lands in its own part of a 16x16 target, and reading pixels tells which pass
 * drew. SetUp builds the context, its registry, the target and the materials. TearDown ends any
 * pass still current before freeing them, then checks that no GL error is left. Controllers belong
 * to the fixture's vector; passes are added to the registry.
 */
#include <functional>
#include <string>
#include <vector>

#include "framework/gui3d/Material.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/ContextShader.h"
#include "lib/materials/MaterialLayered.h"
#include "lib/passes/Controller.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {

// A flat colour, the position optionally mirrored so that a redraw of the same primitives
// lands somewhere else than the first draw.
class TPassColorMaterial : public TCustomMaterial {
  FW_CLASS(TPassColorMaterial, TCustomMaterial)

protected:
  // Part of the registered shader names, so each subclass returning its own name gets its own pair
  // of shaders.
  virtual const char* Name() const { return "Red"; }
  // A GLSL expression pasted into the pixel shader as the output colour.
  virtual const char* Color() const { return "vec4(1.0, 0.0, 0.0, 1.0)"; }
  // A GLSL vec2 that the vertex shader multiplies into the position's xy; (1,1) leaves red where
  // it is drawn.
  virtual const char* Mirror() const { return "vec2(1.0, 1.0)"; }

  // Builds GLSL 430 source from the three virtuals and registers a vertex and a pixel shader into
  // FVertexShader and FPixelShader. The vertex shader applies no matrix and sets w to 1, so vertex
  // positions are clip coordinates as given.
  void DoInitialize() override {
    const std::string name = std::string("Tests.Pass.") + Name();
    FVertexShader = TShaderManager::RegisterShaderFromData(
        name + ".fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL,
                              TContextShaderSource::CodeFromText(
                                  std::string("#version 430\nin vec3 a_Position;\n"
                                              "void main() { gl_Position = vec4(a_Position.xy * ") +
                                  Mirror() + ", a_Position.z, 1.0); }\n"))});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        name + ".fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL,
                              TContextShaderSource::CodeFromText(std::string("#version 430\nout vec4 o_Color;\n"
                                                                             "void main() { o_Color = ") +
                                                                 Color() + "; }\n"))});
  }
};
FW_CLASS_IMPL(TPassColorMaterial, "Tests.Context")
FW_CLASS_NO_MEMBERS(TPassColorMaterial)

// Green, mirrored through the origin.
class TPassGreenMaterial : public TPassColorMaterial {
  FW_CLASS(TPassGreenMaterial, TPassColorMaterial)

protected:
  const char* Name() const override { return "Green"; }
  const char* Color() const override { return "vec4(0.0, 1.0, 0.0, 1.0)"; }
  // (x,y) becomes (-x,-y): LowerLeft's corners (-1,-1),(1,-1),(-1,1) go to (1,1),(-1,1),(1,-1),
  // the upper-right half.
  const char* Mirror() const override { return "vec2(-1.0, -1.0)"; }
};
FW_CLASS_IMPL(TPassGreenMaterial, "Tests.Context")
FW_CLASS_NO_MEMBERS(TPassGreenMaterial)

// Blue, mirrored left to right.
class TPassBlueMaterial : public TPassColorMaterial {
  FW_CLASS(TPassBlueMaterial, TPassColorMaterial)

protected:
  const char* Name() const override { return "Blue"; }
  const char* Color() const override { return "vec4(0.0, 0.0, 1.0, 1.0)"; }
  // (x,y) becomes (-x,y): LowerLeft's corners go to (1,-1),(-1,-1),(1,1), the lower-right half.
  const char* Mirror() const override { return "vec2(-1.0, 1.0)"; }
};
FW_CLASS_IMPL(TPassBlueMaterial, "Tests.Context")
FW_CLASS_NO_MEMBERS(TPassBlueMaterial)

template <class M>
class TPassMaterialSource : public TQuorvelRenderPassMaterialSource {
public:
  using TQuorvelRenderPassMaterialSource::TQuorvelRenderPassMaterialSource;

protected:
  // Each source's material is a fresh M; the tests reach it through
  // TMaterialSource::ValidMaterial.
  TMaterial* CreateMaterial() override { return New<M>(); }
  // Overridden to do nothing, so a change of passes makes this source do nothing.
  void DoPassesChanged(TObject*) override {}
};

namespace {

// A controller that takes only the kinds it is told to. Without a viewport it has no renderer,
// so it renders at the context's size.
class TTestController : public TQuorvelRenderPassController {
public:
  explicit TTestController(TComponent* AOwner = nullptr) : TQuorvelRenderPassController(AOwner, "") {}
  // Tests flip this to make the controller refuse triangles while every other kind still passes.
  bool TakesTriangles = true;
  // True for every kind but Triangles, and true for Triangles only while TakesTriangles is set.
  bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const override {
    return AKind != TPrimitivesKind::Triangles || TakesTriangles;
  }
  // Hands back the size it is given, so a 16x16 context renders at 16x16; the rect test expects
  // TRect(0, 0, 16, 16) from this.
  TPoint ComputeRenderingSize(TContext3D*, int32_t AWidth, int32_t AHeight) override { return TPoint(AWidth, AHeight); }

protected:
  // No source of its own; tests give a controller its material through SetShader.
  TQuorvelRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
};

// A pass that counts how often its scene is ended.
class TTestPass : public TRenderPass {
public:
  // The id lets the registry find the pass by name (Remove("green") below), and the type decides
  // whether it runs before or after the scene or as an intermediate redraw.
  TTestPass(TContext3D* AContext, const std::string& AId, TRenderPassType AType) : TRenderPass(AContext, nullptr) {
    SetId(AId);
    SetPassType(AType);
  }
  // Counts every EndScene call, whether or not the base finds an open scene to end.
  int Ends = 0;

  // The count comes before the base call, so an end that throws on a pending GL error is still
  // counted.
  void EndScene() override {
    ++Ends;
    TRenderPass::EndScene();
  }
};

// A probe context with a pass registry, as a texture context has.
class TPassContext : public testkit::TProbeContext {
public:
  using TProbeContext::TProbeContext;
  // Exposes the protected CreateRenderPasses. SetUp calls it before any AddPass, because AddPass
  // adds to GetRenderPasses(), which is null on a context without it (see the window test).
  void MakeRegistry() { CreateRenderPasses(); }
};

// Only a position: matches PositionDeclaration's single element, with a stride of sizeof(TVertex),
// 12 bytes.
struct TVertex {
  float X, Y, Z;
};
// One vertex element at offset 0, read as a_Position by the test shaders.
const TVertexDeclaration PositionDeclaration{{TVertexFormat::Vertex, 0}};
// The lower-left half of the target.
const TVertex LowerLeft[3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}};
// Two triangles covering the whole clip square, so every pixel of the target is drawn.
const TVertex FullScreen[6] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};

// Colours for NearColor checks; black is the clear colour, so a black pixel means nothing drew
// there.
constexpr TRGBA8 kPassBlack{0, 0, 0, 255};
constexpr TRGBA8 kPassRed{255, 0, 0, 255};
constexpr TRGBA8 Green{0, 255, 0, 255};
constexpr TRGBA8 Blue{0, 0, 255, 255};

// TGLErrorCheck supplies CheckGLErrorsLeft, which TearDown calls last.
class RenderPassTest : public ::testing::Test, protected TGLErrorCheck {
protected:
  void SetUp() override {
    testkit::UseSharedContext();
    if (HasFatalFailure()) return;
    // A 16x16 context without multisampling; MakeRegistry must follow before any pass is added.
    Context.reset(New<TPassContext>(nullptr, 16, 16, TMultisample::None, true));
    Context->MakeRegistry();
    // The 16x16 target that At reads. Row 0 is the bottom row: a red LowerLeft shows at At(2,2)
    // and not at At(13,13).
    Target = std::make_unique<TGLTestFramebuffer>(16, 16);
    // The states are unknown now and the draws below set none: both faces drawn, whatever
    // culling an earlier scene left on.
    TContext3D::ResetCurrentStates();
    // Set after the reset so both faces draw whichever way the test triangles wind.
    Context->SetContextState(TContextState::csAllFace);
    Red_.reset(New<TPassColorMaterial>());
    GreenSource.reset(New<TPassMaterialSource<TPassGreenMaterial>>(nullptr));
    BlueSource.reset(New<TPassMaterialSource<TPassBlueMaterial>>(nullptr));
    // Clears colour to black and depth to 1, so each test starts from an empty target.
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Tears down in order: passes still current are ended while the context lives, then the owned
  // objects are freed, and states and program are reset before the GL error check.
  void TearDown() override {
    while (Context && Context->GetCurrentRenderPass()) Context->EndRenderPass();
    Context.reset();
    Red_.reset();
    GreenSource.reset();
    BlueSource.reset();
    Target.reset();
    TContext3D::ResetCurrentStates();
    glUseProgram(0);
    CheckGLErrorsLeft();
  }
  // Drops the programs built for this suite's materials once every test has run.
  static void TearDownTestSuite() { TShaderProgramCache::Clear(); }

  // A pass owned by the registry, with its own controller.
  TTestPass* AddPass(const std::string& AId, TRenderPassType AType, TTestController** AController = nullptr) {
    auto* pass = New<TTestPass>(Context.get(), AId, AType);
    Controllers.emplace_back(New<TTestController>());
    pass->FController = Controllers.back().get();
    if (AController) *AController = Controllers.back().get();
    Context->GetRenderPasses()->Add(pass);
    return pass;
  }
  // Draws ACount vertices as triangles, without indices, through the context's material path, with
  // AMaterial as the draw's own material.
  void Draw(const TVertex* AVertices, int32_t ACount, TMaterial* AMaterial) {
    Context->DrawPrimitives(TPrimitivesKind::Triangles, AVertices, nullptr, PositionDeclaration, sizeof(TVertex),
                            ACount, 2, 0, AMaterial, 1.0f);
  }
  TRGBA8 At(int32_t X, int32_t Y) const { return Target->Pixel(X, Y); }

  TOwned<TPassContext> Context;
  std::unique_ptr<TGLTestFramebuffer> Target;
  TOwned<TPassColorMaterial> Red_;
  TOwned<TQuorvelRenderPassMaterialSource> GreenSource;
  TOwned<TQuorvelRenderPassMaterialSource> BlueSource;
  std::vector<TOwned<TTestController>> Controllers;
};

// --- the draw path ---------------------------------------------------------------------------

TEST_F(RenderPassTest, ACurrentPassThatRejectsTheKindVetoesTheDrawAndTouchesNoMaterial) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("veto", TRenderPassType::Pre, &controller);
  // Set before the pass begins, so the first draw is refused by the filter.
  controller->TakesTriangles = false;
  controller->SetShader(GreenSource.get());
  int applied = 0;
  pass->FOnApplyMaterial = [&](TMaterial*, TMaterial*) { ++applied; };
  Context->BeginRenderPass(pass);
  // GlobalDrawCalls counts draws that reach GL; a difference of zero means the refused draw never
  // got that far.
  const int64_t calls = GlobalDrawCalls.load();
  Draw(LowerLeft, 3, Red_.get());
  EXPECT_EQ(GlobalDrawCalls.load(), calls);
  EXPECT_EQ(applied, 0);
  // Both corners black: neither the red material (lower left) nor the pass's green (upper right)
  // drew.
  EXPECT_TRUE(NearColor(At(2, 2), kPassBlack));
  EXPECT_TRUE(NearColor(At(13, 13), kPassBlack));
  // Another kind passes the same filter.
  controller->TakesTriangles = true;
  // The same pass and material draw once the filter accepts triangles.
  Draw(LowerLeft, 3, Red_.get());
  EXPECT_EQ(GlobalDrawCalls.load(), calls + 1);
}

// A vetoed draw is over all the same: what its material set for it (the current layered
// material, instance matrices) does not wait for the next draw.
TEST_F(RenderPassTest, AVetoedDrawLeavesNoLayeredMaterialOrInstancesBehind) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("veto", TRenderPassType::Pre, &controller);
  controller->TakesTriangles = false;
  Context->BeginRenderPass(pass);
  TOwned<TQuorvelLayeredMaterialSource> layered(New<TQuorvelLayeredMaterialSource>(nullptr));
  const TMatrix3D identity = TMatrix3D::Identity();
  // One instance set before the refused draw; after it the count is expected back at 0.
  Context->SetInstances(1, &identity);
  Draw(LowerLeft, 3, layered->GetMaterial());
  // The layered material set for the refused draw is expected cleared too.
  EXPECT_EQ(Context->GetCurrentLayeredMaterial(), nullptr);
  EXPECT_EQ(Context->GetInstanceCount(), 0);
}

TEST_F(RenderPassTest, ACurrentPassWithAMaterialDrawsWithItAndAnnouncesIt) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("green", TRenderPassType::Pre, &controller);
  controller->SetShader(GreenSource.get());
  std::vector<std::pair<TMaterial*, TMaterial*>> announced;
  pass->FOnApplyMaterial = [&](TMaterial* AOld, TMaterial* ANew) { announced.emplace_back(AOld, ANew); };
  Context->BeginRenderPass(pass);
  // Red is asked for, but the pass's material draws instead.
  Draw(LowerLeft, 3, Red_.get());
  // The pass's material (mirrored, green) replaces the red one.
  EXPECT_TRUE(NearColor(At(13, 13), Green));
  EXPECT_TRUE(NearColor(At(2, 2), kPassBlack));
  ASSERT_EQ(announced.size(), 1u);
  // Old is null since no pass material was applied before; new is the green source's material.
  EXPECT_EQ(announced[0].first, nullptr);
  EXPECT_EQ(announced[0].second, TMaterialSource::ValidMaterial(GreenSource.get()));
  // After the draw the default program is current again.
  EXPECT_EQ(testkit::GLInt(GL_CURRENT_PROGRAM), 0);
  // Without a current pass the draw's own material counts.
  Context->EndRenderPass();
  glClear(GL_COLOR_BUFFER_BIT);
  Draw(LowerLeft, 3, Red_.get());
  // Lower left and red: the draw's own material, unmirrored.
  EXPECT_TRUE(NearColor(At(2, 2), kPassRed));
  EXPECT_TRUE(NearColor(At(13, 13), kPassBlack));
}

TEST_F(RenderPassTest, EveryIntermediatePassRedrawsThePrimitivesWithItsMaterial) {
  TTestController* green = nullptr;
  TTestController* blue = nullptr;
  TTestController* none = nullptr;
  TTestPass* greenPass = AddPass("green", TRenderPassType::Intermediate, &green);
  TTestPass* bluePass = AddPass("blue", TRenderPassType::Intermediate, &blue);
  TTestPass* nonePass = AddPass("none", TRenderPassType::Intermediate, &none);
  green->SetShader(GreenSource.get());
  blue->SetShader(BlueSource.get());
  // Intermediate passes are not asked about the kind.
  green->TakesTriangles = false;
  // greenPass is added twice; the size of 3 below shows the second add is ignored.
  Context->AddIntermediatePass(greenPass);
  Context->AddIntermediatePass(bluePass);
  Context->AddIntermediatePass(nonePass);
  Context->AddIntermediatePass(greenPass);
  ASSERT_EQ(Context->GetIntermediatePasses().size(), 3u);

  const int64_t calls = GlobalDrawCalls.load();
  // One draw call from the caller becomes three draws: the draw itself, then green's and blue's
  // redraws.
  Draw(LowerLeft, 3, Red_.get());
  // Once as drawn, once mirrored through the origin (green), once left to right (blue); the
  // pass without a material does not draw.
  EXPECT_EQ(GlobalDrawCalls.load(), calls + 3);
  // Each pixel lies in one draw's half: (1,5) in the unmirrored lower left, (12,14) in green's
  // upper right, (14,1) in blue's lower right.
  EXPECT_TRUE(NearColor(At(1, 5), kPassRed));
  EXPECT_TRUE(NearColor(At(12, 14), Green));
  EXPECT_TRUE(NearColor(At(14, 1), Blue));
}

TEST_F(RenderPassTest, ADirectDrawSkipsTheFrameworkMaterialButKeepsThePassFilter) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("green", TRenderPassType::Pre, &controller);
  controller->SetShader(GreenSource.get());
  Context->BeginRenderPass(pass);
  // No material is passed, yet green lands at the mirrored upper right: the pass's material still
  // draws.
  Context->DirectDrawPrimitives(TPrimitivesKind::Triangles, LowerLeft, nullptr, PositionDeclaration, sizeof(TVertex),
                                3, 2, 0);
  EXPECT_TRUE(NearColor(At(13, 13), Green));
  // With triangles refused, the direct draw is refused just like a framework draw.
  controller->TakesTriangles = false;
  glClear(GL_COLOR_BUFFER_BIT);
  Context->DirectDrawPrimitives(TPrimitivesKind::Triangles, LowerLeft, nullptr, PositionDeclaration, sizeof(TVertex),
                                3, 2, 0);
  EXPECT_TRUE(NearColor(At(13, 13), kPassBlack));
}

TEST_F(RenderPassTest, ADirectDrawWithAnEngineKindDrawsThatKind) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("green", TRenderPassType::Pre, &controller);
  controller->SetShader(GreenSource.get());
  Context->BeginRenderPass(pass);
  // Four corners: as a fan they fill the target; read as triangles they would make one.
  const TVertex quad[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  Context->DirectDrawPrimitives(TQuorvelPrimitivesKind::TriangleFan, quad, nullptr, PositionDeclaration,
                                sizeof(TVertex), 4, 2, 0);
  EXPECT_TRUE(NearColor(At(2, 2), Green));
  EXPECT_TRUE(NearColor(At(13, 13), Green));
  EXPECT_TRUE(NearColor(At(2, 13), Green));
  // The engine's first three kinds are the framework's.
  glClear(GL_COLOR_BUFFER_BIT);
  // A count of 3 reads only the corners (-1,-1), (1,-1) and (1,1), the lower-right half; the
  // fourth corner is ignored.
  Context->DirectDrawPrimitives(TQuorvelPrimitivesKind::Triangles, quad, nullptr, PositionDeclaration,
                                sizeof(TVertex), 3, 2, 0);
  // (The pass's material mirrors through the origin: the lower-right half lands upper left.)
  EXPECT_TRUE(NearColor(At(2, 13), Green));
  EXPECT_TRUE(NearColor(At(13, 2), kPassBlack));
}

// --- pass execution --------------------------------------------------------------------------

TEST_F(RenderPassTest, PreAndPostPassesRunAroundTheSceneAndOnlyEnabledOnes) {
  // Post first in the registry: the type, not the registry order, puts it after the scene.
  TTestPass* post = AddPass("post", TRenderPassType::Post);
  TTestPass* pre = AddPass("pre", TRenderPassType::Pre);
  TTestPass* disabled = AddPass("disabled", TRenderPassType::Pre);
  // A disabled pass is skipped: its id never reaches events and it is never ended.
  disabled->SetEnabled(false);
  std::vector<std::string> events;
  for (TTestPass* pass : {post, pre, disabled})
    pass->FOnBeginRendering = [&events](TContext3D*, int32_t, TRenderPass* APass) {
      events.push_back(APass->GetId());
    };

  TRenderContext frame;
  // Pre: red over everything; scene (below): green upper-right half; post: blue lower-right half.
  frame.DefaultRenderingProc = [&](PRenderContext) {
    // Inside a pass's rendering that pass is current, which is how the proc tells pre from post.
    TRenderPass* current = Context->GetCurrentRenderPass();
    ASSERT_NE(current, nullptr);
    if (current == pre) Draw(FullScreen, 6, Red_.get());
    // Blue mirrors left to right, so LowerLeft lands in the lower-right half.
    if (current == post) Draw(LowerLeft, 3, TMaterialSource::ValidMaterial(BlueSource.get()));
  };
  EXPECT_TRUE(Context->PreProcessing(&frame));
  // No pass stays current after pre-processing, so the scene draw below uses its own material.
  EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
  events.push_back("scene");
  // Green mirrors through the origin, so LowerLeft lands upper right.
  Draw(LowerLeft, 3, TMaterialSource::ValidMaterial(GreenSource.get()));  // lands upper right
  EXPECT_TRUE(Context->PostProcessing(&frame));
  EXPECT_EQ(events, (std::vector<std::string>{"pre", "scene", "post"}));

  EXPECT_TRUE(NearColor(At(1, 8), kPassRed));     // only the pre pass covers it
  EXPECT_TRUE(NearColor(At(8, 14), Green));  // the scene over the pre pass
  EXPECT_TRUE(NearColor(At(14, 1), Blue));   // the post pass over the pre pass
  // Each pass that ran is ended once; the disabled one never.
  EXPECT_EQ(pre->Ends, 1);
  EXPECT_EQ(post->Ends, 1);
  EXPECT_EQ(disabled->Ends, 0);
}

TEST_F(RenderPassTest, AVetoedPassDrawsNothingAndIsNotEnded) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("pre", TRenderPassType::Pre, &controller);
  // Refuses rendering for the next frame only.
  controller->SkipRendering();
  int began = 0;
  pass->FOnBeginRendering = [&](TContext3D*, int32_t, TRenderPass*) { ++began; };
  TRenderContext frame;
  frame.DefaultRenderingProc = [&](PRenderContext) { Draw(FullScreen, 6, Red_.get()); };
  EXPECT_TRUE(Context->PreProcessing(&frame));
  EXPECT_EQ(began, 0);
  EXPECT_EQ(pass->Ends, 0);
  // Black: the refused frame neither began the pass nor drew its red.
  EXPECT_TRUE(NearColor(At(8, 8), kPassBlack));
  // The veto holds once: the next frame renders. Both frames count.
  EXPECT_TRUE(Context->PreProcessing(&frame));
  EXPECT_EQ(began, 1);
  EXPECT_EQ(pass->Ends, 1);
  EXPECT_TRUE(NearColor(At(8, 8), kPassRed));
  // Both the refused and the rendered frame count.
  EXPECT_EQ(controller->GetFrameCount(), 2u);
  // The refusal is cleared once its frame has passed.
  EXPECT_FALSE(controller->GetRenderingSkipped());
}

// Records the calls of the scene bracket and renders at a size of its own.
class TBracketController : public TTestController {
public:
  // One entry per bracket call: "begin <depth> <stencil>" or "end".
  std::vector<std::string> Calls;
  TAlphaColor Fill{};
  // Records instead of calling the base, so the tests see only the arguments.
  void BeginRenderPassRendering(TContext3D*, TAlphaColor AFill, float ADepth, uint32_t AStencil) override {
    Fill = AFill;
    // FloatToStr(1.0f) gives "1", hence "begin 1 0" below.
    Calls.push_back("begin " + FloatToStr(ADepth) + " " + std::to_string(AStencil));
  }
  void EndRenderPassRendering(TContext3D*) override { Calls.push_back("end"); }
};

TEST_F(RenderPassTest, TheSceneBracketBindsThePassAndRestoresTheViewport) {
  auto* pass = New<TTestPass>(Context.get(), "bracket", TRenderPassType::Pre);
  TOwned<TBracketController> controller(New<TBracketController>());
  pass->FController = controller.get();
  Context->GetRenderPasses()->Add(pass);
  // A viewport other than the 16x16 pass size, so its return after the scene shows.
  Context->SetContextSize(1, 2, 11, 12);

  ASSERT_TRUE(pass->BeginScene());
  EXPECT_EQ(Context->GetCurrentRenderPass(), pass);
  EXPECT_EQ(controller->Calls, (std::vector<std::string>{"begin 1 0"}));
  EXPECT_EQ(controller->Fill, claBlue);
  TQuorvelContextSize viewport{};
  Context->GetContextSize(viewport);
  // During the scene the viewport covers the pass's 16x16 size, from ComputeRenderingSize.
  EXPECT_EQ(viewport, (TQuorvelContextSize{0, 0, 16, 16}));
  // A handler that disables the pass during its run does not leave it open.
  pass->SetEnabled(false);
  pass->EndScene();
  EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
  EXPECT_EQ(controller->Calls.back(), "end");
  Context->GetContextSize(viewport);
  EXPECT_EQ(viewport, (TQuorvelContextSize{1, 2, 11, 12}));
  // Disabled: not begun, and an end without a begin does nothing.
  EXPECT_FALSE(pass->BeginScene());
  pass->EndScene();
  EXPECT_EQ(controller->Calls.size(), 2u);
}

TEST_F(RenderPassTest, PendingGLErrorsFailTheBracketWithoutLeavingItOpen) {
  auto* pass = New<TTestPass>(Context.get(), "bracket", TRenderPassType::Pre);
  TOwned<TBracketController> controller(New<TBracketController>());
  pass->FController = controller.get();
  Context->GetRenderPasses()->Add(pass);
  Context->SetContextSize(1, 2, 11, 12);
  // The step fails on a pending GL error, and leaves the pass not current and the viewport back.
  auto failsCleanly = [&](const std::function<void()>& AStep, const std::string& AMessage) {
    SCOPED_TRACE(AMessage);
    try {
      // Lives inside the try, so the fake errors go away with the throw, before the checks after
      // the catch read GL state.
      testkit::TFakeGLErrors errors;
      // One pending error is enough to fail the step.
      errors.Queue = {GL_INVALID_OPERATION};
      AStep();
      ADD_FAILURE() << "no exception";
    } catch (const EContext3DException& e) {
      // The message names the pass's class, here TTestPass.
      EXPECT_EQ(e.Message(), AMessage);
    }
    EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
    EXPECT_EQ(controller->Calls.back(), "end");
    TQuorvelContextSize viewport{};
    Context->GetContextSize(viewport);
    EXPECT_EQ(viewport, (TQuorvelContextSize{1, 2, 11, 12}));
  };
  failsCleanly([&] { pass->BeginScene(); }, "Cannot begin with rendering scene: TTestPass");
  // A real begin, so the failing end has an open scene to fail on.
  ASSERT_TRUE(pass->BeginScene());
  failsCleanly([&] { pass->EndScene(); }, "Failed to end rendering scene: TTestPass");
}

TEST_F(RenderPassTest, IterationsRepeatTheRenderingAndZeroCountsAsOne) {
  TTestController* controller = nullptr;
  TTestPass* pass = AddPass("pre", TRenderPassType::Pre, &controller);
  // Rendering goes to ListRenderingProc; DefaultRenderingProc is expected not to run (defaults
  // stays 0).
  controller->SetRenderProc(TRenderPassRenderingProc::ListRendering);
  std::vector<int32_t> begun, ended;
  pass->FOnBeginRendering = [&](TContext3D* AContext, int32_t I, TRenderPass* APass) {
    EXPECT_EQ(AContext, Context.get());
    EXPECT_EQ(APass, pass);
    begun.push_back(I);
  };
  pass->FOnEndRendering = [&](TContext3D*, int32_t I, TRenderPass*) { ended.push_back(I); };
  TRenderContext frame;
  int defaults = 0;
  frame.DefaultRenderingProc = [&](PRenderContext) { ++defaults; };
  // Iteration i fills column block i (four pixels wide) in red.
  frame.ListRenderingProc = [&](PRenderContext AFrame) {
    EXPECT_EQ(AFrame, &frame);
    // Iteration i draws from x0 = -1 + 0.5i: i = 0 covers clip x -1 to -0.5, pixels 0 to 3; i = 1
    // pixels 4 to 7; i = 2 pixels 8 to 11; pixels 12 to 15 stay black.
    const float x0 = -1.0f + 0.5f * float(begun.back());
    const float x1 = x0 + 0.5f;
    const TVertex quad[6] = {{x0, -1, 0}, {x1, -1, 0}, {x1, 1, 0}, {x0, -1, 0}, {x1, 1, 0}, {x0, 1, 0}};
    Draw(quad, 6, Red_.get());
  };

  controller->SetIterations(3);
  Context->ExecuteRenderPass(pass, &frame);
  EXPECT_EQ(begun, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(ended, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(defaults, 0);
  EXPECT_TRUE(NearColor(At(2, 8), kPassRed));
  EXPECT_TRUE(NearColor(At(6, 8), kPassRed));
  EXPECT_TRUE(NearColor(At(10, 8), kPassRed));
  EXPECT_TRUE(NearColor(At(14, 8), kPassBlack));
  // One scene end for all three iterations.
  EXPECT_EQ(pass->Ends, 1);

  // Zero iterations run once; without an end handler the iterations still run.
  begun.clear();
  ended.clear();
  pass->FOnEndRendering = nullptr;
  controller->SetIterations(0);
  glClear(GL_COLOR_BUFFER_BIT);
  Context->ExecuteRenderPass(pass, &frame);
  EXPECT_EQ(begun, (std::vector<int32_t>{0}));
  EXPECT_TRUE(NearColor(At(2, 8), kPassRed));
  // Only block 0 was drawn in the single run, so pixel 6 stays black.
  EXPECT_TRUE(NearColor(At(6, 8), kPassBlack));

  // A negative count runs nothing, but the scene is still begun and ended.
  begun.clear();
  controller->SetIterations(-2);
  Context->ExecuteRenderPass(pass, &frame);
  EXPECT_TRUE(begun.empty());
  // One end for each of the three ExecuteRenderPass calls, even the one that ran no iteration.
  EXPECT_EQ(pass->Ends, 3);
}

TEST_F(RenderPassTest, ARectPassRendersItsOutputOverTheWholeContext) {
  struct TRectController : TTestController {
    std::vector<std::pair<TRect, TPoint>> Calls;
    // Records the source rectangle and destination point instead of drawing.
    void RenderToContext(TContext3D*, TTexture*, const TRect& ARect, const TPoint& ADst) override {
      Calls.emplace_back(ARect, ADst);
    }
  };
  auto* pass = New<TTestPass>(Context.get(), "rect", TRenderPassType::Post);
  TOwned<TRectController> controller(New<TRectController>());
  controller->SetMethod(TRenderPassMethod::RectToFBO);
  pass->FController = controller.get();
  Context->GetRenderPasses()->Add(pass);
  // An empty handler is still needed: a pass without a begin handler is not begun.
  pass->FOnBeginRendering = [](TContext3D*, int32_t, TRenderPass*) {};
  TRenderContext frame;
  int lists = 0;
  frame.DefaultRenderingProc = [&](PRenderContext) { ++lists; };
  EXPECT_TRUE(Context->PostProcessing(&frame));
  ASSERT_EQ(controller->Calls.size(), 1u);
  // The whole 16x16 context, since ComputeRenderingSize hands back the context's size, placed at
  // the origin.
  EXPECT_EQ(controller->Calls[0].first, TRect(0, 0, 16, 16));
  EXPECT_EQ(controller->Calls[0].second, TPoint(0, 0));
  // A rect pass does not call the frame's rendering proc.
  EXPECT_EQ(lists, 0);
}

TEST_F(RenderPassTest, AFailingIterationEndsThePassAndStopsTheLaterPasses) {
  TTestPass* first = AddPass("first", TRenderPassType::Pre);
  TTestPass* second = AddPass("second", TRenderPassType::Pre);
  int secondBegan = 0;
  // Throws from the first pass's first iteration.
  first->FOnBeginRendering = [](TContext3D*, int32_t, TRenderPass*) { throw Exception("iteration failed"); };
  second->FOnBeginRendering = [&](TContext3D*, int32_t, TRenderPass*) { ++secondBegan; };
  TRenderContext frame;
  EXPECT_THROW(Context->PreProcessing(&frame), Exception);
  // The throwing pass is still ended once and leaves no pass current.
  EXPECT_EQ(first->Ends, 1);
  EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
  // Passes after a failing one never begin.
  EXPECT_EQ(secondBegan, 0);
}

TEST_F(RenderPassTest, MissingPiecesMakeExecutionANoOp) {
  TRenderContext frame;
  // No passes in the registry.
  EXPECT_FALSE(Context->PreProcessing(&frame));
  TTestPass* pass = AddPass("pre", TRenderPassType::Pre);
  // A null frame gives false even with a pass in the registry.
  EXPECT_FALSE(Context->PreProcessing(nullptr));
  // No begin handler: not begun.
  EXPECT_TRUE(Context->PreProcessing(&frame));
  EXPECT_EQ(pass->Ends, 0);
  // No controller: nothing to render with, not begun.
  pass->FOnBeginRendering = [](TContext3D*, int32_t, TRenderPass*) {};
  // Set only after a begin handler exists, so that the handler is not what stops the pass.
  pass->FController = nullptr;
  Context->ExecuteRenderPass(pass, &frame);
  EXPECT_EQ(pass->Ends, 0);
  // A controller of another class is a bad cast.
  TOwned<TObject> other(New<TObject>());
  pass->FController = other.get();
  // The controller is cast when the pass runs, and the throw comes before the pass is begun.
  EXPECT_THROW(Context->ExecuteRenderPass(pass, &frame), EInvalidCast);
  EXPECT_EQ(pass->Ends, 0);
}

TEST_F(RenderPassTest, APassFreedByTheRegistryIsNoLongerDrawnWithOrCurrent) {
  TTestController* outer = nullptr;
  TTestController* green = nullptr;
  TTestPass* outerPass = AddPass("outer", TRenderPassType::Pre, &outer);
  TTestPass* greenPass = AddPass("green", TRenderPassType::Intermediate, &green);
  green->SetShader(GreenSource.get());
  Context->AddIntermediatePass(greenPass);
  // Nested: outer is current, then green above it.
  Context->BeginRenderPass(outerPass);
  Context->BeginRenderPass(greenPass);
  // Removing by id takes green off the intermediate list and off the pass stack, so outer is
  // current again.
  ASSERT_TRUE(Context->GetRenderPasses()->Remove("green"));
  EXPECT_TRUE(Context->GetIntermediatePasses().empty());
  EXPECT_EQ(Context->GetCurrentRenderPass(), outerPass);
  const int64_t calls = GlobalDrawCalls.load();
  // One draw with the red material: green no longer redraws, and outer has no material of its own.
  Draw(LowerLeft, 3, Red_.get());
  EXPECT_EQ(GlobalDrawCalls.load(), calls + 1);
  EXPECT_TRUE(NearColor(At(2, 2), kPassRed));
  EXPECT_TRUE(NearColor(At(13, 13), kPassBlack));
  Context->EndRenderPass();
  EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
}

TEST(RenderPassWindow, AWindowContextHasNoPassesToProcess) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  TOwned<testkit::TProbeContext> context(New<testkit::TProbeContext>(nullptr, 16, 16, TMultisample::None, true));
  TRenderContext frame;
  // A probe context that never built a registry has none, and neither processing step has anything
  // to run.
  EXPECT_EQ(context->GetRenderPasses(), nullptr);
  EXPECT_FALSE(context->PreProcessing(&frame));
  EXPECT_FALSE(context->PostProcessing(&frame));
}

TEST(RenderPassStack, NestedPassesRestoreTheOuterOneAndResetLeavesTheStack) {
  testkit::UseSharedContext();
  if (::testing::Test::HasFatalFailure()) return;
  TOwned<testkit::TProbeContext> context(New<testkit::TProbeContext>(nullptr, 16, 16, TMultisample::None, true));
  // Passes with no controller and outside any registry, used only for the stack.
  TRenderPass a(context.get(), nullptr);
  TRenderPass b(context.get(), nullptr);
  context->BeginRenderPass(&a);
  context->BeginRenderPass(&b);
  EXPECT_EQ(context->GetCurrentRenderPass(), &b);
  context->EndRenderPass();
  EXPECT_EQ(context->GetCurrentRenderPass(), &a);
  // Reset leaves no pass current while keeping the stack that the begins built, which the next end
  // pops.
  context->ResetRenderPasses();
  EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
  context->EndRenderPass();  // pops a
  EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
  // An unbalanced end is harmless.
  context->EndRenderPass();
  EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
}

}  // namespace
}  // namespace quorvel
