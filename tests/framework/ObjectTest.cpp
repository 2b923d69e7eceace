// Object model: TObject, metaclasses, the class registry, published members, New/Free.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "framework/math/AlphaColor.h"
#include "framework/math/Matrix3D.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/RecordInfo.h"

namespace quorvel {
namespace object_test {

// --- A small hierarchy -------------------------------------------------------------------

int GDestroyed = 0;
// Together with GDestroyed, this records the lifecycle hooks; SetUp resets both, so every test
// starts from an empty log and a zero count.
std::vector<std::string> GLog;

// Base of the test hierarchy: its hooks log through the virtual Sound(), so each entry shows which
// override was reached, and its destructor counts deletions.
class TAnimal : public TObject {
  FW_CLASS(TAnimal, TObject)
public:
  TAnimal() = default;
  ~TAnimal() override { ++GDestroyed; }
  // The test expects "after:woof" for a TDog, so this hook must run once construction has
  // finished; a virtual call made from inside the constructor would still reach TAnimal::Sound and
  // log "...".
  void AfterConstruction() override { GLog.push_back("after:" + Sound()); }
  void BeforeDestruction() override { GLog.push_back("before:" + Sound()); }
  virtual std::string Sound() const { return "..."; }

  float GetWeight() const { return FWeight; }
  void SetWeight(float v) { FWeight = v; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& v) { FName = v; }
  // There is no setter, so "Legs" is registered read-only and SetPropValue on it throws
  // EPropertyError.
  int GetLegs() const { return 4; }
  // Repeats Sound() `times` times and then appends the suffix: for a dog with times 2 and "!", the
  // result is "woof" + "woof" + "!" = "woofwoof!". A zero or negative count gives just the suffix.
  std::string Speak(int times, const std::string& suffix) {
    std::string s;
    for (int i = 0; i < times; ++i) s += Sound();
    return s + suffix;
  }
  // Returns void, so InvokeMethod yields an empty TValue for it. The name is taken by value and
  // moved into FName.
  void Rename(std::string name) { FName = std::move(name); }

