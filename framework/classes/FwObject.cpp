#include "framework/classes/FwObject.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <utility>

#include "framework/classes/ComponentPlace.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {

FW_CLASS_IMPL(TFwObject, "Fw.Types")

void TFwObject::Register(ClassBuilder<TFwObject>& b) {
  b.Prop("StyleName", &Self::GetStyleName, &Self::SetStyleName)
      .Prop("TagFloat", &Self::GetTagFloat, &Self::SetTagFloat)
      .Prop("TagString", &Self::GetTagString, &Self::SetTagString);
}

TFwObject::TFwObject(TComponent* AOwner) : TComponent(AOwner) {}

TFwObject::~TFwObject() {
  // Only reached with children or a parent when the object was deleted without Free; the
  // hooks of the parent are virtual, so the lists are mended directly.
  if (!FChildren.empty()) {
    // A child that owns or parents this object's owner or parent would free it once more.
    LeaveOwnerFreedInDestructor();
    bool parentReached = false;
    if (FParent) Quietly("TFwObject destructor: parent search", [&] { parentReached = FreesInDestructor(FParent); });
    if (parentReached) {
      std::erase(FParent->FChildren, this);
      FParent->ChildrenChanged();
      FParent = nullptr;
    }
  }
  while (!FChildren.empty()) {
    TFwObject* child = FChildren.back();
    FChildren.pop_back();
    ChildrenChanged();
    child->FParent = nullptr;
    FreeQuietly(child, "TFwObject destructor: child");
  }
  if (FParent) {
    std::erase(FParent->FChildren, this);
    FParent->ChildrenChanged();
  }
}

TFwObject* TFwObject::GetRoot() const {
  const TFwObject* o = this;
  while (o->FParent) o = o->FParent;
  return const_cast<TFwObject*>(o);
}

