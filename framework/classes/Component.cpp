#include "framework/classes/Component.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "framework/classes/ComponentPlace.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {

FW_CLASS_IMPL(TComponent, "Fw.Classes")

void TComponent::Register(ClassBuilder<TComponent>& b) {
  b.Prop("Name", &Self::GetName, &Self::SetName).Prop("Tag", &Self::GetTag, &Self::SetTag);
}

bool IsValidIdent(std::string_view Name) {
  if (Name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(Name[0])) return false;
  return std::all_of(Name.begin() + 1, Name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

namespace {

// The free sequence keeps going when one step raises; the first exception is raised again
// at the end.
class TFirstError {
public:
  template <class F>
  void Run(F&& step) {
    try {
      step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  void Rethrow() const {
    if (FError) std::rethrow_exception(FError);
  }

private:
  std::exception_ptr FError;
};

TWorkCount GNameComparisons;
TWorkCount GOwnedSearchSteps;
TWorkCount GNotificationsPassed;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Names compare ASCII case-insensitively (SameText): so do the index's keys.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ uint8_t(AsciiLower(c))) * 1099511628211ull;
    return size_t(h);
  }
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    GNameComparisons.Add();
    return SameText(a, b);
  }
};

// Below this many links a search of the list is as quick as an index.
constexpr size_t kLinkIndexFrom = 16;

}  // namespace

struct TComponent::TNameIndex {
  std::unordered_map<std::string, TComponent*, TNameHash, TNameEqual> Names;
  bool Clash = false;  // two of one name: FindComponent searches the list
};

struct TComponent::TLinkIndex {
  std::unordered_map<const TComponent*, size_t> Pos;  // place in FFreeNotifies
  size_t Holes = 0;                                   // null slots left by ended links
};

uint64_t TComponent::NameComparisons() { return uint64_t(GNameComparisons.Value()); }
uint64_t TComponent::OwnedSearchSteps() { return uint64_t(GOwnedSearchSteps.Value()); }
uint64_t TComponent::NotificationsPassed() { return uint64_t(GNotificationsPassed.Value()); }

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) {
    AOwner->Insert(this);
    if (AOwner->FComponentState.Contains(csDesigning)) FComponentState.Include(csDesigning);
  }
}

TComponent::~TComponent() { ReleaseInDestructor(); }

void TComponent::AfterConstruction() {
  TPersistent::AfterConstruction();
  FConstructed = true;
  // Sent here, not from the constructor, so that the owner's Notification sees the whole
  // object (its most-derived class).
  if (FOwner) FOwner->Notification(this, opInsert);
}

void TComponent::BeforeDestruction() {
  TPersistent::BeforeDestruction();
  if (FFreeStarted) return;
  FFreeStarted = true;
  Destroying();

  TFirstError error;
  // Everything this free will free hears about it, and its referrers let go, while every
  // component involved is still whole.
  std::vector<TComponent*> freed{this};
  FCollectMark = true;
  CollectFreed(freed);
  // An owner or parent that this free reaches (it is owned by, or a child of, something this
  // component owns or parents) would free this component once more: it lets go of it first.
  TComponent* parent = GetParentComponent();
  const bool ownerReached = FOwner && FOwner->FCollectMark;
  const bool parentReached = parent && parent->FCollectMark;
  for (TComponent* c : freed) {
    c->FCollectMark = false;
    c->FComponentState.Include(csDestroying);
  }
  error.Run([&] { AnnounceFreeSet(freed); });
  if (parentReached) error.Run([this] { DetachFromParent(); });
  if (ownerReached && FOwner) FOwner->Remove(this);

  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    error.Run([this, c] { FreeOwned(c); });
    // Free always deletes, and the destructor leaves the owner; this only guards the loop.
    if (!FComponents.empty() && FComponents.back() == c) ForgetFreed(c);
  }
  error.Run([this] { FreeChildren(); });
  error.Run([this] { DetachFromParent(); });
  UnlinkFreeNotifications();
  if (FOwner) FOwner->Remove(this);
  error.Rethrow();
}

// ---------------------------------------------------------------------------------------
// Free sets: the components a running free will free, so that a component deleted while
// they are being announced drops out of the list instead of dangling in it.

namespace {
thread_local std::vector<std::vector<TComponent*>*> GFreeSets;
}

