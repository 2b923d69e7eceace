// libFuzzer target for the lifetimes of render passes around live viewports. The input is a
// list of steps on one viewport that lives through the input and a second one that comes
// and goes with the forms read: passes of every registered class are made (owned by a form or
// a viewport, linked or not), given ids that other passes hold, types, switches, input passes,
// lights and targets, moved between viewports, freed directly or with their owner, read from
// forms that link them, and drawn. After every step each viewport's pass list and its
// context's registry hold live passes only, every entry under its pass's id and on its
// renderer's context, and nothing is registered under another name; AddressSanitizer catches
// whatever a freed pass or instance left behind.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Context.h"
#include "lib/context/ContextShader.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/passes/ContextRendering.h"
#include "lib/passes/Controller.h"
#include "lib/passes/ControllerPassesEnvironment.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/passes/ControllerPassesVSMBlur.h"
#include "lib/passes/ControllerPassesVSMStoreDepth.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"

using namespace quorvel;

namespace {

const char* const kClasses[] = {"TQuorvelRenderPassReflection",  "TQuorvelRenderPassRefraction",
                                "TQuorvelRenderPassCustomDepth",  "TQuorvelRenderPassSMStoreDepth",
                                "TQuorvelRenderPassVSMStoreDepth", "TQuorvelRenderPassVSMBlur",
                                "TQuorvelRenderPassEnvironment"};
// Few ids, so that passes keep asking for ones that others hold; "" is never registered.
const char* const kIds[] = {"a", "b", "c", ""};

// Knows which passes are alive: every pass made or read asks it for a free notification.
class TLiveSet : public TComponent {
public:
  TLiveSet() : TComponent(nullptr) {}
  std::vector<TQuorvelRenderPassController*> Passes;
  void Add(TQuorvelRenderPassController* APass) {
    Passes.push_back(APass);
    APass->FreeNotification(this);
  }
  bool Contains(const TObject* AObject) const {
    for (TQuorvelRenderPassController* p : Passes)
      if (p == AObject) return true;
    return false;
  }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    std::erase_if(Passes, [&](TQuorvelRenderPassController* p) { return static_cast<TComponent*>(p) == AComponent; });
  }
};

struct TWorld {
  TForm* Form = nullptr;  // lives through the input
  TQuorvelViewport* Viewport = nullptr;
  TQuorvelLight* Light = nullptr;
  TQuorvelCube* Cube = nullptr;
  TForm* Other = nullptr;  // read from the input, freed by a later step or at the end
  TQuorvelViewport* Viewport2 = nullptr;
  TLiveSet* Live = nullptr;

  TWorld() {
    TCustomContextWindows::SetWindowHandle(nullptr);
    TCustomContextWindows::CreateSharedContext();
    Form = New<TForm>(nullptr);
    Form->SetClientWidth(32);
    Form->SetClientHeight(24);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form);
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetManualRendering(true);
    Viewport->SetWidth(32);
    Viewport->SetHeight(24);
    Cube = New<TQuorvelCube>(Form);
    Cube->SetParent(Viewport);
    Light = New<TQuorvelLight>(Form);
    Light->SetParent(Viewport);
    Live = New<TLiveSet>();
  }
  ~TWorld() {
    Free(Other);
    Free(Form);
    Free(Live);
  }
};

struct TProgramCacheEmptier {
  bool Armed = false;
  ~TProgramCacheEmptier() {
    if (Armed) TShaderProgramCache::Clear();
  }
};

[[noreturn]] void Broken(const char* AWhat) {
  std::fprintf(stderr, "passes_fuzz: %s\n", AWhat);
  std::abort();
}

// Small targets keep the frames quick: every pass that sizes itself gets 16 x 16.
void MakeSmall(TQuorvelRenderPassController* APass) {
  if (APass->GetOverwriteViewportSize()) APass->SetViewportSize(TPoint(16, 16));
}

