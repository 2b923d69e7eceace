// libFuzzer target for the lifetimes of render passes around live viewports. The input is a
// list of steps on one viewport that lives through the input and a second one that comes
// and goes with the forms read: passes of every registered class are made (owned by a form or
// a viewport, linked or not), given ids that other passes hold, types, switches, input passes,
// lights and targets, moved between viewports, freed directly or with their owner, read from
// forms that link them, and drawn; both forms (the first one's and the one read) are written
// and read back; handlers run during a frame free, rename, relink and give new renderers to
// passes and viewports; passes borrow one another's renderers; passes, lights, the cube, the
// second viewport and default material sources (linking passes as their inputs) move between
// owners. After every step each viewport's pass list and its context's registry hold live
// passes only, every entry under its pass's id and on its renderer's context, nothing is
// registered under another name, every reference a pass or a source holds (viewport, input,
// light, target, borrowed renderer, pass inputs) names a live object or nil, and a frame
// leaves the viewports drawing with their own renderers and no pass current; a form written,
// read back and written again gives the text it read; AddressSanitizer catches whatever a
// freed pass or instance left behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"
#include "lib/context/Context.h"
#include "lib/context/ContextShader.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/materials/MaterialDefault.h"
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
  TWatched<TQuorvelLight> Light;  // freed and made again by steps
  TWatched<TQuorvelCube> Cube;
  TForm* Other = nullptr;  // read from the input, freed by a later step or at the end
  TWatched<TQuorvelViewport> Viewport2;  // moves to other owners with the steps
  std::vector<TWatched<TQuorvelViewport>> Viewports;  // every second viewport read, moved or not
  TLiveSet* Live = nullptr;
  TComponent* Spare = nullptr;  // an owner to move things to; freed and made again
  std::vector<TWatched<TQuorvelDefaultMaterialSource>> Sources;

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
    Spare = New<TComponent>(nullptr);
  }
  ~TWorld() {
    Free(Other);
    Free(Spare);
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
    // A borrowed renderer made its context again for its lender: the entry's is gone, and the
    // next frame renews the entry instead of drawing with it.
    if (entry->GetContext() && entry->GetContext() != pass->RendererContext())
      Broken("a registry entry draws on another context");
  }
  // A pass without an id is registered under the name of its own its header gives.
  for (TQuorvelRenderPassController* pass : w.Live->Passes) {
    if (!pass->GetId().empty()) continue;
    TRenderPass* entry = registry->Find("_Unnamed_" + std::to_string(uint64_t(reinterpret_cast<uintptr_t>(pass))));
    if (!entry) continue;
    ++found;
    if (entry->GetController() != pass) Broken("a registry entry of a pass without an id runs another");
    if (pass->GetViewport() != AViewport) Broken("a registry entry runs a pass linked elsewhere");
  }
  if (found != registry->Count()) Broken("the registry holds entries under ids no pass has");
}

bool IsViewport(const TWorld& w, const TObject* AObject) {
  if (AObject == w.Viewport) return true;
  for (const TWatched<TQuorvelViewport>& v : w.Viewports)
    if (v && AObject == v.get()) return true;
  return false;
}

// A renderer in use is a live pass's own or a live viewport's.
bool IsLiveRenderer(const TWorld& w, const TRenderer* ARenderer) {
  if (w.Viewport->GetMainPassRenderer() == ARenderer) return true;
  for (const TWatched<TQuorvelViewport>& v : w.Viewports)
    if (v && v->GetMainPassRenderer() == ARenderer) return true;
  for (TQuorvelRenderPassController* p : w.Live->Passes)
    if (p->GetRenderer() == ARenderer) return true;
  return false;
}

void CheckReferences(const TWorld& w) {
  for (TQuorvelRenderPassController* p : w.Live->Passes) {
    if (p->GetViewport() && !IsViewport(w, p->GetViewport())) Broken("a pass links a viewport that is gone");
    if (p->GetInputPass() && !w.Live->Contains(p->GetInputPass())) Broken("a pass reads an input pass that is gone");
    TLight* light = nullptr;
    if (auto* sm = dynamic_cast<TQuorvelRenderPassSMStoreDepth*>(p)) light = sm->GetLight();
    if (auto* vsm = dynamic_cast<TQuorvelRenderPassVSMStoreDepth*>(p)) light = vsm->GetLight();
    if (light && light != w.Light.get()) Broken("a shadow map draws from a light that is gone");
    if (auto* env = dynamic_cast<TQuorvelRenderPassEnvironment*>(p))
      if (env->GetTarget() && env->GetTarget() != w.Cube.get()) Broken("an environment pass follows a target that is gone");
    if (p->GetRenderer() && !IsLiveRenderer(w, p->GetRenderer())) Broken("a pass draws with a renderer that is gone");
    if (p->GetRegistry() && p->GetViewport() && p->GetViewport()->GetMainPassRenderer()) {
      auto* ctx = dynamic_cast<TQuorvelContext*>(p->GetViewport()->GetMainPassRenderer()->GetSharedContext());
      if (!ctx || ctx->GetRenderPasses() != p->GetRegistry()) Broken("a pass remembers a registry not its viewport's");
    }
  }
  for (const TWatched<TQuorvelDefaultMaterialSource>& source : w.Sources)
    if (source)
      for (const auto& [key, pass] : source->GetInputs())
        if (pass && !w.Live->Contains(pass)) Broken("a material source reads a pass that is gone");
}

