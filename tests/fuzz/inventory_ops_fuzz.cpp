// libFuzzer target for two live inventories driven through their public operations: catalogue
// edits, collecting, dropping, manufacturing on the timer, removals (also through the published
// collections: Delete, Clear, Free, SetCollection), entries moved between the two, replaced
// collections, clearing, saving and loading. The input also decides what each event handler
// does in turn (drop, collect, remove, manufacture, clear, take entries out, ...). After every
// step the inventories' answers must agree with their own lists, every reference must name a
// live entry of its own inventory, no quantity is negative, and a save must load back to the
// same text. A ledger of what both inventories hold (per item, in order) follows the rules of
// collecting, dropping and manufacturing: after every step what is held is exactly what those
// rules leave (a started process takes its ingredients, a finished one adds its results to its
// results' inventories, an aborted one gives nothing back), and a running process finishes on
// the tick its time runs out, whoever holds its manufacturer. In a step whose handlers acted,
// what each handler changed (item by item, as seen around it) joins the ledger as it happens:
// collecting, dropping and removing templates must still leave exactly the rule's effect plus
// the handlers'. (Steps that start or finish processes are compared only where no handler
// acted: their consumption and production read, item by item, what the handlers left.)
// A handler may also free either inventory in the middle of its work (a copy takes its place;
// the step's ledger is then void). An item a process makes is held where its manufacturer
// was at that moment, whatever the handlers did with the manufacturer since.
// Weights and limits are drawn from the whole single range (any bit pattern, and the values the
// writer puts in exponent form), so that the save check covers every form a float is written in.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/gui/Timer.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/game/Inventory.h"
#include "tests/game/InventoryChecks.h"
#include "tests/support/StreamText.h"

using namespace quorvel;

namespace {
namespace inventory_ops {

using TTemplate = TQuorvelInventoryItemTemplate;
using TItem = TQuorvelInventoryCollectable;
using TMan = TQuorvelInventoryManufacturer;
using TProcess = TQuorvelInventoryManufacturingProcess;

const char* const TemplateIds[] = {"ore", "gem", "ring", "axe", "coin"};
const char* const GroupIds[] = {"g0", "g1", "g2"};
const char* const ManIds[] = {"m0", "m1", "m2", "ore-Upgrade"};

void Fail(int ALine) {
  std::fprintf(stderr, "inventory_ops: the check in line %d failed\n", ALine);
  std::abort();
}
#define INVENTORY_OPS_CHECK(x) ((x) ? void() : Fail(__LINE__))

// What decides whether an inventory takes one more item of a template, read when it matters
// (the template may be gone by the time the ledger is compared).
struct TTemplateRule {
  TTemplate* Template = nullptr;
  TQuorvelInventory* Inventory = nullptr;  // whose template it is, if any
  std::string Id;
  bool Enabled = false;  // and its group
  int32_t Limit = 0;     // the smaller of the group's and its own, where the group has one
  bool Pooled = false;
  std::vector<std::pair<const TTemplate*, int32_t>> Dependencies;

  static TTemplateRule Of(TTemplate* ATemplate) {
    TTemplateRule rule;
    rule.Template = ATemplate;
    if (!ATemplate) return rule;
    rule.Inventory = ATemplate->Inventory();
    if (rule.Inventory && ATemplate->GetCollection() != rule.Inventory->ItemTemplates()) rule.Inventory = nullptr;
    rule.Id = ATemplate->Id();
    TQuorvelInventoryGroup* group = ATemplate->GetGroup();
    rule.Enabled = ATemplate->Enabled() && (!group || group->Enabled());
    const int32_t groupLimit = group ? group->MaxQuantity() : 0;
    rule.Limit = groupLimit != 0 ? std::min(groupLimit, ATemplate->MaxQuantity()) : ATemplate->MaxQuantity();
    rule.Pooled = ATemplate->IsPooled();
    for (int i = 0; i < ATemplate->Dependency()->Count(); ++i)
      rule.Dependencies.emplace_back(ATemplate->Dependency()->Items(i)->Template(),
                                     ATemplate->Dependency()->Items(i)->Quantity());
    return rule;
  }
};

using TResults = std::vector<std::pair<TTemplateRule, int32_t>>;

// A collected item as the rules see it.
struct TLedgerItem {
  const TItem* Item;  // nullptr for one the operations made, until a handler sees it
  const TTemplate* Template;
  std::string TemplateId;
  bool Pooled;
  int64_t Quantity;
  int32_t ID = -1;  // the item's in its collection: an item made where a freed one was differs
};

// What each inventory should hold, item by item in collection order. Nothing here reads an
// entry after the operation: handlers and removals may have freed it.
struct TLedger {
  std::map<const TQuorvelInventory*, std::vector<TLedgerItem>> Held;

  static int64_t Sum(const std::vector<TLedgerItem>& AItems, const TTemplate* ATemplate) {
    int64_t sum = 0;
    for (const TLedgerItem& item : AItems) sum += item.Template == ATemplate ? item.Quantity : 0;
    return sum;
  }
  static TLedgerItem* First(std::vector<TLedgerItem>& AItems, const TTemplate* ATemplate) {
    for (TLedgerItem& item : AItems)
      if (item.Template == ATemplate) return &item;
    return nullptr;
  }

  // Whether AInventory takes one more of the template: its own, enabled, below the smaller of
  // the group's and the template's limit (a pooled template counts its first item, another all
  // of them), its dependencies held.
  TQuorvelInventoryCollectState Collectable(TQuorvelInventory* AInventory, const TTemplateRule& ARule) {
    using S = TQuorvelInventoryCollectState;
    if (!ARule.Template || !AInventory || ARule.Inventory != AInventory) return S::NotFound;
    if (!ARule.Enabled) return S::Disabled;
    std::vector<TLedgerItem>& items = Held[AInventory];
    int64_t held = 0;
    if (!ARule.Pooled) held = Sum(items, ARule.Template);
    else if (const TLedgerItem* first = First(items, ARule.Template)) held = first->Quantity;
    if (ARule.Limit > 0 && held >= ARule.Limit) return S::QuantityExceeded;
    for (const auto& [t, quantity] : ARule.Dependencies)
      if (Sum(items, t) < quantity) return S::Missing;
    return S::Allowed;
  }

