/*
 * Bakes one animation of a model into its definition's frame cache. Execute finds or builds the
 * model, starts the animation and then steps it frame by frame with a fixed time step. For each
 * frame it advances the skeleton, has every armature among the model's components skin its meshes,
 * and calls EndFrame, which copies each mesh's vertices into the definition's buffer. Handlers may
 * free the baker, model, animation or definition at any point, so each step after a handler checks
 * watched pointers first. A Finally block resets the interpolators, stops the animation and
 * restores the thread flag on every exit.
 */
#include "lib/animation/DefTypesCache.h"

#include <vector>

#include "framework/gui3d/Animation.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/Finally.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/scene/Model.h"

namespace quorvel {

FW_CLASS_IMPL(TAnimationCaching, "Quorvel.DefTypes.Cache")
FW_CLASS_NO_MEMBERS(TAnimationCaching)

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel)
    : TComponent(nullptr), FModelDef(ADef), FFlags(AFlags), FModel(AModel) {
  // Only a non-null AModel is checked; a null one is later replaced in Model() by a model built
  // from FModelDef.
  if (AModel && !dynamic_cast<TQuorvelModel*>(AModel))
    throw Exception("failed to cache model animations - model not a valid TQuorvelModel");
}

TAnimationCaching::~TAnimationCaching() {
  // Only a model this baker built in Model() is freed; a model the caller passed in stays with its
  // owner.
  if (FIsModelTemp) FreeQuietly(FModel.get(), "baker's model");
}

TComponent* TAnimationCaching::GetModel() const noexcept { return FModel; }

TQuorvelModel* TAnimationCaching::Model() {
  // Built once and lazily: with a model already set nothing happens, and with neither model nor
  // definition the result is null, so Execute returns early.
  if (!FModel && FModelDef) {
    // The TOwned holds the new model until loading succeeds, so a LoadFromDefinition that throws
    // frees it.
    TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
    model->LoadFromDefinition(FModelDef);
    FModel = model.release();
    FIsModelTemp = true;
  }
  return static_cast<TQuorvelModel*>(FModel.get());
}

