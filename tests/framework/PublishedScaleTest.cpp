// Published members by name: a lookup compares about one name however many properties the
// class and its ancestors publish, in code and in a form's read alike; the lookups still answer
// what the walk up the ancestors answered, and the accessors still refuse an object of
// another class.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "framework/classes/Component.h"
#include "framework/classes/FormText.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace published_scale_test {

constexpr size_t KFewCount = 8;
constexpr size_t KMoreCount = 120;

std::string ValueName(size_t i) { return "Value" + std::to_string(i); }

// Publishes ValueFirst.. as integer properties read and written by T::GetAt<i> / SetAt<i>.
template <class T, size_t First, size_t... I>
void PublishValues(ClassBuilder<T>& b, std::index_sequence<I...>) {
  (b.Prop(ValueName(First + I), &T::template GetAt<First + I>, &T::template SetAt<First + I>), ...);
}

class TFewProps : public TComponent {
  FW_CLASS(TFewProps, TComponent)
public:
  using TComponent::TComponent;
  template <size_t I>
  int32_t GetAt() const {
    return FValues[I];
  }
  template <size_t I>
  void SetAt(int32_t v) {
    FValues[I] = v;
  }
  int32_t Sum() { return 1; }
  std::array<int32_t, KFewCount> FValues{};
};
FW_CLASS_IMPL(TFewProps, "Quorvel.Test.PublishedScale")
void TFewProps::Register(ClassBuilder<TFewProps>& b) {
  PublishValues<TFewProps, 0>(b, std::make_index_sequence<KFewCount>());
  b.Method("Sum", &Self::Sum).Field("FValues", &Self::FValues);
}

// Publishes many more, and Value0 and Sum again over its own.
class TManyProps : public TFewProps {
  FW_CLASS(TManyProps, TFewProps)
public:
  using TFewProps::TFewProps;
  template <size_t I>
  int32_t GetAt() const {
    return FMore[I];
  }
  template <size_t I>
  void SetAt(int32_t v) {
    FMore[I] = v;
  }
  int32_t Sum() { return 2; }
  std::array<int32_t, KFewCount + KMoreCount> FMore{};
};
FW_CLASS_IMPL(TManyProps, "Quorvel.Test.PublishedScale")
void TManyProps::Register(ClassBuilder<TManyProps>& b) {
  PublishValues<TManyProps, KFewCount>(b, std::make_index_sequence<KMoreCount>());
  PublishValues<TManyProps, 0>(b, std::make_index_sequence<1>());
  b.Method("Sum", &Self::Sum);
}

// A subclass without a metaclass of its own: it answers TManyProps's.
class TUnpublishedMany : public TManyProps {
public:
  using TManyProps::TManyProps;
};

// The names compared to find each of the few properties, spelt in upper case.
uint64_t FindWork(const TClass* cls) {
  TCounting counting;
  const uint64_t before = TClass::MemberNameComparisons();
  for (size_t i = 0; i < KFewCount; ++i) EXPECT_NE(cls->FindProperty(UpperCase(ValueName(i))), nullptr) << i;
  return TClass::MemberNameComparisons() - before;
}

TEST(PublishedScale, FindingAPropertyComparesAboutOneNameHoweverManyTheClassHas) {
  const uint64_t few = FindWork(TFewProps::StaticClass());
  const uint64_t many = FindWork(TManyProps::StaticClass());
  EXPECT_GE(few, KFewCount);
  EXPECT_LE(few, 2 * KFewCount);
  EXPECT_LE(many, 2 * KFewCount) << "the " << KMoreCount << " properties published after them were compared too";
}

// The names compared while a form sets n properties of its root.
uint64_t ReadWork(TComponent* root, size_t n) {
  std::string text = "object Root: " + root->ClassName() + "\n";
  for (size_t i = 0; i < n; ++i) text += "  " + ValueName(i % KFewCount) + " = " + std::to_string(i) + "\n";
  text += "end\n";
  TCounting counting;
  const uint64_t before = TClass::MemberNameComparisons();
  ReadComponentResource(root, text);
  return TClass::MemberNameComparisons() - before;
}

