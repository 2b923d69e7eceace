/*
 * Keeps a game inventory: item templates, groups, manufacturers and collected items, each in a
 * collection owned by TQuorvelInventory. Entries point at each other directly in memory. In a
 * stream they name each other by Id, and a late-resolve list turns those Ids back into pointers in
 * Loaded. Collecting and dropping report through OnItemNotify. A manufacturer starts processes
 * that move ingredients into the process's own collection, count down on a timer and then build
 * result items. Removed entries wait in FDetached until nothing refers to them. TLeave,
 * TOwnRemoval, TBusy and TQuorvelHeldItem snapshots keep state consistent when a handler removes,
 * frees or clears entries while events are still being sent.
 */
#include "lib/game/Inventory.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "framework/classes/Filer.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/ImageList.h"
#include "framework/gui/Timer.h"
#include "framework/io/Json.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

// Each class is registered under the unit's name. The collection classes publish no members of
// their own.
FW_CLASS_IMPL(TQuorvelInventoryCustomCollection, "Quorvel.Utils.Inventory")
FW_CLASS_NO_MEMBERS(TQuorvelInventoryCustomCollection)
FW_CLASS_IMPL(TQuorvelInventoryItemCollection, "Quorvel.Utils.Inventory")
FW_CLASS_NO_MEMBERS(TQuorvelInventoryItemCollection)
FW_CLASS_IMPL(TQuorvelInventoryCollectablesCollection, "Quorvel.Utils.Inventory")
FW_CLASS_NO_MEMBERS(TQuorvelInventoryCollectablesCollection)
FW_CLASS_IMPL(TQuorvelInventoryCustomItem, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryItem, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryItemTemplate, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryCollectable, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryGroup, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryManufacturer, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventory, "Quorvel.Utils.Inventory")

// Published for form streaming. Names, parameters, references and the ingredient lists travel
// as defined properties ("NameMap", "ParameterMap", "GroupID", "Dependency", ...), so the
// writer skips their published forms.
void TQuorvelInventoryCustomItem::Register(ClassBuilder<TQuorvelInventoryCustomItem>& b) {
  // Name has only a getter and is not stored. It travels as the "NameMap" JSON text in
  // DefineProperties.
  b.Prop("Id", &Self::Id, &Self::SetId)
      .Prop("Name", &Self::Name)
      .Prop("Enabled", &Self::Enabled, &Self::SetEnabled)
      .Prop("Data", &Self::Data, &Self::SetData);
  SetPropertyNotStored(&b.Class(), "Name");
}
void TQuorvelInventoryItem::Register(ClassBuilder<TQuorvelInventoryItem>& b) {
  // Stored as "ParameterMap" instead; the published form is only for reading and assigning.
  b.Prop("Parameters", &Self::Parameters, [](Self* s, TQuorvelInventoryParameters* v) { s->SetParameters(v); });
  SetPropertyNotStored(&b.Class(), "Parameters");
}
void TQuorvelInventoryItemTemplate::Register(ClassBuilder<TQuorvelInventoryItemTemplate>& b) {
  b.Prop("Group", &Self::GetGroup, [](Self* s, TQuorvelInventoryGroup* v) { s->SetGroup(v); })
      .Prop("MaxQuantity", &Self::MaxQuantity, &Self::SetMaxQuantity)
      .Prop("Weight", &Self::Weight, &Self::SetWeight)
      .Prop("MaxWeight", &Self::MaxWeight, &Self::SetMaxWeight)
      .Prop("IsPooled", &Self::IsPooled, &Self::SetIsPooled)
      .Prop("Dependency", &Self::Dependency, [](Self* s, TQuorvelInventoryDependencyList* v) { s->SetDependency(v); })
      .Prop("UpgradeItem", &Self::GetUpgradeItem, [](Self* s, TQuorvelInventoryItemTemplate* v) { s->SetUpgradeItem(v); })
      .Prop("DowngradeItem", &Self::GetDowngradeItem,
            [](Self* s, TQuorvelInventoryItemTemplate* v) { s->SetDowngradeItem(v); })
      .Prop("ImageIndex", &Self::ImageIndex, &Self::SetImageIndex);
  // These four go to the stream by Id or as id lists ("GroupID", "Dependency", "UpgradeItemID",
  // "DowngradeItemID"), so that they can be resolved against the loading inventory.
  for (const char* name : {"Group", "Dependency", "UpgradeItem", "DowngradeItem"}) SetPropertyNotStored(&b.Class(), name);
}
void TQuorvelInventoryCollectable::Register(ClassBuilder<TQuorvelInventoryCollectable>& b) {
  // Written as "TemplateID" and resolved in the inventory's Loaded, like the template's own
  // references.
  b.Prop("Template", &Self::Template, &Self::SetTemplate)
      .Prop("Quantity", &Self::Quantity, &Self::SetQuantity)
      .Prop("Weight", &Self::Weight, &Self::SetWeight);
  SetPropertyNotStored(&b.Class(), "Template");
}
void TQuorvelInventoryGroup::Register(ClassBuilder<TQuorvelInventoryGroup>& b) {
  b.Prop("MaxQuantity", &Self::MaxQuantity, &Self::SetMaxQuantity)
      .Prop("MaxWeight", &Self::MaxWeight, &Self::SetMaxWeight);
}
void TQuorvelInventoryManufacturer::Register(ClassBuilder<TQuorvelInventoryManufacturer>& b) {
  // The three lists use the setters that copy and then adopt into the inventory. The two events
  // are plain fields.
  b.Prop("Ingredients", &Self::Ingredients, [](Self* s, TQuorvelInventoryIngredientList* v) { s->SetIngredients(v); })
      .Prop("Dependency", &Self::Dependency, [](Self* s, TQuorvelInventoryDependencyList* v) { s->SetDependency(v); })
      .Prop("ResultItems", &Self::ResultItems, [](Self* s, TQuorvelInventoryResultItemList* v) { s->SetResultItems(v); })
      .Prop("Kind", &Self::Kind, &Self::SetKind)
      .Prop("TimeNeeded", &Self::TimeNeeded, &Self::SetTimeNeeded)
      .PropField("OnNotify", &Self::OnNotify)
      .PropField("OnProduced", &Self::OnProduced);
  for (const char* name : {"Ingredients", "Dependency", "ResultItems"}) SetPropertyNotStored(&b.Class(), name);
}
void TQuorvelInventory::Register(ClassBuilder<TQuorvelInventory>& b) {
  // Setting a collection goes through ReplaceEntries. The entries are copied into the inventory's
  // own collection, and the references to the replaced entries are moved over to the copies.
  b.Prop("Language", &Self::Language, &Self::SetLanguage)
      .Prop("VisualItems", &Self::VisualItems, &Self::SetVisualItems)
      .Prop("Groups", &Self::Groups, &Self::SetGroups)
      .Prop("ItemTemplates", &Self::ItemTemplates, &Self::SetItemTemplates)
      .Prop("Manufacturers", &Self::Manufacturers, &Self::SetManufacturers)
      .Prop("CollectedItems", &Self::CollectedItems, &Self::SetCollectedItems)
      .PropField("OnItemNotify", &Self::OnItemNotify)
      .PropField("OnAddManufacturing", &Self::OnAddManufacturing)
      .PropField("OnLoadResource", &Self::OnLoadResource);
}

