// Form streaming: the text form syntax read into an existing root, written back, read again;
// errors name the property and the line; form resources compiled into the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/classes/Events.h"
#include "framework/classes/Filer.h"
#include "framework/classes/FormText.h"
#include "framework/classes/FwObject.h"
#include "framework/io/Stream.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/SysUtils.h"

namespace quorvel {
namespace form_stream_test {

// The names listed here are the only ones the text may use for Kind: "Kind = Gamma" reads, while
// "Kind = Delta" raises an EReadError that names Form1.Kind and Delta.
enum class TFsKind { Alpha, Beta, Gamma };
FW_ENUM(TFsKind, Alpha, Beta, Gamma)
enum class TFsFlag { First, Second, Third };
// Element type of the Flags set property. SetUp also registers it with RegisterSetPropertyType,
// which the "[Second, Third]" syntax relies on.
FW_ENUM(TFsFlag, First, Second, Third)

std::vector<std::string> GEvents;  // what setters, Loaded and handlers saw, in order

// Declared ahead because TFsItem::Ref points to a TFsNode before that class is defined.
class TFsNode;

// Persistent sub-object reached through dotted paths such as "Position.X = -5.0". It is not a
// component, so it has no name and is never looked up by reference.
class TFsPoint : public TPersistent {
  FW_CLASS(TFsPoint, TPersistent)
public:
  float GetX() const { return X; }
  void SetX(float v) { X = v; }
  float GetZ() const { return Z; }
  void SetZ(float v) { Z = v; }
  float X = 0, Z = 0;
};
FW_CLASS_IMPL(TFsPoint, "Quorvel.Test.Forms")
void TFsPoint::Register(ClassBuilder<TFsPoint>& b) {
  // Only X and Z are published. "Position.Y = 1" therefore fails, and the error names the whole
  // path, Form1.Position.Y, with its line.
  b.Prop("X", &Self::GetX, &Self::SetX).Prop("Z", &Self::GetZ, &Self::SetZ);
}

// Item class for every collection on TFsNode. Ref is a component reference, so it is resolved only
// after the whole text is read; in KForm the first item of Node2 points forward to Node3.
class TFsItem : public TCollectionItem {
  FW_CLASS(TFsItem, TCollectionItem)
public:
  using TCollectionItem::TCollectionItem;
  int32_t Value = 0;
  // A pending reference in an item is dropped when a later read of the same collection frees that
  // item, so Ref stays null; see ReReadCollectionDropsPendingReferencesOfItsFreedItems.
  TFsNode* Ref = nullptr;
  std::string Label;
};
FW_CLASS_IMPL(TFsItem, "Quorvel.Test.Forms")
void TFsItem::Register(ClassBuilder<TFsItem>& b) {
  // The fields are published directly, with no setters, so reading them logs nothing to GEvents.
  b.PropField("Value", &Self::Value).PropField("Ref", &Self::Ref).PropField("Label", &Self::Label);
}

// Main test component. It covers published fields and setters, sub-objects, a collection, a string
// list, an event, component references, and defined properties of string, collection, list,
// dropped and binary kind.
class TFsNode : public TFwObject {
  FW_CLASS(TFsNode, TFwObject)
public:
  // The sub-objects are made here, before any reading. Paths such as Lines.Strings, Position.Z and
  // Items need an existing object to write into, since their getters are published without
  // setters.
  explicit TFsNode(TComponent* AOwner) : TFwObject(AOwner) {
    FItems = std::make_unique<TOwnedCollection>(this, TFsItem::StaticClass());
    FLines.reset(New<TStringList>());
    FPosition.reset(New<TFsPoint>());
  }

  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& v) {
    FCaption = v;
    // Logs the parent name at the moment of the set. The expected log "Node1.Caption parent=Form1"
    // proves the parent is assigned before the object's own properties are read.
    GEvents.push_back(GetName() + ".Caption parent=" + (GetParent() ? GetParent()->GetName() : "none"));
  }
  float GetAngle() const { return FAngle; }
  void SetAngle(float v) {
    FAngle = v;
    // Logged so the test can check that setters run in file order. Angle is registered last, yet
    // it is logged before Quanternion because the text lists it first.
    GEvents.push_back(GetName() + ".Angle");
  }
  TFsNode* GetTarget() const { return FTarget; }
  void SetTarget(TFsNode* v) { FTarget = v; }
  TOwnedCollection* GetItems() const { return FItems.get(); }
  TStringList* GetLines() const { return FLines.get(); }
  TFsPoint* GetPosition() const { return FPosition.get(); }
  const TNotifyEvent& GetOnClick() const { return FOnClick; }
  void SetOnClick(const TNotifyEvent& v) { FOnClick = v; }

