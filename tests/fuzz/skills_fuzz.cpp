// Stateful libFuzzer target for two live skill systems: the input is a sequence of operations
// (groups and skills added, removed, deleted, cleared, replaced, moved within a system and into
// the other one, renamed; level-ups started; the clock ticked and the worker's hand-offs served;
// the system saved and loaded into itself). After every step, for both systems:
//   - the tree is well formed: every item knows its collection, every collection its owner;
//   - the number of entities is the one the operations imply;
//   - every pending level-up names skills of the system's tree (no freed or foreign skill);
//   - a save loads into a fresh system whose save is the same text, and every value and factor
//     reads back as the single it was (values and factors are drawn from the whole single
//     range: any bit pattern, and the forms the writer puts in exponent form);
//   - every level-up started (or loaded) is pending until the worker's pass after its time is
//     up, and that pass applies it exactly once: the level it was started for plus one, the
//     value of the skill's curve, the activation handed on where the rules say; a level-up
//     of a skill that left its system (freed, moved away, the system freed, the list
//     cleared) is cancelled and changes nothing; one whose destination left keeps its level.
// The clock moves only while each worker waits for its next pass, so which pass applies what
// is known.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "SkillFuzz.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Watched.h"
#include "lib/game/SkillSystem.h"
#include "lib/game/XmlDocument.h"
#include "tests/support/StreamText.h"

using namespace quorvel;

namespace {

constexpr int MaxEntities = 24;

// The operations and their operands, read from the input.
class TInput {
public:
  TInput(const uint8_t* AData, size_t ASize) : FIn(AData, ASize) {}
  size_t Remaining() { return FIn.remaining_bytes(); }
  uint8_t Byte() { return FIn.ConsumeIntegral<uint8_t>(); }
  bool Bool() { return FIn.ConsumeBool(); }
  // ALow..AHigh.
  int Range(int ALow, int AHigh) { return FIn.ConsumeIntegralInRange<int>(ALow, AHigh); }

private:
  FuzzedDataProvider FIn;
};

[[noreturn]] void Broken(const char* AWhat) {
  std::fprintf(stderr, "skills_fuzz: %s\n", AWhat);
  std::abort();
}

void Walk(TQuorvelCustomSkillCollection* ACollection, std::vector<TQuorvelCustomSkillEntity*>& AOut) {
  for (TCollectionItem* item : ACollection->ItemList()) {
    if (item->GetCollection() != ACollection) Broken("an item does not know its collection");
    auto* group = dynamic_cast<TQuorvelSkillGroup*>(item);
    if (!group) Broken("an item that is no group");
    AOut.push_back(group);
    if (group->Skills()->Group() != group) Broken("skills that do not know their group");
    Walk(group->Skills(), AOut);
  }
}

std::vector<TQuorvelCustomSkillEntity*> Entities(TQuorvelSkillSystem* ASystem) {
  std::vector<TQuorvelCustomSkillEntity*> all;
  Walk(ASystem->Groups(), all);
  return all;
}

int Size(TQuorvelCustomSkillEntity* AEntity) {
  std::vector<TQuorvelCustomSkillEntity*> below;
  if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(AEntity)) Walk(group->Skills(), below);
  return 1 + int(below.size());
}

int Children(TQuorvelCustomSkillCollection* ACollection) {
  std::vector<TQuorvelCustomSkillEntity*> below;
  Walk(ACollection, below);
  return int(below.size());
}

std::string Save(TQuorvelSkillSystem* ASystem) { return testkit::SavedText(ASystem); }
void Load(TQuorvelSkillSystem* ASystem, const std::string& AText) { testkit::LoadText(ASystem, AText); }

TQuorvelSkillSystem* Still() { return fuzz::StillSkillSystem(); }

bool SameValue(float A, float B) { return A == B || (std::isnan(A) && std::isnan(B)); }

