/*
 * Links a render-pass controller to a viewport, gives it a renderer (owned, or lent by another
 * object) and registers a TRenderPass entry for it in the pass registry of the context shared by
 * the viewport's main pass renderer. The entry's begin and end handlers call back into the
 * controller, which saves and restores camera state, runs the user's setup and render events, and
 * swaps the viewport's current renderer between BeginRenderPassRendering and
 * EndRenderPassRendering. FContextGeneration rises each time the renderer gets a new context, and
 * FEntryGeneration records the generation an entry was made for; a mismatch makes the entry be
 * rebuilt. For RectToFBO passes it draws one textured rectangle with the pass material. It also
 * computes view, projection and texture matrices, and keeps allowed and ignored control lists that
 * filter what the pass draws.
 */
#include "lib/passes/Controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/context/ContextTexturing.h"
#include "lib/passes/PassShaders.h"
#include "lib/scene/ControlComponents.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelController, "Quorvel.Controller")
void TQuorvelController::Register(ClassBuilder<TQuorvelController>& b) {
  b.Prop("Enabled", &Self::GetEnabled, &Self::SetEnabled);
}
FW_CLASS_IMPL(TQuorvelRenderPassMaterial, "Quorvel.Controller")
FW_CLASS_NO_MEMBERS(TQuorvelRenderPassMaterial)
FW_CLASS_IMPL(TQuorvelRenderPassMaterialSource, "Quorvel.Controller")
FW_CLASS_NO_MEMBERS(TQuorvelRenderPassMaterialSource)
FW_CLASS_IMPL(TQuorvelManagedControl, "Quorvel.Controller")
void TQuorvelManagedControl::Register(ClassBuilder<TQuorvelManagedControl>& b) {
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("Control", &Self::GetControl, &Self::SetControl);
}
FW_CLASS_IMPL(TQuorvelManagedControls, "Quorvel.Controller")
FW_CLASS_NO_MEMBERS(TQuorvelManagedControls)
FW_CLASS_IMPL(TQuorvelRenderPassController, "Quorvel.Controller")
void TQuorvelRenderPassController::Register(ClassBuilder<TQuorvelRenderPassController>& b) {
  // OutputTexture is registered with a getter only, so it is read-only; the lambda casts away
  // const because GetOutputTexture is not const.
  b.Prop("Id", &Self::GetId, &Self::SetId)
      .Prop("_Type", &Self::GetType, &Self::SetType)
      .Prop("Method", &Self::GetMethod, &Self::SetMethod)
      .Prop("RenderProc", &Self::GetRenderProc, &Self::SetRenderProc)
      .Prop("Viewport", &Self::GetViewport, &Self::SetViewport)
      .Prop("OutputTexture", [](const Self* s) { return const_cast<Self*>(s)->GetOutputTexture(); })
      .Prop("Iterations", &Self::GetIterations, &Self::SetIterations)
      // Read without the width getter's renderer resize: writing a form changes nothing.
      .Prop("ViewportWidth", [](const Self* s) { return s->GetViewportSize().X; },
            [](Self* s, int32_t v) { s->SetViewportWidth(v); })
      .Prop("ViewportHeight", [](const Self* s) { return s->GetViewportSize().Y; },
            [](Self* s, int32_t v) { s->SetViewportHeight(v); })
      .Prop("OverwriteViewportSize", &Self::GetOverwriteViewportSize, &Self::SetOverwriteViewportSize)
      .Prop("ScaleViewportSize", &Self::GetScaleViewportSize, &Self::SetScaleViewportSize)
      .Prop("ViewportScale", &Self::GetViewportScale, &Self::SetViewportScale)
      .Prop("OverwriteColor", &Self::GetOverwriteColor, &Self::SetOverwriteColor)
      .Prop("BackgroundColor", &Self::GetBackgroundColor, &Self::SetBackgroundColor)
      .Prop("AllowedControls", [](const Self* s) { return const_cast<Self*>(s)->GetAllowedControls(); },
            &Self::SetAllowedControls)
      .Prop("IgnoredControls", [](const Self* s) { return const_cast<Self*>(s)->GetIgnoredControls(); },
            &Self::SetIgnoredControls)
      .Prop("OnBeginSetup", [](const Self* s) { return s->OnBeginSetup; },
            [](Self* s, const TRenderPassEvent& e) { s->OnBeginSetup = e; })
      .Prop("OnEndSetup", [](const Self* s) { return s->OnEndSetup; },
            [](Self* s, const TRenderPassEvent& e) { s->OnEndSetup = e; })
      .Prop("OnBeginRender", [](const Self* s) { return s->OnBeginRender; },
            [](Self* s, const TRenderPassEvent& e) { s->OnBeginRender = e; })
      .Prop("OnEndRender", [](const Self* s) { return s->OnEndRender; },
            [](Self* s, const TRenderPassEvent& e) { s->OnEndRender = e; });
}

namespace {

// Scales each axis by 0.5 and offsets it by 0.5 through the last row, so a coordinate of -1 maps
// to 0 and 1 maps to 1; GetTextureMatrix appends it when bias is requested.
const TMatrix3D kBiasMatrix{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};

// Design-time checks make the drawing code return quietly instead of throwing.
bool IsDesigning(const TComponent* AComponent) { return AComponent->GetComponentState().Contains(csDesigning); }

}  // namespace

// ---- TQuorvelController ---------------------------------------------------------------------

TQuorvelController::TQuorvelController(TComponent* AOwner) : TFwObject(AOwner) {}

// ---- materials ------------------------------------------------------------------------------

void TQuorvelRenderPassMaterial::DoApply(TContext3D* AContext) {
  // The same vertex and pixel shader pair is passed to SharePassShaders before the base material
  // applies them and to RememberPassShaders afterwards.
  SharePassShaders({FVertexShader, FPixelShader});
  TCustomMaterial::DoApply(AContext);
  RememberPassShaders({FVertexShader, FPixelShader});
}

