// What a scene object points at without owning it, freed on every road (in place, after an
// owner move of either side, with its owner, with the whole form): the holder reads null and
// still works; while the target lives, an owner move of either side keeps the link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "framework/gui3d/Material.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Camera.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace {

using testkit::TViewportTest;

// For each link between a holder and what it points at, and for each way of freeing the target, a
// fresh form is built and the holder is checked to read null and still work.
class SceneReferences : public TViewportTest {
protected:
  // A holder and what it points at, made under the owners given.
  struct TLinked {
    // Holds a pointer to Target that it does not own.
    TComponent* Holder;
    TComponent* Target;
  };
  struct TLink {
    const char* Name;
    // Viewport links ignore the holder's owner, because their holder is the fixture's viewport,
    // which the form owns.
    std::function<TLinked(SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner)> Make;
    // What the holder names now.
    std::function<TObject*(TComponent* AHolder)> Read;
  };
  // The ways a target is freed, mirrored by the roads listed in the test.
  enum class TRoad { InPlace, HolderMoved, TargetMoved, TargetOwnerFreed, HolderOwnerFreed, FormFreed };

  // Built once on the first call and kept for all the roads.
  static const std::vector<TLink>& Links();

  // A component owned by the form, used as an owner that can be freed on its own or moved to;
  // freeing the form frees it too.
  TComponent* Home(const char* AName) {
    auto* home = New<TComponent>(Form.get());
    home->SetName(AName);
    return home;
  }
  // Parented to the viewport, so the model is part of the scene each frame draws.
  TQuorvelModel* AddModel(TComponent* AOwner) {
    auto* model = New<TQuorvelModel>(AOwner);
    model->SetParent(Viewport);
    return model;
  }
  // A frame with the scene as it is, and the holder used as its kind is used.
  void Use(TComponent* AHolder) {
    // A controller reads its camera and viewport only when it steps, so it is given an impulse and
    // one step before the frame.
    if (auto* controller = dynamic_cast<TQuorvelSmoothCameraController*>(AHolder)) {
      controller->AddImpulse({5, 5});
      controller->DoTimerStep(nullptr);
    }
    // A frame makes the viewport read its camera, its lights and its render list.
    Tick();
  }
};

const std::vector<SceneReferences::TLink>& SceneReferences::Links() {
  static const std::vector<TLink> links = {
      {"mesh -> material source",
       [](SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner) -> TLinked {
         // Holder and target have different owners, so a road can free one without the other.
         auto* mesh = New<TQuorvelCube>(AHolderOwner);
         mesh->SetParent(T->Viewport);
         auto* material = New<TColorMaterialSource>(ATargetOwner);
         material->SetColor(claLime);
         mesh->SetMaterialSource(material);
         return {mesh, material};
       },
       [](TComponent* AHolder) -> TObject* { return static_cast<TQuorvelMesh*>(AHolder)->GetMaterialSource(); }},
      {"model -> assets manager",
       [](SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner) -> TLinked {
         auto* model = T->AddModel(AHolderOwner);
         auto* manager = New<TQuorvelAssetsManager>(ATargetOwner);
         model->SetAssetsManager(manager);
         return {model, manager};
       },
       [](TComponent* AHolder) -> TObject* { return static_cast<TQuorvelModel*>(AHolder)->GetAssetsManager(); }},
      {"model -> interpolator",
       [](SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner) -> TLinked {
         auto* model = T->AddModel(AHolderOwner);
         auto* interpolator = New<TComponent>(ATargetOwner);
         // The interpolator is registered on the model under the name "Turn", and Read looks it up
         // by that name.
         model->AddInterpolator("Turn", interpolator);
         return {model, interpolator};
       },
       [](TComponent* AHolder) -> TObject* {
         auto* model = static_cast<TQuorvelModel*>(AHolder);
         // A freed one is neither handed out nor listed, and its name is free again.
         EXPECT_EQ(model->FindControlByDeepSearch("Turn"), model->FindInterpolator("Turn"));
         // The list has one entry while "Turn" is found, and none once it is gone.
         EXPECT_EQ(model->GetInterpolators().size(), model->FindInterpolator("Turn") ? 1u : 0u);
         return model->FindInterpolator("Turn");
       }},
      {"viewport -> camera",
       [](SceneReferences* T, TComponent*, TComponent* ATargetOwner) -> TLinked {
         auto* camera = New<TQuorvelCamera>(ATargetOwner);
         camera->SetParent(T->Viewport);
         T->Viewport->SetCamera(camera);
         // Without this the viewport would look through its design camera, and the link under test
         // would go unused.
         T->Viewport->SetUsingDesignCamera(false);
         return {T->Viewport, camera};
       },
       [](TComponent* AHolder) -> TObject* { return static_cast<TQuorvelViewport*>(AHolder)->GetViewportCamera(); }},
      {"viewport -> light",
       [](SceneReferences* T, TComponent*, TComponent* ATargetOwner) -> TLinked {
         auto* light = New<TQuorvelLight>(ATargetOwner);
         light->SetParent(T->Viewport);
         // The only link here is the parenting; Read takes the viewport's first light.
         return {T->Viewport, light};
       },
       [](TComponent* AHolder) -> TObject* {
         auto* viewport = static_cast<TQuorvelViewport*>(AHolder);
         return viewport->GetLightCount() ? viewport->GetLight(0) : nullptr;
       }},
      {"viewport render list -> mesh under a model",
       [](SceneReferences* T, TComponent*, TComponent* ATargetOwner) -> TLinked {
         auto* model = T->AddModel(T->Form.get());
         auto* mesh = New<TQuorvelCube>(ATargetOwner);
         mesh->SetParent(model);
         // The frame builds the render list, so the mesh is in it before the first Read.
         T->Tick();
         return {T->Viewport, mesh};
       },
       [](TComponent* AHolder) -> TObject* {
         // Null entries are skipped; the first cube found is the target, since no other cube is
         // added.
         for (TControl3D* c : static_cast<TQuorvelViewport*>(AHolder)->GetRenderingList())
           if (c && dynamic_cast<TQuorvelCube*>(c)) return c;
         return nullptr;
       }},
      {"camera controller -> camera",
       [](SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner) -> TLinked {
         auto* controller = New<TQuorvelSmoothCameraController>(AHolderOwner);
         controller->SetParent(T->Viewport);
         auto* camera = New<TQuorvelCamera>(ATargetOwner);
         controller->SetCamera(camera);
         return {controller, camera};
       },
       [](TComponent* AHolder) -> TObject* {
         return static_cast<TQuorvelSmoothCameraController*>(AHolder)->GetCamera();
       }},
      {"camera controller -> viewport",
       [](SceneReferences* T, TComponent* AHolderOwner, TComponent* ATargetOwner) -> TLinked {
         auto* controller = New<TQuorvelSmoothCameraController>(AHolderOwner);
         // The controller needs a camera to step; being the holder owner's, that camera goes away
         // with holderHome.
         controller->SetCamera(New<TQuorvelCamera>(AHolderOwner));
         auto* viewport = New<TQuorvelViewport>(ATargetOwner);
         // A second viewport on the form, apart from the fixture's.
         viewport->SetParent(T->Form.get());
         controller->SetViewport3D(viewport);
         return {controller, viewport};
       },
       [](TComponent* AHolder) -> TObject* {
         return static_cast<TQuorvelSmoothCameraController*>(AHolder)->GetViewport3D();
       }},
  };
  return links;
}

