/*
 * Turns animation definitions into key-animation tracks on a model's controls, and keeps a mesh's
 * ordered list of named animations with one current animation. A TQuorvelAnimation owns a
 * TSkeletonKeyAnimation (its clock). LoadFromAnimationDef builds one track per interpolator of
 * each stage, adds each to that clock, and parents the clock to the model. A
 * TQuorvelAnimationManager holds (id, animation) pairs. Each side registers a free notification
 * with the other, so a free on either side clears the other's pointer. Playing goes through the
 * manager: SetCurrent stops the old current animation before the new one starts. Duplication
 * rebinds a copy to the copied clock, model and manager through the duplicator's object map.
 */
#include "lib/animation/Animation.h"

#include <algorithm>
#include <cmath>

#include "framework/gui/TimerService.h"
#include "framework/io/Path.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/defs/DefTypesAnimation.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesText.h"
#include "framework/classes/StoredProperties.h"
#include "lib/formats/Loader.h"
#include "lib/scene/Model.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelAnimation, "Quorvel.Animation")
void TQuorvelAnimation::Register(ClassBuilder<TQuorvelAnimation>& b) {
  // Source is written through SetSource, so a loaded form with a Source value joins the parent
  // model's manager and loads the file at that point.
  b.Prop("UseTransform", [](const TQuorvelAnimation* a) { return a->UseTransform; },
         [](TQuorvelAnimation* a, bool v) { a->UseTransform = v; })
      .Prop("TransformMatrix", [](const TQuorvelAnimation* a) { return a->TransformMatrix; },
            [](TQuorvelAnimation* a, const TMatrix3D& v) { a->TransformMatrix = v; })
      .Prop("Source", &Self::GetSource, &Self::SetSource)
      .Prop("Manager", &Self::GetManager, &Self::SetManager);
  // The model that makes the animation gives it its manager; a form never holds it.
  SetPropertyNotStored(&b.Class(), "Manager");
}
FW_CLASS_IMPL(TQuorvelAnimationManager, "Quorvel.Animation")
void TQuorvelAnimationManager::Register(ClassBuilder<TQuorvelAnimationManager>& b) {
  b.Prop("CurrentAnimationName", &Self::GetCurrentAnimationName, &Self::SetCurrentAnimationName);
}

namespace {

// The control of AModel that a track animates, by definition or by name.
TQuorvelControl* TargetControl(TQuorvelModel* AModel, TCustomDef* AReference, bool AByDef) {
  // Transformation tracks find their control by definition; the other kinds find it by id. A
  // component that is found but is not a TQuorvelControl comes back null, and callers treat that
  // as not found.
  TComponent* found = AByDef ? AModel->FindControlByDefDeepSearch(AReference)
                             : AModel->FindControlByDeepSearch(AReference->GetId());
  return dynamic_cast<TQuorvelControl*>(found);
}

// The track is owned by the animation but is not stored. It is parented to its target before it
// joins the clock. Its keys are read last, once the target is one of its elements. The def's path
// replaces PropertyName only when the path is non-empty.
template <class K>
void BuildKeyAnimation(TQuorvelAnimation* AOwner, TQuorvelControl* ATarget, TCustomInterpolatorDef* AInter) {
  auto* key = New<K>(AOwner);
  key->SetStored(false);
  if (!AInter->GetPath().empty()) key->PropertyName = AInter->GetPath();
  key->SetParent(ATarget);
  AOwner->GetSkeleton()->AddInterpolator(key);
  key->AddElement(ATarget, true);
  key->LoadFromInterpolatorDef(AInter);
}

// Tick of the last forced step, shared by every manager. It is 0 after ResetForcedStep or before
// any forced step.
double GForcedTick = 0;

}  // namespace

// ---- animation ----------------------------------------------------------------------------------

TQuorvelAnimation::TQuorvelAnimation(TComponent* AOwner) : TFwObject(AOwner) {
  // The clock is owned by this animation, and its free notification lets Notification null
  // FSkeleton if the clock is freed by something else.
  SetStored(false);
  FSkeleton = New<TSkeletonKeyAnimation>(this);
  FSkeleton->SetStored(false);
  FSkeleton->FreeNotification(this);
}

