/*
 * Implements TControl3D, a node of a 3D scene tree, and the ray picking that runs over such trees.
 * Changes to the position, rotation, scale and rotation-centre objects rebuild a local matrix.
 * Each control's absolute matrix is its local matrix times its parent's and is cached until
 * MarkAbsolute dirties the subtree. Each control keeps a rendering list of its direct 3D children,
 * opaque ones first, and draws them through the viewport's TContext3D. Picking walks the tree with
 * one TPickQuery, which caches the ray and the nearest distance, while TPickChildren caches the
 * children's pick boxes in blocks of four so one block can be tested against the ray at a time. A
 * global stamp tells that cache when any geometry it relies on has moved.
 */
#include "framework/gui3d/Control3D.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Context3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Light.h"
#include "framework/gui3d/VertexBuffer.h"
#include "framework/math/RayTriangle.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Turns on the four-lane SSE path of TBlockTest; without SSE2 the scalar loop gives the same
// answers.
#define QUORVEL_PICK_SSE 1
#endif

namespace quorvel {

FW_CLASS_IMPL(TControlPosition3D, "Fw.Controls3D")
FW_CLASS_IMPL(TControl3D, "Fw.Controls3D")

void TControlPosition3D::Register(ClassBuilder<TControlPosition3D>& b) {
  // Script-side Assign: any other class of source raises EConvertError instead of being copied.
  b.Method("Assign", [](TControlPosition3D* self, TObject* ASource) {
        auto* source = dynamic_cast<TPosition3D*>(ASource);
        if (!source) throw EConvertError("Cannot assign to a TControlPosition3D");
        self->Assign(*source);
      });
}

void TControl3D::Register(ClassBuilder<TControl3D>& b) {
  // Visible is read through a lambda, the other properties through their getters and setters.
  b.Prop("Position", &Self::GetPosition, &Self::SetPosition)
      .Prop("RotationAngle", &Self::GetRotationAngle, &Self::SetRotationAngle)
      .Prop("Scale", &Self::GetScale, &Self::SetScale)
      .Prop("Quaternion", &Self::GetQuaternion, &Self::SetQuaternion)
      .Prop("RotationCenter", &Self::GetRotationCenter, &Self::SetRotationCenter)
      .Prop("Width", &Self::GetWidth, &Self::SetWidth)
      .Prop("Height", &Self::GetHeight, &Self::SetHeight)
      .Prop("Depth", &Self::GetDepth, &Self::SetDepth)
      .Prop("Opaque", &Self::GetOpaque, &Self::SetOpaque)
      .Prop("Opacity", &Self::GetOpacity, &Self::SetOpacity)
      .Prop("Visible", [](const TControl3D* c) { return c->GetVisible(); }, &Self::SetVisible)
      .Prop("HitTest", &Self::GetHitTest, &Self::SetHitTest)
      .Prop("Locked", &Self::GetLocked, &Self::SetLocked)
      .Prop("Projection", &Self::GetProjection, &Self::SetProjection)
      .Prop("TwoSide", &Self::GetTwoSide, &Self::SetTwoSide)
      .Prop("ZWrite", &Self::GetZWrite, &Self::SetZWrite)
      .Prop("OnRender", &Self::GetOnRender, &Self::SetOnRender)
      .PropField("OnMouseDown", &Self::OnMouseDown)
      .PropField("OnMouseMove", &Self::OnMouseMove)
      .PropField("OnMouseUp", &Self::OnMouseUp)
      .PropField("OnClick", &Self::OnClick)
      .PropField("OnDblClick", &Self::OnDblClick)
      .PropField("OnMouseWheel", &Self::OnMouseWheel)
      .PropField("OnMouseEnter", &Self::OnMouseEnter)
      .PropField("OnMouseLeave", &Self::OnMouseLeave)
      .PropField("OnKeyDown", &Self::OnKeyDown)
      .PropField("OnKeyUp", &Self::OnKeyUp)
      .PropField("OnDragEnter", &Self::OnDragEnter)
      .PropField("OnDragOver", &Self::OnDragOver)
      .PropField("OnDragDrop", &Self::OnDragDrop)
      .PropField("OnDragEnd", &Self::OnDragEnd)
      .PropField("OnDragLeave", &Self::OnDragLeave)
      // Copied by the duplicator: the position objects through their Assign (which rebuilds
      // the clone's matrix), then the rotation state and the matrix exactly as the source has
      // them. The viewport link, the absolute matrices and the rendering list are the clone's.
      .Field("FPosition", &Self::FPosition)
      .Field("FRotationAngle", &Self::FRotationAngle)
      .Field("FScale", &Self::FScale)
      .Field("FRotationCenter", &Self::FRotationCenter)
      .Field("FQuaternion", &Self::FQuaternion)
      .Field("FSavedRotationAngle", &Self::FSavedRotationAngle)
      .Field("FLocalMatrix", &Self::FLocalMatrix)
      .Field("FWidth", &Self::FWidth)
      .Field("FHeight", &Self::FHeight)
      .Field("FDepth", &Self::FDepth)
      .Field("FOpaque", &Self::FOpaque)
      .Field("FOpacity", &Self::FOpacity)
      .Field("FVisible", &Self::FVisible)
      .Field("FHitTest", &Self::FHitTest)
      .Field("FLocked", &Self::FLocked)
      .Field("FDesignLocked", &Self::FDesignLocked)
      .Field("FProjection", &Self::FProjection)
      .Field("FTwoSide", &Self::FTwoSide)
      .Field("FZWrite", &Self::FZWrite)
      .Field("FOnRender", &Self::FOnRender)
      .Field("OnMouseDown", &Self::OnMouseDown)
      .Field("OnMouseMove", &Self::OnMouseMove)
      .Field("OnMouseUp", &Self::OnMouseUp)
      .Field("OnClick", &Self::OnClick)
      .Field("OnDblClick", &Self::OnDblClick)
      .Field("OnMouseWheel", &Self::OnMouseWheel)
      .Field("OnMouseEnter", &Self::OnMouseEnter)
      .Field("OnMouseLeave", &Self::OnMouseLeave)
      .Field("OnKeyDown", &Self::OnKeyDown)
      .Field("OnKeyUp", &Self::OnKeyUp)
      .Field("OnDragEnter", &Self::OnDragEnter)
      .Field("OnDragOver", &Self::OnDragOver)
      .Field("OnDragDrop", &Self::OnDragDrop)
      .Field("OnDragEnd", &Self::OnDragEnd)
      .Field("OnDragLeave", &Self::OnDragLeave);
}

namespace {

// Registers the five scene classes together with the unit; FinalizeControls3D unregisters the same
// five.
void InitControls3D() {
  RegisterFwClasses({TControl3D::StaticClass(), TCamera::StaticClass(), TLight::StaticClass(), TDummy::StaticClass(),
                     TProxyObject::StaticClass()});
}

void FinalizeControls3D() {
  UnRegisterClasses({TControl3D::StaticClass(), TCamera::StaticClass(), TLight::StaticClass(), TDummy::StaticClass(),
                     TProxyObject::StaticClass()});
}

// Ties InitControls3D and FinalizeControls3D to the unit named "Fw.Controls3D".
const TUnitRegistration Controls3DUnit{{"Fw.Controls3D", {}, &InitControls3D, &FinalizeControls3D}};

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Process-wide pick state, shared by every control: PickChildrenOrSelf passes both to each new
// query and writes the nearest distance found back into GGlobalDistance.
float GGlobalDistance = 0;
TProjection GGlobalProjection = TProjection::Camera;

// v - Int(v / 360) * 360, plus 360 when negative: [0, 360) for finite v.
double NormalizeAngle(double v) {
  // Example: -30 gives trunc(-0.083) = 0, so r = -30, then 330; 725 gives trunc(2.01) = 2, so r =
  // 5. NaN and infinities stay not finite, which the rotation code checks for.
  double r = v - std::trunc(v / 360.0) * 360.0;
  if (r < 0) r += 360.0;
  return r;
}

// Inclusive: a difference of exactly e still counts as equal.
bool Within(float a, float b, float e) { return std::fabs(a - b) <= e; }

// True when any of the three components lies outside [v - e, v + e]; BuildLocalMatrix uses it to
// skip near-identity factors.
bool DiffersFrom(const TPoint3D& p, float v, float e) {
  return !Within(p.X, v, e) || !Within(p.Y, v, e) || !Within(p.Z, v, e);
}

// Axis 0 is X and 1 is Y; any other index is taken as Z.
float Axis(const TPoint3D& p, int a) { return a == 0 ? p.X : a == 1 ? p.Y : p.Z; }
float& Axis(TPoint3D& p, int a) { return a == 0 ? p.X : a == 1 ? p.Y : p.Z; }

TPoint3D UnitAxis(int a) { return a == 0 ? TPoint3D(1, 0, 0) : a == 1 ? TPoint3D(0, 1, 0) : TPoint3D(0, 0, 1); }

// Children visited by rebuilds of rendering lists, and entries visited by searches for a
// leaving child, all controls together (work a test can count).
TWorkCount GRenderingListRebuildVisits;
// Both counters only grow; RenderingListRebuildVisits and RenderingListSearchSteps report them so
// a test can compare the work done before and after an operation.
TWorkCount GRenderingListSearchSteps;

// Calls Proc for each TControl3D below AObject, descending through children that are not 3D
// controls but not into 3D controls (they handle their own subtree).
template <class F>
void ForEachChildControl(const TFwObject* AObject, const F& Proc) {
  // Recursion goes only through non-3D children; a 3D control found is handed to Proc, and it is
  // Proc that decides whether to go further down.
  for (TFwObject* child : AObject->Children()) {
    if (auto* c = dynamic_cast<TControl3D*>(child))
      Proc(c);
    else
      ForEachChildControl(child, Proc);
  }
}

TBoundingBox TransformBox(const TBoundingBox& b, const TMatrix3D& m) {
  TPoint3D corners[8];
  // Bit 0 of i picks Left or Right, bit 1 Top or Bottom, and bit 2 Near or Far, so i = 0..7 covers
  // every corner once. The result is the box of all eight transformed corners, which still holds
  // the whole box after a rotation.
  for (int i = 0; i < 8; ++i)
    corners[i] = TPoint3D(i & 1 ? b.Right : b.Left, i & 2 ? b.Bottom : b.Top, i & 4 ? b.Far : b.Near) * m;
  return TBoundingBox::Create(corners);
}

TVector3D Direction(const TVector3D& row) {
  // Only the X, Y and Z of the row are used, and W 0 makes the result a direction that translation
  // does not move. Normalising removes any scale held in the row.
  const TPoint3D d = TPoint3D(row.X, row.Y, row.Z).Normalize();
  return TVector3D(d, 0.0f);
}

}  // namespace

// Text form "(x,y,z,w)": the three imaginary components first, the real part last, which is the
// order TextToQuaternion reads back.
std::string QuaternionToText(const TQuaternion3D& AValue) {
  return "(" + FloatToStr(AValue.ImagPart.X) + "," + FloatToStr(AValue.ImagPart.Y) + "," +
         FloatToStr(AValue.ImagPart.Z) + "," + FloatToStr(AValue.RealPart) + ")";
}

// Accepts surrounding blanks and blanks around each number. Exactly four comma-separated finite
// numbers inside one pair of parentheses, so "(1,2,3)" and "(1,2,3,4,5)" both raise EConvertError.
TQuaternion3D TextToQuaternion(std::string_view AText) {
  const std::string text = Trim(std::string(AText));
  // The lambda is declared to return TQuaternion3D so that "return fail()" compiles in this
  // function; it always throws.
  auto fail = [&]() -> TQuaternion3D {
    throw EConvertError(Format("'%s' is not a valid quaternion", {std::string(AText)}));
  };
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return fail();
  const std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
  float v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = inner.find(',', start);
    // The first three parts must end at a comma and the fourth must not, which rejects both too
    // few and too many parts.
    if ((i < 3) != (comma != std::string_view::npos)) return fail();
    // The last part runs to the end of the inner text.
    const size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
    const std::string part = Trim(inner.substr(start, length));
    double d;
    // A value beyond the float range is rejected rather than being turned into an infinity by the
    // cast at the next step.
    if (!TryStrToFloat(part, d) || !std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
      return fail();
    v[i] = static_cast<float>(d);
    start = comma + 1;
  }
  // An all-zero quaternion reads as the identity, so it can never reach the rotation matrix.
  if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return TQuaternion3D::Identity();
  return {v[0], v[1], v[2], v[3]};
}

TMatrix3D QuaternionToRotationMatrix(const TQuaternion3D& AValue) { return AValue.ToMatrix3D(); }

// ---------------------------------------------------------------------------------------

TControl3D::TControl3D(TComponent* AOwner)
    : TFwObject(AOwner),
      FPosition(New<TControlPosition3D>()),
      FRotationAngle(New<TControlPosition3D>()),
      FScale(New<TControlPosition3D>(TPoint3D(1, 1, 1))),
      FRotationCenter(New<TControlPosition3D>()) {
  // Position, scale and rotation centre rebuild the matrix directly; rotation changes are first
  // turned into quaternion increments by the handlers below.
  auto matrixChanged = [this](TObject* s) { MatrixChanged(s); };
  FPosition->OnChange = matrixChanged;
  FScale->OnChange = matrixChanged;
  FRotationCenter->OnChange = matrixChanged;
  FRotationAngle->OnChange = [this](TObject* s) { RotationChanged(s); };
  // Per-axis handlers fold only the changed axis into the quaternion, while OnChange folds in all
  // three.
  FRotationAngle->OnChangeX = [this](TObject* s) { RotationXChanged(s); };
  FRotationAngle->OnChangeY = [this](TObject* s) { RotationYChanged(s); };
  FRotationAngle->OnChangeZ = [this](TObject* s) { RotationZChanged(s); };
}

TControl3D::~TControl3D() {
  // The position objects call back into this object: cut them off first.
  for (TPosition3D* p : {FPosition.get(), FRotationAngle.get(), FScale.get(), FRotationCenter.get()}) {
    // The position objects outlive the start of destruction; clearing the callbacks keeps them
    // from reaching a control that is being torn down.
    p->OnChange = nullptr;
    p->OnChangeX = p->OnChangeY = p->OnChangeZ = nullptr;
  }
}

void TControl3D::BeforeDestruction() {
  TFwObject::BeforeDestruction();
  // Runs after the base class's BeforeDestruction, so the control no longer holds pointers to its
  // children while they are freed.
  ClearRenderingList();
}

void TControl3D::DefineProperties(TFiler* Filer) {
  TFwObject::DefineProperties(Filer);
  const TQuaternion3D& q = FQuaternion;
  // The quaternion is streamed only when it is not the identity (0,0,0,1). Reading goes through
  // SetQuaternion, so the matrix is rebuilt. The property key is written and read as this exact
  // string, so text stored under it depends on that spelling.
  const bool hasData = !(q.ImagPart.X == 0 && q.ImagPart.Y == 0 && q.ImagPart.Z == 0 && q.RealPart == 1);
  Filer->DefineProperty(
      "Quanternion", [this](TReader* r) { SetQuaternion(TextToQuaternion(r->ReadString())); },
      [this](TWriter* w) { w->WriteString(QuaternionToText(FQuaternion)); }, hasData);
}

// --- transform objects --------------------------------------------------------------------

void TControl3D::SetPosition(TPosition3D* Value) {
  // A null value is ignored; otherwise the values are copied into the control's own object, which
  // stays owned by the control.
  if (Value) FPosition->Assign(*Value);
}
void TControl3D::SetRotationAngle(TPosition3D* Value) {
  if (Value) FRotationAngle->Assign(*Value);
}
void TControl3D::SetScale(TPosition3D* Value) {
  if (Value) FScale->Assign(*Value);
}
void TControl3D::SetRotationCenter(TPosition3D* Value) {
  if (Value) FRotationCenter->Assign(*Value);
}

void TControl3D::SetQuaternion(const TQuaternion3D& Value) {
  // The matrix is rebuilt at once. BuildLocalMatrix keeps the quaternion only while some rotation
  // angle is non-zero.
  FQuaternion = Value;
  MatrixChanged(this);
}

void TControl3D::SetLocalMatrix(const TMatrix3D& Value) {
  // Sets the matrix directly, bypassing the position objects. It does not rebuild the rendering
  // list or repaint, and the next MatrixChanged replaces it with one built from those objects.
  FLocalMatrix = Value;
  RecalcAbsolute();
}

// --- rotation -----------------------------------------------------------------------------

bool AccumulateAxisRotation(TQuaternion3D& AQuaternion, TPoint3D& ASaved, TPosition3D& AAngles, int AAxis,
                            const std::function<void()>& AMatrixChanged) {
  // Rotation is kept as the quaternion, and the angles only record what has been applied. The
  // change since the saved angle is normalised into [0, 360). Example: saved X 30, new X 10 gives
  // NormalizeAngle(-20) = 340, and a 340° turn about X equals -20°.
  TPoint3D angles = AAngles.GetPoint();
  const float set = Axis(angles, AAxis);
  const double d = NormalizeAngle(double(set) - double(Axis(ASaved, AAxis)));
  // A non-finite angle would poison the stored rotation for good: it turns nothing.
  if (d == 0 || !std::isfinite(d)) return false;
  AQuaternion = AQuaternion * TQuaternion3D(UnitAxis(AAxis), static_cast<float>(d * kDegToRad));
  // The matrix is rebuilt before the saved angle and the displayed angle are updated, so
  // BuildLocalMatrix still sees the raw angle the caller set.
  AMatrixChanged();
  Axis(ASaved, AAxis) = set;
  // The saved angle keeps the raw value, and the shown angle is normalised. Example: setting 370
  // stores 370 as saved and shows 10, so a later 10 gives no change.
  Axis(angles, AAxis) = static_cast<float>(NormalizeAngle(set));
  AAngles.SetPointNoChange(angles);
  return true;
}

bool AccumulateRotation(TQuaternion3D& AQuaternion, TPoint3D& ASaved, TPosition3D& AAngles,
                        const std::function<void()>& AMatrixChanged) {
  // Folds the X, Y and Z changes into the quaternion in that order, each measured against its own
  // saved angle. The matrix is rebuilt once at the end, after the normalised angles are written
  // back.
  const TPoint3D angles = AAngles.GetPoint();
  TPoint3D noted = angles;
  bool changed = false;
  for (int a = 0; a < 3; ++a) {
    const double d = NormalizeAngle(double(Axis(angles, a)) - double(Axis(ASaved, a)));
    // A zero or non-finite change leaves that axis untouched, including its raw shown value.
    if (d == 0 || !std::isfinite(d)) continue;
    AQuaternion = AQuaternion * TQuaternion3D(UnitAxis(a), static_cast<float>(d * kDegToRad));
    Axis(noted, a) = static_cast<float>(NormalizeAngle(Axis(angles, a)));
    changed = true;
  }
  if (!changed) return false;
  for (int a = 0; a < 3; ++a)
    if (std::isfinite(Axis(angles, a))) Axis(ASaved, a) = Axis(angles, a);
  AAngles.SetPointNoChange(noted);
  AMatrixChanged();
  return true;
}

void TControl3D::RotateAxis(int a) {
  AccumulateAxisRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, a, [this] { MatrixChanged(this); });
}

