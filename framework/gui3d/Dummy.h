#pragma once
// TDummy: an invisible 3D node that groups and moves its children (and serves as a target);
// at run time it answers no pick (see TControl3D::CheckHitTest).
// TProxyObject: shows another 3D control (its SourceObject) and the source's 3D descendants in
// its own place and viewport: the source whether it is visible or not (a hidden original shows
// through its proxies), its descendants as a viewport shows them, where visible. The viewport
// that holds a proxy lists each control of the source's tree beside it with the matrix it has
// in the proxy's place (CollectPlaced), and draws, culls, lights and sorts those entries into
// the opaque and translucent turns as it does its own controls.
#include <vector>

#include "framework/gui3d/Control3D.h"
#include "framework/math/Matrix3D.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

class TDummy : public TControl3D {
  FW_CLASS(TDummy, TControl3D)

public:
  explicit TDummy(TComponent* AOwner);

protected:
  bool DrawsAtRunTime() const override { return false; }
};

// One control of a proxy's source tree, as the render list of the proxy's viewport holds it.
struct TPlacedControl {
  TWatched<TControl3D> Control;
  TMatrix3D Matrix, Inverse;  // its absolute matrices in the proxy's place
  bool Source = false;        // the proxy's source: drawn whether visible or not
};

class TProxyObject : public TControl3D {
  FW_CLASS(TProxyObject, TControl3D)

public:
  explicit TProxyObject(TComponent* AOwner);

  // Not owned; cleared when the source is freed.
  TControl3D* GetSourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* Value);

  // Appends the controls the proxy shows when it stands at AAt: the source, then its 3D
  // descendants depth first (a hidden one's below it left out, as a viewport leaves them),
  // and after each proxy among them what that one shows. A proxy met again inside what it
  // shows (a cycle) adds nothing more.
  void CollectPlaced(const TMatrix3D& AAt, std::vector<TPlacedControl>& AList);
  // Draws an entry's control alone (not its children) with AViewport's context and the
  // entry's matrices, as if it stood there: false when it has no context or its drawing
  // freed it.
  static bool RenderPlaced(const TPlacedControl& AEntry, IViewport3D* AViewport);
  // What AEntry's control answers for AAsk with the entry's matrices lent.
  template <class F>
  static auto AskPlaced(const TPlacedControl& AEntry, const F& AAsk) {
    TLend lend(*AEntry.Control, AEntry.Control->FViewport, AEntry);
    return AAsk(*AEntry.Control);
  }

  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  bool DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) override;

private:
  class TBorrow;
  // Lends one control a place and a viewport for one call, and gives back its own unless the
  // call moved it (then its matrices are made again at the next read).
  class TLend {
  public:
    TLend(TControl3D& AControl, IViewport3D* AViewport, const TPlacedControl& APlace);
    ~TLend();
    TLend(const TLend&) = delete;
    TLend& operator=(const TLend&) = delete;

  private:
    const TWatched<TControl3D> FControl;
    TMatrix3D FAbsolute, FInverse;
    bool FStale;
    IViewport3D* FOwn;
    IViewport3D* FLent;  // compared only, once the call is over
  };

  void PlaceTree(TControl3D& AControl, const TMatrix3D& AAt, bool ASource, std::vector<TPlacedControl>& AList);

  TControl3D* FSourceObject = nullptr;  // cleared in Notification: SetSourceObject asks it for a free notification
  bool FBusy = false;  // a proxy reached again through its own source (a cycle)
};

}  // namespace quorvel