  // Each DefineProperty call gives a reader, a writer and a flag saying whether to write. The flag
  // is evaluated when this method runs, so it reflects the current state, e.g. Quanternion is
  // written only while FQuat is non-empty.
  void DefineProperties(TFiler* Filer) override {
    TFwObject::DefineProperties(Filer);
    Filer->DefineProperty(
        "Quanternion",
        [this](TReader* r) {
          // Stores the quoted text exactly as read; KForm's quaternion string comes back character
          // for character.
          FQuat = r->ReadString();
          GEvents.push_back(GetName() + ".Quanternion");
        },
        [this](TWriter* w) { w->WriteString(FQuat); }, !FQuat.empty());
    // A collection made when the form holds one, as model texture caches are.
    Filer->DefineProperty(
        "Cache",
        [this](TReader* r) {
          // The collection is created only when the text holds a Cache entry. Node2 keeps FCache
          // null, and the writer's flag FCache != nullptr keeps Cache out of its written text too.
          if (!FCache) FCache = std::make_unique<TOwnedCollection>(this, TFsItem::StaticClass());
          // Reads items into the same collection as it does for Items.
          r->ReadCollection(FCache.get());
        },
        [this](TWriter* w) { w->WriteCollection(FCache.get()); }, FCache != nullptr);
    Filer->DefineProperty(
        "Numbers",
        [this](TReader* r) {
          // Cleared first, so that a second Numbers entry replaces the list rather than appending
          // to it.
          FNumbers.clear();
          // Reads the parenthesised form: "(1 2 -3)" yields {1, 2, -3}, taking integers until
          // EndOfList reports the closing bracket.
          r->ReadListBegin();
          while (!r->EndOfList()) FNumbers.push_back(r->ReadInteger());
          r->ReadListEnd();
        },
        [this](TWriter* w) {
          // Writes the same bracketed list back, so a round trip reproduces "Numbers = (1 2 -3)".
          w->WriteListBegin();
          for (int32_t n : FNumbers) w->WriteInteger(n);
          w->WriteListEnd();
        },
        !FNumbers.empty());
    // Older forms hold it; it is read and dropped, never written.
    Filer->DefineProperty("NearPlane", [](TReader* r) { r->ReadFloat(); }, nullptr, false);
    Filer->DefineBinaryProperty(
        "Blob",
        [this](TStream* s) {
          // The size comes from the stream itself. ReadBuffer is skipped for an empty blob so that
          // data() on an empty vector is never passed.
          FBlob.resize(static_cast<size_t>(s->GetSize()));
          if (!FBlob.empty()) s->ReadBuffer(FBlob.data(), static_cast<int64_t>(FBlob.size()));
          // Data the component cannot take, as a model's broken embedded file.
          if (!FBlob.empty() && FBlob[0] == 0xBA) throw Exception("invalid blob header");
        },
        [this](TStream* s) {
          // Writes nothing for an empty blob. The flag below also keeps an empty blob out of the
          // text entirely.
          if (!FBlob.empty()) s->WriteBuffer(FBlob.data(), static_cast<int64_t>(FBlob.size()));
        },
        !FBlob.empty());
  }

  // Runs only after every reference in the form is resolved, so Node1 logs Node3 as its target
  // even though Node3 appears later in the text.
  void Loaded() override {
    TFwObject::Loaded();
    GEvents.push_back(GetName() + ".Loaded target=" + (FTarget ? FTarget->GetName() : "nil"));
  }

  // Clears FTarget when the targeted component is removed, so a target freed during or after
  // reading is not reached through this pointer.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TFwObject::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FTarget) FTarget = nullptr;
  }

  std::string FCaption;
  // Published through PropField. An integer out of range or a float or string given for it raises
  // with "Form1.Count".
  int32_t Count = 0;
  float Ratio = 0;
  TFsKind Kind = TFsKind::Alpha;
  // claNull until the text names a colour. "claTomato" is read by name and "$FFBFBFBF" as a raw
  // value; an unknown name raises.
  TAlphaColor Color = claNull;
  TAlphaColor Back = claNull;
  TSet<TFsFlag> Flags;
  bool Enabled = true;
  float FAngle = 0;
  // Set only through SetTarget, or by the reader once references resolve; Notification resets it.
  TFsNode* FTarget = nullptr;
  std::unique_ptr<TOwnedCollection> FItems;
  TOwned<TStringList> FLines;
  TOwned<TFsPoint> FPosition;
  TNotifyEvent FOnClick;
  std::string FQuat;
  std::vector<uint8_t> FBlob;
  std::unique_ptr<TOwnedCollection> FCache;
  std::vector<int32_t> FNumbers;
};
FW_CLASS_IMPL(TFsNode, "Quorvel.Test.Forms")
void TFsNode::Register(ClassBuilder<TFsNode>& b) {
  // The names given here are the names the text uses. Position, Items and Lines have only getters;
  // the reader fills the objects they return. Target and OnClick are resolved to a component and
  // to a method of the root.
  b.Prop("Caption", &Self::GetCaption, &Self::SetCaption)
      .PropField("Count", &Self::Count)
      .PropField("Ratio", &Self::Ratio)
      .PropField("Kind", &Self::Kind)
      .PropField("Color", &Self::Color)
      .PropField("Back", &Self::Back)
      .PropField("Flags", &Self::Flags)
      .PropField("Enabled", &Self::Enabled)
      .Prop("Target", &Self::GetTarget, &Self::SetTarget)
      .Prop("Position", &Self::GetPosition)
      .Prop("Items", &Self::GetItems)
      .Prop("Lines", &Self::GetLines)
      .Prop("OnClick", &Self::GetOnClick, &Self::SetOnClick)
      .Prop("Angle", &Self::GetAngle, &Self::SetAngle);
}

// Root class of the test forms. OnCreate and OnClick values name methods registered here, and the
// Node1/Node2 fields are bound to the owned components of the same names.
class TFsForm : public TFsNode {
  FW_CLASS(TFsForm, TFsNode)
public:
  using TFsNode::TFsNode;
  const TNotifyEvent& GetOnCreate() const { return FOnCreate; }
  void SetOnCreate(const TNotifyEvent& v) { FOnCreate = v; }
  // Sender is treated as a component, which holds in the tests because the events are invoked with
  // the form or a node.
  void FormCreate(TObject* Sender) { GEvents.push_back("FormCreate " + static_cast<TComponent*>(Sender)->GetName()); }
  void NodeClick(TObject* Sender) { GEvents.push_back("NodeClick " + static_cast<TComponent*>(Sender)->GetName()); }
  void TwoArgs(TObject*, int) {}

  TFsNode* Node1 = nullptr;
  TFsNode* Node2 = nullptr;
  TNotifyEvent FOnCreate;
};
FW_CLASS_IMPL(TFsForm, "Quorvel.Test.Forms")
void TFsForm::Register(ClassBuilder<TFsForm>& b) {
  // Method registers a name that event values can resolve to. Field with Reference binds a root
  // field to a component read under that name; "FormDestroy" is not registered and fails.
  b.Prop("OnCreate", &Self::GetOnCreate, &Self::SetOnCreate)
      .Method("FormCreate", &Self::FormCreate)
      .Method("NodeClick", &Self::NodeClick)
      .Method("TwoArgs", &Self::TwoArgs)
      .Field("Node1", &Self::Node1, Reference)
      .Field("Node2", &Self::Node2, Reference);
}

