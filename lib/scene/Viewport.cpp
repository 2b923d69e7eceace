#include "lib/scene/Viewport.h"

#include "framework/rtl/Units.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/classes/Messages.h"
#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Filter.h"
#include "framework/platform/Platform.h"
#include "framework/platform/Windows.h"
#include "framework/rtl/ClassCast.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"
#include "lib/context/Context.h"
#include "lib/context/ContextTexturing.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/Controller.h"
#include "lib/scene/Camera.h"
#include "lib/scene/CameraController.h"
#include "lib/scene/Control.h"
#include "lib/scene/Light.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/SkyBox.h"
#include "lib/utils/UtilsGeometry.h"
#include "lib/utils/UtilsTimer.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelViewport, "Quorvel.Viewport")
void TQuorvelViewport::Register(ClassBuilder<TQuorvelViewport>& b) {
  PublishControlSurface(b);
  b.Prop("DesignPosition", &Self::GetDesignPosition, &Self::SetDesignPosition)
      .Prop("DesignRotationAngle", &Self::GetDesignRotationAngle, &Self::SetDesignRotationAngle)
      .Prop("RendererType", &Self::GetRendererType, &Self::SetRendererType)
      .Prop("ManualRendering", &Self::GetManualRendering, &Self::SetManualRendering)
      .Prop("UseFixedFrameRate", &Self::GetUseFixedFrameRate, &Self::SetUseFixedFrameRate)
      .Prop("FixedFrameRate", &Self::GetFixedFrameRate, &Self::SetFixedFrameRate)
      .Prop("VSync", &Self::GetVSync, &Self::SetVSync)
      .Prop("FrustumCulling", &Self::GetFrustumCulling, &Self::SetFrustumCulling)
      .Prop("HighRes", &Self::GetHighRes, &Self::SetHighRes)
      .Prop("NearPlane", &Self::GetNearPlane, &Self::SetNearPlane)
      .Prop("FarPlane", &Self::GetFarPlane, &Self::SetFarPlane)
      .Prop("Fog", &Self::GetFog, &Self::SetFog)
      .Prop("FogDensity", &Self::GetFogDensity, &Self::SetFogDensity)
      .Prop("FogStart", &Self::GetFogStart, &Self::SetFogStart)
      .Prop("FogEnd", &Self::GetFogEnd, &Self::SetFogEnd)
      .Prop("FogColorF", &Self::GetFogColorF, &Self::SetFogColorF)
      .Prop("FogColor", &Self::GetFogColor, &Self::SetFogColor)
      .Prop("OpaqueSaturation", [](const Self* v) { return v->GetSaturationValue(0); },
            [](Self* v, float a) { v->SetSaturationValue(0, a); })
      .Prop("TranslucentSaturation", [](const Self* v) { return v->GetSaturationValue(1); },
            [](Self* v, float a) { v->SetSaturationValue(1, a); })
      .Prop("CompositeSaturation", [](const Self* v) { return v->GetSaturationValue(2); },
            [](Self* v, float a) { v->SetSaturationValue(2, a); })
      .Prop("EmissiveBlur", &Self::GetEmissiveBlur, &Self::SetEmissiveBlur)
      .Prop("GlobalIllumDetail", &Self::GetGlobalIllumDetail, &Self::SetGlobalIllumDetail)
      .Prop("GlobalIllumSoftness", &Self::GetGlobalIllumSoftness, &Self::SetGlobalIllumSoftness)
      .Prop("ShadowStrength", &Self::GetShadowStrength, &Self::SetShadowStrength)
      .Prop("ReflectionStrength", &Self::GetReflectionStrength, &Self::SetReflectionStrength)
      .Prop("FXAA", &Self::GetFXAA, &Self::SetFXAA)
      .Prop("DiagnosticsActive", &Self::GetDiagnosticsActive, &Self::SetDiagnosticsActive)
      .Prop("Color", &Self::GetColor, &Self::SetColor)
      .Prop("Camera", &Self::GetCamera, &Self::SetCamera)
      .Prop("Multisample", &Self::GetMultisample, &Self::SetMultisample)
      .Prop("UsingDesignCamera", &Self::IsUsingDesignCamera, &Self::SetUsingDesignCamera);
}

namespace {

constexpr int64_t kDesignTag = 0xFFFE;
// Children visited by rebuilds of a rendering list, all viewports together (work a test can
// count).
TWorkCount GRenderingListRebuildVisits;
TWorkCount GRenderingListRemovalSteps;
TWorkCount GRenderTargetMakes;

TComponent* CheckedOwner(TComponent* AOwner) {
  RegisterContextOpenGLWindows();
  if (AOwner == nullptr) throw Exception("owner component not set");
  return AOwner;
}

TForm* FormOf(TComponent* AOwner) {
  for (TComponent* c = AOwner; c; c = c->Owner())
    if (auto* form = dynamic_cast<TForm*>(c)) return form;
  return nullptr;
}

TQuorvelContext* AsEngine(TContext3D* AContext) { return dynamic_cast<TQuorvelContext*>(AContext); }

}  // namespace

// ---- TQuorvelRenderingHelper ---------------------------------------------------------------

namespace {

// The platform's timer service is asked at each use: an installed service can be replaced and
// freed while a viewport lives.
double CurrentTick() {
  IFwTimerService* service = TPlatformServices::Current().GetTimerService();
  return service ? service->GetTick() : 0;
}

}  // namespace

bool TQuorvelRenderingHelper::Exempt(TControl3D* ACtrl) {
  // The skybox is far outside any scene: it would swell the bounds and is never culled.
  // By the class table: failed dynamic casts per control and pass showed in the frame's profile.
  // A proxy's size box is not what it draws (its source's tree is): it is never culled.
  static const TClass* const exempt[] = {TLight::StaticClass(), TDummy::StaticClass(), TCamera::StaticClass(),
                                         TQuorvelSkyBox::StaticClass(), TProxyObject::StaticClass()};
  const TClass* cls = ACtrl->ClassType();
  // The answer of the class asked last is kept (classes live for the process and never change
  // ancestors): a frame asks it of control after control of one class, and the five class
  // records are lines of their own at every draw.
  thread_local const TClass* lastClass = nullptr;
  thread_local bool lastAnswer = false;
  if (cls == lastClass) return lastAnswer;
  const bool answer =
      std::any_of(std::begin(exempt), std::end(exempt), [cls](const TClass* c) { return cls->InheritsFrom(c); });
  lastClass = cls;
  lastAnswer = answer;
  return answer;
}

namespace {

bool IsProxy(const TControl3D* ACtrl) { return ACtrl->ClassType()->InheritsFrom(TProxyObject::StaticClass()); }

}  // namespace

bool TQuorvelRenderingHelper::PassesVisibility(TControl3D* ACtrl, const TComponentState& AState,
                                               bool ACheckVisibility) {
  if (!ACheckVisibility || ACtrl->GetVisible()) return true;
  return AState.Contains(csDesigning) && !ACtrl->GetLocked();
}

namespace {

// The per-object test of a frame, with the box the control has where it is drawn.
template <class FBox>
bool RenderableIn(TControl3D* ACtrl, const TQuorvelFrustum& AFrustum, const TComponentState& AComponentState,
                  TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility, const FBox& ABox) {
  if (!ACtrl || !TQuorvelRenderingHelper::PassesVisibility(ACtrl, AComponentState, ACheckVisibility)) return false;
  if (TQuorvelRenderingHelper::Exempt(ACtrl)) return true;
  auto* qc = ClassCast<TQuorvelControl>(ACtrl);
  const TBoundingBox box = ABox(qc);
  if (qc && (AComponentState.Contains(csDesigning) || !AFrustumCulling || !qc->GetFrustumCullingCheck())) {
    ASceneBounds = ASceneBounds.Union(box);
    return true;
  }
  if (!AFrustum.IsAABBInFrustum(box)) return false;
  ASceneBounds = ASceneBounds.Union(box);
  return true;
}

}  // namespace

