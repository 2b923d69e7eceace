// The mouse, key and drag events of 3D objects in a form's text: read, bound to the root's
// methods (reference parameters handing back what the method left in them), and written again
// under the same names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/gui3d/Dummy.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"

namespace quorvel {
namespace events3d_stream {

// A root whose registered methods are the handlers the form text names. Only some of them record a
// call; the others only write to their reference parameters, so the test checks those through the
// values handed back.
class TEventsRoot : public TComponent {
  FW_CLASS(TEventsRoot, TComponent)

public:
  explicit TEventsRoot(TComponent* AOwner) : TComponent(AOwner) {}
  // Call order of the recording handlers. Wheel, KeyDown and DragOver never push here.
  std::vector<std::string> Calls;

  void MouseDown3D(TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) { Calls.push_back("down"); }
  void MouseMove3D(TObject*, TShiftState, float, float, TVector3D, TVector3D) { Calls.push_back("move"); }
  void MouseUp3D(TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) { Calls.push_back("up"); }
  void Click(TObject*) { Calls.push_back("click"); }
  void DblClick(TObject*) { Calls.push_back("dblclick"); }
  // Records nothing and only sets Handled, so the caller's flag is the sole sign the call reached
  // this method.
  void Wheel(TObject*, TShiftState, int32_t, bool& Handled) { Handled = true; }
  void Enter(TObject*) { Calls.push_back("enter"); }
  void Leave(TObject*) { Calls.push_back("leave"); }
  // Sets KeyChar to 'x', a value other than the 'a' the test passes in, so the test can see the
  // handler's write come back.
  void KeyDown(TObject*, uint16_t& Key, char32_t& KeyChar, TShiftState) {
    Key = 0;
    KeyChar = U'x';
  }
  void KeyUp(TObject*, uint16_t&, char32_t&, TShiftState) { Calls.push_back("keyup"); }
  void DragEnter(TObject*, const TDragObject& Data, const TPoint3D&) {
    // Compares the drag's Source with this root, so a drag the test starts with the root as source
    // records a different string.
    Calls.push_back(Data.Source == this ? "dragenter from the root" : "dragenter");
  }
  void DragOver(TObject*, const TDragObject&, const TPoint3D& Point, TDragOperation& Operation) {
    // The sign of Point.X picks the result. X = 1 gives Copy and X = -1 gives None. Both differ
    // from the Move the caller starts with, so each shows the handler's write.
    Operation = Point.X > 0 ? TDragOperation::Copy : TDragOperation::None;
  }
  void DragDrop(TObject*, const TDragObject&, const TPoint3D&) { Calls.push_back("drop"); }
  void DragEnd(TObject*) { Calls.push_back("dragend"); }
  void DragLeave(TObject*) { Calls.push_back("dragleave"); }
};

FW_CLASS_IMPL(TEventsRoot, "Quorvel.Test.Events3DStream")
void TEventsRoot::Register(ClassBuilder<TEventsRoot>& b) {
  // Each name registered here is the one KBindings and the form text use for that method.
  b.Method("MouseDown3D", &Self::MouseDown3D)
      .Method("MouseMove3D", &Self::MouseMove3D)
      .Method("MouseUp3D", &Self::MouseUp3D)
      .Method("Click", &Self::Click)
      .Method("DblClick", &Self::DblClick)
      .Method("Wheel", &Self::Wheel)
      .Method("Enter", &Self::Enter)
      .Method("Leave", &Self::Leave)
      .Method("KeyDown", &Self::KeyDown)
      .Method("KeyUp", &Self::KeyUp)
      .Method("DragEnter", &Self::DragEnter)
      .Method("DragOver", &Self::DragOver)
      .Method("DragDrop", &Self::DragDrop)
      .Method("DragEnd", &Self::DragEnd)
      .Method("DragLeave", &Self::DragLeave);
}

// Each event with its method, in the order the writer writes them.
const std::vector<std::pair<std::string, std::string>> KBindings = {
    {"OnMouseDown", "MouseDown3D"}, {"OnMouseMove", "MouseMove3D"}, {"OnMouseUp", "MouseUp3D"},
    {"OnClick", "Click"},           {"OnDblClick", "DblClick"},     {"OnMouseWheel", "Wheel"},
    {"OnMouseEnter", "Enter"},      {"OnMouseLeave", "Leave"},      {"OnKeyDown", "KeyDown"},
    {"OnKeyUp", "KeyUp"},           {"OnDragEnter", "DragEnter"},   {"OnDragOver", "DragOver"},
    {"OnDragDrop", "DragDrop"},     {"OnDragEnd", "DragEnd"},       {"OnDragLeave", "DragLeave"},
};

// The method an event property of AObject is bound to, "" when none.
std::string BoundMethod(TObject* AObject, const std::string& AEvent) {
  // Reads the event property as a TValue. Its type info decides whether an event binder exists for
  // it.
  const TValue v = GetPropValue(AObject, AEvent);
  const TValueTypeInfo* info = v.TypeInfo();
  const event_detail::TEventBinder* binder = info && info->Type ? event_detail::FindEventBinder(*info->Type) : nullptr;
  // A property whose type has no binder yields "(not an event)", which matches no method name in
  // KBindings.
  return binder ? binder->MethodName(v) : "(not an event)";
}

// One line per KBindings pair, indented four spaces to sit under an object at depth one, e.g. "
// OnClick = Click\n"; fifteen lines in all.
std::string Events() {
  std::string text;
  for (const auto& [event, method] : KBindings) text += "    " + event + " = " + method + "\n";
  return text;
}

TEST(Events3DStream, EveryEventOfA3DObjectIsReadBoundAndWrittenAgain) {
  // Registered for this test only and unregistered at its end.
  RegisterClass(TEventsRoot::StaticClass());
  // Three objects of different classes, each with all fifteen events; only the cube also has
  // DragMode.
  const std::string text = "object Root: TEventsRoot\n"
                           "  object Cube1: TQuorvelCube\n"
                           "    DragMode = dmAutomatic\n" +
                           Events() +
                           "  end\n"
                           "  object Model1: TQuorvelModel\n" +
                           Events() +
                           "  end\n"
                           "  object Dummy1: TDummy\n" +
                           Events() + "  end\nend\n";
  TOwned<TEventsRoot> root(New<TEventsRoot>(nullptr));
  // Reads the text into the root made in code, so the objects' handlers bind to this root's
  // methods.
  ReadComponentResource(root.get(), text);
  auto* cube = dynamic_cast<TQuorvelCube*>(root->FindComponent("Cube1"));
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetDragMode(), TDragMode::dmAutomatic);
  // Reading dmAutomatic also turns on the cube's auto drag.
  EXPECT_TRUE(cube->GetAutoDrag());
  for (const char* name : {"Cube1", "Model1", "Dummy1"}) {
    SCOPED_TRACE(name);
    auto* object = dynamic_cast<TControl3D*>(root->FindComponent(name));
    ASSERT_NE(object, nullptr);
    for (const auto& [event, method] : KBindings)
      EXPECT_EQ(BoundMethod(object, event), method) << event;
  }

