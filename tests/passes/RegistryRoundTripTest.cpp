// Every class the registry can make inside a form, written and read back: once with its
// defaults and once with every published property it stores changed through the registry
// (numbers, switches, enumerations, colours, texts, sets, sub-objects, collections, string
// lists, bitmaps and links to other components). The text read back writes again line for
// line, and a drawable class draws the same frame after reading as before writing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/StringList.h"
#include "tests/passes/PassTestSupport.h"

namespace quorvel {
namespace {

using testkit::PixelOf;

bool InheritsFromName(const TClass* AClass, const char* AName);

// Published properties left at their defaults (by the class that has them, or an ancestor):
// what they hold does not come back through a form. Each names the behaviour.
const struct {
  const char* Class;
  const char* Property;
} kLeftAlone[] = {
    // A file name loads the file at once: no file of that name exists here.
    {"TQuorvelModel", "Source"},
};

bool LeftAlone(const TObject* AObject, const TPropInfo* AProp) {
  for (const auto& entry : kLeftAlone)
    if (AProp->Name == entry.Property && InheritsFromName(AObject->ClassType(), entry.Class)) return true;
  return false;
}

// Classes a form cannot hold: made with the form as their owner, they refuse it at once. (An
// animation, never stored, is held and writes nothing: it stays in the table.)
const std::set<std::string> kNotInForms = {
    // Its constructor takes meshes only as owners ("Invalid class typecast").
    "TQuorvelAnimationManager",
};

bool InheritsFromName(const TClass* AClass, const char* AName) {
  for (const TClass* c = AClass; c; c = c->ClassParent())
    if (c->ClassName() == AName) return true;
  return false;
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> out;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first line where B differs from A, with its number; "" when they are equal.
std::string FirstDifference(const std::string& A, const std::string& B) {
  const std::vector<std::string> a = Lines(A), b = Lines(B);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string la = i < a.size() ? a[i] : "<end>", lb = i < b.size() ? b[i] : "<end>";
    if (la != lb) return "line " + std::to_string(i + 1) + ": written \"" + la + "\", read back \"" + lb + "\"";
  }
  return "";
}

class RegistryRoundTripTest : public testkit::TFormTextTest<> {
protected:
  // A form holding a viewport (unless the subject is one) and one object of AClass.
  struct TScene {
    TOwned<TForm> Form{New<TForm>(nullptr)};
    TQuorvelViewport* Host = nullptr;
    TComponent* Subject = nullptr;
    std::map<const TClass*, TComponent*> Links;
    std::vector<TOwned<TBitmap>> Bitmaps;  // handed to setters that copy them
  };

  static bool IsViewportClass(const TClass* AClass) { return AClass->InheritsFrom(TQuorvelViewport::StaticClass()); }

  void MakeScene(TScene& S, const TClass* AClass) {
    S.Form->SetClientWidth(48);
    S.Form->SetClientHeight(32);
    if (!IsViewportClass(AClass)) {
      S.Host = New<TQuorvelViewport>(S.Form.get());
      S.Host->SetName("Host");
      S.Host->SetParent(S.Form.get());
      Prepare(S.Host);
    }
    S.Subject = AClass->CreateAs<TComponent>(S.Form.get());
    S.Subject->SetName("Subject");
    Place(S, S.Subject);
    if (!S.Host) {
      S.Host = static_cast<TQuorvelViewport*>(S.Subject);
      Prepare(S.Host);
    }
  }
  static void Prepare(TQuorvelViewport* AViewport) {
    AViewport->SetRendererType(TRendererType::LegacyRenderer);
    AViewport->SetUseFixedFrameRate(true);
    AViewport->SetColor(claBlue);
    AViewport->SetWidth(48);
    AViewport->SetHeight(32);
  }
  // 3D objects go into the viewport, 2D controls onto the form.
  static void Place(TScene& S, TComponent* AComponent) {
    if (auto* c3 = dynamic_cast<TControl3D*>(AComponent)) {
      if (S.Host) c3->SetParent(S.Host);
    } else if (auto* c2 = dynamic_cast<TControl*>(AComponent)) {
      c2->SetParent(S.Form.get());
    }
  }