// Frees components while its form is read, as a model does with its children when a link
// to its assets reloads it.
class TFsReaper : public TFsNode {
  // Used to free components in the middle of a read. The reader must then neither link the freed
  // one nor call its Loaded.
  FW_CLASS(TFsReaper, TFsNode)
public:
  using TFsNode::TFsNode;
  // Always reads back as nil; the property exists only for the effect of its setter.
  TFsNode* GetVictim() const { return nullptr; }
  // Runs when the reference resolves, after the whole text. With "Victim = Doomed" and Doomed
  // defined later, Doomed is freed at that point.
  void SetVictim(TFsNode* v) { Free(v); }
  const std::string& GetReap() const { return FReap; }
  void SetReap(const std::string& v) {
    FReap = v;
    // Looks the name up among the owner's components and frees what it finds. With its own name it
    // frees itself while its own properties are still being read, which ends the read with
    // "Component freed while it was read".
    if (TComponent* c = static_cast<TComponent*>(GetOwner())->FindComponent(v)) Free(c);
  }
  std::string FReap;
};
FW_CLASS_IMPL(TFsReaper, "Quorvel.Test.Forms")
void TFsReaper::Register(ClassBuilder<TFsReaper>& b) {
  b.Prop("Victim", &Self::GetVictim, &Self::SetVictim).Prop("Reap", &Self::GetReap, &Self::SetReap);
}

// A component that is no framework object: it never has a parent, as a dialog or a manager.
class TFsPlain : public TComponent {
  // Plain component without a parent. The writer must keep these among the root's objects in
  // creation order.
  FW_CLASS(TFsPlain, TComponent)
public:
  using TComponent::TComponent;
  int32_t Count = 0;
};
FW_CLASS_IMPL(TFsPlain, "Quorvel.Test.Forms")
void TFsPlain::Register(ClassBuilder<TFsPlain>& b) { b.PropField("Count", &Self::Count); }

// Sample form covering most of the syntax. 'it''s' doubles a quote, #13#10 adds characters by
// code, and "+" joins pieces across lines. It also has a hex colour, a set, a forward reference
// (Target = Node3), dotted paths and an event. Defined properties appear too, one of them only
// read and then dropped (NearPlane). It ends with an empty binary, a string list, an item
// collection with two items, an empty one (<>), and a root reference (Target = Form1).
const char* const KForm = R"(object Form1: TFsForm
  OnCreate = FormCreate
  Caption = 'Main'
  object Node1: TFsNode
    Caption = 'it''s'#13#10'two' +
      ' lines'
    Count = -42
    Ratio = 0.100000001490116100
    Kind = Gamma
    Color = claTomato
    Back = $FFBFBFBF
    Flags = [Second, Third]
    Enabled = False
    Target = Node3
    Position.X = -5.000000000000000000
    Position.Z = 1.5E-5
    OnClick = NodeClick
    Angle = 270.000000000000000000
    Quanternion = '(0.70710676908493,0,0,-0.70710676908493)'
    NearPlane = 0.100000001490116100
    object Node2: TFsNode
      Blob = {}
      Lines.Strings = (
        'void VertexShader(inout TLocals DATA){'
        ''
        '}')
      Items = <
        item
          Value = 7
          Ref = Node3
        end
        item
          Label = 'second'
        end>
    end
  end
  object Node3: TFsNode
    Items = <>
    Blob = {
      00FF10}
    Cache = <
      item
        Value = 9
      end>
    Numbers = (1 2 -3)
    Target = Form1
  end
end
)";

class FormStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Every class named in the form texts must be registered before it can be read; the
    // unknown-class cases rely on TFsNope and TNoSuchClass being absent.
    RegisterClasses({TFsNode::StaticClass(), TFsForm::StaticClass(), TFsReaper::StaticClass(), TFsPlain::StaticClass()});
    RegisterSetPropertyType<TFsFlag>();
    // GEvents is global, so it is cleared before each test to keep one test's log out of the next.
    GEvents.clear();
  }
  // Made with no owner and held by TOwned for the test's scope; reading then fills this existing
  // root.
  TOwned<TFsForm> NewForm() { return TOwned<TFsForm>(New<TFsForm>(nullptr)); }
  // Looks up a direct owned component of root by name and casts it to TFsNode.
  static TFsNode* Node(TComponent* root, const char* name) { return root->FindComponent(name)->As<TFsNode>(); }
};

