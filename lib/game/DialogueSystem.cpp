/*
 * Holds the dialogue model for form streaming and for play. A system owns a collection of
 * dialogues; each dialogue owns characters and a tree of items; each item owns child items and
 * events. Play moves through TQuorvelDialogue::StartItem, which stops the current item and starts
 * the next. Starting an item arms its display timer and runs its OnBegin events; its timeout runs
 * OnTimeout events and moves on by kind; Stop runs OnEnd events. Any user handler may free the
 * objects in play, so the play methods hold TWatched guards and return once one reads null. Texts
 * and event data are chosen per language from maps streamed as JSON defined properties.
 */
#include "lib/game/DialogueSystem.h"
#include "lib/game/GameText.h"

#include "framework/classes/Filer.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Timer.h"
#include "framework/io/Json.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Random.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/game/GeneratedNames.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelDialogueSystemCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueSystemCollection)
FW_CLASS_IMPL(TQuorvelDialogueCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueCollection)
FW_CLASS_IMPL(TQuorvelDialogueCustomCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueCustomCollection)
FW_CLASS_IMPL(TQuorvelDialogueItemCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueItemCollection)
FW_CLASS_IMPL(TQuorvelDialogueItemEventCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueItemEventCollection)
FW_CLASS_IMPL(TQuorvelDialogueCharacterCollection, "Quorvel.Utils.Dialogue.System")
FW_CLASS_NO_MEMBERS(TQuorvelDialogueCharacterCollection)
FW_CLASS_IMPL(TQuorvelDialogueCustomItem, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueParameterizedItem, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueParentItem, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueItemEvent, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueItem, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogue, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueCharacter, "Quorvel.Utils.Dialogue.System")
FW_CLASS_IMPL(TQuorvelDialogueSystem, "Quorvel.Utils.Dialogue.System")

// Published for form streaming. The maps travel as defined properties ("ParameterMap",
// "TextMap", "DataMap") and the variables name objects that live elsewhere, so the writer skips
// their published forms; the position travels as a defined property too.
void TQuorvelDialogueCustomItem::Register(ClassBuilder<TQuorvelDialogueCustomItem>& b) {
  b.Prop("Ident", &Self::Ident, &Self::SetIdent).Prop("Enabled", &Self::Enabled, &Self::SetEnabled);
}
void TQuorvelDialogueParameterizedItem::Register(ClassBuilder<TQuorvelDialogueParameterizedItem>& b) {
  // Parameters stays reachable through the published setter, but the form writes the map as its
  // ParameterMap defined property instead.
  b.Prop("Parameters", &Self::Parameters, [](Self* s, TQuorvelDialogueParameters* v) { s->SetParameters(v); });
  SetPropertyNotStored(&b.Class(), "Parameters");
}
void TQuorvelDialogueParentItem::Register(ClassBuilder<TQuorvelDialogueParentItem>& b) {
  b.Prop("Items", &Self::Items, &Self::SetItems);
}
void TQuorvelDialogueItemEvent::Register(ClassBuilder<TQuorvelDialogueItemEvent>& b) {
  // Data is a language map with no setter, streamed as DataMap. Kind, Trigger, Scope and
  // Iterations are the fields that steer Execute.
  b.Prop("OwnerEvent", &Self::OwnerEvent, &Self::SetOwnerEvent)
      .Prop("Kind", &Self::Kind, &Self::SetKind)
      .Prop("Trigger", &Self::Trigger, &Self::SetTrigger)
      .Prop("Scope", &Self::Scope, &Self::SetScope)
      .Prop("Data", &Self::Data)
      .Prop("Iterations", &Self::Iterations, &Self::SetIterations);
  SetPropertyNotStored(&b.Class(), "Data");
}
void TQuorvelDialogueItem::Register(ClassBuilder<TQuorvelDialogueItem>& b) {
  // The stored display name: the read fallbacks are not the item's own.
  b.Prop("Kind", &Self::Kind, &Self::SetKind)
      .Prop("DisplayName", &Self::StoredDisplayName, [](Self* s, std::string v) { s->SetDisplayName(v); })
      .Prop("Reference", &Self::Reference, &Self::SetReference)
      .Prop("DisplayTime", &Self::DisplayTime, &Self::SetDisplayTime)
      .Prop("Character", &Self::Character, [](Self* s, std::string v) { s->SetCharacter(v); })
      .Prop("Text", &Self::Text)
      .Prop("Events", [](const Self* s) { return s->Events(); });
  SetPropertyNotStored(&b.Class(), "Text");
}
void TQuorvelDialogue::Register(ClassBuilder<TQuorvelDialogue>& b) {
  b.Prop("Characters", [](const Self* s) { return s->Characters(); });
}
void TQuorvelDialogueCharacter::Register(ClassBuilder<TQuorvelDialogueCharacter>& b) {
  b.Prop("Name", &Self::Name, &Self::SetName);
}
void TQuorvelDialogueSystem::Register(ClassBuilder<TQuorvelDialogueSystem>& b) {
  // The eleven handlers are published as plain fields, so a form can bind them; AssignTo copies
  // each of the eleven to a copy.
  b.Prop("Id", &Self::Id, &Self::SetId)
      .Prop("Language", &Self::Language, &Self::SetLanguage)
      .Prop("Dialogues", &Self::Dialogues, &Self::SetDialogues)
      .Prop("Variables", &Self::Variables, [](Self* s, TQuorvelDialogueVariables* v) { s->SetVariables(v); })
      .PropField("OnBeginDialogueItemEvent", &Self::OnBeginDialogueItemEvent)
      .PropField("OnEndDialogueItemEvent", &Self::OnEndDialogueItemEvent)
      .PropField("OnBeginDialogueItem", &Self::OnBeginDialogueItem)
      .PropField("OnEndDialogueItem", &Self::OnEndDialogueItem)
      .PropField("OnStartDialogue", &Self::OnStartDialogue)
      .PropField("OnStopDialogue", &Self::OnStopDialogue)
      .PropField("OnPauseDialogue", &Self::OnPauseDialogue)
      .PropField("OnSkippedDialogue", &Self::OnSkippedDialogue)
      .PropField("OnSkipAvailability", &Self::OnSkipAvailability)
      .PropField("OnBeginItemTimeout", &Self::OnBeginItemTimeout)
      .PropField("OnEndItemTimeout", &Self::OnEndItemTimeout);
  SetPropertyNotStored(&b.Class(), "Variables");
}

namespace {

// A map's JSON text as a defined property: reading replaces the content; a text that is no
// JSON object leaves the map empty.
template <class Map>
void DefineMapProperty(TFiler* AFiler, const char* AName, Map* AMap) {
  AFiler->DefineProperty(
      AName,
      [AMap](TReader* r) {
        const std::string text = r->ReadString();
        AMap->Clear();
        TOwned<TJSONValue> value(TJSONObject::ParseJSONValue(text));
        if (auto* object = dynamic_cast<TJSONObject*>(value.get())) AMap->FromJSON(object);
      },
      [AMap](TWriter* w) {
        // ToJSON hands back a new object, which TOwned frees once its text is written.
        TOwned<TJSONObject> json(AMap->ToJSON());
        w->WriteString(json->ToJSON());
      },
      true);
}

}  // namespace