  // A component for a link of class AClass: the viewport, or one made in the form (a class
  // light to make, the first the registry holds otherwise).
  TComponent* LinkFor(TScene& S, const TClass* AClass) {
    if (S.Host && S.Host->InheritsFrom(AClass)) return S.Host;
    if (auto it = S.Links.find(AClass); it != S.Links.end()) return it->second;
    const TClass* chosen = nullptr;
    for (const char* name : {"TDummy", "TQuorvelCamera", "TQuorvelLight", "TColorMaterialSource",
                             "TQuorvelRenderPassCustomDepth", "TLabel", "TTimer"})
      if (const TClass* c = GetClass(name); c && c->InheritsFrom(AClass)) {
        chosen = c;
        break;
      }
    for (const TClass* c : RegisteredClasses()) {
      if (chosen) break;
      if (!c->IsAbstract() && c->InheritsFrom(AClass) && !InheritsFromName(c, "TForm")) chosen = c;
    }
    if (!chosen) return nullptr;
    TComponent* link = chosen->CreateAs<TComponent>(S.Form.get());
    link->SetName("Link" + std::to_string(S.Links.size() + 1));
    Place(S, link);
    S.Links[AClass] = link;
    return link;
  }

  // Values to try for a property, the first that sticks is kept.
  static std::vector<TValue> Candidates(const TPropInfo* AProp, const TValue& ACurrent) {
    std::vector<TValue> out;
    switch (AProp->Kind) {
      case tkInteger:
      case tkInt64: {
        if (AProp->TypeName == "TAlphaColor") {
          for (uint32_t c : {0xFF336699u, 0xFF996633u})
            out.push_back(TValue::FromOrdinal(AProp->ValueType, int64_t(c)));
          break;
        }
        const int64_t v = ACurrent.AsInt64();
        for (int64_t c : {v + 1, v + 2, v - 1, int64_t(3)}) out.push_back(TValue::FromOrdinal(AProp->ValueType, c));
        break;
      }
      case tkFloat: {
        const double v = ACurrent.AsExtended();
        for (double c : {v + 0.5, v + 0.25, v - 0.5, 0.75}) {
          TValue value = AProp->TypeName == "Single" ? TValue::From(float(c)) : TValue::From(c);
          out.push_back(value);
        }
        break;
      }
      case tkEnumeration: {
        if (ACurrent.IsBoolean()) {
          out.push_back(TValue::From(!ACurrent.AsBoolean()));
          break;
        }
        const TEnumInfo* info = AProp->ValueType ? AProp->ValueType->Enum : nullptr;
        const int64_t v = ACurrent.AsOrdinal();
        if (info)
          for (const TEnumInfo::TEntry& e : info->Entries())
            if (e.Ordinal != v) out.push_back(TValue::FromOrdinal(AProp->ValueType, e.Ordinal));
        break;
      }
      case tkString:
        for (const char* s : {"q", "Quorvel line"}) out.push_back(TValue::From(std::string(s)));
        break;
      case tkSet: {
        const TValueTypeInfo* type = AProp->ValueType;
        if (!type || !type->FromTextFn) break;
        out.push_back(type->FromTextFn("[]"));
        break;
      }
      default:
        break;
    }
    return out;
  }

  // Changes AProp of AObject to a value other than its own; false when none sticks.
  static bool ChangeScalar(TObject* AObject, const TPropInfo* AProp) {
    const TValue before = AProp->GetValue(AObject);
    const std::string was = before.ToString();
    for (const TValue& candidate : Candidates(AProp, before)) {
      try {
        AProp->SetValue(AObject, candidate);
      } catch (const Exception&) {
        continue;
      }
      if (AProp->GetValue(AObject).ToString() != was) return true;
    }
    return false;
  }

  // Every stored property of AObject changed (sub-objects in place, links to components of
  // the form); ADepth bounds sub-objects that lead back to their holders.
  void ChangeAll(TScene& S, TObject* AObject, int ADepth = 0) {
    if (ADepth > 3) return;
    for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
      if (prop->Name == "Name" || !prop->IsReadable() || !IsPropertyStored(prop)) continue;
      if (LeftAlone(AObject, prop)) continue;
      if (prop->TypeName.rfind("TEvent", 0) == 0) continue;  // bound by method name to a form class
      switch (prop->Kind) {
        case tkRecord:
        case tkDynArray:
        case tkArray:
        case tkMethod:
        case tkPointer:
          continue;  // never written to a form
        case tkClass:
          ChangeObject(S, AObject, prop, ADepth);
          continue;
        default:
          if (prop->IsWritable()) ChangeScalar(AObject, prop);
      }
    }
  }

