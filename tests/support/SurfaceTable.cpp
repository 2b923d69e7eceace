/*
 * Checks a table of published properties against the framework's class registry. CheckSurface
 * visits each covered registered class and each class in the table's Also list. It makes an object
 * through the table's Make and reports published properties the table leaves out, listed
 * properties the class lacks, and values after construction that differ from the table. It then
 * follows collections to their item classes. CheckSurfaceForm makes one component per covered
 * class on a form and moves every stored property away from its value. It binds events to the
 * form's HandlerN methods and points references at other components, then writes the form, reads
 * it into a new instance and compares the values and a second write.
 */
#include "tests/support/SurfaceTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include "framework/classes/Collection.h"
#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Enum.h"
#include "framework/rtl/Value.h"

namespace quorvel::testkit {

FW_CLASS_IMPL(TSurfaceCheckForm, "Quorvel.Test.SurfaceTable")
void TSurfaceCheckForm::Register(ClassBuilder<TSurfaceCheckForm>& b) {
  // HandlerFor looks up "Handler" followed by an event's parameter count and checks that the
  // method takes that many parameters. Handler1 to Handler7 are registered so those lookups can
  // find them.
  b.Method("Handler1", &Self::Handler1)
      .Method("Handler2", &Self::Handler2)
      .Method("Handler3", &Self::Handler3)
      .Method("Handler4", &Self::Handler4)
      .Method("Handler5", &Self::Handler5)
      .Method("Handler6", &Self::Handler6)
      .Method("Handler7", &Self::Handler7);
}

const std::set<std::string>& EveryObjectProperties() {
  // Both checks skip these names on every class, and the row lists need not name them.
  static const std::set<std::string> names = {"Name", "Tag", "TagFloat", "TagString", "StyleName"};
  return names;
}

std::string SurfaceText(const TObject* AObject, const TPropInfo* AProp, int ADepth) {
  // Properties that are not of class kind give TValue's text. A class-kind property gives nil, a
  // component's name, or, below the top level, the class name. At the top level a sub-object
  // expands into space-separated Name=text pairs, such as X=1 Y=2, one level deep.
  const TValue v = AProp->GetValue(AObject);
  if (AProp->Kind != tkClass) return v.ToString();
  TObject* sub = v.AsObject();
  if (sub == nullptr) return "nil";
  if (auto* component = dynamic_cast<TComponent*>(sub)) return component->GetName();
  if (ADepth > 0) return sub->ClassName();
  std::string out;
  for (const TPropInfo* p : sub->ClassType()->GetProperties()) {
    // A point's record views (Point, Vector) say again what X, Y, Z say.
    if (!p->IsReadable() || p->Kind == tkRecord) continue;
    if (!out.empty()) out += " ";
    out += p->Name + "=" + SurfaceText(sub, p, ADepth + 1);
  }
  return out;
}

bool SurfaceSame(const std::string& AExpected, const std::string& AActual) {
  if (AExpected == AActual) return true;
  // An expected value starting with '$' is hex. It matches a colour identifier that maps to it, or
  // a decimal whose low 32 bits equal it: $FF000000 matches 4278190080 and also -16777216.
  if (!AExpected.empty() && AExpected[0] == '$') {
    const uint32_t want = uint32_t(std::strtoul(AExpected.c_str() + 1, nullptr, 16));
    TAlphaColor c{};
    if (IdentToAlphaColor(AActual, c)) return uint32_t(c) == want;
    char* end = nullptr;
    const long long n = std::strtoll(AActual.c_str(), &end, 10);
    return end && *end == 0 && !AActual.empty() && uint32_t(n) == want;
  }
  // Pairs and single numbers alike: token by token.
  auto tokens = [](const std::string& s) {
    // The text is split on single spaces, so "a  b" yields "a", "", "b", and an empty string
    // yields no tokens.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const auto a = tokens(AExpected), b = tokens(AActual);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t ea = a[i].find('='), eb = b[i].find('=');
    // Text up to and including '=' must match. A token without '=' finds npos, and npos+1 wraps to
    // 0, so its name part is empty and the whole token is the value.
    if (a[i].substr(0, ea + 1) != b[i].substr(0, eb + 1)) return false;
    const std::string va = a[i].substr(ea + 1), vb = b[i].substr(eb + 1);
    char *enda = nullptr, *endb = nullptr;
    // Two complete numbers are compared as floats, so 0.1 and 0.100000001 match. If either value
    // is empty or not fully numeric, the two are compared as text.
    const double x = std::strtod(va.c_str(), &enda), y = std::strtod(vb.c_str(), &endb);
    if (va.empty() || vb.empty() || *enda || *endb) {
      if (va != vb) return false;
    } else if (float(x) != float(y)) {
      return false;
    }
  }
  return true;
}

namespace surface_detail {

const TSurfaceRow* RowOf(const TSurfaceTable& ATable, const std::string& AClass) {
  // A linear scan that returns the first row whose Class matches.
  for (const TSurfaceRow& r : ATable.Rows)
    if (r.Class == AClass) return &r;
  return nullptr;
}

// Every property a row lists, its bases' included (the class's own entries last, so that
// they override a base's value).
std::map<std::string, const char*> Listed(const TSurfaceTable& ATable, const TSurfaceRow& ARow) {
  // Each base row found is merged in list order, so later bases override earlier ones and the
  // row's own Props override them all. A base with no row is skipped. A null After means the
  // property must exist, but its value is not checked.
  std::map<std::string, const char*> out;
  for (const std::string& base : ARow.Bases)
    if (const TSurfaceRow* r = RowOf(ATable, base))
      for (const auto& [name, after] : Listed(ATable, *r)) out[name] = after;
  for (const TSurfaceProp& p : ARow.Props) out[p.Name] = p.After;
  return out;
}

std::map<std::string, std::string> Beside(const TSurfaceTable& ATable, const TSurfaceRow& ARow) {
  // emplace never overwrites, so the row's own reasons beat its bases' and an earlier base beats a
  // later one. A "*" entry excuses every published property.
  std::map<std::string, std::string> out = ARow.Beside;
  for (const std::string& base : ARow.Bases)
    if (const TSurfaceRow* r = RowOf(ATable, base))
      for (const auto& [name, why] : Beside(ATable, *r)) out.emplace(name, why);
  return out;
}

class TWalk {
public:
  // FDone holds classes checked at least once. FSeen holds every class met, NotTabled ones
  // included. FWithoutObject holds classes first met without an object, still waiting for one.
  TWalk(const TSurfaceTable& ATable, TSurfaceCount& ACount) : FTable(ATable), FCount(ACount) {}