TComponent::TFreeSetGuard::TFreeSetGuard(std::vector<TComponent*>& set) { GFreeSets.push_back(&set); }
TComponent::TFreeSetGuard::~TFreeSetGuard() { GFreeSets.pop_back(); }

void TComponent::CollectInto(TComponent* AComponent, std::vector<TComponent*>& Freed) {
  // One whose free runs already (further out) is freed by that free, with what it leads to.
  if (!AComponent || AComponent->FCollectMark || FreeRunning(AComponent)) return;
  AComponent->FCollectMark = true;
  Freed.push_back(AComponent);
  AComponent->CollectFreed(Freed);
}

void TComponent::CollectFreed(std::vector<TComponent*>& Freed) {
  for (TComponent* c : FComponents) CollectInto(c, Freed);
}

void TComponent::AnnounceFreeSet(std::vector<TComponent*>& Freed) {
  // What one free frees is announced to the rest of each owner tree, not to itself: the
  // components of the set do not hear of each other through their owners (that costs the
  // square of the set), only through free-notification links and watched references, which
  // cost one step per link. A component's owner tree is skipped where the free takes it
  // whole.
  for (TComponent* c : Freed) c->FInFreeSet = true;
  auto unmark = Finally([&] {
    for (TComponent* c : Freed)
      if (c) c->FInFreeSet = false;
  });
  // A notification handler may free one of these; its destructor clears its slot. Only
  // while announcing: every component freed below would otherwise search the whole set.
  TFreeSetGuard guard(Freed);
  TFirstError error;
  TComponent* lastOwner = nullptr;
  TComponent* lastRoot = nullptr;
  for (size_t i = 0; i < Freed.size(); ++i) {
    TComponent* c = Freed[i];
    if (!c || c->FRemovalAnnounced) continue;
    // Most of a set shares its owners: the root is looked up once per owner in a row.
    if (c->FOwner != lastOwner || !lastOwner) {
      lastOwner = c->FOwner;
      lastRoot = c;
      while (lastRoot->FOwner) lastRoot = lastRoot->FOwner;
    }
    error.Run([&] { c->AnnounceRemoval(lastRoot->FInFreeSet ? nullptr : lastRoot); });
    // A handler may have freed the owner looked up above.
    if (!Freed[i]) lastOwner = nullptr;
  }
  error.Rethrow();
}

void TComponent::AnnounceRemoval(TComponent* ARoot) {
  FRemovalAnnounced = true;
  ReleaseWatchers();
  if (ARoot) ARoot->Notification(this, opRemove);
  TellOwnerUnreached(ARoot);
  NotifyFreeSubscribers();
}

void TComponent::TellOwnerUnreached(const TComponent* ARoot) {
  // An owner that nothing below it hears through is off the walk from the root, yet still
  // keeps its fields and handlers in step with what it owns.
  if (ARoot && FOwner && FOwner != ARoot && !FOwner->Hearing() && !FOwner->FInFreeSet)
    FOwner->Notification(this, opRemove);
}

void TComponent::NotifyFreeSubscribers() {
  // The links stay until this component is really freed: a subscriber that goes in the same
  // free must still hear about the others it refers to. One freed meanwhile has left the
  // list.
  const std::vector<TComponent*> subscribers = FFreeNotifies;
  for (TComponent* subscriber : subscribers)
    if (subscriber && Linked(subscriber)) subscriber->Notification(this, opRemove);
}

void TComponent::UnlinkFreeNotifications() noexcept {
  for (TComponent* c : FFreeNotifies)
    if (c) c->Unlink(this);
  FFreeNotifies.clear();
  FLinkIndex.reset();
}

bool TComponent::Linked(const TComponent* AComponent) const {
  if (FLinkIndex) return FLinkIndex->Pos.count(AComponent) != 0;
  return std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end();
}

void TComponent::Link(TComponent* AComponent) {
  FFreeNotifies.push_back(AComponent);
  if (FLinkIndex) {
    FLinkIndex->Pos[AComponent] = FFreeNotifies.size() - 1;
  } else if (FFreeNotifies.size() >= kLinkIndexFrom) {
    FLinkIndex = std::make_unique<TLinkIndex>();
    for (size_t i = 0; i < FFreeNotifies.size(); ++i) FLinkIndex->Pos[FFreeNotifies[i]] = i;
  }
}