  void ChangeObject(TScene& S, TObject* AObject, const TPropInfo* AProp, int ADepth) {
    TObject* value = nullptr;
    try {
      value = AProp->GetValue(AObject).AsObject();
    } catch (const Exception&) {
      return;
    }
    auto* component = dynamic_cast<TComponent*>(value);
    const bool reference = component ? !component->GetComponentStyle().Contains(csSubComponent)
                                     : !value && AProp->PropClass && AProp->PropClass->InheritsFrom(TComponent::StaticClass());
    if (reference) {
      if (!AProp->IsWritable() || !AProp->PropClass) return;
      if (TComponent* link = LinkFor(S, AProp->PropClass); link && link != AObject) {
        try {
          AProp->SetValue(AObject, TValue::From<TObject*>(link));
        } catch (const Exception&) {
        }
      }
      return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(value)) {
      bitmap->SetSize(2, 2);
      bitmap->Clear(claTomato);
      return;
    }
    if (!value && AProp->PropClass && AProp->PropClass->InheritsFrom(TBitmap::StaticClass()) && AProp->IsWritable()) {
      S.Bitmaps.emplace_back(New<TBitmap>(2, 2));
      S.Bitmaps.back()->Clear(claTomato);
      try {
        AProp->SetValue(AObject, TValue::From<TObject*>(S.Bitmaps.back().get()));
      } catch (const Exception&) {
      }
      return;
    }
    if (auto* strings = dynamic_cast<TStrings*>(value)) {
      strings->Add("first line");
      return;
    }
    if (auto* collection = dynamic_cast<TCollection*>(value)) {
      try {
        ChangeAll(S, collection->Add(), ADepth + 1);
      } catch (const Exception&) {
      }
      return;
    }
    if (value && !component) ChangeAll(S, value, ADepth + 1);
  }

  // The host's frame as BGRA pixels, after one frame.
  static std::vector<TAlphaColor> Frame(TQuorvelViewport* AHost) {
    std::vector<TAlphaColor> out;
    if (!AHost) return out;
    AHost->DoFixedIntervalTimer(nullptr);
    const TBitmap* frame = AHost->GetFrameBitmap();
    if (!frame) return out;
    for (int32_t y = 0; y < frame->GetHeight(); ++y)
      for (int32_t x = 0; x < frame->GetWidth(); ++x) out.push_back(PixelOf(frame, x, y));
    return out;
  }
};

TEST_F(RegistryRoundTripTest, EveryClassAFormMakesReadsBackWhatItWroteAndDrawsTheSame) {
  std::vector<const TClass*> classes;
  for (const TClass* c : RegisteredClasses())
    // Forms are the roots that hold the others, never made inside one.
    if (!c->IsAbstract() && c->InheritsFrom(TComponent::StaticClass()) && !InheritsFromName(c, "TForm"))
      if (!kNotInForms.count(c->ClassName())) classes.push_back(c);
  ASSERT_GT(classes.size(), 20u);
  int drawn = 0;
  for (const TClass* cls : classes)
    for (bool changed : {false, true}) {
      SCOPED_TRACE(cls->ClassName() + (changed ? " with every property changed" : " with its defaults"));
      TScene written;
      try {
        MakeScene(written, cls);
        if (changed) ChangeAll(written, written.Subject);
      } catch (const Exception& e) {
        ADD_FAILURE() << "set-up raised " << e.ClassName() << ": " << e.Message();
        continue;
      }
      const std::vector<TAlphaColor> before = Frame(written.Host);
      const std::string first = WriteComponentResource(written.Form.get());
      TOwned<TForm> read(New<TForm>(nullptr));
      try {
        ReadComponentResource(read.get(), first);
      } catch (const Exception& e) {
        ADD_FAILURE() << "reading raised " << e.ClassName() << ": " << e.Message() << "\n" << first;
        continue;
      }
      const std::string second = WriteComponentResource(read.get());
      EXPECT_EQ(FirstDifference(first, second), "");
      auto* host = dynamic_cast<TQuorvelViewport*>(read->FindComponent(IsViewportClass(cls) ? "Subject" : "Host"));
      ASSERT_NE(host, nullptr);
      const std::vector<TAlphaColor> after = Frame(host);
      ASSERT_EQ(after.size(), before.size());
      int different = 0, shown = 0;
      for (size_t i = 0; i < after.size(); ++i) {
        different += !testkit::NearColor(after[i], before[i], 8);
        shown += !testkit::NearColor(before[i], claBlue, 8);
      }
      EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
      drawn += shown > 0;
    }
  // The meshes among them drew something (a pixel at least) to compare.
  EXPECT_GT(drawn, 4);
}

}  // namespace
}  // namespace quorvel