void TControl3D::RotationXChanged(TObject*) { RotateAxis(0); }
void TControl3D::RotationYChanged(TObject*) { RotateAxis(1); }
void TControl3D::RotationZChanged(TObject*) { RotateAxis(2); }

void TControl3D::RotationChanged(TObject*) {
  AccumulateRotation(FQuaternion, FSavedRotationAngle, *FRotationAngle, [this] { MatrixChanged(this); });
}

void TControl3D::ResetRotationAngle() {
  // Clears the quaternion, the saved angles and the shown angles together, so the next angle
  // change starts from no rotation.
  FQuaternion = TQuaternion3D::Identity();
  FSavedRotationAngle = {};
  FRotationAngle->SetPointNoChange({});
  MatrixChanged(this);
}

// --- matrices -----------------------------------------------------------------------------

TMatrix3D TControl3D::BuildLocalMatrix() {
  // Row-vector order (points are multiplied on the left): scale first, then rotation, then
  // translation. Factors within 1e-4 (scale, angles) or 0.001 (centre, position) of their defaults
  // are skipped, so a position of 0.0005 counts as zero.
  TMatrix3D m = TMatrix3D::Identity();
  const TPoint3D scale = FScale->GetPoint();
  if (DiffersFrom(scale, 1, 1e-4f)) m = m * TMatrix3D::CreateScaling(scale);
  // With every rotation angle within 1e-4 of zero, the accumulated rotation is dropped: saved
  // angles and quaternion go back to identity and the matrix gets no rotation part.
  if (!DiffersFrom(FRotationAngle->GetPoint(), 0, 1e-4f)) {
    FSavedRotationAngle = {};
    FQuaternion = TQuaternion3D::Identity();
  } else {
    TMatrix3D r = QuaternionToRotationMatrix(FQuaternion);
    const TPoint3D center = FRotationCenter->GetPoint();
    // Rotation about the centre: move the centre to the origin, rotate, then move it back.
    // Example: centre (1,0,0) with 180° about Z keeps (1,0,0) fixed.
    if (DiffersFrom(center, 0, 0.001f))
      r = TMatrix3D::CreateTranslation(-center) * r * TMatrix3D::CreateTranslation(center);
    m = m * r;
  }
  const TPoint3D pos = FPosition->GetPoint();
  if (DiffersFrom(pos, 0, 0.001f)) m = m * TMatrix3D::CreateTranslation(pos);
  return m;
}

