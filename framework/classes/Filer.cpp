#include "framework/classes/Filer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <limits>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "framework/classes/Collection.h"
#include "framework/classes/Events.h"
#include "framework/classes/FwObject.h"
#include "framework/classes/StoredProperties.h"
#include "framework/io/Stream.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Utf8.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

// ---------------------------------------------------------------------------------------
// Properties that are not stored

namespace {
struct TNotStored {
  std::mutex Lock;
  std::set<std::pair<const TClass*, std::string>, std::less<>> Names;  // names upper-cased
};
TNotStored& NotStored() {
  static TNotStored names;
  return names;
}
}  // namespace

void SetPropertyNotStored(const TClass* AClass, std::string_view AName) {
  TNotStored& n = NotStored();
  std::lock_guard guard(n.Lock);
  n.Names.emplace(AClass, UpperCase(std::string(AName)));
}

bool IsPropertyStored(const TPropInfo* AProp) {
  TNotStored& n = NotStored();
  std::lock_guard guard(n.Lock);
  return !n.Names.contains(std::pair<const TClass*, std::string>(AProp->Owner, UpperCase(AProp->Name)));
}

// ---------------------------------------------------------------------------------------
// Set types

namespace filer_detail {
namespace {
struct TSetTypes {
  std::mutex Lock;
  std::unordered_map<std::type_index, TSetType> Map;
};
TSetTypes& SetTypes() {
  static TSetTypes types;
  return types;
}
}  // namespace

void RegisterSetType(std::type_index Type, const TSetType& Info) {
  TSetTypes& t = SetTypes();
  std::lock_guard lock(t.Lock);
  t.Map[Type] = Info;
}

const TSetType* FindSetType(std::type_index Type) {
  TSetTypes& t = SetTypes();
  std::lock_guard lock(t.Lock);
  auto it = t.Map.find(Type);
  return it == t.Map.end() ? nullptr : &it->second;
}
}  // namespace filer_detail

