/*
 * Reads and writes the dialogue file, an XML tree of dialogues, characters, items and events, and
 * maps the enumeration values to and from the texts the file uses. AddFromStream finds the
 * "dialogues" element, then ReadDialogue, ReadCharacter, ReadItem and ReadEvent walk down the
 * tree, each adding a model object under the one above it. The writer runs the other way: Write
 * builds a new document through Build and the Write* methods, then passes it to a save callback.
 * The reader and the writer each hold the document and the system in FDocument and FSystem for one
 * call only, and clear them on exit even when an exception escapes. The system's own Load and Save
 * methods each wrap a reader or writer that lives for just that call.
 */
#include "lib/game/DialogueXml.h"
#include "lib/game/GameText.h"

#include <array>
#include <utility>

#include "framework/rtl/Finally.h"
#include "framework/rtl/FileNamed.h"
#include "framework/rtl/SysUtils.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {

// --- enumeration texts ---------------------------------------------------------------------

namespace {

// Both sides are lowered, so "ONBEGIN" and "onbegin" both read as OnBegin even though the table
// spells it "onBegin". The first matching row wins, and text matching no row gives AFallback.
template <class E, size_t N>
E FromText(const std::array<std::pair<E, const char*>, N>& ATable, const std::string& AText, E AFallback) {
  const std::string lowered = LowerCase(AText);
  for (const auto& [value, text] : ATable)
    if (LowerCase(text) == lowered) return value;
  return AFallback;
}

// Returns the table text as spelled, so triggers are written in mixed case ("onBegin"); a value
// missing from the table gives an empty string.
template <class E, size_t N>
std::string ToText(const std::array<std::pair<E, const char*>, N>& ATable, E AValue) {
  for (const auto& [value, text] : ATable)
    if (value == AValue) return text;
  return {};
}

using IK = TQuorvelDialogueItemKind;
using EK = TQuorvelDialogueEventKind;
using ET = TQuorvelDialogueEventTrigger;

// Each table has one row per enumerator, so ToText finds every valid value and the writer's texts
// read back through FromText as the same value.
constexpr std::array<std::pair<IK, const char*>, 5> ItemKinds{{
    {IK::Question, "question"}, {IK::Answer, "answer"}, {IK::Flow, "flow"}, {IK::Reference, "reference"},
    {IK::None, "none"}}};
constexpr std::array<std::pair<EK, const char*>, 10> EventKinds{{
    {EK::Text, "text"}, {EK::Image, "image"}, {EK::Audio, "audio"}, {EK::Video, "video"},
    {EK::Animation, "animation"}, {EK::Method, "method"}, {EK::ObjProperty, "property"},
    {EK::Redirect, "redirect"}, {EK::Timer, "timer"}, {EK::Misc, "misc"}}};
constexpr std::array<std::pair<ET, const char*>, 4> Triggers{{
    {ET::OnBegin, "onBegin"}, {ET::OnEnd, "onEnd"}, {ET::OnTimeout, "onTimeout"}, {ET::Undefined, "undefined"}}};

}  // namespace

// An unknown kind text reads as None.
TQuorvelDialogueItemKind StringToDialogueItemKind(const std::string& AText) {
  return FromText(ItemKinds, AText, IK::None);
}
std::string DialogueItemKindToString(TQuorvelDialogueItemKind AKind) { return ToText(ItemKinds, AKind); }
// An unknown kind text reads as Misc.
TQuorvelDialogueEventKind StringToDialogueEventKind(const std::string& AText) {
  return FromText(EventKinds, AText, EK::Misc);
}
std::string DialogueEventKindToString(TQuorvelDialogueEventKind AKind) { return ToText(EventKinds, AKind); }
// An unknown trigger text reads as Undefined, just as "undefined" itself does.
TQuorvelDialogueEventTrigger StringToDialogueEventTrigger(const std::string& AText) {
  return FromText(Triggers, AText, ET::Undefined);
}
std::string DialogueEventTriggerToString(TQuorvelDialogueEventTrigger ATrigger) { return ToText(Triggers, ATrigger); }