bool TQuorvelRenderingHelper::Renderable(TControl3D* ACtrl, const TQuorvelFrustum& AFrustum,
                                         const TComponentState& AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
  return RenderableIn(ACtrl, AFrustum, AComponentState, ASceneBounds, AFrustumCulling, ACheckVisibility,
                      [ACtrl](TQuorvelControl* qc) { return qc ? qc->GetAbsoluteBoundingBox() : ACtrl->GetGlobalBounds(); });
}

bool TQuorvelRenderingHelper::Renderable(const TPlacedControl& AEntry, const TQuorvelFrustum& AFrustum,
                                         const TComponentState& AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling) {
  TControl3D* ctrl = AEntry.Control;
  // Computed here, not through the control's cached box: that one stays the box of its own place.
  return RenderableIn(ctrl, AFrustum, AComponentState, ASceneBounds, AFrustumCulling, !AEntry.Source,
                      [&](TQuorvelControl* qc) {
                        return TransformBoundingBox(qc ? qc->GetBoundingBox() : ctrl->GetLocalBounds(), AEntry.Matrix);
                      });
}

void TQuorvelRenderingHelper::UpdateSceneBounds(TControl3D* ACtrl, const TComponentState& AComponentState,
                                                TBoundingBox& ASceneBounds) {
  if (!ACtrl || !PassesVisibility(ACtrl, AComponentState, true) || Exempt(ACtrl)) return;
  if (auto* qc = ClassCast<TQuorvelControl>(ACtrl))
    ASceneBounds = ASceneBounds.Union(qc->GetAbsoluteBoundingBox());
  else
    ASceneBounds = ASceneBounds.Union(ACtrl->GetGlobalBounds());
}

// ---- construction ---------------------------------------------------------------------------

TQuorvelViewport::TQuorvelViewport(TComponent* AOwner) : TControl(CheckedOwner(AOwner)) {
  // The window matters only until the shared GL context exists: it is made on it once.
  if (TForm* form = FormOf(AOwner); form && !TCustomContextWindows::SharedContext())
    TCustomContextWindows::SetWindowHandle(form->GetHandle());
  ContextDesignTime = GetComponentState().Contains(csDesigning);
  FFog.Enabled = false;
  FFog.Mode = 2;
  FFog.Density = 0.001f;
  FFog.FogStart = 100;
  FFog.FogEnd = 500;
  FFog.Color = TAlphaColorF(0, 0, 0, 1);
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
  FDesignPosition.reset(New<TControlPosition3D>());
  FDesignRotationAngle.reset(New<TControlPosition3D>());
}

void TQuorvelViewport::AfterConstruction() {
  TControl::AfterConstruction();
  SetBounds(FX, FY, 100, 100);

  // The design camera orbits its target; both belong to the viewport, not to the form.
  FDesignCameraX = New<TQuorvelSmoothCameraController>(this);
  FDesignCameraX->SetName("DesignCameraTarget");
  FDesignCameraX->SetTag(kDesignTag);
  FDesignCameraX->SetStored(false);
  FDesignCameraX->SetParent(this);
  FDesignCameraX->GetPosition()->SetPoint(FDesignPosition->GetPoint());
  FDesignCameraX->GetRotationAngle()->SetPoint(FDesignRotationAngle->GetPoint());
  FDesignCameraX->SetEnabled(false);
  FDesignCamera = New<TCamera>(FDesignCameraX);
  FDesignCamera->SetName("DesignCamera");
  FDesignCamera->SetTag(kDesignTag);
  FDesignCamera->SetStored(false);
  FDesignCamera->SetParent(FDesignCameraX);
  FDesignCamera->SetTarget(FDesignCameraX);
  FDesignCameraX->SetCamera(FDesignCamera);
  for (TControl3D* c : {static_cast<TControl3D*>(FDesignCameraX), static_cast<TControl3D*>(FDesignCamera)}) {
    c->SetLocked(true);
    c->SetDesignLocked(true);
    // The camera sits inside its own size box and the target at the origin: taking hits, they
    // would answer every pick at run time before the scene.
    c->SetHitTest(false);
  }
  FDesignPosition->OnChange = [this](TObject*) {
    if (FDesignCameraX) FDesignCameraX->GetPosition()->SetPoint(FDesignPosition->GetPoint());
  };
  FDesignRotationAngle->OnChange = [this](TObject*) {
    if (!FDesignCameraX) return;
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->GetRotationAngle()->SetPoint(FDesignRotationAngle->GetPoint());
  };
  FDesignRotationAngle->OnChangeX = [this](TObject*) {
    if (FDesignCameraX) FDesignCameraX->GetRotationAngle()->SetX(FDesignRotationAngle->GetPoint().X);
  };
  FDesignRotationAngle->OnChangeY = [this](TObject*) {
    if (FDesignCameraX) FDesignCameraX->GetRotationAngle()->SetY(FDesignRotationAngle->GetPoint().Y);
  };
  FDesignRotationAngle->OnChangeZ = [this](TObject*) {
    if (FDesignCameraX) FDesignCameraX->GetRotationAngle()->SetZ(FDesignRotationAngle->GetPoint().Z);
  };
  if (Designing()) {
    FDesignTimer = New<TTimer>(this);
    FDesignTimer->SetStored(false);
    FDesignTimer->SetInterval(250);
    FDesignTimer->SetOnTimer(TNotifyEvent([this](TObject*) {
      if (GetVisible() && GetParentedVisible()) Invalidate();
    }));
  }

  FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
      [this](TObject*, const TMessage&) { DoScaleChanged(); });
  FDisplayChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TDisplayChangedMessage>(
      [this](TObject*, const TMessage&) { UpdateDisplayRefreshRate(); });

  SetAlign(TAlignLayout::Client);
  if (auto* parent = dynamic_cast<TFwObject*>(Owner())) SetParent(parent);

  SetColor(TAlphaColor(0xFF000000));
  FUseFixedFrameRate = true;
  SetFixedFrameRate(60);
  FFixedInterval = New<TQuorvelTimer>();
  FFixedInterval->SetInterval(FFrameRateStep);
  FFixedInterval->SetOnTimer(TOnTimerEvent([this](TObject* s) { DoFixedIntervalTimer(s); }));
  UpdateDisplayRefreshRate();

  FTimerService = TPlatformServices::Current().GetTimerService();
  if (!FTimerService) throw EUnsupportedPlatformService("IFwTimerService");

  // The design camera's target steers for this viewport only while its camera is in use.
  FDesignCameraX->SetViewport3D(FUsingDesignCamera ? this : nullptr);
  FDesignCameraX->SetEnabled(true);
  Invalidate();
}

TQuorvelViewport::~TQuorvelViewport() = default;

void TQuorvelViewport::BeforeDestruction() {
  // Counts as being destroyed before anything goes: freeing the frame timer below serves its
  // pending tick, and the controls and renderer it would draw with are on their way out.
  Destroying();
  // The camera goes before its target (which owns it).
  FreeQuietlyAndNil(FDesignCamera, "design camera");
  FreeQuietlyAndNil(FDesignCameraX, "design camera target");
  if (FFixedInterval) {
    FFixedInterval->Terminate();
    // Freeing waits for the thread, which gives up a tick still waiting for the main thread:
    // that tick may be the one on the stack below, freeing the viewport from its own pass.
    FreeQuietlyAndNil(FFixedInterval, "frame timer");
  }
  FRenderPasses.clear();
  TMessageManager::DefaultManager().Unsubscribe<TScaleChangedMessage>(FScaleChangedId);
  TMessageManager::DefaultManager().Unsubscribe<TDisplayChangedMessage>(FDisplayChangedId);
  DeleteChildren();
  FCurrentRenderer = nullptr;
  FreeQuietlyAndNil(FRenderer, "viewport renderer");
  for (TOwned<TRenderer>& retired : FRetiredRenderers) FreeQuietlyAndNil(retired, "replaced viewport renderer");
  FRetiredRenderers.clear();
  FDefaultMaterial.reset();
  FreeQuietlyAndNil(FBitmap, "frame bitmap");
  FreeQuietlyAndNil(FLastFrame, "last frame bitmap");
  FLights.clear();
  FRenderingList.clear();
  FRenderingListHoles = 0;
  FTimerService = nullptr;
  TControl::BeforeDestruction();
}

