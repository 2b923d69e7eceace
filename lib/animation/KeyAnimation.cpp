/*
 * Drives model properties from timed keys and from plain start/stop pairs. A definition is loaded
 * through LoadKeys, which calls LoadCommon and then gives every key one value for each element
 * present at that moment. Each frame, ProcessAnimation finds the two keys around the normalized
 * time, interpolates by the value kind and writes the result through each element's resolved
 * property. Resolved properties are cached per element until Stop, ResetCaching or the element's
 * free. A skeleton clock steps its interpolators inside one mesh update, and a freed component
 * leaves the elements, the cache, FTarget and every key.
 */
#include "lib/animation/KeyAnimation.h"

#include "framework/gui/Control.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/animation/Joint.h"
#include "lib/defs/DefTypesInterpolators.h"
#include "lib/defs/DefTypesText.h"
#include "lib/scene/Mesh.h"
#include "lib/utils/UtilsQuaternions.h"

namespace quorvel {

// Keys is published with a getter only; StartFromCurrent has a getter and a setter.
FW_CLASS_IMPL(TPropertyKeyAnimation, "Quorvel.Animation")
void TPropertyKeyAnimation::Register(ClassBuilder<TPropertyKeyAnimation>& b) {
  b.Prop("Keys", &Self::GetKeys).Prop("StartFromCurrent", &Self::StartFromCurrent, &Self::StartFromCurrent);
}
FW_CLASS_IMPL(TPoint3DKeyAnimation, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TPoint3DKeyAnimation)
FW_CLASS_IMPL(TVector3DKeyAnimation, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TVector3DKeyAnimation)
FW_CLASS_IMPL(TQuaternion3DKeyAnimation, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TQuaternion3DKeyAnimation)
FW_CLASS_IMPL(TTransformationKeyAnimation, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TTransformationKeyAnimation)
FW_CLASS_IMPL(TCoordinateKeyAnimation, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TCoordinateKeyAnimation)
FW_CLASS_IMPL(TSkeletonKeyAnimation, "Quorvel.Animation")
void TSkeletonKeyAnimation::Register(ClassBuilder<TSkeletonKeyAnimation>& b) {
  b.Prop("AutoRepaint", &Self::AutoRepaint, &Self::AutoRepaint);
}
FW_CLASS_IMPL(TPoint3DAnimation, "Quorvel.Animation")
// Published so that a form owning the animation keeps where it runs from and to.
void TPoint3DAnimation::Register(ClassBuilder<TPoint3DAnimation>& b) {
  b.Prop("StartValue", &Self::GetStartValue)
      .Prop("StopValue", &Self::GetStopValue)
      .Prop("StartFromCurrent", &Self::StartFromCurrent, &Self::StartFromCurrent);
}

namespace {

// True only for a control parent that reports itself invisible; a null or non-control parent
// counts as shown, since dynamic_cast of null yields null.
bool ParentHidden(TFwObject* AParent) {
  auto* control = dynamic_cast<IControl*>(AParent);
  return control && !control->GetVisible();
}

// A null definition or one of the wrong class raises EInvalidCast instead of giving a null pointer
// to the caller.
template <class D>
D* DefAs(TCustomDef* ADef) {
  auto* def = dynamic_cast<D*>(ADef);
  if (!def) throw EInvalidCast("Invalid class typecast");
  return def;
}

// For example "TPoint3DKeyAnimation.Transform not supported yet", the message of the kinds whose
// Transform raises.
std::string TransformNotSupported(const char* AKind) { return std::string(AKind) + ".Transform not supported yet"; }

}  // namespace

// ---- base ---------------------------------------------------------------------------------------

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner)
    : TCustomPropertyAnimation(AOwner), FKeys(New<TKeys>()) {}

TPropertyKeyAnimation::~TPropertyKeyAnimation() = default;

// The base class handles the notification first; only removals are handled here.
void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomPropertyAnimation::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A freed target leaves nothing behind that a later step could write through.
  FElements.erase(AComponent);
  FCPIBuffer.erase(AComponent);
  if (FTarget.Instance == AComponent) FTarget = {};
}

// A repeated element overwrites its flag and adds no second entry. A null element is stored
// without a free notification, and LoadKeys then writes its value under nil, which is the key's
// default.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue) {
  FElements[AElement] = AValue;
  if (AElement) AElement->FreeNotification(this);
}

void TPropertyKeyAnimation::AddElements(const std::map<TComponent*, bool>& AElements) {
  for (const auto& [element, value] : AElements) AddElement(element, value);
}

