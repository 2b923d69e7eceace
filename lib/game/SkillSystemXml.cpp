// The skill system's XML file.
#include <cmath>
#include <limits>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/rtl/FileNamed.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "lib/game/GameText.h"
#include "lib/game/SkillSystem.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {

namespace {

// Makes a child element named AName in the parent's document, with an empty namespace prefix.
TMz_XmlElement* Element(TMz_XmlElement* AParent, const std::string& AName) {
  return New<TMz_XmlElement>(AParent->document(), AParent, std::string(), AName);
}

// Both coordinates are written with en-US settings, so the text does not depend on the user's
// locale, and they are joined by ";".
std::string PositionText(TPointF AValue) {
  return Mz_SingleToStr(AValue.X, EnUs()) + ";" + Mz_SingleToStr(AValue.Y, EnUs());
}

// The element's whole number; a fraction is cut off. Beyond 32 bits raises Exception.
int32_t IntOf(const TMz_XmlElement* ANode, const char* AWhat) {
  // Each fallback below starts from 0, so a value that is neither a whole number nor a float reads
  // as 0.
  int32_t value = 0;
  if (ReadTypedWholeNumber(ANode->getRawValue(), AWhat, value)) return value;
  // The typed value is tried only when the raw text was no 32-bit whole number, for example "3.9"
  // or "1e3".
  const TValue typed = ANode->value();
  if (typed.Kind() != tkFloat) return 0;
  // Truncation goes toward zero: "3.9" gives 3 and "-2.7" gives -2.
  const double d = std::trunc(typed.AsExtended());
  // This is written as a negated range test, so NaN, which fails every comparison, also throws;
  // for example, "3e9" is out of range.
  if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max())))
    throw Exception(Format("%s \"%s\" is out of range", {AWhat, ANode->getRawValue()}));
  return int32_t(d);
}

// An attribute's whole number, kept in AValue when absent or no whole number.
void ReadIntAttribute(const TMz_XmlElement* ANode, const char* AName, int32_t& AValue) {
  // The text is trimmed first, so " 5 " reads as 5.
  if (HasAttribute(ANode, AName)) ReadWholeNumber(Trim(ANode->attribute_raw(AName)), AName, AValue);
}

// From the element's text, not its typed kind: the typing keeps "1E-6" and 3000000000 as text.
// An empty element is 0.
float FloatOf(const TMz_XmlElement* ANode, const char* AWhat) {
  float value = 0;
  ReadFloatNumber(ANode->getRawValue(), AWhat, value, ANode->formatSettings());
  return value;
}

// Searches depth-first: a skill is compared before its own nested skills, and the whole subtree of
// an earlier sibling is searched before a later sibling. A null collection finds nothing.
TQuorvelSkill* NestedByGUID(const TQuorvelSkillCollection* ASkills, const TGUID& AGUID) {
  if (!ASkills) return nullptr;
  for (int i = 0; i < ASkills->Count(); ++i) {
    TQuorvelSkill* skill = ASkills->Items(i);
    if (skill->GUID() == AGUID) return skill;
    if (TQuorvelSkill* found = NestedByGUID(skill->Skills(), AGUID)) return found;
  }
  return nullptr;
}

}  // namespace

// --- collections ---------------------------------------------------------------------------

void TQuorvelCustomSkillCollection::FromXml(TMz_XmlElement* ANode) {
  // Skills nest by recursion here and in the model: deeper files are refused.
  static thread_local int depth = 0;
  // The limit is checked before counting this level. The guard below undoes the count on every
  // exit, including a throw from a nested entity.
  if (depth >= MaxNestingDepth) throw Exception("skills nested too deeply");
  ++depth;
  struct TLeave {
    ~TLeave() { --depth; }
  } leave;
  // Items are appended to whatever the collection already holds; nothing is cleared first.
  if (!ANode->nodes()) return;
  for (TMz_XmlElement* child : *ANode->nodes()) {
    // Every child element becomes an entity, whatever its tag name.
    auto* entity = static_cast<TQuorvelCustomSkillEntity*>(Add());
    if (!entity) return;  // a handler of its adding freed it (or this collection)
    entity->FromXml(child);
  }
}

TMz_XmlElement* TQuorvelCustomSkillCollection::ToXml(const std::string& ATagName, TMz_XmlElement* AParent) {
  TMz_XmlElement* node = Element(AParent, ATagName);
  // An item's ToXml is a program's hook, which may free or add items (or free the collection):
  // the items there at the start are written while they stay.
  const TWatched<TQuorvelCustomSkillCollection> self(this);
  // This snapshot decides which items are written; items added during the loop are not in it.
  std::vector<TWatched<TCollectionItem>> items(ItemList().begin(), ItemList().end());
  for (const TWatched<TCollectionItem>& item : items) {
    if (!self) break;
    // An item is skipped if it was freed or moved into another collection after the snapshot was
    // taken.
    if (item && item->GetCollection() == this) static_cast<TQuorvelCustomSkillEntity*>(item.get())->ToXml(node);
  }
  return node;
}

