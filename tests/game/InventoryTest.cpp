/*
 * Exercises TQuorvelInventory end to end: collecting and dropping items against template and group
 * limits and dependencies, manufacturing driven by timers, handlers that re-enter the inventory
 * mid-operation, copying or replacing entries from another inventory, the stream form, and every
 * way an entry or the inventory itself can be freed. The fixture turns item notices and
 * manufacturer notices into strings in Log, and Take drains Log so each expectation sees only the
 * events since the previous drain. Tick advances a manual clock 100 ms at a time and fires the due
 * timers, so a TimeNeeded in milliseconds becomes a count of ticks. After risky operations, tests
 * call InventoryReferenceFault so that any dangling link shows up as a failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/gui/Timer.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/game/Inventory.h"
#include "tests/game/InventoryChecks.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

using S = TQuorvelInventoryCollectState;

// Gives the first word of an item log line. Any notice other than these three becomes "other", so
// an unexpected notice still shows up in a failed comparison instead of vanishing.
const char* ActionName(TCollectionNotification a) {
  switch (a) {
    case cnAdded: return "added";
    case cnExtracted: return "extracted";
    case cnRemoved: return "removed";
    default: return "other";
  }
}

// Gives the first word of a manufacturer log line. The switch has no default, so a value outside
// the five cases falls through to the "?" after it.
const char* TypeName(TManufacturingNotificationType t) {
  switch (t) {
    case mntStarted: return "started";
    case mntPaused: return "paused";
    case mntAborted: return "aborted";
    case mntCompleted: return "completed";
    case mntProcessing: return "processing";
  }
  return "?";
}

// An inventory whose item and manufacturing events are recorded as text.
// Public: the tables of cases hand the fixture to their steps.
class InventoryTest : public ::testing::Test {
public:
  // The manual clock is installed before the inventory exists, so every timer the test starts
  // reads Time. Each item notice logs action, Id and the quantity at that moment, so a pile
  // dropped whole logs "removed p 0" and three separate units log "added s 3".
  void SetUp() override {
    SetClock(&Time);
    Inv = New<TQuorvelInventory>(nullptr);
    Inv->OnItemNotify = [this](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
      Log.push_back(std::string(ActionName(a)) + " " + item->Id() + " " + std::to_string(item->Quantity()));
    };
  }
  // The inventory is freed while the manual clock is still installed, because freeing it aborts
  // running processes and sends their events.
  void TearDown() override {
    Free(Inv);
    ResetClock();
  }
  // Swaps Log for an empty vector and returns the old contents. A bare call throws away the events
  // of the test's setup.
  std::vector<std::string> Take() { return std::exchange(Log, {}); }
  // The processing line carries the progress the process reports, e.g. "processing 200". After
  // logging, the call is passed on to the member OnNotify. That member is checked at each call, so
  // a test can install, replace or clear it between ticks, or from inside a notice.
  void Listen(TQuorvelInventoryManufacturer* m) {
    m->OnNotify = [this](TQuorvelInventoryManufacturer*, TQuorvelInventoryManufacturingProcess* p,
                         TManufacturingNotificationType t) {
      Log.push_back(std::string(TypeName(t)) + (t == mntProcessing ? " " + std::to_string(p->Progress()) : ""));
      if (OnNotify) OnNotify(p, t);
    };
    m->OnProduced = [this](TQuorvelInventoryManufacturer*, TQuorvelInventoryManufacturingProcess*,
                           TQuorvelInventoryCollectable* item) {
      Log.push_back("produced " + item->Id() + " " + std::to_string(item->Quantity()));
    };
  }
  // Fires timers after each 100 ms step, not once at the end, so every step is a separate tick. A
  // TimeNeeded of 3000 gives thirty processing ticks and completes on the thirty-first.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      Time.AdvanceMs(100);
      TTimer::ProcessTimers();
    }
  }
  // Ore (pooled) and gem (not pooled) make a ring after AMs.
  TQuorvelInventoryManufacturer* Recipe(int AMs) {
    // Ore is pooled by default, so its units gather into one item. Gem is made separate, so each
    // collect gives an item of its own.
    Ore = Inv->AddItemTemplate("ore");
    Gem = Inv->AddItemTemplate("gem");
    Gem->SetIsPooled(false);
    Ring = Inv->AddItemTemplate("ring");
    auto* m = Inv->AddManufacturer("smith");
    // Ore is given by Id here and by template as a result below, so both overloads are used. Ore
    // is both an ingredient and a result, which lets tests see a consumed pile grow back.
    m->AddIngredient("ore", 2);
    m->AddIngredient(Gem, 1);
    m->AddResultItem("ring", 1);
    m->AddResultItem(Ore, 3);
    // With 0 the process completes inside Start, without a tick.
    m->SetTimeNeeded(AMs);
    Listen(m);
    return m;
  }

  // Installed as the clock by SetUp; Tick is the only thing that moves it.
  TManualClock Time;
  TQuorvelInventory* Inv = nullptr;
  // Set only by Recipe; they stay null in tests that never call it.
  TQuorvelInventoryItemTemplate *Ore = nullptr, *Gem = nullptr, *Ring = nullptr;
  std::vector<std::string> Log;
  // Hook that tests use to act inside a manufacturer notice. It is called after the notice has
  // been logged.
  std::function<void(TQuorvelInventoryManufacturingProcess*, TManufacturingNotificationType)> OnNotify;
};

TEST_F(InventoryTest, NewEntriesHaveTheirDefaults) {
  auto* t = Inv->AddItemTemplate("t");
  EXPECT_EQ(t->MaxQuantity(), 10);
  EXPECT_EQ(t->Weight(), 0.5f);
  EXPECT_EQ(t->MaxWeight(), 5.0f);
  EXPECT_TRUE(t->IsPooled());
  EXPECT_TRUE(t->Enabled());
  EXPECT_EQ(t->ImageIndex(), -1);
  // The identifier is fixed for the class and does not follow the Id "t".
  EXPECT_EQ(t->GetIdentifier(), "template");
  auto* g = Inv->AddGroup("g");
  // A group is made with a limit of 0. The case table below treats 0 as no limit.
  EXPECT_EQ(g->MaxQuantity(), 0);
  EXPECT_TRUE(g->Enabled());
  auto* m = Inv->AddManufacturer("m");
  // Three seconds: thirty ticks of 100 ms run before the completing one.
  EXPECT_EQ(m->TimeNeeded(), 3000);
  EXPECT_EQ(m->Kind(), TManufacturingProcessKind::NewItem);
  EXPECT_EQ(t->Inventory(), Inv);
}

TEST_F(InventoryTest, PooledAndSeparateCollecting) {
  auto* pooled = Inv->AddItemTemplate("p");
  auto* single = Inv->AddItemTemplate("s");
  single->SetIsPooled(false);
  single->SetWeight(2);
  S state;
  auto* a = Inv->Collect(pooled, state);
  EXPECT_EQ(state, S::Collected);
  // Collecting a pooled template again grows the existing item to 2 and sends no notice: the log
  // below holds only one "added p".
  EXPECT_EQ(Inv->Collect(pooled, state), a);
  EXPECT_EQ(a->Quantity(), 2);
  // A separate template makes one item of quantity 3 per call, not three items. Collecting by Id
  // makes another item of quantity 1.
  auto* b = Inv->Collect(single, 3, state);
  auto* c = Inv->Collect("s");
  EXPECT_NE(b, c);
  EXPECT_EQ(b->Quantity(), 3);
  EXPECT_EQ(b->Weight(), 2.0f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"added p 1", "added s 3", "added s 1"}));
  // Collected items carry the template's Id.
  EXPECT_EQ(Inv->FindCollectedItems("s"), (TQuorvelCollectables{b, c}));
  EXPECT_EQ(Inv->FindFirstCollectedItem(single), b);
  EXPECT_EQ(Inv->FindFirstCollectedItem("none"), nullptr);
  // Build also adds an item of quantity 1 to the collection, which is how the count reaches 4: a,
  // b, c and the built one.
  EXPECT_EQ(single->Build()->Quantity(), 1);
  EXPECT_EQ(Inv->CollectedItems()->Count(), 4);
}

TEST_F(InventoryTest, CollectStatesFollowLimitsGroupsAndDependencies) {
  struct Case {
    const char* What;
    int TemplateMax, GroupMax;
    bool Pooled, Grouped;
    int Held;
    S Expected;
  };
  // Each row gives template limit, group limit, pooled, grouped, quantity held and the state for
  // one more. For "separate items summed", three items of 1 meet a template limit of 3, so
  // separate quantities add up. The row with template limit 0 stays Allowed at 50 despite a group
  // limit of 3.
  const std::vector<Case> cases = {
      {"below the group limit", 10, 3, true, true, 2, S::Allowed},
      {"at the group limit", 10, 3, true, true, 3, S::QuantityExceeded},
      {"at the template limit", 2, 3, true, true, 2, S::QuantityExceeded},
      {"group limit with no template limit", 0, 3, true, true, 50, S::Allowed},
      {"no limit at all", 0, 0, true, false, 99, S::Allowed},
      {"separate items summed", 3, 0, false, false, 3, S::QuantityExceeded},
      {"separate items below", 3, 0, false, false, 2, S::Allowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each row starts from an empty inventory, so the "t" and "g" of the last row are gone before
    // they are added again.
    Inv->Clear();
    auto* t = Inv->AddItemTemplate("t");
    t->SetMaxQuantity(c.TemplateMax);
    t->SetIsPooled(c.Pooled);
    if (c.Grouped) {
      auto* g = Inv->AddGroup("g");
      g->SetMaxQuantity(c.GroupMax);
      t->SetGroup(g);
    }
    S state;
    if (c.Pooled) {
      // A pooled template takes its whole quantity in one call. Held 0 collects nothing at all.
      if (c.Held > 0) Inv->Collect(t, c.Held, state);
    } else {
      // Separate items are collected one unit at a time, giving Held items of quantity 1.
      for (int i = 0; i < c.Held; ++i) Inv->Collect(t, 1, state);
    }
    EXPECT_EQ(Inv->IsCollectable(t, 1), c.Expected);
    EXPECT_EQ(Inv->IsCollectable("t", 1000), c.Expected);  // the count plays no part
  }
  Inv->Clear();
  auto* base = Inv->AddItemTemplate("base");
  auto* top = Inv->AddItemTemplate("top");
  // Dependencies are looked up by Id, and an unknown Id adds nothing and returns null.
  EXPECT_NE(top->AddDependency("base", 2), nullptr);
  EXPECT_EQ(top->AddDependency("nothing", 2), nullptr);
  Inv->Collect("base");
  // Top needs two of base and one is held, so it is Missing. Collect then refuses whatever the
  // count and reports the same state.
  EXPECT_EQ(Inv->IsCollectable(top, 1), S::Missing);
  S state;
  EXPECT_EQ(Inv->Collect(top, 5, state), nullptr);
  EXPECT_EQ(state, S::Missing);
  Inv->Collect("base");
  EXPECT_EQ(Inv->IsCollectable(top, 1), S::Allowed);
  // Removing by Id takes the entry out of the list entirely, rather than setting its count to
  // zero.
  top->RemoveDependency("base");
  EXPECT_EQ(top->Dependency()->Count(), 0);

  // A null template reports NotFound, like an Id that names nothing.
  EXPECT_EQ(Inv->Collect(nullptr, 1, state), nullptr);
  EXPECT_EQ(state, S::NotFound);
  EXPECT_EQ(Inv->IsCollectable("missing", 1), S::NotFound);
  auto* g = Inv->AddGroup("off");
  // A disabled group disables its member templates. Clearing the group and disabling the template
  // itself has the same result.
  g->SetEnabled(false);
  base->SetGroup(g);
  EXPECT_EQ(Inv->IsCollectable(base, 1), S::Disabled);
  base->SetGroup(nullptr);
  base->SetEnabled(false);
  EXPECT_EQ(Inv->IsCollectable(base, 1), S::Disabled);
  // Build on a disabled template makes nothing.
  EXPECT_EQ(base->Build(), nullptr);
}

TEST_F(InventoryTest, DroppingFreesDroppedItems) {
  auto* pooled = Inv->AddItemTemplate("p");
  auto* single = Inv->AddItemTemplate("s");
  single->SetIsPooled(false);
  S state;
  auto* item = Inv->Collect(pooled, 5, state);
  Take();
  // Dropping part of a pile sends "extracted" with what remains: 5 minus 2 gives 3.
  Inv->DropCollectedItem(item, 2);
  EXPECT_EQ(item->Quantity(), 3);
  EXPECT_EQ(Take(), (std::vector<std::string>{"extracted p 3"}));
  // Dropping the rest removes the item. The removal notice reads quantity 0, so the quantity is
  // already zero when handlers see the item.
  Inv->DropCollectedItem(item, 3);
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed p 0"}));  // the handler saw it whole
  EXPECT_EQ(Inv->CollectedItems()->Count(), 0);
  EXPECT_EQ(Inv->DetachedCount(), 0);  // freed: a long game of collecting and dropping stays flat

  item = Inv->Collect(pooled, 5, state);
  // A count of -1 drops the whole pile. The range table below shows that other negative counts add
  // instead.
  Inv->DropCollectedItem(item, -1);
  auto* s1 = Inv->Collect(single, 4, state);
  Inv->Collect(single, 1, state);
  Take();
  Inv->DropCollectedItem(s1, 1);  // not pooled: dropped whatever its quantity
  // The bool overloads drop every item of the template when true and only one item when false. An
  // Id or a template that holds nothing is ignored.
  Inv->DropCollectedItem("nothing", true);
  Inv->DropCollectedItem(pooled, false);  // none held: nothing happens
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed s 4"}));
  Inv->Collect(single, 1, state);
  // Two separate "s" items are held here: dropping one by Id leaves one, and dropping all by
  // template leaves none.
  Inv->DropCollectedItem("s", false);
  EXPECT_EQ(Inv->FindCollectedItems(single).size(), 1u);
  Inv->DropCollectedItem(single, true);
  EXPECT_EQ(Inv->CollectedItems()->Count(), 0);
  // A null item is ignored.
  Inv->DropCollectedItem(static_cast<TQuorvelInventoryCollectable*>(nullptr), 1);
}

TEST_F(InventoryTest, RemovingEntriesCascades) {
  auto* m = Recipe(100);
  auto* other = Inv->AddItemTemplate("other");
  other->AddDependency(Ore, 1);
  m->AddDependency(Ore, 1);
  Ring->SetUpgradeItem(Ore);
  auto* g = Inv->AddGroup("g");
  Ore->SetGroup(g);
  Gem->SetGroup(g);
  S state;
  Inv->Collect(Ore, 2, state);
  Inv->Collect(Gem, 1, state);
  EXPECT_EQ(g->CountCollectables(), 2);
  Take();
  // Removing a template drops its held item with a notice. It also deletes every ingredient,
  // result and dependency entry naming it: two to one for ingredients and results, one to zero for
  // each dependency list.
  Inv->RemoveItemTemplate("ore");
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed ore 2"}));
  EXPECT_EQ(Inv->FindItemTemplate("ore"), nullptr);
  EXPECT_EQ(m->Ingredients()->Count(), 1);
  EXPECT_EQ(m->ResultItems()->Count(), 1);
  EXPECT_EQ(m->Dependency()->Count(), 0);
  EXPECT_EQ(other->Dependency()->Count(), 0);
  EXPECT_EQ(Ring->GetUpgradeItem(), Ore);  // left as it is
  EXPECT_EQ(Ore->Id(), "ore");
  Inv->RemoveItemTemplate("ore");  // gone already: nothing

  EXPECT_EQ(Inv->DetachedCount(), 1);  // ore: Ring's upgrade item still names it
  // The description reads "Id: ingredients => (results)" with each count in parentheses; ore has
  // left both sides.
  EXPECT_EQ(m->GetDescriptionString(), "smith: gem(1) => (ring(1))");
  // Removing a group unlinks the templates in it, so Gem no longer names it.
  Inv->RemoveGroup("g");
  EXPECT_EQ(Gem->GetGroup(), nullptr);
  EXPECT_EQ(Inv->FindGroup("g"), nullptr);
  Inv->RemoveManufacturer("smith");
  EXPECT_EQ(Inv->FindManufacturer("smith"), nullptr);
  // Removing an Id that is already gone does nothing.
  Inv->RemoveManufacturer("smith");
  EXPECT_EQ(Inv->DetachedCount(), 2);  // the manufacturer is freed; the group stays, ore names it
  // Drops the last link to ore, so the next removal can free ore and then the group ore still
  // names.
  Ring->SetUpgradeItem(nullptr);
  Inv->RemoveItemTemplate("gem");
  EXPECT_EQ(Inv->DetachedCount(), 0);  // the next removal frees ore, and then the group it named
}

TEST_F(InventoryTest, UpgradesReuseTheirManufacturer) {
  auto* low = Inv->AddItemTemplate("low");
  auto* high = Inv->AddItemTemplate("high");
  S state;
  auto* item = Inv->Collect(low, 1, state);
  // No upgrade item is set yet, so Upgrade returns null. A null item is refused the same way.
  EXPECT_EQ(Inv->Upgrade(item), nullptr);
  EXPECT_EQ(Inv->Upgrade(nullptr), nullptr);
  low->SetUpgradeItem(high);
  // A disabled target makes the item not upgradable.
  high->SetEnabled(false);
  EXPECT_FALSE(item->IsUpgradable());
  EXPECT_EQ(Inv->Upgrade(item), nullptr);
  high->SetEnabled(true);
  // Sets the way back for the Downgrade call at the end of the test.
  high->SetDowngradeItem(low);
  // The first upgrade makes a manufacturer named "<Id>-Upgrade" that consumes the item and yields
  // the upgrade item, one for one.
  TQuorvelInventoryManufacturingProcess* p = Inv->Upgrade(item);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Kind(), TManufacturingProcessKind::Upgrading);
  auto* m = Inv->FindManufacturer("low-Upgrade");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetDescriptionString(), "low-Upgrade: low(1) => (high(1))");
  EXPECT_EQ(Inv->CollectedItems()->Count(), 0);  // consumed
  // The generated manufacturer keeps the default 3000 ms, so thirty processing ticks and one
  // completing tick, 31 in all, produce the high item.
  Tick(31);
  auto* upgraded = Inv->FindFirstCollectedItem(high);
  ASSERT_NE(upgraded, nullptr);
  auto* again = Inv->Collect(low, 1, state);
  // A second upgrade of the same template reuses "low-Upgrade", so the count stays 1.
  ASSERT_NE(Inv->Upgrade(again), nullptr);
  EXPECT_EQ(Inv->Manufacturers()->Count(), 1);
  // A downgrade makes a separate "<Id>-Downgrade" manufacturer of the downgrading kind.
  ASSERT_NE(Inv->Downgrade(upgraded), nullptr);
  EXPECT_EQ(Inv->FindManufacturer("high-Downgrade")->Kind(), TManufacturingProcessKind::Downgrading);
}

TEST_F(InventoryTest, ManufacturingRunsOnTheTimer) {
  auto* m = Recipe(3000);
  S state;
  auto* ore = Inv->Collect(Ore, 5, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  Take();
  std::vector<TQuorvelInventoryManufacturingProcess*> added;
  Inv->OnAddManufacturing = [&](TQuorvelInventory*, TQuorvelInventoryManufacturingProcess* p) { added.push_back(p); };
  // Without a manufacturer, the inventory picks one whose recipe the items meet. The
  // OnAddManufacturing handler hears the new process before Manufacture returns.
  TQuorvelInventoryManufacturingProcess* p = Inv->Manufacture({ore, gem});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(added, (std::vector<TQuorvelInventoryManufacturingProcess*>{p}));
  // The pile of 5 ore gives up 2 and keeps 3, so it sends "extracted". The separate gem is removed
  // whole and then the process starts.
  EXPECT_EQ(Take(), (std::vector<std::string>{"extracted ore 3", "removed gem 1", "started"}));
  EXPECT_EQ(ore->Quantity(), 3);
  // Only one item moves into the process: the whole gem. The two ore taken from the pile do not
  // become an item there.
  EXPECT_EQ(p->Collectables()->Count(), 1);
  EXPECT_EQ(p->Progress(), 0);
  Tick(30);
  std::vector<std::string> expected;
  // Each tick reports the progress before its own step, so tick n shows (n-1)*100, from 0 up to
  // 2900.
  for (int i = 0; i < 30; ++i) expected.push_back("processing " + std::to_string(i * 100));
  EXPECT_EQ(Take(), expected);
  EXPECT_EQ(m->ProcessCount(), 1);
  Tick();
  // Tick 31 completes, produces one of each result and frees the process.
  EXPECT_EQ(Take(), (std::vector<std::string>{"added ring 1", "completed", "produced ring 1", "produced ore 6",
                                              "aborted"}));
  // The completed process is freed: its "aborted" notice appears in the log above and the list is
  // empty.
  EXPECT_EQ(m->ProcessCount(), 0);
  // With the process gone, later ticks send nothing.
  Tick(5);
  EXPECT_TRUE(Take().empty());
}

TEST_F(InventoryTest, ManufacturingTimesPausesAndRestarts) {
  auto* m = Recipe(0);
  S state;
  auto* ore = Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  Take();
  // No time needed: done inside Start, and the process stays listed.
  TQuorvelInventoryManufacturingProcess* p = Inv->Manufacture(m, {ore, gem});
  ASSERT_NE(p, nullptr);
  // The ore pile of exactly 2 is removed whole. Each result is added with a notice at quantity 1
  // before it reaches its full quantity, so "added ore 1" is followed by "produced ore 3".
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed ore 2", "removed gem 1", "added ring 1", "added ore 1",
                                              "completed", "produced ring 1", "produced ore 3"}));
  // A process completed inside Start stays listed until it is removed. Removing it sends
  // "aborted".
  EXPECT_EQ(m->ProcessCount(), 1);
  m->RemoveProcess(p);
  EXPECT_EQ(Take(), (std::vector<std::string>{"aborted"}));

  m->SetTimeNeeded(250);
  ore = Inv->FindFirstCollectedItem(Ore);
  // Refills the ore pile so the next start has its two ore.
  ore->SetQuantity(10);
  gem = Inv->Collect(Gem, 1, state);
  Take();
  p = m->Start({ore, gem});
  Take();
  Tick(3);
  // With 250 ms needed, three ticks report 0, 100 and 200. The fourth reaches 300 and completes.
  EXPECT_EQ(Take(), (std::vector<std::string>{"processing 0", "processing 100", "processing 200"}));
  Tick();
  EXPECT_EQ(Take().front(), "completed");  // the fourth tick

  gem = Inv->Collect(Gem, 1, state);
  auto* gem2 = Inv->Collect(Gem, 1, state);
  Take();
  p = m->Start({gem});
  Take();
  // Running: a second start changes nothing and consumes nothing.
  p->Start({gem2});
  EXPECT_TRUE(Take().empty());
  // The refused second start leaves gem2 in the inventory's own collection.
  EXPECT_EQ(gem2->GetCollection(), Inv->CollectedItems());
  Tick();
  p->Pause();
  Tick(5);
  p->Pause();
  // Ticks while paused send nothing. The second Pause also sends "paused".
  EXPECT_EQ(Take(), (std::vector<std::string>{"processing 0", "paused", "paused"}));
  Tick();
  // After the second Pause the next tick processes on from 100, so a second Pause resumes the
  // process.
  EXPECT_EQ(Take(), (std::vector<std::string>{"processing 100"}));
  // Paused, a start begins the countdown again and consumes again.
  p->Pause();
  p->Start({gem2});
  EXPECT_EQ(Take(), (std::vector<std::string>{"paused", "removed gem 1", "started"}));
  // Restarting resets progress to 0 and consumes gem2, which a running process refused above.
  EXPECT_EQ(p->Progress(), 0);
}

TEST_F(InventoryTest, ConsumptionAndVerify) {
  auto* m = Recipe(100);
  S state;
  auto* ore = Inv->Collect(Ore, 1, state);
  auto* gemA = Inv->Collect(Gem, 4, state);
  auto* gemB = Inv->Collect(Gem, 4, state);
  struct Case {
    const char* What;
    TQuorvelCollectables Items;
    bool Expected;
  };
  // The recipe needs ore 2 and gem 1. One ore is held, so the first row fails on quantity, and the
  // empty list fails on every ingredient.
  const std::vector<Case> cases = {
      {"ore short", {ore, gemA}, false},
      {"gem missing", {ore}, false},
      {"empty list", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(m->Verify(c.Items), c.Expected) << c.What;
  ore->SetQuantity(5);
  // An extra gem beyond the need does not fail Verify.
  EXPECT_TRUE(m->Verify({ore, gemA, gemB}));
  // Only "smith" exists, so it is the one suitable manufacturer for ore and gem. Gem alone meets
  // no recipe.
  EXPECT_EQ(Inv->GetSuitableManufacturer({ore, gemA}), m);
  EXPECT_EQ(Inv->GetSuitableManufacturers({ore, gemA}).size(), 1u);
  EXPECT_TRUE(Inv->GetSuitableManufacturers({gemA}).empty());
  // A dependency on a ring that is not held fails CheckDependency. Verify and Manufacture then
  // refuse even items that meet the ingredients.
  m->AddDependency(Ring, 1);
  EXPECT_FALSE(m->CheckDependency());
  EXPECT_FALSE(m->Verify({ore, gemA}));
  EXPECT_EQ(Inv->Manufacture(m, {ore, gemA}), nullptr);
  m->ClearDependencies();
  auto* bare = Inv->AddManufacturer("bare");
  EXPECT_FALSE(bare->Verify({ore}));  // no ingredients
  // A zero count, a null template and an unknown Id are each ignored, so bare still has no
  // ingredients.
  bare->AddIngredient(Ore, 0);
  bare->AddIngredient(static_cast<TQuorvelInventoryItemTemplate*>(nullptr), 3);
  bare->AddIngredient("unknown", 3);
  EXPECT_EQ(bare->Ingredients()->Count(), 0);

  // Two separate gems of quantity 4 meet a need of 2: both go.
  m->ClearIngredients();
  m->AddIngredient(Gem, 2);
  Take();
  m->Start({gemA, gemB});
  // Two separate gems of 4 are each taken whole to meet a need of 2, so 8 go for a need of 2.
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed gem 4", "removed gem 4", "started"}));
}

TEST_F(InventoryTest, ResultsAtTheirLimitAreNotProduced) {
  auto* m = Recipe(0);
  Ring->SetMaxQuantity(1);
  S state;
  Inv->Collect(Ring, 1, state);
  auto* ore = Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  Take();
  m->Start({ore, gem});
  // Ring is held at its limit of 1, so no ring is added or reported as produced. The ore result is
  // still produced.
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed ore 2", "removed gem 1", "added ore 1", "completed",
                                              "produced ore 3"}));
}

TEST_F(InventoryTest, HandlersThatAbortOrRemoveAreSafe) {
  auto* m = Recipe(300);
  S state;
  auto take = [&] {
    auto* ore = Inv->Collect(Ore, 2, state);
    auto* gem = Inv->Collect(Gem, 1, state);
    return TQuorvelCollectables{ore, gem};
  };
  // Abort with destruction inside its own tick.
  OnNotify = [](TQuorvelInventoryManufacturingProcess* p, TManufacturingNotificationType t) {
    // Aborting with destruction from inside the processing notice frees the process during its own
    // tick.
    if (t == mntProcessing) p->Abort(true);
  };
  ASSERT_NE(m->Start(take()), nullptr);
  Take();
  Tick();
  // The abort's own event, then the one every process sends as it goes.
  EXPECT_EQ(Take(), (std::vector<std::string>{"processing 0", "aborted", "aborted"}));
  EXPECT_EQ(m->ProcessCount(), 0);
  Tick(5);
  EXPECT_TRUE(Take().empty());

  // Removed from a completion handler, also when the process completes inside Start.
  m->SetTimeNeeded(0);
  OnNotify = [m](TQuorvelInventoryManufacturingProcess* p, TManufacturingNotificationType t) {
    if (t == mntCompleted) m->RemoveProcess(p);
  };
  // A process removed by a handler during Start makes Start return null.
  EXPECT_EQ(m->Start(take()), nullptr);
  EXPECT_EQ(m->ProcessCount(), 0);
  // The last event is the removal's "aborted", after the completion events.
  EXPECT_EQ(Take().back(), "aborted");

  // The inventory cleared from a tick handler.
  m->SetTimeNeeded(300);
  OnNotify = nullptr;
  ASSERT_NE(m->Start(take()), nullptr);
  // Clears itself before clearing the inventory, so the handler runs only once.
  OnNotify = [this](TQuorvelInventoryManufacturingProcess*, TManufacturingNotificationType t) {
    if (t == mntProcessing) {
      OnNotify = nullptr;
      Inv->Clear();
    }
  };
  Take();
  Tick(3);
  // One tick reports progress 0, then the clear aborts the process. The two ticks after that find
  // nothing to process.
  EXPECT_EQ(Take(), (std::vector<std::string>{"processing 0", "aborted"}));
}

TEST_F(InventoryTest, DestroyingTheInventoryAbortsRunningProcesses) {
  auto* m = Recipe(1000);
  S state;
  auto* ore = Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  m->Start({ore, gem});
  Tick(2);
  Take();
  FreeAndNil(Inv);
  // Freeing the inventory aborts the running process, which is logged through the manufacturer's
  // handler.
  EXPECT_EQ(Take(), (std::vector<std::string>{"aborted"}));
  // The remaining ticks run after the process and its inventory are gone; nothing more is logged
  // or read.
  Tick(20);
}

// A manufacturer taken out of the inventory keeps its waiting processes: they finish on their
// timer, produce into the inventory and stay readable through the pointer Manufacture gave.
TEST_F(InventoryTest, RemovedManufacturersFinishTheirProcesses) {
  struct Case {
    const char* What;
    std::function<void(InventoryTest*, TQuorvelInventoryManufacturer*)> Remove;
  };
  const std::vector<Case> cases = {
      {"by Id", [](InventoryTest* t, TQuorvelInventoryManufacturer*) { t->Inv->RemoveManufacturer("smith"); }},
      {"by object", [](InventoryTest* t, TQuorvelInventoryManufacturer* m) { t->Inv->RemoveManufacturer(m); }},
      {"replaced",
       [](InventoryTest* t, TQuorvelInventoryManufacturer*) {
         // Replacing the manufacturers with a list holding only "new" takes "smith" out.
         TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
         other->AddManufacturer("new");
         t->Inv->SetManufacturers(other->Manufacturers());
       }},
      {"from its own processing handler",
       [](InventoryTest* t, TQuorvelInventoryManufacturer* m) {
         // Removes the manufacturer on its own first processing notice and clears the hook first,
         // so later ticks do not remove it again.
         t->OnNotify = [t, m](TQuorvelInventoryManufacturingProcess*, TManufacturingNotificationType type) {
           if (type != mntProcessing) return;
           t->OnNotify = nullptr;
           t->Inv->RemoveManufacturer(m);
         };
         t->Tick();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Inv->Clear();
    auto* m = Recipe(300);
    S state;
    auto* ore = Inv->Collect(Ore, 2, state);
    auto* gem = Inv->Collect(Gem, 1, state);
    TQuorvelInventoryManufacturingProcess* p = Inv->Manufacture(m, {ore, gem});
    ASSERT_NE(p, nullptr);
    // One tick reports progress 0 and moves it to 100, which the later check relies on.
    Tick();
    Take();
    c.Remove(this, m);
    Inv->RemoveGroup(Inv->AddGroup("spare"));  // a later removal frees what nothing needs
    EXPECT_EQ(Inv->FindManufacturer("smith"), nullptr);
    EXPECT_GE(p->Progress(), 100);
    EXPECT_EQ(p->Collectables()->Count(), 2);  // the ore and the gem it consumed
    // Four more ticks reach the 300 ms the recipe needs in every case. The processing-handler case
    // has ticked once more already, so only the last six events are compared.
    Tick(4);
    std::vector<std::string> log = Take();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
              (std::vector<std::string>{"added ring 1", "added ore 1", "completed", "produced ring 1", "produced ore 3",
                                        "aborted"}));
    ASSERT_NE(Inv->FindFirstCollectedItem(Ring), nullptr);
    EXPECT_EQ(m->ProcessCount(), 0);
    Inv->RemoveGroup(Inv->AddGroup("spare"));
    EXPECT_EQ(Inv->DetachedCount(), 0);  // done: the manufacturer goes with the next removal
  }
  // Clearing destroys held and removed manufacturers alike: their processes end as aborted.
  auto* m = Recipe(300);
  S state;
  auto* ore = Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  ASSERT_NE(Inv->Manufacture(m, {ore, gem}), nullptr);
  Inv->RemoveManufacturer(m);
  Take();
  Inv->Clear();
  // The removed manufacturer's process is aborted by the clear just like a held one's.
  EXPECT_EQ(Take(), (std::vector<std::string>{"aborted"}));
  EXPECT_EQ(Inv->DetachedCount(), 0);
  Tick(5);
  EXPECT_TRUE(Take().empty());
}

// Item handlers may drop or collect in turn while the inventory drops, consumes or produces:
// a loop over the items it set out with skips those gone meanwhile, and nothing hands out an
// item that is no longer held.
TEST_F(InventoryTest, HandlersThatDropOrCollectInTurn) {
  struct Case {
    const char* What;
    // Runs once, on the first cnRemoved of a gem.
    std::function<void(InventoryTest*, const TQuorvelCollectables&)> OnRemoved;
    std::function<void(InventoryTest*)> Run;
    std::vector<std::string> Expected;
    int GemsLeft;
  };
  // Drops every gem at once through the template overload.
  auto dropAll = [](InventoryTest* t) { t->Inv->DropCollectedItem(t->Gem, true); };
  const std::vector<Case> cases = {
      {"dropping another by object while all are dropped",
       [](InventoryTest* t, const TQuorvelCollectables& gems) { t->Inv->DropCollectedItem(gems[1], 1); }, dropAll,
       {"removed gem 1", "removed gem 2", "removed gem 3"}, 0},
      {"dropping the next by template while all are dropped",
       [](InventoryTest* t, const TQuorvelCollectables&) { t->Inv->DropCollectedItem(t->Gem, false); }, dropAll,
       {"removed gem 1", "removed gem 2", "removed gem 3"}, 0},
      {"dropping all by Id while the first is dropped",
       [](InventoryTest* t, const TQuorvelCollectables&) { t->Inv->DropCollectedItem("gem", true); },
       [](InventoryTest* t) { t->Inv->DropCollectedItem("gem", false); },
       {"removed gem 1", "removed gem 2", "removed gem 3"}, 0},
      {"dropping itself again",
       [](InventoryTest* t, const TQuorvelCollectables& gems) { t->Inv->DropCollectedItem(gems[0], -1); },
       [](InventoryTest* t) { t->Inv->DropCollectedItem(t->Gem, false); }, {"removed gem 1"}, 2},
      {"collecting one more while all are dropped",
       [](InventoryTest* t, const TQuorvelCollectables&) { t->Inv->Collect("gem"); }, dropAll,
       {"removed gem 1", "added gem 1", "removed gem 2", "removed gem 3"}, 1},
      {"dropping another while the template is removed",
       [](InventoryTest* t, const TQuorvelCollectables& gems) { t->Inv->DropCollectedItem(gems[2], 1); },
       [](InventoryTest* t) { t->Inv->RemoveItemTemplate(t->Gem); }, {"removed gem 1", "removed gem 3", "removed gem 2"},
       0},
      {"collecting the template that is being removed",
       [](InventoryTest* t, const TQuorvelCollectables&) {
         // The template is being removed, so collecting it is refused as NotFound rather than
         // adding an item to a leaving template.
         S state;
         EXPECT_EQ(t->Inv->Collect(t->Gem, 1, state), nullptr);
         EXPECT_EQ(state, S::NotFound);
       },
       [](InventoryTest* t) { t->Inv->RemoveItemTemplate("gem"); }, {"removed gem 1", "removed gem 2", "removed gem 3"},
       0},
      {"removing the template again while it is removed",
       [](InventoryTest* t, const TQuorvelCollectables&) { t->Inv->RemoveItemTemplate("gem"); },
       [](InventoryTest* t) { t->Inv->RemoveItemTemplate("gem"); }, {"removed gem 1", "removed gem 2", "removed gem 3"},
       0},
      {"dropping the next gem while the first is consumed",
       [](InventoryTest* t, const TQuorvelCollectables& gems) { t->Inv->DropCollectedItem(gems[1], 1); },
       [](InventoryTest* t) {
         // A recipe needing all three gems makes the start consume them one by one, while the
         // case's handler drops the second gem during the first removal.
         t->Inv->FindManufacturer("smith")->ClearIngredients();
         t->Inv->FindManufacturer("smith")->AddIngredient(t->Gem, 3);
         t->Inv->FindManufacturer("smith")->Start(t->Inv->FindCollectedItems(t->Gem));
       },
       {"removed gem 1", "removed gem 2", "removed gem 3", "started"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Inv->Clear();
    Recipe(1000);
    TQuorvelCollectables gems;
    // Each gem is collected as 1 and then set to 1, 2 or 3, so every log line shows which gem it
    // was.
    for (int i = 1; i <= 3; ++i) {
      S state;
      gems.push_back(Inv->Collect(Gem, 1, state));
      gems.back()->SetQuantity(i);
    }
    Take();
    bool once = false;
    // Replaces the fixture's handler with one that also calls the case's step on the first removal
    // only, so the step cannot retrigger itself.
    Inv->OnItemNotify = [&](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
      Log.push_back(std::string(ActionName(a)) + " " + item->Id() + " " + std::to_string(item->Quantity()));
      if (a == cnRemoved && !once) {
        once = true;
        c.OnRemoved(this, gems);
      }
    };
    c.Run(this);
    EXPECT_EQ(Take(), c.Expected);
    // E.g. "collecting one more" leaves 1: the gem added in the middle of the drop-all is not
    // among the items the drop set out with.
    EXPECT_EQ(int(Inv->FindCollectedItems("gem").size()), c.GemsLeft);
    // No item may name a template that has gone, even when the handler collected during the
    // template's removal.
    for (TQuorvelInventoryCollectable* item : Inv->CollectedItems()->ToArray())
      EXPECT_EQ(item->Template(), Inv->FindItemTemplate(item->Id())) << "an item of a removed template";
  }
}

// What Collect and Produce hand out is still held when they return it.
TEST_F(InventoryTest, ItemsDroppedByTheirAddedHandlerAreNotHandedOut) {
  auto* m = Recipe(0);
  Inv->OnItemNotify = [this](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
    Log.push_back(std::string(ActionName(a)) + " " + item->Id());
    // Drops each ring as soon as its added notice arrives.
    if (a == cnAdded && item->Template() == Ring) Inv->DropCollectedItem(item, -1);
  };
  S state;
  // The state says Collected but nothing is handed out, since the item was dropped before Collect
  // returned. Build likewise returns null.
  EXPECT_EQ(Inv->Collect(Ring, 1, state), nullptr);
  EXPECT_EQ(state, S::Collected);
  EXPECT_EQ(Ring->Build(), nullptr);
  auto* ore = Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  Take();
  ASSERT_NE(m->Start({ore, gem}), nullptr);
  // The ring is added and then dropped by the handler, so it is not reported as produced. The ore
  // result is produced as usual.
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed ore", "removed gem", "added ring", "removed ring", "added ore",
                                              "completed", "produced ore 3"}));
  EXPECT_EQ(Inv->FindFirstCollectedItem(Ring), nullptr);
}

// Clearing or loading the inventory from a handler that runs while a process consumes its items
// or its manufacturer produces (a template building) leaves nothing running on freed entries.
TEST_F(InventoryTest, ClearingFromAHandlerWhileManufacturing) {
  struct Case {
    const char* What;
    int Ms;
    TCollectionNotification Action;
    const char* Id;
  };
  const std::vector<Case> cases = {
      {"while producing", 0, cnAdded, "ring"},
      {"while consuming, no time needed", 0, cnRemoved, "gem"},
      {"while consuming, on the timer", 300, cnRemoved, "gem"},
  };
  for (const Case& c : cases)
    for (const bool load : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (load ? ", load" : ", clear"));
      // The handler is cleared before Clear, so the clear's drops do not run the last case's
      // handler.
      Inv->OnItemNotify = nullptr;
      Inv->Clear();
      auto* m = Recipe(c.Ms);
      S state;
      auto* ore = Inv->Collect(Ore, 2, state);
      auto* gem = Inv->Collect(Gem, 1, state);
      TOwned<TBytesStream> file(New<TBytesStream>());
      // The state saved just after collecting is the one the load case reads back in the middle of
      // Start.
      Inv->SaveToStream(file.get());
      bool done = false;
      Inv->OnItemNotify = [&](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
        // Acts once, on the first notice of the chosen action and Id.
        if (done || a != c.Action || item->Id() != c.Id) return;
        done = true;
        if (load) {
          // Rewinds the saved stream so each load reads it from the start.
          file->SetPosition(0);
          Inv->LoadFromStream(file.get());
        } else {
          Inv->Clear();
        }
      };
      Take();
      // Start returns null because the inventory was cleared or reloaded under it, and the process
      // is logged as aborted.
      EXPECT_EQ(m->Start({ore, gem}), nullptr);
      EXPECT_EQ(Take(), (std::vector<std::string>{"aborted"}));
      // A reload brings back a "smith" from the saved state, while a clear leaves none. No ring is
      // made either way.
      EXPECT_EQ(Inv->FindManufacturer("smith") != nullptr, load);
      EXPECT_EQ(Inv->FindFirstCollectedItem("ring"), nullptr);
      Inv->RemoveGroup(Inv->AddGroup("spare"));
      EXPECT_EQ(Inv->DetachedCount(), 0);
      Tick(5);
      EXPECT_TRUE(Take().empty());
    }
}

// A handler may free the manufacturer (or the template) whose operation sends it, by any road
// out of its collection: the operation ends without touching it again, its process ends as
// aborted, and nothing it already produced is lost.
TEST_F(InventoryTest, AManufacturerFreedByAHandlerOfItsOwnOperation) {
  using Road = std::function<void(InventoryTest*, TQuorvelInventoryManufacturer*)>;
  const struct {
    const char* Name;
    Road Go;
  } roads[] = {
      {"Free", [](InventoryTest*, TQuorvelInventoryManufacturer* m) { Free(m); }},
      {"Delete", [](InventoryTest* t, TQuorvelInventoryManufacturer* m) { t->Inv->Manufacturers()->Delete(m->GetIndex()); }},
      {"Clear", [](InventoryTest* t, TQuorvelInventoryManufacturer*) { t->Inv->Manufacturers()->Clear(); }},
  };
  // The points in an operation where the handler frees the manufacturer, in the order a start
  // reaches them.
  enum When { AddManufacturing, Started, Processing, Completed, Produced, ResultAdded };
  const struct {
    const char* Name;
    When At;
    // 300 ms for the points before completion, reached at Start or on ticks. 0 for the completion
    // points, which then run inside Start.
    int Ms;
  } whens[] = {{"its process added", AddManufacturing, 300}, {"started", Started, 300},
               {"processing", Processing, 300},           {"completed", Completed, 0},
               {"a result produced", Produced, 0},        {"a result collected", ResultAdded, 0}};
  for (const auto& road : roads)
    for (const auto& when : whens) {
      SCOPED_TRACE(std::string(road.Name) + " when " + when.Name);
      // Every hook from the previous pass is cleared first, since those hooks refer by reference
      // to that pass's locals.
      Inv->OnItemNotify = nullptr;
      Inv->OnAddManufacturing = nullptr;
      OnNotify = nullptr;
      Inv->Clear();
      auto* m = Recipe(when.Ms);
      S state;
      auto* ore = Inv->Collect(Ore, 2, state);
      auto* gem = Inv->Collect(Gem, 1, state);
      bool done = false;
      // Frees the manufacturer at most once per pass, whichever hook fires first.
      auto go = [&] {
        if (done) return;
        done = true;
        road.Go(this, m);
      };
      if (when.At == AddManufacturing)
        Inv->OnAddManufacturing = [&](TQuorvelInventory*, TQuorvelInventoryManufacturingProcess*) { go(); };
      if (when.At == ResultAdded)
        Inv->OnItemNotify = [&](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
          if (a == cnAdded && item->Id() == "ring") go();
        };
      OnNotify = [&](TQuorvelInventoryManufacturingProcess*, TManufacturingNotificationType t) {
        if ((when.At == Started && t == mntStarted) || (when.At == Processing && t == mntProcessing) ||
            (when.At == Completed && t == mntCompleted))
          go();
      };
      // Replaces the logging OnProduced that Listen installed with one that frees the
      // manufacturer.
      if (when.At == Produced)
        m->OnProduced = [&](TQuorvelInventoryManufacturer*, TQuorvelInventoryManufacturingProcess*,
                            TQuorvelInventoryCollectable*) { go(); };
      Take();
      m->Start({ore, gem});
      // Six ticks cover the 300 ms needed, so every point is reached before the checks.
      Tick(6);
      EXPECT_TRUE(done);
      EXPECT_EQ(Inv->FindManufacturer("smith"), nullptr);
      EXPECT_EQ(InventoryReferenceFault(Inv), "");
      // What completed before the free is held.
      if (when.At == Completed || when.At == Produced) {
        EXPECT_NE(Inv->FindFirstCollectedItem("ring"), nullptr);
      }
      // More ticks, after the free, with the manufacturer gone.
      Tick(6);
    }
  // These handlers capture locals of the loop; they are cleared before TearDown frees the
  // inventory, which would call them.
  Inv->OnItemNotify = nullptr;
  Inv->OnAddManufacturing = nullptr;
}

TEST_F(InventoryTest, NamesFollowTheLanguage) {
  auto* t = Inv->AddItemTemplate("t");
  t->Name()->AddOrSetValue("en-us", "Sword");
  t->Name()->AddOrSetValue("de-de", "Schwert");
  auto* item = Inv->Collect("t");
  EXPECT_EQ(item->GetCurrentName(), "Sword");
  // SetLanguage(2) selects "de-de", as the check below shows, and names are read from the map
  // under that key.
  Inv->SetLanguage(2);
  EXPECT_EQ(Inv->GetCurrentLanguageName(), "de-de");
  EXPECT_EQ(item->GetCurrentName(), "Schwert");
  // An item's own name for the language wins over its template's name.
  item->Name()->AddOrSetValue("de-de", "Mein Schwert");
  EXPECT_EQ(item->GetCurrentName(), "Mein Schwert");
  Inv->SetLanguage(3);
  // No name is stored for language 3, so the template gives an empty name.
  EXPECT_EQ(t->GetCurrentName(), "");
}

TEST_F(InventoryTest, StreamFormResolvesForwardReferencesOnce) {
  auto* g = Inv->AddGroup("weapons");
  g->SetMaxQuantity(4);
  auto* sword = Inv->AddItemTemplate("sword");
  sword->SetGroup(g);
  sword->Name()->AddOrSetValue("en-us", "Sword");
  sword->Parameters()->AddOrSetValue("damage", TValue::From<int>(7));
  auto* axe = Inv->AddItemTemplate("axe");
  sword->SetUpgradeItem(axe);
  axe->SetDowngradeItem(sword);
  Inv->Collect("sword");
  // The writer gives the text form of the inventory. References are written by Id, e.g. GroupID =
  // 'weapons'.
  std::string text = TWriter(Inv).WriteRootComponent();
  EXPECT_NE(text.find("GroupID = 'weapons'"), std::string::npos) << text;
  EXPECT_NE(text.find("TemplateID = 'sword'"), std::string::npos) << text;
  EXPECT_EQ(text.find("DowngradeItemID = 'sword'") != std::string::npos, true);
  // The groups move behind the templates: "GroupID" then names an entry read later.
  const size_t groups = text.find("  Groups = <");
  const size_t templates = text.find("  ItemTemplates = <");
  ASSERT_TRUE(groups != std::string::npos && templates != std::string::npos && groups < templates);
  const std::string block = text.substr(groups, templates - groups);
  // Moves the groups block to just before the last "end", so the reader meets the templates' group
  // Ids before any group exists.
  text.erase(groups, block.size());
  text.insert(text.rfind("end"), block);

  TOwned<TQuorvelInventory> back(New<TQuorvelInventory>(nullptr));
  TReader(back.get(), text).ReadRootComponent();
  EXPECT_EQ(back->LateResolveCount(), 0);  // applied and emptied
  TQuorvelInventoryItemTemplate* sword2 = back->FindItemTemplate("sword");
  ASSERT_NE(sword2, nullptr);
  ASSERT_NE(sword2->GetGroup(), nullptr);
  EXPECT_EQ(sword2->GetGroup(), back->FindGroup("weapons"));
  EXPECT_EQ(sword2->GetGroup()->MaxQuantity(), 4);
  EXPECT_EQ(sword2->GetUpgradeItem(), back->FindItemTemplate("axe"));
  EXPECT_EQ(back->FindItemTemplate("axe")->GetDowngradeItem(), sword2);
  EXPECT_EQ(sword2->Name()->Items("en-us"), "Sword");
  // Parameters written as typed values come back as the same integer.
  EXPECT_EQ(sword2->Parameters()->Items("damage").AsInteger(), 7);
  ASSERT_EQ(back->CollectedItems()->Count(), 1);
  EXPECT_EQ(back->FindFirstCollectedItem("sword")->Template(), sword2);

  // A record left pending is dropped by Clear: a later Loaded cannot write into freed entries.
  TQuorvelInventoryItemTemplate* target = back->AddItemTemplate("x");
  back->AddToLateResolve(TQuorvelInventoryGroup::StaticClass(), "weapons",
                         [target](TObject* o) { target->SetGroup(static_cast<TQuorvelInventoryGroup*>(o)); });
  back->Clear();
  EXPECT_EQ(back->LateResolveCount(), 0);
  // Loaded with nothing pending does nothing. The record made above was for a target freed by
  // Clear.
  back->Loaded();

  // A name map that is no JSON object fails.
  std::string bad = TWriter(Inv).WriteRootComponent();
  const size_t at = bad.find("NameMap = ");
  // Replaces the value of the first NameMap line, up to its end, with a JSON array.
  bad.replace(at, bad.find('\n', at) - at, "NameMap = '[1]'");
  TOwned<TQuorvelInventory> broken(New<TQuorvelInventory>(nullptr));
  EXPECT_THROW(TReader(broken.get(), bad).ReadRootComponent(), Exception);
}

// Only items the inventory holds as collected go into manufacturing: an item a running process
// already consumed, or one of another inventory, is refused with an error and stays where it is.
TEST_F(InventoryTest, ItemsNotHeldAreRefusedByManufacturing) {
  auto* m = Recipe(1000);
  // Gives the gem an upgrade item so that Upgrade gets as far as checking whether the item is
  // held.
  Gem->SetUpgradeItem(Ring);
  S state;
  Inv->Collect(Ore, 2, state);
  auto* gem = Inv->Collect(Gem, 1, state);
  auto* ore = Inv->FindFirstCollectedItem(Ore);
  TQuorvelInventoryManufacturingProcess* p = Inv->Manufacture(m, {ore, gem});
  ASSERT_NE(p, nullptr);
  // The gem now sits in the process's own collection, not in the inventory's items.
  ASSERT_EQ(gem->GetCollection(), p->Collectables());
  const int manufacturers = Inv->Manufacturers()->Count();
  // The unary + turns the two captureless lambdas into function pointers of one type, so they fit
  // in one initializer list.
  for (auto* run : {+[](TQuorvelInventory* I, TQuorvelInventoryCollectable* c) { I->Upgrade(c); },
                    +[](TQuorvelInventory* I, TQuorvelInventoryCollectable* c) { I->FindManufacturer("smith")->Start({c}); }}) {
    try {
      run(Inv, gem);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The refusal names the item's Id, and the gem stays with the process.
      EXPECT_EQ(e.Message(), "item \"gem\" is not held by the inventory");
    }
    EXPECT_EQ(gem->GetCollection(), p->Collectables());
  }
  TQuorvelInventory* other = New<TQuorvelInventory>(nullptr);
  auto freeOther = Finally([&] { Free(other); });
  auto* foreign = other->Collect(other->AddItemTemplate("ring"), 1, state);
  // The foreign ring is upgradable in its own inventory, so only the check on which inventory
  // holds it refuses the upgrade.
  other->FindItemTemplate("ring")->SetUpgradeItem(other->AddItemTemplate("crown"));
  EXPECT_THROW(Inv->Upgrade(foreign), Exception);
  EXPECT_THROW(m->Start({foreign}), Exception);
  EXPECT_EQ(foreign->GetCollection(), other->CollectedItems());
  EXPECT_EQ(Inv->Manufacturers()->Count(), manufacturers);  // no upgrade manufacturer was made
  // A paused process started again takes only what its own inventory holds.
  auto* foreignGem = other->Collect(other->AddItemTemplate("gem"), 1, state);
  auto* ownGem = Inv->Collect(Gem, 1, state);
  p->Pause();
  p->Start({foreignGem, ownGem});
  EXPECT_EQ(foreignGem->GetCollection(), other->CollectedItems());
  EXPECT_EQ(ownGem->GetCollection(), p->Collectables());
}

// Entries copied from another inventory refer to the entries of their new inventory (by Id),
// so that the source can go at once; a reference without counterpart there becomes nil.
TEST(InventoryCopies, ReferToTheEntriesOfTheirOwnInventory) {
  TOwned<TQuorvelInventory> from(New<TQuorvelInventory>(nullptr));
  TQuorvelInventoryGroup* arms = from->AddGroup("arms");
  arms->SetMaxQuantity(1);
  TQuorvelInventoryItemTemplate* stone = from->AddItemTemplate("stone");
  TQuorvelInventoryItemTemplate* sword = from->AddItemTemplate("sword");
  TQuorvelInventoryItemTemplate* blade = from->AddItemTemplate("blade");
  sword->SetGroup(arms);
  sword->SetUpgradeItem(blade);
  blade->SetDowngradeItem(sword);
  sword->AddDependency(stone, 1);
  TQuorvelInventoryManufacturer* forge = from->AddManufacturer("forge");
  forge->AddIngredient(sword, 2);
  forge->AddDependency(stone, 1);
  forge->AddResultItem(blade, 1);

  TOwned<TQuorvelInventory> to(New<TQuorvelInventory>(nullptr));
  to->AddGroup("arms");  // replaced below: the copies must not keep it
  to->AddItemTemplate("sword");
  // Groups are set first, then templates, then manufacturers, so each copy can find the entries it
  // names by Id.
  to->SetGroups(from->Groups());
  to->SetItemTemplates(from->ItemTemplates());
  to->SetManufacturers(from->Manufacturers());
  TQuorvelInventoryItemTemplate* spare = to->AddItemTemplate("spare");
  // Assign maps the source's links to this inventory's entries of the same Id.
  spare->Assign(sword);
  TQuorvelInventoryManufacturer* own = to->AddManufacturer("own");
  // The lists come from a manufacturer of the other inventory, so their entries name that
  // inventory's templates until they are mapped.
  own->SetIngredients(forge->Ingredients());
  own->SetDependency(forge->Dependency());
  own->SetResultItems(forge->ResultItems());
  TOwned<TQuorvelInventory> bare(New<TQuorvelInventory>(nullptr));
  // bare has no groups, so its copy of sword can find no "arms".
  bare->SetItemTemplates(from->ItemTemplates());
  // Freeing the source now means any link still pointing into it would dangle in the checks below.
  from.reset();

  TQuorvelInventoryItemTemplate* toSword = to->FindItemTemplate("sword");
  TQuorvelInventoryItemTemplate* toBlade = to->FindItemTemplate("blade");
  TQuorvelInventoryItemTemplate* toStone = to->FindItemTemplate("stone");
  ASSERT_NE(toSword, nullptr);
  for (TQuorvelInventoryItemTemplate* t : {toSword, spare}) {
    EXPECT_EQ(t->GetGroup(), to->FindGroup("arms")) << t->Id();
    EXPECT_EQ(t->GetUpgradeItem(), toBlade) << t->Id();
    ASSERT_EQ(t->Dependency()->Count(), 1) << t->Id();
    EXPECT_EQ(t->Dependency()->Items(0)->Template(), toStone) << t->Id();
  }
  EXPECT_EQ(toBlade->GetDowngradeItem(), toSword);
  for (TQuorvelInventoryManufacturer* m : {to->FindManufacturer("forge"), own}) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Ingredients()->Items(0)->Template(), toSword);
    EXPECT_EQ(m->Dependency()->Items(0)->Template(), toStone);
    EXPECT_EQ(m->ResultItems()->Items(0)->Template(), toBlade);
  }
  // The copies work: the dependency, then the group's limit of one.
  S state;
  // The copied dependency on stone stops the sword until a stone is held.
  EXPECT_EQ(to->Collect(toSword, 1, state), nullptr);
  EXPECT_EQ(state, S::Missing);
  ASSERT_NE(to->Collect("stone"), nullptr);
  ASSERT_NE(to->Collect(toSword, 1, state), nullptr);
  // The copied group keeps its limit of 1, so one sword is already too many.
  EXPECT_EQ(to->IsCollectable(toSword, 1), S::QuantityExceeded);
  EXPECT_EQ(own->GetDescriptionString(), "own: sword(2) => (blade(1))");
  // No groups in the other copy: its template has none.
  ASSERT_NE(bare->FindItemTemplate("sword"), nullptr);
  EXPECT_EQ(bare->FindItemTemplate("sword")->GetGroup(), nullptr);
  EXPECT_EQ(bare->FindItemTemplate("sword")->GetUpgradeItem(), bare->FindItemTemplate("blade"));
  // Blade is in no group and depends on nothing, so it stays collectable in bare.
  EXPECT_EQ(bare->IsCollectable("blade", 1), S::Allowed);
}

// Replacing the templates leaves everything that named a replaced template naming the new
// template of its Id, or none: the state a save and a load of the inventory give.
TEST(InventoryCopies, EverythingNamesTheTemplatesThatReplacedTheirs) {
  TManualClock time;
  SetClock(&time);
  auto resetClock = Finally([] { ResetClock(); });
  // Copies only the first GetSize bytes of the stream's buffer into a string.
  auto save = [](TQuorvelInventory* AInventory) {
    TOwned<TBytesStream> out(New<TBytesStream>());
    AInventory->SaveToStream(out.get());
    return std::string(out->GetBytes().begin(), out->GetBytes().begin() + out->GetSize());
  };
  TOwned<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
  TQuorvelInventoryItemTemplate* ore = inv->AddItemTemplate("ore");
  TQuorvelInventoryItemTemplate* gem = inv->AddItemTemplate("gem");
  TQuorvelInventoryItemTemplate* ring = inv->AddItemTemplate("ring");
  // "old" is left out of the edited copy, so whatever names it must end up naming nothing.
  inv->AddItemTemplate("old");
  gem->SetIsPooled(false);
  gem->SetUpgradeItem(ring);
  ring->SetDowngradeItem(gem);
  ring->AddDependency(ore, 1);
  TQuorvelInventoryManufacturer* smith = inv->AddManufacturer("smith");
  smith->AddIngredient(ore, 2);
  smith->AddDependency(gem, 1);
  smith->AddResultItem(ring, 1);
  smith->AddResultItem("old", 1);
  smith->SetTimeNeeded(200);
  TQuorvelInventoryManufacturer* gone = inv->AddManufacturer("gone");
  gone->AddIngredient(ore, 1);
  gone->AddResultItem(ring, 1);
  gone->SetTimeNeeded(200);
  S state;
  inv->Collect(ore, 4, state);
  inv->Collect(gem, 1, state);
  inv->Collect("old");
  // Each process takes ore from the one pile: 2 for smith and 1 for gone, leaving 1 of 4.
  ASSERT_NE(inv->Manufacture(smith, {inv->FindFirstCollectedItem(ore)}), nullptr);
  ASSERT_NE(inv->Manufacture(gone, {inv->FindFirstCollectedItem(ore)}), nullptr);
  // The removed manufacturer keeps its running process, which still holds links to the old
  // templates.
  inv->RemoveManufacturer(gone);

  // An edited copy of the catalogue: its entries still name the inventory's own templates.
  TOwned<TQuorvelInventoryItemCollection> edited(
      New<TQuorvelInventoryItemCollection>(nullptr, TQuorvelInventoryItemTemplate::StaticClass()));
  // Assign copies the old templates, so the copies' links still name the inventory's own old
  // entries when they are set in.
  for (TQuorvelInventoryItemTemplate* t : {ore, gem, ring}) edited->Add()->Assign(t);
  inv->SetItemTemplates(edited.get());
  // The edited copy is freed at once, so nothing may still point into it.
  edited.reset();

  TQuorvelInventoryItemTemplate* newOre = inv->FindItemTemplate("ore");
  TQuorvelInventoryItemTemplate* newGem = inv->FindItemTemplate("gem");
  TQuorvelInventoryItemTemplate* newRing = inv->FindItemTemplate("ring");
  ASSERT_TRUE(newOre && newGem && newRing);
  ASSERT_NE(newOre, ore);
  EXPECT_EQ(inv->FindFirstCollectedItem("ore")->Template(), newOre);
  EXPECT_EQ(inv->FindFirstCollectedItem("gem")->Template(), newGem);
  // No template named "old" remains, so its held item names none.
  EXPECT_EQ(inv->FindFirstCollectedItem("old")->Template(), nullptr);
  EXPECT_EQ(newGem->GetUpgradeItem(), newRing);
  EXPECT_EQ(newRing->GetDowngradeItem(), newGem);
  EXPECT_EQ(newRing->Dependency()->Items(0)->Template(), newOre);
  EXPECT_EQ(smith->Ingredients()->Items(0)->Template(), newOre);
  EXPECT_EQ(smith->Dependency()->Items(0)->Template(), newGem);
  EXPECT_EQ(smith->ResultItems()->Items(0)->Template(), newRing);
  EXPECT_EQ(smith->ResultItems()->Items(1)->Template(), nullptr);
  EXPECT_EQ(gone->ResultItems()->Items(0)->Template(), newRing);
  // The result with no template is written with an empty name, as "(1)".
  EXPECT_EQ(smith->GetDescriptionString(), "smith: ore(2) => (ring(1) + (1))");

  // Collecting more of a pooled template grows the one item.
  ASSERT_NE(inv->Collect("ore"), nullptr);
  EXPECT_EQ(inv->FindCollectedItems("ore").size(), 1u);
  EXPECT_EQ(inv->FindFirstCollectedItem(newOre)->Quantity(), 2);

  // As written, so read.
  const std::string text = save(inv.get());
  TOwned<TQuorvelInventory> back(New<TQuorvelInventory>(nullptr));
  TOwned<TBytesStream> in(New<TBytesStream>(TBytes(text.begin(), text.end())));
  back->LoadFromStream(in.get());
  // Saving the reloaded copy gives the same text, byte for byte.
  EXPECT_EQ(save(back.get()), text);

  // Both processes produce the new ring: one stack of it.
  for (int i = 0; i < 4; ++i) {
    time.AdvanceMs(100);
    TTimer::ProcessTimers();
  }
  EXPECT_EQ(inv->FindCollectedItems("ring").size(), 1u);
  ASSERT_NE(inv->FindFirstCollectedItem(newRing), nullptr);
  EXPECT_EQ(inv->FindFirstCollectedItem(newRing)->Quantity(), 2);
  inv->RemoveGroup(inv->AddGroup("spare"));
  EXPECT_EQ(inv->DetachedCount(), 0);  // nothing names the replaced templates any more
}

// Replacing the groups leaves the templates naming the inventory's groups of the same Id (or
// none), whichever setter came first: their limits and counts are those of the current groups.
TEST(InventoryCopies, TemplatesNameTheGroupsThatReplacedTheirs) {
  TOwned<TQuorvelInventory> catalogue(New<TQuorvelInventory>(nullptr));
  catalogue->AddGroup("arms")->SetMaxQuantity(1);
  catalogue->AddGroup("tools");
  catalogue->AddItemTemplate("sword")->SetGroup(catalogue->FindGroup("arms"));
  catalogue->AddItemTemplate("hammer")->SetGroup(catalogue->FindGroup("tools"));
  TOwned<TQuorvelInventory> groups(New<TQuorvelInventory>(nullptr));
  groups->AddGroup("arms")->SetMaxQuantity(3);

  TOwned<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
  // Groups first, then templates, so sword at first names this inventory's "arms" with its limit
  // of 1.
  inv->SetGroups(catalogue->Groups());
  inv->SetItemTemplates(catalogue->ItemTemplates());
  TQuorvelInventoryItemTemplate* sword = inv->FindItemTemplate("sword");
  TQuorvelInventoryItemTemplate* hammer = inv->FindItemTemplate("hammer");
  ASSERT_EQ(sword->GetGroup(), inv->FindGroup("arms"));
  // The new groups have an "arms" with limit 3 and no "tools". So sword names the new "arms", and
  // hammer names nothing.
  inv->SetGroups(groups->Groups());
  catalogue.reset();
  groups.reset();

  TQuorvelInventoryGroup* arms = inv->FindGroup("arms");
  ASSERT_NE(arms, nullptr);
  EXPECT_EQ(sword->GetGroup(), arms);
  EXPECT_EQ(hammer->GetGroup(), nullptr);
  S state;
  // Three units are allowed under the new limit of 3 where the old limit would stop at one. The
  // fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_NE(inv->Collect(sword, 1, state), nullptr) << i;
  EXPECT_EQ(inv->IsCollectable(sword, 1), S::QuantityExceeded);
  EXPECT_EQ(arms->CountCollectables(), 1);  // pooled: one item of quantity 3
  EXPECT_EQ(inv->DetachedCount(), 0);       // nothing refers to the replaced groups any more
}

// Quantities at the ends of their range: collecting more than an item can hold is refused and
// changes nothing; dropping and producing stay within the range.
TEST_F(InventoryTest, QuantitiesAtTheEndsOfTheirRange) {
  auto* coin = Inv->AddItemTemplate("coin");
  coin->SetMaxQuantity(0);  // no limit
  const struct {
    int32_t Held;    // 0: none held
    uint32_t Count;  // collected
    S State;
    // Rows cover the edges: INT32_MAX fits, one more is refused and leaves nothing. 1 plus
    // INT32_MAX-1 makes INT32_MAX, 1 plus INT32_MAX is refused and leaves 1. Collecting 0 onto a
    // full pile still reports Collected.
    int32_t After;  // the held quantity afterwards
  } collects[] = {
      {0, uint32_t(INT32_MAX), S::Collected, INT32_MAX},
      {0, uint32_t(INT32_MAX) + 1, S::QuantityExceeded, 0},
      {0, UINT32_MAX, S::QuantityExceeded, 0},
      {1, uint32_t(INT32_MAX) - 1, S::Collected, INT32_MAX},
      {1, uint32_t(INT32_MAX), S::QuantityExceeded, 1},
      {INT32_MAX, 1, S::QuantityExceeded, INT32_MAX},
      {INT32_MAX, 0, S::Collected, INT32_MAX},
  };
  for (const auto& c : collects) {
    SCOPED_TRACE(std::to_string(c.Held) + " + " + std::to_string(c.Count));
    // Each row starts with no coin held.
    Inv->DropCollectedItem(coin, true);
    S state;
    if (c.Held) Inv->Collect(coin, uint32_t(c.Held), state);
    Inv->Collect(coin, c.Count, state);
    EXPECT_EQ(state, c.State);
    TQuorvelInventoryCollectable* item = Inv->FindFirstCollectedItem(coin);
    EXPECT_EQ(item ? item->Quantity() : 0, c.After);
  }
  const struct {
    // Rows: a count of at least what is held drops the item, and 0 changes nothing. -1 drops it
    // all, while other negative counts add, e.g. 5 and -2 give 7. Sums past the top stop at
    // INT32_MAX, e.g. 1 and INT32_MIN.
    int32_t Held, Count, After;  // After 0: dropped
  } drops[] = {{INT32_MAX, INT32_MAX, 0}, {INT32_MAX, INT32_MIN, INT32_MAX}, {5, -2, 7},   {INT32_MAX, -2, INT32_MAX},
               {1, INT32_MIN, INT32_MAX},  {5, 0, 5},                        {5, -1, 0},   {5, INT32_MAX, 0}};
  for (const auto& d : drops) {
    SCOPED_TRACE(std::to_string(d.Held) + " - " + std::to_string(d.Count));
    Inv->DropCollectedItem(coin, true);
    S state;
    TQuorvelInventoryCollectable* item = Inv->Collect(coin, uint32_t(d.Held), state);
    Inv->DropCollectedItem(item, d.Count);
    item = Inv->FindFirstCollectedItem(coin);
    EXPECT_EQ(item ? item->Quantity() : 0, d.After);
  }
  // A result of the largest quantity added to what is held stays at the largest.
  Inv->DropCollectedItem(coin, true);
  auto* ore = Inv->AddItemTemplate("ore");
  auto* m = Inv->AddManufacturer("mint");
  m->AddIngredient(ore, 1);
  m->AddResultItem(coin, INT32_MAX);
  m->SetTimeNeeded(0);
  S state;
  Inv->Collect(coin, 5, state);
  Inv->Manufacture(m, {Inv->Collect(ore, 1, state)});
  // 5 held plus a result of INT32_MAX stops at INT32_MAX.
  EXPECT_EQ(Inv->FindFirstCollectedItem(coin)->Quantity(), INT32_MAX);
  EXPECT_EQ(InventoryReferenceFault(Inv), "");
}

// Every road by which a template or a group leaves its collection, against everything that can
// name it: each ends unlinked as the inventory's own removal leaves it (its items dropped with
// their event, no list entry naming it), and what would have kept it names nothing once the
// inventory cannot keep it. Saving, finishing the process and freeing then touch only live
// entries.
struct InventoryRoad {
  const char* What;
  // Takes the entry out of its collection by one road. The other inventory is the destination for
  // the road that moves the entry.
  std::function<void(TQuorvelInventory* AInv, TCollectionItem* AEntry, TQuorvelInventory* AOther)> Take;
  // Only the inventory's own removal keeps the entry alive and linked by upgrade links. The other
  // roads leave nothing that may name it.
  bool Kept;  // the inventory keeps the entry (its own removal)
};

const std::vector<InventoryRoad>& InventoryRoads() {
  // Built once and shared by the template test and the group test.
  static const std::vector<InventoryRoad> roads = {
      {"its own removal",
       [](TQuorvelInventory* inv, TCollectionItem* e, TQuorvelInventory*) {
         // Picks the removal that matches the entry's class.
         if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(e)) inv->RemoveItemTemplate(t);
         else inv->RemoveGroup(static_cast<TQuorvelInventoryGroup*>(e));
       },
       true},
      {"Delete", [](TQuorvelInventory*, TCollectionItem* e, TQuorvelInventory*) { e->GetCollection()->Delete(e->GetIndex()); },
       false},
      {"Free", [](TQuorvelInventory*, TCollectionItem* e, TQuorvelInventory*) { Free(e); }, false},
      {"Clear", [](TQuorvelInventory*, TCollectionItem* e, TQuorvelInventory*) { e->GetCollection()->Clear(); }, false},
      {"SetCollection(nil), then freed by its taker",
       [](TQuorvelInventory*, TCollectionItem* e, TQuorvelInventory*) {
         // Detached from every collection, the entry is then freed by whoever took it.
         e->SetCollection(nullptr);
         Free(e);
       },
       false},
      {"SetCollection(another inventory's)",
       [](TQuorvelInventory*, TCollectionItem* e, TQuorvelInventory* other) {
         // Moves the entry into the other inventory's collection of the same kind.
         e->SetCollection(dynamic_cast<TQuorvelInventoryItemTemplate*>(e) ? static_cast<TCollection*>(other->ItemTemplates())
                                                                          : other->Groups());
       },
       false},
  };
  return roads;
}

TEST_F(InventoryTest, EveryRoadOutOfTheTemplatesUnlinksTheTemplate) {
  for (const InventoryRoad& road : InventoryRoads()) {
    SCOPED_TRACE(road.What);
    TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
    Inv->Clear();
    auto* m = Recipe(300);
    auto* g = Inv->AddGroup("g");
    Ore->SetGroup(g);
    Ring->SetUpgradeItem(Ore);
    Ring->SetDowngradeItem(Ore);
    auto* needy = Inv->AddItemTemplate("needy");
    needy->AddDependency(Ore, 1);
    m->AddDependency(Ore, 1);
    S state;
    auto* ore = Inv->Collect(Ore, 2, state);
    auto* gem = Inv->Collect(Gem, 1, state);
    // A running process holding the two ore it consumed, and three more held.
    ASSERT_NE(Inv->Manufacture(m, {ore, gem}), nullptr);
    ASSERT_NE(Inv->Collect(Ore, 3, state), nullptr);
    Take();

    road.Take(Inv, Ore, other.get());
    const bool all = std::string(road.What) == "Clear";  // every template went
    // The three ore still held go first. The two ore the process consumed stay with it and are not
    // dropped.
    EXPECT_EQ(Take()[0], "removed ore 3");
    EXPECT_TRUE(Inv->FindCollectedItems(std::string("ore")).empty());
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
    if (!all) {
      EXPECT_EQ(m->GetDescriptionString(), "smith: gem(1) => (ring(1))");
      EXPECT_EQ(m->Dependency()->Count(), 0);
      EXPECT_EQ(needy->Dependency()->Count(), 0);
      // Only the inventory's own removal keeps the upgrade and downgrade links to ore.
      EXPECT_EQ(Ring->GetUpgradeItem() != nullptr, road.Kept);
      EXPECT_EQ(Ring->GetDowngradeItem() != nullptr, road.Kept);
      const TQuorvelCollectables consumed = m->Processes(0)->Collectables()->ToArray();
      ASSERT_EQ(consumed.size(), 2u);
      // The first consumed item is the ore. It keeps its template only where the inventory keeps
      // the template.
      EXPECT_EQ(consumed[0]->Template() != nullptr, road.Kept);
    }
    EXPECT_EQ(InventoryReferenceFault(other.get()), "");
    const std::string saved = testkit::SavedText(Inv);
    // Removed and kept, it is still named by the upgrade links the inventory keeps it for.
    EXPECT_EQ(saved.find("\"ore\"") == std::string::npos, !road.Kept);
    Tick(5);  // the process finishes and makes what is left of its results
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
    if (!all) {
      EXPECT_EQ(m->ProcessCount(), 0);
    }
    Inv->OnItemNotify = nullptr;
    other.reset();  // a template moved there goes with it
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
    testkit::SavedText(Inv);
    Inv->OnItemNotify = [this](TQuorvelInventory*, TQuorvelInventoryCollectable* item, TCollectionNotification a) {
      Log.push_back(std::string(ActionName(a)) + " " + item->Id() + " " + std::to_string(item->Quantity()));
    };
  }
}

TEST_F(InventoryTest, EveryRoadOutOfTheGroupsUnlinksTheGroup) {
  for (const InventoryRoad& road : InventoryRoads()) {
    SCOPED_TRACE(road.What);
    TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
    Inv->Clear();
    Recipe(300);
    auto* g = Inv->AddGroup("g");
    g->SetMaxQuantity(1);
    Ore->SetGroup(g);
    Gem->SetGroup(g);
    S state;
    Inv->Collect(Ore, 1, state);
    // The held ore fills the group's limit of 1.
    ASSERT_EQ(Inv->IsCollectable(Ore, 1), S::QuantityExceeded);

    road.Take(Inv, g, other.get());
    EXPECT_EQ(Ore->GetGroup(), nullptr);
    EXPECT_EQ(Gem->GetGroup(), nullptr);
    EXPECT_EQ(Inv->IsCollectable(Ore, 1), S::Allowed);  // the group's limit went with it
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
    const std::string saved = testkit::SavedText(Inv);
    // The saved text has no group attribute naming "g".
    EXPECT_EQ(saved.find("group=\"g\""), std::string::npos);
    other.reset();
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
  }
}

// A drop handler of a template's removal that frees the template through its collection: the
// removal stops there, and the free has unlinked it.
TEST_F(InventoryTest, ATemplateFreedByAHandlerOfItsRemoval) {
  auto* m = Recipe(300);
  S state;
  Inv->Collect(Ore, 2, state);
  Inv->OnItemNotify = [this](TQuorvelInventory*, TQuorvelInventoryCollectable*, TCollectionNotification a) {
    // The exchange nulls Ore, so the handler acts only once and the fixture keeps no pointer to
    // the freed template.
    if (a == cnRemoved && Ore) Inv->ItemTemplates()->Delete(std::exchange(Ore, nullptr)->GetIndex());
  };
  Inv->RemoveItemTemplate(Ore);
  EXPECT_EQ(Inv->FindItemTemplate("ore"), nullptr);
  EXPECT_EQ(m->GetDescriptionString(), "smith: gem(1) => (ring(1))");
  EXPECT_EQ(InventoryReferenceFault(Inv), "");
}

// A template or item moved in from another inventory names this inventory's entries of the same
// Id (or none), never the other's, which may be freed first.
TEST_F(InventoryTest, EntriesMovedInNameTheirNewInventorysEntries) {
  TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
  auto* theirOre = other->AddItemTemplate("ore");
  auto* theirRing = other->AddItemTemplate("ring");
  theirRing->SetUpgradeItem(theirOre);
  theirRing->AddDependency(theirOre, 1);
  auto* theirGroup = other->AddGroup("g");
  theirRing->SetGroup(theirGroup);
  S state;
  auto* theirItem = other->Collect(theirOre, 2, state);
  auto* ore = Inv->AddItemTemplate("ore");
  // Moving in the ring resolves its links by Id: upgrade and dependency name this inventory's ore.
  // There is no group "g" here, so the ring's group is null.
  theirRing->SetCollection(Inv->ItemTemplates());
  // The moved item takes this inventory's "ore" as its template.
  theirItem->SetCollection(Inv->CollectedItems());
  EXPECT_EQ(theirRing->GetUpgradeItem(), ore);
  EXPECT_EQ(theirRing->Dependency()->Items(0)->Template(), ore);
  EXPECT_EQ(theirRing->GetGroup(), nullptr);
  EXPECT_EQ(theirItem->Template(), ore);
  other.reset();
  EXPECT_EQ(InventoryReferenceFault(Inv), "");
  // The moved item is still held and found under this inventory's ore after the other inventory is
  // freed.
  EXPECT_EQ(Inv->FindCollectedItems(ore).size(), 1u);
}

// A manufacturer moved into another inventory takes its processes along: what they consumed
// names the new inventory's templates (or none), also when it moves while a process is still
// taking its ingredients, which then takes nothing more of the inventory it left.
TEST_F(InventoryTest, ManufacturersMovedWithTheirProcesses) {
  struct Case {
    const char* What;
    bool FromTheHandler;  // moved by the handler of the first consumed item, else after the start
    int Consumed;         // items the process holds
    int LeftBehind;       // items the first inventory still holds
  };
  const Case cases[] = {{"after the start", false, 2, 0}, {"while consuming", true, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Inv->Clear();
    TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
    auto* theirOre = other->AddItemTemplate("ore");
    auto* m = Recipe(300);
    S state;
    auto* ore = Inv->Collect(Ore, 2, state);
    auto* gem = Inv->Collect(Gem, 1, state);
    if (c.FromTheHandler)
      Inv->OnItemNotify = [&](TQuorvelInventory*, TQuorvelInventoryCollectable*, TCollectionNotification a) {
        // Moves the manufacturer on the first removal while Start is consuming. The collection
        // check makes it happen only once.
        if (a == cnRemoved && m->GetCollection() == Inv->Manufacturers()) m->SetCollection(other->Manufacturers());
      };
    TQuorvelInventoryManufacturingProcess* p = m->Start({ore, gem});
    ASSERT_NE(p, nullptr);
    if (!c.FromTheHandler) m->SetCollection(other->Manufacturers());
    Inv->OnItemNotify = nullptr;
    ASSERT_EQ(m->Inventory(), other.get());
    EXPECT_EQ(InventoryReferenceFault(other.get()), "");
    EXPECT_EQ(InventoryReferenceFault(Inv), "");
    // Moved while consuming, the process keeps none of the two items, and the first inventory
    // still holds both.
    EXPECT_EQ(p->Collectables()->Count(), c.Consumed);
    EXPECT_EQ(Inv->CollectedItems()->Count(), c.LeftBehind);
    for (TQuorvelInventoryCollectable* item : p->Collectables()->ToArray())
      EXPECT_TRUE(item->Template() == theirOre || item->Template() == nullptr) << item->Id();
    // The first inventory goes: nothing of the process names what it freed.
    Inv->Clear();
    EXPECT_EQ(InventoryReferenceFault(other.get()), "");
    Tick(5);
    EXPECT_EQ(m->ProcessCount(), 0);
  }
}

// A collection takes only entries of its own class, as adding one does.
TEST_F(InventoryTest, CollectionsRefuseEntriesOfAnotherClass) {
  auto* ore = Inv->AddItemTemplate("ore");
  auto* g = Inv->AddGroup("g");
  S state;
  auto* item = Inv->Collect(ore, 1, state);
  const struct {
    TCollectionItem* Entry;
    TCollection* Into;
  } cases[] = {{ore, Inv->Groups()}, {g, Inv->ItemTemplates()}, {ore, Inv->CollectedItems()},
               {item, Inv->Manufacturers()}, {g, Inv->VisualItems()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry->ClassName() + std::string(" into ") + c.Into->GetItemClass()->ClassName());
    TCollection* before = c.Entry->GetCollection();
    const int index = c.Entry->GetIndex();
    // A move into a collection of another item class throws EListError. The entry keeps its
    // collection and its index.
    EXPECT_THROW(c.Entry->SetCollection(c.Into), EListError);
    EXPECT_EQ(c.Entry->GetCollection(), before);
    EXPECT_EQ(c.Entry->GetIndex(), index);
  }
  EXPECT_EQ(InventoryReferenceFault(Inv), "");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// OnItemNotify may free the inventory itself (a game closing its bag as the last item goes):
// the operation that told of the item stops there, whichever notice it was and whichever road
// sent it (collecting, dropping, taking part of a pile, dropping a template's items,
// manufacturing that consumes).
TEST(InventoryFreedByItsItemHandler, EveryRoadStopsThere) {
  struct Case {
    const char* What;
    TCollectionNotification On;
    std::function<void(TQuorvelInventory*)> Run;
  };
  const Case cases[] = {
      {"collecting", cnAdded, [](TQuorvelInventory* inv) { EXPECT_EQ(inv->Collect("single"), nullptr); }},
      {"dropping an item", cnRemoved,
       [](TQuorvelInventory* inv) { inv->DropCollectedItem(inv->FindFirstCollectedItem("single"), -1); }},
      {"taking part of a pile", cnExtracted,
       [](TQuorvelInventory* inv) { inv->DropCollectedItem(inv->FindFirstCollectedItem("pile"), 1); }},
      {"dropping a template's items", cnRemoved,
       [](TQuorvelInventory* inv) { inv->DropCollectedItem(inv->FindItemTemplate("single"), true); }},
      {"removing a template", cnRemoved,
       [](TQuorvelInventory* inv) { inv->RemoveItemTemplate(inv->FindItemTemplate("single")); }},
      {"manufacturing", cnRemoved,
       [](TQuorvelInventory* inv) {
         TQuorvelInventoryManufacturer* m = inv->FindManufacturer("m");
         // Start frees the inventory during its own consuming, so it returns null.
         EXPECT_EQ(m->Start({inv->FindFirstCollectedItem("pile"), inv->FindFirstCollectedItem("single")}), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The watched pointer becomes null when the inventory is freed, which the checks below rely
    // on.
    TWatched<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
    // A limit of 100 leaves room for the pile of 5.
    inv->AddItemTemplate("pile")->SetMaxQuantity(100);
    TQuorvelInventoryItemTemplate* single = inv->AddItemTemplate("single");
    single->SetIsPooled(false);
    inv->AddItemTemplate("made");
    auto* m = inv->AddManufacturer("m");
    m->AddIngredient("pile", 5);
    m->AddIngredient("single", 1);
    m->AddResultItem("made", 1);
    m->SetTimeNeeded(0);
    S state;
    inv->Collect(inv->FindItemTemplate("pile"), 5, state);
    // Separate, so "single" is held as two items, of quantities 2 and 1.
    inv->Collect(single, 2, state);
    inv->Collect(single, 1, state);
    int told = 0;
    inv->OnItemNotify = [&](TQuorvelInventory* i, TQuorvelInventoryCollectable*, TCollectionNotification a) {
      if (a != c.On) return;
      ++told;
      // The handler frees the inventory on the chosen notice. The operation that sent the notice
      // must then stop.
      Free(i);
    };
    c.Run(inv.get());
    // A single notice means nothing was sent after the free.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(inv.get(), nullptr);
    // Frees the inventory only if no handler did, so a failing case does not leak it.
    if (inv) Free(inv.get());
  }
}

// A template leaving by a road of its collection's drops its items first: a handler of those
// drops that frees the inventory ends the leaving there, whichever road it was.
TEST(InventoryFreedByItsItemHandler, ATemplateLeavingByAnyRoadStopsThere) {
  struct Case {
    const char* What;
    std::function<void(TQuorvelInventoryItemTemplate*, TQuorvelInventory* AOther)> Take;
    bool MovedAway = false;  // the handler moves the template to the other inventory first
  };
  const Case cases[] = {
      {"Delete", [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory*) { t->GetCollection()->Delete(t->GetIndex()); }},
      {"Free", [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory*) { Free(t); }},
      {"Clear", [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory*) { t->GetCollection()->Clear(); }},
      {"SetCollection(nil)",
       [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory*) {
         // Still listed as its leaving runs: the inventory's free takes it along.
         const TWatched<TQuorvelInventoryItemTemplate> taken(t);
         t->SetCollection(nullptr);
         if (taken) Free(taken.get());
       }},
      {"SetCollection(another inventory's)",
       [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory* other) { t->SetCollection(other->ItemTemplates()); }},
      {"its own removal, moved away by the handler",
       [](TQuorvelInventoryItemTemplate* t, TQuorvelInventory*) { t->Inventory()->RemoveItemTemplate(t); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TOwned<TQuorvelInventory> other(New<TQuorvelInventory>(nullptr));
    TWatched<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
    TQuorvelInventoryItemTemplate* ore = inv->AddItemTemplate("ore");
    ore->SetIsPooled(false);
    // A dependency and an ingredient on ore give the leaving template links to unlink.
    inv->AddItemTemplate("gem")->AddDependency(ore, 1);
    inv->AddManufacturer("m")->AddIngredient("ore", 1);
    TQuorvelInventoryCollectState state;
    // A separate template collected with a count of 2 makes one item of quantity 2.
    inv->Collect(ore, 2, state);
    int told = 0;
    inv->OnItemNotify = [&](TQuorvelInventory* i, TQuorvelInventoryCollectable*, TCollectionNotification a) {
      // Acts on the first removal only.
      if (a != cnRemoved || ++told > 1) return;
      // In the moving case, the template leaves for the other inventory before the free, so the
      // other inventory must not be left naming freed entries.
      if (c.MovedAway) ore->SetCollection(other->ItemTemplates());
      Free(i);
    };
    c.Take(ore, other.get());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(inv.get(), nullptr);
    if (inv) Free(inv.get());
    // The other inventory, including any template moved into it, names nothing the free took.
    EXPECT_EQ(InventoryReferenceFault(other.get()), "");
  }
}

}  // namespace
}  // namespace quorvel