// Only successful resolutions are cached, so a path that fails is tried again on every call.
TPropertyTarget TPropertyKeyAnimation::FindElementProperty(TComponent* AElement) {
  if (auto it = FCPIBuffer.find(AElement); it != FCPIBuffer.end()) return it->second;
  const TPropertyTarget found = ResolvePropertyPath(AElement, PropertyName);
  if (found) FCPIBuffer[AElement] = found;
  return found;
}

// An existing QualifiedName is kept. The component name is made unique from AId, and the animation
// is disabled so that loading does not start it.
void TPropertyKeyAnimation::LoadCommon(TCustomDef* ADef, const std::string& AId, float ADuration, bool ALoop) {
  FDef = ADef;
  if (QualifiedName.empty()) QualifiedName = AId;
  SetName(GetUniqueComponentName(this, AId));
  Duration = ADuration;
  Loop = ALoop;
  SetEnabled(false);
  // A negative duration is stored as it is. Inverse is only ever set here, so an earlier true
  // survives a later non-negative load.
  if (ADuration < 0) Inverse = true;
  if (FKeys->Count() > 0) {
    Log::d("<WARNING> Keys already filled in %s - clearing now", QualifiedName);
    FKeys->Clear();
  }
}

// ATime is ignored: the step advances by ADeltaTime alone. Nothing runs while the component is
// being destroyed or is in design state.
void TPropertyKeyAnimation::ProcessCachingTick(float, float ADeltaTime) {
  const TComponentState& state = GetComponentState();
  if (state.Contains(csDestroying) || state.Contains(csDesigning)) return;
  if (ParentHidden(GetParent())) Stop();
  ProcessExplicitTick(ADeltaTime);
}

// The cache is cleared first, so any lookup after the clock reset resolves paths afresh.
void TPropertyKeyAnimation::ResetCaching() {
  FCPIBuffer.clear();
  ResetClock();
}

void TPropertyKeyAnimation::Stop() {
  TCustomPropertyAnimation::Stop();
  // The next run resolves its paths again, so targets or paths changed in between take effect.
  FCPIBuffer.clear();
}

// ---- typed kinds --------------------------------------------------------------------------------

template <class T>
bool TTypedKeyAnimation<T>::Accepts(const TPropInfo* AProp) const {
  if (!AProp || !AProp->IsWritable()) return false;
  // Exact type: a record of another type would be overwritten with foreign bytes.
  return (AProp->Kind == tkRecord || AProp->Kind == tkDynArray) && AProp->TypeName == FTypeName;
}

template <class T>
void TTypedKeyAnimation<T>::Notification(TComponent* AComponent, TOperation Operation) {
  // The base has already removed the component from the elements, the cache and FTarget; here each
  // key drops its value for it.
  TPropertyKeyAnimation::Notification(AComponent, Operation);
  // Else a target made later at the freed one's address would start from its values.
  if (Operation == opRemove && AComponent && FKeys)
    for (int32_t i = 0; i < FKeys->Count(); ++i) KeyAt(i)->RemoveValue(AComponent);
}

template <class T>
void TTypedKeyAnimation<T>::ProcessAnimation() {
  // If t is 0.5 and the keys sit at 0.2 and 0.6, then f = (0.5 - 0.2) / 0.4 = 0.75.
  const float t = NormalizedTime();
  TKey *k1, *k2;
  // With no bracketing pair, or two keys at the same time (which would divide by zero), the
  // targets and FTransitionTime stay as they were.
  if (!FKeys->FindKeys(t, k1, k2) || k1->Key == k2->Key) return;
  FTransitionTime = t;
  const float f = (t - k1->Key) / (k2->Key - k1->Key);
  auto* a = static_cast<TKeyType*>(k1);
  auto* b = static_cast<TKeyType*>(k2);
  // Elements get their own key values. An animation without a parent takes this branch too, and
  // with no elements it writes nothing. Only a parented animation without elements writes the key
  // defaults into FTarget.
  if (!FElements.empty() || !GetParent()) {
    // A copy: a setter may free targets (they then leave FElements).
    std::vector<TComponent*> targets;
    for (const auto& [element, value] : FElements)
      if (element) targets.push_back(element);
    for (TComponent* element : targets) {
      // Skips an element that an earlier setter in this loop freed.
      if (!FElements.contains(element)) continue;
      const TPropertyTarget p = FindElementProperty(element);
      // Paths that do not resolve, and properties of another type or read-only ones, are skipped
      // silently.
      if (!p || !Accepts(p.Prop)) continue;
      p.Prop->SetValue(p.Instance, TValue::From(Interpolate(a->GetValue(element), b->GetValue(element), f)));
    }
  } else if (FTarget && Accepts(FTarget.Prop)) {
    FTarget.Prop->SetValue(FTarget.Instance, TValue::From(Interpolate(a->GetDefaultValue(), b->GetDefaultValue(), f)));
  }
}