namespace {

// A map's JSON text as a defined property; the text must be a JSON object.
template <class Map>
void DefineJsonMap(TFiler* AFiler, const char* AName, Map* AMap) {
  // HasData is always true, so the map is written even when empty. On reading, the map is cleared
  // before parsing. Text that is not a JSON object therefore leaves it empty and raises
  // EJSONException with the property's name.
  AFiler->DefineProperty(
      AName,
      [AMap, AName](TReader* r) {
        const std::string text = r->ReadString();
        AMap->Clear();
        // The parsed value is owned here and freed when the reader returns. FromJSON runs on it
        // before that.
        TOwned<TJSONValue> value(TJSONObject::ParseJSONValue(text, true));
        auto* object = dynamic_cast<TJSONObject*>(value.get());
        if (!object) throw EJSONException(std::string(AName) + ": JSON object expected");
        AMap->FromJSON(object);
      },
      [AMap](TWriter* w) {
        TOwned<TJSONObject> json(AMap->ToJSON());
        w->WriteString(json->ToJSON());
      },
      true);
}

// A reference written as the entry's Id and set by the inventory's Loaded.
template <class T>
void DefineReference(TFiler* AFiler, TQuorvelInventoryCustomItem* AItem, const char* AName, T* AValue,
                     std::function<void(T*)> ASet) {
  // Reading queues the Id with the item's inventory. The setter runs only in LateResolve, when
  // every entry of the stream exists. With no inventory or an empty Id, the reference is left as
  // it is. The reference is written only if it was set when the properties were defined.
  AFiler->DefineProperty(
      AName,
      [AItem, ASet](TReader* r) {
        const std::string id = r->ReadString();
        TQuorvelInventory* inventory = AItem->Inventory();
        if (!inventory || id.empty()) return;
        inventory->AddToLateResolve(T::StaticClass(), id, [ASet](TObject* o) { ASet(static_cast<T*>(o)); });
      },
      [AValue](TWriter* w) { w->WriteString(AValue->Id()); }, AValue != nullptr);
}

// Sums every collected item of the template in int64. Many items at the int32 maximum therefore
// cannot wrap the total. A pooled template has a single item, so the sum is that item's quantity.
int64_t HeldQuantity(const TQuorvelInventory* AInventory, const TQuorvelInventoryItemTemplate* ATemplate) {
  int64_t sum = 0;
  for (TQuorvelInventoryCollectable* item : AInventory->FindCollectedItems(ATemplate)) sum += item->Quantity();
  return sum;
}

// Each entry is checked on its own against the full held quantity. For example, entries A(3) and
// A(4) both pass while 5 of A are held. Entries without a template compare against what is held of
// no template.
bool DependenciesHeld(const TQuorvelInventory* AInventory, const TQuorvelInventoryCustomIngredientList* AList) {
  for (int i = 0; i < AList->Count(); ++i) {
    const TQuorvelInventoryIngredient* entry = AList->Items(i);
    if (HeldQuantity(AInventory, entry->Template()) < entry->Quantity()) return false;
  }
  return true;
}

// Template Id to the summed ingredient quantity.
std::map<std::string, int64_t> Needs(const TQuorvelInventoryIngredientList* AList) {
  // Entries of the same template are summed: A(2) and A(3) give A -> 5. Entries whose template is
  // gone are left out.
  std::map<std::string, int64_t> needs;
  for (int i = 0; i < AList->Count(); ++i)
    if (const TQuorvelInventoryIngredient* e = AList->Items(i); e->Template()) needs[e->Template()->Id()] += e->Quantity();
  return needs;
}

// A quantity grown or shrunk by ADelta, held at the largest quantity an item can have.
int32_t SaturatedQuantity(int32_t AQuantity, int64_t ADelta) {
  // Only the upper end is held. 2147483000 plus 1000 gives 2147483647, while a negative result
  // passes through for the caller to bound.
  return int32_t(std::min<int64_t>(int64_t(AQuantity) + ADelta, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// --- ingredient lists ----------------------------------------------------------------------

TQuorvelInventoryIngredient* TQuorvelInventoryCustomIngredientList::Add(TQuorvelInventoryItemTemplate* ATemplate,
                                                                       int32_t AQuantity) {
  // The list owns the entry. When the template the entry names is freed, the hook removes the
  // entry from the list under the list's monitor, so no entry is left pointing at a freed
  // template.
  TMonitorGuard lock(this);
  FItems.push_back(TOwned<TQuorvelInventoryIngredient>(New<TQuorvelInventoryIngredient>(ATemplate, AQuantity)));
  TQuorvelInventoryIngredient* entry = FItems.back().get();
  entry->FTemplate.OnFree([this, entry](TObject*) {
    TMonitorGuard guard(this);
    std::erase_if(FItems, [entry](const auto& e) { return e.get() == entry; });
  });
  return entry;
}

void TQuorvelInventoryCustomIngredientList::RemoveTemplate(const TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  // Removes every entry naming the template, not just the first.
  std::erase_if(FItems, [&](const auto& e) { return e->Template() == ATemplate; });
}

void TQuorvelInventoryCustomIngredientList::Assign(const TQuorvelInventoryCustomIngredientList* ASource) {
  // Assigning to itself returns early, because clearing first would empty the source too.
  if (ASource == this) return;
  TMonitorGuard lock(this);
  FItems.clear();
  // A nil source leaves the list empty.
  if (!ASource) return;
  // Copies go through Add, so each copy gets its own free hook for its template.
  for (const auto& e : ASource->FItems) Add(e->Template(), e->Quantity());
}

// --- collections ---------------------------------------------------------------------------

TQuorvelInventory* TQuorvelInventoryCustomCollection::Inventory() const {
  // Nil for the collection a manufacturing process owns, which is made with no owner. Its changes
  // therefore reach no inventory.
  return dynamic_cast<TQuorvelInventory*>(GetOwner());
}

// The base class runs first. An extraction reaches EntryLeaving before the entry is gone, and an
// addition reaches EntryArrived after it is in. The other notifications pass through without a
// call.
void TQuorvelInventoryCustomCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  TOwnedCollection::Notify(Item, Action);
  TQuorvelInventory* inventory = Inventory();
  if (!inventory) return;
  if (Action == cnExtracting) inventory->EntryLeaving(Item);
  else if (Action == cnAdded) inventory->EntryArrived(Item);
}

TQuorvelInventoryCollectablesCollection::TQuorvelInventoryCollectablesCollection(TPersistent* AOwner)
    : TQuorvelInventoryItemCollection(AOwner, TQuorvelInventoryCollectable::StaticClass()) {}

// A snapshot: callers can go on iterating while handlers add, drop or move items.
TQuorvelCollectables TQuorvelInventoryCollectablesCollection::ToArray() const {
  TMonitorGuard lock(this);
  TQuorvelCollectables result;
  for (TCollectionItem* item : ItemList()) result.push_back(static_cast<TQuorvelInventoryCollectable*>(item));
  return result;
}

namespace {

// An ingredient list as a defined property: ('template id' quantity ...), the ids resolved by
// the inventory's Loaded. An entry freed before then is left alone.
void DefineIngredients(TFiler* AFiler, TQuorvelInventoryCustomItem* AItem, const char* AName,
                       TQuorvelInventoryCustomIngredientList* AList) {
  // The reader clears the list and then reads pairs. Each entry is added without a template, and
  // its Id is queued for LateResolve. A TWatched entry lets the resolver skip an entry that was
  // freed in the meantime. An entry with no template is written with an empty Id, and reads back
  // without one. The list is written only if it held entries when defined.
  AFiler->DefineProperty(
      AName,
      [AItem, AList](TReader* r) {
        AList->Clear();
        r->ReadListBegin();
        while (!r->EndOfList()) {
          const std::string id = r->ReadString();
          const int32_t quantity = r->ReadInteger();
          // Added even when the Id will not resolve, so the quantities and their order survive a
          // load.
          TQuorvelInventoryIngredient* entry = AList->Add(nullptr, quantity);
          TQuorvelInventory* inventory = AItem->Inventory();
          if (!inventory || id.empty()) continue;
          TWatched<TQuorvelInventoryIngredient> watched;
          watched = entry;
          inventory->AddToLateResolve(TQuorvelInventoryItemTemplate::StaticClass(), id, [watched](TObject* o) {
            if (watched) watched->SetTemplate(static_cast<TQuorvelInventoryItemTemplate*>(o));
          });
        }
        r->ReadListEnd();
      },
      [AList](TWriter* w) {
        w->WriteListBegin();
        for (int i = 0; i < AList->Count(); ++i) {
          const TQuorvelInventoryIngredient* entry = AList->Items(i);
          w->WriteString(entry->Template() ? entry->Template()->Id() : std::string());
          w->WriteInteger(entry->Quantity());
        }
        w->WriteListEnd();
      },
      AList->Count() > 0);
}

}  // namespace

// --- custom item and item ------------------------------------------------------------------

TQuorvelInventoryCustomItem::TQuorvelInventoryCustomItem(TCollection* Collection)
    : TCollectionItem(Collection), FName(New<TQuorvelInventoryLanguageMap>()) {}

TQuorvelInventoryCustomItem::~TQuorvelInventoryCustomItem() { FreeQuietly(FName, "inventory item name"); }

TQuorvelInventory* TQuorvelInventoryCustomItem::Inventory() const {
  // Nil when the item is in no inventory collection, for example an ingredient that has moved into
  // a process.
  auto* collection = dynamic_cast<TQuorvelInventoryCustomCollection*>(GetCollection());
  return collection ? collection->Inventory() : nullptr;
}

std::string TQuorvelInventoryCustomItem::GetCurrentName() const {
  TQuorvelInventory* inventory = Inventory();
  std::string name;
  // Without an inventory, the code for language id 0 is used. A name missing for that language
  // gives empty text.
  FName->TryGetValue(inventory ? inventory->GetCurrentLanguageName() : LanguageIdToCode(0), name);
  return name;
}

// Only another custom item takes the copy; any other target goes to the base class's AssignTo. Id,
// names, Enabled and Data are copied as they are.
void TQuorvelInventoryCustomItem::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelInventoryCustomItem*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->FId = FId;
  dest->FName->Assign(FName);
  dest->FEnabled = FEnabled;
  dest->FData = FData;
}

// Names are stored as a JSON object of language to text, under "NameMap".
void TQuorvelInventoryCustomItem::DefineProperties(TFiler* Filer) {
  TCollectionItem::DefineProperties(Filer);
  DefineJsonMap(Filer, "NameMap", FName);
}

TQuorvelInventoryItem::TQuorvelInventoryItem(TCollection* Collection)
    : TQuorvelInventoryCustomItem(Collection), FParameters(New<TQuorvelInventoryParameters>()) {}

TQuorvelInventoryItem::~TQuorvelInventoryItem() { FreeQuietly(FParameters, "inventory item parameters"); }

void TQuorvelInventoryItem::AssignTo(TPersistent* Dest) {
  TQuorvelInventoryCustomItem::AssignTo(Dest);
  // Parameters are copied only when the target is also an item.
  if (auto* dest = dynamic_cast<TQuorvelInventoryItem*>(Dest)) dest->FParameters->Assign(FParameters);
}

void TQuorvelInventoryItem::DefineProperties(TFiler* Filer) {
  TQuorvelInventoryCustomItem::DefineProperties(Filer);
  DefineJsonMap(Filer, "ParameterMap", FParameters);
}

// --- template ------------------------------------------------------------------------------

TQuorvelInventoryItemTemplate::TQuorvelInventoryItemTemplate(TCollection* Collection)
    : TQuorvelInventoryItem(Collection), FDependency(New<TQuorvelInventoryDependencyList>()) {}

TQuorvelInventoryItemTemplate::~TQuorvelInventoryItemTemplate() { FreeQuietly(FDependency, "template dependencies"); }

// Collects one item of this template into its own inventory, under the inventory's rules. It
// returns nil unless the state is Collected. For a pooled template the result is the existing
// item, with its quantity grown by one.
TQuorvelInventoryCollectable* TQuorvelInventoryItemTemplate::Build() {
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = Inventory();
  if (!inventory) return nullptr;
  TQuorvelInventoryCollectState state;
  TQuorvelInventoryCollectable* item = inventory->Collect(this, 1, state);
  return state == TQuorvelInventoryCollectState::Collected ? item : nullptr;
}

// The Id is looked up only in this template's inventory. Nil when there is no inventory or no
// template with that Id.
TQuorvelInventoryIngredient* TQuorvelInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                         int32_t AQuantity) {
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = Inventory();
  TQuorvelInventoryItemTemplate* t = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
  return t ? AddDependency(t, AQuantity) : nullptr;
}

TQuorvelInventoryIngredient* TQuorvelInventoryItemTemplate::AddDependency(TQuorvelInventoryItemTemplate* ATemplate,
                                                                         int32_t AQuantity) {
  TMonitorGuard lock(this);
  return FDependency->Add(ATemplate, AQuantity);
}

void TQuorvelInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = Inventory();
  if (TQuorvelInventoryItemTemplate* t = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr)
    RemoveDependency(t);
}

void TQuorvelInventoryItemTemplate::RemoveDependency(TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  FDependency->RemoveTemplate(ATemplate);
}

void TQuorvelInventoryItemTemplate::ClearDependencies() {
  TMonitorGuard lock(this);
  FDependency->Clear();
}

// After the copy, each entry is pointed at this inventory's template with the same Id. Entries
// copied from another inventory therefore do not name its templates.
void TQuorvelInventoryItemTemplate::SetDependency(const TQuorvelInventoryDependencyList* AValue) {
  FDependency->Assign(AValue);
  if (TQuorvelInventory* inventory = Inventory()) inventory->AdoptIngredients(FDependency);
}

// The references are copied as pointers and then remapped to the target's inventory by AdoptCopy.
// Group and templates then resolve by Id where the target lives.
void TQuorvelInventoryItemTemplate::AssignTo(TPersistent* Dest) {
  TQuorvelInventoryItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelInventoryItemTemplate*>(Dest);
  if (!dest) return;
  dest->FGroup = FGroup;
  dest->FMaxQuantity = FMaxQuantity;
  dest->FWeight = FWeight;
  dest->FMaxWeight = FMaxWeight;
  dest->FIsPooled = FIsPooled;
  dest->FDependency->Assign(FDependency);
  dest->FUpgradeItem = FUpgradeItem;
  dest->FDowngradeItem = FDowngradeItem;
  dest->FImageIndex = FImageIndex;
  if (TQuorvelInventory* inventory = dest->Inventory()) inventory->AdoptCopy(dest);
}

