// What a frame's handlers may do to the passes: a pass freed, renamed, unregistered or given
// another renderer by a handler while the frame runs, and a renderer borrowed from another
// pass whose renderer goes. After each, the frame renders, the context's registry lists the
// live registered passes only and the viewport draws with its own renderer again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/rtl/Watched.h"
#include "lib/context/Context.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::TCountingPass;
using testkit::TViewportTest;

class FrameLifetimeTest : public TViewportTest {
public:
  using TViewportTest::Viewport;

protected:
  void SetUp() override {
    TViewportTest::SetUp();
    AddCube(claRed, 2);
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    for (const char* id : {"a", "b", "c"}) {
      auto* pass = New<TCountingPass>(Form.get(), id);
      pass->SetViewport(Viewport);
      Passes.emplace_back(pass);
    }
    Viewport->RenderManual();
  }

  TCountingPass* A() const { return Passes[0]; }
  TCountingPass* B() const { return Passes[1]; }

  TRenderPasses* Registry() const {
    auto* ctx = dynamic_cast<TQuorvelContext*>(Viewport->GetMainPassRenderer()->GetSharedContext());
    return ctx ? ctx->GetRenderPasses() : nullptr;
  }

  // The registry holds exactly the live passes registered on the viewport that have a
  // renderer, each under its id and on its renderer's context; the viewport draws with its own
  // renderer between frames.
  void ExpectRegistryOfLivePasses() {
    TRenderPasses* registry = Registry();
    ASSERT_NE(registry, nullptr);
    const std::vector<TObject*>& listed = Viewport->GetRenderPasses();
    int32_t live = 0;
    for (const TWatched<TCountingPass>& pass : Passes) {
      if (!pass) continue;
      const bool registered = std::find(listed.begin(), listed.end(), pass.get()) != listed.end();
      // A pass without an id is registered under a name of its own, made from its address.
      const std::string id =
          !pass->GetId().empty()
              ? pass->GetId()
              : "_Unnamed_" + std::to_string(uint64_t(reinterpret_cast<uintptr_t>(
                                  static_cast<TQuorvelRenderPassController*>(pass.get()))));
      TRenderPass* entry = registry->Find(id);
      // Without a renderer there is nothing to draw on: no entry.
      if (!registered || !pass->RendererContext()) {
        EXPECT_TRUE(!entry || entry->GetController() != pass.get()) << pass->GetId();
        continue;
      }
      ++live;
      ASSERT_NE(entry, nullptr) << pass->GetId();
      EXPECT_EQ(entry->GetController(), pass.get());
      EXPECT_EQ(entry->GetContext(), pass->RendererContext());
    }
    EXPECT_EQ(registry->Count(), live);
    EXPECT_EQ(Viewport->GetCurrentRenderer(), Viewport->GetMainPassRenderer());
  }

  std::vector<TWatched<TCountingPass>> Passes;
};

struct THandlerCase {
  const char* Name;
  bool OnBegin;  // in the runner's OnBeginRender, else in its OnEndRender
  int Runner;    // index of the pass whose handler acts
  std::function<void(FrameLifetimeTest&, std::vector<TWatched<TCountingPass>>&)> Act;
};

