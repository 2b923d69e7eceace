#include "framework/gui3d/Dummy.h"

#include <functional>
#include <utility>
#include <vector>

#include "framework/rtl/Watched.h"

namespace quorvel {

FW_CLASS_IMPL(TDummy, "Fw.Controls3D")
FW_CLASS_NO_MEMBERS(TDummy)
FW_CLASS_IMPL(TProxyObject, "Fw.Controls3D")

void TProxyObject::Register(ClassBuilder<TProxyObject>& b) {
  b.Prop("SourceObject", &Self::GetSourceObject, &Self::SetSourceObject);
}

TDummy::TDummy(TComponent* AOwner) : TControl3D(AOwner) {
  // A group hears of what it owns and of its links, not of every insertion and removal in its
  // form: a level of N groups would cost N steps per new component, N^2/2 to read.
  SetHearsOwnerTree(false);
}

TProxyObject::TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}

void TProxyObject::SetSourceObject(TControl3D* Value) {
  if (Value == this) Value = nullptr;
  if (FSourceObject == Value) return;
  if (FSourceObject) FSourceObject->RemoveFreeNotification(this);
  FSourceObject = Value;
  if (FSourceObject) FSourceObject->FreeNotification(this);
  Repaint();
}

void TProxyObject::Notification(TComponent* AComponent, TOperation Operation) {
  TControl3D::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSourceObject) FSourceObject = nullptr;
}

namespace {

// Each 3D control below AObject, as SetNewViewport reaches them: through children that are not
// 3D controls too.
template <class F>
void ForEachBelow(const TFwObject& AObject, const F& AProc) {
  for (TFwObject* child : AObject.Children()) {
    if (auto* c = dynamic_cast<TControl3D*>(child)) AProc(*c);
    ForEachBelow(*child, AProc);
  }
}

bool IsProxy(const TControl3D& AControl) {
  // One walk up the class chain: cheaper than a failed dynamic cast for every control drawn.
  for (const TClass* c = AControl.ClassType(); c; c = c->ClassParent())
    if (c == TProxyObject::StaticClass()) return true;
  return false;
}

}  // namespace

// Lends the proxy's place (absolute matrices) to the source and the proxy's viewport to the
// source's whole subtree for one call: descendants draw with their viewport's context and
// cache matrices of either place, so the subtree is marked before and after. What the call
// frees is not touched again, and a control placed elsewhere meanwhile keeps its new viewport.
class TProxyObject::TBorrow {
public:
  TBorrow(TProxyObject& AProxy, TControl3D& ASource)
      : FProxy(&AProxy),
        FSource(&ASource),
        FAbsolute(ASource.FAbsoluteMatrix),
        FInverse(ASource.FInvAbsoluteMatrix),
        FStale(ASource.FRecalcAbsolute),
        FLent(AProxy.FViewport) {
    AProxy.FBusy = true;
    Lend(ASource);
    ForEachBelow(ASource, [this](TControl3D& c) { Lend(c); });
    ASource.MarkAbsolute();
    ASource.FAbsoluteMatrix = AProxy.GetAbsoluteMatrix();
    ASource.FInvAbsoluteMatrix = AProxy.GetInvertAbsoluteMatrix();
    ASource.FRecalcAbsolute = false;
  }
  ~TBorrow() {
    for (const auto& [control, own] : FViewports)
      if (control && control->FViewport == FLent) control->FViewport = own;
    if (TControl3D* source = FSource) {
      // A borrow nested in another of the same source (a proxy inside its own source) hands
      // back the outer one's place, not a recomputed one.
      source->MarkAbsolute();
      source->FAbsoluteMatrix = FAbsolute;
      source->FInvAbsoluteMatrix = FInverse;
      source->FRecalcAbsolute = FStale;
    }
    if (TProxyObject* proxy = FProxy) proxy->FBusy = false;
  }
  TBorrow(const TBorrow&) = delete;
  TBorrow& operator=(const TBorrow&) = delete;

private:
  void Lend(TControl3D& AControl) {
    FViewports.emplace_back(&AControl, AControl.FViewport);
    AControl.FViewport = FLent;
  }