template <class T>
void TTypedKeyAnimation<T>::FirstFrame() {
  // Only key 0 is overwritten, per element, with the element's current value. An element whose
  // start property fails the checks keeps its loaded value.
  if (!StartFromCurrent || FKeys->Count() == 0) return;
  for (const auto& [element, value] : FElements) {
    if (!element) continue;
    const TPropertyTarget p = StartProperty(element);
    if (!p || !Accepts(p.Prop) || !p.Prop->IsReadable()) continue;
    KeyAt(0)->SetValue(element, p.Prop->GetValue(p.Instance).template AsType<T>());
  }
}

template <class T>
template <class D>
void TTypedKeyAnimation<T>::LoadKeys(TCustomDef* ADef) {
  // A null definition leaves everything as it is, old keys included.
  if (!ADef) return;
  D* def = DefAs<D>(ADef);
  LoadCommon(def, def->GetId(), def->GetDuration(), def->GetLoop());
  for (const auto& k : def->GetKeys()) {
    TKeyType* key = AddKey(k->Key);
    // Elements added after loading have no entry of their own and read the nil default, else the
    // kind's fallback.
    for (const auto& [element, value] : FElements) key->SetValue(element, k->Value);
  }
}

namespace {
// A skinned joint is read through its own named property (empty if its class lacks one), not the
// animation's path; any other element goes through AOtherwise.
TPropertyTarget SkinnedJointProperty(TComponent* AElement, const char* AName,
                                     const std::function<TPropertyTarget(TComponent*)>& AOtherwise) {
  auto* joint = dynamic_cast<TQuorvelJoint*>(AElement);
  if (joint && joint->GetSkinned()) {
    const TPropInfo* prop = joint->ClassType()->FindProperty(AName);
    return prop ? TPropertyTarget{joint, prop} : TPropertyTarget{};
  }
  return AOtherwise(AElement);
}
}  // namespace

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, "Position.Point", "TPoint3D", TPoint3D{}) {}

TPoint3D TPoint3DKeyAnimation::Interpolate(const TPoint3D& A, const TPoint3D& B, float AFraction) const {
  // Linear: A = (0,0,0), B = (4,8,0) and a fraction of 0.25 give (1,2,0).
  return A + (B - A) * AFraction;
}

void TPoint3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TPoint3DInterpolatorDef>(ADef); }

void TPoint3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception(TransformNotSupported("TPoint3DKeyAnimation"));
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, "RotationAngle.Vector", "TVector3D", TVector3D{}) {}

TVector3D TVector3DKeyAnimation::Interpolate(const TVector3D& A, const TVector3D& B, float AFraction) const {
  // Interpolated as quaternions through TQuat's slerp, not component by component.
  return TQuat::Slerp(AFraction, TQuat::Create(A), TQuat::Create(B)).ToVector3D();
}

void TVector3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TVector3DInterpolatorDef>(ADef); }

void TVector3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception(TransformNotSupported("TVector3DKeyAnimation"));
}

TPropertyTarget TVector3DKeyAnimation::StartProperty(TComponent* AElement) {
  return SkinnedJointProperty(AElement, "Rotation", [this](TComponent* e) { return FindElementProperty(e); });
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, "Quaternion", "TQuaternion3D", TQuaternion3D(0, 0, 0, 0)) {}

TQuaternion3D TQuaternion3DKeyAnimation::Interpolate(const TQuaternion3D& A, const TQuaternion3D& B,
                                                     float AFraction) const {
  // Read back through the keys' rotation matrices in the framework's convention, so that a key
  // comes back as itself and not as its inverse turn.
  const TQuat a = TQuat::FromRotationMatrix(A.ToMatrix3D());
  const TQuat b = TQuat::FromRotationMatrix(B.ToMatrix3D());
  return TQuat::Slerp(AFraction, a, b).ToQuaternion3D();
}

void TQuaternion3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
  LoadKeys<TQuaternion3DInterpolatorDef>(ADef);
}

void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception(TransformNotSupported("TQuaternion3DKeyAnimation"));
}