void TComponent::Unlink(const TComponent* AComponent) noexcept {
  if (!FLinkIndex) {
    std::erase(FFreeNotifies, AComponent);
    return;
  }
  const auto it = FLinkIndex->Pos.find(AComponent);
  if (it == FLinkIndex->Pos.end()) return;
  // A hole keeps the others in their order; they are closed up once they are half the list.
  FFreeNotifies[it->second] = nullptr;
  FLinkIndex->Pos.erase(it);
  if (++FLinkIndex->Holes * 2 < FFreeNotifies.size()) return;
  std::erase(FFreeNotifies, nullptr);
  FLinkIndex->Holes = 0;
  for (size_t i = 0; i < FFreeNotifies.size(); ++i) FLinkIndex->Pos[FFreeNotifies[i]] = i;
}

bool TComponent::FreesInDestructor(const TComponent* AComponent) {
  // What is left of this object collects what it frees itself (its children, while the
  // object still has them, then what it owns).
  std::vector<TComponent*> reached;
  FCollectMark = true;
  auto clear = Finally([&] {
    FCollectMark = false;
    for (TComponent* c : reached) c->FCollectMark = false;
  });
  CollectFreed(reached);
  return std::find(reached.begin(), reached.end(), AComponent) != reached.end();
}

void TComponent::KeepOutOfFree(TComponent* AFreed) {
  // A free of this component already lets go of its owner and parent where they are reached.
  if (FFreeStarted || !AFreed || AFreed == this) return;
  std::vector<TComponent*> reached;
  auto clear = Finally([&] {
    for (TComponent* c : reached) c->FCollectMark = false;
  });
  CollectInto(AFreed, reached);
  if (!FCollectMark) return;
  // Only an owner or a parent inside the freed set leads there.
  if (TComponent* parent = GetParentComponent(); parent && parent->FCollectMark) DetachFromParent();
  if (FOwner && FOwner->FCollectMark) FOwner->RemoveComponent(this);
}

void TComponent::LeaveOwnerFreedInDestructor() noexcept {
  if (!FOwner) return;
  bool ownerReached = false;
  Quietly("TComponent destructor: owner search", [&] { ownerReached = FreesInDestructor(FOwner); });
  if (!ownerReached) return;
  // The owner's tree hears of this component before it leaves (and is then freed with it).
  AnnounceInDestructor();
  FOwner->Remove(this);
}

void TComponent::ReleaseInDestructor() noexcept {
  for (std::vector<TComponent*>* set : GFreeSets) std::replace(set->begin(), set->end(), this, static_cast<TComponent*>(nullptr));
  AnnounceInDestructor();
  // Something this component owns may own or parent its owner.
  LeaveOwnerFreedInDestructor();
  UnlinkFreeNotifications();
  // What it owns is announced as one set, as a Free announces it (the owned components are
  // still whole).
  Quietly("TComponent destructor: removal of the owned components", [&] {
    std::vector<TComponent*> owned{this};
    FCollectMark = true;
    CollectFreed(owned);
    for (TComponent* c : owned) c->FCollectMark = false;
    AnnounceFreeSet(owned);
  });
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    Quietly("failed to free TComponent destructor: owned component", [&] { FreeOwned(c); });
    if (!FComponents.empty() && FComponents.back() == c) ForgetFreed(c);
  }
  if (FOwner) FOwner->Remove(this);
}

void TComponent::AnnounceInDestructor() noexcept {
  Quietly("TComponent destructor: removal notification", [&] {
    // Deleted without Free: the others still must drop their references. Only pointer
    // identity is safe now, so the notification stays at the TComponent level.
    if (FConstructed && !FRemovalAnnounced) {
      FRemovalAnnounced = true;
      ReleaseWatchers();
      TComponent* root = FOwner;
      while (root && root->FOwner) root = root->FOwner;
      if (root) {
        root->Notification(this, opRemove);
        TellOwnerUnreached(root);
      } else
        for (size_t i = FComponents.size(); i-- > 0;)
          if (i < FComponents.size()) FComponents[i]->Notification(this, opRemove);
      for (TComponent* c : std::vector<TComponent*>(FFreeNotifies)) {
        if (!c) continue;
        c->Unlink(this);
        c->Notification(this, opRemove);
      }
    }
  });
}

// ---------------------------------------------------------------------------------------
// Owner and names

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  AComponent->FOwnerSeq = FNextSeq++;
  // The newest comes last: JoinHearing finds its place in one step.
  if (AComponent->Hearing()) JoinHearing(AComponent);
  if (!AComponent->FName.empty()) IndexName(AComponent);
}

