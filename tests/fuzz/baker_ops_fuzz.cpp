// Stateful libFuzzer target for the animation baker driven through its public operations: models
// made from one skinned definition with up to three animations, bakers made for a model or
// for one of their own, bakes run (directly or through the definition's Cache), and bakers,
// models, animations and meshes freed, animations started and stopped. The input also decides
// what each of the baker's handlers (OnBeginAnimation, OnBeginFrame, OnCached, OnEndFrame,
// OnEndAnimation) does in turn: free the baker, the model it bakes into, the animation it
// plays, a mesh, start another bake (on this baker or another), or any other operation. After
// every bake no handler acted in, the animation is Ready with every frame of every mesh; after
// every step the animation thread is as it was, and nothing freed is touched (ASan).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/gui3d/Animation.h"
#include "framework/gui3d/MeshData.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"
#include "lib/animation/Animation.h"
#include "lib/animation/DefTypesCache.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/context/ContextBuffers.h"
#include "lib/defs/DefTypes.h"
#include "lib/scene/Model.h"
#include "tests/support/MemoryBufferObject.h"

using namespace quorvel;

namespace {
namespace baker_ops {

void Fail(int ALine) {
  std::fprintf(stderr, "baker_ops: the check in line %d failed\n", ALine);
  std::abort();
}
#define BAKER_OPS_CHECK(x) ((x) ? void() : Fail(__LINE__))


// A strip of eight vertices skinned by a root and a child bone ("Strip" under "Rig"), and a
// second strip below the first (a sub-mesh); each animation turns the child bone.
struct TRig {
  TOwned<TModelDef> Def{New<TModelDef>(nullptr, nullptr)};
  std::vector<TAnimationDef*> Animations;

  static TPoint3D Bind(int i) { return {i % 2 ? 1.0f : -1.0f, float(i / 2), 0}; }

  TMeshDef* AddStrip(TTransformDef* AParent, const char* AId) {
    auto* strip = New<TMeshDef>(AParent);
    strip->SetId(AId);
    const auto formats = VertexFormatsFromMask(DefaultMeshVertexFormatMask);
    strip->CreateVertexSource(formats);
    TVertexBuffer vb(formats, 8);
    for (int i = 0; i < 8; ++i) vb.SetVertices(i, Bind(i));
    strip->SetVertices(&vb);
    strip->AddIndices(std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 6, 5, 7, 6}, 0, 18, 0);
    AParent->AddChild(strip);
    return strip;
  }

  TRig(FuzzedDataProvider& AIn) {
    Def->SetId("M");
    TMeshDef* strip = AddStrip(Def.get(), "Strip");
    if (AIn.ConsumeBool()) AddStrip(strip, "Sub");
    auto* rig = New<TArmatureDef>(Def.get());
    rig->SetId("Rig");
    Def->AddArmature(rig);
    auto* root = New<TJointDef>(rig);
    root->SetId("Root");
    rig->SetRoot(root);
    auto* bone = New<TJointDef>(rig);
    bone->SetId("Bone");
    bone->SetParent(root);
    bone->SetTransform(TMatrix3D::CreateTranslation({0, 2, 0}));
    root->AddJoint(bone);
    auto* ctrl = New<TControllerDef>(strip);
    ctrl->SetId("C");
    Def->AddController(ctrl);
    rig->AddController(ctrl);
    auto* skin = New<TSkinDef>(ctrl);
    ctrl->SetSkin(skin);
    TJointRefDef* rootRef = skin->LinkJoint(root);
    TJointRefDef* boneRef = skin->LinkJoint(bone);
    skin->GetSkeletons()->Add(rootRef);
    const float rootWeights[4] = {1, 1, 0.5f, 0};
    for (int i = 0; i < 8; ++i) {
      const float w = rootWeights[i / 2];
      if (w > 0) {
        rootRef->Indices().push_back(i);
        rootRef->Weights().push_back(w);
      }
      if (w < 1) {
        boneRef->Indices().push_back(i);
        boneRef->Weights().push_back(1 - w);
      }
    }
    const char* const ids[] = {"Bend", "Turn", "Twist"};
    for (int a = AIn.ConsumeIntegralInRange(1, 3), n = 0; n < a; ++n) {
      auto* anim = New<TAnimationDef>(Def.get());
      anim->SetId(ids[n]);
      Def->AddAnimation(anim);
      auto* stage = New<TAnimationStageDef>(anim);
      stage->SetId("BoneStage");
      stage->SetReference(bone);
      anim->AddStage(stage);
      auto* track = New<TTransformationInterpolatorDef>(stage);
      track->SetId("BoneTrack");
      // From one frame to a few dozen.
      track->SetDuration(0.05f * float(AIn.ConsumeIntegralInRange(0, 12)));
      track->SetLoop(AIn.ConsumeBool());
      track->AddKey(0, TMatrix3D::CreateTranslation({0, 2, 0}), TInterpolationType::Linear);
      track->AddKey(1, TMatrix3D::CreateRotationZ(float(M_PI / 2) * float(n + 1)) * TMatrix3D::CreateTranslation({0, 2, 0}),
                    TInterpolationType::Linear);
      stage->AddInterpolator(track);
      Animations.push_back(anim);
    }
  }
};

struct TRun {
  TRun(FuzzedDataProvider& AIn, TRig& ARig) : In(AIn), Rig(ARig) {}
  FuzzedDataProvider& In;
  TRig& Rig;
  // Everything made, in the order it came: an input picks by that order, never by address.
  std::vector<TWatched<TQuorvelModel>> Models;
  std::vector<TWatched<TAnimationCaching>> Bakers;
  int Depth = 0;
  bool Acted = false;