// The group and the upgrade and downgrade items are written by Id. The dependency list is written
// as id and quantity pairs.
void TQuorvelInventoryItemTemplate::DefineProperties(TFiler* Filer) {
  TQuorvelInventoryItem::DefineProperties(Filer);
  DefineIngredients(Filer, this, "Dependency", FDependency);
  DefineReference<TQuorvelInventoryGroup>(Filer, this, "GroupID", FGroup,
                                          [this](TQuorvelInventoryGroup* g) { FGroup = g; });
  DefineReference<TQuorvelInventoryItemTemplate>(Filer, this, "UpgradeItemID", FUpgradeItem,
                                                 [this](TQuorvelInventoryItemTemplate* t) { FUpgradeItem = t; });
  DefineReference<TQuorvelInventoryItemTemplate>(Filer, this, "DowngradeItemID", FDowngradeItem,
                                                 [this](TQuorvelInventoryItemTemplate* t) { FDowngradeItem = t; });
}

// --- collectable ---------------------------------------------------------------------------

TQuorvelInventoryCollectable::TQuorvelInventoryCollectable(TCollection* Collection)
    : TQuorvelInventoryItem(Collection) {
  // When its template is freed, a held item drops itself whole: -1 bypasses the pooled partial
  // drop. An item outside the inventory, such as one inside a process, is left alone.
  FTemplate.OnFree([this](TObject*) {
    if (TQuorvelInventory* inventory = Inventory(); inventory && inventory->IsHeld(this))
      inventory->DropCollectedItem(this, -1);
  });
}

// An item without a name of its own shows its template's name.
std::string TQuorvelInventoryCollectable::GetCurrentName() const {
  std::string name = TQuorvelInventoryItem::GetCurrentName();
  if (name.empty() && FTemplate) name = FTemplate->GetCurrentName();
  return name;
}

// Needs a template whose upgrade item exists and is enabled. The same test decides Grade's start.
bool TQuorvelInventoryCollectable::IsUpgradable() {
  TMonitorGuard lock(this);
  return FTemplate && FTemplate->GetUpgradeItem() && FTemplate->GetUpgradeItem()->Enabled();
}

bool TQuorvelInventoryCollectable::IsDowngradable() {
  TMonitorGuard lock(this);
  return FTemplate && FTemplate->GetDowngradeItem() && FTemplate->GetDowngradeItem()->Enabled();
}

void TQuorvelInventoryCollectable::DefineProperties(TFiler* Filer) {
  TQuorvelInventoryItem::DefineProperties(Filer);
  DefineReference<TQuorvelInventoryItemTemplate>(Filer, this, "TemplateID", FTemplate,
                                                 [this](TQuorvelInventoryItemTemplate* t) { FTemplate = t; });
}

// --- group ---------------------------------------------------------------------------------

int TQuorvelInventoryGroup::CountCollectables() {
  // Counts items, not quantities: a pooled item holding 5 counts as 1.
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = Inventory();
  if (!inventory) return 0;
  int count = 0;
  for (TQuorvelInventoryCollectable* item : inventory->CollectedItems()->ToArray())
    if (item->Template() && item->Template()->GetGroup() == this) ++count;
  return count;
}

void TQuorvelInventoryGroup::AssignTo(TPersistent* Dest) {
  TQuorvelInventoryCustomItem::AssignTo(Dest);
  if (auto* dest = dynamic_cast<TQuorvelInventoryGroup*>(Dest)) {
    dest->FMaxQuantity = FMaxQuantity;
    dest->FMaxWeight = FMaxWeight;
  }
}

// --- process -------------------------------------------------------------------------------

// Holds a process while it sends events: a removal asked for meanwhile frees it when the
// outermost such operation returns.
struct TQuorvelInventoryManufacturingProcess::TBusy {
  // Busy counts nest. Only the outermost release frees the process, and only after a removal was
  // asked for (FFreeAfterTick). A process already being destroyed is not freed a second time.
  explicit TBusy(TQuorvelInventoryManufacturingProcess* AProcess) : Process(AProcess) { ++Process->FBusy; }
  ~TBusy() {
    if (--Process->FBusy == 0 && Process->FFreeAfterTick && !Process->FDestroying)
      FreeQuietly(Process, "manufacturing process");
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
  TQuorvelInventoryManufacturingProcess* Process;
};

TQuorvelInventoryManufacturingProcess::TQuorvelInventoryManufacturingProcess(
    TQuorvelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer),
      FKind(AKind),
      // No owner: the process goes wherever its manufacturer goes, and outlives the inventory
      // it was started in when the manufacturer moves; its items are held by no inventory.
      FCollectables(New<TQuorvelInventoryCollectablesCollection>(nullptr)) {}

// FDestroying is set before Abort, so that Abort's own TBusy does not free the process again.
// Abort still sends mntAborted to a manufacturer that is still linked.
void TQuorvelInventoryManufacturingProcess::BeforeDestruction() {
  TObject::BeforeDestruction();
  FDestroying = true;
  Abort(false);
}

// The timer is released before the retired one is freed. The consumed items go last, under the
// monitor.
TQuorvelInventoryManufacturingProcess::~TQuorvelInventoryManufacturingProcess() {
  ReleaseTimer();
  FreeQuietly(FRetiredTimer, "manufacturing timer");
  TMonitorGuard lock(this);
  FreeQuietly(FCollectables, "consumed items");
}

// FManufacturingProgress counts down from FTimeNeeded by 100 a tick. With TimeNeeded 1000 and 700
// remaining, the progress is 300. At zero or below, which covers finished and aborted, it reports
// 0.
int32_t TQuorvelInventoryManufacturingProcess::Progress() const {
  if (FManufacturingProgress <= 0) return 0;
  return FTimeNeeded - FManufacturingProgress;
}

// A paused process (timer disabled) is not running, and may be started again by StartWith.
bool TQuorvelInventoryManufacturingProcess::Running() const {
  return FManufacturingTimer && FManufacturingTimer->GetEnabled();
}

// The handler is cleared and the timer disabled first, so no further tick arrives. The timer is
// kept as the retired one, and only the timer retired before it is freed. A tick running on this
// timer therefore returns into a live object.
void TQuorvelInventoryManufacturingProcess::ReleaseTimer() {
  if (!FManufacturingTimer) return;
  TTimer* timer = std::exchange(FManufacturingTimer, nullptr);
  timer->SetOnTimer(TNotifyEvent());
  timer->SetEnabled(false);
  // The timer may be the one whose tick is running: it goes with the process or the next release.
  FreeQuietly(std::exchange(FRetiredTimer, timer), "manufacturing timer");
}

void TQuorvelInventoryManufacturingProcess::Start(const TQuorvelCollectables& AItemList) {
  StartWith(TQuorvelHeldItem::Of(AItemList));
}

// Without a manufacturer nothing happens. A positive TimeNeeded starts the timer, unless it is
// already running. Zero or less consumes and completes at once, with no mntStarted.
void TQuorvelInventoryManufacturingProcess::StartWith(const std::vector<TQuorvelHeldItem>& AItems) {
  if (!FManufacturer) return;
  TBusy busy(this);
  TMonitorGuard lock(this);
  const int32_t needed = FManufacturer->TimeNeeded();
  if (needed > 0) {
    if (Running()) return;
    FTimeNeeded = needed;
    FManufacturingProgress = needed;
    if (!FManufacturingTimer) {
      FManufacturingTimer = New<TTimer>(nullptr);
      FManufacturingTimer->SetEnabled(false);
      // The interval of 100 matches the 100 that DoTick takes off FManufacturingProgress.
      FManufacturingTimer->SetInterval(100);
      FManufacturingTimer->SetOnTimer(TNotifyEvent([this](TObject* Sender) { DoTick(Sender); }));
    }
    Consume(AItems);
    // A handler of the consumed items may have ended it (cleared the inventory).
    if (!FManufacturer || !FManufacturingTimer) return;
    FManufacturingTimer->SetEnabled(true);
    FManufacturer->Notify(this, mntStarted);
  } else {
    FTimeNeeded = 0;
    Consume(AItems);
    Complete();
  }
}

// Needs are kept per template Id. A pooled item that holds more than the rest of its need is
// shrunk in place and stays in the inventory (cnExtracted): need 5 against 8 leaves 3 behind and
// the need at 0. A pooled item that holds no more than that moves whole: 3 against need 5 leaves a
// need of 2. A non-pooled item always counts as one.
void TQuorvelInventoryManufacturingProcess::Consume(const std::vector<TQuorvelHeldItem>& AItems) {
  TMonitorGuard lock(this);
  std::map<std::string, int64_t> needs = Needs(FManufacturer->Ingredients());
  const TQuorvelInventory* own = FManufacturer->Inventory();
  for (const TQuorvelHeldItem& held : AItems) {
    // A handler of the items before may have moved the manufacturer into another inventory (or
    // ended the process): the items of this one are no longer its to take.
    if (!FManufacturer || FManufacturer->Inventory() != own) return;
    // Handlers of the items before it may have dropped or consumed it; an item of another
    // inventory is not this one's to take.
    if (!held.StillHeld() || held.Inventory != own) continue;
    TQuorvelInventoryCollectable* item = held.Item;
    TQuorvelInventory* inventory = held.Inventory;
    if (!item->Template()) continue;
    auto need = needs.find(item->Template()->Id());
    if (need == needs.end() || need->second <= 0) continue;
    bool move = true;
    if (item->Template()->IsPooled()) {
      if (need->second < item->Quantity()) {
        item->SetQuantity(item->Quantity() - int32_t(need->second));
        need->second = 0;
        move = false;
        inventory->ItemNotify(item, cnExtracted);
      } else {
        need->second -= item->Quantity();
      }
    } else {
      need->second -= 1;
    }
    if (!move) continue;
    // The item moves into the process's collection only if it survived its cnRemoved handlers. The
    // manufacturer must also still be in the same inventory. Otherwise the item stays where the
    // handlers left it.
    if (inventory->NotifyLeaving(held) && FManufacturer && FManufacturer->Inventory() == own)
      item->SetCollection(FCollectables);
  }
}

// FIsInTimer refuses a nested tick from a handler. The check comes before the countdown. With
// TimeNeeded 300, the ticks at 300, 200 and 100 send mntProcessing, and the fourth, at 0,
// completes.
void TQuorvelInventoryManufacturingProcess::DoTick(TObject*) {
  if (FIsInTimer) return;
  TBusy busy(this);
  bool finished = false;
  {
    TMonitorGuard lock(this);
    FIsInTimer = true;
    // Cleared even when a handler raises, so later ticks are not refused for good.
    auto done = Finally([this] { FIsInTimer = false; });
    if (FManufacturingProgress > 0) {
      if (FManufacturer) FManufacturer->Notify(this, mntProcessing);
    } else {
      Complete();
      finished = true;
    }
    FManufacturingProgress -= 100;
  }
  // Removed outside the monitor. The TBusy above defers the free until DoTick returns.
  if (finished && FManufacturer) FManufacturer->RemoveProcess(this);
}

// Toggles the timer, so a second call resumes. mntPaused is sent both ways.
void TQuorvelInventoryManufacturingProcess::Pause() {
  TBusy busy(this);
  TMonitorGuard lock(this);
  if (FManufacturingTimer) FManufacturingTimer->SetEnabled(!FManufacturingTimer->GetEnabled());
  if (FManufacturer) FManufacturer->Notify(this, mntPaused);
}

// The timer goes and progress drops to 0. With ADestroyOnFinish, the manufacturer then removes the
// process, and TBusy frees it once this returns.
void TQuorvelInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
  TBusy busy(this);
  {
    TMonitorGuard lock(this);
    ReleaseTimer();
    FManufacturingProgress = 0;
    if (FManufacturer) FManufacturer->Notify(this, mntAborted);
  }
  if (ADestroyOnFinish && FManufacturer) FManufacturer->RemoveProcess(this);
}