  // Collected: a pooled template's first item grows, else a new item comes last.
  void Add(TQuorvelInventory* AInventory, const TTemplateRule& ARule, int64_t ACount) {
    std::vector<TLedgerItem>& items = Held[AInventory];
    if (ARule.Pooled)
      if (TLedgerItem* first = First(items, ARule.Template)) {
        first->Quantity += ACount;
        return;
      }
    items.push_back({nullptr, ARule.Template, ARule.Id, ARule.Pooled, ACount});
  }

  TLedgerItem* Same(const TQuorvelInventory* AInventory, const TLedgerItem& AItem) {
    for (TLedgerItem& item : Held[AInventory])
      if (item.Item == AItem.Item && item.ID == AItem.ID) return &item;
    return nullptr;
  }

  // Items the operations made are the ones a handler finds that the ledger does not know: the
  // first such of the template takes the place of the one made.
  void Bind(const TLedger& ASeen) {
    for (const auto& [inventory, seen] : ASeen.Held)
      for (const TLedgerItem& item : seen) {
        if (Same(inventory, item)) continue;
        for (TLedgerItem& made : Held[inventory])
          if (!made.Item && made.Template == item.Template) {
            made.Item = item.Item;
            made.ID = item.ID;
            break;
          }
      }
  }

  // What a handler changed, from what was held before it ran to what is held after: items
  // gone leave (where the ledger still has them), new ones come last, quantities and templates
  // follow.
  void Apply(const TLedger& ABefore, TLedger& AAfter) {
    for (const auto& [inventory, before] : ABefore.Held)
      for (const TLedgerItem& item : before) {
        const TLedgerItem* now = AAfter.Same(inventory, item);
        TLedgerItem* mine = Same(inventory, item);
        if (!now) {
          if (mine) Held[inventory].erase(Held[inventory].begin() + (mine - Held[inventory].data()));
        } else if (mine) {
          mine->Quantity += now->Quantity - item.Quantity;
          mine->Template = now->Template;
          mine->TemplateId = now->TemplateId;
          mine->Pooled = now->Pooled;
        }
      }
    for (auto& [inventory, after] : AAfter.Held)
      for (const TLedgerItem& item : after) {
        auto it = ABefore.Held.find(inventory);
        const bool known = it != ABefore.Held.end() &&
                           std::any_of(it->second.begin(), it->second.end(), [&](const TLedgerItem& i) {
                             return i.Item == item.Item && i.ID == item.ID;
                           });
        if (!known && !Same(inventory, item)) Held[inventory].push_back(item);
      }
  }

  static std::vector<TLedgerItem>::iterator Find(std::vector<TLedgerItem>& AItems, const TItem* AItem) {
    return std::find_if(AItems.begin(), AItems.end(), [AItem](const TLedgerItem& i) { return i.Item == AItem; });
  }

  void Drop(TQuorvelInventory* AInventory, const TItem* AItem, int32_t ACount) {
    std::vector<TLedgerItem>& items = Held[AInventory];
    auto it = Find(items, AItem);
    if (it == items.end()) return;
    if (it->Template && it->Pooled && ACount != -1) {
      it->Quantity -= ACount;
      if (it->Quantity > 0) return;
    }
    items.erase(it);
  }

  void DropAll(TQuorvelInventory* AInventory, const TTemplate* ATemplate, bool AAll) {
    std::vector<TLedgerItem>& items = Held[AInventory];
    for (auto it = items.begin(); it != items.end();) {
      if (it->Template != ATemplate) {
        ++it;
        continue;
      }
      it = items.erase(it);
      if (!AAll) break;
    }
  }

  // A start takes the recipe's ingredients (needs summed per template id) from the listed
  // items its manufacturer's inventory holds, in list order: a pooled stack larger than the
  // need shrinks and stays, any other item is taken whole (a non-pooled one counts as one).
  void Consume(TMan* AMan, const TQuorvelCollectables& AItems) {
    TQuorvelInventory* inventory = AMan->Inventory();
    if (!inventory) return;
    std::map<std::string, int64_t> needs;
    for (int i = 0; i < AMan->Ingredients()->Count(); ++i)
      if (const TQuorvelInventoryIngredient* e = AMan->Ingredients()->Items(i); e->Template())
        needs[e->Template()->Id()] += e->Quantity();
    std::vector<TLedgerItem>& items = Held[inventory];
    for (const TItem* listed : AItems) {
      auto it = Find(items, listed);
      if (it == items.end() || !it->Template) continue;
      auto need = needs.find(it->TemplateId);
      if (need == needs.end() || need->second <= 0) continue;
      if (it->Pooled && need->second < it->Quantity) {
        it->Quantity -= need->second;
        need->second = 0;
        continue;
      }
      need->second -= it->Pooled ? it->Quantity : 1;
      items.erase(it);
    }
  }

