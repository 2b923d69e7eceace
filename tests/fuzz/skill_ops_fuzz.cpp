// Stateful libFuzzer target for two live skill systems, each held by an owner component, whose
// skills act from their hooks as a program's would. The operations: groups and skills added
// (plain skills, and the run's own skill class), freed, moved within a system, into the other
// one or out, collections cleared, groups removed, entities copied onto each other; level-ups
// started (towards the first sub-skill, any skill of either system, or nothing); a system
// saved and loaded into itself, into the other one or as a "load game"; the pending list
// cleared; a system or its owner freed (a new one takes the slot at the next step); the
// clock moved to the next worker's pass, whose hand-offs the main thread serves; a message
// pass. The input also decides what each hook of the run's skills does in turn (start,
// value, activation, finish, adding a sub-skill, writing itself into a save), the hooked
// skill included: any operation but the clock, mostly nothing.
// After every step, for every live system:
//   - the tree is well formed and every entity finds its system;
//   - every pending level-up names a skill of the system's tree, and hands on to nothing or
//     to a live skill (no freed or foreign skill pending);
//   - a level-up pending at the step before whose skill stayed, in a step where nothing left
//     or was cleared, is still pending unless the pass applied it (none lost).
// And while a pass hands a level-up to a skill: it was pending in that system at the step
// before and is applied once, its skill is still in that system's tree (one that left was
// cancelled), and its destination is live. Every wait for a worker is bounded: a hang fails.
// Only one worker is due at a time (their passes never fall on one clock time), so which
// handler runs when follows from the input alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "SkillFuzz.h"
#include "framework/classes/Component.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Watched.h"
#include "lib/game/SkillSystem.h"
#include "tests/support/StreamText.h"

using namespace quorvel;

namespace {
namespace skill_ops {

void Fail(int ALine, const char* AWhat) {
  std::fprintf(stderr, "skill_ops: the check in line %d failed: %s\n", ALine, AWhat);
  std::abort();
}
#define SKILL_OPS_CHECK(x, what) ((x) ? void() : Fail(__LINE__, what))

constexpr int MaxEntities = 40;  // across both systems, for the operations that add
constexpr int SlotCount = 2;

// A program's skill: every hook does its work and then what the input says.
class TSkillOpsSkill : public TQuorvelSkill {
  FW_CLASS(TSkillOpsSkill, TQuorvelSkill)
public:
  using TQuorvelSkill::TQuorvelSkill;
  using TQuorvelSkill::StartLevelingUp;
  TQuorvelSkillProcess* StartLevelingUp(TQuorvelSkill* ADest) override;
  void FinishLeveling(TQuorvelSkillProcess* AProcess) override;
  bool ApplyLevel(int32_t ALevel, float AValue, TQuorvelSkill* ADest) override;
  float CalcNextValue(int32_t ALevel, float AValue, float AFactor) const override;
  TQuorvelSkill* AddSkill() override;
  TMz_XmlElement* ToXml(TMz_XmlElement* AParent) override;
};
FW_CLASS_IMPL(TSkillOpsSkill, "Quorvel.Fuzz.SkillOps")
FW_CLASS_NO_MEMBERS(TSkillOpsSkill)

void Walk(TQuorvelCustomSkillCollection* ACollection, std::vector<TQuorvelCustomSkillEntity*>& AOut) {
  for (TCollectionItem* item : ACollection->ItemList()) {
    SKILL_OPS_CHECK(item->GetCollection() == ACollection, "an item that does not know its collection");
    auto* group = dynamic_cast<TQuorvelSkillGroup*>(item);
    SKILL_OPS_CHECK(group, "an item that is no group");
    AOut.push_back(group);
    SKILL_OPS_CHECK(group->Skills()->Group() == group, "skills that do not know their group");
    Walk(group->Skills(), AOut);
  }
}

std::vector<TQuorvelCustomSkillEntity*> Entities(TQuorvelSkillSystem* ASystem) {
  std::vector<TQuorvelCustomSkillEntity*> all;
  if (ASystem) Walk(ASystem->Groups(), all);
  return all;
}

std::unordered_set<const TQuorvelSkill*> SkillsOf(TQuorvelSkillSystem* ASystem) {
  std::unordered_set<const TQuorvelSkill*> skills;
  for (TQuorvelCustomSkillEntity* e : Entities(ASystem))
    if (auto* skill = dynamic_cast<TQuorvelSkill*>(e)) skills.insert(skill);
  return skills;
}

int Size(TQuorvelCustomSkillEntity* AEntity) {
  std::vector<TQuorvelCustomSkillEntity*> below;
  if (auto* group = dynamic_cast<TQuorvelSkillGroup*>(AEntity)) Walk(group->Skills(), below);
  return 1 + int(below.size());
}

TQuorvelSkillSystem* Still() { return fuzz::StillSkillSystem(); }

struct TSlot {
  TWatched<TComponent> Owner;
  TWatched<TQuorvelSkillSystem> System;
  int64_t NextPass = 0;  // on the clock, in ms: when its worker is due
};

// A level-up pending at the end of a step.
struct TPending {
  TWatched<TQuorvelSkillSystem> System;
  TWatched<TQuorvelSkill> Skill;
  bool Hooked = false;    // the run's skill: its finish is seen
  bool Finished = false;  // handed to it since
};

struct TRun {
  TRun(FuzzedDataProvider& AIn, TManualClock& AClock) : In(AIn), Clock(AClock) {}
  FuzzedDataProvider& In;
  TManualClock& Clock;
  TSlot Slots[SlotCount];
  int Depth = 0;
  bool Shaken = false;  // something left a tree, or a pending list was cleared, in this step
  std::map<const TQuorvelSkillProcess*, TPending> Pending;