void TQuorvelViewport::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FDesignCamera) FDesignCamera = nullptr;
  if (AComponent == FDesignCameraX) FDesignCameraX = nullptr;
  if (AComponent == FDesignTimer) FDesignTimer = nullptr;
  CleanupRenderPasses(AComponent);
  if (auto* light = dynamic_cast<TLight*>(AComponent)) RemoveLight(light);
  // A freed control's entry has read null since its removal was announced: only one that
  // stays can still be found (searching for the others would cost the whole list each).
  if (AComponent->GetComponentState().Contains(csDestroying)) return;
  auto it = std::find(FRenderingList.begin(), FRenderingList.end(), AComponent);
  if (it != FRenderingList.end()) {
    FRenderingList.erase(it);
    FRenderingListFlat = false;
  }
}

// ---- frame loop ------------------------------------------------------------------------------

void TQuorvelViewport::Lock() {
  FLock.lock();
  ++FLockDepth;
}

void TQuorvelViewport::Unlock() {
  --FLockDepth;
  FLock.unlock();
}

void TQuorvelViewport::BeginUpdate() { TControl::BeginUpdate(); }

void TQuorvelViewport::EndUpdate() {
  TControl::EndUpdate();
  if (auto* cam = dynamic_cast<TQuorvelCamera*>(FCamera.get()))
    if (cam->GetUpdateNeeded()) cam->Update();
  Invalidate();
}

void TQuorvelViewport::CollectRenderingList(TFwObject* AObject) {
  if (AObject->GetChildrenCount() == 0 || GetUpdateCount() != 0) return;
  // By the class table: a failed dynamic cast per child and frame showed in the frame's profile.
  const TClass* control3DClass = TControl3D::StaticClass();
  const TClass* skyBoxClass = TQuorvelSkyBox::StaticClass();
  for (TFwObject* child : std::vector<TFwObject*>(AObject->Children())) {
    if (!child->ClassType()->InheritsFrom(control3DClass)) continue;
    auto* c3 = static_cast<TControl3D*>(child);
    // A skybox is drawn before everything else; the last one met goes first.
    if (c3->ClassType()->InheritsFrom(skyBoxClass))
      FCollected.insert(FCollected.begin(), c3);
    else
      FCollected.push_back(c3);
    c3->ClearRenderingList();
    if (c3->GetVisible()) CollectRenderingList(c3);
  }
}

void TQuorvelViewport::UpdateRenderingList() {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  FRenderingListFlat = false;
  FRenderingListStale = false;
  FCollected.clear();
  CollectRenderingList(this);
  // The entries that name the same control as in the last frame are kept as they are: made
  // again, each would leave its control's watchers and join them again, every frame.
  const size_t n = FCollected.size();
  if (FRenderingList.size() > n) FRenderingList.resize(n);
  for (size_t i = 0; i < FRenderingList.size(); ++i)
    if (FRenderingList[i].get() != FCollected[i]) FRenderingList[i] = FCollected[i];
  FRenderingList.reserve(n);
  for (size_t i = FRenderingList.size(); i < n; ++i) FRenderingList.emplace_back(FCollected[i]);
  FRenderingListHoles = 0;
  CollectPlacedControls();
}

void TQuorvelViewport::CollectPlacedControls() {
  FPlaced.clear();
  FPlacedRuns.clear();
  FPlacedLights.clear();
  for (const TWatched<TControl3D>& item : FRenderingList) {
    if (!item || !IsProxy(item) ||
        !TQuorvelRenderingHelper::PassesVisibility(item, GetComponentState(), true))
      continue;
    const size_t begin = FPlaced.size();
    static_cast<TProxyObject*>(item.get())->CollectPlaced(item->GetAbsoluteMatrix(), FPlaced);
    FPlacedRuns.push_back({item.get(), begin, FPlaced.size()});
  }
  for (size_t i = 0; i < FPlaced.size(); ++i)
    if (FPlaced[i].Control->Is<TLight>()) FPlacedLights.push_back(i);
}

void TQuorvelViewport::RebuildRenderingList() {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  if (GetChildrenCount() == 0 || GetUpdateCount() != 0) {
    FRenderingListFlat = false;
    return;
  }
  FRenderingList.clear();
  FRenderingListHoles = 0;
  FRenderingListStale = false;
  GRenderingListRebuildVisits.Add(int64_t(GetChildrenCount()));
  for (TFwObject* child : Children())
    if (auto* c3 = dynamic_cast<TControl3D*>(child)) AddToRenderingList(c3);
  FRenderingListFlat = true;
  CollectPlacedControls();
}

uint64_t TQuorvelViewport::RenderingListRebuildVisits() { return uint64_t(GRenderingListRebuildVisits.Value()); }
uint64_t TQuorvelViewport::RenderingListRemovalSteps() { return uint64_t(GRenderingListRemovalSteps.Value()); }
uint64_t TQuorvelViewport::RenderTargetMakes() { return uint64_t(GRenderTargetMakes.Value()); }

void TQuorvelViewport::CloseRenderingListHoles() {
  if (FRenderingListHoles == 0) return;
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  GRenderingListRemovalSteps.Add(int64_t(FRenderingList.size()));
  std::erase_if(FRenderingList, [](const TWatched<TControl3D>& c) { return !c; });
  FRenderingListHoles = 0;
}

void TQuorvelViewport::RebuildStaleRenderingList() {
  // Within an update the list waits, as an eager rebuild would.
  if (FRenderingListStale && GetUpdateCount() == 0) RebuildRenderingList();
}

const std::vector<TWatched<TControl3D>>& TQuorvelViewport::GetRenderingList() const {
  const_cast<TQuorvelViewport*>(this)->RebuildStaleRenderingList();
  const_cast<TQuorvelViewport*>(this)->CloseRenderingListHoles();
  return FRenderingList;
}

void TQuorvelViewport::AddToRenderingList(TControl3D* AControl) {
  // A skybox is drawn before everything else; the last one met goes first.
  if (AControl->ClassType()->InheritsFrom(TQuorvelSkyBox::StaticClass()))
    FRenderingList.insert(FRenderingList.begin(), AControl);
  else
    FRenderingList.push_back(AControl);
}