  // A finished process: each result its template's inventory takes comes in its quantity.
  void Produce(const TResults& AResults) {
    for (const auto& [rule, quantity] : AResults)
      if (Collectable(rule.Inventory, rule) == TQuorvelInventoryCollectState::Allowed)
        Add(rule.Inventory, rule, std::max(quantity, 1));
  }
};

// A process's timer as the rules run it: TimeNeeded to go, less 100 a tick, done on the tick
// that finds nothing left.
struct TClockwork {
  bool Running;
  int32_t Left;
};

struct TEventSeen {
  TManufacturingNotificationType Type;
  const TProcess* Process;
  int32_t TimeNeeded;
  TResults Results;  // of the manufacturer, when completed
};

struct TRun {
  FuzzedDataProvider& In;
  TManualClock* Clock = nullptr;  // drives the processes' timers
  TQuorvelInventory* Inv = nullptr;
  TQuorvelInventory* Other = nullptr;  // entries move between the two
  int Depth = 0;        // handlers acting inside handlers
  bool Closing = false;  // the inventory goes: handlers do nothing
  bool Acted = false;    // a handler changed something
  bool Replaced = false;  // a handler freed an inventory (a copy took its place): the ledger is void
  TLedger* Live = nullptr;  // the step's ledger, which takes in what each handler changes
  std::vector<TEventSeen> Events;
  std::map<const TProcess*, TClockwork> Clockworks;  // the running and paused processes seen start
  // Where each manufacturer was, moment by moment, since the step began: only handlers move a
  // manufacturer, so a moment passes as each starts and ends. An item a process makes joins
  // its manufacturer's inventory as it was then, whatever the handlers did with it later.
  uint64_t Moment = 0;
  std::map<const TMan*, std::vector<std::pair<uint64_t, const TQuorvelInventory*>>> Whereabouts;
  std::map<std::tuple<const TItem*, int, const TCollection*>, uint64_t> Made;  // the moment each new item came

  explicit TRun(FuzzedDataProvider& AIn) : In(AIn) {}

  template <class T>
  T* Pick(TCollection* ACollection) {
    const int n = ACollection->Count();
    if (n == 0 || In.ConsumeBool()) return n == 0 ? nullptr : static_cast<T*>(ACollection->GetItem(0));
    return static_cast<T*>(ACollection->GetItem(In.ConsumeIntegralInRange(0, n - 1)));
  }
  TTemplate* PickTemplate() { return Pick<TTemplate>(Inv->ItemTemplates()); }
  TItem* PickItem() { return Pick<TItem>(Inv->CollectedItems()); }
  TMan* PickMan() { return Pick<TMan>(Inv->Manufacturers()); }
  TQuorvelInventoryGroup* PickGroup() { return Pick<TQuorvelInventoryGroup>(Inv->Groups()); }
  const char* TemplateId() { return TemplateIds[In.ConsumeIntegralInRange(0, 4)]; }
  // A single from across its whole range: any bit pattern, or one written in exponent form or
  // as a whole number beyond 32 bits.
  float AnyFloat() {
    static const float Edges[] = {1e-6f, 2e-7f, 1e15f, 2e20f, -1e30f, 3e9f, 0.5f,
                                  std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    if (In.ConsumeBool()) return Edges[In.ConsumeIntegralInRange<size_t>(0, std::size(Edges) - 1)];
    return std::bit_cast<float>(In.ConsumeIntegral<uint32_t>());
  }
  TQuorvelCollectables PickItems() {
    TQuorvelCollectables items;
    const int n = In.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < n; ++i)
      if (TItem* item = PickItem()) items.push_back(item);
    return items;
  }

  void Listen() {
    ListenTo(Other);
    ListenTo(Inv);
  }

  void ListenTo(TQuorvelInventory* AInventory) {
    AInventory->OnItemNotify = [this](TQuorvelInventory*, TItem* AItem, TCollectionNotification AAction) {
      INVENTORY_OPS_CHECK(AItem != nullptr && AItem->Quantity() > -1000000);  // touched: must be alive
      if (AAction == cnAdded) Made.emplace(std::make_tuple(AItem, AItem->GetID(), AItem->GetCollection()), Moment);
      React(AItem, AAction == cnAdded ? 0 : AAction == cnRemoved ? 1 : 2);
    };
    AInventory->OnAddManufacturing = [this](TQuorvelInventory*, TProcess* AProcess) {
      INVENTORY_OPS_CHECK(AProcess->Progress() >= 0);
      Clockworks.erase(AProcess);  // a new one, maybe where a freed one was
      React(nullptr, 3);
    };
    for (TCollectionItem* entry : AInventory->Manufacturers()->ItemList()) {
      auto* m = static_cast<TMan*>(entry);
      m->OnNotify = [this](TMan* AMan, TProcess* AProcess, TManufacturingNotificationType AType) {
        INVENTORY_OPS_CHECK(AProcess->Progress() >= 0 && AMan->TimeNeeded() > -1);
        Seen(AMan, AProcess, AType);
        // mntAborted is also what a process sends while it is freed.
        if (AType == mntAborted) return;
        React(nullptr, 4, AMan, AProcess);
      };
      m->OnProduced = [this](TMan* AMan, TProcess*, TItem* AItem) {
        // Into the inventory of the result's template; that is the manufacturer's own while
        // it has one (a removed one's processes still run to their end). A handler may have
        // taken the template away since: the item then names nothing.
        TQuorvelInventory* into = AItem->Template() ? AItem->Template()->Inventory() : nullptr;
        if (!into) {
          INVENTORY_OPS_CHECK(!AItem->Template() && Acted);
          INVENTORY_OPS_CHECK(AItem->GetCollection() == Inv->CollectedItems() ||
                              AItem->GetCollection() == Other->CollectedItems());
        } else {
          INVENTORY_OPS_CHECK(AItem->GetCollection() == into->CollectedItems());
          // A handler may have moved the manufacturer on since the item was made: the item
          // stays where it was made.
          INVENTORY_OPS_CHECK(MadeWhereItsMakerWas(AMan, AItem));
        }
        React(AItem, 5);
      };
    }
  }

  void NoteWhereabouts() {
    ++Moment;
    for (TQuorvelInventory* inventory : {Inv, Other})
      for (TCollectionItem* entry : inventory->Manufacturers()->ItemList()) {
        auto& seen = Whereabouts[static_cast<const TMan*>(entry)];
        if (seen.empty() || seen.back().second != inventory) seen.emplace_back(Moment, inventory);
      }
  }

