/*
 * Implements the engine's base scene control and its helpers. The control keeps a keyed registry
 * of sub-controls that stays consistent from both sides: FControls and FKeysOf on the registry,
 * and FRegistries on each member. Naming falls back to a class-based name with random hex digits
 * when the requested name is taken. The control also caches its absolute bounding box, counts
 * copies against a transform definition and duplicates itself. The free routines work on any
 * TControl3D: they rebuild or set a local matrix from position, scale and rotation, and pick the
 * object under a point by asking children first and then the control's own ray cast.
 */
#include "lib/scene/Control.h"

#include "framework/rtl/Units.h"

#include <cmath>
#include <set>
#include <string>

#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Context3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Material.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"
#include "lib/context/Context.h"
#include "lib/defs/DefTypesBase.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/utils/UtilsGeometry.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelControl, "Quorvel.Control")
void TQuorvelControl::Register(ClassBuilder<TQuorvelControl>& b) {
  // Publishes the properties and fields that the framework's reflection reads; FDef alone is
  // marked Reference.
  b.Prop("QualifiedName", &Self::GetQualifiedName, &Self::SetQualifiedName)
      .Prop("DragMode", &Self::GetDragMode, &Self::SetDragMode)
      .Prop("Cursor", [](const TQuorvelControl* c) { return c->GetCursor(); }, &Self::SetCursor)
      .Prop("VisibleContextMenu", &Self::GetVisibleContextMenu, &Self::SetVisibleContextMenu)
      .Field("FQualifiedName", &Self::FQualifiedName)
      .Field("FDef", &Self::FDef, Reference)
      .Field("FFrustumCullingCheck", &Self::FFrustumCullingCheck)
      .Field("FCursor", &Self::FCursor)
      .Field("FDragMode", &Self::FDragMode)
      .Field("FVisibleContextMenu", &Self::FVisibleContextMenu);
}

namespace {

// True once the framework has started freeing AControl; the matrix routines below then do nothing.
bool Destroying(const TControl3D* AControl) { return AControl->GetComponentState().Contains(csDestroying); }

// True when any coordinate is further than AEpsilon from AValue. For example, (1, 1.00005, 1)
// against 1 with 1e-4 gives false, so a scale that close counts as no scale.
bool Differs(const TPoint3D& APoint, float AValue, float AEpsilon) {
  return std::fabs(APoint.X - AValue) > AEpsilon || std::fabs(APoint.Y - AValue) > AEpsilon ||
         std::fabs(APoint.Z - AValue) > AEpsilon;
}

}  // namespace

// Starts opaque, so Render sets no translucent states until SetOpaque(false).
TQuorvelControl::TQuorvelControl(TComponent* AOwner) : TControl3D(AOwner) { SetOpaque(true); }

TQuorvelControl::~TQuorvelControl() { ReleaseCopy(); }

void TQuorvelControl::TakeCopyOf(TCustomDef* ADef) {
  // Released first, so a control counts against at most one definition at a time; a non-transform
  // definition leaves it with no count.
  ReleaseCopy();
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  if (!def) return;
  FCopyOf = def;
  // The count before the increment is this control's number: with two copies taken it gets 2, and
  // the count becomes 3.
  FCopyNumber = def->GetCopyCount();
  def->IncCopyCount();
}

void TQuorvelControl::ReleaseCopy() {
  // A freed control's copy left counted would give the next one built "_Copy1" where a
  // process reading the form builds the plain name.
  if (auto* def = dynamic_cast<TTransformDef*>(FCopyOf.get())) def->ReleaseCopy(FCopyNumber);
  // Cleared so that the destructor's call after an explicit ReleaseCopy gives nothing back twice.
  FCopyOf = nullptr;
  FCopyNumber = -1;
}

void TQuorvelControl::BeforeDestruction() {
  // Leave every registry that holds this control, and let the controls registered here
  // forget this registry, so no key ever maps to a freed control.
  const std::set<TQuorvelControl*> registries = FRegistries;
  // Iterates a copy, because each r->RemoveControl(this) erases r from this control's FRegistries
  // during the loop.
  for (TQuorvelControl* r : registries) r->RemoveControl(this);
  // Only the members' back-links are dropped one by one; this registry's own entries go with the
  // clears below.
  for (auto& [key, control] : FControls)
    if (control) control->FRegistries.erase(this);
  FControls.clear();
  FKeysOf.clear();
  TControl3D::BeforeDestruction();
}

void TQuorvelControl::SetDef(TCustomDef* Value) {
  FDef = Value;
  PickGeometryChanged();
}