  static int64_t NowMs() { return int64_t(TThread::GetTickCount64()); }

  // Every entity of both systems, in tree order: an input picks by that order, never by address.
  std::vector<TQuorvelCustomSkillEntity*> All() {
    std::vector<TQuorvelCustomSkillEntity*> all;
    for (TSlot& slot : Slots)
      for (TQuorvelCustomSkillEntity* e : Entities(slot.System)) all.push_back(e);
    return all;
  }
  TQuorvelCustomSkillEntity* PickEntity() {
    const std::vector<TQuorvelCustomSkillEntity*> all = All();
    const size_t i = In.ConsumeIntegralInRange<size_t>(0, all.size());  // the last choice is none
    return i < all.size() ? all[i] : nullptr;
  }
  TQuorvelSkill* PickSkill() {
    std::vector<TQuorvelSkill*> skills;
    for (TQuorvelCustomSkillEntity* e : All())
      if (auto* skill = dynamic_cast<TQuorvelSkill*>(e)) skills.push_back(skill);
    const size_t i = In.ConsumeIntegralInRange<size_t>(0, skills.size());  // the last choice is none
    return i < skills.size() ? skills[i] : nullptr;
  }
  TQuorvelSkillGroup* PickGroup() { return dynamic_cast<TQuorvelSkillGroup*>(PickEntity()); }
  TSlot& PickSlot() { return Slots[In.ConsumeIntegralInRange(0, SlotCount - 1)]; }
  TSlot* SlotOf(const TQuorvelSkillSystem* ASystem) {
    for (TSlot& slot : Slots)
      if (ASystem && slot.System.get() == ASystem) return &slot;
    return nullptr;
  }
  // The hooked skill's system, or one of the input's choice.
  TQuorvelSkillSystem* SystemFor(TQuorvelSkill* ASkill) {
    if (ASkill)
      if (TQuorvelSkillSystem* s = ASkill->GetSkillSystem()) return s;
    return PickSlot().System;
  }
  int Total() { return int(All().size()); }

  static void WaitForPass(TWatched<TQuorvelSkillSystem>& ASystem, uint64_t APassesBefore) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ASystem && ASystem->Leveling()->Passes() <= APassesBefore) {
      CheckSynchronize();
      std::this_thread::yield();
      SKILL_OPS_CHECK(std::chrono::steady_clock::now() < deadline, "a worker due for its pass did not make it");
    }
  }

  // One of the run's skills, in AGroup: it levels (never hands on at once), in the next pass
  // but one after a start.
  static void Hooked(TQuorvelSkillGroup* AGroup) {
    TQuorvelSkill* skill = New<TSkillOpsSkill>(AGroup->Skills());
    skill->SetMaxLevel(-1);
    skill->SetLevelingTime(0);
  }

