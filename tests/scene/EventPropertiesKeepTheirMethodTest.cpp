// Every event property of every component class a form can hold keeps a handler made from a
// published method of the form, however the program assigned it: made in code (as
// TEvent::Method makes it: no name, the member), bound by name, or bound by the form reader.
// Through the property's setter the handler stays that method's; the form writes it by the
// method's name and reads it back bound to the same method. A setter that keeps only the
// function (wrapping it, or handing it on to a part of its own) would drop the handler from
// the form silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Control.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Control3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace event_properties_keep_test {

// A form with one published method for each number of parameters an event has: the reader
// binds a method by name when its parameter count fits.
class TEvForm : public TForm {
  FW_CLASS(TEvForm, TForm)
public:
  using TForm::TForm;
  void H1(TObject*) {}
  void H2(TObject*, int32_t) {}
  void H3(TObject*, int32_t, int32_t) {}
  void H4(TObject*, int32_t, int32_t, int32_t) {}
  void H5(TObject*, int32_t, int32_t, int32_t, int32_t) {}
  void H6(TObject*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
  void H7(TObject*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
  void H8(TObject*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
};
FW_CLASS_IMPL(TEvForm, "Quorvel.Test.EventProperties")
void TEvForm::Register(ClassBuilder<TEvForm>& b) {
  b.Method("H1", &Self::H1).Method("H2", &Self::H2).Method("H3", &Self::H3).Method("H4", &Self::H4);
  b.Method("H5", &Self::H5).Method("H6", &Self::H6).Method("H7", &Self::H7).Method("H8", &Self::H8);
}

const event_detail::TEventBinder* BinderOf(const TValue& AValue) {
  const TValueTypeInfo* type = AValue.TypeInfo();
  return type && type->Type ? event_detail::FindEventBinder(*type->Type) : nullptr;
}

// The form's method an event of ACount parameters is bound to.
const TMethodInfo* MethodFor(TForm* AForm, size_t ACount) {
  return AForm->ClassType()->FindMethod("H" + std::to_string(ACount));
}

// How a program assigns the handler.
enum class TRoad { InCode, ByName };
const char* RoadName(TRoad ARoad) { return ARoad == TRoad::InCode ? "made in code" : "bound by name"; }

struct TEventProp {
  TComponent* Holder;
  const TPropInfo* Prop;
  const event_detail::TEventBinder* Binder;
};

// Every writable event property of AObject.
std::vector<TEventProp> EventProps(TComponent* AObject) {
  std::vector<TEventProp> out;
  for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
    if (!prop->IsReadable() || !prop->IsWritable() || prop->Kind == tkClass) continue;
    if (const event_detail::TEventBinder* binder = BinderOf(prop->GetValue(AObject)))
      out.push_back({AObject, prop, binder});
  }
  return out;
}

// Made by their owners for themselves (FormZooTest lists why), or never written into a form
// (an animation, lib/animation/Animation.h).
const std::set<std::string> kOwnersParts = {
    "TApplication", "TQuorvelAnimation", "TComboListPopup", "TQuorvelAnimationManager", "TAnimationCaching", "TImageList",
    "TQuorvelSkyBoxMaterialSource", "TQuorvelRenderPassDeferredComposite", "TQuorvelRenderPassEmbeddedGlobalIllum",
    "TQuorvelRenderPassEmbeddedVoxelize", "TQuorvelRenderPassEmissiveBlur", "TQuorvelRenderPassFXAA",
    "TQuorvelRenderPassGlobalIllumBlur", "TBlurMaterialSource", "TCustomDepthMaterialSource",
    "TDeferredCompositeMaterialSource", "TEmissiveBlurMaterialSource", "TFXAAMaterialSource",
    "TGlobalIllumBlurMaterialSource", "TGlobalIllumMaterialSource", "TSMStoreDepthMaterialSource",
    "TVSMBlurMaterialSource", "TVSMStoreDepthMaterialSource", "TVoxelizeMaterialSource"};

// The framework's and the engine's component classes a form holds: registered, made by their
// class, no forms.
std::vector<const TClass*> HeldClasses() {
  std::vector<const TClass*> out;
  for (const TClass* c : RegisteredClasses()) {
    const std::string& unit = c->UnitName();
    const bool ours = unit.starts_with("Fw.") || (unit.starts_with("Quorvel.") && !unit.starts_with("Quorvel.Test"));
    if (ours && c->InheritsFrom(TComponent::StaticClass()) && !c->IsAbstract() &&
        !c->InheritsFrom(TForm::StaticClass()) && !kOwnersParts.count(c->ClassName()))
      out.push_back(c);
  }
  return out;
}

// A form holding one object of each class, placed as a program places it.
struct TEvScene {
  TOwned<TEvForm> Form;
  std::vector<TComponent*> Objects;
};

void MakeScene(TEvScene& S) {
  S.Form.reset(New<TEvForm>(nullptr));
  S.Form->SetName("EvForm1");
  auto* viewport = New<TQuorvelViewport>(S.Form.get());
  viewport->SetName("Host");
  viewport->SetParent(S.Form.get());
  for (const TClass* cls : HeldClasses()) {
    TComponent* c = nullptr;
    try {
      c = cls->CreateAs<TComponent>(S.Form.get());
      c->SetName(cls->ClassName().substr(1) + "1");
      if (auto* c3 = dynamic_cast<TControl3D*>(c))
        c3->SetParent(viewport);
      else if (auto* c2 = dynamic_cast<TControl*>(c))
        c2->SetParent(S.Form.get());
    } catch (const Exception& e) {
      // What cannot stand in a form is the zoo's to list; its events are not reached here.
      if (c) Free(c);
      continue;
    }
    S.Objects.push_back(c);
  }
}

TEST(EventPropertiesKeepTheirMethod, EveryEventOfEveryClassIsWrittenAndReadBoundToTheFormsMethod) {
  RegisterClass(TEvForm::StaticClass());
  for (const TRoad road : {TRoad::InCode, TRoad::ByName}) {
    SCOPED_TRACE(RoadName(road));
    TEvScene scene;
    MakeScene(scene);
    ASSERT_GT(scene.Objects.size(), 60u);
    // What each event holds once assigned: "" where the setter lost the form's method.
    std::map<std::string, std::string> assigned;
    int events = 0;
    for (TComponent* object : scene.Objects)
      for (const TEventProp& e : EventProps(object)) {
        const std::string where = object->GetName() + "." + e.Prop->Name;
        const TMethodInfo* method = MethodFor(scene.Form.get(), e.Binder->ParamCount);
        if (!method) {
          ADD_FAILURE() << where << ": no method of " << e.Binder->ParamCount << " parameters on the test's form";
          continue;
        }
        // Made in code, the handler carries no name, only the member it calls (as Method
        // makes it); bound by name, both.
        const TValue handler = e.Binder->Bind(scene.Form.get(), method, road == TRoad::InCode ? "" : method->Name);
        ASSERT_EQ(event_detail::StreamedMethodName(*e.Binder, handler, scene.Form.get()), method->Name);
        try {
          e.Prop->SetValue(object, handler);
        } catch (const Exception& x) {
          ADD_FAILURE() << where << ": the setter refused the handler: " << x.Message();
          continue;
        }
        ++events;
        const TValue held = e.Prop->GetValue(object);
        const std::string name = event_detail::StreamedMethodName(*e.Binder, held, scene.Form.get());
        EXPECT_EQ(name, method->Name) << where << ": the setter lost the form's method";
        const event_detail::TMemberOf before = e.Binder->Member(handler), after = e.Binder->Member(held);
        EXPECT_TRUE(before.Object == after.Object && after.Type && *before.Type == *after.Type &&
                    before.Bytes == after.Bytes)
            << where << ": the handler held is not the one assigned (a program comparing it finds another)";
        assigned[where] = name;
      }
    EXPECT_GT(events, 200) << "event properties found";

    const std::string text = WriteComponentResource(scene.Form.get());
    TOwned<TEvForm> read(New<TEvForm>(nullptr));
    ReadComponentResource(read.get(), text);
    std::map<std::string, std::string> back;
    for (TComponent* object : scene.Objects) {
      TComponent* again = read->FindComponent(object->GetName());
      if (!again) {
        ADD_FAILURE() << object->GetName() << " not read back";
        continue;
      }
      for (const TEventProp& e : EventProps(again))
        if (assigned.count(again->GetName() + "." + e.Prop->Name))
          back[again->GetName() + "." + e.Prop->Name] =
              event_detail::StreamedMethodName(*e.Binder, e.Prop->GetValue(again), read.get());
    }
    // Listed whole, so that every property that lost its handler shows.
    for (const auto& [where, name] : assigned) EXPECT_EQ(back[where], name) << where << " read back";
  }
  UnRegisterClass(TEvForm::StaticClass());
}

}  // namespace event_properties_keep_test
}  // namespace quorvel