// Drops the free-notification registration with the manager before teardown goes on.
void TQuorvelAnimation::BeforeDestruction() {
  if (FManager) FManager->RemoveFreeNotification(this);
  TFwObject::BeforeDestruction();
}

void TQuorvelAnimation::Notification(TComponent* AComponent, TOperation Operation) {
  TFwObject::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FSkeleton) FSkeleton = nullptr;
  if (AComponent == FManager) FManager = nullptr;
}

// Sets the manager and owner but does not list the animation in the manager. Listing happens
// through SetManager, SetSource or AddAnimation.
TQuorvelAnimation* TQuorvelAnimation::CreateEx(TQuorvelAnimationManager* AManager) {
  auto* animation = New<TQuorvelAnimation>(AManager);
  animation->FManager = AManager;
  if (AManager) AManager->FreeNotification(animation);
  return animation;
}

void TQuorvelAnimation::SetDef(TAnimationDef* Value) { FDef = Value; }

std::string TQuorvelAnimation::GetId() const { return FDef ? FDef->GetId() : std::string(); }

bool TQuorvelAnimation::GetRunning() const { return FSkeleton && FSkeleton->GetRunning(); }

bool TQuorvelAnimation::GetPaused() const { return FSkeleton && FSkeleton->Pause; }

// The key is read before anything changes. The animation leaves the old manager's list and is
// listed in the new one under its source name. SetAnimation frees any other animation the new
// manager already holds under that key.
void TQuorvelAnimation::SetManager(TQuorvelAnimationManager* Value) {
  if (Value == FManager) return;
  const std::string key = GetSource();
  if (FManager) {
    FManager->ExtractAnimation(this);
    FManager->RemoveFreeNotification(this);
  }
  FManager = Value;
  if (FManager) {
    FManager->FreeNotification(this);
    FManager->SetAnimation(key, this);
  }
}

// The name is made unique from the def's id. Without a parent, only the def and the name are set:
// no tracks, no duration and no frame count. A transformation track with no target found is logged
// and skipped. Any other kind with no target found throws, and an interpolator of an unknown kind
// is skipped.
void TQuorvelAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
  if (!ADef) return;
  FDef = ADef;
  SetName(GetUniqueComponentName(this, ADef->GetId()));
  if (!GetParent()) return;
  auto* model = GetParent()->As<TQuorvelModel>();
  for (TAnimationStageDef* stage : *ADef->GetStages()) {
    if (!stage || !stage->GetInterpolators()) continue;
    for (TCustomDef* def : *stage->GetInterpolators()) {
      auto* inter = dynamic_cast<TCustomInterpolatorDef*>(def);
      if (!inter) continue;
      TCustomDef* ref = stage->GetReference();
      if (dynamic_cast<TTransformationInterpolatorDef*>(inter)) {
        if (!ref) throw Exception(Format("transformation interpolator definition %s reference not set", {stage->GetId()}));
        TQuorvelControl* target = TargetControl(model, ref, true);
        if (!target) {
          Log::d("%s interpolator - target %s not found", GetName(), ref->GetId());
          continue;
        }
        BuildKeyAnimation<TTransformationKeyAnimation>(this, target, inter);
        continue;
      }
      const char* refText = nullptr;
      const char* targetText = nullptr;
      if (dynamic_cast<TPoint3DInterpolatorDef*>(inter)) {
        refText = "point3d interpolator definition %s reference not set";
        targetText = "position interpolator - target %s not found";
      } else if (dynamic_cast<TVector3DInterpolatorDef*>(inter)) {
        refText = "vector3D interpolator definition %s reference not set";
        targetText = "orientation interpolator - target %s not found";
      } else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(inter)) {
        refText = "Quaternion3D interpolator definition %s reference not set";
        targetText = "orientation interpolator - target %s not found";
      } else if (dynamic_cast<TMeshInterpolatorDef*>(inter)) {
        refText = "mesh interpolator definition %s reference not set";
        targetText = "vertex interpolator - target %s not found";
      } else {
        continue;
      }
      if (!ref) throw Exception(Format(refText, {stage->GetId()}));
      TQuorvelControl* target = TargetControl(model, ref, false);
      if (!target) throw Exception(Format(targetText, {ref->GetId()}));
      // Mesh interpolators are the only kind left at this point; they become coordinate tracks.
      if (dynamic_cast<TPoint3DInterpolatorDef*>(inter))
        BuildKeyAnimation<TPoint3DKeyAnimation>(this, target, inter);
      else if (dynamic_cast<TVector3DInterpolatorDef*>(inter))
        BuildKeyAnimation<TVector3DKeyAnimation>(this, target, inter);
      else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(inter))
        BuildKeyAnimation<TQuaternion3DKeyAnimation>(this, target, inter);
      else
        BuildKeyAnimation<TCoordinateKeyAnimation>(this, target, inter);
    }
  }
  FDuration = ADef->GetDurationInSeconds();
  FFrameRate = 60;
  // The duration is a Single's: 0.1 s gives 7 frames, as the baked cache counts them.
  const double frames = FDuration * FFrameRate;
  // The frame count is the product rounded up: 2.0 s gives exactly 120 frames, and any fraction
  // adds one more frame.
  FFrameCount = int32_t(frames) + (frames - std::trunc(frames) > 0 ? 1 : 0);
  if (FSkeleton) {
    // The clock is parented to the model only after its tracks are built.
    FSkeleton->SetParent(model);
    FSkeleton->Duration = float(FDuration);
  }
}