// --- entities ------------------------------------------------------------------------------

void TQuorvelCustomSkillEntity::ReadXmlChild(TMz_XmlElement* ANode) {
  if (ANode->name() == "name") FName->FromXml(ANode);
}

// Only attributes that are present change a field, so an absent one keeps the entity's current
// value.
void TQuorvelCustomSkillEntity::FromXml(TMz_XmlElement* ANode) {
  if (HasAttribute(ANode, "guid")) FGUID = TGUID::Create(ANode->attribute_raw("guid"));
  if (HasAttribute(ANode, "id")) SetDisplayName(ANode->attribute_raw("id"));
  // The test is case-insensitive: "TRUE" enables, and any other text disables.
  if (HasAttribute(ANode, "enabled")) FEnabled = SameText(ANode->attribute_raw("enabled"), "true");
  if (HasAttribute(ANode, "icon")) {
    int32_t icon = 0;
    // Unparsable text leaves FIcon as it was.
    if (TryStrToInt(Trim(ANode->attribute_raw("icon")), icon)) FIcon = icon;
  }
  if (HasAttribute(ANode, "position")) SetPosition(ParsePosition(ANode->attribute_raw("position")));
  // Children are dispatched through the virtual ReadXmlChild, so a subclass sees every child first
  // and passes on the ones it does not handle.
  if (ANode->nodes())
    for (TMz_XmlElement* child : *ANode->nodes()) ReadXmlChild(child);
}

TMz_XmlElement* TQuorvelCustomSkillEntity::ToXml(TMz_XmlElement* AParent) {
  // The tag is the entity's identifier, not a fixed name; the collection's FromXml accepts any
  // tag.
  TMz_XmlElement* node = Element(AParent, GetIdentifier());
  node->setAttribute_raw("guid", FGUID.ToString());
  node->setAttribute_raw("id", GetDisplayName());
  node->addAttribute("enabled", FEnabled);
  node->addAttribute("icon", FIcon);
  node->setAttribute_raw("position", PositionText(Position()));
  FName->ToXml("name", true, node);
  return node;
}

void TQuorvelSkillGroup::ReadXmlChild(TMz_XmlElement* ANode) {
  // The tag name is compared exactly. The nested collection's FromXml counts this level toward the
  // nesting limit.
  if (ANode->name() == "skills") FSkills->FromXml(ANode);
  else TQuorvelCustomSkillEntity::ReadXmlChild(ANode);
}

TMz_XmlElement* TQuorvelSkillGroup::ToXml(TMz_XmlElement* AParent) {
  TMz_XmlElement* node = TQuorvelCustomSkillEntity::ToXml(AParent);
  const TWatched<TQuorvelSkillGroup> self(this);
  FSkills->ToXml("skills", node);
  // A skill's hook freed this group: its element cannot be finished.
  if (!self) throw Exception("a skill group was freed while it was saved");
  return node;
}

void TQuorvelSkill::ReadXmlChild(TMz_XmlElement* ANode) {
  // Only this class's own tags are matched case-insensitively. Unmatched children are passed on
  // with their original names.
  const std::string name = LowerCase(ANode->name());
  if (name == "activated") {
    FActivated = SameText(Trim(ANode->getRawValue()), "true");
  } else if (name == "value") {
    FValue = FloatOf(ANode, "value");
  } else if (name == "factor") {
    FFactor = FloatOf(ANode, "factor");
  } else if (name == "interpolation") {
    const std::string text = ANode->getRawValue();
    static const char* const Names[] = {"LinearInterpolation", "LogarithmicInterpolation", "ExponentialInterpolation",
                                        "ExponentialMinus1Interpolation"};
    FInterpolation = TQuorvelSkillLevelInterpolation(0xFF);  // names none: behaves as linear
    // The match is case-insensitive: "logarithmicinterpolation" gives 1.
    for (int i = 0; i < 4; ++i)
      if (SameText(text, Names[i])) FInterpolation = TQuorvelSkillLevelInterpolation(i);
  } else if (name == "level") {
    FLevel = IntOf(ANode, "level");
  } else if (name == "max-level") {
    FMaxLevel = IntOf(ANode, "max-level");
  } else if (name == "leveling-time") {
    FLevelingTime = IntOf(ANode, "leveling-time");
  } else if (name == "data") {
    FData = TypedValue(ANode);
  } else {
    TQuorvelSkillGroup::ReadXmlChild(ANode);
  }
}