void TQuorvelViewport::RenderList(bool AFilter, bool AOpaque) {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  CloseRenderingListHoles();
  if (FRenderingList.empty()) return;
  TContext3D* ctx = GetContext();
  // The pass being drawn decides which controls take part in it (an environment map leaves
  // out the object it is made for).
  TQuorvelRenderPassController* controller = nullptr;
  if (ctx) {
    const TMatrix3D view = ctx->GetCurrentCameraMatrix();
    const TPoint3D eye = view.EyePosition();
    FFrustum = TQuorvelFrustum(ctx->GetCurrentProjectionMatrix(), view, eye);
    FUpdateFrustum = false;
    if (TQuorvelContext* q = AsEngine(ctx)) {
      q->SetFrustum(FFrustum);
      q->SetSceneBoundary(FSceneBounds);
      if (TRenderPass* pass = q->GetCurrentRenderPass())
        controller = dynamic_cast<TQuorvelRenderPassController*>(pass->GetController());
    }
  }
  TBoundingBox bounds = TBoundingBox::Empty();
  FDiagnostics.RenderedObjects = 0;
  size_t run = 0;
  // The count is read again on every step: a render may shrink the list.
  for (size_t i = 0; i < FRenderingList.size(); ++i) {
    TControl3D* item = FRenderingList[i];
    // The next draw's objects are fetched while this one draws, and the record of the one after
    // that: the list's pointers are all that is read here.
    if (i + 2 < FRenderingList.size() && FRenderingList[i + 2]) FRenderingList[i + 2]->PrefetchDrawTouches();
    if (i + 1 < FRenderingList.size() && FRenderingList[i + 1]) FRenderingList[i + 1]->PrefetchDraw();
    if (!item) continue;
    if (controller && controller->IsControlIgnored(item)) continue;
    if (!IsProxy(item)) {
      if (AFilter && item->GetOpaque() != AOpaque) continue;
      if (!TQuorvelRenderingHelper::Renderable(item, FFrustum, GetComponentState(), bounds, FFrustumCulling, true))
        continue;
      item->RenderInternal();
      ++FDiagnostics.RenderedObjects;
      continue;
    }
    // A proxy: its own drawing in its turn, what it shows each in its own.
    if (!TQuorvelRenderingHelper::PassesVisibility(item, GetComponentState(), true)) continue;
    const TWatched<TControl3D> proxy(item);
    if (!AFilter || item->GetOpaque() == AOpaque) {
      item->RenderInternal();
      ++FDiagnostics.RenderedObjects;
    }
    if (proxy) RenderPlaced(proxy, run, AFilter, AOpaque, controller, bounds);
  }
}

void TQuorvelViewport::RenderPlaced(const TControl3D* AProxy, size_t& ARun, bool AFilter, bool AOpaque,
                                    TQuorvelRenderPassController* AController, TBoundingBox& ABounds) {
  // The runs follow the list's order: a proxy added since the list was made has none yet.
  auto found = std::find_if(FPlacedRuns.begin() + std::ptrdiff_t(std::min(ARun, FPlacedRuns.size())),
                            FPlacedRuns.end(), [&](const TPlacedRun& r) { return r.Proxy.get() == AProxy; });
  if (found == FPlacedRuns.end()) return;
  ARun = size_t(found - FPlacedRuns.begin()) + 1;
  const size_t end = found->End;
  // By index, the count read again: a drawing may rebuild the list.
  for (size_t k = found->Begin; k < end && k < FPlaced.size(); ++k) {
    const TPlacedControl& entry = FPlaced[k];
    TControl3D* c = entry.Control;
    if (!c || (AFilter && c->GetOpaque() != AOpaque)) continue;
    if (AController && AController->IsControlIgnored(c)) continue;
    if (!TQuorvelRenderingHelper::Renderable(entry, FFrustum, GetComponentState(), ABounds, FFrustumCulling)) continue;
    TProxyObject::RenderPlaced(entry, this);
    ++FDiagnostics.RenderedObjects;
  }
}

void TQuorvelViewport::RenderRenderList(PRenderContext) { RenderList(false, false); }

void TQuorvelViewport::RenderRenderListByMode(bool AOpaque) { RenderList(true, AOpaque); }

void TQuorvelViewport::DoDefaultRendering(PRenderContext ARenderContext) {
  TRenderer* r = GetCurrentRenderer();
  if (!r) return;
  if (r->BeginOpaqueRendering()) {
    auto end = Finally([&] { r->EndOpaqueRendering(); });
    RenderRenderListByMode(true);
  }
  if (r->BeginTranslucentRendering()) {
    auto end = Finally([&] { r->EndTranslucentRendering(); });
    RenderRenderListByMode(false);
  }
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(r)) composite->Composite(ARenderContext);
}

void TQuorvelViewport::RenderFrame() {
  if (GetComponentState().Contains(csDestroying)) return;
  if (GetContext() == nullptr) {
    Log::d("rendering aborted - context not assigned");
    return;
  }
  if (FLockRendering) return;
  MakePendingTargets();
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  ++FFrameDepth;
  auto retire = Finally([&] {
    if (--FFrameDepth > 0) return;
    std::vector<TOwned<TRenderer>> retired;
    retired.swap(FRetiredRenderers);
  });
  TCanvas* canvas = GetCanvas();
  if (canvas == nullptr || canvas->GetBeginSceneCount() == 0) return;
  canvas->Flush();
  TQuorvelContext* ctx = AsEngine(GetContext());
  if (ctx && (!ctx->GetRenderPasses() || ctx->GetRenderPasses()->Count() == 0)) UpdateRenderPasses();
  // The shader-light list comes with an initialised context: without one there is nothing to
  // light a frame with.
  if (!ctx || !ctx->Valid()) return;

  const TBlendSetting blending = ctx->GetGlobalBlending();
  {
    auto restore = Finally([&] { ctx->SetGlobalBlending(blending); });
    // A post pass attaches its picture for this frame's copy only: a frame that raises before
    // the copy must not hand it to the next one.
    bool rendered = false;
    auto detach = Finally([&] {
      if (rendered) return;
      for (TRenderer* r : {GetCurrentRenderer(), FRenderer})
        if (r) r->SetAttachedRenderer(nullptr);
    });
    const double start = CurrentTick();
    // The list first: the lights proxies show are among the frame's lights.
    UpdateRenderingList();
    ApplyLightSettings(ctx);
    ctx->ResetRenderPasses();
    TQuorvelContext::ResetDrawCallDiagnostics();
    TRenderContext rc;
    rc.Viewport = this;
    rc.DefaultRenderingProc = [this](PRenderContext r) { DoDefaultRendering(r); };
    rc.ListRenderingProc = [this](PRenderContext r) { RenderRenderList(r); };
    TCamera* cam = GetCurrentCamera();
    const TMatrix3D camMatrix = cam ? cam->GetCameraMatrix() : TMatrix3D::Identity();
    const float angle = cam ? cam->GetAngleOfView() : 45;
    ctx->SetOriginalCameraMatrix(camMatrix);
    ctx->PreProcessing(&rc);
    SetCurrentRenderer(FRenderer);
    if (FRenderer) {
      FRenderer->BeginMainRenderPass(camMatrix, angle);
      auto end = Finally([&] { FRenderer->EndMainRenderPass(); });
      DoDefaultRendering(&rc);
    }
    ctx->PostProcessing(&rc);
    rendered = true;
    FRenderTime += CurrentTick() - start;
    FRenderCycles += 1;
  }
  if (FRenderTime >= 0.05) {
    FFPS = 1000 / ((FRenderTime / FRenderCycles) * 1000);
    if (FDiagnostics.Enabled) {
      FDiagnostics.PaintingTime = FRenderTime;
      FDiagnostics.PaintingCycles = FRenderCycles;
      FDiagnostics.PaintingFPS = FFPS;
      FDiagnostics.DrawCalls = GlobalDrawCalls;
      FDiagnostics.DrawInstances = GlobalDrawInstances;
      FDiagnostics.TotalVertexCount = GlobalVertexCount;
      FDiagnostics.TotalIndexCount = GlobalIndexCount;
    }
    FRenderCycles = 0;
    FRenderTime = 0;
  }
  TRenderer* current = GetCurrentRenderer();
  TContext3D* source = nullptr;
  if (current && current->GetAttachedRenderer()) {
    source = current->GetAttachedRenderer()->GetSharedContext();
    current->SetAttachedRenderer(nullptr);
  } else if (current) {
    source = current->GetSharedContext();
  }
  // Before the first Resize there is no bitmap to copy into.
  if (source && FBitmap) {
    source->CopyToBitmap(FBitmap, TRect(0, 0, FBitmap->GetWidth(), FBitmap->GetHeight()));
    FFrameMade = true;
    FreeAndNil(FLastFrame);
  }
}