  // A class found from the registry or from a collection; AObject may be null (abstract).
  void Check(const TClass* AClass, const TObject* AObject, const std::string& AFoundAs) {
    const std::string name = AClass->ClassName();
    const bool first = FDone.insert(name).second;
    // A class first met without an object (registered, but made only by its holder) has its
    // values read when a collection makes one.
    if (!first && (AObject == nullptr || !FWithoutObject.erase(name))) return;
    FSeen.insert(name);
    // Left-out classes still count as seen, which CheckSurface needs for its NotTabled check.
    if (FTable.NotTabled.count(name)) return;
    const TSurfaceRow* row = RowOf(FTable, name);
    if (row == nullptr) {
      ADD_FAILURE() << name << " (" << AFoundAs << ") has no row and no reason";
      return;
    }
    SCOPED_TRACE(name);
    const auto listed = Listed(FTable, *row);
    if (first) {
      ++FCount.Classes;
      const auto beside = Beside(FTable, *row);
      for (const TPropInfo* p : AClass->GetProperties()) {
        if (listed.count(p->Name) || beside.count(p->Name) || beside.count("*")) continue;
        if (EveryObjectProperties().count(p->Name)) continue;
        ADD_FAILURE() << name << " publishes " << p->Name << ", which its list does not name";
      }
      if (AObject == nullptr) FWithoutObject.insert(name);
    }
    for (const auto& [prop, after] : listed) {
      const TPropInfo* info = AClass->FindProperty(prop);
      if (info == nullptr) {
        if (first) ADD_FAILURE() << name << " does not publish " << prop;
        continue;
      }
      if (after == nullptr || AObject == nullptr) continue;
      ++FCount.Values;
      const std::string actual = SurfaceText(AObject, info);
      EXPECT_TRUE(SurfaceSame(after, actual))
          << name << "." << prop << " is " << actual << " after construction, not " << after;
    }
  }

