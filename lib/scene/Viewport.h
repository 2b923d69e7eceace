#pragma once
// TQuorvelViewport: the 2D control that hosts a 3D scene on a form. It draws through the
// context of its current renderer into off-screen frame buffers, copies each frame into its
// bitmap and draws that bitmap in Paint. Frames come from the frame timer (fixed rate, the
// default), from paints (UseFixedFrameRate False, and at design time) or from RenderManual.
//
// Threads: everything runs on the main thread; the timer thread only hands ticks over. A
// frame holds the viewport lock (re-entrant) for its whole length.
//
// Faults mended here: the list renderers re-read the list's count on every step (a render
// that shrinks the list never reads past it); a frame before the first Resize (no bitmap)
// skips the copy; FixedFrameRate below 1 is stored as 1.
//
// A new viewport is aligned to its parent's client area (Align = Client) and takes that
// parent's mouse there: one placed by SetBounds or Position needs Align = None first.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui/Control.h"
#include "framework/gui/Timer.h"
#include "framework/gui/TimerService.h"
#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Light.h"
#include "framework/gui3d/Material.h"
#include "framework/math/BoundingBox.h"
#include "framework/math/Position3D.h"
#include "framework/rtl/Watched.h"
#include "lib/passes/ContextRendering.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/ViewportDiagnostics.h"
#include "lib/utils/ContextFrustum.h"

namespace quorvel {

class TQuorvelContext;
class TQuorvelRenderPassController;
class TQuorvelSmoothCameraController;
class TQuorvelTextureBitmap;
class TQuorvelTimer;

class TQuorvelRenderingHelper {
public:
  static bool Renderable(TControl3D* ACtrl, const TQuorvelFrustum& AFrustum, const TComponentState& AComponentState,
                         TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility);
  // The same test for a control a proxy shows, in the proxy's place; its source is drawn
  // whether visible or not.
  static bool Renderable(const TPlacedControl& AEntry, const TQuorvelFrustum& AFrustum,
                         const TComponentState& AComponentState, TBoundingBox& ASceneBounds, bool AFrustumCulling);
  static void UpdateSceneBounds(TControl3D* ACtrl, const TComponentState& AComponentState,
                                TBoundingBox& ASceneBounds);
  // Lights, dummies, cameras and skyboxes: never culled, and out of the scene's bounds.
  static bool Exempt(TControl3D* ACtrl);
  // The visibility rule of frames and picks: visible, or in the designer unless locked.
  static bool PassesVisibility(TControl3D* ACtrl, const TComponentState& AState, bool ACheckVisibility);
};

class TQuorvelViewport : public TControl, public IViewport3D {
  FW_CLASS(TQuorvelViewport, TControl)

public:
  // Raises "owner component not set" without owner.
  explicit TQuorvelViewport(TComponent* AOwner);
  ~TQuorvelViewport() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- frame loop
  void BeginUpdate() override;
  void EndUpdate() override;
  void EndUpdateWithoutInvalidate() { TControl::EndUpdate(); }
  virtual void UpdateRenderingList();
  virtual void DoDefaultRendering(PRenderContext ARenderContext);
  virtual void RenderFrame();
  // One frame now; a hidden viewport renders it for MakeScreenshot without showing it.
  virtual void RenderManual();
  virtual void RebuildRenderingList();
  void RenderRenderList(PRenderContext ARenderContext);
  void RenderRenderListByMode(bool AOpaque);
  // One tick of the fixed-rate loop (the timer's handler).
  void DoFixedIntervalTimer(TObject* ASender);
  void Lock();
  void Unlock();
  // How deep the lock is held by the main thread (0 when free).
  int32_t GetLockDepth() const { return FLockDepth; }
  void Invalidate() { Repaint(); }
  // Whole: the entries children left behind are closed up first.
  const std::vector<TWatched<TControl3D>>& GetRenderingList() const;
  // How many children rebuilds of rendering lists have visited while a TCounting lives, in all viewports.
  static uint64_t RenderingListRebuildVisits();
  // Entries that children leaving the rendering lists looked at or moved, while a TCounting lives.
  static uint64_t RenderingListRemovalSteps();
  // How many times viewports have made their render targets while a TCounting lives.
  static uint64_t RenderTargetMakes();
  bool GetDrawing() const { return FDrawing; }
  int32_t GetFixedRendering() const { return FFixedRendering; }
  bool GetLockRendering() const { return FLockRendering; }
  void SetLockRendering(bool Value) { FLockRendering = Value; }
  bool GetManualRendering() const { return FManualRendering; }
  void SetManualRendering(bool Value) { FManualRendering = Value; }
  bool GetFrustumCulling() const { return FFrustumCulling; }
  void SetFrustumCulling(bool Value) { FFrustumCulling = Value; }
  const TBoundingBox& GetSceneBounds() const { return FSceneBounds; }
  void SetSceneBounds(const TBoundingBox& Value) { FSceneBounds = Value; }
  const TQuorvelFrustum& GetCurrentFrustum() const { return FFrustum; }
  TBitmap* GetFrameBitmap() const;
  TRenderingDiagnostics& GetDiagnostics() { return FDiagnostics; }
  bool GetDiagnosticsActive() const { return FDiagnostics.Enabled; }
  void SetDiagnosticsActive(bool Value) { FDiagnostics.Enabled = Value; }