  float FWeight = 1.5f;
  std::string FName = "anon";
  // Not owned: it is registered with Reference, so its field info reports NonOwning.
  TAnimal* FFriend = nullptr;
  // A std::vector, so the field walk reports it as DynArray and offers length and element access.
  std::vector<int> FScores;
};
// The unit name given here prefixes the qualified name, e.g. "Quorvel.Test.Animals" + "." +
// "TDog".
FW_CLASS_IMPL(TAnimal, "Quorvel.Test.Animals")
void TAnimal::Register(ClassBuilder<TAnimal>& b) {
  // Registration order sets reflection order: properties come out as Weight, Name, Legs, Friend
  // and fields as FWeight, FName, FFriend, FScores (indices 0 to 3 in the field walk). Friend has
  // no member accessors, so it uses lambdas, and its class TAnimal is taken from the pointer type
  // they use.
  b.Prop("Weight", &Self::GetWeight, &Self::SetWeight)
      .Prop("Name", &Self::GetName, &Self::SetName)
      .Prop("Legs", &Self::GetLegs)
      .Prop("Friend", [](const TAnimal* a) { return a->FFriend; },
            [](TAnimal* a, TAnimal* f) { a->FFriend = f; })
      .Method("Speak", &Self::Speak)
      .Method("Rename", &Self::Rename)
      .Field("FWeight", &Self::FWeight)
      .Field("FName", &Self::FName)
      .Field("FFriend", &Self::FFriend, Reference)
      .Field("FScores", &Self::FScores);
}

// Overrides Sound, so its hooks log "woof", and it registers only its own members; its ancestors'
// come through TAnimal.
class TDog : public TAnimal {
  FW_CLASS(TDog, TAnimal)
public:
  std::string Sound() const override { return "woof"; }
  enum class TMood { Calm = 0, Happy = 1, Grumpy = 2 };
  // Lists the enumerator names, which lets Mood be set from text such as "Grumpy"; a name not
  // listed, such as "Sleepy", throws EConvertError.
  FW_ENUM_MEMBER(TMood, Calm, Happy, Grumpy)
  TMood FMood = TMood::Calm;
  bool GetGood() const { return FGood; }
  void SetGood(bool v) { FGood = v; }
  bool FGood = true;
  // Held through TOwned and registered without Reference, so the field walk reports it as an
  // owning class field.
  TOwned<TAnimal> FPuppy;
};
FW_CLASS_IMPL(TDog, "Quorvel.Test.Animals")
void TDog::Register(ClassBuilder<TDog>& b) {
  // PropField exposes FMood directly, with no accessors. The Legs entry replaces the ancestor's
  // property: it keeps TAnimal's place in the property order, but its Owner becomes TDog.
  b.Prop("Good", &Self::GetGood, &Self::SetGood)
      .PropField("Mood", &Self::FMood)
      .Prop("Legs", [](const TDog*) { return 3; })  // replaces the ancestor's
      .Field("FGood", &Self::FGood)
      .Field("FPuppy", &Self::FPuppy);
}

// Not registered with FW_CLASS: reports its own name, the ancestor's metaclass.
class TStrayDog : public TDog {};

// A same-named class in another unit.
namespace other {
// Shares the simple name TDog but lives in another unit, so lookup by simple name has two
// candidates, while the qualified name tells them apart.
class TDog : public TObject {
  FW_CLASS(TDog, TObject)
};
FW_CLASS_IMPL(TDog, "Quorvel.Test.Other")
FW_CLASS_NO_MEMBERS(TDog)
}  // namespace other

// The pure virtual Area makes this class abstract: IsAbstract reports true, and Create throws
// EAbstractError instead of constructing.
class TAbstractShape : public TObject {
  FW_CLASS(TAbstractShape, TObject)
public:
  virtual double Area() const = 0;
};
FW_CLASS_IMPL(TAbstractShape, "Quorvel.Test.Shapes")
FW_CLASS_NO_MEMBERS(TAbstractShape)

// --- Metaclass subclass with virtual class functions ---------------------------------------

class TContext : public TObject {
public:
  // Has no default constructor; instances are made through the metaclass's CreateWithSize, which
  // passes the size in.
  explicit TContext(int size) : FSize(size) {}
  int FSize;
};

// A metaclass type deriving from TClass that adds virtual class functions. CreateWithSize is pure,
// so each concrete metaclass has to supply its own sized constructor.
struct TContextClass : TClass {
  using TClass::TClass;
  virtual std::string PlatformGetVendorName() const { return "none"; }
  virtual int MaxTextureSize() const { return 0; }
  // A virtual constructor with arguments of its own.
  virtual TContext* CreateWithSize(int size) const = 0;
};

class TSoftContext : public TContext {
  // The third argument names the metaclass type, so StaticMeta() yields a pointer that the test
  // assigns to a const TContextClass*.
  FW_CLASS_META(TSoftContext, TObject, TContextClass)
public:
  using TContext::TContext;
};

struct TSoftContextClass : TContextClass {
  using TContextClass::TContextClass;
  // Values for the soft context; the GL metaclass inherits MaxTextureSize from here.
  std::string PlatformGetVendorName() const override { return "Soft"; }
  int MaxTextureSize() const override { return 2048; }
  // Goes through New, so AfterConstruction runs just as it does for objects built by name.
  TContext* CreateWithSize(int size) const override { return New<TSoftContext>(size); }
};

class TGLContext : public TSoftContext {
  FW_CLASS_META(TGLContext, TSoftContext, TContextClass)
public:
  using TSoftContext::TSoftContext;
};

// Derives from the soft metaclass and overrides only the vendor name and the constructor, so
// MaxTextureSize still answers 2048.
struct TGLContextClass : TSoftContextClass {
  using TSoftContextClass::TSoftContextClass;
  std::string PlatformGetVendorName() const override { return "Mesa"; }
  // Builds a TGLContext, so the object reports that class name and its qualified name in
  // "Quorvel.Test.Context".
  TContext* CreateWithSize(int size) const override { return New<TGLContext>(size); }
};

// Each class's metaclass instance is of its own metaclass type.
FW_CLASS_IMPL_META(TSoftContext, "Quorvel.Test.Context", TSoftContextClass)
FW_CLASS_NO_MEMBERS(TSoftContext)

FW_CLASS_IMPL_META(TGLContext, "Quorvel.Test.Context", TGLContextClass)
FW_CLASS_NO_MEMBERS(TGLContext)

class ObjectTest : public ::testing::Test {
protected:
  // Resets the lifecycle counters and registers the four classes. TDog goes in before other::TDog,
  // which is why GetClass("TDog") answers the Animals one.
  void SetUp() override {
    GDestroyed = 0;
    GLog.clear();
    RegisterClasses({TAnimal::StaticClass(), TDog::StaticClass(), other::TDog::StaticClass(),
                     TAbstractShape::StaticClass()});
  }
  // Unregisters the same classes, so a test that unregisters or re-registers one leaves nothing
  // behind for the next test.
  void TearDown() override {
    UnRegisterClasses({TAnimal::StaticClass(), TDog::StaticClass(), other::TDog::StaticClass(),
                       TAbstractShape::StaticClass()});
  }
};

// --- Tests ---------------------------------------------------------------------------------

TEST_F(ObjectTest, ClassNamesAndInheritance) {
  // Held in TOwned for the whole test scope.
  TOwned<TDog> dog(New<TDog>());
  EXPECT_EQ(dog->ClassName(), "TDog");
  EXPECT_EQ(dog->QualifiedClassName(), "Quorvel.Test.Animals.TDog");
  EXPECT_EQ(dog->UnitName(), "Quorvel.Test.Animals");
  EXPECT_EQ(dog->ClassType(), TDog::StaticClass());
  EXPECT_EQ(dog->ClassType()->ClassParent(), TAnimal::StaticClass());
  EXPECT_EQ(TAnimal::StaticClass()->ClassParent(), TObject::StaticClass());
  EXPECT_EQ(TObject::StaticClass()->ClassParent(), nullptr);
  EXPECT_EQ(TObject::StaticClass()->QualifiedClassName(), "Fw.Rtl.TObject");
  EXPECT_TRUE(dog->InheritsFrom(TAnimal::StaticClass()));
  EXPECT_TRUE(dog->InheritsFrom(TObject::StaticClass()));
  // Inheritance is checked against class objects, not names: other::TDog shares the simple name
  // but is not in TDog's chain.
  EXPECT_FALSE(dog->InheritsFrom(other::TDog::StaticClass()));
  EXPECT_TRUE(dog->Is<TAnimal>());
  EXPECT_FALSE(dog->Is<other::TDog>());
  EXPECT_EQ(dog->As<TAnimal>(), dog.get());
  // As<T> throws EInvalidCast for an unrelated class, where Is<T> only answers false.
  EXPECT_THROW(dog->As<other::TDog>(), EInvalidCast);
  // Called a second time to inspect the exception's message text.
  try {
    dog->As<other::TDog>();
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  // A null object: Is answers false and As returns null instead of throwing.
  TObject* none = nullptr;
  EXPECT_FALSE(Is<TDog>(none));
  EXPECT_EQ(As<TDog>(none), nullptr);
}

TEST_F(ObjectTest, UnregisteredSubclassKeepsItsOwnName) {
  // TStrayDog is not registered with FW_CLASS: its ClassName comes from its own C++ type, while
  // ClassType is the nearest registered ancestor, TDog.
  TOwned<TStrayDog> stray(New<TStrayDog>());
  EXPECT_EQ(stray->ClassName(), "TStrayDog");
  EXPECT_EQ(stray->ClassType(), TDog::StaticClass());
  EXPECT_TRUE(stray->InheritsFrom(TDog::StaticClass()));
}

TEST_F(ObjectTest, NewRunsAfterConstructionAndFreeRunsBeforeDestruction) {
  // New runs AfterConstruction straight away, so exactly one log entry exists before any Free.
  TDog* dog = New<TDog>();
  ASSERT_EQ(GLog.size(), 1u);
  EXPECT_EQ(GLog[0], "after:woof");  // virtual dispatch reaches the most-derived override
  // Free runs BeforeDestruction while the object is still a whole TDog, then deletes it, which
  // counts one destruction.
  Free(dog);
  ASSERT_EQ(GLog.size(), 2u);
  EXPECT_EQ(GLog[1], "before:woof");
  EXPECT_EQ(GDestroyed, 1);
  // Freeing null does nothing and does not throw.
  Free(nullptr);  // accepted
  TAnimal* a = New<TAnimal>();
  // FreeAndNil frees the object and sets the variable to null; calling it again on that null
  // changes nothing, so the count stays 2.
  FreeAndNil(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(GDestroyed, 2);
  FreeAndNil(a);  // null again: nothing
  EXPECT_EQ(GDestroyed, 2);
}

// Both hooks throw. This type is not registered with FW_CLASS; Destroyed counts how many instances
// were actually deleted.
struct TFailing : TObject {
  static inline int Destroyed = 0;
  ~TFailing() override { ++Destroyed; }
  void AfterConstruction() override { throw EAbort("no"); }
  void BeforeDestruction() override { throw EAbort("late"); }
};

TEST_F(ObjectTest, FailedAfterConstructionFreesTheObject) {
  TFailing::Destroyed = 0;
  // When AfterConstruction throws, New deletes the half-made object and rethrows, so the count
  // becomes 1 and no object leaks.
  EXPECT_THROW(New<TFailing>(), EAbort);
  EXPECT_EQ(TFailing::Destroyed, 1);
  // Plain new skips AfterConstruction, leaving a live object to free; Free still deletes it when
  // BeforeDestruction throws, then rethrows.
  TFailing* f = new TFailing;
  EXPECT_THROW(Free(f), EAbort);  // still deleted
  EXPECT_EQ(TFailing::Destroyed, 2);
}

// Two objects that each free the other first while being freed (a part that frees its whole,
// a whole that frees its part): whichever goes first, each is deleted once, after its own
// BeforeDestruction has run to its end.
struct TPair : TObject {
  static inline std::vector<std::string> Log;
  explicit TPair(std::string AName) : Name(std::move(AName)) {}
  ~TPair() override { Log.push_back("delete " + Name); }
  // Trace of Free(a): a's hook takes b out of a->Other and frees b; b's hook takes a out of
  // b->Other and calls Free(a), which returns without deleting because a is already being freed.
  // Then b logs, b is deleted, a logs, and a is deleted.
  void BeforeDestruction() override {
    // Inside its own BeforeDestruction, an object counts as being freed.
    EXPECT_TRUE(FreeRunning(this));
    Free(std::exchange(Other, nullptr));
    Log.push_back("before " + Name + " done");
  }
  std::string Name;
  TPair* Other = nullptr;
};

TEST_F(ObjectTest, AFreeThatLeadsBackToItsObjectDeletesItOnce) {
  TPair::Log.clear();
  auto* a = New<TPair>("a");
  auto* b = New<TPair>("b");
  a->Other = b;
  b->Other = a;
  EXPECT_FALSE(FreeRunning(a));
  Free(a);
  // This is the order the trace above gives: b finishes and is deleted inside a's hook, and a is
  // deleted only after its own hook has run to its end.
  EXPECT_EQ(TPair::Log, (std::vector<std::string>{"before b done", "delete b", "before a done", "delete a"}));
  // Once the free is complete, the object is no longer counted as being freed.
  EXPECT_FALSE(FreeRunning(a));
  // A raising BeforeDestruction still ends the free: the object is no longer taken for one
  // being freed.
  TFailing* f = new TFailing;
  // The hook throws, but the free still completes and the flag is cleared.
  EXPECT_THROW(Free(f), EAbort);
  EXPECT_FALSE(FreeRunning(f));
}

TEST_F(ObjectTest, RegistryBySimpleAndQualifiedName) {
  EXPECT_EQ(FindClass("TAnimal"), TAnimal::StaticClass());
  // Lookup folds ASCII case, so "tanimal" finds TAnimal.
  EXPECT_EQ(FindClass("tanimal"), TAnimal::StaticClass());  // ASCII case-insensitive
  EXPECT_EQ(FindClass("Quorvel.Test.Animals.TDog"), TDog::StaticClass());
  EXPECT_EQ(FindClass("Quorvel.Test.Other.TDog"), other::TDog::StaticClass());
  // Same simple name in two units: the first registered answers.
  EXPECT_EQ(GetClass("TDog"), TDog::StaticClass());
  // GetClass answers null for an unknown name, whether simple or qualified, where FindClass throws
  // EClassNotFound.
  EXPECT_EQ(GetClass("TCat"), nullptr);
  EXPECT_EQ(GetClass("Quorvel.Test.Animals.TCat"), nullptr);
  EXPECT_THROW(FindClass("TCat"), EClassNotFound);
  try {
    FindClass("TCat");
    // Reached only if FindClass returns, which fails the test.
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TCat not found");
  }
}

TEST_F(ObjectTest, RegistrationIsExplicitAndRepeatable) {
  // Registering a class that is already registered adds no second entry: the count below stays 1.
  RegisterClass(TDog::StaticClass());  // again: harmless
  RegisterClasses({TDog::StaticClass(), TAnimal::StaticClass()});
  size_t dogs = 0;
  for (const TClass* c : RegisteredClasses()) dogs += c == TDog::StaticClass();
  EXPECT_EQ(dogs, 1u);
  UnRegisterClass(TDog::StaticClass());
  EXPECT_FALSE(IsClassRegistered(TDog::StaticClass()));
  // With the Animals TDog gone, the simple name falls through to the other unit's class.
  EXPECT_EQ(GetClass("TDog"), other::TDog::StaticClass());  // the other unit's now answers
  EXPECT_EQ(GetClass("Quorvel.Test.Animals.TDog"), nullptr);
  UnRegisterClass(TDog::StaticClass());  // not registered: harmless
  // The class exists but was never registered, so name lookup cannot reach it.
  EXPECT_EQ(GetClass("TSoftContext"), nullptr);  // never registered
  // Registering it again makes the qualified name resolve once more; TearDown removes it at the
  // end.
  RegisterClass(TDog::StaticClass());
  EXPECT_EQ(GetClass("Quorvel.Test.Animals.TDog"), TDog::StaticClass());
}

TEST_F(ObjectTest, VirtualConstructorThroughTheClass) {
  // A virtual constructor: Create on the class found by name builds a TDog and runs its
  // AfterConstruction, which is why the log shows "after:woof".
  const TClass* cls = FindClass("TDog");
  TObject* obj = cls->Create();
  EXPECT_EQ(GLog.front(), "after:woof");
  EXPECT_EQ(obj->ClassName(), "TDog");
  Free(obj);
  // CreateAs<T> returns the new object already typed as T.
  TAnimal* a = FindClass("TAnimal")->CreateAs<TAnimal>();
  EXPECT_EQ(a->Sound(), "...");
  Free(a);
  EXPECT_TRUE(TAbstractShape::StaticClass()->IsAbstract());
  // The abstract class refuses to construct and throws EAbstractError.
  EXPECT_THROW(TAbstractShape::StaticClass()->Create(), EAbstractError);
}

// Frees itself in AfterConstruction (as a form's OnCreate may), and then maybe raises.
class TGoneAtBirth : public TObject {
  FW_CLASS(TGoneAtBirth, TObject)
public:
  ~TGoneAtBirth() override { ++Destroyed; }
  // Frees itself from inside AfterConstruction and then may throw. The virtual constructor has to
  // notice that the object is gone, answer null, and not free it a second time if the hook then
  // raises.
  void AfterConstruction() override {
    const bool raises = Raises;
    Free(this);
    if (raises) throw EAbort("gone");
  }
  static inline int Destroyed = 0;
  static inline bool Raises = false;
};
FW_CLASS_IMPL(TGoneAtBirth, "Quorvel.Test.Gone")
FW_CLASS_NO_MEMBERS(TGoneAtBirth)

// The virtual constructor answers nil for an object its AfterConstruction freed, and never
// frees it again when AfterConstruction then raises.
TEST_F(ObjectTest, VirtualConstructorOfAnObjectThatFreesItself) {
  // Runs both modes; each mode builds two objects, one through Create and one through CreateAs.
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "then raises" : "returns");
    TGoneAtBirth::Raises = raises;
    TGoneAtBirth::Destroyed = 0;
    const TClass* cls = TGoneAtBirth::StaticClass();
    if (raises) {
      EXPECT_THROW(cls->Create(), EAbort);
      EXPECT_THROW(cls->CreateAs<TGoneAtBirth>(), EAbort);
    } else {
      EXPECT_EQ(cls->Create(), nullptr);
      EXPECT_EQ(cls->CreateAs<TGoneAtBirth>(), nullptr);
    }
    // Two objects made and each deleted exactly once: Destroyed is 2, not 3 or 4.
    EXPECT_EQ(TGoneAtBirth::Destroyed, 2);
  }
}

TEST_F(ObjectTest, PropertiesByNameThroughTValue) {
  TOwned<TDog> dog(New<TDog>());
  // The float property comes back as a TValue; AsExtended reads it as a wider floating value.
  EXPECT_FLOAT_EQ(GetPropValue(dog.get(), "Weight").AsExtended(), 1.5);
  // The property name is matched regardless of case, and the integer 7 is converted to 7.0f.
  SetPropValue(dog.get(), "weight", 7);  // an integer reads as a float
  EXPECT_FLOAT_EQ(dog->GetWeight(), 7.0f);
  SetPropValue(dog.get(), "Name", "Rex");
  EXPECT_EQ(dog->GetName(), "Rex");
  EXPECT_EQ(GetPropValue(dog.get(), "Name").AsString(), "Rex");
  // The value comes from TDog's lambda (3), not TAnimal's getter (4).
  EXPECT_EQ(GetPropValue(dog.get(), "Legs").AsInteger(), 3);  // the descendant's
  // A bool property is reported with kind tkEnumeration.
  EXPECT_EQ(GetPropValue(dog.get(), "Good").Kind(), tkEnumeration);
  SetPropValue(dog.get(), "Good", false);
  EXPECT_FALSE(dog->GetGood());
  EXPECT_THROW(SetPropValue(dog.get(), "Legs", 5), EPropertyError);  // read-only
  EXPECT_THROW(GetPropValue(dog.get(), "Tail"), EPropertyError);
  // A string is not converted to a float; the setter throws EInvalidCast instead.
  EXPECT_THROW(SetPropValue(dog.get(), "Weight", "heavy"), EInvalidCast);  // string is no float

  // Class-typed property: exposes the object, with its declared class.
  const TPropInfo* fr = dog->ClassType()->FindProperty("Friend");
  ASSERT_NE(fr, nullptr);
  EXPECT_EQ(fr->Kind, tkClass);
  // The property's class is the pointer's class, TAnimal, and its type name is that class's name.
  EXPECT_EQ(fr->PropClass, TAnimal::StaticClass());
  EXPECT_EQ(fr->TypeName, "TAnimal");
  TOwned<TAnimal> pal(New<TAnimal>());
  SetPropValue(dog.get(), "Friend", pal.get());
  EXPECT_EQ(GetPropValue(dog.get(), "Friend").AsObject(), pal.get());
  TOwned<other::TDog> stranger(New<other::TDog>());
  // other::TDog is not a TAnimal, so assigning it to Friend throws EInvalidCast.
  EXPECT_THROW(SetPropValue(dog.get(), "Friend", stranger.get()), EInvalidCast);

  // Ancestors first; the descendant's Legs replaces the ancestor's in its place.
  std::vector<std::string> names;
  for (const TPropInfo* p : TDog::StaticClass()->GetProperties()) names.push_back(p->Name);
  // Ancestors come first: TAnimal's Weight, Name, Legs, Friend, then TDog's Good and Mood. The
  // replaced Legs keeps its third place.
  EXPECT_EQ(names, (std::vector<std::string>{"Weight", "Name", "Legs", "Friend", "Good", "Mood"}));
  EXPECT_EQ(TDog::StaticClass()->FindProperty("Legs")->Owner, TDog::StaticClass());
  // A float property reports the type name "Single".
  EXPECT_EQ(TDog::StaticClass()->FindProperty("Weight")->TypeName, "Single");
}

TEST_F(ObjectTest, EnumerationPropertiesFromText) {
  TOwned<TDog> dog(New<TDog>());
  const TPropInfo* mood = TDog::StaticClass()->FindProperty("Mood");
  ASSERT_NE(mood, nullptr);
  EXPECT_EQ(mood->Kind, tkEnumeration);
  EXPECT_EQ(mood->TypeName, "TMood");
  ASSERT_NE(mood->ValueType->FromTextFn, nullptr);
  // FromTextFn turns the enumerator name into a TValue, which is then passed to SetValue on the
  // property info directly.
  mood->SetValue(dog.get(), mood->ValueType->FromTextFn("Grumpy"));  // as form streaming does
  EXPECT_EQ(dog->FMood, TDog::TMood::Grumpy);
  // ToString on an enumeration value gives the enumerator's name.
  EXPECT_EQ(GetPropValue(dog.get(), "Mood").ToString(), "Grumpy");
  EXPECT_THROW(mood->ValueType->FromTextFn("Sleepy"), EConvertError);
  // SetPropValue does no text-to-enumeration conversion: only FromTextFn parses names.
  EXPECT_THROW(SetPropValue(dog.get(), "Mood", "Happy"), EInvalidCast);  // a string is no enum
}

// A class whose constructor takes its owner (the component pattern): the class's factory
// passes the owner through TOwnerArg.
class TOwnerBase : public TObject {
  FW_CLASS(TOwnerBase, TObject)
public:
  using TOwnerArg = TOwnerBase*;
  // There is no default constructor. The class's factory passes its argument through as TOwnerArg,
  // and with no argument Owner ends up null.
  explicit TOwnerBase(TOwnerBase* owner) : Owner(owner) {}
  TOwnerBase* Owner;
};
FW_CLASS_IMPL(TOwnerBase, "Quorvel.Test.Owned")
FW_CLASS_NO_MEMBERS(TOwnerBase)

class TOwnedPart : public TOwnerBase {
  FW_CLASS(TOwnedPart, TOwnerBase)
public:
  using TOwnerBase::TOwnerBase;
};
FW_CLASS_IMPL(TOwnedPart, "Quorvel.Test.Owned")
FW_CLASS_NO_MEMBERS(TOwnedPart)

TEST_F(ObjectTest, FactoryPassesTheOwner) {
  // Created through the class with no argument, so Owner is null.
  TOwned<TOwnerBase> root(TOwnerBase::StaticClass()->CreateAs<TOwnerBase>());
  EXPECT_EQ(root->Owner, nullptr);
  const TClass* cls = TOwnedPart::StaticClass();  // a class reference
  // Creating through a class reference builds the registered TOwnedPart, and the inherited
  // constructor receives root as its owner.
  TOwned<TOwnerBase> part(cls->CreateAs<TOwnerBase>(root.get()));
  EXPECT_EQ(part->ClassName(), "TOwnedPart");
  EXPECT_EQ(part->Owner, root.get());
  TOwned<TAnimal> notAnOwner(New<TAnimal>());
  // A TAnimal is not a TOwnerBase, so it cannot be passed as the owner: EInvalidCast.
  EXPECT_THROW(cls->Create(notAnOwner.get()), EInvalidCast);
}

TEST_F(ObjectTest, MethodsByNameWithTValueArguments) {
  TOwned<TDog> dog(New<TDog>());
  // Arguments are given as TValues and matched to Speak's (int, string) parameters, which gives
  // "woofwoof!".
  TValue r = InvokeMethod(dog.get(), "Speak", {2, "!"});
  EXPECT_EQ(r.AsString(), "woofwoof!");
  // The method name is matched regardless of case, and a void method returns an empty TValue.
  EXPECT_TRUE(InvokeMethod(dog.get(), "rename", {"Fido"}).IsEmpty());
  EXPECT_EQ(dog->GetName(), "Fido");
  const TMethodInfo* m = TDog::StaticClass()->FindMethod("Speak");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ParamCount(), 2u);
  // The parameter and return type names use the reflection's own names, "Integer" and "string".
  EXPECT_EQ(m->ParamTypeNames, (std::vector<std::string>{"Integer", "string"}));
  EXPECT_EQ(m->ReturnTypeName, "string");
  // A wrong argument count throws EInvocationError, a wrongly typed argument throws EInvalidCast,
  // and an unknown method throws EInvocationError.
  EXPECT_THROW(InvokeMethod(dog.get(), "Speak", {2}), EInvocationError);
  EXPECT_THROW(InvokeMethod(dog.get(), "Speak", {"two", "!"}), EInvalidCast);
  EXPECT_THROW(InvokeMethod(dog.get(), "Bark", {}), EInvocationError);
}

TEST_F(ObjectTest, FieldWalkIncludesAncestors) {
  // Ancestors first: TAnimal's four registered fields, then TDog's FGood and FPuppy, six in all.
  // FMood is exposed only through PropField, so it is not among the fields.
  std::vector<const TFieldInfo*> fields = TDog::StaticClass()->GetFields();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0]->Name, "FWeight");
  EXPECT_EQ(fields[0]->Kind, TFieldKind::Value);
  EXPECT_EQ(fields[0]->Owner, TAnimal::StaticClass());
  EXPECT_EQ(fields[2]->Name, "FFriend");
  // A raw pointer to a TAnimal is a class field whose DeclaredClass is TAnimal; registering it
  // with Reference makes it non-owning.
  EXPECT_EQ(fields[2]->Kind, TFieldKind::Class);
  EXPECT_EQ(fields[2]->DeclaredClass, TAnimal::StaticClass());
  EXPECT_TRUE(fields[2]->NonOwning);
  EXPECT_EQ(fields[3]->Name, "FScores");
  EXPECT_EQ(fields[3]->Kind, TFieldKind::DynArray);
  EXPECT_EQ(fields[4]->Name, "FGood");
  EXPECT_EQ(fields[4]->Owner, TDog::StaticClass());
  EXPECT_EQ(fields[5]->Name, "FPuppy");
  EXPECT_EQ(fields[5]->Kind, TFieldKind::Class);
  // TOwned also counts as a class field, but as an owning one.
  EXPECT_FALSE(fields[5]->NonOwning);

  // Read / write / copy, as the duplicator does.
  TOwned<TDog> a(New<TDog>()), b(New<TDog>());
  a->FWeight = 9;
  a->FName = "A";
  a->FScores = {1, 2, 3};
  a->FGood = false;
  TAnimal* puppy = New<TAnimal>();
  // Stores the puppy in a's FPuppy; the test does not free it itself.
  fields[5]->SetObject(a.get(), puppy);
  EXPECT_EQ(a->FPuppy.get(), puppy);
  fields[2]->SetObject(b.get(), a.get());
  EXPECT_EQ(b->FFriend, a.get());
  EXPECT_EQ(fields[2]->GetObject(b.get()), a.get());
  // Class fields are skipped, so only values are copied: b keeps FFriend pointing at a and an
  // empty FPuppy.
  for (const TFieldInfo* f : fields)
    if (f->Kind != TFieldKind::Class) f->CopyValue(a.get(), b.get());
  EXPECT_FLOAT_EQ(b->FWeight, 9);
  EXPECT_EQ(b->FName, "A");
  EXPECT_EQ(b->FScores, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(b->FGood);
  // Dynamic-array access: the length is 3 and element 1 is 2.
  EXPECT_EQ(fields[3]->GetLength(b.get()), 3u);
  EXPECT_EQ(fields[3]->GetElement(b.get(), 1).AsInteger(), 2);
  // Growing the length to 4 adds element index 3, which is then set to 8.
  fields[3]->SetLength(b.get(), 4);
  fields[3]->SetElement(b.get(), 3, 8);
  EXPECT_EQ(b->FScores, (std::vector<int>{1, 2, 3, 8}));
  EXPECT_EQ(fields[1]->GetValue(b.get()).AsString(), "A");
  fields[1]->SetValue(b.get(), "B");
  EXPECT_EQ(b->FName, "B");
  // GetObject is only for class fields; on the float field it throws EInvalidOperation.
  EXPECT_THROW(fields[0]->GetObject(a.get()), EInvalidOperation);
  // Field lookup folds case, unlike record FindField, which needs the exact name.
  EXPECT_EQ(TDog::StaticClass()->FindField("fpuppy"), fields[5]);
}