void TQuorvelRenderPassMaterial::BeforeDestruction() {
  // Shaders are released and both fields nulled before the base destruction runs, so the base
  // cleanup no longer sees them.
  ReleasePassShaders(this);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  TCustomMaterial::BeforeDestruction();
}

TTexture* TQuorvelRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) {
  // A context that is not an engine context raises EInvalidCast before any other check, even when
  // there is no source.
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  if (!ctx) throw EInvalidCast("Invalid class typecast");
  if (!FSource || !FSource->GetOwnerPass()) return nullptr;
  TQuorvelRenderPassController* pass = FSource->GetOwnerPass();
  // With a viewport, the texture comes from the pass's previous renderer, or else from the
  // viewport's main pass renderer; without one, it is the context's current texture.
  if (TQuorvelViewport* viewport = pass->GetViewport()) {
    TRenderer* renderer = pass->GetPreviousRenderer();
    if (!renderer) renderer = viewport->GetMainPassRenderer();
    if (!renderer) return nullptr;
    // A renderer that has an attached renderer (set by a Post pass in EndRenderPassRendering)
    // hands out the attached one's composite texture, so a following pass reads the post pass
    // output.
    TRenderer* source = renderer->GetAttachedRenderer() ? renderer->GetAttachedRenderer() : renderer;
    return source->GetCompositeTexture() ? source->GetCompositeTexture()->GetTexture() : nullptr;
  }
  return ctx->GetCurrentTexture();
}

TQuorvelRenderPassMaterialSource::TQuorvelRenderPassMaterialSource(TQuorvelRenderPassController* AOwnerPass)
    : TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {
  // When the input pass is freed the watched pointer drops it, and the change is announced as
  // SetInputPass would announce it.
  FInputPass.OnFree([this](TObject*) { DoPassesChanged(this); });
}

void TQuorvelRenderPassMaterialSource::SetInputPass(TQuorvelRenderPassController* Value) {
  // Setting the same pass again returns early, so DoPassesChanged fires only on a real change.
  if (Value == FInputPass) return;
  FInputPass = Value;
  DoPassesChanged(this);
}

// ---- managed controls -----------------------------------------------------------------------

void TQuorvelManagedControl::AssignTo(TPersistent* Dest) {
  // Between two managed-control items only the control is copied; any other type falls back to the
  // collection item's default assignment.
  if (auto* other = dynamic_cast<TQuorvelManagedControl*>(Dest)) {
    other->SetControl(FControl);
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

void TQuorvelManagedControl::Notification(TComponent* AComponent, TOperation Operation) {
  // The item stays in its collection with a null control; IndexOf(nullptr) will then match it.
  if (Operation == opRemove && AComponent == FControl) FControl = nullptr;
}

TQuorvelManagedControls::TQuorvelManagedControls(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TQuorvelManagedControl::StaticClass()) {}

int TQuorvelManagedControls::IndexOf(const TControl3D* ACtrl) const {
  // Linear search that returns the first match, or -1 when no item holds the control.
  for (int i = 0; i < GetCount(); ++i)
    if (Item(i)->GetControl() == ACtrl) return i;
  return -1;
}

TQuorvelManagedControl* TQuorvelManagedControls::GetManagedControl(const TControl3D* ACtrl) const {
  const int i = IndexOf(ACtrl);
  return i >= 0 ? Item(i) : nullptr;
}

void TQuorvelManagedControls::Remove(const TControl3D* ACtrl) {
  const int i = IndexOf(ACtrl);
  if (i >= 0) Delete(i);
}

void TQuorvelManagedControls::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation != opRemove) return;
  // Each item decides for itself whether the removed component is its control.
  for (int i = 0; i < GetCount(); ++i) Item(i)->Notification(AComponent, Operation);
}

// ---- TQuorvelRenderPassController: construction ---------------------------------------------

TQuorvelRenderPassController::TQuorvelRenderPassController(TComponent* AOwner, const std::string& AId)
    : TQuorvelController(AOwner),
      FId(AId),
      FUnnamedId("_Unnamed_" + std::to_string(uint64_t(reinterpret_cast<uintptr_t>(this)))) {
  // The viewport's free ends the link as SetViewport(nil) does; while the pass is being freed
  // there is nothing to end.
  FViewport.OnFree([this](TObject*) {
    // While the controller is being destroyed, BeforeDestruction already unlinks the viewport, so
    // the handler does nothing then.
    if (!GetComponentState().Contains(csDestroying)) SetViewport(nullptr);
  });
  // A lender frees its renderer: the pass is left without one, and its entry, made on that
  // renderer's context, goes.
  FLentRenderer.OnFree([this](TObject* ARenderer) {
    // Every lent renderer is watched, but only the one still in use matters; Release drops it
    // without freeing, since it was borrowed.
    if (FRenderer.get() != ARenderer) return;
    FRenderer.Release();
    // The generation bump marks the existing entry as stale, because it was made on the freed
    // renderer's context.
    ++FContextGeneration;
    UnregisterViewportRenderPass(RegistryId(), RegistryId());
  });
}

TQuorvelRenderPassController::~TQuorvelRenderPassController() = default;

void TQuorvelRenderPassController::AfterConstruction() {
  // The base construction completes before set-up, so SetupRenderPass sees a fully built object.
  TQuorvelController::AfterConstruction();
  SetupRenderPass();
}

void TQuorvelRenderPassController::SetupRenderPass() {
  // Order matters: InitializeRenderPass links the viewport that CreateRenderer needs,
  // ResetRenderer then rebuilds the new renderer, and the matrices are invalidated afterwards.
  InitializeRenderPass();
  CreateRenderer();
  ResetRenderer();
  InvalidateMatrices();
  FTextureMatrix = TMatrix3D::Identity();
  FBiasMatrix = kBiasMatrix;
  CreateAllowedControls();
  CreateIgnoredControls();
}

// Defaults for a new pass: a Pre pass drawing a render list, forward renderer, one iteration.
void TQuorvelRenderPassController::InitializeRenderPass() {
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FBlendings = TBlendSettings{};
  FRendererType = TRendererType::ForwardRenderer;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FIterations = 1;
  // This only links the viewport that FindViewport finds; the pass is added to the viewport's list
  // only by SetViewport or Loaded.
  LinkViewport(FindViewport());
}