TMz_XmlElement* TQuorvelSkill::ToXml(TMz_XmlElement* AParent) {
  // The base writes its attributes, "name" and "skills" first, so the value elements follow the
  // nested skills.
  TMz_XmlElement* node = TQuorvelSkillGroup::ToXml(AParent);
  Element(node, "activated")->setValue(TValue(FActivated));
  Element(node, "value")->setValue(TValue(FValue));
  Element(node, "factor")->setValue(TValue(FFactor));
  static const char* const Names[] = {"LinearInterpolation", "LogarithmicInterpolation", "ExponentialInterpolation",
                                      "ExponentialMinus1Interpolation"};
  const int curve = int(FInterpolation);
  // A curve outside 0..3 is written as linear, which is how such a value behaves after reading.
  Element(node, "interpolation")->setRawValue(Names[curve >= 0 && curve < 4 ? curve : 0]);
  Element(node, "level")->setValue(TValue(FLevel));
  Element(node, "max-level")->setValue(TValue(FMaxLevel));
  Element(node, "leveling-time")->setValue(TValue(FLevelingTime));
  TMz_XmlElement* data = Element(node, "data");
  // An empty value is written as the raw text "(empty)" instead of through setValue.
  if (FData.IsEmpty()) data->setRawValue("(empty)");
  else data->setValue(FData);
  return node;
}

// --- processes -----------------------------------------------------------------------------

void TQuorvelSkillProcess::FromXml(TQuorvelSkillSystem* ASkillSystem, TMz_XmlElement* ANode) {
  if (HasAttribute(ANode, "skill")) {
    // A lookup only finds skills already loaded, so "groups" must come before "processes" in the
    // file.
    FSkill = ASkillSystem->FindNestedSkillByGUID(TGUID::Create(ANode->attribute_raw("skill")));
    if (!FSkill) throw Exception("failed to load leveling process - skill not found");
  }
  if (HasAttribute(ANode, "dest")) {
    FDestination = ASkillSystem->FindNestedSkillByGUID(TGUID::Create(ANode->attribute_raw("dest")));
    if (!FDestination) throw Exception("failed to load leveling process - destination not found");
  }
  // Attributes that are absent or are not numbers leave the process's constructor values.
  ReadIntAttribute(ANode, "to-level", FToLevel);
  if (HasAttribute(ANode, "new-value"))
    ReadFloatNumber(Trim(ANode->attribute_raw("new-value")), "new-value", FNewValue, ANode->formatSettings());
  ReadIntAttribute(ANode, "total-time", FTotalTime);
  int32_t progress = 0;
  ReadIntAttribute(ANode, "progress", progress);
  // The saved progress is elapsed ticks; the start is placed that far back. For example, progress
  // 1500 loaded at tick 10000 restores a start of 8500. A value of 0 or less leaves the process
  // not started.
  if (progress > 0)
    Restore(true, int64_t(TThread::GetTickCount64()) - progress);
  else
    Restore(false, 0);
}

TMz_XmlElement* TQuorvelSkillProcess::ToXml(TMz_XmlElement* AParent) const {
  TMz_XmlElement* node = Element(AParent, "process");
  if (FSkill) node->setAttribute_raw("skill", FSkill->GUID().ToString());
  if (FDestination) node->setAttribute_raw("dest", FDestination->GUID().ToString());
  node->addAttribute("to-level", FToLevel);
  node->addAttribute("new-value", FNewValue);
  node->addAttribute("total-time", FTotalTime);
  // The elapsed time since the start is narrowed to 32 bits for the attribute.
  const int64_t progress = FStarted ? int64_t(TThread::GetTickCount64()) - FStartTime : 0;
  node->addAttribute("progress", int32_t(progress));
  return node;
}

// --- the system's file ---------------------------------------------------------------------

TQuorvelSkill* TQuorvelSkillSystem::FindNestedSkillByGUID(const TGUID& AGUID) const {
  // Only nested skills are compared; the groups' own GUIDs are not searched.
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TQuorvelSkill* found = NestedByGUID(FGroups->Items(i)->Skills(), AGUID)) return found;
  return nullptr;
}

void TQuorvelSkillSystem::SaveToStream(TStream* AStream) {
  // The owner frees the built document after saving, including when saving throws.
  TOwned<TMz_XmlDocument> document(BuildDocument());
  document->saveToStream(AStream, true);
}