  // Whether AItem, just produced by AMan, is held where AMan was when the item was made: the
  // moment a new item was told of, or (a pooled stack that grew, told of nothing) some moment
  // of the step. A manufacturer seen in no inventory this step (removed before it) has its
  // processes run on into the inventory it had.
  bool MadeWhereItsMakerWas(const TMan* AMan, const TItem* AItem) const {
    if (Replaced) return true;  // the inventories it was seen in may be gone
    const TQuorvelInventory* holder = AItem->GetCollection() == Inv->CollectedItems() ? Inv : Other;
    const auto seen = Whereabouts.find(AMan);
    if (seen == Whereabouts.end()) return true;
    const auto made = Made.find(std::make_tuple(AItem, AItem->GetID(), AItem->GetCollection()));
    if (made == Made.end())
      return std::any_of(seen->second.begin(), seen->second.end(), [&](const auto& w) { return w.second == holder; });
    const TQuorvelInventory* then = nullptr;
    for (const auto& [moment, inventory] : seen->second)
      if (moment <= made->second) then = inventory;
    // Seen first after the item came: it came before any handler moved the manufacturer.
    if (!then) then = seen->second.front().second;
    return then == holder;
  }

  // What a handler does, as the input says.
  void React(TItem* AItem, int AEvent, TMan* AMan = nullptr, TProcess* AProcess = nullptr) {
    if (Closing || Depth >= 2 || In.remaining_bytes() == 0) return;
    const int action = In.ConsumeIntegralInRange(0, 17);
    if (action >= 12) return;  // mostly nothing
    Acted = true;
    NoteWhereabouts();
    struct TAfter {
      TRun* Run;
      ~TAfter() { Run->NoteWhereabouts(); }
    } after{this};
    // What this handler changes (with the handlers it sets off) is seen around it; the items on
    // their way out are the operation's that runs.
    TLedger* const live = Depth == 0 ? Live : nullptr;
    TLedger before;
    if (live) {
      before = Snapshot();
      live->Bind(before);
    }
    auto seen = [&] {
      if (!live || Replaced) return;
      TLedger after = Snapshot();
      live->Apply(before, after);
    };
    ++Depth;
    try {
      switch (action) {
        case 0: {
          TItem* item = PickItem();
          Inv->DropCollectedItem(item, In.ConsumeIntegralInRange(-1, 2));
          break;
        }
        case 1:
          if (AItem && AItem->Template()) {
            Inv->DropCollectedItem(AItem->Template(), In.ConsumeBool());
          } else {
            const char* id = TemplateId();
            Inv->DropCollectedItem(id, In.ConsumeBool());
          }
          break;
        case 2: Inv->Collect(AItem && In.ConsumeBool() ? AItem->Id() : std::string(TemplateId())); break;
        case 3:
          if (AItem && AItem->Template()) Inv->RemoveItemTemplate(AItem->Template());
          else Inv->RemoveItemTemplate(TemplateId());
          break;
        case 4: Inv->Manufacture(PickItems()); break;
        case 5:
          if (AMan && In.ConsumeBool()) Inv->RemoveManufacturer(AMan);
          else Inv->RemoveManufacturer(ManIds[In.ConsumeIntegralInRange(0, 3)]);
          break;
        case 6:
          if (AProcess && AMan && AProcess->Manufacturer() == AMan) {
            const int what = In.ConsumeIntegralInRange(0, 2);
            if (what == 0) AProcess->Pause();
            else if (what == 1) AProcess->Abort(In.ConsumeBool());
            else AMan->RemoveProcess(AProcess);
          }
          break;
        case 7: ReplaceTemplates(); break;
        case 8:
          if (In.ConsumeBool()) Inv->Clear();
          else Reload();
          break;
        case 9:
          if (AItem && In.ConsumeBool()) Inv->DropCollectedItem(AItem, -1);
          else Inv->RemoveGroup(PickGroup());
          break;
        case 10: TakeOut(); break;
        case 11: {
          // The handler frees an inventory in the middle of its work; a copy takes its place.
          TQuorvelInventory*& gone = In.ConsumeBool() ? Inv : Other;
          TQuorvelInventory* copy = gone->Clone();
          Closing = true;
          Free(gone);
          Closing = false;
          gone = copy;
          Replaced = true;
          Listen();
          break;
        }
      }
    } catch (const Exception&) {
      // Items not held are refused with an error.
    }
    --Depth;
    seen();
    (void)AEvent;
  }

  // An entry leaves one of the published collections by a road of the framework's: Delete,
  // Clear, Free, taken out (and freed by its taker), or moved into the other inventory; one
  // moved into a collection of another class is refused with nothing changed.
  void TakeOut() {
    TCollection* const mine[] = {Inv->ItemTemplates(), Inv->Groups(), Inv->CollectedItems(), Inv->Manufacturers()};
    TCollection* const theirs[] = {Other->ItemTemplates(), Other->Groups(), Other->CollectedItems(),
                                   Other->Manufacturers()};
    const int which = In.ConsumeIntegralInRange(0, 3);
    TCollection* from = mine[which];
    const int n = from->Count();
    const int road = In.ConsumeIntegralInRange(0, 6);
    if (road == 1) {
      from->Clear();
      return;
    }
    if (n == 0) return;
    const int index = In.ConsumeIntegralInRange(0, n - 1);
    TCollectionItem* entry = from->GetItem(index);
    // One on its way out already (a handler of its leaving runs) is not to be freed or moved
    // under that leaving; Delete passes it over by itself.
    if (road != 0 && road != 6 && entry->IsBeingFreed()) return;
    switch (road) {
      case 0: from->Delete(index); break;
      case 2: Free(entry); break;
      case 3: {
        // A handler of its leaving that frees the inventory frees it too: still listed then.
        const TWatched<TCollectionItem> taken(entry);
        entry->SetCollection(nullptr);
        if (taken) Free(entry);
        break;
      }
      case 4:
      case 5: {
        // A handler of its leaving that frees the other inventory leaves it out, with its taker.
        const TWatched<TCollectionItem> moved(entry);
        entry->SetCollection(theirs[which]);
        if (moved && !moved->GetCollection()) Free(entry);
        break;
      }
      case 6: {
        TCollection* wrong = mine[(which + In.ConsumeIntegralInRange(1, 3)) % 4];
        bool refused = false;
        try {
          entry->SetCollection(wrong);
        } catch (const EListError&) {
          refused = true;
        }
        INVENTORY_OPS_CHECK(refused && entry->GetCollection() == from && from->GetItem(index) == entry);
        break;
      }
    }
  }