void TComponent::Remove(TComponent* AComponent) {
  UnindexName(AComponent, AComponent->FName);
  ForgetOwned(AComponent, true);
  AComponent->FOwner = nullptr;
}

void TComponent::ForgetOwned(TComponent* AComponent, bool AWhole) noexcept {
  // Frees run last first (an owner freed) or first first (a scene freeing its oldest objects):
  // the end and where the last one left are looked at first. Otherwise a whole component is
  // found by its number (the list rises by them); only a freed one's is searched for.
  const size_t n = FComponents.size();
  size_t at = n;
  uint64_t steps = 0;
  for (const size_t t : {n - 1, FOwnedLeftAt, FOwnedLeftAt - 1}) {
    ++steps;
    if (t < n && FComponents[t] == AComponent) {
      at = t;
      break;
    }
  }
  if (at == n && AWhole)
    at = PlaceByRisingNumber(FComponents, AComponent, AComponent->FOwnerSeq,
                             [](const TComponent* c) { return c->FOwnerSeq; }, steps);
  if (at == n) {
    at = size_t(std::find(FComponents.begin(), FComponents.end(), AComponent) - FComponents.begin());
    steps += at < n ? at + 1 : n;
  }
  GOwnedSearchSteps.Add(int64_t(steps));
  if (at < n) {
    FComponents.erase(FComponents.begin() + std::ptrdiff_t(at));
    FOwnedLeftAt = at;
  }
  LeaveHearing(AComponent, AWhole);
  if (FNameIndex && FComponents.empty()) FNameIndex.reset();
}

void TComponent::ForgetFreed(TComponent* AComponent) noexcept {
  // Its name cannot be read any more: its entry is found by identity.
  if (FNameIndex) std::erase_if(FNameIndex->Names, [AComponent](const auto& entry) { return entry.second == AComponent; });
  ForgetOwned(AComponent, false);
}

void TComponent::JoinHearing(TComponent* AComponent) {
  const bool was = Hearing();
  if (FHearing.empty() || FHearing.back()->FOwnerSeq < AComponent->FOwnerSeq) {
    FHearing.push_back(AComponent);
  } else {
    const auto at = std::upper_bound(FHearing.begin(), FHearing.end(), AComponent->FOwnerSeq,
                                     [](uint64_t seq, const TComponent* c) { return seq < c->FOwnerSeq; });
    if (at != FHearing.begin() && *(at - 1) == AComponent) return;
    FHearing.insert(at, AComponent);
  }
  if (!was && FOwner) FOwner->JoinHearing(this);
}

void TComponent::LeaveHearing(const TComponent* AComponent, bool AWhole) noexcept {
  // The list rises by the components' numbers: a whole one is found by its own.
  uint64_t steps = 0;
  size_t at = FHearing.size();
  if (AWhole)
    at = PlaceByRisingNumber(FHearing, AComponent, AComponent->FOwnerSeq,
                             [](const TComponent* c) { return c->FOwnerSeq; }, steps);
  if (at == FHearing.size()) {
    at = size_t(std::find(FHearing.begin(), FHearing.end(), AComponent) - FHearing.begin());
    steps += at < FHearing.size() ? at + 1 : FHearing.size();
  }
  GOwnedSearchSteps.Add(int64_t(steps));
  if (at == FHearing.size()) return;
  FHearing.erase(FHearing.begin() + std::ptrdiff_t(at));
  if (!Hearing() && FOwner) FOwner->LeaveHearing(this, true);
}

void TComponent::SetHearsOwnerTree(bool Value) {
  if (FHearsOwnerTree == Value) return;
  const bool was = Hearing();
  FHearsOwnerTree = Value;
  if (!FOwner || was == Hearing()) return;
  if (was) FOwner->LeaveHearing(this, true);
  else FOwner->JoinHearing(this);
}

void TComponent::IndexName(TComponent* AComponent) {
  if (!FNameIndex) FNameIndex = std::make_unique<TNameIndex>();
  const auto [it, added] = FNameIndex->Names.try_emplace(AComponent->FName, AComponent);
  if (!added && it->second != AComponent) FNameIndex->Clash = true;
}