void TControl3D::MatrixChanged(TObject*) {
  // During destruction the position objects may still change; nothing is rebuilt then.
  if (GetComponentState().Contains(csDestroying)) return;
  FLocalMatrix = BuildLocalMatrix();
  // Order: the new local matrix first, then the subtree is marked dirty and the pick stamp moves,
  // then this control's rendering list is rebuilt and a frame is requested.
  RecalcAbsolute();
  RebuildRenderingList();
  Repaint();
}

namespace {
TWorkCount GAbsoluteMarks;
std::atomic<uint64_t> GPickGeometryChanges{0};
}  // namespace

// Both sequences only grow: their sum moves whenever either does.
uint64_t PickGeometryStamp() {
  // TPickChildren::Of compares this sum with the one it saved, so a matrix change, a size change
  // or a vertex buffer revision makes every cached child list out of date.
  return GPickGeometryChanges.load(std::memory_order_relaxed) + TVertexBuffer::LatestRevision();
}

// Relaxed order suffices: the value is only compared for change, never used to order other memory.
void PickGeometryChanged() { GPickGeometryChanges.fetch_add(1, std::memory_order_relaxed); }

namespace {
// Number of live TPickPlacesLent objects; while any exists, TPickChildren::Make leaves its result
// marked as not made, so it is made again on the next ask.
int GPickPlacesLent = 0;
}  // namespace

bool PickPlacesLent() { return GPickPlacesLent > 0; }
TPickPlacesLent::TPickPlacesLent() { ++GPickPlacesLent; }
TPickPlacesLent::~TPickPlacesLent() { --GPickPlacesLent; }

// Total MarkAbsolute calls over all controls, one per control marked.
uint64_t TControl3D::AbsoluteMarks() { return uint64_t(GAbsoluteMarks.Value()); }

void TControl3D::RecalcAbsolute() {
  // Any change of the absolute placement also moves what the pick boxes hold, so the pick stamp
  // moves with it.
  PickGeometryChanged();
  MarkAbsolute();
}

void TControl3D::MarkAbsolute() {
  // Costs one mark per 3D control in the subtree; the matrices themselves are recomputed only when
  // next read.
  GAbsoluteMarks.Add();
  FRecalcAbsolute = true;
  ForEachChildControl(this, [](TControl3D* c) { c->MarkAbsolute(); });
}

// Asked per object per frame (its opacity), mostly of a parent that is no 3D control.
TControl3D* TControl3D::ParentControl3D() const { return ClassCast<TControl3D>(GetParent()); }