// Each failed precondition is logged and leaves the animation unchanged. Once a def is set, the
// source can no longer change.
void TQuorvelAnimation::SetSource(const std::string& AValue) {
  if (FDef) {
    Log::d("<WARNING> Existing TQuorvelAnimation \"%s\" cannot be replaced with \"%s\"", GetSource(), AValue);
    return;
  }
  auto* model = dynamic_cast<TQuorvelModel*>(GetParent());
  if (!model) {
    Log::d("<WARNING> Owner of TQuorvelAnimation \"%s\" not a TQuorvelModel", AValue);
    return;
  }
  // The animation is listed under AValue before the file is loaded, so a load that fails still
  // leaves it listed, with no def and no tracks.
  TQuorvelAnimationManager* manager = model->GetAnimationManager();
  if (!manager) {
    Log::d("<WARNING> Missing AnimationManager in TQuorvelModel \"%s\"", AValue);
    return;
  }
  if (manager->GetAnimation(AValue)) {
    Log::d("<WARNING> Animation \"%s\" already exists in TQuorvelModel", AValue);
    return;
  }
  if (!FManager) {
    FManager = manager;
    FManager->FreeNotification(this);
  }
  FManager->SetAnimation(AValue, this);
  TModelDef* modelDef = model->GetModelDef();
  if (!modelDef) {
    Log::d("<WARNING> TQuorvelModel definition of animation \"%s\" not assigned", AValue);
    return;
  }
  // The file is looked up beside the model's file: the model's directory, then a delimiter, then
  // AValue.
  const std::string path = TPath::IncludeTrailingPathDelimiter(TPath::GetDirectoryName(modelDef->GetFilename())) + AValue;
  try {
    LoadFromAnimationDef(TQuorvelLoader::LoadUndefinedAnimationDefFromFile(modelDef, path));
  } catch (const std::exception&) {
    // A failed load is logged and not rethrown, so reading the form goes on.
    Log::d("<ERROR> failed to auto-load TQuorvelAnimation \"%s\" from \"%s\"", AValue, path);
  }
}

// Enables the clock first, then asks the manager to make this animation current.
void TQuorvelAnimation::Start() {
  if (FSkeleton) FSkeleton->SetEnabled(true);
  if (FManager) FManager->MakeCurrent(this);
}