void TQuorvelRenderPassController::BeforeDestruction() {
  // Disabling first stops the pass from running during teardown, and unlinking the viewport then
  // removes its registry entry while the viewport can still be reached.
  SetEnabled(false);
  Quietly("render pass registration", [&] { SetViewport(nullptr); });
  // Each owned object is freed quietly, so one failure does not stop the rest or the base
  // destruction.
  FreeQuietlyAndNil(FIgnoredControls, "ignored controls");
  FreeQuietlyAndNil(FAllowedControls, "allowed controls");
  FreeQuietlyAndNil(FRenderer, "pass renderer");
  FreeQuietlyAndNil(FRectVBuffer, "rectangle vertices");
  FreeQuietlyAndNil(FRectIBuffer, "rectangle indices");
  TQuorvelController::BeforeDestruction();
}

void TQuorvelRenderPassController::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorvelController::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Both lists hear removals so that items pointing at a freed control are cleared.
  if (FAllowedControls) FAllowedControls->Notification(AComponent, Operation);
  if (FIgnoredControls) FIgnoredControls->Notification(AComponent, Operation);
}

void TQuorvelRenderPassController::Loaded() {
  TQuorvelController::Loaded();
  // FViewportReadUnset is set only when a form read an explicit nil viewport; std::exchange
  // consumes it, so it affects one load only.
  const bool unset = std::exchange(FViewportReadUnset, false);
  // An explicit nil skips the FindViewport fallback: a form that wrote Viewport = nil loads
  // unlinked instead of attaching to the nearest viewport.
  TQuorvelViewport* viewport = FViewport ? FViewport.get() : unset ? nullptr : FindViewport();
  if (!viewport) return;
  const std::vector<TObject*>& listed = viewport->GetRenderPasses();
  // A viewport that was linked while reading but does not yet list the pass registers it now
  // through SetViewport.
  if (std::find(listed.begin(), listed.end(), this) == listed.end()) SetViewport(viewport);
}

void TQuorvelRenderPassController::DefineProperties(TFiler* Filer) {
  TQuorvelController::DefineProperties(Filer);
  // Only the writer: the published property reads the line (a reference or nil).
  if (!dynamic_cast<TWriter*>(Filer)) return;
  // Written only when no viewport is linked but one would be found, so loading the form does not
  // link it automatically; reading is a no-op because the published Viewport property reads the
  // line.
  Filer->DefineProperty(
      "Viewport", [](TReader*) {}, [](TWriter* w) { w->WriteIdent("nil"); }, !FViewport && FindViewport());
}

void TQuorvelRenderPassController::SetName(const std::string& NewName) {
  TQuorvelController::SetName(NewName);
  // At design time the id follows the component name.
  if (IsDesigning(this)) SetId(NewName);
}

// ---- viewport and registration ----------------------------------------------------------------

TQuorvelViewport* TQuorvelRenderPassController::FindViewport() {
  return dynamic_cast<TQuorvelViewport*>(quorvel::FindViewport(this));
}

void TQuorvelRenderPassController::LinkViewport(TQuorvelViewport* AViewport) {
  // Unlike SetViewport, this only links: it does not add the pass to the viewport, unregister
  // entries or resize the renderer, and it overwrites the stored size and scale.
  if (!AViewport) return;
  FViewport = AViewport;
  FViewport->FreeNotification(this);
  FViewportSize = TPoint(int32_t(Round(AViewport->GetWidth())), int32_t(Round(AViewport->GetHeight())));
  FViewportScale = AViewport->GetViewportScale();
}

void TQuorvelRenderPassController::SetViewport(TQuorvelViewport* Value) {
  // The old viewport is left and the entry unregistered while FViewport and FRegistry still point
  // at the old ones; FRegistry is cleared only afterwards.
  if (FViewport && Value != FViewport) FViewport->RemoveRenderPass(this);
  // This runs even when Value is the current viewport, so re-setting the same viewport drops the
  // entry and lets the viewport register it again.
  UnregisterViewportRenderPass(RegistryId(), RegistryId());
  if (FViewport && Value != FViewport) FViewport->RemoveFreeNotification(this);
  FViewport = Value;
  FRegistry = nullptr;
  if (!Value) {
    // A nil read from a form is remembered for Loaded.
    if (GetComponentState().Contains(csReading)) FViewportReadUnset = true;
    return;
  }
  Value->FreeNotification(this);
  // Only what the pass lacks comes from the viewport: a size read from a form without its
  // scale line (or a scale without size lines) stays.
  const TPoint size = FViewportSize;
  const float scale = FViewportScale;
  // Example: a form gave size 0x0 and scale 1.5; LinkViewport takes both from the viewport, then
  // the scale is put back to 1.5 while the size stays the viewport's.
  if (size.X == 0 || size.Y == 0 || scale == 0) {
    LinkViewport(Value);
    if (size.X != 0 && size.Y != 0) FViewportSize = size;
    if (scale != 0) FViewportScale = scale;
  }
  // CreateRenderer needs FViewport, which is set only a few lines above.
  if (!FRenderer) CreateRenderer();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
  ResetRenderer();
  // Added to the viewport last, once the renderer exists and has its size.
  Value->AddRenderPass(this);
}

void TQuorvelRenderPassController::SetId(const std::string& Value) {
  // The old registry id is taken before FId changes, so the entry under the old name can still be
  // found.
  const std::string old = RegistryId();
  FId = Value;
  // Entries are dropped only when the registry id actually changes; the viewport's update then
  // runs in either case.
  if (old != RegistryId()) UnregisterViewportRenderPass(old, RegistryId());
  if (FViewport) FViewport->UpdateRenderPasses();
}

void TQuorvelRenderPassController::SetType(TRenderPassType Value) {
  FType = Value;
  if (FViewport) FViewport->UpdateRenderPasses();
}

