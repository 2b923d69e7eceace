#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
#include "lib/game/SkillSystem.h"
#include "framework/rtl/Watched.h"
#include "tests/support/ChildRun.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

using I = TQuorvelSkillLevelInterpolation;

class SkillSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetClock(&Time);
    System = New<TQuorvelSkillSystem>(nullptr);
    Group = System->AddGroup();
  }
  void TearDown() override {
    Free(System);
    ResetClock();
  }
  // Serves the main queue and moves the clock (up to AMaxMs) until APred holds; real time
  // is bounded, nothing sleeps.
  bool Pump(const std::function<bool()>& APred, int64_t AMaxMs = INT64_MAX) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int64_t advanced = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      CheckSynchronize();
      if (APred()) return true;
      if (advanced < AMaxMs) {
        Time.AdvanceMs(50);
        advanced += 50;
      }
      std::this_thread::yield();
    }
    return false;
  }
  // Waits, without moving the clock, until the worker has made its first pass: it then waits
  // for the clock, so that processes started from here on are all started in one later pass.
  bool WaitFirstPass() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (System->Leveling()->Passes() > 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // Moves the clock, without serving the main queue, until the worker holds no process any
  // more: it then waits inside Synchronize.
  bool WaitTakenOut() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (System->Leveling()->ProcessCount() == 0) return true;
      Time.AdvanceMs(50);
      std::this_thread::yield();
    }
    return false;
  }
  int64_t StartTimeOf(TQuorvelSkillProcess* AProcess) {
    std::unique_lock<std::mutex> lock;
    for (TQuorvelSkillProcess* p : System->Leveling()->LockedProcesses(lock))
      if (p == AProcess && p->IsStarted()) return p->StartTime();
    return 0;
  }

  TManualClock Time;
  TQuorvelSkillSystem* System = nullptr;
  TQuorvelSkillGroup* Group = nullptr;
};

TEST_F(SkillSystemTest, CurvesGiveTheNextValue) {
  struct Case {
    I Curve;
    int Level;
    float Factor, Value, Expected;
  };
  const Case cases[] = {
      {I::LinearInterpolation, 2, 1.5f, 10, 13},
      {I::LinearInterpolation, 0, 1.5f, 10, 10},
      {I::LogarithmicInterpolation, 4, 2, 99, 3},
      {I::ExponentialInterpolation, 1, 1, 5, 2.7182817f},
      {I::ExponentialMinus1Interpolation, 0, 1, 5, 0},
      // Level x Factor without a logarithm keeps the value (no -inf, no NaN).
      {I::LogarithmicInterpolation, 0, 2, 7, 7},
      {I::LogarithmicInterpolation, 3, -1, 7, 7},
  };
  TQuorvelSkill* skill = Group->AddSkill();
  for (const Case& c : cases) {
    skill->SetInterpolation(c.Curve);
    EXPECT_EQ(skill->CalcNextValue(c.Level, c.Value, c.Factor), c.Expected) << int(c.Curve) << " " << c.Level;
  }
}

TEST_F(SkillSystemTest, NamesDefaultsAndLookups) {
  TQuorvelSkill* skill = Group->AddSkill();
  EXPECT_TRUE(std::regex_match(System->GetName(), std::regex("SkillSystem_[0-9]{1,4}"))) << System->GetName();
  EXPECT_TRUE(std::regex_match(skill->GetName(), std::regex("Skill-[0-9]{1,4}"))) << skill->GetName();
  EXPECT_TRUE(std::regex_match(Group->GetName(), std::regex("Group-[0-9]{1,4}"))) << Group->GetName();
  EXPECT_EQ(skill->GetNames("en-us"), skill->GetName());
  EXPECT_EQ(skill->GetDisplayName(), "TQuorvelSkill");
  EXPECT_EQ(skill->Value(), 1.0f);
  EXPECT_EQ(skill->LevelingTime(), 1000);
  EXPECT_EQ(skill->Icon(), -1);
  EXPECT_EQ(skill->GetGroup(), Group);
  // A second system of one owner draws another name; siblings never share a generated name.
  TOwned<TComponent> owner(New<TComponent>(nullptr));
  auto* a = New<TQuorvelSkillSystem>(owner.get());
  auto* b = New<TQuorvelSkillSystem>(owner.get());
  EXPECT_NE(a->GetName(), b->GetName());
  for (int i = 0; i < 200; ++i) Group->AddSkill();
  std::set<std::string> names;
  for (int i = 0; i < Group->Skills()->Count(); ++i) EXPECT_TRUE(names.insert(Group->Skills()->Items(i)->GetName()).second);

  skill->SetName("Fire");
  skill->SetActivated(true);
  TQuorvelSkill* nested = skill->AddSkill();
  EXPECT_EQ(Group->FindSkillByName("Fire"), skill);
  EXPECT_EQ(System->FindSkillByGUID(skill->GUID()), skill);
  EXPECT_EQ(System->FindSkillByGUID(nested->GUID()), nullptr);  // sub-skills are not searched
  TDictionary<std::string, TQuorvelSkill*> active;
  Group->GetActivatedSkills(active);
  EXPECT_EQ(active.Count(), 1);
  EXPECT_EQ(active.Items("Fire"), skill);
  skill->SetNames("de-de", "Feuer");
  System->SetLanguage(2);
  EXPECT_EQ(skill->GetName(), "Feuer");
  skill->SetNames("de-de", "");
  EXPECT_EQ(skill->GetName(), "");
}

