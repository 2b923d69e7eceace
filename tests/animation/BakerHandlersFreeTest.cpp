// A baker's frame events may free the baker, the model it bakes into or the animation it
// plays: the bake stops there, short of Ready, touches none of them again and gives the
// animation thread back. Going on with what was freed is a use-after-free that ASan reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Watched.h"
#include "lib/animation/Animation.h"
#include "lib/animation/DefTypesCache.h"
#include "tests/animation/StripRig.h"
#include "tests/support/MemoryBufferObject.h"

namespace quorvel {
namespace {

// Which of the baker's four frame events the handler is attached to in a run.
enum class TFrameEvent { BeginAnimation, BeginFrame, Cached, EndFrame };

TEST(BakerHandlersFree, ABakeStopsWhereAFrameEventFreedWhatItWorksOn) {
  test::TMemoryBufferClassScope memory;
  const std::pair<TFrameEvent, const char*> events[] = {{TFrameEvent::BeginAnimation, "OnBeginAnimation"},
                                                        {TFrameEvent::BeginFrame, "OnBeginFrame"},
                                                        {TFrameEvent::Cached, "OnCached"},
                                                        {TFrameEvent::EndFrame, "OnEndFrame"}};
  // Each event is run once for each of the three things a handler may free.
  const char* const victims[] = {"the baker", "the model", "the animation"};
  for (const auto& [event, eventName] : events) {
    for (const char* victimName : victims) {
      const std::string what = std::string(eventName) + " frees " + victimName;
      TStrip s;
      TAnimationDef* bend = s.AddBend(0.5f);
      TQuorvelModel* model = New<TQuorvelModel>(nullptr);
      model->LoadFromDefinition(s.Def.get());
      TQuorvelAnimation* animation = model->GetAnimationManager()->GetAnimation("Bend");
      ASSERT_NE(animation, nullptr) << what;
      auto* baker = New<TAnimationCaching>(
          s.Def.get(), TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition}, model);
      // The watches read false once their object is freed, so the handler and the checks can tell
      // what is gone.
      const TWatched<TAnimationCaching> bakerAlive(baker);
      const TWatched<TQuorvelModel> modelAlive(model);
      const std::string victimText = victimName;
      const TWatched<TObject> victim(victimText == "the baker"   ? static_cast<TObject*>(baker)
                                     : victimText == "the model" ? static_cast<TObject*>(model)
                                                                 : static_cast<TObject*>(animation));
      // Frees, on every exit, whichever of the baker and the model the handler left.
      auto cleanup = Finally([&] {
        Free(bakerAlive.get());
        Free(modelAlive.get());
      });
      // Frees on the third frame (the first event for OnBeginAnimation); counts every event.
      int seen = 0;
      int after = 0;
      // Once the victim is gone, each further event counts in after, which must stay 0.
      auto hit = [&](int32_t AFrame) {
        if (!victim) {
          ++after;
          return;
        }
        ++seen;
        if (AFrame >= 2) Free(victim.get());
      };
      switch (event) {
        case TFrameEvent::BeginAnimation:
          // OnBeginAnimation carries no frame number, so it passes 2 to free on its first call.
          baker->OnBeginAnimation = [&](TAnimationDef*, TObject*, TAnimationCachingState) { hit(2); };
          break;
        case TFrameEvent::BeginFrame:
          baker->OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t c, int32_t) { hit(c); };
          break;
        case TFrameEvent::Cached:
          baker->OnCached = [&](TAnimationDef*, TObject*, int32_t c, TAnimationBuffer*) { hit(c); };
          break;
        case TFrameEvent::EndFrame:
          baker->OnEndFrame = [&](TAnimationDef*, TObject*, int32_t c, int32_t) { hit(c); };
          break;
      }
      // Enabled before the bake, so the check afterwards shows the bake gave the thread back even
      // when it stopped early.
      TAniThread::Instance().Enabled = true;
      baker->Execute(bend);
      EXPECT_FALSE(victim) << what;
      EXPECT_EQ(after, 0) << what << ": the bake went on";
      // Stopping short of the last frame leaves the definition not Ready.
      EXPECT_NE(bend->GetBufferingState(), TAnimationBufferingState::Ready) << what;
      EXPECT_TRUE(TAniThread::Instance().Enabled) << what;
      // The model outlives the run with its animation only when the baker was freed, and that
      // animation must be stopped again.
      if (modelAlive && victimText != "the animation") {
        EXPECT_FALSE(modelAlive->GetAnimationManager()->GetAnimation("Bend")->GetRunning()) << what;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