TEST(PublishedScale, AFormsReadComparesAboutOneNamePerProperty) {
  constexpr size_t n = 400;
  TOwned<TFewProps> few(New<TFewProps>(nullptr));
  TOwned<TManyProps> many(New<TManyProps>(nullptr));
  const uint64_t fewWork = ReadWork(few.get(), n);
  const uint64_t manyWork = ReadWork(many.get(), n);
  EXPECT_LE(fewWork, 2 * n);
  EXPECT_LE(manyWork, 2 * n);
  EXPECT_EQ(few->GetAt<7>(), int32_t(n - 1));
  EXPECT_EQ(many->GetAt<0>(), int32_t(n - KFewCount)) << "Value0 is the descendant's";
  EXPECT_EQ(many->TFewProps::GetAt<0>(), 0);
  EXPECT_EQ(many->TFewProps::GetAt<7>(), int32_t(n - 1));
}

TEST(PublishedScale, LookupsAnswerTheMostDerivedMemberOfAName) {
  const TClass* few = TFewProps::StaticClass();
  const TClass* many = TManyProps::StaticClass();
  const struct {
    const char* Name;
    const TClass* Owner;  // null: not found
  } props[] = {
      {"value0", many},  // published again by the descendant
      {"VALUE7", few},   {"Value8", many}, {"vAlUe127", many}, {"Tag", TComponent::StaticClass()},
      {"Value128", nullptr}, {"Value", nullptr}, {"", nullptr}, {"Value0 ", nullptr},
  };
  for (const auto& c : props) {
    SCOPED_TRACE(c.Name);
    const TPropInfo* p = many->FindProperty(c.Name);
    EXPECT_EQ(p ? p->Owner : nullptr, c.Owner);
  }
  EXPECT_EQ(few->FindProperty("Value0")->Owner, few);
  EXPECT_EQ(few->FindProperty("Value8"), nullptr);
  EXPECT_EQ(many->FindMethod("SUM")->Owner, many);
  EXPECT_EQ(few->FindMethod("sum")->Owner, few);
  EXPECT_EQ(many->FindMethod("Sum2"), nullptr);
  EXPECT_EQ(many->FindField("fvalues")->Owner, few);
  EXPECT_EQ(many->FindField("FMore"), nullptr);

  TOwned<TManyProps> obj(New<TManyProps>(nullptr));
  EXPECT_EQ(InvokeMethod(obj.get(), "sum", {}).AsInteger(), 2);
}

TEST(PublishedScale, AnUnknownPropertyInAFormIsNamedWithItsLine) {
  TOwned<TManyProps> root(New<TManyProps>(nullptr));
  try {
    ReadComponentResource(root.get(), "object Root: TManyProps\n  Value100 = 1\n  Valeu2 = 2\nend\n");
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Error reading Root.Valeu2: Property Valeu2 does not exist on line 3");
  }
  EXPECT_EQ(root->GetAt<100>(), 1);
}

TEST(PublishedScale, AccessorsTakeSubclassesAndRefuseOtherClasses) {
  TOwned<TUnpublishedMany> sub(New<TUnpublishedMany>(nullptr));
  SetPropValue(sub.get(), "Value100", 5);
  SetPropValue(sub.get(), "Value7", 6);
  EXPECT_EQ(GetPropValue(sub.get(), "value100").AsInteger(), 5);
  EXPECT_EQ(sub->TFewProps::GetAt<7>(), 6);

  // A property of the descendant asked of an object of its ancestor, or of none.
  const TPropInfo* more = TManyProps::StaticClass()->FindProperty("Value100");
  TOwned<TFewProps> few(New<TFewProps>(nullptr));
  TOwned<TComponent> plain(New<TComponent>(nullptr));
  for (TObject* wrong : {static_cast<TObject*>(few.get()), static_cast<TObject*>(plain.get()),
                         static_cast<TObject*>(nullptr)}) {
    EXPECT_THROW(more->GetValue(wrong), EInvalidCast);
    EXPECT_THROW(more->SetValue(wrong, TValue::From(int32_t(1))), EInvalidCast);
  }
  EXPECT_THROW(TManyProps::StaticClass()->FindMethod("Sum")->Invoke(few.get(), {}), EInvalidCast);
}

}  // namespace published_scale_test
}  // namespace quorvel
