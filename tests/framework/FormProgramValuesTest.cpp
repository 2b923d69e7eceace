// What programs put into a form comes back from it: free values of every kind, handlers
// assigned in code, and no form a reader could not read.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/Filer.h"
#include "framework/classes/FormText.h"
#include "framework/classes/FwObject.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/math/AlphaColor.h"
#include "framework/math/Point.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/DateTime.h"
#include "framework/rtl/Enum.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Set.h"
#include "framework/rtl/Value.h"

namespace quorvel {
namespace form_program_values_test {

enum class TPvMood { Calm, Angry, Sleepy };
// FW_ENUM gives TPvMood's values names; the reading tests rely on them, rejecting the unknown name
// Grumpy and the quoted 'Calm'.
FW_ENUM(TPvMood, Calm, Angry, Sleepy)
enum class TPvRune { Fire, Ice, Wind };
// TPvRune serves only as the element type of the set case.
FW_ENUM(TPvRune, Fire, Ice, Wind)

std::vector<std::string> GCalls;

// A component with two published properties: Data holds a TValue of any type, which is written
// together with its type, and OnClick holds a notify event. Both are reached through the getters
// and setters registered below.
class TPvNode : public TFwObject {
  FW_CLASS(TPvNode, TFwObject)
public:
  using TFwObject::TFwObject;
  const TValue& GetData() const { return FData; }
  void SetData(const TValue& v) { FData = v; }
  const TNotifyEvent& GetOnClick() const { return FOnClick; }
  void SetOnClick(const TNotifyEvent& v) { FOnClick = v; }
  TValue FData;
  TNotifyEvent FOnClick;
};
FW_CLASS_IMPL(TPvNode, "Quorvel.Test.ProgramValues")
void TPvNode::Register(ClassBuilder<TPvNode>& b) {
  b.Prop("Data", &Self::GetData, &Self::SetData).Prop("OnClick", &Self::GetOnClick, &Self::SetOnClick);
}

class TPvForm : public TPvNode {
  FW_CLASS(TPvForm, TPvNode)
public:
  using TPvNode::TPvNode;
  // Each published handler records its own name and the sender's, so GCalls shows which method
  // fired for which component. The sender is cast to TComponent, and every sender in these tests
  // is a node or a form.
  void NodeClick(TObject* Sender) { GCalls.push_back("NodeClick " + static_cast<TComponent*>(Sender)->GetName()); }
  void AltarClick(TObject* Sender) { GCalls.push_back("AltarClick " + static_cast<TComponent*>(Sender)->GetName()); }
  // Unpublished is not passed to Method in Register, so the class registry has no name for it.
  void Unpublished(TObject*) { GCalls.push_back("Unpublished"); }
};
FW_CLASS_IMPL(TPvForm, "Quorvel.Test.ProgramValues")
void TPvForm::Register(ClassBuilder<TPvForm>& b) {
  b.Method("NodeClick", &Self::NodeClick).Method("AltarClick", &Self::AltarClick);
}

// A form class whose first base is not an object: its object part does not start where the
// form does.
struct TPvLook {
  // The virtual destructor and Hue give TPvLook a size of its own, so the TPvForm part of
  // TPvLookForm follows it; the handler test checks this offset with ASSERT_NE.
  virtual ~TPvLook() = default;
  int Hue = 0;
};
// FW_CLASS names TPvForm as the framework parent, although TPvLook comes first among the C++
// bases.
class TPvLookForm : public TPvLook, public TPvForm {
  FW_CLASS(TPvLookForm, TPvForm)
public:
  explicit TPvLookForm(TComponent* AOwner) : TPvForm(AOwner) {}
};
FW_CLASS_IMPL(TPvLookForm, "Quorvel.Test.ProgramValues")
FW_CLASS_NO_MEMBERS(TPvLookForm)

// A control class the program never registers.
class TPvThumbGrid : public TPvNode {
  // This class is absent from SetUp's RegisterClasses; the last test registers it only for the
  // second half of its row.
  FW_CLASS(TPvThumbGrid, TPvNode)
public:
  using TPvNode::TPvNode;
};
FW_CLASS_IMPL(TPvThumbGrid, "Quorvel.Test.ProgramValues")
FW_CLASS_NO_MEMBERS(TPvThumbGrid)

// A 3D object class the program never registers.
class TPvBeacon : public TControl3D {
  // Like TPvThumbGrid, this class is unregistered until the last test's round trip.
  FW_CLASS(TPvBeacon, TControl3D)
public:
  using TControl3D::TControl3D;
};
FW_CLASS_IMPL(TPvBeacon, "Quorvel.Test.ProgramValues")
FW_CLASS_NO_MEMBERS(TPvBeacon)

class FormProgramValuesTest : public ::testing::Test {
protected:
  // GCalls is a global, so clearing it here keeps one test's calls out of another's expectations.
  void SetUp() override {
    RegisterClasses({TPvNode::StaticClass(), TPvForm::StaticClass()});
    GCalls.clear();
  }
  // Every form is named PvForm1, which matches the hand-written texts ("object PvForm1: TPvForm")
  // and the property path "PvForm1.Data" that reading errors must contain.
  static TOwned<TPvForm> NewForm() {
    TOwned<TPvForm> form(New<TPvForm>(nullptr));
    form->SetName("PvForm1");
    return form;
  }
  static TPvNode* AddNode(TPvForm* form, const char* name) {
    // The form is the node's owner through New's argument and also its parent component; tests
    // find the node again after a round trip through the name.
    auto* node = New<TPvNode>(form);
    node->SetName(name);
    node->SetParentComponent(form);
    return node;
  }
  // The form written, and read into a new one.
  static TOwned<TPvForm> RoundTrip(TPvForm* form, std::string* text = nullptr) {
    // The written text can be handed back through the optional pointer for line checks. Reading
    // always goes into a new TPvForm, never into the original.
    const std::string written = WriteComponentResource(form);
    if (text) *text = written;
    TOwned<TPvForm> read(New<TPvForm>(nullptr));
    ReadComponentResource(read.get(), written);
    return read;
  }
};

struct TFreeValueCase {
  const char* Name;
  TValue Value;
};

// Each kind a free value holds, with the types that share a kind: read back, the same type
// and the same value.
TEST_F(FormProgramValuesTest, FreeValuesOfEveryKindReadBackAsTheyWereWritten) {
  // The values sit at the edges of their types. 1 << 40 needs 64 bits while 7 does not, so a small
  // Int64 must not come back as Integer. The Char cases cover quote, line feed, NUL and above 127.
  // The lone surrogate and 0x110000 are not valid characters, yet they must still round-trip.
  const std::vector<TFreeValueCase> cases = {
      {"Boolean true", TValue::From(true)},
      {"Boolean false", TValue::From(false)},
      {"enumeration", TValue::From(TPvMood::Sleepy)},
      {"enumeration first", TValue::From(TPvMood::Calm)},
      {"Integer", TValue::From(int32_t(-42))},
      {"Int64 large", TValue::From(int64_t(1) << 40)},
      {"Int64 small", TValue::From(int64_t(7))},
      {"Cardinal", TValue::From(uint32_t(4000000000u))},
      {"Byte", TValue::From(uint8_t(200))},
      {"Double", TValue::From(0.1)},
      {"Single", TValue::From(0.1f)},
      {"TDateTime", TValue::From(TDateTime(45000.25))},
      {"string", TValue::From(std::string("it's\r\nfree"))},
      {"empty string", TValue::From(std::string())},
      {"named colour", TValue::From(claTomato)},
      {"colour", TValue::From(TAlphaColor(0x80123456u))},
      {"set", TValue::From(TSet<TPvRune>{TPvRune::Fire, TPvRune::Wind})},
      {"point", TValue::From(TPointF(-1.5f, 0.1f))},
      {"3D point", TValue::From(TPoint3D(7, 8, 1e-7f))},
      {"float colour", TValue::From(TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f))},
      {"ShortInt", TValue::From(int8_t(-100))},
      {"SmallInt", TValue::From(int16_t(-30000))},
      {"Word", TValue::From(uint16_t(65000))},
      {"UInt64", TValue::From(uint64_t(1) << 63)},
      {"Char", TValue::From('q')},
      {"Char quote", TValue::From('\'')},
      {"Char line feed", TValue::From('\n')},
      {"Char NUL", TValue::From('\0')},
      {"Char above 127", TValue::From(char(0xE9))},
      {"char8_t", TValue::From(u8'x')},
      {"WideChar", TValue::From(u'\u00E9')},
      {"WideChar lone surrogate", TValue::From(char16_t(0xD800))},
      {"UCS4Char", TValue::From(U'\U0001F600')},
      {"UCS4Char beyond Unicode", TValue::From(char32_t(0x110000))},
      {"wchar_t", TValue::From(L'\u0436')},
  };
  for (const TFreeValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = NewForm();
    // The value is set on both the form and a child node, so both the root object and a nested one
    // are written and read.
    AddNode(form.get(), "Altar")->SetData(c.Value);
    form->SetData(c.Value);
    std::string text;
    auto read = RoundTrip(form.get(), &text);
    SCOPED_TRACE(text);
    for (TPvNode* node : {static_cast<TPvNode*>(read.get()), read->FindComponent("Altar")->As<TPvNode>()}) {
      const TValue& got = node->GetData();
      // A null type means the read value is empty; ASSERT returns from the test body here, and the
      // later cases are skipped.
      ASSERT_NE(got.TypeInfo(), nullptr);
      // Type identity is checked exactly, so Single 0.1f and Double 0.1, or Int64 7 and Integer,
      // cannot stand in for one another.
      EXPECT_EQ(got.TypeInfo(), c.Value.TypeInfo()) << got.TypeName() << " for " << c.Value.TypeName();
      EXPECT_EQ(got.ToString(), c.Value.ToString());
    }
    // Written again, the same text.
    EXPECT_EQ(WriteComponentResource(read.get()), text);
  }
}

TEST_F(FormProgramValuesTest, NoFreeValueIsNoLineAndReadsBackEmpty) {
  // An unset TValue writes no Data line at all, and reading leaves Data empty rather than holding
  // a zero or an empty string.
  auto form = NewForm();
  AddNode(form.get(), "Altar");
  std::string text;
  auto read = RoundTrip(form.get(), &text);
  EXPECT_EQ(text.find("Data"), std::string::npos) << text;
  EXPECT_TRUE(read->FindComponent("Altar")->As<TPvNode>()->GetData().IsEmpty());
}

// What forms held before: bare numbers, strings and Booleans read as they did.
TEST_F(FormProgramValuesTest, FreeValuesOfFormsWrittenBeforeReadAsBefore) {
  // These texts carry no type name, so the reader picks the type from the literal: 5 is Integer,
  // -3000000000 is Int64, 1.5 is Double, a quoted string is string, and True is Boolean.
  const struct {
    const char* Text;
    const char* Type;
    const char* Value;
  } cases[] = {
      {"5", "Integer", "5"},
      {"-3000000000", "Int64", "-3000000000"},
      {"1.5", "Double", "1.5"},
      {"'free 1'", "string", "free 1"},
      {"True", "Boolean", "True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto form = NewForm();
    ReadComponentResource(form.get(), std::string("object PvForm1: TPvForm\n  Data = ") + c.Text + "\nend\n");
    EXPECT_EQ(form->GetData().TypeName(), c.Type);
    EXPECT_EQ(form->GetData().ToString(), c.Value);
  }
}

TEST_F(FormProgramValuesTest, BadFreeValuesRaiseNamingThePropertyAndTheLine) {
  const struct {
    const char* Text;
    const char* Part;
  } cases[] = {
      {"Sleepy", "Invalid property value Sleepy"},
      {"(TPvNoSuchType 1)", "Unknown type TPvNoSuchType"},
      {"(TPvMood Grumpy)", "Grumpy"},
      {"(TPvMood 'Calm')", "Invalid property value"},
      {"(Integer 5000000000)", "Integer out of range"},
      {"(Cardinal -1)", "Integer out of range"},
      {"(Char 'ab')", "Invalid property value ab"},
      {"(Char '')", "Invalid property value"},
      {"(Char 256)", "Integer out of range"},
      {"(Char -1)", "Integer out of range"},
      {"(WideChar #$1F600)", "Invalid property value"},
      {"(WideChar 65536)", "Integer out of range"},
      {"(UCS4Char 1.5)", "Invalid property value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto form = NewForm();
    try {
      // ADD_FAILURE runs only if reading does not throw; the catch accepts any Exception and then
      // checks the message.
      ReadComponentResource(form.get(), std::string("object PvForm1: TPvForm\n  Data = ") + c.Text + "\nend\n");
      ADD_FAILURE() << "read";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Part), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("PvForm1.Data"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("line 2"), std::string::npos) << e.Message();
    }
  }
}

// TPvNameless has no FW_ENUM, so its values have no names the writer could use.
enum class TPvNameless { First, Second };

// A value the form has no text for is not left out silently (it would read back as none):
// writing raises, naming the property and the value's type. A nil object is empty, as none is.
TEST_F(FormProgramValuesTest, FreeValuesAFormCannotHoldRaiseWhenWrittenNamingThePropertyAndType) {
  auto owner = NewForm();
  TPvNode* stone = AddNode(owner.get(), "Stone");
  // cell is a local int whose address supplies the pointer case.
  int cell = 0;
  const std::vector<TFreeValueCase> cases = {
      {"object", TValue::From(stone)},
      {"object of a plain class", TValue::From(static_cast<TObject*>(stone))},
      {"class reference", TValue::From(TPvNode::StaticClass())},
      {"pointer", TValue::From(&cell)},
      {"dynamic array", TValue::From(std::vector<int32_t>{1, 2})},
      {"static array", TValue::From(std::array<int32_t, 2>{1, 2})},
      {"enumeration without names", TValue::From(TPvNameless::Second)},
      {"NaN", TValue::From(std::numeric_limits<double>::quiet_NaN())},
      {"Single infinity", TValue::From(std::numeric_limits<float>::infinity())},
  };
  // Every case must make writing throw EWriteError with "Cannot write Data" and the value's
  // TypeName in the message; if a text comes back at all, it is reported in the failure.
  for (const TFreeValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = NewForm();
    AddNode(form.get(), "Altar")->SetData(c.Value);
    try {
      const std::string text = WriteComponentResource(form.get());
      ADD_FAILURE() << "written without its Data:\n" << text;
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find("Cannot write Data"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.Value.TypeName()), std::string::npos) << e.Message();
    }
  }
  // A null of no type and a typed null object pointer must both behave as no value: no Data line,
  // and empty after reading.
  for (const TValue& nil : {TValue::From(nullptr), TValue::From(static_cast<TPvNode*>(nullptr))}) {
    auto form = NewForm();
    AddNode(form.get(), "Altar")->SetData(nil);
    std::string text;
    auto read = RoundTrip(form.get(), &text);
    EXPECT_EQ(text.find("Data"), std::string::npos) << text;
    EXPECT_TRUE(read->FindComponent("Altar")->As<TPvNode>()->GetData().IsEmpty());
  }
}

// A handler assigned in code from a published method of the form is written by that
// method's name, read back bound to it, and fires it; one the form cannot name is left out.
TEST_F(FormProgramValuesTest, HandlersAssignedInCodeAreWrittenByTheirMethodsName) {
  auto form = NewForm();
  TPvNode* altar = AddNode(form.get(), "Altar");
  TPvNode* stone = AddNode(form.get(), "Stone");
  TPvNode* lamp = AddNode(form.get(), "Lamp");
  TPvNode* well = AddNode(form.get(), "Well");
  // Altar's handler and the form's own come from published methods of the form, so the text must
  // name both.
  altar->SetOnClick(TNotifyEvent::Method(form.get(), &TPvForm::AltarClick));
  form->SetOnClick(TNotifyEvent::Method(form.get(), &TPvForm::NodeClick));
  // Not published: no name a reader could bind.
  stone->SetOnClick(TNotifyEvent::Method(form.get(), &TPvForm::Unpublished));
  // Another form's method: this form's reader would bind its own.
  auto other = NewForm();
  // The second form gets another name so that the two forms differ by name as well as by object.
  other->SetName("PvForm2");
  lamp->SetOnClick(TNotifyEvent::Method(other.get(), &TPvForm::AltarClick));
  // By name, as the form reader does.
  well->SetOnClick(TNotifyEvent("NodeClick", [](TObject*) {}));

  std::string text;
  auto read = RoundTrip(form.get(), &text);
  EXPECT_NE(text.find("OnClick = AltarClick"), std::string::npos) << text;
  EXPECT_NE(text.find("OnClick = NodeClick"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unpublished"), std::string::npos) << text;

  // Every node's handler is called, Stone's and Lamp's included. GCalls ends with three entries,
  // which shows those two came back with no handler that records.
  for (const char* name : {"Altar", "Stone", "Lamp", "Well"}) {
    TPvNode* node = read->FindComponent(name)->As<TPvNode>();
    node->GetOnClick()(node);
  }
  read->GetOnClick()(read.get());
  // The entries come in call order: Altar, Well, then the form. Well's handler was built from the
  // name "NodeClick" and an empty lambda, and after reading it fires the read form's NodeClick.
  EXPECT_EQ(GCalls, (std::vector<std::string>{"AltarClick Altar", "NodeClick Well", "NodeClick PvForm1"}));
  EXPECT_EQ(read->FindComponent("Altar")->As<TPvNode>()->GetOnClick().MethodName(), "AltarClick");

  // Read back, each handler is the one a program makes in code from the same method of the
  // same form, and no other.
  const TNotifyEvent& altarRead = read->FindComponent("Altar")->As<TPvNode>()->GetOnClick();
  const TNotifyEvent& wellRead = read->FindComponent("Well")->As<TPvNode>()->GetOnClick();
  // SameMethod must hold between a read handler and one made in code from the same method of the
  // read form, in either order. It must fail for another method, the same method on the other
  // form, or two different read handlers.
  const struct {
    const char* What;
    bool Same;
    bool Want;
  } same[] = {
      {"Altar, AltarClick", altarRead.SameMethod(TNotifyEvent::Method(read.get(), &TPvForm::AltarClick)), true},
      {"Well, NodeClick", wellRead.SameMethod(TNotifyEvent::Method(read.get(), &TPvForm::NodeClick)), true},
      {"the form, NodeClick", read->GetOnClick().SameMethod(TNotifyEvent::Method(read.get(), &TPvForm::NodeClick)), true},
      {"in code, then read", TNotifyEvent::Method(read.get(), &TPvForm::AltarClick).SameMethod(altarRead), true},
      {"Altar, NodeClick", altarRead.SameMethod(TNotifyEvent::Method(read.get(), &TPvForm::NodeClick)), false},
      {"Altar, another form's AltarClick", altarRead.SameMethod(TNotifyEvent::Method(other.get(), &TPvForm::AltarClick)),
       false},
      {"Altar, Well", altarRead.SameMethod(wellRead), false},
  };
  for (const auto& c : same) EXPECT_EQ(c.Same, c.Want) << c.What;
}

// The form's object part, which the reader binds to, and the form a program names in code are
// one object: the handler is written by name and read back as the same handler.
TEST_F(FormProgramValuesTest, HandlersOfAFormWhoseObjectPartComesSecondAreWrittenAndCompareEqual) {
  // SetUp does not register this class, so the test registers it here and unregisters it at the
  // end.
  RegisterClass(TPvLookForm::StaticClass());
  TOwned<TPvLookForm> form(New<TPvLookForm>(nullptr));
  form->SetName("PvForm1");
  TPvForm* asForm = form.get();
  // This checks the test's premise: the TPvForm pointer differs from the TPvLookForm pointer, so
  // the object part does not start at the form's address.
  ASSERT_NE(static_cast<const void*>(asForm), static_cast<const void*>(form.get()));
  // The handler is bound through the base pointer asForm, the one a program names in code.
  AddNode(asForm, "Altar")->SetOnClick(TNotifyEvent::Method(asForm, &TPvForm::AltarClick));
  const std::string text = WriteComponentResource(form.get());
  EXPECT_NE(text.find("OnClick = AltarClick"), std::string::npos) << text;

  TOwned<TPvLookForm> read(New<TPvLookForm>(nullptr));
  ReadComponentResource(read.get(), text);
  TPvNode* altar = read->FindComponent("Altar")->As<TPvNode>();
  // The explicit <TPvForm> makes the handler bind the read form as a TPvForm. It must equal the
  // handler the reader bound by name, and two handlers made this way must equal each other.
  EXPECT_TRUE(altar->GetOnClick().SameMethod(TNotifyEvent::Method<TPvForm>(read.get(), &TPvForm::AltarClick)));
  EXPECT_TRUE(TNotifyEvent::Method<TPvForm>(read.get(), &TPvForm::AltarClick)
                  .SameMethod(TNotifyEvent::Method<TPvForm>(read.get(), &TPvForm::AltarClick)));
  altar->GetOnClick()(altar);
  EXPECT_EQ(GCalls, (std::vector<std::string>{"AltarClick Altar"}));
  UnRegisterClass(TPvLookForm::StaticClass());
}

// Writing an object whose class is not registered must throw EWriteError naming both the class and
// the object "Thumbs". Once the class is registered, the same form must write, read back and
// rebuild that exact class.
TEST_F(FormProgramValuesTest, AClassNoReaderCanFindIsRefusedWhenWritingNamingIt) {
  const struct {
    const char* Name;
    const TClass* Class;
    // Hangs the unregistered object, named "Thumbs", on the form.
    std::function<void(TPvForm*)> Build;
  } rows[] = {
      {"a 2D control under a node", TPvThumbGrid::StaticClass(),
       [](TPvForm* form) {
         auto* grid = New<TPvThumbGrid>(form);
         grid->SetName("Thumbs");
         grid->SetParentComponent(AddNode(form, "Altar"));
       }},
      {"a 3D object on the form", TPvBeacon::StaticClass(),
       [](TPvForm* form) {
         auto* beacon = New<TPvBeacon>(form);
         beacon->SetName("Thumbs");
         beacon->SetParent(form);
       }},
      // Written inside the registered objects' text, where a reader meets it only part-way.
      {"a 3D object below registered 3D objects", TPvBeacon::StaticClass(),
       [](TPvForm* form) {
         // Plinth and Socket are TDummy objects, and the beacon hangs two levels below the form
         // under them, so the refusal must come from deep inside the written tree.
         auto* outer = New<TDummy>(form);
         outer->SetName("Plinth");
         outer->SetParent(form);
         auto* inner = New<TDummy>(form);
         inner->SetName("Socket");
         inner->SetParent(outer);
         auto* beacon = New<TPvBeacon>(form);
         beacon->SetName("Thumbs");
         beacon->SetParent(inner);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    auto form = NewForm();
    r.Build(form.get());
    try {
      WriteComponentResource(form.get());
      ADD_FAILURE() << "written";
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find(r.Class->ClassName()), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("Thumbs"), std::string::npos) << e.Message();
    }
    // Registered, it is written and read back.
    RegisterClass(r.Class);
    auto read = RoundTrip(form.get());
    TComponent* thumbs = read->FindComponent("Thumbs");
    // The read object must be of exactly r.Class, not merely found by name.
    EXPECT_TRUE(thumbs && thumbs->ClassType() == r.Class);
    UnRegisterClass(r.Class);
  }
}

}  // namespace form_program_values_test
}  // namespace quorvel
