/*
 * Tests the dialogue system: a system holds dialogues, a dialogue holds characters and a tree of
 * items, and each item carries events, text and parameters. The fixture builds one dialogue under
 * a system driven by a manual clock and records every system handler call as a short text line.
 * Each test builds items through the Add and AddEvent helpers, drives them with Start, StartItem,
 * Pause, Skip, SelectItem and Advance, and compares the drained log with the expected order of
 * handler calls. Later tests cover cloning and form streaming, scope resolution and redirects, and
 * handlers that free or stop the items, or the whole system, that called them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Random.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/game/DialogueSystem.h"

namespace quorvel {
namespace {

using Kind = TQuorvelDialogueItemKind;
using EKind = TQuorvelDialogueEventKind;
using Trig = TQuorvelDialogueEventTrigger;

// A scope object with a published method and property, for Method and ObjProperty events.
class TDialogueProbe : public TObject {
  FW_CLASS(TDialogueProbe, TObject)
public:
  // Each Greet call appends "who:count", so a Method event's arguments can be checked as one
  // string such as "Ada:2".
  std::vector<std::string> Calls;
  std::string GetCaption() const { return FCaption; }
  void SetCaption(std::string AValue) { FCaption = std::move(AValue); }
  void Greet(std::string AWho, int ACount) { Calls.push_back(AWho + ":" + std::to_string(ACount)); }
  // Throws on purpose: EventsActOnTheirScopes checks that a failing Method event is logged and the
  // item still begins.
  void Fail() { throw Exception("boom"); }

private:
  std::string FCaption;
};

}  // namespace

FW_CLASS_IMPL(TDialogueProbe, "Tests.Dialogue")
void TDialogueProbe::Register(ClassBuilder<TDialogueProbe>& b) {
  // Method and ObjProperty events reach these members only through the names registered here
  // ("Caption", "Greet", "Fail"), which the events give as plain strings.
  b.Prop("Caption", &Self::GetCaption, &Self::SetCaption).Method("Greet", &Self::Greet).Method("Fail", &Self::Fail);
}

namespace {

// A system with one dialogue; every handler call is recorded as text.
class DialogueTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock is installed before the system exists, so every timer the system starts reads the
    // manual time that Advance moves.
    SetClock(&Time);
    System = New<TQuorvelDialogueSystem>(nullptr);
    Dialogue = New<TQuorvelDialogue>(System->Dialogues());
    // The count is the size of the item list passed to the handler; with a single top-level
    // question it logs "start 1".
    System->OnStartDialogue = [this](TQuorvelDialogue*, const TQuorvelDialogueItems& items) {
      Log.push_back("start " + std::to_string(items.size()));
    };
    System->OnStopDialogue = [this](TQuorvelDialogue*) { Log.push_back("stop"); };
    System->OnPauseDialogue = [this](TQuorvelDialogue*) { Log.push_back("pause"); };
    System->OnBeginDialogueItem = [this](TQuorvelDialogueItem* item, const TQuorvelDialogueItems&) {
      Log.push_back("begin " + item->Ident());
    };
    System->OnEndDialogueItem = [this](TQuorvelDialogueItem* item) { Log.push_back("end " + item->Ident()); };
    System->OnBeginItemTimeout = [this](TQuorvelDialogueItem* item, int t) {
      Log.push_back("timeout-begin " + item->Ident() + " " + std::to_string(t));
    };
    System->OnEndItemTimeout = [this](TQuorvelDialogueItem* item) { Log.push_back("timeout-end " + item->Ident()); };
    // Reports the event as handled only when HandleEvents is set; left false, the system goes on
    // to the event's built-in action.
    System->OnBeginDialogueItemEvent = [this](TQuorvelDialogueItemEvent* e, TObject*, bool& handled) {
      Log.push_back("event " + e->Ident());
      handled = HandleEvents;
    };
    // The second item may be null, which is logged as "nil".
    System->OnSkippedDialogue = [this](TQuorvelDialogue*, TQuorvelDialogueItem* a, TQuorvelDialogueItem* b) {
      Log.push_back("skipped " + a->Ident() + " " + (b ? b->Ident() : std::string("nil")));
    };
  }
  void TearDown() override {
    // Only the system is freed: Dialogue and everything the tests add were created inside its
    // collections.
    Free(System);
    ResetClock();
  }

  // The parent may be a dialogue or an item, so the same helper builds top-level items and
  // children; a zero display time is the default.
  TQuorvelDialogueItem* Add(TQuorvelDialogueParentItem* parent, const std::string& id, Kind kind, int time = 0) {
    TQuorvelDialogueItem* item = parent->Items()->AddItem();
    item->SetIdent(id);
    item->SetKind(kind);
    item->SetDisplayTime(time);
    return item;
  }
  TQuorvelDialogueItemEvent* AddEvent(TQuorvelDialogueItem* item, const std::string& id, EKind kind, Trig trig) {
    TQuorvelDialogueItemEvent* e = item->Events()->AddEvent();
    e->SetIdent(id);
    e->SetKind(kind);
    e->SetTrigger(trig);
    return e;
  }
  // Moving the clock alone fires nothing: due timers run only when ProcessTimers is called.
  void Advance(int ms) {
    Time.AdvanceMs(ms);
    TTimer::ProcessTimers();
  }
  // Hands back the log and leaves it empty, so each check sees only the calls made since the
  // previous Take.
  std::vector<std::string> Take() { return std::exchange(Log, {}); }

  TManualClock Time;
  TQuorvelDialogueSystem* System = nullptr;
  TQuorvelDialogue* Dialogue = nullptr;
  std::vector<std::string> Log;
  // Read by the OnBeginDialogueItemEvent handler on every call, so a test can switch it mid-test.
  bool HandleEvents = false;
};

TEST_F(DialogueTest, GeneratedIdentsHaveTheirFormAndDifferAmongSiblings) {
  // With seed 7 the 300 generated idents are repeatable from run to run.
  SetRandSeed(7);
  for (int i = 0; i < 300; ++i) Dialogue->Items()->AddItem();
  std::set<std::string> seen;
  for (int i = 0; i < Dialogue->Items()->Count(); ++i) {
    const std::string id = Dialogue->Items()->Items(i)->Ident();
    ASSERT_EQ(id.rfind("TQuorvelDialogueItem_", 0), 0u) << id;
    // 21 is the length of "TQuorvelDialogueItem_", so this parses only the numeric suffix, which
    // must lie in 0..9999.
    const int n = std::stoi(id.substr(21));
    EXPECT_TRUE(n >= 0 && n < 10000);
    // Idents must be unique among the 300 siblings, so a drawn number already used must not be
    // reused.
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  EXPECT_EQ(System->Id().rfind("TQuorvelDialogueSystem_", 0), 0u);
  // The seed makes the draw repeatable.
  SetRandSeed(99);
  const int a = Random(10000);
  SetRandSeed(99);
  EXPECT_EQ(Random(10000), a);
}

TEST_F(DialogueTest, LookupsTextAndCharacters) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* a = Add(q, "a", Kind::Answer);
  // A disabled answer is dropped from its question's available items, leaving the list empty.
  a->SetEnabled(false);
  EXPECT_TRUE(q->GetAvailableItems().empty());
  EXPECT_EQ(Dialogue->FindItem("a"), a);
  EXPECT_EQ(Dialogue->FindItem("nope"), nullptr);
  EXPECT_EQ(Dialogue->FindItemIndex("q"), 0);

  // With the language set to de-de and no de-de text yet, the "*" entry wins over the en-us one;
  // once an entry keyed by LanguageName() exists, it is used instead.
  System->SetLanguage(LanguageCodeToId("de-de"));
  q->Text()->AddOrSetValue("*", "star");
  q->Text()->AddOrSetValue("en-us", "english");
  EXPECT_EQ(q->GetCurrentText(), "star");
  q->Text()->AddOrSetValue(System->LanguageName(), "deutsch");
  EXPECT_EQ(q->GetCurrentText(), "deutsch");

  auto* anna = Dialogue->Characters()->AddCharacter();
  anna->SetIdent("c1");
  anna->SetName("Anna");
  auto* bert = Dialogue->Characters()->AddCharacter();
  bert->SetIdent("c2");
  bert->SetName("Bert");
  // SetCharacter accepts either a character's name ("Anna") or its ident ("c2").
  a->SetCharacter("Anna");  // found by name
  EXPECT_EQ(a->CharacterRef(), anna);
  EXPECT_EQ(a->GetDisplayName(), "Anna");
  a->SetCharacter("c2");
  EXPECT_EQ(a->CharacterRef(), bert);
  a->SetCharacterRef(nullptr);
  EXPECT_EQ(a->Character(), "");
  // With no character and no display name set, GetDisplayName returns the item's class name.
  EXPECT_EQ(a->GetDisplayName(), "TQuorvelDialogueItem");

  // Destroying a character clears it at any depth.
  auto* deep = Add(a, "deep", Kind::Flow);
  deep->SetCharacter("c1");
  ASSERT_EQ(deep->CharacterRef(), anna);
  // Freeing the character clears both the reference and the stored name of an item three levels
  // down.
  Free(anna);
  EXPECT_EQ(deep->Character(), "");
  EXPECT_EQ(deep->CharacterRef(), nullptr);
  // Clearing dialogues whose characters outlive their items completes.
  System->ClearDialogues();
  EXPECT_EQ(System->Dialogues()->Count(), 0);
}

TEST_F(DialogueTest, WrongCollectionsAndOwnersRaise) {
  // A plain TOwnedCollection with the item class is still refused: items check the collection's
  // type when they are created in it.
  TOwnedCollection plain(nullptr, TQuorvelDialogueItem::StaticClass());
  try {
    New<TQuorvelDialogueItem>(&plain);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid collection type - TQuorvelDialogueCustomCollection expected, but TOwnedCollection found");
  }
  // With a null owner, both lookups up the ownership chain raise instead of returning null.
  TQuorvelDialogueItemCollection orphan(nullptr);
  try {
    orphan.Dialogue();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid owner of TQuorvelDialogueItem - GetDialogue() failed");
  }
  try {
    orphan.DialogueSystem();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid owner of TQuorvelDialogueItem - GetDialogueSystem() failed");
  }
}

TEST_F(DialogueTest, CloneGivesEqualTreesWithUnresolvedCharacters) {
  auto* q = Add(Dialogue, "q", Kind::Question, 500);
  auto* a = Add(q, "a", Kind::Answer);
  q->Text()->AddOrSetValue("en-us", "hi");
  q->SetPosition({1.5f, -2});
  AddEvent(a, "e", EKind::Redirect, Trig::OnEnd)->Data()->AddOrSetValue("*", "q");
  auto* c = Dialogue->Characters()->AddCharacter();
  c->SetIdent("c");
  a->SetCharacter("c");
  ASSERT_EQ(a->CharacterRef(), c);
  // Parameters hold typed values; the copy must return the integer 3, not just its text.
  q->AddParameter("n", TValue::From<int>(3));

  TQuorvelDialogueSystem* copy = System->Clone(nullptr);
  // The clone keeps the system's id, so the copy and the original compare equal on Id().
  EXPECT_EQ(copy->Id(), System->Id());
  ASSERT_EQ(copy->Dialogues()->Count(), 1);
  TQuorvelDialogue* d = copy->Dialogues()->Items(0);
  EXPECT_EQ(d->Ident(), Dialogue->Ident());
  auto* q2 = d->FindItem("q");
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->DisplayTime(), 500);
  EXPECT_EQ(q2->Text()->Items("en-us"), "hi");
  EXPECT_EQ(q2->PositionText(), "(1.5,-2)");
  EXPECT_EQ(q2->GetParameter("n").AsInteger(), 3);
  auto* a2 = d->FindItem("a");
  EXPECT_EQ(a2->Character(), "c");
  EXPECT_EQ(a2->Events()->Items(0)->Data()->Items("*"), "q");
  // Handlers are copied along with the data.
  EXPECT_TRUE(static_cast<bool>(copy->OnStopDialogue));
  // The character reference is resolved again by name inside the copy, so it points at the copy's
  // character, not the original one.
  EXPECT_EQ(a2->CharacterRef(), d->Characters()->Items(0));  // resolved in the copy's own dialogue
  Free(copy);
}

TEST_F(DialogueTest, FormStreamingCarriesTheTreeAndItsFourExtraProperties) {
  System->SetId("sys");
  System->SetLanguage(2);
  Dialogue->SetIdent("d");
  Dialogue->SetPosition({-3, 0.25f});
  auto* c = Dialogue->Characters()->AddCharacter();
  c->SetIdent("c");
  c->SetName("Ann");
  c->AddParameter("mood", TValue(std::string("calm")));
  auto* q = Add(Dialogue, "q", Kind::Question, 1500);
  q->SetPosition({12.5f, -3});
  q->Text()->AddOrSetValue("en-us", "Hello, 'you'");
  q->Text()->AddOrSetValue("de-de", "Hallo");
  q->SetCharacter("c");
  q->AddParameter("n", TValue::From<int>(3));
  q->AddParameter("f", TValue(1.5));
  auto* a = Add(q, "a", Kind::Answer);
  a->SetEnabled(false);
  a->SetDisplayName("Yes");
  auto* r = Add(a, "r", Kind::Reference);
  r->SetReference("q");
  auto* e = AddEvent(a, "e", EKind::ObjProperty, Trig::OnTimeout);
  e->SetScope("UI");
  e->SetOwnerEvent("o");
  e->SetIterations(3);
  e->Data()->AddOrSetValue("*", "payload");
  e->AddParameter("Caption", TValue(std::string("x")));

  // The needles cover the four extra properties: Position (quoted text), TextMap, DataMap and
  // ParameterMap, along with enum values written by name.
  const std::string text = TWriter(System).WriteRootComponent();
  for (const char* needle : {"Position = '(12.5,-3)'", "Position = '(-3,0.25)'", "TextMap = ", "DataMap = ",
                             "ParameterMap = ", "Kind = Question", "Trigger = OnTimeout"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;

  TQuorvelDialogueSystem* back = New<TQuorvelDialogueSystem>(nullptr);
  // Frees the read-back system on any exit, including an ASSERT that returns early.
  auto freeBack = Finally([&] { Free(back); });
  TReader(back, text).ReadRootComponent();
  EXPECT_EQ(back->Id(), "sys");
  EXPECT_EQ(back->Language(), 2);
  ASSERT_EQ(back->Dialogues()->Count(), 1);
  TQuorvelDialogue* d = back->Dialogues()->Items(0);
  EXPECT_EQ(d->PositionText(), "(-3,0.25)");
  ASSERT_EQ(d->Characters()->Count(), 1);
  EXPECT_EQ(d->Characters()->Items(0)->Name(), "Ann");
  EXPECT_EQ(d->Characters()->Items(0)->GetParameter("mood").AsString(), "calm");
  TQuorvelDialogueItem* q2 = d->FindItem("q");
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Kind(), Kind::Question);
  EXPECT_EQ(q2->DisplayTime(), 1500);
  EXPECT_EQ(q2->PositionText(), "(12.5,-3)");
  // The quotes inside the text must survive the map encoding and the form's own quoting.
  EXPECT_EQ(q2->Text()->Items("en-us"), "Hello, 'you'");
  EXPECT_EQ(q2->Text()->Items("de-de"), "Hallo");
  EXPECT_EQ(q2->CharacterRef(), d->Characters()->Items(0));
  EXPECT_EQ(q2->GetDisplayName(), "Ann");  // the fallback is not stored as the item's own
  EXPECT_EQ(q2->GetParameter("n").AsInteger(), 3);
  // The double parameter 1.5 comes back through AsExtended.
  EXPECT_DOUBLE_EQ(q2->GetParameter("f").AsExtended(), 1.5);
  TQuorvelDialogueItem* a2 = d->FindItem("a");
  ASSERT_NE(a2, nullptr);
  EXPECT_FALSE(a2->Enabled());
  EXPECT_EQ(a2->GetDisplayName(), "Yes");
  EXPECT_EQ(d->FindItem("r")->Reference(), "q");
  ASSERT_EQ(a2->Events()->Count(), 1);
  TQuorvelDialogueItemEvent* e2 = a2->Events()->Items(0);
  EXPECT_EQ(e2->Kind(), EKind::ObjProperty);
  EXPECT_EQ(e2->Trigger(), Trig::OnTimeout);
  EXPECT_EQ(e2->Scope(), "UI");
  EXPECT_EQ(e2->OwnerEvent(), "o");
  EXPECT_EQ(e2->Iterations(), 3);
  EXPECT_EQ(e2->Data()->Items("*"), "payload");
  EXPECT_EQ(e2->GetParameter("Caption").AsString(), "x");
  // Written again, the copy gives the same text.
  EXPECT_EQ(TWriter(back).WriteRootComponent(), text);
}

// After the TextMap line is replaced with text that is not JSON, reading still completes: the text
// map is left empty while the parameter map on the same item is read normally.
TEST_F(DialogueTest, FormStreamingReplacesMapsAndToleratesBadMapText) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  q->Text()->AddOrSetValue("en-us", "old");
  q->AddParameter("old", TValue::From<int>(1));
  const std::string text = TWriter(System).WriteRootComponent();
  std::string bad = text;
  const size_t at = bad.find("TextMap = ");
  ASSERT_NE(at, std::string::npos);
  // The replaced length runs from "TextMap = " to the line's newline, so only that one property
  // line changes.
  bad.replace(at, bad.find('\n', at) - at, "TextMap = 'not json'");
  TQuorvelDialogueSystem* back = New<TQuorvelDialogueSystem>(nullptr);
  auto freeBack = Finally([&] { Free(back); });
  TReader(back, bad).ReadRootComponent();
  TQuorvelDialogueItem* q2 = back->Dialogues()->Items(0)->FindItem("q");
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Text()->Count(), 0);
  EXPECT_EQ(q2->Parameters()->Count(), 1);
}

TEST_F(DialogueTest, PositionTextIgnoresBadNumbers) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  // Each coordinate is parsed on its own: in "(x,7.5)" the bad x keeps 3.25 while y becomes 7.5,
  // and text without the bracket form changes neither.
  q->SetPositionText("(3.25,4)");
  EXPECT_EQ(q->PositionText(), "(3.25,4)");
  q->SetPositionText("(x,7.5)");
  EXPECT_EQ(q->PositionText(), "(3.25,7.5)");
  q->SetPositionText("garbage");
  EXPECT_EQ(q->PositionText(), "(3.25,7.5)");
}

TEST_F(DialogueTest, StartWithoutItemsStaysIdle) {
  // With no items, Start leaves the dialogue stopped and calls no handler.
  Dialogue->Start();
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_TRUE(Take().empty());
}

TEST_F(DialogueTest, StartItemMessagesLeaveStateAlone) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* r = Add(Dialogue, "r", Kind::Reference);
  // The reference names an ident that does not exist, so starting this item must raise.
  r->SetReference("missing");
  auto* other = New<TQuorvelDialogue>(System->Dialogues());
  auto* foreign = Add(other, "f", Kind::Flow);
  Dialogue->Start();
  // The dialogue stands at q before the bad calls, so each case can check that q is still current
  // afterwards.
  Dialogue->StartItem(q);
  Take();
  struct Case {
    TQuorvelDialogueItem* item;
    const char* message;
  } cases[] = {{nullptr, "invalid dialogue item - empty"},
               {foreign, "invalid dialogue item - not belonging to this dialogue"},
               {r, "invalid dialogue item - reference not found"}};
  for (const Case& c : cases) {
    try {
      Dialogue->StartItem(c.item);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(Dialogue->CurrentItem(), q);
  }
  // Starting the item that is already current logs nothing.
  Dialogue->StartItem(q);  // the current item again: nothing
  EXPECT_TRUE(Take().empty());
}

TEST_F(DialogueTest, QuestionTimesOutAfterItsDisplayTime) {
  // With a display time of 2000, the timeout begins on start and ends 2000 ms later, not at 1999
  // ms.
  auto* q = Add(Dialogue, "q", Kind::Question, 2000);
  Add(q, "a", Kind::Answer);
  AddEvent(q, "t", EKind::Text, Trig::OnTimeout);
  AddEvent(q, "e", EKind::Text, Trig::OnEnd);
  Dialogue->Start();
  Dialogue->StartItem(q);
  EXPECT_EQ(Take(), (std::vector<std::string>{"start 1", "begin q", "timeout-begin q 2000"}));
  Advance(1999);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  // At the timeout the OnTimeout event runs before the OnEnd event, and both run before "end q"; a
  // question does not move on to its answers by itself.
  EXPECT_EQ(Take(), (std::vector<std::string>{"timeout-end q", "event t", "event e", "end q"}));
  Advance(5000);
  EXPECT_TRUE(Take().empty());
}

TEST_F(DialogueTest, FlowChainRunsToTheEndOnTheClock) {
  // Each flow item lasts 100 ms and on its timeout begins its only child; f3 has no child, so its
  // end stops the dialogue.
  auto* f1 = Add(Dialogue, "f1", Kind::Flow, 100);
  auto* f2 = Add(f1, "f2", Kind::Flow, 100);
  Add(f2, "f3", Kind::Flow, 100);
  Dialogue->Start();
  Dialogue->StartItem(f1);
  Take();
  Advance(100);
  // At f1's timeout the order is the timeout end, then the item's end, then the child's begin and
  // its own timeout.
  EXPECT_EQ(Take(), (std::vector<std::string>{"timeout-end f1", "end f1", "begin f2", "timeout-begin f2 100"}));
  Advance(100);
  Advance(100);
  EXPECT_EQ(Take(), (std::vector<std::string>{"timeout-end f2", "end f2", "begin f3", "timeout-begin f3 100",
                                              "timeout-end f3", "end f3", "stop"}));
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
}

// The item a dialogue stands at, freed by any road (Free, Delete, Clear of its list, taken out
// and freed), leaves the dialogue at no item; so does a character an item names, and a UI
// element the game frees.
TEST_F(DialogueTest, FreedCurrentItemsCharactersAndElementsAreLetGo) {
  // Each entry is one way an item can be destroyed; the same scenario runs once per entry.
  const struct {
    const char* What;
    std::function<void(TQuorvelDialogueItem*)> Go;
  } roads[] = {
      {"Free", [](TQuorvelDialogueItem* i) { Free(i); }},
      {"Delete", [](TQuorvelDialogueItem* i) { i->GetCollection()->Delete(i->GetIndex()); }},
      {"Clear", [](TQuorvelDialogueItem* i) { i->GetCollection()->Clear(); }},
      {"taken out and freed",
       [](TQuorvelDialogueItem* i) {
         // The item is taken out of its collection before it is freed, so the freeing happens
         // outside any list.
         i->SetCollection(nullptr);
         Free(i);
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.What);
    auto* f1 = Add(Dialogue, "f1", Kind::Flow, 100);
    auto* f2 = Add(f1, "f2", Kind::Flow, 100);
    auto* c = Dialogue->Characters()->AddCharacter();
    c->SetIdent("c");
    f2->SetCharacter("c");
    ASSERT_EQ(f2->CharacterRef(), c);
    TOwned<TDialogueProbe> element(New<TDialogueProbe>());
    // The UI element is freed while still set on the item; the item must then report none.
    f2->SetUIElement(element.get());
    element.reset();
    EXPECT_EQ(f2->UIElement(), nullptr);
    Free(c);
    EXPECT_EQ(f2->CharacterRef(), nullptr);
    Dialogue->Start();
    Dialogue->StartItem(f2);
    ASSERT_EQ(Dialogue->CurrentItem(), f2);
    // Paused: the item is also among those the next Pause resumes.
    Dialogue->Pause();
    // Pause lists the current item among the paused ones, so each destruction road must also
    // remove it from that list.
    ASSERT_EQ(Dialogue->PausedItems(), (TQuorvelDialogueItems{f2}));
    r.Go(f2);
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
    EXPECT_TRUE(Dialogue->PausedItems().empty());
    // The calls below run the dialogue on after the item is gone: resuming, skipping, pausing,
    // letting timers run and stopping must only touch items that remain.
    Dialogue->Pause();  // resumes what is still there
    Dialogue->Skip(false);
    Dialogue->Pause();
    Advance(300);
    Dialogue->Stop();
    // Clearing leaves no items, so the next road can reuse the same idents.
    Dialogue->Items()->Clear();
    Take();
  }
}

TEST_F(DialogueTest, SkipWalksFlowChains) {
  auto* f1 = Add(Dialogue, "f1", Kind::Flow);
  auto* f2 = Add(f1, "f2", Kind::Flow);
  auto* q = Add(f2, "q", Kind::Question);
  Dialogue->Start();
  Dialogue->StartItem(f1);
  // Skip(true) moves one item along the flow chain (f1 to f2), while Skip(false) from f1 walks to
  // the first item that is not a flow, here q.
  Dialogue->Skip(true);
  EXPECT_EQ(Dialogue->CurrentItem(), f2);
  Dialogue->StartItem(f1);
  Take();
  Dialogue->Skip(false);
  EXPECT_EQ(Dialogue->CurrentItem(), q);
  // The skip handler gets the item skipped from and the item reached.
  EXPECT_EQ(Take().back(), "skipped f1 q");
  Dialogue->Skip(false);  // a question: nothing
  EXPECT_TRUE(Take().empty());
}

TEST_F(DialogueTest, PauseRestartsFullIntervalsAndStopForgetsPausedItems) {
  auto* q = Add(Dialogue, "q", Kind::Question, 1000);
  auto* a = Add(q, "a", Kind::Answer, 300);
  Dialogue->Start();
  Dialogue->StartItem(q);
  // The answer runs its own 300 ms timer beside the question's 1000 ms one, so both appear among
  // the paused items, answer first.
  a->Start();
  Advance(200);
  Dialogue->Pause();
  EXPECT_EQ(Dialogue->PausedItems(), (TQuorvelDialogueItems{a, q}));
  Advance(5000);
  Take();
  // A second Pause resumes, and each timer restarts its full interval: a fires 300 ms after
  // resuming, not 100, and q fires 700 ms after that, 1000 in all.
  Dialogue->Pause();  // resume: full intervals from now
  EXPECT_TRUE(Take().empty());
  Advance(299);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"timeout-end a"}));
  Advance(700);
  EXPECT_EQ(Take().front(), "timeout-end q");

  // The stale case: a paused flow item stopped while paused never ticks again.
  auto* f = Add(Dialogue, "f", Kind::Flow, 100);
  Add(f, "child", Kind::Question);
  Dialogue->Start();
  Dialogue->StartItem(f);
  Dialogue->Pause();
  // Stop empties the paused list, so the later Pause pair has nothing to resume and f's timer
  // never starts again.
  Dialogue->Stop();
  EXPECT_TRUE(Dialogue->PausedItems().empty());
  Dialogue->Start();
  Dialogue->Pause();
  Dialogue->Pause();
  Take();
  Advance(1000);
  EXPECT_TRUE(Take().empty());
}

TEST_F(DialogueTest, SelectItemStopsAnswersAndMovesOn) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* a1 = Add(q, "a1", Kind::Answer);
  auto* a2 = Add(q, "a2", Kind::Answer);
  auto* next = Add(a1, "next", Kind::Question);
  Dialogue->Start();
  Dialogue->StartItem(q);
  a1->Start();
  a2->Start();
  Take();
  // Selecting an item that is not an answer is ignored.
  Dialogue->SelectItem(q);  // not an answer: nothing
  EXPECT_TRUE(Take().empty());
  Dialogue->SelectItem(a1);
  // Selecting a1 ends every started answer, then the question, then begins a1's child.
  EXPECT_EQ(Take(), (std::vector<std::string>{"end a1", "end a2", "end q", "begin next"}));
  EXPECT_EQ(Dialogue->CurrentItem(), next);
  // a2 has no children, so selecting it stops the dialogue.
  Dialogue->SelectItem(a2);  // no children: the dialogue stops
  EXPECT_FALSE(Dialogue->Started());
}

TEST_F(DialogueTest, EventsActOnTheirScopes) {
  TDialogueProbe probe;
  System->AddVariable("probe", &probe);
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* target = Add(Dialogue, "target", Kind::Question);
  q->SetUIElement(&probe);

  auto* m = AddEvent(q, "m", EKind::Method, Trig::OnBegin);
  m->SetScope("probe");
  // A Method event takes the method name from its "*" data and passes its parameters, in order, as
  // the arguments: "Ada" and 2 give "Ada:2".
  m->Data()->AddOrSetValue("*", "Greet");
  m->AddParameter("who", TValue::From<std::string>("Ada"));
  m->AddParameter("count", TValue::From<int>(2));
  auto* p = AddEvent(q, "p", EKind::ObjProperty, Trig::OnBegin);
  p->SetScope("UI");
  // An ObjProperty event sets the property named by each parameter on its scope, here the item's
  // UI element.
  p->AddParameter("Caption", TValue::From<std::string>("shown"));
  auto* fail = AddEvent(q, "fail", EKind::Method, Trig::OnBegin);
  fail->SetScope("ui");
  fail->Data()->AddOrSetValue("*", "Fail");
  auto* r = AddEvent(q, "r", EKind::Redirect, Trig::OnEnd);
  r->Data()->AddOrSetValue("*", "target");

  TLogCapture log;
  Dialogue->Start();
  Dialogue->StartItem(q);
  EXPECT_EQ(probe.Calls, (std::vector<std::string>{"Ada:2"}));
  EXPECT_EQ(probe.GetCaption(), "shown");
  // The exception thrown by Fail is logged with the method name and message, and the item's other
  // events still run.
  EXPECT_TRUE(log.Contains("failure in event.execute(method) on calling method: \"Fail\" - boom"));
  // Stopping q runs its OnEnd redirect, which makes target the current item.
  q->Stop(false);
  EXPECT_EQ(Dialogue->CurrentItem(), target);

  // A handler that handles the event suppresses the built-in action.
  HandleEvents = true;
  probe.Calls.clear();
  // Execute runs the event directly, without starting an item; with the handler reporting it
  // handled, Greet is not called.
  m->Execute();
  EXPECT_TRUE(probe.Calls.empty());
}

TEST_F(DialogueTest, ScopesResolve) {
  TDialogueProbe probe;
  System->AddVariable("var", &probe);
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* other = Add(Dialogue, "other", Kind::Question);
  auto* e = AddEvent(q, "e", EKind::Misc, Trig::OnBegin);
  struct Case {
    const char* scope;
    TObject* expected;
  } cases[] = {{"", e}, {"SELF", e}, {"ui", nullptr}, {"other", other}, {"var", &probe}, {"none", nullptr}};
  for (const Case& c : cases) {
    e->SetScope(c.scope);
    EXPECT_EQ(e->ResolveScope(), c.expected) << c.scope;
  }
}

TEST_F(DialogueTest, IterationsActFromTheNthTrigger) {
  auto* q = Add(Dialogue, "q", Kind::Question);
  auto* target = Add(Dialogue, "target", Kind::Question);
  auto* r = AddEvent(q, "r", EKind::Redirect, Trig::OnBegin);
  // With 3 iterations, the redirect acts only from the third trigger on, while IterationCount
  // still counts every trigger: passes 1 and 2 stay on q, passes 3 and 4 reach target.
  r->SetIterations(3);
  r->Data()->AddOrSetValue("*", "target");
  Dialogue->Start();
  for (int i = 1; i <= 4; ++i) {
    Dialogue->StartItem(q);
    EXPECT_EQ(Dialogue->CurrentItem() == target, i >= 3) << i;
    EXPECT_EQ(r->IterationCount(), i);
    // Moving to target is needed so that the next StartItem(q) begins q again rather than finding
    // it already current.
    Dialogue->StartItem(target);
  }
}

// Items whose events redirect to each other as they begin would start one another without
// end: the start raises once the starts nest too deep, and the dialogue goes on. A long chain
// of redirects that ends is no loop.
TEST_F(DialogueTest, RedirectLoopsRaiseAndLongChainsRun) {
  // Each item's begin redirects to the next; the last to the one named.
  const std::vector<std::vector<std::string>> loops = {{"a", "b", "a"}, {"a", "b", "c", "a"}, {"x", "a", "b", "a"}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.size());
    std::set<std::string> made;
    // An ident repeated in a loop is created only once, so the last entry closes the loop back
    // onto an existing item.
    for (const std::string& id : loop)
      if (made.insert(id).second) Add(Dialogue, id, Kind::Question);
    // Each item redirects to the next entry; in {"x","a","b","a"} the loop is entered from x,
    // which is not part of it.
    for (size_t i = 0; i + 1 < loop.size(); ++i)
      AddEvent(Dialogue->FindItem(loop[i]), "r", EKind::Redirect, Trig::OnBegin)->Data()->AddOrSetValue("*", loop[i + 1]);
    auto* rest = Add(Dialogue, "rest", Kind::Question);
    Dialogue->Start();
    // The nested redirects never end, so the start raises; the next lines check the dialogue still
    // works.
    EXPECT_THROW(Dialogue->StartItem(Dialogue->FindItem(loop.front())), Exception);
    Dialogue->StartItem(rest);
    EXPECT_EQ(Dialogue->CurrentItem(), rest);
    Dialogue->Stop();
    // Clearing lets the next loop reuse the same idents.
    Dialogue->Items()->Clear();
    Take();
  }
  // i0 -> i1 -> ... -> i40, each item's begin starting the next. The names are appended rather
  // than concatenated: g++ 12 takes "i" + to_string for an overlapping copy (a false -Wrestrict).
  const auto name = [](int i) { return std::string("i").append(std::to_string(i)); };
  std::vector<TQuorvelDialogueItem*> chain;
  // 41 items and 40 redirects: the starts nest 40 deep and end at i40 without raising.
  for (int i = 0; i <= 40; ++i) chain.push_back(Add(Dialogue, name(i), Kind::Question));
  for (int i = 0; i < 40; ++i)
    AddEvent(chain[i], "next", EKind::Redirect, Trig::OnBegin)->Data()->AddOrSetValue("*", name(i + 1));
  Dialogue->Start();
  Dialogue->StartItem(chain.front());
  EXPECT_EQ(Dialogue->CurrentItem(), chain.back());
}

// A dialogue's current item that leaves its branch (moved under another dialogue, or its
// parent moved there) is no longer the dialogue's: Stop and Skip there leave it alone.
TEST_F(DialogueTest, ACurrentItemMovedAwayIsLetGo) {
  const struct {
    const char* What;
    bool MoveParent;
  } roads[] = {{"the item moved", false}, {"its parent moved", true}};
  // Both roads move the running item into another dialogue, directly or by moving its parent.
  for (const auto& r : roads) {
    SCOPED_TRACE(r.What);
    auto* other = New<TQuorvelDialogue>(System->Dialogues());
    auto* f1 = Add(Dialogue, "f1", Kind::Flow);
    auto* f2 = Add(f1, "f2", Kind::Flow, 100);
    Dialogue->Start();
    Dialogue->StartItem(f2);
    ASSERT_EQ(Dialogue->CurrentItem(), f2);
    (r.MoveParent ? static_cast<TQuorvelDialogueItem*>(f1) : f2)->SetCollection(other->Items());
    // Once the item has left its branch, the dialogue stops treating it as current.
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
    EXPECT_EQ(f2->Dialogue(), other);
    Dialogue->Skip(false);
    // Skip on the old dialogue must not touch an item that now belongs to another dialogue.
    EXPECT_TRUE(f2->Started()) << "another dialogue's item";
    // Freeing the other dialogue frees the moved items with it, before this dialogue stops and
    // clears its own.
    Free(other);
    Dialogue->Stop();
    Dialogue->Items()->Clear();
    Take();
  }
}

// Handlers of an item's end and start may free it or stop it: the item goes no further, and
// no timer runs for an item that is not started.
TEST_F(DialogueTest, HandlersOfAnItemsEndOrStartMayFreeOrStopIt) {
  // OnEndDialogueItemEvent runs for each event of an ending item; the first frees the item.
  auto* q = Add(Dialogue, "q", Kind::Question, 100);
  AddEvent(q, "e1", EKind::Misc, Trig::OnEnd);
  AddEvent(q, "e2", EKind::Misc, Trig::OnEnd);
  int ends = 0;
  // The handler frees the ending item on the first OnEnd event; ends == 1 shows the second event
  // never ran on the freed item.
  System->OnEndDialogueItemEvent = [&](TQuorvelDialogueItemEvent* e, TObject*) {
    ++ends;
    Free(e->DialogueItem());
  };
  // The watch turns false once q is freed, so the check needs no pointer to freed memory.
  const TWatched<TQuorvelDialogueItem> alive(q);
  q->Start();
  q->Stop(false);
  EXPECT_FALSE(alive);
  EXPECT_EQ(ends, 1);
  // Cleared so that no later ending item is freed.
  System->OnEndDialogueItemEvent = {};

  // The handler of its start stops it: its display time starts no timer.
  auto* f = Add(Dialogue, "f", Kind::Flow, 100);
  // The begin handler stops the item it is told about, so the item's 100 ms display time must
  // start no timer.
  System->OnBeginDialogueItem = [&](TQuorvelDialogueItem* AItem, const TQuorvelDialogueItems&) { AItem->Stop(false); };
  f->Start();
  EXPECT_FALSE(f->Started());
  EXPECT_FALSE(f->TimerRunning());
  // Even after 300 ms no timer restarts the item.
  Advance(300);
  EXPECT_FALSE(f->Started());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Any of the system's item handlers may free the whole system (a game leaving the scene as a
// line ends): the item, its dialogue and the timer that ran it go, and the engine's road that
// called the handler stops there.
TEST(DialogueSystemFreedByItsHandler, EveryItemRoadStopsThere) {
  using Sys = TQuorvelDialogueSystem;
  // Each case pairs a handler that frees the system with a sequence of calls that reaches that
  // handler.
  struct Case {
    const char* What;
    std::function<void(Sys*, std::function<void()>)> Hook;  // installs the freeing handler
    std::function<void(TQuorvelDialogue*, TManualClock&)> Run;
  };
  auto start = [](TQuorvelDialogue* d, TManualClock&) { d->StartItem(d->FindItem("q")); };
  // A display time of 100 means 100 ms of clock plus ProcessTimers fire q's timeout.
  auto timeout = [](TQuorvelDialogue* d, TManualClock& time) {
    d->StartItem(d->FindItem("q"));
    time.AdvanceMs(100);
    TTimer::ProcessTimers();
  };
  auto flowTimeout = [](TQuorvelDialogue* d, TManualClock& time) {
    d->StartItem(d->FindItem("f"));
    time.AdvanceMs(100);
    TTimer::ProcessTimers();
  };
  // Starting f while q is current ends q first, so OnEndDialogueItem runs as the dialogue moves
  // on.
  auto moveOn = [](TQuorvelDialogue* d, TManualClock&) {
    d->StartItem(d->FindItem("q"));
    d->StartItem(d->FindItem("f"));
  };
  auto stop = [](TQuorvelDialogue* d, TManualClock&) {
    d->StartItem(d->FindItem("q"));
    d->Stop();
  };
  // Wraps the freeing action in an OnBeginDialogueItem handler; onEnd below does the same for
  // OnEndDialogueItem.
  auto onBegin = [](Sys* s, std::function<void()> f) {
    s->OnBeginDialogueItem = [f](TQuorvelDialogueItem*, const TQuorvelDialogueItems&) { f(); };
  };
  auto onEnd = [](Sys* s, std::function<void()> f) { s->OnEndDialogueItem = [f](TQuorvelDialogueItem*) { f(); }; };
  const Case cases[] = {
      {"OnBeginDialogueItem", onBegin, start},
      {"OnBeginItemTimeout",
       [](Sys* s, std::function<void()> f) { s->OnBeginItemTimeout = [f](TQuorvelDialogueItem*, int) { f(); }; },
       start},
      {"an OnBegin event",
       [](Sys* s, std::function<void()> f) {
         // Each item also has an OnEnd event, so the trigger is checked to free the system only
         // for begin events.
         s->OnBeginDialogueItemEvent = [f](TQuorvelDialogueItemEvent* e, TObject*, bool&) {
           if (e->Trigger() == TQuorvelDialogueEventTrigger::OnBegin) f();
         };
       },
       start},
      {"OnEndItemTimeout",
       [](Sys* s, std::function<void()> f) { s->OnEndItemTimeout = [f](TQuorvelDialogueItem*) { f(); }; }, timeout},
      {"OnEndDialogueItem on a question's timeout", onEnd, timeout},
      {"OnEndDialogueItem on a flow's timeout", onEnd, flowTimeout},
      {"OnBeginDialogueItem of the next flow item", onBegin, flowTimeout},
      {"OnEndDialogueItem as the dialogue moves on", onEnd, moveOn},
      {"OnEndDialogueItem as the dialogue stops", onEnd, stop},
      {"OnEndDialogueItem as an answer is selected", onEnd,
       [](TQuorvelDialogue* d, TManualClock&) {
         d->StartItem(d->FindItem("q"));
         d->FindItem("a")->Start();
         d->SelectItem(d->FindItem("a"));
       }},
      {"OnEndDialogueItem as the dialogue skips", onEnd,
       [](TQuorvelDialogue* d, TManualClock&) {
         d->StartItem(d->FindItem("f"));
         d->Skip(true);
       }},
      {"OnSkipAvailability",
       [](Sys* s, std::function<void()> f) {
         // This handler runs while q starts, so the plain start sequence reaches it.
         s->OnSkipAvailability = [f](TQuorvelDialogue*, TQuorvelDialogueItem*, bool) { f(); };
       },
       start},
  };
  TManualClock time;
  // This test has no fixture, so it installs the manual clock itself and resets it on any exit.
  SetClock(&time);
  auto reset = Finally([] { ResetClock(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The watch turns null when the system is freed, so the checks below can tell whether the
    // handler ran.
    TWatched<Sys> system(New<Sys>(nullptr));
    auto* d = New<TQuorvelDialogue>(system->Dialogues());
    auto add = [](TQuorvelDialogueParentItem* parent, const char* id, Kind kind) {
      TQuorvelDialogueItem* item = parent->Items()->AddItem();
      item->SetIdent(id);
      item->SetKind(kind);
      // Every item gets a 100 ms display time and both an OnBegin and an OnEnd Text event, so
      // timers and event handlers are on every road.
      item->SetDisplayTime(100);
      TQuorvelDialogueItemEvent* e = item->Events()->AddEvent();
      e->SetKind(EKind::Text);
      e->SetTrigger(Trig::OnBegin);
      e = item->Events()->AddEvent();
      e->SetKind(EKind::Text);
      e->SetTrigger(Trig::OnEnd);
      return item;
    };
    // q with answer a and flow f with flow child f2 give every case the items it names.
    add(add(d, "q", Kind::Question), "a", Kind::Answer);
    add(add(d, "f", Kind::Flow), "f2", Kind::Flow);
    d->Start();
    int freed = 0;
    c.Hook(system.get(), [&] {
      // After the first free, later calls do nothing, so the system is freed once and freed counts
      // that one call.
      if (!system) return;
      ++freed;
      Free(system.get());
    });
    c.Run(d, time);
    // freed == 1 proves the sequence reached the handler; a null watch proves the system is gone.
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(system.get(), nullptr);
    // Frees the system if the handler never ran, so the next case starts fresh.
    if (system) Free(system.get());
    // Runs any timer still pending, so one left from the freed system would fire here rather than
    // in a later case.
    time.AdvanceMs(1000);
    TTimer::ProcessTimers();
  }
}

}  // namespace
}  // namespace quorvel