  // Slots left empty get a system (under their owner, or a new one), with a group holding one
  // of the run's skills. Its worker's first pass is at once: its next one is due a pass interval
  // later, never at the other worker's time.
  void Fill() {
    for (TSlot& slot : Slots) {
      if (slot.System) continue;
      for (const TSlot& other : Slots)
        if (other.System && other.NextPass == NowMs() + TQuorvelSkillProcessThread::PassInterval) Clock.AdvanceMs(1);
      if (!slot.Owner) slot.Owner = New<TComponent>(nullptr);
      slot.System = New<TQuorvelSkillSystem>(slot.Owner.get());
      Hooked(slot.System->AddGroup());
      WaitForPass(slot.System, 0);
      slot.NextPass = NowMs() + TQuorvelSkillProcessThread::PassInterval;
    }
  }

  // The worker due first makes its pass; the main thread serves its hand-offs meanwhile.
  void Tick() {
    TSlot* due = nullptr;
    for (TSlot& slot : Slots)
      if (slot.System && (!due || slot.NextPass < due->NextPass)) due = &slot;
    if (!due) return;
    const uint64_t before = due->System->Leveling()->Passes();
    if (due->NextPass > NowMs()) Clock.AdvanceMs(due->NextPass - NowMs());
    WaitForPass(due->System, before);
    if (due->System) due->NextPass = NowMs() + TQuorvelSkillProcessThread::PassInterval;
  }

