/*
 * Reads and writes an animation track's shared JSON pairs and, for each typed track, gives a
 * value's text form and the blend of the two keys around a time. Every ComputeInterpolatedKey
 * follows the same path. It calls Bracket for the first neighbouring pair of keys around ADelta
 * and the fraction f between them, reports ADelta and Linear, then blends the two key values.
 * Points blend linearly per component, vectors and quaternions blend spherically, and matrices are
 * split into translation, scale and rotation and then rebuilt. InterpolatorSingle guards every
 * time or duration read from JSON.
 */
#include "lib/defs/DefTypesInterpolators.h"

#include <cmath>
#include <memory>

#include "lib/defs/DefTypesAnimation.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesText.h"
#include "lib/utils/UtilsMath.h"
#include "lib/utils/UtilsQuaternions.h"

namespace quorvel {

// Registers each track class under the unit name with no published members.
FW_CLASS_IMPL(TCustomInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TCustomInterpolatorDef)
FW_CLASS_IMPL(TPoint3DInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TPoint3DInterpolatorDef)
FW_CLASS_IMPL(TVector3DInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TVector3DInterpolatorDef)
FW_CLASS_IMPL(TQuaternion3DInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TQuaternion3DInterpolatorDef)
FW_CLASS_IMPL(TTransformationInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TTransformationInterpolatorDef)
FW_CLASS_IMPL(TMeshInterpolatorDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMeshInterpolatorDef)

namespace {

// The differences are taken in double and only the sums are rounded back to float; F = 0 gives A
// and F = 1 gives B, e.g. A.X = 2, B.X = 6, F = 0.25 gives X = 3.
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, double F) {
  return TPoint3D(float(A.X + (double(B.X) - A.X) * F), float(A.Y + (double(B.Y) - A.Y) * F),
                  float(A.Z + (double(B.Z) - A.Z) * F));
}

}  // namespace

// Used for "duration" and "key"; a value whose Single form is infinite or NaN raises, e.g. "failed
// to load interpolator key - value out of range".
float InterpolatorSingle(double AValue, const char* AWhat) {
  const float value = DoubleToSingle(AValue);
  if (!std::isfinite(value))
    throw Exception(Format("failed to load interpolator %s - value out of range", {std::string(AWhat)}));
  return value;
}

// ---------------------------------------------------------------------------------------
// TCustomInterpolatorDef

TCustomInterpolatorDef::TCustomInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) {}

TCustomInterpolatorDef::~TCustomInterpolatorDef() { FStage = nullptr; }

// The base pairs come first, and the caller owns the returned object; the unique_ptr frees it if
// an AddPair throws. A stage that is gone, or was never set, is written as JSON null rather than
// an id.
TJSONObject* TCustomInterpolatorDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  obj->AddPair("Type", ClassName());
  if (FStage)
    obj->AddPair("Stage", FStage->GetId());
  else
    obj->AddPair("Stage", new TJSONNull);
  // Widened to double because the JSON number pair takes a double.
  obj->AddPair("Duration", double(FDuration));
  obj->AddPair("Loop", FLoop);
  obj->AddPair("Path", FPath);
  return obj.release();
}

// The stage is not read back here. When "Loop" is absent it reads false, although a new track
// starts with true.
void TCustomInterpolatorDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FDuration = InterpolatorSingle(ReadJSONFloat(AValue, "Duration", 1.0), "duration");
  FLoop = ReadJSONBoolean(AValue, "Loop", false);
  // The path must be a JSON string; a number, null or missing pair raises before FPath changes.
  if (!JSONValueIs<TJSONString>(AValue, "Path"))
    throw Exception("failed to load interpolator path - property path value not found");
  FPath = AValue->GetValue("Path")->Value();
}

// ---------------------------------------------------------------------------------------
// Typed tracks

bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) const {
  // When no pair of keys brackets ADelta, false is returned and none of the outputs are written.
  const TKey *start, *stop;
  double f;
  if (!Bracket(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  // Reported as Linear whatever kinds the two keys hold.
  AInterpolation = TInterpolationType::Linear;
  // E.g. keys at 0 and 0.5 with X 0 and 10, ADelta 0.2: f = 0.4, X = 4.
  AValue = Lerp(start->Value, stop->Value, f);
  return true;
}

TJSONValue* TPoint3DInterpolatorDef::SerializeValue(const TPoint3D& AValue) const {
  return new TJSONString(Point3DToStr(AValue));
}

TPoint3D TPoint3DInterpolatorDef::UnserializeValue(const TJSONValue* AValue) const {
  return StrToPoint3D(AValue->Value());
}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                      TVector3D& AValue) const {
  const TKey *start, *stop;
  double f;
  if (!Bracket(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // Each key's X, Y, Z, W is taken as a quaternion, blended with f narrowed to float, and turned
  // back into a vector.
  AValue = TQuat::Slerp(float(f), TQuat::Create(start->Value), TQuat::Create(stop->Value)).ToVector3D();
  return true;
}

TJSONValue* TVector3DInterpolatorDef::SerializeValue(const TVector3D& AValue) const {
  return new TJSONString(Vector3DToStr(AValue));
}

TVector3D TVector3DInterpolatorDef::UnserializeValue(const TJSONValue* AValue) const {
  return StrToVector3D(AValue->Value());
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                          TInterpolationType& AInterpolation,
                                                          TQuaternion3D& AValue) const {
  const TKey *start, *stop;
  double f;
  if (!Bracket(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // Through the keys' matrices, read back in the framework's convention so that a key
  // comes back as itself (not as its inverse turn).
  const TQuat a = TQuat::FromRotationMatrix(start->Value.ToMatrix3D());
  const TQuat b = TQuat::FromRotationMatrix(stop->Value.ToMatrix3D());
  // The blend of the two rebuilt quaternions is turned back into the framework's quaternion type.
  AValue = TQuat::Slerp(float(f), a, b).ToQuaternion3D();
  return true;
}

TJSONValue* TQuaternion3DInterpolatorDef::SerializeValue(const TQuaternion3D& AValue) const {
  return new TJSONString(Quaternion3DToStr(AValue));
}

TQuaternion3D TQuaternion3DInterpolatorDef::UnserializeValue(const TJSONValue* AValue) const {
  return StrToQuaternion3D(AValue->Value());
}

bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                            TInterpolationType& AInterpolation,
                                                            TMatrix3D& AValue) const {
  const TKey *start, *stop;
  double f;
  if (!Bracket(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // Translation and scale are blended linearly as points; anything in the key matrices besides
  // translation, scale and rotation is not rebuilt.
  const TPoint3D t = Lerp(ExtractTranslation(start->Value), ExtractTranslation(stop->Value), f);
  const TPoint3D s = Lerp(ExtractScale(start->Value), ExtractScale(stop->Value), f);
  // FromMatrix reads each matrix as its opposite turn; the transpose turns the blend back.
  const TQuat r = TQuat::Slerp(float(f), TQuat::FromMatrix(start->Value), TQuat::FromMatrix(stop->Value));
  const TMatrix3D rotation = r.ToQuaternion3D().ToMatrix3D().Transpose();
  // Rebuilt in the order scale, rotation, translation as multiplied here; with f = 0 this gives
  // the start key's parts.
  AValue = TMatrix3D::CreateScaling(s) * rotation * TMatrix3D::CreateTranslation(t);
  return true;
}

TJSONValue* TTransformationInterpolatorDef::SerializeValue(const TMatrix3D& AValue) const {
  return new TJSONString(Matrix3DToStr(AValue));
}

TMatrix3D TTransformationInterpolatorDef::UnserializeValue(const TJSONValue* AValue) const {
  return StrToMatrix3D(AValue->Value());
}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&, std::vector<TPoint3D>&) const {
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

TJSONValue* TMeshInterpolatorDef::SerializeValue(const std::vector<TPoint3D>& AValue) const {
  return new TJSONString(Point3DArrayToStr(AValue));
}

std::vector<TPoint3D> TMeshInterpolatorDef::UnserializeValue(const TJSONValue* AValue) const {
  return StrToPoint3DArray(AValue->Value());
}

}  // namespace quorvel