  void Seen(TMan* AMan, TProcess* AProcess, TManufacturingNotificationType AType) {
    TEventSeen seen{AType, AProcess, AMan->TimeNeeded(), {}};
    if (AType == mntCompleted)
      for (int i = 0; i < AMan->ResultItems()->Count(); ++i)
        seen.Results.emplace_back(TTemplateRule::Of(AMan->ResultItems()->Items(i)->Template()),
                                  AMan->ResultItems()->Items(i)->Quantity());
    Events.push_back(std::move(seen));
    switch (AType) {
      case mntStarted: Clockworks[AProcess] = {true, AMan->TimeNeeded()}; break;
      case mntPaused:
        if (auto it = Clockworks.find(AProcess); it != Clockworks.end()) it->second.Running = !it->second.Running;
        break;
      case mntAborted:
      case mntCompleted: Clockworks.erase(AProcess); break;
      case mntProcessing: break;
    }
  }

  int CountSeen(const TProcess* AProcess, TManufacturingNotificationType AType) const {
    return int(std::count_if(Events.begin(), Events.end(),
                             [&](const TEventSeen& e) { return e.Process == AProcess && e.Type == AType; }));
  }

  TLedger Snapshot() const {
    TLedger ledger;
    for (TQuorvelInventory* inventory : {Inv, Other}) {
      std::vector<TLedgerItem>& items = ledger.Held[inventory];
      for (TItem* item : inventory->CollectedItems()->ToArray()) {
        if (inventory->IsLeaving(item)) continue;
        TTemplate* t = item->Template();
        items.push_back({item, t, t ? t->Id() : std::string(), t && t->IsPooled(), item->Quantity(), item->GetID()});
      }
    }
    return ledger;
  }

  // Before AStart: a step with nothing seen yet.
  void Begin() {
    Acted = false;
    Replaced = false;
    Events.clear();
    Whereabouts.clear();
    Made.clear();
    NoteWhereabouts();
  }

  // The results of every process that finished since Begin.
  void Produced(TLedger& AWant) const {
    for (const TEventSeen& e : Events)
      if (e.Type == mntCompleted) AWant.Produce(e.Results);
  }

  // What both inventories hold is what the ledger says, per template: the sum and the number
  // of items.
  void CheckLedger(TLedger& AWant, const char* AWhat) {
    for (TQuorvelInventory* inventory : {Inv, Other}) {
      std::map<const TTemplate*, std::pair<int64_t, int>> want, have;
      std::map<const TTemplate*, std::string> ids;
      for (const TLedgerItem& item : AWant.Held[inventory]) {
        want[item.Template].first += item.Quantity;
        ++want[item.Template].second;
        ids[item.Template] = item.TemplateId;
      }
      for (TItem* item : inventory->CollectedItems()->ToArray()) {
        have[item->Template()].first += item->Quantity();
        ++have[item->Template()].second;
        if (item->Template()) ids[item->Template()] = item->Template()->Id();
      }
      if (want == have) continue;
      std::fprintf(stderr, "inventory_ops: after %s the %s inventory holds what the rules do not leave\n", AWhat,
                   inventory == Inv ? "current" : "other");
      for (const auto* side : {&want, &have})
        for (const auto& [t, held] : *side)
          std::fprintf(stderr, "  %s \"%s\": %lld in %d items\n", side == &want ? "want" : "have",
                       t ? ids[t].c_str() : "(none)", (long long)held.first, held.second);
      std::abort();
    }
  }

  // One tick of 100 ms: processes whose time ran out finish (once), the others running count
  // down; nothing else changes what is held.
  void Tick() {
    TLedger want = Snapshot();
    const std::map<const TProcess*, TClockwork> before = Clockworks;
    Begin();
    Clock->AdvanceMs(100);
    TTimer::ProcessTimers();
    if (Acted) {
      Clockworks.clear();
      return;
    }
    Produced(want);
    CheckLedger(want, "a tick");
    for (const auto& [p, c] : before) {
      const int completed = CountSeen(p, mntCompleted), processing = CountSeen(p, mntProcessing);
      if (c.Running && c.Left <= 0) {
        if (completed != 1 || processing != 0) std::fprintf(stderr, "inventory_ops: a process due did not finish once\n");
        INVENTORY_OPS_CHECK(completed == 1 && processing == 0);
      } else {
        if (completed != 0 || processing != int(c.Running))
          std::fprintf(stderr, "inventory_ops: a process finished before its time, or did not count down\n");
        INVENTORY_OPS_CHECK(completed == 0 && processing == int(c.Running));
        if (c.Running) Clockworks[p].Left = c.Left - 100;
      }
    }
  }

  // Every reference of both inventories names a live entry of its own.
  void CheckReferences() {
    for (TQuorvelInventory* inventory : {Inv, Other}) {
      const std::string fault = InventoryReferenceFault(inventory);
      if (!fault.empty()) std::fprintf(stderr, "inventory_ops: %s\n", fault.c_str());
      INVENTORY_OPS_CHECK(fault.empty());
    }
  }