void TQuorvelAnimation::Stop() {
  if (FSkeleton) FSkeleton->SetEnabled(false);
}

void TQuorvelAnimation::Reset() {
  if (FSkeleton) FSkeleton->Reset();
}

void TQuorvelAnimation::SetSpeed(float ASpeed) {
  if (FSkeleton) FSkeleton->SetSpeed(ASpeed);
}

// A negative frame turns the fixed frame off (-1), and one past the end wraps to 0. With 7 frames,
// 7 becomes 0 and 3 stays 3.
void TQuorvelAnimation::SetFixedCacheFrame(int32_t AFrameNr) {
  FFixedCacheFrame = AFrameNr < 0 ? -1 : (AFrameNr >= FFrameCount ? 0 : AFrameNr);
}

// A fixed frame takes precedence. Otherwise the def's frame count is scaled by the clock's
// transition time: 120 frames at 0.5 gives 60, and 2.5 rounds to 2.
int32_t TQuorvelAnimation::GetCurrentFrameIndex() const {
  if (FFixedCacheFrame >= 0) return FFixedCacheFrame;
  if (!FDef || !FSkeleton) return 0;
  // The cache's own frame count: a cache baked at another rate is indexed at its rate. Halves
  // round to even.
  return int32_t(std::nearbyint(double(FDef->GetFrameCount()) * double(FSkeleton->GetTransitionTime())));
}

// No cache frame is shown while this animation is being destroyed, not running, or missing its def
// or clock.
bool TQuorvelAnimation::ShowsCache(const TMeshDef* AMeshDef) const {
  return !GetComponentState().Contains(csDestroying) && AMeshDef && GetRunning() && FDef && FSkeleton;
}

TMeshBufferObject* TQuorvelAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef) {
  if (!ShowsCache(AMeshDef)) return nullptr;
  return FDef->GetNextCacheFrame(AMeshDef, GetCurrentFrameIndex());
}

const TBakedPositions* TQuorvelAnimation::GetCurrentCachedPositions(TMeshDef* AMeshDef) {
  if (!ShowsCache(AMeshDef)) return nullptr;
  return FDef->GetNextCachePositions(AMeshDef, GetCurrentFrameIndex());
}

// Three steps: switch to the copied clock, give a parentless clock the copy of the source clock's
// parent, then take the copy of the source's manager. The copy is listed in that manager only if
// it is not there yet.
void TQuorvelAnimation::DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) {
  auto* source = dynamic_cast<TQuorvelAnimation*>(ASource);
  // The copy of the source's clock is a child of this one beside the clock its constructor
  // made: the copy keeps the copied one, which references to the source's clock reach.
  if (source && source->FSkeleton && ADuplicator) {
    const auto& map = ADuplicator->ObjectMap();
    auto it = map.find(source->FSkeleton);
    auto* copied = it == map.end() ? nullptr : dynamic_cast<TSkeletonKeyAnimation*>(it->second);
    // The copied clock is used only if it is a distinct object owned by this animation.
    if (copied && copied != FSkeleton && copied != source->FSkeleton && copied->Owner() == this) {
      TSkeletonKeyAnimation* own = FSkeleton;
      // FSkeleton is switched before the old clock is freed, so the free's notification cannot
      // null the new one.
      FSkeleton = copied;
      FSkeleton->FreeNotification(this);
      if (own) Free(own);
    }
  }
  if (FSkeleton && !FSkeleton->GetParent() && source && source->FSkeleton && source->FSkeleton->GetParent() &&
      ADuplicator) {
    const auto& map = ADuplicator->ObjectMap();
    if (auto it = map.find(source->FSkeleton->GetParent()); it != map.end())
      if (auto* parent = dynamic_cast<TFwObject*>(it->second)) FSkeleton->SetParent(parent);
  }
  // A copy without a manager takes the copy of its source's manager.
  if (!FManager && source && source->FManager && ADuplicator) {
    const auto& map = ADuplicator->ObjectMap();
    if (auto it = map.find(source->FManager); it != map.end())
      if (auto* manager = dynamic_cast<TQuorvelAnimationManager*>(it->second)) {
        FManager = manager;
        FManager->FreeNotification(this);
      }
  }
  // With no manager, even after the map lookup, duplication throws.
  if (!FManager) throw Exception("failed to duplicate animation - missing animation manager reference");
  for (const auto& entry : FManager->GetAnimations())
    if (entry.second == this) return;  // already listed (the model's duplication step)
  FManager->AddAnimation(GetId(), this);
}