TEST_F(SkillSystemTest, HandOffOrProcess) {
  TQuorvelSkill* skill = Group->AddSkill();
  skill->SetActivated(true);
  skill->SetValue(4);
  TQuorvelSkill* next = skill->AddSkill();
  // Not levelled at all: the activation passes at once.
  EXPECT_EQ(skill->StartLevelingUp(), nullptr);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());
  EXPECT_EQ(skill->Level(), 0);
  EXPECT_EQ(skill->Value(), 4.0f);
  // Without a sub-skill, or with a disabled one, it levels.
  next->SetEnabled(false);
  TQuorvelSkillProcess* p = skill->StartLevelingUp();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ToLevel(), 1);
  EXPECT_EQ(p->NewValue(), 4.0f);
  EXPECT_EQ(p->Destination(), next);
  TQuorvelSkill* endless = Group->AddSkill();
  endless->SetMaxLevel(-1);
  endless->SetLevel(50);
  endless->AddSkill();
  EXPECT_NE(endless->StartLevelingUp(), nullptr);
  EXPECT_EQ(System->Leveling()->ProcessCount(), 2);
}

// Levels at the ends of their range: the highest has no next one, so no level-up starts; every
// other one starts towards the level above.
TEST_F(SkillSystemTest, LevelsAtTheEndsOfTheirRange) {
  const struct {
    int32_t Level;
    bool Starts;
  } cases[] = {{INT32_MAX, false}, {INT32_MAX - 1, true}, {INT32_MIN, true}, {-1, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    TQuorvelSkill* skill = Group->AddSkill();
    skill->SetMaxLevel(-1);  // never hands on
    skill->SetLevel(c.Level);
    TQuorvelSkillProcess* p = skill->StartLevelingUp();
    ASSERT_EQ(p != nullptr, c.Starts);
    if (p) {
      EXPECT_EQ(p->ToLevel(), c.Level + 1);
    }
    EXPECT_EQ(skill->Level(), c.Level);
  }
}

TEST_F(SkillSystemTest, ALevelUpIsAppliedOnTheMainThreadAfterItsTime) {
  TQuorvelSkill* skill = Group->AddSkill();
  skill->SetActivated(true);
  skill->SetLevel(2);
  skill->SetMaxLevel(3);
  skill->SetValue(10);
  skill->SetFactor(1.5f);
  TQuorvelSkill* next = skill->AddSkill();
  TQuorvelSkillProcess* p = skill->StartLevelingUp();
  ASSERT_NE(p, nullptr);
  int64_t started = 0;
  ASSERT_TRUE(Pump([&] { return (started = StartTimeOf(p)) != 0; }));
  ASSERT_TRUE(Pump([&] { return skill->Level() == 3; }));
  EXPECT_GE(int64_t(TThread::GetTickCount64()) - started, skill->LevelingTime());
  EXPECT_EQ(skill->Value(), 13.0f);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());
  EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
}

TEST_F(SkillSystemTest, DestroyedWithProcessesPending) {
  TQuorvelSkill* skill = Group->AddSkill();
  for (int i = 0; i < 3; ++i) ASSERT_NE(skill->StartLevelingUp(), nullptr);
  FreeAndNil(System);  // the worker sleeps on the clock, which stands still
}