namespace {

const event_detail::TEventBinder* EventBinderOf(const TValue& v) {
  const TValueTypeInfo* info = v.TypeInfo();
  return info && info->Type ? event_detail::FindEventBinder(*info->Type) : nullptr;
}

bool IsAlphaColorProp(const TPropInfo* prop) { return prop->TypeName == "TAlphaColor"; }

// A property of type TValue holds a value of any type: its text says the type where the
// token alone would read back as another one ("(Single 1.5)", "(TWrapMode Fit)").
bool IsFreeValueProp(const TPropInfo* prop) { return prop->ValueType == ValueTypeOf<TValue>(); }

// The type a bare integer token reads back as in such a property.
const TValueTypeInfo* BareIntegerType(int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX ? ValueTypeOf<int32_t>() : ValueTypeOf<int64_t>();
}

// The type named in a free value's text. Enumerations and other types become known as values
// of them are made: the published properties of every registered class name theirs.
const TValueTypeInfo* FreeValueType(std::string_view name) {
  // The built-in kinds are known by name before a process made any value of them.
  static const bool builtIn = [] {
    for (const TValueTypeInfo* type :
         {ValueTypeOf<bool>(), ValueTypeOf<char>(), ValueTypeOf<char8_t>(), ValueTypeOf<char16_t>(),
          ValueTypeOf<char32_t>(), ValueTypeOf<wchar_t>(), ValueTypeOf<int8_t>(), ValueTypeOf<uint8_t>(),
          ValueTypeOf<int16_t>(), ValueTypeOf<uint16_t>(), ValueTypeOf<int32_t>(), ValueTypeOf<uint32_t>(),
          ValueTypeOf<int64_t>(), ValueTypeOf<uint64_t>(), ValueTypeOf<float>(), ValueTypeOf<double>(),
          ValueTypeOf<long double>(), ValueTypeOf<TDateTime>(), ValueTypeOf<std::string>()})
      (void)type;
    return true;
  }();
  (void)builtIn;
  if (const TValueTypeInfo* type = FindValueType(name)) return type;
  for (const TClass* cls : RegisteredClasses()) (void)cls->GetProperties();
  return FindValueType(name);
}

// The records a free value holds in a form, "(TPoint3D 7.0 8.0 9.0)": their fields in order.
// Known by name from start-up, as a fresh process must read them before it made any.
struct TFreeRecord {
  const char* Name;
  size_t Count;
  const TValueTypeInfo* (*Type)();
  std::vector<float> (*Fields)(const TValue&);
  TValue (*Make)(const float*);
};

// The largest code a character type holds.
uint32_t CharMax(const TValueTypeInfo* type) {
  if (type == ValueTypeOf<char>() || type == ValueTypeOf<char8_t>()) return 0xFF;
  if (type == ValueTypeOf<char16_t>()) return 0xFFFF;
  return UINT32_MAX;
}

// A character whose code is a Unicode scalar value is written as its text; any other code
// (a lone surrogate half, beyond U+10FFFF) as its number, which a string could not carry.
bool CharAsText(uint32_t code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

const TFreeRecord* FindFreeRecord(std::string_view name) {
  static const TFreeRecord records[] = {
      {"TPointF", 2, &ValueTypeOf<TPointF>,
       [](const TValue& v) {
         const auto p = v.AsType<TPointF>();
         return std::vector<float>{p.X, p.Y};
       },
       [](const float* f) { return TValue::From(TPointF(f[0], f[1])); }},
      {"TPoint3D", 3, &ValueTypeOf<TPoint3D>,
       [](const TValue& v) {
         const auto p = v.AsType<TPoint3D>();
         return std::vector<float>{p.X, p.Y, p.Z};
       },
       [](const float* f) { return TValue::From(TPoint3D(f[0], f[1], f[2])); }},
      {"TAlphaColorF", 4, &ValueTypeOf<TAlphaColorF>,
       [](const TValue& v) {
         const auto c = v.AsType<TAlphaColorF>();
         return std::vector<float>{c.R, c.G, c.B, c.A};
       },
       [](const float* f) { return TValue::From(TAlphaColorF(f[0], f[1], f[2], f[3])); }},
  };
  for (const TFreeRecord& r : records)
    if (SameText(name, r.Name)) return &r;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TReader

struct TReader::TFixup {
  enum TKind { Reference, Event } Kind;
  // A component's part or a collection item as well: null once freed, by whatever road.
  TWatched<TObject> Target;
  const TPropInfo* Prop;
  std::string Value;
  std::string Context;  // "Viewport1.Camera", for messages
  int Line;
  const event_detail::TEventBinder* Binder = nullptr;
  // The component whose text made it: Target may be one of its parts.
  TComponent* Holder = nullptr;
};

namespace {
// Hears of the loaded components' frees: a setter or a link may free one while the form is
// read (a model reloading its children when its assets are linked), and the reader must not
// touch it again.
class TReadWatch final : public TComponent {
public:
  explicit TReadWatch(TReader::TState& AState) : TComponent(nullptr), FState(AState) {}
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TReader::TState& FState;
};
}  // namespace

struct TReader::TState {
  explicit TState(std::string_view text) : Parser(text), Watch(New<TReadWatch>(*this)) {}
  TFormParser Parser;
  std::vector<TComponent*> Loaded;
  // The components this read made (not those it filled in), in the order made: a read that
  // fails frees them again.
  std::vector<TComponent*> Made;
  std::vector<TFixup> Fixups;
  // The components whose text is being read, outermost first; Freed when one went meanwhile.
  struct TReading {
    TComponent* Component;
    bool Freed;
  };
  std::vector<TReading> Reading;
  TOwned<TReadWatch> Watch;
  // The property being read: DefineProperty looks for it. A view into the path that
  // ReadProperty holds while the object's DefineProperties runs.
  std::string_view DefinedName;
  bool DefinedHandled = false;
  std::string Context = "";
  int ContextLine = 0;
  int Depth = 0;  // nesting of objects, collections and lists
};

void TReadWatch::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  std::erase(FState.Loaded, AComponent);
  std::erase(FState.Made, AComponent);
  // Marked, not erased: the fixups may be being resolved.
  for (TReader::TFixup& f : FState.Fixups)
    if (f.Holder == AComponent || f.Target == static_cast<TObject*>(AComponent)) f.Target = nullptr;
  for (TReader::TState::TReading& r : FState.Reading)
    if (r.Component == AComponent) r.Freed = true;
}

// The reader's private steps, kept out of the header.
struct TReaderAccess {
  TReader& R;
  TReader::TState& S;
  TFormParser& P;

  // Nesting is recursion here: hostile text must not exhaust the stack.
  struct TNesting {
    TReaderAccess& A;
    explicit TNesting(TReaderAccess& a) : A(a) {
      if (++A.S.Depth > 200) A.P.Error("Nesting too deep");
    }
    ~TNesting() { --A.S.Depth; }
  };

  [[noreturn]] void ReadError(const std::string& message) const {
    throw EReadError(Format("Error reading %s: %s on line %d", {S.Context, message, S.ContextLine}));
  }

  // "object Name: Class" (the "object" already taken); Name may be left out.
  std::pair<std::string, std::string> ReadHeader() {
    std::string first = P.ExpectIdent();
    std::string name, className;
    if (P.IsSymbol(':')) {
      P.Next();
      name = std::move(first);
      className = P.ExpectIdent();
    } else {
      className = std::move(first);
    }
    if (P.IsSymbol('[')) {  // an index written by some writers; order is the file's anyway
      P.Next();
      if (P.Token().Kind != TFormTokenKind::Integer) P.Error("Integer expected");
      P.Next();
      P.Expect(']');
    }
    return {name, className};
  }

  void CheckObjectKeyword() {
    if (P.IsIdent("object")) {
      P.Next();
      return;
    }
    if (P.IsIdent("inherited") || P.IsIdent("inline")) P.Error(Format("'%s' is not supported", {P.Token().Text}));
    P.Error("'object' expected");
  }

  void ReadRoot() {
    TComponent* root = R.FRoot;
    CheckObjectKeyword();
    auto [name, className] = ReadHeader();
    root->IncludeState(csLoading);
    root->IncludeState(csReading);
    Watch(root);
    if (!name.empty() && root->GetName() != name) SetRootName(name);
    ReadBody(root);
    if (P.Token().Kind != TFormTokenKind::EndOfText) P.Error("End of text expected");
  }

  // The root takes the resource's name, made unique among the global components.
  void SetRootName(const std::string& name) {
    std::string candidate = name;
    for (int i = 1;; ++i) {
      TComponent* other = FindGlobalComponent(candidate);
      if (!other || other == R.FRoot) break;
      candidate = name + "_" + std::to_string(i);
    }
    S.Context = candidate;
    S.ContextLine = P.Line();
    try {
      R.FRoot->SetName(candidate);
    } catch (const EComponentError& e) {
      ReadError(e.Message());
    }
  }

  TComponent* Holder() const { return S.Reading.empty() ? nullptr : S.Reading.back().Component; }

  void Watch(TComponent* component) {
    S.Loaded.push_back(component);
    S.Watch->FreeNotification(component);
  }

  void ReadBody(TComponent* component) {
    S.Reading.push_back({component, false});
    auto leave = Finally([&] { S.Reading.pop_back(); });
    const size_t depth = S.Reading.size() - 1;
    for (;;) {
      // What a freed component's text still holds has nothing left to go to.
      if (S.Reading[depth].Freed) ReadError("Component freed while it was read");
      if (P.IsIdent("end")) {
        P.Next();
        return;
      }
      if (P.Token().Kind == TFormTokenKind::EndOfText) P.Error("'end' expected");
      if (P.IsIdent("owned")) {
        P.Next();
        ReadChild(component, true);
      } else if (P.IsIdent("object") || P.IsIdent("inherited") || P.IsIdent("inline")) {
        CheckObjectKeyword();
        ReadChild(component, false);
      } else {
        ReadProperty(component, component->GetName());
      }
    }
  }

  // "owned": the enclosing component owns it, and it has no parent; "object": the root owns
  // it, and the enclosing component is its parent.
  void ReadChild(TComponent* enclosing, bool ownedByEnclosing) {
    TNesting nesting(*this);
    TComponent* owner = ownedByEnclosing ? enclosing : R.FRoot;
    const int line = P.Line();
    auto [name, className] = ReadHeader();
    S.Context = name.empty() ? className : name;
    S.ContextLine = line;
    const TClass* cls = GetClass(className);
    if (!cls) throw EClassNotFound(Format("Class %s not found on line %d", {className, line}));
    if (!cls->InheritsFrom(TComponent::StaticClass())) ReadError(Format("%s is not a component class", {className}));

    // A component its owner made itself before reading is filled in, not made again.
    TComponent* component = owner->FindComponent(name);
    if (component && std::find(S.Loaded.begin(), S.Loaded.end(), component) != S.Loaded.end())
      ReadError(Format("A component named %s already exists", {name}));
    if (component && !component->ClassType()->InheritsFrom(cls)) component = nullptr;
    const bool made = !component;
    if (made) component = cls->CreateAs<TComponent>(owner);
    component->IncludeState(csLoading);
    component->IncludeState(csReading);
    Watch(component);
    if (made) S.Made.push_back(component);
    try {
      // One filled in keeps its name: naming a 3D control what it is named already gives it
      // another (its owner finds it under that name), and the form's fields would miss it.
      if (component->GetName() != name) component->SetName(name);
    } catch (const EComponentError& e) {
      ReadError(e.Message());
    }
    if (!ownedByEnclosing) component->SetParentComponent(enclosing);
    if (owner == R.FRoot) BindField(component, line);
    ReadBody(component);
  }

  // The root's published field of the component's name that can hold it, if any.
  const TFieldInfo* RootField(const TComponent* component) const {
    if (component->GetName().empty()) return nullptr;
    const TFieldInfo* field = R.FRoot->ClassType()->FindField(component->GetName());
    return field && field->Kind == TFieldKind::Class && field->ObjectSetter ? field : nullptr;
  }

  // The root's published field of the component's name points at it.
  void BindField(TComponent* component, int line) {
    const TFieldInfo* field = RootField(component);
    if (!field) return;
    try {
      field->SetObject(R.FRoot, component);
    } catch (const EInvalidCast&) {
      S.ContextLine = line;
      ReadError(Format("Field %s is not of class %s", {field->Name, component->ClassName()}));
    }
  }

  void ReadProperty(TObject* instance, const std::string& instancePath) {
    const int line = P.Line();
    const std::string path = P.ExpectIdent();
    // Built in place: one buffer serves all the properties of a form.
    S.Context.assign(instancePath);
    if (!instancePath.empty()) S.Context += '.';
    S.Context += path;
    S.ContextLine = line;
    P.Expect('=');

    TObject* target = instance;
    const std::string_view whole = path;
    size_t start = 0;
    for (size_t dot; (dot = whole.find('.', start)) != std::string_view::npos; start = dot + 1) {
      const std::string_view segment = whole.substr(start, dot - start);
      const TPropInfo* prop = target->ClassType()->FindProperty(segment);
      if (!prop || prop->Kind != tkClass || !prop->IsReadable())
        ReadError(Format("Property %s does not exist", {std::string(segment)}));
      TObject* sub = prop->GetValue(target).AsObject();
      if (!sub) ReadError(Format("Property %s is nil", {std::string(segment)}));
      target = sub;
    }
    const std::string_view name = whole.substr(start);

    // Told by the class, not a dynamic_cast: a form's read asks this for every property.
    if (target->InheritsFrom(TPersistent::StaticClass())) {
      auto* persistent = static_cast<TPersistent*>(target);
      // A defined property may read a collection, whose items' properties come through here
      // again: the outer property's name is put back afterwards (DefineProperty puts back
      // the context).
      const std::string_view savedName = std::exchange(S.DefinedName, name);
      const bool savedHandled = std::exchange(S.DefinedHandled, false);
      persistent->DefineProperties(&R);
      const bool handled = S.DefinedHandled;
      S.DefinedName = savedName;
      S.DefinedHandled = savedHandled;
      if (handled) return;
    }
    if (SameText(name, "Strings"))
      if (auto* strings = dynamic_cast<TStrings*>(target)) {
        ReadStrings(strings);
        return;
      }
    const TPropInfo* prop = target->ClassType()->FindProperty(name);
    if (!prop) ReadError(Format("Property %s does not exist", {std::string(name)}));
    ReadPropValue(target, prop);
  }

  void ReadStrings(TStrings* strings) {
    P.Expect('(');
    strings->BeginUpdate();
    auto end = Finally([&] { strings->EndUpdate(); });
    strings->Clear();
    while (!P.IsSymbol(')')) strings->Add(R.ReadString());
    P.Next();
  }

  void ReadPropValue(TObject* target, const TPropInfo* prop) {
    const TFormToken& t = P.Token();
    TValue value;
    if (IsFreeValueProp(prop)) {
      value = FreeValue();
      SetProp(target, prop, value);
      return;
    }
    switch (t.Kind) {
      case TFormTokenKind::Integer:
        value = TValue::From(t.Int);
        break;
      case TFormTokenKind::Float:
        value = TValue::From(t.Float);
        break;
      case TFormTokenKind::String:
        value = TValue::From(t.Text);
        break;
      case TFormTokenKind::Ident:
        if (!IdentValue(target, prop, value)) return;  // deferred
        break;
      case TFormTokenKind::Symbol:
        if (t.Symbol == '[') {
          value = SetValue(target, prop);
          SetProp(target, prop, value);
          return;
        }
        if (t.Symbol == '<') {
          TCollection* collection = nullptr;
          if (prop->Kind == tkClass && prop->IsReadable())
            collection = dynamic_cast<TCollection*>(prop->GetValue(target).AsObject());
          if (!collection) ReadError("Invalid property value");
          R.ReadCollection(collection);
          return;
        }
        ReadError("Invalid property value");
      default:
        ReadError("Invalid property value");
    }
    P.Next();
    SetProp(target, prop, value);
  }

  // False when the value waits for the fixups (references and events).
  bool IdentValue(TObject* target, const TPropInfo* prop, TValue& value) {
    const std::string& ident = P.Token().Text;
    if (const TValueTypeInfo* type = EnumerationType(prop)) return EnumerationValue(ident, type, value);
    if (prop->Kind == tkClass) {
      if (SameText(ident, "nil")) {
        value = TValue::From(nullptr);
        return true;
      }
      S.Fixups.push_back({TReader::TFixup::Reference, target, prop, ident, S.Context, S.ContextLine, nullptr, Holder()});
      P.Next();
      return false;
    }
    const TValue current = prop->IsReadable() ? prop->GetValue(target) : TValue();
    const TValueTypeInfo* type = current.TypeInfo();
    if (const event_detail::TEventBinder* binder = EventBinderOf(current)) {
      TReader::TFixup fixup{TReader::TFixup::Event, target, prop, ident, S.Context, S.ContextLine};
      fixup.Binder = binder;
      fixup.Holder = Holder();
      S.Fixups.push_back(std::move(fixup));
      P.Next();
      return false;
    }
    if ((type && type->IsBoolean) || prop->TypeName == "Boolean") return EnumerationValue(ident, ValueTypeOf<bool>(), value);
    if (type && type->Enum) return EnumerationValue(ident, type, value);
    if (IsAlphaColorProp(prop)) {
      TAlphaColor color;
      if (!IdentToAlphaColor(ident, color)) ReadError(Format("Invalid property value %s", {ident}));
      value = TValue::From(color);
      return true;
    }
    ReadError(Format("Invalid property value %s", {ident}));
  }

  // A value of a TValue property: the type is the token's, or the one its text names. Not
  // ReadPropValue's switch: there the property's setter converts the token to its own type,
  // here nothing does, so a bare integer takes the narrowest type the writer leaves bare
  // (Integer, else Int64) and a bare identifier can only be a Boolean.
  TValue FreeValue() {
    const TFormToken& t = P.Token();
    TValue value;
    switch (t.Kind) {
      case TFormTokenKind::Integer:
        value = TValue::FromOrdinal(BareIntegerType(t.Int), t.Int);
        break;
      case TFormTokenKind::Float:
        value = TValue::From(t.Float);
        break;
      case TFormTokenKind::String:
        value = TValue::From(t.Text);
        break;
      case TFormTokenKind::Ident:
        if (SameText(t.Text, "True")) value = TValue::From(true);
        else if (SameText(t.Text, "False")) value = TValue::From(false);
        else ReadError(Format("Invalid property value %s", {t.Text}));
        break;
      case TFormTokenKind::Symbol:
        if (t.Symbol == '(') return TypedFreeValue();
        [[fallthrough]];
      default:
        ReadError("Invalid property value");
    }
    P.Next();
    return value;
  }

  // "(TypeName value)"
  TValue TypedFreeValue() {
    P.Next();
    const TFormToken& name = P.Token();
    if (name.Kind != TFormTokenKind::Ident && name.Kind != TFormTokenKind::String) ReadError("Type name expected");
    if (const TFreeRecord* record = FindFreeRecord(name.Text)) return FreeRecordValue(*record);
    const TValueTypeInfo* type = FreeValueType(name.Text);
    if (!type) ReadError(Format("Unknown type %s", {name.Text}));
    P.Next();
    const TFormToken& t = P.Token();
    TValue value;
    if (t.Kind == TFormTokenKind::Symbol && t.Symbol == '[') {
      if (type->Kind != tkSet || !type->FromTextFn) ReadError("Invalid property value");
      value = SetText([&](const std::string& text) { return type->FromTextFn(text); });
      P.Expect(')');
      return value;
    }
    try {
      const bool isChar = type->Kind == tkChar || type->Kind == tkWChar;
      if (t.Kind == TFormTokenKind::Integer && type->Kind != tkFloat) {
        if (type->Kind == tkInteger && (type->IsUnsigned ? t.Int < 0 || t.Int > UINT32_MAX : t.Int < INT32_MIN || t.Int > INT32_MAX))
          ReadError("Integer out of range");
        if (isChar && (t.Int < 0 || t.Int > CharMax(type))) ReadError("Integer out of range");
        value = TValue::FromOrdinal(type, t.Int);
      } else if (t.Kind == TFormTokenKind::String && isChar) {
        // One character, no more, and one the type holds.
        size_t pos = 0;
        char32_t code = 0;
        if (!Utf8Decode(t.Text, pos, code) || pos != t.Text.size() || code > CharMax(type))
          ReadError(Format("Invalid property value %s", {t.Text}));
        value = TValue::FromOrdinal(type, code);
      } else if (t.Kind == TFormTokenKind::Integer || t.Kind == TFormTokenKind::Float) {
        const double d = t.Kind == TFormTokenKind::Float ? t.Float : static_cast<double>(t.Int);
        if (type == ValueTypeOf<float>()) value = TValue::From(static_cast<float>(d));
        else if (type->IsDateTime) value = TValue::From(TDateTime(d));
        else if (type == ValueTypeOf<double>()) value = TValue::From(d);
        else if (type == ValueTypeOf<long double>()) value = TValue::From(static_cast<long double>(d));
        else ReadError("Invalid property value");
      } else if (t.Kind == TFormTokenKind::Ident && type->Enum) {
        EnumerationValue(t.Text, type, value);
      } else if (t.Kind == TFormTokenKind::Ident && type == ValueTypeOf<TAlphaColor>()) {
        TAlphaColor color;
        if (!IdentToAlphaColor(t.Text, color)) ReadError(Format("Invalid property value %s", {t.Text}));
        value = TValue::From(color);
      } else {
        ReadError("Invalid property value");
      }
    } catch (const EInvalidCast&) {
      ReadError("Invalid property value");
    }
    P.Next();
    P.Expect(')');
    return value;
  }

  // The record's fields after its name, numbers all, then ")".
  TValue FreeRecordValue(const TFreeRecord& record) {
    float fields[4] = {};
    for (size_t i = 0; i < record.Count; ++i) {
      P.Next();
      const TFormToken& t = P.Token();
      if (t.Kind != TFormTokenKind::Integer && t.Kind != TFormTokenKind::Float) ReadError("Invalid property value");
      const double d = t.Kind == TFormTokenKind::Float ? t.Float : static_cast<double>(t.Int);
      if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) ReadError("Invalid property value");
      fields[i] = static_cast<float>(d);
    }
    P.Next();
    P.Expect(')');
    return record.Make(fields);
  }

  // A readable Boolean or enumeration property's type, as its getter declares it: the value
  // the getter answers is of that type, so it need not be read to tell (nor is it an event).
  static const TValueTypeInfo* EnumerationType(const TPropInfo* prop) {
    const TValueTypeInfo* type = prop->ValueType;
    return prop->IsReadable() && type && type->Kind == tkEnumeration && (type->IsBoolean || type->Enum) ? type
                                                                                                        : nullptr;
  }

  bool EnumerationValue(const std::string& ident, const TValueTypeInfo* type, TValue& value) const {
    if (type->IsBoolean) {
      if (SameText(ident, "True")) value = TValue::From(true);
      else if (SameText(ident, "False")) value = TValue::From(false);
      else ReadError("Invalid property value");
      return true;
    }
    int64_t ordinal;
    if (!type->Enum->TryOrdinalOf(ident, ordinal)) ReadError(Format("Invalid property value %s", {ident}));
    value = TValue::FromOrdinal(type, ordinal);
    return true;
  }

  TValue SetValue(TObject* target, const TPropInfo* prop) {
    const TValue current = prop->IsReadable() ? prop->GetValue(target) : TValue();
    const TValueTypeInfo* type = current.TypeInfo();
    const filer_detail::TSetType* setType =
        type && type->Kind == tkSet ? filer_detail::FindSetType(*type->Type) : nullptr;
    if (!setType) ReadError("Invalid property value");
    return SetText([&](const std::string& text) { return setType->FromText(text); });
  }

  // "[A,B]" given to the set type's reader.
  template <class F>
  TValue SetText(F fromText) {
    std::string text = "[";
    P.Next();
    while (!P.IsSymbol(']')) {
      if (text.size() > 1) P.Expect(',');
      if (text.size() > 1) text += ',';
      text += P.ExpectIdent();
    }
    P.Next();
    text += ']';
    try {
      return fromText(text);
    } catch (const EConvertError& e) {
      ReadError(e.Message());
    }
  }

  void SetProp(TObject* target, const TPropInfo* prop, const TValue& value) {
    try {
      prop->SetValue(target, value);
    } catch (const EInvalidCast&) {
      ReadError("Invalid property value");
    } catch (const EConvertError& e) {
      ReadError(e.Message());
    } catch (const EPropertyError& e) {
      ReadError(e.Message());
    }
  }

  // "Name", "Owner.Name", "Owner.Owner.Name": the first part is the root, one of its
  // components or a global component, each further part a component of the one before.
  TComponent* FindReference(const std::string& name) const {
    TComponent* root = R.FRoot;
    if (SameText(name, root->GetName())) return root;
    if (TComponent* c = root->FindComponent(name)) return c;
    size_t dot = name.find('.');
    if (dot == std::string::npos) return FindGlobalComponent(name);
    const std::string first = name.substr(0, dot);
    TComponent* c = SameText(first, root->GetName()) ? root : root->FindComponent(first);
    if (!c) c = FindGlobalComponent(first);
    for (size_t start = dot + 1; c; start = dot + 1) {
      dot = name.find('.', start);
      c = c->FindComponent(std::string_view(name).substr(start, dot == std::string::npos ? dot : dot - start));
      if (dot == std::string::npos) return c;
    }
    return nullptr;
  }

  void ResolveFixups() {
    // Setters run in file order, as the values would have been applied.
    for (const TReader::TFixup& f : S.Fixups) {
      if (!f.Target) continue;  // its object was freed meanwhile
      S.Context = f.Context;
      S.ContextLine = f.Line;
      if (f.Kind == TReader::TFixup::Reference) {
        TComponent* c = FindReference(f.Value);
        if (!c) ReadError(Format("Unresolved reference to '%s'", {f.Value}));
        SetProp(f.Target, f.Prop, TValue::From(c));
      } else {
        const TMethodInfo* method = R.FRoot->ClassType()->FindMethod(f.Value);
        if (!method) ReadError(Format("Method %s not found in %s", {f.Value, R.FRoot->ClassName()}));
        if (method->ParamCount() != f.Binder->ParamCount)
          ReadError(Format("Method %s does not fit the event", {f.Value}));
        SetProp(f.Target, f.Prop, f.Binder->Bind(R.FRoot, method, method->Name));
      }
    }
    S.Fixups.clear();
  }

  void FinishLoading() {
    std::exception_ptr error;
    for (TComponent* c : S.Loaded) c->ExcludeState(csReading);
    for (TComponent* c : S.Loaded) {
      try {
        c->Loaded();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      c->ExcludeState(csLoading);
    }
    if (error) std::rethrow_exception(error);
  }

  // A read that fails leaves nothing it made: what it filled in keeps the values it was given.
  void AbandonLoading() noexcept {
    for (TComponent* c : S.Loaded) {
      c->ExcludeState(csReading);
      c->ExcludeState(csLoading);
    }
    while (!S.Made.empty()) {
      TComponent* c = S.Made.back();
      S.Made.pop_back();
      // The root's field bound to it is cleared first: it would point at a freed component.
      if (const TFieldInfo* field = RootField(c); field && field->ObjectGetter && field->GetObject(R.FRoot) == c) {
        try {
          field->SetObject(R.FRoot, nullptr);
        } catch (...) {
        }
      }
      // An owning field frees it as it lets go; a component freed leaves Loaded.
      if (std::find(S.Loaded.begin(), S.Loaded.end(), c) == S.Loaded.end()) continue;
      try {
        Free(c);  // its owned components with it, which leave Made as they go
      } catch (...) {
      }
    }
  }

  void SkipValue() {
    TNesting nesting(*this);
    const TFormToken& t = P.Token();
    if (t.Kind == TFormTokenKind::EndOfText) P.Error("Value expected");
    if (t.Kind != TFormTokenKind::Symbol) {
      P.Next();
      return;
    }
    switch (t.Symbol) {
      case '(':
        P.Next();
        while (!P.IsSymbol(')')) SkipValue();
        P.Next();
        return;
      case '[':
        P.Next();
        while (!P.IsSymbol(']')) {
          if (P.Token().Kind == TFormTokenKind::EndOfText) P.Error("']' expected");
          P.Next();
        }
        P.Next();
        return;
      case '<':
        P.Next();
        while (!P.IsSymbol('>')) {
          if (!P.IsIdent("item")) P.Error("'item' expected");
          P.Next();
          while (!P.IsIdent("end")) {
            P.ExpectIdent();
            P.Expect('=');
            SkipValue();
          }
          P.Next();
        }
        P.Next();
        return;
      default:
        P.Error("Value expected");
    }
  }
};

TReader::TReader(TComponent* Root, std::string_view Text) : FState(std::make_unique<TState>(Text)) { FRoot = Root; }

TReader::~TReader() = default;

int TReader::Line() const { return FState->Parser.Line(); }

void TReader::ReadRootComponent() {
  TReaderAccess a{*this, *FState, FState->Parser};
  {
    auto abandon = Finally([&] { a.AbandonLoading(); });
    a.ReadRoot();
    a.ResolveFixups();
    abandon.Dismiss();
  }
  a.FinishLoading();
}

void TReader::DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc, bool) {
  if (FState->DefinedHandled || !SameText(Name, FState->DefinedName)) return;
  FState->DefinedHandled = true;
  // What it reads may name its own properties (a collection's items): this one's context is
  // put back for what its component does after.
  const std::string context = FState->Context;
  const int line = FState->ContextLine;
  if (ReadData) ReadData(this);
  else SkipValue();
  FState->Context = context;
  FState->ContextLine = line;
}

void TReader::DefineBinaryProperty(const std::string& Name, TStreamProc ReadData, TStreamProc, bool) {
  if (FState->DefinedHandled || !SameText(Name, FState->DefinedName)) return;
  FState->DefinedHandled = true;
  TReaderAccess a{*this, *FState, FState->Parser};
  const TFormToken& t = FState->Parser.Token();
  if (t.Kind != TFormTokenKind::Binary) a.ReadError("Binary data expected");
  TMemoryStream stream;
  const std::string& hex = t.Text;
  stream.SetSize(static_cast<int64_t>(hex.size() / 2));
  auto* bytes = static_cast<uint8_t*>(stream.GetMemory());
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < hex.size(); i += 2) bytes[i / 2] = static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  stream.SetPosition(0);
  FState->Parser.Next();
  if (!ReadData) return;
  // Data its component refuses is a bad value of the form, named as every other one is.
  try {
    ReadData(&stream);
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& e) {
    a.ReadError(e.Message());
  }
}