const TMatrix3D& TControl3D::GetAbsoluteMatrix() const {
  // The parent's absolute matrix is fetched (and recomputed if dirty) recursively, so one read can
  // refresh the whole chain up to the root. The inverse is cached with it. The parent is null when
  // it is no TControl3D, and then local and absolute are the same.
  if (FRecalcAbsolute) {
    const TControl3D* parent = ParentControl3D();
    FAbsoluteMatrix = parent ? FLocalMatrix * parent->GetAbsoluteMatrix() : FLocalMatrix;
    FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
    FRecalcAbsolute = false;
  }
  return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::GetInvertAbsoluteMatrix() const {
  // Called only to refresh both caches; the inverse is valid after it.
  GetAbsoluteMatrix();
  return FInvAbsoluteMatrix;
}

TVector3D TControl3D::GetAbsolutePosition() const {
  const TMatrix3D& m = GetAbsoluteMatrix();
  // The translation row of the absolute matrix, with W 1 as a point.
  return {m.m41, m.m42, m.m43, 1};
}

void TControl3D::SetAbsolutePosition(const TVector3D& AValue) {
  const TPoint3D p(AValue);
  const TControl3D* parent = ParentControl3D();
  // The absolute point is taken into the parent's space, because Position is relative to the
  // parent.
  FPosition->SetPoint(parent ? p * parent->GetInvertAbsoluteMatrix() : p);
}

// Rows 0, 1 and 2 are the control's local X, Y and Z axes in absolute space; normalising removes
// scale.
TVector3D TControl3D::GetAbsoluteLeft() const { return Direction(GetAbsoluteMatrix().Row(0)); }
TVector3D TControl3D::GetAbsoluteUp() const { return Direction(GetAbsoluteMatrix().Row(1)); }
TVector3D TControl3D::GetAbsoluteDirection() const { return Direction(GetAbsoluteMatrix().Row(2)); }

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& AValue) const {
  // Keeps the caller's W: W 1 moves with translation, W 0 does not. The Direction variants below
  // force W 0.
  return AValue * GetInvertAbsoluteMatrix();
}
TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& AValue) const { return AValue * GetAbsoluteMatrix(); }
TVector3D TControl3D::AbsoluteToLocalDirection(const TVector3D& AValue) const {
  return TVector3D(AValue.X, AValue.Y, AValue.Z, 0) * GetInvertAbsoluteMatrix();
}
TVector3D TControl3D::LocalToAbsoluteDirection(const TVector3D& AValue) const {
  return TVector3D(AValue.X, AValue.Y, AValue.Z, 0) * GetAbsoluteMatrix();
}
TPoint3D TControl3D::AbsoluteToLocal(const TPoint3D& AValue) const { return AValue * GetInvertAbsoluteMatrix(); }
TPoint3D TControl3D::LocalToAbsolute(const TPoint3D& AValue) const { return AValue * GetAbsoluteMatrix(); }

TBoundingBox TControl3D::GetLocalBounds() const {
  // A box centred on the origin, sized by width, height and depth. It is the box
  // DoRayCastIntersect hits.
  return {-FWidth / 2, -FHeight / 2, -FDepth / 2, FWidth / 2, FHeight / 2, FDepth / 2};
}

TBoundingBox TControl3D::GetGlobalBounds() const { return TransformBox(GetLocalBounds(), GetAbsoluteMatrix()); }

// --- size and flags -----------------------------------------------------------------------

void TControl3D::SetWidth(float Value) {
  // Exact comparison: any other value, however close, resizes. The pick stamp moves because the
  // local bounds used for ray casts change.
  if (FWidth == Value) return;
  FWidth = Value;
  PickGeometryChanged();
  Resize3D();
  Repaint();
}

void TControl3D::SetHeight(float Value) {
  if (FHeight == Value) return;
  FHeight = Value;
  PickGeometryChanged();
  Resize3D();
  Repaint();
}

void TControl3D::SetDepth(float Value) {
  if (FDepth == Value) return;
  FDepth = Value;
  PickGeometryChanged();
  Resize3D();
  Repaint();
}

void TControl3D::SetOpaque(bool Value) {
  if (FOpaque == Value) return;
  FOpaque = Value;
  // The opaque flag decides which group of the parent's rendering list this control sits in, so
  // the parent's list is rebuilt, not this control's.
  if (TControl3D* parent = ParentControl3D()) parent->RebuildRenderingList();
  Repaint();
}

void TControl3D::SetOpacity(float Value) {
  // NaN becomes 1; other values are clamped. Example: 1.7 gives 1 and -0.2 gives 0.
  const float v = std::isnan(Value) ? 1.0f : std::clamp(Value, 0.0f, 1.0f);
  if (FOpacity == v) return;
  FOpacity = v;
  Repaint();
}

float TControl3D::GetAbsoluteOpacity() const {
  const TControl3D* parent = ParentControl3D();
  // The product along the chain of 3D parents. Example: 0.5 under a parent of 0.5 under a root of
  // 1 gives 0.25.
  return parent ? FOpacity * parent->GetAbsoluteOpacity() : FOpacity;
}

void TControl3D::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Repaint();
}

void TControl3D::SetProjection(TProjection Value) {
  if (FProjection == Value) return;
  FProjection = Value;
  // PickTree tests a control only for queries of its own projection, so a projection change is a
  // pick-geometry change.
  PickGeometryChanged();
  Repaint();
}

void TControl3D::SetTwoSide(bool Value) {
  if (FTwoSide == Value) return;
  FTwoSide = Value;
  Repaint();
}

void TControl3D::SetZWrite(bool Value) {
  if (FZWrite == Value) return;
  FZWrite = Value;
  Repaint();
}

// --- tree and viewport ----------------------------------------------------------------------

TContext3D* TControl3D::GetContext() const { return FViewport ? FViewport->GetContext() : nullptr; }

void TControl3D::SetNewViewport(IViewport3D* AViewport) {
  // The whole 3D subtree takes the same viewport, through non-3D children as well; a null viewport
  // detaches it.
  FViewport = AViewport;
  ForEachChildControl(this, [AViewport](TControl3D* c) { c->SetNewViewport(AViewport); });
}

void TControl3D::ChildAdded(TFwObject* AObject) {
  // The new child may change which controls a pick meets, so the cached child boxes must be
  // remade.
  PickGeometryChanged();
  auto* added = dynamic_cast<TControl3D*>(AObject);
  if (added)
    added->SetNewViewport(FViewport);
  else
    ForEachChildControl(AObject, [this](TControl3D* c) { c->SetNewViewport(FViewport); });
  // A child added last takes the place a rebuild would give it (the end of its group), so
  // that filling a control costs one step per child, not its square.
  const std::vector<TFwObject*>& children = Children();
  // Fast path only when the list was rebuilt in full before and the new child is the last one,
  // where a rebuild would put it at the end of its group. Otherwise, for example on an insert in
  // the middle, the list is rebuilt.
  if (!FRenderingListFlat || children.empty() || children.back() != AObject) {
    RebuildRenderingList();
  } else if (added && added->FOpaque) {
    // Walks back over the non-opaque tail. Example: [A op, B op, C, D] plus opaque E puts E at
    // index 2, giving [A, B, E, C, D], the same as a rebuild.
    auto at = FRenderingList.end();
    while (at != FRenderingList.begin() && !(*(at - 1))->FOpaque) --at;
    FRenderingList.insert(at, added);
  } else if (added) {
    // A child that is no TControl3D never enters the list, since only direct 3D children are drawn
    // from it.
    FRenderingList.push_back(added);
  }
  Repaint();
}

void TControl3D::DoAddObject(TFwObject* AObject) {
  TFwObject::DoAddObject(AObject);
  ChildAdded(AObject);
}

void TControl3D::DoInsertObject(int Index, TFwObject* AObject) {
  // Same handling as an add; a child inserted before the last one falls back to a full rebuild.
  TFwObject::DoInsertObject(Index, AObject);
  ChildAdded(AObject);
}