TEST_F(ObjectTest, MetaclassSubclassWithVirtualClassFunctions) {
  // A class reference variable, swapped at unit initialisation in the engine.
  const TContextClass* contextClass = TSoftContext::StaticMeta();
  // Calls through the base metaclass pointer reach the soft metaclass's overrides.
  EXPECT_EQ(contextClass->PlatformGetVendorName(), "Soft");
  EXPECT_EQ(contextClass->MaxTextureSize(), 2048);
  // Switching the class reference to the GL metaclass changes the vendor name, while
  // MaxTextureSize stays the inherited 2048.
  contextClass = TGLContext::StaticMeta();
  EXPECT_EQ(contextClass->PlatformGetVendorName(), "Mesa");
  EXPECT_EQ(contextClass->MaxTextureSize(), 2048);  // inherited class function
  // The sized virtual constructor builds a TGLContext holding 64, and the test frees it at the
  // end.
  TContext* ctx = contextClass->CreateWithSize(64);
  EXPECT_EQ(ctx->FSize, 64);
  EXPECT_EQ(ctx->ClassName(), "TGLContext");
  EXPECT_EQ(ctx->QualifiedClassName(), "Quorvel.Test.Context.TGLContext");
  // From an object to its metaclass's class functions.
  const TContextClass* meta = ctx->ClassType()->MetaAs<TContextClass>();
  // MetaAs returns the metaclass only when it is of the requested type; TAnimal's is not, so it
  // answers null.
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->PlatformGetVendorName(), "Mesa");
  EXPECT_EQ(TAnimal::StaticClass()->MetaAs<TContextClass>(), nullptr);
  EXPECT_TRUE(TGLContext::StaticClass()->InheritsFrom(TSoftContext::StaticClass()));
  Free(ctx);
}

