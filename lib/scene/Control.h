#pragma once
// TQuorvelControl: the base of the engine's scene objects (a framework 3D control with a
// registry of named sub-controls, a definition link, bounding boxes, a naming rule that never
// fails on a taken name and the translucent render states), and the matrix and pick routines
// that work on any TControl3D.
//
// The registry: AddControl(key, control) maps a key to a control; a control can be registered
// under several keys and in several registries. A registry forgets a control when the control
// is freed, wherever it was registered and under whatever keys (renames and re-parenting
// included), and a freed control removes only its own entries.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Watched.h"
#include "lib/scene/ControlComponents.h"
#include "lib/scene/Duplication.h"

namespace quorvel {

class TCustomDef;

class TQuorvelControl : public TControl3D, public IDuplicatable {
  FW_CLASS(TQuorvelControl, TControl3D)

public:
  // Keys in ordinal order: the order in which the registry enumerates them.
  using TControls = std::map<std::string, TQuorvelControl*>;

  explicit TQuorvelControl(TComponent* AOwner);
  ~TQuorvelControl() override;
  void BeforeDestruction() override;

  const std::string& GetQualifiedName() const { return FQualifiedName; }
  // Registers the control under Value with its parent, unless Value is empty; while the
  // control is read from a form, a key the parent holds already is left to its holder.
  void SetQualifiedName(const std::string& Value);
  // Back to a name held before (a refused load): the parent's registry forgets this control
  // under the name it has now; the earlier one was never taken out.
  void RestoreQualifiedName(const std::string& Value);
  const TControls& GetControls() const { return FControls; }
  TCustomDef* GetDef() const { return FDef; }
  void SetDef(TCustomDef* Value);
  // Counts this control as a copy built from ADef (a transform definition; any other is not
  // counted), giving back the copy it was before. The copy is given back when the control goes.
  void TakeCopyOf(TCustomDef* ADef);
  void ReleaseCopy();
  bool GetFrustumCullingCheck() const { return FFrustumCullingCheck; }
  virtual void SetFrustumCullingCheck(bool Value) { FFrustumCullingCheck = Value; }

  // The pointer the form shows over the control (see framework/gui/Form.h).
  TCursor GetCursor() const override { return FCursor; }
  void SetCursor(int32_t Value) { FCursor = Value; }
  // Automatic: a left press moved while held drags the control (see framework/gui/Form.h).
  TDragMode GetDragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  bool GetAutoDrag() const override { return FDragMode == TDragMode::dmAutomatic; }
  bool GetVisibleContextMenu() const { return FVisibleContextMenu; }
  void SetVisibleContextMenu(bool Value) { FVisibleContextMenu = Value; }

  void SetName(const std::string& NewName) override;
  void SetParent(TFwObject* Value) override;
  // While a form is read, a stored quaternion stands even where the angles next to it are too
  // small for the framework's rebuild to keep it: the engine's matrix routines never drop it.
  void MatrixChanged(TObject* Sender) override;

  virtual void UpdateParent(TFwObject* AParent) {}
  // Abstract here: EAbstractError.
  virtual void LoadFromDefinition(TCustomDef* ADef);
  virtual void StoreToDefinition(TCustomDef* ADef);

  // The first key (in enumeration order) that maps to AControl; empty when none.
  virtual std::string GetControlName(TQuorvelControl* AControl) const;
  // Raises "control \"%s\" already exists in %s" for a taken key.
  virtual void AddControl(const std::string& AName, TQuorvelControl* AControl);
  virtual void RemoveControl(const std::string& AName);
  virtual void RemoveControl(TQuorvelControl* AControl);
  virtual void MoveControlTo(TQuorvelControl* AControl, TQuorvelControl* ANewOwner);
  virtual TComponent* FindControlByDeepSearch(const std::string& AName);
  virtual TComponent* FindControlByDefDeepSearch(TCustomDef* ADef);
  // AResult: control -> False when found by key, True when found by its referenced name.
  virtual void FindControlsByDeepSearch(const std::string& AName, std::map<TComponent*, bool>* AResult);
  // The referenced name a mesh answers the deep search by; none here.
  virtual std::string GetReferencedName() const { return {}; }
  // How many registry entries the searches by control have visited while a TCounting lives (work a test can
  // count).
  static uint64_t RegistrySearchVisits();