// The result items are built in the manufacturer's inventory and noted as held first. mntCompleted
// follows. Then each result still held after the handlers before it is reported through
// NotifyProduced.
void TQuorvelInventoryManufacturingProcess::Complete() {
  TBusy busy(this);
  TMonitorGuard lock(this);
  ReleaseTimer();
  FManufacturingProgress = 0;
  if (!FManufacturer) return;
  // A local copy: FreeProcesses clears FManufacturer when a handler empties the manufacturer. The
  // checks below then stop further events.
  TQuorvelInventoryManufacturer* manufacturer = FManufacturer;
  const std::vector<TQuorvelHeldItem> produced = TQuorvelHeldItem::Of(manufacturer->Produce());
  // A handler that cleared the inventory meanwhile has ended this process.
  if (!FManufacturer) return;
  manufacturer->Notify(this, mntCompleted);
  for (const TQuorvelHeldItem& item : produced) {
    if (!FManufacturer) break;
    if (item.StillHeld()) manufacturer->NotifyProduced(this, item.Item);
  }
}

// --- manufacturer --------------------------------------------------------------------------

TQuorvelInventoryManufacturer::TQuorvelInventoryManufacturer(TCollection* Collection)
    : TQuorvelInventoryCustomItem(Collection),
      FIngredients(New<TQuorvelInventoryIngredientList>()),
      FDependency(New<TQuorvelInventoryDependencyList>()),
      FResultItems(New<TQuorvelInventoryResultItemList>()) {}

void TQuorvelInventoryManufacturer::DefineProperties(TFiler* Filer) {
  TQuorvelInventoryCustomItem::DefineProperties(Filer);
  DefineIngredients(Filer, this, "Ingredients", FIngredients);
  DefineIngredients(Filer, this, "Dependency", FDependency);
  DefineIngredients(Filer, this, "ResultItems", FResultItems);
}

// Processes are freed while the lists still exist, because their aborts send events.
TQuorvelInventoryManufacturer::~TQuorvelInventoryManufacturer() {
  FreeProcesses();
  FreeQuietly(FIngredients, "ingredients");
  FreeQuietly(FDependency, "dependencies");
  FreeQuietly(FResultItems, "result items");
}

// The process leaves the list before anything runs, so a handler sees it gone. An idle process is
// freed when the TOwned goes out of scope. A busy one is aborted, unlinked and left for its TBusy
// to free.
void TQuorvelInventoryManufacturer::FreeProcesses() {
  while (!FProcesses.empty()) {
    TOwned<TQuorvelInventoryManufacturingProcess> process = std::move(FProcesses.back());
    FProcesses.pop_back();
    if (process->FBusy > 0) {
      // Sending an event right now: it notifies nobody any more and goes when that returns.
      process->Abort(false);
      process->FManufacturer = nullptr;
      process->FFreeAfterTick = true;
      (void)process.release();
    }
  }
}

// Held while its handlers run, so that a handler clearing the inventory does not free it under
// them.
void TQuorvelInventoryManufacturer::Notify(TQuorvelInventoryManufacturingProcess* AProcess,
                                          TManufacturingNotificationType AType) {
  TMonitorGuard lock(this);
  if (OnNotify) OnNotify(this, AProcess, AType);
}

void TQuorvelInventoryManufacturer::NotifyProduced(TQuorvelInventoryManufacturingProcess* AProcess,
                                                  TQuorvelInventoryCollectable* AItem) {
  TMonitorGuard lock(this);
  if (OnProduced) OnProduced(this, AProcess, AItem);
}

// A running operation of this manufacturer may still use it, so it is emptied rather than freed:
// processes, ingredients, dependencies and results all go.
void TQuorvelInventoryManufacturer::Empty() {
  TMonitorGuard lock(this);
  FreeProcesses();
  FIngredients->Clear();
  FDependency->Clear();
  FResultItems->Clear();
}

// Taken out under the monitor and freed outside it, when the TOwned ends, unless the process is
// busy.
void TQuorvelInventoryManufacturer::RemoveProcess(TQuorvelInventoryManufacturingProcess* AProcess) {
  TOwned<TQuorvelInventoryManufacturingProcess> process;
  {
    TMonitorGuard lock(this);
    auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == AProcess; });
    if (it == FProcesses.end()) return;
    process = std::move(*it);
    FProcesses.erase(it);
  }
  if (process->FBusy > 0) {
    // Inside its own tick or one of its events: freed when that returns.
    process->FFreeAfterTick = true;
    (void)process.release();
  }
}

// A manufacturer in no inventory counts its dependencies as met.
bool TQuorvelInventoryManufacturer::CheckDependency() {
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = Inventory();
  return !inventory || DependenciesHeld(inventory, FDependency);
}

// The dependencies must be held, the manufacturer must need something, and the offered items,
// summed per template Id, must cover every need. Needs A(3) are met by two A items of 2. Items
// needed by nobody may be offered too. Whether the items are held is checked later, by Start.
bool TQuorvelInventoryManufacturer::Verify(const TQuorvelCollectables& AItemList) {
  TMonitorGuard lock(this);
  if (!CheckDependency()) return false;
  const std::map<std::string, int64_t> needs = Needs(FIngredients);
  if (needs.empty()) return false;
  std::map<std::string, int64_t> offer;
  for (TQuorvelInventoryCollectable* item : AItemList)
    if (item && item->Template()) offer[item->Template()->Id()] += item->Quantity();
  if (offer.empty()) return false;
  for (const auto& [id, quantity] : needs) {
    auto it = offer.find(id);
    if (it == offer.end() || it->second < quantity) return false;
  }
  return true;
}

namespace {
TQuorvelInventoryItemTemplate* TemplateOf(TQuorvelInventoryCustomItem* AItem, const std::string& AId) {
  TQuorvelInventory* inventory = AItem->Inventory();
  return inventory ? inventory->FindItemTemplate(AId) : nullptr;
}
}  // namespace

void TQuorvelInventoryManufacturer::AddIngredient(const std::string& ATemplateId, int32_t AQuantity) {
  AddIngredient(TemplateOf(this, ATemplateId), AQuantity);
}
// A nil template or a quantity of zero or less adds nothing, as for dependencies and results
// below.
void TQuorvelInventoryManufacturer::AddIngredient(TQuorvelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
  TMonitorGuard lock(this);
  if (ATemplate && AQuantity > 0) FIngredients->Add(ATemplate, AQuantity);
}
void TQuorvelInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
  if (auto* t = TemplateOf(this, ATemplateId)) RemoveIngredient(t);
}
void TQuorvelInventoryManufacturer::RemoveIngredient(TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  FIngredients->RemoveTemplate(ATemplate);
}
void TQuorvelInventoryManufacturer::AddDependency(const std::string& ATemplateId, int32_t AQuantity) {
  AddDependency(TemplateOf(this, ATemplateId), AQuantity);
}
void TQuorvelInventoryManufacturer::AddDependency(TQuorvelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
  TMonitorGuard lock(this);
  if (ATemplate && AQuantity > 0) FDependency->Add(ATemplate, AQuantity);
}
void TQuorvelInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
  if (auto* t = TemplateOf(this, ATemplateId)) RemoveDependency(t);
}
void TQuorvelInventoryManufacturer::RemoveDependency(TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  FDependency->RemoveTemplate(ATemplate);
}
void TQuorvelInventoryManufacturer::AddResultItem(const std::string& ATemplateId, int32_t AQuantity) {
  AddResultItem(TemplateOf(this, ATemplateId), AQuantity);
}
void TQuorvelInventoryManufacturer::AddResultItem(TQuorvelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
  TMonitorGuard lock(this);
  if (ATemplate && AQuantity > 0) FResultItems->Add(ATemplate, AQuantity);
}
void TQuorvelInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
  if (auto* t = TemplateOf(this, ATemplateId)) RemoveResultItem(t);
}
void TQuorvelInventoryManufacturer::RemoveResultItem(TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  FResultItems->RemoveTemplate(ATemplate);
}
void TQuorvelInventoryManufacturer::ClearIngredients() {
  TMonitorGuard lock(this);
  FIngredients->Clear();
}
void TQuorvelInventoryManufacturer::ClearDependencies() {
  TMonitorGuard lock(this);
  FDependency->Clear();
}
void TQuorvelInventoryManufacturer::ClearResultItems() {
  TMonitorGuard lock(this);
  FResultItems->Clear();
}

// Each result entry builds one item through Build, which collects one, and then raises it by
// quantity - 1. Result A(3) therefore gives one item of 3, or adds 3 to a pooled item. The loop
// stops when a handler frees the manufacturer.
TQuorvelCollectables TQuorvelInventoryManufacturer::Produce() {
  TMonitorGuard lock(this);
  // A handler of the results may free the manufacturer: what it made so far still counts.
  TWatched<TQuorvelInventoryManufacturer> alive(this);
  std::vector<TQuorvelHeldItem> made;
  TQuorvelCollectables produced;
  for (int i = 0; alive && i < FResultItems->Count(); ++i) {
    const TQuorvelInventoryIngredient* entry = FResultItems->Items(i);
    // Read first: the collection's handlers may remove the entry.
    const int32_t quantity = entry->Quantity();
    TQuorvelInventoryItemTemplate* t = entry->Template();
    if (!t) continue;
    TQuorvelInventoryCollectable* item = t->Build();
    if (!item) continue;
    // Saturated, so a large result quantity on a pooled item holds at the int32 maximum rather
    // than wrapping.
    if (quantity > 1) item->SetQuantity(SaturatedQuantity(item->Quantity(), int64_t(quantity) - 1));
    made.push_back(TQuorvelHeldItem::Of(item));
  }
  // Handlers of later results may have dropped earlier ones.
  for (const TQuorvelHeldItem& item : made)
    if (item.StillHeld()) produced.push_back(item.Item);
  return produced;
}