  // ---- frame rate
  bool GetUseFixedFrameRate() const { return FUseFixedFrameRate; }
  virtual void SetUseFixedFrameRate(bool Value);
  int32_t GetFixedFrameRate() const { return FFixedFrameRate; }
  void SetFixedFrameRate(int32_t Value);
  bool GetVSync() const { return FVSync; }
  void SetVSync(bool Value);
  int32_t GetFrameRateStep() const { return FFrameRateStep; }
  void UpdateFrameRateStep();
  virtual void UpdateDisplayRefreshRate();
  double GetFPS() const;
  TQuorvelTimer* GetFrameTimer() const { return FFixedInterval; }

  // ---- settings and renderer
  TRendererType GetRendererType() const { return FRendererType; }
  void SetRendererType(TRendererType Value);
  TRenderer* GetCurrentRenderer();
  void SetCurrentRenderer(TRenderer* Value);
  TRenderer* GetMainPassRenderer() const { return FRenderer; }
  TContext3D* GetContext() override;
  TAlphaColor GetColor() const { return FFill; }
  void SetColor(TAlphaColor Value);
  // Read from forms that set it, but not applied: the frames sample as the renderer's own
  // context does (two samples), and the value reads TwoSamples whatever was set.
  TMultisample GetMultisample() const { return TMultisample::TwoSamples; }
  void SetMultisample(TMultisample) {}
  bool GetHighRes() const { return FHighRes; }
  // Anti-aliased points, lines and polygons in the context: True turns all three on, False
  // off; reads whether any is on. False without an engine context.
  bool GetSmooth();
  void SetSmooth(bool Value);
  void SetHighRes(bool Value);
  float GetNearPlane() const { return FNearPlane; }
  void SetNearPlane(float Value);
  float GetFarPlane() const { return FFarPlane; }
  void SetFarPlane(float Value);
  bool GetFog() const { return FFog.Enabled; }
  void SetFog(bool Value);
  // The fog mode bits of the context's fog settings; no published property.
  virtual uint8_t GetFogMode() const { return FFog.Mode; }
  virtual void SetFogMode(uint8_t Value);
  float GetFogDensity() const { return FFog.Density; }
  void SetFogDensity(float Value);
  float GetFogStart() const { return FFog.FogStart; }
  void SetFogStart(float Value);
  float GetFogEnd() const { return FFog.FogEnd; }
  void SetFogEnd(float Value);
  TAlphaColorF GetFogColorF() const { return FFog.Color; }
  TAlphaColor GetFogColor() const { return FFog.Color.ToAlphaColor(); }
  void SetFogColor(TAlphaColor Value) { SetFogColorF(TAlphaColorF(Value)); }
  void SetFogColorF(const TAlphaColorF& Value);
  const TPoint3D& GetSaturation() const { return FSaturation; }
  void SetSaturation(const TPoint3D& Value);
  float GetSaturationValue(int32_t AIndex) const;
  void SetSaturationValue(int32_t AIndex, float AValue);
  int32_t GetEmissiveBlur() const { return FEmissiveBlur; }
  void SetEmissiveBlur(int32_t Value);
  int32_t GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
  void SetGlobalIllumDetail(int32_t Value);
  float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  void SetGlobalIllumSoftness(float Value);
  float GetShadowStrength() const { return FShadowStrength; }
  void SetShadowStrength(float Value);
  float GetReflectionStrength() const { return FReflectionStrength; }
  void SetReflectionStrength(float Value);
  int32_t GetFXAA() const { return FXAASteps; }
  void SetFXAA(int32_t Value);
  virtual void ApplyRenderSettings(TContext3D* AContext);
  virtual void ApplyLightSettings(TContext3D* AContext);
  virtual void UpdateRenderSettings();
  virtual void UpdateSharedRenderSettings();
  virtual void UpdateLightSettings();
  virtual void ResizeEffectContext();
  void ForceUpdateEffects() { Resize(); }
  const std::vector<TWatched<TLight>>& GetLights() const { return FLights; }