// A single from across its whole range: any bit pattern (NaN, the infinities, subnormals), or
// one the writer puts in exponent form or as a whole number beyond 32 bits.
float AnyFloat(TInput& AIn) {
  static const float Edges[] = {1e-6f, 2e-7f, 1e15f, 2e20f, -1e30f, 3e9f, 1e-5f, 1e14f,
                                std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
  if (AIn.Bool()) return Edges[AIn.Range(0, int(std::size(Edges)) - 1)];
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | AIn.Byte();
  return std::bit_cast<float>(bits);
}

void Check(TQuorvelSkillSystem* ASystem, int AExpected) {
  const std::vector<TQuorvelCustomSkillEntity*> all = Entities(ASystem);
  if (int(all.size()) != AExpected) Broken("the number of entities is not the one the operations imply");
  std::unordered_set<const TQuorvelSkill*> skills;
  for (TQuorvelCustomSkillEntity* e : all) {
    if (e->GetSkillSystem() != ASystem) Broken("an entity that does not find its system");
    if (auto* skill = dynamic_cast<TQuorvelSkill*>(e)) skills.insert(skill);
  }
  {
    std::unique_lock<std::mutex> lock;
    for (TQuorvelSkillProcess* p : ASystem->Leveling()->LockedProcesses(lock)) {
      if (!skills.count(p->Skill())) Broken("a pending level-up of a skill outside the tree");
      if (p->Destination() && !skills.count(p->Destination())) Broken("a pending level-up handing on outside the tree");
    }
  }
  const std::string first = Save(ASystem);
  TQuorvelSkillSystem* back = Still();
  try {
    Load(back, first);
  } catch (const Exception&) {
    Broken("a save that does not load");
  }
  if (const std::string second = Save(back); second != first) {
    std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
    Broken("save, load and save again changed the text");
  }
  const std::vector<TQuorvelCustomSkillEntity*> read = Entities(back);
  for (size_t i = 0; i < all.size() && i < read.size(); ++i)
    if (const auto* skill = dynamic_cast<const TQuorvelSkill*>(all[i])) {
      const auto* again = dynamic_cast<const TQuorvelSkill*>(read[i]);
      if (!again || !SameValue(again->Value(), skill->Value()) || !SameValue(again->Factor(), skill->Factor()))
        Broken("a value or factor read back as another single");
    }
}


// The skill's curve at its level, value and factor.
float NextValue(const TQuorvelSkill* ASkill) {
  const double x = double(ASkill->Level()) * double(ASkill->Factor());
  switch (ASkill->Interpolation()) {
    case TQuorvelSkillLevelInterpolation::LogarithmicInterpolation:
      return x > 0 ? float(std::log2(x)) : ASkill->Value();  // no logarithm: the value stays
    case TQuorvelSkillLevelInterpolation::ExponentialInterpolation: return float(std::exp(x));
    case TQuorvelSkillLevelInterpolation::ExponentialMinus1Interpolation: return float(std::exp(x) - 1);
    default: return float(double(ASkill->Value()) + x);
  }
}

bool CanAdvance(int32_t ALevel, int32_t AMaxLevel, const TQuorvelSkill* ADest) {
  return (AMaxLevel == 0 || (AMaxLevel > 0 && ALevel >= AMaxLevel)) && ADest && ADest->Enabled();
}

// A pending level-up as the rules see it.
struct TLevelUp {
  TQuorvelSkillSystem* System;       // whose worker holds it
  const TQuorvelSkillProcess* Process;  // identity only
  TWatched<TQuorvelSkill> Skill;
  TWatched<TQuorvelSkill> Destination;
  int32_t ToLevel;
  float NewValue;
  int32_t TotalTime;
  bool Started;
  int64_t StartTime;
};

// What the passes change of a skill.
struct TSkillState {
  int32_t Level;
  float Value;
  bool Activated;
};

class TLevelling {
public:
  explicit TLevelling(TManualClock& AClock) : FClock(AClock) {}

  static int64_t NowMs() { return int64_t(TThread::GetTickCount64()); }

  // A new system's worker makes its first pass at once: the next is due a pass interval later.
  void Adopt(TQuorvelSkillSystem* ASystem) {
    WaitForPass(ASystem, 0);
    FNextPass[ASystem] = NowMs() + TQuorvelSkillProcessThread::PassInterval;
  }

  // The system's level-ups are cancelled; with AGone the system too.
  void Cancelled(TQuorvelSkillSystem* ASystem, bool AGone) {
    if (AGone) FNextPass.erase(ASystem);
    std::erase_if(FLevelUps, [ASystem](const TLevelUp& l) { return l.System == ASystem; });
  }

  void Record(TQuorvelSkillSystem* ASystem, TQuorvelSkillProcess* AProcess) {
    Drop(AProcess);
    FLevelUps.push_back({ASystem, AProcess, AProcess->Skill(), AProcess->Destination(), AProcess->ToLevel(),
                         AProcess->NewValue(), AProcess->TotalTime(), AProcess->IsStarted(), AProcess->StartTime()});
  }

  // A level-up started by the skill (towards its first sub-skill by default): the level above
  // its own, the curve's value, its time.
  void StartedBy(TQuorvelSkillSystem* ASystem, TQuorvelSkill* ASkill, bool ADefault, TQuorvelSkill* ADest) {
    if (ADefault) ADest = ASkill->Skills()->Count() > 0 ? ASkill->Skills()->Items(0) : nullptr;
    const TSkillState before{ASkill->Level(), ASkill->Value(), ASkill->Activated()};
    const bool destActive = ADest && ADest->Activated();
    const float next = NextValue(ASkill);
    TQuorvelSkillProcess* p = ADefault ? ASkill->StartLevelingUp() : ASkill->StartLevelingUp(ADest);
    if (CanAdvance(before.Level, ASkill->MaxLevel(), ADest)) {
      // Nothing to level: the activation passes at once.
      if (p || ASkill->Level() != before.Level || !SameValue(ASkill->Value(), before.Value) ||
          (ASkill != ADest && ASkill->Activated()) || !ADest->Activated())
        Broken("a skill that can hand on did not hand on at once");
      return;
    }
    if (!p) Broken("a skill that cannot hand on started no level-up");
    if (p->Skill() != ASkill || p->Destination() != ADest || p->ToLevel() != before.Level + 1 ||
        !SameValue(p->NewValue(), next) || p->TotalTime() != ASkill->LevelingTime() || p->IsStarted())
      Broken("a level-up started for another level, value, time or skill");
    if (ASkill->Level() != before.Level || ASkill->Activated() != before.Activated || (ADest && ADest->Activated() != destActive))
      Broken("starting a level-up changed the skill");
    Record(ASystem, p);
  }

  // Loading a system's own file adds a copy of each pending level-up, in order, after them.
  void Loaded(TQuorvelSkillSystem* ASystem) {
    std::vector<TLevelUp> before;
    for (const TLevelUp& l : FLevelUps)
      if (l.System == ASystem) before.push_back(l);
    std::vector<TQuorvelSkillProcess*> pending = Pending(ASystem);
    if (pending.size() != 2 * before.size()) Broken("a load added other level-ups than the file's");
    for (size_t i = 0; i < before.size(); ++i) {
      const TLevelUp& was = before[i];
      if (pending[i] != was.Process) Broken("a load changed the level-ups pending before");
      TQuorvelSkillProcess* copy = pending[before.size() + i];
      if (copy->ToLevel() != was.ToLevel || !SameValue(copy->NewValue(), was.NewValue) || copy->TotalTime() != was.TotalTime)
        Broken("a loaded level-up differs from the saved one");
      // The time elapsed carries over (a start this very millisecond reads as not started).
      const bool elapsed = was.Started && NowMs() > was.StartTime;
      if (elapsed && (!copy->IsStarted() || copy->StartTime() != was.StartTime))
        Broken("a loaded level-up lost the time it had run");
      if (!was.Started && copy->IsStarted()) Broken("a level-up not started loaded as started");
      if ((was.Destination != nullptr) != (copy->Destination() != nullptr))
        Broken("a loaded level-up hands on where the saved one did not");
      Record(ASystem, copy);
    }
  }

  // After a step: every level-up whose skill is still in its system's tree is pending there,
  // every other one is gone, and one whose destination left hands on to nothing.
  void Check(TQuorvelSkillSystem* ASystem, const std::unordered_set<const TQuorvelSkill*>& ASkills) {
    std::vector<TQuorvelSkillProcess*> pending = Pending(ASystem);
    for (auto it = FLevelUps.begin(); it != FLevelUps.end();) {
      if (it->System != ASystem) {
        ++it;
        continue;
      }
      const bool stays = it->Skill && ASkills.count(it->Skill);
      if (it->Destination && !ASkills.count(it->Destination)) it->Destination = nullptr;
      auto found = std::find(pending.begin(), pending.end(), it->Process);
      if (!stays) {
        if (found != pending.end()) Broken("a level-up of a skill that left its system is still pending");
        it = FLevelUps.erase(it);
        continue;
      }
      if (found == pending.end()) Broken("a level-up was dropped while its skill stayed");
      if ((*found)->Destination() != it->Destination.get()) Broken("a pending level-up hands on elsewhere");
      if ((*found)->IsStarted() != it->Started || (it->Started && (*found)->StartTime() != it->StartTime))
        Broken("a pending level-up started at another time than the worker's pass");
      ++it;
    }
    for (TQuorvelSkillProcess* p : pending) {
      bool known = false;
      for (const TLevelUp& l : FLevelUps) known = known || l.Process == p;
      if (!known) Broken("a level-up nobody started");
    }
  }

  // The clock moves AMs; each worker due makes its pass (the hand-offs served meanwhile),
  // which applies, in list order, the level-ups whose time is up, and starts the new ones.
  void Tick(int64_t AMs, const std::vector<TQuorvelSkillSystem*>& ASystems,
            const std::vector<TQuorvelSkill*>& ASkills) {
    std::map<const TQuorvelSkill*, TSkillState> want;
    for (TQuorvelSkill* s : ASkills) want[s] = {s->Level(), s->Value(), s->Activated()};
    std::vector<std::pair<TQuorvelSkillSystem*, uint64_t>> due;
    for (TQuorvelSkillSystem* system : ASystems) due.emplace_back(system, system->Leveling()->Passes());
    FClock.AdvanceMs(AMs);
    const int64_t now = NowMs();
    for (const auto& [system, passes] : due) {
      if (now < FNextPass[system]) continue;
      WaitForPass(system, passes);
      FNextPass[system] = now + TQuorvelSkillProcessThread::PassInterval;
      for (auto it = FLevelUps.begin(); it != FLevelUps.end();) {
        if (it->System != system) {
          ++it;
          continue;
        }
        if (!it->Started) {
          it->Started = true;
          it->StartTime = now;
        } else if (now - it->StartTime >= it->TotalTime) {
          TSkillState& skill = want[it->Skill];
          skill.Level = it->ToLevel;
          skill.Value = it->NewValue;
          if (CanAdvance(skill.Level, it->Skill->MaxLevel(), it->Destination)) {
            skill.Activated = false;
            want[it->Destination].Activated = true;
          }
          it = FLevelUps.erase(it);
          continue;
        }
        ++it;
      }
    }
    for (TQuorvelSkill* s : ASkills) {
      const TSkillState& w = want[s];
      if (s->Level() != w.Level || !SameValue(s->Value(), w.Value) || s->Activated() != w.Activated) {
        std::fprintf(stderr, "skill level %d value %g activated %d; want %d %g %d\n", s->Level(), double(s->Value()),
                     int(s->Activated()), w.Level, double(w.Value), int(w.Activated));
        Broken("a pass did not apply exactly the level-ups whose time was up");
      }
    }
  }

private:
  void Drop(const TQuorvelSkillProcess* AProcess) {
    // A process freed (cancelled) and a new one made where it was.
    std::erase_if(FLevelUps, [AProcess](const TLevelUp& l) { return l.Process == AProcess; });
  }

  static std::vector<TQuorvelSkillProcess*> Pending(TQuorvelSkillSystem* ASystem) {
    std::unique_lock<std::mutex> lock;
    return ASystem->Leveling()->LockedProcesses(lock);
  }

  static void WaitForPass(TQuorvelSkillSystem* ASystem, uint64_t APassesBefore) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ASystem->Leveling()->Passes() <= APassesBefore) {
      CheckSynchronize();
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > deadline) Broken("a worker due for its pass did not make it");
    }
  }

  TManualClock& FClock;
  std::map<const TQuorvelSkillSystem*, int64_t> FNextPass;
  std::vector<TLevelUp> FLevelUps;
};

