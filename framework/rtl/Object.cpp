/*
 * Implements the run-time's object base. Each object gets lazily created extras that hold its
 * monitor, and Free guards against freeing the same object again while that object is being freed.
 * Reflection metadata lives in TClass: its ancestor chain, members described lazily, member lists
 * merged by name and a case-insensitive hashed name index. A global registry keys classes by their
 * lower-case simple and qualified names, and properties and methods can be reached by name.
 * Metaclasses describe themselves once through call_once; each name index is built once and
 * published by a release store, so lookups from any thread read it without a lock.
 */
#include "framework/rtl/Object.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {

// ---------------------------------------------------------------------------------------
// TObject

TObject::~TObject() {
  // Watchers are released before the extras go, because the monitor may still be needed while they
  // are told.
  ReleaseWatchers();
  // Extras exist only if something asked for them (the monitor, for one); most objects never
  // allocate them.
  if (TExtras* extras = FExtras.load(std::memory_order_acquire)) {
    // Freed by a handler its own operation runs under its monitor: the lock goes with that
    // operation's Exit.
    if (std::recursive_mutex* monitor = extras->Monitor.load(std::memory_order_acquire);
        !TMonitor::KeepWhileHeld(monitor))
      delete monitor;
    delete extras;
  }
}

// Creates the extras on first use without a lock. Two racing threads may each allocate, but only
// the compare-exchange winner's block is kept.
TObject::TExtras& TObject::Extras() const {
  TExtras* e = FExtras.load(std::memory_order_acquire);
  if (e) return *e;
  auto* created = new TExtras;
  // On failure compare_exchange_strong loads the winner's pointer into e, which is why e is
  // answered below.
  if (FExtras.compare_exchange_strong(e, created, std::memory_order_acq_rel)) return *created;
  delete created;  // another thread won the race; e holds its block
  return *e;
}

// The same lock-free first-use pattern as Extras, applied one level down to the monitor pointer
// inside the extras.
std::recursive_mutex& TObject::MonitorLock() const {
  std::atomic<std::recursive_mutex*>& monitor = Extras().Monitor;
  std::recursive_mutex* m = monitor.load(std::memory_order_acquire);
  if (m) return *m;
  auto* created = new std::recursive_mutex;
  if (monitor.compare_exchange_strong(m, created, std::memory_order_acq_rel)) return *created;
  delete created;  // another thread won the race; m holds its mutex
  return *m;
}

const TClass* TObject::StaticClass() {
  static const TClass meta([] {
    TClassInit init;
    init.Name = "TObject";
    init.Unit = "Fw.Rtl";
    init.Type = &typeid(TObject);
    init.Factory = [](TObject*) -> TObject* { return new TObject(); };
    return init;
  }());
  return &meta;
}

const TClass* TObject::ClassType() const { return StaticClass(); }

std::string TObject::ClassName() const {
  const TClass* cls = ClassType();
  // A class without FW_CLASS reports its registered ancestor's metaclass; its name is its own.
  if (cls->CppType() == typeid(*this)) return cls->ClassName();
  // Otherwise the demangled C++ name of the dynamic type is answered.
  return value_detail::Demangle(typeid(*this).name());
}

std::string TObject::UnitName() const { return ClassType()->UnitName(); }

std::string TObject::QualifiedClassName() const {
  const TClass* cls = ClassType();
  if (cls->CppType() == typeid(*this)) return cls->QualifiedClassName();
  return ClassName();
}

bool TObject::InheritsFrom(const TClass* cls) const { return ClassType()->InheritsFrom(cls); }

int32_t TObject::GetHashCode() const {
  // The run-time answers the object's address, truncated to 32 bits.
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(this));
}

namespace {
// The objects whose Free is running on this thread, innermost first: a list through the
// frames of those frees (as deep as frees nest; nothing to allocate, nothing to destroy at
// exit, when static owners still free).
struct TRunningFree {
  const TObject* Object;
  const TRunningFree* Outer;
};
thread_local const TRunningFree* GFreesRunning = nullptr;
}  // namespace