  template <class T>
  T* Pick(const std::vector<TWatched<T>>& AMade) {
    return fuzz::PickLive(In, AMade);
  }
  TAnimationDef* PickDef() {
    return Rig.Animations[In.ConsumeIntegralInRange<size_t>(0, Rig.Animations.size() - 1)];
  }
  // A model's mesh, the model itself first, then depth first.
  TQuorvelMesh* PickMesh(TQuorvelModel* AModel) {
    if (!AModel) return nullptr;
    std::vector<TQuorvelMesh*> meshes;
    std::function<void(TQuorvelMesh*)> walk = [&](TQuorvelMesh* AMesh) {
      for (TQuorvelMesh* sub : AMesh->GetMeshes()) {
        meshes.push_back(sub);
        walk(sub);
      }
    };
    walk(AModel);
    if (meshes.empty()) return nullptr;
    return meshes[In.ConsumeIntegralInRange<size_t>(0, meshes.size() - 1)];
  }
  TQuorvelAnimation* PickAnimation(TQuorvelModel* AModel) {
    if (!AModel || !AModel->GetAnimationManager()) return nullptr;
    return AModel->GetAnimationManager()->GetAnimation(PickDef());
  }
  // The model a handler's baker bakes into, else one made.
  TQuorvelModel* PickModel(TAnimationCaching* ABaker) {
    if (ABaker && In.ConsumeBool())
      if (auto* model = dynamic_cast<TQuorvelModel*>(ABaker->GetModel())) return model;
    return Pick(Models);
  }

  void Listen(TAnimationCaching* ABaker) {
    ABaker->OnBeginAnimation = [this, ABaker](TAnimationDef*, TObject* AInstance, TAnimationCachingState) {
      React(ABaker, AInstance);
    };
    ABaker->OnEndAnimation = [this, ABaker](TAnimationDef*, TObject* AInstance, TAnimationCachingState) {
      React(ABaker, AInstance);
    };
    ABaker->OnBeginFrame = [this, ABaker](TAnimationDef*, TObject* AInstance, int32_t, int32_t) {
      React(ABaker, AInstance);
    };
    ABaker->OnEndFrame = [this, ABaker](TAnimationDef*, TObject* AInstance, int32_t, int32_t) {
      React(ABaker, AInstance);
    };
    ABaker->OnCached = [this, ABaker](TAnimationDef*, TObject* AInstance, int32_t, TAnimationBuffer* ABuffer) {
      BAKER_OPS_CHECK(ABuffer != nullptr && ABuffer->GetFrames() != nullptr);
      React(ABaker, AInstance);
    };
  }