void TComponent::UnindexName(const TComponent* AComponent, std::string_view AName) noexcept {
  if (!FNameIndex || AName.empty()) return;
  const auto it = FNameIndex->Names.find(AName);
  if (it == FNameIndex->Names.end() || it->second != AComponent) return;
  FNameIndex->Names.erase(it);
  if (!FNameIndex->Clash) return;
  // Another of that name takes the entry.
  for (TComponent* c : FComponents)
    if (c != AComponent && SameText(c->FName, AName)) {
      FNameIndex->Names.emplace(c->FName, c);
      break;
    }
}

TComponent* TComponent::GetComponents(int Index) const {
  if (Index < 0 || Index >= GetComponentCount())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::GetComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetComponentIndex(int Value) {
  if (!FOwner) return;
  auto& list = FOwner->FComponents;
  const int current = GetComponentIndex();
  if (current < 0) return;
  Value = std::clamp(Value, 0, static_cast<int>(list.size()) - 1);
  if (Value == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + Value, this);
  // The notifications follow the new order.
  TComponent* owner = FOwner;
  for (TComponent* c : list) c->FOwnerSeq = owner->FNextSeq++;
  std::sort(owner->FHearing.begin(), owner->FHearing.end(),
            [](const TComponent* a, const TComponent* b) { return a->FOwnerSeq < b->FOwnerSeq; });
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty() || !FNameIndex) return nullptr;
  if (!FNameIndex->Clash) {
    const auto it = FNameIndex->Names.find(AName);
    return it == FNameIndex->Names.end() ? nullptr : it->second;
  }
  for (TComponent* c : FComponents) {
    GNameComparisons.Add();
    if (SameText(c->FName, AName)) return c;
  }
  return nullptr;
}

void TComponent::SetName(const std::string& NewName) {
  if (FName == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(Format("'%s' is not a valid component name", {NewName}));
  if (FOwner) FOwner->ValidateRename(this, FName, NewName);
  else ValidateRename(nullptr, FName, NewName);
  if (FOwner) FOwner->UnindexName(this, FName);
  const std::string oldName = std::exchange(FName, NewName);
  if (FOwner) {
    if (!FName.empty()) FOwner->IndexName(this);
    FOwner->UnbindNamedField(this, oldName);
    FOwner->BindNamedField(this);
  }
}

const TFieldInfo* TComponent::NamedField(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  const TFieldInfo* field = ClassType()->FindField(AName);
  // Only a reference: setting an owning field would free what it held.
  if (!field || field->Kind != TFieldKind::Class || !field->NonOwning || !field->ObjectGetter || !field->ObjectSetter ||
      !field->DeclaredClass)
    return nullptr;
  return field;
}

void TComponent::BindNamedField(TComponent* AComponent) {
  const TFieldInfo* field = NamedField(AComponent->FName);
  if (field && AComponent->ClassType()->InheritsFrom(field->DeclaredClass)) field->SetObject(this, AComponent);
}

void TComponent::UnbindNamedField(TComponent* AComponent, std::string_view AName) noexcept {
  // Only pointer identity: AComponent may be part-way through its destructor.
  Quietly("TComponent: clearing a named field", [&] {
    const TFieldInfo* field = NamedField(AName);
    if (field && field->GetObject(this) == static_cast<TObject*>(AComponent)) field->SetObject(this, nullptr);
  });
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName) {
  if (AComponent && !SameText(CurName, NewName) && AComponent->FOwner == this && FindComponent(NewName))
    throw EComponentError(Format("A component named %s already exists", {NewName}));
  if (FComponentState.Contains(csDesigning) && FOwner) FOwner->ValidateRename(AComponent, CurName, NewName);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  for (TComponent* o = this; o; o = o->FOwner)
    if (o == AComponent) throw EComponentError("A component cannot own itself or its owner");
  AComponent->ValidateInsert(AComponent);
  ValidateInsert(AComponent);
  if (FindComponent(AComponent->FName))
    throw EComponentError(Format("A component named %s already exists", {AComponent->FName}));
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::FreeOwned(TComponent* AComponent) {
  if (!FreeRunning(AComponent)) {
    Free(AComponent);
    return;
  }
  // Its free runs already, further out, and deletes it: it only leaves, and the owner tree it
  // leaves hears of it now, as it would have then.
  if (!AComponent->FRemovalAnnounced) {
    TComponent* root = this;
    while (root->FOwner) root = root->FOwner;
    AComponent->AnnounceRemoval(root->FInFreeSet ? nullptr : root);
  }
  if (AComponent->FOwner == this) Remove(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  Notification(AComponent, opRemove);
  if (AComponent->FOwner == this) Remove(AComponent);
}

void TComponent::DestroyComponents() {
  TFirstError error;
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    error.Run([this, c] { KeepOutOfFree(c); });
    error.Run([this, c] { FreeOwned(c); });
    if (!FComponents.empty() && FComponents.back() == c) ForgetFreed(c);
  }
  error.Rethrow();
}

// ---------------------------------------------------------------------------------------
// State

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value) FComponentState.Include(csDesigning);
  else FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(Value, true);
}

