#pragma once
// What the render context knows of the renderer's passes: the registry of a context's
// passes, the pass with the fields the context reads, the per-frame render context and the
// fog settings the context stores. The renderer builds the passes' work on these.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui3d/Context3D.h"
#include "framework/gui3d/Material.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

class TRenderPass;
struct TRenderContext;
using PRenderContext = TRenderContext*;

enum class TRenderPassType : uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : uint8_t { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering, ListRendering };

using TOnRenderingPass = std::function<void(TContext3D* AContext, int32_t ACount, TRenderPass* APass)>;
using TOnRenderPassApplyMaterial = std::function<void(TMaterial* AOriginal, TMaterial* ANew)>;
using TRenderListProc = std::function<void(PRenderContext ARenderContext)>;

struct TRenderContext {
  TObject* Viewport = nullptr;
  TRenderListProc DefaultRenderingProc;
  TRenderListProc ListRenderingProc;
};

struct TQuorvelFogSettings {
  bool Enabled = false;
  uint8_t Mode = 0;  // bits 2 linear, 4 exponential, 8 squared exponential
  float Density = 0;
  float FogStart = 0;
  float FogEnd = 0;
  TAlphaColorF Color;
};

class TQuorvelRenderPassController;

// One run of a pass on a context: the controller (TQuorvelRenderPassController) says how it
// renders; the id, type and method are copied from it by whoever makes the instance.
class TRenderPass : public TObject {
  FW_CLASS(TRenderPass, TObject)
public:
  TRenderPass(TContext3D* AContext, TObject* AController);

  // Null once the context is freed (the controller's renderer made a new one).
  TContext3D* GetContext() const { return FContext; }
  TObject* GetController() const { return FController; }
  const std::string& GetId() const { return FId; }
  void SetId(const std::string& Value) { FId = Value; }
  TRenderPassType GetPassType() const { return FPassType; }
  void SetPassType(TRenderPassType Value) { FPassType = Value; }
  TRenderPassMethod GetMethod() const { return FMethod; }
  void SetMethod(TRenderPassMethod Value) { FMethod = Value; }
  // The controller's Enabled: False without a controller, and writing then does nothing.
  bool GetEnabled() const;
  void SetEnabled(bool AValue);

  // Without a context raises "Cannot begin with rendering scene: %s" (class name). False for a
  // context that is not an engine context, a disabled pass or a run the controller skips;
  // otherwise the controller's target is bound, the viewport set to its rendering size and
  // the pass made the context's current pass.
  virtual bool BeginScene();
  // Undoes a begun scene: the controller's target, the viewport, the current pass. Pending GL
  // errors raise "Failed to end rendering scene: %s" after that.
  virtual void EndScene();
  // A pass freed while it draws (a handler freed or re-registered it) ends its begun scene.
  void BeforeDestruction() override;
  // The controller's answer; True without a controller.
  virtual bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const;
  // The controller's iterations; 0 without a controller.
  virtual int32_t GetIterations() const;
  // The controller's material source; null without a controller.
  virtual TObject* GetControllerShader() const;

  TWatched<TObject> FController;
  TOnRenderingPass FOnBeginRendering;
  TOnRenderingPass FOnEndRendering;
  TOnRenderPassApplyMaterial FOnApplyMaterial;

protected:
  // The end steps of a begun scene; AGone: the pass is being freed, and only leaves the stack.
  void FinishScene(bool AGone);

  TWatched<TContext3D> FContext;
  std::string FId;
  TRenderPassType FPassType = TRenderPassType::Pre;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  std::array<int32_t, 4> FOldViewport{};  // x, y, width, height saved by BeginScene
  bool FInScene = false;
};

// The passes of one context by id, in insertion order. Owns the passes that have an id: a
// removed (or replaced) pass with a non-empty id is freed, one without an id is not.
class TRenderPasses : public TObject {
  FW_CLASS(TRenderPasses, TObject)
public:
  explicit TRenderPasses(TContext3D* AContext);
  ~TRenderPasses() override;

  TContext3D* GetContext() const { return FContext; }
  // Takes ownership; a pass with the same id is replaced (and freed).
  void Add(TRenderPass* APass);
  // Frees the pass with that id; False when there is none.
  bool Remove(const std::string& AId);
  TRenderPass* Find(const std::string& AId) const;
  int32_t Count() const { return int32_t(FPasses.size()); }
  void Clear();

  // Told of every pass just before the registry frees it, so that holders can drop it.
  std::function<void(TRenderPass*)> OnPassFreed;

  std::vector<TRenderPass*> GetPreProcessingPasses() const { return PassesOfType(TRenderPassType::Pre); }
  std::vector<TRenderPass*> GetPostProcessingPasses() const { return PassesOfType(TRenderPassType::Post); }

private:
  std::vector<TRenderPass*> PassesOfType(TRenderPassType AType) const;
  void FreePass(TMaybeOwned<TRenderPass>& APass);

  TContext3D* FContext;  // the owner: a context frees its registry
  std::vector<TMaybeOwned<TRenderPass>> FPasses;  // owned when the pass has an id
};

}  // namespace quorvel