  // ---- render-pass controllers (not owned)
  virtual void AddRenderPass(TObject* AController);
  virtual void RemoveRenderPass(TObject* AController);
  virtual void UpdateRenderPasses();
  virtual void UpdateRenderPassesOnResize();
  virtual void CleanupRenderPasses(TObject* AController);
  const std::vector<TObject*>& GetRenderPasses() const { return FRenderPasses; }

  // ---- cameras
  // The camera the viewport looks through at run time (with UsingDesignCamera False). It must
  // lie among the viewport's own 3D objects (or not be placed yet): a camera placed in another
  // viewport's scene raises EInvalidOperation and the camera stays as it was, because a
  // viewport draws only the objects under it. Two views of one scene: the second viewport
  // gets a camera and lights of its own and shows the first one's objects through a
  // TProxyObject each (SourceObject), or through copies (TQuorvelControl::Duplicate).
  TCamera* GetCamera() const { return FCamera; }
  void SetCamera(TCamera* Value);
  TCamera* GetDesignCamera() const { return FDesignCamera; }
  TQuorvelSmoothCameraController* GetDesignCameraController() const { return FDesignCameraX; }
  bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
  bool IsUsingDesignCamera() const { return FUsingDesignCamera; }
  void SetUsingDesignCamera(bool Value);
  bool GetEditMode() const { return FEditMode; }
  void SetEditMode(bool Value);
  virtual void ToggleEditMode();
  virtual void ResetDesignCamera();
  TPosition3D* GetDesignPosition() const { return FDesignPosition.get(); }
  TPosition3D* GetDesignRotationAngle() const { return FDesignRotationAngle.get(); }
  // Copies the value (its change events move the design camera's target).
  void SetDesignPosition(TPosition3D* Value) {
    if (Value) FDesignPosition->Assign(*Value);
  }
  void SetDesignRotationAngle(TPosition3D* Value) {
    if (Value) FDesignRotationAngle->Assign(*Value);
  }

  // ---- picking (points in form coordinates, as the form's mouse routing gives them)
  // The object of the rendering list nearest along the camera ray through P among those that
  // take hits and have a 3D mouse event (of equal ones the first in the tree, as ObjectAtPoint
  // answers); it alone gets OnMouseMove with the ray. Nil when nothing is hit. The list, the
  // camera and the frustum are taken as the next frame will take them, so a pick before the
  // first frame or after changes since the last one answers what is there now; the picks of
  // ObjectAtPoint and FindTarget read the camera so too.
  virtual TControl3D* RayCastIntersect(const TPointF& P);
  // The 3D children under P (screen-projected ones first, then camera-projected, the nearest
  // of a pass winning, the lowest child index among equals), else the viewport; nil off the
  // viewport. A part of a model answers the model: in the designer always, at run time when
  // the model takes hits and the part has no 3D mouse event of its own (ViewportPick.cpp holds
  // the rule).
  IControl* ObjectAtPoint(const TPointF& P) override;
  // As ObjectAtPoint with the children's drop targets (visible children only).
  IControl* FindTarget(const TPointF& P, const TDragObject& AData) override;

  // ---- conversions and pictures
  // Both in viewport-local coordinates (LocalToScreen gives the form's point the picking
  // functions above take), through the current camera and the viewport's size as they are
  // now: the same answer before the first frame as after it. ScreenToWorld answers the point
  // of the ray through APoint2D as far from the camera as the camera is from the origin.
  virtual TPoint3D ScreenToWorld(const TPointF& APoint2D);
  virtual TPointF WorldToScreen(const TPoint3D& APoint3D);
  // The last rendered frame in a new bitmap the caller owns (no frame is rendered for it).
  TBitmap* MakeScreenshot();
  // What a mesh without a material source of its own draws with: an engine default material
  // made at the first such draw, kept out of the form.
  TMaterialSource* GetDefaultMaterialSource();

