// The inventory's XML file.
#include <charconv>
#include <cmath>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/FileNamed.h"
#include "framework/rtl/SysUtils.h"
#include "lib/game/GameText.h"
#include "lib/game/Inventory.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {

namespace {

// Makes a child element named AName of AParent, in AParent's own document; the child tags in this
// file are built through it.
TMz_XmlElement* Element(TMz_XmlElement* AParent, const char* AName) {
  return New<TMz_XmlElement>(AParent->document(), AParent, std::string(), std::string(AName));
}

// Typed attributes fall back to their default when absent or of another kind. A whole number
// beyond 32 bits raises Exception: it would be held wrapped round.
int32_t ReadInt(const TMz_XmlElement* ANode, const char* AName, int32_t ADefault) {
  if (!HasAttribute(ANode, AName)) return ADefault;
  int32_t value = ADefault;
  // A value of another kind makes ReadTypedWholeNumber report false, and ADefault comes back
  // instead of whatever it left in value.
  return ReadTypedWholeNumber(ANode->attribute_raw(AName), AName, value) ? value : ADefault;
}

// A quantity held or needed: never negative.
int32_t ReadQuantity(const TMz_XmlElement* ANode) {
  // An absent quantity counts as one. "-2" raises Exception quoting the raw text, while a value of
  // another kind also falls back to one.
  const int32_t quantity = ReadInt(ANode, "quantity", 1);
  if (quantity < 0) throw Exception(Format("quantity \"%s\" is out of range", {ANode->attribute_raw("quantity")}));
  return quantity;
}

// From the attribute's text, not its typed kind: the typing keeps "1E-6" and 3000000000 as text.
float ReadFloat(const TMz_XmlElement* ANode, const char* AName, float ADefault) {
  float value = ADefault;
  // value starts at ADefault, so an absent attribute returns it unchanged. Parsing follows the
  // node's format settings, which are en-US for documents built by BuildDocument.
  if (HasAttribute(ANode, AName)) ReadFloatNumber(ANode->attribute_raw(AName), AName, value, ANode->formatSettings());
  return value;
}

bool ReadBool(const TMz_XmlElement* ANode, const char* AName, bool ADefault) {
  TValue v;
  // An attribute that is absent or not typed as a Boolean gives ADefault; for "enabled" that is
  // false, for "is-pooled" true.
  if (!ANode->getAttribute(AName, v) || !v.IsBoolean()) return ADefault;
  return v.AsBoolean();
}

// "0.00": two decimals, decimal point, whatever the locale.
std::string TwoDecimals(float AValue) {
  // No digits for NaN and the infinities: the run-time's text, which reads back ("-nan" would
  // come back without its sign).
  if (!std::isfinite(AValue)) return FloatToStr(double(AValue));
  // The largest finite float has 39 integer digits, so 64 bytes hold the sign, digits, point and
  // two decimals.
  char buf[64];
  // Fixed with precision 2 rounds the exact value: 2.5f gives "2.50" and 7.126f gives "7.13".
  // to_chars writes no terminator, so r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, double(AValue), std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

void ParamsToXml(const TQuorvelInventoryParameters* AParams, TMz_XmlElement* AParent) {
  // An empty parameter map still writes an empty "params" element.
  TMz_XmlElement* params = Element(AParent, "params");
  for (const auto& pair : *AParams) {
    TMz_XmlElement* param = Element(params, "param");
    param->setAttribute_raw("id", pair.Key);
    // The document's en-US form: a float written under any locale reads back as a float.
    param->setValue(pair.Value);
  }
}

void ParamsFromXml(TQuorvelInventoryParameters* AParams, TMz_XmlElement* ANode) {
  // Cleared first, so an item without a "params" element ends with no parameters rather than
  // keeping old ones.
  AParams->Clear();
  if (!ANode || !ANode->nodes()) return;
  for (TMz_XmlElement* param : *ANode->nodes())
    if (param->name() == "param" && HasAttribute(param, "id")) AParams->AddOrSetValue(param->attribute_raw("id"), TypedValue(param));
}

template <class T>
void CollectionToXml(TCollection* ACollection, TMz_XmlElement* AParent) {
  // The collection's monitor is held for the whole walk, so other holders of it cannot add or
  // remove items mid-write. T must be the items' real class, because the cast is unchecked.
  TMonitorGuard lock(ACollection);
  for (TCollectionItem* item : ACollection->ItemList()) static_cast<T*>(item)->ToXml(AParent);
}

void CollectionFromXml(TCollection* ACollection, TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TMonitorGuard lock(ACollection);
  // Emptied before reading, so a missing section leaves the collection empty.
  ACollection->Clear();
  if (!ANode || !ANode->nodes()) return;
  for (TMz_XmlElement* child : *ANode->nodes()) {
    // Only element children become items and their tag name is not checked. Comments, data and
    // other node kinds are passed over.
    if (child->kind() != mzDefault) continue;
    auto* item = static_cast<TQuorvelInventoryCustomItem*>(ACollection->Add());
    if (!item) return;  // a handler of its adding freed it (or the collection)
    item->FromXml(child, ACache);
  }
}

}  // namespace

// --- entries -------------------------------------------------------------------------------

TMz_XmlElement* TQuorvelInventoryCustomItem::ToXml(TMz_XmlElement* AParent) {
  TMonitorGuard lock(this);
  // The tag is the item's identifier, so the element name records the item's kind, while "id"
  // carries its own id.
  TMz_XmlElement* node = New<TMz_XmlElement>(AParent->document(), AParent, std::string(), GetIdentifier());
  node->setAttribute_raw("id", FId);
  node->addAttribute("enabled", FEnabled);
  TMz_XmlElement* name = Element(node, "name");
  // The inventory's name form: entries straight under "name", no container of their own.
  FName->ToXml(std::string(), false, name);
  return node;
}

void TQuorvelInventoryCustomItem::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache*) {
  TMonitorGuard lock(this);
  // Reading the name only when a "name" element exists keeps the item's current names otherwise.
  FId = ANode->attribute_raw("id");
  FEnabled = ReadBool(ANode, "enabled", false);
  if (TMz_XmlElement* name = ANode->find("name")) FName->FromXml(name);
}

