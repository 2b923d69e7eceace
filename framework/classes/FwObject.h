#pragma once
// TFwObject: a component with a parent and an ordered list of children.
// A parent frees its children; the Do… hooks do the list work, so overrides call the
// inherited hook first and then react to the change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

class TFwObject : public TComponent {
  FW_CLASS(TFwObject, TComponent)

public:
  explicit TFwObject(TComponent* AOwner);
  ~TFwObject() override;

  TFwObject* GetParent() const { return FParent; }
  // Leaves the old parent and joins the new one at the end; a parent's list calls come here.
  virtual void SetParent(TFwObject* Value);
  // The topmost object of the parent chain (this object when it has no parent).
  TFwObject* GetRoot() const;

  int GetChildrenCount() const { return static_cast<int>(FChildren.size()); }
  const std::vector<TFwObject*>& Children() const { return FChildren; }
  // Moves on whenever the list of children changes (a child joins, leaves or moves), to a
  // number no other list has had: a list kept of the children holds while it stays.
  uint64_t ChildrenStamp() const { return FChildrenStamp; }
  // EListError "List index out of bounds (%d)" for a bad index.
  TFwObject* GetChild(int Index) const;
  // The position among the parent's children (-1 without parent); setting moves it there.
  int GetIndex() const;
  void SetIndex(int Value);

  // Null, this object or one of its ancestors do nothing / raise EInvalidOperation. An
  // object of another parent leaves that parent first.
  void AddObject(TFwObject* AObject);
  // Index is clamped to 0..ChildrenCount.
  void InsertObject(int Index, TFwObject* AObject);
  // Objects of another parent are ignored.
  void RemoveObject(TFwObject* AObject);
  void RemoveObject(int Index);
  // Frees every child, or every child AKeep does not keep.
  void DeleteChildren(bool (*AKeep)(const TFwObject*) = nullptr);
  bool IsChild(const TFwObject* AObject) const;

  // Whether the object is written in a form resource: with its parent, or, without one, as a
  // component of the root that owns it.
  bool GetStored() const { return FStored; }
  virtual void SetStored(bool Value) { FStored = Value; }
  // An object the application attaches; not owned: nil again once it is freed, so a search by
  // tag never finds an object made for one freed before.
  TObject* GetTagObject() const { return FTagObject; }
  void SetTagObject(TObject* Value) { FTagObject = Value; }
  float GetTagFloat() const { return FTagFloat; }
  void SetTagFloat(float Value) { FTagFloat = Value; }
  const std::string& GetTagString() const { return FTagString; }
  void SetTagString(const std::string& Value) { FTagString = Value; }
  const std::string& GetStyleName() const { return FStyleName; }
  virtual void SetStyleName(const std::string& Value) { FStyleName = Value; }

  // The children a removal looked at before it found its child, while a TCounting lives, in all objects.
  static uint64_t ChildSearchSteps();

  void SetParentComponent(TComponent* Value) override;
  TComponent* GetParentComponent() const override { return FParent; }
  bool HasParent() const override { return FParent != nullptr; }
  void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;

protected:
  virtual void DoAddObject(TFwObject* AObject);
  virtual void DoInsertObject(int Index, TFwObject* AObject);
  virtual void DoRemoveObject(TFwObject* AObject);
  // After this object's parent changed.
  virtual void ParentChanged() {}
  // Raises when AObject cannot become a child of this object (it would be its own ancestor);
  // runs before anything moves.
  virtual void CheckAddable(TFwObject* AObject) const;

  void CollectFreed(std::vector<TComponent*>& Freed) override;
  void FreeChildren() override;
  void DetachFromParent() override;

private:
  void InsertChild(int Index, TFwObject* AObject);
  // AObject's place in FChildren, or its size.
  size_t ChildPlace(const TFwObject* AObject) const;
  // Numbers the children again in their order (after one was put before others).
  void NumberChildren();
  void ChildrenChanged();

  TFwObject* FParent = nullptr;
  std::vector<TFwObject*> FChildren;
  uint64_t FChildrenStamp = 0;
  // Where the last child that left was: the next one to leave is mostly there or just before.
  size_t FChildLeftAt = 0;
  // This object's place among its parent's children, as a rising number (FChildren rises by
  // them), and the next number to give.
  uint64_t FChildSeq = 0;
  uint64_t FNextChildSeq = 0;
  bool FStored = true;
  TWatched<TObject> FTagObject;  // null once the application's object is freed
  float FTagFloat = 0;
  std::string FTagString;
  std::string FStyleName;
};

}  // namespace quorvel
