/*
 * Holds animation data for a model: an animation owns stages, each stage owns interpolator tracks
 * that drive one referenced joint or transform, and the animation's length is the longest track.
 * Stages and tracks are read from and written to JSON; the reference id is resolved through the
 * animation's own model. For baking, InitializeCaching creates one TAnimationBuffer per mesh under
 * a mesh tree; CacheFrame then fills the buffer's frames one by one, and once FinalizeCaching
 * marks the state Ready, draws fetch frames and kept vertex positions. The monitor on the
 * animation guards the buffers against concurrent bake and frame-rate changes. UnifyInterpolators
 * merges a stage's position, rotation and scale tracks into a single matrix track.
 */
#include "lib/defs/DefTypesAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "framework/rtl/Log.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/SysUtils.h"
#include "lib/animation/AnimationFrameCompression.h"
#include "lib/animation/DefTypesCache.h"
#include "lib/context/ContextBuffers.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

FW_CLASS_IMPL(TAnimationDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TAnimationDef)
FW_CLASS_IMPL(TAnimationStageDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TAnimationStageDef)
FW_CLASS_IMPL(TAnimationBuffer, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TAnimationBuffer)

namespace {

constexpr std::string_view SDefTypesPrefix = "Quorvel.DefTypes.";

// Maps a type name with its prefix already stripped to a new interpolator owned by AStage; an
// unknown name yields nullptr and the caller throws.
TCustomDef* MakeInterpolator(std::string_view AType, TAnimationStageDef* AStage) {
  if (AType == "TTransformationInterpolatorDef") return New<TTransformationInterpolatorDef>(AStage);
  if (AType == "TPoint3DInterpolatorDef") return New<TPoint3DInterpolatorDef>(AStage);
  if (AType == "TVector3DInterpolatorDef") return New<TVector3DInterpolatorDef>(AStage);
  if (AType == "TQuaternion3DInterpolatorDef") return New<TQuaternion3DInterpolatorDef>(AStage);
  if (AType == "TMeshInterpolatorDef") return New<TMeshInterpolatorDef>(AStage);
  return nullptr;
}

// Ceiling into the Integer range (a frame count from any duration, without overflow).
int32_t CeilToInt(double AValue) {
  // The negated comparison also catches NaN. NaN yields 0; values at or below the lowest int32,
  // including minus infinity, yield the minimum.
  if (!(AValue > -2147483648.0)) return AValue != AValue ? 0 : std::numeric_limits<int32_t>::min();
  // Example: 2.5 s at 30 fps gives 75; 1e12 clamps to the int32 maximum rather than overflowing.
  if (AValue >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return int32_t(std::ceil(AValue));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TAnimationStageDef

TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation)
    : FAnimation(AAnimation), FInterpolators(new TInterpolatorList(true)) {}

// The interpolators are freed through the list, which was created owning its items.
TAnimationStageDef::~TAnimationStageDef() {
  FAnimation = nullptr;
  FreeQuietly(FInterpolators, "stage interpolators");
}

void TAnimationStageDef::AddInterpolator(TCustomDef* AInter) { FInterpolators->Add(AInter); }

// Linear search; when ids repeat, the first match wins.
TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const {
  if (!FInterpolators) return nullptr;
  for (TCustomDef* inter : *FInterpolators)
    if (inter->GetId() == AName) return inter;
  return nullptr;
}

// Items that are not TCustomInterpolatorDef are skipped; an empty stage lasts 0 seconds.
float TAnimationStageDef::GetDurationInSeconds() const {
  float result = 0;
  for (const TCustomDef* def : *FInterpolators)
    if (const auto* inter = dynamic_cast<const TCustomInterpolatorDef*>(def))
      if (inter->GetDuration() > result) result = inter->GetDuration();
  return result;
}

// Counts the stage, the list object and each interpolator's own reported size.
int64_t TAnimationStageDef::GetSize() const {
  int64_t size = TCustomDef::GetSize();
  if (FInterpolators) {
    size += int64_t(sizeof(TInterpolatorList));
    for (const TCustomDef* inter : *FInterpolators) size += inter->GetSize();
  }
  return size;
}

TJSONObject* TAnimationStageDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  obj->AddPair("Animation", FAnimation ? FAnimation->GetId() : std::string());
  // A reference that a read of the model would not find again (taken out of its tree or
  // armature, or of another model) is written as none, so that the model still reads.
  const TModelDef* model = FAnimation ? FAnimation->GetModel() : nullptr;
  // With no model there is nothing to check against, and the reference id is written as is.
  if (FReference && (!model || ReadFindsSame(FReference, [&](std::string_view AId) { return FindReferenceIn(model, AId); })))
    obj->AddPair("Reference", FReference->GetId());
  else
    obj->AddPair("Reference", new TJSONNull);
  if (FInterpolators) {
    auto* arr = new TJSONArray;
    obj->AddPair("Interpolators", arr);
    for (const TCustomDef* inter : *FInterpolators) arr->AddElement(inter->ToJSON());
  }
  return obj.release();
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  try {
    ReadJSONBody(AModel, AValue);
  } catch (const std::exception& e) {
    throw Exception(Format("failed to load animation stage %s - %s", {GetId(), std::string(e.what())}));
  }
}

// Joints are searched before transform children, so when ids clash a joint is chosen.
TCustomDef* TAnimationStageDef::FindReferenceIn(const TModelDef* AModel, std::string_view AId) {
  if (!AModel) return nullptr;
  // An empty id is looked up like any other; when nothing matches, ReadJSONBody throws.
  if (TCustomDef* joint = AModel->FindJointById(AId)) return joint;
  return AModel->FindChildById(AId, false);
}

void TAnimationStageDef::ReadJSONBody(TModelDef* AModel, const TJSONObject* AValue) {
  // A stage without reference is written with null: it reads back without one.
  const TJSONValue* refValue = AValue->GetValue("Reference");
  // Only an explicit JSON null clears the reference. A missing key reads as the empty id, which
  // must then be found.
  if (refValue && refValue->Kind() == TJSONValue::TKind::Null) {
    SetReference(nullptr);
  } else {
    const std::string ref = ReadJSONString(AValue, "Reference", "");
    // The stage's own model decides, not the one being read.
    TModelDef* model = FAnimation ? FAnimation->GetModel() : nullptr;
    // A stage with no animation has no model, so any non-null reference fails to read.
    TCustomDef* found = FindReferenceIn(model, ref);
    if (!found) throw Exception(Format("transform with id \"%s\" not found", {ref}));
    SetReference(found);
  }

  const TJSONValue* inters = AValue->GetValue("Interpolators");
  if (!inters) return;
  for (const TJSONValue* element : *inters->As<TJSONArray>()) {
    const TJSONObject* item = element->As<TJSONObject>();
    const std::string typeText = ReadJSONString(item, "Type", "");
    std::string_view type = typeText;
    // A fully qualified type name is accepted too: "Quorvel.DefTypes.TMeshInterpolatorDef" becomes
    // "TMeshInterpolatorDef".
    if (type.starts_with(SDefTypesPrefix)) type.remove_prefix(SDefTypesPrefix.size());
    TCustomDef* inter = MakeInterpolator(type, this);
    if (!inter) throw EAbort(Format("invalid interpolator type found: %s", {typeText}));
    // The interpolator joins the owning list before its body is read, so if FromJSON throws it is
    // still freed with the stage.
    AddInterpolator(inter);
    inter->FromJSON(AModel, item);
  }
}

// ---------------------------------------------------------------------------------------
// TAnimationBuffer

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim)
    : FMesh(AMesh), FAnimation(AAnim), FFrames(new TFrameList(true)) {
  // The mesh is marked static once it has an animation buffer.
  if (AMesh) AMesh->SetIsStatic(true);
  // When the mesh is freed, the buffer asks its animation to drop the dictionary entry that maps
  // the mesh to this buffer.
  FMesh.OnFree([this](TObject*) {
    if (TAnimationDef* animation = FAnimation) animation->DropBuffer(this);
  });
}