TMz_XmlElement* TQuorvelInventoryItem::ToXml(TMz_XmlElement* AParent) {
  // The base call takes and releases its own lock before this one is taken, so params follow the
  // base attributes and the name.
  TMz_XmlElement* node = TQuorvelInventoryCustomItem::ToXml(AParent);
  TMonitorGuard lock(this);
  ParamsToXml(FParameters, node);
  return node;
}

void TQuorvelInventoryItem::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TQuorvelInventoryCustomItem::FromXml(ANode, ACache);
  TMonitorGuard lock(this);
  // A null result from find is allowed, because ParamsFromXml then only clears.
  ParamsFromXml(FParameters, ANode->find("params"));
}

TMz_XmlElement* TQuorvelInventoryGroup::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelInventoryCustomItem::ToXml(AParent);
  TMonitorGuard lock(this);
  node->addAttribute("max-quantity", FMaxQuantity);
  // Written as two-decimal text, so 7.126 reads back as 7.13 and the value is not kept exactly.
  node->setAttribute_raw("max-weight", TwoDecimals(FMaxWeight));
  return node;
}

void TQuorvelInventoryGroup::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TQuorvelInventoryCustomItem::FromXml(ANode, ACache);
  TMonitorGuard lock(this);
  FMaxQuantity = ReadInt(ANode, "max-quantity", 0);
  FMaxWeight = ReadFloat(ANode, "max-weight", 0);
}