// Copies timing from the source and attaches copies of the source's tracks to this clock. A track
// is skipped if it has no copy, no def, is already in this clock, or has no target with a copy.
void TQuorvelAnimation::AdoptTracks(TQuorvelAnimation* ASource, TQuorvelDuplicator* ADuplicator) {
  if (!ASource || ASource == this || !ADuplicator || !FSkeleton || !ASource->FSkeleton) return;
  const auto& map = ADuplicator->ObjectMap();
  auto copyOf = [&map](const TObject* AItem) -> TComponent* {
    auto it = map.find(const_cast<TObject*>(AItem));
    // An item that is unmapped, or mapped to itself, counts as having no copy. This keeps the
    // source's own objects out of the copy.
    return it == map.end() || it->second == AItem ? nullptr : dynamic_cast<TComponent*>(it->second);
  };
  FDuration = ASource->FDuration;
  FFrameCount = ASource->FFrameCount;
  FFrameRate = ASource->FFrameRate;
  FSkeleton->Duration = ASource->FSkeleton->Duration;
  if (auto* model = dynamic_cast<TFwObject*>(copyOf(ASource->FSkeleton->GetParent()))) FSkeleton->SetParent(model);
  const std::vector<TPropertyKeyAnimation*>& mine = FSkeleton->GetInterpolators();
  for (TPropertyKeyAnimation* track : ASource->FSkeleton->GetInterpolators()) {
    auto* copy = dynamic_cast<TPropertyKeyAnimation*>(copyOf(track));
    auto* def = track ? dynamic_cast<TCustomDef*>(track->GetDef()) : nullptr;
    if (!copy || !def || std::find(mine.begin(), mine.end(), copy) != mine.end()) continue;
    bool targets = false;
    for (const auto& [element, value] : track->GetElements())
      if (TComponent* target = copyOf(element)) {
        copy->AddElement(target, value);
        targets = true;
      }
    if (!targets) continue;
    if (auto* parent = dynamic_cast<TFwObject*>(copyOf(track->GetParent()))) copy->SetParent(parent);
    copy->PropertyName = track->PropertyName;
    copy->QualifiedName = track->QualifiedName;
    // The keys hold a value per target: read again for the copy's targets (under its own name).
    const std::string name = copy->GetName();
    copy->LoadFromInterpolatorDef(def);
    if (copy->GetName() != name) copy->SetName(name);
    FSkeleton->AddInterpolator(copy);
  }
}

// ---- manager ------------------------------------------------------------------------------------

TQuorvelAnimationManager::TQuorvelAnimationManager(TComponent* AOwner) : TComponent(AOwner) {
  // A null owner is allowed; any owner that is not a mesh throws.
  if (AOwner && !dynamic_cast<TQuorvelMesh*>(AOwner)) throw EInvalidCast("Invalid class typecast");
  // Its animations and the current one are free-notification links: the rest of the form
  // need not be told to every model's manager.
  SetHearsOwnerTree(false);
}

// Frees every listed animation before the component's own teardown.
void TQuorvelAnimationManager::BeforeDestruction() {
  Clear();
  TComponent::BeforeDestruction();
}

void TQuorvelAnimationManager::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Removes every pair holding the freed animation, in case it is listed under more than one id.
  std::erase_if(FAnimations, [&](const auto& p) { return p.second == AComponent; });
  if (FCurrent == AComponent) FCurrent = nullptr;
}