TEST_F(ObjectTest, MonitorLockIsPerObjectAndReentrant) {
  TOwned<TAnimal> a(New<TAnimal>()), b(New<TAnimal>());
  // Each object has its own std::recursive_mutex: the same object returns the same mutex, and
  // another object returns a different one.
  std::recursive_mutex& m = a->MonitorLock();
  EXPECT_EQ(&m, &a->MonitorLock());
  EXPECT_NE(&m, &b->MonitorLock());
  std::lock_guard outer(m);
  // Locking it a second time on the same thread does not block, because the mutex is recursive.
  std::lock_guard inner(a->MonitorLock());
}


// --- Record type descriptions (use 3: arrays of records uploaded field by field) ----------

struct TInner {
  float Strength;
  int32_t Count;
};
// Describes TInner's fields in this order, which makes RecordInfoOf<TInner> non-null.
FW_RECORD(TInner, Strength, Count)

enum class TLightKind : int32_t { Point = 0, Spot = 1 };

// Mixes ordinal, floating, vector and matrix members with a static float array, a nested record
// and a static array of records: 14 described fields.
struct TLightRec {
  TVector3D Position;
  TAlphaColorF Color;
  float Intensity;
  int32_t Flags;
  bool Enabled;
  TLightKind Kind;
  TPointF Uv;
  TPoint3D Dir;
  TMatrix3D Transform;
  float Weights[3];
  TInner Inner;
  TInner Pair[2];
  double Precise;
  uint16_t Small;
};
// Lists all 14 fields in declaration order; the field walk and the kind table below rely on that
// order.
FW_RECORD(TLightRec, Position, Color, Intensity, Flags, Enabled, Kind, Uv, Dir, Transform, Weights, Inner,
          Pair, Precise, Small)

