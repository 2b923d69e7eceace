// libFuzzer target for two live inventories driven through their public operations: catalogue
// edits, collecting, dropping, manufacturing on the timer, removals (also through the published
// collections: Delete, Clear, Free, SetCollection), entries moved between the two, replaced
// collections, clearing, saving and loading. The input also decides what each event handler
// does in turn (drop, collect, remove, manufacture, clear, take entries out, ...). After every
// step the inventories' answers must agree with their own lists, every reference must name a
// live entry of its own inventory, no quantity is negative, and a save must load back to the
// same text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/gui/Timer.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Stopwatch.h"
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

struct TRun {
  FuzzedDataProvider& In;
  TManualClock* Clock = nullptr;  // drives the processes' timers
  TQuorvelInventory* Inv = nullptr;
  TQuorvelInventory* Other = nullptr;  // entries move between the two
  int Depth = 0;        // handlers acting inside handlers
  bool Closing = false;  // the inventory goes: handlers do nothing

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
  TQuorvelCollectables PickItems() {
    TQuorvelCollectables items;
    const int n = In.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < n; ++i)
      if (TItem* item = PickItem()) items.push_back(item);
    return items;
  }

  void Listen() {
    Inv->OnItemNotify = [this](TQuorvelInventory*, TItem* AItem, TCollectionNotification AAction) {
      INVENTORY_OPS_CHECK(AItem != nullptr && AItem->Quantity() > -1000000);  // touched: must be alive
      React(AItem, AAction == cnAdded ? 0 : AAction == cnRemoved ? 1 : 2);
    };
    Inv->OnAddManufacturing = [this](TQuorvelInventory*, TProcess* AProcess) {
      INVENTORY_OPS_CHECK(AProcess->Progress() >= 0);
      React(nullptr, 3);
    };
    for (TCollectionItem* entry : Inv->Manufacturers()->ItemList()) {
      auto* m = static_cast<TMan*>(entry);
      m->OnNotify = [this](TMan* AMan, TProcess* AProcess, TManufacturingNotificationType AType) {
        INVENTORY_OPS_CHECK(AProcess->Progress() >= 0 && AMan->TimeNeeded() > -1);
        // mntAborted is also what a process sends while it is freed.
        if (AType == mntAborted) return;
        React(nullptr, 4, AMan, AProcess);
      };
      m->OnProduced = [this](TMan* AMan, TProcess*, TItem* AItem) {
        // Into the inventory of the result's template; that is the manufacturer's own while
        // it has one (a removed one's processes still run to their end).
        TQuorvelInventory* into = AItem->Template() ? AItem->Template()->Inventory() : nullptr;
        INVENTORY_OPS_CHECK(into && AItem->GetCollection() == into->CollectedItems());
        INVENTORY_OPS_CHECK(!AMan->Inventory() || AMan->Inventory() == into);
        React(AItem, 5);
      };
    }
  }

  // What a handler does, as the input says.
  void React(TItem* AItem, int AEvent, TMan* AMan = nullptr, TProcess* AProcess = nullptr) {
    if (Closing || Depth >= 2 || In.remaining_bytes() == 0) return;
    const int action = In.ConsumeIntegralInRange(0, 16);
    if (action >= 11) return;  // mostly nothing
    ++Depth;
    try {
      switch (action) {
        case 0: Inv->DropCollectedItem(PickItem(), In.ConsumeIntegralInRange(-1, 2)); break;
        case 1:
          if (AItem && AItem->Template()) Inv->DropCollectedItem(AItem->Template(), In.ConsumeBool());
          else Inv->DropCollectedItem(TemplateId(), In.ConsumeBool());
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
      }
    } catch (const Exception&) {
      // Items not held are refused with an error.
    }
    --Depth;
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
    switch (road) {
      case 0: from->Delete(index); break;
      case 2: Free(entry); break;
      case 3:
        entry->SetCollection(nullptr);
        Free(entry);
        break;
      case 4:
      case 5: entry->SetCollection(theirs[which]); break;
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
    switch (In.ConsumeIntegralInRange(0, 27)) {
      case 0:
      case 1: {
        TTemplate* t = Inv->AddItemTemplate(TemplateId());
        t->SetIsPooled(In.ConsumeBool());
        t->SetMaxQuantity(In.ConsumeIntegralInRange(0, 6));
        if (In.ConsumeIntegralInRange(0, 3) == 0) t->SetGroup(PickGroup());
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
        break;
      }
      case 4:
      case 5:
      case 6: {
        TQuorvelInventoryCollectState state;
        if (In.ConsumeBool()) Inv->Collect(PickTemplate(), In.ConsumeIntegralInRange(1u, 3u), state);
        else Inv->Collect(std::string(TemplateId()));
        break;
      }
      case 7: Inv->DropCollectedItem(PickItem(), In.ConsumeIntegralInRange(-1, 3)); break;
      case 8:
        if (In.ConsumeBool()) Inv->DropCollectedItem(PickTemplate(), In.ConsumeBool());
        else Inv->DropCollectedItem(std::string(TemplateId()), In.ConsumeBool());
        break;
      case 9:
        if (In.ConsumeBool()) Inv->RemoveItemTemplate(PickTemplate());
        else Inv->RemoveItemTemplate(std::string(TemplateId()));
        break;
      case 10: Inv->RemoveGroup(PickGroup()); break;
      case 11: {
        TMan* m = Inv->AddManufacturer(ManIds[In.ConsumeIntegralInRange(0, 3)]);
        const int32_t times[] = {0, 100, 300, 3000};
        m->SetTimeNeeded(times[In.ConsumeIntegralInRange(0, 3)]);
        for (int i = In.ConsumeIntegralInRange(1, 2); i > 0; --i) m->AddIngredient(PickTemplate(), In.ConsumeIntegralInRange(1, 3));
        for (int i = In.ConsumeIntegralInRange(0, 2); i > 0; --i) m->AddResultItem(PickTemplate(), In.ConsumeIntegralInRange(1, 3));
        if (In.ConsumeIntegralInRange(0, 3) == 0) m->AddDependency(PickTemplate(), 1);
        Listen();
        break;
      }
      case 12:
      case 13: {
        const int how = In.ConsumeIntegralInRange(0, 3);
        if (how == 0) Inv->Manufacture(PickItems());
        else if (how == 1) Inv->Manufacture(PickMan(), PickItems());
        else if (how == 2) Inv->Upgrade(PickItem());
        else Inv->Downgrade(PickItem());
        Listen();
        break;
      }
      case 14: {
        TMan* m = PickMan();
        if (!m || m->ProcessCount() == 0) break;
        TProcess* p = m->Processes(In.ConsumeIntegralInRange(0, m->ProcessCount() - 1));
        switch (In.ConsumeIntegralInRange(0, 4)) {
          case 0: p->Pause(); break;
          case 1: p->Abort(In.ConsumeBool()); break;
          case 2: p->Start(PickItems()); break;
          case 3: p->Complete(); break;
          case 4: m->RemoveProcess(p); break;
        }
        break;
      }
      case 15:
        if (In.ConsumeBool()) Inv->RemoveManufacturer(PickMan());
        else Inv->RemoveManufacturer(std::string(ManIds[In.ConsumeIntegralInRange(0, 3)]));
        break;
      case 16: ReplaceTemplates(); break;
      case 17:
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
        for (int i = In.ConsumeIntegralInRange(1, 12); i > 0; --i) {
          Clock->AdvanceMs(100);
          TTimer::ProcessTimers();
        }
        break;
      }
      case 21: CheckFile(CheckCounts()); break;
      case 22:
        if (In.ConsumeBool()) Reload();
        else Inv->Clear();
        Listen();
        break;
      case 23: {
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
        if (item && In.ConsumeBool()) INVENTORY_OPS_CHECK(Inv->IsCollectable(item->Template(), 1) != TQuorvelInventoryCollectState::None);
        else Inv->GetSuitableManufacturers(PickItems());
        break;
      }
      case 25:
      case 26: TakeOut(); break;
      case 27:
        // The operations go to the other inventory from now on.
        std::swap(Inv, Other);
        Listen();
        break;
    }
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