void Check(const TWorld& w) {
  CheckViewport(w, w.Viewport);
  for (const TWatched<TQuorvelViewport>& v : w.Viewports) CheckViewport(w, v);
  CheckReferences(w);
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
      return w.Viewport2.get();
    default:
      return nullptr;
  }
}

void FreeOther(TWorld& w) {
  TForm* other = w.Other;
  w.Other = nullptr;
  // A second viewport moved to another owner stays, and stays known.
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
  std::erase_if(w.Viewports, [](const TWatched<TQuorvelViewport>& v) { return !v; });
  if (w.Viewport2) w.Viewports.emplace_back(w.Viewport2.get());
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

// After a frame (refused or not) the viewport draws with its own renderer and no pass is
// current on its context.
void CheckFrame(TQuorvelViewport* AViewport) {
  if (!AViewport) return;
  try {
    Draw(AViewport);
  } catch (const Exception&) {
    // A pass that cannot draw in this state refuses the frame; what it leaves is checked.
  }
  if (AViewport->GetCurrentRenderer() != AViewport->GetMainPassRenderer())
    Broken("a frame leaves the viewport drawing with a pass's renderer");
  if (auto* ctx = dynamic_cast<TQuorvelContext*>(AViewport->GetContext()))
    if (ctx->GetCurrentRenderPass()) Broken("a frame leaves a pass current");
}

// What a handler does once, during the frame it runs in.
void HandlerAction(TWorld& w, int AAction, const TWatched<TQuorvelRenderPassController>& ASelf,
                   const TWatched<TQuorvelRenderPassController>& AOther, int AArg) {
  TQuorvelRenderPassController* target = AAction % 2 == 0 ? ASelf.get() : AOther.get();
  switch (AAction / 2) {
    case 0:
      if (target) Free(target);
      break;
    case 1:
      if (target) target->SetId(kIds[size_t(AArg) % std::size(kIds)]);
      break;
    case 2:
      if (target) target->SetViewport(AArg % 3 == 0 ? nullptr : AArg % 3 == 1 ? w.Viewport : w.Viewport2.get());
      break;
    case 3:
      if (target) target->SetRendererType(AArg % 2 ? TRendererType::LegacyRenderer : TRendererType::ForwardRenderer);
      break;
    case 4:
      if (target) target->SetEnabled(AArg % 2 == 0);
      break;
    case 5:
      if (target) target->SetViewportSize(TPoint(8 + AArg % 9, 8 + AArg % 5));
      break;
    default:
      (AArg % 2 ? w.Viewport : w.Viewport2 ? w.Viewport2.get() : w.Viewport)
          ->SetRendererType(AArg % 4 < 2 ? TRendererType::LegacyRenderer : TRendererType::ForwardRenderer);
      break;
  }
}

TComponent* PickOwner(FuzzedDataProvider& AData, TWorld& w) {
  switch (AData.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return w.Form;
    case 1:
      return w.Viewport;
    case 2:
      return w.Other ? static_cast<TComponent*>(w.Other) : w.Spare;
    default:
      return w.Spare;
  }
}

// Moves a holder or a target to another owner.
void MoveOwner(FuzzedDataProvider& AData, TWorld& w) {
  TComponent* moved = nullptr;
  switch (AData.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      moved = Pick(AData, w);
      break;
    case 1:
      moved = w.Light.get();
      break;
    case 2:
      moved = w.Cube.get();
      break;
    case 3:
      moved = w.Viewport2.get();
      break;
    default:
      if (!w.Sources.empty()) moved = w.Sources[AData.ConsumeIntegralInRange<size_t>(0, w.Sources.size() - 1)].get();
      break;
  }
  TComponent* owner = PickOwner(AData, w);
  if (!moved || moved == owner || moved->Owner() == owner) return;
  // Only what can leave its owner: a component is not moved under itself.
  for (TComponent* o = owner; o; o = o->Owner())
    if (o == moved) return;
  if (TComponent* old = moved->Owner()) old->RemoveComponent(moved);
  owner->InsertComponent(moved);
}

// The world's own pieces freed (with an owner or alone) and made again.
void FreeAPiece(FuzzedDataProvider& AData, TWorld& w) {
  switch (AData.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      if (w.Light) {
        Free(w.Light.get());
      } else {
        w.Light = New<TQuorvelLight>(w.Form);
        w.Light->SetParent(w.Viewport);
      }
      break;
    case 1:
      if (w.Cube) {
        Free(w.Cube.get());
      } else {
        w.Cube = New<TQuorvelCube>(w.Form);
        w.Cube->SetParent(w.Viewport);
      }
      break;
    case 2:
      Free(w.Spare);
      w.Spare = New<TComponent>(nullptr);
      break;
    default:
      if (!w.Sources.empty()) Free(w.Sources[AData.ConsumeIntegralInRange<size_t>(0, w.Sources.size() - 1)].get());
      break;
  }
}

// A default material source linking passes as its depth, shadow-map, reflection, refraction
// or environment input.
void LinkSource(FuzzedDataProvider& AData, TWorld& w) {
  std::erase_if(w.Sources, [](const TWatched<TQuorvelDefaultMaterialSource>& s) { return !s; });
  TQuorvelDefaultMaterialSource* source = nullptr;
  if (w.Sources.empty() || AData.ConsumeBool()) {
    source = New<TQuorvelDefaultMaterialSource>(PickOwner(AData, w));
    w.Sources.emplace_back(source);
  } else {
    source = w.Sources[AData.ConsumeIntegralInRange<size_t>(0, w.Sources.size() - 1)].get();
  }
  TQuorvelRenderPassController* pass = AData.ConsumeBool() ? Pick(AData, w) : nullptr;
  switch (AData.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      source->SetDepthPass(pass);
      break;
    case 1:
      source->SetShadowMapPass(AData.ConsumeIntegralInRange<int32_t>(0, 3), pass);
      break;
    case 2:
      source->SetReflectionPass(pass);
      break;
    case 3:
      source->SetRefractionPass(pass);
      break;
    default:
      source->SetEnvironmentPass(pass);
      break;
  }
  if (AData.ConsumeBool() && w.Cube) w.Cube->SetMaterialSource(source);
}

// A form written and read back twice: the second and third texts are the same. (The first
// read may differ from the world it was written from: a pass unlinked by a step but nested in
// a viewport links to it when read, as any form's pass does.)
std::string ReadAndWrite(const std::string& AText) {
  TOwned<TForm> copy(New<TForm>(nullptr));
  ReadComponentResource(copy.get(), AText);
  return WriteComponentResource(copy.get());
}

void WriteReadWrite(TForm* AForm) {
  if (!AForm) return;
  const std::string second = ReadAndWrite(WriteComponentResource(AForm));
  const std::string third = ReadAndWrite(second);
  if (third != second) {
    std::fprintf(stderr, "--- written\n%s--- read back and written\n%s", second.c_str(), third.c_str());
    Broken("a form read back writes another text");
  }
}

void Step(FuzzedDataProvider& AData, TWorld& w) {
  switch (AData.ConsumeIntegralInRange<int>(0, 19)) {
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
        if (auto* sm = dynamic_cast<TQuorvelRenderPassSMStoreDepth*>(p)) sm->SetLight(AData.ConsumeBool() ? w.Light.get() : nullptr);
        if (auto* vsm = dynamic_cast<TQuorvelRenderPassVSMStoreDepth*>(p)) vsm->SetLight(AData.ConsumeBool() ? w.Light.get() : nullptr);
        if (auto* env = dynamic_cast<TQuorvelRenderPassEnvironment*>(p)) {
          env->SetTarget(AData.ConsumeBool() ? w.Cube.get() : nullptr);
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
      TQuorvelViewport* v = AData.ConsumeBool() ? w.Viewport : w.Viewport2.get();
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
    case 14: {  // a handler that acts once during the next frame
      TQuorvelRenderPassController* p = Pick(AData, w);
      if (!p) break;
      const TWatched<TQuorvelRenderPassController> self(p);
      const TWatched<TQuorvelRenderPassController> other(Pick(AData, w));
      const int action = AData.ConsumeIntegralInRange<int>(0, 13);
      const int arg = AData.ConsumeIntegralInRange<int>(0, 255);
      auto once = std::make_shared<bool>(true);
      auto handler = [&w, self, other, action, arg, once](TObject*, TContext3D*, int32_t, TRenderPass*) {
        if (!*once) return;
        *once = false;
        HandlerAction(w, action, self, other, arg);
      };
      if (AData.ConsumeBool())
        p->OnBeginRender = handler;
      else
        p->OnEndRender = handler;
      Draw(AData.ConsumeBool() ? w.Viewport : w.Viewport2.get());
      break;
    }
    case 15:  // a renderer borrowed from another pass
      if (auto* p = Pick(AData, w))
        if (auto* lender = Pick(AData, w)) p->SetRenderer(lender->GetRenderer());
      break;
    case 16:
      MoveOwner(AData, w);
      break;
    case 17:
      FreeAPiece(AData, w);
      break;
    case 18:
      LinkSource(AData, w);
      break;
    case 19:  // both forms: the one that lives through the input, then the one read
      WriteReadWrite(w.Form);
      WriteReadWrite(w.Other);
      break;
    default:
      Draw(AData.ConsumeBool() ? w.Viewport : w.Viewport2.get());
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
    CheckFrame(w.Viewport);
    CheckFrame(w.Viewport2);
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