  // A bake; whether it ran with no handler acting, and then left the animation Ready with
  // every frame of every mesh.
  void Bake(TAnimationCaching* ABaker, TAnimationDef* ADef) {
    // Whatever this bake's handlers did counts for the bake around it too, also when it raises.
    struct TRestore {
      bool& Acted;
      const bool Before;
      ~TRestore() { Acted = Before || Acted; }
    } restore{Acted, Acted};
    Acted = false;
    const TWatched<TAnimationCaching> baker(ABaker);
    // A model without the animation (freed) bakes nothing.
    auto* model = dynamic_cast<TQuorvelModel*>(ABaker->GetModel());
    const bool playable = !model || (model->GetAnimationManager() && model->GetAnimationManager()->GetAnimation(ADef));
    if (In.ConsumeBool()) ABaker->Execute(ADef);
    else ADef->Cache(ABaker);
    const bool quiet = !Acted;
    if (!quiet || !playable || !baker || !baker->GetModel()) return;
    ADef->PrepareAnimationData();
    if (ADef->GetFrameCount() < 1) return;
    BAKER_OPS_CHECK(ADef->GetBufferingState() == TAnimationBufferingState::Ready);
    BAKER_OPS_CHECK(ADef->GetBuffers() != nullptr);
    for (const auto& pair : *ADef->GetBuffers())
      BAKER_OPS_CHECK(pair.Value->GetFrames()->Count() == ADef->GetFrameCount());
  }

  // One operation; ABaker and AInstance, when given, are the baker and the animation whose
  // event a handler was told of.
  void Operate(int AOp, TAnimationCaching* ABaker, TObject* AInstance) {
    TAnimationCaching* baker = ABaker && In.ConsumeBool() ? ABaker : nullptr;
    switch (AOp) {
      case 0: {
        TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
        model->LoadFromDefinition(Rig.Def.get());
        Models.emplace_back(model.release());
        break;
      }
      case 1: {
        TAnimationCachingFlags flags{TAnimationCachingFlag::VertexPosition};
        if (In.ConsumeBool()) flags = TAnimationCachingFlags{In.ConsumeBool() ? TAnimationCachingFlag::AllAttributes : TAnimationCachingFlag::Compressed};
        TQuorvelModel* model = In.ConsumeIntegralInRange(0, 3) == 0 ? nullptr : Pick(Models);
        auto* made = New<TAnimationCaching>(Rig.Def.get(), flags, model);
        Bakers.emplace_back(made);
        Listen(made);
        break;
      }
      case 2:
      case 3:
        if (!baker) baker = Pick(Bakers);
        if (baker) Bake(baker, PickDef());
        break;
      case 4:
        Free(baker ? baker : Pick(Bakers));
        break;
      case 5:
        Free(PickModel(baker));
        break;
      case 6:
        // The animation being played, or another.
        if (AInstance && In.ConsumeBool()) Free(AInstance);
        else Free(PickAnimation(PickModel(baker)));
        break;
      case 7:
        Free(PickMesh(PickModel(baker)));
        break;
      case 8:
        if (TQuorvelAnimation* animation = PickAnimation(PickModel(baker))) {
          if (In.ConsumeBool()) animation->Start();
          else animation->Stop();
        }
        break;
    }
  }

  void Step() { Operate(In.ConsumeIntegralInRange(0, 8), nullptr, nullptr); }

  void React(TAnimationCaching* ABaker, TObject* AInstance) {
    if (fuzz::HandlerTurn(In, Depth, 17, 8, [&](int op) { Operate(op, ABaker, AInstance); })) Acted = true;
  }
};

}  // namespace baker_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace baker_ops;
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  // Baked frames stay in memory: no GPU here.
  const TBufferObjectClass* previous = SetBufferObjectClass(test::TMemoryBufferObject::StaticMeta());
  TAniThread& thread = TAniThread::Instance();
  thread.Enabled = true;
  {
    TRig rig(in);
    TRun run(in, rig);
    for (int steps = 0; steps < 48 && in.remaining_bytes() > 0; ++steps) {
      try {
        run.Step();
      } catch (const Exception&) {
        // Refused.
      }
      BAKER_OPS_CHECK(thread.Enabled);
    }
    run.Depth = 2;
    for (auto& baker : run.Bakers) Free(baker.get());
    for (auto& model : run.Models) Free(model.get());
  }
  SetBufferObjectClass(previous);
  return 0;
}