  // Nothing moved for good: the kept pick boxes hold, and none is made at the lent place.
  const TPickPlacesLent FPickPlaces;
  const TWatched<TProxyObject> FProxy;
  const TWatched<TControl3D> FSource;
  TMatrix3D FAbsolute, FInverse;
  bool FStale;
  IViewport3D* FLent;  // the proxy's; compared only, once the call is over
  std::vector<std::pair<TWatched<TControl3D>, IViewport3D*>> FViewports;  // each control's own
};

TProxyObject::TLend::TLend(TControl3D& AControl, IViewport3D* AViewport, const TPlacedControl& APlace)
    : FControl(&AControl),
      FAbsolute(AControl.FAbsoluteMatrix),
      FInverse(AControl.FInvAbsoluteMatrix),
      FStale(AControl.FRecalcAbsolute),
      FOwn(AControl.FViewport),
      FLent(AViewport) {
  AControl.FViewport = AViewport;
  AControl.FAbsoluteMatrix = APlace.Matrix;
  AControl.FInvAbsoluteMatrix = APlace.Inverse;
  AControl.FRecalcAbsolute = false;
}

TProxyObject::TLend::~TLend() {
  TControl3D* control = FControl;
  if (!control) return;
  // A control placed elsewhere meanwhile keeps its new viewport.
  if (control->FViewport == FLent) control->FViewport = FOwn;
  if (control->FRecalcAbsolute) return;  // moved by the call: made again at the next read
  control->FAbsoluteMatrix = FAbsolute;
  control->FInvAbsoluteMatrix = FInverse;
  control->FRecalcAbsolute = FStale;
}

void TProxyObject::CollectPlaced(const TMatrix3D& AAt, std::vector<TPlacedControl>& AList) {
  if (!FSourceObject || FBusy) return;
  FBusy = true;
  struct TDone {
    bool& Busy;
    ~TDone() { Busy = false; }
  } done{FBusy};
  PlaceTree(*FSourceObject, AAt, true, AList);
}

void TProxyObject::PlaceTree(TControl3D& AControl, const TMatrix3D& AAt, bool ASource,
                             std::vector<TPlacedControl>& AList) {
  AList.push_back({&AControl, AAt, AAt.Inverse(), ASource});
  const bool shown = ASource || AControl.FVisible;
  if (IsProxy(AControl) && (shown || (AControl.IsDesigning() && !AControl.FLocked)))
    static_cast<TProxyObject&>(AControl).CollectPlaced(AAt, AList);
  if (!shown) return;
  for (TFwObject* child : AControl.Children())
    if (auto* c = dynamic_cast<TControl3D*>(child)) PlaceTree(*c, c->GetLocalMatrix() * AAt, false, AList);
}

bool TProxyObject::RenderPlaced(const TPlacedControl& AEntry, IViewport3D* AViewport) {
  TControl3D* control = AEntry.Control;
  if (!control) return false;
  TLend lend(*control, AViewport, AEntry);
  return control->RenderOwn();
}

bool TProxyObject::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) {
  if (!FSourceObject || FBusy) return false;
  const TPoint3D from = LocalToAbsolute(RayPos);
  const TVector3D along = LocalToAbsoluteDirection(TVector3D(RayDir, 0.0f));
  TBorrow borrow(*this, *FSourceObject);
  // The nearest hit of whatever the proxy draws: a model answers by its meshes, a dummy by
  // its children.
  TNearestHit nearest;
  const std::function<void(TControl3D&)> ask = [&](TControl3D& c) {
    TPoint3D hit;
    if (c.CheckHitTest(true)) {
      const TVector3D dir = c.AbsoluteToLocalDirection(along);
      if (c.RayCastIntersect(c.AbsoluteToLocal(from), {dir.X, dir.Y, dir.Z}, hit) && nearest.Offer(hit.Distance(from)))
        Intersection = hit;
    }
    for (TFwObject* child : c.Children())
      if (auto* d = dynamic_cast<TControl3D*>(child); d && (d->FVisible || (d->IsDesigning() && !d->FLocked)))
        ask(*d);
  };
  ask(*FSourceObject);
  return nearest.Found;
}

}  // namespace quorvel