// Also the templates of the items inside the processes, so that ReleaseDetached keeps those
// templates while the items are in use.
void TQuorvelInventoryManufacturer::CollectTemplatesInUse(std::vector<const TObject*>& AOut) const {
  for (const TQuorvelInventoryCustomIngredientList* list :
       {static_cast<const TQuorvelInventoryCustomIngredientList*>(FIngredients),
        static_cast<const TQuorvelInventoryCustomIngredientList*>(FDependency),
        static_cast<const TQuorvelInventoryCustomIngredientList*>(FResultItems)})
    for (int i = 0; i < list->Count(); ++i) AOut.push_back(list->Items(i)->Template());
  for (const auto& process : FProcesses)
    for (TQuorvelInventoryCollectable* item : process->Collectables()->ToArray()) AOut.push_back(item->Template());
}

// Throws before anything changes if an item is not held by this inventory. The process is owned by
// the list before OnAddManufacturing runs. A process a handler removed during the start is
// returned as nil.
TQuorvelInventoryManufacturingProcess* TQuorvelInventoryManufacturer::Start(const TQuorvelCollectables& AItemList) {
  TMonitorGuard lock(this);
  // Consuming an item held elsewhere would give it two owners.
  if (TQuorvelInventory* inventory = Inventory()) inventory->RequireCollected(AItemList);
  // Noted before any handler runs: OnAddManufacturing may drop some of them.
  const std::vector<TQuorvelHeldItem> items = TQuorvelHeldItem::Of(AItemList);
  FProcesses.push_back(TOwned<TQuorvelInventoryManufacturingProcess>(
      New<TQuorvelInventoryManufacturingProcess>(this, FKind)));
  TQuorvelInventoryManufacturingProcess* process = FProcesses.back().get();
  // Held across the handler and StartWith. A RemoveProcess during either only marks the process,
  // and it is freed when this returns.
  TQuorvelInventoryManufacturingProcess::TBusy busy(process);
  if (TQuorvelInventory* inventory = Inventory(); inventory && inventory->OnAddManufacturing)
    inventory->OnAddManufacturing(inventory, process);
  process->StartWith(items);
  // A handler that removed it while it started has it freed when this returns.
  return process->FFreeAfterTick ? nullptr : process;
}

// Gives, for example, "Forge: A(2) + B(1) => (C(1))". An entry whose template is gone shows only
// "(n)".
std::string TQuorvelInventoryManufacturer::GetDescriptionString() {
  TMonitorGuard lock(this);
  auto join = [](const TQuorvelInventoryCustomIngredientList* AList) {
    std::string text;
    for (int i = 0; i < AList->Count(); ++i) {
      const TQuorvelInventoryIngredient* e = AList->Items(i);
      if (i > 0) text += " + ";
      text += (e->Template() ? e->Template()->Id() : std::string()) + "(" + std::to_string(e->Quantity()) + ")";
    }
    return text;
  };
  return Id() + ": " + join(FIngredients) + " => (" + join(FResultItems) + ")";
}

// Processes are not copied: the target's running ones are freed. The lists are remapped to the
// target's inventory. The base class's copy of Id, names, Enabled and Data runs last.
void TQuorvelInventoryManufacturer::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelInventoryManufacturer*>(Dest);
  if (dest) {
    dest->FIngredients->Assign(FIngredients);
    dest->FDependency->Assign(FDependency);
    dest->FResultItems->Assign(FResultItems);
    dest->FKind = FKind;
    dest->FTimeNeeded = FTimeNeeded;
    dest->FreeProcesses();
    dest->OnNotify = OnNotify;
    dest->OnProduced = OnProduced;
    if (TQuorvelInventory* inventory = dest->Inventory()) inventory->AdoptCopy(dest);
  }
  TQuorvelInventoryCustomItem::AssignTo(Dest);
}

void TQuorvelInventoryManufacturer::SetIngredients(const TQuorvelInventoryIngredientList* AValue) {
  FIngredients->Assign(AValue);
  if (TQuorvelInventory* inventory = Inventory()) inventory->AdoptIngredients(FIngredients);
}

void TQuorvelInventoryManufacturer::SetDependency(const TQuorvelInventoryDependencyList* AValue) {
  FDependency->Assign(AValue);
  if (TQuorvelInventory* inventory = Inventory()) inventory->AdoptIngredients(FDependency);
}

void TQuorvelInventoryManufacturer::SetResultItems(const TQuorvelInventoryResultItemList* AValue) {
  FResultItems->Assign(AValue);
  if (TQuorvelInventory* inventory = Inventory()) inventory->AdoptIngredients(FResultItems);
}

// --- inventory -----------------------------------------------------------------------------

// Marks entries as leaving through the inventory's own code for a scope.
struct TQuorvelInventory::TOwnRemoval {
  // While the counter is above zero, EntryLeaving ignores extractions. Removal by the inventory's
  // own code unlinks the entries itself.
  explicit TOwnRemoval(TQuorvelInventory* AInventory) : Inventory(AInventory) { ++Inventory->FOwnRemoval; }
  ~TOwnRemoval() { --Inventory->FOwnRemoval; }
  TOwnRemoval(const TOwnRemoval&) = delete;
  TOwnRemoval& operator=(const TOwnRemoval&) = delete;
  TQuorvelInventory* Inventory;
};


// Every collection is owned by this inventory, so Notify reaches EntryLeaving and EntryArrived.
TQuorvelInventory::TQuorvelInventory(TComponent* AOwner)
    : TComponent(AOwner),
      FItemTemplates(New<TQuorvelInventoryItemCollection>(this, TQuorvelInventoryItemTemplate::StaticClass())),
      FGroups(New<TQuorvelInventoryCustomCollection>(this, TQuorvelInventoryGroup::StaticClass())),
      FManufacturers(New<TQuorvelInventoryCustomCollection>(this, TQuorvelInventoryManufacturer::StaticClass())),
      FCollectedItems(New<TQuorvelInventoryCollectablesCollection>(this)),
      FVisualItems(New<TQuorvelInventoryVisualItemCollection>(this)) {}

// Pending references are dropped first, so no setter runs into freed entries. FManufacturers is
// nil from here on, and FindManufacturer answers nil.
void TQuorvelInventory::BeforeDestruction() {
  TComponent::BeforeDestruction();
  TMonitorGuard lock(this);
  FLateResolveList.clear();
  // Manufacturers first: their processes send their last events while the rest still exists.
  FreeQuietlyAndNil(FManufacturers, "manufacturers");
  FreeDetachedManufacturers();
}

// Detached manufacturers whose monitor this thread does not hold are freed. Those whose own
// operation runs below this call stay detached and are emptied instead.
void TQuorvelInventory::FreeDetachedManufacturers() {
  std::vector<TCollectionItem*> manufacturers;
  std::erase_if(FDetached, [&](TCollectionItem* item) {
    // One whose own operation runs below (a handler cleared the inventory) is emptied instead.
    if (!dynamic_cast<TQuorvelInventoryManufacturer*>(item) || TMonitor::IsHeldByCurrentThread(item)) return false;
    manufacturers.push_back(item);
    return true;
  });
  for (TCollectionItem* item : manufacturers) FreeQuietly(item, "removed manufacturer");
  for (TCollectionItem* item : FDetached)
    if (auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(item)) m->Empty();
}

// Under TOwnRemoval, so EntryLeaving does not unlink references for each entry as whole
// collections go. Collected items go before the templates they name.
TQuorvelInventory::~TQuorvelInventory() {
  TOwnRemoval own(this);
  FreeQuietly(FCollectedItems, "collected items");
  FreeQuietly(FItemTemplates, "item templates");
  FreeQuietly(FGroups, "groups");
  FreeQuietly(FVisualItems, "visual items");
  for (TCollectionItem* item : FDetached) FreeQuietly(item, "removed inventory entry");
  for (TImageList* list : FImageLists) FreeQuietly(list, "image list");
}

std::string TQuorvelInventory::GetCurrentLanguageName() const { return LanguageIdToCode(FLanguage); }

TQuorvelInventoryItemTemplate* TQuorvelInventory::AddItemTemplate(const std::string& ATemplateId) {
  TMonitorGuard lock(this);
  // Nil when a handler of the adding freed the new entry; the Id is then not set.
  auto* t = FItemTemplates->AddItem<TQuorvelInventoryItemTemplate>();
  if (t) t->SetId(ATemplateId);
  return t;
}

TQuorvelInventoryGroup* TQuorvelInventory::AddGroup(const std::string& AGroupId) {
  TMonitorGuard lock(this);
  auto* g = FGroups->AddItem<TQuorvelInventoryGroup>();
  if (g) g->SetId(AGroupId);
  return g;
}

TQuorvelInventoryManufacturer* TQuorvelInventory::AddManufacturer(const std::string& AManId) {
  TMonitorGuard lock(this);
  auto* m = FManufacturers->AddItem<TQuorvelInventoryManufacturer>();
  if (m) m->SetId(AManId);
  return m;
}

namespace {
// A linear search in collection order. With duplicate Ids the first match wins.
template <class T>
T* FindById(const TCollection* ACollection, const std::string& AId) {
  for (TCollectionItem* item : ACollection->ItemList())
    if (auto* t = static_cast<T*>(item); t->Id() == AId) return t;
  return nullptr;
}
}  // namespace

TQuorvelInventoryItemTemplate* TQuorvelInventory::FindItemTemplate(const std::string& ATemplateId) const {
  TMonitorGuard lock(this);
  return FindById<TQuorvelInventoryItemTemplate>(FItemTemplates, ATemplateId);
}

TQuorvelInventoryGroup* TQuorvelInventory::FindGroup(const std::string& AGroupId) const {
  TMonitorGuard lock(this);
  return FindById<TQuorvelInventoryGroup>(FGroups, AGroupId);
}

TQuorvelInventoryManufacturer* TQuorvelInventory::FindManufacturer(const std::string& AId) const {
  TMonitorGuard lock(this);
  // FManufacturers is nil once BeforeDestruction has run.
  return FManufacturers ? FindById<TQuorvelInventoryManufacturer>(FManufacturers, AId) : nullptr;
}

// Matches the item's own Id, which Collect sets to the template's Id. Matching is not by template
// pointer.
TQuorvelCollectables TQuorvelInventory::FindCollectedItems(const std::string& AId) const {
  TMonitorGuard lock(this);
  TQuorvelCollectables result;
  for (TQuorvelInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->Id() == AId) result.push_back(item);
  return result;
}

TQuorvelCollectables TQuorvelInventory::FindCollectedItems(const TQuorvelInventoryItemTemplate* ATemplate) const {
  TMonitorGuard lock(this);
  TQuorvelCollectables result;
  for (TQuorvelInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->Template() == ATemplate) result.push_back(item);
  return result;
}

TQuorvelInventoryCollectable* TQuorvelInventory::FindFirstCollectedItem(const std::string& AId) const {
  const TQuorvelCollectables items = FindCollectedItems(AId);
  return items.empty() ? nullptr : items.front();
}

TQuorvelInventoryCollectable* TQuorvelInventory::FindFirstCollectedItem(
    const TQuorvelInventoryItemTemplate* ATemplate) const {
  const TQuorvelCollectables items = FindCollectedItems(ATemplate);
  return items.empty() ? nullptr : items.front();
}