TMz_XmlElement* TQuorvelInventoryItemTemplate::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelInventoryItem::ToXml(AParent);
  TMonitorGuard lock(this);
  // Group, upgrade and downgrade are written as ids and only when set, so their absence on reading
  // means none.
  if (FGroup) node->setAttribute_raw("group", FGroup->Id());
  node->addAttribute("max-quantity", FMaxQuantity);
  node->addAttribute("weight", FWeight);
  node->addAttribute("max-weight", FMaxWeight);
  node->addAttribute("is-pooled", FIsPooled);
  if (FUpgradeItem) node->setAttribute_raw("upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem) node->setAttribute_raw("downgrade-item", FDowngradeItem->Id());
  node->addAttribute("image-index", FImageIndex);
  FDependency->ToXml(Element(node, "dependencies"));
  return node;
}

void TQuorvelInventoryItemTemplate::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TQuorvelInventoryItem::FromXml(ANode, ACache);
  TMonitorGuard lock(this);
  // While loading, the cache names the inventory being filled, which may be a trial copy rather
  // than the item's owner.
  TQuorvelInventory* inventory = ACache ? ACache->Inventory() : Inventory();
  if (const std::string group = ANode->attribute_raw("group"); !group.empty() && inventory)
    FGroup = inventory->FindGroup(group);
  // Defaults for absent attributes: no image (-1), no quantity limit of note (0), pooled.
  FImageIndex = ReadInt(ANode, "image-index", -1);
  FMaxQuantity = ReadInt(ANode, "max-quantity", 0);
  FIsPooled = ReadBool(ANode, "is-pooled", true);
  FMaxWeight = ReadFloat(ANode, "max-weight", 0);
  FWeight = ReadFloat(ANode, "weight", 0);
  if (TMz_XmlElement* deps = ANode->find("dependencies")) FDependency->FromXml(deps, ACache);
  // A template may name one that appears later in the file. When it is not found yet, the id is
  // queued in the cache and set by Resolve after every collection is read. With no cache, the
  // field keeps its value.
  for (const bool up : {true, false}) {
    const char* attr = up ? "upgrade-item" : "downgrade-item";
    if (!HasAttribute(ANode, attr)) continue;
    const std::string id = ANode->attribute_raw(attr);
    TQuorvelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(id) : nullptr;
    if (found) (up ? FUpgradeItem : FDowngradeItem) = found;
    else if (ACache) up ? ACache->AddUpgrade(this, id) : ACache->AddDowngrade(this, id);
  }
}

TMz_XmlElement* TQuorvelInventoryManufacturer::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelInventoryCustomItem::ToXml(AParent);
  TMonitorGuard lock(this);
  node->addAttribute("time-needed", FTimeNeeded);
  FResultItems->ToXml(Element(node, "results"));
  FDependency->ToXml(Element(node, "dependencies"));
  FIngredients->ToXml(Element(node, "ingredients"));
  return node;
}

void TQuorvelInventoryManufacturer::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TQuorvelInventoryCustomItem::FromXml(ANode, ACache);
  TMonitorGuard lock(this);
  // An absent time-needed gives 3000.
  FTimeNeeded = ReadInt(ANode, "time-needed", 3000);
  // The older single-result form.
  if (TMz_XmlElement* result = ANode->find("result"))
    if (TMz_XmlElement* in = result->find("in")) FResultItems->EntryFromXml(in, ACache);
  if (TMz_XmlElement* list = ANode->find("results")) FResultItems->FromXml(list, ACache);
  if (TMz_XmlElement* list = ANode->find("dependencies")) FDependency->FromXml(list, ACache);
  if (TMz_XmlElement* list = ANode->find("ingredients")) FIngredients->FromXml(list, ACache);
}

TMz_XmlElement* TQuorvelInventoryCollectable::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelInventoryItem::ToXml(AParent);
  TMonitorGuard lock(this);
  // The template id is always written, empty when there is none.
  node->setAttribute_raw("template", FTemplate ? FTemplate->Id() : std::string());
  node->addAttribute("quantity", FQuantity);
  node->addAttribute("weight", FWeight);
  return node;
}