TPropertyTarget TQuaternion3DKeyAnimation::StartProperty(TComponent* AElement) {
  return SkinnedJointProperty(AElement, "Quaternion", [this](TComponent* e) { return FindElementProperty(e); });
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, "TransformMatrix", "TMatrix3D", TMatrix3D::Identity()) {}

TMatrix3D TTransformationKeyAnimation::Interpolate(const TMatrix3D& A, const TMatrix3D& B, float AFraction) const {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.At(i, j) = A.Get(i, j) + (B.Get(i, j) - A.Get(i, j)) * AFraction;
  return r;
}

void TTransformationKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
  LoadKeys<TTransformationInterpolatorDef>(ADef);
}

void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat) {
  for (int32_t i = 0; i < FKeys->Count(); ++i)
    for (auto& [element, m] : KeyAt(i)->Values()) m = m * AMat;
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, "Coordinates", "TArray<TPoint3D>", std::vector<TPoint3D>{}) {}

std::vector<TPoint3D> TCoordinateKeyAnimation::Interpolate(const std::vector<TPoint3D>& A,
                                                           const std::vector<TPoint3D>& B, float AFraction) const {
  std::vector<TPoint3D> r = A;
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) r[i] = A[i] + (B[i] - A[i]) * AFraction;
  return r;
}

void TCoordinateKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadKeys<TMeshInterpolatorDef>(ADef); }

void TCoordinateKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception(TransformNotSupported("TCoordinateKeyAnimation"));
}

// The template's members are defined only in this file, so each value kind used elsewhere is
// instantiated here.
template class TTypedKeyAnimation<TPoint3D>;
template class TTypedKeyAnimation<TVector3D>;
template class TTypedKeyAnimation<TQuaternion3D>;
template class TTypedKeyAnimation<TMatrix3D>;
template class TTypedKeyAnimation<std::vector<TPoint3D>>;

// ---- skeleton -----------------------------------------------------------------------------------

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
  Loop = true;
  Duration = 2.0f;
  // The skeleton's own property path; its frames are written by its interpolators, not through it.
  PropertyName = "Vertices";
}

void TSkeletonKeyAnimation::Notification(TComponent* AComponent, TOperation Operation) {
  TPropertyKeyAnimation::Notification(AComponent, Operation);
  // std::erase removes every occurrence, so an interpolator added twice goes completely.
  if (Operation == opRemove) std::erase(FInterpolators, AComponent);
}

// Null is ignored. The same interpolator added twice is listed twice and stepped twice per frame.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter) {
  if (!AInter) return;
  FInterpolators.push_back(AInter);
  AInter->FreeNotification(this);
  AInter->FindProperty();
}

void TSkeletonKeyAnimation::ProcessAnimation() {
  // The time is recorded before the empty check, so the clock's position is kept even with no
  // interpolators.
  FTransitionTime = NormalizedTime();
  if (FInterpolators.empty()) return;
  auto* mesh = GetParent() ? GetParent()->As<TQuorvelMesh>() : nullptr;
  // The parent must be a TQuorvelMesh; anything else, or no parent, raises.
  if (!mesh) throw EInvalidCast("Invalid class typecast");
  mesh->BeginUpdate();
  // Pairs EndUpdate (and the optional repaint) with BeginUpdate when this scope is left, so the
  // interpolators' writes land in one update.
  auto done = Finally([&] {
    mesh->EndUpdate();
    if (AutoRepaint) mesh->Repaint();
  });
  // The loop runs over a copy, and each entry is checked against the live list, so an interpolator
  // freed by an earlier step is skipped.
  const std::vector<TPropertyKeyAnimation*> list = FInterpolators;
  for (TPropertyKeyAnimation* inter : list) {
    if (std::find(FInterpolators.begin(), FInterpolators.end(), inter) == FInterpolators.end()) continue;
    // The interpolator's frame is computed at the skeleton's time, not at its own.
    inter->CopyClockFrom(*this);
    inter->StepProcess();
  }
}

// Unlike ProcessAnimation, no clock is copied: each interpolator advances on its own by
// ADeltaTime, and no repaint follows whatever AutoRepaint says.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime) {
  FTransitionTime = NormalizedTime();
  if (FInterpolators.empty()) return;
  auto* mesh = GetParent() ? GetParent()->As<TQuorvelMesh>() : nullptr;
  if (!mesh) throw EInvalidCast("Invalid class typecast");
  mesh->BeginUpdate();
  auto done = Finally([&] { mesh->EndUpdate(); });
  const std::vector<TPropertyKeyAnimation*> list = FInterpolators;
  for (TPropertyKeyAnimation* inter : list)
    if (std::find(FInterpolators.begin(), FInterpolators.end(), inter) != FInterpolators.end())
      inter->ProcessCachingTick(ATime, ADeltaTime);
}