// Unlinked under TOwnRemoval and parked in FDetached. ReleaseDetached then frees it if nothing
// refers to it.
void TQuorvelInventory::Detach(TCollectionItem* AItem) {
  {
    TOwnRemoval own(this);
    AItem->SetCollection(nullptr);
  }
  FDetached.push_back(AItem);
  ReleaseDetached();
}

// Collects every template and group reference from the live entries, the detached entries and the
// collected items. It frees the first detached entry that is not referenced, and repeats. If
// detached A is named only as detached B's upgrade item, one pass frees B and the next frees A. A
// detached manufacturer stays while it has processes.
void TQuorvelInventory::ReleaseDetached() {
  // References still to be resolved after streaming may point at any entry.
  if (!FLateResolveList.empty()) return;
  for (bool freed = true; freed;) {
    freed = false;
    std::vector<const TObject*> used;
    auto templateRefs = [&](TCollectionItem* AItem) {
      if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(AItem)) {
        used.push_back(t->GetGroup());
        used.push_back(t->GetUpgradeItem());
        used.push_back(t->GetDowngradeItem());
        for (int i = 0; i < t->Dependency()->Count(); ++i) used.push_back(t->Dependency()->Items(i)->Template());
      } else if (auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(AItem)) {
        m->CollectTemplatesInUse(used);
      }
    };
    for (TCollectionItem* item : FItemTemplates->ItemList()) templateRefs(item);
    if (FManufacturers)
      for (TCollectionItem* item : FManufacturers->ItemList()) templateRefs(item);
    for (TCollectionItem* item : FDetached) templateRefs(item);
    for (TQuorvelInventoryCollectable* item : FCollectedItems->ToArray()) used.push_back(item->Template());
    // Sorted for the binary_search below. Detached groups are found through the templates'
    // GetGroup.
    std::sort(used.begin(), used.end());
    for (auto it = FDetached.begin(); it != FDetached.end();) {
      TCollectionItem* item = *it;
      auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(item);
      // A removed manufacturer's processes run to their end; an entry whose own operation runs
      // on this thread (a handler removed it) is not freed under that operation.
      const bool inUse = TMonitor::IsHeldByCurrentThread(item) ||
                         (m ? m->ProcessCount() > 0 : std::binary_search(used.begin(), used.end(), item));
      if (inUse) {
        ++it;
        continue;
      }
      it = FDetached.erase(it);
      FreeQuietly(item, "removed inventory entry");
      freed = true;  // what it referred to may be free now
      break;
    }
  }
}

// Nil entries are skipped. The first item not held raises, naming its Id.
void TQuorvelInventory::RequireCollected(const TQuorvelCollectables& AItemList) const {
  TMonitorGuard lock(this);
  for (TQuorvelInventoryCollectable* item : AItemList)
    if (item && !IsHeld(item)) throw Exception(Format("item \"%s\" is not held by the inventory", {item->Id()}));
}

// An item in the collection that is on its way out (TLeave) already counts as not held.
bool TQuorvelInventory::IsHeld(const TQuorvelInventoryCollectable* AItem) const {
  return AItem && AItem->GetCollection() == FCollectedItems && !IsLeaving(AItem);
}

bool TQuorvelInventory::IsLeaving(const TObject* AEntry) const {
  return std::find(FLeaving.begin(), FLeaving.end(), AEntry) != FLeaving.end();
}

// Marks an entry as on its way out for a scope.
struct TQuorvelInventory::TLeave {
  // Pushed as a list, not a set, so the same entry may be marked twice in nested scopes. The
  // destructor removes one mark.
  TLeave(TQuorvelInventory* AInventory, const TObject* AEntry) : Inventory(AInventory), Entry(AEntry) {
    Inventory->FLeaving.push_back(Entry);
  }
  ~TLeave() {
    if (!Inventory) return;  // freed by a handler meanwhile
    auto& list = Inventory->FLeaving;
    list.erase(std::find(list.begin(), list.end(), Entry));
  }
  TLeave(const TLeave&) = delete;
  TLeave& operator=(const TLeave&) = delete;
  TWatched<TQuorvelInventory> Inventory;
  const TObject* Entry;
};

// cnRemoved is sent while the item is marked as leaving, so handlers see it as not held. It
// answers true only if the inventory survived and the item is still at its ID in the collection. A
// handler that took, moved or freed the item makes it false.
bool TQuorvelInventory::NotifyLeaving(const TQuorvelHeldItem& AItem) {
  const TWatched<TQuorvelInventory> self(this);
  {
    TLeave leave(this, AItem.Item);
    ItemNotify(AItem.Item, cnRemoved);
  }
  // A handler that freed the inventory freed its items with it.
  return self && FCollectedItems->FindItemID(AItem.ID) == AItem.Item;
}

// Inventory and ID are filled only for an item its inventory holds. Any other item's snapshot is
// never StillHeld.
TQuorvelHeldItem TQuorvelHeldItem::Of(TQuorvelInventoryCollectable* AItem) {
  TQuorvelHeldItem held;
  held.Item = AItem;
  if (TQuorvelInventory* inventory = AItem ? AItem->Inventory() : nullptr; inventory && inventory->IsHeld(AItem)) {
    held.Inventory = inventory;
    held.ID = AItem->GetID();
  }
  return held;
}

std::vector<TQuorvelHeldItem> TQuorvelHeldItem::Of(const TQuorvelCollectables& AItems) {
  std::vector<TQuorvelHeldItem> result;
  result.reserve(AItems.size());
  for (TQuorvelInventoryCollectable* item : AItems) result.push_back(Of(item));
  return result;
}

bool TQuorvelHeldItem::StillHeld() const {
  // IDs are never reused within a collection: an item made where a freed one was differs.
  return Inventory && Inventory->CollectedItems()->FindItemID(ID) == Item && !Inventory->IsLeaving(Item);
}

void TQuorvelInventory::RemoveItemTemplate(const std::string& ATemplateId) {
  if (TQuorvelInventoryItemTemplate* t = FindItemTemplate(ATemplateId)) RemoveItemTemplate(t);
}

// Drops all its items, takes it out of every manufacturer list and every template's dependencies,
// then detaches it. Upgrade and downgrade references to it stay, and they keep it in FDetached
// until they let go.
void TQuorvelInventory::RemoveItemTemplate(TQuorvelInventoryItemTemplate* ATemplate) {
  TMonitorGuard lock(this);
  // One being freed (a handler of its free removes it) leaves by that free.
  if (!ATemplate || ATemplate->GetCollection() != FItemTemplates || IsLeaving(ATemplate) || ATemplate->IsBeingFreed())
    return;
  // A handler of the drops may free it through its collection: then the free unlinked it.
  TWatched<TQuorvelInventoryItemTemplate> alive(ATemplate);
  {
    // Held, so that no clearing of the inventory by a handler of the drops frees it under us;
    // leaving, so that none collects it again or removes it twice.
    TMonitorGuard hold(ATemplate);
    const TWatched<TQuorvelInventory> self(this);
    TLeave leave(this, ATemplate);
    // Drops every item, not just one. While TLeave marks the template, IsCollectable answers
    // NotFound for it.
    DropCollectedItem(ATemplate, true);
    // Replaced, cleared or freed, or the inventory freed with all it held.
    if (!self || !alive || ATemplate->GetCollection() != FItemTemplates) return;
    ForgetTemplate(ATemplate);
  }
  Detach(ATemplate);
}

// Removes the template from manufacturer ingredients, results and dependencies and from every
// template's dependencies. The pointer fields are left to the callers.
void TQuorvelInventory::ForgetTemplate(TQuorvelInventoryItemTemplate* ATemplate) {
  if (FManufacturers)
    for (TCollectionItem* item : FManufacturers->ItemList()) {
      auto* m = static_cast<TQuorvelInventoryManufacturer*>(item);
      m->RemoveIngredient(ATemplate);
      m->RemoveResultItem(ATemplate);
      m->RemoveDependency(ATemplate);
    }
  for (TCollectionItem* item : FItemTemplates->ItemList())
    static_cast<TQuorvelInventoryItemTemplate*>(item)->RemoveDependency(ATemplate);
}

// Handles extractions not made by the inventory's own code, such as a free or a move through the
// collection. A template has its items dropped and is removed from the lists. Every pointer to it
// is then cleared, since the inventory cannot keep it detached. A group is cleared from every live
// and detached template.
void TQuorvelInventory::EntryLeaving(TCollectionItem* AItem) {
  if (FOwnRemoval > 0) return;
  TMonitorGuard lock(this);
  if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(AItem)) {
    // At cnExtracting the entry is still in the collection. One already moved elsewhere is not
    // this inventory's to unlink.
    if (AItem->GetCollection() != FItemTemplates) return;
    // Freed, the references to it are clear already and its items dropped; moved, it is
    // unlinked here. Either way the inventory cannot keep it as it keeps a removed one, so
    // what would have kept it (upgrade and downgrade items, processes' items) lets go too.
    const TWatched<TQuorvelInventory> self(this);
    const TWatched<TQuorvelInventoryItemTemplate> alive(t);
    TLeave leave(this, t);
    DropCollectedItem(t, true);
    // A handler of the drops may free the inventory (and its entries with it) or the template,
    // whose free clears the references to it.
    if (!self || !alive) return;
    ForgetTemplate(t);
    MapAllTemplateReferences([t](TQuorvelInventoryItemTemplate* r) { return r == t ? nullptr : r; });
  } else if (auto* g = dynamic_cast<TQuorvelInventoryGroup*>(AItem)) {
    if (AItem->GetCollection() != FGroups) return;
    const TCollectionItemList lists[] = {FItemTemplates->ItemList(), FDetached};
    for (const TCollectionItemList& entries : lists)
      for (TCollectionItem* entry : entries)
        if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(entry); t && t->FGroup == g) t->FGroup = nullptr;
  }
}

// Ignored while ReplaceEntries copies, because it remaps all references once the copies are in. A
// collectable's template becomes this inventory's template of the same Id, or nil if there is
// none.
void TQuorvelInventory::EntryArrived(TCollectionItem* AItem) {
  if (FCopyingEntries) return;
  TMonitorGuard lock(this);
  // Moved in from another inventory, which may be freed first: it names this one's entries.
  if (auto* c = dynamic_cast<TQuorvelInventoryCollectable*>(AItem)) {
    if (c->FTemplate) c->FTemplate = OwnEntry(c->FTemplate.get());
  } else if (auto* entry = dynamic_cast<TQuorvelInventoryCustomItem*>(AItem)) {
    AdoptCopy(entry);
  }
}

void TQuorvelInventory::RemoveGroup(const std::string& AGroupId) {
  if (TQuorvelInventoryGroup* g = FindGroup(AGroupId)) RemoveGroup(g);
}