void TQuorvelRenderPassController::UnregisterRenderPass(TContext3D* AContext, const std::string& AOldId,
                                                        const std::string& ANewId) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(AContext);
  // A context that is not an engine context, or that has no registry, leaves nothing to remove.
  if (!ctx || !ctx->GetRenderPasses()) return;
  RemoveOwnEntries(ctx->GetRenderPasses(), AOldId, ANewId);
}

void TQuorvelRenderPassController::RemoveOwnEntries(TRenderPasses* ARegistry, const std::string& AOldId,
                                                    const std::string& ANewId) {
  // Only this controller's entries: another pass may hold the new id. While this controller
  // is being freed its entries already answer no controller.
  for (const std::string& id : {AOldId, ANewId}) {
    TRenderPass* pass = ARegistry->Find(id);
    // An entry with a null controller is an orphan and is removed too; an entry of another
    // controller under either id stays. With equal ids the second round finds nothing of this
    // controller's left.
    if (pass && (pass->GetController() == this || !pass->GetController())) ARegistry->Remove(id);
  }
}

void TQuorvelRenderPassController::UnregisterViewportRenderPass(const std::string& AOldId,
                                                                const std::string& ANewId) {
  // The registry the entry went into: while a pass draws the viewport answers that pass's
  // context, and a viewport's renderer made again has a registry without the entry.
  if (TRenderPasses* registry = FRegistry) {
    RemoveOwnEntries(registry, AOldId, ANewId);
    return;
  }
  if (FViewport) UnregisterRenderPass(RegistryContext(), AOldId, ANewId);
}

TContext3D* TQuorvelRenderPassController::RegistryContext() const {
  // The registry lives on the context shared by the viewport's main pass renderer, not on this
  // pass's own renderer context; without a viewport or main renderer this is null.
  TRenderer* main = FViewport ? FViewport->GetMainPassRenderer() : nullptr;
  return main ? main->GetSharedContext() : nullptr;
}

void TQuorvelRenderPassController::ConfigureInstance(TRenderPass* APass) {
  // The handlers capture this, so an entry must not outlive its controller; teardown and
  // UpdateRenderPass remove entries for that reason.
  APass->SetId(RegistryId());
  APass->SetPassType(FType);
  APass->SetMethod(FMethod);
  APass->FOnBeginRendering = [this](TContext3D* c, int32_t n, TRenderPass* p) { DoOnBeginRendering(c, n, p); };
  APass->FOnEndRendering = [this](TContext3D* c, int32_t n, TRenderPass* p) { DoOnEndRendering(c, n, p); };
}

void TQuorvelRenderPassController::UpdateRenderPass() {
  // A pass without a viewport links the one FindViewport finds, and stops if there is none.
  if (!FViewport) {
    TQuorvelViewport* viewport = FindViewport();
    if (!viewport) return;
    SetViewport(viewport);
  }
  auto* ctx = dynamic_cast<TQuorvelContext*>(RegistryContext());
  // Registration needs the registry context, its registry and the pass's own renderer context;
  // internal passes are never registered.
  if (!ctx || !ctx->GetRenderPasses() || !RendererContext()) return;
  if (IsInternalRenderPass()) return;
  const std::string id = RegistryId();
  TRenderPasses* passes = ctx->GetRenderPasses();
  // An entry left in another registry (the viewport's renderer was made again) goes first.
  if (FRegistry && FRegistry.get() != passes) UnregisterViewportRenderPass(id, id);
  FRegistry = passes;
  TRenderPass* pass = passes->Find(id);
  // An entry whose controller is gone belongs to nobody.
  if (pass && !pass->GetController()) {
    passes->Remove(id);
    pass = nullptr;
  }
  // The entry of another pass under the same id stays that pass's: its run handlers would
  // otherwise call this one, and call freed memory once this one is gone.
  if (pass && pass->GetController() != this) {
    Log::d(Format("<WARNING> %s - render pass id \"%s\" is taken by another pass, not registered",
                  {ClassName(), id}));
    return;
  }
  // A renderer made again (a new size) has a new context: the instance made for the old one
  // would draw on a freed context.
  if (pass && (FEntryGeneration != FContextGeneration || pass->GetContext() != RendererContext())) {
    passes->Remove(id);
    pass = nullptr;
  }
  if (!pass) {
    // The entry draws on the pass's own renderer context, while it is listed in the registry of
    // the main renderer's shared context.
    pass = New<TRenderPass>(RendererContext(), this);
    pass->SetId(id);
    passes->Add(pass);
    FEntryGeneration = FContextGeneration;
    // Intermediate passes are also handed to the context, only when the entry is made, so one is
    // not added twice.
    if (FType == TRenderPassType::Intermediate) ctx->AddIntermediatePass(pass);
  }
  // Handlers and settings are refreshed on every update, including for an entry that is kept.
  ConfigureInstance(pass);
  ConfigureRenderPass(pass);
}

void TQuorvelRenderPassController::RenewRenderPass() {
  // Nothing to renew when the entry already matches the current context generation.
  if (!FViewport || IsInternalRenderPass() || FEntryGeneration == FContextGeneration) return;
  // Only a pass that is registered: one merely linked (built under a viewport) waits for
  // the viewport to add it.
  const std::vector<TObject*>& listed = FViewport->GetRenderPasses();
  bool registered = std::find(listed.begin(), listed.end(), this) != listed.end();
  if (!registered)
    if (auto* ctx = dynamic_cast<TQuorvelContext*>(RegistryContext()); ctx && ctx->GetRenderPasses())
      if (TRenderPass* pass = ctx->GetRenderPasses()->Find(RegistryId())) registered = pass->GetController() == this;
  if (registered) UpdateRenderPass();
}

TRenderPass* TQuorvelRenderPassController::CreateRenderPassInstance(TContext3D* /*AContext*/) {
  // The given context is ignored; the instance is made on the pass's own renderer context and is
  // not added to any registry. Without a renderer the result is null.
  TContext3D* ctx = RendererContext();
  if (!ctx) return nullptr;
  TRenderPass* pass = New<TRenderPass>(ctx, this);
  ConfigureInstance(pass);
  return pass;
}

