#pragma once
// What a pick test runs each case with: a cube built in code, and the same box as users show
// it, a model read from box.obj by its Source, from the engine's model file, from an asset
// package, and a copy of such a model; and pictures of more than one part: two boxes one
// behind the other, the many meshes and materials of spider.obj, a skinned strip played away
// from its bind pose (skinned on the processor, and from baked frames), and a cube and a model's
// mesh drawing a second instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/rtl/Finally.h"

#include "framework/classes/Component.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Cube.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/scene/Model.h"
#include "tests/animation/StripRig.h"

namespace quorvel::testkit {

// Proxy (a TProxyObject showing a model) is a kind of its own; the proxy's tests add it.
enum class TPickKind {
  Cube,
  ObjFile,
  ModelFile,
  Package,
  Duplicate,
  Proxy,
  TwoDeep,
  Spider,
  Skinned,
  Baked,
  CubeInstance,
  ModelInstance
};

inline const char* KindName(TPickKind AKind) {
  switch (AKind) {
    case TPickKind::Cube: return "cube";
    case TPickKind::ObjFile: return "model from box.obj";
    case TPickKind::ModelFile: return "model from box.q3m";
    case TPickKind::Package: return "model from a package";
    case TPickKind::Duplicate: return "copy of a model from box.obj";
    case TPickKind::Proxy: return "proxy of a model";
    case TPickKind::TwoDeep: return "model of two boxes one behind the other (two_deep.obj)";
    case TPickKind::Spider: return "model of many meshes and materials (spider.obj)";
    case TPickKind::Skinned: return "skinned strip played away from its bind pose";
    case TPickKind::Baked: return "skinned strip showing a baked frame away from its bind pose";
    case TPickKind::CubeInstance: return "cube drawing a second instance";
    case TPickKind::ModelInstance: return "model from box.obj whose mesh draws a second instance";
  }
  return "?";
}

inline const std::vector<TPickKind>& ModelKinds() {
  static const std::vector<TPickKind> kinds = {TPickKind::ObjFile, TPickKind::ModelFile, TPickKind::Package,
                                               TPickKind::Duplicate};
  return kinds;
}

inline const std::vector<TPickKind>& PickKinds() {
  static const std::vector<TPickKind> kinds = {TPickKind::Cube, TPickKind::ObjFile, TPickKind::ModelFile,
                                               TPickKind::Package, TPickKind::Duplicate};
  return kinds;
}

// Pictures of more than one part, and one that is not where its definition put it.
inline const std::vector<TPickKind>& ShapeKinds() {
  static const std::vector<TPickKind> kinds = {TPickKind::TwoDeep,      TPickKind::Spider,       TPickKind::Skinned,
                                               TPickKind::Baked,        TPickKind::CubeInstance,
                                               TPickKind::ModelInstance};
  return kinds;
}

// A model's files, fb.obj and fb.mtl, in ADir: a small red box near the camera (object Front), a
// wide green one behind it (object Back), round the origin.
inline void WriteFrontBack(const std::filesystem::path& ADir) {
  std::ofstream(ADir / "fb.mtl") << "newmtl Front\nKd 1 0 0\nnewmtl Back\nKd 0 1 0\n";
  std::ofstream obj(ADir / "fb.obj");
  obj << "mtllib fb.mtl\n";
  // Boxes as (x, y half size, z near, z far).
  const struct {
    const char* Name;
    float Half, Near, Far;
  } boxes[] = {{"Front", 0.3f, -0.9f, -0.5f}, {"Back", 0.9f, 0.3f, 0.9f}};
  int base = 0;
  for (const auto& b : boxes) {
    obj << "o " << b.Name << "\n";
    for (int k = 0; k < 8; ++k)
      obj << "v " << ((k & 1) ? b.Half : -b.Half) << " " << ((k & 2) ? b.Half : -b.Half) << " "
          << ((k & 4) ? b.Far : b.Near) << "\n";
    obj << "usemtl " << b.Name << "\n";
    for (const auto& f :
         {std::array<int, 4>{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}})
      obj << "f " << base + f[0] + 1 << " " << base + f[1] + 1 << " " << base + f[2] + 1 << " " << base + f[3] + 1
          << "\n";
    base += 8;
  }
}

// The strip whose animation "Shift" moves its top three units aside (Bone, the upper half's
// joint, from its bind place to three units along X), drawn from both sides.
inline TAnimationDef* AddShift(TStrip& AStrip) {
  AStrip.Strip->SetFaceOrientation(TFaceOrientation::TwoFace);
  auto* anim = New<TAnimationDef>(AStrip.Def.get());
  anim->SetId("Shift");
  AStrip.Def->AddAnimation(anim);
  auto* stage = New<TAnimationStageDef>(anim);
  stage->SetId("BoneStage");
  stage->SetReference(AStrip.Bone);
  anim->AddStage(stage);
  auto* track = New<TTransformationInterpolatorDef>(stage);
  track->SetId("BoneTrack");
  track->SetDuration(1);
  track->SetLoop(false);
  track->AddKey(0, TMatrix3D::CreateTranslation({0, 2, 0}), TInterpolationType::Linear);
  track->AddKey(1, TMatrix3D::CreateTranslation({3, 2, 0}), TInterpolationType::Linear);
  stage->AddInterpolator(track);
  return anim;
}

// Plays AModel's animation AName to its end, as frames would, and leaves the mesh in its last
// pose (skinned on the processor).
inline void PlayToItsEnd(TQuorvelModel* AModel, const char* AName) {
  TQuorvelAnimation* animation =
      AModel->GetAnimationManager() ? AModel->GetAnimationManager()->GetAnimation(AName) : nullptr;
  TQuorvelArmature* armature = AModel->GetFirstArmature();
  if (!animation || !armature) throw std::runtime_error(std::string("no animation ") + AName + " to play");
  animation->GetSkeleton()->Loop = false;
  TAniThread& thread = TAniThread::Instance();
  const bool enabled = thread.Enabled;
  thread.Enabled = false;
  auto restore = Finally([&] { thread.Enabled = enabled; });
  animation->Start();
  for (int i = 0; i < 8 && animation->GetRunning(); ++i) {
    animation->GetSkeleton()->ProcessTick(0, 0.25f);
    armature->Render();
  }
  if (animation->GetRunning()) throw std::runtime_error(std::string(AName) + " did not end");
  armature->Render();
}

// Bakes AModel's animation AName into frames of positions only (its meshes keep their bind
// pose), and plays it held at its last frame.
inline void ShowLastBakedFrame(TQuorvelModel* AModel, const char* AName) {
  TModelDef* def = AModel->GetModelDef();
  const TAnimationCachingFlags flags{TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition};
  if (!def || def->CacheAnimations({}, flags, AModel) != 1) throw std::runtime_error(std::string(AName) + " not baked");
  TQuorvelAnimation* animation = AModel->GetAnimationManager()->PlayAnimation(AName);
  if (!animation || !animation->GetDef()) throw std::runtime_error(std::string("no animation ") + AName + " to play");
  // Held running: a baked frame shows only while its animation runs.
  animation->GetSkeleton()->Loop = true;
  animation->SetFixedCacheFrame(animation->GetDef()->GetFrameCount() - 1);
}

// The files the kinds read, in a folder of their own: the model file written from box.obj and a
// package holding box.obj; both are read only through the engine's loads.
class TPickSubjects {
public:
  explicit TPickSubjects(TComponent* AOwner) {
    namespace fs = std::filesystem;
    // A failed load would show a message box and wait for the user: its text is taken instead.
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { FMessages += AMsg + "\n"; });
    FDir = fs::temp_directory_path() / std::string("quorvel-pick-").append(std::to_string(::getpid()));
    fs::create_directories(FDir);
    const std::string box = std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj";
    fs::copy_file(box, FDir / "box.obj", fs::copy_options::overwrite_existing);
    TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, box));
    TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
    exporter->SaveToFile(def.get(), Path("box.q3m"));
    Manager = New<TQuorvelAssetsManager>(AOwner);
    Manager->SetName("PickAssets");
    TQuorvelAssetsPackage* package = Manager->AddEmptyPackage("pkg");
    package->SetFilename(Path("pkg.zip"));
    if (!package->AddAssetFromFile(Path("box.obj"))) throw std::runtime_error("box.obj not taken into the package");
    for (const char* name : {"two_deep.obj", "two_deep.mtl"})
      fs::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + name, FDir / name,
                    fs::copy_options::overwrite_existing);
    TStrip strip;
    AddShift(strip);
    TOwned<TQuorvelQ3MExporter> stripExporter(New<TQuorvelQ3MExporter>());
    stripExporter->SaveToFile(strip.Def.get(), Path("strip.q3m"));
  }
  ~TPickSubjects() {
    SetShowMessageHandler(FOldHandler);
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TPickSubjects(const TPickSubjects&) = delete;
  TPickSubjects& operator=(const TPickSubjects&) = delete;

  std::string Path(const char* AName) const { return (FDir / AName).string(); }

  // A new object of AKind, owned by AOwner, placed under AParent, a box of size 1 round its
  // origin; HitTest as the kind starts it. A model from a file or package loads by Source, as a
  // program loads it (with the load's modal wait of a second).
  TControl3D* Make(TPickKind AKind, TComponent* AOwner, TFwObject* AParent) {
    TControl3D* made = nullptr;
    switch (AKind) {
      case TPickKind::Cube: {
        auto* cube = New<TQuorvelCube>(AOwner);
        cube->SetWidth(1);
        cube->SetHeight(1);
        cube->SetDepth(1);
        made = cube;
        break;
      }
      case TPickKind::ObjFile: made = Model(AOwner, Path("box.obj")); break;
      case TPickKind::ModelFile: made = Model(AOwner, Path("box.q3m")); break;
      case TPickKind::Package: {
        auto* model = New<TQuorvelModel>(AOwner);
        model->SetAssetsManager(Manager);
        model->SetPackageName("pkg");
        model->SetSource("box.obj");
        made = model;
        break;
      }
      case TPickKind::Duplicate: {
        // The copy's source stays with its owner, out of the scene.
        TQuorvelModel* source = Model(AOwner, Path("box.obj"));
        made = dynamic_cast<TQuorvelModel*>(source->Duplicate(AOwner));
        break;
      }
      case TPickKind::Proxy: throw std::logic_error("no proxy rows here");
      case TPickKind::TwoDeep: made = Model(AOwner, Path("two_deep.obj")); break;
      case TPickKind::Spider: {
        // About 60 units across, off its origin: brought to about one, near it.
        TQuorvelModel* model = Model(AOwner, std::string(QUORVEL_TEST_DATA_DIR) + "/obj/spider.obj");
        model->GetScale()->SetPoint({0.02f, 0.02f, 0.02f});
        model->GetPosition()->SetPoint({-0.5f, -0.4f, 0.2f});
        made = model;
        break;
      }
      case TPickKind::Skinned:
      case TPickKind::Baked: {
        // The strip (two wide, three high; five wide once shifted) at less than half its size,
        // its shifted picture round the origin.
        TQuorvelModel* model = Model(AOwner, Path("strip.q3m"));
        model->GetScale()->SetPoint({0.45f, 0.45f, 0.45f});
        model->GetPosition()->SetPoint({-0.65f, -0.65f, 0});
        made = model;
        break;
      }
      case TPickKind::CubeInstance: {
        auto* cube = static_cast<TQuorvelCube*>(Make(TPickKind::Cube, AOwner, nullptr));
        cube->AddInstance(SecondPlace());
        made = cube;
        break;
      }
      case TPickKind::ModelInstance: {
        auto* model = static_cast<TQuorvelModel*>(Make(TPickKind::ObjFile, AOwner, nullptr));
        DrawingMesh(model)->AddInstance(SecondPlace());
        made = model;
        break;
      }
    }
    if (!FMessages.empty()) throw std::runtime_error(std::string(KindName(AKind)) + ": " + FMessages);
    if (!made) throw std::runtime_error(std::string("no ") + KindName(AKind));
    if (auto* model = dynamic_cast<TQuorvelModel*>(made); model && model->GetMeshes().empty())
      throw std::runtime_error(std::string(KindName(AKind)) + " built no mesh");
    made->SetParent(AParent);
    if (AKind == TPickKind::Skinned) PlayToItsEnd(static_cast<TQuorvelModel*>(made), "Shift");
    if (AKind == TPickKind::Baked) ShowLastBakedFrame(static_cast<TQuorvelModel*>(made), "Shift");
    return made;
  }

  // Where the instance kinds draw their second instance in the scene: beside and above the
  // first, half its size.
  static TMatrix3D SecondPlace() {
    return TMatrix3D::CreateScaling({0.5f, 0.5f, 0.5f}) * TMatrix3D::CreateRotationY(0.6f) *
           TMatrix3D::CreateTranslation({1.0f, -0.55f, 0});
  }

  // The first mesh at the deepest level below AModel's first mesh: the one that draws.
  static TQuorvelMesh* DrawingMesh(TQuorvelModel* AModel) {
    TQuorvelMesh* part = AModel->GetMeshes().front();
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (TFwObject* child : part->Children())
        if (auto* m = dynamic_cast<TQuorvelMesh*>(child)) {
          part = m;
          deeper = true;
          break;
        }
    }
    return part;
  }

  TQuorvelAssetsManager* Manager = nullptr;  // owned by the owner given

private:
  static TQuorvelModel* Model(TComponent* AOwner, const std::string& AFile) {
    auto* model = New<TQuorvelModel>(AOwner);
    model->SetSource(AFile);
    return model;
  }

  std::filesystem::path FDir;
  std::string FMessages;
  TShowMessageHandler FOldHandler;
};

}  // namespace quorvel::testkit