// The templates' group is cleared through SetGroup before detaching. Detached templates keep
// theirs, which keeps the group detached until they are freed.
void TQuorvelInventory::RemoveGroup(TQuorvelInventoryGroup* AGroup) {
  TMonitorGuard lock(this);
  if (!AGroup || AGroup->GetCollection() != FGroups || AGroup->IsBeingFreed()) return;
  for (TCollectionItem* item : FItemTemplates->ItemList())
    if (auto* t = static_cast<TQuorvelInventoryItemTemplate*>(item); t->GetGroup() == AGroup) t->SetGroup(nullptr);
  Detach(AGroup);
}

void TQuorvelInventory::RemoveManufacturer(const std::string& AManId) {
  if (TQuorvelInventoryManufacturer* m = FindManufacturer(AManId)) RemoveManufacturer(m);
}

void TQuorvelInventory::RemoveManufacturer(TQuorvelInventoryManufacturer* AMan) {
  TMonitorGuard lock(this);
  if (!AMan || AMan->GetCollection() != FManufacturers || AMan->IsBeingFreed()) return;
  Detach(AMan);
}

TQuorvelInventoryCollectState TQuorvelInventory::IsCollectable(const std::string& ATemplateId, uint32_t ACount) {
  return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

// The checks run in order, and the first that fails decides: NotFound, Disabled, QuantityExceeded,
// then Missing. A group limit of 0 means the template's limit alone; otherwise the smaller of the
// two applies. Group 10 with template 4 gives 4, and group 5 with template 0 gives 0, which is no
// limit. The count asked for is not weighed here: only what is already held is compared with the
// limit.
TQuorvelInventoryCollectState TQuorvelInventory::IsCollectable(TQuorvelInventoryItemTemplate* ATemplate, uint32_t) {
  using S = TQuorvelInventoryCollectState;
  TMonitorGuard lock(this);
  // Only its own templates: an item must not outlive the template it names.
  if (!ATemplate || ATemplate->GetCollection() != FItemTemplates || IsLeaving(ATemplate) || ATemplate->IsBeingFreed())
    return S::NotFound;
  TQuorvelInventoryGroup* group = ATemplate->GetGroup();
  if (!ATemplate->Enabled() || (group && !group->Enabled())) return S::Disabled;
  const int32_t groupLimit = group ? group->MaxQuantity() : 0;
  const int32_t limit = groupLimit != 0 ? std::min(groupLimit, ATemplate->MaxQuantity()) : ATemplate->MaxQuantity();
  int64_t held = 0;
  if (ATemplate->IsPooled()) {
    if (TQuorvelInventoryCollectable* first = FirstHeldItem(ATemplate)) held = first->Quantity();
  } else {
    held = HeldQuantity(this, ATemplate);
  }
  if (limit > 0 && held >= limit) return S::QuantityExceeded;
  if (!DependenciesHeld(this, ATemplate->Dependency())) return S::Missing;
  return S::Allowed;
}

TQuorvelInventoryCollectable* TQuorvelInventory::Collect(const std::string& ATemplateId) {
  TQuorvelInventoryCollectState state;
  return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TQuorvelInventoryCollectable* TQuorvelInventory::Collect(TQuorvelInventoryItemTemplate* ATemplate,
                                                         TQuorvelInventoryCollectState& AState) {
  return Collect(ATemplate, 1, AState);
}

// A pooled template grows its first held item. Otherwise a new item takes the template, Id,
// quantity and weight, and is announced with cnAdded. Nil comes with NotFound, a refusal state, or
// a new item a handler dropped or freed.
TQuorvelInventoryCollectable* TQuorvelInventory::Collect(TQuorvelInventoryItemTemplate* ATemplate, uint32_t ACount,
                                                         TQuorvelInventoryCollectState& AState) {
  using S = TQuorvelInventoryCollectState;
  TMonitorGuard lock(this);
  AState = S::None;
  if (!ATemplate) {
    AState = S::NotFound;
    return nullptr;
  }
  AState = IsCollectable(ATemplate, ACount);
  if (AState != S::Allowed) return nullptr;
  TQuorvelInventoryCollectable* item = ATemplate->IsPooled() ? FirstHeldItem(ATemplate) : nullptr;
  // More than an item's quantity can hold is refused, not wrapped round.
  if (int64_t(item ? item->Quantity() : 0) + ACount > std::numeric_limits<int32_t>::max()) {
    AState = S::QuantityExceeded;
    return nullptr;
  }
  AState = S::Collected;
  if (item) {
    item->SetQuantity(item->Quantity() + int32_t(ACount));
    return item;
  }
  item = FCollectedItems->AddItem<TQuorvelInventoryCollectable>();
  if (!item) return nullptr;  // a handler of its adding freed it
  item->SetTemplate(ATemplate);
  item->SetId(ATemplate->Id());
  item->SetQuantity(int32_t(ACount));
  item->SetWeight(ATemplate->Weight());
  const TQuorvelHeldItem added = TQuorvelHeldItem::Of(item);
  ItemNotify(item, cnAdded);
  // Collected, but a handler may have dropped it again.
  return added.StillHeld() ? item : nullptr;
}

// Items on their way out are skipped, so a pooled item being dropped is not grown or counted.
TQuorvelInventoryCollectable* TQuorvelInventory::FirstHeldItem(const TQuorvelInventoryItemTemplate* ATemplate) const {
  for (TCollectionItem* entry : FCollectedItems->ItemList())
    if (auto* item = static_cast<TQuorvelInventoryCollectable*>(entry); item->Template() == ATemplate && !IsLeaving(item))
      return item;
  return nullptr;
}

void TQuorvelInventory::ItemNotify(TQuorvelInventoryCollectable* AItem, TCollectionNotification AAction) {
  if (OnItemNotify) OnItemNotify(this, AItem, AAction);
}

// Handlers run while the item is still in the collection. It is unlinked and freed only if
// NotifyLeaving finds it still there.
void TQuorvelInventory::Drop(TQuorvelInventoryCollectable* AItem) {
  // Nothing in the inventory refers to a collected item: it goes once its handlers returned,
  // unless they took it already.
  if (!NotifyLeaving(TQuorvelHeldItem::Of(AItem))) return;
  AItem->SetCollection(nullptr);
  FreeQuietly(AItem, "dropped item");
}

void TQuorvelInventory::DropCollectedItem(const std::string& AItem, bool ADropAll) {
  if (TQuorvelInventoryItemTemplate* t = FindItemTemplate(AItem)) DropCollectedItem(t, ADropAll);
}

// For a pooled item, any count other than -1 is taken off. 5 less 2 leaves 3, with cnExtracted. 5
// less 7 reaches 0 and drops the item. A non-pooled item, or the count -1, drops the whole item.
void TQuorvelInventory::DropCollectedItem(TQuorvelInventoryCollectable* AItem, int32_t ACount) {
  TMonitorGuard lock(this);
  if (!IsHeld(AItem)) return;
  if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
    // A negative count other than -1 adds, up to the largest quantity; an item dropped for
    // having none left is told of with 0, never with less.
    AItem->SetQuantity(std::max(SaturatedQuantity(AItem->Quantity(), -int64_t(ACount)), 0));
    if (AItem->Quantity() <= 0) Drop(AItem);
    else ItemNotify(AItem, cnExtracted);
    return;
  }
  Drop(AItem);
}

// Snapshots are taken before any handler runs. Without ADropAll only the first item that is still
// held goes.
void TQuorvelInventory::DropCollectedItem(TQuorvelInventoryItemTemplate* ATemplate, bool ADropAll) {
  TMonitorGuard lock(this);
  for (const TQuorvelHeldItem& item : TQuorvelHeldItem::Of(FindCollectedItems(ATemplate))) {
    // Handlers of the drops before may have dropped, consumed or freed it.
    if (!item.StillHeld()) continue;
    Drop(item.Item);
    if (!ADropAll) break;
  }
}

// The first enabled manufacturer, in collection order, whose Verify passes.
TQuorvelInventoryManufacturer* TQuorvelInventory::GetSuitableManufacturer(const TQuorvelCollectables& AItemList) {
  TMonitorGuard lock(this);
  for (TCollectionItem* item : FManufacturers->ItemList())
    if (auto* m = static_cast<TQuorvelInventoryManufacturer*>(item); m->Enabled() && m->Verify(AItemList)) return m;
  return nullptr;
}

std::vector<TQuorvelInventoryManufacturer*> TQuorvelInventory::GetSuitableManufacturers(
    const TQuorvelCollectables& AItemList) {
  TMonitorGuard lock(this);
  std::vector<TQuorvelInventoryManufacturer*> result;
  for (TCollectionItem* item : FManufacturers->ItemList())
    if (auto* m = static_cast<TQuorvelInventoryManufacturer*>(item); m->Enabled() && m->Verify(AItemList))
      result.push_back(m);
  return result;
}

TQuorvelInventoryManufacturingProcess* TQuorvelInventory::Manufacture(const TQuorvelCollectables& AItemList) {
  TQuorvelInventoryManufacturer* m = GetSuitableManufacturer(AItemList);
  return m ? DoManufacture(m, AItemList) : nullptr;
}

// Enabled and Verify are not checked here, since GetSuitableManufacturer already did. Start still
// requires the items to be held.
TQuorvelInventoryManufacturingProcess* TQuorvelInventory::DoManufacture(TQuorvelInventoryManufacturer* AManufacturer,
                                                                       const TQuorvelCollectables& AItemList) {
  if (!AManufacturer || AItemList.empty()) return nullptr;
  return AManufacturer->Start(AItemList);
}

TQuorvelInventoryManufacturingProcess* TQuorvelInventory::Manufacture(TQuorvelInventoryManufacturer* AManufacturer,
                                                                     const TQuorvelCollectables& AItemList) {
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
    return nullptr;
  return AManufacturer->Start(AItemList);
}

// Uses the manufacturer "<template Id>-Upgrade" or "-Downgrade", so template "Sword" gives
// "Sword-Upgrade". It is created on first use, with the template as its one ingredient and the
// target as its one result. An existing one is used as it stands.
TQuorvelInventoryManufacturingProcess* TQuorvelInventory::Grade(TQuorvelInventoryCollectable* AItem, bool AUp) {
  if (!AItem || !(AUp ? AItem->IsUpgradable() : AItem->IsDowngradable())) return nullptr;
  TMonitorGuard lock(this);
  RequireCollected({AItem});
  TQuorvelInventoryItemTemplate* source = AItem->Template();
  // Source is not nil, because the upgrade and downgrade tests above require a template.
  const std::string id = source->Id() + (AUp ? "-Upgrade" : "-Downgrade");
  TQuorvelInventoryManufacturer* m = FindManufacturer(id);
  if (!m) {
    m = AddManufacturer(id);
    if (!m) throw Exception("failed to start " + id + " - the new manufacturer was freed while it was added");
    m->SetKind(AUp ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
    m->AddIngredient(source, 1);
    m->AddResultItem(AUp ? source->GetUpgradeItem() : source->GetDowngradeItem(), 1);
  }
  return m->Start({AItem});
}

TQuorvelInventoryManufacturingProcess* TQuorvelInventory::Upgrade(TQuorvelInventoryCollectable* AItem) {
  return Grade(AItem, true);
}

TQuorvelInventoryManufacturingProcess* TQuorvelInventory::Downgrade(TQuorvelInventoryCollectable* AItem) {
  return Grade(AItem, false);
}

// A nil source or the collection itself goes to the plain Assign. Otherwise the copies are added
// first while EntryArrived stays quiet. The old entries are detached, the copies are adopted into
// this inventory, and references to the replaced templates or groups are remapped by Id. Then
// unused entries are freed.
void TQuorvelInventory::ReplaceEntries(TCollection* ADest, TCollection* ASource) {
  if (!ASource || ASource == ADest) {
    ADest->Assign(ASource);  // nil raises the framework's assign error
    return;
  }
  TMonitorGuard lock(this);
  // The copies come first: the source may hold entries that refer to those replaced. Their
  // references are taken over once all are in and the replaced ones out, so that they name the
  // copies (also those later in the source) and not the entries they replace.
  const std::vector<TCollectionItem*> old = ADest->ItemList();
  ADest->BeginUpdate();
  auto end = Finally([&] { ADest->EndUpdate(); });
  {
    FCopyingEntries = true;
    auto copied = Finally([&] { FCopyingEntries = false; });
    for (TCollectionItem* item : ASource->ItemList()) {
      TCollectionItem* copy = ADest->Add();
      if (!copy) break;  // a handler of its adding freed it
      copy->Assign(item);
    }
  }
  {
    TOwnRemoval own(this);
    for (TCollectionItem* item : old) {
      // An entry being freed leaves its collection through that free, not through FDetached.
      if (item->IsBeingFreed()) continue;  // it leaves by that free
      item->SetCollection(nullptr);
      FDetached.push_back(item);
    }
  }
  for (TCollectionItem* item : ADest->ItemList())
    if (auto* entry = dynamic_cast<TQuorvelInventoryCustomItem*>(item)) AdoptCopy(entry);
  // Sorted for RebindTemplates' binary_search. Every reference to an old template now names the
  // new template with its Id, or nil.
  if (ADest == FItemTemplates) {
    std::vector<TCollectionItem*> sorted = old;
    std::sort(sorted.begin(), sorted.end());
    RebindTemplates(sorted);
  }
  // Templates name their group by Id (so does the file): after the groups are replaced they
  // name the inventory's group of that Id, or none, not the group that is gone.
  if (ADest == FGroups)
    for (TCollectionItem* item : FItemTemplates->ItemList()) {
      auto* t = static_cast<TQuorvelInventoryItemTemplate*>(item);
      if (t->FGroup && std::find(old.begin(), old.end(), t->FGroup) != old.end()) t->FGroup = FindGroup(t->FGroup->Id());
    }
  ReleaseDetached();
}

// Nil and the detached entries count as this inventory's own, so references to them are kept as
// pointers.
bool TQuorvelInventory::IsOwnEntry(const TQuorvelInventoryCustomItem* AEntry) const {
  if (!AEntry || AEntry->Inventory() == this) return true;
  TMonitorGuard lock(this);
  return std::find(FDetached.begin(), FDetached.end(), AEntry) != FDetached.end();
}

// An entry of another inventory maps to this inventory's entry of the same Id, or to nil.
TQuorvelInventoryItemTemplate* TQuorvelInventory::OwnEntry(TQuorvelInventoryItemTemplate* AEntry) const {
  return IsOwnEntry(AEntry) ? AEntry : FindItemTemplate(AEntry->Id());
}

TQuorvelInventoryGroup* TQuorvelInventory::OwnEntry(TQuorvelInventoryGroup* AEntry) const {
  return IsOwnEntry(AEntry) ? AEntry : FindGroup(AEntry->Id());
}

namespace {
// Runs under the list's monitor, so the entries' template hooks cannot remove entries between the
// count and the index.
template <class F>
void MapIngredients(TQuorvelInventoryCustomIngredientList* AList, F AMap) {
  TMonitorGuard lock(AList);
  for (int i = 0; i < AList->Count(); ++i) AList->Items(i)->SetTemplate(AMap(AList->Items(i)->Template()));
}
}  // namespace

// Covers upgrade and downgrade items and the ingredient lists. With AProcessItems, the items
// inside processes are covered too. Groups are not mapped here.
template <class F>
void TQuorvelInventory::MapTemplateReferences(TCollectionItem* AEntry, F AMap, bool AProcessItems) {
  if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(AEntry)) {
    t->FUpgradeItem = AMap(t->FUpgradeItem);
    t->FDowngradeItem = AMap(t->FDowngradeItem);
    MapIngredients(t->FDependency, AMap);
  } else if (auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(AEntry)) {
    MapIngredients(m->Ingredients(), AMap);
    MapIngredients(m->Dependency(), AMap);
    MapIngredients(m->ResultItems(), AMap);
    if (AProcessItems)
      for (int i = 0; i < m->ProcessCount(); ++i)
        for (TQuorvelInventoryCollectable* c : m->Processes(i)->Collectables()->ToArray()) c->FTemplate = AMap(c->FTemplate);
  }
}

void TQuorvelInventory::AdoptIngredients(TQuorvelInventoryCustomIngredientList* AList) {
  if (AList) MapIngredients(AList, [this](TQuorvelInventoryItemTemplate* t) { return OwnEntry(t); });
}

// Skipped during ReplaceEntries' copying. The group and every template reference are pointed at
// this inventory's own entries.
void TQuorvelInventory::AdoptCopy(TQuorvelInventoryCustomItem* ACopy) {
  if (FCopyingEntries || !ACopy) return;
  TMonitorGuard lock(this);
  if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(ACopy)) t->FGroup = OwnEntry(t->FGroup);
  MapTemplateReferences(ACopy, [this](TQuorvelInventoryItemTemplate* t) { return OwnEntry(t); }, true);
}