// A null source leaves the variables as they were. Otherwise the content is replaced, not merged,
// and a key seen twice keeps its last value.
void TQuorvelDialogueVariables::Assign(const TQuorvelDialogueVariables* ASource) {
  if (!ASource) return;
  Clear();
  for (const auto& pair : *ASource) AddOrSetValue(pair.Key, pair.Value);
}

// A null object or a name the class does not publish is silently ignored, so an event naming a
// missing property does nothing. An error from SetPropValue on a property that does exist still
// reaches the caller.
void SetObjectProperty(TObject* AObject, const std::string& AName, const TValue& AValue) {
  if (!AObject || !AObject->ClassType()->FindProperty(AName)) return;
  SetPropValue(AObject, AName, AValue);
}

// --- collections ---------------------------------------------------------------------------

void TQuorvelDialogueSystemCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // The base notification runs first. On adding, the item's current ident is recorded in FIdents,
  // and SetIdent records it again whenever it changes. On extracting, the entry is dropped, and a
  // dialogue item is first let go of as its dialogue's current item.
  TOwnedCollection::Notify(Item, Action);
  if (Action == cnAdded) {
    if (auto* item = dynamic_cast<TQuorvelDialogueCustomItem*>(Item)) FIdents.Set(Item, item->Ident());
  } else if (Action == cnExtracting) {
    FIdents.Forget(Item);
    if (auto* leaving = dynamic_cast<TQuorvelDialogueItem*>(Item)) LetGoOfCurrent(leaving);
  }
}

// Walks from the dialogue's current item up through its parents until it reaches the dialogue. If
// the leaving item lies on that chain, it is the current item or an ancestor of it, and the
// current item is cleared. Example: the current item is C, under B, under A; extracting B walks C,
// then B, matches, and clears it. Extracting an unrelated D walks C, B, A, reaches the dialogue
// and changes nothing.
void TQuorvelDialogueSystemCollection::LetGoOfCurrent(TQuorvelDialogueItem* ALeaving) {
  TQuorvelDialogue* dialogue = nullptr;
  try {
    dialogue = ALeaving->Dialogue();
  } catch (const Exception&) {
    return;  // a branch outside every dialogue
  }
  if (!dialogue) return;
  // The walk also stops at a parent that is not a dialogue item.
  for (TPersistent* p = dialogue->FCurrentItem.get(); p && p != dialogue;) {
    if (p == ALeaving) {
      dialogue->FCurrentItem = nullptr;
      return;
    }
    auto* item = dynamic_cast<TQuorvelDialogueItem*>(p);
    p = item ? item->Parent() : nullptr;
  }
}

// Null when the owner is not a system.
TQuorvelDialogueSystem* TQuorvelDialogueSystemCollection::DialogueSystem() const {
  return dynamic_cast<TQuorvelDialogueSystem*>(GetOwner());
}

TQuorvelDialogueCollection::TQuorvelDialogueCollection(TQuorvelDialogueSystem* AOwner)
    : TQuorvelDialogueSystemCollection(AOwner, TQuorvelDialogue::StaticClass()) {}

TQuorvelDialogue* TQuorvelDialogueCollection::Items(int AIndex) const {
  return static_cast<TQuorvelDialogue*>(GetItem(AIndex));
}

TQuorvelDialogueSystem* TQuorvelDialogueCustomCollection::DialogueSystem() const {
  TQuorvelDialogue* dialogue = Dialogue();
  return dialogue ? dialogue->DialogueSystem() : nullptr;
}

TQuorvelDialogue* TQuorvelDialogueCustomCollection::Dialogue() const {
  return dynamic_cast<TQuorvelDialogue*>(GetOwner());
}

TQuorvelDialogueItemCollection::TQuorvelDialogueItemCollection(TPersistent* AOwner)
    : TQuorvelDialogueCustomCollection(AOwner, TQuorvelDialogueItem::StaticClass()) {}

// A top-level collection is owned by the dialogue itself; a nested one is owned by an item, whose
// Dialogue() recurses upward through its own collection. No dialogue throws instead of returning
// null, which is why callers that tolerate a missing dialogue wrap the call in try and catch.
TQuorvelDialogue* TQuorvelDialogueItemCollection::Dialogue() const {
  if (auto* dialogue = dynamic_cast<TQuorvelDialogue*>(GetOwner())) return dialogue;
  if (auto* item = dynamic_cast<TQuorvelDialogueItem*>(GetOwner())) {
    if (TQuorvelDialogue* dialogue = item->Dialogue()) return dialogue;
  }
  throw Exception("invalid owner of TQuorvelDialogueItem - GetDialogue() failed");
}

// Resolves the dialogue the same way and throws when there is none; the dialogue's own system may
// still be null.
TQuorvelDialogueSystem* TQuorvelDialogueItemCollection::DialogueSystem() const {
  TQuorvelDialogue* dialogue = nullptr;
  if (auto* d = dynamic_cast<TQuorvelDialogue*>(GetOwner())) dialogue = d;
  else if (auto* item = dynamic_cast<TQuorvelDialogueItem*>(GetOwner())) dialogue = item->Dialogue();
  if (!dialogue) throw Exception("invalid owner of TQuorvelDialogueItem - GetDialogueSystem() failed");
  return dialogue->DialogueSystem();
}

TQuorvelDialogueItem* TQuorvelDialogueItemCollection::Items(int AIndex) const {
  return static_cast<TQuorvelDialogueItem*>(GetItem(AIndex));
}

TQuorvelDialogueItem* TQuorvelDialogueItemCollection::AddItem() { return New<TQuorvelDialogueItem>(this); }

TQuorvelDialogueItemEventCollection::TQuorvelDialogueItemEventCollection(TQuorvelDialogueItem* AOwner)
    : TQuorvelDialogueCustomCollection(AOwner, TQuorvelDialogueItemEvent::StaticClass()) {}

TQuorvelDialogueItem* TQuorvelDialogueItemEventCollection::DialogueItem() const {
  return dynamic_cast<TQuorvelDialogueItem*>(GetOwner());
}

// Null when the owner is not an item. An item that lies outside every dialogue can still throw
// through its item collection.
TQuorvelDialogue* TQuorvelDialogueItemEventCollection::Dialogue() const {
  TQuorvelDialogueItem* item = DialogueItem();
  return item ? item->Dialogue() : nullptr;
}

TQuorvelDialogueSystem* TQuorvelDialogueItemEventCollection::DialogueSystem() const {
  TQuorvelDialogueItem* item = DialogueItem();
  return item ? item->DialogueSystem() : nullptr;
}

TQuorvelDialogueItemEvent* TQuorvelDialogueItemEventCollection::Items(int AIndex) const {
  return static_cast<TQuorvelDialogueItemEvent*>(GetItem(AIndex));
}

TQuorvelDialogueItemEvent* TQuorvelDialogueItemEventCollection::AddEvent() {
  return New<TQuorvelDialogueItemEvent>(this);
}

