#pragma once
// What a user of an inventory relies on after any operation, for the tests and the fuzz
// targets: every reference names a live entry of the inventory's own set (held, or removed and
// still kept by it) or nothing, and no count is negative. Reading a reference that dangles is
// itself the failure under ASan.
#include <string>

#include "lib/game/Inventory.h"

namespace quorvel {

// Empty when the inventory is sound, else what is wrong first.
inline std::string InventoryReferenceFault(const TQuorvelInventory* AInv) {
  auto own = [AInv](const TQuorvelInventoryCustomItem* AEntry) { return AInv->IsOwnEntry(AEntry); };
  auto list = [&](const TQuorvelInventoryCustomIngredientList* AList, const std::string& AWhere) -> std::string {
    for (int i = 0; i < AList->Count(); ++i)
      if (!own(AList->Items(i)->Template())) return AWhere + " names a template of another inventory";
    return {};
  };
  for (TCollectionItem* entry : AInv->ItemTemplates()->ItemList()) {
    auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(entry);
    if (!t) return "a template's place holds something else";
    const std::string where = "template \"" + t->Id() + "\"";
    if (!own(t->GetGroup())) return where + ": its group is another inventory's";
    if (!own(t->GetUpgradeItem()) || !own(t->GetDowngradeItem())) return where + ": its grade item is another's";
    if (std::string fault = list(t->Dependency(), where + ": a dependency"); !fault.empty()) return fault;
  }
  for (TCollectionItem* entry : AInv->Groups()->ItemList())
    if (!dynamic_cast<TQuorvelInventoryGroup*>(entry)) return "a group's place holds something else";
  for (TCollectionItem* entry : AInv->Manufacturers()->ItemList()) {
    auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(entry);
    if (!m) return "a manufacturer's place holds something else";
    const std::string where = "manufacturer \"" + m->Id() + "\"";
    for (const TQuorvelInventoryCustomIngredientList* l :
         {static_cast<const TQuorvelInventoryCustomIngredientList*>(m->Ingredients()),
          static_cast<const TQuorvelInventoryCustomIngredientList*>(m->Dependency()),
          static_cast<const TQuorvelInventoryCustomIngredientList*>(m->ResultItems())})
      if (std::string fault = list(l, where + ": an entry"); !fault.empty()) return fault;
    for (int i = 0; i < m->ProcessCount(); ++i) {
      TQuorvelInventoryManufacturingProcess* p = m->Processes(i);
      if (p->Manufacturer() != m) return where + ": a process names another manufacturer";
      for (TQuorvelInventoryCollectable* c : p->Collectables()->ToArray())
        if (!own(c->Template())) return where + ": a consumed item names a template of another inventory";
    }
  }
  for (TCollectionItem* entry : AInv->CollectedItems()->ItemList()) {
    auto* c = dynamic_cast<TQuorvelInventoryCollectable*>(entry);
    if (!c) return "a collected item's place holds something else";
    if (!own(c->Template())) return "item \"" + c->Id() + "\" names a template of another inventory";
    if (c->Quantity() < 0) return "item \"" + c->Id() + "\" has a negative quantity";
  }
  return {};
}

}  // namespace quorvel