void TQuorvelRenderPassController::UpdateOnResize() {
  InvalidateMatrices();
  if (!FViewport) return;
  // A pass with a size of its own (a shadow map, an environment map) keeps it.
  if (!FOverwriteViewportSize)
    FViewportSize = TPoint(int32_t(Round(FViewport->GetWidth())), int32_t(Round(FViewport->GetHeight())));
  FViewportScale = FViewport->GetViewportScale();
  ResetRenderer();
}

// ---- renderer -------------------------------------------------------------------------------

TContext3D* TQuorvelRenderPassController::RendererContext() const {
  return FRenderer ? FRenderer->GetSharedContext() : nullptr;
}

void TQuorvelRenderPassController::DropRenderer() {
  // Cleared first so the lent renderer's free handler no longer reacts to it.
  FLentRenderer = nullptr;
  // An owned renderer replaced mid-draw is kept alive in FRetiredRenderers until
  // EndRenderPassRendering, because its context may still be bound; a borrowed one is only let go.
  if (FDrawing && FRenderer.Owns())
    FRetiredRenderers.emplace_back(FRenderer.Release());
  else
    FRenderer.Reset();
}

void TQuorvelRenderPassController::CreateRenderer() {
  // Without a viewport no renderer is made, and FRenderer stays as it was.
  if (!FViewport) return;
  if (FRenderer.Owns()) DropRenderer();
  // The renderer asks for a composite texture each time it makes a new context.
  auto callback = [this](TObject* ASender, TPoint ASize, float AScale, TQuorvelTextureBitmap*& ATexture) {
    // Runs each time the renderer makes a new context, so the generation tracks context changes
    // that UpdateRenderPass and RenewRenderPass compare against.
    ++FContextGeneration;
    DoOnCreateCompositeTexture(ASender, ASize, AScale, ATexture);
  };
  switch (FRendererType) {
    case TRendererType::ForwardRenderer:
      FRenderer.ResetOwned(New<TForwardRenderer>(FId, this, FRendererFlags, callback));
      break;
    case TRendererType::LegacyRenderer:
      FRenderer.ResetOwned(New<TLegacyRenderer>(FId, this, FRendererFlags, callback));
      break;
    default:
      // Any other renderer type throws, which leaves the pass without a renderer if an owned one
      // was just dropped.
      throw Exception("renderer type not supported in render-pass " + FId);
  }
}

// Both assume a renderer exists; the callers here check FRenderer first.
void TQuorvelRenderPassController::ApplyRenderer() { FRenderer->Apply(); }
void TQuorvelRenderPassController::ResizeRenderer(const TPoint& ASize, float AScale) {
  FRenderer->Resize(ASize, AScale);
  // A resize may make a new context through the callback, so the entry is renewed right away.
  RenewRenderPass();
}

void TQuorvelRenderPassController::SetRenderer(TRenderer* Value) {
  // Handing in the current renderer does nothing; otherwise the old one is dropped and the new one
  // borrowed, never owned.
  if (Value == FRenderer.get()) return;
  DropRenderer();
  FRenderer.ResetBorrowed(Value);
  FLentRenderer = Value;
  // A borrowed renderer has a context of its own, so the existing entry is marked stale.
  ++FContextGeneration;
  RenewRenderPass();
}
void TQuorvelRenderPassController::SetRendererColor(const TAlphaColorF& AColor) { FRenderer->SetColor(AColor); }

void TQuorvelRenderPassController::RebuildRenderer(TContext3D* /*AContext*/, int32_t /*AWidth*/,
                                                   int32_t /*AHeight*/) {
  // Only an owned renderer, or none at all, is recreated; a borrowed renderer is kept and only
  // re-applied. The context and size parameters are not used.
  if (!FRenderer || FRenderer.Owns()) {
    DropRenderer();
    CreateRenderer();
  }
  if (FRenderer) ApplyRenderer();
  RenewRenderPass();
}

void TQuorvelRenderPassController::ResetRenderer() {
  if (!FViewport) return;
  // Only an existing renderer is reset and rebuilt; ResetRenderer never makes the first one.
  // Example: an 800x600 viewport at scale 1.5 computes 1200x900 for the rebuild call.
  if (FRenderer) FRenderer->Reset();
  if (FRenderer) {
    const float scale = FViewport->GetViewportScale();
    RebuildRenderer(RendererContext(), int32_t(Round(FViewport->GetWidth() * scale)),
                    int32_t(Round(FViewport->GetHeight() * scale)));
  }
}

void TQuorvelRenderPassController::SetRendererType(TRendererType Value) {
  FRendererType = Value;
  // A new type replaces an owned renderer straight away and renews the entry for the new context.
  if (FRenderer.Owns()) DropRenderer();
  CreateRenderer();
  RenewRenderPass();
}

TFrameBufferObject* TQuorvelRenderPassController::GetFBO() {
  return FRenderer ? FRenderer->GetDefaultFrameBuf() : nullptr;
}

TQuorvelTextureBitmap* TQuorvelRenderPassController::GetFBOTexture() {
  return FRenderer ? FRenderer->GetCompositeTexture() : nullptr;
}

// ---- material -------------------------------------------------------------------------------

void TQuorvelRenderPassController::SetInputPass(TQuorvelRenderPassController* APass) {
  // Without a material source the input pass is not stored anywhere, and GetInputPass then returns
  // null.
  if (FShader) FShader->SetInputPass(APass);
}

void TQuorvelRenderPassController::SetShader(TQuorvelRenderPassMaterialSource* Value) { FShader = Value; }

TQuorvelRenderPassController* TQuorvelRenderPassController::GetInputPass() const {
  return FShader ? FShader->GetInputPass() : nullptr;
}

// ---- run ------------------------------------------------------------------------------------