void TControl3D::DoRemoveObject(TFwObject* AObject) {
  // The base removal runs first, then the list entry goes and the subtree is detached from the
  // viewport.
  TFwObject::DoRemoveObject(AObject);
  PickGeometryChanged();
  DropFromRenderingList(AObject);
  if (auto* c = dynamic_cast<TControl3D*>(AObject))
    c->SetNewViewport(nullptr);
  else
    ForEachChildControl(AObject, [](TControl3D* c) { c->SetNewViewport(nullptr); });
  Repaint();
}

void TControl3D::DropFromRenderingList(const TFwObject* AObject) {
  // The opaque children come first, each group in child order, and children leave last first
  // (their parent freed) or first first (the oldest freed): the leaving child's group is
  // searched in from both ends, then, should the groups be mixed, the rest.
  const auto begin = FRenderingList.begin(), end = FRenderingList.end();
  // The list is partitioned with the opaque children first, so partition_point finds where the
  // non-opaque group begins.
  const size_t n = FRenderingList.size();
  const size_t split = size_t(std::partition_point(begin, end, [](const TControl3D* c) { return c->FOpaque; }) - begin);
  const auto* leaving = dynamic_cast<const TControl3D*>(AObject);
  // A child that is no 3D control counts as not opaque; it is never found, and the search then
  // costs one step per entry.
  const bool opaque = leaving && leaving->FOpaque;
  // The leaving child's own group is searched first and the other group second, which also finds a
  // child whose opaque flag changed since the list was built.
  const std::pair<size_t, size_t> ranges[] = {opaque ? std::pair{size_t(0), split} : std::pair{split, n},
                                               opaque ? std::pair{split, n} : std::pair{size_t(0), split}};
  uint64_t steps = 0;
  for (const auto& [lo, hi] : ranges) {
    for (size_t k = 0; k < hi - lo; ++k) {
      // Alternates ends of the range. Example: lo 0, hi 5 visits 4, 0, 3, 1, 2, so a child freed
      // last or first is found in one or two steps.
      const size_t i = k % 2 == 0 ? hi - 1 - k / 2 : lo + k / 2;
      ++steps;
      if (FRenderingList[i] != AObject) continue;
      // The steps are counted in the global search counter whether or not the child is found.
      GRenderingListSearchSteps.Add(int64_t(steps));
      FRenderingList.erase(FRenderingList.begin() + std::ptrdiff_t(i));
      return;
    }
  }
  GRenderingListSearchSteps.Add(int64_t(steps));
}

void TControl3D::ParentChanged() {
  TFwObject::ParentChanged();
  // A new parent changes the absolute matrix of the whole subtree.
  RecalcAbsolute();
}

void TControl3D::EndUpdate() {
  // The guard keeps an unmatched EndUpdate from going below zero. Only the end of the outermost
  // update repaints, once.
  if (FUpdating > 0 && --FUpdating == 0) Repaint();
}

void TControl3D::Repaint() {
  // Nothing is requested without a viewport, inside an update, while the control is being
  // destroyed or while it is loading.
  if (!FViewport || FUpdating > 0) return;
  const TComponentState& state = GetComponentState();
  if (state.Contains(csDestroying) || state.Contains(csLoading)) return;
  FViewport->NeedRender();
}

// --- rendering ------------------------------------------------------------------------------

uint64_t TControl3D::RenderingListRebuildVisits() { return uint64_t(GRenderingListRebuildVisits.Value()); }
// Counters over all controls, read by tests to check that the list work stays linear.
uint64_t TControl3D::RenderingListSearchSteps() { return uint64_t(GRenderingListSearchSteps.Value()); }

void TControl3D::RebuildRenderingList() {
  FRenderingList.clear();
  FRenderingListFlat = true;
  // Two passes over the children, counted as two visits per child.
  GRenderingListRebuildVisits.Add(int64_t(2 * Children().size()));
  // Opaque children first and the rest after, each group in child order, so non-opaque children
  // draw after all opaque ones.
  for (TFwObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child); c && c->FOpaque) FRenderingList.push_back(c);
  for (TFwObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child); c && !c->FOpaque) FRenderingList.push_back(c);
}

void TControl3D::RenderInternal() {
  // Children are drawn only when the control itself could be drawn and still exists.
  if (RenderOwn()) RenderChildren();
}

bool TControl3D::RenderOwn() {
  // Without a context nothing is drawn, and RenderInternal then skips the children.
  TContext3D* context = GetContext();
  if (!context) return false;
  // The model matrix and the face and depth-write states are set before Render, because the draw
  // code reads them from the context. SetContextState skips a state already current, so equal
  // neighbours cost little.
  context->SetMatrix(GetAbsoluteMatrix());
  context->SetContextState(FTwoSide ? TContextState::csAllFace : TContextState::csFrontFace);
  context->SetContextState(FZWrite ? TContextState::csZWriteOn : TContextState::csZWriteOff);
  Render();
  // Without a handler nothing can free the control here: no watch to make and drop per draw.
  if (!FOnRender) return true;
  // When RenderOwnHandler answers true, FOnRender is not called here.
  if (RenderOwnHandler(context)) return true;
  // An OnRender handler may free the control.
  const TWatched<TControl3D> self(this);
  FOnRender(this, context);
  // False when the handler freed the control, so RenderInternal does not go on to draw its
  // children.
  return bool(self);
}

void TControl3D::RenderChildren() {
  // By index: a child's drawing may change the list.
  for (size_t i = 0; i < FRenderingList.size(); ++i) {
    // The size is read on every pass, so entries added during drawing are drawn too.
    TControl3D* c = FRenderingList[i];
    // At design time even hidden controls are drawn unless locked; a hidden child that is not
    // drawn also hides its subtree.
    if (c->FVisible || (IsDesigning() && !c->FLocked)) c->RenderInternal();
  }
}

// --- picking --------------------------------------------------------------------------------

float TControl3D::GetGlobalDistance() { return GGlobalDistance; }
// These statics are shared by every control and every pick, as GGlobalDistance and
// GGlobalProjection are.
void TControl3D::SetGlobalDistance(float Value) { GGlobalDistance = Value; }
TProjection TControl3D::GetGlobalProjection() { return GGlobalProjection; }
void TControl3D::SetGlobalProjection(TProjection Value) { GGlobalProjection = Value; }

bool TControl3D::CheckHitTest(bool AHitTest) const {
  // At design time AHitTest is ignored: any visible control that is not locked in either way can
  // be hit.
  if (IsDesigning()) return FVisible && !FLocked && !FDesignLocked;
  // At run time the control must ask for hits and have something drawn, through DrawsAtRunTime or
  // an OnRender handler.
  return AHitTest && (DrawsAtRunTime() || FOnRender);
}

bool TControl3D::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) {
  // The public entry point; subclasses give their own shape through DoRayCastIntersect, and the
  // ray is in local space.
  return DoRayCastIntersect(RayPos, RayDir, Intersection);
}

bool TControl3D::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) {
  // Slab test against the size box.
  const TBoundingBox box = GetLocalBounds().Normalize();
  const float lo[3] = {box.Left, box.Top, box.Near};
  const float hi[3] = {box.Right, box.Bottom, box.Far};
  const float pos[3] = {RayPos.X, RayPos.Y, RayPos.Z};
  const float dir[3] = {RayDir.X, RayDir.Y, RayDir.Z};
  // A zero direction has no hit.
  if (dir[0] == 0 && dir[1] == 0 && dir[2] == 0) return false;
  double tNear = -std::numeric_limits<double>::infinity();
  double tFar = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to a slab hits only when its start lies between the two sides.
    if (dir[a] == 0) {
      if (pos[a] < lo[a] || pos[a] > hi[a]) return false;
      continue;
    }
    // Doubles keep the division of large distances by tiny components precise. Example: box
    // [-1,1]³, start (-5,0,0), direction (1,0,0) gives X distances 4 and 6, so the hit is at t =
    // 4, the local point (-1,0,0).
    double t1 = (double(lo[a]) - pos[a]) / dir[a];
    double t2 = (double(hi[a]) - pos[a]) / dir[a];
    if (t1 > t2) std::swap(t1, t2);
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    // The negated test also rejects NaN distances.
    if (!(tNear <= tFar)) return false;
  }
  // The box lies wholly behind the start.
  if (tFar < 0) return false;
  // From inside the box (tNear < 0) the exit point is taken.
  const double t = tNear >= 0 ? tNear : tFar;
  const TPoint3D local(float(pos[0] + t * dir[0]), float(pos[1] + t * dir[1]), float(pos[2] + t * dir[2]));
  // The hit is given in absolute space, so callers can compare distances across controls.
  Intersection = LocalToAbsolute(local);
  return true;
}