void TQuorvelControl::SetQualifiedName(const std::string& Value) {
  FQualifiedName = Value;
  // An empty name is no key: every control that was never named has it.
  auto* parent = dynamic_cast<TQuorvelControl*>(GetParent());
  if (!parent || Value.empty()) return;
  // A form holds each control's name, not its parent's registry: siblings that a program
  // named alike before parenting them (so neither was refused) read back, the first one
  // under the key.
  if (GetComponentState().Contains(csReading) && parent->FControls.contains(Value)) return;
  // AddControl raises on a taken key; FQualifiedName has already been set to Value by then.
  parent->AddControl(FQualifiedName, this);
}

void TQuorvelControl::RestoreQualifiedName(const std::string& Value) {
  // Same name: there is nothing to undo.
  if (Value == FQualifiedName) return;
  if (auto* parent = dynamic_cast<TQuorvelControl*>(GetParent())) {
    auto it = parent->FControls.find(FQualifiedName);
    // Only an entry that maps to this control is removed, so a sibling holding the same key keeps
    // it.
    if (it != parent->FControls.end() && it->second == this) parent->RemoveControl(FQualifiedName);
  }
  FQualifiedName = Value;
}

void TQuorvelControl::SetName(const std::string& NewName) {
  // A name is free when no global component has it and the owner, if there is one, holds no
  // component of that name.
  auto isFree = [this](const std::string& AName) {
    if (FindGlobalComponent(AName)) return false;
    return Owner() == nullptr || Owner()->FindComponent(AName) == nullptr;
  };
  if (isFree(NewName)) {
    TControl3D::SetName(NewName);
    return;
  }
  // The fallback name is the class name without a leading 'T', then '_', then the lowercased hex
  // digits of a fresh GUID.
  std::string base = ClassName();
  if (!base.empty() && base[0] == 'T') base.erase(0, 1);
  // Up to 11 tries; if every candidate is taken, the name stays unchanged and nothing is raised.
  for (int i = 0; i < 11; ++i) {
    std::string guid = TGUID::NewGuid().ToString();
    std::string hex;
    for (char c : guid)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += char(std::tolower(static_cast<unsigned char>(c)));
    const std::string candidate = base + "_" + hex;
    if (isFree(candidate)) {
      TControl3D::SetName(candidate);
      return;
    }
  }
}

void TQuorvelControl::SetParent(TFwObject* Value) {
  TControl3D::SetParent(Value);
  // UpdateParent runs after the framework has reparented, so it sees the new parent.
  UpdateParent(Value);
}

void TQuorvelControl::LoadFromDefinition(TCustomDef*) { throw EAbstractError("Abstract Error"); }
void TQuorvelControl::StoreToDefinition(TCustomDef*) { throw EAbstractError("Abstract Error"); }

namespace {
// Shared by all instances; only the lookups by control add to it.
TWorkCount GRegistrySearchVisits;
}  // namespace

uint64_t TQuorvelControl::RegistrySearchVisits() { return uint64_t(GRegistrySearchVisits.Value()); }

std::string TQuorvelControl::GetControlName(TQuorvelControl* AControl) const {
  // One visit per call, whatever the registry's size, since FKeysOf answers without a walk.
  GRegistrySearchVisits.Add();
  const auto keys = FKeysOf.find(AControl);
  // The key set is ordered, so keys {"b", "a"} give "a".
  return keys == FKeysOf.end() ? std::string() : *keys->second.begin();
}

void TQuorvelControl::AddControl(const std::string& AName, TQuorvelControl* AControl) {
  // A taken key raises before either map changes.
  if (FControls.count(AName))
    throw Exception(Format("control \"%s\" already exists in %s", {AName, FQualifiedName}));
  FControls.emplace(AName, AControl);
  // A null control can be stored under a key, but only a non-null one gets the back-link.
  FKeysOf[AControl].insert(AName);
  if (AControl) AControl->FRegistries.insert(this);
}

void TQuorvelControl::RemoveControl(const std::string& AName) {
  auto it = FControls.find(AName);
  if (it == FControls.end()) return;
  TQuorvelControl* control = it->second;
  FControls.erase(it);
  GRegistrySearchVisits.Add();
  auto keys = FKeysOf.find(control);
  if (keys != FKeysOf.end()) {
    keys->second.erase(AName);
    // While the control still has another key here, this registry stays in its FRegistries; only
    // its last key removes the back-link.
    if (!keys->second.empty()) return;
    FKeysOf.erase(keys);
  }
  if (control) control->FRegistries.erase(this);
}