// --- reader --------------------------------------------------------------------------------

namespace {

// Ident, "enabled" and "position", shared by every element of the model.
void ReadCommon(TMz_XmlElement* ANode, TQuorvelDialogueCustomItem* AItem) {
  // The ident is always set; enabled and position keep their defaults when their attributes are
  // absent.
  AItem->SetIdent(ANode->attribute_raw("id"));
  // Only "true", in any case, enables; any other present value, such as "yes" or "1", disables.
  if (HasAttribute(ANode, "enabled")) AItem->SetEnabled(LowerCase(ANode->attribute_raw("enabled")) == "true");
  if (HasAttribute(ANode, "position")) AItem->SetPosition(ParsePosition(ANode->attribute_raw("position")));
}

// Children other than "param" are skipped. Since AddParameter adds or overwrites, a name that
// appears twice keeps its last value.
void ReadParams(TMz_XmlElement* ANode, TQuorvelDialogueParameterizedItem* AItem) {
  if (!ANode->nodes()) return;
  for (TMz_XmlElement* param : *ANode->nodes())
    if (param->name() == "param") AItem->AddParameter(param->attribute_raw("name"), TypedValue(param));
}

// False when the attribute is absent or its trimmed text is not an integer, and then callers keep
// the current value; " 12 " reads as 12.
bool ReadInteger(TMz_XmlElement* ANode, const char* AName, int32_t& AValue) {
  return HasAttribute(ANode, AName) && TryStrToInt(Trim(ANode->attribute_raw(AName)), AValue);
}

}  // namespace

// The system has no owner, and TOwned frees it if reading throws; release passes it to the caller,
// who must free it.
TQuorvelDialogueSystem* TQuorvelDialogueReader::LoadFromStream(TStream* AStream) {
  TOwned<TQuorvelDialogueSystem> system(New<TQuorvelDialogueSystem>(nullptr));
  AddFromStream(AStream, system.get());
  return system.release();
}

// The stream is opened read-only and denies writers while it is open; it is freed after reading,
// whether or not reading succeeds.
TQuorvelDialogueSystem* TQuorvelDialogueReader::LoadFromFile(const std::string& AFileName) {
  TOwned<TFileStream> stream(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite));
  return LoadFromStream(stream.get());
}

void TQuorvelDialogueReader::AddFromFile(const std::string& AFileName, TQuorvelDialogueSystem* ASystem) {
  TOwned<TFileStream> stream(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite));
  AddFromStream(stream.get(), ASystem);
}

// Dialogues read here are added to those ASystem already holds; nothing is cleared first.
void TQuorvelDialogueReader::AddFromStream(TStream* AStream, TQuorvelDialogueSystem* ASystem) {
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  FDocument = document.get();
  FSystem = ASystem;
  auto reset = Finally([this] {
    FDocument = nullptr;
    FSystem = nullptr;
  });
  FDocument->loadFromStream(AStream);

  // Two layouts are accepted: a root "xml" element holding "dialogues" (the writer's layout), or
  // "dialogues" itself as the root.
  auto* root = dynamic_cast<TMz_XmlElement*>(FDocument->root());
  TMz_XmlElement* dialogues = nullptr;
  if (root && root->name() == "xml") dialogues = root->find("dialogues");
  else if (root && root->name() == "dialogues") dialogues = root;
  if (!dialogues) throw EQuorvelDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");

  // Id and Language are overwritten before the child check below, so an empty "dialogues" element
  // still changes them before the throw.
  FSystem->SetId(dialogues->attribute_raw("id"));
  FSystem->SetLanguage(LanguageCodeToId(dialogues->attribute_raw("default-lang")));
  if (!dialogues->nodes() || dialogues->nodes()->Count() == 0)
    throw EQuorvelDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");
  // Children other than "dialogue" are ignored, and dialogues join the collection in file order.
  for (TMz_XmlElement* child : *dialogues->nodes())
    if (child->name() == "dialogue") ReadDialogue(child);
}