void TQuorvelViewport::DoFixedIntervalTimer(TObject*) {
  // A tick already on its way when the frame timer was turned off draws nothing.
  if (GetComponentState().Contains(csDestroying) || !FUseFixedFrameRate || !GetVisible() || !GetParentedVisible() ||
      FFixedRendering > 0)
    return;
  if (FDiagnostics.Enabled) {
    FDiagnostics.FrameTimeWatch.Reset();
    FDiagnostics.FrameTimeWatch.Start();
  }
  {
    // A handler of this pass may free the viewport or its form.
    const TWatched<TQuorvelViewport> self(this);
    Application->ProcessMessages();
    if (!self || GetComponentState().Contains(csDestroying)) return;
  }
  ++FFixedRendering;
  auto done = Finally([&] {
    --FFixedRendering;
    if (FDiagnostics.Enabled && FDiagnostics.AccountFrame()) {
      int32_t passes = 0;
      if (auto* fwd = dynamic_cast<TForwardRenderer*>(FRenderer)) {
        passes += 2;
        if (fwd->GetGlobalIllumDetail() > 0) passes += 2 + (fwd->GetGlobalIllumSoftness() > 0 ? 1 : 0);
        if (fwd->GetEmissiveBlur() > 0) passes += 1;
        if (fwd->GetFXAA() > 0) passes += 1;
      }
      passes += int32_t(FRenderPasses.size());
      FDiagnostics.RenderPasses = passes;
      FDiagnostics.RenderListSize = int32_t(GetRenderingList().size());
    }
  });
  TCanvas* canvas = GetCanvas();
  if (!canvas || !canvas->BeginScene()) return;
  auto endScene = Finally([&] { canvas->EndScene(); });
  if (FDrawing) return;
  {
    FDrawing = true;
    auto reset = Finally([&] { FDrawing = false; });
    RenderFrame();
  }
  RecalcUpdateRect();
  TRectF r = GetUpdateRect();
  if (!dynamic_cast<TForm*>(GetParent())) r = GetClipRect();
  RepaintRect(r);
  PaintTo(canvas, r, GetParent());
}

TRectF TQuorvelViewport::DoGetUpdateRect() const {
  return FUseFixedFrameRate ? GetAbsoluteRect() : TControl::DoGetUpdateRect();
}

void TQuorvelViewport::Paint() {
  // Painted into a canvas of the program's (PaintTo into a bitmap), the picture is asked for
  // now: it shows the scene as it is, hidden or not, whatever makes the frames on screen.
  const bool offScreen = GetPaintingOffScreen();
  if (GetComponentState().Contains(csDestroying) || (!offScreen && (!GetVisible() || !GetParentedVisible())) ||
      FDrawing || !AsEngine(GetContext()) || !FRenderer || !FRenderer->GetSharedContext())
    return;
  MakePendingTargets();
  if (FDiagnostics.Enabled) {
    FDiagnostics.DrawCycleWatch.Reset();
    FDiagnostics.DrawCycleWatch.Start();
  }
  // A RenderManual renders its frame now, frame timer or not: the timer's last frame would
  // not show what was changed since.
  if (FUseFixedFrameRate && !Designing() && !offScreen && !FDoManualRender) {
    if (FFixedInterval && !FFixedInterval->GetActive()) FFixedInterval->SetActive(true);
    if (FFixedRendering > 0) return;
    if (FFixedInterval && FFixedInterval->GetActive()) {
      DrawFrameBitmap();
      return;
    }
  }
  TCanvas* canvas = GetCanvas();
  if (Designing()) {
    TRectF r = GetLocalRect();
    r.Inflate(-0.5f, -0.5f);
    canvas->DrawDashRect(r, 0, 0, AllCorners(), GetAbsoluteOpacity(), TAlphaColor(0xA0909090));
  } else if (FManualRendering && !FDoManualRender && !offScreen) {
    // Frames are the program's to make: a repaint of the form shows the last one made.
    DrawFrameBitmap();
    return;
  }
  if (!RenderOwnFrame()) return;
  DrawFrameBitmap();
}

bool TQuorvelViewport::RenderOwnFrame() {
  if (FDrawing || FLockRendering) return false;
  FDrawing = true;
  auto reset = Finally([&] { FDrawing = false; });
  RenderFrame();
  return true;
}

void TQuorvelViewport::DrawFrameBitmap() {
  TCanvas* canvas = GetCanvas();
  if (!canvas) return;
  TBitmap* shown = ShownFrame();
  if (shown) canvas->DrawBitmap(shown, shown->GetBoundsF(), GetLocalRect(), GetAbsoluteOpacity(), true);
  if (FEditMode) {
    TRectF r = GetLocalRect();
    r.Inflate(-1.5f, -1.5f);
    canvas->DrawRect(r, 0, 0, AllCorners(), GetAbsoluteOpacity(), TCanvasBrush{TAlphaColor(0xFFFFFF00), 3});
    canvas->Stroke().Color = TAlphaColor(0xFFFFFF00);
    if (FDesignCamera && FDesignCameraX) {
      const TVector3D p = FDesignCamera->GetAbsolutePosition();
      const TPoint3D a = FDesignCameraX->GetRotationAngle()->GetPoint();
      const std::string text = Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)",
                                      {double(p.X), double(p.Y), double(p.Z), double(a.X), double(a.Y), double(a.Z)});
      canvas->FillText(TRectF(0, 0, GetWidth(), GetHeight()), text, true, 0.5f, {}, TTextAlign::Leading,
                       TTextAlign::Center);
    }
  }
  if (FDiagnostics.Enabled) {
    FDiagnostics.AccountDrawCycle();
    canvas->Stroke().Color = TAlphaColor(0xFFFFFF00);
    canvas->FillText(TRectF(16, 16, 240, 16 + 16 * 26), FDiagnostics.OverlayText(), true, 1.0f, {},
                     TTextAlign::Leading, TTextAlign::Leading);
  }
}

void TQuorvelViewport::RenderManual() {
  FDoManualRender = true;
  auto reset = Finally([&] { FDoManualRender = false; });
  Invalidate();
  TCanvas* canvas = GetCanvas();
  if (!canvas || !canvas->BeginScene()) return;
  auto endScene = Finally([&] { canvas->EndScene(); });
  // Hidden, the frame is made for its screenshot (a thumbnail): the form does not show it.
  if (GetVisible() && GetParentedVisible())
    PaintTo(canvas, GetAbsoluteRect(), GetParent());
  else
    RenderOwnFrame();
}

// ---- frame rate --------------------------------------------------------------------------------

void TQuorvelViewport::SetUseFixedFrameRate(bool Value) {
  FUseFixedFrameRate = Value;
  if (FFixedInterval && !Designing()) FFixedInterval->SetActive(Value);
}

void TQuorvelViewport::SetFixedFrameRate(int32_t Value) {
  // No step exists for a rate of 0 or below.
  FFixedFrameRate = std::max(Value, 1);
  UpdateFrameRateStep();
}

void TQuorvelViewport::SetVSync(bool Value) {
  FVSync = Value;
  UpdateFrameRateStep();
}