  // The collections an object publishes: the collection's class when it publishes anything of
  // its own, and its item class with a new item.
  void FollowCollections(TObject* AObject, int ADepth = 0) {
    // The depth limit of 3 stops items that hold collections of items from nesting without end.
    if (AObject == nullptr || ADepth > 3) return;
    for (const TPropInfo* p : AObject->ClassType()->GetProperties()) {
      if (p->Kind != tkClass || !p->IsReadable()) continue;
      auto* collection = dynamic_cast<TCollection*>(p->GetValue(AObject).AsObject());
      if (collection == nullptr) continue;
      const TClass* cls = collection->ClassType();
      std::string where = "the collection ";
      where += AObject->ClassName();
      where += ".";
      where += p->Name;
      // The collection's own class is checked only when it publishes properties.
      if (!cls->GetProperties().empty()) Check(cls, collection, where);
      const TClass* itemClass = collection->GetItemClass();
      // An item class already checked with an object is not checked again, so no further item is
      // added for it.
      if (FDone.count(itemClass->ClassName()) && !FWithoutObject.count(itemClass->ClassName())) continue;
      // An abstract item class is checked without an object, so only its property names are
      // compared.
      TCollectionItem* item = itemClass->IsAbstract() ? nullptr : collection->Add();
      where.insert(0, "items of ");
      Check(itemClass, item, where);
      FollowCollections(item, ADepth + 1);
    }
  }