void TQuorvelControl::RemoveControl(TQuorvelControl* AControl) {
  GRegistrySearchVisits.Add();
  const auto keys = FKeysOf.find(AControl);
  if (keys == FKeysOf.end()) return;
  // Copied, because each RemoveControl(key) erases from this set and may erase the set itself.
  const std::set<std::string> names = keys->second;
  for (const std::string& key : names) RemoveControl(key);
}

void TQuorvelControl::MoveControlTo(TQuorvelControl* AControl, TQuorvelControl* ANewOwner) {
  // Only the first key moves to ANewOwner; any other keys the control has here stay here.
  const std::string name = GetControlName(AControl);
  if (!name.empty()) {
    RemoveControl(name);
    ANewOwner->AddControl(name, AControl);
  }
  // Ownership and parent both move to ANewOwner, whether or not the control had a key.
  ANewOwner->InsertComponent(AControl);
  AControl->SetParent(ANewOwner);
}

TComponent* TQuorvelControl::FindControlByDeepSearch(const std::string& AName) {
  // Empty names never match, since SetQualifiedName never registers them.
  if (AName.empty()) return nullptr;
  auto it = FControls.find(AName);
  // Direct keys are checked first, then the search goes depth-first through the members in key
  // order.
  if (it != FControls.end()) return it->second;
  for (const auto& [key, control] : FControls)
    if (TComponent* found = control->FindControlByDeepSearch(AName)) return found;
  return nullptr;
}

TComponent* TQuorvelControl::FindControlByDefDeepSearch(TCustomDef* ADef) {
  if (ADef == nullptr) return nullptr;
  // The control itself can answer here, unlike the name search, which only looks at registry keys.
  if (ADef == FDef) return this;
  for (const auto& [key, control] : FControls)
    if (TComponent* found = control->FindControlByDefDeepSearch(ADef)) return found;
  return nullptr;
}

void TQuorvelControl::FindControlsByDeepSearch(const std::string& AName, std::map<TComponent*, bool>* AResult) {
  if (AName.empty()) return;
  if (AResult == nullptr) throw Exception("result list not assigned");
  for (const auto& [key, control] : FControls) {
    if (key == AName) {
      // A control reached twice, through two keys or two registries, raises EListError instead of
      // being skipped.
      if (!AResult->emplace(control, false).second) throw EListError("Duplicates not allowed");
    } else if (!control->GetReferencedName().empty() && control->GetReferencedName() == AName) {
      if (!AResult->emplace(control, true).second) throw EListError("Duplicates not allowed");
    }
    // The search descends into every member, whether or not that member matched.
    control->FindControlsByDeepSearch(AName, AResult);
  }
}

TBoundingBox TQuorvelControl::GetBoundingBox() { return GetLocalBounds(); }

TBoundingBox TQuorvelControl::GetAbsoluteBoundingBox() {
  const TBoundingBox local = GetBoundingBox();
  const TMatrix3D& matrix = GetAbsoluteMatrix();
  // The cached box is reused only while the local box and the absolute matrix equal the ones it
  // was built from, so no separate invalidation is needed.
  if (FAbsoluteBoxValid && SameBits(local, FAbsoluteBoxLocal) && SameBits(matrix, FAbsoluteBoxMatrix))
    return FAbsoluteBox;
  BoundingBoxesComputed.Add();
  FAbsoluteBox = TransformBoundingBox(local, matrix);
  FAbsoluteBoxLocal = local;
  FAbsoluteBoxMatrix = matrix;
  FAbsoluteBoxValid = true;
  return FAbsoluteBox;
}

void TQuorvelControl::DestroyComponentsButIgnoreClass(std::initializer_list<const TClass*> AClasses) {
  // A free may take other components with it (what the freed one owns or parents, kept ones
  // too), so the walk starts again after each; the kept ones are few.
  int i = 0;
  while (i < GetComponentCount()) {
    TComponent* c = GetComponents(i);
    bool keep = false;
    for (const TClass* cls : AClasses) keep = keep || c->InheritsFrom(cls);
    if (keep) {
      ++i;
      continue;
    }
    KeepOutOfFree(c);
    FreeOwned(c);
    i = 0;
  }
}

void TQuorvelControl::MatrixChanged(TObject* Sender) {
  const TQuaternion3D q = GetQuaternion();
  const TPoint3D angles = GetRotationAngle()->GetPoint();
  // turned is false only for the identity quaternion: a zero imaginary part and a real part of 1.
  const bool turned = !(q.ImagPart.X == 0 && q.ImagPart.Y == 0 && q.ImagPart.Z == 0 && q.RealPart == 1);
  // For example, a stored quaternion for a tiny turn whose angles read back as zero: the matrix is
  // rebuilt from the quaternion by RebuildLocalMatrix instead of the framework's path.
  if (GetComponentState().Contains(csReading) && turned && !Differs(angles, 0, 1e-4f)) {
    RebuildLocalMatrix(this);
    return;
  }
  TControl3D::MatrixChanged(Sender);
}