TQuorvelDialogueCharacterCollection::TQuorvelDialogueCharacterCollection(TQuorvelDialogue* AOwner)
    : TQuorvelDialogueCustomCollection(AOwner, TQuorvelDialogueCharacter::StaticClass()) {}

TQuorvelDialogueCharacter* TQuorvelDialogueCharacterCollection::Items(int AIndex) const {
  return static_cast<TQuorvelDialogueCharacter*>(GetItem(AIndex));
}

TQuorvelDialogueCharacter* TQuorvelDialogueCharacterCollection::AddCharacter() {
  return New<TQuorvelDialogueCharacter>(this);
}

// --- custom item ---------------------------------------------------------------------------

TQuorvelDialogueCustomItem::TQuorvelDialogueCustomItem(TCollection* Collection) : TCollectionItem(Collection) {}

// A one-shot ident that the collection holds in FGivenIdent is taken first. std::exchange clears
// it, so the next item added does not reuse it. Otherwise the collection picks a free ident.
// Without a dialogue collection, the free-name finder is given only the prefix and a limit of
// 10000.
void TQuorvelDialogueCustomItem::AfterConstruction() {
  TCollectionItem::AfterConstruction();
  // The class name is only final here, after every constructor has run.
  // Class name, "_" and a number below 10000 that no sibling's ident has.
  const std::string prefix = ClassName() + "_";
  auto* collection = dynamic_cast<TQuorvelDialogueSystemCollection*>(GetCollection());
  if (collection && collection->FGivenIdent) SetIdent(*std::exchange(collection->FGivenIdent, nullptr));
  else SetIdent(collection ? collection->FreeIdent(prefix) : TFreeNameFinder(prefix, 10000).Generate());
}

// Any value is taken, empty or shared with a sibling included. The collection's FIdents entry for
// this item follows each change.
void TQuorvelDialogueCustomItem::SetIdent(std::string AValue) {
  FIdent = std::move(AValue);
  if (auto* collection = dynamic_cast<TQuorvelDialogueSystemCollection*>(GetCollection()))
    collection->FIdents.Set(static_cast<TCollectionItem*>(this), FIdent);
}

TQuorvelDialogueSystem* TQuorvelDialogueCustomItem::DialogueSystem() const {
  auto* collection = dynamic_cast<TQuorvelDialogueSystemCollection*>(GetCollection());
  return collection ? collection->DialogueSystem() : nullptr;
}

// The en-US format keeps the decimal point as '.', so the comma stays unambiguous as the
// separator. Example: X 1.5 and Y -2 give "(1.5,-2)".
std::string TQuorvelDialogueCustomItem::PositionText() const {
  return "(" + FloatToStr(FPosition.X, EnUs()) + "," + FloatToStr(FPosition.Y, EnUs()) + ")";
}

// Finds '(' first, then ',' after it, then ')' after the comma. If any of them is missing, the
// position is unchanged. Each coordinate changes only when its own text parses. Example: "(3,abc)"
// sets X to 3 and keeps Y.
void TQuorvelDialogueCustomItem::SetPositionText(const std::string& AText) {
  const size_t open = AText.find('(');
  const size_t comma = AText.find(',', open == std::string::npos ? 0 : open);
  const size_t close = AText.find(')', comma == std::string::npos ? 0 : comma);
  if (open == std::string::npos || comma == std::string::npos || close == std::string::npos) return;
  float x = FPosition.X, y = FPosition.Y;
  if (TryStrToFloat(std::string_view(AText).substr(open + 1, comma - open - 1), x, EnUs())) FPosition.X = x;
  if (TryStrToFloat(std::string_view(AText).substr(comma + 1, close - comma - 1), y, EnUs())) FPosition.Y = y;
}

// The copy first gets a free ident from its new collection. Assign then overwrites that with this
// item's ident, so the source and the copy end up sharing one.
TQuorvelDialogueCustomItem* TQuorvelDialogueCustomItem::Clone(TCollection* ACollection) const {
  auto* copy = New<TQuorvelDialogueCustomItem>(ACollection);
  if (copy) copy->Assign(const_cast<TQuorvelDialogueCustomItem*>(this));  // null: a handler of its adding freed it
  return copy;
}

// A target of another class is handed on to the base AssignTo. Subclasses call this first and then
// copy their own fields.
void TQuorvelDialogueCustomItem::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelDialogueCustomItem*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->SetIdent(FIdent);
  dest->FEnabled = FEnabled;
  dest->FUIElement = FUIElement;
  dest->FPosition = FPosition;
}

// The position is streamed as one "(x,y)" string, in the format of PositionText.
void TQuorvelDialogueCustomItem::DefineProperties(TFiler* Filer) {
  TCollectionItem::DefineProperties(Filer);
  Filer->DefineProperty(
      "Position", [this](TReader* r) { SetPositionText(r->ReadString()); },
      [this](TWriter* w) { w->WriteString(PositionText()); }, true);
}

// --- parameterised item --------------------------------------------------------------------

TQuorvelDialogueParameterizedItem::TQuorvelDialogueParameterizedItem(TCollection* Collection)
    : TQuorvelDialogueCustomItem(Collection), FParameters(New<TQuorvelDialogueParameters>()) {}

TQuorvelDialogueParameterizedItem::~TQuorvelDialogueParameterizedItem() { Free(FParameters); }

// An empty TValue when the name is absent.
TValue TQuorvelDialogueParameterizedItem::GetParameter(const std::string& AName) const {
  TValue value;
  FParameters->TryGetValue(AName, value);
  return value;
}

// Adds or overwrites the target's parameters key by key. A key the target has and this item lacks
// stays in the target.
void TQuorvelDialogueParameterizedItem::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueCustomItem::AssignTo(Dest);
  if (auto* dest = dynamic_cast<TQuorvelDialogueParameterizedItem*>(Dest))
    for (const auto& pair : *FParameters) dest->FParameters->AddOrSetValue(pair.Key, pair.Value);
}

void TQuorvelDialogueParameterizedItem::DefineProperties(TFiler* Filer) {
  TQuorvelDialogueCustomItem::DefineProperties(Filer);
  DefineMapProperty(Filer, "ParameterMap", FParameters);
}

// --- parent item ---------------------------------------------------------------------------

TQuorvelDialogueParentItem::TQuorvelDialogueParentItem(TCollection* Collection)
    : TQuorvelDialogueParameterizedItem(Collection), FItems(nullptr) {
  // A null collection is allowed. Any other collection must be a dialogue collection, or the
  // constructor throws before the child collection exists.
  if (Collection && !dynamic_cast<TQuorvelDialogueSystemCollection*>(Collection))
    throw Exception(Format("invalid collection type - TQuorvelDialogueSystemCollection expected, but %s found",
                           {Collection->ClassName()}));
  FItems = New<TQuorvelDialogueItemCollection>(this);
}

TQuorvelDialogueParentItem::~TQuorvelDialogueParentItem() { FreeItems(); }

// ~TQuorvelDialogueParentItem calls this again after the derived destructors have run; by then
// FItems is null and the call does nothing.
void TQuorvelDialogueParentItem::FreeItems() {
  // Cleared before the collection goes, so that a walk during the freeing skips it.
  TQuorvelDialogueItemCollection* items = FItems;
  FItems = nullptr;
  Free(items);
}