TValueType TReader::NextValue() const {
  const TFormParser& p = FState->Parser;
  const TFormToken& t = p.Token();
  switch (t.Kind) {
    case TFormTokenKind::Integer:
      return TValueType::vaInt;
    case TFormTokenKind::Float:
      return TValueType::vaExtended;
    case TFormTokenKind::String:
      return TValueType::vaString;
    case TFormTokenKind::Binary:
      return TValueType::vaBinary;
    case TFormTokenKind::Ident:
      if (p.IsIdent("True")) return TValueType::vaTrue;
      if (p.IsIdent("False")) return TValueType::vaFalse;
      if (p.IsIdent("nil")) return TValueType::vaNil;
      return TValueType::vaIdent;
    case TFormTokenKind::Symbol:
      if (t.Symbol == '(') return TValueType::vaList;
      if (t.Symbol == '[') return TValueType::vaSet;
      if (t.Symbol == '<') return TValueType::vaCollection;
      return TValueType::vaNull;
    default:
      return TValueType::vaNull;
  }
}

std::string TReader::ReadString() {
  TFormParser& p = FState->Parser;
  if (p.Token().Kind != TFormTokenKind::String) TReaderAccess{*this, *FState, p}.ReadError("String expected");
  std::string s = p.Token().Text;
  p.Next();
  return s;
}

