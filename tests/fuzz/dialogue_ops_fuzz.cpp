// Stateful libFuzzer target for a live dialogue system driven through its public operations:
// dialogues, items (questions, answers, flow steps, references), events (redirects and others,
// on begin, end and timeout) and characters added, freed, cleared, cloned and moved between
// parents; dialogues started, stopped, paused, resumed and skipped; items started, stopped and
// selected; the clock ticked so that item timers run out; the system saved and loaded back, or
// freed (a new one takes over). The input also decides what each of the system's handlers
// (OnBeginDialogueItem, OnEndDialogueItem, OnBeginItemTimeout, OnEndItemTimeout, the item
// events', OnStart/Stop/Pause/SkippedDialogue, OnSkipAvailability) does in turn, the notified
// item or dialogue included: free it, its dialogue or the system, stop or restart the dialogue,
// start, stop or move items, or any other operation. After every step the tree is well formed
// (every item names its collection's parent and dialogue), a dialogue's current item is one of
// its own, only a started item's timer runs, and a save loads back to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/game/DialogueSystem.h"
#include "tests/support/StreamText.h"

using namespace quorvel;

namespace {
namespace dialogue_ops {

void Fail(int ALine) {
  std::fprintf(stderr, "dialogue_ops: the check in line %d failed\n", ALine);
  std::abort();
}
#define DIALOGUE_OPS_CHECK(x) ((x) ? void() : Fail(__LINE__))

using Kind = TQuorvelDialogueItemKind;
using EKind = TQuorvelDialogueEventKind;
using Trig = TQuorvelDialogueEventTrigger;

const char* const Idents[] = {"a", "b", "c", "d", "e", "f"};
// Clones and loads copy what the system holds, a load all of it: they wait while it holds more
// than this, or a few of them (one per handler turn, too) would double it into the millions.
constexpr size_t KMaxCopied = 128;

std::string Text(TQuorvelDialogueSystem* ASystem) { return testkit::SavedText(ASystem); }

struct TRun {
  explicit TRun(FuzzedDataProvider& AIn) : In(AIn) {}
  FuzzedDataProvider& In;
  TManualClock* Clock = nullptr;
  TWatched<TQuorvelDialogueSystem> System;
  // Everything made, in the order it came: an input picks by that order, never by address.
  std::vector<TWatched<TQuorvelDialogue>> Dialogues;
  std::vector<TWatched<TQuorvelDialogueItem>> Items;
  std::vector<TWatched<TQuorvelDialogueItemEvent>> Events;
  std::vector<TWatched<TQuorvelDialogueCharacter>> Characters;
  int Depth = 0;
  bool Acted = false;

  template <class T>
  T* Pick(const std::vector<TWatched<T>>& AMade) {
    return fuzz::PickLive(In, AMade);
  }
  TQuorvelDialogueParentItem* PickParent() {
    if (In.ConsumeBool())
      if (TQuorvelDialogueItem* item = Pick(Items)) return item;
    return Pick(Dialogues);
  }
  std::string Ident() { return Idents[In.ConsumeIntegralInRange<size_t>(0, std::size(Idents) - 1)]; }

  void Listen() {
    TQuorvelDialogueSystem* s = System;
    s->OnBeginDialogueItemEvent = [this](TQuorvelDialogueItemEvent* AEvent, TObject*, bool& AHandled) {
      React(AEvent ? AEvent->DialogueItem() : nullptr, nullptr);
      if (In.remaining_bytes() > 0 && In.ConsumeIntegralInRange(0, 7) == 0) AHandled = true;
    };
    s->OnEndDialogueItemEvent = [this](TQuorvelDialogueItemEvent* AEvent, TObject*) {
      React(AEvent ? AEvent->DialogueItem() : nullptr, nullptr);
    };
    s->OnBeginDialogueItem = [this](TQuorvelDialogueItem* AItem, const TQuorvelDialogueItems&) { React(AItem, nullptr); };
    s->OnEndDialogueItem = [this](TQuorvelDialogueItem* AItem) { React(AItem, nullptr); };
    s->OnStartDialogue = [this](TQuorvelDialogue* ADialogue, const TQuorvelDialogueItems&) { React(nullptr, ADialogue); };
    s->OnStopDialogue = [this](TQuorvelDialogue* ADialogue) { React(nullptr, ADialogue); };
    s->OnPauseDialogue = [this](TQuorvelDialogue* ADialogue) { React(nullptr, ADialogue); };
    s->OnSkippedDialogue = [this](TQuorvelDialogue* ADialogue, TQuorvelDialogueItem*, TQuorvelDialogueItem* AEnd) {
      React(AEnd, ADialogue);
    };
    s->OnSkipAvailability = [this](TQuorvelDialogue* ADialogue, TQuorvelDialogueItem* AItem, bool) {
      React(AItem, ADialogue);
    };
    s->OnBeginItemTimeout = [this](TQuorvelDialogueItem* AItem, int) { React(AItem, nullptr); };
    s->OnEndItemTimeout = [this](TQuorvelDialogueItem* AItem) { React(AItem, nullptr); };
  }