// Walks the chain of running frees from the innermost outward; a null object always answers false.
bool FreeRunning(const TObject* obj) noexcept {
  for (const TRunningFree* f = GFreesRunning; obj && f; f = f->Outer)
    if (f->Object == obj) return true;
  return false;
}

void Free(TObject* obj) {
  // What a free frees first (before its base classes' part) may lead back to the object:
  // the free that runs deletes it, once.
  if (!obj || FreeRunning(obj)) return;
  // The frame lives on this stack and is linked ahead of any outer running free. It stays linked
  // until the deferred action unlinks it after the delete.
  const TRunningFree running{obj, GFreesRunning};
  GFreesRunning = &running;
  // Also the destructor's frees find it running.
  auto remove = Finally([&] {
    delete obj;
    GFreesRunning = running.Outer;
  });
  // Watchers are told first and BeforeDestruction runs next, while the object is still whole; the
  // destructor runs last.
  obj->ReleaseWatchers();
  obj->BeforeDestruction();
}

// ---------------------------------------------------------------------------------------
// Members

TValue TPropInfo::GetValue(const TObject* obj) const {
  // A property without a getter raises EPropertyError instead of calling an empty function.
  if (!Getter) throw EPropertyError("Property " + Name + " is write-only");
  return Getter(obj);
}

void TPropInfo::SetValue(TObject* obj, const TValue& value) const {
  if (!Setter) throw EPropertyError("Property " + Name + " is read-only");
  Setter(obj, value);
}

// The count must match exactly. The arguments are copied so the invoker may write into its span
// without changing the caller's const values.
TValue TMethodInfo::Invoke(TObject* obj, std::span<const TValue> args) const {
  if (args.size() != ParamCount()) throw EInvocationError("Parameter count mismatch");
  std::vector<TValue> copies(args.begin(), args.end());
  return Invoker(obj, std::span<TValue>(copies));
}

// Passes the caller's own span, so values the invoker writes back, such as out parameters, reach
// the caller.
TValue TMethodInfo::InvokeInOut(TObject* obj, std::span<TValue> args) const {
  if (args.size() != ParamCount()) throw EInvocationError("Parameter count mismatch");
  return Invoker(obj, args);
}

namespace {
// Every TFieldInfo accessor below raises this when its function for that kind of access is empty.
[[noreturn]] void RaiseFieldKind(const TFieldInfo& f) {
  throw EInvalidOperation("Field " + f.Name + " does not support this access");
}
}  // namespace

TObject* TFieldInfo::GetObject(const TObject* obj) const {
  if (!ObjectGetter) RaiseFieldKind(*this);
  return ObjectGetter(obj);
}
void TFieldInfo::SetObject(TObject* obj, TObject* value) const {
  if (!ObjectSetter) RaiseFieldKind(*this);
  ObjectSetter(obj, value);
}
void TFieldInfo::CopyValue(const TObject* source, TObject* dest) const {
  if (!Copier) RaiseFieldKind(*this);
  Copier(source, dest);
}
size_t TFieldInfo::GetLength(const TObject* obj) const {
  if (!LengthGetter) RaiseFieldKind(*this);
  return LengthGetter(obj);
}
void TFieldInfo::SetLength(TObject* obj, size_t n) const {
  if (!LengthSetter) RaiseFieldKind(*this);
  LengthSetter(obj, n);
}
TValue TFieldInfo::GetElement(const TObject* obj, size_t i) const {
  if (!ElementGetter) RaiseFieldKind(*this);
  return ElementGetter(obj, i);
}
void TFieldInfo::SetElement(TObject* obj, size_t i, const TValue& v) const {
  if (!ElementSetter) RaiseFieldKind(*this);
  ElementSetter(obj, i, v);
}

// ---------------------------------------------------------------------------------------
// TClass