void TSkeletonKeyAnimation::Reset() {
  const std::vector<TPropertyKeyAnimation*> list = FInterpolators;
  // A zero tick for each interpolator, over a copy of the list.
  for (TPropertyKeyAnimation* inter : list) inter->ProcessTick(0, 0);
  ResetCaching();
  // The tick above moves running tracks only, and at their own time: running or not, the
  // joints go where the first key puts them.
  if (dynamic_cast<TQuorvelMesh*>(GetParent())) ProcessAnimation();
}

// A factor of 2 turns a duration of 1.5 s into 3 s, half the speed. Calls compound, so 2 and then
// 0.5 restores the original duration.
void TSkeletonKeyAnimation::SetSpeed(float ASpeed) {
  for (TPropertyKeyAnimation* inter : FInterpolators) inter->Duration *= ASpeed;
}

void TSkeletonKeyAnimation::Start() {
  // A hidden parent is only logged; the start goes ahead regardless.
  if (ParentHidden(GetParent())) Log::d("animation not started, because parent control not visible");
  TPropertyKeyAnimation::Start();
}

// Only the transformation kind supports this; the first interpolator of any other kind raises, and
// interpolators after it are left untouched.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat) {
  for (TPropertyKeyAnimation* inter : FInterpolators) inter->Transform(AMat);
}

// ---- two-value point animation ------------------------------------------------------------------

TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner)
    : TCustomPropertyAnimation(AOwner), FStartValue(New<TPosition3D>(TPoint3D{})), FStopValue(New<TPosition3D>(TPoint3D{})) {
  // A short default of 0.2 seconds.
  Duration = 0.2f;
}

// A null source changes nothing. The settings are copied field by field, but the target, the name
// and the enabled state are not, so the copy resolves its own path on Start.
void TPoint3DAnimation::Assign(const TPoint3DAnimation* ASource) {
  if (!ASource) return;
  FStartValue->Assign(*ASource->FStartValue);
  FStopValue->Assign(*ASource->FStopValue);
  StartFromCurrent = ASource->StartFromCurrent;
  Duration = ASource->Duration;
  Delay = ASource->Delay;
  Loop = ASource->Loop;
  AutoReverse = ASource->AutoReverse;
  Inverse = ASource->Inverse;
  Interpolation = ASource->Interpolation;
  AnimationType = ASource->AnimationType;
  PropertyName = ASource->PropertyName;
}

void TPoint3DAnimation::Start() {
  // A path that leads to no point (the position object itself, a number, nothing) would run
  // and move nothing: the program hears of it instead.
  if (!FindProperty() || !IsRecordProperty(FTarget.Prop, "TPoint3D") || !FTarget.Prop->IsWritable()) {
    Log::d("<WARNING> TPoint3DAnimation - property \"%s\" of %s is no point (TPoint3D), animation not started; "
           "a control's place is \"Position.Point\"",
           PropertyName, GetParent() ? std::string(GetParent()->ClassName()) : std::string("(no parent)"));
    // With the target cleared, ProcessAnimation writes nothing until a later Start succeeds.
    FTarget = {};
    return;
  }
  TCustomPropertyAnimation::Start();
}

void TPoint3DAnimation::FirstFrame() {
  // Skipped when a failed Start left no target, and then the stored start value is used.
  if (StartFromCurrent && FTarget && IsRecordProperty(FTarget.Prop, "TPoint3D"))
    FStartValue->SetPoint(FTarget.Prop->GetValue(FTarget.Instance).AsType<TPoint3D>());
}

void TPoint3DAnimation::ProcessAnimation() {
  // The same checks as Start, repeated every frame, so an empty or unsuitable target is never
  // written.
  if (!FTarget || !IsRecordProperty(FTarget.Prop, "TPoint3D") || !FTarget.Prop->IsWritable()) return;
  const TPoint3D a = FStartValue->GetPoint();
  const TPoint3D b = FStopValue->GetPoint();
  // A start of (0,0,0), a stop of (10,0,0) and a normalized time of 0.3 write (3,0,0).
  FTarget.Prop->SetValue(FTarget.Instance, TValue::From(a + (b - a) * NormalizedTime()));
}

}  // namespace quorvel