TEST_F(FrameLifetimeTest, HandlersChangeThePassesDuringAFrame) {
  using P = std::vector<TWatched<TCountingPass>>;
  const THandlerCase cases[] = {
      {"frees a later pass", false, 0, [](auto&, P& p) { Free(p[1].get()); }},
      {"frees an earlier pass", false, 1, [](auto&, P& p) { Free(p[0].get()); }},
      {"frees itself", false, 0, [](auto&, P& p) { Free(p[0].get()); }},
      {"frees a later pass, on begin", true, 0, [](auto&, P& p) { Free(p[1].get()); }},
      {"frees every pass", false, 1,
       [](auto&, P& p) {
         for (TWatched<TCountingPass>& x : P(p))
           if (x) Free(x.get());
       }},
      {"renames a later pass", false, 0, [](auto&, P& p) { p[1]->SetId("b2"); }},
      {"renames itself", false, 0, [](auto&, P& p) { p[0]->SetId("a2"); }},
      {"clears its id", false, 0, [](auto&, P& p) { p[0]->SetId(""); }},
      {"unregisters a later pass", false, 0, [](auto&, P& p) { p[1]->SetViewport(nullptr); }},
      {"unregisters itself", false, 0, [](auto&, P& p) { p[0]->SetViewport(nullptr); }},
      {"unregisters itself, on begin", true, 0, [](auto&, P& p) { p[0]->SetViewport(nullptr); }},
      {"changes a later pass's renderer", false, 0,
       [](auto&, P& p) { p[1]->SetRendererType(TRendererType::LegacyRenderer); }},
      {"changes its own renderer", false, 0,
       [](auto&, P& p) { p[0]->SetRendererType(TRendererType::LegacyRenderer); }},
      {"changes its own renderer, on begin", true, 0,
       [](auto&, P& p) { p[0]->SetRendererType(TRendererType::LegacyRenderer); }},
      {"resizes its own renderer", false, 0, [](auto&, P& p) { p[0]->SetViewportSize(TPoint(40, 30)); }},
      {"changes the viewport's renderer", false, 0,
       [](FrameLifetimeTest& t, P&) { t.Viewport->SetRendererType(TRendererType::ForwardRenderer); }},
      {"changes the viewport's renderer, on begin", true, 1,
       [](FrameLifetimeTest& t, P&) { t.Viewport->SetRendererType(TRendererType::ForwardRenderer); }},
  };
  for (const THandlerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Passes.clear();
    SetUp();
    bool once = true;
    auto handler = [&](TObject*, TContext3D*, int32_t, TRenderPass*) {
      if (!once) return;
      once = false;
      c.Act(*this, Passes);
    };
    (c.OnBegin ? Passes[c.Runner]->OnBeginRender : Passes[c.Runner]->OnEndRender) = handler;
    EXPECT_NO_THROW(Viewport->RenderManual());
    EXPECT_FALSE(once);
    ExpectRegistryOfLivePasses();
    // The next frame draws every live registered pass once.
    std::vector<size_t> before;
    for (auto& p : Passes) before.push_back(p ? p->Begins.size() : 0);
    EXPECT_NO_THROW(Viewport->RenderManual());
    ExpectRegistryOfLivePasses();
    const std::vector<TObject*>& listed = Viewport->GetRenderPasses();
    for (size_t i = 0; i < Passes.size(); ++i) {
      if (Passes[i] && !Passes[i]->GetId().empty() &&
          std::find(listed.begin(), listed.end(), Passes[i].get()) != listed.end()) {
        EXPECT_EQ(Passes[i]->Begins.size(), before[i] + 1) << Passes[i]->GetId();
      }
    }
  }
}

// A renderer handed to a pass stays its lender's: when the lender frees it the borrower has
// none, as a pass without a renderer, instead of drawing with the freed one.
TEST_F(FrameLifetimeTest, ABorrowedRendererGoesWithItsLender) {
  using P = std::vector<TWatched<TCountingPass>>;
  const std::pair<const char*, std::function<void(P&)>> roads[] = {
      {"lender's renderer type", [](P& p) { p[1]->SetRendererType(TRendererType::LegacyRenderer); }},
      {"lender freed", [](P& p) { Free(p[1].get()); }},
      {"lender's owner freed",
       [this](P& p) {
         auto* owner = New<TComponent>(nullptr);
         owner->InsertComponent(p[1].get());
         Free(owner);
       }},
  };
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    TearDown();
    Passes.clear();
    SetUp();
    TRenderer* lent = B()->GetRenderer();
    ASSERT_NE(lent, nullptr);
    A()->SetRenderer(lent);
    EXPECT_EQ(A()->GetRenderer(), lent);
    EXPECT_NO_THROW(Viewport->RenderManual());
    road(Passes);
    EXPECT_EQ(A()->GetRenderer(), nullptr);
    EXPECT_EQ(A()->RendererContext(), nullptr);
    EXPECT_EQ(A()->GetOutputTexture(), nullptr);
    EXPECT_EQ(A()->GetFBO(), nullptr);
    EXPECT_NO_THROW(Viewport->RenderManual());
    ExpectRegistryOfLivePasses();
    // A renderer of its own again draws.
    A()->SetRendererType(TRendererType::ForwardRenderer);
    ASSERT_NE(A()->GetRenderer(), nullptr);
    const size_t before = A()->Begins.size();
    EXPECT_NO_THROW(Viewport->RenderManual());
    EXPECT_EQ(A()->Begins.size(), before + 1);
    ExpectRegistryOfLivePasses();
  }
}

}  // namespace
}  // namespace quorvel