void TComponent::SetSubComponent(bool IsSubComponent) {
  if (IsSubComponent) FComponentStyle.Include(csSubComponent);
  else FComponentStyle.Exclude(csSubComponent);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::GetChildren(const TGetChildProc&, TComponent*) {}

// ---------------------------------------------------------------------------------------
// Notifications

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // A form's field names the component it owns while that component is here under that name:
  // a handler that tests the field after the component went finds null, not freed memory.
  if (AComponent && AComponent->FOwner == this) {
    if (Operation == opRemove) UnbindNamedField(AComponent, AComponent->FName);
    else BindNamedField(AComponent);
  }
  // Links end only with a free (UnlinkFreeNotifications): a component that merely moves to
  // another owner is still linked, and still heard of when it is freed there.
  // Handlers may free components of this list: walk it from the end and re-clamp. Those
  // being announced as freed together are not told of each other (AnnounceFreeSet).
  // Only those that hear the owner tree are told (SetHearsOwnerTree).
  auto i = static_cast<ptrdiff_t>(FHearing.size()) - 1;
  while (i >= 0) {
    TComponent* c = FHearing[static_cast<size_t>(i)];
    if (!c->FInFreeSet) {
      GNotificationsPassed.Add();
      c->Notification(AComponent, Operation);
    }
    --i;
    if (i >= static_cast<ptrdiff_t>(FHearing.size())) i = static_cast<ptrdiff_t>(FHearing.size()) - 1;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Linked even within one owner: either may move to another owner later, and the link must
  // outlast the move.
  if (!Linked(AComponent)) {
    Link(AComponent);
    AComponent->FreeNotification(this);
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent || !Linked(AComponent)) return;
  Unlink(AComponent);
  AComponent->Unlink(this);
}

// ---------------------------------------------------------------------------------------
// Global components

namespace {
struct TGlobalHooks {
  std::mutex Lock;
  int NextHandle = 1;
  std::vector<std::pair<int, TFindGlobalComponentProc>> Finders;
  TIsUniqueGlobalComponentNameProc IsUnique;
};
TGlobalHooks& GlobalHooks() {
  static TGlobalHooks hooks;
  return hooks;
}
}  // namespace

int RegisterFindGlobalComponentProc(TFindGlobalComponentProc Proc) {
  TGlobalHooks& h = GlobalHooks();
  std::lock_guard lock(h.Lock);
  const int handle = h.NextHandle++;
  h.Finders.emplace_back(handle, std::move(Proc));
  return handle;
}

void UnregisterFindGlobalComponentProc(int Handle) {
  TGlobalHooks& h = GlobalHooks();
  std::lock_guard lock(h.Lock);
  std::erase_if(h.Finders, [Handle](const auto& f) { return f.first == Handle; });
}

TComponent* FindGlobalComponent(const std::string& Name) {
  std::vector<TFindGlobalComponentProc> finders;
  {
    TGlobalHooks& h = GlobalHooks();
    std::lock_guard lock(h.Lock);
    for (const auto& f : h.Finders) finders.push_back(f.second);
  }
  for (const auto& find : finders)
    if (find)
      if (TComponent* c = find(Name)) return c;
  return nullptr;
}

TIsUniqueGlobalComponentNameProc GetIsUniqueGlobalComponentNameProc() {
  TGlobalHooks& h = GlobalHooks();
  std::lock_guard lock(h.Lock);
  return h.IsUnique;
}

TIsUniqueGlobalComponentNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentNameProc Proc) {
  TGlobalHooks& h = GlobalHooks();
  std::lock_guard lock(h.Lock);
  return std::exchange(h.IsUnique, std::move(Proc));
}

bool IsUniqueGlobalComponentName(const std::string& Name) {
  if (TIsUniqueGlobalComponentNameProc proc = GetIsUniqueGlobalComponentNameProc()) return proc(Name);
  return FindGlobalComponent(Name) == nullptr;
}

}  // namespace quorvel