TEST_F(SkillSystemTest, DestroyedWhileTheWorkerWaitsForTheMainThread) {
  TQuorvelSkill* skill = Group->AddSkill();
  skill->SetLevelingTime(0);
  ASSERT_NE(skill->StartLevelingUp(), nullptr);
  // Taken out for the hand-off, never served: the worker waits inside Synchronize.
  ASSERT_TRUE(WaitTakenOut());
  FreeAndNil(System);
}

TEST_F(SkillSystemTest, AFreedSkillCancelsItsProcesses) {
  TQuorvelSkill* a = Group->AddSkill();
  TQuorvelSkill* b = Group->AddSkill();
  TQuorvelSkill* keep = Group->AddSkill();
  a->SetMaxLevel(-1);  // never hands on: every start is a process
  keep->SetMaxLevel(-1);
  a->StartLevelingUp(b);
  keep->StartLevelingUp(b);
  keep->StartLevelingUp(nullptr);
  TQuorvelSkillProcess* ofB = b->StartLevelingUp(nullptr);
  ASSERT_NE(ofB, nullptr);
  EXPECT_EQ(System->Leveling()->ProcessCount(), 4);
  // Named as destination by two of them: they keep their level-ups, handing on to nothing.
  Group->Skills()->Delete(b->GetIndex());
  EXPECT_EQ(System->Leveling()->ProcessCount(), 3);
  {
    std::unique_lock<std::mutex> lock;
    for (TQuorvelSkillProcess* p : System->Leveling()->LockedProcesses(lock)) {
      EXPECT_NE(p, ofB);
      EXPECT_EQ(p->Destination(), nullptr);
    }
  }

  // Already handed to the main thread when its skill goes: it is dropped, not applied.
  a->SetLevelingTime(0);
  a->StartLevelingUp(nullptr);
  keep->SetLevelingTime(0);
  ASSERT_TRUE(Pump([&] { return keep->Level() == 1 && a->Level() == 1 && System->Leveling()->ProcessCount() == 0; }));
  // The pass that took them out has served all its hand-offs.
  const uint64_t passes = System->Leveling()->Passes();
  ASSERT_TRUE(Pump([&] { return System->Leveling()->Passes() > passes; }));
  TQuorvelSkill* doomed = Group->AddSkill();
  doomed->SetLevelingTime(0);
  doomed->StartLevelingUp(nullptr);
  ASSERT_TRUE(WaitTakenOut());
  Group->Skills()->Delete(doomed->GetIndex());
  for (int i = 0; i < 20; ++i) CheckSynchronize();
  EXPECT_EQ(a->Level(), 1);
}