TEST_F(FormStreamTest, ReadsNestedTreeReferencesEventsCollectionsStringsAndDefinedProperties) {
  auto form = NewForm();
  // Reads into the existing form: its name becomes Form1, and the nested objects are created and
  // owned by it.
  ReadComponentResource(form.get(), KForm);

  EXPECT_EQ(form->GetName(), "Form1");
  // Three components, because nesting sets the parent while every object inside the root is owned
  // by the root itself; Node2 is nested under Node1 but still counted here.
  ASSERT_EQ(form->GetComponentCount(), 3);
  TFsNode* n1 = Node(form.get(), "Node1");
  TFsNode* n2 = Node(form.get(), "Node2");
  TFsNode* n3 = Node(form.get(), "Node3");
  // Owner is the root, parent the enclosing object; fields of the same name are bound.
  for (TFsNode* n : {n1, n2, n3}) EXPECT_EQ(n->Owner(), form.get());
  EXPECT_EQ(n1->GetParent(), form.get());
  EXPECT_EQ(n2->GetParent(), n1);
  EXPECT_EQ(n3->GetParent(), form.get());
  EXPECT_EQ(form->Node1, n1);
  EXPECT_EQ(form->Node2, n2);

  // 'it''s' gives it's, #13#10 gives "\r\n", and the "+" continuation joins "two" and " lines".
  EXPECT_EQ(n1->GetCaption(), "it's\r\ntwo lines");
  EXPECT_EQ(n1->Count, -42);
  // The digits in the text are exactly the float value of 0.1f, so the comparison is exact.
  EXPECT_EQ(n1->Ratio, 0.1f);
  EXPECT_EQ(n1->Kind, TFsKind::Gamma);
  EXPECT_EQ(n1->Color, claTomato);
  EXPECT_EQ(n1->Back, TAlphaColor(0xFFBFBFBFu));
  EXPECT_EQ(n1->Flags, (TSet<TFsFlag>{TFsFlag::Second, TFsFlag::Third}));
  EXPECT_FALSE(n1->Enabled);
  EXPECT_EQ(n1->GetPosition()->X, -5.0f);
  EXPECT_EQ(n1->GetPosition()->Z, 1.5e-5f);
  EXPECT_EQ(n1->FQuat, "(0.70710676908493,0,0,-0.70710676908493)");
  // Forward reference, and a reference to the root.
  EXPECT_EQ(n1->GetTarget(), n3);
  EXPECT_EQ(n3->GetTarget(), form.get());

  EXPECT_EQ(n2->GetLines()->ToStringArray(),
            (std::vector<std::string>{"void VertexShader(inout TLocals DATA){", "", "}"}));
  ASSERT_EQ(n2->GetItems()->Count(), 2);
  EXPECT_EQ(n2->GetItems()->Items<TFsItem>(0)->Value, 7);
  EXPECT_EQ(n2->GetItems()->Items<TFsItem>(0)->Ref, n3);
  EXPECT_EQ(n2->GetItems()->Items<TFsItem>(1)->Label, "second");
  EXPECT_EQ(n3->GetItems()->Count(), 0);
  EXPECT_TRUE(n2->FBlob.empty());
  EXPECT_EQ(n2->FCache, nullptr);
  ASSERT_NE(n3->FCache, nullptr);
  EXPECT_EQ(n3->FCache->Items<TFsItem>(0)->Value, 9);
  EXPECT_EQ(n3->FNumbers, (std::vector<int32_t>{1, 2, -3}));
  EXPECT_EQ(n3->FBlob, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));

  // Once reading is over, neither csLoading nor csReading may stay set on the root or on a child.
  for (TComponent* c : {static_cast<TComponent*>(form.get()), static_cast<TComponent*>(n1)}) {
    EXPECT_FALSE(c->GetComponentState().Contains(csLoading));
    EXPECT_FALSE(c->GetComponentState().Contains(csReading));
  }

  // Setters in file order with the parent already set; Loaded after every reference is
  // resolved, in creation order.
  const std::vector<std::string> expected{
      "Form1.Caption parent=none", "Node1.Caption parent=Form1", "Node1.Angle", "Node1.Quanternion",
      "Form1.Loaded target=nil",   "Node1.Loaded target=Node3",  "Node2.Loaded target=nil",
      "Node3.Loaded target=Form1"};
  // Form1 logs parent=none since the root has no parent. Node2 and Node3 set neither Caption nor
  // Angle, so only their Loaded entries appear, and NearPlane logs nothing.
  EXPECT_EQ(GEvents, expected);

  // Events call the root's published methods with the event's arguments.
  GEvents.clear();
  // The event resolved from "OnCreate = FormCreate" calls the form's method with the sender passed
  // here, logging "FormCreate Form1".
  form->GetOnCreate()(form.get());
  n1->GetOnClick()(n1);
  EXPECT_EQ(GEvents, (std::vector<std::string>{"FormCreate Form1", "NodeClick Node1"}));
  // The event keeps the method name so it can be written back as "OnCreate = FormCreate".
  EXPECT_EQ(form->GetOnCreate().MethodName(), "FormCreate");
}