// Walks records as the shader-variable upload does: "Name[i].Field", recursing into static arrays of records.
void Walk(const std::string& name, const TRecordInfo* info, int count, const void* data,
          std::vector<std::string>& out) {
  // An ASSERT inside a void function only returns from this call on failure.
  ASSERT_NE(info, nullptr);
  // Byte pointer for offset arithmetic, advanced by the described record size; that size equals
  // sizeof(TLightRec), which lets it step through a C array.
  const char* p = static_cast<const char*>(data);
  for (int i = 0; i < count; ++i, p += info->Size())
    for (const TRecordField& f : info->Fields()) {
      // Builds names like "Lights[0].Position"; for nested records the prefix already carries the
      // outer index.
      const std::string u = name + "[" + std::to_string(i) + "]." + f.Name;
      // Large enough for four %g numbers in the vec(...) form.
      char buf[96];
      switch (f.Kind()) {
        case TRecordFieldKind::Integer:
        case TRecordFieldKind::Boolean:
        case TRecordFieldKind::Enumeration:
          // Ordinals are printed as integers: Enabled true gives 1, Kind Spot gives 1, and the
          // unsigned Small gives 65535, not -1.
          out.push_back(u + "=" + std::to_string(f.ReadOrdinal(p)));
          break;
        case TRecordFieldKind::Float:
          // %g drops trailing zeros, so 0.5f prints "0.5" and 2.0f prints "2".
          std::snprintf(buf, sizeof buf, "%g", f.ReadFloat(p));
          out.push_back(u + "=" + buf);
          break;
        case TRecordFieldKind::Vector3D: {
          auto* v = static_cast<const TVector3D*>(f.Address(p));
          std::snprintf(buf, sizeof buf, "=vec(%g,%g,%g,%g)", v->X, v->Y, v->Z, v->W);
          out.push_back(u + buf);
          break;
        }
        case TRecordFieldKind::Point3D: {
          auto* v = static_cast<const TPoint3D*>(f.Address(p));
          // TPoint3D has no W, so 0 is written in its place.
          std::snprintf(buf, sizeof buf, "=vec(%g,%g,%g,0)", v->X, v->Y, v->Z);
          out.push_back(u + buf);
          break;
        }
        case TRecordFieldKind::StaticArray:
          // A static array of records is expanded element by element with this field's name as
          // prefix, e.g. "Lights[0].Pair[1].Strength".
          if (f.Type->Element->Kind == TRecordFieldKind::Record)
            Walk(u, f.Type->Element->Record, int(f.Type->Count), f.Address(p), out);
          else
            out.push_back(u + "=array of " + std::to_string(f.Type->Count) + " " + f.Type->Element->TypeName);
          break;
        case TRecordFieldKind::Record:
          // A single nested record is not expanded; Inner gives "record TInner".
          out.push_back(u + "=record " + f.Type->TypeName);
          break;
        default:
          // Kinds without a formatter here (colour, 2D point, matrix) print only their type name.
          out.push_back(u + "=" + f.Type->TypeName);
      }
    }
}