void TQuorvelDialogueReader::ReadDialogue(TMz_XmlElement* ANode) {
  // The ident is passed in so the collection takes it rather than drawing a free one; ReadCommon
  // then sets the same ident.
  auto* dialogue = FSystem->Dialogues()->AddWithIdent<TQuorvelDialogue>(ANode->attribute_raw("id"));
  ReadCommon(ANode, dialogue);
  if (TMz_XmlElement* characters = ANode->find("characters"); characters && characters->nodes())
    for (TMz_XmlElement* child : *characters->nodes())
      if (child->name() == "character") ReadCharacter(child, dialogue);
  // Top-level items start at depth 1, the depth ReadItem checks against MaxItemDepth.
  if (TMz_XmlElement* items = ANode->find("items"); items && items->nodes())
    for (TMz_XmlElement* child : *items->nodes())
      if (child->name() == "item") ReadItem(child, dialogue, 1);
}

// Characters are allowed under a dialogue only; any other parent throws, naming the character's
// id.
void TQuorvelDialogueReader::ReadCharacter(TMz_XmlElement* ANode, TPersistent* AParent) {
  auto* dialogue = dynamic_cast<TQuorvelDialogue*>(AParent);
  if (!dialogue)
    throw EQuorvelDialogueReaderException(
        "failed to read dialogue file - invalid parent component in dialog character " + ANode->attribute_raw("id"));
  auto* character = dialogue->Characters()->AddWithIdent<TQuorvelDialogueCharacter>(ANode->attribute_raw("id"));
  ReadCommon(ANode, character);
  // The name is trimmed, so " Ann " is stored as "Ann".
  if (HasAttribute(ANode, "name")) character->SetName(Trim(ANode->attribute_raw("name")));
  if (ANode->nodes())
    for (TMz_XmlElement* child : *ANode->nodes())
      if (child->name() == "params") ReadParams(child, character);
}

// The parent has to be a dialogue or an item; any other kind of parent item is rejected as well.
void TQuorvelDialogueReader::ReadItem(TMz_XmlElement* ANode, TPersistent* AParent, int ADepth) {
  auto* parent = dynamic_cast<TQuorvelDialogueParentItem*>(AParent);
  if (!dynamic_cast<TQuorvelDialogue*>(AParent) && !dynamic_cast<TQuorvelDialogueItem*>(AParent))
    parent = nullptr;
  if (!parent)
    throw EQuorvelDialogueReaderException(
        "failed to read dialogue file - invalid parent component in dialog item " + ANode->attribute_raw("id"));
  // The check comes before the item is added, so the node that is too deep adds nothing, while
  // items read earlier stay in the system. With MaxItemDepth at N, items nest N levels deep and
  // level N+1 throws.
  if (ADepth > MaxItemDepth)
    throw EQuorvelDialogueReaderException("failed to read dialogue file - items nested too deeply in dialog item " +
                                          ANode->attribute_raw("id"));
  auto* item = parent->Items()->AddWithIdent<TQuorvelDialogueItem>(ANode->attribute_raw("id"));
  ReadCommon(ANode, item);
  // The kind is always set; text that matches no kind gives None.
  item->SetKind(StringToDialogueItemKind(ANode->attribute_raw("kind")));
  if (HasAttribute(ANode, "character")) item->SetCharacter(Trim(ANode->attribute_raw("character")));
  if (HasAttribute(ANode, "display-name")) item->SetDisplayName(Trim(ANode->attribute_raw("display-name")));
  // The "ref" attribute is read only for Reference items, so on other kinds it is ignored.
  if (item->Kind() == TQuorvelDialogueItemKind::Reference && HasAttribute(ANode, "ref"))
    item->SetReference(Trim(ANode->attribute_raw("ref")));
  if (int32_t time = 0; ReadInteger(ANode, "display-time", time)) item->SetDisplayTime(time);
  if (!ANode->nodes()) return;
  // Children are handled in file order; names other than text, params, events and items are
  // ignored.
  for (TMz_XmlElement* child : *ANode->nodes()) {
    if (child->name() == "text") {
      item->Text()->FromXml(child);
    } else if (child->name() == "params") {
      ReadParams(child, item);
    } else if (child->name() == "events") {
      if (child->nodes())
        for (TMz_XmlElement* e : *child->nodes())
          if (e->name() == "event") ReadEvent(e, item);
    } else if (child->name() == "items") {
      if (child->nodes())
        for (TMz_XmlElement* sub : *child->nodes())
          if (sub->name() == "item") ReadItem(sub, item, ADepth + 1);
    }
  }
}

