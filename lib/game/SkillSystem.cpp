#include "lib/game/SkillSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "framework/classes/Filer.h"
#include "framework/io/Json.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Random.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"
#include "lib/game/GeneratedNames.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelCustomSkillCollection, "Quorvel.Utils.SkillSystem")
FW_CLASS_NO_MEMBERS(TQuorvelCustomSkillCollection)
FW_CLASS_IMPL(TQuorvelSkillGroupCollection, "Quorvel.Utils.SkillSystem")
FW_CLASS_NO_MEMBERS(TQuorvelSkillGroupCollection)
FW_CLASS_IMPL(TQuorvelSkillCollection, "Quorvel.Utils.SkillSystem")
FW_CLASS_NO_MEMBERS(TQuorvelSkillCollection)
FW_CLASS_IMPL(TQuorvelCustomSkillEntity, "Quorvel.Utils.SkillSystem")
FW_CLASS_IMPL(TQuorvelSkillGroup, "Quorvel.Utils.SkillSystem")
FW_CLASS_IMPL(TQuorvelSkill, "Quorvel.Utils.SkillSystem")
FW_CLASS_IMPL(TQuorvelSkillSystem, "Quorvel.Utils.SkillSystem")

void TQuorvelCustomSkillEntity::Register(ClassBuilder<TQuorvelCustomSkillEntity>& b) {
  b.Prop("Enabled", &Self::Enabled, &Self::SetEnabled)
      .Prop("Icon", &Self::Icon, &Self::SetIcon)
      .Prop("Position", &Self::PositionObject, &Self::SetPositionObject);
}
void TQuorvelSkillGroup::Register(ClassBuilder<TQuorvelSkillGroup>& b) {
  b.Prop("Skills", &Self::Skills, &Self::SetSkills);
}
void TQuorvelSkill::Register(ClassBuilder<TQuorvelSkill>& b) {
  b.Prop("Activated", &Self::Activated, &Self::SetActivated)
      .Prop("Value", &Self::Value, &Self::SetValue)
      .Prop("Factor", &Self::Factor, &Self::SetFactor)
      .Prop("Interpolation", &Self::Interpolation, &Self::SetInterpolation)
      .Prop("Level", &Self::Level, &Self::SetLevel)
      .Prop("MaxLevel", &Self::MaxLevel, &Self::SetMaxLevel)
      .Prop("LevelingTime", &Self::LevelingTime, &Self::SetLevelingTime)
      .Prop("Data", &Self::Data, &Self::SetData);
}
void TQuorvelSkillSystem::Register(ClassBuilder<TQuorvelSkillSystem>& b) {
  b.Prop("Language", &Self::Language, &Self::SetLanguage).Prop("Groups", &Self::Groups, &Self::SetGroups);
}

// --- collections ---------------------------------------------------------------------------

std::string TQuorvelCustomSkillCollection::FreeName(const std::string& APrefix) {
  TQuorvelSkillSystem* system = SkillSystem();
  const std::string language = system ? system->GetCurrentLanguageId() : LanguageIdToCode(0);
  if (!FNamesKept || language != FNamesLanguage) {
    FNames.Clear();
    for (TCollectionItem* item : ItemList())
      if (auto* entity = dynamic_cast<TQuorvelCustomSkillEntity*>(item)) FNames.Set(item, entity->GetNames(language));
    FNamesLanguage = language;
    FNamesKept = true;
  }
  return FNames.Generate(APrefix, 10000);
}

void TQuorvelCustomSkillCollection::NameChanged(TQuorvelCustomSkillEntity* AItem) {
  if (FNamesKept) FNames.Set(static_cast<TCollectionItem*>(AItem), AItem->GetNames(FNamesLanguage));
}

void TQuorvelCustomSkillCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  TOwnedCollection::Notify(Item, Action);
  if (Action == cnAdded) {
    if (auto* entity = dynamic_cast<TQuorvelCustomSkillEntity*>(Item)) NameChanged(entity);
  } else if (Action == cnExtracting) {
    FNames.Forget(Item);
  }
}

TQuorvelSkillGroupCollection::TQuorvelSkillGroupCollection(TQuorvelSkillSystem* AOwner)
    : TQuorvelCustomSkillCollection(AOwner, TQuorvelSkillGroup::StaticClass()) {}