TAnimationBuffer::~TAnimationBuffer() { FreeQuietly(FFrames, "animation frames"); }

void TAnimationBuffer::SetFrameCount(int32_t AFrameCount) {
  TMonitorGuard guard(this);
  // The same count keeps the frames and the bake progress. Any change resets both and makes empty
  // frames; a negative count makes none.
  if (AFrameCount == FFrames->Count()) return;
  FIsBuffered = false;
  FBufferedFrames = 0;
  FFrames->Clear();
  // One slot of kept positions per frame, all empty until KeepPositions fills them.
  FPositions.assign(size_t(std::max(0, AFrameCount)), {});
  for (int32_t i = 0; i < AFrameCount; ++i)
    FFrames->Add(New<TMeshBufferObject>(FMesh ? FMesh->GetBufferObjectLocked() : nullptr));
}

void TAnimationBuffer::KeepPositions(int32_t AFrame, const TVertexBuffer* AVertices) {
  TMonitorGuard guard(this);
  // An out-of-range frame or a null vertex buffer is ignored.
  if (AFrame < 0 || size_t(AFrame) >= FPositions.size() || !AVertices) return;
  TBakedPositions& kept = FPositions[size_t(AFrame)];
  kept.Points.clear();
  // The slot is emptied first, so vertices without a position attribute leave it empty and
  // GetPositions then returns nullptr for that frame.
  const int32_t offset = AVertices->OffsetOf(TVertexFormat::Vertex);
  if (offset < 0 || AVertices->Length() <= 0) return;
  const uint8_t* bytes = AVertices->Buffer();
  const size_t stride = size_t(AVertices->VertexSize());
  // Each position is read at vertex start plus the attribute offset. With a stride of 32 and an
  // offset of 0, vertex i's point starts at byte i*32.
  kept.Points.resize(size_t(AVertices->Length()));
  for (size_t i = 0; i < kept.Points.size(); ++i)
    std::memcpy(&kept.Points[i], bytes + i * stride + size_t(offset), sizeof(TPoint3D));
  kept.Box = TBoundingBox::Create(std::span<const TPoint3D>(kept.Points));
}