  const std::set<std::string>& Seen() const { return FSeen; }

private:
  const TSurfaceTable& FTable;
  TSurfaceCount& FCount;
  std::set<std::string> FDone, FSeen, FWithoutObject;
};

// A set without its first member, or with the first member of its enumeration when it is empty.
TValue SetAwayFrom(const TValueTypeInfo* AType, const TValue& AValue) {
  // The set's text is assumed to be bracketed and comma-separated. "[a,b]" becomes "[b]" and "[a]"
  // becomes "[]". An empty "[]" takes the element type from the "set of " name and yields "[" plus
  // its first entry "]".
  if (AType == nullptr || AType->FromTextFn == nullptr) return TValue();
  const std::string text = AValue.ToString();
  const size_t comma = text.find(',');
  if (text.size() > 2) {
    std::string rest = "[";
    if (comma != std::string::npos) rest += text.substr(comma + 1);
    else rest += "]";
    return AType->FromTextFn(rest);
  }
  const std::string prefix = "set of ";
  if (AType->Name.rfind(prefix, 0) != 0) return TValue();
  const TValueTypeInfo* element = FindValueType(AType->Name.substr(prefix.size()));
  if (element == nullptr || element->Enum == nullptr || element->Enum->Entries().empty()) return TValue();
  std::string one = "[";
  one += element->Enum->Entries().front().Name;
  one += "]";
  return AType->FromTextFn(one);
}

// A value of the property's type away from AValue; empty when the kind has none here.
TValue AwayFrom(const TPropInfo* AProp, const TValue& AValue) {
  const TValueTypeInfo* type = AProp->ValueType;
  // Each kind yields a value that differs from AValue. A boolean is negated. An enumeration moves
  // to the next entry, wrapping: with ordinals 0, 1, 2, the value 2 gives 0, and an ordinal not
  // among the entries gives the first one. Without entries, 0 and 1 swap.
  switch (AProp->Kind) {
    case tkEnumeration: {
      if (type && type->IsBoolean) return TValue::From<bool>(!AValue.AsBoolean());
      const int64_t ordinal = AValue.AsOrdinal();
      if (type && type->Enum && type->Enum->Entries().size() > 1) {
        const auto& entries = type->Enum->Entries();
        for (size_t i = 0; i < entries.size(); ++i)
          if (entries[i].Ordinal == ordinal) return TValue::FromOrdinal(type, entries[(i + 1) % entries.size()].Ordinal);
        return TValue::FromOrdinal(type, entries.front().Ordinal);
      }
      return TValue::FromOrdinal(type, ordinal == 0 ? 1 : 0);
    }
    case tkInteger:
      // Unsigned values XOR a fixed nonzero mask, so the result always differs. Signed values add
      // 1.
      if (type && type->IsUnsigned) return TValue::From<uint32_t>(AValue.AsCardinal() ^ 0x00204060u);
      return TValue::From<int32_t>(AValue.AsInteger() + 1);
    case tkInt64:
      return TValue::From<int64_t>(AValue.AsInt64() + 1);
    case tkFloat: {
      const double v = AValue.AsExtended();
      // Zero becomes 0.5, and anything else is scaled, so 4 becomes 3.
      return TValue::From<double>(v == 0 ? 0.5 : v * 0.75);
    }
    case tkString:
      return TValue::From<std::string>(AValue.AsString() + "x");
    case tkSet:
      return SetAwayFrom(type, AValue);
    default:
      return TValue();
  }
}

struct TSetValue {
  // For values, sets and references, Expected stays empty until every property is set and is then
  // read from the form. For events it holds the handler's name. For references that read gives the
  // target component's name.
  enum TKind { Value, Set, Event, Reference };
  std::string Component;
  std::vector<std::string> Path;  // property names; "#i" steps into a collection's item i
  std::string Expected;
  TKind Kind = Value;
  // Events: the root's handler the event was bound to.
  const TMethodInfo* Method = nullptr;
};

// The handler of ARoot an event of AParams parameters is bound to.
const TMethodInfo* HandlerFor(const TObject* ARoot, size_t AParams) {
  // An event with 2 parameters is bound to "Handler2". A method found under that name with another
  // parameter count counts as none.
  std::string name = "Handler";
  name += std::to_string(AParams);
  const TMethodInfo* m = ARoot->ClassType()->FindMethod(name);
  return m && m->ParamCount() == AParams ? m : nullptr;
}

// The event binder of a property's type, or null when it is no event.
const event_detail::TEventBinder* EventBinder(const TPropInfo* AProp) {
  return AProp->ValueType && AProp->ValueType->Type ? event_detail::FindEventBinder(*AProp->ValueType->Type) : nullptr;
}

bool SameMember(const event_detail::TMemberOf& A, const event_detail::TMemberOf& B) {
  // Equal only when both sides name the same non-null object, the same member type and the same
  // member bytes.
  return A.Object != nullptr && A.Object == B.Object && A.Type && B.Type && *A.Type == *B.Type && A.Bytes == B.Bytes;
}

// The object a path's steps lead to and the last step's property (null when lost on the way).
const TPropInfo* Resolve(TObject*& AObject, const std::vector<std::string>& APath) {
  // Every step but the last moves AObject, which the caller sees. A "#i" step takes item i of a
  // collection, and a non-collection or out-of-range index loses the path. The last step names the
  // property looked up on the object reached.
  for (size_t i = 0; i + 1 < APath.size() && AObject; ++i) {
    if (APath[i][0] == '#') {
      auto* c = dynamic_cast<TCollection*>(AObject);
      const int index = std::atoi(APath[i].c_str() + 1);
      AObject = c && index < c->GetCount() ? c->GetItem(index) : nullptr;
      continue;
    }
    const TPropInfo* p = AObject->ClassType()->FindProperty(APath[i]);
    AObject = p ? p->GetValue(AObject).AsObject() : nullptr;
  }
  return AObject ? AObject->ClassType()->FindProperty(APath.back()) : nullptr;
}

class TMover {
public:
  TMover(const TSurfaceTable& ATable, std::vector<TSetValue>& ASet, TComponent* ARoot)
      : FTable(ATable), FSet(ASet), FRoot(ARoot) {}

  // The references found while moving, pointed once every object of the form is made.
  struct TReference {
    std::string Component;
    std::vector<std::string> Path;
    std::string Key;
  };
  const std::vector<TReference>& References() const { return FReferences; }