int64_t TReader::ReadInt64() {
  TFormParser& p = FState->Parser;
  if (p.Token().Kind != TFormTokenKind::Integer) TReaderAccess{*this, *FState, p}.ReadError("Integer expected");
  const int64_t v = p.Token().Int;
  p.Next();
  return v;
}

int32_t TReader::ReadInteger() {
  const int64_t v = ReadInt64();
  if (v < INT32_MIN || v > UINT32_MAX) TReaderAccess{*this, *FState, FState->Parser}.ReadError("Integer out of range");
  return static_cast<int32_t>(v);
}

double TReader::ReadFloat() {
  TFormParser& p = FState->Parser;
  double v;
  if (p.Token().Kind == TFormTokenKind::Float) v = p.Token().Float;
  else if (p.Token().Kind == TFormTokenKind::Integer) v = static_cast<double>(p.Token().Int);
  else TReaderAccess{*this, *FState, p}.ReadError("Number expected");
  p.Next();
  return v;
}

bool TReader::ReadBoolean() {
  TFormParser& p = FState->Parser;
  bool v;
  if (p.IsIdent("True")) v = true;
  else if (p.IsIdent("False")) v = false;
  else TReaderAccess{*this, *FState, p}.ReadError("Boolean expected");
  p.Next();
  return v;
}