void TQuorvelInventory::SetItemTemplates(TQuorvelInventoryItemCollection* AValue) { ReplaceEntries(FItemTemplates, AValue); }
void TQuorvelInventory::SetGroups(TQuorvelInventoryCustomCollection* AValue) { ReplaceEntries(FGroups, AValue); }
void TQuorvelInventory::SetManufacturers(TQuorvelInventoryCustomCollection* AValue) { ReplaceEntries(FManufacturers, AValue); }
void TQuorvelInventory::SetCollectedItems(TQuorvelInventoryCollectablesCollection* AValue) {
  ReplaceEntries(FCollectedItems, AValue);
}

// Manufacturers go first so their processes end while the templates exist. Items go before
// templates, and templates before groups. The visual items and image lists are reset last.
void TQuorvelInventory::Clear() {
  TMonitorGuard lock(this);
  // Pending references would point into the entries freed here.
  FLateResolveList.clear();
  ClearEntries(FManufacturers);
  FreeDetachedManufacturers();
  ClearEntries(FCollectedItems);
  ClearEntries(FItemTemplates);
  ClearEntries(FGroups);
  SetImageListsModified();
  FVisualItems->Clear();
  ReleaseDetached();
}

// An entry whose own operation runs on this thread is detached and emptied rather than freed under
// that operation. The rest go with the collection's Clear, under TOwnRemoval.
void TQuorvelInventory::ClearEntries(TCollection* ACollection) {
  // Items and manufacturers go first, templates and groups together: nothing is left to unlink.
  TOwnRemoval own(this);
  std::vector<TCollectionItem*> running;
  for (TCollectionItem* item : ACollection->ItemList())
    if (TMonitor::IsHeldByCurrentThread(item) && !item->IsBeingFreed()) running.push_back(item);
  for (TCollectionItem* item : running) {
    item->SetCollection(nullptr);
    FDetached.push_back(item);
    // Emptied: what it named is freed here.
    if (auto* m = dynamic_cast<TQuorvelInventoryManufacturer*>(item)) {
      m->Empty();
    } else if (auto* t = dynamic_cast<TQuorvelInventoryItemTemplate*>(item)) {
      t->FGroup = nullptr;
      t->FUpgradeItem = nullptr;
      t->FDowngradeItem = nullptr;
      t->FDependency->Clear();
    } else if (auto* c = dynamic_cast<TQuorvelInventoryCollectable*>(item)) {
      c->FTemplate = nullptr;
    }
  }
  ACollection->Clear();
}

// AOld must be sorted. Pointers that are not among the old templates are kept, and each old one is
// replaced by the current template with its Id.
void TQuorvelInventory::RebindTemplates(const std::vector<TCollectionItem*>& AOld) {
  MapAllTemplateReferences([&](TQuorvelInventoryItemTemplate* t) {
    if (!t || !std::binary_search(AOld.begin(), AOld.end(), static_cast<TCollectionItem*>(t))) return t;
    return FindItemTemplate(t->Id());
  });
}

// Reaches live and detached templates and manufacturers, the items inside processes, and the
// collected items.
template <class F>
void TQuorvelInventory::MapAllTemplateReferences(F AMap) {
  for (TCollectionItem* entry : FItemTemplates->ItemList()) MapTemplateReferences(entry, AMap, true);
  if (FManufacturers)
    for (TCollectionItem* entry : FManufacturers->ItemList()) MapTemplateReferences(entry, AMap, true);
  for (TCollectionItem* entry : FDetached) MapTemplateReferences(entry, AMap, true);
  for (TQuorvelInventoryCollectable* c : FCollectedItems->ToArray()) c->FTemplate = AMap(c->FTemplate);
}

// Records run only in LateResolve, which Loaded calls once streaming ends.
void TQuorvelInventory::AddToLateResolve(const TClass* AClass, const std::string& AId,
                                         std::function<void(TObject*)> ASetter) {
  TMonitorGuard lock(this);
  FLateResolveList.push_back({AClass, AId, std::move(ASetter)});
}

void TQuorvelInventory::Loaded() {
  TComponent::Loaded();
  LateResolve();
}

// Only group and template records are resolved. An Id with no entry leaves its reference unset.
// New records added by setters go to the fresh list, not this pass.
void TQuorvelInventory::LateResolve() {
  TMonitorGuard lock(this);
  // Taken first: a record applied once must not write into entries freed later.
  const std::vector<TLateResolve> records = std::exchange(FLateResolveList, {});
  for (const TLateResolve& r : records) {
    TObject* found = nullptr;
    if (r.Class == TQuorvelInventoryGroup::StaticClass()) found = FindGroup(r.ID);
    else if (r.Class == TQuorvelInventoryItemTemplate::StaticClass()) found = FindItemTemplate(r.ID);
    if (found) r.Setter(found);
  }
}

namespace {

// A form that holds one names its class.
void InitUtilsInventoryUnit() { RegisterClasses({TQuorvelInventory::StaticClass()}); }
// Unregisters the same class when the unit ends.
void FinUtilsInventoryUnit() { UnRegisterClasses({TQuorvelInventory::StaticClass()}); }
// Pairs the unit's name with the functions that register and unregister the inventory class.
const TUnitRegistration UtilsInventoryUnit{{"Quorvel.Utils.Inventory", {}, &InitUtilsInventoryUnit, &FinUtilsInventoryUnit}};

}  // namespace

}  // namespace quorvel