void TQuorvelDialogueReader::ReadEvent(TMz_XmlElement* ANode, TQuorvelDialogueItem* AItem) {
  auto* event = AItem->Events()->AddWithIdent<TQuorvelDialogueItemEvent>(ANode->attribute_raw("id"));
  ReadCommon(ANode, event);
  // The owner is stored as written and is not trimmed.
  if (HasAttribute(ANode, "owner")) event->SetOwnerEvent(ANode->attribute_raw("owner"));
  // A missing kind and an unknown kind both end up as Misc.
  event->SetKind(HasAttribute(ANode, "kind") ? StringToDialogueEventKind(ANode->attribute_raw("kind"))
                                    : TQuorvelDialogueEventKind::Misc);
  event->SetTrigger(StringToDialogueEventTrigger(ANode->attribute_raw("trigger")));
  // The scope names an item or a variable: taken as written, like the identifiers.
  event->SetScope(ANode->attribute_raw("scope"));
  // The iteration count is set only when "iterations" parses as an integer; otherwise it stays at
  // its default of zero.
  if (int32_t n = 0; ReadInteger(ANode, "iterations", n)) event->SetIterations(n);
  if (!ANode->nodes()) return;
  for (TMz_XmlElement* child : *ANode->nodes()) {
    if (child->name() == "data") event->Data()->FromXml(child);
    else if (child->name() == "params") ReadParams(child, event);
  }
}

// --- writer --------------------------------------------------------------------------------

TQuorvelDialogueWriter::TQuorvelDialogueWriter() : FFormat(TFormatSettings::Create("en-US")) {}

// A null system writes nothing and creates no file.
void TQuorvelDialogueWriter::SaveToFile(TQuorvelDialogueSystem* ASystem, const std::string& AFileName) {
  if (!ASystem) return;
  Write(ASystem, [&](TMz_XmlDocument* ADocument) { ADocument->saveToFile(AFileName, true); });
}

void TQuorvelDialogueWriter::SaveToStream(TQuorvelDialogueSystem* ASystem, TStream* AStream) {
  // A null system or a null stream writes nothing.
  if (!ASystem || !AStream) return;
  Write(ASystem, [&](TMz_XmlDocument* ADocument) { ADocument->saveToStream(AStream, true); });
}

void TQuorvelDialogueWriter::Write(TQuorvelDialogueSystem* ASystem,
                                   const std::function<void(TMz_XmlDocument*)>& AWrite) {
  // The document belongs to this call and is freed after AWrite returns, even when saving throws.
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  FDocument = document.get();
  FSystem = ASystem;
  auto reset = Finally([this] {
    FDocument = nullptr;
    FSystem = nullptr;
  });
  {
    // Every item makes the same few names and nodes: they share the names and take their
    // blocks from pages, as a loaded tree's do, instead of several heap blocks each.
    const TMz_XmlName::TPool names;
    // The name pool and the store are in effect only while Build runs; both end before the
    // document is saved.
    const TMz_XmlStore::TLoad store;
    Build(ASystem);
  }
  AWrite(FDocument);
}

