// The viewport's picks: which object under a point answers a click, a drop and a 3D mouse event.
//
// The rule, for all three: the nearest object drawn under the point that takes hits answers,
// screen-projected ones before the scene; of objects hit equally near, the one met first in the
// tree (the lowest child index) answers. A part of a model stands for its model: in the
// designer always, at run time when the model takes hits and the part has no mouse event of its
// own; a part with HitTest and a mouse event answers itself, as a child control does.
// RayCastIntersect asks only objects with a mouse event.
#include <functional>
#include <vector>

#include "framework/gui3d/Control3D.h"
#include "framework/math/BoundingBox.h"
#include "framework/platform/Windows.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Watched.h"
#include "lib/scene/Control.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Viewport.h"
#include "lib/utils/ContextFrustum.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

namespace {

bool HasMouseEvent(const TControl3D* AObject) {
  return AObject->OnMouseDown || AObject->OnMouseUp || AObject->OnMouseMove;
}

}  // namespace

bool TQuorvelViewport::CheckHitTest(bool AHitTest) const {
  if (FEditMode) return false;
  if (Designing() && GetKeyState(VK_LMENU) < 0) return false;
  return TControl::CheckHitTest(AHitTest);
}

IControl* TQuorvelViewport::PickChildren(const TPointF& P, const std::function<IControl*(IControl*)>& AAsk,
                                          bool AInvisibleToo) {
  // Screen-projected objects lie over the scene: they are asked first. Within a pass every
  // child the ray may reach is asked; the query keeps the nearest hit. A pass that no child's
  // tree can answer (no control of its projection) is not walked.
  for (TProjection projection : {TProjection::Screen, TProjection::Camera}) {
    TPickQuery query(P, projection, AAsk);
    IControl* result = nullptr;
    FPickChildren.AskMet(*this, query, true, [&](const TPickChildren::TEntry& AEntry) {
      if (!AEntry.Control->GetVisible() && !AInvisibleToo) return;
      if (IControl* hit = AEntry.Control3D ? AEntry.Control3D->PickTree(query) : AAsk(AEntry.Control)) result = hit;
    });
    if (result) return result;
  }
  return nullptr;
}

IControl* TQuorvelViewport::ModelOfMesh(IControl* AResult) const {
  auto* mesh = AResult ? ClassCast<TQuorvelMesh>(AResult->GetObject()) : nullptr;
  TQuorvelControl* model = mesh ? mesh->GetModel() : nullptr;
  if (!model) return AResult;
  if (Designing()) return model;
  if (HasMouseEvent(mesh)) return AResult;
  // A part between the mesh and the model that has its own mouse events answers for the parts
  // below it.
  for (TFwObject* p = mesh->GetParent(); p && p != model; p = p->GetParent())
    if (auto* part = ClassCast<TQuorvelMesh>(p); part && part->GetHitTest() && HasMouseEvent(part)) return part;
  return model->GetHitTest() ? model : AResult;
}

void TQuorvelViewport::PreparePicking() {
  // Inside a frame the context holds that frame's (or its pass's) camera.
  if (FFrameDepth > 0) return;
  TContext3D* ctx = GetContext();
  TCamera* cam = GetCurrentCamera();
  if (!ctx || !cam) return;
  // Its inverse is made again only for another matrix: picks between frames mostly see the same.
  if (const TMatrix3D view = cam->GetCameraMatrix(); !SameBits(view, ctx->GetCurrentCameraMatrix()))
    ctx->SetCameraMatrix(view);
  ctx->SetCameraAngleOfView(cam->GetAngleOfView());
}

const TBoundingBox& TQuorvelViewport::PickFrustumBox(TContext3D* AContext) {
  const TMatrix3D& view = AContext->GetCurrentCameraMatrix();
  const TMatrix3D projection = AContext->GetCurrentProjectionMatrix();
  TPickFrustum& kept = FPickFrustum;
  if (!kept.Made || !SameBits(view, kept.View) || !SameBits(projection, kept.Projection)) {
    kept.Box = TQuorvelFrustum(projection, view, view.EyePosition()).ToBoundingBox();
    kept.View = view;
    kept.Projection = projection;
    kept.Made = true;
  }
  return kept.Box;
}

std::vector<TControl*> TQuorvelViewport::ControlChildren() {
  std::vector<TControl*> controls;
  const std::vector<TPickChildren::TEntry>& entries = FPickChildren.Of(*this);
  for (size_t i : FPickChildren.Others())
    if (auto* control = ClassCast<TControl>(entries[i].Control->GetObject())) controls.push_back(control);
  return controls;
}

// The viewport's own answer (itself or a control on it) is asked once: nothing, and the scene is
// not asked; else it stands where no object of the scene answers.
IControl* TQuorvelViewport::ObjectAtPoint(const TPointF& P) {
  IControl* flat = ObjectAtPointAmong(P, ControlChildren());
  if (!flat) return nullptr;
  PreparePicking();
  IControl* result = PickChildren(P, [&P](IControl* c) { return c->ObjectAtPoint(P); }, Designing());
  return ModelOfMesh(result ? result : flat);
}