bool TControl3D::PickRay(const TPointF& P, TVector3D& RayPos, TVector3D& RayDir) {
  TContext3D* context = GetContext();
  if (!context) return false;
  // The ray is in the context's units and uses this control's own projection, not the global pick
  // projection.
  context->Pick(P.X, P.Y, FProjection, RayPos, RayDir);
  return true;
}

// Without a viewport the point is already taken as local.
TPointF TControl3D::ScreenToLocal(const TPointF& P) const { return FViewport ? FViewport->ScreenToLocal(P) : P; }

void TControl3D::MouseDown(TMouseButton Button, TShiftState Shift, float X, float Y) {
  TVector3D rayPos, rayDir;
  // Without a context no ray exists, and the handler is not called.
  if (PickRay({X, Y}, rayPos, rayDir)) OnMouseDown(this, Button, Shift, X, Y, rayPos, rayDir);
}

void TControl3D::MouseMove(TShiftState Shift, float X, float Y) {
  TVector3D rayPos, rayDir;
  if (PickRay({X, Y}, rayPos, rayDir)) OnMouseMove(this, Shift, X, Y, rayPos, rayDir);
}

void TControl3D::MouseUp(TMouseButton Button, TShiftState Shift, float X, float Y) {
  TVector3D rayPos, rayDir;
  if (PickRay({X, Y}, rayPos, rayDir)) OnMouseUp(this, Button, Shift, X, Y, rayPos, rayDir);
}

void TControl3D::MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) {
  OnMouseWheel(this, Shift, WheelDelta, Handled);
}

void TControl3D::MouseClick(TMouseButton Button, TShiftState Shift, float, float) {
  // Only the left button, and not the second click of a double click; DblClick covers that.
  if (Button == mbLeft && !Shift.Contains(ssDouble)) OnClick(this);
}

void TControl3D::DblClick() { OnDblClick(this); }
void TControl3D::MouseEnter() { OnMouseEnter(this); }
void TControl3D::MouseLeave() { OnMouseLeave(this); }
void TControl3D::KeyDown(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) { OnKeyDown(this, Key, KeyChar, Shift); }
void TControl3D::KeyUp(uint16_t& Key, char32_t& KeyChar, TShiftState Shift) { OnKeyUp(this, Key, KeyChar, Shift); }

TPoint3D TControl3D::DragPoint(const TPointF& P) {
  TVector3D rayPos, rayDir;
  // Unlike the mouse handlers, the point is first mapped through the viewport. Without a context
  // the answer is the origin.
  if (!PickRay(ScreenToLocal(P), rayPos, rayDir)) return {};
  const TVector3D localPos = AbsoluteToLocalVector(rayPos);
  const TVector3D localDir = AbsoluteToLocalDirection(rayDir);
  TPoint3D hit;
  // On a miss the drag point falls back to the ray's start in absolute space.
  if (RayCastIntersect(TPoint3D(localPos), {localDir.X, localDir.Y, localDir.Z}, hit)) return hit;
  return TPoint3D(rayPos);
}

void TControl3D::DragEnter(const TDragObject& Data, const TPointF& P) {
  if (OnDragEnter) OnDragEnter(this, Data, DragPoint(P));
}

void TControl3D::DragOver(const TDragObject& Data, const TPointF& P, TDragOperation& Operation) {
  if (OnDragOver) OnDragOver(this, Data, DragPoint(P), Operation);
}

void TControl3D::DragDrop(const TDragObject& Data, const TPointF& P) {
  if (OnDragDrop) OnDragDrop(this, Data, DragPoint(P));
}

void TControl3D::DragLeave() { OnDragLeave(this); }
void TControl3D::DragEnd() { OnDragEnd(this); }

IControl* TControl3D::ObjectAtPoint(const TPointF& P) {
  // Both searches share PickChildrenOrSelf; they differ only in what a non-3D child is asked.
  return PickChildrenOrSelf(P, [&P](IControl* c) { return c->ObjectAtPoint(P); });
}

IControl* TControl3D::FindTarget(const TPointF& P, const TDragObject& AData) {
  return PickChildrenOrSelf(P, [&P, &AData](IControl* c) { return c->FindTarget(P, AData); });
}

IControl* TControl3D::PickChildrenOrSelf(const TPointF& P, const std::function<IControl*(IControl*)>& AAskChild) {
  // One query serves the whole walk, so the ray is computed once per context and viewport.
  TPickQuery query(P, GGlobalProjection, AAskChild, GGlobalDistance);
  IControl* result = Pick(query);
  // The nearest distance is written back whether or not anything was hit.
  GGlobalDistance = query.GetNearest();
  return result;
}

IControl* TControl3D::Pick(TPickQuery& AQuery) {
  TBoundingBox box;
  uint8_t projections = 0;
  // A control without pick bounds is always searched. With bounds, its subtree is skipped when its
  // projections do not include the query's or when the ray misses the box.
  if (GetPickBounds(box, projections) &&
      (!(projections & ProjectionBit(AQuery.GetProjection())) || !AQuery.Meets(*this, box)))
    return nullptr;
  return PickTree(AQuery);
}

IControl* TControl3D::PickTree(TPickQuery& AQuery) {
  IControl* result = nullptr;
  // Only entries whose cached box the ray meets are visited. A later hit replaces an earlier one,
  // since each was accepted as no farther by the query.
  FPickChildren.AskMet(*this, AQuery, true, [&](const TPickChildren::TEntry& AEntry) {
    if (AEntry.Control3D) {
      if (!AEntry.Control3D->GetVisible()) return;
      // PickTree, not Pick: the entry's box was already tested by AskMet.
      if (IControl* hit = AEntry.Control3D->PickTree(AQuery)) result = hit;
    } else if (AEntry.Control->GetVisible()) {
      if (IControl* hit = AQuery.AskOther(AEntry.Control)) result = hit;
    }
  });
  // A child's hit wins unless PickCoversChildren says this control's own shape may lie in front of
  // its children.
  if (result && !PickCoversChildren()) return result;
  // A control of another projection, or one failing the hit test, can still have hits among its
  // children, so the child result is kept.
  if (!GetContext() || !FVisible || FProjection != AQuery.GetProjection() || !CheckHitTest(FHitTest)) return result;
  TVector3D rayPos, rayDir;
  if (!AQuery.Ray(*this, rayPos, rayDir)) return result;
  const TVector3D localPos = AbsoluteToLocalVector(rayPos);
  const TVector3D localDir = AbsoluteToLocalDirection(rayDir);
  TPoint3D hit;
  // The ray is taken into local space for the test; the hit point comes back in absolute space.
  if (!RayCastIntersect(TPoint3D(localPos), {localDir.X, localDir.Y, localDir.Z}, hit)) return result;
  float distance;
  if (FProjection == TProjection::Screen) {
    // Screen projection measures from the ray's start; Camera projection measures from the current
    // camera, and without a camera the control cannot be hit.
    distance = hit.Distance(TPoint3D(rayPos));
  } else {
    TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
    if (!camera) return result;
    distance = hit.Distance(TPoint3D(camera->GetAbsolutePosition()));
  }
  // Against a child's hit, this control must be clearly nearer (OfferNearer); otherwise it
  // competes with the nearest found so far.
  if (result) return AQuery.OfferNearer(distance) ? this : result;
  return AQuery.Offer(distance) ? this : nullptr;
}

// --- one pick --------------------------------------------------------------------------------

bool TPickQuery::Offer(float ADistance) {
  // Accepts a strictly nearer distance, or an equal one once something was taken, so a later hit
  // at the same distance wins. Before any hit, a distance equal to the starting nearest is
  // refused. NaN is always refused.
  if (!(ADistance < FNearest) && !(FTaken && ADistance == FNearest)) return false;
  FNearest = ADistance;
  FTaken = true;
  return true;
}