// The enabled children, in collection order. The result is empty once the items are freed.
TQuorvelDialogueItems TQuorvelDialogueParentItem::GetAvailableItems() const {
  TQuorvelDialogueItems result;
  if (!FItems) return result;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Enabled()) result.push_back(FItems->Items(i));
  return result;
}

// Depth-first, with this item checked before its children. A dialogue is not an item, so its own
// ident never matches. With duplicate idents, the first in that order wins. Example: for A
// (holding B) followed by C, finding "C" checks A, then B, then C.
TQuorvelDialogueItem* TQuorvelDialogueParentItem::FindItem(const std::string& AId) const {
  if (auto* self = dynamic_cast<const TQuorvelDialogueItem*>(this); self && self->Ident() == AId)
    return const_cast<TQuorvelDialogueItem*>(self);
  if (!FItems) return nullptr;
  for (int i = 0; i < FItems->Count(); ++i)
    if (TQuorvelDialogueItem* found = FItems->Items(i)->FindItem(AId)) return found;
  return nullptr;
}

// Looks at direct children only, and answers -1 when none matches.
int TQuorvelDialogueParentItem::FindItemIndex(const std::string& AId) const {
  if (FItems)
    for (int i = 0; i < FItems->Count(); ++i)
      if (FItems->Items(i)->Ident() == AId) return i;
  return -1;
}

void TQuorvelDialogueParentItem::ClearItems() {
  if (FItems) FItems->Clear();
}

// Clears every reference to the character throughout the subtree. SetCharacterRef(nullptr) empties
// the character text as well, so CharacterRef cannot resolve the same character again by its ident
// or name.
void TQuorvelDialogueParentItem::UnrefCharacter(TQuorvelDialogueCharacter* ACharacter) {
  if (!FItems) return;
  for (int i = 0; i < FItems->Count(); ++i) {
    TQuorvelDialogueItem* child = FItems->Items(i);
    if (child->FCharacterRef == ACharacter) child->SetCharacterRef(nullptr);
    child->UnrefCharacter(ACharacter);
  }
}

// The children are cloned and appended after whatever items the target already holds.
void TQuorvelDialogueParentItem::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueParameterizedItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelDialogueParentItem*>(Dest);
  if (!dest || !FItems) return;
  for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->Clone(dest->FItems);
}

// --- event ---------------------------------------------------------------------------------

TQuorvelDialogueItemEvent::TQuorvelDialogueItemEvent(TCollection* Collection)
    : TQuorvelDialogueParameterizedItem(Collection), FData(New<TQuorvelLanguageMap>()) {}

TQuorvelDialogueItemEvent::~TQuorvelDialogueItemEvent() { Free(FData); }

TQuorvelDialogueItem* TQuorvelDialogueItemEvent::DialogueItem() const {
  auto* collection = dynamic_cast<TQuorvelDialogueItemEventCollection*>(GetCollection());
  return collection ? collection->DialogueItem() : nullptr;
}

namespace {
// Tries the system's language code first, then "*", then "en-us", and otherwise answers empty. A
// null system skips the first lookup. Example: a map holding only "*" and "en-us", read with the
// German language, answers its "*" entry.
std::string CurrentEntry(const TQuorvelLanguageMap* AMap, TQuorvelDialogueSystem* ASystem) {
  std::string text;
  if (ASystem && AMap->TryGetValue(ASystem->LanguageName(), text)) return text;
  if (AMap->TryGetValue("*", text)) return text;
  if (AMap->TryGetValue("en-us", text)) return text;
  return {};
}
}  // namespace

std::string TQuorvelDialogueItemEvent::GetCurrentData() const { return CurrentEntry(FData, DialogueSystem()); }

// An empty scope or "self" (any case) means the event itself; "ui" (any case) means its item's UI
// element. Any other value is first looked up as an item ident anywhere in the dialogue, then as a
// system variable, and otherwise resolves to null. Because of this order, an item whose ident is
// "ui" can never be reached as a scope.
TObject* TQuorvelDialogueItemEvent::ResolveScope() {
  if (FScope.empty() || SameText(FScope, "self")) return this;
  TQuorvelDialogueItem* item = DialogueItem();
  if (SameText(FScope, "ui")) return item ? item->UIElement() : nullptr;
  if (item)
    if (TQuorvelDialogue* dialogue = item->Dialogue())
      if (TQuorvelDialogueItem* found = dialogue->FindItem(FScope)) return found;
  TQuorvelDialogueSystem* system = DialogueSystem();
  return system ? system->GetVariable(FScope) : nullptr;
}

// A disabled event does nothing. The begin handler is told of every call, before the iteration
// check, and it can set handled to suppress the built-in action.
void TQuorvelDialogueItemEvent::Execute() {
  if (!Enabled()) return;
  TObject* scope = ResolveScope();
  bool handled = false;
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnBeginDialogueItemEvent) {
    // The handler may free the event with its item or the whole system.
    const TWatched<TQuorvelDialogueItemEvent> self(this);
    system->OnBeginDialogueItemEvent(this, scope, handled);
    if (!self) return;
  }
  // With Iterations above 0, the action waits until the count reaches Iterations, and the count is
  // never reset here. Example: with Iterations 3, calls 1 and 2 count to 1 and 2 and are skipped.
  // Call 3 counts to 3 and acts, as does every call after it.
  if (FIterations > 0) {
    ++FIterationCount;
    if (FIterationCount < FIterations) handled = true;
  }
  if (handled) return;
  TQuorvelDialogueItem* item = DialogueItem();
  switch (FKind) {
    // The method name is the event's current data. The arguments are the parameter values in the
    // map's iteration order. A std::exception from the call is logged and swallowed, so the
    // remaining events still run.
    case TQuorvelDialogueEventKind::Method: {
      const std::string name = GetCurrentData();
      if (!item || !scope || name.empty()) return;
      const TMethodInfo* method = scope->ClassType()->FindMethod(name);
      if (!method) return;
      std::vector<TValue> args;
      for (const auto& pair : *Parameters()) args.push_back(pair.Value);
      try {
        method->Invoke(scope, std::span<const TValue>(args.data(), args.size()));
      } catch (const std::exception& e) {
        Log::d("failure in event.execute(method) on calling method: \"" + name + "\" - " + e.what());
      }
      return;
    }
    // Only the first pair in the map's iteration order is applied; any other parameters are
    // ignored.
    case TQuorvelDialogueEventKind::ObjProperty: {
      if (!item || !scope || Parameters()->Count() == 0) return;
      const auto& first = *Parameters()->begin();
      try {
        SetObjectProperty(scope, first.Key, first.Value);
      } catch (const std::exception& e) {
        Log::d("failure in event.execute(method) on setting property: \"" + first.Key + "\" - " + e.what());
      }
      return;
    }
    // The data names an item ident anywhere in the dialogue, and an unknown ident does nothing.
    // StartItem's own exceptions, such as its nesting limit, reach the caller.
    case TQuorvelDialogueEventKind::Redirect: {
      if (!item) return;
      TQuorvelDialogue* dialogue = item->Dialogue();
      if (!dialogue) return;
      if (TQuorvelDialogueItem* target = dialogue->FindItem(GetCurrentData())) dialogue->StartItem(target);
      return;
    }
    default:
      return;
  }
}