  // The handlers are the root's methods, and what they leave in a reference parameter comes back.
  root->Calls.clear();
  // Calling the event runs the root's Click, which pushes "click".
  cube->OnClick(cube);
  // The root is the drag's Source, so the handler records "dragenter from the root".
  cube->OnDragEnter(cube, TDragObject{root.get(), {}, {}}, TPoint3D(1, 0, 0));
  bool handled = false;
  cube->OnMouseWheel(cube, {}, 120, handled);
  EXPECT_TRUE(handled);
  uint16_t key = 'A';
  char32_t keyChar = U'a';
  cube->OnKeyDown(cube, key, keyChar, {});
  EXPECT_EQ(key, 0);
  EXPECT_EQ(keyChar, U'x');
  for (const float x : {1.0f, -1.0f}) {
    TDragOperation operation = TDragOperation::Move;
    cube->OnDragOver(cube, TDragObject{}, TPoint3D(x, 0, 0), operation);
    EXPECT_EQ(operation, x > 0 ? TDragOperation::Copy : TDragOperation::None);
  }
  // Exactly two entries, in call order, because the wheel, key and drag-over handlers record
  // nothing.
  EXPECT_EQ(root->Calls, (std::vector<std::string>{"click", "dragenter from the root"}));

  // Written, every binding is there; read and written again, the text is the same.
  const std::string written = WriteComponentResource(root.get());
  for (const auto& [event, method] : KBindings) {
    size_t count = 0;
    // The search restarts one past each hit, so each occurrence is counted once. Three means one
    // binding per object.
    for (size_t at = written.find(event + " = " + method + "\n"); at != std::string::npos;
         at = written.find(event + " = " + method + "\n", at + 1))
      ++count;
    EXPECT_EQ(count, 3u) << event << " in\n" << written;
  }
  EXPECT_NE(written.find("DragMode = dmAutomatic"), std::string::npos) << written;
  TOwned<TEventsRoot> again(New<TEventsRoot>(nullptr));
  ReadComponentResource(again.get(), written);
  // Reading the written text and writing it again must give the same text.
  EXPECT_EQ(WriteComponentResource(again.get()), written);
  UnRegisterClass(TEventsRoot::StaticClass());
}

}  // namespace events3d_stream
}  // namespace quorvel