bool TPickQuery::OfferNearer(float ADistance) {
  // Needs a margin of 1e-5 of the nearest, at least 1e-6. Example: nearest 100 needs below 99.999,
  // so a tie with a child keeps the child.
  if (!(ADistance < FNearest - std::max(FNearest * 1e-5f, 1e-6f))) return false;
  FNearest = ADistance;
  FTaken = true;
  return true;
}

bool TPickQuery::Ray(const TControl3D& AControl, TVector3D& APos, TVector3D& ADir) {
  TContext3D* context = AControl.GetContext();
  if (!context) return false;
  IViewport3D* viewport = AControl.GetViewport();
  // The ray depends on the context and, through ScreenToLocal, on the viewport; a subtree drawn
  // elsewhere gets its own ray, and the two box tests are made once per ray.
  if (!FHasRay || context != FRayContext || viewport != FRayViewport) {
    const TPointF local = AControl.ScreenToLocal(FPoint);
    context->Pick(local.X, local.Y, FProjection, FRayPos, FRayDir);
    FBoxTest = TRayBoxTest(TPoint3D(FRayPos.X, FRayPos.Y, FRayPos.Z), TPoint3D(FRayDir.X, FRayDir.Y, FRayDir.Z));
    FWalkRay = TBoxWalkRay(TPoint3D(FRayPos.X, FRayPos.Y, FRayPos.Z), TPoint3D(FRayDir.X, FRayDir.Y, FRayDir.Z));
    FRayContext = context;
    FRayViewport = viewport;
    FHasRay = true;
  }
  APos = FRayPos;
  ADir = FRayDir;
  return true;
}

const TRayBoxTest* TPickQuery::BoxTest(const TControl3D& AControl) {
  // Null when the control has no context, because then no ray exists.
  TVector3D rayPos, rayDir;
  return Ray(AControl, rayPos, rayDir) ? &FBoxTest : nullptr;
}

const TBoxWalkRay* TPickQuery::WalkRay(const TControl3D& AControl) {
  TVector3D rayPos, rayDir;
  return Ray(AControl, rayPos, rayDir) ? &FWalkRay : nullptr;
}

namespace {
// Not a box (an empty or broken one): never skipped by.
bool IsBox(const TBoundingBox& ABox) {
  // The comparisons also fail on NaN, so such a box is treated as having no bounds.
  return ABox.Left <= ABox.Right && ABox.Top <= ABox.Bottom && ABox.Near <= ABox.Far;
}
}  // namespace

bool TPickQuery::Meets(const TControl3D& AControl, const TBoundingBox& ABox) {
  // No ray, no hit below: the controls of the tree would find none either.
  const TRayBoxTest* ray = BoxTest(AControl);
  // Without a context the subtree is skipped.
  if (!ray) return false;
  if (!IsBox(ABox)) return true;
  // The box is grown by GrownForRay, as the cached child boxes are, so this test and the block
  // test agree.
  return ray->Meets(GrownForRay(ABox));
}

const std::vector<TPickChildren::TEntry>& TPickChildren::Of(const TFwObject& AParent) {
  const uint64_t stamp = PickGeometryStamp();
  // Remade when never made, when any pick geometry moved, or when the parent's children changed.
  // Otherwise only the entries whose bounds follow the clock are bounded again on each ask.
  if (!FMade || stamp != FStamp || AParent.ChildrenStamp() != FChildrenStamp) {
    Make(AParent, stamp);
  } else {
    for (size_t i : FFollowClock)
      if (i < FEntries.size()) Bound(FEntries[i], i, FBlocks);
  }
  return FEntries;
}

namespace {

// A block of the kept boxes: four entries, each bound of the four side by side.
constexpr size_t KLanes = 4;
// 24 floats per block: low X, Y, Z, then high X, Y, Z, each as four lanes side by side.
constexpr size_t KBlockFloats = 6 * KLanes;
// Example: BoundAt(1, 2) = (3 + 2) × 4 = 20, so the high Z bounds of a block sit at floats 20 to
// 23.
constexpr size_t BoundAt(size_t AHigh, size_t AAxis) { return (AHigh * 3 + AAxis) * KLanes; }

void KeepBox(std::vector<float>& ABlocks, size_t AIndex, const float ALow[3], const float AHigh[3]) {
  // Example: entry 6 is lane 2 of block 1 (floats 24 to 47), so its low X sits at float 26.
  float* block = ABlocks.data() + AIndex / KLanes * KBlockFloats;
  const size_t lane = AIndex % KLanes;
  for (size_t a = 0; a < 3; ++a) {
    block[BoundAt(0, a) + lane] = ALow[a];
    block[BoundAt(1, a) + lane] = AHigh[a];
  }
}

// The box of an entry asked whatever the ray: every ray meets it.
void KeepAllSpace(std::vector<float>& ABlocks, size_t AIndex) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Infinite bounds meet every ray: the distances run from minus to plus infinity, and the start
  // lies between the sides.
  const float low[3] = {-inf, -inf, -inf}, high[3] = {inf, inf, inf};
  KeepBox(ABlocks, AIndex, low, high);
}

// Room for AEntries boxes, the lanes past them empty (never met).
void SizeBlocks(std::vector<float>& ABlocks, size_t AEntries) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float low[3] = {inf, inf, inf}, high[3] = {-inf, -inf, -inf};
  // Rounds up to whole blocks. Example: 5 entries take 2 blocks (48 floats), and lanes 5 to 7 get
  // the empty box.
  ABlocks.assign((AEntries + KLanes - 1) / KLanes * KBlockFloats, 0.0f);
  // Low +∞ and high −∞: entering at +∞ and leaving at −∞ leaves no span, and no start lies between
  // them, so those lanes are never met.
  for (size_t i = AEntries; i % KLanes; ++i) KeepBox(ABlocks, i, low, high);
}

// The lanes (a bit each) of the block at ABlock whose box the ray meets, as TRayBoxTest::Meets
// answers for each: along an axis the ray runs along, the span of distances between the side it
// enters by and the side it leaves by, the spans of all such axes meeting at or after the start;
// across any other axis the start between the sides. A distance that is not a number (an
// infinite side at an infinite start) bounds nothing. AAllAlong: the ray runs along every axis.
template <bool AAllAlong>
struct TBlockTest {
  // Broadcasts the ray start and inverse direction into every lane once, so each block costs only
  // loads, subtractions and multiplies.
  explicit TBlockTest(const TBoxWalkRay& ARay) : Ray(ARay) {
#ifdef QUORVEL_PICK_SSE
    for (int a = 0; a < 3; ++a) {
      Pos[a] = _mm_set1_ps(ARay.Pos[a]);
      Inverse[a] = _mm_set1_ps(ARay.Inverse[a]);
    }
#endif
  }
  unsigned operator()(const float* ABlock) const {
#ifdef QUORVEL_PICK_SSE
    // tNear starts at 0, so boxes wholly behind the ray's start are not met.
    __m128 tNear = _mm_setzero_ps(), tFar = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // All bits set: every lane starts inside until an across-axis test clears it.
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int a = 0; a < 3; ++a) {
      if (AAllAlong || Ray.Along[a]) {
        // Enter and Leave are float offsets into the block chosen by the sign of the direction, so
        // n ≤ f for each lane.
        const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(ABlock + Ray.Enter[a]), Pos[a]), Inverse[a]);
        const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(ABlock + Ray.Leave[a]), Pos[a]), Inverse[a]);
        // Of max and min, the second operand is taken when either is not a number.
        tNear = _mm_max_ps(n, tNear);
        tFar = _mm_min_ps(f, tFar);
      } else {
        const __m128 low = _mm_loadu_ps(ABlock + BoundAt(0, size_t(a)));
        const __m128 high = _mm_loadu_ps(ABlock + BoundAt(1, size_t(a)));
        // Across an axis the ray never moves, so the lane is met only when the start lies between
        // low and high.
        inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmpnlt_ps(Pos[a], low), _mm_cmpngt_ps(Pos[a], high)));
      }
    }
    // Lane i becomes bit i of the answer.
    return unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(tNear, tFar), inside)));