  // One operation; AHooked, when given, is the skill whose hook runs.
  void Operate(int AOp, TQuorvelSkill* AHooked) {
    TQuorvelSkill* skill = AHooked && In.ConsumeBool() ? AHooked : nullptr;
    switch (AOp) {
      case 0:
        if (!skill) skill = PickSkill();
        if (skill) {
          Shaken = true;
          Free(skill);
        }
        break;
      case 1: {
        // Its group (or the skill above it), or any entity.
        TQuorvelCustomSkillEntity* e = nullptr;
        if (skill && skill->GetCollection()) e = dynamic_cast<TQuorvelCustomSkillEntity*>(skill->GetCollection()->GetOwner());
        else e = PickEntity();
        if (e) {
          Shaken = true;
          Free(e);
        }
        break;
      }
      case 2:
        if (TQuorvelSkillSystem* s = SystemFor(skill)) {
          Shaken = true;
          Free(s);
        }
        break;
      case 3:
        if (TSlot* slot = skill ? SlotOf(skill->GetSkillSystem()) : &PickSlot(); slot && slot->Owner) {
          Shaken = true;
          Free(slot->Owner.get());
        }
        break;
      case 4: {
        // Into the skills of any entity of either system, among a system's groups, or out and freed.
        TQuorvelCustomSkillEntity* e = skill ? skill : PickEntity();
        if (!e) break;
        TCollection* into = nullptr;
        if (TQuorvelSkillGroup* target = PickGroup()) into = target->Skills();
        else if (TQuorvelSkillSystem* s = PickSlot().System; s && In.ConsumeBool()) into = s->Groups();
        Shaken = true;
        e->SetCollection(into);  // a refused move raises
        if (!into) Free(e);
        break;
      }
      case 5:
        Shaken = true;
        switch (In.ConsumeIntegralInRange(0, 3)) {
          case 0:
            if (skill && skill->GetCollection()) skill->GetCollection()->Clear();
            break;
          case 1:
            if (TQuorvelSkillGroup* group = PickGroup()) group->Skills()->Clear();
            break;
          case 2:
            if (TQuorvelSkillSystem* s = SystemFor(skill)) s->Groups()->Clear();
            break;
          case 3:
            if (TQuorvelSkillSystem* s = SystemFor(skill)) s->RemoveGroup(PickGroup());
            break;
        }
        break;
      case 6: {
        if (!skill) skill = PickSkill();
        if (!skill) break;
        if (In.ConsumeBool()) {
          static const int32_t Times[] = {0, 1, 400, 600, 1200};
          skill->SetMaxLevel(In.ConsumeIntegralInRange(-1, 2));
          skill->SetLevelingTime(Times[In.ConsumeIntegralInRange<size_t>(0, std::size(Times) - 1)]);
        }
        // The process answered is not touched: a hook may have cancelled it.
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0: skill->StartLevelingUp(); break;
          case 1: skill->StartLevelingUp(PickSkill()); break;
          case 2: skill->StartLevelingUp(nullptr); break;
        }
        break;
      }
      case 7: {
        TQuorvelSkillSystem* s = SystemFor(skill);
        if (!s) break;
        const TWatched<TQuorvelSkillSystem> saved(s);
        const std::string text = testkit::SavedText(s);
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0:
            // A load adds to what is there.
            if (saved && 2 * Total() <= MaxEntities) testkit::LoadText(saved.get(), text);
            break;
          case 1: {
            TQuorvelSkillSystem* copy = Still();
            testkit::LoadText(copy, text);
            Shaken = true;
            if (saved) saved->SetGroups(copy->Groups());
            Still();
            break;
          }
          case 2:
            if (TQuorvelSkillSystem* into = PickSlot().System; into && 2 * Total() <= MaxEntities)
              testkit::LoadText(into, text);
            break;
        }
        break;
      }
      case 8:
        if (TQuorvelSkillSystem* s = SystemFor(skill)) {
          Shaken = true;
          s->Leveling()->ClearProcesses();
        }
        break;
      case 9:
        if (Total() >= MaxEntities) break;
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0:
            if (TQuorvelSkillSystem* s = SystemFor(skill)) s->AddGroup();
            break;
          case 1:
            if (TQuorvelSkillGroup* group = skill ? skill : PickGroup()) group->AddSkill();
            break;
          case 2:
            if (TQuorvelSkillGroup* group = skill ? skill : PickGroup()) Hooked(group);
            break;
        }
        break;
      case 10: {
        // One entity copied onto another, or a group's skills replaced by a copy of another's.
        TQuorvelCustomSkillEntity* dest = skill ? skill : PickEntity();
        TQuorvelCustomSkillEntity* source = PickEntity();
        if (!dest || !source || Total() + Size(source) > MaxEntities) break;
        Shaken = true;
        if (In.ConsumeBool()) {
          dest->Assign(source);
        } else if (auto* to = dynamic_cast<TQuorvelSkillGroup*>(dest)) {
          if (auto* from = dynamic_cast<TQuorvelSkillGroup*>(source)) to->SetSkills(from->Skills());
        }
        break;
      }
      case 11:
        // A handler that runs a message pass (shows a window, say).
        CheckSynchronize();
        break;
      case 12:
        Tick();
        break;
    }
  }

  // More steps move the clock and start level-ups than do anything else: a level-up takes two
  // passes of its worker.
  void Step() {
    const int op = In.ConsumeIntegralInRange(0, 19);
    Operate(op < 13 ? op : op < 17 ? 12 : 6, nullptr);
  }

  // A hook's turn: any operation but the clock's, which waits for a pass (and the pass may be
  // waiting for this very hook).
  void React(TQuorvelSkill* ASkill) { fuzz::HandlerTurn(In, Depth, 24, 11, [&](int op) { Operate(op, ASkill); }); }

  // A pass hands AProcess to ASkill.
  void Finishing(TQuorvelSkill* ASkill, TQuorvelSkillProcess* AProcess) {
    auto it = Pending.find(AProcess);
    SKILL_OPS_CHECK(it != Pending.end(), "a level-up applied that was not pending at the step before");
    SKILL_OPS_CHECK(!it->second.Finished, "a level-up applied twice");
    it->second.Finished = true;
    SKILL_OPS_CHECK(AProcess->Skill() == ASkill, "a level-up handed to another skill");
    SKILL_OPS_CHECK(it->second.System, "a level-up applied after its system went");
    SKILL_OPS_CHECK(ASkill->GetSkillSystem() == it->second.System.get() && SkillsOf(it->second.System).count(ASkill),
                    "a level-up applied to a skill that left its system");
    if (TQuorvelSkill* dest = AProcess->Destination()) {
      bool live = false;
      for (TSlot& slot : Slots) live = live || SkillsOf(slot.System).count(dest) > 0;
      SKILL_OPS_CHECK(live, "a level-up handing on to a freed skill");
    }
  }

  void Check() {
    std::unordered_set<const TQuorvelSkill*> live;
    for (TSlot& slot : Slots) {
      for (TQuorvelCustomSkillEntity* e : Entities(slot.System)) {
        SKILL_OPS_CHECK(e->GetSkillSystem() == slot.System.get(), "an entity that does not find its system");
        if (auto* s = dynamic_cast<TQuorvelSkill*>(e)) live.insert(s);
      }
    }
    std::map<const TQuorvelSkillProcess*, TPending> now;
    std::map<const TQuorvelSkillSystem*, std::unordered_set<const TQuorvelSkillProcess*>> pendingIn;
    for (TSlot& slot : Slots) {
      if (!slot.System) continue;
      const std::unordered_set<const TQuorvelSkill*> own = SkillsOf(slot.System);
      std::unique_lock<std::mutex> lock;
      for (TQuorvelSkillProcess* p : slot.System->Leveling()->LockedProcesses(lock)) {
        SKILL_OPS_CHECK(own.count(p->Skill()), "a pending level-up of a skill outside the system's tree");
        SKILL_OPS_CHECK(!p->Destination() || live.count(p->Destination()), "a pending level-up handing on to a freed skill");
        pendingIn[slot.System.get()].insert(p);
        TPending& entry = now[p];
        entry.System = slot.System.get();
        entry.Skill = p->Skill();
        entry.Hooked = dynamic_cast<TSkillOpsSkill*>(p->Skill()) != nullptr;
      }
    }
    // Nothing left and nothing was cleared: a level-up of a skill that stayed is pending still
    // or was handed to its skill.
    if (!Shaken)
      for (const auto& [process, was] : Pending)
        if (was.Hooked && !was.Finished && was.System && was.Skill && live.count(was.Skill.get()) &&
            was.Skill->GetSkillSystem() == was.System.get())
          SKILL_OPS_CHECK(pendingIn[was.System.get()].count(process), "a level-up lost while its skill stayed");
    Pending = std::move(now);
  }
};