void TQuorvelRenderPassController::DoOnBeginRendering(TContext3D* /*AContext*/, int32_t ACount, TRenderPass* APass) {
  if (OnBeginRender && FRenderer) {
    // The handler may free this pass or its entry: the set-up is then not run.
    const TWatched<TQuorvelRenderPassController> self(this);
    const TWatched<TRenderPass> entry(APass);
    OnBeginRender(this, RendererContext(), ACount, APass);
    if (!self || !entry) return;
  }
  DoOnRenderPass(ACount, APass);
}

void TQuorvelRenderPassController::DoOnRenderPass(int32_t ACount, TRenderPass* APass) {
  // The view matrix is recomputed on its next request, and the context's camera and projection
  // matrices are saved before the user set-up can change them.
  FRecalcViewMatrix = true;
  TContext3D* ctx = RendererContext();
  if (!ctx) return;
  FPrevViewMatrix = ctx->GetCurrentCameraMatrix();
  FPrevProjMatrix = ctx->GetCurrentProjectionMatrix();
  // The background colour is applied before OnBeginSetup, so the handler may still change it.
  ApplyBackgroundColor();
  if (OnBeginSetup) OnBeginSetup(this, ctx, ACount, APass);
}

void TQuorvelRenderPassController::DoOnEndRendering(TContext3D* /*AContext*/, int32_t ACount, TRenderPass* APass) {
  {
    const TWatched<TQuorvelRenderPassController> self(this);
    const TWatched<TRenderPass> entry(APass);
    // End steps run in reverse of the begin steps: end set-up first, then the render handler,
    // which is skipped when the set-up step freed the controller or the entry.
    DoOnEndRenderPass(ACount, APass);
    if (!self || !entry) return;
  }
  if (OnEndRender && FRenderer) OnEndRender(this, RendererContext(), ACount, APass);
}

void TQuorvelRenderPassController::DoOnEndRenderPass(int32_t ACount, TRenderPass* APass) {
  if (OnEndSetup && FRenderer) OnEndSetup(this, RendererContext(), ACount, APass);
  FRecalcViewMatrix = true;
  // The camera matrix saved in DoOnRenderPass is restored after OnEndSetup.
  if (TContext3D* ctx = RendererContext()) ctx->SetCameraMatrix(FPrevViewMatrix);
}

void TQuorvelRenderPassController::BeginRenderPassRendering(TContext3D* /*AContext*/, TAlphaColor /*AFill*/,
                                                            float /*ADepth*/, uint32_t /*AStencil*/) {
  // Without a viewport or renderer context nothing begins and FDrawing stays false, so the
  // matching end call also returns early.
  if (!FViewport || !RendererContext()) return;
  // The viewport's current renderer is saved, to be restored and to receive this pass as attached
  // renderer in EndRenderPassRendering.
  FPreviousRenderer = FViewport->GetCurrentRenderer();
  FViewport->SetCurrentRenderer(FRenderer.get());
  FViewport->ApplyLightSettings(RendererContext());
  FDrawing = true;
  // The bound context is remembered so that unbinding uses it even if a handler swaps the renderer
  // meanwhile.
  FBoundContext = RendererContext();
  BindRenderer();
}

void TQuorvelRenderPassController::EndRenderPassRendering(TContext3D* /*AContext*/) {
  // A call without a successful begin does nothing.
  if (!FDrawing) return;
  FDrawing = false;
  // Renderers replaced while the pass drew go once it ended with the context it bound.
  auto retire = Finally([&] {
    FBoundContext = nullptr;
    std::vector<TOwned<TRenderer>> retired;
    retired.swap(FRetiredRenderers);
  });
  UnbindRenderer();
  if (FViewport) FViewport->SetCurrentRenderer(FPreviousRenderer);
  // A Post pass attaches its renderer to the one before it, so GetPreviousRenderTexture reads this
  // pass's output from there.
  if (FType == TRenderPassType::Post && FPreviousRenderer && FRenderer)
    FPreviousRenderer->SetAttachedRenderer(FRenderer.get());
}

void TQuorvelRenderPassController::BindRenderer() {
  if (auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext())) {
    ctx->BindDefaultBuffer();
    ctx->BeginSceneRendering();
  }
}

void TQuorvelRenderPassController::UnbindRenderer() {
  // The context bound at the begin: handlers may have given the pass another renderer since.
  if (auto* ctx = dynamic_cast<TQuorvelContext*>(FBoundContext ? FBoundContext.get() : RendererContext())) {
    ctx->EndSceneRendering();
    ctx->UnbindDefaultBuffer();
  }
}

// Example: with OverwriteViewportSize off, zero arguments and a 1024x768 context, the size is
// 1024x768; with ScaleViewportSize on and scale 0.5 it becomes 512x384.
TPoint TQuorvelRenderPassController::ComputeRenderingSize(TContext3D* /*AContext*/, int32_t AWidth, int32_t AHeight) {
  TContext3D* ctx = RendererContext();
  if (!ctx) return TPoint(0, 0);
  TPoint size;
  if (FOverwriteViewportSize)
    size = FViewportSize;
  else if (AWidth > 0 && AHeight > 0)
    size = TPoint(AWidth, AHeight);
  else
    size = TPoint(ctx->GetWidth(), ctx->GetHeight());
  if (FScaleViewportSize)
    size = TPoint(int32_t(Round(double(size.X) * FViewportScale)), int32_t(Round(double(size.Y) * FViewportScale)));
  // Not scaled again by the context's scale: a context made on a texture counts the texture's
  // pixels, so on a scaled form the pass would draw beyond its target and show a part of it.
  return size;
}