IControl* TQuorvelViewport::FindTarget(const TPointF& P, const TDragObject& AData) {
  IControl* flat = FindTargetAmong(P, AData, ControlChildren());
  if (!flat) return nullptr;
  PreparePicking();
  IControl* result = PickChildren(P, [&P, &AData](IControl* c) { return c->FindTarget(P, AData); }, false);
  return ModelOfMesh(result ? result : flat);
}

bool TQuorvelViewport::RayCastCandidate(TControl3D* AObject, const TBoundingBox& AFrustumBox) {
  if (!TQuorvelRenderingHelper::PassesVisibility(AObject, GetComponentState(), true) || !AObject->GetHitTest())
    return false;
  if (!HasMouseEvent(AObject)) return false;
  if (TQuorvelRenderingHelper::Exempt(AObject)) return true;
  TBoundingBox box;
  if (auto* qc = ClassCast<TQuorvelControl>(AObject))
    box = qc->GetAbsoluteBoundingBox();
  else
    box = AObject->GetGlobalBounds();
  // Instances draw at scene places of their own, in view while the object's own place is not.
  if (auto* mesh = ClassCast<TQuorvelMesh>(AObject))
    if (TBoundingBox instances; mesh->GetInstancesBox(instances)) box = box.Union(instances);
  // Touching counts as overlapping.
  return box.Left <= AFrustumBox.Right && box.Right >= AFrustumBox.Left && box.Top <= AFrustumBox.Bottom &&
         box.Bottom >= AFrustumBox.Top && box.Near <= AFrustumBox.Far && box.Far >= AFrustumBox.Near;
}

TControl3D* TQuorvelViewport::RayCastIntersect(const TPointF& P) {
  // The list and the frustum the next frame will draw with: before the first frame there are
  // none, and the last frame's miss what was added, moved or turned to since.
  PreparePicking();
  TBoundingBox frustumBox;
  TContext3D* context = FFrameDepth == 0 ? GetContext() : nullptr;
  if (context && GetCurrentCamera())
    frustumBox = PickFrustumBox(context);  // the camera PreparePicking has just given the context
  else
    frustumBox = FFrustum.ToBoundingBox();
  // Every candidate is asked with one query: only a nearer hit replaces the one found so far, so
  // that of equal hits the first in the list (the tree's order) stays.
  const std::function<IControl*(IControl*)> ask = [&P](IControl* c) { return c->ObjectAtPoint(P); };
  TPickQuery query(P, TProjection::Camera, ask);
  TControl3D* result = nullptr;
  auto candidate = [&](TControl3D* AObject) {
    if (!AObject->GetHitTest() || !HasMouseEvent(AObject) || !RayCastCandidate(AObject, frustumBox)) return;
    IControl* hit = nullptr;
    TVector3D rayPos, rayDir;
    TPoint3D at;
    query.Fresh();
    PickObject(AObject, query, hit, rayPos, rayDir, at);
    if (!hit) return;
    // A control below the object that answers clicks there and is asked itself answers here too:
    // the three picks agree.
    result = AObject;
    if (IControl* answer = ModelOfMesh(hit))
      if (auto* below = ClassCast<TControl3D>(answer->GetObject());
          below && below != AObject && RayCastCandidate(below, frustumBox))
        result = below;
  };
  if (FFrameDepth > 0) {
    // An object whose pick box the ray misses gives no hit, nor does anything below it.
    auto missed = [&](TControl3D* AObject) {
      TBoundingBox box;
      uint8_t projections = 0;
      return AObject->GetPickBounds(box, projections) &&
             (!(projections & TControl3D::ProjectionBit(TProjection::Camera)) || !query.Meets(*AObject, box));
    };
    // Asking frees nothing: plain pointers hold while the list is asked.
    std::vector<TControl3D*> list;
    list.reserve(FRenderingList.size());
    for (TControl3D* object : FRenderingList)
      if (object) list.push_back(object);
    for (TControl3D* object : list)
      if (!missed(object)) candidate(object);
  } else {
    // The controls anywhere below the viewport, in the order a frame's list takes them (a hidden
    // control's children left out), each tree the ray misses left out whole.
    struct TVisit {
      TPickQuery& Query;
      decltype(candidate)& Candidate;
      void operator()(const TPickChildren::TEntry& AEntry) const {
        TControl3D* object = AEntry.Control3D;
        if (!object) return;
        Candidate(object);
        if (object->GetVisible()) object->AskPickChildren(Query, false, *this);
      }
    };
    FPickChildren.AskMet(*this, query, false, TVisit{query, candidate});
  }
  if (result && result->OnMouseMove) {
    TVector3D rayPos, rayDir;
    if (TContext3D* ctx = result->GetContext()) {
      const TPointF local = ScreenToLocal(P);
      ctx->Pick(local.X, local.Y, TProjection::Camera, rayPos, rayDir);
    }
    result->OnMouseMove(result, TShiftState{}, P.X, P.Y, rayPos, rayDir);
  }
  return result;
}

}  // namespace quorvel