const TBakedPositions* TAnimationBuffer::GetPositions(int32_t AFrame) const {
  // Frames whose positions were never kept count as absent, as do out-of-range frames.
  if (AFrame < 0 || size_t(AFrame) >= FPositions.size() || FPositions[size_t(AFrame)].Points.empty()) return nullptr;
  return &FPositions[size_t(AFrame)];
}

// ---------------------------------------------------------------------------------------
// TAnimationDef

TAnimationDef::TAnimationDef(TModelDef* AModel) : FModel(AModel), FStages(new TStageList(true)) {}

TAnimationDef::~TAnimationDef() {
  FreeQuietly(FStages, "animation stages");
  FreeQuietly(FBuffers, "animation buffers");
}

TAnimationCachingFlags TAnimationDef::GetCachingFlags() const noexcept {
  TAnimationCachingFlags flags;
  // Bit i of the atomic byte stands for flag i; only the first three flags are kept. The atomic
  // lets the flags be read without the monitor.
  const uint8_t bits = FCachingFlags.load();
  for (uint8_t i = 0; i < 3; ++i)
    if (bits & (1u << i)) flags.Include(TAnimationCachingFlag(i));
  return flags;
}

void TAnimationDef::SetCachingFlags(TAnimationCachingFlags AValue) noexcept {
  uint8_t bits = 0;
  for (uint8_t i = 0; i < 3; ++i)
    if (AValue.Contains(TAnimationCachingFlag(i))) bits |= uint8_t(1u << i);
  FCachingFlags.store(bits);
}

void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
  if (!AStage) return;
  if (!FStages) throw Exception("TAnimationDef: Stages-List not assigned");
  // Stage ids must be unique within the animation; a null stage is ignored.
  if (FindStageById(AStage->GetId()))
    throw Exception(Format("TAnimationDef: Stage with id %s already exists", {AStage->GetId()}));
  if (!FStages->Contains(AStage)) FStages->Add(AStage);
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const {
  for (TAnimationStageDef* stage : *FStages)
    if (stage->GetId() == AId) return stage;
  return nullptr;
}

double TAnimationDef::GetDurationInSeconds() const {
  double result = 0;
  for (const TAnimationStageDef* stage : *FStages) result = std::max(result, double(stage->GetDurationInSeconds()));
  return result;
}

int64_t TAnimationDef::GetDurationInMilliseconds() const {
  // Rounded up to whole milliseconds: 1.2345 s becomes 1235 ms.
  const double ms = std::ceil(GetDurationInSeconds() * 1000);
  // The clamp keeps the conversion within int64; a non-finite duration gives 0.
  return std::isfinite(ms) ? int64_t(std::clamp(ms, -9.2e18, 9.2e18)) : 0;
}

int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const {
  return CeilToInt(ADurationInSeconds * FFrameRate);
}

int32_t TAnimationDef::ComputeFrameCountMS(int64_t ADurationInMS) const {
  // Example: 1500 ms at 30 fps gives 45 frames.
  return ComputeFrameCount(double(ADurationInMS) / 1000);
}