  void NewSystem() {
    System = New<TQuorvelDialogueSystem>(nullptr);
    Listen();
  }

  // Dialogues, items, events and characters the system holds now.
  size_t Held() const {
    if (!System) return 0;
    size_t held = 0;
    std::function<void(TQuorvelDialogueParentItem*)> walk = [&](TQuorvelDialogueParentItem* AParent) {
      held += size_t(AParent->Items()->Count());
      for (int i = 0; i < AParent->Items()->Count(); ++i) {
        TQuorvelDialogueItem* item = AParent->Items()->Items(i);
        held += size_t(item->Events()->Count());
        walk(item);
      }
    };
    for (int d = 0; d < System->Dialogues()->Count(); ++d) {
      TQuorvelDialogue* dialogue = System->Dialogues()->Items(d);
      held += 1 + size_t(dialogue->Characters()->Count());
      walk(dialogue);
    }
    return held;
  }

  // What the system holds that the run has not seen joins in tree order (a load, a clone).
  void Adopt() {
    if (!System) return;
    // The live ones known so far, by address: a dead entry's address may be a new object's.
    std::set<const void*> known;
    for (const auto& m : Dialogues) known.insert(m.get());
    for (const auto& m : Items) known.insert(m.get());
    for (const auto& m : Events) known.insert(m.get());
    for (const auto& m : Characters) known.insert(m.get());
    auto adopt = [&known](auto& AMade, auto* AObject) {
      if (known.insert(AObject).second) AMade.emplace_back(AObject);
    };
    std::function<void(TQuorvelDialogueParentItem*)> walk = [&](TQuorvelDialogueParentItem* AParent) {
      for (int i = 0; i < AParent->Items()->Count(); ++i) {
        TQuorvelDialogueItem* item = AParent->Items()->Items(i);
        adopt(Items, item);
        for (int e = 0; e < item->Events()->Count(); ++e) adopt(Events, item->Events()->Items(e));
        walk(item);
      }
    };
    for (int d = 0; d < System->Dialogues()->Count(); ++d) {
      TQuorvelDialogue* dialogue = System->Dialogues()->Items(d);
      adopt(Dialogues, dialogue);
      for (int c = 0; c < dialogue->Characters()->Count(); ++c) adopt(Characters, dialogue->Characters()->Items(c));
      walk(dialogue);
    }
  }