void CheckViewport(const TWorld& w, TQuorvelViewport* AViewport) {
  if (!AViewport) return;
  for (TObject* o : AViewport->GetRenderPasses()) {
    if (!w.Live->Contains(o)) Broken("a viewport lists a pass that is gone");
    if (static_cast<TQuorvelRenderPassController*>(o)->GetViewport() != AViewport)
      Broken("a viewport lists a pass linked elsewhere");
  }
  auto* ctx = dynamic_cast<TQuorvelContext*>(AViewport->GetContext());
  if (!ctx || !ctx->GetRenderPasses()) return;
  TRenderPasses* registry = ctx->GetRenderPasses();
  int32_t found = 0;
  for (const char* id : kIds) {
    TRenderPass* entry = registry->Find(id);
    if (!entry) continue;
    ++found;
    if (!w.Live->Contains(entry->GetController())) Broken("a registry entry runs a pass that is gone");
    auto* pass = static_cast<TQuorvelRenderPassController*>(entry->GetController());
    if (pass->GetId() != id || entry->GetId() != id) Broken("a registry entry is not under its pass's id");
    if (pass->GetViewport() != AViewport) Broken("a registry entry runs a pass linked elsewhere");
    if (entry->GetContext() != pass->RendererContext()) Broken("a registry entry draws on another context");
  }
  if (found != registry->Count()) Broken("the registry holds entries under ids no pass has");
}

void Check(const TWorld& w) {
  CheckViewport(w, w.Viewport);
  CheckViewport(w, w.Viewport2);
}

TQuorvelRenderPassController* Pick(FuzzedDataProvider& AData, const TWorld& w) {
  if (w.Live->Passes.empty()) return nullptr;
  return w.Live->Passes[AData.ConsumeIntegralInRange<size_t>(0, w.Live->Passes.size() - 1)];
}

TQuorvelViewport* PickViewport(FuzzedDataProvider& AData, const TWorld& w) {
  switch (AData.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return w.Viewport;
    case 1:
      return w.Viewport2;
    default:
      return nullptr;
  }
}

void FreeOther(TWorld& w) {
  TForm* other = w.Other;
  w.Other = nullptr;
  w.Viewport2 = nullptr;
  Free(other);
}

// A form of its own viewport and passes that name it (or not) and one another.
void ReadOther(FuzzedDataProvider& AData, TWorld& w) {
  FreeOther(w);
  std::string text =
      "object Form2: TForm\n"
      "  ClientWidth = 24\n"
      "  ClientHeight = 16\n"
      "  object Viewport2: TQuorvelViewport\n"
      "    ManualRendering = True\n";
  text.append(AData.ConsumeBool() ? "    RendererType = LegacyRenderer\n" : "    RendererType = ForwardRenderer\n");
  const int count = AData.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < count; ++i) {
    text.append("    object Pass").append(std::to_string(i)).append(": ");
    text.append(kClasses[AData.ConsumeIntegralInRange<size_t>(0, std::size(kClasses) - 1)]).append("\n");
    text.append("      Id = '").append(kIds[AData.ConsumeIntegralInRange<size_t>(0, std::size(kIds) - 1)]).append("'\n");
    text.append("      ViewportWidth = 16\n      ViewportHeight = 16\n");
    if (AData.ConsumeBool()) text.append("      Viewport = Viewport2\n");
    if (AData.ConsumeBool()) text.append("      Enabled = False\n");
    if (AData.ConsumeBool()) text.append("      _Type = 2\n");
    text.append("    end\n");
  }
  text.append("  end\nend\n");
  w.Other = New<TForm>(nullptr);
  try {
    ReadComponentResource(w.Other, text);
  } catch (const Exception&) {
    // A class that refuses a line leaves what it read so far: freed with the form.
  }
  w.Viewport2 = dynamic_cast<TQuorvelViewport*>(w.Other->FindComponent("Viewport2"));
  for (TComponent* c : w.Other->ComponentList())
    if (auto* pass = dynamic_cast<TQuorvelRenderPassController*>(c)) {
      MakeSmall(pass);
      w.Live->Add(pass);
    }
  if (AData.ConsumeBool()) w.Other->Show();
}

void Draw(TQuorvelViewport* AViewport) {
  if (!AViewport) return;
  AViewport->SetUseFixedFrameRate(false);
  AViewport->SetManualRendering(true);
  AViewport->RenderManual();
}