std::string TReader::ReadIdent() {
  TFormParser& p = FState->Parser;
  if (p.Token().Kind != TFormTokenKind::Ident) TReaderAccess{*this, *FState, p}.ReadError("Identifier expected");
  return p.ExpectIdent();
}

void TReader::ReadListBegin() { FState->Parser.Expect('('); }

bool TReader::EndOfList() const {
  const TFormParser& p = FState->Parser;
  return p.IsSymbol(')') || p.IsSymbol('>') || p.Token().Kind == TFormTokenKind::EndOfText;
}

void TReader::ReadListEnd() { FState->Parser.Expect(')'); }

void TReader::SkipValue() { TReaderAccess{*this, *FState, FState->Parser}.SkipValue(); }

void TReader::ReadCollection(TCollection* Collection) {
  TReaderAccess a{*this, *FState, FState->Parser};
  TFormParser& p = FState->Parser;
  if (!Collection) a.ReadError("Invalid property value");
  TReaderAccess::TNesting nesting(a);
  p.Expect('<');
  // Pending references into items that Clear is about to free would dangle.
  const auto& items = Collection->ItemList();
  if (!items.empty())
    std::erase_if(FState->Fixups, [&](const TFixup& f) {
      return std::find(items.begin(), items.end(), f.Target) != items.end();
    });
  const std::string context = FState->Context;
  Collection->BeginUpdate();
  auto end = Finally([&] { Collection->EndUpdate(); });
  Collection->Clear();
  while (!p.IsSymbol('>')) {
    if (!p.IsIdent("item")) p.Error("'item' expected");
    p.Next();
    TCollectionItem* item = Collection->Add();
    if (!item) a.ReadError("Collection item freed while it was added");
    const std::string itemPath = Format("%s[%d]", {context, item->GetIndex()});
    while (!p.IsIdent("end")) {
      if (p.Token().Kind == TFormTokenKind::EndOfText) p.Error("'end' expected");
      a.ReadProperty(item, itemPath);
    }
    p.Next();
  }
  p.Next();
}