void TQuorvelViewport::UpdateFrameRateStep() {
  int32_t rate = FFixedFrameRate;
  if (FVSync && !Designing()) rate = std::min(FFixedFrameRate, FDiagnostics.DisplayRefreshRate);
  FFrameRateStep = rate <= 0 ? 1000 / FFixedFrameRate : 1000 / rate;
  if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TQuorvelViewport::UpdateDisplayRefreshRate() { FDiagnostics.DisplayRefreshRate = DisplayRefreshRate(0); }

double TQuorvelViewport::GetFPS() const {
  if (const_cast<TQuorvelViewport*>(this)->GetContext() == nullptr) return 0;
  if (FUseFixedFrameRate && FFixedInterval) return FFixedInterval->GetFPS();
  return FFPS;
}

// ---- settings and renderer --------------------------------------------------------------------

TRenderer* TQuorvelViewport::GetCurrentRenderer() {
  if (!FCurrentRenderer) FCurrentRenderer = FRenderer;
  return FCurrentRenderer;
}

void TQuorvelViewport::SetCurrentRenderer(TRenderer* Value) {
  if (Value == FCurrentRenderer) return;
  FCurrentRenderer = Value;
  // A pass's renderer needs no copy of the main context's states: the render-state record
  // is process-wide, all contexts drawing through one GL context.
  if (Value && Value == FRenderer) UpdateLightSettings();
  UpdateRenderSettings();
}

TContext3D* TQuorvelViewport::GetContext() {
  TRenderer* r = GetCurrentRenderer();
  return r ? r->GetSharedContext() : nullptr;
}

void TQuorvelViewport::SetRendererType(TRendererType Value) {
  FRendererType = Value;
  RecreateRenderer();
}

void TQuorvelViewport::RecreateRenderer() {
  FCurrentRenderer = nullptr;
  if (FFrameDepth > 0 && FRenderer) {
    FRetiredRenderers.emplace_back(FRenderer);
    FRenderer = nullptr;
  } else {
    FreeAndNil(FRenderer);
  }
  const std::string name = Format("Viewport@%d", {int64_t(reinterpret_cast<intptr_t>(this))});
  switch (FRendererType) {
    case TRendererType::ForwardRenderer: FRenderer = New<TForwardRenderer>(name, this, TRendererFlags{}, nullptr); break;
    case TRendererType::LegacyRenderer: FRenderer = New<TLegacyRenderer>(name, this, TRendererFlags{}, nullptr); break;
    default: throw Exception("unsupported renderer type set");
  }
  FRenderer->SetColor(TAlphaColorF(FFill));
  // A renderer is made at the logical size; the frame bitmap keeps the size and scale of the
  // last resize, and the new renderer draws at those (else a high-resolution frame would be
  // drawn coarse and stretched until the next resize).
  if (FBitmap)
    FRenderer->Resize(TPoint(FBitmap->GetWidth(), FBitmap->GetHeight()), FBitmap->GetBitmapScale());
  UpdateSharedRenderSettings();
  UpdateLightSettings();
  PushCompositeSettings();
  SetCurrentRenderer(FRenderer);
  // The registered passes enter the new context's registry at once: a pass's handler that made
  // the renderer again left the frame's passes in the old one.
  UpdateRenderPasses();
}

void TQuorvelViewport::PushCompositeSettings() {
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) {
    c->SetSaturation(FSaturation);
    c->SetEmissiveBlur(FEmissiveBlur);
    c->SetGlobalIllumDetail(FGlobalIllumDetail);
    c->SetGlobalIllumSoftness(FGlobalIllumSoftness);
    c->SetShadowStrength(FShadowStrength);
    c->SetReflectionStrength(FReflectionStrength);
    c->SetFXAA(FXAASteps);
  }
}

void TQuorvelViewport::SetColor(TAlphaColor Value) {
  FFill = Value;
  if (FRenderer) FRenderer->SetColor(TAlphaColorF(Value));
  Repaint();
}

bool TQuorvelViewport::GetSmooth() {
  TQuorvelContext* ctx = AsEngine(GetContext());
  return ctx && !ctx->GetSmoothTargets().IsEmpty();
}

void TQuorvelViewport::SetSmooth(bool Value) {
  TQuorvelContext* ctx = AsEngine(GetContext());
  if (!ctx) return;
  ctx->SetSmoothMode(Value ? TSmoothSetting::Create() : TSmoothSetting{});
}

void TQuorvelViewport::SetHighRes(bool Value) {
  if (Value == FHighRes) return;
  FHighRes = Value;
  Resize();
}

