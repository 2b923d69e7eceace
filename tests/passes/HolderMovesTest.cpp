// The references of a holder (a shadow-map pass's light, a pass's viewport and input pass, a
// default material source's pass inputs), freed on every road: in place, after the holder
// moved to another owner, after the target moved, with the owner of either. The reference is
// then nil and frames go on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/gui3d/Light.h"
#include "framework/rtl/Watched.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::TCountingPass;
using testkit::TViewportTest;

// Fixture whose viewport is made public so that the holder makers, lambdas that take the fixture
// by reference, can attach passes and lights to it.
class HolderMovesTest : public TViewportTest {
public:
  using TViewportTest::Viewport;

protected:
  // Draws one frame on demand. Manual rendering is switched on and the fixed frame rate off on
  // every call, so each check draws in the same modes before calling RenderManual.
  void Frame() {
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    Viewport->RenderManual();
  }
};

// One kind of reference under test: the name shown in the trace and a maker that wires a holder to
// its target under the given owners.
struct THolderKind {
  const char* Name;
  // Makes the holder and its target under AOwner; answers (holder, target, the reference).
  std::function<void(HolderMovesTest&, TComponent* AHolderOwner, TComponent* ATargetOwner, TComponent*& AHolder,
                     TComponent*& ATarget, std::function<TObject*()>& ARef)>
      Make;
};