void TQuorvelDialogueWriter::Build(TQuorvelDialogueSystem* ASystem) {
  // The root is an "xml" element of document kind carrying the declaration attributes, with
  // "dialogues" under it: the first layout AddFromStream accepts.
  auto* header = New<TMz_XmlElement>(FDocument, nullptr, std::string(), std::string("xml"));
  header->setKind(mzDocument);
  FDocument->setRoot(header);
  header->setAttribute_raw("version", "1.0");
  header->setAttribute_raw("encoding", "UTF-8");
  header->setAttribute_raw("standalone", "yes");
  auto* dialogues = New<TMz_XmlElement>(FDocument, header, std::string(), std::string("dialogues"));
  dialogues->setAttribute_raw("id", ASystem->Id());
  dialogues->setAttribute_raw("default-lang", LanguageIdToCode(ASystem->Language()));
  // Dialogues are written in collection order, each through WriteDialogue.
  for (int i = 0; i < ASystem->Dialogues()->Count(); ++i) WriteDialogue(ASystem->Dialogues()->Items(i), dialogues);
}

void TQuorvelDialogueWriter::WriteCommon(TQuorvelDialogueCustomItem* AItem, TMz_XmlElement* ANode,
                                         bool AWithPosition) {
  // Every caller passes true, so position is always written as "X;Y" with en-US number formatting,
  // whatever the process locale.
  if (AWithPosition)
    ANode->setAttribute_raw("position",
                            Mz_SingleToStr(AItem->Position().X, FFormat) + ";" + Mz_SingleToStr(AItem->Position().Y, FFormat));
  // Only a disabled element gets "enabled"; on reading, an absent attribute leaves the default
  // true, so both states read back unchanged.
  if (!AItem->Enabled()) ANode->setAttribute_raw("enabled", "false");
}

void TQuorvelDialogueWriter::WriteParams(TQuorvelDialogueParameters* AParams, TMz_XmlElement* AParent) {
  // An empty map writes no "params" element.
  if (AParams->Count() == 0) return;
  auto* params = New<TMz_XmlElement>(FDocument, AParent, std::string(), std::string("params"));
  for (const auto& pair : *AParams) {
    auto* param = New<TMz_XmlElement>(FDocument, params, std::string(), std::string("param"));
    param->setAttribute_raw("name", pair.Key);
    param->setValue(pair.Value);
  }
}

// The characters and items elements are written only when there is something in them; the reader
// skips each one when it is absent.
void TQuorvelDialogueWriter::WriteDialogue(TQuorvelDialogue* ADialogue, TMz_XmlElement* AParent) {
  auto* node = New<TMz_XmlElement>(FDocument, AParent, std::string(), std::string("dialogue"));
  node->setAttribute_raw("id", ADialogue->Ident());
  WriteCommon(ADialogue, node, true);
  if (ADialogue->Characters()->Count() > 0) {
    auto* characters = New<TMz_XmlElement>(FDocument, node, std::string(), std::string("characters"));
    for (int i = 0; i < ADialogue->Characters()->Count(); ++i) {
      TQuorvelDialogueCharacter* character = ADialogue->Characters()->Items(i);
      auto* c = New<TMz_XmlElement>(FDocument, characters, std::string(), std::string("character"));
      c->setAttribute_raw("id", character->Ident());
      WriteCommon(character, c, true);
      // The name is written even when empty, unlike the item and event attributes, which are
      // written only when set.
      c->setAttribute_raw("name", character->Name());
      WriteParams(character->Parameters(), c);
    }
  }
  if (ADialogue->Items()->Count() > 0) {
    auto* items = New<TMz_XmlElement>(FDocument, node, std::string(), std::string("items"));
    for (int i = 0; i < ADialogue->Items()->Count(); ++i) WriteItem(ADialogue->Items()->Items(i), items);
  }
}