void TQuorvelViewport::SetNearPlane(float Value) {
  FNearPlane = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFarPlane(float Value) {
  FFarPlane = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFog(bool Value) {
  FFog.Enabled = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFogMode(uint8_t Value) {
  FFog.Mode = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFogDensity(float Value) {
  FFog.Density = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFogStart(float Value) {
  FFog.FogStart = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFogEnd(float Value) {
  FFog.FogEnd = Value;
  UpdateRenderSettings();
}
void TQuorvelViewport::SetFogColorF(const TAlphaColorF& Value) {
  FFog.Color = Value;
  UpdateRenderSettings();
}

void TQuorvelViewport::SetSaturation(const TPoint3D& Value) {
  FSaturation = Value;
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetSaturation(FSaturation);
}

float TQuorvelViewport::GetSaturationValue(int32_t AIndex) const {
  switch (AIndex) {
    case 0: return FSaturation.X;
    case 1: return FSaturation.Y;
    case 2: return FSaturation.Z;
    default: return 0;
  }
}

void TQuorvelViewport::SetSaturationValue(int32_t AIndex, float AValue) {
  TPoint3D s = FSaturation;
  switch (AIndex) {
    case 0: s.X = AValue; break;
    case 1: s.Y = AValue; break;
    case 2: s.Z = AValue; break;
    default: return;
  }
  SetSaturation(s);
}

void TQuorvelViewport::SetEmissiveBlur(int32_t Value) {
  FEmissiveBlur = std::clamp(Value, 0, 15);
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetEmissiveBlur(FEmissiveBlur);
}
void TQuorvelViewport::SetGlobalIllumDetail(int32_t Value) {
  FGlobalIllumDetail = Value;  // the renderer clamps
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetGlobalIllumDetail(Value);
}
void TQuorvelViewport::SetGlobalIllumSoftness(float Value) {
  FGlobalIllumSoftness = std::clamp(Value, 0.0f, 5.0f);
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}
void TQuorvelViewport::SetShadowStrength(float Value) {
  FShadowStrength = std::clamp(Value, 0.0f, 10.0f);
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetShadowStrength(FShadowStrength);
}
void TQuorvelViewport::SetReflectionStrength(float Value) {
  FReflectionStrength = std::clamp(Value, 0.0f, 10.0f);
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetReflectionStrength(FReflectionStrength);
}
void TQuorvelViewport::SetFXAA(int32_t Value) {
  FXAASteps = std::clamp(Value, 0, 8);
  if (auto* c = dynamic_cast<TCompositeRenderer*>(FRenderer)) c->SetFXAA(FXAASteps);
}

void TQuorvelViewport::ApplyRenderSettings(TContext3D* AContext) {
  if (TQuorvelContext* ctx = AsEngine(AContext)) {
    ctx->SetNearPlane(FNearPlane);
    ctx->SetFarPlane(FFarPlane);
    ctx->SetFog(FFog);
  }
}

void TQuorvelViewport::UpdateRenderSettings() {
  TContext3D* ctx = GetContext();
  ApplyRenderSettings(ctx);
  if (FRenderer && FRenderer->GetSharedContext() && FRenderer->GetSharedContext() != ctx)
    ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TQuorvelViewport::UpdateSharedRenderSettings() {
  if (FRenderer && FRenderer->GetSharedContext()) ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TQuorvelViewport::ApplyLightSettings(TContext3D* AContext) {
  TQuorvelContext* ctx = AsEngine(AContext);
  if (!ctx) return;
  ctx->ClearLights();
  const auto add = [ctx](TControl3D& ALight) {
    if (auto* ql = dynamic_cast<TQuorvelLight*>(&ALight))
      ctx->AddLight(ql->GetLightDescriptionEx());
    else if (auto* light = dynamic_cast<TLight*>(&ALight))
      ctx->AddLight(light->GetLightDescription());
  };
  for (TLight* light : LiveLights()) add(*light);
  // A light a proxy shows lights the scene from the proxy's place.
  for (size_t i : FPlacedLights)
    if (i < FPlaced.size() && FPlaced[i].Control) TProxyObject::AskPlaced(FPlaced[i], add);
}

void TQuorvelViewport::UpdateLightSettings() {
  if (FRenderer) ApplyLightSettings(FRenderer->GetSharedContext());
}

std::vector<TWatched<TLight>>& TQuorvelViewport::LiveLights() {
  std::erase_if(FLights, [](const TWatched<TLight>& ALight) { return !ALight; });
  return FLights;
}

void TQuorvelViewport::RemoveLight(TLight* ALight) {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  auto it = std::find(FLights.begin(), FLights.end(), ALight);
  if (it != FLights.end()) FLights.erase(it);
}

void TQuorvelViewport::AddRenderPass(TObject* AController) {
  {
    Lock();
    auto unlock = Finally([&] { Unlock(); });
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end())
      FRenderPasses.push_back(AController);
  }
  UpdateRenderPasses();
}

void TQuorvelViewport::RemoveRenderPass(TObject* AController) {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  auto it = std::find(FRenderPasses.begin(), FRenderPasses.end(), AController);
  if (it != FRenderPasses.end()) FRenderPasses.erase(it);
}

// A pass's update may add, remove or free passes: walk a copy, and only what is still listed
// (a freed pass has left the list through its free notification).
void TQuorvelViewport::ForEachListedPass(const std::function<void(TQuorvelRenderPassController*)>& AStep) {
  const std::vector<TObject*> passes = FRenderPasses;
  for (TObject* pass : passes)
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), pass) != FRenderPasses.end())
      if (auto* controller = dynamic_cast<TQuorvelRenderPassController*>(pass)) AStep(controller);
}

void TQuorvelViewport::UpdateRenderPasses() {
  ForEachListedPass([](TQuorvelRenderPassController* APass) { APass->UpdateRenderPass(); });
}

void TQuorvelViewport::UpdateRenderPassesOnResize() {
  ForEachListedPass([](TQuorvelRenderPassController* APass) { APass->UpdateOnResize(); });
}

void TQuorvelViewport::CleanupRenderPasses(TObject* AController) {
  if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

// ---- cameras --------------------------------------------------------------------------------

TCamera* TQuorvelViewport::GetCurrentCamera() {
  if (FCamera == nullptr || FUsingDesignCamera || Designing()) return FDesignCamera;
  return FCamera;
}

void TQuorvelViewport::SetCamera(TCamera* Value) {
  if (Value == FCamera) return;
  // A viewport draws the objects under it only: through a camera placed in another scene it
  // would show its own (often empty) scene from a place in that other one.
  if (Value && Value->GetViewport() && Value->GetViewport() != static_cast<IViewport3D*>(this)) {
    const TFwObject* other = Value->GetViewport()->GetObject();
    throw EInvalidOperation(Format("camera \"%s\" lies in the scene of viewport \"%s\"; viewport \"%s\" can look "
                                   "only through a camera among its own 3D objects",
                                   {Value->GetName(), other ? other->GetName() : std::string(), GetName()}));
  }
  FCamera = Value == FDesignCamera ? nullptr : Value;
  FUpdateFrustum = true;
  if (GetContext() && !FUsingDesignCamera && !Designing()) {
    Repaint();
    UpdateEffects();
  }
}

void TQuorvelViewport::SetUsingDesignCamera(bool Value) {
  if (Value == FUsingDesignCamera) return;
  FUsingDesignCamera = Value;
  if (FDesignCameraX) {
    FDesignCameraX->SetViewport3D(Value ? this : nullptr);
    FDesignCameraX->SetEnabled(Value);
  }
  if (GetContext()) {
    Repaint();
    UpdateEffects();
  }
}

void TQuorvelViewport::SetEditMode(bool Value) {
  if (FEditMode) {
    SetUsingDesignCamera(FStoredUsingDesignCamera);
    FFrustumCulling = FStoredFrustumCulling;
  } else {
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    SetUsingDesignCamera(true);
    FFrustumCulling = false;
  }
  FEditMode = Value;
  for (TControl3D* c : {static_cast<TControl3D*>(FDesignCameraX), static_cast<TControl3D*>(FDesignCamera)}) {
    if (!c) continue;
    c->SetLocked(!FEditMode);
    c->SetDesignLocked(!FEditMode);
  }
  if (FDesignCameraX) {
    FDesignCameraX->SetViewport3D(FUsingDesignCamera ? this : nullptr);
    FDesignCameraX->SetEnabled(true);
  }
  Invalidate();
}

void TQuorvelViewport::ToggleEditMode() {
  SetEditMode(!FEditMode);
  Invalidate();
}

void TQuorvelViewport::ResetDesignCamera() {
  if (!FEditMode || !FDesignCameraX || !FDesignCamera) return;
  BeginUpdate();
  auto end = Finally([&] {
    EndUpdate();
    Invalidate();
  });
  FDesignCameraX->SetAbsolutePosition(TVector3D(0, 0, 0, 1));
  FDesignCameraX->ResetRotationAngle();
  FDesignCameraX->GetRotationAngle()->SetPoint({0, 0, 0});
  FDesignCamera->ResetRotationAngle();
  FDesignCamera->GetRotationAngle()->SetPoint({0, 0, 0});
  FDesignCamera->GetPosition()->SetPoint({0, -5, -20});
}

// ---- size, children, conversions --------------------------------------------------------------

float TQuorvelViewport::GetViewportScale() {
  IScene* scene = GetScene();
  return FHighRes && scene ? scene->GetSceneScale() : 1.0f;
}

void TQuorvelViewport::Resize() {
  TControl::Resize();
  // A read sets the size, the alignment and the scale one after another.
  if (GetComponentState().Contains(csLoading)) {
    FTargetsPending = true;
    return;
  }
  MakeTargets();
}

void TQuorvelViewport::Loaded() {
  TControl::Loaded();
  MakePendingTargets();
}

void TQuorvelViewport::MakeTargets() {
  FTargetsPending = false;
  const float scale = GetViewportScale();
  const int32_t w = int32_t(Round(double(GetWidth()) * scale)), h = int32_t(Round(double(GetHeight()) * scale));
  if (w < 1 || h < 1) {
    Log::d(Format("ERROR: Illegal viewport resize(%d, %d)", {w, h}));
    return;
  }
  FCurrentRenderer = nullptr;
  if (!FRenderer) RecreateRenderer();
  GRenderTargetMakes.Add();
  FRenderer->Resize(TPoint(w, h), scale);
  UpdateLightSettings();
  ApplyRenderSettings(FRenderer->GetSharedContext());
  FRenderer->Apply();
  if (FManualRendering && FFrameMade) {
    FreeAndNil(FLastFrame);
    FLastFrame = FBitmap;
    FBitmap = nullptr;
  } else {
    FreeAndNil(FBitmap);
  }
  FFrameMade = false;
  FBitmap = TQuorvelTextureBitmap::Create();
  FBitmap->BeginSetup();
  {
    auto done = Finally([&] { FBitmap->EndSetup(); });
    FBitmap->SetStyle({TTextureStyle::RenderTarget});
    FBitmap->SetComponents(TPixelFormatEx::RGBA8);
    FBitmap->SetFormat(TPixelFormatEx::BGRA);
    FBitmap->SetDataType(TQuorvelTextureDataType::dtUnsignedByte);
    FBitmap->SetSize(w, h);
    FBitmap->SetBitmapScale(scale);
  }
  UpdateRenderPassesOnResize();
  ResizeEffectContext();
  Invalidate();
}

TBitmap* TQuorvelViewport::GetFrameBitmap() const { return FBitmap; }

TBitmap* TQuorvelViewport::ShownFrame() const { return !FFrameMade && FLastFrame ? FLastFrame : FBitmap; }

void TQuorvelViewport::ResizeEffectContext() {
  TRenderer* r = GetCurrentRenderer();
  int32_t w = 0, h = 0;
  if (r && r->GetCompositeTexture()) {
    w = r->GetCompositeTexture()->GetWidth();
    h = r->GetCompositeTexture()->GetHeight();
  }
  TFilterManager::ResetContexts();
  TFilterManager::ResizeContext(w, h);
}

void TQuorvelViewport::DoScaleChanged() { Resize(); }

void TQuorvelViewport::DoAddObject(TFwObject* AObject) {
  TControl::DoAddObject(AObject);
  PickGeometryChanged();
  if (auto* c3 = dynamic_cast<TControl3D*>(AObject)) {
    c3->SetNewViewport(this);
    // The list a rebuild would make of the children gains the last child at its end (a sky
    // box at its front): filling a viewport then costs one step per object, not its square.
    const std::vector<TFwObject*>& children = Children();
    if (FRenderingListFlat && GetUpdateCount() == 0 && !children.empty() && children.back() == AObject) {
      Lock();
      auto unlock = Finally([&] { Unlock(); });
      AddToRenderingList(c3);
    } else {
      FRenderingListStale = true;
    }
    if (Designing())
      if (auto* cam = dynamic_cast<TCamera*>(AObject); cam && cam->GetTag() != kDesignTag) SetCamera(cam);
  }
}

void TQuorvelViewport::DoRemoveObject(TFwObject* AObject) {
  TControl::DoRemoveObject(AObject);
  // The pick entries compare children by address: one freed and another made at its address
  // must not pass for it.
  PickGeometryChanged();
  if (auto* c3 = dynamic_cast<TControl3D*>(AObject)) {
    c3->SetNewViewport(nullptr);
    // The child leaves the list as a rebuild would leave it out: its entry is left a hole. A
    // freed child's entry reads null already; one that stays is searched for from the end
    // (emptying a viewport runs last first).
    bool dropped = false;
    if (FRenderingListFlat) {
      Lock();
      auto unlock = Finally([&] { Unlock(); });
      if (c3->GetComponentState().Contains(csDestroying)) {
        dropped = true;
      } else {
        for (size_t i = FRenderingList.size(); i-- > 0;) {
          GRenderingListRemovalSteps.Add();
          if (FRenderingList[i].get() != c3) continue;
          FRenderingList[i] = nullptr;
          dropped = true;
          break;
        }
      }
      if (dropped && ++FRenderingListHoles * 2 > FRenderingList.size()) CloseRenderingListHoles();
    }
    if (!dropped) {
      // A freed child's entry reads null already; one that stays leaves at once, in case the
      // list is read before it can be made again.
      if (!c3->GetComponentState().Contains(csDestroying)) {
        auto it = std::find(FRenderingList.begin(), FRenderingList.end(), c3);
        if (it != FRenderingList.end()) FRenderingList.erase(it);
      }
      FRenderingListStale = true;
    }
    Repaint();
  }
}

TMatrix3D TQuorvelViewport::ViewProjection(TCamera* ACamera) {
  // From the camera and the viewport's size as the next frame will set them, not from what the
  // last frame left in the context (nothing before the first frame).
  TContext3D* ctx = GetContext();
  const float h = GetHeight();
  const float aspect = h > 0 ? GetWidth() / h : 1.0f;
  const TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(
      float(ACamera->GetAngleOfView() * std::numbers::pi / 180.0), aspect, ctx ? ctx->ProjectionNearPlane() : 1.0f,
      ctx ? ctx->ProjectionFarPlane() : 1000.0f, false);
  return ACamera->GetCameraMatrix() * projection;
}

TPoint3D TQuorvelViewport::ScreenToWorld(const TPointF& APoint2D) {
  TCamera* cam = GetCurrentCamera();
  if (!cam) return {};
  if (cam->GetProjection() == TProjection::Screen) {
    TQuorvelContext* ctx = AsEngine(GetContext());
    return ctx ? ctx->ScreenToWorld(APoint2D, TProjection::Screen) : TPoint3D();
  }
  const float w = GetWidth(), h = GetHeight();
  const float nx = w > 0 ? 2 * APoint2D.X / w - 1 : 0;
  const float ny = h > 0 ? 1 - 2 * APoint2D.Y / h : 0;
  TVector3D far = TVector3D(nx, ny, 1, 1) * ViewProjection(cam).Inverse();
  if (std::fabs(far.W) >= 1e-12f) far = TVector3D(far.X / far.W, far.Y / far.W, far.Z / far.W, 1);
  const TPoint3D start = cam->GetCameraMatrix().EyePosition();
  const TPoint3D dir = (TPoint3D(far.X, far.Y, far.Z) - start).Normalize();
  return start + dir * start.Length();
}

TPointF TQuorvelViewport::WorldToScreen(const TPoint3D& APoint3D) {
  TCamera* cam = GetCurrentCamera();
  if (!cam) return {};
  if (cam->GetProjection() == TProjection::Screen) {
    TQuorvelContext* ctx = AsEngine(GetContext());
    if (!ctx) return {};
    const TPoint3D p = ctx->WorldToScreen(TProjection::Screen, APoint3D);
    return {p.X, p.Y};
  }
  TVector3D v = TVector3D(APoint3D, 1) * ViewProjection(cam);
  if (std::fabs(v.W) >= 1e-12f) v = TVector3D(v.X / v.W, v.Y / v.W, v.Z / v.W, 1);
  return {(v.X + 1) / 2 * GetWidth(), (1 - v.Y) / 2 * GetHeight()};
}

TMaterialSource* TQuorvelViewport::GetDefaultMaterialSource() {
  if (!FDefaultMaterial) FDefaultMaterial.reset(New<TQuorvelDefaultMaterialSource>(nullptr));
  return FDefaultMaterial.get();
}

TBitmap* TQuorvelViewport::MakeScreenshot() {
  Lock();
  auto unlock = Finally([&] { Unlock(); });
  IScene* scene = GetScene();
  const float scale = scene ? scene->GetSceneScale() : 1.0f;
  TRectF r(0, 0, GetWidth() * scale, GetHeight() * scale);
  const float m = float(TCanvas::GetAttribute(TCanvasAttribute::MaxBitmapSize));
  r = r.PlaceInto(TRectF(0, 0, m, m));
  // PlaceInto centres the rectangle in the square; drawn there, the picture would miss the
  // screenshot's own bounds (an empty screenshot). Drawn at its origin it fills them.
  r.Offset(-r.Left, -r.Top);
  TOwned<TBitmap> bmp(New<TBitmap>());
  bmp->SetSize(int32_t(Round(r.Width())), int32_t(Round(r.Height())));
  bmp->SetBitmapScale(scale);
  bmp->Clear(TAlphaColor(0));
  TBitmap* shown = ShownFrame();
  if (shown && bmp->GetWidth() > 0 && bmp->GetHeight() > 0) {
    TBitmapCanvas canvas(bmp.get());
    if (canvas.BeginScene()) {
      auto end = Finally([&] { canvas.EndScene(); });
      // The canvas scales logical units by the bitmap's scale: the whole frame goes into the
      // screenshot's logical rectangle, so the scale applies once.
      const TRectF logical(0, 0, r.Width() / scale, r.Height() / scale);
      canvas.DrawBitmap(shown, TRectF(0, 0, shown->GetWidth(), shown->GetHeight()), logical, 1, false);
    }
  }
  return bmp.release();
}

TFwObject* FindParentOfClass(TFwObject* AObject, const TClass* AClass) {
  for (TFwObject* p = AObject ? AObject->GetParent() : nullptr; p; p = p->GetParent())
    if (p->InheritsFrom(AClass)) return p;
  return nullptr;
}

TFwObject* FindParentViewport(TFwObject* AObject) {
  return FindParentOfClass(AObject, TQuorvelViewport::StaticClass());
}


namespace {

void InitViewportUnit() {
  RegisterClasses({TQuorvelViewport::StaticClass()});
  RegisterContextOpenGLWindows();
}

void FinViewportUnit() { UnRegisterClasses({TQuorvelViewport::StaticClass()}); }

const TUnitRegistration ViewportUnit{{"Quorvel.Viewport", {"Quorvel.Context.GLES.Windows"}, &InitViewportUnit, &FinViewportUnit}};

}  // namespace

}  // namespace quorvel