TEST_F(HolderMovesTest, AReferenceIsLiveOrNilOnEveryRoad) {
  // Each kind reads its reference back through a lambda over the holder, so every check asks the
  // holder itself and not a pointer copied when it was wired.
  const THolderKind kinds[] = {
      {"shadow map x light",
       [](HolderMovesTest& t, TComponent* ho, TComponent* to, TComponent*& h, TComponent*& g,
          std::function<TObject*()>& ref) {
         auto* map = New<TQuorvelRenderPassSMStoreDepth>(ho, "map");
         map->SetViewport(t.Viewport);
         map->SetMapSize(TPoint(64, 64));
         // The light is owned by the target owner but parented to the test's viewport, so freeing
         // that owner has to clear the map's light even though the parent lives on.
         auto* light = New<TLight>(to);
         light->SetParent(t.Viewport);
         map->SetLight(light);
         h = map;
         g = light;
         ref = [map] { return static_cast<TObject*>(map->GetLight()); };
       }},
      {"pass x input pass",
       [](HolderMovesTest& t, TComponent* ho, TComponent* to, TComponent*& h, TComponent*& g,
          std::function<TObject*()>& ref) {
         auto* pass = New<TCountingPass>(ho, "pass");
         pass->SetViewport(t.Viewport);
         auto* input = New<TCountingPass>(to, "input");
         input->SetViewport(t.Viewport);
         pass->SetInputPass(input);
         h = pass;
         g = input;
         ref = [pass] { return static_cast<TObject*>(pass->GetInputPass()); };
       }},
      {"pass x viewport",
       [](HolderMovesTest& t, TComponent* ho, TComponent* to, TComponent*& h, TComponent*& g,
          std::function<TObject*()>& ref) {
         // The target here is a viewport of its own under the target owner, and the holder pass
         // draws into it; the fixture argument goes unused.
         auto* viewport = New<TQuorvelViewport>(to);
         viewport->SetRendererType(TRendererType::LegacyRenderer);
         auto* pass = New<TCountingPass>(ho, "pass");
         pass->SetViewport(viewport);
         h = pass;
         g = viewport;
         ref = [pass] { return static_cast<TObject*>(pass->GetViewport()); };
       }},
      {"material source x depth pass",
       [](HolderMovesTest& t, TComponent* ho, TComponent* to, TComponent*& h, TComponent*& g,
          std::function<TObject*()>& ref) {
         auto* source = New<TQuorvelDefaultMaterialSource>(ho);
         auto* depth = New<TQuorvelRenderPassCustomDepth>(to, "depth");
         depth->SetViewport(t.Viewport);
         source->SetDepthPass(depth);
         h = source;
         g = depth;
         ref = [source] { return static_cast<TObject*>(source->GetDepthPass()); };
       }},
      {"material source x shadow-map pass",
       [](HolderMovesTest& t, TComponent* ho, TComponent* to, TComponent*& h, TComponent*& g,
          std::function<TObject*()>& ref) {
         auto* source = New<TQuorvelDefaultMaterialSource>(ho);
         auto* map = New<TQuorvelRenderPassSMStoreDepth>(to, "map");
         map->SetViewport(t.Viewport);
         // Slot 1 of the source's shadow-map passes; the reference is read back from that same
         // slot.
         source->SetShadowMapPass(1, map);
         h = source;
         g = map;
         ref = [source] { return static_cast<TObject*>(source->GetShadowMapPass(1)); };
       }},
  };
  // One way of ending the target, or the holder with its owner. The lambda gets the holder, the
  // target, both owners and a spare owner to move components into.
  struct TRoad {
    const char* Name;
    // Frees the target one way; the owners are the holder's, the target's and a third one.
    std::function<void(TComponent* AHolder, TComponent* ATarget, TComponent* AHolderOwner, TComponent* ATargetOwner,
                       TComponent* AOther)>
        Free;
    // True only for the road that frees the holder's owner; the holder dies too, so its reference
    // cannot be asked and the check is that it is gone.
    bool HolderGoes;
    bool OneOwner = false;  // holder and target start on one owner
  };
  const TRoad roads[] = {
      {"freed in place", [](TComponent*, TComponent* g, auto*, auto*, auto*) { Free(g); }, false},
      {"holder moved, then target freed",
       [](TComponent* h, TComponent* g, auto*, auto*, TComponent* x) {
         // The holder moves to the spare owner before the target goes, so clearing the reference
         // has to follow the holder to its new owner.
         x->InsertComponent(h);
         Free(g);
       },
       false},
      {"target moved, then freed",
       [](TComponent*, TComponent* g, auto*, auto*, TComponent* x) {
         x->InsertComponent(g);
         Free(g);
       },
       false},
      {"target moved, then its new owner freed",
       [](TComponent*, TComponent* g, auto*, auto*, TComponent* x) {
         // Freeing the spare owner frees the target it now owns, so the target dies under a
         // different owner than the one it was wired under.
         x->InsertComponent(g);
         Free(x);
       },
       false},
      {"target's owner freed", [](TComponent*, TComponent*, auto*, TComponent* to, auto*) { Free(to); }, false},
      {"holder moved, then target's owner freed",
       [](TComponent* h, TComponent*, auto*, TComponent* to, TComponent* x) {
         x->InsertComponent(h);
         Free(to);
       },
       false},
      {"holder's owner freed", [](TComponent*, TComponent*, TComponent* ho, auto*, auto*) { Free(ho); }, true},
      {"on one owner, holder moved, then target freed",
       [](TComponent* h, TComponent* g, auto*, auto*, TComponent* x) {
         x->InsertComponent(h);
         Free(g);
       },
       false, true},
      {"on one owner, target moved, then its new owner freed",
       [](TComponent*, TComponent* g, auto*, auto*, TComponent* x) {
         x->InsertComponent(g);
         Free(x);
       },
       false, true},
  };
  // Every kind runs on every road, 5 × 9 = 45 cases, each with fresh owners under the form.
  for (const THolderKind& kind : kinds)
    for (const TRoad& road : roads) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + road.Name);
      auto* holderOwner = New<TComponent>(Form.get());
      // On one-owner roads the target owner is the holder owner, which is why the cleanup below
      // does not free it a second time.
      auto* targetOwner = road.OneOwner ? holderOwner : New<TComponent>(Form.get());
      auto* other = New<TComponent>(Form.get());
      TComponent* holder = nullptr;
      TComponent* target = nullptr;
      std::function<TObject*()> ref;
      kind.Make(*this, holderOwner, targetOwner, holder, target, ref);
      // Watchers on the components a road may free; the checks and the cleanup rely on a watcher
      // reading nil once its component is gone.
      TWatched<TComponent> watchedHolder(holder);
      TWatched<TComponent> watchedOther(other);
      TWatched<TComponent> watchedTargetOwner(targetOwner);
      // The wiring must hold, and a frame must draw, before anything is freed.
      ASSERT_EQ(ref(), static_cast<TObject*>(target));
      EXPECT_NO_THROW(Frame());
      road.Free(holder, target, holderOwner, targetOwner, other);
      if (road.HolderGoes) {
        EXPECT_EQ(watchedHolder.get(), nullptr);
      } else {
        ASSERT_NE(watchedHolder.get(), nullptr);
        EXPECT_EQ(ref(), nullptr);
      }
      // Frames keep being drawn after the free, with the reference nil or the holder gone.
      EXPECT_NO_THROW(Frame());
      EXPECT_NO_THROW(Frame());
      // Only survivors are freed: the holder first (it may now sit under the spare owner), then
      // the spare owner, then the target owner unless it is the holder owner, and the holder owner
      // last unless the road already freed it.
      if (watchedHolder) Free(watchedHolder.get());
      if (watchedOther) Free(watchedOther.get());
      if (watchedTargetOwner && !road.OneOwner) Free(watchedTargetOwner.get());
      if (!road.HolderGoes) Free(holderOwner);
      // One last frame once every component of the case has been freed.
      EXPECT_NO_THROW(Frame());
    }
}

}  // namespace
}  // namespace quorvel
