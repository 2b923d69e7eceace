// The published surface of the animation classes (the key animations of each value type, the
// skeleton clock, the two-value point animation, a model's animation and its manager), as their
// documentation lists it, with the value a new object has. The check finds the classes from the
// registry; a form that sets every property of every animation away from its default reads back
// the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/Form.h"
#include "framework/gui3d/Animation.h"
#include "lib/animation/Animation.h"
#include "lib/scene/Model.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_animation {

using testkit::TSurfaceProp;
using testkit::TSurfaceTable;

// What every framework animation publishes, with the framework's values after construction.
const std::vector<TSurfaceProp> kFrameworkAnimation = {
    {"AnimationType", "In"},   {"AutoReverse", "False"}, {"Enabled", "False"},      {"Delay", "0"},
    {"Duration", "0.2"},       {"Interpolation", "Linear"}, {"Inverse", "False"},   {"Loop", "False"},
    {"OnProcess", nullptr},    {"OnFinish", nullptr},    {"PropertyName", ""},     {"Trigger", ""},
    {"TriggerInverse", ""}};

TSurfaceTable Table() {
  TSurfaceTable t;
  t.Rows = {
      // The framework's base: no unit registers it, its list is what the others publish.
      {"TCustomPropertyAnimation", {}, kFrameworkAnimation},
      {"TPropertyKeyAnimation",
       {"TCustomPropertyAnimation"},
       {{"Keys", nullptr}, {"StartFromCurrent", "False"}}},
      {"TPoint3DKeyAnimation", {"TPropertyKeyAnimation"}, {{"PropertyName", "Position.Point"}}},
      {"TVector3DKeyAnimation", {"TPropertyKeyAnimation"}, {{"PropertyName", "RotationAngle.Vector"}}},
      {"TQuaternion3DKeyAnimation", {"TPropertyKeyAnimation"}, {{"PropertyName", "Quaternion"}}},
      {"TTransformationKeyAnimation", {"TPropertyKeyAnimation"}, {{"PropertyName", "TransformMatrix"}}},
      {"TCoordinateKeyAnimation", {"TPropertyKeyAnimation"}, {{"PropertyName", "Coordinates"}}},
      {"TSkeletonKeyAnimation",
       {"TPropertyKeyAnimation"},
       {{"AutoRepaint", "True"}, {"Loop", "True"}, {"Duration", "2"}, {"PropertyName", "Vertices"}}},
      {"TPoint3DAnimation",
       {"TCustomPropertyAnimation"},
       {{"StartValue", nullptr}, {"StopValue", nullptr}, {"StartFromCurrent", "False"}}},
      {"TQuorvelAnimation",
       {},
       {{"Manager", "nil"}, {"UseTransform", "False"}, {"TransformMatrix", nullptr}, {"Source", ""}}},
      {"TQuorvelAnimationManager", {}, {{"CurrentAnimationName", ""}}},
  };
  const char* const made = "an animation is made by its model from the definition and never stored in a form";
  t.Kept = {{"TQuorvelAnimation.UseTransform", made},
            {"TQuorvelAnimation.TransformMatrix", made},
            {"TQuorvelAnimation.Source", made},
            {"TQuorvelAnimationManager.CurrentAnimationName",
             "plays the model's animation of that name; the manager belongs to its model and is not stored"}};
  t.Covers = [](const TClass* AClass) { return AClass->UnitName() == "Quorvel.Animation"; };
  t.Make = [](const TClass* AClass, TComponent* AOwner) -> TComponent* {
    // A manager belongs to a mesh: another owner is refused.
    if (AClass == TQuorvelAnimationManager::StaticClass())
      return AClass->CreateAs<TComponent>(New<TQuorvelModel>(AOwner));
    return AClass->CreateAs<TComponent>(AOwner);
  };
  return t;
}

TEST(PublishedSurfaceAnimation, EveryAnimationClassPublishesWhatItsListSays) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  EXPECT_GE(count.Classes, 10);
  EXPECT_GT(count.Values, 80);
}

TEST(PublishedSurfaceAnimation, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  form->SetName("AnimationForm");
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(Table(), form.get());
  EXPECT_GE(count.Classes, 8);
  EXPECT_GT(count.Set, 80);
  EXPECT_GE(count.Events, 14);
}

}  // namespace published_surface_animation
}  // namespace quorvel