#else
    unsigned met = 0;
    for (size_t lane = 0; lane < KLanes; ++lane) {
      float tNear = 0, tFar = std::numeric_limits<float>::infinity();
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        const float p = Ray.Pos[a];
        if (AAllAlong || Ray.Along[a]) {
          const float n = (ABlock[Ray.Enter[a] + lane] - p) * Ray.Inverse[a];
          const float f = (ABlock[Ray.Leave[a] + lane] - p) * Ray.Inverse[a];
          // The conditional form keeps tNear when n is NaN, matching _mm_max_ps with tNear as the
          // second operand.
          tNear = n > tNear ? n : tNear;
          tFar = f < tFar ? f : tFar;
        } else {
          inside = inside && !(p < ABlock[BoundAt(0, size_t(a)) + lane]) && !(p > ABlock[BoundAt(1, size_t(a)) + lane]);
        }
      }
      // Same rule as the SSE path: inside on every across axis, and a non-empty span.
      if (inside && tNear <= tFar) met |= 1u << lane;
    }
    return met;
#endif
  }
  const TBoxWalkRay& Ray;
#ifdef QUORVEL_PICK_SSE
  __m128 Pos[3], Inverse[3];
#endif
};

template <bool AAllAlong>
size_t NextMetIn(const std::vector<float>& ABlocks, size_t ASize, const TBoxWalkRay& ARay, size_t AFrom,
                 bool ALastFirst) {
  const TBlockTest<AAllAlong> met(ARay);
  const float* blocks = ABlocks.data();
  // Example: 6 entries give last block 1; 8 entries also give block 1.
  const size_t last = (ASize - 1) / KLanes;
  // The lanes of the last block that hold entries.
  const unsigned tail = ASize % KLanes ? (1u << ASize % KLanes) - 1 : (1u << KLanes) - 1;
  // Block and lane of the starting entry.
  size_t block = AFrom / KLanes;
  const unsigned lane = unsigned(AFrom % KLanes);
  if (ALastFirst) {
    // Example: lane 2 gives 0b111, lanes 0 to 2; later blocks take all four lanes.
    unsigned from = (2u << lane) - 1;  // AFrom and the lanes below it
    for (;; from = (1u << KLanes) - 1) {
      // The highest met lane of the block is the nearest earlier entry. The tail mask hides the
      // empty lanes of the last block.
      if (const unsigned m = met(blocks + block * KBlockFloats) & from & (block == last ? tail : ~0u))
        return block * KLanes + size_t(std::bit_width(m) - 1);
      // Block 0 was the last one to test.
      if (block-- == 0) return TPickChildren::None;
    }
  }
  // Example: lane 1 gives ...1110, lanes 1 and up; the lowest met lane is the nearest later entry.
  unsigned from = ~0u << lane;  // AFrom and the lanes above it
  for (;; from = ~0u) {
    if (const unsigned m = met(blocks + block * KBlockFloats) & from & (block == last ? tail : ~0u))
      return block * KLanes + size_t(std::countr_zero(m));
    // The last block was tested, so nothing follows.
    if (block++ == last) return TPickChildren::None;
  }
}

}  // namespace

TBoxWalkRay::TBoxWalkRay(const TPoint3D& AStart, const TPoint3D& ADir) {
  const float pos[3] = {AStart.X, AStart.Y, AStart.Z}, dir[3] = {ADir.X, ADir.Y, ADir.Z};
  for (size_t a = 0; a < 3; ++a) {
    Pos[a] = pos[a];
    // A zero component gets inverse 0 and is tested across its axis.
    Inverse[a] = dir[a] != 0 ? 1.0f / dir[a] : 0.0f;
    // A component so small that its inverse overflows runs across the axis all the same.
    Along[a] = dir[a] != 0 && std::isfinite(Inverse[a]);
    // Running down the axis it enters at the high side.
    const size_t enter = Inverse[a] < 0 ? 1 : 0;
    // Offsets of at most 20 fit in uint8_t.
    Enter[a] = uint8_t(BoundAt(enter, a));
    Leave[a] = uint8_t(BoundAt(1 - enter, a));
  }
}

size_t TPickChildren::NextMet(const TBoxWalkRay& ARay, size_t AFrom, bool ALastFirst) const {
  const size_t size = FEntries.size();
  // None when there are no entries, or when the blocks are too few for the entries, as happens
  // before the first Make.
  if (size == 0 || FBlocks.size() < (size + KLanes - 1) / KLanes * KBlockFloats) return None;
  // Past the end, a forward walk has nothing left, and a backward walk starts at the last entry.
  if (AFrom >= size) {
    if (!ALastFirst) return None;
    AFrom = size - 1;
  }
  // With every axis along, the template makes the per-axis choice a constant, dropping the
  // across-axis test from each block.
  if (ARay.Along[0] && ARay.Along[1] && ARay.Along[2]) return NextMetIn<true>(FBlocks, size, ARay, AFrom, ALastFirst);
  return NextMetIn<false>(FBlocks, size, ARay, AFrom, ALastFirst);
}

void TPickChildren::Make(const TFwObject& AParent, uint64_t AStamp) {
  // Made aside: asking a child for its box may pick again below. The children's stamp read
  // before, as the pick stamp is.
  const uint64_t childrenStamp = AParent.ChildrenStamp();
  // A copy of the list: asking a child for its bounds may change the parent's children without
  // disturbing this loop.
  std::vector<TFwObject*> objects = AParent.Children();
  std::vector<TEntry> entries(objects.size());
  std::vector<float> blocks;
  SizeBlocks(blocks, objects.size());
  std::vector<size_t> followClock, others;
  uint8_t projections = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    TEntry& entry = entries[i];
    entry.Control3D = dynamic_cast<TControl3D*>(objects[i]);
    entry.Control = entry.Control3D ? static_cast<IControl*>(entry.Control3D) : dynamic_cast<IControl*>(objects[i]);
    // 3D children are boxed by their pick bounds. Other children get the all-space box so they are
    // visited for every ray, and those that are IControl are marked OtherBit and listed for
    // AskOther.
    if (entry.Control3D) {
      Bound(entry, i, blocks);
      if (entry.Control3D->GetPickBoundsFollowClock()) followClock.push_back(i);
    } else {
      KeepAllSpace(blocks, i);  // asked whatever the ray
      if (entry.Control) {
        entry.Projections = OtherBit;
        others.push_back(i);
      }
    }
    // FProjections gathers the projections of all entries.
    projections |= entry.Projections;
  }
  // Everything is swapped in at the end, so a pick started inside Bound still sees the previous,
  // complete state.
  FEntries.swap(entries);
  FBlocks.swap(blocks);
  FChildrenStamp = childrenStamp;
  FFollowClock.swap(followClock);
  FOthers.swap(others);
  FProjections = projections;
  FStamp = AStamp;
  // The stamp read before: a change while the entries are made makes them again next time.
  FMade = !PickPlacesLent();
}

void TPickChildren::Bound(TEntry& AEntry, size_t AIndex, std::vector<float>& ABlocks) {
  TBoundingBox box;
  uint8_t projections = 0;
  // With pick bounds, the entry takes their projections and is boxed if they form a valid box.
  // Without them it takes the projections of its whole tree and is met by every ray.
  if (AEntry.Control3D->GetPickBounds(box, projections)) {
    AEntry.Projections = projections;
    AEntry.Boxed = IsBox(box);
  } else {
    AEntry.Projections = AEntry.Control3D->GetTreeProjections();
    AEntry.Boxed = false;
  }
  if (!AEntry.Boxed) return KeepAllSpace(ABlocks, AIndex);
  // The stored box is grown by GrownForRay, as in TPickQuery::Meets, so both tests agree.
  const TBoundingBox grown = GrownForRay(box);
  const float low[3] = {grown.Left, grown.Top, grown.Near}, high[3] = {grown.Right, grown.Bottom, grown.Far};
  KeepBox(ABlocks, AIndex, low, high);
}

}  // namespace quorvel