TEST(RecordInfoTest, FieldsInDeclarationOrder) {
  const TRecordInfo* info = RecordInfoOf<TLightRec>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name(), "TLightRec");
  // The described size includes padding, since it equals sizeof.
  EXPECT_EQ(info->Size(), sizeof(TLightRec));
  ASSERT_EQ(info->Fields().size(), 14u);
  using K = TRecordFieldKind;
  // By declaration order: uint16_t Small counts as Integer, double Precise as Float, bool as
  // Boolean and the enum class as Enumeration.
  const std::vector<K> kinds = {K::Vector3D, K::AlphaColorF, K::Float,   K::Integer,     K::Boolean,
                                K::Enumeration, K::PointF,   K::Point3D, K::Matrix3D,    K::StaticArray,
                                K::Record,   K::StaticArray, K::Float,   K::Integer};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(info->Fields()[i].Kind(), kinds[i]) << i;
  const TRecordField* w = info->FindField("Weights");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Offset, offsetof(TLightRec, Weights));
  // Three floats: 12 bytes, with count 3 and element kind Float.
  EXPECT_EQ(w->Size(), sizeof(float) * 3);
  EXPECT_EQ(w->Type->Count, 3u);
  EXPECT_EQ(w->Type->Element->Kind, K::Float);
  // The array's type name carries its index bounds, 0..2 for three elements.
  EXPECT_EQ(w->Type->TypeName, "array[0..2] of Single");
  EXPECT_EQ(info->FindField("Inner")->Type->Record, RecordInfoOf<TInner>());
  EXPECT_EQ(info->FindField("Transform")->Offset, offsetof(TLightRec, Transform));
  EXPECT_EQ(info->FindField("Transform")->Type->TypeName, "TMatrix3D");
  EXPECT_EQ(info->FindField("Small")->Size(), 2u);
  EXPECT_TRUE(info->FindField("Small")->Type->IsUnsigned);
  // Record field lookup needs the exact name, so "weights" is not found.
  EXPECT_EQ(info->FindField("weights"), nullptr);  // exact names
  // TPoint3D is walked as a value kind of its own and has no record description.
  EXPECT_EQ(RecordInfoOf<TPoint3D>(), nullptr);     // a value type, not described
  EXPECT_STREQ(TypeNameOf<TLightRec>(), "TLightRec");
}