TClass::TClass(TClassInit init)
    : FName(std::move(init.Name)),
      FUnit(std::move(init.Unit)),
      FParent(init.Parent),
      FType(init.Type ? init.Type : &typeid(TObject)),
      FDescribe(init.Describe),
      FFactory(std::move(init.Factory)) {
  // With unit "Fw.Rtl" and name "TObject" the qualified name is "Fw.Rtl.TObject"; an empty unit
  // leaves just the name.
  FQualifiedName = FUnit.empty() ? FName : FUnit + "." + FName;
  // The ancestors run root first and end with this class, so FDepth is its index. For TObject, TA
  // and TB, TB's chain is [TObject, TA, TB] and its depth is 2.
  if (FParent) FAncestors = FParent->FAncestors;
  FDepth = FAncestors.size();
  FAncestors.push_back(this);
}

// FDescribe fills in the member lists once, on first use from any thread. The const_cast is needed
// because description happens on a const metaclass.
void TClass::EnsureDescribed() const {
  std::call_once(FDescribed, [this] {
    if (FDescribe) FDescribe(const_cast<TClass&>(*this));
  });
}

bool TClass::IsAbstract() const {
  EnsureDescribed();
  return !FFactory;
}

// A class without a factory counts as abstract and raises EAbstractError.
TObject* TClass::Create(TObject* owner) const {
  EnsureDescribed();
  if (!FFactory) throw EAbstractError("Cannot create an instance of abstract class " + FName);
  TObject* obj = FFactory(owner);
  // AfterConstruction may free the object (a form's OnCreate that frees its form): then it is
  // neither answered nor freed again.
  const TWatched<TObject> alive(obj);
  auto remove = Finally([&] {
    if (alive) delete obj;
  });
  obj->AfterConstruction();
  remove.Dismiss();
  return alive.get();
}

const std::vector<TPropInfo>& TClass::DeclaredProperties() const {
  EnsureDescribed();
  return FProps;
}
const std::vector<TMethodInfo>& TClass::DeclaredMethods() const {
  EnsureDescribed();
  return FMethods;
}
const std::vector<TFieldInfo>& TClass::DeclaredFields() const {
  EnsureDescribed();
  return FFields;
}

namespace {
// Walks the chain from the root down. With replaceByName, a derived member whose name matches an
// earlier one case-insensitively takes that entry's place and keeps its position; without it,
// every declaration is listed. Example: TObject declares Tag and a child declares tag: the result
// holds the child's tag where Tag stood.
template <class Info>
std::vector<const Info*> MergeByName(const TClass* cls,
                                     const std::vector<Info>& (TClass::*declared)() const,
                                     bool replaceByName) {
  std::vector<const TClass*> chain;
  for (const TClass* c = cls; c; c = c->ClassParent()) chain.push_back(c);
  std::vector<const Info*> result;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const Info& info : ((*it)->*declared)()) {
      auto same = replaceByName ? std::find_if(result.begin(), result.end(),
                                               [&](const Info* r) { return SameText(r->Name, info.Name); })
                                : result.end();
      if (same != result.end())
        *same = &info;
      else
        result.push_back(&info);
    }
  return result;
}

// Added to at each hash match in TNameIndex::Find and read by MemberNameComparisons.
TWorkCount GMemberNameComparisons;

// Bit 5 set in every byte, eight bytes a step: a letter's two cases hash alike (so do a few
// other pairs, which costs no more than a comparison).
uint32_t FoldedHash(std::string_view name) {
  constexpr uint64_t fold = 0x2020202020202020ull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ (w | fold)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  for (; i < name.size(); ++i) tail = (tail << 8) | (static_cast<uint8_t>(name[i]) | 0x20u);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}
}  // namespace

// Open addressing over a power-of-two table at most half full.
struct TClass::TNameIndex {
  struct TSlot {
    uint32_t Hash = 0;
    std::string_view Name;
    const void* Info = nullptr;
  };
  std::vector<TSlot> Slots;