  // One operation; AItem and ADialogue, when given, are what a handler was told of.
  void Operate(int AOp, TQuorvelDialogueItem* AItem, TQuorvelDialogue* ADialogue) {
    TQuorvelDialogueItem* item = AItem && In.ConsumeBool() ? AItem : nullptr;
    TQuorvelDialogue* dialogue = ADialogue && In.ConsumeBool() ? ADialogue : nullptr;
    if (!dialogue && item && In.ConsumeBool()) dialogue = item->Dialogue();
    switch (AOp) {
      case 0:
        if (System) New<TQuorvelDialogue>(System->Dialogues());
        break;
      case 1:
      case 2:
        if (TQuorvelDialogueParentItem* parent = PickParent()) {
          TQuorvelDialogueItem* added = parent->Items()->AddItem();
          if (!added) break;
          added->SetIdent(Ident());
          added->SetKind(static_cast<Kind>(In.ConsumeIntegralInRange(1, 4)));
          const int32_t times[] = {0, 0, 100, 300};
          added->SetDisplayTime(times[In.ConsumeIntegralInRange(0, 3)]);
          if (added->Kind() == Kind::Reference) added->SetReference(Ident());
        }
        break;
      case 3:
        if (!item) item = Pick(Items);
        if (item)
          if (TQuorvelDialogueItemEvent* event = item->Events()->AddEvent()) {
            event->SetKind(In.ConsumeBool() ? EKind::Redirect : EKind::Misc);
            event->SetTrigger(static_cast<Trig>(In.ConsumeIntegralInRange(1, 3)));
            event->Data()->AddOrSetValue("*", Ident());
            event->SetIterations(In.ConsumeIntegralInRange(0, 2));
          }
        break;
      case 4:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue)
          if (TQuorvelDialogueCharacter* c = dialogue->Characters()->AddCharacter()) {
            c->SetName(Ident());
            if (TQuorvelDialogueItem* i = Pick(Items)) i->SetCharacterRef(c);
          }
        break;
      case 5:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue) dialogue->Start();
        break;
      case 6:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue) dialogue->Stop();
        break;
      case 7:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue) dialogue->Pause();
        break;
      case 8:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue) dialogue->Skip(In.ConsumeBool());
        break;
      case 9:
        if (!item) item = Pick(Items);
        if (item)
          if (TQuorvelDialogue* d = item->Dialogue()) d->StartItem(item);
        break;
      case 10:
        if (!item) item = Pick(Items);
        if (item)
          if (TQuorvelDialogue* d = item->Dialogue()) d->SelectItem(item);
        break;
      case 11:
        if (!item) item = Pick(Items);
        if (!item) break;
        if (In.ConsumeBool()) item->Start();
        else item->Stop(In.ConsumeBool());
        break;
      case 12:
        for (int i = In.ConsumeIntegralInRange(1, 4); i > 0; --i) {
          Clock->AdvanceMs(100);
          TTimer::ProcessTimers();
        }
        break;
      case 13:
        Free(item ? item : Pick(Items));
        break;
      case 14:
        Free(dialogue ? dialogue : Pick(Dialogues));
        break;
      case 15:
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0: Free(Pick(Events)); break;
          case 1: Free(Pick(Characters)); break;
          case 2:
            if (TQuorvelDialogueParentItem* parent = item ? item : PickParent()) parent->ClearItems();
            break;
        }
        break;
      case 16:
        // Moves an item under another parent (never under itself or below it).
        if (!item) item = Pick(Items);
        if (TQuorvelDialogueParentItem* parent = PickParent(); item && parent) {
          bool below = false;
          for (TPersistent* p = parent; p && !below; p = dynamic_cast<TQuorvelDialogueItem*>(p)
                                                             ? static_cast<TQuorvelDialogueItem*>(p)->Parent()
                                                             : nullptr)
            below = p == item;
          if (!below) item->SetCollection(parent->Items());
        }
        break;
      case 17:
        if (!dialogue) dialogue = Pick(Dialogues);
        if (dialogue && System && Held() < KMaxCopied) dialogue->Clone(System->Dialogues());
        break;
      case 18:
        if (System) {
          if (In.ConsumeBool()) System->ClearDialogues();
          else System->ClearAll();
        }
        break;
      case 19:
        // The system goes with everything it holds; a new one takes over after the step.
        Free(System.get());
        break;
      case 20:
        if (System && Held() < KMaxCopied) {
          // A load adds the saved dialogues to those present.
          const std::string text = Text(System);
          if (!System) break;
          testkit::LoadText(System.get(), text);
        }
        break;
    }
  }

  void Step() { Operate(In.ConsumeIntegralInRange(0, 20), nullptr, nullptr); }

  void React(TQuorvelDialogueItem* AItem, TQuorvelDialogue* ADialogue) {
    if (fuzz::HandlerTurn(In, Depth, 40, 20, [&](int op) { Operate(op, AItem, ADialogue); })) Acted = true;
  }

  void CheckItems(TQuorvelDialogueParentItem* AParent, TQuorvelDialogue* ADialogue) {
    for (int i = 0; i < AParent->Items()->Count(); ++i) {
      TQuorvelDialogueItem* item = AParent->Items()->Items(i);
      DIALOGUE_OPS_CHECK(item->Parent() == AParent && item->Dialogue() == ADialogue);
      DIALOGUE_OPS_CHECK(item->DialogueSystem() == System.get());
      DIALOGUE_OPS_CHECK(!item->TimerRunning() || item->Started());
      for (int e = 0; e < item->Events()->Count(); ++e)
        DIALOGUE_OPS_CHECK(item->Events()->Items(e)->DialogueItem() == item);
      CheckItems(item, ADialogue);
    }
  }

  void Check() {
    if (!System) return;
    for (int d = 0; d < System->Dialogues()->Count(); ++d) {
      TQuorvelDialogue* dialogue = System->Dialogues()->Items(d);
      DIALOGUE_OPS_CHECK(dialogue->DialogueSystem() == System.get());
      if (TQuorvelDialogueItem* current = dialogue->CurrentItem()) DIALOGUE_OPS_CHECK(current->Dialogue() == dialogue);
      for (TQuorvelDialogueItem* paused : dialogue->PausedItems()) (void)paused->Ident();
      CheckItems(dialogue, dialogue);
    }
  }

  // A save loads, into a system of its own, to the same text (the reader refuses a file without
  // dialogues).
  void CheckSaved() {
    if (System->Dialogues()->Count() == 0) return;
    const std::string first = Text(System);
    TOwned<TQuorvelDialogueSystem> back(New<TQuorvelDialogueSystem>(nullptr));
    testkit::LoadText(back.get(), first);
    DIALOGUE_OPS_CHECK(Text(back.get()) == first);
  }
};

}  // namespace dialogue_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dialogue_ops;
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  static TManualClock clock;
  SetClock(&clock);
  TRun run(in);
  run.Clock = &clock;
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
    if (!run.System) {
      run.NewSystem();
      New<TQuorvelDialogue>(run.System->Dialogues());
    }
    run.Adopt();
    run.Acted = false;
    try {
      run.Step();
    } catch (const Exception&) {
      // An item of another dialogue, a reference not found, ...
    }
    run.Adopt();
    run.Check();
    if (run.System && steps % 16 == 15) {
      run.Depth = 2;
      run.CheckSaved();
      run.Depth = 0;
    }
  }
  run.Depth = 2;
  Free(run.System.get());
  // Timers of items that outlived nothing must not fire any more.
  clock.AdvanceMs(1000);
  TTimer::ProcessTimers();
  return 0;
}
