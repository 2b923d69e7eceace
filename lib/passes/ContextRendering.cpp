/*
 * Runs one render pass against a context, and keeps a registry of passes keyed by id. A pass
 * forwards enabled state, supported primitive kinds, iterations and shader to its controller when
 * that controller is a TQuorvelRenderPassController, and uses fixed fallbacks otherwise.
 * BeginScene saves the viewport, lets the controller start and size the rendering, sizes the
 * context and registers the pass with it; EndScene, or destruction mid-scene, undoes this.
 * TRenderPasses owns passes that have an id, borrows those without, and reports only owned passes
 * it frees to OnPassFreed.
 */
#include "lib/passes/ContextRendering.h"

#include <utility>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Context.h"
#include "lib/passes/Controller.h"

namespace quorvel {

FW_CLASS_IMPL(TRenderPass, "Quorvel.Context.Rendering")
FW_CLASS_NO_MEMBERS(TRenderPass)
FW_CLASS_IMPL(TRenderPasses, "Quorvel.Context.Rendering")
FW_CLASS_NO_MEMBERS(TRenderPasses)

TRenderPass::TRenderPass(TContext3D* AContext, TObject* AController)
    : FController(AController), FContext(AContext) {}

namespace {

constexpr TResourceString SCannotBeginWithRenderingScene{"SCannotBeginWithRenderingScene",
                                                         "Cannot begin with rendering scene: %s"};
constexpr TResourceString SFailedToEndRenderingScene{"SFailedToEndRenderingScene",
                                                     "Failed to end rendering scene: %s"};

TQuorvelRenderPassController* ControllerOf(TObject* AController) {
  return dynamic_cast<TQuorvelRenderPassController*>(AController);
}

}  // namespace

bool TRenderPass::GetEnabled() const {
  TQuorvelRenderPassController* controller = ControllerOf(FController);
  return controller && controller->GetEnabled();
}

void TRenderPass::SetEnabled(bool AValue) {
  if (TQuorvelRenderPassController* controller = ControllerOf(FController)) controller->SetEnabled(AValue);
}

// No context raises; a context of another type, or a disabled pass, returns false before anything
// changes. The frame count rises even on a skipped frame, and a skip request is consumed by the
// one call that sees it. Example: a 1920x1080 context whose controller computes 960x540 renders
// into 0,0,960,540, and EndScene restores 1920x1080.
bool TRenderPass::BeginScene() {
  if (!FContext) RaiseContextException(this, &SCannotBeginWithRenderingScene, {ClassName()});
  auto* context = dynamic_cast<TQuorvelContext*>(FContext.get());
  if (!context || !GetEnabled()) return false;
  TQuorvelRenderPassController* controller = ControllerOf(FController);
  if (controller) {
    controller->IncFrameCount();
    if (controller->GetRenderingSkipped()) {
      controller->ResetSkippedRendering();
      return false;
    }
  }
  context->GetContextSize(FOldViewport);
  if (controller) controller->BeginRenderPassRendering(context, TAlphaColor(0xFF0000FF), 1.0f, 0);
  const TPoint size = controller ? controller->ComputeRenderingSize(context, context->GetWidth(), context->GetHeight())
                                 : TPoint(context->GetWidth(), context->GetHeight());
  context->SetContextSize(0, 0, size.X, size.Y);
  if (TQuorvelContext::HasAnyErrors()) {
    // Not begun, so nobody ends it: the target and the viewport go back here.
    if (controller) controller->EndRenderPassRendering(context);
    context->SetContextSize(FOldViewport);
    RaiseContextException(this, &SCannotBeginWithRenderingScene, {ClassName()});
  }
  context->BeginRenderPass(this);
  // Set last, so a raise above leaves it false, and EndScene and destruction then do nothing.
  FInScene = true;
  return true;
}

void TRenderPass::EndScene() {
  // Whatever the pass's handlers changed meanwhile (its Enabled flag), a begun scene is ended:
  // otherwise the pass would stay current and its target bound.
  if (!FInScene) return;
  // Cleared before finishing, so a raise during finishing cannot end the scene a second time.
  FInScene = false;
  // Errors are read before finishing, so the exception comes only after the viewport is restored
  // and the pass has ended; errors raised while finishing are not part of this check.
  const bool failed = TQuorvelContext::HasAnyErrors();
  FinishScene(false);
  if (failed) RaiseContextException(this, &SFailedToEndRenderingScene, {ClassName()});
}

void TRenderPass::BeforeDestruction() {
  // A pass freed mid-scene finishes with AGone, so the context forgets it instead of ending it;
  // the call runs through Quietly under its label.
  if (FInScene) {
    FInScene = false;
    Quietly("render pass scene", [&] { FinishScene(true); });
  }
  TObject::BeforeDestruction();
}

void TRenderPass::FinishScene(bool AGone) {
  // The context is read after the controller ended: ending may free a renderer its handlers
  // replaced, and with it the context.
  auto restore = Finally([&] {
    auto* context = dynamic_cast<TQuorvelContext*>(FContext.get());
    if (!context) return;
    context->SetContextSize(FOldViewport);
    if (AGone)
      context->ForgetRenderPass(this);
    else
      context->EndRenderPass();
  });
  // The controller ends first; the restore step runs after it, even when it raises.
  if (TQuorvelRenderPassController* controller = ControllerOf(FController))
    controller->EndRenderPassRendering(FContext);
}

// Without a controller every kind is supported, iterations are 0 and the shader is null.
bool TRenderPass::IsPrimitivesKindSupported(TPrimitivesKind AKind) const {
  TQuorvelRenderPassController* controller = ControllerOf(FController);
  return !controller || controller->IsPrimitivesKindSupported(AKind);
}

int32_t TRenderPass::GetIterations() const {
  TQuorvelRenderPassController* controller = ControllerOf(FController);
  return controller ? controller->GetIterations() : 0;
}

TObject* TRenderPass::GetControllerShader() const {
  TQuorvelRenderPassController* controller = ControllerOf(FController);
  return controller ? controller->GetShader() : nullptr;
}

TRenderPasses::TRenderPasses(TContext3D* AContext) : FContext(AContext) {}

TRenderPasses::~TRenderPasses() { Clear(); }

// The id is the key, and a pass with an empty id is only borrowed. A different pass with an
// existing id takes that slot and position, and the old pass is freed. Example: adding C with id
// "x" to [A "x", B "y"] gives [C, B] and frees A. Two empty ids also match, so a later unnamed
// pass replaces an earlier one, which is only dropped.
void TRenderPasses::Add(TRenderPass* APass) {
  if (!APass) throw EArgumentNilException("TRenderPasses.Add: no pass");
  TMaybeOwned<TRenderPass> entry = APass->GetId().empty() ? TMaybeOwned<TRenderPass>::Borrowed(APass)
                                                          : TMaybeOwned<TRenderPass>::Owned(APass);
  for (TMaybeOwned<TRenderPass>& pass : FPasses)
    if (pass->GetId() == APass->GetId()) {
      if (pass.get() == APass) {
        // The same object is already listed, so the new wrapper gives up its hold and the pass is
        // not freed.
        entry.Release();
        return;
      }
      std::swap(pass, entry);
      FreePass(entry);
      return;
    }
  FPasses.push_back(std::move(entry));
}

// The entry leaves the list before FreePass, so an OnPassFreed handler sees the list without it;
// no match returns false.
bool TRenderPasses::Remove(const std::string& AId) {
  for (auto it = FPasses.begin(); it != FPasses.end(); ++it)
    if ((*it)->GetId() == AId) {
      TMaybeOwned<TRenderPass> pass = std::move(*it);
      FPasses.erase(it);
      FreePass(pass);
      return true;
    }
  return false;
}

TRenderPass* TRenderPasses::Find(const std::string& AId) const {
  for (const TMaybeOwned<TRenderPass>& pass : FPasses)
    if (pass->GetId() == AId) return pass.get();
  return nullptr;
}

void TRenderPasses::Clear() {
  // The list is swapped out first, so handlers called by FreePass see an empty registry, and a
  // pass added from a handler stays listed instead of being freed.
  std::vector<TMaybeOwned<TRenderPass>> passes;
  passes.swap(FPasses);
  for (TMaybeOwned<TRenderPass>& pass : passes) FreePass(pass);
}

// Holders hear of a pass only when the registry frees it; a borrowed one is just dropped.
void TRenderPasses::FreePass(TMaybeOwned<TRenderPass>& APass) {
  if (APass.Owns() && OnPassFreed) OnPassFreed(APass.get());
  APass.Reset();
}

// Disabled passes are left out; the rest keep list order.
std::vector<TRenderPass*> TRenderPasses::PassesOfType(TRenderPassType AType) const {
  std::vector<TRenderPass*> result;
  for (const TMaybeOwned<TRenderPass>& pass : FPasses)
    if (pass->GetEnabled() && pass->GetPassType() == AType) result.push_back(pass.get());
  return result;
}

}  // namespace quorvel