  // With 5 members the size doubles from 8 to 16, because 8 < 10; with 4 or fewer it stays 8.
  explicit TNameIndex(size_t count) {
    size_t size = 8;
    while (size < count * 2) size *= 2;
    Slots.resize(size);
  }
  // Compares names only when the stored hash matches, then the lengths. An exact memcmp is tried
  // before the case-insensitive SameText.
  const void* Find(std::string_view name, uint32_t hash) const {
    const size_t mask = Slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const TSlot& s = Slots[i];
      if (!s.Info) return nullptr;
      if (s.Hash == hash) {
        GMemberNameComparisons.Add();
        // Names are mostly spelt as published.
        if (s.Name.size() == name.size() &&
            (std::memcmp(s.Name.data(), name.data(), name.size()) == 0 || SameText(s.Name, name)))
          return s.Info;
      }
    }
  }
  // The first one added under a name stays.
  void Add(std::string_view name, const void* info) {
    const uint32_t hash = FoldedHash(name);
    const size_t mask = Slots.size() - 1;
    // A name already present under the same folded hash returns without storing anything, so the
    // earlier entry is kept.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      TSlot& s = Slots[i];
      if (!s.Info) {
        s = {hash, name, info};
        return;
      }
      if (s.Hash == hash && SameText(s.Name, name)) return;
    }
  }
};

// The index is built once, under call_once, and published with a release store, so later lookups
// only need the acquire load. The size counts every declaration in the chain, duplicates included,
// so the half-full rule holds.
template <class Info>
const Info* TClass::FindIndexed(std::string_view name, TIndexHolder& holder,
                                const std::vector<Info>& (TClass::*declared)() const) const {
  const TNameIndex* index = holder.Ready.load(std::memory_order_acquire);
  if (!index) {
    std::call_once(holder.Built, [&] {
      size_t count = 0;
      for (const TClass* c = this; c; c = c->FParent) count += (c->*declared)().size();
      auto made = std::make_unique<TNameIndex>(count);
      // Most-derived first, each class in registration order: the first found by name wins.
      for (const TClass* c = this; c; c = c->FParent)
        for (const Info& info : (c->*declared)()) made->Add(info.Name, &info);
      holder.Index = std::move(made);
      holder.Ready.store(holder.Index.get(), std::memory_order_release);
    });
    // call_once orders the build before this read, even when another thread ran the build.
    index = holder.Index.get();
  }
  return static_cast<const Info*>(index->Find(name, FoldedHash(name)));
}

TClass::~TClass() = default;

uint64_t TClass::MemberNameComparisons() { return uint64_t(GMemberNameComparisons.Value()); }

std::vector<const TPropInfo*> TClass::GetProperties() const {
  return MergeByName(this, &TClass::DeclaredProperties, true);
}
std::vector<const TMethodInfo*> TClass::GetMethods() const {
  return MergeByName(this, &TClass::DeclaredMethods, true);
}
std::vector<const TFieldInfo*> TClass::GetFields() const {
  // Fields are listed without replacement, so shadowed fields appear too. FindField still answers
  // the most-derived one.
  return MergeByName(this, &TClass::DeclaredFields, false);
}
const TPropInfo* TClass::FindProperty(std::string_view name) const {
  return FindIndexed(name, FPropIndex, &TClass::DeclaredProperties);
}
const TMethodInfo* TClass::FindMethod(std::string_view name) const {
  return FindIndexed(name, FMethodIndex, &TClass::DeclaredMethods);
}
const TFieldInfo* TClass::FindField(std::string_view name) const {
  return FindIndexed(name, FFieldIndex, &TClass::DeclaredFields);
}

// ---------------------------------------------------------------------------------------
// Registry

namespace {

// BySimple keeps, under each lower-case simple name, the classes in the order they registered.
struct TRegistry {
  std::mutex Lock;
  std::vector<const TClass*> Classes;  // registration order
  std::unordered_map<std::string, std::vector<const TClass*>> BySimple;  // lower-case name
  std::unordered_map<std::string, const TClass*> ByQualified;            // lower-case name
};

TRegistry& Registry() {
  // Never destroyed: finalisations may unregister after static destruction began.
  static TRegistry* registry = new TRegistry;
  return *registry;
}

}  // namespace