  // ---- IViewport3D
  TFwObject* GetObject() override { return this; }
  TCamera* GetViewportCamera() override { return FCamera; }
  float GetViewportScale() override;
  int GetLightCount() override { return int(LiveLights().size()); }
  TLight* GetLight(int AIndex) override { return LiveLights().at(size_t(AIndex)); }
  TCamera* GetCurrentCamera() override;
  void SetViewportCamera(TCamera* AValue) override { SetCamera(AValue); }
  void AddLight(TLight* ALight) override { LiveLights().emplace_back(ALight); }
  void RemoveLight(TLight* ALight) override;
  TPointF ScreenToLocal(const TPointF& P) override { return TControl::ScreenToLocal(P); }
  TPointF LocalToScreen(const TPointF& P) override { return TControl::LocalToScreen(P); }
  void NeedRender() override {
    Repaint();
    UpdateEffects();
  }
  bool GetVisible() const override { return TControl::GetVisible(); }

protected:
  void Paint() override;
  void Resize() override;
  void Loaded() override;
  TRectF DoGetUpdateRect() const override;
  void DoAddObject(TFwObject* AObject) override;
  void DoRemoveObject(TFwObject* AObject) override;
  // No hits in edit mode, nor in the designer while the left Alt key is down.
  bool CheckHitTest(bool AHitTest) const override;
  // Whether an object of the rendering list is asked by RayCastIntersect: visible (in the
  // designer unless locked), taking hits, with a 3D mouse event, and inside AFrustumBox unless
  // it is a light, dummy, camera or skybox.
  virtual bool RayCastCandidate(TControl3D* AObject, const TBoundingBox& AFrustumBox);
  virtual void RecreateRenderer();
  virtual void DoScaleChanged();

private:
  void ForEachListedPass(const std::function<void(TQuorvelRenderPassController*)>& AStep);
  void CollectRenderingList(TFwObject* AObject);
  void AddToRenderingList(TControl3D* AControl);
  void RenderList(bool AFilter, bool AOpaque);
  // Lists what the visible proxies of the rendering list show (FPlaced, FPlacedRuns).
  void CollectPlacedControls();
  // Draws, in one turn, the controls AProxy shows; ARun is where the search for its run starts.
  void RenderPlaced(const TControl3D* AProxy, size_t& ARun, bool AFilter, bool AOpaque,
                    TQuorvelRenderPassController* AController, TBoundingBox& ABounds);
  void DrawFrameBitmap();
  // RenderFrame unless one runs or LockRendering holds; False when it did not run.
  bool RenderOwnFrame();
  void MakeTargets();
  // Targets a read left pending (a read that failed never calls Loaded).
  void MakePendingTargets() {
    if (FTargetsPending && !GetComponentState().Contains(csLoading)) MakeTargets();
  }
  void PushCompositeSettings();
  bool Designing() const { return GetComponentState().Contains(csDesigning); }
  // The current camera's view and projection matrices, made from the camera now.
  TMatrix3D ViewProjection(TCamera* ACamera);
  // Sets the context's camera as the next frame will (the current camera's matrix and angle of
  // view), so that a pick between frames, or before the first, reads the scene as it is now.
  // Not inside a frame.
  void PreparePicking();
  // The box of the frustum a pick between frames tests objects against: of the context's camera
  // and projection, kept while they stay the same.
  const TBoundingBox& PickFrustumBox(TContext3D* AContext);
  struct TPickFrustum {
    TMatrix3D View, Projection;
    TBoundingBox Box;
    bool Made = false;
  };
  TPickFrustum FPickFrustum;
  // The two passes of ObjectAtPoint and FindTarget over the children, last first: the 3D ones
  // picked with one query per pass, the others asked through AAsk.
  IControl* PickChildren(const TPointF& P, const std::function<IControl*(IControl*)>& AAsk, bool AInvisibleToo);
  // The children that are 2D controls, in order: what TControl's own picks ask, found among
  // the kept pick entries rather than by each child's class.
  std::vector<TControl*> ControlChildren();
  // The children as picks ask them.
  TPickChildren FPickChildren;
  // The object a hit on AResult answers for: a mesh of a model stands for the model in the
  // designer, and at run time unless it (or a part between it and the model) has HitTest and a
  // 3D mouse event of its own, or the model takes no hits.
  IControl* ModelOfMesh(IControl* AResult) const;

  // The lights without the freed ones.
  std::vector<TWatched<TLight>>& LiveLights();