void TQuorvelInventoryCollectable::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TQuorvelInventoryItem::FromXml(ANode, ACache);
  TMonitorGuard lock(this);
  TQuorvelInventory* inventory = ACache ? ACache->Inventory() : Inventory();
  const std::string id = ANode->attribute_raw("template");
  // Collectables are read last, so their templates are normally loaded already. The queued setter
  // captures a raw this and must run while the item still exists, as ReadDocument ensures by
  // resolving before it returns.
  FTemplate = inventory ? inventory->FindItemTemplate(id) : nullptr;
  if (!FTemplate && ACache) ACache->AddReference(id, [this](TQuorvelInventoryItemTemplate* t) { FTemplate = t; });
  // A negative quantity raises here, partway through loading, which is why LoadFromStream first
  // reads into a trial inventory.
  FQuantity = ReadQuantity(ANode);
  FWeight = ReadFloat(ANode, "weight", 0);
}

void TQuorvelInventoryCustomIngredientList::ToXml(TMz_XmlElement* AParent) const {
  TMonitorGuard lock(this);
  for (const auto& e : FItems) {
    TMz_XmlElement* in = Element(AParent, "in");
    if (e->Template()) in->setAttribute_raw("template", e->Template()->Id());
    in->addAttribute("quantity", e->Quantity());
  }
}

void TQuorvelInventoryCustomIngredientList::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TMonitorGuard lock(this);
  // Nothing is cleared: the entries read are added to those already listed.
  if (!ANode->nodes()) return;
  for (TMz_XmlElement* child : *ANode->nodes())
    if (child->kind() == mzDefault) EntryFromXml(child, ACache);
}

TQuorvelInventoryIngredient* TQuorvelInventoryCustomIngredientList::EntryFromXml(
    TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TMonitorGuard lock(this);
  // The quantity is read before Add is called, so a negative one raises before any entry is added.
  TQuorvelInventoryIngredient* entry = Add(nullptr, ReadQuantity(ANode));
  if (!HasAttribute(ANode, "template")) return entry;
  const std::string id = ANode->attribute_raw("template");
  // Without a cache there is no inventory to search, so outside loading the template stays unset.
  TQuorvelInventory* inventory = ACache ? ACache->Inventory() : nullptr;
  if (TQuorvelInventoryItemTemplate* t = inventory ? inventory->FindItemTemplate(id) : nullptr)
    entry->SetTemplate(t);
  else if (ACache)
    ACache->AddReference(id, [entry](TQuorvelInventoryItemTemplate* t) { entry->SetTemplate(t); });
  return entry;
}

// --- visual items --------------------------------------------------------------------------

namespace {
// These four tags are indexed in the same order as FResources, and the loops below rely on their
// count being four.
const char* const ResourceTags[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
}  // namespace

TMz_XmlElement* TQuorvelInventoryVisualItem::ToXml(TMz_XmlElement* AParent) {
  TMonitorGuard lock(this);
  TMz_XmlElement* node = Element(AParent, "view");
  node->setAttribute_raw("id", FName);
  for (int i = 0; i < 4; ++i) Element(node, ResourceTags[i])->setRawValue(FResources[size_t(i)]);
  return node;
}

void TQuorvelInventoryVisualItem::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache*) {
  TMonitorGuard lock(this);
  FName = ANode->attribute_raw("id");
  for (int i = 0; i < 4; ++i)
    if (TMz_XmlElement* child = ANode->find(ResourceTags[i])) FResources[size_t(i)] = child->getRawValue();
}

void TQuorvelInventoryVisualItemCollection::ToXml(TMz_XmlElement* AParent) {
  TMonitorGuard lock(this);
  for (TCollectionItem* item : ItemList()) static_cast<TQuorvelInventoryVisualItem*>(item)->ToXml(AParent);
}