// ---------------------------------------------------------------------------------------
// TWriter

namespace {

std::string QuoteString(std::string_view s) {
  if (s.empty()) return "''";
  std::string out;
  bool inQuotes = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += '#';
      out += std::to_string(c);
    } else {
      if (!inQuotes) out += '\'';
      inQuotes = true;
      if (ch == '\'') out += '\'';
      out += ch;
    }
  }
  if (inQuotes) out += '\'';
  return out;
}

// The shortest text that reads back as the same value (as a float for Single properties).
std::string FloatText(double v, bool single = false) {
  char buf[64];
  auto [end, ec] = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                          : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

struct TWriter::TState {
  std::string Out;
  int Indent = 0;
  int ListDepth = 0;
  std::string Prefix;  // path of the sub-object whose defined properties are written
  int Depth = 0;
};

namespace {
struct TWriterAccess {
  TWriter& W;
  TWriter::TState& S;
  TComponent* Root;

  void Line(std::string_view text) {
    if (!S.Out.empty()) S.Out += '\n';
    S.Out.append(static_cast<size_t>(S.Indent) * 2, ' ');
    S.Out += text;
  }

  void PropLine(const std::string& name, const std::string& text) { Line(name + " = " + text); }

  // A component marked not stored, or owned by one that is, is in no form: a reference to it
  // could never be read back, so none is written.
  bool Stored(TComponent* c) const {
    for (TComponent* x = c; x && x != Root; x = x->Owner())
      if (auto* object = dynamic_cast<const TFwObject*>(x); object && !object->GetStored()) return false;
    return true;
  }

  // The name, with its owners' names up to the root's component ("Viewport1.Shadow1"); one
  // whose owners do not lead to the root is named after its owner alone (another form's).
  std::string ReferenceName(TComponent* c) const {
    if (c == Root || c->Owner() == Root || !c->Owner()) return c->GetName();
    std::string path = c->GetName();
    TComponent* x = c->Owner();
    for (; x && x != Root; x = x->Owner()) path = x->GetName() + "." + path;
    return x ? path : c->Owner()->GetName() + "." + c->GetName();
  }

  // The text of a TValue property's value; empty for none (a nil object is empty as well, and
  // reads back as none). A value the form could not give back raises, naming the property:
  // left out, it would read back empty, silently.
  std::string FreeValueText(const std::string& name, const TValue& v) const {
    const TValueTypeInfo* type = v.TypeInfo();
    if (!type || v.IsEmpty()) return {};
    if (type->Kind == tkRecord) return FreeRecordText(name, v);
    const auto cannot = [&] {
      return EWriteError(Format("Cannot write %s: a form holds no value of type %s", {name, v.TypeName()}));
    };
    std::string text;
    bool bare = false;
    switch (type->Kind) {
      case tkInteger:
      case tkInt64:
        if (type == ValueTypeOf<TAlphaColor>()) {
          text = ColorText(static_cast<TAlphaColor>(v.AsCardinal()));
          break;
        }
        // An unsigned value above the signed range in hexadecimal: no decimal number that
        // large reads back.
        if (!type->IsUnsigned) {
          text = IntToStr(v.AsOrdinal());
        } else if (v.AsOrdinal() < 0) {
          text = "$";
          text.append(IntToHex(static_cast<uint64_t>(v.AsOrdinal()), 16));
        } else {
          text = std::to_string(v.AsOrdinal());
        }
        bare = type == BareIntegerType(v.AsOrdinal());
        break;
      case tkChar:
      case tkWChar: {
        const auto code = static_cast<uint32_t>(v.AsOrdinal());
        if (CharAsText(code)) {
          text = QuoteString(v.AsString());
        } else {
          text = std::to_string(code);
        }
        break;
      }
      case tkEnumeration:
        if (v.IsBoolean()) return v.AsBoolean() ? "True" : "False";
        // Without its names a reader could not tell the value.
        if (!type->Enum) throw cannot();
        text = OrdinalToString(type->Enum, v.AsOrdinal());
        break;
      case tkFloat: {
        const double d = v.AsExtended();
        if (!std::isfinite(d)) throw EWriteError(Format("Cannot write %s: the %s value is not finite", {name, v.TypeName()}));
        text = FloatText(d, type == ValueTypeOf<float>());
        bare = type == ValueTypeOf<double>();
        break;
      }
      case tkString:
        if (type != ValueTypeOf<std::string>()) throw cannot();
        text = QuoteString(v.AsString());
        bare = true;
        break;
      case tkSet:
        if (!type->FromTextFn) throw cannot();
        text = v.ToString();
        break;
      default:
        // Objects, class references, pointers, arrays: a form has no text for them.
        throw cannot();
    }
    if (bare) return text;
    const bool identName = std::all_of(type->Name.begin(), type->Name.end(),
                                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    return "(" + (identName ? type->Name : QuoteString(type->Name)) + " " + text + ")";
  }

  static std::string FreeRecordText(const std::string& name, const TValue& v) {
    const TFreeRecord* record = FindFreeRecord(v.TypeName());
    if (!record || record->Type() != v.TypeInfo())
      throw EWriteError(Format("Cannot write %s: a form holds no value of type %s", {name, v.TypeName()}));
    std::string text = "(";
    text += record->Name;
    for (const float f : record->Fields(v)) {
      if (!std::isfinite(f))
        throw EWriteError(Format("Cannot write %s: a field of %s is not finite", {name, std::string(record->Name)}));
      text.append(" ").append(FloatText(f, true));
    }
    return text.append(")");
  }

  static std::string ColorText(TAlphaColor color) {
    std::string ident;
    if (AlphaColorToIdent(color, ident)) return ident;
    // Appended rather than "$" + text: g++ 12 at -O3 reports a false overlap (-Wrestrict)
    // for a literal prepended to a temporary string.
    std::string text = "$";
    return text.append(IntToHex(ToCardinal(color), 8));
  }

  std::string ValueText(const std::string& name, const TPropInfo* prop, const TValue& v) const {
    if (IsFreeValueProp(prop)) return FreeValueText(name, v);
    if (IsAlphaColorProp(prop)) {
      return ColorText(static_cast<TAlphaColor>(static_cast<uint32_t>(v.AsInt64())));
    }
    switch (v.Kind()) {
      case tkInteger:
      case tkInt64:
        return IntToStr(v.AsInt64());
      case tkFloat: {
        const double d = v.AsExtended();
        return std::isfinite(d) ? FloatText(d, prop->TypeName == "Single") : std::string();
      }
      case tkString:
        return QuoteString(v.AsString());
      case tkEnumeration: {
        if (v.IsBoolean()) return v.AsBoolean() ? "True" : "False";
        const int64_t ordinal = v.AsOrdinal();
        if (const TEnumInfo* info = v.TypeInfo()->Enum)
          if (const std::string* name = info->NameOf(ordinal)) return *name;
        return IntToStr(ordinal);
      }
      case tkSet:
        return v.ToString();
      default:
        return {};
    }
  }

  void WriteProperties(TObject* obj, const std::string& prefix) {
    // Sub-objects that point back at their holders must not send the writer round forever.
    if (S.Depth > 16) return;
    ++S.Depth;
    const bool isComponent = prefix.empty() && dynamic_cast<TComponent*>(obj);
    for (const TPropInfo* prop : obj->ClassType()->GetProperties()) {
      if (isComponent && SameText(prop->Name, "Name")) continue;
      if (!prop->IsReadable() || !IsPropertyStored(prop)) continue;
      TValue v;
      try {
        v = prop->GetValue(obj);
      } catch (const Exception&) {
        continue;  // a getter that cannot answer in this state has nothing to store
      }
      const std::string name = prefix + prop->Name;
      if (prop->Kind == tkClass) {
        WriteObjectValue(prop, name, v.AsObject());
        continue;
      }
      if (const event_detail::TEventBinder* binder = EventBinderOf(v)) {
        const std::string method = event_detail::StreamedMethodName(*binder, v, Root);
        if (!method.empty() && prop->IsWritable()) PropLine(name, method);
        continue;
      }
      if (!prop->IsWritable()) continue;
      const std::string text = ValueText(name, prop, v);
      if (!text.empty()) PropLine(name, text);
    }
    if (auto* persistent = dynamic_cast<TPersistent*>(obj)) {
      const std::string saved = std::exchange(S.Prefix, prefix);
      persistent->DefineProperties(&W);
      S.Prefix = saved;
    }
    --S.Depth;
  }

  void WriteObjectValue(const TPropInfo* prop, const std::string& name, TObject* o) {
    if (!o) return;
    if (auto* c = dynamic_cast<TComponent*>(o); c && !c->GetComponentStyle().Contains(csSubComponent)) {
      if (prop->IsWritable() && !c->GetName().empty() && Stored(c)) PropLine(name, ReferenceName(c));
      return;
    }
    if (auto* collection = dynamic_cast<TCollection*>(o)) {
      // The collection's own published properties first, as a sub-object's: a form written
      // before they were stored reads with the collection's defaults.
      WriteProperties(o, name + ".");
      Line(name + " = ");
      W.WriteCollection(collection);
      return;
    }
    if (auto* strings = dynamic_cast<TStrings*>(o)) {
      Line(name + ".Strings = ");
      W.WriteListBegin();
      for (int i = 0; i < strings->Count(); ++i) W.WriteString(strings->Get(i));
      W.WriteListEnd();
      return;
    }
    WriteProperties(o, name + ".");
  }

  static bool StoredObject(const TComponent* c) {
    auto* object = dynamic_cast<const TFwObject*>(c);
    return !object || object->GetStored();
  }

  // The reader makes each component by its class name: one no reader can find would make the
  // whole form unreadable, so it is refused here, where the program can still act.
  static void CheckReadable(TComponent* c) {
    if (GetClass(c->ClassName()) == c->ClassType()) return;
    const std::string name = c->GetName().empty() ? c->ClassName() : c->GetName();
    throw EWriteError(Format("Cannot write %s: class %s is not registered, so the form could not be read",
                             {name, c->ClassName()}));
  }

  void WriteComponent(TComponent* c, bool ownedByEnclosing = false) {
    if (c != Root) CheckReadable(c);
    const std::string header = c->GetName().empty() ? c->ClassName() : c->GetName() + ": " + c->ClassName();
    Line((ownedByEnclosing ? "owned " : "object ") + header);
    ++S.Indent;
    WriteProperties(c, "");
    std::vector<TComponent*> children;
    c->GetChildren([&](TComponent* child) { children.push_back(child); }, Root);
    // The root's own components without a parent; an object marked not stored stays out here
    // too, as it does under a parent. Reading makes each framework object here a child of the
    // root and leaves the other components without one, so the objects go first: read and
    // written again, the text comes back in the same order.
    if (c == Root) {
      std::vector<TComponent*> others;
      for (TComponent* owned : Root->ComponentList())
        if (!owned->HasParent() && std::find(children.begin(), children.end(), owned) == children.end() &&
            StoredObject(owned))
          (dynamic_cast<TFwObject*>(owned) ? children : others).push_back(owned);
      children.insert(children.end(), others.begin(), others.end());
    }
    for (TComponent* child : children)
      if (!child->GetComponentStyle().Contains(csSubComponent)) WriteComponent(child);
    // What another component of the form owns without a parent is in no one's children: it is
    // written inside its owner, so that it comes back with that owner (and "Owner.Name" finds it).
    if (c != Root)
      for (TComponent* owned : c->ComponentList())
        if (!owned->HasParent() && !owned->GetComponentStyle().Contains(csSubComponent) &&
            std::find(children.begin(), children.end(), owned) == children.end() && StoredObject(owned))
          WriteComponent(owned, true);
    --S.Indent;
    Line("end");
  }
};
}  // namespace

TWriter::TWriter(TComponent* Root) : FState(std::make_unique<TState>()) { FRoot = Root; }

TWriter::~TWriter() = default;

std::string TWriter::WriteRootComponent() {
  FRoot->IncludeState(csWriting);
  {
    auto done = Finally([&] { FRoot->ExcludeState(csWriting); });
    TWriterAccess{*this, *FState, FRoot}.WriteComponent(FRoot);
  }
  FState->Out += '\n';
  return std::move(FState->Out);
}

void TWriter::DefineProperty(const std::string& Name, TReaderProc, TWriterProc WriteData, bool HasData) {
  if (!HasData || !WriteData) return;
  TWriterAccess{*this, *FState, FRoot}.Line(FState->Prefix + Name + " = ");
  WriteData(this);
}

void TWriter::DefineBinaryProperty(const std::string& Name, TStreamProc, TStreamProc WriteData, bool HasData) {
  if (!HasData || !WriteData) return;
  TMemoryStream stream;
  WriteData(&stream);
  TWriterAccess{*this, *FState, FRoot}.Line(FState->Prefix + Name + " = ");
  WriteBinary(stream.GetMemory(), static_cast<size_t>(stream.GetSize()));
}

namespace {
// Values after "name = " go on that line; values inside a list get a line each.
void BeginValue(TWriter::TState& s, TWriterAccess a) {
  if (s.ListDepth > 0) a.Line("");
}
}  // namespace

void TWriter::WriteString(std::string_view Value) {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += QuoteString(Value);
}

void TWriter::WriteInteger(int64_t Value) {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += IntToStr(Value);
}

void TWriter::WriteFloat(double Value) {
  if (!std::isfinite(Value)) throw EWriteError("Cannot write a float that is not finite");
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += FloatText(Value);
}

void TWriter::WriteBoolean(bool Value) { WriteIdent(Value ? "True" : "False"); }

void TWriter::WriteIdent(std::string_view Ident) {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += Ident;
}

void TWriter::WriteListBegin() {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += '(';
  ++FState->ListDepth;
  ++FState->Indent;
}

void TWriter::WriteListEnd() {
  --FState->ListDepth;
  --FState->Indent;
  FState->Out += ')';
}

void TWriter::WriteCollection(TCollection* Collection) {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += '<';
  if (!Collection) {
    FState->Out += '>';
    return;
  }
  // Item values sit on their own lines whatever list the collection is in.
  const int savedDepth = std::exchange(FState->ListDepth, 0);
  TWriterAccess a{*this, *FState, FRoot};
  ++FState->Indent;
  for (TCollectionItem* item : Collection->ItemList()) {
    a.Line("item");
    ++FState->Indent;
    a.WriteProperties(item, "");
    --FState->Indent;
    a.Line("end");
  }
  --FState->Indent;
  FState->ListDepth = savedDepth;
  FState->Out += '>';
}

void TWriter::WriteBinary(const void* Data, size_t Size) {
  BeginValue(*FState, {*this, *FState, FRoot});
  FState->Out += '{';
  static const char* digits = "0123456789ABCDEF";
  const auto* bytes = static_cast<const uint8_t*>(Data);
  ++FState->Indent;
  TWriterAccess a{*this, *FState, FRoot};
  for (size_t i = 0; i < Size; ++i) {
    if (i % 32 == 0) a.Line("");
    FState->Out += digits[bytes[i] >> 4];
    FState->Out += digits[bytes[i] & 15];
  }
  --FState->Indent;
  FState->Out += '}';
}

}  // namespace quorvel