TQuorvelSkillSystem* TQuorvelSkillGroupCollection::SkillSystem() const {
  return dynamic_cast<TQuorvelSkillSystem*>(GetOwner());
}

TQuorvelSkillGroup* TQuorvelSkillGroupCollection::Items(int AIndex) const {
  return static_cast<TQuorvelSkillGroup*>(GetItem(AIndex));
}

TQuorvelSkillCollection::TQuorvelSkillCollection(TQuorvelSkillGroup* AOwner)
    : TQuorvelCustomSkillCollection(AOwner, TQuorvelSkill::StaticClass()) {}

TQuorvelSkillGroup* TQuorvelSkillCollection::Group() const { return dynamic_cast<TQuorvelSkillGroup*>(GetOwner()); }

TQuorvelSkillSystem* TQuorvelSkillCollection::SkillSystem() const {
  TQuorvelSkillGroup* group = Group();
  return group ? group->GetSkillSystem() : nullptr;
}

TQuorvelSkill* TQuorvelSkillCollection::Items(int AIndex) const { return static_cast<TQuorvelSkill*>(GetItem(AIndex)); }

// --- entity --------------------------------------------------------------------------------

TQuorvelCustomSkillEntity::TQuorvelCustomSkillEntity(TCollection* Collection)
    : TCollectionItem(Collection), FGUID(TGUID::NewGuid()), FName(New<TQuorvelLanguageMap>()), FPosition(New<TPosition>()) {
  FName->OnChanged = [this] {
    if (auto* collection = dynamic_cast<TQuorvelCustomSkillCollection*>(GetCollection())) collection->NameChanged(this);
  };
}

TQuorvelCustomSkillEntity::~TQuorvelCustomSkillEntity() {
  FName->OnChanged = nullptr;
  FreeQuietly(FName, "skill name");
}

TQuorvelSkillSystem* TQuorvelCustomSkillEntity::GetSkillSystem() const {
  auto* collection = dynamic_cast<TQuorvelCustomSkillCollection*>(GetCollection());
  return collection ? collection->SkillSystem() : nullptr;
}

namespace {
// Whether AObject is AEntity or lies in its tree (an entity or a collection below it).
bool Within(const TPersistent* AObject, const TQuorvelCustomSkillEntity* AEntity) {
  for (const TPersistent* p = AObject; p; p = p->GetOwner())
    if (p == AEntity) return true;
  return false;
}
}  // namespace

void TQuorvelCustomSkillEntity::RefusePlace(const TCollection* Value) const {
  // A skill among the groups would be saved as a skill and read back as a plain group.
  if (Value && (!ClassType()->InheritsFrom(Value->GetItemClass()) ||
                (dynamic_cast<const TQuorvelSkillGroupCollection*>(Value) && dynamic_cast<const TQuorvelSkill*>(this))))
    throw EListError(
        Format("A %s cannot be an item of a collection of %s", {ClassName(), Value->GetItemClass()->ClassName()}));
}

void TQuorvelCustomSkillEntity::SetCollection(TCollection* Value) {
  RefusePlace(Value);
  // It would own itself: a ring no one frees.
  if (Value && Within(Value, this)) throw EListError(Format("A %s cannot be an item of its own skills", {ClassName()}));
  TQuorvelSkillSystem* before = GetSkillSystem();
  TCollectionItem::SetCollection(Value);
  // The old system's worker would otherwise apply them to skills it no longer holds (or that
  // are freed next), and its saves would name skills its file lacks.
  if (before && before != GetSkillSystem() && before->Leveling()) before->Leveling()->CancelSkillsOf(this);
}

void TQuorvelCustomSkillEntity::Assign(TPersistent* Source) {
  if (Source == this) return;
  // Copying clears this entity's skills and then walks the source's: a source below would be
  // freed on the way, one above would grow while walked. A detached copy of it stays still.
  if (auto* source = dynamic_cast<TQuorvelCustomSkillEntity*>(Source);
      source && (Within(source, this) || Within(this, source))) {
    // A copy of the source's class runs its hooks, which may free it or this entity.
    const TWatched<TQuorvelCustomSkillEntity> self(this),
        still(source->ClassType()->CreateAs<TQuorvelCustomSkillEntity>(nullptr));
    const auto freeStill = Finally([&] { Free(still.get()); });
    still->Assign(source);
    if (self && still) TCollectionItem::Assign(still.get());
    return;
  }
  TCollectionItem::Assign(Source);
}