// Copies and moves inside one tree, whichever way source and destination are related. A copy
// clears the destination's skills before it walks the source's: a source below the destination
// would be freed under it, one above would grow while it is walked. A move into an entity's own
// skills would make a ring that owns itself, and a group is no skill.
TEST_F(SkillSystemTest, CopiesAndMovesWithinOneTree) {
  // Entities in the tree below AGroup, AGroup not counted.
  std::function<int(TQuorvelSkillGroup*)> below = [&](TQuorvelSkillGroup* AGroup) {
    int n = 0;
    for (int i = 0; i < AGroup->Skills()->Count(); ++i) n += 1 + below(AGroup->Skills()->Items(i));
    return n;
  };
  struct Case {
    const char* Name;
    // Acts on group -> top -> sub -> leaf (and top's sibling); answers the entities expected
    // below the group afterwards.
    std::function<int(TQuorvelSkillGroup*, TQuorvelSkill*, TQuorvelSkill*, TQuorvelSkill*)> Go;
  };
  const Case cases[] = {
      {"skills from a sub-skill's", [](auto*, auto* top, auto* sub, auto*) {
         top->SetSkills(sub->Skills());  // top: a copy of leaf
         return 2 + 1;
       }},
      {"skills from its group's", [](auto* group, auto* top, auto*, auto*) {
         top->SetSkills(group->Skills());  // top: copies of itself (3 deep) and the sibling
         return 2 + 3 + 1;
       }},
      {"a sub-skill copied onto it", [](auto*, auto* top, auto* sub, auto*) {
         top->Assign(sub);  // top: sub's fields, a copy of leaf
         return 2 + 1;
       }},
      {"its parent copied onto it", [](auto*, auto* top, auto* sub, auto*) {
         sub->Assign(top);  // sub: top's fields and a copy of sub and leaf
         return 2 + 1 + 2;
       }},
      {"itself copied onto it", [](auto*, auto* top, auto*, auto*) {
         top->Assign(top);
         return 4;
       }},
      {"moved into its own skills", [](auto*, auto* top, auto*, auto* leaf) {
         EXPECT_THROW(top->SetCollection(leaf->Skills()), EListError);
         return 4;
       }},
      {"a group moved among skills", [](auto* group, auto*, auto*, auto* leaf) {
         TQuorvelSkillGroup* other = group->GetSkillSystem()->AddGroup();
         EXPECT_THROW(other->SetCollection(leaf->Skills()), EListError);
         EXPECT_EQ(other->GetCollection(), group->GetSkillSystem()->Groups());
         return 4;
       }},
      // Saved as a skill among the groups, it would read back as a plain group.
      {"a skill moved among the groups", [](auto* group, auto* top, auto*, auto*) {
         TQuorvelSkillSystem* system = group->GetSkillSystem();
         const int groups = system->Groups()->Count();
         EXPECT_THROW(top->SetCollection(system->Groups()), EListError);
         EXPECT_EQ(top->GetCollection(), group->Skills());
         EXPECT_EQ(top->GetIndex(), 0);
         EXPECT_EQ(system->Groups()->Count(), groups);
         EXPECT_THROW(New<TQuorvelSkill>(system->Groups()), EListError);  // made there
         EXPECT_EQ(system->Groups()->Count(), groups);
         return 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuorvelSkillGroup* group = System->AddGroup();
    TQuorvelSkill* top = group->AddSkill();
    TQuorvelSkill* sub = top->AddSkill();
    TQuorvelSkill* leaf = sub->AddSkill();
    group->AddSkill();
    top->SetLevel(1);
    sub->SetLevel(2);
    leaf->SetLevel(3);
    const int expected = c.Go(group, top, sub, leaf);
    EXPECT_EQ(below(group), expected);
    System->RemoveGroup(group);
  }
}

// Every road by which a skill leaves its system: its group or an ancestor freed through the
// collections, the system's setters or a "load game", detached, or moved into another system that
// is then freed. Its pending level-ups (and those handing on to it) go with it, whether they still
// wait in the worker's list or were already handed to the main thread; the others finish.
struct Road {
  const char* Name;
  bool KeeperStays;  // the group holding the surviving skills outlives the road
  std::function<void(TQuorvelSkillSystem*& ASystem, TQuorvelSkillGroup* ADoomed, TQuorvelSkill* ATop)> Go;
};

void PrintTo(const Road& ARoad, std::ostream* AOut) { *AOut << ARoad.Name; }

using testkit::LoadText;

const Road Roads[] = {
    {"RemoveGroup", true, [](auto*& s, auto* g, auto*) { s->RemoveGroup(g); }},
    {"GroupsDelete", true, [](auto*& s, auto* g, auto*) { s->Groups()->Delete(g->GetIndex()); }},
    {"FreeGroup", true, [](auto*&, auto* g, auto*) { Free(g); }},
    {"GroupDetachedThenFreed", true,
     [](auto*&, auto* g, auto*) {
       g->SetCollection(nullptr);
       Free(g);
     }},
    {"GroupMovedToAnotherSystemThenFreed", true,
     [](auto*&, auto* g, auto*) {
       TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
       g->SetCollection(other->Groups());
     }},
    {"GroupsClear", false, [](auto*& s, auto*, auto*) { s->Groups()->Clear(); }},
    {"SetGroups", false,
     [](auto*& s, auto*, auto*) {
       TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
       other->AddGroup()->AddSkill();
       s->SetGroups(other->Groups());
     }},
    {"LoadGame", false,
     [](auto*& s, auto*, auto*) {
       s->Groups()->Clear();
       LoadText(s, "<?xml version=\"1.0\"?><skillsystem><groups><group><skills><skill/></skills></group></groups>"
                   "</skillsystem>");
     }},
    {"SkillsDelete", true, [](auto*&, auto* g, auto* top) { g->Skills()->Delete(top->GetIndex()); }},
    {"SkillsClear", true, [](auto*&, auto* g, auto*) { g->Skills()->Clear(); }},
    {"SetSkills", true,
     [](auto*&, auto* g, auto*) {
       TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
       g->SetSkills(other->AddGroup()->Skills());
     }},
    {"FreeSkill", true, [](auto*&, auto*, auto* top) { Free(top); }},
    {"SkillDetachedThenFreed", true,
     [](auto*&, auto*, auto* top) {
       top->SetCollection(nullptr);
       Free(top);
     }},
    {"SkillMovedToAnotherSystemThenFreed", true,
     [](auto*&, auto*, auto* top) {
       TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
       top->SetCollection(other->AddGroup()->Skills());
     }},
    {"FreeSystem", false, [](auto*& s, auto*, auto*) { FreeAndNil(s); }},
};

class SkillRoadsTest : public SkillSystemTest, public ::testing::WithParamInterface<std::tuple<Road, bool>> {};

TEST_P(SkillRoadsTest, LeavingSkillsTakeTheirLevelUps) {
  const auto& [road, handedOver] = GetParam();
  TQuorvelSkillGroup* doomed = System->AddGroup();
  TQuorvelSkill* top = doomed->AddSkill();
  TQuorvelSkill* sub = top->AddSkill();
  TQuorvelSkill* pointer = Group->AddSkill();  // hands on to a skill that goes: levels all the same
  TQuorvelSkill* keeper = Group->AddSkill();
  for (TQuorvelSkill* s : {top, sub, pointer, keeper}) {
    s->SetMaxLevel(-1);  // every start is a process
    s->SetLevelingTime(0);
  }
  // In this order in the list: the keeper's is handed over last. All four are started in one
  // pass, so that they are handed over in one.
  ASSERT_TRUE(WaitFirstPass());
  ASSERT_NE(top->StartLevelingUp(nullptr), nullptr);
  ASSERT_NE(sub->StartLevelingUp(nullptr), nullptr);
  ASSERT_NE(pointer->StartLevelingUp(sub), nullptr);
  ASSERT_NE(keeper->StartLevelingUp(nullptr), nullptr);
  // The worker then waits inside the hand-off of the first.
  if (handedOver) {
    ASSERT_TRUE(WaitTakenOut());
  }

  road.Go(System, doomed, top);
  if (!System) return;
  // Added last, finished last: once it is applied every earlier process was dealt with.
  TQuorvelSkill* probe = System->AddGroup()->AddSkill();
  probe->SetLevelingTime(0);
  ASSERT_NE(probe->StartLevelingUp(nullptr), nullptr);
  ASSERT_TRUE(Pump([&] { return probe->Level() == 1; }));
  EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
  if (road.KeeperStays) {
    EXPECT_EQ(keeper->Level(), 1);
    EXPECT_EQ(pointer->Level(), 1);
  }
}


// A program's skill whose level-up runs its own handler on the main thread (where a program
// might show a window, run a message pass, or tear down the game it belongs to).
class THandlerSkill : public TQuorvelSkill {
public:
  using TQuorvelSkill::TQuorvelSkill;
  static inline std::function<void(THandlerSkill*)> OnFinish;
  void FinishLeveling(TQuorvelSkillProcess* AProcess) override {
    TQuorvelSkill::FinishLeveling(AProcess);
    if (OnFinish) OnFinish(this);  // may free this skill: nothing after it
  }
};

// The worker waits for the hand-off it gave the main thread, and freeing the system waits for
// the worker: a level-up handler that frees the system (or what owns it) must neither hang
// nor leave the worker touching what went. Another level-up asked for from the handler is
// served as any other.
TEST_F(SkillSystemTest, DISABLED_LevelUpHandlersThatFreeOrRestartTheirSystem) {
  struct TRoad {
    const char* Name;
    std::function<void(THandlerSkill*, TComponent* AOwner, TQuorvelSkillSystem* ASystem)> Act;
    bool SystemGoes;
  };
  const TRoad roads[] = {
      {"frees the system", [](auto*, auto*, auto* s) { Free(s); }, true},
      {"frees the system's owner", [](auto*, auto* o, auto*) { Free(o); }, true},
      {"levels up again", [](auto* k, auto*, auto*) { EXPECT_NE(k->StartLevelingUp(nullptr), nullptr); }, false},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.Name);
    const TWatched<TComponent> owner(New<TComponent>(nullptr));
    auto* system = New<TQuorvelSkillSystem>(owner);
    const TWatched<TQuorvelSkillSystem> alive(system);
    auto* skill = New<THandlerSkill>(system->AddGroup()->Skills());
    skill->SetMaxLevel(-1);
    skill->SetLevelingTime(0);
    int finished = 0;
    THandlerSkill::OnFinish = [&](THandlerSkill* ASkill) {
      if (++finished == 1) road.Act(ASkill, owner, system);
    };
    ASSERT_NE(skill->StartLevelingUp(nullptr), nullptr);
    const int wanted = road.SystemGoes ? 1 : 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (finished < wanted && std::chrono::steady_clock::now() < deadline) {
      CheckSynchronize();
      Time.AdvanceMs(50);
      std::this_thread::yield();
    }
    EXPECT_EQ(finished, wanted);
    EXPECT_EQ(bool(alive), !road.SystemGoes);
    if (!road.SystemGoes) {
      EXPECT_EQ(skill->Level(), 2);
    }
    THandlerSkill::OnFinish = nullptr;
    Free(owner);
  }
}

// A program's skill whose curve runs its own hook while a level-up is being started.
class TCurveHookSkill : public TQuorvelSkill {
public:
  using TQuorvelSkill::TQuorvelSkill;
  static inline std::function<void(TCurveHookSkill*)> OnValue;
  float CalcNextValue(int32_t ALevel, float AValue, float AFactor) const override {
    const float next = TQuorvelSkill::CalcNextValue(ALevel, AValue, AFactor);
    if (OnValue) std::exchange(OnValue, nullptr)(const_cast<TCurveHookSkill*>(this));
    return next;
  }
};

// The curve is asked while the level-up is made: what it freed or moved is not what the new
// level-up names, nor where it goes.
TEST_F(SkillSystemTest, CurveHooksThatFreeOrMoveWhatALevelUpNames) {
  struct Case {
    const char* Name;
    std::function<void(TCurveHookSkill*, TQuorvelSkill* ADest, TQuorvelSkillSystem*& ASystem, TQuorvelSkillSystem* AOther)> Act;
    int Pending, PendingOther;  // afterwards, in the system (when it stays) and the other
    bool HandsOn;               // the one pending hands on to the destination
  };
  const Case cases[] = {
      {"frees the skill", [](auto* k, auto*, auto*&, auto*) { Free(k); }, 0, 0, false},
      {"frees its group", [](auto* k, auto*, auto*&, auto*) { Free(k->GetGroup()); }, 0, 0, false},
      {"frees the destination", [](auto*, auto* d, auto*&, auto*) { Free(d); }, 1, 0, false},
      {"frees the system", [](auto*, auto*, auto*& s, auto*) { FreeAndNil(s); }, 0, 0, false},
      {"moves the skill to another system", [](auto* k, auto*, auto*&, auto* o) { k->SetCollection(o->AddGroup()->Skills()); },
       0, 1, true},
      {"does nothing", [](auto*, auto*, auto*&, auto*) {}, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!System) {
      System = New<TQuorvelSkillSystem>(nullptr);
      Group = System->AddGroup();
    }
    TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
    TQuorvelSkillGroup* group = System->AddGroup();
    auto* skill = New<TCurveHookSkill>(group->Skills());
    skill->SetMaxLevel(-1);  // never hands on at once
    TQuorvelSkill* dest = Group->AddSkill();
    TCurveHookSkill::OnValue = [&](TCurveHookSkill* ASkill) { c.Act(ASkill, dest, System, other.get()); };
    skill->StartLevelingUp(dest);
    TCurveHookSkill::OnValue = nullptr;
    const TQuorvelSkillSystem* with = c.PendingOther ? other.get() : System;
    if (System) {
      EXPECT_EQ(System->Leveling()->ProcessCount(), c.Pending);
    }
    EXPECT_EQ(other->Leveling()->ProcessCount(), c.PendingOther);
    if (with && (c.Pending || c.PendingOther)) {
      std::unique_lock<std::mutex> lock;
      for (TQuorvelSkillProcess* p : with->Leveling()->LockedProcesses(lock)) {
        EXPECT_EQ(p->Skill(), skill);
        EXPECT_EQ(p->Destination(), c.HandsOn ? dest : nullptr);
        EXPECT_EQ(p->ToLevel(), 1);
      }
    }
    if (System) {
      System->Leveling()->ClearProcesses();
      System->Groups()->Clear();
      Group = System->AddGroup();
    }
  }
}

// A program's skill whose adding of a sub-skill runs its own hook, as a copy onto it does for
// every skill it copies.
// Registered, so that a copy made of its class is one too.
class TAddHookSkill : public TQuorvelSkill {
  FW_CLASS(TAddHookSkill, TQuorvelSkill)
public:
  using TQuorvelSkill::TQuorvelSkill;
  static inline std::function<void(TAddHookSkill*)> OnAdd;
  TQuorvelSkill* AddSkill() override {
    const TWatched<TQuorvelSkill> made(TQuorvelSkill::AddSkill());
    if (OnAdd) std::exchange(OnAdd, nullptr)(this);
    return made.get();
  }
};
FW_CLASS_IMPL(TAddHookSkill, "Quorvel.Tests.SkillSystem")
FW_CLASS_NO_MEMBERS(TAddHookSkill)

// A copy onto such a skill stops where the hook freed the copy's source, its target or the
// skill being copied, and otherwise copies what is there.
TEST_F(SkillSystemTest, CopiesOntoASkillWhoseAddingFreesOrChangesThem) {
  struct Case {
    const char* Name;
    bool SourceAbove;  // the source holds the target (copied through a detached copy)
    std::function<void(TAddHookSkill* ATarget, TQuorvelSkill* ASource)> Act;
    int Copied;  // skills directly below the target afterwards (-1: the target is gone)
  };
  const Case cases[] = {
      {"frees the source", false, [](auto*, auto* s) { Free(s); }, 1},
      {"frees the skill being copied", false, [](auto*, auto* s) { Free(s->Skills()->Items(0)); }, 2},
      {"frees the other skills of the source", false, [](auto*, auto* s) { s->Skills()->Clear(); }, 1},
      {"frees the target", false, [](auto* t, auto*) { Free(t); }, -1},
      {"adds to the source", false, [](auto*, auto* s) { s->AddSkill(); }, 4},
      {"does nothing", false, [](auto*, auto*) {}, 3},
      {"frees the source above", true, [](auto*, auto* s) { Free(s); }, -1},
      {"frees the target below", true, [](auto* t, auto*) { Free(t); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuorvelSkill* source = Group->AddSkill();
    for (int i = 0; i < 3; ++i) source->AddSkill()->AddSkill();
    auto* target = New<TAddHookSkill>(c.SourceAbove ? source->Skills() : Group->Skills());
    const TWatched<TAddHookSkill> alive(target);
    TAddHookSkill::OnAdd = [&](TAddHookSkill* ATarget) { c.Act(ATarget, source); };
    target->Assign(source);
    TAddHookSkill::OnAdd = nullptr;
    if (c.Copied < 0) {
      EXPECT_FALSE(alive);
    } else {
      ASSERT_TRUE(alive);
      EXPECT_EQ(target->Skills()->Count(), c.Copied);
    }
    Group->Skills()->Clear();
  }
}

// A copy between a skill and one below it goes through a detached copy of the source, of the
// source's class, whose hooks run too: one that frees that copy leaves the target as it was.
TEST_F(SkillSystemTest, ACopyWhoseDetachedSourceCopyIsFreedByItsHook) {
  auto* source = New<TAddHookSkill>(Group->Skills());
  TQuorvelSkill* below = source->AddSkill();
  below->AddSkill();
  below->SetLevel(7);
  const TWatched<TQuorvelSkill> alive(below);
  TAddHookSkill::OnAdd = [source](TAddHookSkill* AHooked) {
    if (AHooked != source) Free(AHooked);
  };
  below->Assign(source);
  TAddHookSkill::OnAdd = nullptr;
  ASSERT_TRUE(alive);
  EXPECT_EQ(below->Level(), 7);
  EXPECT_EQ(below->Skills()->Count(), 1);
  EXPECT_EQ(source->Skills()->Count(), 1);
}

// A program's skill that runs its own hook once it has written itself into a save.
class TSaveHookSkill : public TQuorvelSkill {
public:
  using TQuorvelSkill::TQuorvelSkill;
  static inline std::function<void(TSaveHookSkill*)> OnSave;
  TMz_XmlElement* ToXml(TMz_XmlElement* AParent) override {
    TMz_XmlElement* node = TQuorvelSkill::ToXml(AParent);
    if (OnSave) std::exchange(OnSave, nullptr)(this);
    return node;
  }
};

// A save walks what is there when it reaches it: skills the hook freed or added are no reason
// to miss one that stays. A group or system freed while its element is written fails the save.
TEST_F(SkillSystemTest, SavesWhoseSkillHooksFreeWhatIsBeingWritten) {
  struct Case {
    const char* Name;
    std::function<void(TSaveHookSkill*, TQuorvelSkill* APrev, TQuorvelSkill* ANext, TQuorvelSkillSystem*& ASystem)> Act;
    bool Fails;
  };
  const Case cases[] = {
      {"frees the skill before it", [](auto*, auto* p, auto*, auto*&) { Free(p); }, false},
      {"frees the skill after it", [](auto*, auto*, auto* n, auto*&) { Free(n); }, false},
      {"frees itself", [](auto* k, auto*, auto*, auto*&) { Free(k); }, false},
      {"adds a skill before it", [](auto* k, auto*, auto*, auto*&) { k->GetGroup()->Skills()->Insert(0); }, false},
      {"frees its group", [](auto* k, auto*, auto*, auto*&) { Free(k->GetGroup()); }, true},
      // Flat, there is no skill above it: nothing goes.
      {"frees the group of the skill above it",
       [](auto* k, auto*, auto*, auto*&) {
         if (auto* above = dynamic_cast<TQuorvelSkill*>(k->GetGroup())) Free(above->GetGroup());
       },
       true},
      {"frees the system", [](auto*, auto*, auto*, auto*& s) { FreeAndNil(s); }, true},
      {"does nothing", [](auto*, auto*, auto*, auto*&) {}, false},
  };
  for (const Case& c : cases) {
    for (bool nested : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (nested ? " (nested)" : ""));
      if (!System) System = New<TQuorvelSkillSystem>(nullptr);
      System->Groups()->Clear();
      TQuorvelSkillGroup* group = System->AddGroup();
      TQuorvelSkillGroup* holder = nested ? static_cast<TQuorvelSkillGroup*>(group->AddSkill()) : group;
      TQuorvelSkill* prev = holder->AddSkill();
      auto* hooked = New<TSaveHookSkill>(holder->Skills());
      hooked->AddSkill();
      TQuorvelSkill* next = holder->AddSkill();
      std::vector<TWatched<TQuorvelSkillGroup>> there;
      std::function<void(TQuorvelCustomSkillCollection*)> walk = [&](TQuorvelCustomSkillCollection* ACollection) {
        for (int i = 0; i < ACollection->Count(); ++i) {
          there.emplace_back(static_cast<TQuorvelSkillGroup*>(ACollection->GetItem(i)));
          walk(there.back()->Skills());
        }
      };
      walk(System->Groups());
      TSaveHookSkill::OnSave = [&](TSaveHookSkill* ASkill) { c.Act(ASkill, prev, next, System); };
      std::string text;
      bool failed = false;
      try {
        text = testkit::SavedText(System);
      } catch (const Exception&) {
        failed = true;
      }
      TSaveHookSkill::OnSave = nullptr;
      EXPECT_EQ(failed, c.Fails && (nested || !std::string(c.Name).ends_with("above it")));
      if (failed || !System) continue;
      // Every entity there at the start that stays is in the file.
      for (const TWatched<TQuorvelSkillGroup>& entity : there)
        if (entity) {
          EXPECT_NE(text.find(entity->GUID().ToString()), std::string::npos) << entity->GetName();
        }
    }
  }
}

TEST(SkillSystemLoops, LevelUpHandlersThatFreeOrRestartTheirSystem) {
  testkit::ExpectChildPasses("SkillSystemTest", "LevelUpHandlersThatFreeOrRestartTheirSystem");
}

INSTANTIATE_TEST_SUITE_P(, SkillRoadsTest, ::testing::Combine(::testing::ValuesIn(Roads), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "HandedOver" : "Queued");
                         });

}  // namespace
}  // namespace quorvel