  void ReplaceTemplates() {
    TOwned<TQuorvelInventoryItemCollection> edited(
        New<TQuorvelInventoryItemCollection>(nullptr, TQuorvelInventoryItemTemplate::StaticClass()));
    for (TCollectionItem* entry : Inv->ItemTemplates()->ItemList())
      if (In.ConsumeIntegralInRange(0, 3) != 0) {
        TCollectionItem* copy = edited->Add();
        copy->Assign(entry);
        if (In.ConsumeIntegralInRange(0, 7) == 0) static_cast<TTemplate*>(copy)->SetId(TemplateId());
      }
    Inv->SetItemTemplates(edited.get());
  }

  template <class T>
  void ReplaceEntries(TCollection* AFrom, void (TQuorvelInventory::*ASet)(T*), const TClass* AItemClass) {
    TOwned<T> copy(New<T>(nullptr, AItemClass));
    for (TCollectionItem* entry : AFrom->ItemList())
      if (In.ConsumeIntegralInRange(0, 3) != 0) copy->Add()->Assign(entry);
    (Inv->*ASet)(copy.get());
  }

  static std::string Save(TQuorvelInventory* AInventory) { return testkit::SavedText(AInventory); }
  static void Load(TQuorvelInventory* AInventory, const std::string& AText) { testkit::LoadText(AInventory, AText); }
  void Reload() { Load(Inv, Save(Inv)); }

  static bool Holds(TCollection* ACollection, const TObject* AEntry) {
    for (TCollectionItem* item : ACollection->ItemList())
      if (item == AEntry) return true;
    return false;
  }

  // The inventory's answers agree with its lists; whether every reference names a held entry
  // (else the file cannot hold it: upgrade and downgrade links are left on removed templates).
  bool CheckCounts() {
    bool canonical = true;
    TQuorvelCollectables items = Inv->CollectedItems()->ToArray();
    INVENTORY_OPS_CHECK(int(items.size()) == Inv->CollectedItems()->Count());
    // (No rule for quantities: a cnRemoved handler that saves and reloads the inventory keeps
    // the item it was told of, with the quantity of 0 or less it is dropped for.)
    for (TItem* item : items) INVENTORY_OPS_CHECK(!item->Template() || Holds(Inv->ItemTemplates(), item->Template()));
    for (TCollectionItem* entry : Inv->ItemTemplates()->ItemList()) {
      auto* t = static_cast<TTemplate*>(entry);
      size_t mine = 0;
      for (TItem* item : items) mine += item->Template() == t;
      INVENTORY_OPS_CHECK(Inv->FindCollectedItems(t).size() == mine);
      INVENTORY_OPS_CHECK(!t->GetGroup() || Holds(Inv->Groups(), t->GetGroup()));
      for (TTemplate* link : {t->GetUpgradeItem(), t->GetDowngradeItem()})
        if (link && !Holds(Inv->ItemTemplates(), link)) canonical = false;
      for (int i = 0; i < t->Dependency()->Count(); ++i)
        if (TTemplate* d = t->Dependency()->Items(i)->Template()) INVENTORY_OPS_CHECK(Holds(Inv->ItemTemplates(), d));
    }
    for (const char* id : TemplateIds) {
      size_t mine = 0;
      for (TItem* item : items) mine += item->Id() == id;
      INVENTORY_OPS_CHECK(Inv->FindCollectedItems(std::string(id)).size() == mine);
    }
    for (TCollectionItem* entry : Inv->Groups()->ItemList()) {
      auto* g = static_cast<TQuorvelInventoryGroup*>(entry);
      int mine = 0;
      for (TItem* item : items) mine += item->Template() && item->Template()->GetGroup() == g;
      INVENTORY_OPS_CHECK(g->CountCollectables() == mine);
    }
    for (TCollectionItem* entry : Inv->Manufacturers()->ItemList()) {
      auto* m = static_cast<TMan*>(entry);
      for (const TQuorvelInventoryCustomIngredientList* list :
           {static_cast<const TQuorvelInventoryCustomIngredientList*>(m->Ingredients()),
            static_cast<const TQuorvelInventoryCustomIngredientList*>(m->Dependency()),
            static_cast<const TQuorvelInventoryCustomIngredientList*>(m->ResultItems())})
        for (int i = 0; i < list->Count(); ++i)
          // Upgrade and Downgrade make manufacturers that name what a link names.
          if (TTemplate* t = list->Items(i)->Template(); t && !Holds(Inv->ItemTemplates(), t)) canonical = false;
      for (int i = 0; i < m->ProcessCount(); ++i) {
        TProcess* p = m->Processes(i);
        INVENTORY_OPS_CHECK(p->Manufacturer() == m && p->Progress() >= 0 && p->Progress() <= 3000);
        for (TItem* item : p->Collectables()->ToArray()) INVENTORY_OPS_CHECK(!Holds(Inv->CollectedItems(), item));
      }
    }
    return canonical;
  }

  // Saving, loading and saving again gives the same text.
  void CheckFile(bool ACanonical) {
    const std::string first = Save(Inv);
    TOwned<TQuorvelInventory> back(New<TQuorvelInventory>(nullptr));
    Load(back.get(), first);
    const std::string second = Save(back.get());
    if (ACanonical) {
      INVENTORY_OPS_CHECK(second == first);
      INVENTORY_OPS_CHECK(back->ItemTemplates()->Count() == Inv->ItemTemplates()->Count());
      INVENTORY_OPS_CHECK(back->CollectedItems()->Count() == Inv->CollectedItems()->Count());
      INVENTORY_OPS_CHECK(back->Manufacturers()->Count() == Inv->Manufacturers()->Count());
    }
    TOwned<TQuorvelInventory> again(New<TQuorvelInventory>(nullptr));
    Load(again.get(), second);
    INVENTORY_OPS_CHECK(Save(again.get()) == second);
  }