namespace {
std::string LanguageOf(const TQuorvelCustomSkillEntity* AEntity) {
  TQuorvelSkillSystem* system = AEntity->GetSkillSystem();
  return system ? system->GetCurrentLanguageId() : LanguageIdToCode(0);
}
}  // namespace

std::string TQuorvelCustomSkillEntity::GetName() const { return GetNames(LanguageOf(this)); }

void TQuorvelCustomSkillEntity::SetName(const std::string& AValue) { SetNames(LanguageOf(this), AValue); }

std::string TQuorvelCustomSkillEntity::GetNames(const std::string& AIndex) const {
  std::string name;
  FName->TryGetValue(AIndex, name);
  return name;
}

void TQuorvelCustomSkillEntity::SetNames(const std::string& AIndex, const std::string& AValue) {
  if (AValue.empty()) FName->Remove(AIndex);
  else FName->AddOrSetValue(AIndex, AValue);
}

void TQuorvelCustomSkillEntity::SetGeneratedName(const std::string& APrefix) {
  auto* collection = dynamic_cast<TQuorvelCustomSkillCollection*>(GetCollection());
  SetNames(LanguageOf(this), collection ? collection->FreeName(APrefix) : TFreeNameFinder(APrefix, 10000).Generate());
}

void TQuorvelCustomSkillEntity::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelCustomSkillEntity*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->FGUID = FGUID;
  dest->FEnabled = FEnabled;
  dest->FName->Assign(FName);
  dest->FIcon = FIcon;
  dest->SetPosition(Position());
}

void TQuorvelCustomSkillEntity::DefineProperties(TFiler* Filer) {
  TCollectionItem::DefineProperties(Filer);
  Filer->DefineProperty(
      "NameMap",
      [this](TReader* r) {
        const std::string text = r->ReadString();
        TOwned<TJSONValue> value(TJSONObject::ParseJSONValue(text, true));
        auto* object = dynamic_cast<TJSONObject*>(value.get());
        if (!object) throw EJSONException("NameMap: JSON object expected");
        FName->FromJSON(object);
      },
      [this](TWriter* w) {
        TOwned<TJSONObject> json(FName->ToJSON());
        w->WriteString(json->ToJSON());
      },
      true);
  Filer->DefineProperty(
      "GUID", [this](TReader* r) { FGUID = TGUID::Create(r->ReadString()); },
      [this](TWriter* w) { w->WriteString(FGUID.ToString()); }, true);
}

// --- group ---------------------------------------------------------------------------------

TQuorvelSkillGroup::TQuorvelSkillGroup(TCollection* Collection)
    : TQuorvelCustomSkillEntity(Collection), FSkills(New<TQuorvelSkillCollection>(this)) {}

TQuorvelSkillGroup::~TQuorvelSkillGroup() { FreeSkills(); }

void TQuorvelSkillGroup::FreeSkills() {
  // Cleared first, so that skills going meanwhile see no half-freed siblings.
  FreeQuietly(std::exchange(FSkills, nullptr), "skills");
}

void TQuorvelSkillGroup::AfterConstruction() {
  TQuorvelCustomSkillEntity::AfterConstruction();
  if (!dynamic_cast<TQuorvelSkill*>(this)) SetGeneratedName("Group-");
}

void TQuorvelSkillGroup::SetSkills(TQuorvelSkillCollection* AValue) {
  // As in Assign: skills above or below this group are copied from a detached copy.
  if (AValue && AValue != FSkills && (Within(AValue, this) || (AValue->Group() && Within(this, AValue->Group())))) {
    TOwned<TQuorvelSkillCollection> still(New<TQuorvelSkillCollection>(nullptr));
    still->Assign(AValue);
    FSkills->Assign(still.get());
    return;
  }
  FSkills->Assign(AValue);
}