void TQuorvelDialogueItemEvent::DefineProperties(TFiler* Filer) {
  TQuorvelDialogueParameterizedItem::DefineProperties(Filer);
  DefineMapProperty(Filer, "DataMap", FData);
}

TQuorvelDialogueCustomItem* TQuorvelDialogueItemEvent::Clone(TCollection* ACollection) const {
  auto* copy = New<TQuorvelDialogueItemEvent>(ACollection);
  if (copy) copy->Assign(const_cast<TQuorvelDialogueItemEvent*>(this));  // null: a handler of its adding freed it
  return copy;
}

// The iteration count is copied too, so a copy continues counting from where the source stood. The
// data entries are merged into the target's.
void TQuorvelDialogueItemEvent::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueParameterizedItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelDialogueItemEvent*>(Dest);
  if (!dest) return;
  dest->FOwnerEvent = FOwnerEvent;
  dest->FKind = FKind;
  dest->FTrigger = FTrigger;
  dest->FScope = FScope;
  dest->FIterations = FIterations;
  dest->FIterationCount = FIterationCount;
  for (const auto& pair : *FData) dest->FData->AddOrSetValue(pair.Key, pair.Value);
}

// --- item ----------------------------------------------------------------------------------

namespace {
// Runs in the initializer list, so a collection of the wrong kind is refused before any base
// constructor runs.
TCollection* CheckedItemCollection(TCollection* Collection) {
  if (Collection && !dynamic_cast<TQuorvelDialogueCustomCollection*>(Collection))
    throw Exception(Format("invalid collection type - TQuorvelDialogueCustomCollection expected, but %s found",
                           {Collection->ClassName()}));
  return Collection;
}
}  // namespace

TQuorvelDialogueItem::TQuorvelDialogueItem(TCollection* Collection)
    : TQuorvelDialogueParentItem(CheckedItemCollection(Collection)),
      FText(New<TQuorvelLanguageMap>()),
      FEvents(New<TQuorvelDialogueItemEventCollection>(this)) {
  // A character freed by any road is let go as SetCharacterRef(nil) lets it go.
  FCharacterRef.OnFree([this](TObject*) { FCharacter.clear(); });
}

// Made on first use and owned by the item, which frees it in its destructor. It starts disabled;
// Start sets the real interval before enabling it. Each tick calls DoTimeout.
TTimer* TQuorvelDialogueItem::ExecTimer() const {
  if (!FExecTimer) {
    FExecTimer = New<TTimer>(nullptr);
    FExecTimer->SetEnabled(false);
    FExecTimer->SetInterval(3600000);
    auto* self = const_cast<TQuorvelDialogueItem*>(this);
    FExecTimer->SetOnTimer(TNotifyEvent([self](TObject* Sender) { self->DoTimeout(Sender); }));
  }
  return FExecTimer;
}

void TQuorvelDialogueItem::StopTimer() {
  if (FExecTimer) FExecTimer->SetEnabled(false);
}

// The timer is stopped and freed first, so no timeout reaches a half-destroyed item. A failing
// Dialogue() lookup is treated as no dialogue. Children go before events and text, because their
// own destructors still reach the dialogue through this item.
TQuorvelDialogueItem::~TQuorvelDialogueItem() {
  StopTimer();
  Free(FExecTimer);
  // A dialogue must not keep pointing at an item that is gone.
  if (auto* collection = dynamic_cast<TQuorvelDialogueItemCollection*>(GetCollection())) {
    TQuorvelDialogue* dialogue = nullptr;
    try {
      dialogue = collection->Dialogue();
    } catch (const Exception&) {
    }
    if (dialogue) {
      if (dialogue->FCurrentItem == this) dialogue->FCurrentItem = nullptr;
    }
  }
  FreeItems();
  Free(FEvents);
  Free(FText);
}

// The dialogue for a top-level item, the parent item for a nested one.
TPersistent* TQuorvelDialogueItem::Parent() const { return GetCollection() ? GetCollection()->GetOwner() : nullptr; }

TQuorvelDialogue* TQuorvelDialogueItem::Dialogue() const {
  auto* collection = dynamic_cast<TQuorvelDialogueItemCollection*>(GetCollection());
  return collection ? collection->Dialogue() : nullptr;
}

// The stored name comes first, then the resolved character's name, then the base display name.
// Example: an item with no name and character text "Bob" that resolves shows that character's
// Name.
std::string TQuorvelDialogueItem::GetDisplayName() const {
  if (!FDisplayName.empty()) return FDisplayName;
  if (TQuorvelDialogueCharacter* character = const_cast<TQuorvelDialogueItem*>(this)->CharacterRef())
    return character->Name();
  return TCollectionItem::GetDisplayName();
}

// Resolves at once when it can. An item with no dialogue yet keeps only the text, and CharacterRef
// resolves it later.
void TQuorvelDialogueItem::SetCharacter(const std::string& AValue) {
  FCharacter = AValue;
  FCharacterRef = nullptr;
  if (!FCharacter.empty()) CharacterRef();
}

// Resolves lazily, by ident first and then by name, and caches the result. A failed lookup caches
// nothing, so the next call tries again.
TQuorvelDialogueCharacter* TQuorvelDialogueItem::CharacterRef() {
  if (!FCharacterRef && !FCharacter.empty()) {
    TQuorvelDialogue* dialogue = nullptr;
    try {
      dialogue = Dialogue();
    } catch (const Exception&) {
    }
    if (dialogue) {
      FCharacterRef = dialogue->FindCharacterById(FCharacter);
      if (!FCharacterRef) FCharacterRef = dialogue->FindCharacterByName(FCharacter);
    }
  }
  return FCharacterRef;
}

// The character is stored by its ident, so streaming resolves it by ident first.
void TQuorvelDialogueItem::SetCharacterRef(TQuorvelDialogueCharacter* AValue) {
  FCharacterRef = AValue;
  FCharacter = AValue ? AValue->Ident() : std::string();
}

// Enabled events with that trigger, in collection order.
std::vector<TQuorvelDialogueItemEvent*> TQuorvelDialogueItem::GetAvailableEvents(
    TQuorvelDialogueEventTrigger ATrigger) const {
  std::vector<TQuorvelDialogueItemEvent*> result;
  for (int i = 0; i < FEvents->Count(); ++i) {
    TQuorvelDialogueItemEvent* event = FEvents->Items(i);
    if (event->Enabled() && event->Trigger() == ATrigger) result.push_back(event);
  }
  return result;
}

TQuorvelDialogueItemEvent* TQuorvelDialogueItem::FindEventById(const std::string& AId) const {
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
  return nullptr;
}

std::string TQuorvelDialogueItem::GetCurrentText() const { return CurrentEntry(FText, DialogueSystem()); }

bool TQuorvelDialogueItem::TimerRunning() const { return FExecTimer && FExecTimer->GetEnabled(); }