void TQuorvelRenderPassController::RenderToContext(TContext3D* /*AContext*/, TTexture* ATexture, const TRect& ARect,
                                                   const TPoint& /*ADstPos*/) {
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  if (!ctx) return;
  const bool designing = IsDesigning(this);
  // Only RectToFBO draws here; other methods throw, except at design time where they return
  // quietly.
  if (FMethod != TRenderPassMethod::RectToFBO) {
    if (designing) return;
    if (FMethod == TRenderPassMethod::RenderListToFBO)
      throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    throw Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
  }
  if (!ATexture) {
    if (designing) return;
    throw Exception("RenderToContext failed - invalid destination texture");
  }
  // The scene is ended by the Finally only when it began; a failed begin returns before anything
  // is drawn.
  if (!ctx->BeginSceneRendering()) return;
  auto end = Finally([&] { ctx->EndSceneRendering(); });
  const int32_t w = ARect.Width(), h = ARect.Height();
  // The quad is rebuilt when the buffers are missing or the rectangle's width or height differs
  // from the last build.
  if (!FRectVBuffer || !FRectIBuffer || w != FRectLastSize.X || h != FRectLastSize.Y) {
    FRectVBuffer.reset(New<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4));
    const float l = float(ARect.Left), t = float(ARect.Top), r = float(ARect.Right), b = float(ARect.Bottom);
    const TPoint3D corners[4] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}};
    // Texture v runs from 1 on the top corners to 0 on the bottom ones, and the corner order fits
    // a triangle strip of four vertices.
    const TPointF coords[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int32_t i = 0; i < 4; ++i) {
      FRectVBuffer->SetVertices(i, corners[i]);
      FRectVBuffer->SetTexCoord0(i, coords[i]);
    }
    // The index buffer holds no indices; the draw uses the four vertices directly.
    FRectIBuffer.reset(New<TIndexBuffer>(0, TIndexFormat::UInt16));
    FRectLastSize = TPoint(w, h);
  }
  // A missing or invalid material throws, except at design time.
  auto* material = dynamic_cast<TQuorvelRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
  if (!material) {
    if (designing) return;
    throw Exception("pass-controller: failed to render to context - missing material shader");
  }
  ctx->SetMatrix(TMatrix3D::Identity());
  ctx->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                         TContextState::csScissorOff, TContextState::csFrontFace});
  const TBlendSettings saved = ctx->GetBlendings();
  ctx->SetBlendings(FBlendings);
  // Finally objects run in reverse order, so blendings are restored before the scene is ended,
  // even if drawing throws.
  auto restore = Finally([&] { ctx->SetBlendings(saved); });
  ctx->ApplyMaterial(material);
  ctx->DirectDrawPrimitives(TQuorvelPrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(), FRectIBuffer->Buffer(),
                            FRectVBuffer->GetVertexDeclarations(), FRectVBuffer->VertexSize(), 4,
                            FRectIBuffer->IndexSize(), 0);
  ctx->ResetMaterial(material);
}