TQuorvelSkill* TQuorvelSkillGroup::AddSkill() { return FSkills->AddItem<TQuorvelSkill>(); }

TQuorvelSkill* TQuorvelSkillGroup::FindSkillByName(const std::string& ASkillName) const {
  if (FSkills)
    for (int i = 0; i < FSkills->Count(); ++i)
      if (FSkills->Items(i)->GetName() == ASkillName) return FSkills->Items(i);
  return nullptr;
}

TQuorvelSkill* TQuorvelSkillGroup::FindSkillByGUID(const TGUID& AGUID) const {
  if (FSkills)
    for (int i = 0; i < FSkills->Count(); ++i)
      if (FSkills->Items(i)->GUID() == AGUID) return FSkills->Items(i);
  return nullptr;
}

void TQuorvelSkillGroup::GetActivatedSkills(TDictionary<std::string, TQuorvelSkill*>& AMap) const {
  if (FSkills)
    for (int i = 0; i < FSkills->Count(); ++i)
      if (TQuorvelSkill* s = FSkills->Items(i); s->Activated()) AMap.AddOrSetValue(s->GetName(), s);
}

void TQuorvelSkillGroup::AssignTo(TPersistent* Dest) {
  TQuorvelCustomSkillEntity::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelSkillGroup*>(Dest);
  if (!dest || !FSkills) return;
  dest->FSkills->Clear();
  // Adding is a program's hook, which may free or change either group or the skills copied:
  // the copy stops when a group went, and otherwise copies what is there by then.
  const TWatched<TQuorvelSkillGroup> self(this), to(dest);
  for (int i = 0; self && to && i < FSkills->Count(); ++i) {
    TQuorvelSkill* copy = dest->AddSkill();
    if (!copy || !self || !to) return;  // a handler of its adding freed it (or a group)
    if (i >= FSkills->Count()) return;
    copy->Assign(FSkills->Items(i));
  }
}

// --- skill ---------------------------------------------------------------------------------

TQuorvelSkill::TQuorvelSkill(TCollection* Collection) : TQuorvelSkillGroup(Collection) {}

void TQuorvelSkill::AfterConstruction() {
  RefusePlace(GetCollection());  // made right among a system's groups
  TQuorvelSkillGroup::AfterConstruction();
  SetGeneratedName("Skill-");
}

TQuorvelSkill::~TQuorvelSkill() {
  // No pending level-up may reach this skill once it is gone, whichever system holds it.
  TQuorvelSkillProcessThread::CancelEverywhere(this);
}

TQuorvelSkillGroup* TQuorvelSkill::GetGroup() const {
  auto* collection = dynamic_cast<TQuorvelSkillCollection*>(GetCollection());
  return collection ? collection->Group() : nullptr;
}

bool TQuorvelSkill::CanAdvanceTo(const TQuorvelSkill* ADest) const {
  return (FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel)) && ADest && ADest->Enabled();
}

bool TQuorvelSkill::ApplyLevel(int32_t ALevel, float AValue, TQuorvelSkill* ADest) {
  FValue = AValue;
  FLevel = ALevel;
  if (!CanAdvanceTo(ADest)) return false;
  FActivated = false;
  ADest->FActivated = true;
  return true;
}

