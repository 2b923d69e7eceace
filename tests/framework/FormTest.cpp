// TForm and TControl: the window exists before the form resource is read, form properties
// reach the window, Client alignment and Resize, painting on demand, mouse routing with
// capture and click, and closing (the main form ends Run).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/Timer.h"
#include "framework/platform/Platform.h"

namespace quorvel {
namespace form_test {

// Order log shared by the probe and the test form. SetUp clears it, and the first test compares it
// with the exact sequence of Loaded and OnCreate.
std::vector<std::string> GEvents;

// Records what it sees while the form is built and used.
class TGuiProbe : public TControl {
  FW_CLASS(TGuiProbe, TControl)

public:
  // When the reader builds the probe, its owner is the form, so this records whether the form's
  // window object and its native window already exist at that moment.
  explicit TGuiProbe(TComponent* AOwner) : TControl(AOwner) {
    auto* form = dynamic_cast<TForm*>(AOwner);
    WindowAtCreation = form != nullptr && form->GetWindow() != nullptr && form->GetWindow()->Window() != nullptr;
  }
  // The base Loaded runs first and the event is logged afterwards; the log must show this entry
  // before "FormCreate self".
  void Loaded() override {
    TControl::Loaded();
    GEvents.push_back("Probe.Loaded");
  }

  // Set once, in the constructor.
  bool WindowAtCreation = false;
  // Counts every Resize call. The tests compare it exactly only for the unaligned control.
  int Resizes = 0;
  int Paints = 0;
  // Width and height read at the latest Resize call, before the base class runs.
  TSizeF LastResize;
  // Text lines appended by the mouse and wheel handlers that tests install; each test clears it
  // between steps.
  std::vector<std::string> Mouse;

protected:
  void Resize() override {
    ++Resizes;
    LastResize = TSizeF(GetWidth(), GetHeight());
    TControl::Resize();
  }
  // Counts calls and draws nothing, so the paint test can see exactly when a pass painted this
  // control.
  void Paint() override { ++Paints; }
};
FW_CLASS_IMPL(TGuiProbe, "Quorvel.Test.Gui")
FW_CLASS_NO_MEMBERS(TGuiProbe)

class TGuiTestForm1 : public TForm {
  FW_CLASS(TGuiTestForm1, TForm)

public:
  using TForm::TForm;
  // Bound by name through "OnCreate = FormCreate" in the resource. It logs whether Sender is the
  // form itself, and it throws when FailCreate is set so that cleanup after a failed OnCreate can
  // be tested.
  void FormCreate(TObject* Sender) {
    GEvents.push_back(std::string("FormCreate ") + (Sender == this ? "self" : "other"));
    if (FailCreate) throw EConvertError("FormCreate failed");
  }
  // Static, so it affects every instance. The first test sets it around one CreateForm call and
  // resets it straight after.
  static inline bool FailCreate = false;
  void Timer1Timer(TObject*) { ++Ticks; }