int32_t TAnimationDef::ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }

void TAnimationDef::PrepareAnimationData() {
  // A bake in progress holds the monitor: its frames are not dropped under it.
  TMonitorGuard guard(this);
  // Duration and frame count are recomputed from the stages and the current frame rate.
  FDuration = GetDurationInSeconds();
  FFrameCount = ComputeFrameCount(FDuration);
  if (!FBuffers) return;
  bool emptied = false;
  for (const auto& pair : *FBuffers) {
    // Records whether any buffer had a different frame count; every buffer is still resized.
    emptied = emptied || pair.Value->GetFrames()->Count() != FFrameCount;
    pair.Value->SetFrameCount(FFrameCount);
  }
  // Frames of another count hold nothing: the cache is empty again and waits for the next
  // bake, which makes its buffers anew.
  if (emptied) {
    // One changed count drops every buffer and resets the state to None, so a later bake starts
    // from InitializeCaching again.
    FreeAndNil(FBuffers);
    FBufferingState.store(TAnimationBufferingState::None);
  }
}

void TAnimationDef::SetFrameRate(int32_t AValue) {
  TMonitorGuard guard(this);
  // Setting the same rate leaves the duration and the buffers untouched.
  if (AValue == FFrameRate) return;
  FFrameRate = AValue;
  PrepareAnimationData();
}

void TAnimationDef::DropBuffer(const TAnimationBuffer* ABuffer) {
  TMonitorGuard guard(this);
  if (!FBuffers) return;
  // Searches by value; only the first entry holding ABuffer is removed.
  for (const auto& pair : *FBuffers)
    if (pair.Value == ABuffer) {
      const TMeshDef* key = pair.Key;
      FBuffers->Remove(const_cast<TMeshDef*>(key));
      return;
    }
}

int64_t TAnimationDef::GetSize() const {
  // Counts the stages only; baked buffers are not included.
  int64_t size = TCustomDef::GetSize() + int64_t(sizeof(TStageList));
  for (const TAnimationStageDef* stage : *FStages) size += stage->GetSize();
  return size;
}

TJSONObject* TAnimationDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  if (FStages) {
    auto* arr = new TJSONArray;
    obj->AddPair("Stages", arr);
    for (const TAnimationStageDef* stage : *FStages) arr->AddElement(stage->ToJSON());
  }
  return obj.release();
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  const TJSONValue* stages = AValue->GetValue("Stages");
  if (!stages) return;
  for (const TJSONValue* element : *stages->As<TJSONArray>()) {
    const TJSONObject* item = element->As<TJSONObject>();
    // A stage that fails to read (or to join) is never added, and goes.
    TOwned<TAnimationStageDef> stage(New<TAnimationStageDef>(this));
    // If the read or AddStage throws, the owning holder frees the stage; it is released only once
    // FStages has taken it.
    stage->FromJSON(AModel, item);
    AddStage(stage.get());
    stage.release();
  }
}

// ---- frame cache ----

void TAnimationDef::Cache(TObject* ACache) {
  TMonitorGuard guard(this);
  // Anything other than a TAnimationCaching is rejected.
  auto* caching = dynamic_cast<TAnimationCaching*>(ACache);
  if (!caching) throw EInvalidCast("Invalid class typecast");
  // The caching object's flags are stored before it runs, so the bake can read them while it
  // executes.
  SetCachingFlags(caching->GetFlags());
  caching->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh) {
  if (!AMesh) return;
  {
    TMonitorGuard guard(this);
    // The buffer dictionary is created on first use.
    if (!FBuffers) FBuffers = new TBufferDictionary(TDictionaryOwnerships{doOwnsValues});
    // A model root gets no buffer of its own; only meshes below it do, through the traversal.
    if (!dynamic_cast<TModelDef*>(AMesh)) {
      TOwned<TAnimationBuffer> buffer(New<TAnimationBuffer>(AMesh, this));
      FBuffers->Add(AMesh, buffer.get());
      TAnimationBuffer* added = buffer.release();
      added->SetBufferedFrames(0);
      added->SetFrameCount(FFrameCount);
    }
    // The traversal recurses into each mesh child, so a whole tree of meshes gets buffers in one
    // call.
    AMesh->Traverse(false, [this](TTransformDef*, int32_t, TTransformDef* AChild) {
      if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) InitializeCaching(mesh);
      return true;
    });
  }
  // Set after the monitor is released; nested calls set it as well.
  FBufferingState.store(TAnimationBufferingState::Started);
}

TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh) {
  TMonitorGuard guard(this);
  // Once the state is Ready no buffer is handed out for baking; an unknown mesh also yields
  // nullptr.
  if (GetBufferingState() == TAnimationBufferingState::Ready || !FBuffers) return nullptr;
  TAnimationBuffer* buffer = nullptr;
  return FBuffers->TryGetValue(AMesh, buffer) ? buffer : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, TVertexBuffer* AVertices, TIndexBuffer* AIndices,
                               TAnimationCachingFlags AFlags) {
  TMonitorGuard guard(this);
  if (!ABuffer || !AVertices || !AIndices) return;
  // A full buffer takes no more frames: with a frame count of 3, calls one to three fill frames 0
  // to 2, and a fourth only sets the state to Cached.
  if (ABuffer->GetBufferedFrames() >= FFrameCount) {
    FBufferingState.store(TAnimationBufferingState::Cached);
    return;
  }
  FBufferingState.store(TAnimationBufferingState::Caching);
  // The number of frames already baked is also the index of the next frame to fill.
  TMeshBufferObject* frame = ABuffer->GetFrames()->Items(ABuffer->GetBufferedFrames());
  ABuffer->KeepPositions(ABuffer->GetBufferedFrames(), AVertices);
  // The two flags choose the format: compressed or raw, and positions only or the whole vertex
  // buffer.
  const bool compressed = AFlags.Contains(TAnimationCachingFlag::Compressed);
  const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
  if (compressed && positions)
    frame->SetCompressed(TMeshBufferComponent::Vertex, TAnimationFrameCompression::Compress(TVertexFormat::Vertex, AVertices));
  else if (compressed)
    frame->SetCompressed(TMeshBufferComponent::All, TAnimationFrameCompression::Compress(AVertices->Buffer(), AVertices->Size()));
  else if (positions)
    frame->PushData(TMeshBufferComponent::Vertex, AVertices);
  else
    frame->PushData(TMeshBufferComponent::All, AVertices->Buffer(), intptr_t(AVertices->Size()));
  // The state turns Cached as soon as this buffer is full, even though other buffers may still be
  // filling.
  ABuffer->SetBufferedFrames(ABuffer->GetBufferedFrames() + 1);
  if (ABuffer->GetBufferedFrames() >= FFrameCount) FBufferingState.store(TAnimationBufferingState::Cached);
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer) {
  TMonitorGuard guard(this);
  if (ABuffer) ABuffer->SetIsBuffered(true);
}

void TAnimationDef::FinalizeCaching() { FBufferingState.store(TAnimationBufferingState::Ready); }

TAnimationBuffer* TAnimationDef::ReadyBuffer(TMeshDef* AMesh) {
  // Frames are served only in the Ready state. Callers hold the monitor while calling this.
  if (GetBufferingState() != TAnimationBufferingState::Ready || !FBuffers) return nullptr;
  TAnimationBuffer* buffer = nullptr;
  if (!FBuffers->TryGetValue(AMesh, buffer)) return nullptr;
  // A buffer is drawable only when it has frames and all of them are baked.
  TAnimationBuffer::TFrameList* frames = buffer->GetFrames();
  // Frames made anew by a frame-count change hold nothing to draw.
  if (frames->Count() == 0 || buffer->GetBufferedFrames() < frames->Count()) return nullptr;
  return buffer;
}

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, int32_t AFrame) {
  TMonitorGuard guard(this);
  try {
    TAnimationBuffer* buffer = ReadyBuffer(AMesh);
    if (!buffer) return nullptr;
    TAnimationBuffer::TFrameList* frames = buffer->GetFrames();
    // Out-of-range frames fall back to frame 0; for 45 frames, frame 45 returns frame 0.
    return AFrame >= 0 && AFrame < frames->Count() ? frames->Items(AFrame) : frames->Items(0);
  } catch (const std::exception& e) {
    Log::d("GetNextCacheFrame failed - " + std::string(e.what()));
    // The failure is logged, then rethrown unchanged.
    throw;
  }
}