void TQuorvelSkill::FinishLeveling(TQuorvelSkillProcess* AProcess) {
  ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

float TQuorvelSkill::CalcNextValue(int32_t ALevel, float AValue, float AFactor) const {
  const double x = double(ALevel) * double(AFactor);
  switch (FInterpolation) {
    case TQuorvelSkillLevelInterpolation::LogarithmicInterpolation:
      return x > 0 ? float(std::log2(x)) : AValue;
    case TQuorvelSkillLevelInterpolation::ExponentialInterpolation:
      return float(std::exp(x));
    case TQuorvelSkillLevelInterpolation::ExponentialMinus1Interpolation:
      return float(std::exp(x) - 1);
    default:
      return float(double(AValue) + x);
  }
}

TQuorvelSkillProcess* TQuorvelSkill::StartLevelingUp() {
  return StartLevelingUp(Skills() && Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

TQuorvelSkillProcess* TQuorvelSkill::StartLevelingUp(TQuorvelSkill* ADest) {
  if (CanAdvanceTo(ADest)) {
    ApplyLevel(FLevel, FValue, ADest);
    return nullptr;
  }
  TQuorvelSkillSystem* system = GetSkillSystem();
  // The highest level has no next one.
  if (!system || !system->Leveling() || FLevel == std::numeric_limits<int32_t>::max()) return nullptr;
  const int32_t level = FLevel;
  // A program's curve may free or move this skill, its destination or its system: the
  // level-up goes where the skill is once the curve answered, and a destination gone is none.
  const TWatched<TQuorvelSkill> self(this), dest(ADest);
  const float next = CalcNextValue(level, FValue, FFactor);
  if (!self) return nullptr;
  system = GetSkillSystem();
  if (!system || !system->Leveling()) return nullptr;
  auto* process = New<TQuorvelSkillProcess>(this, dest.get(), FLevelingTime, level + 1, next);
  system->Leveling()->AddProcess(process);
  return process;
}

void TQuorvelSkill::AssignTo(TPersistent* Dest) {
  // The skill's own fields first: copying the sub-skills runs hooks that may free either skill.
  if (auto* dest = dynamic_cast<TQuorvelSkill*>(Dest)) {
    dest->FActivated = FActivated;
    dest->FValue = FValue;
    dest->FFactor = FFactor;
    dest->FInterpolation = FInterpolation;
    dest->FLevel = FLevel;
    dest->FMaxLevel = FMaxLevel;
    dest->FLevelingTime = FLevelingTime;
    dest->FData = FData;
  }
  TQuorvelSkillGroup::AssignTo(Dest);
}

// --- process -------------------------------------------------------------------------------

TQuorvelSkillProcess::TQuorvelSkillProcess(TQuorvelSkill* ASkill, TQuorvelSkill* ADestination, int32_t ATotalTime,
                                           int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime) {}

void TQuorvelSkillProcess::Start() {
  if (FStarted) return;
  FStarted = true;
  FStartTime = int64_t(TThread::GetTickCount64());
}

void TQuorvelSkillProcess::Restore(bool AStarted, int64_t AStartTime) {
  FStarted = AStarted;
  FStartTime = AStarted ? AStartTime : 0;
}

bool TQuorvelSkillProcess::IsElapsed() const {
  return FStarted && int64_t(TThread::GetTickCount64()) - FStartTime >= FTotalTime;
}

// --- worker --------------------------------------------------------------------------------

namespace {
// The live workers, for skills freed outside their system's reach.
std::mutex GWorkersLock;
std::vector<TQuorvelSkillProcessThread*> GWorkers;
}  // namespace

TQuorvelSkillProcessThread::TQuorvelSkillProcessThread(bool ASuspended) : TThread(ASuspended) {
  std::lock_guard lock(GWorkersLock);
  GWorkers.push_back(this);
}

TQuorvelSkillProcessThread::~TQuorvelSkillProcessThread() {
  std::lock_guard lock(GWorkersLock);
  std::erase(GWorkers, this);
}

void TQuorvelSkillProcessThread::CancelEverywhere(const TQuorvelSkill* ASkill) {
  std::lock_guard lock(GWorkersLock);
  for (TQuorvelSkillProcessThread* worker : GWorkers) worker->CancelSkill(ASkill);
}

void TQuorvelSkillProcessThread::AddProcess(TQuorvelSkillProcess* AProcess) {
  TOwned<TQuorvelSkillProcess> owned(AProcess);
  std::lock_guard lock(FLock);
  FProcesses.push_back(std::move(owned));
}

void TQuorvelSkillProcessThread::ClearProcesses() {
  std::vector<TOwned<TQuorvelSkillProcess>> gone;
  std::lock_guard lock(FLock);
  gone.swap(FProcesses);
}

template <class Names>
void TQuorvelSkillProcessThread::CancelWhere(const Names& ANames) {
  std::vector<TOwned<TQuorvelSkillProcess>> gone;  // freed once the lock is released
  std::lock_guard lock(FLock);
  // A level-up whose destination goes still reaches its level; only the hand-on is gone.
  std::erase_if(FProcesses, [&](TOwned<TQuorvelSkillProcess>& p) {
    if (ANames(p->FDestination)) p->FDestination = nullptr;
    if (!ANames(p->FSkill)) return false;
    gone.push_back(std::move(p));
    return true;
  });
  for (TQuorvelSkillProcess* p : FHandingOver) {
    if (ANames(p->FDestination)) p->FDestination = nullptr;
    if (ANames(p->FSkill)) p->FCancelled = true;
  }
}

void TQuorvelSkillProcessThread::CancelSkill(const TQuorvelSkill* ASkill) {
  CancelWhere([ASkill](const TQuorvelSkill* AOther) { return AOther == ASkill; });
}

void TQuorvelSkillProcessThread::CancelSkillsOf(const TQuorvelCustomSkillEntity* AEntity) {
  {
    // Most entities leave with nothing pending anywhere: no walk for them.
    std::lock_guard lock(FLock);
    if (FProcesses.empty() && FHandingOver.empty()) return;
  }
  std::unordered_set<const TQuorvelSkill*> skills;
  if (auto* skill = dynamic_cast<const TQuorvelSkill*>(AEntity)) skills.insert(skill);
  std::vector<const TQuorvelSkillCollection*> work;
  if (auto* group = dynamic_cast<const TQuorvelSkillGroup*>(AEntity)) work.push_back(group->Skills());
  while (!work.empty()) {
    const TQuorvelSkillCollection* collection = work.back();
    work.pop_back();
    if (!collection) continue;
    for (int i = 0; i < collection->Count(); ++i) {
      skills.insert(collection->Items(i));
      work.push_back(collection->Items(i)->Skills());
    }
  }
  CancelWhere([&](const TQuorvelSkill* ASkill) { return ASkill && skills.count(ASkill) > 0; });
}

std::vector<TQuorvelSkillProcess*> TQuorvelSkillProcessThread::LockedProcesses(std::unique_lock<std::mutex>& ALock) {
  ALock = std::unique_lock(FLock);
  std::vector<TQuorvelSkillProcess*> result;
  for (const auto& p : FProcesses) result.push_back(p.get());
  return result;
}

int TQuorvelSkillProcessThread::ProcessCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FProcesses.size());
}

void TQuorvelSkillProcessThread::Execute() {
  while (!GetTerminated()) {
    std::vector<TOwned<TQuorvelSkillProcess>> elapsed;
    {
      std::lock_guard lock(FLock);
      for (auto it = FProcesses.begin(); it != FProcesses.end();) {
        if (!(*it)->IsStarted()) {
          (*it)->Start();
        } else if ((*it)->IsElapsed()) {
          FHandingOver.push_back(it->get());
          elapsed.push_back(std::move(*it));
          it = FProcesses.erase(it);
          continue;
        }
        ++it;
      }
    }
    try {
      for (auto& process : elapsed) {
        TQuorvelSkillProcess* p = process.get();
        // Shared with the call: the main thread may still be applying it when the worker stops
        // waiting. It stays alive while it is listed for cancelling.
        const auto owned = std::make_shared<TOwned<TQuorvelSkillProcess>>(std::move(process));
        const auto handedOver = Finally([&] {
          std::lock_guard lock(FLock);
          std::erase(FHandingOver, p);
        });
        // A worker told to stop hands nothing more over: its system may be going.
        if (!GetTerminated()) HandOff(owned);
      }
    } catch (...) {
      std::lock_guard lock(FLock);
      for (auto& process : elapsed)
        if (process) std::erase(FHandingOver, process.get());
      throw;
    }
    elapsed.clear();
    if (GetTerminated()) break;
    // The next pass is due a pass interval after this one, whenever a waiter learns of it.
    const int64_t next = Clock().Now100ns() + int64_t(PassInterval) * 10'000;
    FPasses.fetch_add(1, std::memory_order_release);
    WaitForClock(next, [this] { return GetTerminated(); });
    Yield();  // a suspended worker waits here
  }
}

void TQuorvelSkillProcessThread::HandOff(std::shared_ptr<TOwned<TQuorvelSkillProcess>> AProcess) {
  const uint64_t serial = ++FHandedOff;
  // Queued calls tagged with the worker are dropped when it is freed, so a call that starts
  // finds it alive; once the level-up ran, the worker may be gone: only the hand-off is touched.
  Queue(this, [this, process = std::move(AProcess), handOff = FHandOff, serial] {
    std::exception_ptr error;
    TQuorvelSkillProcess* p = process->get();
    // The main thread checks the flag itself: a skill freed meanwhile cancelled the process.
    if (!GetTerminated() && !p->FCancelled && p->Skill()) {
      try {
        p->Skill()->FinishLeveling(p);
      } catch (...) {
        error = std::current_exception();
      }
    }
    handOff->Serve(serial, std::move(error));
  });
  FHandOff->Wait(serial, [this] { return GetTerminated(); });
}

void TQuorvelSkillProcessThread::TerminatedSet() { FHandOff->Wake(); }

// --- system --------------------------------------------------------------------------------

TQuorvelSkillSystem::TQuorvelSkillSystem(TComponent* AOwner)
    : TComponent(AOwner), FGroups(New<TQuorvelSkillGroupCollection>(this)) {}

void TQuorvelSkillSystem::AfterConstruction() {
  TComponent::AfterConstruction();
  // A name no component of the owner has; names compare without case, the digits have none.
  const std::string prefix = "SkillSystem_";
  TFreeNameFinder finder(prefix, 10000);
  if (Owner())
    for (int i = 0; i < Owner()->GetComponentCount(); ++i)
      if (const std::string& name = Owner()->GetComponents(i)->GetName();
          name.size() > prefix.size() && SameText(std::string_view(name).substr(0, prefix.size()), prefix))
        finder.Take(prefix + name.substr(prefix.size()));
  SetName(finder.Generate());
  FLeveling = New<TQuorvelSkillProcessThread>(false);
}

void TQuorvelSkillSystem::BeforeDestruction() {
  TComponent::BeforeDestruction();
  // Terminating releases a worker waiting for its hand-off, which may be the call on the stack
  // below (a level-up handler that frees the system): that call then no longer needs it.
  if (FLeveling) {
    FLeveling->Terminate();
    FLeveling->WaitFor();
  }
  FreeQuietlyAndNil(FLeveling, "leveling worker");
}

TQuorvelSkillSystem::~TQuorvelSkillSystem() {
  FreeQuietly(FLeveling, "leveling worker");
  FreeQuietly(FGroups, "skill groups");
}

std::string TQuorvelSkillSystem::GetCurrentLanguageId() const { return LanguageIdToCode(FLanguage); }

TQuorvelSkillGroup* TQuorvelSkillSystem::AddGroup() { return FGroups->AddItem<TQuorvelSkillGroup>(); }

void TQuorvelSkillSystem::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  Filer->DefineProperty(
      "Position",
      [this](TReader* r) {
        r->ReadListBegin();
        const double x = r->ReadFloat();
        const double y = r->ReadFloat();
        r->ReadListEnd();
        FPosition = TPointF{float(x), float(y)};
      },
      [this](TWriter* w) {
        w->WriteListBegin();
        w->WriteSingle(FPosition.X);
        w->WriteSingle(FPosition.Y);
        w->WriteListEnd();
      },
      FPosition.X != 0 || FPosition.Y != 0);
}

void TQuorvelSkillSystem::RemoveGroup(TQuorvelSkillGroup* AGroup) {
  if (!AGroup || AGroup->GetCollection() != FGroups) return;
  AGroup->SetCollection(nullptr);
  Free(AGroup);
}

TQuorvelSkill* TQuorvelSkillSystem::FindSkillByGUID(const TGUID& AGUID) const {
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TQuorvelSkill* found = FGroups->Items(i)->FindSkillByGUID(AGUID)) return found;
  return nullptr;
}

namespace {

// A form that holds one names its class.
void InitUtilsSkillSystemUnit() { RegisterClasses({TQuorvelSkillSystem::StaticClass()}); }
void FinUtilsSkillSystemUnit() { UnRegisterClasses({TQuorvelSkillSystem::StaticClass()}); }
const TUnitRegistration UtilsSkillSystemUnit{{"Quorvel.Utils.SkillSystem", {}, &InitUtilsSkillSystemUnit, &FinUtilsSkillSystemUnit}};

}  // namespace

}  // namespace quorvel