  TGuiProbe* Probe1 = nullptr;
  TTimer* Timer1 = nullptr;
  int Ticks = 0;
};
FW_CLASS_IMPL(TGuiTestForm1, "Quorvel.Test.Gui")
void TGuiTestForm1::Register(ClassBuilder<TGuiTestForm1>& b) {
  // Methods are published under names the resource uses for OnCreate and OnTimer. The Reference
  // fields let the reader fill Probe1 and Timer1 with the child objects of the same names; the
  // first test checks both are non-null after CreateForm.
  b.Method("FormCreate", &Self::FormCreate)
      .Method("Timer1Timer", &Self::Timer1Timer)
      .Field("Probe1", &Self::Probe1, Reference)
      .Field("Timer1", &Self::Timer1, Reference);
}

// The client size is 320×200 while the probe streams 640×480. The probe's Align = Client must win,
// so its bounds end up at 0, 0, 320, 200. The timer streams interval 16 and its OnTimer handler
// name.
const char* const KGuiForm = R"(object GuiTestForm1: TGuiTestForm1
  Left = 0
  Top = 0
  Caption = 'Gui test'
  ClientHeight = 200
  ClientWidth = 320
  FormFactor.Width = 320
  FormFactor.Height = 480
  FormFactor.Devices = [Desktop]
  OnCreate = FormCreate
  DesignerMasterStyle = 0
  object Probe1: TGuiProbe
    Align = Client
    Size.Width = 640.000000000000000000
    Size.Height = 480.000000000000000000
    Size.PlatformDefault = False
  end
  object Timer1: TTimer
    Interval = 16
    OnTimer = Timer1Timer
  end
end
)";

// SetUp registers both classes so the reader can resolve TGuiProbe and TGuiTestForm1 by name.
// TearDown also drops the form resource that the first test registers.
class FormTest : public ::testing::Test {
protected:
  void SetUp() override {
    PlatformInitialize();
    RegisterClasses({TGuiProbe::StaticClass(), TGuiTestForm1::StaticClass()});
    GEvents.clear();
  }
  void TearDown() override {
    UnregisterFormResource("TGuiTestForm1");
    UnRegisterClasses({TGuiProbe::StaticClass(), TGuiTestForm1::StaticClass()});
  }
  // An ASSERT inside a helper only leaves the helper, but a failed push is still reported with
  // SDL's error text.
  static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  // Builds a single left-button press or release aimed at the form's window ID, with x and y in
  // window pixels.
  static SDL_Event Button(TForm& form, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = form.GetWindow()->WindowID();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  static SDL_Event Motion(TForm& form, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = form.GetWindow()->WindowID();
    e.motion.x = x;
    e.motion.y = y;
    return e;
  }
  // data1 and data2 carry the new width and height for SIZE_CHANGED; CLOSE leaves them at zero.
  static SDL_Event WindowEvent(TForm& form, SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = form.GetWindow()->WindowID();
    e.window.event = id;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
  }
};

TEST_F(FormTest, ResourceIsReadIntoTheWindowedFormBeforeOnCreate) {
  RegisterFormResource("TGuiTestForm1", KGuiForm);
  TOwned<TApplication> app(New<TApplication>(nullptr));
  TGuiTestForm1* form = nullptr;
  // CreateForm fills the passed reference, and the first form created on an application becomes
  // its main form.
  app->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(app->GetMainForm(), form);

  ASSERT_NE(form->Probe1, nullptr);
  EXPECT_TRUE(form->Probe1->WindowAtCreation) << "the window exists while the resource is read";
  EXPECT_EQ(GEvents, (std::vector<std::string>{"Probe.Loaded", "FormCreate self"})) << "OnCreate comes last";
  EXPECT_EQ(form->GetCaption(), "Gui test");
  EXPECT_EQ(form->GetWindow()->Title(), "Gui test");
  EXPECT_EQ(form->GetWindow()->Width(), 320);
  EXPECT_EQ(form->GetWindow()->Height(), 200);
  EXPECT_EQ(form->GetFormFactor()->Devices, TDeviceKinds{Desktop});
  EXPECT_EQ(form->GetHandle(), form->GetWindow()->Handle());
  EXPECT_FALSE(form->GetVisible()) << "shown by Run or Show";

  // Client alignment wins over the streamed size; Resize saw the final size.
  EXPECT_EQ(form->Probe1->GetBoundsRect(), TRectF(0, 0, 320, 200));
  // Only at least one call is required, because the number of Resize passes during loading is not
  // pinned down; LastResize must show the final 320×200.
  EXPECT_GE(form->Probe1->Resizes, 1);
  EXPECT_EQ(form->Probe1->LastResize, TSizeF(320, 200));

  ASSERT_NE(form->Timer1, nullptr);
  EXPECT_EQ(form->Timer1->GetInterval(), 16u);
  EXPECT_TRUE(form->Timer1->GetEnabled());
  EXPECT_EQ(form->Timer1->GetOnTimer().MethodName(), "Timer1Timer");
  // Calls the bound handler directly instead of waiting for the timer, so one call must give Ticks
  // == 1.
  form->Timer1->GetOnTimer()(form->Timer1);
  EXPECT_EQ(form->Ticks, 1);

  // OnCreate failing after the tree was read: the exception reaches CreateForm, the form and
  // everything it read are freed (ASan watches the teardown), the reference is cleared.
  TOwned<TApplication> other(New<TApplication>(nullptr));  // form names are unique per owner
  TGuiTestForm1* failing = nullptr;
  // Set just for this call and reset straight after, so later forms create normally.
  TGuiTestForm1::FailCreate = true;
  EXPECT_THROW(other->CreateForm(failing), EConvertError);
  TGuiTestForm1::FailCreate = false;
  EXPECT_EQ(failing, nullptr);
  // The owner count of 0 shows that the failed form no longer belongs to other.
  EXPECT_EQ(other->GetComponentCount(), 0);
  EXPECT_EQ(other->GetMainForm(), nullptr);
}

// Points at the caller's variable handed to CreateForm, so that DoCreate below can read it
// mid-creation. The test resets it to nullptr when done.
TForm** GFormRef = nullptr;  // the reference CreateForm fills
TForm* GSeenInCreate = nullptr;

class TSeeingForm : public TForm {
public:
  using TForm::TForm;

protected:
  // Captures the reference while the form is still being created; a non-null value means
  // CreateForm filled it before DoCreate.
  void DoCreate() override { GSeenInCreate = *GFormRef; }
};

class TFailingForm : public TForm {
public:
  using TForm::TForm;

protected:
  // Captures the reference and then throws, so the test can check the reference was set first and
  // cleared afterwards.
  void DoCreate() override {
    GSeenInCreate = *GFormRef;
    throw EConvertError("no form today");
  }
};

TEST_F(FormTest, CreateFormSetsTheReferenceEarlyAndClearsItWhenCreationFails) {
  TOwned<TApplication> app(New<TApplication>(nullptr));
  TSeeingForm* form = nullptr;
  // The variable's type is TSeeingForm*, so it is reinterpreted as TForm** to be stored in
  // GFormRef.
  GFormRef = reinterpret_cast<TForm**>(&form);
  app->CreateForm(form);
  EXPECT_EQ(GSeenInCreate, form) << "OnCreate sees the reference";
  EXPECT_EQ(app->GetComponentCount(), 1);

  TFailingForm* failing = nullptr;
  GFormRef = reinterpret_cast<TForm**>(&failing);
  GSeenInCreate = nullptr;
  EXPECT_THROW(app->CreateForm(failing), EConvertError);
  // Non-null shows the reference was filled before DoCreate threw.
  EXPECT_NE(GSeenInCreate, nullptr);
  EXPECT_EQ(failing, nullptr) << "cleared again";
  EXPECT_EQ(app->GetComponentCount(), 1) << "the failed form left its owner";
  // The failed form never became the main form; the first form stays main.
  EXPECT_EQ(app->GetMainForm(), form);
  GFormRef = nullptr;
}

TEST_F(FormTest, WindowResizeRealignsAndClientSizeResizesTheWindow) {
  TOwned<TForm> form(New<TForm>(nullptr));
  EXPECT_EQ(form->GetClientWidth(), TForm::DefaultClientWidth);
  auto* client = New<TGuiProbe>(form.get());
  client->SetParent(form.get());
  client->SetAlign(TAlignLayout::Client);
  auto* fixed = New<TGuiProbe>(form.get());
  fixed->SetParent(form.get());
  fixed->SetBounds(5, 6, 30, 40);
  // With no explicit size given, the Client-aligned probe fills the form's default client area of
  // 640×480.
  EXPECT_EQ(client->GetBoundsRect(), TRectF(0, 0, 640, 480));

  // Each setter resizes the window and realigns; after both, the last Resize the client saw is
  // 300×100.
  form->SetClientWidth(300);
  form->SetClientHeight(100);
  EXPECT_EQ(form->GetWindow()->Width(), 300);
  EXPECT_EQ(form->GetWindow()->Height(), 100);
  EXPECT_EQ(client->LastResize, TSizeF(300, 100));
  // Explicit sizes of a Client-aligned control do not stick.
  client->SetWidth(10);
  EXPECT_EQ(client->GetWidth(), 300);

  // The user resizes the window.
  Push(WindowEvent(*form, SDL_WINDOWEVENT_SIZE_CHANGED, 200, 150));
  Application->ProcessMessages();
  EXPECT_EQ(form->GetClientWidth(), 200);
  EXPECT_EQ(client->LastResize, TSizeF(200, 150));
  // SetBounds takes left, top, width and height, while TRectF holds edges: 5+30 = 35 and 6+40 =
  // 46.
  EXPECT_EQ(fixed->GetBoundsRect(), TRectF(5, 6, 35, 46)) << "unaligned controls keep their bounds";
  // The single Resize comes from its own SetBounds; the window resizes did not touch it.
  EXPECT_EQ(fixed->Resizes, 1);
  // Negative sizes become empty.
  fixed->SetBounds(0, 0, -3, 4);
  EXPECT_EQ(fixed->GetWidth(), 0);
}

TEST_F(FormTest, PaintsOnlyWhenAskedAndOnlyVisibleControls) {
  TOwned<TForm> form(New<TForm>(nullptr));
  auto* probe = New<TGuiProbe>(form.get());
  probe->SetParent(form.get());
  probe->SetBounds(0, 0, 10, 10);
  Application->ProcessMessages();
  EXPECT_EQ(probe->Paints, 0) << "a hidden form does not paint";
  // Showing the form is what leads the next pass to paint it.
  form->Show();
  Application->ProcessMessages();
  EXPECT_EQ(probe->Paints, 1);
  // A second pass with no repaint request must not call Paint again.
  Application->ProcessMessages();
  EXPECT_EQ(probe->Paints, 1) << "nothing asked for a repaint";
  probe->Repaint();
  Application->ProcessMessages();
  EXPECT_EQ(probe->Paints, 2);
  // After the probe is hidden, the next pass does not call its Paint.
  probe->SetVisible(false);
  Application->ProcessMessages();
  EXPECT_EQ(probe->Paints, 2);
  EXPECT_FALSE(probe->GetParentedVisible());
  probe->SetVisible(true);
  EXPECT_TRUE(probe->GetParentedVisible()) << "a form's own visibility does not count";
}

TEST_F(FormTest, MouseGoesToTheControlUnderItWithCaptureAndClick) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(100);
  form->SetClientHeight(100);
  form->Show();
  auto* panel = New<TGuiProbe>(form.get());
  panel->SetParent(form.get());
  // The panel covers form pixels 10..70. The button inside it sits at panel offset 20,20, that is,
  // form pixels 30..50 by 30..40.
  panel->SetBounds(10, 10, 60, 60);
  auto* button = New<TGuiProbe>(form.get());
  button->SetParent(panel);
  button->SetBounds(20, 20, 20, 10);
  // Installs handlers that log name, event, the button's ordinal (left is 0) and the local
  // coordinates truncated to int.
  auto record = [](TGuiProbe* p, const std::string& name) {
    p->OnMouseDown = [p, name](TObject*, TMouseButton b, TShiftState, float x, float y) {
      p->Mouse.push_back(name + " down " + std::to_string(int(b)) + " " + std::to_string(int(x)) + "," +
                         std::to_string(int(y)));
    };
    p->OnMouseMove = [p, name](TObject*, TShiftState, float x, float y) {
      p->Mouse.push_back(name + " move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    };
    p->OnMouseUp = [p, name](TObject*, TMouseButton, TShiftState, float x, float y) {
      p->Mouse.push_back(name + " up " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    };
    p->OnClick = [p, name](TObject*) { p->Mouse.push_back(name + " click"); };
  };
  record(panel, "panel");
  record(button, "button");

  // Press and release on the button: local coordinates, then a click.
  Push(Button(*form, true, 35, 35));
  Push(Button(*form, false, 36, 36));
  Application->ProcessMessages();
  EXPECT_EQ(button->Mouse, (std::vector<std::string>{"button down 0 5,5", "button up 6,6", "button click"}));
  EXPECT_TRUE(panel->Mouse.empty());

  // Pressed on the button, dragged and released outside: the button keeps the mouse, no click.
  button->Mouse.clear();
  Push(Button(*form, true, 35, 35));
  // The button holds the mouse while the button is pressed: 80,90 becomes local 50,60 although
  // that point lies outside it. Releasing there gives no click, and the motion to 15,15 that
  // follows goes to the panel as local 5,5.
  Push(Motion(*form, 80, 90));
  Push(Button(*form, false, 80, 90));
  Push(Motion(*form, 15, 15));
  Application->ProcessMessages();
  EXPECT_EQ(button->Mouse, (std::vector<std::string>{"button down 0 5,5", "button move 50,60", "button up 50,60"}));
  EXPECT_EQ(panel->Mouse, (std::vector<std::string>{"panel move 5,5"})) << "capture ends with the release";

  // HitTest off passes the mouse to the control below; invisible controls are not hit.
  panel->Mouse.clear();
  // With the button ignoring hits, 35,35 lands on the panel: 35-10 = 25 on each axis.
  button->SetHitTest(false);
  Push(Button(*form, true, 35, 35));
  Push(Button(*form, false, 35, 35));
  Application->ProcessMessages();
  EXPECT_EQ(panel->Mouse, (std::vector<std::string>{"panel down 0 25,25", "panel up 25,25", "panel click"}));
  // A drop target is found the same way.
  EXPECT_EQ(form->FindTarget(TPointF(35, 35), TDragObject{}), static_cast<IControl*>(panel));
  button->SetHitTest(true);
  EXPECT_EQ(form->FindTarget(TPointF(35, 35), TDragObject{}), static_cast<IControl*>(button));
  button->SetHitTest(false);
  // With the panel hidden and the button not hit-testing, nothing but the form itself remains
  // under 35,35.
  panel->SetVisible(false);
  EXPECT_EQ(form->ObjectAtPoint(TPointF(35, 35)), static_cast<IControl*>(form.get()));
  EXPECT_EQ(form->FindTarget(TPointF(35, 35), TDragObject{}), static_cast<IControl*>(form.get()));

  // A control freed while it holds the mouse, from outside or by its own OnMouseDown, is
  // forgotten, and the rest of its press reaches nobody: the control below never gets an up
  // (or a move) whose down it did not see. Its next press is its own.
  panel->SetVisible(true);
  // Press 15,15 on the panel (local 5,5) so that it holds the mouse, then free it before the move
  // and the release arrive.
  Push(Button(*form, true, 15, 15));
  Application->ProcessMessages();
  Free(panel);
  Push(Motion(*form, 20, 20));
  Push(Button(*form, false, 20, 20));
  Application->ProcessMessages();
  // under covers the whole form at 0,0, so its local coordinates equal form coordinates; top
  // covers 10..70 over it.
  auto* under = New<TGuiProbe>(form.get());
  under->SetParent(form.get());
  under->SetBounds(0, 0, 100, 100);
  record(under, "under");
  auto* top = New<TGuiProbe>(form.get());
  top->SetParent(form.get());
  top->SetBounds(10, 10, 60, 60);
  // top frees itself inside its own press handler. The move and release that follow must not reach
  // under; only the later press at 30,30 does.
  top->OnMouseDown = [top](TObject*, TMouseButton, TShiftState, float, float) { Free(top); };
  Push(Button(*form, true, 15, 15));
  Push(Motion(*form, 20, 20));
  Push(Button(*form, false, 20, 20));
  Push(Button(*form, true, 30, 30));
  Push(Button(*form, false, 30, 30));
  Application->ProcessMessages();
  EXPECT_EQ(under->Mouse, (std::vector<std::string>{"under down 0 30,30", "under up 30,30", "under click"}));
}

TEST_F(FormTest, TheWheelGoesToTheControlUnderTheMouseAndUpItsParentsUntilHandled) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetClientWidth(100);
  form->SetClientHeight(100);
  form->Show();
  auto* panel = New<TGuiProbe>(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(10, 10, 60, 60);
  auto* button = New<TGuiProbe>(form.get());
  button->SetParent(panel);
  button->SetBounds(20, 20, 20, 10);
  // Captured by reference so each case can decide whether the button marks the wheel as handled.
  bool buttonHandles = false;
  auto record = [&buttonHandles](TGuiProbe* p, const std::string& name) {
    // Logs the delta, Shift when held, and a note if the sender is not the probe. Only the button
    // sets handled; the panel logs whatever reaches it.
    p->OnMouseWheel = [p, name, &buttonHandles](TObject* sender, TShiftState shift, int32_t delta, bool& handled) {
      p->Mouse.push_back(name + " wheel " + std::to_string(delta) + (shift.Contains(ssShift) ? " shift" : "") +
                         (sender == p ? "" : " (other sender)"));
      if (name == "button") handled = buttonHandles;
    };
  };
  record(panel, "panel");
  record(button, "button");
  // The wheel event carries no position, so the Motion pushed before the loop puts the mouse over
  // the button at 35,35.
  auto wheel = [&](int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = form->GetWindow()->WindowID();
    e.wheel.y = notches;
    Push(e);
  };

  struct Case {
    bool handles;
    SDL_Keymod mod;
    int notches;
    std::vector<std::string> button, panel;
  };
  // One notch becomes a delta of 120, and -2 notches become -240. The panel sees the wheel only
  // when the button leaves handled false.
  const Case cases[] = {
      {false, KMOD_NONE, 1, {"button wheel 120"}, {"panel wheel 120"}},
      {true, KMOD_NONE, -2, {"button wheel -240"}, {}},
      {true, KMOD_LSHIFT, 1, {"button wheel 120 shift"}, {}},
  };
  Push(Motion(*form, 35, 35));
  for (const Case& c : cases) {
    button->Mouse.clear();
    panel->Mouse.clear();
    buttonHandles = c.handles;
    // Sets SDL's keyboard modifier state for the dispatch of this wheel, and it is cleared
    // afterwards so later cases see no Shift.
    SDL_SetModState(c.mod);
    wheel(c.notches);
    Application->ProcessMessages();
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(button->Mouse, c.button) << c.notches;
    EXPECT_EQ(panel->Mouse, c.panel) << c.notches;
  }
}

TEST_F(FormTest, ClosingTheMainFormEndsRunAndOtherFormsFollowOnClose) {
  TOwned<TApplication> app(New<TApplication>(nullptr));
  TForm* main = nullptr;
  TForm* second = nullptr;
  app->CreateForm(main);
  // Created second, so it is not the main form.
  app->CreateForm(second);
  second->Show();

  // caNone keeps a form open; caFree frees it at the next pass.
  second->OnClose = [](TObject*, TCloseAction& action) { action = caNone; };
  // The window system's close request runs OnClose, which answers caNone and keeps the form shown.
  Push(WindowEvent(*second, SDL_WINDOWEVENT_CLOSE));
  app->ProcessMessages();
  EXPECT_TRUE(second->GetVisible());
  second->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
  // Close hides the form at once, but caFree only frees it at the next message pass, so the count
  // is still 2 until then.
  second->Close();
  EXPECT_FALSE(second->GetVisible());
  EXPECT_EQ(app->GetComponentCount(), 2);
  app->ProcessMessages();
  EXPECT_EQ(app->GetComponentCount(), 1) << "freed at the next pass";

  // The window system's close of the main form ends Run.
  Push(WindowEvent(*main, SDL_WINDOWEVENT_CLOSE));
  app->Run();
  EXPECT_TRUE(app->GetTerminated());
  EXPECT_FALSE(app->GetRunning());
  EXPECT_TRUE(main->GetVisible()) << "Run showed the main form";
}

}  // namespace form_test
}  // namespace quorvel