void TQuorvelControl::Render() {
  // A translucent control that writes depth gets depth testing on, depth writes off and both faces
  // drawn, but only on an engine context.
  if (!GetOpaque() && GetZWrite()) {
    if (auto* ctx = ClassCast<TQuorvelContext>(GetContext()))
      ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
  }
  TControl3D::Render();
}

// ---- routines for any TControl3D ---------------------------------------------------------

TMatrix3D TurnAboutCenter(const TControl3D* AControl) {
  TMatrix3D r = QuaternionToRotationMatrix(AControl->GetQuaternion());
  // As the framework's own build: the centre stays where it is, the origin moves.
  const TPoint3D center = AControl->GetRotationCenter()->GetPoint();
  // For example, with centre (1,0,0) and a half turn about Z, the centre maps to itself and the
  // origin maps to (2,0,0).
  if (Differs(center, 0, 0.001f)) r = TMatrix3D::CreateTranslation(-center) * r * TMatrix3D::CreateTranslation(center);
  return r;
}

void RebuildLocalMatrix(TControl3D* AControl) {
  if (Destroying(AControl)) return;
  TMatrix3D m = TMatrix3D::Identity();
  const TPoint3D scale = AControl->GetScale()->GetPoint();
  // With row vectors, the scale applies first, then the turn, then the translation.
  if (Differs(scale, 1, 1e-4f)) m = m * TMatrix3D::CreateScaling(scale);
  m = m * TurnAboutCenter(AControl);
  const TPoint3D pos = AControl->GetPosition()->GetPoint();
  if (Differs(pos, 0, 0.001f)) m = m * TMatrix3D::CreateTranslation(pos);
  AControl->SetLocalMatrix(m);
  AControl->RebuildRenderingList();
  AControl->Repaint();
}

TPoint3D RotationAnglesOf(const TQuaternion3D& AQuaternion) {
  TPoint3D angles = QuaternionToEuler(AQuaternion, 0);
  for (float* a : {&angles.X, &angles.Y, &angles.Z}) {
    // NaN and infinite angles pass through unchanged.
    if (!std::isfinite(*a)) continue;
    // A floor-based modulo in double: -30 gives 330, and 725 gives 5.
    const double wrapped = double(*a) - std::floor(double(*a) / 360.0) * 360.0;
    // A small negative angle wraps to just below 360, which a float may round to 360 itself.
    *a = float(wrapped) >= 360.0f ? 0.0f : float(wrapped);
  }
  return angles;
}

void SetLocalMatrixEx(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition, bool AUpdateScale,
                      bool AUpdateRotation, bool ARepaint) {
  if (Destroying(AControl)) return;
  if (AUpdatePosition) AControl->GetPosition()->SetPointNoChange(ExtractTranslation(AMatrix));
  if (AUpdateScale) AControl->GetScale()->SetPointNoChange(ExtractScale(AMatrix));
  if (AUpdateRotation) {
    const TQuaternion3D q = ExtractRotation(AMatrix);
    AControl->SetQuaternionNoChange(q);
    AControl->GetRotationAngle()->SetPointNoChange(RotationAnglesOf(q));
  } else {
    AControl->SetQuaternionNoChange(TQuaternion3D::Identity());
    AControl->GetRotationAngle()->SetPointNoChange({});
  }
  AControl->SetSavedRotationAngle({});
  // The matrix is set last, after the published points have been written with their NoChange
  // setters.
  AControl->SetLocalMatrix(AMatrix);  // also marks the absolute matrices
  if (ARepaint) AControl->Repaint();
}

void PickObject(TControl3D* AControl, IControl*& AResult, const TPointF& APoint, TVector3D& ARayPos,
                TVector3D& ARayDir, TPoint3D& AHit) {
  // Children that are not 3D controls are asked by the screen point.
  const std::function<IControl*(IControl*)> ask = [&APoint](IControl* c) { return c->ObjectAtPoint(APoint); };
  TPickQuery query(APoint, TControl3D::GetGlobalProjection(), ask, TControl3D::GetGlobalDistance());
  PickObject(AControl, query, AResult, ARayPos, ARayDir, AHit);
  // The query's nearest distance becomes the global pick distance for the next pick.
  TControl3D::SetGlobalDistance(query.GetNearest());
}