void TQuorvelInventoryVisualItemCollection::FromXml(TMz_XmlElement* ANode, TQuorvelInventoryLoadingCache* ACache) {
  TMonitorGuard lock(this);
  // Cleared, then one view is made per element child, whatever its tag.
  Clear();
  if (!ANode->nodes()) return;
  for (TMz_XmlElement* child : *ANode->nodes())
    if (child->kind() == mzDefault) {
      auto* item = AddItem<TQuorvelInventoryVisualItem>();
      if (!item) return;  // a handler of its adding freed it (or this collection)
      item->FromXml(child, ACache);
    }
}

// --- loading cache -------------------------------------------------------------------------

void TQuorvelInventoryLoadingCache::AddReference(const std::string& AId,
                                                 std::function<void(TQuorvelInventoryItemTemplate*)> ASet) {
  // Setters are stored with their ids and run only in Resolve.
  FReferences.push_back({AId, std::move(ASet)});
}

void TQuorvelInventoryLoadingCache::AddUpgrade(TQuorvelInventoryItemTemplate* ATemplate, const std::string& AId) {
  // The template is held as a raw pointer until Resolve, so it must outlive the loading.
  FUpgrade.push_back({AId, [ATemplate](TQuorvelInventoryItemTemplate* t) { ATemplate->SetUpgradeItem(t); }});
}

void TQuorvelInventoryLoadingCache::AddDowngrade(TQuorvelInventoryItemTemplate* ATemplate, const std::string& AId) {
  FDowngrade.push_back({AId, [ATemplate](TQuorvelInventoryItemTemplate* t) { ATemplate->SetDowngradeItem(t); }});
}

void TQuorvelInventoryLoadingCache::Resolve() {
  TMonitorGuard lock(this);
  // References run first, then upgrades, then downgrades. An id still unknown leaves its setter
  // uncalled, and entries are kept, so a second Resolve applies them again.
  for (const std::vector<TEntry>* list : {&FReferences, &FUpgrade, &FDowngrade})
    for (const TEntry& e : *list)
      if (TQuorvelInventoryItemTemplate* t = FInventory->FindItemTemplate(e.Id)) e.Set(t);
}

// --- the inventory's file ------------------------------------------------------------------

void TQuorvelInventory::SaveToStream(TStream* AStream) {
  TMonitorGuard lock(this);
  // The document is built under the inventory's lock and freed when saving returns.
  TOwned<TMz_XmlDocument> document(BuildDocument());
  document->saveToStream(AStream, true);
}

void TQuorvelInventory::SaveToFile(const std::string& AFilename) {
  TMonitorGuard lock(this);
  TOwned<TMz_XmlDocument> document(BuildDocument());
  document->saveToFile(AFilename, true);
}

TMz_XmlDocument* TQuorvelInventory::BuildDocument() {
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  // en-US formatting makes floats use a decimal point, matching ReadFloat, which parses with the
  // document's settings.
  document->setFormat(TFormatSettings::Create("en-US"));
  // The root "xml" element of document kind carries version and encoding as the declaration, and
  // "inventory" becomes its only child.
  auto* header = New<TMz_XmlElement>(document.get(), nullptr, std::string(), std::string("xml"));
  header->setKind(mzDocument);
  document->setRoot(header);
  header->setAttribute_raw("version", "1.0");
  header->setAttribute_raw("encoding", "UTF-8");
  TMz_XmlElement* inventory = Element(header, "inventory");
  const size_t slash = FFileName.find_last_of('/');
  // A path read from a file is written back as read, even when empty. Otherwise it is FFileName's
  // directory with its slash: "data/inv/main.xml" gives "data/inv/", and a name without a slash
  // gives "".
  inventory->setAttribute_raw("path", FStoredPath   ? *FStoredPath
                                      : slash == std::string::npos ? std::string()
                                                                   : FFileName.substr(0, slash + 1));
  // The sections are written in the order ReadDocument reads them, with groups before the
  // templates that name them.
  FVisualItems->ToXml(Element(inventory, "visual_items"));
  CollectionToXml<TQuorvelInventoryGroup>(FGroups, Element(inventory, "groups"));
  CollectionToXml<TQuorvelInventoryItemTemplate>(FItemTemplates, Element(inventory, "templates"));
  CollectionToXml<TQuorvelInventoryManufacturer>(FManufacturers, Element(inventory, "manufacturers"));
  CollectionToXml<TQuorvelInventoryCollectable>(FCollectedItems, Element(inventory, "items"));
  // release hands the document to the caller, who frees it.
  return document.release();
}