TEST_F(FormStreamTest, WritesBackAndReadsAgainToTheSameTree) {
  auto first = NewForm();
  ReadComponentResource(first.get(), KForm);
  // The written text becomes the input for a second read.
  const std::string written = WriteComponentResource(first.get());

  auto second = NewForm();
  ReadComponentResource(second.get(), written);
  // Writing the re-read form must give the same text: the written format is a fixed point of read
  // and write.
  EXPECT_EQ(WriteComponentResource(second.get()), written);

  TFsNode* n1 = Node(second.get(), "Node1");
  TFsNode* n2 = Node(second.get(), "Node2");
  TFsNode* n3 = Node(second.get(), "Node3");
  EXPECT_EQ(n2->GetParent(), n1);
  EXPECT_EQ(n1->GetCaption(), "it's\r\ntwo lines");
  EXPECT_EQ(n1->Ratio, 0.1f);
  EXPECT_EQ(n1->Color, claTomato);
  EXPECT_EQ(n1->Back, TAlphaColor(0xFFBFBFBFu));
  EXPECT_EQ(n1->Flags, (TSet<TFsFlag>{TFsFlag::Second, TFsFlag::Third}));
  EXPECT_EQ(n1->GetPosition()->Z, 1.5e-5f);
  EXPECT_EQ(n1->GetTarget(), n3);
  EXPECT_EQ(n1->FQuat, "(0.70710676908493,0,0,-0.70710676908493)");
  EXPECT_EQ(n1->GetOnClick().MethodName(), "NodeClick");
  EXPECT_EQ(n2->GetLines()->Count(), 3);
  EXPECT_EQ(n2->GetItems()->Items<TFsItem>(0)->Ref, n3);
  EXPECT_EQ(n3->FBlob, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  ASSERT_NE(n3->FCache, nullptr);
  EXPECT_EQ(n3->FCache->Items<TFsItem>(0)->Value, 9);
  EXPECT_EQ(n3->FNumbers, (std::vector<int32_t>{1, 2, -3}));
  // Dropped defined properties are not written.
  EXPECT_EQ(written.find("NearPlane"), std::string::npos);
}

// One bad-form case: a name for the trace, the text, the expected exception class name, and
// substrings that must all occur in the message.
struct TBadForm {
  const char* Name;
  const char* Text;
  const char* ExceptionClass;
  std::vector<std::string> MessageParts;
};

TEST_F(FormStreamTest, BadFormsRaiseNamingTheCulpritAndItsLine) {
  const TBadForm cases[] = {
      {"typo in a property", "object Form1: TFsForm\n  object Node1: TFsNode\n    Count = 1\n    Captoin = 'x'\n  end\nend",
       "EReadError", {"Node1.Captoin", "Property Captoin does not exist", "line 4"}},
      {"typo in a path", "object Form1: TFsForm\n  Position.Y = 1\nend", "EReadError",
       {"Form1.Position.Y", "line 2"}},
      {"unresolved reference", "object Form1: TFsForm\n  object Node1: TFsNode\n    Target = Node9\n  end\nend",
       "EReadError", {"Node1.Target", "Node9", "line 3"}},
      {"unknown method", "object Form1: TFsForm\n  OnCreate = FormDestroy\nend", "EReadError",
       {"FormDestroy", "line 2"}},
      {"method of another shape", "object Form1: TFsForm\n  OnCreate = TwoArgs\nend", "EReadError",
       {"TwoArgs", "line 2"}},
      {"unknown class", "object Form1: TFsForm\n\n  object Node1: TFsNope\n  end\nend", "EClassNotFound",
       {"TFsNope", "line 3"}},
      {"unknown enum name", "object Form1: TFsForm\n  Kind = Delta\nend", "EReadError", {"Form1.Kind", "Delta", "line 2"}},
      {"unknown set name", "object Form1: TFsForm\n  Flags = [First, Fourth]\nend", "EReadError",
       {"Form1.Flags", "line 2"}},
      {"unknown colour", "object Form1: TFsForm\n  Color = claNoSuchColour\nend", "EReadError", {"Form1.Color", "line 2"}},
      {"string into an integer", "object Form1: TFsForm\n  Count = 'many'\nend", "EReadError", {"Form1.Count", "line 2"}},
      {"float into an integer", "object Form1: TFsForm\n  Count = 1.5\nend", "EReadError", {"Form1.Count", "line 2"}},
      {"duplicate name", "object Form1: TFsForm\n  object A: TFsNode\n  end\n  object a: TFsNode\n  end\nend", "EReadError",
       {"A component named a already exists", "line 4"}},
      {"invalid name", "object Form1: TFsForm\n  object Node1: TFsNode\n  end\n  object A.B: TFsNode\n  end\nend",
       "EReadError", {"'A.B' is not a valid component name", "line 4"}},
      {"binary into a string property", "object Form1: TFsForm\n  Caption = {00}\nend", "EReadError", {"line 2"}},
      {"unterminated string", "object Form1: TFsForm\n  Caption = 'abc\nend", "EParserError", {"Unterminated string", "line 2"}},
      {"missing end", "object Form1: TFsForm\n  Count = 1\n", "EParserError", {"'end' expected", "line 3"}},
      {"text after the form", "object Form1: TFsForm\nend\nobject", "EParserError", {"line 3"}},
      {"odd binary digits", "object Form1: TFsForm\n  Blob = {0A0}\nend", "EParserError", {"line 2"}},
      {"binary data its component refuses", "object Form1: TFsForm\n  Count = 1\n  Blob = {BA00}\nend", "EReadError",
       {"Form1.Blob", "invalid blob header", "line 3"}},
      {"number out of range", "object Form1: TFsForm\n  Count = 99999999999999999999\nend", "EParserError", {"line 2"}},
      {"bad character", "object Form1: TFsForm\n  Count = 1 ;\nend", "EParserError", {"line 2"}},
      {"empty text", "", "EParserError", {"'object' expected"}},
      {"unknown class after a component made",
       "object Form1: TFsForm\n  object Node1: TFsNode\n    object Inner: TFsNode\n    end\n  end\n"
       "  object Node2: TNoSuchClass\n  end\nend",
       "EClassNotFound", {"TNoSuchClass", "line 6"}},
  };
  for (const TBadForm& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = NewForm();
    // Taken from a fresh form, so any component left after the failed read shows up as a
    // difference.
    const int before = form->GetComponentCount();
    try {
      ReadComponentResource(form.get(), c.Text);
      // Reached only if the read returns normally, which no case here should do.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The class name distinguishes parser errors (syntax), read errors (property, reference,
      // value) and class-not-found errors.
      EXPECT_STREQ(e.ClassName(), c.ExceptionClass) << e.Message();
      for (const std::string& part : c.MessageParts) EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
    }
    // Nothing the read made stays, nor a field pointing at it; what was there is not left loading.
    EXPECT_EQ(form->GetComponentCount(), before);
    // Case "typo in a property" creates Node1 before failing; the bound field must not keep
    // pointing at the freed component.
    EXPECT_EQ(form->Node1, nullptr);
    // Components that survive the failed read must not be left in the loading state.
    for (TComponent* comp : form->ComponentList()) EXPECT_FALSE(comp->GetComponentState().Contains(csLoading));
  }
}

// A reference to a component the form does not store (marked not stored, or owned by one
// that is) is left out: the reader could never resolve it, and would refuse the whole form.
// References to stored components stay, in properties and in collection items alike.
TEST_F(FormStreamTest, ReferencesToComponentsTheFormDoesNotStoreAreNotWritten) {
  auto form = NewForm();
  form->SetName("Form1");
  auto* kept = New<TFsNode>(form.get());
  kept->SetName("Kept");
  auto* hidden = New<TFsNode>(form.get());
  hidden->SetName("Hidden");
  // Not stored: neither it nor anything it owns is written, so no reference to them can be
  // resolved when read.
  hidden->SetStored(false);
  // Owned by Hidden rather than the form, so its only written path would pass through Hidden.
  auto* inner = New<TFsNode>(hidden);  // stored itself, but its owner is not
  inner->SetName("Inner");
  const struct {
    const char* Name;
    TFsNode* Target;
    bool Written;
  } cases[] = {
      {"ToKept", kept, true},
      {"ToHidden", hidden, false},
      {"ToInner", inner, false},
  };
  for (const auto& c : cases) {
    auto* node = New<TFsNode>(form.get());
    node->SetName(c.Name);
    node->SetTarget(c.Target);
    // Add returns the base item type; the collection was built with TFsItem's class, so the cast
    // matches.
    static_cast<TFsItem*>(node->GetItems()->Add())->Ref = c.Target;
  }
  const std::string written = WriteComponentResource(form.get());
  // Neither the hidden components nor any reference to them may appear in the text.
  for (const char* reference : {"= Hidden", "= Inner", "Hidden.Inner", "object Hidden"})
    EXPECT_EQ(written.find(reference), std::string::npos) << reference << "\n" << written;
  auto read = NewForm();
  ReadComponentResource(read.get(), written);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFsNode* node = Node(read.get(), c.Name);
    // Only ToKept keeps its target; the others read back as nil because their reference was left
    // out when written.
    EXPECT_EQ(node->GetTarget(), c.Written ? Node(read.get(), "Kept") : nullptr);
    ASSERT_EQ(node->GetItems()->Count(), 1);
    // Item references follow the same rule, matching the node's target in every case.
    EXPECT_EQ(node->GetItems()->Items<TFsItem>(0)->Ref, node->GetTarget());
  }
  EXPECT_NE(written.find("Target = Kept"), std::string::npos) << written;
  // The reduced text is itself a fixed point.
  EXPECT_EQ(WriteComponentResource(read.get()), written);
}