TFwObject* TFwObject::GetChild(int Index) const {
  if (Index < 0 || Index >= GetChildrenCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FChildren[static_cast<size_t>(Index)];
}

int TFwObject::GetIndex() const {
  if (!FParent) return -1;
  auto& list = FParent->FChildren;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TFwObject::SetIndex(int Value) {
  const int current = GetIndex();
  if (current < 0) return;
  auto& list = FParent->FChildren;
  Value = std::clamp(Value, 0, static_cast<int>(list.size()) - 1);
  if (Value == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + Value, this);
  FParent->ChildrenChanged();
  FParent->NumberChildren();
}

bool TFwObject::IsChild(const TFwObject* AObject) const {
  return AObject && AObject->FParent == this;
}

namespace {

// The objects whose SetParent runs: their parents' list calls do the list work only. A
// program's call goes through the object's SetParent, so an override sees, and may refuse,
// every move. Moves nest a few deep at most: a list is searched faster than a tree.
thread_local std::vector<const TFwObject*> GMoving;
// Where the InsertObject that moves an object puts it.
thread_local std::vector<std::pair<const TFwObject*, int>> GJoinAt;

bool Moving(const TFwObject* AObject) { return std::find(GMoving.begin(), GMoving.end(), AObject) != GMoving.end(); }

}  // namespace

void TFwObject::SetParent(TFwObject* Value) {
  if (Value == FParent) return;
  if (Value) Value->CheckAddable(this);
  const bool first = !Moving(this);
  if (first) GMoving.push_back(this);
  auto done = Finally([this, first] {
    if (first) GMoving.erase(std::find(GMoving.begin(), GMoving.end(), this));
  });
  if (FParent) FParent->RemoveObject(this);
  if (Value) Value->AddObject(this);
}

void TFwObject::CheckAddable(TFwObject* AObject) const {
  for (const TFwObject* o = this; o; o = o->FParent)
    if (o == AObject) throw EInvalidOperation("An object cannot be a child of itself or of its descendant");
}

void TFwObject::AddObject(TFwObject* AObject) {
  if (!AObject || AObject->FParent == this) return;
  CheckAddable(AObject);
  if (!Moving(AObject)) return AObject->SetParent(this);
  if (AObject->FParent) AObject->FParent->RemoveObject(AObject);
  // The innermost InsertObject of this object says where.
  const auto at = std::find_if(GJoinAt.rbegin(), GJoinAt.rend(), [AObject](const auto& AEntry) { return AEntry.first == AObject; });
  if (at != GJoinAt.rend())
    DoInsertObject(std::clamp(at->second, 0, GetChildrenCount()), AObject);
  else
    DoAddObject(AObject);
}

void TFwObject::InsertObject(int Index, TFwObject* AObject) {
  if (!AObject || AObject->FParent == this) return;
  CheckAddable(AObject);
  GJoinAt.emplace_back(AObject, Index);
  auto done = Finally([] { GJoinAt.pop_back(); });
  AddObject(AObject);
}

void TFwObject::RemoveObject(TFwObject* AObject) {
  if (!AObject || AObject->FParent != this) return;
  if (!Moving(AObject)) return AObject->SetParent(nullptr);
  DoRemoveObject(AObject);
}

void TFwObject::RemoveObject(int Index) {
  if (Index >= 0 && Index < GetChildrenCount()) RemoveObject(FChildren[static_cast<size_t>(Index)]);
}

// Not through the virtual DoInsertObject: an override of both hooks must react once.
void TFwObject::DoAddObject(TFwObject* AObject) { InsertChild(GetChildrenCount(), AObject); }

void TFwObject::DoInsertObject(int Index, TFwObject* AObject) { InsertChild(Index, AObject); }

void TFwObject::InsertChild(int Index, TFwObject* AObject) {
  Index = std::clamp(Index, 0, GetChildrenCount());
  FChildren.insert(FChildren.begin() + Index, AObject);
  ChildrenChanged();
  // Put before others, it costs what the insertion costs already.
  if (size_t(Index) + 1 == FChildren.size())
    AObject->FChildSeq = FNextChildSeq++;
  else
    NumberChildren();
  AObject->FParent = this;
  AObject->ParentChanged();
}

namespace {
std::atomic<uint64_t> GChildrenChanges{0};
}  // namespace

void TFwObject::ChildrenChanged() { FChildrenStamp = GChildrenChanges.fetch_add(1, std::memory_order_relaxed) + 1; }

void TFwObject::NumberChildren() {
  for (TFwObject* child : FChildren) child->FChildSeq = FNextChildSeq++;
}

namespace {
TWorkCount GChildSearchSteps;
}  // namespace

uint64_t TFwObject::ChildSearchSteps() { return uint64_t(GChildSearchSteps.Value()); }

size_t TFwObject::ChildPlace(const TFwObject* AObject) const {
  // Children leave last first when their parent is freed, first first when a scene frees its
  // oldest objects: the end and where the last one left are looked at first; otherwise the child
  // is found by its number.
  const size_t n = FChildren.size();
  const size_t tries[] = {n - 1, FChildLeftAt, FChildLeftAt - 1};
  uint64_t steps = 0;
  for (const size_t at : tries) {
    ++steps;
    if (at < n && FChildren[at] == AObject) {
      GChildSearchSteps.Add(int64_t(steps));
      return at;
    }
  }
  size_t at = PlaceByRisingNumber(FChildren, AObject, AObject->FChildSeq,
                                  [](const TFwObject* c) { return c->FChildSeq; }, steps);
  if (at == n) {
    // Not where its number says (not a child here): the whole list is looked at.
    at = size_t(std::find(FChildren.begin(), FChildren.end(), AObject) - FChildren.begin());
    steps += n;
  }
  GChildSearchSteps.Add(int64_t(steps));
  return at;
}

void TFwObject::DoRemoveObject(TFwObject* AObject) {
  if (const size_t at = ChildPlace(AObject); at < FChildren.size()) {
    FChildren.erase(FChildren.begin() + std::ptrdiff_t(at));
    ChildrenChanged();
    FChildLeftAt = at;
  }
  AObject->FParent = nullptr;
  AObject->ParentChanged();
}

void TFwObject::DeleteChildren(bool (*AKeep)(const TFwObject*)) {
  std::exception_ptr error;
  // The last child not kept, found again after each free: a free may take others with it.
  const auto next = [&]() -> TFwObject* {
    for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it)
      if (!AKeep || !AKeep(*it)) return *it;
    return nullptr;
  };
  while (TFwObject* child = next()) {
    auto run = [&](auto&& step) {
      try {
        step();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    };
    run([&] { KeepOutOfFree(child); });
    // A child whose free runs already (further out) only leaves: that free deletes it.
    run([&] {
      if (FreeRunning(child))
        DoRemoveObject(child);  // it only leaves: no move of the program's
      else
        Free(child);
    });
    // Free always deletes and the child leaves this list; this only guards the loop. Only kept
    // children stood behind it (the child is gone: it is compared, never read).
    for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it) {
      if (*it == child) {
        FChildren.erase(std::next(it).base());
        ChildrenChanged();
        break;
      }
      if (!AKeep || !AKeep(*it)) break;
    }
  }
  if (error) std::rethrow_exception(error);
}

void TFwObject::SetParentComponent(TComponent* Value) {
  if (auto* parent = dynamic_cast<TFwObject*>(Value)) SetParent(parent);
}

void TFwObject::GetChildren(const TGetChildProc& Proc, TComponent* Root) {
  for (TFwObject* child : FChildren)
    if (child->FStored) Proc(child);
}

void TFwObject::CollectFreed(std::vector<TComponent*>& Freed) {
  TComponent::CollectFreed(Freed);
  for (TFwObject* child : FChildren) CollectInto(child, Freed);
}

void TFwObject::FreeChildren() { DeleteChildren(); }

void TFwObject::DetachFromParent() {
  if (FParent) FParent->DoRemoveObject(this);  // freed, it only leaves
}

}  // namespace quorvel