  // The size box in local space, and the box around its corners in absolute space.
  virtual TBoundingBox GetBoundingBox();
  virtual TBoundingBox GetAbsoluteBoundingBox();

  // Frees the owned components whose class is none of AClasses (nor a descendant).
  // A deep copy owned by AOwner, or with AAsProxy a proxy that draws this control and its whole
  // tree (a model's meshes too) where the proxy stands. A copy shares the material source a
  // control was given; a model's copy builds its meshes' material sources anew from its
  // definitions, so colouring the original's meshes leaves the copy's alone. The copy has no
  // parent: the caller places it (a verbose line of the debug log says the parent was not
  // copied: on stderr only with the debug output on). Under the original's own owner it has no
  // name either (the original's would clash there); under another owner it takes the original's
  // name.
  virtual TComponent* Duplicate(TComponent* AOwner, bool AAsProxy = false);
  // On the clone: refills the registry with the clones of the source's controls.
  void DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) override;

  void DestroyComponentsButIgnoreClass(std::initializer_list<const TClass*> AClasses);

  void Render() override;

protected:
  void RenderChildren() override {}
  void Resize3D() override { UpdateParent(GetParent()); }

private:
  void Forget(TQuorvelControl* ARegistry);

  std::string FQualifiedName;
  TControls FControls;
  // The keys of each control in FControls: a control's entries are found without a walk of
  // a registry that may hold thousands (freeing a model's meshes newest first walked it once
  // per mesh).
  std::map<const TQuorvelControl*, std::set<std::string>> FKeysOf;
  // The registries that hold this control under some key.
  // Each side takes itself out of the other when it goes (BeforeDestruction).
  std::set<TQuorvelControl*> FRegistries;
  TWatched<TCustomDef> FDef;  // a model definition's: the control may outlive it
  // The definition whose copy count this control took, at the count it took (its name says
  // "_Copy<n>" for it). Not copied by the duplicator: a clone takes no count.
  TWatched<TCustomDef> FCopyOf;
  int32_t FCopyNumber = -1;
  bool FFrustumCullingCheck = true;
  int32_t FCursor = 0;
  TDragMode FDragMode = TDragMode::dmManual;
  bool FVisibleContextMenu = true;
  // The absolute box with the local box and absolute matrix it was carried from.
  TBoundingBox FAbsoluteBoxLocal;
  TMatrix3D FAbsoluteBoxMatrix;
  TBoundingBox FAbsoluteBox;
  bool FAbsoluteBoxValid = false;
};

// The stored quaternion's turn about RotationCenter (row vectors; a centre within 0.001 of the
// origin is none).
TMatrix3D TurnAboutCenter(const TControl3D* AControl);
// The local matrix from Scale, the turn about the centre and Position (row vectors), with the
// thresholds 1e-4 (scale) and 0.001 (position, centre); marks, rebuilds the rendering list,
// repaints.
void RebuildLocalMatrix(TControl3D* AControl);
// The Euler angles (order 0) of AQuaternion for RotationAngle, each in [0, 360) as the framework
// holds an angle once it has turned by it: a form written with them reads back the same text.
TPoint3D RotationAnglesOf(const TQuaternion3D& AQuaternion);
// Stores AMatrix as the local matrix and derives Position, Scale and the rotation from it.
void SetLocalMatrixEx(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition, bool AUpdateScale,
                      bool AUpdateRotation, bool ARepaint);
// The object under APoint (the lowest-indexed child that answers, else the control itself
// when its pick ray hits it nearer than the global pick distance); fills the ray and the hit.
void PickObject(TControl3D* AControl, IControl*& AResult, const TPointF& APoint, TVector3D& ARayPos,
                TVector3D& ARayDir, TPoint3D& AHit);
// The same within AQuery: its point, its projection and its nearest hit so far.
void PickObject(TControl3D* AControl, TPickQuery& AQuery, IControl*& AResult, TVector3D& ARayPos,
                TVector3D& ARayDir, TPoint3D& AHit);
void ClearRenderingList(TControl3D* AControl);
void UpdateLocalMatrix(TControl3D* AControl);

}  // namespace quorvel