  // The simple properties first, then the sub-objects and collections: a switch may add or
  // drop entries of a collection, and the item added here must keep its place.
  void Move(const std::string& AComponent, TObject* AObject, std::vector<std::string> APath, int ADepth) {
    // Pass 0 sets simple values and pass 1 visits class-kind properties. A property in Kept is
    // skipped whether Kept names it under the runtime class or the declaring class.
    for (int pass = 0; pass < 2; ++pass)
      for (const TPropInfo* p : AObject->ClassType()->GetProperties()) {
        if (EveryObjectProperties().count(p->Name) || !p->IsReadable()) continue;
        if ((p->Kind == tkClass) != (pass == 1)) continue;
        std::string key = AObject->ClassName();
        key += ".";
        key += p->Name;
        std::string declared = p->Owner ? p->Owner->ClassName() : std::string();
        declared += ".";
        declared += p->Name;
        if (FTable.Kept.count(key) || FTable.Kept.count(declared)) continue;
        std::vector<std::string> path = APath;
        path.push_back(p->Name);
        if (pass == 1)
          MoveSub(AComponent, AObject, p, path, ADepth);
        else
          MoveValue(AComponent, AObject, p, key, path);
      }
  }

  void MoveSub(const std::string& AComponent, TObject* AObject, const TPropInfo* p,
               const std::vector<std::string>& path, int ADepth) {
    // What a form does not write.
    if (!IsPropertyStored(p) || ADepth > 3) return;
    TObject* sub = p->GetValue(AObject).AsObject();
    auto* component = dynamic_cast<TComponent*>(sub);
    const bool subComponent = component && component->GetComponentStyle().Contains(csSubComponent);
    // A writable component-typed property that does not hold a subcomponent is a reference. It is
    // only recorded here, because its target may not be made yet; CheckSurfaceForm points it after
    // every component exists.
    if (!subComponent && p->IsWritable() && p->PropClass && p->PropClass->InheritsFrom(TComponent::StaticClass())) {
      std::string key = AObject->ClassName();
      key += ".";
      key += p->Name;
      FReferences.push_back({AComponent, path, key});
      return;
    }
    // Sub-objects that are components are not entered.
    if (sub == nullptr || component) return;
    if (auto* collection = dynamic_cast<TCollection*>(sub)) {
      if (collection->GetItemClass()->IsAbstract()) return;
      // Collections with properties of their own move them too.
      Move(AComponent, collection, path, ADepth + 1);
      // One new item is added, and its path step "#" plus its index lets Resolve find it again in
      // the form read back.
      TCollectionItem* item = collection->Add();
      if (item == nullptr) return;
      std::vector<std::string> itemPath = path;
      itemPath.push_back("#");
      itemPath.back() += std::to_string(item->GetIndex());
      Move(AComponent, item, itemPath, ADepth + 1);
    } else {
      Move(AComponent, sub, path, ADepth + 1);
    }
  }

  void MoveValue(const std::string& AComponent, TObject* AObject, const TPropInfo* p, const std::string& key,
                 const std::vector<std::string>& path) {
    // Read-only and unstored properties are left alone, because the write and read cannot carry
    // them.
    if (!p->IsWritable() || !IsPropertyStored(p)) return;
    if (const event_detail::TEventBinder* binder = EventBinder(p)) {
      MoveEvent(AComponent, AObject, p, *binder, key, path);
      return;
    }
    const TValue away = AwayFrom(p, p->GetValue(AObject));
    // A set with no way to move it fails the check. Other kinds without an away value are skipped
    // quietly.
    if (away.IsEmpty() && p->Kind == tkSet) {
      ADD_FAILURE() << AComponent << ": " << key << " is a set whose members have no names known here";
      return;
    }
    if (away.IsEmpty()) return;
    const std::string was = SurfaceText(AObject, p);
    try {
      p->SetValue(AObject, away);
    } catch (const std::exception& e) {
      ADD_FAILURE() << AComponent << ": " << key << " := " << away.ToString() << " raised " << e.what();
      return;
    }
    // A setter that leaves the text unchanged fails, since the read back would then prove nothing.
    if (SurfaceText(AObject, p) == was) {
      ADD_FAILURE() << AComponent << ": " << key << " stayed " << was << " when set to " << away.ToString();
      return;
    }
    // Expected is left empty here and filled once every property is set.
    FSet.push_back({AComponent, path, "", p->Kind == tkSet ? TSetValue::Set : TSetValue::Value});
  }