// The events are collected into watched pointers before any of them runs, so an event freed by an
// earlier handler is skipped. Answers false when the item itself was freed; the caller must then
// touch nothing of this item.
bool TQuorvelDialogueItem::ExecuteEvents(TQuorvelDialogueEventTrigger ATrigger) {
  // A handler of an event may free the item (the whole system with it), or the events after it.
  const TWatched<TQuorvelDialogueItem> self(this);
  std::vector<TWatched<TQuorvelDialogueItemEvent>> events;
  for (TQuorvelDialogueItemEvent* event : GetAvailableEvents(ATrigger)) events.emplace_back(event);
  for (const TWatched<TQuorvelDialogueItemEvent>& event : events) {
    if (event) event->Execute();
    if (!self) return false;
  }
  return true;
}

// A second Start does nothing until Stop clears FStarted. The dialogue's current item is set only
// when it has none; StartItem has already set it. The order is: begin handler, then timer and
// timeout handler, then OnBegin events. A DisplayTime of 0 arms no timer, and the item waits for
// another step to move it on.
void TQuorvelDialogueItem::Start() {
  if (FStarted) return;
  FStarted = true;
  TQuorvelDialogue* dialogue = Dialogue();
  if (dialogue && !dialogue->FCurrentItem) dialogue->FCurrentItem = this;
  // Each handler may free the item, its dialogue or the whole system: it then ends here.
  const TWatched<TQuorvelDialogueItem> self(this);
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnBeginDialogueItem) system->OnBeginDialogueItem(this, GetAvailableItems());
  // A handler that stopped it ended it: no timer runs for a stopped item.
  if (!self || !FStarted) return;
  StopTimer();
  if (FDisplayTime > 0) {
    // The interval is the display time as given; a DisplayTime of 2500 sets 2500.
    ExecTimer()->SetInterval(uint32_t(FDisplayTime));
    ExecTimer()->SetEnabled(true);
    system = DialogueSystem();
    if (system && system->OnBeginItemTimeout) system->OnBeginItemTimeout(this, FDisplayTime);
    if (!self || !FStarted) return;
  }
  ExecuteEvents(TQuorvelDialogueEventTrigger::OnBegin);
}

// After the OnTimeout events, the item moves on by kind. A Question stops itself, while its
// answers wait for SelectItem. A Flow starts its first enabled child and then stops itself if
// still alive; when StartItem already stopped it as the current item, that Stop only stops the
// timer. A Reference starts the item it names.
void TQuorvelDialogueItem::DoTimeout(TObject*) {
  StopTimer();
  // Each handler may free the item (and the timer running this) with its system: it ends here.
  const TWatched<TQuorvelDialogueItem> self(this);
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnEndItemTimeout) system->OnEndItemTimeout(this);
  if (!self || !ExecuteEvents(TQuorvelDialogueEventTrigger::OnTimeout)) return;
  TQuorvelDialogue* dialogue = Dialogue();
  switch (FKind) {
    case TQuorvelDialogueItemKind::Question:
      Stop(false);
      break;
    case TQuorvelDialogueItemKind::Flow: {
      TQuorvelDialogueItems children = GetAvailableItems();
      if (!children.empty() && dialogue) dialogue->StartItem(children.front());
      if (self) Stop(false);
      break;
    }
    case TQuorvelDialogueItemKind::Reference:
      if (dialogue)
        if (TQuorvelDialogueItem* target = dialogue->FindItem(FReference)) dialogue->StartItem(target);
      break;
    default:
      break;
  }
}

// A deep stop reaches the children first, depth-first. The timer stops even for an item that was
// never started. FStarted is cleared before any handler runs, so a Stop reached again from a
// handler stops only the timer.
void TQuorvelDialogueItem::Stop(bool ADeep) {
  // Each handler may free the item with its system: it ends here.
  const TWatched<TQuorvelDialogueItem> self(this);
  if (ADeep && Items())
    for (int i = 0; self && Items() && i < Items()->Count(); ++i) Items()->Items(i)->Stop(true);
  if (!self) return;
  StopTimer();
  if (!FStarted) return;
  FStarted = false;
  if (!ExecuteEvents(TQuorvelDialogueEventTrigger::OnEnd)) return;
  StopEvents();
  if (!self) return;
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnEndDialogueItem) system->OnEndDialogueItem(this);
  if (!self) return;
  // Only a Flow item with no children at all ends its whole dialogue here; one whose children are
  // merely disabled does not.
  if (FKind == TQuorvelDialogueItemKind::Flow && Items() && Items()->Count() == 0)
    if (TQuorvelDialogue* dialogue = Dialogue()) dialogue->Stop();
}

// Looks only at direct, enabled children of the given kind. They are watched, so a child freed by
// a sibling's handler is skipped.
void TQuorvelDialogueItem::StopItems(TQuorvelDialogueItemKind AKind) {
  std::vector<TWatched<TQuorvelDialogueItem>> children;
  for (TQuorvelDialogueItem* child : GetAvailableItems()) children.emplace_back(child);
  for (const TWatched<TQuorvelDialogueItem>& child : children)
    if (child && child->Kind() == AKind) child->Stop(false);
}

// Reports each enabled event to the end handler with a null scope. Without a handler, nothing is
// walked.
void TQuorvelDialogueItem::StopEvents() {
  // A handler may free the item (with its events and maybe the system) or the events after
  // the one it was told of.
  const TWatched<TQuorvelDialogueItem> self(this);
  std::vector<TWatched<TQuorvelDialogueItemEvent>> events;
  for (int i = 0; i < FEvents->Count(); ++i) events.emplace_back(FEvents->Items(i));
  for (const TWatched<TQuorvelDialogueItemEvent>& event : events) {
    if (!self) return;
    TQuorvelDialogueSystem* system = DialogueSystem();
    if (!system || !system->OnEndDialogueItemEvent) return;
    if (event && event->Enabled()) system->OnEndDialogueItemEvent(event, nullptr);
  }
}

TQuorvelDialogueCustomItem* TQuorvelDialogueItem::Clone(TCollection* ACollection) const {
  auto* copy = New<TQuorvelDialogueItem>(ACollection);
  if (copy) copy->Assign(const_cast<TQuorvelDialogueItem*>(this));  // null: a handler of its adding freed it
  return copy;
}

void TQuorvelDialogueItem::DefineProperties(TFiler* Filer) {
  TQuorvelDialogueParentItem::DefineProperties(Filer);
  DefineMapProperty(Filer, "TextMap", FText);
}

// The character reference is left unresolved, so the copy resolves its character from the text
// within its own dialogue. Events are appended and text entries merged.
void TQuorvelDialogueItem::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueParentItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelDialogueItem*>(Dest);
  if (!dest) return;
  dest->FKind = FKind;
  dest->FDisplayName = FDisplayName;
  dest->FReference = FReference;
  dest->FDisplayTime = FDisplayTime;
  dest->FCharacter = FCharacter;
  dest->FCharacterRef = nullptr;
  for (int i = 0; i < FEvents->Count(); ++i) FEvents->Items(i)->Clone(dest->FEvents);
  for (const auto& pair : *FText) dest->FText->AddOrSetValue(pair.Key, pair.Value);
}

