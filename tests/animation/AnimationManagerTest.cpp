/*
 * Tests the animation component and its manager against a small skinned strip model. The areas
 * covered are frame counts and fixed frames, registration order and wrap-around play, and forced
 * stepping under a hand-set timer. They also cover publishing and streaming, loading from sources
 * and definitions, skinning while playing, duplication, and teardown during play. Each test builds
 * its model through TAnimatedStrip, so the manager holds one animation per given id, in order.
 * Time is driven by stepping the shared animation thread with absolute ticks, and a step taken
 * before Start fixes the time the next step counts from.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/TimerService.h"
#include "framework/gui3d/Animation.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/animation/Animation.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/formats/Loader.h"
#include "lib/scene/Duplication.h"
#include "tests/animation/StripRig.h"

namespace quorvel {
namespace {

// A model built from the strip with animations of the given ids (each a bend of ADuration).
struct TAnimatedStrip {
  TStrip S;
  TOwned<TQuorvelModel> Model;
  // Each id goes to a new bend before the model loads, so the model's manager starts with one
  // animation per id, in the order given.
  explicit TAnimatedStrip(const std::vector<std::string>& AIds, float ADuration = 1.5f) {
    for (const std::string& id : AIds) S.AddBend(ADuration)->SetId(id);
    Model.reset(New<TQuorvelModel>(nullptr));
    Model->LoadFromDefinition(S.Def.get());
  }
  // The manager the model creates; the tests reach every animation through it.
  TQuorvelAnimationManager* Manager() const { return Model->GetAnimationManager(); }
};

// Each case pairs a duration with the frame count expected at sixty per second: 1.5 s is exactly
// 90 frames, 1.51 s (90.6) is expected as 91, and a zero duration gives none.
TEST(AnimationComponent, FrameCountFollowsTheDurationAtSixtyFrames) {
  struct {
    float Duration;
    int32_t Frames;
  } cases[] = {{1.5f, 90}, {1.51f, 91}, {0.1f, 7}, {0.0f, 0}};
  for (const auto& c : cases) {
    TAnimatedStrip m({"A"}, c.Duration);
    TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
    ASSERT_NE(a, nullptr);
    // Streaming the duration into the message names the failing case.
    EXPECT_EQ(a->GetFrameCount(), c.Frames) << c.Duration;
    // The rate stays sixty whatever the duration.
    EXPECT_EQ(a->GetFrameRate(), 60);
  }
}

TEST(AnimationComponent, FixedFramesAndTheFrameOfTheMoment) {
  TAnimatedStrip m({"A"});
  TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
  // The default 1.5 s gives 90 frames, indices 0 to 89. 90 is one past the end and reads back as
  // 0, while a negative index reads back as -1.
  a->SetFixedCacheFrame(90);
  EXPECT_EQ(a->GetFixedCacheFrame(), 0);
  a->SetFixedCacheFrame(-5);
  EXPECT_EQ(a->GetFixedCacheFrame(), -1);
  a->SetFixedCacheFrame(12);
  // While a fixed frame is set, the frame of the moment is that frame.
  EXPECT_EQ(a->GetCurrentFrameIndex(), 12);
  a->UnsetFixedCacheFrame();
  // A cache baked at 30 frames per second is indexed by its own count: half-way through
  // 45 frames is frame 22 (halves to even), not 45.
  TAnimationDef* def = a->GetDef();
  // Re-preparing the definition at 30 per second makes the 1.5 s animation 45 frames.
  def->SetFrameRate(30);
  def->PrepareAnimationData();
  ASSERT_EQ(def->GetFrameCount(), 45);
  // The skeleton and every interpolator drop what they cached before the definition was prepared
  // again, ahead of playing.
  a->GetSkeleton()->ResetCaching();
  for (TPropertyKeyAnimation* i : a->GetSkeleton()->GetInterpolators()) i->ResetCaching();
  a->Start();
  // This step fixes the origin, so the step at 900.75 advances 0.75 s, half of the 1.5 s bend.
  TAniThread::Instance().Step(900);
  TAniThread::Instance().Step(900.75);
  EXPECT_FLOAT_EQ(a->GetSkeleton()->GetTransitionTime(), 0.5f);
  EXPECT_EQ(a->GetCurrentFrameIndex(), 22);
  // Not baked: no frame to draw.
  EXPECT_EQ(a->GetCurrentCachedFrame(m.S.Strip), nullptr);
  a->Stop();
}

// A, B and C are registered in that order; the first and last bound the wrap-around of previous
// and next play.
TEST(AnimationManager, AddKeepsTheFirstAndPlayWrapsBothWays) {
  TAnimatedStrip m({"A", "B", "C"});
  TQuorvelAnimationManager* manager = m.Manager();
  TQuorvelAnimation* a = manager->GetAnimation("A");
  TQuorvelAnimation* c = manager->GetAnimation("C");
  // Adding under a taken name returns the animation already there, so c is not registered as A.
  EXPECT_EQ(manager->AddAnimation("A", c), a);
  EXPECT_EQ(manager->GetAnimation("A"), a);
  EXPECT_EQ(manager->GetAnimation("a"), nullptr);  // case matters
  // Lookup by definition reaches the same animation as lookup by its id.
  EXPECT_EQ(manager->GetAnimation(m.S.Def->FindAnimationById("B")), manager->GetAnimation("B"));
  EXPECT_EQ(manager->GetFirstAnimation(), a);
  EXPECT_EQ(manager->GetLastAnimation(), c);
  EXPECT_EQ(manager->GetCurrent(), a);  // the first becomes current
  // From A, the first, previous wraps to C, the last, and starts it. Next from C then wraps back
  // to A and stops C.
  EXPECT_EQ(manager->PlayPreviousAnimation(), c);
  EXPECT_TRUE(c->GetRunning());
  EXPECT_EQ(manager->PlayNextAnimation(), a);
  EXPECT_FALSE(c->GetRunning());  // the previous current one stopped
  EXPECT_TRUE(a->GetRunning());
  EXPECT_EQ(manager->GetCurrentAnimationName(), "A");
  // Setting the current name starts the named animation.
  manager->SetCurrentAnimationName("B");
  EXPECT_EQ(manager->GetCurrent()->GetId(), "B");
  EXPECT_TRUE(manager->GetCurrent()->GetRunning());
  // Start makes current without stopping the old one.
  a->Start();
  EXPECT_EQ(manager->GetCurrent(), a);
  EXPECT_TRUE(manager->GetAnimation("B")->GetRunning());
  // Clear during play frees everything; the model survives it.
  manager->Clear();
  EXPECT_EQ(manager->AnimationCount(), 0);
  EXPECT_EQ(manager->GetCurrent(), nullptr);
}

// An animation taken out of its manager, with no manager set, still runs and stops on its own
// skeleton. The test frees it after extracting it.
TEST(AnimationManager, StartAndStopWithoutManagerDriveOnlyTheSkeleton) {
  TAnimatedStrip m({"A"});
  TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
  m.Manager()->ExtractAnimation(a);
  a->SetManager(nullptr);
  a->Start();
  EXPECT_TRUE(a->GetRunning());
  a->Stop();
  EXPECT_FALSE(a->GetRunning());
  Free(a);
}

// Timer service whose tick is whatever the test last stored in Tick, so the test sets time
// exactly.
class TTestTimer : public IFwTimerService {
public:
  double Tick = 0;
  double GetTick() override { return Tick; }
};

// ForceStep(0.05) is checked against the installed timer's tick: it steps 0.3 s after the origin
// and refuses 10 ms after that.
TEST(AnimationManager, ForceStepThrottlesByTheTimersTick) {
  TTestTimer timer;
  TPlatformServices::Current().SetTimerService(&timer);
  // Puts the default timer back even when an assertion returns early, so later tests never read
  // this fake tick.
  auto restore = Finally([] { TPlatformServices::Current().SetTimerService(TPlatformServices::DefaultTimerService()); });
  // Starts from no previous forced step, whatever earlier tests did.
  TQuorvelAnimationManager::ResetForcedStep();
  TAnimatedStrip m({"A"});
  TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
  timer.Tick = 2000;
  EXPECT_TRUE(TQuorvelAnimationManager::ForceStep(0.05));  // the thread's origin
  a->Start();
  timer.Tick = 2000.3;
  // 0.3 s after the origin, well over 0.05, the step goes through and the playing skeleton is 0.3
  // s in.
  EXPECT_TRUE(TQuorvelAnimationManager::ForceStep(0.05));
  EXPECT_NEAR(a->GetSkeleton()->GetCurrentTime(), 0.3, 1e-4);
  timer.Tick = 2000.31;  // 10 ms later
  // Only 0.01 s after the last forced step: refused, and the skeleton's time stays 0.3.
  EXPECT_FALSE(TQuorvelAnimationManager::ForceStep(0.05));
  EXPECT_NEAR(a->GetSkeleton()->GetCurrentTime(), 0.3, 1e-4);
  a->Stop();
  // With no timer service installed, ForceStep answers true.
  TPlatformServices::Current().SetTimerService(nullptr);
  EXPECT_TRUE(TQuorvelAnimationManager::ForceStep(0.05));
}

TEST(AnimationManagerDeathTest, ForceStepWithoutAnAnimationThreadAnswersTrueAndMakesNone) {
  // The thread lives as long as the process once any test made it: the question is asked in a
  // process started afresh for this test alone, whatever ran before it here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code gathers each wrong answer as a bit: 1 if a thread existed at the start, 2 or 4
  // if either ForceStep answered false, 8 if the calls made a thread. std::_Exit leaves without
  // destructors or exit handlers, and the printed code must read 0.
  EXPECT_EXIT(
      {
        int code = 0;
        if (TAniThread::Exists()) code |= 1;
        if (!TQuorvelAnimationManager::ForceStep(0.05)) code |= 2;
        if (!TQuorvelAnimationManager::ForceStep(0.05)) code |= 4;
        if (TAniThread::Exists()) code |= 8;
        std::fprintf(stderr, "force step answers %d\n", code);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "force step answers 0");
}

TEST(AnimationComponent, TheFinalTransformIsPublishedAndTheComponentRoutinesAnswerForBoth) {
  TAnimatedStrip m({"A"});
  TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
  ASSERT_NE(a, nullptr);
  const TMatrix3D shift = TMatrix3D::CreateTranslation({10, 0, 0});
  // Writing the published property goes to the public TransformMatrix field and reads back the
  // same matrix.
  SetPropValue(a, "TransformMatrix", TValue::From(shift));
  EXPECT_TRUE(a->TransformMatrix == shift);
  EXPECT_TRUE(GetPropValue(a, "TransformMatrix").AsType<TMatrix3D>() == shift);
  EXPECT_EQ(a->FindTopOwner(), m.Model.get());  // through the manager
  EXPECT_EQ(a->FindComponentUpwards(TQuorvelModel::StaticClass()), m.Model.get());
  // The model is not placed in any viewport, so none is found.
  EXPECT_EQ(a->FindViewport(), nullptr);
  // Deep searches from the manager find the animation by name and by class, and it is the only one
  // of its class there.
  EXPECT_EQ(m.Manager()->FindComponentDeepSearch(a->GetName()), a);
  EXPECT_EQ(m.Manager()->FindComponentDeepSearchByClass(TQuorvelAnimation::StaticClass()), a);
  std::vector<TComponent*> all;
  m.Manager()->FindAllComponentsByClass(TQuorvelAnimation::StaticClass(), all);
  EXPECT_EQ(all, (std::vector<TComponent*>{a}));
  // The logged hierarchy names the animation.
  EXPECT_NE(m.Manager()->LogComponentHierarchy("").find(a->GetName()), std::string::npos);
}

TEST(AnimationComponent, TheClassesStreamAndPublishWhatTheyShould) {
  // Each class must be registered for lookup by name.
  for (const char* name : {"TQuorvelAnimation", "TPropertyKeyAnimation", "TPoint3DKeyAnimation",
                           "TVector3DKeyAnimation", "TQuaternion3DKeyAnimation", "TCoordinateKeyAnimation",
                           "TSkeletonKeyAnimation", "TTransformationKeyAnimation", "TPoint3DAnimation",
                           "TQuorvelJoint", "TQuorvelArmature"})
    EXPECT_NE(GetClass(name), nullptr) << name;
  // Whether a form stream writes each published property: the Manager link is published but not
  // stored.
  struct TPublished {
    const TClass* Class;
    const char* Name;
    bool Stored;
  } published[] = {
      {TQuorvelAnimation::StaticClass(), "UseTransform", true},
      {TQuorvelAnimation::StaticClass(), "TransformMatrix", true},
      {TQuorvelAnimation::StaticClass(), "Source", true},
      {TQuorvelAnimation::StaticClass(), "Manager", false},
      {TQuorvelAnimationManager::StaticClass(), "CurrentAnimationName", true},
  };
  for (const TPublished& p : published) {
    const TPropInfo* info = p.Class->FindProperty(p.Name);
    ASSERT_NE(info, nullptr) << p.Name;
    EXPECT_EQ(IsPropertyStored(info), p.Stored) << p.Name;
  }
  // The manager reads and writes through the property like any other.
  TAnimatedStrip m({"A"});
  TQuorvelAnimation* a = m.Manager()->GetAnimation("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetPropValue(a, "Manager").AsObject(), m.Manager());
  EXPECT_EQ(GetPropValue(a, "Source").AsType<std::string>(), "A");
  // Writing the name through the property selects and starts the animation, as
  // SetCurrentAnimationName does.
  SetPropValue(m.Manager(), "CurrentAnimationName", TValue::From(std::string("A")));
  EXPECT_EQ(m.Manager()->GetCurrent(), a);
  EXPECT_TRUE(a->GetRunning());
  a->Stop();
}

// Reads every ".qanim" file as a bend of the strip's bone; "broken.qanim" raises.
class TAnimLoader : public TQuorvelLoader {
public:
  // Every filename asked for, in order, so the test can check which resolved paths reached the
  // loader.
  std::vector<std::string> Files;
  // Reads no models: only animation files go through this loader.
  TModelDef* LoadModelDefFromStream(TStream*, const TQuorvelLoadOptions&) override { return nullptr; }
  // Builds "Wave" with one stage aimed at the same joint as the first stage of "Bend", holding one
  // transformation track of two identity keys at 0 and 1. The model definition must already hold
  // "Bend".
  TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) override {
    Files.push_back(AFilename);
    // Raises before anything is added to the model definition.
    if (AFilename.find("broken") != std::string::npos) throw Exception("unreadable");
    auto* anim = New<TAnimationDef>(AModel);
    anim->SetId("Wave");
    AModel->AddAnimation(anim);
    auto* stage = New<TAnimationStageDef>(anim);
    stage->SetId("S");
    stage->SetReference(AModel->FindAnimationById("Bend")->GetStages()->Items(0)->GetReference());
    anim->AddStage(stage);
    auto* track = New<TTransformationInterpolatorDef>(stage);
    track->SetId("T");
    track->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
    track->AddKey(1, TMatrix3D::Identity(), TInterpolationType::Linear);
    stage->AddInterpolator(track);
    return anim;
  }
};

TEST(AnimationComponent, SourceRegistersLoadsBesideTheModelAndLogsEveryProblem) {
  TAnimLoader loader;
  TQuorvelLoader::RegisterLoader(".qanim", &loader);
  // Unregisters on every exit so later tests never reach this loader.
  auto unregister = Finally([] { TQuorvelLoader::UnregisterLoader(".qanim"); });
  TAnimatedStrip m({"Bend"});
  // The model's file gives the folder a relative source is looked up in: "wave.qanim" becomes
  // "/models/strip/wave.qanim".
  m.S.Def->SetFilename("/models/strip/strip.json");
  TLogCapture log;

  // Not under a model.
  TOwned<TQuorvelAnimation> loose(New<TQuorvelAnimation>(nullptr));
  loose->SetSource("wave.qanim");
  // With no model above, SetSource only warns.
  EXPECT_TRUE(log.Contains("<WARNING> Owner of TQuorvelAnimation \"wave.qanim\" not a TQuorvelModel"));

  // Registered already.
  TQuorvelAnimation* again = TQuorvelAnimation::CreateEx(m.Manager());
  again->SetParent(m.Model.get());
  // A source naming an animation the manager already has warns and loads nothing.
  again->SetSource("Bend");
  EXPECT_TRUE(log.Contains("<WARNING> Animation \"Bend\" already exists in TQuorvelModel"));
  Free(again);

  // Auto-load beside the model's file.
  auto* wave = New<TQuorvelAnimation>(m.Manager());
  wave->SetParent(m.Model.get());
  wave->SetSource("wave.qanim");
  // Only wave's source reached the loader; the loose animation and the duplicate did not.
  ASSERT_EQ(loader.Files.size(), 1u);
  EXPECT_EQ(loader.Files[0], "/models/strip/wave.qanim");
  EXPECT_EQ(wave->GetManager(), m.Manager());
  // Registered under its source name, while its id comes from the loaded definition.
  EXPECT_EQ(m.Manager()->GetAnimation("wave.qanim"), wave);
  EXPECT_EQ(wave->GetId(), "Wave");
  EXPECT_EQ(wave->GetSkeleton()->GetInterpolators().size(), 1u);
  // A second source keeps the definition.
  wave->SetSource("other.qanim");
  EXPECT_TRUE(log.Contains("<WARNING> Existing TQuorvelAnimation \"Wave\" cannot be replaced with \"other.qanim\""));

  // A file that does not load.
  auto* broken = New<TQuorvelAnimation>(m.Manager());
  broken->SetParent(m.Model.get());
  broken->SetSource("broken.qanim");
  // The loader's exception is caught and logged as an error with the resolved path.
  EXPECT_TRUE(log.Contains("<ERROR> failed to auto-load TQuorvelAnimation \"broken.qanim\" from \"/models/strip/broken.qanim\""));

  // A model without definition.
  TOwned<TQuorvelModel> bare(New<TQuorvelModel>(nullptr));
  // A model never loaded from a definition has no definition to load the source into.
  auto* orphan = New<TQuorvelAnimation>(bare->GetAnimationManager());
  orphan->SetParent(bare.get());
  orphan->SetSource("x.qanim");
  EXPECT_TRUE(log.Contains("<WARNING> TQuorvelModel definition of animation \"x.qanim\" not assigned"));
}

TEST(AnimationComponent, LoadRaisesForMissingReferencesAndTargets) {
  struct {
    bool Transformation;
    bool WithReference;
    const char* Message;
  } cases[] = {
      {true, false, "transformation interpolator definition S reference not set"},
      {false, false, "point3d interpolator definition S reference not set"},
      {false, true, "position interpolator - target Nowhere not found"},
  };
  for (const auto& c : cases) {
    TAnimatedStrip m({});
    auto* anim = New<TAnimationDef>(m.S.Def.get());
    anim->SetId("X");
    m.S.Def->AddAnimation(anim);
    auto* stage = New<TAnimationStageDef>(anim);
    stage->SetId("S");
    anim->AddStage(stage);
    // A joint outside the model, so a reference to it names a target the model does not have.
    TOwned<TJointDef> nowhere(New<TJointDef>(nullptr));
    nowhere->SetId("Nowhere");
    if (c.WithReference) stage->SetReference(nowhere.get());
    if (c.Transformation)
      stage->AddInterpolator(New<TTransformationInterpolatorDef>(stage));
    else
      stage->AddInterpolator(New<TPoint3DInterpolatorDef>(stage));
    auto* a = TQuorvelAnimation::CreateEx(m.Manager());
    a->SetParent(m.Model.get());
    // Each case raises with its message when loaded.
    EXPECT_EQ(MessageOf([&] { a->LoadFromAnimationDef(anim); }), c.Message);
  }
  // A matrix track whose target is missing is logged and skipped.
  TAnimatedStrip m({});
  TLogCapture log;
  // This definition is never added to the model's definition, so the test frees it at the end.
  auto* anim = New<TAnimationDef>(m.S.Def.get());
  anim->SetId("Y");
  auto* stage = New<TAnimationStageDef>(anim);
  stage->SetId("S");
  anim->AddStage(stage);
  TOwned<TJointDef> nowhere(New<TJointDef>(nullptr));
  nowhere->SetId("Nowhere");
  stage->SetReference(nowhere.get());
  stage->AddInterpolator(New<TTransformationInterpolatorDef>(stage));
  auto* a = TQuorvelAnimation::CreateEx(m.Manager());
  a->SetParent(m.Model.get());
  a->LoadFromAnimationDef(anim);
  EXPECT_TRUE(log.Contains("interpolator - target Nowhere not found"));
  // The missing target leaves the skeleton with no interpolator instead of raising.
  EXPECT_TRUE(a->GetSkeleton()->GetInterpolators().empty());
  Free(anim);
}

TEST(AnimationComponent, AModelBuildsArmaturesThenAnimationsThatBendTheStrip) {
  TAnimatedStrip m({"Bend"});
  // Loading makes the only animation current; it is parented to the model but owned by the
  // manager.
  TQuorvelAnimation* bend = m.Manager()->GetCurrent();
  ASSERT_NE(bend, nullptr);
  EXPECT_EQ(bend->GetParent(), m.Model.get());
  EXPECT_EQ(bend->GetOwner(), m.Manager());
  TQuorvelArmature* armature = m.Model->GetFirstArmature();
  TVertexBuffer* vb = armature->GetMeshes()[0]->GetMeshData()->GetVertexBuffer();
  // Current but stopped: the joints are the program's, and a bone it turns bends the strip,
  // in the skin brought up to date before a draw as in a skin made on demand.
  armature->FindJoint(m.S.Bone)->SetTransformMatrix(TStrip::BentBone());
  armature->UpdateSkin();
  // Vertex 7 follows the bone alone, so the bent bone moves it to (-1, 3, 0).
  ExpectNear(vb->GetVertices(7), {-1, 3, 0}, "stopped, before a draw");
  // Translation (0, 2, 0) is the bone's bind place, which puts vertex 7 back at (1, 3, 0).
  armature->FindJoint(m.S.Bone)->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 2, 0}));
  armature->AnimateSkin(nullptr);
  ExpectNear(vb->GetVertices(7), {1, 3, 0}, "stopped, the bone back at its bind place");
  TAniThread& thread = TAniThread::Instance();
  // Fixes the origin, so 700.75 is 0.75 s in, half of the 1.5 s bend.
  thread.Step(700);
  bend->Start();
  thread.Step(700.75);  // half-way: the bone's matrix is the element blend of its two keys
  armature->AnimateSkin(nullptr);
  // Half-way between (1, 3, 0) and (-1, 3, 0) is (0, 3, 0).
  ExpectNear(vb->GetVertices(7), {0, 3, 0}, "half-way, bone only");
  ExpectNear(vb->GetVertices(5), {0.75f, 2.25f, 0}, "half-way, half on the bone");
  // Vertex 1 hangs on the root only, so the bend never moves it.
  ExpectNear(vb->GetVertices(1), {1, 0, 0}, "root only");
  bend->Stop();
}

TEST(AnimationComponent, DuplicationRegistersTheCopyWithItsManager) {
  TAnimatedStrip m({"Bend"});
  TQuorvelAnimation* bend = m.Manager()->GetAnimation("Bend");
  TOwned<TQuorvelAnimationManager> other(New<TQuorvelAnimationManager>(nullptr));
  TQuorvelAnimation* copy = TQuorvelAnimation::CreateEx(other.get());
  TOwned<TQuorvelDuplicator> dup(New<TQuorvelDuplicator>());
  // Without a definition the copy registers under the empty id.
  copy->DoDuplicate(bend, dup.get());
  EXPECT_EQ(other->GetAnimation(""), copy);
  TOwned<TQuorvelAnimation> lost(New<TQuorvelAnimation>(nullptr));
  // An animation with no manager has nowhere to register the copy, so duplication raises.
  EXPECT_EQ(MessageOf([&] { lost->DoDuplicate(bend, dup.get()); }),
            "failed to duplicate animation - missing animation manager reference");
}

// An animation is never stored in a form: neither one the form owns without a parent nor
// one under a model, so the form reads back what it wrote.
TEST(AnimationComponent, AFormWritesNothingOfTheAnimationsItOwns) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  root->SetName("Root");
  auto* loose = New<TQuorvelAnimation>(root.get());
  loose->SetName("Loose");
  loose->UseTransform = true;
  auto* model = New<TQuorvelModel>(root.get());
  model->SetName("Model1");
  TStrip s;
  s.AddBend();
  model->LoadFromDefinition(s.Def.get());
  ASSERT_NE(model->GetAnimationManager()->GetAnimation("Bend"), nullptr);

  TLogCapture log;
  const std::string written = WriteComponentResource(root.get());
  // No animation class name appears anywhere in the written text.
  EXPECT_EQ(written.find("TQuorvelAnimation"), std::string::npos) << written;
  TOwned<TComponent> again(New<TComponent>(nullptr));
  ReadComponentResource(again.get(), written);
  EXPECT_EQ(again->FindComponent("Loose"), nullptr);
  // Reading and writing again gives the same text, so nothing was added on the way back.
  EXPECT_EQ(WriteComponentResource(again.get()), written);
  // Neither writing nor reading logged the warning an animation without a model owner gives.
  EXPECT_FALSE(log.Contains("not a TQuorvelModel"));
}

// Count is the number of entries the shared thread holds. Clearing during play and freeing a
// playing model must both bring it back to its earlier value.
TEST(AnimationManager, FreeingAPlayingModelOrClearingDuringPlayLeavesNothingBehind) {
  TAniThread& thread = TAniThread::Instance();
  const int32_t before = thread.Count();
  {
    TAnimatedStrip m({"A", "B"});
    thread.Step(1000);
    m.Manager()->PlayAnimation("A");
    thread.Step(1000.1);
    // With A playing, the step leaves the thread holding more entries than before.
    EXPECT_GT(thread.Count(), before);
    m.Manager()->Clear();  // during play
    EXPECT_EQ(thread.Count(), before);
    // Steps the thread again with the cleared entries gone.
    thread.Step(1000.2);
  }
  {
    auto* model = New<TQuorvelModel>(nullptr);
    TStrip s;
    s.AddBend();
    model->LoadFromDefinition(s.Def.get());
    model->GetAnimationManager()->PlayAnimation("Bend");
    thread.Step(1000.3);
    Free(model);  // while playing
    EXPECT_EQ(thread.Count(), before);
    // Steps the thread again after the playing model was freed.
    thread.Step(1000.4);
  }
}

}  // namespace
}  // namespace quorvel