  void Step() {
    Listen();  // also the manufacturers a load or a replacement made
    TLedger want = Snapshot();
    bool tracked = true;  // false where the ledger does not follow
    bool composed = true;  // false where it does not follow the handlers' changes
    Begin();
    // The rule's effect goes into the ledger before the operation runs, so that what its
    // handlers see and change is measured against it.
    Live = &want;
    struct TEndLive {
      TLedger*& Live;
      ~TEndLive() { Live = nullptr; }
    } endLive{Live};
    switch (In.ConsumeIntegralInRange(0, 27)) {
      case 0:
      case 1: {
        TTemplate* t = Inv->AddItemTemplate(TemplateId());
        t->SetIsPooled(In.ConsumeBool());
        t->SetMaxQuantity(In.ConsumeIntegralInRange(0, 6));
        if (In.ConsumeIntegralInRange(0, 3) == 0) t->SetGroup(PickGroup());
        if (In.ConsumeIntegralInRange(0, 3) == 0) {
          t->SetWeight(AnyFloat());
          t->SetMaxWeight(AnyFloat());
        }
        break;
      }
      case 2: {
        TTemplate* t = PickTemplate();
        if (!t) break;
        switch (In.ConsumeIntegralInRange(0, 4)) {
          case 0: t->SetUpgradeItem(PickTemplate()); break;
          case 1: t->SetDowngradeItem(PickTemplate()); break;
          case 2: t->SetGroup(PickGroup()); break;
          case 3: t->SetEnabled(!t->Enabled()); break;
          case 4:
            if (TTemplate* d = PickTemplate(); d && d != t) t->AddDependency(d, In.ConsumeIntegralInRange(1, 2));
            else t->ClearDependencies();
            break;
        }
        break;
      }
      case 3: {
        TQuorvelInventoryGroup* g = Inv->AddGroup(GroupIds[In.ConsumeIntegralInRange(0, 2)]);
        g->SetMaxQuantity(In.ConsumeIntegralInRange(0, 4));
        g->SetEnabled(In.ConsumeIntegralInRange(0, 4) != 0);
        if (In.ConsumeIntegralInRange(0, 3) == 0) g->SetMaxWeight(AnyFloat());
        break;
      }
      case 4:
      case 5:
      case 6: {
        using S = TQuorvelInventoryCollectState;
        if (In.ConsumeBool()) {
          TTemplate* t = PickTemplate();
          const uint32_t count = In.ConsumeIntegralInRange(1u, 3u);
          const TTemplateRule rule = TTemplateRule::Of(t);
          const S expected = want.Collectable(Inv, rule);
          if (expected == S::Allowed) want.Add(Inv, rule, count);
          TQuorvelInventoryCollectState state = S::None;
          Inv->Collect(t, count, state);
          // Decided before any handler runs.
          INVENTORY_OPS_CHECK(state == (expected == S::Allowed ? S::Collected : expected));
        } else {
          const std::string id = TemplateId();
          TTemplate* t = Inv->FindItemTemplate(id);
          const TTemplateRule rule = TTemplateRule::Of(t);
          const S expected = want.Collectable(Inv, rule);
          if (expected == S::Allowed) want.Add(Inv, rule, 1);
          TItem* got = Inv->Collect(id);
          INVENTORY_OPS_CHECK(Acted || (got != nullptr) == (expected == S::Allowed));
        }
        break;
      }
      case 7: {
        TItem* item = PickItem();
        const int32_t count = In.ConsumeIntegralInRange(-1, 3);
        want.Drop(Inv, item, count);
        Inv->DropCollectedItem(item, count);
        break;
      }
      case 8: {
        const bool all = In.ConsumeBool();
        TTemplate* t = nullptr;
        if (In.ConsumeBool()) {
          t = PickTemplate();
          want.DropAll(Inv, t, all);
          Inv->DropCollectedItem(t, all);
        } else {
          const std::string id = TemplateId();
          t = Inv->FindItemTemplate(id);
          if (t) want.DropAll(Inv, t, all);
          Inv->DropCollectedItem(id, all);
        }
        break;
      }
      case 9: {
        TTemplate* t = nullptr;
        if (In.ConsumeBool()) {
          t = PickTemplate();
          if (t) want.DropAll(Inv, t, true);
          Inv->RemoveItemTemplate(t);
        } else {
          const std::string id = TemplateId();
          t = Inv->FindItemTemplate(id);
          if (t) want.DropAll(Inv, t, true);
          Inv->RemoveItemTemplate(id);
        }
        break;
      }
      case 10: Inv->RemoveGroup(PickGroup()); break;
      case 11: {
        TMan* m = Inv->AddManufacturer(ManIds[In.ConsumeIntegralInRange(0, 3)]);
        const int32_t times[] = {0, 100, 300, 3000};
        m->SetTimeNeeded(times[In.ConsumeIntegralInRange(0, 3)]);
        for (int i = In.ConsumeIntegralInRange(1, 2); i > 0; --i) {
          TTemplate* t = PickTemplate();
          m->AddIngredient(t, In.ConsumeIntegralInRange(1, 3));
        }
        for (int i = In.ConsumeIntegralInRange(0, 2); i > 0; --i) {
          TTemplate* t = PickTemplate();
          m->AddResultItem(t, In.ConsumeIntegralInRange(1, 3));
        }
        if (In.ConsumeIntegralInRange(0, 3) == 0) m->AddDependency(PickTemplate(), 1);
        Listen();
        break;
      }
      case 12:
      case 13: {
        composed = false;
        const int how = In.ConsumeIntegralInRange(0, 3);
        TQuorvelCollectables items;
        TProcess* p = nullptr;
        if (how == 0) {
          items = PickItems();
          p = Inv->Manufacture(items);
        } else if (how == 1) {
          TMan* m = PickMan();
          items = PickItems();
          p = Inv->Manufacture(m, items);
          INVENTORY_OPS_CHECK(Acted || !p || p->Manufacturer() == m);
        } else {
          TItem* item = PickItem();
          items = {item};
          p = how == 2 ? Inv->Upgrade(item) : Inv->Downgrade(item);
        }
        // A new process takes its ingredients at once.
        if (p && !Acted && !Replaced) want.Consume(p->Manufacturer(), items);
        Listen();
        break;
      }
      case 14: {
        composed = false;
        TMan* m = PickMan();
        if (!m || m->ProcessCount() == 0) break;
        TProcess* p = m->Processes(In.ConsumeIntegralInRange(0, m->ProcessCount() - 1));
        switch (In.ConsumeIntegralInRange(0, 4)) {
          case 0: p->Pause(); break;
          case 1: p->Abort(In.ConsumeBool()); break;
          case 2: {
            // A running one ignores it; a stopped one takes the ingredients again and runs.
            const auto known = Clockworks.find(p);
            const bool running = known != Clockworks.end() && known->second.Running && m->TimeNeeded() > 0;
            const TQuorvelCollectables items = PickItems();
            p->Start(items);
            const bool started = CountSeen(p, mntStarted) + CountSeen(p, mntCompleted) > 0;
            INVENTORY_OPS_CHECK(Acted || !running || !started);
            if (started && !Replaced) want.Consume(m, items);
            break;
          }
          case 3: p->Complete(); break;
          case 4: m->RemoveProcess(p); break;
        }
        break;
      }
      case 15:
        if (In.ConsumeBool()) Inv->RemoveManufacturer(PickMan());
        else Inv->RemoveManufacturer(std::string(ManIds[In.ConsumeIntegralInRange(0, 3)]));
        break;
      case 16:
        ReplaceTemplates();
        tracked = false;
        break;
      case 17:
        tracked = false;
        switch (In.ConsumeIntegralInRange(0, 2)) {
          case 0:
            ReplaceEntries<TQuorvelInventoryCustomCollection>(Inv->Groups(), &TQuorvelInventory::SetGroups,
                                                             TQuorvelInventoryGroup::StaticClass());
            break;
          case 1:
            ReplaceEntries<TQuorvelInventoryCustomCollection>(Inv->Manufacturers(), &TQuorvelInventory::SetManufacturers,
                                                             TQuorvelInventoryManufacturer::StaticClass());
            break;
          case 2: {
            TOwned<TQuorvelInventoryCollectablesCollection> copy(New<TQuorvelInventoryCollectablesCollection>(nullptr));
            for (TCollectionItem* entry : Inv->CollectedItems()->ItemList())
              if (In.ConsumeIntegralInRange(0, 3) != 0) copy->Add()->Assign(entry);
            Inv->SetCollectedItems(copy.get());
            break;
          }
        }
        break;
      case 18:
      case 19:
      case 20: {
        for (int i = In.ConsumeIntegralInRange(1, 12); i > 0; --i) Tick();
        tracked = false;  // each tick checked its own
        break;
      }
      case 21: CheckFile(CheckCounts()); break;
      case 22:
        if (In.ConsumeBool()) Reload();
        else Inv->Clear();
        Listen();
        tracked = false;
        break;
      case 23: {
        tracked = false;
        // The clone takes over; the original goes with whatever it still runs.
        TQuorvelInventory* copy = Inv->Clone();
        INVENTORY_OPS_CHECK(Save(copy) == Save(Inv) || !CheckCounts());
        Closing = true;
        Free(Inv);
        Closing = false;
        Inv = copy;
        Listen();
        break;
      }
      case 24: {
        TItem* item = PickItem();
        if (item && In.ConsumeBool()) INVENTORY_OPS_CHECK(Inv->IsCollectable(item->Template(), 1) ==
                                                      want.Collectable(Inv, TTemplateRule::Of(item->Template())));
        else Inv->GetSuitableManufacturers(PickItems());
        break;
      }
      case 25:
      case 26:
        TakeOut();
        tracked = false;
        break;
      case 27:
        // The operations go to the other inventory from now on.
        std::swap(Inv, Other);
        Listen();
        break;
    }
    if (Acted) {
      Clockworks.clear();
      // What finished under the handlers came in with their changes.
      if (tracked && composed && !Replaced) CheckLedger(want, "a step whose handlers acted");
      return;
    }
    if (!tracked) return;
    Produced(want);
    CheckLedger(want, "a step");
  }
};

}  // namespace inventory_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  static TManualClock clock;
  SetClock(&clock);
  inventory_ops::TRun run(in);
  run.Clock = &clock;
  run.Inv = New<TQuorvelInventory>(nullptr);
  run.Other = New<TQuorvelInventory>(nullptr);
  run.Listen();
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
    try {
      run.Step();
    } catch (const Exception&) {
      // Items not held are refused with an error.
    }
    // The file only now and then (and when the input asks): it costs most of a run.
    run.CheckReferences();
    const bool canonical = run.CheckCounts();
    if (steps % 16 == 15) run.CheckFile(canonical);
  }
  run.CheckFile(run.CheckCounts());
  run.Closing = true;
  Free(run.Inv);
  // What moved over names the other's own entries: nothing of the first is left to dangle.
  if (const std::string fault = InventoryReferenceFault(run.Other); !fault.empty()) {
    std::fprintf(stderr, "inventory_ops: once the first inventory is gone: %s\n", fault.c_str());
    std::abort();
  }
  testkit::SavedText(run.Other);
  Free(run.Other);
  return 0;
}