// --- dialogue ------------------------------------------------------------------------------

TQuorvelDialogue::TQuorvelDialogue(TCollection* Collection)
    : TQuorvelDialogueParentItem(Collection), FCharacters(New<TQuorvelDialogueCharacterCollection>(this)) {}

// The items are freed while the dialogue is still whole, so their destructors find it through
// Dialogue() and can clear FCurrentItem. The destructor's FreeItems then finds nothing left to
// free.
void TQuorvelDialogue::BeforeDestruction() {
  FreeItems();
  FCurrentItem = nullptr;
  FPausedItems.clear();
  TQuorvelDialogueParentItem::BeforeDestruction();
}

TQuorvelDialogue::~TQuorvelDialogue() {
  FreeItems();
  Free(FCharacters);
}

// The first character whose ident matches, or null.
TQuorvelDialogueCharacter* TQuorvelDialogue::FindCharacterById(const std::string& AId) const {
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
  return nullptr;
}

TQuorvelDialogueCharacter* TQuorvelDialogue::FindCharacterByName(const std::string& AName) const {
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
  return nullptr;
}

// Resets the state and starts no item itself. A dialogue with no items stays unstarted. The start
// handler receives the enabled top-level items, and a call to StartItem picks which one plays.
void TQuorvelDialogue::Start() {
  FStarted = false;
  FPaused = false;
  if (!Items() || Items()->Count() == 0) return;
  FStarted = true;
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnStartDialogue) system->OnStartDialogue(this, GetAvailableItems());
}

// Every top-level subtree is stopped deeply before the state is cleared. OnStopDialogue fires only
// when the dialogue was started, so stopping it twice reports once.
void TQuorvelDialogue::Stop() {
  // A handler of an item's end may free the dialogue with its system: it ends here.
  const TWatched<TQuorvelDialogue> self(this);
  if (Items())
    for (int i = 0; self && Items() && i < Items()->Count(); ++i) Items()->Items(i)->Stop(true);
  if (!self) return;
  const bool wasStarted = FStarted;
  FStarted = false;
  FPaused = false;
  FCurrentItem = nullptr;
  // A stale pause list would let a later resume restart a stopped item's timer.
  FPausedItems.clear();
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (wasStarted && system && system->OnStopDialogue) system->OnStopDialogue(this);
}

// A Reference item is swapped for its target, one level only; the target's own kind is not
// resolved further. Starting the item that is already current does nothing. The nesting counter
// throws once starts chain deeper than MaxNestedStarts.
void TQuorvelDialogue::StartItem(TQuorvelDialogueItem* AItem) {
  if (!AItem) throw Exception("invalid dialogue item - empty");
  if (AItem->Dialogue() != this) throw Exception("invalid dialogue item - not belonging to this dialogue");
  if (AItem->Kind() == TQuorvelDialogueItemKind::Reference) {
    TQuorvelDialogueItem* target = FindItem(AItem->Reference());
    if (!target) throw Exception("invalid dialogue item - reference not found");
    AItem = target;
  }
  if (AItem == FCurrentItem) return;
  // Items whose events redirect to each other as they begin or end start one another without
  // end, each start inside the one before.
  if (FNestedStarts >= MaxNestedStarts)
    throw Exception(Format("dialogue \"%s\": items start one another more than %d deep (redirects in a loop?)",
                           {Ident(), MaxNestedStarts}));
  // Handlers of the items' end and begin may free the dialogue or the item it moves to.
  const TWatched<TQuorvelDialogue> self(this);
  const TWatched<TQuorvelDialogueItem> next(AItem);
  ++FNestedStarts;
  // Decrements only while the dialogue still lives; a freed dialogue has no counter left.
  auto nested = Finally([&] {
    if (self) --FNestedStarts;
  });
  // The previous item is stopped only while the dialogue is started. Otherwise it is simply
  // replaced below.
  if (FStarted && FCurrentItem) {
    FCurrentItem->Stop(false);
    if (!self) return;
    FCurrentItem = nullptr;
  }
  if (!next) return;
  FCurrentItem = AItem;
  AItem->Start();
  if (!self) return;
  TQuorvelDialogueSystem* system = DialogueSystem();
  // The handler learns whether Skip would act: Skip acts only from a Flow item.
  if (system && system->OnSkipAvailability)
    system->OnSkipAvailability(this, FCurrentItem,
                               FCurrentItem && FCurrentItem->Kind() == TQuorvelDialogueItemKind::Flow);
}

// Only Answer items can be selected. Every started answer under the same parent item is stopped,
// the selected one included. Then the answer's first enabled child starts, or the dialogue stops
// when it has none. A top-level answer has no parent item, so there are no siblings to stop.
void TQuorvelDialogue::SelectItem(TQuorvelDialogueItem* AItem) {
  if (!AItem || AItem->Kind() != TQuorvelDialogueItemKind::Answer) return;
  // Handlers of the answers' end may free the answer, this dialogue or the whole system.
  const TWatched<TQuorvelDialogue> self(this);
  const TWatched<TQuorvelDialogueItem> selected(AItem);
  if (auto* parent = dynamic_cast<TQuorvelDialogueItem*>(AItem->Parent()))
    parent->StopItems(TQuorvelDialogueItemKind::Answer);
  if (!self || !selected) return;
  TQuorvelDialogueItems children = AItem->GetAvailableItems();
  if (!children.empty()) StartItem(children.front());
  else if (TQuorvelDialogue* dialogue = AItem->Dialogue()) dialogue->Stop();
}

// Acts only from a started Flow current item. It walks down through first enabled children while
// they are Flow and starts the first non-Flow one; a single skip starts the first child at once. A
// Flow with no enabled children stops the dialogue. Example: for A Flow, B Flow, C Question, a
// full skip starts C and a single skip starts B.
void TQuorvelDialogue::Skip(bool ASingleSkip) {
  if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TQuorvelDialogueItemKind::Flow) return;
  // Handlers of the items' end and begin may free the item skipped from, this dialogue or the
  // whole system.
  const TWatched<TQuorvelDialogue> self(this);
  const TWatched<TQuorvelDialogueItem> start(FCurrentItem);
  TQuorvelDialogueItem* walked = FCurrentItem;
  for (;;) {
    TQuorvelDialogueItems children = walked->GetAvailableItems();
    if (children.empty()) {
      Stop();
      break;
    }
    TQuorvelDialogueItem* child = children.front();
    if (ASingleSkip || child->Kind() != TQuorvelDialogueItemKind::Flow) {
      StartItem(child);
      break;
    }
    walked = child;
  }
  if (!self) return;
  TQuorvelDialogueSystem* system = DialogueSystem();
  // start.get() is null when the item skipped from was freed along the way.
  if (system && system->OnSkippedDialogue) system->OnSkippedDialogue(this, start.get(), FCurrentItem);
}

// Freed items are dropped from the answer.
TQuorvelDialogueItems TQuorvelDialogue::PausedItems() const {
  TQuorvelDialogueItems items;
  for (const TWatched<TQuorvelDialogueItem>& item : FPausedItems)
    if (item) items.push_back(item);
  return items;
}