void TAnimationCaching::ForEachMesh(const std::function<void(TQuorvelMesh*)>& AProc) const {
  std::function<void(TQuorvelMesh*)> walk = [&](TQuorvelMesh* AMesh) {
    AProc(AMesh);
    for (TQuorvelMesh* sub : AMesh->GetMeshes()) walk(sub);
  };
  // Nothing is visited when FModel is not a TQuorvelModel or has been freed.
  if (auto* model = dynamic_cast<TQuorvelModel*>(FModel.get())) walk(model);
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
  TQuorvelModel* model = Model();
  FAnimDef = AAnimDef;
  if (!model || !AAnimDef) return;
  AAnimDef->PrepareAnimationData();
  TQuorvelAnimationManager* manager = model->GetAnimationManager();
  TQuorvelAnimation* animation = manager ? manager->GetAnimation(AAnimDef) : nullptr;
  const int32_t frames = AAnimDef->GetFrameCount();
  if (!animation || frames < 1) return;
  FAnimation = animation;
  FTotalTime = 0;
  FLastTime = 0;
  // One frame steps by the whole duration (there is no interval to divide).
  FFrameTime = frames > 1 ? AAnimDef->GetDuration() / (frames - 1) : AAnimDef->GetDuration();
  animation->Start();
  // A frame event's handler may free this baker, the model (and the animation with it), the
  // animation or its definition: the bake stops there, short of Ready, and touches none of
  // them again.
  const TWatched<TAnimationCaching> self(this);
  const TWatched<TQuorvelModel> modelAlive(model);
  const TWatched<TQuorvelAnimation> animationAlive(animation);
  const TWatched<TAnimationDef> defAlive(AAnimDef);
  auto going = [&] { return self && modelAlive && animationAlive && defAlive; };
  TAniThread& thread = TAniThread::Instance();
  const bool threadEnabled = thread.Enabled;
  // The animation thread stays off while frames are stepped here by hand; the cleanup puts back
  // the value it had.
  thread.Enabled = false;
  const TWatched<TSkeletonKeyAnimation> skeleton(animation->GetSkeleton());
  auto resetInterpolators = [&] {
    if (skeleton)
      for (TPropertyKeyAnimation* inter : skeleton->GetInterpolators()) inter->ResetCaching();
  };
  bool complete = false;
  auto cleanup = Finally([&] {
    resetInterpolators();
    // FMeshBuffers is a member, so it is cleared only while the baker still exists.
    if (self) FMeshBuffers.clear();
    // Only a complete bake is Ready: the armatures stop skinning for it and its frames are drawn.
    if (complete && defAlive) AAnimDef->FinalizeCaching();
    if (animationAlive) animation->Stop();
    thread.Enabled = threadEnabled;
  });
  if (OnBeginAnimation) OnBeginAnimation(AAnimDef, animation, TAnimationCachingState::Started);
  if (!going()) return;
  // With VertexPosition, each mesh that has vertices and a definition gets a position-only copy of
  // its own buffer, and the armatures skin into that copy instead of the buffer the mesh draws.
  if (FFlags.Contains(TAnimationCachingFlag::VertexPosition))
    ForEachMesh([&](TQuorvelMesh* AMesh) {
      const TVertexBuffer* own = AMesh->GetMeshData() ? AMesh->GetMeshData()->GetVertexBuffer() : nullptr;
      TMeshDef* def = AMesh->GetMeshDef();
      if (!own || own->Length() == 0 || !def) return;
      TOwned<TVertexBuffer> positions(New<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, own->Length()));
      for (int32_t i = 0; i < own->Length(); ++i) positions->SetVertices(i, own->GetVertices(i));
      FMeshBuffers[def] = std::move(positions);
    });
  AAnimDef->InitializeCaching(FModelDef);
  resetInterpolators();
  TQuorvelArmature::TMeshBuffers buffers;
  // The armatures get raw pointers, while FMeshBuffers keeps ownership until the cleanup clears
  // it.
  for (auto& [def, buffer] : FMeshBuffers) buffers[def] = buffer.get();
  for (int32_t c = 0; c < frames; ++c) {
    BeginFrame(c, frames);
    if (!going()) return;
    auto end = Finally([&] {
      if (self) EndFrame(c, frames);
    });
    if (skeleton) skeleton->ProcessAnimationRemote(float(FLastTime), float(FFrameTime));
    for (int i = 0; i < model->GetComponentCount(); ++i)
      if (auto* armature = dynamic_cast<TQuorvelArmature*>(model->GetComponents(i)))
        armature->AnimateSkin(FMeshBuffers.empty() ? nullptr : &buffers);
    FLastTime += FFrameTime;
    // EndFrame runs before the liveness check, so a handler in it that frees the model stops the
    // loop before the next frame; the Finally still runs EndFrame if a step throws.
    end.Run();
    if (!going()) return;
  }
  complete = true;
  // Runs the cleanup before OnEndAnimation, so the definition is finalized and the animation is
  // stopped when the handler sees Finished.
  cleanup.Run();
  if (OnEndAnimation) OnEndAnimation(AAnimDef, animation, TAnimationCachingState::Finished);
}

void TAnimationCaching::BeginFrame(int32_t ACurrent, int32_t ATotal) {
  if (OnBeginFrame) OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(int32_t ACurrent, int32_t ATotal) {
  // An OnCached handler may free this baker, a mesh, the model or the definition.
  const TWatched<TAnimationCaching> self(this);
  // With the definition already freed, only the time step and OnEndFrame run.
  if (TAnimationDef* animDef = FAnimDef) {
    const TWatched<TAnimationDef> defAlive(animDef);
    std::vector<TWatched<TQuorvelMesh>> meshes;
    // Meshes are gathered first as watched pointers, so one freed by a handler during the loop
    // reads null and is skipped.
    ForEachMesh([&](TQuorvelMesh* AMesh) { meshes.emplace_back(AMesh); });
    for (const TWatched<TQuorvelMesh>& mesh : meshes) {
      if (!self || !defAlive) return;
      if (!mesh) continue;
      TMeshDef* def = mesh->GetMeshDef();
      TAnimationBuffer* buffer = def ? animDef->StartCaching(def) : nullptr;
      if (!buffer || !mesh->GetMeshData()) continue;
      auto stop = Finally([&] {
        // Also runs when CacheFrame or OnCached throws; the buffer is stopped only while the
        // definition exists and reports Cached.
        if (defAlive && animDef->GetBufferingState() == TAnimationBufferingState::Cached) animDef->StopCaching(buffer);
      });
      auto it = FMeshBuffers.find(def);
      // Prefers the position-only copy this bake skinned into, and falls back to the mesh's own
      // buffer.
      TVertexBuffer* source = it != FMeshBuffers.end() ? it->second.get() : mesh->GetMeshData()->GetVertexBuffer();
      animDef->CacheFrame(buffer, source, mesh->GetMeshData()->GetIndexBuffer(), FFlags);
      if (OnCached) OnCached(animDef, FAnimation, ACurrent, buffer);
    }
  }
  if (!self) return;
  FTotalTime += FFrameTime;
  if (OnEndFrame) OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

}  // namespace quorvel