std::vector<TQuorvelSkill*> SkillsOf(TQuorvelSkillSystem* ASystem) {
  std::vector<TQuorvelSkill*> skills;
  for (TQuorvelCustomSkillEntity* e : Entities(ASystem))
    if (auto* skill = dynamic_cast<TQuorvelSkill*>(e)) skills.push_back(skill);
  return skills;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  TInput in(data, size);
  TManualClock clock;
  SetClock(&clock);
  auto reset = Finally([] { ResetClock(); });
  TOwned<TQuorvelSkillSystem> system(New<TQuorvelSkillSystem>(nullptr));
  TOwned<TQuorvelSkillSystem> other(New<TQuorvelSkillSystem>(nullptr));
  TLevelling levelling(clock);
  levelling.Adopt(system.get());
  levelling.Adopt(other.get());
  int expected = 0, expectedOther = 0;
  for (int step = 0; step < 32 && in.Remaining() > 0; ++step) {
    const std::vector<TQuorvelCustomSkillEntity*> all = Entities(system.get());
    auto pick = [&]() -> TQuorvelCustomSkillEntity* {
      const size_t i = in.Byte() % (all.size() + 1);  // the last choice is none
      return i < all.size() ? all[i] : nullptr;
    };
    auto pickSkill = [&]() { return dynamic_cast<TQuorvelSkill*>(pick()); };
    switch (in.Range(0, 19)) {
      case 0:
        if (expected < MaxEntities) {
          TQuorvelSkillGroup* group = system->AddGroup();
          ++expected;
          for (int i = 0; i + 1 < system->Groups()->Count(); ++i)
            if (system->Groups()->Items(i)->GetName() == group->GetName()) Broken("a drawn group name a sibling has");
        }
        break;
      case 1:
        if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(pick()); group && expected < MaxEntities) {
          TQuorvelSkill* skill = group->AddSkill();
          ++expected;
          for (int i = 0; i + 1 < group->Skills()->Count(); ++i)
            if (group->Skills()->Items(i)->GetName() == skill->GetName()) Broken("a drawn skill name a sibling has");
        }
        break;
      case 2:
        if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(pick())) {
          if (group->GetCollection() == system->Groups()) expected -= Size(group);
          system->RemoveGroup(group);
        }
        break;
      case 3:
        if (TQuorvelCustomSkillEntity* e = pick()) {
          expected -= Size(e);
          e->GetCollection()->Delete(e->GetIndex());
        }
        break;
      case 4:
        if (TQuorvelCustomSkillEntity* e = pick()) {
          expected -= Size(e);
          Free(e);
        }
        break;
      case 5:
        if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(pick())) {
          expected -= Size(group) - 1;
          group->Skills()->Clear();
        } else {
          system->Groups()->Clear();
          expected = 0;
        }
        break;
      case 6: {
        // Skills replaced by a copy of any skills of the tree, its own ancestors' and
        // descendants' among them.
        auto* dest = dynamic_cast<TQuorvelSkillGroup*>(pick());
        auto* source = dynamic_cast<TQuorvelSkillGroup*>(pick());
        if (!dest || !source) break;
        const int added = Children(source->Skills());
        const int gone = Size(dest) - 1;
        if (expected - gone + added > MaxEntities * 2) break;
        dest->SetSkills(source->Skills());
        if (dest != source) expected += added - gone;
        break;
      }
      case 7: {
        // One entity copied onto another.
        TQuorvelCustomSkillEntity* dest = pick();
        TQuorvelCustomSkillEntity* source = pick();
        if (!dest || !source) break;
        const int change = Size(source) - Size(dest);
        if (expected + change > MaxEntities * 2) break;
        dest->Assign(source);
        if (dest != source) expected += change;
        break;
      }
      case 8: {
        // Moved into any collection of the tree, or out of it and freed. Not a skill among the
        // groups: it would be saved as a skill and read back as a group, as the file reads
        // every child of "groups" as a group.
        TQuorvelCustomSkillEntity* e = pick();
        if (!e) break;
        TQuorvelCustomSkillEntity* target = pick();
        TCollection* into = nullptr;
        if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(target)) into = group->Skills();
        else if (in.Bool()) into = system->Groups();
        TCollection* from = e->GetCollection();
        const int index = e->GetIndex();
        try {
          e->SetCollection(into);
        } catch (const Exception&) {
          // Refused (another kind of collection, a skill among the groups, its own skills):
          // nothing changed.
          if (e->GetCollection() != from || e->GetIndex() != index) Broken("a refused move changed the tree");
          break;
        }
        if (into == system->Groups() && dynamic_cast<TQuorvelSkill*>(e)) Broken("a skill among the groups");
        if (!into) {
          expected -= Size(e);
          Free(e);
        }
        break;
      }
      case 9:
        if (TQuorvelCustomSkillEntity* e = pick()) {
          static const char* const Prefixes[] = {"Skill-", "Group-", "", "x"};
          const std::string prefix = Prefixes[in.Range(0, 3)];
          const std::string name = prefix + std::to_string(in.Range(0, 12));
          e->SetNames(in.Bool() ? system->GetCurrentLanguageId() : "de-de", name);
        }
        break;
      case 10:
        system->SetLanguage(in.Range(0, 3));
        break;
      case 11:
        if (TQuorvelSkill* skill = pickSkill()) {
          skill->SetMaxLevel(in.Range(-1, 2));
          skill->SetLevelingTime(in.Range(0, 1200));
          if (in.Range(0, 3) == 0) {
            static const float Factors[] = {1.0f, 1.5f, 0.5f, -2.0f};
            skill->SetInterpolation(TQuorvelSkillLevelInterpolation(in.Range(0, 3)));
            skill->SetFactor(Factors[in.Range(0, 3)]);
          }
          const bool towardsFirst = in.Bool();
          levelling.StartedBy(system.get(), skill, towardsFirst, towardsFirst ? nullptr : pickSkill());
        }
        break;
      case 12: {
        std::vector<TQuorvelSkill*> skills = SkillsOf(system.get());
        for (TQuorvelSkill* skill : SkillsOf(other.get())) skills.push_back(skill);
        levelling.Tick(in.Range(0, 1500), {system.get(), other.get()}, skills);
        break;
      }
      case 13: {
        // The system's own file loaded into it: its groups and pending level-ups double.
        if (expected * 2 > MaxEntities * 2) break;
        const std::string text = Save(system.get());
        Load(system.get(), text);
        expected *= 2;
        levelling.Loaded(system.get());
        break;
      }
      case 14: {
        // A "load game": the groups of a saved copy replace the present ones.
        TQuorvelSkillSystem* copy = Still();
        Load(copy, Save(system.get()));
        system->SetGroups(copy->Groups());
        break;
      }
      case 15: {
        // Moved into the other system: a group among its groups, a skill among the skills of
        // one of its entities. Its pending level-ups stay behind, cancelled.
        TQuorvelCustomSkillEntity* e = pick();
        if (!e) break;
        const std::vector<TQuorvelCustomSkillEntity*> theirs = Entities(other.get());
        const size_t i = in.Byte() % (theirs.size() + 1);
        TCollection* into = i < theirs.size() ? static_cast<TCollection*>(static_cast<TQuorvelSkillGroup*>(theirs[i])->Skills())
                                              : other->Groups();
        const int moved = Size(e);
        if (expectedOther + moved > MaxEntities * 2) break;
        try {
          e->SetCollection(into);
        } catch (const EListError&) {
          break;  // a skill among the groups, a group among skills
        }
        expected -= moved;
        expectedOther += moved;
        break;
      }
      case 16:
        // The operations go to the other system from now on.
        std::swap(system, other);
        std::swap(expected, expectedOther);
        break;
      case 17:
        system->Leveling()->ClearProcesses();
        levelling.Cancelled(system.get(), false);
        break;
      case 19:
        // A value and a factor from across the single range.
        if (TQuorvelSkill* skill = pickSkill()) {
          skill->SetValue(AnyFloat(in));
          skill->SetFactor(AnyFloat(in));
        }
        break;
      case 18:
        // The other system goes with whatever it levels; a new one takes its place.
        levelling.Cancelled(other.get(), true);
        other.reset(New<TQuorvelSkillSystem>(nullptr));
        levelling.Adopt(other.get());
        expectedOther = 0;
        break;
    }
    Check(system.get(), expected);
    Check(other.get(), expectedOther);
    for (TQuorvelSkillSystem* s : {system.get(), other.get()}) {
      const std::vector<TQuorvelSkill*> skills = SkillsOf(s);
      levelling.Check(s, std::unordered_set<const TQuorvelSkill*>(skills.begin(), skills.end()));
    }
  }
  return 0;
}
