// One rotation convention (row vectors, right hand, positive angle) through every path that
// turns a point: (1, 0, 0) turned by +90 degrees about Z is (0, 1, 0); and a turn of any size
// through a form.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <sstream>
#include <string>

#include "framework/classes/FormText.h"
#include "framework/rtl/Object.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/scene/Light.h"
#include "lib/scene/Transform.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {
namespace {

// A quarter turn in radians, for the calls that take radians; the cases that go through
// RotationAngle write the same turn as 90 degrees.
constexpr float kQuarter = std::numbers::pi_v<float> / 2;

// The point goes on the left of m as a row vector. A translation in m moves it too, which is why
// the cases that set a position subtract (3, 0, 0) again.
TPoint3D Turned(const TMatrix3D& m) { return TPoint3D(1, 0, 0) * m; }

// Each coordinate is checked on its own within 1e-5, and the name marks which case failed.
void ExpectNear(const TPoint3D& a, const TPoint3D& b, const char* name) {
  EXPECT_NEAR(a.X, b.X, 1e-5) << name;
  EXPECT_NEAR(a.Y, b.Y, 1e-5) << name;
  EXPECT_NEAR(a.Z, b.Z, 1e-5) << name;
}

// Each case builds a quarter turn about +Z in its own way, and all of them must send (1, 0, 0) to
// (0, 1, 0).
TEST(RotationConvention, EveryPathTurnsXToYByPlusNinetyAboutZ) {
  // The case lambdas share this quaternion by reference.
  const TQuaternion3D q({0, 0, 1}, kQuarter);
  struct Case {
    const char* Name;
    std::function<TPoint3D()> Turn;
  } cases[] = {
      {"CreateRotation", [] { return Turned(TMatrix3D::CreateRotation({0, 0, 1}, kQuarter)); }},
      {"the quaternion's matrix", [&] { return Turned(q.ToMatrix3D()); }},
      {"TPoint3D::Rotate by the quaternion", [&] { return TPoint3D(1, 0, 0).Rotate(q); }},
      {"RotationAngle.Z", [] {
         // With no owner, the TOwned holder is what frees the control at the end of the lambda.
         TOwned<TControl3D> c(New<TControl3D>(nullptr));
         c->GetRotationAngle()->SetZ(90);
         return Turned(c->GetLocalMatrix());
       }},
      {"SetQuaternion", [&] {
         // The angle is stored without a change notice, and then the quaternion is set. Both stand
         // for the same quarter turn, so the local matrix must give that turn whichever of them it
         // is built from.
         TOwned<TControl3D> c(New<TControl3D>(nullptr));
         c->GetRotationAngle()->SetPointNoChange({0, 0, 90});
         c->SetQuaternion(q);
         return Turned(c->GetLocalMatrix());
       }},
      {"SetLocalMatrixEx then a move", [&] {
         TOwned<TControl3D> c(New<TControl3D>(nullptr));
         // A pure rotation matrix with no translation, so the position starts at zero before the
         // move below.
         SetLocalMatrixEx(c.get(), TMatrix3D::CreateRotation({0, 0, 1}, kQuarter), true, true, true, false);
         c->GetPosition()->SetX(3);  // rebuilt from the extracted quaternion
         const TMatrix3D m = c->GetLocalMatrix();
         // Trace: (1, 0, 0) is turned to (0, 1, 0), then moved by the position to (3, 1, 0);
         // taking the move back off leaves (0, 1, 0).
         return Turned(m) - TPoint3D(3, 0, 0);
       }},
      {"the transform's matrix", [&] {
         TOwned<TQuorvelTransform> t(New<TQuorvelTransform>(nullptr));
         t->SetTransformMatrix(TMatrix3D::CreateRotation({0, 0, 1}, kQuarter));
         t->GetPosition()->SetX(3);
         return Turned(t->GetLocalMatrix()) - TPoint3D(3, 0, 0);
       }},
      {"Rotation", [&] {
         TOwned<TQuorvelTransform> t(New<TQuorvelTransform>(nullptr));
         // Rotation takes the imaginary parts first and the real part last.
         t->SetRotation({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
         return Turned(t->GetLocalMatrix());
       }},
      {"a transform definition", [&] {
         TOwned<TTransformDef> def(New<TTransformDef>(nullptr));
         // The definition holds the turn only as a matrix, and the transform has to take the turn
         // from it on load.
         def->SetTransform(q.ToMatrix3D());
         TOwned<TQuorvelTransform> t(New<TQuorvelTransform>(nullptr));
         t->LoadFromDefinition(def.get());
         t->GetPosition()->SetX(3);
         return Turned(t->GetLocalMatrix()) - TPoint3D(3, 0, 0);
       }},
  };
  // Every case is run even after one fails, and each failure is tagged with its case name.
  for (const Case& c : cases) ExpectNear(c.Turn(), {0, 1, 0}, c.Name);
}

TEST(RotationConvention, ExtractedRotationGivesBackTheQuaternionAndProductsComposeRightFirst) {
  // Two turns about axes that are not of unit length, at angles that are not special, so that no
  // symmetry can hide a fault in the order of factors.
  const TQuaternion3D p({1, 2, 3}, 0.7f), q({-1, 0.5f, 2}, 1.9f);
  // With row vectors the translation sits in the last row and acts after the turn, so the
  // extracted rotation must ignore it.
  const TQuaternion3D back = ExtractRotation(p.ToMatrix3D() * TMatrix3D::CreateTranslation({4, 5, 6}));
  // Compared part by part and sign included: q and -q turn a point alike, but here the very same
  // quaternion must come back.
  EXPECT_NEAR(back.ImagPart.X, p.ImagPart.X, 1e-5);
  EXPECT_NEAR(back.ImagPart.Y, p.ImagPart.Y, 1e-5);
  EXPECT_NEAR(back.ImagPart.Z, p.ImagPart.Z, 1e-5);
  EXPECT_NEAR(back.RealPart, p.RealPart, 1e-5);
  // Under row vectors, point * Mq * Mp turns by q first and then by p. So p * q must also apply q,
  // its right factor, first.
  const TMatrix3D pq = (p * q).ToMatrix3D(), qp = q.ToMatrix3D() * p.ToMatrix3D();
  // Only the 3x3 turning block is compared.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(pq.Get(i, j), qp.Get(i, j), 1e-5);
  // A control placed by a matrix keeps turning the same way after its position changes.
  TOwned<TControl3D> c(New<TControl3D>(nullptr));
  SetLocalMatrixEx(c.get(), p.ToMatrix3D(), true, true, true, false);
  // The point is chosen off every axis, so that both the turn and the move show in it.
  const TPoint3D before = TPoint3D(1, 2, 3) * c->GetLocalMatrix();
  c->GetPosition()->SetY(1);
  // After the move, taking (0, 1, 0) back off must leave the point where it was before.
  const TPoint3D after = TPoint3D(1, 2, 3) * c->GetLocalMatrix() - TPoint3D(0, 1, 0);
  ExpectNear(after, before, "matrix-placed control after a move");
}

TEST(RotationConvention, ALightTurnedTo270AboutXPointsAlongPlusY) {
  TOwned<TQuorvelLight> light(New<TQuorvelLight>(nullptr));
  // 270 degrees is three quarter turns, the same turn as -90.
  light->GetRotationAngle()->SetX(270);
  ExpectNear(light->GetLightDescription().Direction, {0, 1, 0}, "light direction");
}

// A turn given as a quaternion, as Rotation or as a matrix, tiny or close to half a turn,
// about each axis, written to a form and read back: the read object turns a point as the
// written one did (within float precision), and writing it again gives the same text.
TEST(RotationConvention, ATurnOfAnySizeComesBackFromAForm) {
  constexpr double kPi = std::numbers::pi;
  // Tiny angles leave the imaginary part close to zero, and angles near a half turn leave the real
  // part close to zero. These are the ranges where moving between the forms loses the most
  // precision.
  const double angles[] = {1e-4, -1e-4, 1e-6, -1e-6, 1e-7, kPi - 1e-4, kPi + 1e-6, -kPi + 1e-6};
  const struct {
    const char* Property;
    // Each road writes q through a different published property of the control.
    std::function<TValue(const TQuaternion3D&)> Value;
  } roads[] = {
      {"Quaternion", [](const TQuaternion3D& q) { return TValue::From(q); }},
      {"Rotation", [](const TQuaternion3D& q) {
         return TValue::From(TVector3D(q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart));
       }},
      {"TransformMatrix", [](const TQuaternion3D& q) { return TValue::From(q.ToMatrix3D()); }},
  };
  // The cube publishes only Quaternion, so the other roads are skipped for it at the FindProperty
  // check.
  for (const char* className : {"TQuorvelTransform", "TQuorvelCube"})
    for (const auto& road : roads)
      for (int axis = 0; axis < 3; ++axis)
        for (const double angle : angles) {
          std::ostringstream trace;
          trace << className << "." << road.Property << ", axis " << axis << ", " << angle << " rad";
          SCOPED_TRACE(trace.str());
          const TClass* cls = GetClass(className);
          ASSERT_NE(cls, nullptr);
          TOwned<TComponent> root(New<TComponent>(nullptr));
          // Owned by root, so the control is part of what WriteComponentResource writes for root.
          auto* written = cls->CreateAs<TControl3D>(root.get());
          // The name is how the control is found again after the read.
          written->SetName("Subject");
          // The bools turn into 0 or 1; for axis 1 this gives (0, 1, 0).
          const TPoint3D unit(axis == 0, axis == 1, axis == 2);
          // The angle is rounded to float once, and the ideal below uses the same float, so both
          // sides start from the same turn.
          const TQuaternion3D q(unit, float(angle));
          const TPropInfo* prop = written->ClassType()->FindProperty(road.Property);
          if (!prop) continue;  // TransformMatrix and Rotation are the transform's
          prop->SetValue(written, road.Value(q));
          const TPoint3D at(0.3f, 0.5f, 0.7f);
          // CreateRotation is taken as the reference; the first test checks that it agrees with
          // every other path.
          const TPoint3D ideal = at * TMatrix3D::CreateRotation(unit, float(angle));
          const TPoint3D was = at * written->GetLocalMatrix();
          ASSERT_NEAR(was.X, ideal.X, 1e-6);
          ASSERT_NEAR(was.Y, ideal.Y, 1e-6);
          ASSERT_NEAR(was.Z, ideal.Z, 1e-6);

          // This text is kept to check that writing the read object gives it back unchanged.
          const std::string first = WriteComponentResource(root.get());
          TOwned<TComponent> again(New<TComponent>(nullptr));
          ReadComponentResource(again.get(), first);
          auto* back = dynamic_cast<TControl3D*>(again->FindComponent("Subject"));
          ASSERT_NE(back, nullptr);
          const TPoint3D is = at * back->GetLocalMatrix();
          // This check is tighter than the one against the ideal: the read object must give nearly
          // the very floats the written one gave, not just the same turn.
          EXPECT_NEAR(is.X, was.X, 1e-7);
          EXPECT_NEAR(is.Y, was.Y, 1e-7);
          EXPECT_NEAR(is.Z, was.Z, 1e-7);
          // The same text again means that reading and writing drift nothing, not even in the last
          // digit.
          EXPECT_EQ(WriteComponentResource(again.get()), first);
        }
}

}  // namespace
}  // namespace quorvel