// Registering the same metaclass again does nothing. A different metaclass whose qualified name
// matches case-insensitively raises EListError, and the registry is left unchanged.
void RegisterClass(const TClass* cls) {
  if (!cls) throw EArgumentNilException("RegisterClass: class is nil");
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  if (std::find(r.Classes.begin(), r.Classes.end(), cls) != r.Classes.end()) return;
  const std::string qualified = LowerCase(cls->QualifiedClassName());
  if (r.ByQualified.count(qualified))
    throw EListError("A class named " + cls->QualifiedClassName() + " already exists");
  r.Classes.push_back(cls);
  r.ByQualified[qualified] = cls;
  r.BySimple[LowerCase(cls->ClassName())].push_back(cls);
}

void RegisterClasses(std::initializer_list<const TClass*> classes) {
  for (const TClass* c : classes) RegisterClass(c);
}

// A nil or unregistered class is ignored. An emptied simple-name list is removed, so GetClass
// never calls front on an empty vector.
void UnRegisterClass(const TClass* cls) {
  if (!cls) return;
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  auto it = std::find(r.Classes.begin(), r.Classes.end(), cls);
  if (it == r.Classes.end()) return;
  r.Classes.erase(it);
  r.ByQualified.erase(LowerCase(cls->QualifiedClassName()));
  auto simple = r.BySimple.find(LowerCase(cls->ClassName()));
  if (simple != r.BySimple.end()) {
    std::erase(simple->second, cls);
    if (simple->second.empty()) r.BySimple.erase(simple);
  }
}

void UnRegisterClasses(std::initializer_list<const TClass*> classes) {
  for (const TClass* c : classes) UnRegisterClass(c);
}

// A dot selects the qualified map: "Fw.Rtl.TObject" is looked up as "fw.rtl.tobject". Otherwise
// the simple-name list is used.
const TClass* GetClass(std::string_view name) {
  TRegistry& r = Registry();
  const std::string key = LowerCase(name);
  std::lock_guard lock(r.Lock);
  if (key.find('.') != std::string::npos) {
    auto q = r.ByQualified.find(key);
    return q == r.ByQualified.end() ? nullptr : q->second;
  }
  // Two units may declare classes of one simple name: the first registered answers.
  auto s = r.BySimple.find(key);
  return s == r.BySimple.end() ? nullptr : s->second.front();
}

// Like GetClass, but an unknown name raises EClassNotFound instead of answering null.
const TClass* FindClass(std::string_view name) {
  if (const TClass* cls = GetClass(name)) return cls;
  throw EClassNotFound("Class " + std::string(name) + " not found");
}

bool IsClassRegistered(const TClass* cls) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  return std::find(r.Classes.begin(), r.Classes.end(), cls) != r.Classes.end();
}

// Answers a copy taken under the lock, in registration order.
std::vector<const TClass*> RegisteredClasses() {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  return r.Classes;
}

// ---------------------------------------------------------------------------------------
// Access by name

namespace {
// The lookup uses the object's dynamic metaclass and the case-insensitive index. A nil object or
// an unknown name raises.
const TPropInfo& PropertyOf(const TObject* obj, std::string_view name) {
  if (!obj) throw EArgumentNilException("Object is nil");
  if (const TPropInfo* p = obj->ClassType()->FindProperty(name)) return *p;
  throw EPropertyError("Property " + std::string(name) + " does not exist");
}
}  // namespace

TValue GetPropValue(const TObject* obj, std::string_view name) { return PropertyOf(obj, name).GetValue(obj); }

void SetPropValue(TObject* obj, std::string_view name, const TValue& value) {
  PropertyOf(obj, name).SetValue(obj, value);
}

// Arguments pass through TMethodInfo::Invoke, which copies them and checks the count.
TValue InvokeMethod(TObject* obj, std::string_view name, std::span<const TValue> args) {
  if (!obj) throw EArgumentNilException("Object is nil");
  const TMethodInfo* m = obj->ClassType()->FindMethod(name);
  if (!m) throw EInvocationError("Method " + std::string(name) + " not found");
  return m->Invoke(obj, args);
}

// Adapts a braced argument list to the span overload.
TValue InvokeMethod(TObject* obj, std::string_view name, std::initializer_list<TValue> args) {
  return InvokeMethod(obj, name, std::span<const TValue>(args.begin(), args.size()));
}

}  // namespace quorvel