void Step(FuzzedDataProvider& AData, TWorld& w) {
  switch (AData.ConsumeIntegralInRange<int>(0, 13)) {
    case 0: {  // a new pass, owned by a form or a viewport
      const char* name = kClasses[AData.ConsumeIntegralInRange<size_t>(0, std::size(kClasses) - 1)];
      TComponent* owner = AData.ConsumeBool() ? static_cast<TComponent*>(w.Form) : w.Viewport;
      if (AData.ConsumeBool() && w.Other) owner = w.Other;
      auto* pass = FindClass(name)->CreateAs<TQuorvelRenderPassController>(owner);
      MakeSmall(pass);
      w.Live->Add(pass);
      pass->SetId(kIds[AData.ConsumeIntegralInRange<size_t>(0, std::size(kIds) - 1)]);
      if (AData.ConsumeBool()) pass->SetViewport(PickViewport(AData, w));
      break;
    }
    case 1:
      if (auto* p = Pick(AData, w)) p->SetId(kIds[AData.ConsumeIntegralInRange<size_t>(0, std::size(kIds) - 1)]);
      break;
    case 2:
      if (auto* p = Pick(AData, w)) Free(p);
      break;
    case 3:
      if (auto* p = Pick(AData, w)) p->SetViewport(PickViewport(AData, w));
      break;
    case 4:
      if (auto* p = Pick(AData, w)) p->SetType(TRenderPassType(AData.ConsumeIntegralInRange<int>(0, 2)));
      break;
    case 5:
      if (auto* p = Pick(AData, w)) p->SetEnabled(AData.ConsumeBool());
      break;
    case 6:
      if (auto* p = Pick(AData, w)) p->SetIterations(AData.ConsumeIntegralInRange<int32_t>(-1, 3));
      break;
    case 7:
      if (auto* p = Pick(AData, w)) {
        TQuorvelRenderPassController* input = Pick(AData, w);
        p->SetInputPass(AData.ConsumeBool() ? input : nullptr);
      }
      break;
    case 8:
      if (auto* p = Pick(AData, w)) {
        if (auto* sm = dynamic_cast<TQuorvelRenderPassSMStoreDepth*>(p)) sm->SetLight(AData.ConsumeBool() ? w.Light : nullptr);
        if (auto* vsm = dynamic_cast<TQuorvelRenderPassVSMStoreDepth*>(p)) vsm->SetLight(AData.ConsumeBool() ? w.Light : nullptr);
        if (auto* env = dynamic_cast<TQuorvelRenderPassEnvironment*>(p)) {
          env->SetTarget(AData.ConsumeBool() ? w.Cube : nullptr);
          env->SetIsDynamic(AData.ConsumeBool());
        }
      }
      break;
    case 9:
      if (auto* p = Pick(AData, w))
        p->SetRendererType(AData.ConsumeBool() ? TRendererType::LegacyRenderer : TRendererType::ForwardRenderer);
      break;
    case 10:
      ReadOther(AData, w);
      break;
    case 11:
      FreeOther(w);
      break;
    case 12: {  // the viewports change: size, renderer, passes updated
      TQuorvelViewport* v = AData.ConsumeBool() ? w.Viewport : w.Viewport2;
      if (!v) break;
      switch (AData.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
          v->SetWidth(float(AData.ConsumeIntegralInRange<int>(8, 40)));
          break;
        case 1:
          v->SetRendererType(AData.ConsumeBool() ? TRendererType::LegacyRenderer : TRendererType::ForwardRenderer);
          break;
        default:
          v->UpdateRenderPasses();
          break;
      }
      break;
    }
    default:
      Draw(AData.ConsumeBool() ? w.Viewport : w.Viewport2);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  TWorld w;
  FuzzedDataProvider provider(data, size);
  for (int steps = 0; steps < 24 && provider.remaining_bytes() > 0; ++steps) {
    try {
      Step(provider, w);
    } catch (const Exception&) {
      // A refused step (a pass that cannot draw in this state) leaves the world consistent.
    }
    Check(w);
  }
  // Every way out leaves nothing behind: the second form with what it owns, then each pass.
  FreeOther(w);
  while (!w.Live->Passes.empty()) Free(w.Live->Passes.back());
  Check(w);
  auto* ctx = dynamic_cast<TQuorvelContext*>(w.Viewport->GetContext());
  if (!w.Viewport->GetRenderPasses().empty() || (ctx && ctx->GetRenderPasses() && ctx->GetRenderPasses()->Count() != 0))
    Broken("passes outlive their frees");
  // The process-wide program cache holds its programs through a static that ends at exit
  // without freeing them (the unit's finalisation frees them, and no fuzz run finalises):
  // emptied first, they do not read as lost. A thread's object made after the first input
  // ends before the thread's objects the freeing uses, which an exit handler would not.
  thread_local TProgramCacheEmptier emptier;
  emptier.Armed = true;
  return 0;
}