// The list is emptied before anything is freed. The watched copies turn null when an earlier free
// takes a later animation with it, so that animation is not freed twice.
void TQuorvelAnimationManager::Clear() {
  FCurrent = nullptr;
  // One animation's free may take another of the list with it (its child).
  std::vector<TWatched<TQuorvelAnimation>> animations;
  animations.reserve(FAnimations.size());
  for (const auto& [id, animation] : FAnimations) animations.emplace_back(animation);
  FAnimations.clear();
  for (TQuorvelAnimation* animation : animations)
    if (animation) Free(animation);
}

// A linear search that returns the first pair with the id.
TQuorvelAnimation* TQuorvelAnimationManager::Find(const std::string& AId) const {
  for (const auto& [id, animation] : FAnimations)
    if (id == AId) return animation;
  return nullptr;
}

int32_t TQuorvelAnimationManager::IndexOf(const TQuorvelAnimation* AAnimation) const {
  for (size_t i = 0; i < FAnimations.size(); ++i)
    if (FAnimations[i].second == AAnimation) return int32_t(i);
  return -1;
}

// An id already present keeps its animation, and that animation is returned. nullptr means the
// pair was added.
TQuorvelAnimation* TQuorvelAnimationManager::AddAnimation(const std::string& AId, TQuorvelAnimation* AAnimation) {
  if (TQuorvelAnimation* existing = Find(AId)) return existing;
  FAnimations.emplace_back(AId, AAnimation);
  if (AAnimation) AAnimation->FreeNotification(this);
  return nullptr;
}

// Replacing an id's animation frees the old one, and clears the current animation if the old one
// was current. An unknown id is appended through AddAnimation.
void TQuorvelAnimationManager::SetAnimation(const std::string& AId, TQuorvelAnimation* AAnimation) {
  for (auto& [id, animation] : FAnimations)
    if (id == AId) {
      TQuorvelAnimation* old = animation;
      if (old == AAnimation) return;
      animation = AAnimation;
      if (AAnimation) AAnimation->FreeNotification(this);
      if (FCurrent == old) FCurrent = nullptr;
      Free(old);
      return;
    }
  AddAnimation(AId, AAnimation);
}

// Only unlists the animation: it is neither freed nor unregistered from free notification.
void TQuorvelAnimationManager::ExtractAnimation(TQuorvelAnimation* AAnimation) {
  std::erase_if(FAnimations, [&](const auto& p) { return p.second == AAnimation; });
  if (FCurrent == AAnimation) FCurrent = nullptr;
}

// The current animation is replayed by id only while it is still the one the list holds under that
// id.
TQuorvelAnimation* TQuorvelAnimationManager::PlayAnimation(const std::string& AId) {
  if (FCurrent && FCurrent->GetId() == AId && Find(AId) == FCurrent) return PlayAnimation(FCurrent);
  TQuorvelAnimation* next = Find(AId);
  if (!next) return nullptr;
  return PlayAnimation(next);
}

// The current animation is restarted only if it is not running; a running one is left as it is.
// Any other animation first stops the old current one through SetCurrent.
TQuorvelAnimation* TQuorvelAnimationManager::PlayAnimation(TQuorvelAnimation* AAnim) {
  if (!AAnim) return nullptr;
  if (AAnim == FCurrent) {
    if (!FCurrent->GetRunning()) {
      FCurrent->Stop();
      FCurrent->Start();
    }
    return FCurrent;
  }
  SetCurrent(AAnim);
  AAnim->Start();
  return AAnim;
}

TQuorvelAnimation* TQuorvelAnimationManager::PlayNextAnimation() {
  if (!FCurrent) return PlayAnimation(GetFirstAnimation());
  const int32_t i = IndexOf(FCurrent);
  if (i < 0) return nullptr;
  // Wraps to the start: with 3 animations and the current one at index 2, (2 + 1) % 3 = 0. A
  // current animation that is not in the list gives nullptr.
  return PlayAnimation(FAnimations[size_t(i + 1) % FAnimations.size()].second);
}