  // frame loop
  // Controls anywhere below the viewport, with owners of their own: a freed one reads null.
  mutable std::vector<TWatched<TControl3D>> FRenderingList;
  // The list is the one RebuildRenderingList makes of the children (a freed child's entry
  // reads null until the holes are dropped), so that an added or removed child need not
  // rebuild it.
  bool FRenderingListFlat = false;
  // Entries of children that left a flat list, null: closing each up at once moved the whole
  // list behind it (a viewport emptied oldest first cost the square of its children). They are
  // closed up once they are half the list, at the draw, and when the list is read.
  size_t FRenderingListHoles = 0;
  void CloseRenderingListHoles();
  // A child joined or left a list that was not flat (the frame's): the list is made again when
  // next read, not at each change (the frame makes its own anyway; rebuilding at each free or
  // add after a frame cost the whole viewport per object).
  bool FRenderingListStale = false;
  void RebuildStaleRenderingList();
  // The frame's list as UpdateRenderingList collects it, before it is copied into the watched
  // list (kept for its room).
  std::vector<TControl3D*> FCollected;
  // The controls the proxies of the list show, each with its matrices in the proxy's place:
  // drawn, culled and lit as the list's own controls are, each in its turn.
  std::vector<TPlacedControl> FPlaced;
  struct TPlacedRun {
    TWatched<TControl3D> Proxy;
    size_t Begin = 0, End = 0;  // of FPlaced
  };
  std::vector<TPlacedRun> FPlacedRuns;  // in the order of the proxies in the list
  std::vector<size_t> FPlacedLights;    // the entries of FPlaced that are lights
  std::recursive_mutex FLock;
  int32_t FLockDepth = 0;
  TQuorvelTextureBitmap* FBitmap = nullptr;  // owned
  // With manual rendering, the frame made before a resize: shown, stretched, until the program
  // makes the next (the new bitmap holds nothing till then). Owned.
  TQuorvelTextureBitmap* FLastFrame = nullptr;
  bool FFrameMade = false;  // FBitmap holds a frame
  // The frame the window and screenshots show: FBitmap, or the last frame while it holds none.
  TBitmap* ShownFrame() const;
  bool FDrawing = false;
  std::atomic<int32_t> FFixedRendering{0};
  bool FLockRendering = false;
  bool FManualRendering = false;
  bool FDoManualRender = false;
  // Resized while being read: the targets are made once, at the size the read ends with.
  bool FTargetsPending = false;
  bool FUseFixedFrameRate = true;
  double FRenderTime = 0;
  int32_t FRenderCycles = 0;
  double FFPS = 0;
  TQuorvelFrustum FFrustum;
  bool FUpdateFrustum = true;
  bool FFrustumCulling = true;
  TBoundingBox FSceneBounds{0, 0, 0, 128, 128, 128};
  // The service found at construction, only to refuse a platform without one; each tick is
  // read from the platform's current service (a service can be replaced and freed).
  IFwTimerService* FTimerService = nullptr;
  TRenderingDiagnostics FDiagnostics = TRenderingDiagnostics::Create(false);

  // frame rate
  int32_t FFixedFrameRate = 60;
  bool FVSync = false;
  int32_t FFrameRateStep = 16;
  TQuorvelTimer* FFixedInterval = nullptr;  // owned
  int FDisplayChangedId = 0;

  // settings
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRenderer* FRenderer = nullptr;  // owned
  TWatched<TRenderer> FCurrentRenderer;  // a pass's renderer while the pass draws
  // A renderer replaced during a frame (by a pass's handler) is freed when the frame ends: the
  // frame still runs on its context and registry.
  int32_t FFrameDepth = 0;
  std::vector<TOwned<TRenderer>> FRetiredRenderers;
  TWatched<TCamera> FCamera;
  TAlphaColor FFill = TAlphaColor(0xFF000000);
  bool FUsingDesignCamera = true;
  std::vector<TWatched<TLight>> FLights;
  std::vector<TObject*> FRenderPasses;  // linked passes; each leaves through its free notification
  int FScaleChangedId = 0;
  bool FHighRes = false;
  float FNearPlane = 0.1f;
  float FFarPlane = 10000;
  TQuorvelFogSettings FFog;
  TPoint3D FSaturation{0, 1.5f, 0};
  int32_t FEmissiveBlur = 0;
  int32_t FGlobalIllumDetail = 0;
  int32_t FXAASteps = 1;
  float FGlobalIllumSoftness = 1;
  float FShadowStrength = 0.4f;
  float FReflectionStrength = 0;

  // design camera
  TQuorvelSmoothCameraController* FDesignCameraX = nullptr;  // owned (component)
  TCamera* FDesignCamera = nullptr;                          // owned by the target
  TTimer* FDesignTimer = nullptr;
  // The framework's control kind, whose axes stream with the form.
  TOwned<TControlPosition3D> FDesignPosition;
  TOwned<TControlPosition3D> FDesignRotationAngle;
  bool FEditMode = false;
  bool FStoredUsingDesignCamera = true;
  bool FStoredFrustumCulling = true;
  TOwned<TMaterialSource> FDefaultMaterial;
};

// The first parent of AObject (from its parent up) that is an AClass; nil when none.
TFwObject* FindParentOfClass(TFwObject* AObject, const TClass* AClass);
TFwObject* FindParentViewport(TFwObject* AObject);

}  // namespace quorvel