  void MoveEvent(const std::string& AComponent, TObject* AObject, const TPropInfo* p,
                 const event_detail::TEventBinder& ABinder, const std::string& key,
                 const std::vector<std::string>& path) {
    const TMethodInfo* method = HandlerFor(FRoot, ABinder.ParamCount);
    if (method == nullptr) {
      ADD_FAILURE() << AComponent << ": " << key << " has " << ABinder.ParamCount
                    << " parameters, and the form has no handler of as many";
      return;
    }
    try {
      // The handler is bound on the form root, so the written form names a method the reader can
      // find.
      p->SetValue(AObject, ABinder.Bind(FRoot, method, method->Name));
    } catch (const std::exception& e) {
      ADD_FAILURE() << AComponent << ": " << key << " := " << method->Name << " raised " << e.what();
      return;
    }
    // The bound value must report the method's name back, or the writer could not write it.
    if (ABinder.MethodName(p->GetValue(AObject)) != method->Name) {
      ADD_FAILURE() << AComponent << ": " << key << " does not keep the handler " << method->Name << " it was given";
      return;
    }
    FSet.push_back({AComponent, path, method->Name, TSetValue::Event, method});
  }

private:
  const TSurfaceTable& FTable;
  std::vector<TSetValue>& FSet;
  TComponent* FRoot;
  std::vector<TReference> FReferences;
};

// Another named component of ARoot that AProp can hold: the first one made for the check whose
// class fits, not the holder itself nor the component that holds it.
TComponent* ReferenceTarget(TComponent* ARoot, const TPropInfo* AProp, const TObject* AHolder,
                            const TComponent* AComponent) {
  // The first match in the root's component order wins. Unnamed components are passed over, since
  // the writer names the target.
  for (TComponent* c : ARoot->ComponentList())
    if (c != AHolder && c != AComponent && !c->GetName().empty() && c->ClassType()->InheritsFrom(AProp->PropClass))
      return c;
  return nullptr;
}

}  // namespace surface_detail

TSurfaceCount CheckSurface(const TSurfaceTable& ATable, TComponent* AOwner) {
  using namespace surface_detail;
  TSurfaceCount count;
  TWalk walk(ATable, count);
  std::vector<const TClass*> classes;
  // The candidates are every registered class the table covers, plus the Also classes. An Also
  // class must stay unregistered because the registry loop would already find it.
  for (const TClass* cls : RegisteredClasses())
    if (ATable.Covers(cls)) classes.push_back(cls);
  for (const TClass* cls : ATable.Also) {
    EXPECT_FALSE(IsClassRegistered(cls)) << cls->ClassName() << " is registered: the walk finds it";
    classes.push_back(cls);
  }
  for (const TClass* cls : classes) {
    TObject* object = nullptr;
    // An object is made only for a class that is concrete, has a Make function and is not left
    // out. Otherwise the class is checked by property names alone.
    if (!cls->IsAbstract() && ATable.Make && !ATable.NotTabled.count(cls->ClassName()))
      object = ATable.Make(cls, AOwner);
    std::string foundAs = IsClassRegistered(cls) ? "registered in " : "made in ";
    foundAs += cls->UnitName();
    walk.Check(cls, object, foundAs);
    walk.FollowCollections(object);
    Free(object);
  }
  // Every left-out name must have been met, so a stale exclusion fails.
  for (const auto& [name, why] : ATable.NotTabled)
    EXPECT_TRUE(walk.Seen().count(name)) << name << " is left out (" << why << ") but was not found";
  return count;
}

TSurfaceCount CheckSurfaceForm(const TSurfaceTable& ATable, TSurfaceCheckForm* ARoot) {
  using namespace surface_detail;
  TSurfaceCount count;
  std::vector<TSetValue> set;
  TMover mover(ATable, set, ARoot);
  int n = 0;
  for (const TClass* cls : RegisteredClasses()) {
    // Only concrete, covered, tabled classes are made, and only when the table has Make. A made
    // object that is not a component is freed and skipped.
    if (!ATable.Covers(cls) || cls->IsAbstract() || ATable.NotTabled.count(cls->ClassName()) || !ATable.Make)
      continue;
    TObject* made = ATable.Make(cls, ARoot);
    auto* object = dynamic_cast<TComponent*>(made);
    if (object == nullptr) {
      Free(made);
      continue;
    }
    // Unnamed components are named Surface1, Surface2 and so on, because FindComponent locates
    // them by name after the read.
    if (object->GetName().empty()) {
      std::string name = "Surface";
      name += std::to_string(++n);
      object->SetName(name);
    }
    ++count.Classes;
    mover.Move(object->GetName(), object, {}, 0);
  }
  for (const TMover::TReference& r : mover.References()) {
    // References are pointed only now, once every component of the form exists. A path that no
    // longer resolves, or a property with no fitting target, is skipped.
    TComponent* component = ARoot->FindComponent(r.Component);
    TObject* at = component;
    const TPropInfo* p = Resolve(at, r.Path);
    if (p == nullptr) continue;
    TComponent* target = ReferenceTarget(ARoot, p, at, component);
    if (target == nullptr) continue;  // nothing in this form fits
    try {
      p->SetValue(at, TValue::From(target));
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.Component << ": " << r.Key << " := " << target->GetName() << " raised " << e.what();
      continue;
    }
    set.push_back({r.Component, r.Path, "", TSetValue::Reference});
  }
  // What each property holds once every one was set (one may move another: Color and Diffuse).
  for (TSetValue& s : set) {
    if (s.Kind == TSetValue::Event) continue;
    TObject* at = ARoot->FindComponent(s.Component);
    const TPropInfo* p = Resolve(at, s.Path);
    // A property whose path no longer resolves is recorded as "(lost)", which fails the comparison
    // later.
    s.Expected = p ? SurfaceText(at, p) : "(lost)";
  }
  const std::string written = WriteComponentResource(ARoot);
  // A fresh, unowned instance of the root's class receives the written text. A read that raises
  // ends the check and shows the text.
  TOwned<TComponent> again(ARoot->ClassType()->CreateAs<TComponent>(nullptr));
  try {
    ReadComponentResource(again.get(), written);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the form does not read back: " << e.what() << "\n" << written;
    return count;
  }
  for (const TSetValue& s : set) {
    TObject* at = again->FindComponent(s.Component);
    const TPropInfo* p = Resolve(at, s.Path);
    std::string path;
    for (const std::string& step : s.Path) {
      if (!path.empty()) path += ".";
      path += step;
    }
    if (p == nullptr) {
      ADD_FAILURE() << s.Component << "." << path << " is not in the form read back";
      continue;
    }
    ++count.Set;
    if (s.Kind == TSetValue::Event) {
      ++count.Events;
      const event_detail::TEventBinder* binder = EventBinder(p);
      const TValue read = p->GetValue(at);
      // The read-back binding must equal a fresh binding of the same method on the new form,
      // compared by object, type and bytes.
      const TValue same = binder->Bind(again.get(), s.Method, s.Method->Name);
      EXPECT_TRUE(SameMember(binder->Member(read), binder->Member(same)))
          << s.Component << "." << path << " was bound to " << s.Expected << ", read back as \""
          << binder->MethodName(read) << "\", not that method of the form read";
      continue;
    }
    if (s.Kind == TSetValue::Set) ++count.Sets;
    const std::string actual = SurfaceText(at, p);
    if (s.Kind == TSetValue::Reference) {
      ++count.References;
      // A reference must hold the read form's component whose name was recorded as Expected, not
      // just text that matches.
      EXPECT_EQ(p->GetValue(at).AsObject(), again->FindComponent(s.Expected))
          << s.Component << "." << path << " does not point at " << s.Expected << " of the form read";
    }
    EXPECT_TRUE(SurfaceSame(s.Expected, actual))
        << s.Component << "." << path << " was " << s.Expected << ", read back " << actual;
  }
  // Written again, the form says the same: the first line that differs otherwise.
  const std::string rewritten = WriteComponentResource(again.get());
  // The first differing byte is found, and its line is shown from both texts. Written "a\nbc\n"
  // against "a\nbd\n" gives at 3, start 2, and prints "bc" and "bd". The texts agree before at, so
  // one start fits both.
  if (rewritten != written) {
    size_t at = 0;
    while (at < written.size() && at < rewritten.size() && written[at] == rewritten[at]) ++at;
    const size_t from = written.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    ADD_FAILURE() << "written again, the form differs at\n  " << written.substr(start, written.find('\n', at) - start)
                  << "\nnow\n  " << rewritten.substr(start, rewritten.find('\n', at) - start);
  }
  return count;
}

}  // namespace quorvel::testkit