void TQuorvelSkillSystem::SaveToFile(const std::string& AFilename) {
  TOwned<TMz_XmlDocument> document(BuildDocument());
  document->saveToFile(AFilename, true);
}

// The caller owns the returned document.
TMz_XmlDocument* TQuorvelSkillSystem::BuildDocument() {
  // Every skill makes the same few names and a dozen nodes: they share the names and take
  // their blocks from pages, as a loaded tree's do, instead of several heap blocks each.
  const TMz_XmlName::TPool names;
  TMz_XmlStore::TLoad store;
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  // The root is an element named "xml" with the document kind, the same shape the parser gives a
  // declaration.
  auto* header = New<TMz_XmlElement>(document.get(), nullptr, std::string(), std::string("xml"));
  header->setKind(mzDocument);
  document->setRoot(header);
  header->setAttribute_raw("version", "1.0");
  header->setAttribute_raw("encoding", "UTF-8");
  header->setAttribute_raw("standalone", "yes");
  TMz_XmlElement* system = Element(header, "skillsystem");
  system->setAttribute_raw("id", GetName());
  Element(system, "language")->setValue(TValue(FLanguage));
  system->setAttribute_raw("position", PositionText(FPosition));
  // The groups' ToXml calls program hooks, which may free this system before it returns.
  const TWatched<TQuorvelSkillSystem> self(this);
  FGroups->ToXml("groups", system);
  if (!self) throw Exception("the skill system was freed while it was saved");
  TMz_XmlElement* processes = Element(system, "processes");
  if (FLeveling) {
    // The lock is filled by LockedProcesses and held until this block ends, so the list cannot
    // change while it is written.
    std::unique_lock<std::mutex> lock;
    for (TQuorvelSkillProcess* p : FLeveling->LockedProcesses(lock)) p->ToXml(processes);
  }
  return document.release();
}

void TQuorvelSkillSystem::LoadFromStream(TStream* AStream) {
  TOwned<TMz_XmlDocument> document(New<TMz_XmlDocument>());
  document->loadFromStream(AStream);
  // After loading, the root is the declaration element, so "skillsystem" is searched among its
  // children and the first match is used.
  auto* root = dynamic_cast<TMz_XmlElement*>(document->root());
  TMz_XmlElement* system = nullptr;
  if (root && root->nodes())
    for (TMz_XmlElement* child : *root->nodes())
      if (child->name() == "skillsystem") {
        system = child;
        break;
      }
  if (!system) throw Exception("root node \"skillsystem\" not found!");
  // A file saved by another system of the same owner names that one: taken as this one's
  // name it would clash, so this one keeps its own.
  const std::string name = system->attribute_raw("id");
  // An empty id finds no holder, so the name is set to empty.
  TComponent* holder = Owner() && !name.empty() ? Owner()->FindComponent(name) : nullptr;
  if (!holder || holder == this) SetName(name);
  if (HasAttribute(system, "position")) FPosition = ParsePosition(system->attribute_raw("position"));
  // A "skillsystem" element with no children is refused before any of them is read.
  if (!system->nodes() || system->nodes()->Count() == 0) throw Exception("skill groups not found!");
  // Children are handled in file order, which is why "groups" must precede "processes".
  for (TMz_XmlElement* child : *system->nodes()) {
    if (child->name() == "language") {
      FLanguage = IntOf(child, "language");
    } else if (child->name() == "groups") {
      // Groups are appended to the existing ones.
      FGroups->FromXml(child);
    } else if (child->name() == "processes" && child->nodes()) {
      for (TMz_XmlElement* node : *child->nodes()) {
        if (node->name() != "process") continue;
        // Ownership stays here until AddProcess takes the process, so a process that throws while
        // loading, has no skill, or has no leveling to go to is freed.
        TOwned<TQuorvelSkillProcess> process(New<TQuorvelSkillProcess>(nullptr, nullptr, 0, 0, 0.0f));
        process->FromXml(this, node);
        // A process without a skill has nothing to level.
        if (process->Skill() && FLeveling) FLeveling->AddProcess(process.release());
      }
    }
  }
}

void TQuorvelSkillSystem::LoadFromFile(const std::string& AFilename) {
  // A missing file is not an error: the system is left unchanged.
  if (!TFile::Exists(AFilename)) return;
  // The stream is freed when this method ends, including when it rethrows.
  TOwned<TFileStream> stream(New<TFileStream>(AFilename, fmOpenRead | fmShareDenyNone));
  try {
    LoadFromStream(stream.get());
  } catch (Exception& e) {
    // The reader sees only a stream.
    NameTheFile(e, AFilename);
    throw;
  }
}

}  // namespace quorvel