TTexture* TQuorvelRenderPassController::GetOutputTexture() {
  // Without a viewport this returns null silently; with one but no composite texture, it logs a
  // warning.
  if (!FViewport) return nullptr;
  if (FRenderer && FRenderer->GetCompositeTexture()) return FRenderer->GetCompositeTexture()->GetTexture();
  Log::d(Format("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()}));
  return nullptr;
}

// ---- size and colour ------------------------------------------------------------------------

void TQuorvelRenderPassController::SetViewportSize(const TPoint& Value) {
  // Each setter resizes an existing renderer at once, which may renew the entry.
  FViewportSize = Value;
  InvalidateMatrices();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
}

// Unlike the published ViewportWidth reader, this getter resizes the renderer as a side effect.
int32_t TQuorvelRenderPassController::GetViewportWidth() {
  InvalidateMatrices();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
  return FViewportSize.X;
}

// A size set one component at a time (a form sets both so) is the size drawn, whether or not
// anybody asks for the width afterwards.
void TQuorvelRenderPassController::SetViewportWidth(int32_t Value) {
  FViewportSize.X = Value;
  InvalidateMatrices();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
}

int32_t TQuorvelRenderPassController::GetViewportHeight() {
  // This getter only invalidates the matrices; it does not resize.
  InvalidateMatrices();
  return FViewportSize.Y;
}

void TQuorvelRenderPassController::SetViewportHeight(int32_t Value) {
  FViewportSize.Y = Value;
  InvalidateMatrices();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
}

void TQuorvelRenderPassController::SetViewportSizeAndScaleWithoutResize(TComponent* AViewport, const TPoint& ASize,
                                                                        float AScale) {
  // Size, scale and viewport are stored without resizing, registering or adding to the viewport; a
  // viewport that is not an engine viewport leaves FViewport unchanged.
  FViewportSize = ASize;
  FViewportScale = AScale;
  if (auto* viewport = dynamic_cast<TQuorvelViewport*>(AViewport)) {
    FViewport = viewport;
    viewport->FreeNotification(this);
  }
  InvalidateMatrices();
}

void TQuorvelRenderPassController::ApplyBackgroundColor() {
  // Priority: the pass's own colour when overwriting, then the viewport's colour, then opaque
  // black.
  if (!FRenderer) return;
  if (FOverwriteColor)
    SetRendererColor(TAlphaColorF(FBackgroundColor));
  else if (FViewport)
    SetRendererColor(TAlphaColorF(FViewport->GetColor()));
  else
    SetRendererColor(TAlphaColorF(0, 0, 0, 1));
}

void TQuorvelRenderPassController::SetOverwriteColor(bool Value) {
  FOverwriteColor = Value;
  ApplyBackgroundColor();
}

void TQuorvelRenderPassController::SetBackgroundColor(TAlphaColor Value) {
  FBackgroundColor = Value;
  ApplyBackgroundColor();
}

// ---- matrices -------------------------------------------------------------------------------

TMatrix3D TQuorvelRenderPassController::GetViewMatrix(TContext3D* AContext) {
  // The cached matrix is reused until FRecalcViewMatrix is set again, which DoOnRenderPass and
  // DoOnEndRenderPass do at each run.
  if (!FRecalcViewMatrix) return FViewMatrix;
  TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
  // Sources in order: the viewport's current camera, the pass's renderer context, the given
  // context, and finally identity.
  if (camera)
    FViewMatrix = camera->GetCameraMatrix();
  else if (TContext3D* ctx = RendererContext())
    FViewMatrix = ctx->GetCurrentCameraMatrix();
  else if (AContext)
    FViewMatrix = AContext->GetCurrentCameraMatrix();
  else
    FViewMatrix = TMatrix3D::Identity();
  FRecalcViewMatrix = false;
  return FViewMatrix;
}

TMatrix3D TQuorvelRenderPassController::GetViewMatrix() {
  // Without a renderer this is identity, and the cache is left untouched.
  return FRenderer ? GetViewMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuorvelRenderPassController::GetProjectionMatrix(TContext3D* /*AContext*/) {
  if (!FRecalcProjMatrix) return FProjMatrix;
  auto* ctx = dynamic_cast<TQuorvelContext*>(RendererContext());
  // With its own size, the pass builds its own perspective: the camera angle (or 45 degrees)
  // converted to radians, and aspect width over height; example: 1024x512 gives 2. A height near
  // zero gives an aspect of 1.
  if (FOverwriteViewportSize) {
    TCamera* camera = FViewport ? FViewport->GetCurrentCamera() : nullptr;
    const float angle = camera ? camera->GetAngleOfView() : 45.0f;
    const float aspect =
        std::fabs(float(FViewportSize.Y)) < 1e-6f ? 1.0f : float(FViewportSize.X) / float(FViewportSize.Y);
    const float nearPlane = ctx ? ctx->GetNearPlane() : 0.1f;
    const float farPlane = ctx ? ctx->GetFarPlane() : 10000.0f;
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(float(angle * M_PI / 180.0), aspect, nearPlane, farPlane);
  } else {
    TContext3D* rc = RendererContext();
    // Without a context the cached matrix is returned and the flag stays set, so the next call
    // tries again.
    if (!rc) return FProjMatrix;
    FProjMatrix = rc->GetCurrentProjectionMatrix();
  }
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

TMatrix3D TQuorvelRenderPassController::GetProjectionMatrix() {
  return FRenderer ? GetProjectionMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuorvelRenderPassController::GetCurrentModelViewProjectionMatrix() {
  TContext3D* ctx = RendererContext();
  return ctx ? ctx->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

TMatrix3D TQuorvelRenderPassController::GetTextureMatrix(TContext3D* /*AContext*/, bool AUseBias) {
  // The bias is multiplied in after the texture matrix.
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

// ---- control filters ------------------------------------------------------------------------

void TQuorvelRenderPassController::CreateAllowedControls() {
  // Created on demand; the getters and setters call this, so they never work on a null list.
  if (!FAllowedControls) FAllowedControls.reset(New<TQuorvelManagedControls>(this));
}

void TQuorvelRenderPassController::CreateIgnoredControls() {
  if (!FIgnoredControls) FIgnoredControls.reset(New<TQuorvelManagedControls>(this));
}

TQuorvelManagedControls* TQuorvelRenderPassController::GetAllowedControls() {
  CreateAllowedControls();
  return FAllowedControls.get();
}

void TQuorvelRenderPassController::SetAllowedControls(TQuorvelManagedControls* Value) {
  CreateAllowedControls();
  // Assign copies the given items into the existing list; the list object itself is kept.
  FAllowedControls->Assign(Value);
}

TQuorvelManagedControls* TQuorvelRenderPassController::GetIgnoredControls() {
  CreateIgnoredControls();
  return FIgnoredControls.get();
}

void TQuorvelRenderPassController::SetIgnoredControls(TQuorvelManagedControls* Value) {
  CreateIgnoredControls();
  FIgnoredControls->Assign(Value);
}

namespace {

// Adds ACtrl and, once each, a mesh's sub-meshes and every 3D control ACtrl owns. Sub-meshes
// are the mesh's children, usually owned by the form that streamed them, not by the mesh.
void ManageControl(TQuorvelManagedControls* AList, TComponent* AListener, TControl3D* ACtrl) {
  // The Contains check stops duplicates and ends the recursion when sub-meshes or owned controls
  // lead back to a control already added.
  if (!ACtrl || AList->Contains(ACtrl)) return;
  auto* item = As<TQuorvelManagedControl>(AList->Add());
  if (!item) return;  // a handler of its adding freed it
  item->SetControl(ACtrl);
  // The listener's removal notification clears the item once the control is freed.
  ACtrl->FreeNotification(AListener);
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(ACtrl))
    for (TQuorvelMesh* sub : mesh->GetMeshes()) ManageControl(AList, AListener, sub);
  for (TComponent* owned : ACtrl->ComponentList())
    if (auto* ctrl = dynamic_cast<TControl3D*>(owned)) ManageControl(AList, AListener, ctrl);
}

}  // namespace

void TQuorvelRenderPassController::AllowControl(TControl3D* ACtrl) { ManageControl(GetAllowedControls(), this, ACtrl); }

void TQuorvelRenderPassController::IgnoreControl(TControl3D* ACtrl) { ManageControl(GetIgnoredControls(), this, ACtrl); }

bool TQuorvelRenderPassController::IsControlIgnored(TControl3D* ACtrl) {
  // Null counts as ignored. A non-empty allowed list ignores anything outside it, and the ignored
  // list always wins; example: allowed {A} and ignored {A} ignores A, while empty lists ignore
  // nothing.
  if (!ACtrl) return true;
  const bool ignored = FIgnoredControls && FIgnoredControls->Contains(ACtrl);
  if (FAllowedControls && FAllowedControls->GetCount() > 0) return !FAllowedControls->Contains(ACtrl) || ignored;
  return ignored;
}

namespace {

void InitControllerUnit() {
  // Both controller classes are registered when the unit starts and unregistered when it finishes.
  RegisterFwClasses({TQuorvelController::StaticClass(), TQuorvelRenderPassController::StaticClass()});
}
void FinControllerUnit() {
  UnRegisterClasses({TQuorvelController::StaticClass(), TQuorvelRenderPassController::StaticClass()});
}

const TUnitRegistration ControllerUnit{{"Quorvel.Controller", {}, &InitControllerUnit, &FinControllerUnit}};

}  // namespace

}  // namespace quorvel