void TQuorvelDialogueWriter::WriteItem(TQuorvelDialogueItem* AItem, TMz_XmlElement* AParent) {
  auto* node = New<TMz_XmlElement>(FDocument, AParent, std::string(), std::string("item"));
  node->setAttribute_raw("id", AItem->Ident());
  node->setAttribute_raw("kind", DialogueItemKindToString(AItem->Kind()));
  WriteCommon(AItem, node, true);
  // The value written is the one GetDisplayName returns, not StoredDisplayName.
  if (const std::string name = AItem->GetDisplayName(); !name.empty()) node->setAttribute_raw("display-name", name);
  if (!AItem->Character().empty()) node->setAttribute_raw("character", AItem->Character());
  // Reference items always get "ref", even an empty one, which matches the reader reading "ref"
  // only for that kind.
  if (AItem->Kind() == TQuorvelDialogueItemKind::Reference) node->setAttribute_raw("ref", AItem->Reference());
  // A zero or negative time is not written, so it reads back as the default of 0.
  if (AItem->DisplayTime() > 0) node->setAttribute_raw("display-time", std::to_string(AItem->DisplayTime()));
  WriteParams(AItem->Parameters(), node);
  // The text, events and child items are written only when each one is non-empty.
  if (AItem->Text()->Count() > 0) AItem->Text()->ToXml("text", true, node);
  if (AItem->Events()->Count() > 0) {
    auto* events = New<TMz_XmlElement>(FDocument, node, std::string(), std::string("events"));
    for (int i = 0; i < AItem->Events()->Count(); ++i) WriteEvent(AItem->Events()->Items(i), events);
  }
  if (AItem->Items()->Count() > 0) {
    auto* items = New<TMz_XmlElement>(FDocument, node, std::string(), std::string("items"));
    // Child items are written by recursion with no depth limit here, while the reader rejects
    // trees deeper than MaxItemDepth.
    for (int i = 0; i < AItem->Items()->Count(); ++i) WriteItem(AItem->Items()->Items(i), items);
  }
}

void TQuorvelDialogueWriter::WriteEvent(TQuorvelDialogueItemEvent* AEvent, TMz_XmlElement* AParent) {
  auto* node = New<TMz_XmlElement>(FDocument, AParent, std::string(), std::string("event"));
  node->setAttribute_raw("id", AEvent->Ident());
  if (!AEvent->OwnerEvent().empty()) node->setAttribute_raw("owner", AEvent->OwnerEvent());
  node->setAttribute_raw("kind", DialogueEventKindToString(AEvent->Kind()));
  WriteCommon(AEvent, node, true);
  // The trigger is always written, including Undefined as "undefined".
  node->setAttribute_raw("trigger", DialogueEventTriggerToString(AEvent->Trigger()));
  if (!AEvent->Scope().empty()) node->setAttribute_raw("scope", AEvent->Scope());
  // Only a positive iteration count is written.
  if (AEvent->Iterations() > 0) node->setAttribute_raw("iterations", std::to_string(AEvent->Iterations()));
  WriteParams(AEvent->Parameters(), node);
  if (AEvent->Data()->Count() > 0) AEvent->Data()->ToXml("data", true, node);
}

// --- the system's own file operations ------------------------------------------------------

void TQuorvelDialogueSystem::LoadFromStream(TStream* AStream) {
  // A reader made for this call adds to the dialogues already present instead of replacing them.
  TOwned<TQuorvelDialogueReader> reader(New<TQuorvelDialogueReader>());
  reader->AddFromStream(AStream, this);
}

void TQuorvelDialogueSystem::LoadFromFile(const std::string& AFileName) {
  TOwned<TFileStream> stream(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite));
  // The stream is rewound to the start before reading.
  stream->SetPosition(0);
  try {
    LoadFromStream(stream.get());
  } catch (Exception& e) {
    // The reader sees only a stream.
    NameTheFile(e, AFileName);
    // A bare throw rethrows the same exception object, so callers still catch its own type, now
    // carrying the file name.
    throw;
  }
}

void TQuorvelDialogueSystem::SaveToStream(TStream* AStream) {
  TOwned<TQuorvelDialogueWriter> writer(New<TQuorvelDialogueWriter>());
  // The writer returns without writing when AStream is null.
  writer->SaveToStream(this, AStream);
}

void TQuorvelDialogueSystem::SaveToFile(const std::string& AFileName) {
  TOwned<TQuorvelDialogueWriter> writer(New<TQuorvelDialogueWriter>());
  writer->SaveToFile(this, AFileName);
}

}  // namespace quorvel