// What a component of the form owns, outside the parent tree, comes back with that owner: two
// owners may each hold a component of one name, and references through owners resolve.
TEST_F(FormStreamTest, ComponentsOwnedByComponentsOfTheFormComeBackWithTheirOwners) {
  auto form = NewForm();
  form->SetName("Form1");
  // Creates a named node with the given owner and, optionally, a parent separate from that owner.
  auto make = [](TComponent* AOwner, const char* AName, TFwObject* AParent = nullptr) {
    auto* node = New<TFsNode>(AOwner);
    node->SetName(AName);
    if (AParent) node->SetParent(AParent);
    return node;
  };
  TFsNode* holder1 = make(form.get(), "Holder1");
  TFsNode* holder2 = make(form.get(), "Holder2");
  // Parent and owner differ: holder2 is the parent, while the form owns it, so it is written as a
  // child object of Holder2.
  make(form.get(), "Leaf", holder2);  // a child of holder 2, owned by the form
  TFsNode* owned1 = make(holder1, "Shared");
  owned1->Count = 1;
  // Same name as owned1 but a different owner; names only have to be unique per owner.
  TFsNode* owned2 = make(holder2, "Shared");
  owned2->Count = 2;
  TFsNode* deep = make(owned2, "Deep");  // owned by a component that is owned itself
  deep->SetCaption("deep");
  make(form.get(), "UnderOwned", owned1);  // the form's, parented to an owned component
  // Nameless, so it is written as "owned TFsNode" and comes back only by position in Holder1's
  // list.
  New<TFsNode>(holder1)->Count = 3;  // nameless
  TFsNode* hidden = make(holder1, "Hidden");
  hidden->SetStored(false);
  TFsNode* pointer = make(form.get(), "Pointer");
  pointer->SetTarget(owned2);
  static_cast<TFsItem*>(pointer->GetItems()->Add())->Ref = deep;
  owned1->SetTarget(deep);

  const std::string written = WriteComponentResource(form.get());
  // References are written as owner paths from the root, e.g. Holder2.Shared.Deep; owned
  // components use the "owned" keyword rather than "object".
  for (const char* line : {"Target = Holder2.Shared", "Ref = Holder2.Shared.Deep", "owned Shared: TFsNode",
                           "owned Deep: TFsNode", "owned TFsNode"})
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  // Not stored, so neither Hidden nor a reference to it may appear.
  EXPECT_EQ(written.find("Hidden"), std::string::npos) << written;

  auto read = NewForm();
  ReadComponentResource(read.get(), written);
  EXPECT_EQ(WriteComponentResource(read.get()), written) << "the text is a fixed point";
  auto* r1 = dynamic_cast<TFsNode*>(read->FindComponent("Holder1"));
  auto* r2 = dynamic_cast<TFsNode*>(read->FindComponent("Holder2"));
  ASSERT_TRUE(r1 && r2);
  auto* rOwned1 = dynamic_cast<TFsNode*>(r1->FindComponent("Shared"));
  auto* rOwned2 = dynamic_cast<TFsNode*>(r2->FindComponent("Shared"));
  ASSERT_TRUE(rOwned1 && rOwned2) << written;
  EXPECT_EQ(rOwned1->Count, 1);
  EXPECT_EQ(rOwned2->Count, 2);
  // An owned component outside the parent tree comes back without a parent.
  EXPECT_EQ(rOwned1->GetParent(), nullptr);
  auto* rDeep = dynamic_cast<TFsNode*>(rOwned2->FindComponent("Deep"));
  ASSERT_NE(rDeep, nullptr);
  EXPECT_EQ(rDeep->GetCaption(), "deep");
  EXPECT_EQ(rOwned1->GetTarget(), rDeep);
  TFsNode* rPointer = Node(read.get(), "Pointer");
  EXPECT_EQ(rPointer->GetTarget(), rOwned2);
  EXPECT_EQ(rPointer->GetItems()->Items<TFsItem>(0)->Ref, rDeep);
  ASSERT_NE(read->FindComponent("UnderOwned"), nullptr);
  EXPECT_EQ(Node(read.get(), "UnderOwned")->GetParent(), rOwned1);
  EXPECT_EQ(Node(read.get(), "Leaf")->GetParent(), r2);
  // Holder 1 owns Shared and the nameless one; Hidden is in no form.
  ASSERT_EQ(r1->GetComponentCount(), 2);
  EXPECT_EQ(dynamic_cast<TFsNode*>(r1->GetComponents(1))->Count, 3);
  EXPECT_EQ(r1->FindComponent("Hidden"), nullptr);
  // No root field binds to what another component owns, though its name matches one.
  EXPECT_EQ(read->Node1, nullptr);
}

