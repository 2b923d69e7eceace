#pragma once
// TComponent: owned, named objects with notifications.
//
// Ownership: a component's owner frees it. References between components are raw pointers
// cleared in Notification(AComponent, opRemove), which reaches, before anything is freed,
// every component of the owner tree (the topmost owner's Notification fans out through the
// owned components) and every component registered with FreeNotification.
//
// Freeing (Free(component)), in this order:
//   1. csDestroying is set on the component and everything it will free; BeforeDestruction
//      overrides run (they do their own teardown, then call the inherited one).
//   2. opRemove is sent for each of those components that has not been announced yet, to its
//      owner tree and to its free-notification subscribers, while all of them are still whole.
//   3. Owned components are freed, then (TFwObject) children, each exactly once.
//   4. The component leaves its owner and parent; then it is deleted.
// Owner and parent are separate trees: a component may own its parent or a parent of it. An
// owner or parent that the free reaches lets go of the component right after step 2, so that
// nothing frees it twice.
// Destructors call no virtuals and never throw; a component deleted without Free (or whose
// constructor raised) still leaves its owner and frees what it owns.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Enum.h"
#include "framework/rtl/Set.h"

namespace quorvel {

class TComponent;
class TReader;
class TWriter;
struct TReaderAccess;

enum TOperation : uint8_t { opInsert, opRemove };
FW_ENUM(TOperation, opInsert, opRemove)

enum TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
FW_ENUM(TComponentStateItem, csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor,
        csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = TSet<TComponentStateItem>;

enum TComponentStyleItem : uint8_t { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
FW_ENUM(TComponentStyleItem, csInheritable, csCheckPropAvail, csSubComponent, csTransient)
using TComponentStyle = TSet<TComponentStyleItem>;

using TGetChildProc = std::function<void(TComponent* Child)>;

// Whether Name is a valid identifier: a letter or "_", then letters, digits or "_" (ASCII).
bool IsValidIdent(std::string_view Name);

class TComponent : public TPersistent {
  FW_CLASS(TComponent, TPersistent)

public:
  // The registry's factory creates components as T(owner).
  using TOwnerArg = TComponent*;

  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TPersistent* GetOwner() const override { return FOwner; }
  TComponent* Owner() const { return FOwner; }

  const std::string& GetName() const { return FName; }
  // Raises EComponentError for an invalid identifier ("'%s' is not a valid component name")
  // or a name another component of the owner bears ("A component named %s already exists",
  // ASCII case-insensitive). The empty name is always allowed.
  virtual void SetName(const std::string& NewName);
  std::string GetNamePath() const override { return FName; }

  int64_t GetTag() const { return FTag; }
  void SetTag(int64_t Value) { FTag = Value; }

  // Owned components, in insertion order.
  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  // EListError "List index out of bounds (%d)" for a bad index.
  TComponent* GetComponents(int Index) const;
  const std::vector<TComponent*>& ComponentList() const { return FComponents; }
  int GetComponentIndex() const;
  void SetComponentIndex(int Value);
  // The owned component of that name (ASCII case-insensitive), null for none or "".
  TComponent* FindComponent(std::string_view AName) const;
  // How many names FindComponent has compared while a TCounting lives, on all threads (work a test can count).
  static uint64_t NameComparisons();
  // How many owned components removals looked at before they found theirs (in the owner's
  // list and in its list of those that hear), while a TCounting lives.
  static uint64_t OwnedSearchSteps();
  // How many times the owner tree's notifications were passed on to an owned component, while a TCounting lives.
  static uint64_t NotificationsPassed();

  // Moves AComponent under this owner (its name must be free here); opInsert follows.
  void InsertComponent(TComponent* AComponent);
  // Sends opRemove through this owner's tree, then takes AComponent out (it is not freed).
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component.
  void DestroyComponents();

  const TComponentState& GetComponentState() const { return FComponentState; }
  const TComponentStyle& GetComponentStyle() const { return FComponentStyle; }
  // Sets csDestroying on this component and on everything it owns.
  void Destroying();
  // Enters or leaves design mode, with the owned components when SetChildren.
  void SetDesigning(bool Value, bool SetChildren = true);
  // A sub-component is streamed as part of the component that holds it (its properties are
  // written as a dotted path), not as a reference.
  void SetSubComponent(bool IsSubComponent);

  // AComponent will receive Notification(this, opRemove) when this component goes, and this
  // one when AComponent goes (the link works both ways, whatever owners either moves to, until
  // one of them is freed or RemoveFreeNotification ends it). A pointer field that does not own
  // its object is rather a TWatched (framework/rtl/Watched.h): it clears itself.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Called after the component and its whole form have been read.
  virtual void Loaded();
  // The default passes the notification on to every owned component that hears its owner
  // tree (last first; see SetHearsOwnerTree). About a component this one owns, it also keeps
  // this one's published reference field of the component's name in step: set on opInsert,
  // cleared on opRemove. Overrides call it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  bool GetHearsOwnerTree() const { return FHearsOwnerTree; }

  // Streaming: the enclosing object of a form resource becomes the parent (TFwObject).
  virtual void SetParentComponent(TComponent* Value) {}
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual bool HasParent() const { return false; }
  // The components written inside this one in a form resource, in order.
  virtual void GetChildren(const TGetChildProc& Proc, TComponent* Root);

protected:
  // Raises when NewName clashes with another component of this owner.
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName);
  virtual void ValidateInsert(TComponent* AComponent) {}

  // Free sequence hooks (TFwObject adds its children): what freeing this component frees
  // besides its owned components; freeing them; leaving the parent.
  virtual void CollectFreed(std::vector<TComponent*>& Freed);
  virtual void FreeChildren() {}
  virtual void DetachFromParent() {}
  // Adds AComponent and what it frees to Freed, once.
  static void CollectInto(TComponent* AComponent, std::vector<TComponent*>& Freed);
  // Deleted without Free: when what this component frees would free its owner (and so this
  // component again), the owner's tree hears of it and it leaves the owner first.
  void LeaveOwnerFreedInDestructor() noexcept;
  // Before this component frees AFreed while staying itself (a clear of its children or
  // components): when that free would reach this component through an owner or parent it
  // frees, this component leaves that owner or parent first, and so outlives the free.
  void KeepOutOfFree(TComponent* AFreed);
  // Whether what this component frees itself, as far as it is still whole, includes AComponent.
  bool FreesInDestructor(const TComponent* AComponent);
  // Frees AComponent, which this component owns; one whose free runs already (further out on
  // this thread) only leaves this owner, and that free deletes it.
  void FreeOwned(TComponent* AComponent);

  // Whether the owner tree's notifications (every insertion and removal in it) reach this
  // component; by default they do. A class that learns of what concerns it otherwise (what it
  // owns, its free-notification links, its watched references) turns it off, so that a free
  // among many such components costs one step, not one per component. A component that owns
  // others that hear is reached all the same, for their sake; one owning only quiet ones still
  // hears of what it owns going.
  void SetHearsOwnerTree(bool Value);

  void IncludeState(TComponentStateItem Item) { FComponentState.Include(Item); }
  void ExcludeState(TComponentStateItem Item) { FComponentState.Exclude(Item); }

private:
  friend class TReader;
  friend class TWriter;
  friend struct TReaderAccess;
  struct TFreeSetGuard {
    explicit TFreeSetGuard(std::vector<TComponent*>& set);
    ~TFreeSetGuard();
    TFreeSetGuard(const TFreeSetGuard&) = delete;
    TFreeSetGuard& operator=(const TFreeSetGuard&) = delete;
  };

  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  // Drops AComponent from this owner's lists; unless AWhole, it may be freed memory already.
  void ForgetOwned(TComponent* AComponent, bool AWhole) noexcept;
  void ForgetFreed(TComponent* AComponent) noexcept;
  // Whether the owner's notifications must reach this component.
  bool Hearing() const { return FHearsOwnerTree || !FHearing.empty(); }
  void JoinHearing(TComponent* AComponent);
  void LeaveHearing(const TComponent* AComponent, bool AWhole) noexcept;
  void IndexName(TComponent* AComponent);
  void UnindexName(const TComponent* AComponent, std::string_view AName) noexcept;
  // Free-notification links, in the order they were made.
  bool Linked(const TComponent* AComponent) const;
  void Link(TComponent* AComponent);
  void Unlink(const TComponent* AComponent) noexcept;
  // This component's published reference field named AName (which a form binds to the owned
  // component of that name), or null.
  const TFieldInfo* NamedField(std::string_view AName) const;
  // The field named after AComponent, which this component owns, points at it (when its class
  // fits); the one named AName lets go of it.
  void BindNamedField(TComponent* AComponent);
  void UnbindNamedField(TComponent* AComponent, std::string_view AName) noexcept;
  void AnnounceFreeSet(std::vector<TComponent*>& Freed);
  // Tells ARoot's owner tree (none: null) and the linked components, and clears the watches.
  void AnnounceRemoval(TComponent* ARoot);
  void NotifyFreeSubscribers();
  // Tells the owner of this removal where the walk from ARoot passed it by.
  void TellOwnerUnreached(const TComponent* ARoot);
  void UnlinkFreeNotifications() noexcept;
  void ReleaseInDestructor() noexcept;
  void AnnounceInDestructor() noexcept;

  TComponent* FOwner = nullptr;
  std::string FName;
  int64_t FTag = 0;
  std::vector<TComponent*> FComponents;
  // Where the last owned component that left was: the next one to leave is mostly there, just
  // before, or last.
  size_t FOwnedLeftAt = 0;
  // The owned components the owner tree's notifications reach, in the order of FComponents
  // (by FOwnerSeq).
  std::vector<TComponent*> FHearing;
  uint64_t FOwnerSeq = 0;  // this component's place among its owner's, as a rising number
  uint64_t FNextSeq = 0;
  // Owned components by name; made with the first name. With two of one name (which
  // renaming forbids) lookups fall back to the list.
  struct TNameIndex;
  std::unique_ptr<TNameIndex> FNameIndex;
  // Free-notification links, with an index once there are many (a material shared by
  // thousands of meshes): making and ending one link costs one step.
  std::vector<TComponent*> FFreeNotifies;
  struct TLinkIndex;
  std::unique_ptr<TLinkIndex> FLinkIndex;
  bool FHearsOwnerTree = true;
  TComponentState FComponentState;
  TComponentStyle FComponentStyle{csInheritable};
  bool FConstructed = false;     // AfterConstruction ran (opInsert was sent)
  bool FFreeStarted = false;     // BeforeDestruction entered
  bool FRemovalAnnounced = false;  // opRemove about this component has gone out
  bool FCollectMark = false;       // already in the free set being collected
  bool FInFreeSet = false;         // in the free set being announced
};

// Global components (the application's forms): FindGlobalComponent asks each registered
// finder in registration order and answers the first component found, or null.
using TFindGlobalComponentProc = std::function<TComponent*(const std::string& Name)>;
int RegisterFindGlobalComponentProc(TFindGlobalComponentProc Proc);  // answers a handle
void UnregisterFindGlobalComponentProc(int Handle);
TComponent* FindGlobalComponent(const std::string& Name);

// The hook that decides whether a global component name is unique. The duplicator sets it
// while it clones; SetIsUniqueGlobalComponentNameProc answers the hook it replaced.
using TIsUniqueGlobalComponentNameProc = std::function<bool(const std::string& Name)>;
TIsUniqueGlobalComponentNameProc GetIsUniqueGlobalComponentNameProc();
TIsUniqueGlobalComponentNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentNameProc Proc);
// The hook's answer when it is set, otherwise whether no global component bears Name.
bool IsUniqueGlobalComponentName(const std::string& Name);

}  // namespace quorvel