TRun* GRun = nullptr;

// A hook's turn, unless the run is over.
void React(TQuorvelSkill* ASkill) {
  if (GRun) GRun->React(ASkill);
}

TQuorvelSkillProcess* TSkillOpsSkill::StartLevelingUp(TQuorvelSkill* ADest) {
  const TWatched<TQuorvelSkill> self(this), dest(ADest);
  React(this);
  if (!self) return nullptr;
  // A destination the hook freed is none. The process is not answered: the hook after may
  // cancel it.
  TQuorvelSkill::StartLevelingUp(dest.get());
  if (self) React(this);
  return nullptr;
}

void TSkillOpsSkill::FinishLeveling(TQuorvelSkillProcess* AProcess) {
  if (GRun) GRun->Finishing(this, AProcess);
  const TWatched<TQuorvelSkill> self(this);
  React(this);
  if (!self) return;
  TQuorvelSkill::FinishLeveling(AProcess);
  if (self) React(this);
}

bool TSkillOpsSkill::ApplyLevel(int32_t ALevel, float AValue, TQuorvelSkill* ADest) {
  const bool handedOn = TQuorvelSkill::ApplyLevel(ALevel, AValue, ADest);
  React(this);
  return handedOn;
}

float TSkillOpsSkill::CalcNextValue(int32_t ALevel, float AValue, float AFactor) const {
  const float next = TQuorvelSkill::CalcNextValue(ALevel, AValue, AFactor);
  React(const_cast<TSkillOpsSkill*>(this));
  return next;
}

TQuorvelSkill* TSkillOpsSkill::AddSkill() {
  const TWatched<TQuorvelSkill> made(TQuorvelSkill::AddSkill());
  React(this);
  return made.get();
}

TMz_XmlElement* TSkillOpsSkill::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelSkill::ToXml(AParent);
  React(this);
  return node;
}

}  // namespace skill_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skill_ops;
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  TManualClock clock;
  SetClock(&clock);
  TRun run(in, clock);
  GRun = &run;
  const auto done = Finally([&] {
    // Nothing acts any more; the systems go with their owners.
    GRun = nullptr;
    run.Depth = 2;
    for (TSlot& slot : run.Slots) {
      Free(slot.System.get());
      Free(slot.Owner.get());
    }
    Still();
    ResetClock();
  });
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
    run.Fill();
    run.Shaken = false;
    try {
      run.Step();
    } catch (const Exception&) {
      // Refused: a move into the wrong collection or its own skills, a file that names no skill, ...
    }
    run.Check();
  }
  return 0;
}