const TBakedPositions* TAnimationDef::GetNextCachePositions(TMeshDef* AMesh, int32_t AFrame) {
  TMonitorGuard guard(this);
  TAnimationBuffer* buffer = ReadyBuffer(AMesh);
  if (!buffer) return nullptr;
  // The same frame-0 fallback applies; the result can still be nullptr when that frame kept no
  // positions.
  return buffer->GetPositions(AFrame >= 0 && AFrame < buffer->GetFrames()->Count() ? AFrame : 0);
}

// ---- stage unification ----

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
  if (!FStages) return;
  // The first option set, among the first six, chooses the Euler order passed to EulerToMatrix;
  // with none set the order is 0.
  uint8_t order = 0;
  for (uint8_t i = 0; i < 6; ++i)
    if (AOptions.Contains(TUnifyInterpolatorOption(i))) {
      order = i;
      break;
    }
  for (TAnimationStageDef* stage : *FStages) UnifyStage(stage, order, ACallback);
}

void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, uint8_t AOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback) {
  // Picks the base transform: identity for absolute keys or a stage with no transform reference,
  // otherwise the node's global or local transform.
  const TKeyUnifyFlags flags = AStage->GetKeyUnifyFlags();
  TMatrix3D base = TMatrix3D::Identity();
  auto* node = dynamic_cast<TTransformDef*>(AStage->GetReference());
  if (node && !flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
    base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? node->EvaluateGlobalTransformation()
                                                                   : node->GetTransform();
  try {
    TPoint3DInterpolatorDef *position = nullptr, *scale = nullptr, *angles = nullptr;
    TVector3DInterpolatorDef* vector = nullptr;
    TQuaternion3DInterpolatorDef* quaternion = nullptr;
    // Starts at 1 second, so the merged track lasts at least 1 second even if all its source
    // tracks are shorter.
    float duration = 1.0f;
    // Tracks are picked by type and path; a later track with the same role replaces an earlier
    // one, and other tracks stay as they are.
    for (TCustomDef* def : *AStage->GetInterpolators()) {
      auto* inter = dynamic_cast<TCustomInterpolatorDef*>(def);
      if (!inter) continue;
      const std::string& path = inter->GetPath();
      bool taken = true;
      if (auto* p = dynamic_cast<TPoint3DInterpolatorDef*>(inter)) {
        if (path == "Position.Point")
          position = p;
        else if (path == "Scale.Point")
          scale = p;
        else if (path == "RotationAngle.Point")
          angles = p;
        else
          taken = false;
      } else if (auto* v = dynamic_cast<TVector3DInterpolatorDef*>(inter); v && path == "RotationAngle.Vector") {
        vector = v;
      } else if (auto* q = dynamic_cast<TQuaternion3DInterpolatorDef*>(inter); q && path == "Quaternion") {
        quaternion = q;
      } else {
        taken = false;
      }
      if (taken && inter->GetDuration() > duration) duration = inter->GetDuration();
    }
    // The reference track's key count n sets how many merged keys are made. Priority goes vector
    // rotation, then quaternion, Euler angles, position and scale.
    const TCustomInterpolatorDef* reference = vector     ? static_cast<TCustomInterpolatorDef*>(vector)
                                              : quaternion ? static_cast<TCustomInterpolatorDef*>(quaternion)
                                              : angles     ? static_cast<TCustomInterpolatorDef*>(angles)
                                              : position   ? static_cast<TCustomInterpolatorDef*>(position)
                                                           : static_cast<TCustomInterpolatorDef*>(scale);
    if (!reference) return;
    // A stage whose reference track has no keys gets an empty merged track.
    const int32_t n = reference->KeyCount();

    TOwned<TTransformationInterpolatorDef> merged(New<TTransformationInterpolatorDef>(AStage));
    // The id includes the interpolator count before the merged track is added: a stage "walk" with
    // 4 tracks gives "walk_transform_merged_4".
    merged->SetId(Format("%s_transform_merged_%d", {AStage->GetId(), AStage->GetInterpolators()->Count()}));
    merged->SetDuration(duration);
    TTransformationInterpolatorDef* track = merged.get();
    // The stage takes ownership of the merged track now, so it stays in the stage if a later step
    // throws.
    AStage->AddInterpolator(merged.release());

    // Key i of a track with n keys, else the track sampled at i / (n - 1) (at 0 for a single
    // reference key, where that fraction has no value).
    struct TPart {
      float Time = 0;
      TInterpolationType Kind = TInterpolationType::Linear;
    };
    // AStart is the fallback value returned when sampling does not produce one.
    auto valueOf = [n](const auto* ATrack, int32_t AIndex, auto AStart, TPart& AComp) {
      auto value = AStart;
      // Tracks with the same key count as the reference contribute their own key: its value, time
      // and interpolation kind.
      if (ATrack->KeyCount() == n) {
        const auto& key = *ATrack->GetKeys()[size_t(AIndex)];
        AComp.Time = key.Key;
        AComp.Kind = key.Interpolation;
        return key.Value;
      }
      // Other tracks are sampled at the key's fraction: with n=5, key 2 samples at 0.5.
      const double u = n > 1 ? double(AIndex) / double(n - 1) : 0.0;
      float time = 0;
      TInterpolationType kind = TInterpolationType::Linear;
      // The time is set only when sampling succeeds; otherwise it stays 0.
      if (ATrack->ComputeInterpolatedKey(float(u), time, kind, value)) AComp.Time = float(u);
      return value;
    };

    bool equalChecked = false;
    for (int32_t i = 0; i < n; ++i) {
      TMatrix3D s = TMatrix3D::Identity(), r = TMatrix3D::Identity(), t = TMatrix3D::Identity();
      TPart cs, cr, cp;
      if (scale) s = TMatrix3D::CreateScaling(valueOf(scale, i, TPoint3D(1, 1, 1), cs));
      // Only one rotation source is used, in the same priority order as the reference choice.
      const bool rotation = vector || quaternion || angles;
      if (vector) {
        const TVector3D v = valueOf(vector, i, TVector3D(0, 0, 0, 0), cr);
        r = TQuaternion3D(v.X, v.Y, v.Z, v.W).ToMatrix3D();
      } else if (quaternion) {
        r = valueOf(quaternion, i, TQuaternion3D(TPoint3D(0, 0, 0), 0), cr).ToMatrix3D();
      } else if (angles) {
        r = MatrixToMatrix3D(EulerToMatrix(valueOf(angles, i, TPoint3D(0, 0, 0), cr), AOrder));
      }
      if (position) t = TMatrix3D::CreateTranslation(valueOf(position, i, TPoint3D(0, 0, 0), cp));
      // The key time is the largest time among the parts present, and -1 only if none contributed.
      // The kind comes from the last part present, so scale overrides position, which overrides
      // rotation.
      float time = -1.0f;
      TInterpolationType kind = TInterpolationType::Linear;
      if (rotation) {
        time = std::max(time, cr.Time);
        kind = cr.Kind;
      }
      if (position) {
        time = std::max(time, cp.Time);
        kind = cp.Kind;
      }
      if (scale) {
        time = std::max(time, cs.Time);
        kind = cs.Kind;
      }
      // Scale, then rotation, then translation.
      TMatrix3D m = s * r * t;
      // The callback sees each key before inversion and before the base transform is applied, and
      // may change m.
      if (ACallback) ACallback(AStage, time, m, kind);
      // InverseTransform inverts each key before it is combined with the base.
      if (flags.Contains(TKeyUnifyFlag::InverseTransform)) m = m.Inverse();
      // Only the first key is compared with the base, element by element within 1e-4; if they
      // match, the base becomes identity for this key and all later ones.
      if (flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && !equalChecked) {
        equalChecked = true;
        bool equal = true;
        for (int row = 0; row < 4; ++row)
          for (int col = 0; col < 4; ++col) equal = equal && std::fabs(m.Get(row, col) - base.Get(row, col)) <= 1e-4f;
        // This keeps a track whose first key already equals the node's transform from applying
        // that transform twice.
        if (equal) base = TMatrix3D::Identity();
      }
      // InverseBaseTransform puts the base on the left; otherwise the base is applied on the
      // right.
      m = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * m : m * base;
      track->AddKey(time, m, kind);
    }
    // The source tracks that were merged are removed, leaving the merged track in their place.
    for (TCustomDef* gone : {static_cast<TCustomDef*>(scale), static_cast<TCustomDef*>(position),
                             static_cast<TCustomDef*>(vector), static_cast<TCustomDef*>(quaternion),
                             static_cast<TCustomDef*>(angles)})
      if (gone) AStage->GetInterpolators()->Remove(gone);
  } catch (const std::exception& e) {
    Log::d("failed to unify stage interpolators: %s\r\n%s", AStage->GetId(), std::string(e.what()));
  }
}

}  // namespace quorvel
