// A form's published reference fields follow the components of their names: a field reads
// null once its component is freed (by any road) or leaves the form, and points at the
// component of its name that arrives (inserted, renamed, made).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/classes/FwObject.h"

namespace quorvel {
namespace form_fields_test {

class TFfNode : public TFwObject {
  FW_CLASS(TFfNode, TFwObject)
public:
  using TFwObject::TFwObject;
};
FW_CLASS_IMPL(TFfNode, "Quorvel.Test.FormFields")
FW_CLASS_NO_MEMBERS(TFfNode)

// A component of another class than the fields declare.
class TFfOther : public TComponent {
  FW_CLASS(TFfOther, TComponent)
public:
  using TComponent::TComponent;
};
FW_CLASS_IMPL(TFfOther, "Quorvel.Test.FormFields")
FW_CLASS_NO_MEMBERS(TFfOther)

class TFfForm : public TFwObject {
  FW_CLASS(TFfForm, TFwObject)
public:
  using TFwObject::TFwObject;
  TFfNode* Panel1 = nullptr;
  TFfNode* Child1 = nullptr;
  TFfNode* Grand1 = nullptr;
  TFfNode* Child2 = nullptr;
  TFfNode* Spare1 = nullptr;
  TFfNode* Later1 = nullptr;  // named in no form text
};
FW_CLASS_IMPL(TFfForm, "Quorvel.Test.FormFields")
void TFfForm::Register(ClassBuilder<TFfForm>& b) {
  b.Field("Panel1", &Self::Panel1, Reference)
      .Field("Child1", &Self::Child1, Reference)
      .Field("Grand1", &Self::Grand1, Reference)
      .Field("Child2", &Self::Child2, Reference)
      .Field("Spare1", &Self::Spare1, Reference)
      .Field("Later1", &Self::Later1, Reference);
}

// Panel1 holds Child1 (which holds Grand1) and Child2; Spare1 stands beside it. The form owns
// them all.
const char* const KForm = R"(object Form1: TFfForm
  object Panel1: TFfNode
    object Child1: TFfNode
      object Grand1: TFfNode
      end
    end
    object Child2: TFfNode
    end
  end
  object Spare1: TFfNode
  end
end
)";

const std::vector<std::string> KNames{"Panel1", "Child1", "Grand1", "Child2", "Spare1", "Later1"};

TObject* FieldOf(TFfForm* AForm, const std::string& AName) {
  return AForm->ClassType()->FindField(AName)->GetObject(AForm);
}

class FormFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterClasses({TFfNode::StaticClass(), TFfOther::StaticClass(), TFfForm::StaticClass()});
    Read();
  }
  void Read() {
    Form.reset(New<TFfForm>(nullptr));
    ReadComponentResource(Form.get(), KForm);
  }
  void TearDown() override {
    Form.reset();
    UnRegisterClasses({TFfNode::StaticClass(), TFfOther::StaticClass(), TFfForm::StaticClass()});
  }
  // Every field names the component of its name that the form owns now, or nothing.
  void ExpectFieldsFollow(const std::string& AWhen) {
    for (const std::string& name : KNames)
      EXPECT_EQ(FieldOf(Form.get(), name), static_cast<TObject*>(Form->FindComponent(name))) << name << ", " << AWhen;
  }
  TOwned<TFfForm> Form;
};

TEST_F(FormFieldsTest, AFieldReadsNullOnceItsComponentIsFreedByAnyRoad) {
  struct TCase {
    const char* Name;
    std::function<void(TFfForm*)> Take;
    std::vector<std::string> Gone;
  };
  const TCase cases[] = {
      {"the panel freed: its children go with it", [](TFfForm* f) { Free(f->Panel1); },
       {"Panel1", "Child1", "Grand1", "Child2"}},
      {"the panel's children deleted", [](TFfForm* f) { f->Panel1->DeleteChildren(); }, {"Child1", "Grand1", "Child2"}},
      {"a child freed", [](TFfForm* f) { Free(f->Child1); }, {"Child1", "Grand1"}},
      {"the form's components destroyed", [](TFfForm* f) { f->DestroyComponents(); },
       {"Panel1", "Child1", "Grand1", "Child2", "Spare1"}},
      {"a child deleted without Free", [](TFfForm* f) { delete f->Child2; }, {"Child2"}},
  };
  for (const TCase& c : cases) {
    Read();
    ExpectFieldsFollow(std::string("read, before ") + c.Name);
    for (const std::string& name : c.Gone) ASSERT_NE(FieldOf(Form.get(), name), nullptr) << name << ", " << c.Name;
    c.Take(Form.get());
    for (const std::string& name : c.Gone) EXPECT_EQ(FieldOf(Form.get(), name), nullptr) << name << ", " << c.Name;
    ExpectFieldsFollow(c.Name);
  }
}

TEST_F(FormFieldsTest, AFieldFollowsItsComponentOutOfTheFormAndBackAndTheNamesThatArrive) {
  TOwned<TFfForm> other(New<TFfForm>(nullptr));
  TFfNode* spare = Form->Spare1;
  ASSERT_NE(spare, nullptr);

  other->InsertComponent(spare);
  EXPECT_EQ(Form->Spare1, nullptr) << "left the form";
  EXPECT_EQ(other->Spare1, spare) << "arrived in the other form";
  ExpectFieldsFollow("moved out");

  Form->InsertComponent(spare);
  EXPECT_EQ(Form->Spare1, spare) << "came back";
  EXPECT_EQ(other->Spare1, nullptr);

  spare->SetName("Spare2");
  EXPECT_EQ(Form->Spare1, nullptr) << "renamed away";
  spare->SetName("Later1");
  EXPECT_EQ(Form->Later1, spare) << "renamed to a field's name";
  ExpectFieldsFollow("renamed");

  // One made at run time takes the field once it bears the name.
  auto* made = New<TFfNode>(Form.get());
  EXPECT_EQ(Form->Spare1, nullptr);
  made->SetName("Spare1");
  EXPECT_EQ(Form->Spare1, made);

  // A component whose class the field does not take leaves the field alone.
  Free(made);
  EXPECT_EQ(Form->Spare1, nullptr);
  auto* other1 = New<TFfOther>(Form.get());
  EXPECT_NO_THROW(other1->SetName("Spare1"));
  EXPECT_EQ(Form->Spare1, nullptr);
  Free(other1);

  // Freed where it went, it is no longer the form's business; the other form's field clears.
  other->InsertComponent(Form->Panel1);
  EXPECT_EQ(other->Panel1, FieldOf(other.get(), "Panel1"));
  ASSERT_NE(other->Panel1, nullptr);
  Free(other->Panel1);
  EXPECT_EQ(other->Panel1, nullptr);
  ExpectFieldsFollow("the panel moved and freed");
}

}  // namespace form_fields_test
}  // namespace quorvel