void TQuorvelInventory::LoadFromStream(TStream* AStream) {
  // Text that is no inventory leaves this one as it was: a form written afterwards would
  // otherwise lose what it held.
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  document->loadFromStream(AStream);
  // The "inventory" element is looked for under the root declaration element, where BuildDocument
  // puts it.
  auto* root = dynamic_cast<TMz_XmlElement*>(document->root());
  TMz_XmlElement* inventory = root ? root->find("inventory") : nullptr;
  if (!inventory) throw Exception("missing \"inventory\" tag in xml");
  // Bad content deep in a well-formed file (a number that is none) is met only while reading:
  // read whole into a scratch inventory first, so that this one is emptied only for content
  // that reads.
  {
    TOwned<TQuorvelInventory> trial(New<TQuorvelInventory>(nullptr));
    // The trial has no owner and is freed at the block's end. Any exception it raises leaves this
    // inventory untouched. A file that reads is parsed twice.
    trial->ReadDocument(inventory);
  }
  ReadDocument(inventory);
}

void TQuorvelInventory::ReadDocument(TMz_XmlElement* AInventory) {
  // Emptied before reading, so sections missing from the file end empty.
  Clear();
  TMonitorGuard lock(this);
  // The cache is bound to this inventory and freed on return, after its deferred setters ran.
  TOwned<TQuorvelInventoryLoadingCache> cache(New<TQuorvelInventoryLoadingCache>(this));
  {
    const std::string path = AInventory->attribute_raw("path");
    // An empty path keeps the current FFileName, yet FStoredPath still becomes empty, so a later
    // save writes "" rather than a derived directory.
    if (!path.empty()) FFileName = path;
    FStoredPath = path;
    if (TMz_XmlElement* visuals = AInventory->find("visual_items")) FVisualItems->FromXml(visuals, cache.get());
    SetImageListsModified();
    CollectionFromXml(FGroups, AInventory->find("groups"), cache.get());
    CollectionFromXml(FItemTemplates, AInventory->find("templates"), cache.get());
    CollectionFromXml(FManufacturers, AInventory->find("manufacturers"), cache.get());
    CollectionFromXml(FCollectedItems, AInventory->find("items"), cache.get());
  }
  // Resolving after all sections lets forward references, such as an upgrade naming a later
  // template, find their target.
  cache->Resolve();
}

void TQuorvelInventory::LoadFromFile(const std::string& AFilename) {
  // The file is opened before FFileName changes, so a failure to open leaves the name as it was.
  TOwned<TFileStream> stream(New<TFileStream>(AFilename, fmOpenRead | fmShareDenyNone));
  const std::string oldFileName = FFileName;
  FFileName = AFilename;
  try {
    LoadFromStream(stream.get());
  } catch (Exception& e) {
    // On an Exception the previous name comes back and the error gains the file's name before
    // rethrowing.
    FFileName = oldFileName;
    // The reader sees only a stream.
    NameTheFile(e, AFilename);
    throw;
  }
}

TQuorvelInventory* TQuorvelInventory::Clone() {
  TMonitorGuard lock(this);
  TOwned<TBytesStream> stream(New<TBytesStream>());
  // Cloning goes through the XML form, so the copy gets, for instance, group max-weights rounded
  // to two decimals, and shares the source's owner.
  SaveToStream(stream.get());
  stream->SetPosition(0);
  TOwned<TQuorvelInventory> copy(New<TQuorvelInventory>(Owner()));
  copy->LoadFromStream(stream.get());
  return copy.release();
}

}  // namespace quorvel