// The root's components without a parent, objects and plain components made in turns: reading
// makes the objects children of the root and leaves the plain ones without a parent, and the
// text written again is the same.
TEST_F(FormStreamTest, PlainComponentsAmongTheRootsObjectsKeepTheirPlaceInTheText) {
  auto form = NewForm();
  form->SetName("Form1");
  // k counts creation order, so each component's Count records its place among the six.
  int32_t k = 0;
  for (const char* name : {"Plain1", "Loose1", "Plain2", "Child", "Loose2", "Plain3"}) {
    TComponent* c = nullptr;
    // Names starting with 'P' make a TFsPlain; the others make a TFsNode.
    if (name[0] == 'P') {
      auto* plain = New<TFsPlain>(form.get());
      plain->Count = ++k;
      c = plain;
    } else {
      auto* node = New<TFsNode>(form.get());
      node->Count = ++k;
      // Only "Child" gets the form as parent; Loose1 and Loose2 are owned by the form but have no
      // parent.
      if (name[0] == 'C') node->SetParent(form.get());
      c = node;
    }
    c->SetName(name);
  }
  const std::string written = WriteComponentResource(form.get());
  auto read = NewForm();
  ReadComponentResource(read.get(), written);
  // Rewriting identically shows the plain components kept their places among the object entries.
  EXPECT_EQ(WriteComponentResource(read.get()), written) << "the text is a fixed point";
  k = 0;
  for (const char* name : {"Plain1", "Loose1", "Plain2", "Child", "Loose2", "Plain3"}) {
    TComponent* c = read->FindComponent(name);
    ASSERT_NE(c, nullptr) << name << "\n" << written;
    ++k;
    // A plain component is told apart by its type; its Count must match its place in creation
    // order.
    if (auto* plain = dynamic_cast<TFsPlain*>(c)) EXPECT_EQ(plain->Count, k) << name;
    else EXPECT_EQ(Node(read.get(), name)->Count, k) << name;
  }
}

// References through owners resolve in forms written by hand too; what stays unknown names itself.
TEST_F(FormStreamTest, ReferencesThroughOwnersResolveOrNameWhatIsMissing) {
  // Holder owns Node1, and Node1 owns Inner; Pointer's target is filled in per case.
  const char* const text = R"(object Form1: TFsForm
  object Holder: TFsNode
    owned Node1: TFsNode
      owned Inner: TFsNode
      end
    end
  end
  object Pointer: TFsNode
    Target = %s
  end
end
)";
  const struct {
    const char* Reference;
    // The owner path expected from the root down to the found component, or null when the
    // reference must fail.
    const char* Found;  // the owner path of what it finds, null for an error
  } cases[] = {
      {"Holder.Node1", "Holder.Node1"},
      {"Form1.Holder.Node1.Inner", "Holder.Node1.Inner"},
      {"Holder.Node1.Inner", "Holder.Node1.Inner"},
      {"Holder.Inner", nullptr},
      {"Holder.Node1.Missing", nullptr},
      {"Nowhere.Node1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    auto read = NewForm();
    // Inserts the case's reference into the text's %s.
    const std::string form = Format(text, {c.Reference});
    // Each step of the path must follow a real owner: "Holder.Inner" fails since Inner is owned by
    // Node1, and an unknown first name fails too. The message must quote the whole reference, and
    // the rethrow lets EXPECT_THROW see the EReadError.
    if (!c.Found) {
      EXPECT_THROW(
          try { ReadComponentResource(read.get(), form); } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(std::string("Unresolved reference to '") + c.Reference + "'"), std::string::npos)
                << e.Message();
            throw;
          },
          EReadError);
      continue;
    }
    ReadComponentResource(read.get(), form);
    TFsNode* target = Node(read.get(), "Pointer")->GetTarget();
    ASSERT_NE(target, nullptr);
    std::string path = target->GetName();
    // Climbs owners up to the read root, prefixing each name, so "Holder.Node1.Inner" is rebuilt
    // from the target found.
    for (TComponent* o = target->Owner(); o && o != read.get(); o = o->Owner()) path = o->GetName() + "." + path;
    EXPECT_EQ(path, c.Found);
    // Node1 here is owned by Holder, not by the root, so the root field stays null.
    EXPECT_EQ(read->Node1, nullptr) << "an owned component takes no root field";
  }
}

// Truncated and damaged texts raise; they never crash, hang or leak (under the sanitizers).
TEST_F(FormStreamTest, DamagedTextRaisesCleanly) {
  // Damaged inputs built from KForm: every third prefix, plus a copy with one character replaced
  // every seventh position by quote, bracket, '#', '$' or NUL.
  const std::string text = KForm;
  std::vector<std::string> damaged;
  for (size_t n = 0; n < text.size(); n += 3) damaged.push_back(text.substr(0, n));
  for (size_t i = 0; i < text.size(); i += 7)
    for (char c : {'\'', '<', '(', '{', '#', '$', '\0'}) damaged.push_back(text.substr(0, i) + c + text.substr(i + 1));
  std::string deep = "object Form1: TFsForm\n";
  // 5000 nested objects, none closed, to reach the depth limit rather than recursing without end.
  for (int i = 0; i < 5000; ++i) deep += "object TFsNode\n";
  damaged.push_back(deep);
  for (const std::string& t : damaged) {
    auto form = NewForm();
    try {
      // Only framework exceptions are caught; any other exception or a crash fails the test.
      ReadComponentResource(form.get(), t);
    } catch (const Exception&) {
    }
  }
  auto form = NewForm();
  try {
    // The deep text must fail with the depth limit's own message, not an unrelated syntax error.
    ReadComponentResource(form.get(), deep);
    ADD_FAILURE();
  } catch (const EParserError& e) {
    EXPECT_NE(e.Message().find("Nesting too deep"), std::string::npos);
  }
}

TEST_F(FormStreamTest, ReReadCollectionDropsPendingReferencesOfItsFreedItems) {
  auto form = NewForm();
  // Items is read twice. The second read replaces the item whose Ref pointed at Node1, so that
  // pending reference must not be applied to the freed item.
  ReadComponentResource(form.get(), R"(object Form1: TFsForm
  Items = <
    item
      Ref = Node1
    end>
  Items = <
    item
      Value = 3
    end>
  object Node1: TFsNode
  end
end)");
  ASSERT_EQ(form->GetItems()->Count(), 1);
  EXPECT_EQ(form->GetItems()->Items<TFsItem>(0)->Value, 3);
  // Null because the pending reference died with the first item; the second item sets no Ref.
  EXPECT_EQ(form->GetItems()->Items<TFsItem>(0)->Ref, nullptr);
}