TEST_F(SceneReferences, AFreedTargetIsNeverReadOnAnyRoad) {
  const std::pair<TRoad, const char*> roads[] = {
      {TRoad::InPlace, "freed in place"},
      {TRoad::HolderMoved, "holder moved to another owner, then target freed"},
      {TRoad::TargetMoved, "target moved to another owner, then freed"},
      {TRoad::TargetOwnerFreed, "target's owner freed"},
      {TRoad::HolderOwnerFreed, "holder's owner freed, then target freed"},
      {TRoad::FormFreed, "the whole form freed"},
  };
  // Every link is taken through every road.
  for (const TLink& link : Links()) {
    for (const auto& [road, roadName] : roads) {
      SCOPED_TRACE(std::string(link.Name) + ": " + roadName);
      // Each combination gets a fresh form and a fresh clock. GoogleTest calls TearDown once more
      // at the end.
      TearDown();
      SetUp();
      TComponent* holderHome = Home("HolderHome");
      TComponent* targetHome = Home("TargetHome");
      // Elsewhere is where the move roads send the holder or the target.
      TComponent* elsewhere = Home("Elsewhere");
      auto [holder, target] = link.Make(this, holderHome, targetHome);
      // The link has to hold before any free, or a null read afterwards would prove nothing.
      ASSERT_EQ(link.Read(holder), target);
      // Used once, so that anything the holder keeps from the target, such as a render list, is in
      // place before the free.
      Use(holder);
      switch (road) {
        case TRoad::InPlace:
          Free(target);
          break;
        case TRoad::HolderMoved:
          // Moving a component to another owner must keep the pointer to it.
          elsewhere->InsertComponent(holder);
          EXPECT_EQ(link.Read(holder), target) << "a move is no free";
          Free(target);
          break;
        case TRoad::TargetMoved:
          elsewhere->InsertComponent(target);
          EXPECT_EQ(link.Read(holder), target) << "a move is no free";
          // Used again under the new owner, so the free below meets whatever that use left behind.
          Use(holder);
          Free(target);
          break;
        case TRoad::TargetOwnerFreed:
          // Freeing the owner frees the target along with it.
          Free(targetHome);
          break;
        case TRoad::HolderOwnerFreed:
          // The viewport is the form's: its holders stay.
          if (holder->Owner() == holderHome) holder = nullptr;
          {
            // A parent frees its children: a controller takes its camera along.
            TWatched<TComponent> stays(target);
            // stays reads null once the target is freed, so the target is freed here only if the
            // free of holderHome left it.
            Free(holderHome);
            if (stays) Free(target);
          }
          break;
        case TRoad::FormFreed:
          // The form's free takes the viewport and every home with it, so no holder is left to
          // read.
          Form.reset();
          continue;
      }
      // A holder freed along with its owner has nothing left to check.
      if (!holder) continue;
      // The holder must read null and then work through a frame, or through a step for a
      // controller.
      EXPECT_EQ(link.Read(holder), nullptr);
      Use(holder);
    }
  }
}

}  // namespace
}  // namespace quorvel