// Calling it a second time resumes: the timers of recorded items that are still started are
// enabled again. Pausing stops the current item's running timer and records it. For a Question, it
// also stops and records the running timers of the question's enabled children. OnPauseDialogue
// fires on pausing only, not on resuming.
void TQuorvelDialogue::Pause() {
  if (!FStarted) return;
  if (FPaused) {
    TQuorvelDialogueItems paused = PausedItems();
    FPausedItems.clear();
    // Only items still started resume: a stopped one must not tick into its children.
    for (TQuorvelDialogueItem* item : paused)
      if (item->Started()) item->ExecTimer()->SetEnabled(true);
    FPaused = false;
    return;
  }
  FPaused = true;
  if (FCurrentItem) {
    if (FCurrentItem->Kind() == TQuorvelDialogueItemKind::Question) {
      for (TQuorvelDialogueItem* child : FCurrentItem->GetAvailableItems())
        if (child->TimerRunning()) {
          child->StopTimer();
          FPausedItems.push_back(child);
        }
    } else {
      // For any other kind no child timers are kept, so the list starts empty.
      FPausedItems.clear();
    }
    if (FCurrentItem->TimerRunning()) {
      FCurrentItem->StopTimer();
      FPausedItems.push_back(FCurrentItem);
    }
  }
  TQuorvelDialogueSystem* system = DialogueSystem();
  if (system && system->OnPauseDialogue) system->OnPauseDialogue(this);
}

TQuorvelDialogueCustomItem* TQuorvelDialogue::Clone(TCollection* ACollection) const {
  auto* copy = New<TQuorvelDialogue>(ACollection);
  if (copy) copy->Assign(const_cast<TQuorvelDialogue*>(this));  // null: a handler of its adding freed it
  return copy;
}

// The copy's play state starts fresh. Characters are cloned and appended after the target's own.
void TQuorvelDialogue::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueParentItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TQuorvelDialogue*>(Dest);
  if (!dest) return;
  dest->FCurrentItem = nullptr;
  dest->FStarted = false;
  dest->FPaused = false;
  dest->FPausedItems.clear();
  for (int i = 0; i < FCharacters->Count(); ++i) FCharacters->Items(i)->Clone(dest->FCharacters);
}

// --- character -----------------------------------------------------------------------------

TQuorvelDialogueCharacter::TQuorvelDialogueCharacter(TCollection* Collection)
    : TQuorvelDialogueParameterizedItem(Collection) {}

// Before the character goes, every item in every dialogue of the system drops its references to
// it. A lookup that throws is treated as no system.
void TQuorvelDialogueCharacter::BeforeDestruction() {
  TQuorvelDialogueSystem* system = nullptr;
  try {
    system = DialogueSystem();
  } catch (const Exception&) {
  }
  if (system) system->UnrefCharacter(this);
  TQuorvelDialogueParameterizedItem::BeforeDestruction();
}

TQuorvelDialogueCustomItem* TQuorvelDialogueCharacter::Clone(TCollection* ACollection) const {
  auto* copy = New<TQuorvelDialogueCharacter>(ACollection);
  if (copy) copy->Assign(const_cast<TQuorvelDialogueCharacter*>(this));  // null: a handler of its adding freed it
  return copy;
}

void TQuorvelDialogueCharacter::AssignTo(TPersistent* Dest) {
  TQuorvelDialogueParameterizedItem::AssignTo(Dest);
  if (auto* dest = dynamic_cast<TQuorvelDialogueCharacter*>(Dest)) dest->FName = FName;
}

// --- system --------------------------------------------------------------------------------

TQuorvelDialogueSystem::TQuorvelDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner),
      FId(TFreeNameFinder("TQuorvelDialogueSystem_", 10000).Generate()),
      FDialogues(New<TQuorvelDialogueCollection>(this)),
      FVariables(New<TQuorvelDialogueVariables>()) {}

// The dialogues are freed while the system is still whole, so the teardown of items and characters
// still finds it through DialogueSystem().
void TQuorvelDialogueSystem::BeforeDestruction() {
  ClearDialogues();
  TComponent::BeforeDestruction();
}

TQuorvelDialogueSystem::~TQuorvelDialogueSystem() {
  Free(FDialogues);
  Free(FVariables);
}

std::string TQuorvelDialogueSystem::LanguageName() const { return LanguageIdToCode(FLanguage); }

TQuorvelDialogue* TQuorvelDialogueSystem::FindDialogue(const std::string& AId) const {
  for (int i = 0; i < FDialogues->Count(); ++i)
    if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
  return nullptr;
}

// Null when the name is absent.
TObject* TQuorvelDialogueSystem::GetVariable(const std::string& AName) const {
  TObject* value = nullptr;
  FVariables->TryGetValue(AName, value);
  return value;
}

void TQuorvelDialogueSystem::ClearDialogues() { FDialogues->Clear(); }

// The id ends up empty here, unlike the generated one a new system gets.
void TQuorvelDialogueSystem::ClearAll() {
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TQuorvelDialogueSystem::UnrefCharacter(TQuorvelDialogueCharacter* ACharacter) {
  for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

TQuorvelDialogueSystem* TQuorvelDialogueSystem::Clone(TComponent* AOwner) const {
  auto* copy = New<TQuorvelDialogueSystem>(AOwner);
  copy->Assign(const_cast<TQuorvelDialogueSystem*>(this));
  return copy;
}

// Dialogues are cloned and appended, and variables merged by key. The handlers are copied, so the
// copy reports to the same receivers.
void TQuorvelDialogueSystem::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelDialogueSystem*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  dest->FId = FId;
  dest->FLanguage = FLanguage;
  for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->Clone(dest->FDialogues);
  for (const auto& pair : *FVariables) dest->FVariables->AddOrSetValue(pair.Key, pair.Value);
  dest->OnBeginDialogueItemEvent = OnBeginDialogueItemEvent;
  dest->OnEndDialogueItemEvent = OnEndDialogueItemEvent;
  dest->OnBeginDialogueItem = OnBeginDialogueItem;
  dest->OnEndDialogueItem = OnEndDialogueItem;
  dest->OnStartDialogue = OnStartDialogue;
  dest->OnStopDialogue = OnStopDialogue;
  dest->OnPauseDialogue = OnPauseDialogue;
  dest->OnSkippedDialogue = OnSkippedDialogue;
  dest->OnSkipAvailability = OnSkipAvailability;
  dest->OnBeginItemTimeout = OnBeginItemTimeout;
  dest->OnEndItemTimeout = OnEndItemTimeout;
}

namespace {

// A form that holds one names its class.
void InitUtilsDialogueSystemUnit() { RegisterClasses({TQuorvelDialogueSystem::StaticClass()}); }
void FinUtilsDialogueSystemUnit() { UnRegisterClasses({TQuorvelDialogueSystem::StaticClass()}); }
// Init registers the system's class under the unit's name, and fin unregisters it.
const TUnitRegistration UtilsDialogueSystemUnit{{"Quorvel.Utils.Dialogue.System", {}, &InitUtilsDialogueSystemUnit, &FinUtilsDialogueSystemUnit}};

}  // namespace

}  // namespace quorvel
