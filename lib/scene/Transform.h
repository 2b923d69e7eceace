#pragma once
// TQuorvelTransform: a scene node built from and stored to a transform definition (its
// matrix and property dictionary). The local matrix comes from one of three roads: a
// definition or TransformMatrix (kept as given, the parts derived from it), Rotation (the
// quaternion set, the matrix rebuilt by RebuildLocalMatrix), or the framework's position
// objects (the framework rebuilds it).
// Scene objects start with HitTest off: a click passes through them to the viewport, whose
// own mouse events a camera controller takes; SetHitTest(true) gives one the mouse (a group,
// which draws nothing, answers no pick at run time whatever its HitTest).
#include "lib/scene/Control.h"

namespace quorvel {

class TTransformDef;

// The turn AMatrix holds with its scale divided out, each axis by its row's length signed as
// AScale's (a mirror kept by a negative scale is no turn).
TQuaternion3D TurnOfMatrix(const TMatrix3D& AMatrix, const TPoint3D& AScale);
// A definition's matrix is the truth of a turn: turns compose in the order they were made,
// which no three angles rebuild. The control takes AMatrix's turn as its quaternion (the
// angles' own when they rebuild it, exact where a file rounds the matrix; the angles' when the
// matrix holds no turn at all) and shows AAngles as the angles it has turned by, so that a
// later change of an angle turns by its delta from them, as after a form read. Angles of no
// turn on a turned matrix (written by another program) show the matrix's own. The local
// matrix is left to the caller.
void TakeTurnOfMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, const TPoint3D& AScale, const TPoint3D& AAngles);
// Takes AControl's Position from AMatrix's place less what its turn about RotationCenter moves
// the origin by (the turn and the centre already taken): the place a rebuild puts back.
void TakePlaceOfMatrix(TControl3D* AControl, const TMatrix3D& AMatrix);
// RebuildLocalMatrix, keeping AMatrix itself where the control's parts build it to float
// rounding: a definition's matrix is the one its writer drew, and the turn taken back from it
// (the angles', or one extracted) misses that in the last bits, which flips pixels at edges.
// Parts that build another matrix (a place given apart, angles on a matrix of no turn) rebuild.
void RebuildLocalMatrixKeeping(TControl3D* AControl, const TMatrix3D& AMatrix);

class TQuorvelTransform : public TQuorvelControl {
  FW_CLASS(TQuorvelTransform, TQuorvelControl)

public:
  explicit TQuorvelTransform(TComponent* AOwner);

  // A quaternion as X, Y, Z, W: read from RotationAngle (not the stored quaternion).
  TVector3D GetRotation() const;
  void SetRotation(const TVector3D& Value);
  TPoint3D GetAngles() const { return GetRotationAngle()->GetPoint(); }
  void SetAngles(const TPoint3D& Value) { GetRotationAngle()->SetPoint(Value); }
  TMatrix3D GetTransformMatrix() const { return GetLocalMatrix(); }
  void SetTransformMatrix(const TMatrix3D& Value) { SetLocalTransformMatrix(Value); }

  // Raises "unexpected definition - no transformdef submitted" for other definitions.
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;
  virtual void LoadHierarchyFromDefinition(TTransformDef* ADef);
  virtual void LoadPropertiesFromDefinition(TTransformDef* ADef);
  virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);

protected:
  // Whether a definition loaded now gives the value of AName. While the object's own form is
  // read, what the form holds of it wins: a definition embedded in it or named by it (a kept
  // model's) was stored before the program's last changes, which the form carries.
  bool DefinitionGives(const char* AName) const;
};

}  // namespace quorvel