// A component freed while the form is read is neither linked nor told it was loaded: freed
// by a setter as it is read, or by a link resolved after the text.
TEST_F(FormStreamTest, AComponentFreedWhileTheFormIsReadIsTouchedNoMore) {
  // First form: the Reap setter frees Doomed while the text is read. Second form: "Victim =
  // Doomed" is a forward reference, freed when it resolves after the text.
  const char* const forms[] = {
      R"(object Form1: TFsForm
  object Doomed: TFsNode
    Target = Form1
  end
  object Reaper: TFsReaper
    Reap = 'Doomed'
  end
end)",
      R"(object Form1: TFsForm
  object Reaper: TFsReaper
    Victim = Doomed
  end
  object Doomed: TFsNode
    Target = Form1
  end
end)",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    GEvents.clear();
    auto form = NewForm();
    ReadComponentResource(form.get(), text);
    EXPECT_EQ(form->FindComponent("Doomed"), nullptr);
    ASSERT_NE(form->FindComponent("Reaper"), nullptr);
    // Doomed sets no Caption or Angle, so only a Loaded call could log its name; none may appear.
    for (const std::string& e : GEvents) EXPECT_EQ(e.find("Doomed"), std::string::npos) << e;
  }
}

TEST_F(FormStreamTest, AComponentFreedByItsOwnTextEndsTheReadingWithAnError) {
  auto form = NewForm();
  try {
    // Reaper names itself, so it is freed inside its own property list, before Caption is read.
    ReadComponentResource(form.get(), R"(object Form1: TFsForm
  object Reaper: TFsReaper
    Reap = 'Reaper'
    Caption = 'after'
  end
end)");
    ADD_FAILURE();
  } catch (const EReadError& e) {
    // The message names the property being read and its line, not the later Caption line.
    EXPECT_EQ(e.Message(), "Error reading Reaper.Reap: Component freed while it was read on line 3");
  }
  EXPECT_EQ(form->FindComponent("Reaper"), nullptr);
  // The failure must also leave the root out of the loading state.
  EXPECT_FALSE(form->GetComponentState().Contains(csLoading));
}

TEST_F(FormStreamTest, ParserTokens) {
  // One line covering a dotted identifier, signed float, hex integer, a string joined from pieces
  // and character codes, binary data, set and collection brackets, and signed integers.
  TFormParser p("Pos.X = -1.5E-3 $FF 'a'#65#$263A'b' + 'c' {0aFF} [A, B] <> -7 +2");
  // A dotted name is a single identifier token, not three tokens.
  EXPECT_EQ(p.ExpectIdent(), "Pos.X");
  p.Expect('=');
  EXPECT_EQ(p.Token().Kind, TFormTokenKind::Float);
  EXPECT_DOUBLE_EQ(p.Token().Float, -1.5e-3);
  p.Next();
  // "$FF" gives the integer 255.
  EXPECT_EQ(p.Token().Int, 255);
  p.Next();
  EXPECT_EQ(p.Token().Kind, TFormTokenKind::String);
  // Quoted parts, #-codes and the "+ 'c'" continuation make one string token; #65 gives "A".
  EXPECT_EQ(p.Token().Text, "aA\xE2\x98\xBA"
                            "bc");
  p.Next();
  EXPECT_EQ(p.Token().Kind, TFormTokenKind::Binary);
  // Binary data keeps its hex digits as written, case included, rather than decoding them here.
  EXPECT_EQ(p.Token().Text, "0aFF");
  for (char c : {'[', 'A', ',', 'B', ']', '<', '>'}) {
    p.Next();
    if (c == 'A' || c == 'B') EXPECT_EQ(p.Token().Text, std::string(1, c));
    else EXPECT_TRUE(p.IsSymbol(c)) << c;
  }
  p.Next();
  // A leading sign is part of the number: "-7" is one token with value -7, and "+2" gives 2.
  EXPECT_EQ(p.Token().Int, -7);
  p.Next();
  EXPECT_EQ(p.Token().Int, 2);
  p.Next();
  EXPECT_EQ(p.Token().Kind, TFormTokenKind::EndOfText);
}

TEST_F(FormStreamTest, ResourcesAreFoundByUpperCasedClassName) {
  RegisterFormResource("TFsForm", "object Form7: TFsForm\n  Count = 5\nend");
  // Registered as "TFsForm" and found as "TFSFORM", so lookup ignores case; TFsNode has no
  // resource.
  EXPECT_NE(FindFormResource("TFSFORM"), nullptr);
  EXPECT_EQ(FindFormResource("TFsNode"), nullptr);
  auto form = NewForm();
  // Finds the resource by the form's class name, reads it, and returns true.
  EXPECT_TRUE(ReadFormResource(form.get()));
  EXPECT_EQ(form->GetName(), "Form7");
  EXPECT_EQ(form->Count, 5);
  // Unregistering also ignores case: the lower-case name removes the entry.
  UnregisterFormResource("tfsform");
  EXPECT_EQ(FindFormResource("TFsForm"), nullptr);
  auto other = NewForm();
  // With no resource for the class, the read reports false instead of raising.
  EXPECT_FALSE(ReadFormResource(other.get()));
}

// tests/data/FsCompiledForm.form, compiled in by quorvel_add_form_resources.
class TFsCompiledForm : public TFsForm {
  // Its form text comes from a data file compiled into the program; the class adds no members.
  FW_CLASS(TFsCompiledForm, TFsForm)
public:
  using TFsForm::TFsForm;
};
FW_CLASS_IMPL(TFsCompiledForm, "Quorvel.Test.Forms")
FW_CLASS_NO_MEMBERS(TFsCompiledForm)

TEST_F(FormStreamTest, CompiledResourceIsRegisteredAtUnitInitialisation) {
  // The resource is already registered at program start, so no RegisterFormResource call precedes
  // this read.
  auto form = TOwned<TFsCompiledForm>(New<TFsCompiledForm>(nullptr));
  ASSERT_TRUE(ReadFormResource(form.get()));
  EXPECT_EQ(form->GetName(), "CompiledForm");
  TFsNode* n = Node(form.get(), "Inner");
  // The caption holds the pair )" and must survive being compiled into the program unchanged.
  EXPECT_EQ(n->GetCaption(), "compiled )\" in");
  // A reference to the root by its name resolves to the form itself.
  EXPECT_EQ(n->GetTarget(), form.get());
}

}  // namespace form_stream_test
}  // namespace quorvel
