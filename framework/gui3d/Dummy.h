#pragma once
// TDummy: an invisible 3D node that groups and moves its children (and serves as a target);
// at run time it answers no pick (see TControl3D::CheckHitTest).
// TProxyObject: draws and hit-tests another 3D control (its SourceObject) and the source's 3D
// descendants in its own place and viewport: the source whether it is visible or not (a hidden
// original shows through its proxies), its descendants as a viewport draws them, where visible.
// A viewport draws each control of its tree on its own, so a source lent alone would show
// nothing of a model's meshes or a dummy's children. Each control of the source's tree is drawn
// in its own turn of the frame (opaque or translucent, as its Opaque says), with the proxy's
// viewport's camera, lights and passes.
#include "framework/gui3d/Control3D.h"

namespace quorvel {

class TDummy : public TControl3D {
  FW_CLASS(TDummy, TControl3D)

public:
  explicit TDummy(TComponent* AOwner);

protected:
  bool DrawsAtRunTime() const override { return false; }
};

class TProxyObject : public TControl3D {
  FW_CLASS(TProxyObject, TControl3D)

public:
  explicit TProxyObject(TComponent* AOwner);

  // Not owned; cleared when the source is freed.
  TControl3D* GetSourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* Value);

  void Render() override;
  // What of the source's tree draws in one turn of a frame: the opaque controls (AOpaque) or
  // the others; all of it without AFilter. The proxy's own OnRender runs in its own turn; its
  // children are drawn as the tree they lie in draws them (a viewport's list), not from here.
  void RenderTurn(bool AFilter, bool AOpaque);
  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  bool DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) override;

private:
  class TBorrow;

  enum class TTurn : uint8_t { All, Opaque, Translucent };

  // Draws AControl as RenderInternal does when it draws in FTurn, then its visible 3D
  // descendants depth first.
  void DrawTree(TControl3D& AControl) const;

  TControl3D* FSourceObject = nullptr;  // cleared in Notification: SetSourceObject asks it for a free notification
  bool FBusy = false;  // a proxy reached again through its own source (a cycle)
  TTurn FTurn = TTurn::All;
};

}  // namespace quorvel