void PickObject(TControl3D* AControl, TPickQuery& AQuery, IControl*& AResult, TVector3D& ARayPos,
                TVector3D& ARayDir, TPoint3D& AHit) {
  AResult = nullptr;
  const std::vector<TPickChildren::TEntry>& children = AControl->GetPickChildren();
  // Walked from the last child down; a later hit overwrites AResult, so the lowest-indexed child
  // that answers wins.
  for (size_t i = children.size(); i-- > 0;) {
    // Guards against the child list having shrunk during a child's pick.
    if (i >= children.size()) continue;
    const TPickChildren::TEntry entry = children[i];
    if (!entry.Control || !entry.Control->GetVisible()) continue;
    if (IControl* hit = entry.Control3D ? entry.Control3D->Pick(AQuery) : AQuery.AskOther(entry.Control))
      AResult = hit;
  }
  // A child hit ends the search unless the control covers its children; in that case the control's
  // own hit may replace it.
  if (AResult && !AControl->PickCoversChildren()) return;
  if (!AControl->GetContext() || !AControl->GetVisible() || AControl->GetProjection() != AQuery.GetProjection() ||
      !AControl->CheckHitTest(AControl->GetHitTest()))
    return;
  const bool childHit = AResult != nullptr;
  AQuery.Ray(*AControl, ARayPos, ARayDir);
  const TVector3D localPos = AControl->AbsoluteToLocalVector(ARayPos);
  const TVector3D localDir = AControl->AbsoluteToLocalDirection(ARayDir);
  TPoint3D at;
  if (!AControl->RayCastIntersect(TPoint3D(localPos.X, localPos.Y, localPos.Z),
                                  TPoint3D(localDir.X, localDir.Y, localDir.Z), at))
    return;
  float d;
  // Screen projection measures from the ray origin, camera projection from the viewport's current
  // camera; without a camera there is no hit.
  if (AControl->GetProjection() == TProjection::Screen) {
    d = (at - TPoint3D(ARayPos.X, ARayPos.Y, ARayPos.Z)).Length();
  } else {
    TCamera* cam = AControl->GetViewport() ? AControl->GetViewport()->GetCurrentCamera() : nullptr;
    if (!cam) return;
    const TVector3D e = cam->GetAbsolutePosition();
    d = (at - TPoint3D(e.X, e.Y, e.Z)).Length();
  }
  // With a child hit, the control takes over only through OfferNearer; otherwise Offer decides
  // against the query's distance.
  if (!(childHit ? AQuery.OfferNearer(d) : AQuery.Offer(d))) return;
  AResult = AControl;
  AHit = at;
}

void ClearRenderingList(TControl3D* AControl) { AControl->ClearRenderingList(); }

void UpdateLocalMatrix(TControl3D* AControl) { AControl->MatrixChanged(AControl); }


namespace {

void InitControlUnit() {
  // Registers the class with the framework; FinControlUnit undoes this when the unit is finalized.
  RegisterClasses({TQuorvelControl::StaticClass()});
}

void FinControlUnit() { UnRegisterClasses({TQuorvelControl::StaticClass()}); }

const TUnitRegistration ControlUnit{{"Quorvel.Control", {}, &InitControlUnit, &FinControlUnit}};

}  // namespace

TComponent* TQuorvelControl::Duplicate(TComponent* AOwner, bool AAsProxy) {
  if (AAsProxy) {
    // The proxy draws this control as its source; nothing is copied.
    auto* proxy = New<TProxyObject>(AOwner);
    proxy->SetSourceObject(this);
    return proxy;
  }
  TOwned<TQuorvelDuplicator> duplicator(New<TQuorvelDuplicator>());
  // The copy draws on once its original is freed: material sources the copied tree owns are
  // copied with it, and those it only refers to (owned elsewhere) are shared.
  TComponent* copy = duplicator->Duplicate(this, AOwner, {});
  duplicator->ShareUnresolved(TMaterialSource::StaticClass());
  return copy;
}

void TQuorvelControl::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  auto* source = dynamic_cast<TQuorvelControl*>(ASource);
  if (!source) return;
  // Keys are kept as they are; members that the duplicator did not copy are logged and left out,
  // so the clone's registry may be smaller than the source's.
  for (const auto& [key, control] : source->FControls) {
    auto it = ADuplicator->ObjectMap().find(control);
    auto* clone = it == ADuplicator->ObjectMap().end() ? nullptr : dynamic_cast<TQuorvelControl*>(it->second);
    if (clone)
      AddControl(key, clone);
    else
      Log::d("<WARNING> TQuorvelControl.DoDuplicate - cannot find duplicated control %s", key);
  }
}

}  // namespace quorvel