TQuorvelAnimation* TQuorvelAnimationManager::PlayPreviousAnimation() {
  if (!FCurrent) return PlayAnimation(GetFirstAnimation());
  const int32_t i = IndexOf(FCurrent);
  if (i < 0) return nullptr;
  // From index 0, playback wraps to the last animation.
  return PlayAnimation(FAnimations[i == 0 ? FAnimations.size() - 1 : size_t(i - 1)].second);
}

TQuorvelAnimation* TQuorvelAnimationManager::GetCurrent() {
  // With no current animation, the first listed one becomes current when this is read.
  if (!FCurrent) FCurrent = GetFirstAnimation();
  return FCurrent;
}

void TQuorvelAnimationManager::SetCurrent(TQuorvelAnimation* Value) {
  if (FCurrent && FCurrent != Value) FCurrent->Stop();
  FCurrent = Value;
}

std::string TQuorvelAnimationManager::GetCurrentAnimationName() const { return FCurrent ? FCurrent->GetId() : std::string(); }

TQuorvelAnimation* TQuorvelAnimationManager::GetFirstAnimation() const {
  return FAnimations.empty() ? nullptr : FAnimations.front().second;
}

TQuorvelAnimation* TQuorvelAnimationManager::GetLastAnimation() const {
  return FAnimations.empty() ? nullptr : FAnimations.back().second;
}

TQuorvelAnimation* TQuorvelAnimationManager::GetAnimation(const std::string& AId) const { return Find(AId); }

TQuorvelAnimation* TQuorvelAnimationManager::GetAnimation(const TAnimationDef* ADef) const {
  return ADef ? Find(ADef->GetId()) : nullptr;
}

// Returns false only when too little time has passed. With the tick at 10.0, the last forced step
// at 9.99 and a minimum of 0.05, the gap 0.01 is too small. fabs counts a tick that went backwards
// by its distance.
bool TQuorvelAnimationManager::ForceStep(double AMinDeltaTime) {
  // Stepping must not make the thread: without one there is nothing to step.
  if (!TAniThread::Exists()) return true;
  IFwTimerService* service = TPlatformServices::Current().GetTimerService();
  if (!service) return true;
  const double tick = service->GetTick();
  if (AMinDeltaTime > std::fabs(tick - GForcedTick)) return false;
  TAniThread::Instance().ProcessStep(tick);
  GForcedTick = tick;
  return true;
}

void TQuorvelAnimationManager::ResetForcedStep() { GForcedTick = 0; }

namespace {
// Every animation and track class is registered so that forms can create them by name;
// FinAnimationUnit unregisters the same list.
void InitAnimationUnit() {
  RegisterClasses({TQuorvelAnimation::StaticClass(), TPropertyKeyAnimation::StaticClass(),
                   TPoint3DKeyAnimation::StaticClass(), TVector3DKeyAnimation::StaticClass(),
                   TQuaternion3DKeyAnimation::StaticClass(), TCoordinateKeyAnimation::StaticClass(),
                   TSkeletonKeyAnimation::StaticClass(), TTransformationKeyAnimation::StaticClass(),
                   TPoint3DAnimation::StaticClass(), TQuorvelAnimationManager::StaticClass()});
}
void FinAnimationUnit() {
  UnRegisterClasses({TQuorvelAnimation::StaticClass(), TPropertyKeyAnimation::StaticClass(),
                     TPoint3DKeyAnimation::StaticClass(), TVector3DKeyAnimation::StaticClass(),
                     TQuaternion3DKeyAnimation::StaticClass(), TCoordinateKeyAnimation::StaticClass(),
                     TSkeletonKeyAnimation::StaticClass(), TTransformationKeyAnimation::StaticClass(),
                     TPoint3DAnimation::StaticClass(), TQuorvelAnimationManager::StaticClass()});
}
// Ties the register and unregister steps to the unit's start and end.
const TUnitRegistration AnimationUnit{{"Quorvel.Animation", {}, &InitAnimationUnit, &FinAnimationUnit}};
}  // namespace

}  // namespace quorvel