TEST(RecordInfoTest, WalkAnArrayOfRecords) {
  // Zero-initialised, so every field not set below prints 0.
  TLightRec lights[2] = {};
  lights[0].Position = TVector3D(1, 2, 3, 1);
  lights[0].Intensity = 0.5f;
  lights[0].Flags = -3;
  lights[0].Enabled = true;
  lights[0].Kind = TLightKind::Spot;
  lights[0].Dir = TPoint3D(0, 0, -1);
  lights[0].Inner = {2.5f, 4};
  lights[0].Pair[1] = {7.0f, 8};
  lights[0].Precise = 0.25;
  lights[0].Small = 65535;
  lights[1].Intensity = 2;
  lights[1].Pair[0] = {1.0f, 9};
  std::vector<std::string> out;
  Walk("Lights", RecordInfoOf<TLightRec>(), 2, lights, out);
  // Each record gives 14 fields minus Pair plus Pair's 2 records of 2 fields: 13 + 4 = 17 lines,
  // so two records give 34.
  ASSERT_EQ(out.size(), 2u * (14 - 1 + 2 * 2));  // Pair expands into 2 records of 2 fields
  // The first 16 lines of lights[0]; its 17th line, Small, is at index 16.
  const std::vector<std::string> first(out.begin(), out.begin() + 16);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "Lights[0].Position=vec(1,2,3,1)", "Lights[0].Color=TAlphaColorF",
                       "Lights[0].Intensity=0.5", "Lights[0].Flags=-3", "Lights[0].Enabled=1",
                       "Lights[0].Kind=1", "Lights[0].Uv=TPointF", "Lights[0].Dir=vec(0,0,-1,0)",
                       "Lights[0].Transform=TMatrix3D", "Lights[0].Weights=array of 3 Single",
                       "Lights[0].Inner=record TInner", "Lights[0].Pair[0].Strength=0",
                       "Lights[0].Pair[0].Count=0", "Lights[0].Pair[1].Strength=7",
                       "Lights[0].Pair[1].Count=8", "Lights[0].Precise=0.25"}));
  EXPECT_EQ(out[16], "Lights[0].Small=65535");
  // lights[1] starts at index 17. It is zeroed, so even W is 0.
  EXPECT_EQ(out[17], "Lights[1].Position=vec(0,0,0,0)");
  // Intensity is its third field: 17 + 2 = 19.
  EXPECT_EQ(out[19], "Lights[1].Intensity=2");
  // Eleven lines (Position through Inner) come before Pair[0].Strength, so it sits at 17 + 11 =
  // 28, and Count follows at 29.
  EXPECT_EQ(out[28], "Lights[1].Pair[0].Strength=1");
  EXPECT_EQ(out[29], "Lights[1].Pair[0].Count=9");
}

}  // namespace object_test
}  // namespace quorvel
