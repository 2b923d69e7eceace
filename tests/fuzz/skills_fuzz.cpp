// Stateful libFuzzer target for two live skill systems: the input is a sequence of operations
// (groups and skills added, removed, deleted, cleared, replaced, moved within a system and into
// the other one, renamed; level-ups started; the clock ticked and the worker's hand-offs served;
// the system saved and loaded into itself). After every step, for both systems:
//   - the tree is well formed: every item knows its collection, every collection its owner;
//   - the number of entities is the one the operations imply;
//   - every pending level-up names skills of the system's tree (no freed or foreign skill);
//   - a save loads into a fresh system whose save is the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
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

// A system whose worker is stopped, emptied for each use: what it loads stays pending exactly
// as read. One for the whole run, since a thread started and joined per step would cost more
// than the step; never freed, since at exit the framework's statics it needs go first.
TQuorvelSkillSystem* Still() {
  static TQuorvelSkillSystem* const system = [] {
    TQuorvelSkillSystem* made = New<TQuorvelSkillSystem>(nullptr);
    made->Leveling()->Terminate();
    made->Leveling()->WaitFor();
    return made;
  }();
  system->Groups()->Clear();
  system->Leveling()->ClearProcesses();
  return system;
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
}

void Tick(TManualClock& AClock, int64_t AMs) {
  AClock.AdvanceMs(AMs);
  // The worker's pass runs meanwhile; hand-offs not served now are served by a later tick or
  // when the system is freed, with other operations in between.
  for (int i = 0; i < 8; ++i) {
    CheckSynchronize();
    std::this_thread::yield();
  }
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
  int expected = 0, expectedOther = 0;
  for (int step = 0; step < 32 && in.Remaining() > 0; ++step) {
    const std::vector<TQuorvelCustomSkillEntity*> all = Entities(system.get());
    auto pick = [&]() -> TQuorvelCustomSkillEntity* {
      const size_t i = in.Byte() % (all.size() + 1);  // the last choice is none
      return i < all.size() ? all[i] : nullptr;
    };
    auto pickSkill = [&]() { return dynamic_cast<TQuorvelSkill*>(pick()); };
    switch (in.Range(0, 16)) {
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
          const std::string name = std::string(Prefixes[in.Range(0, 3)]) +
                                   std::to_string(in.Range(0, 12));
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
          if (in.Bool()) skill->StartLevelingUp();
          else skill->StartLevelingUp(pickSkill());
        }
        break;
      case 12:
        Tick(clock, in.Range(0, 1500));
        break;
      case 13: {
        // The system's own file loaded into it: its groups and pending level-ups double.
        if (expected * 2 > MaxEntities * 2) break;
        const std::string text = Save(system.get());
        Load(system.get(), text);
        expected *= 2;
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
    }
    Check(system.get(), expected);
    Check(other.get(), expectedOther);
  }
  return 0;
}
