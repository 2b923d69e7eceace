/*
 * Ties each form to its own hidden SDL window, whose events arrive in HandleEvent and are
 * dispatched as mouse, key, hover, cursor and drag-and-drop calls on the form's controls. Two
 * process-wide lists are shared by all forms: every live form, which PaintAll walks to repaint and
 * to free closed forms, and the stack of running ShowModal loops, which TakesInput consults to
 * block input to other windows. Almost every call into a control or handler may free that control
 * or the form itself, so TWatched guards are checked after each one, and FreeNotification clears
 * the form's control pointers when a control goes away.
 */
#include "framework/gui/Form.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Canvas.h"
#include "framework/classes/Filer.h"
#include "framework/platform/Windows.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

// The forms whose ShowModal runs, outermost first.
std::vector<TForm*>& ModalStack() {
  static std::vector<TForm*> stack;
  return stack;
}

// Only these event types are blocked for forms under a modal form; window events such as close or
// resize always get through.
bool IsUserInput(uint32_t AType) {
  switch (AType) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
      return true;
  }
  return false;
}

// Every live TForm: the constructor adds it and the destructor removes it.
std::vector<TForm*>& FormList() {
  static std::vector<TForm*> list;
  return list;
}

// Modifiers come from SDL's current keyboard state, and the button flags come from the mask passed
// in.
TShiftState ShiftFromSdl(uint32_t buttons) {
  TShiftState shift;
  const SDL_Keymod mod = SDL_GetModState();
  if (mod & KMOD_SHIFT) shift.Include(ssShift);
  if (mod & KMOD_ALT) shift.Include(ssAlt);
  if (mod & KMOD_CTRL) shift.Include(ssCtrl);
  if (mod & KMOD_GUI) shift.Include(ssCommand);
  if (buttons & SDL_BUTTON_LMASK) shift.Include(ssLeft);
  if (buttons & SDL_BUTTON_RMASK) shift.Include(ssRight);
  if (buttons & SDL_BUTTON_MMASK) shift.Include(ssMiddle);
  return shift;
}

// The modifiers a key event carries (the keyboard's state may not have caught up with it).
TShiftState ShiftFromKeymod(uint16_t mod) {
  TShiftState shift;
  if (mod & KMOD_SHIFT) shift.Include(ssShift);
  if (mod & KMOD_ALT) shift.Include(ssAlt);
  if (mod & KMOD_CTRL) shift.Include(ssCtrl);
  if (mod & KMOD_GUI) shift.Include(ssCommand);
  return shift;
}

// Answers false for any other button (such as the extra side buttons), and callers then drop the
// event.
bool ButtonFromSdl(uint8_t button, TMouseButton& result) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      result = mbLeft;
      return true;
    case SDL_BUTTON_RIGHT:
      result = mbRight;
      return true;
    case SDL_BUTTON_MIDDLE:
      result = mbMiddle;
      return true;
  }
  return false;
}

void InitFormUnit() {
  RegisterSetPropertyType<TDeviceKind>();
  RegisterSetPropertyType<TBorderIcon>();
  RegisterClasses({TFormFactor::StaticClass(), TForm::StaticClass()});
}
void FinFormUnit() { UnRegisterClasses({TFormFactor::StaticClass(), TForm::StaticClass()}); }
const TUnitRegistration FormUnit{{"Fw.Forms", {"Fw.Controls", "Fw.Graphics"}, &InitFormUnit, &FinFormUnit}};

}  // namespace

FW_CLASS_IMPL(TFormFactor, "Fw.Forms")
void TFormFactor::Register(ClassBuilder<TFormFactor>& b) {
  b.PropField("Width", &Self::Width).PropField("Height", &Self::Height).PropField("Devices", &Self::Devices);
}

FW_CLASS_IMPL(TForm, "Fw.Forms")
void TForm::Register(ClassBuilder<TForm>& b) {
  b.Prop("Caption", &Self::GetCaption, &Self::SetCaption)
      .Prop("Left", &Self::GetLeft, &Self::SetLeft)
      .Prop("Top", &Self::GetTop, &Self::SetTop)
      .Prop("ClientWidth", &Self::GetClientWidth, &Self::SetClientWidth)
      .Prop("ClientHeight", &Self::GetClientHeight, &Self::SetClientHeight)
      .Prop("FormFactor", &Self::GetFormFactor)
      .Prop("DesignerMasterStyle", &Self::GetDesignerMasterStyle, &Self::SetDesignerMasterStyle)
      .Prop("Fill", &Self::GetFill, &Self::SetFill)
      .Prop("BorderStyle", &Self::GetBorderStyle, &Self::SetBorderStyle)
      .Prop("BorderIcons", &Self::GetBorderIcons, &Self::SetBorderIcons)
      .Prop("Position", &Self::GetFormPosition, &Self::SetFormPosition)
      .Prop("OnCreate", &Self::GetOnCreate, &Self::SetOnCreate)
      .Prop("OnDestroy", &Self::GetOnDestroy, &Self::SetOnDestroy);
}

// The window starts hidden, resizable and with OpenGL, so it exists before the form resource is
// read but is shown only through SetVisible.
TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
  TSdlWindow::TOptions options;
  options.Width = DefaultClientWidth;
  options.Height = DefaultClientHeight;
  options.Visible = false;
  options.Resizable = true;
  options.OpenGL = true;
  FWindow = std::make_unique<TSdlWindow>(options);
  // The callback captures this; the destructor clears it before the window is released.
  FWindow->OnEvent = [this](const SDL_Event& e) { HandleEvent(e); };
  FCanvas.reset(New<TWindowCanvas>(FWindow.get()));
  FFormFactor.reset(New<TFormFactor>());
  TControl::SetVisible(false);
  TForm::SetBounds(0, 0, DefaultClientWidth, DefaultClientHeight);
  FormList().push_back(this);
}

// Leaving both lists first means neither PaintAll nor TakesInput can reach a form that is being
// destroyed.
TForm::~TForm() {
  std::erase(FormList(), this);
  std::erase(ModalStack(), this);
  if (FSdlCursor != nullptr) SDL_FreeCursor(FSdlCursor);
  if (FWindow) FWindow->OnEvent = nullptr;
  FCanvas.reset();
  FWindow.reset();
}

// OnCreate runs only after the resource has been read, so handlers see the streamed components.
void TForm::AfterConstruction() {
  TControl::AfterConstruction();
  // The window exists already: components read from the resource (the 3D viewport) need
  // its handle for the GL context.
  ReadFormResource(this);
  DoCreate();
}

void TForm::BeforeDestruction() {
  try {
    DoDestroy();
  } catch (const std::exception& e) {
    // Destruction goes on: a failing handler must not leave a half-freed form behind.
    Log::d("OnDestroy of " + GetName() + " failed: " + e.what());
  }
  // Every control pointer is dropped, so nothing during the rest of destruction dispatches to a
  // control being freed alongside the form.
  SetCaptured(nullptr);
  FPressed = nullptr;
  FFocused = nullptr;
  FHovered = nullptr;
  FDragCandidate = nullptr;
  FDragSource = nullptr;
  FDragTarget = nullptr;
  FDragging = false;
  TControl::BeforeDestruction();
}

void TForm::SetCaption(const std::string& Value) {
  FCaption = Value;
  if (FWindow) FWindow->SetTitle(Value);
}

void TForm::SetBounds(float X, float Y, float AWidth, float AHeight) {
  // Window coordinates are integers of a limited range: keep the conversions defined.
  auto whole = [](float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(std::round(v), lo, hi) : fallback;
  };
  X = whole(X, -32768, 32767, 0);
  Y = whole(Y, -32768, 32767, 0);
  AWidth = whole(AWidth, 1, 16384, 1);
  AHeight = whole(AHeight, 1, 16384, 1);
  if (FWindow && FWindow->Window() != nullptr) {
    if (FWindow->Width() != int32_t(AWidth) || FWindow->Height() != int32_t(AHeight))
      FWindow->SetSize(int32_t(AWidth), int32_t(AHeight));
    // FX and FY still hold the old position here, because TControl::SetBounds below updates them.
    if (X != FX || Y != FY) SDL_SetWindowPosition(FWindow->Window(), int(X), int(Y));
  }
  TControl::SetBounds(X, Y, AWidth, AHeight);
}

void TForm::SetFill(TAlphaColor Value) {
  if (Value == FFill) return;
  FFill = Value;
  Repaint();
}

void TForm::SetBorderStyle(TFmxFormBorderStyle Value) {
  FBorderStyle = Value;
  if (!FWindow || FWindow->Window() == nullptr) return;
  // Only Sizeable and SizeToolWin allow resizing; None also removes the border.
  SDL_SetWindowResizable(FWindow->Window(), Value == TFmxFormBorderStyle::Sizeable ||
                                                    Value == TFmxFormBorderStyle::SizeToolWin
                                                ? SDL_TRUE
                                                : SDL_FALSE);
  SDL_SetWindowBordered(FWindow->Window(), Value == TFmxFormBorderStyle::None ? SDL_FALSE : SDL_TRUE);
}

// Acts only for the four centering positions and centers on the window's current display. Example:
// a 1920x1080 display at the origin with a client width of 800 gives X = (1920 - 800) / 2 = 560.
void TForm::PlaceOnScreen() {
  if (FFormPosition != TFormPosition::ScreenCenter && FFormPosition != TFormPosition::DesktopCenter &&
      FFormPosition != TFormPosition::MainFormCenter && FFormPosition != TFormPosition::OwnerFormCenter)
    return;
  if (!FWindow || FWindow->Window() == nullptr) return;
  // A negative index (SDL error) falls back to display 0.
  const int display = std::max(0, SDL_GetWindowDisplayIndex(FWindow->Window()));
  SDL_Rect screen{};
  if (SDL_GetDisplayBounds(display, &screen) != 0) return;
  SetBounds(float(screen.x + (screen.w - GetClientWidth()) / 2), float(screen.y + (screen.h - GetClientHeight()) / 2),
            FWidth, FHeight);
}

void TForm::SetVisible(bool Value) {
  // True only on the hidden-to-visible transition, so placement and DoShow happen once per
  // showing, not on every SetVisible(true).
  const bool showing = Value && !GetVisible();
  if (showing) {
    // A window shown while a modal form runs is one that form opened.
    FShownUnderModal = ModalStack().empty() ? 0 : ModalStack().back()->FModalSerial;
    PlaceOnScreen();
  }
  TControl::SetVisible(Value);
  if (!FWindow) return;
  if (Value) {
    FWindow->Show();
    FNeedsPaint = true;
  } else {
    FWindow->Hide();
  }
  if (showing) DoShow();
}

void TForm::BringToFront() {
  if (FWindow && FWindow->Window() != nullptr) SDL_RaiseWindow(FWindow->Window());
}

// Runs a nested message loop until FModalResult is set, then lets OnClose decide. caNone keeps the
// form open, caFree marks it for PaintAll to free, and anything else just hides it. Each run gets
// a fresh serial, so windows shown under an earlier run of the same form are not treated as its
// children.
TModalResult TForm::ShowModal() {
  if (!IsMainThread()) throw EThread("ShowModal must be called on the main thread");
  if (FModal) throw EInvalidOperation("Cannot make a visible window modal");
  FModal = true;
  static uint64_t serial = 0;
  FModalSerial = ++serial;
  ModalStack().push_back(this);
  // A handler the loop runs (OnShow, a click, OnClose) may free the form: the loop ends then,
  // answering mrCancel.
  const TWatched<TForm> self(this);
  auto done = Finally([&] {
    if (!self) return;  // the destructor left the stack
    FModal = false;
    std::erase(ModalStack(), this);
  });
  FModalResult = mrNone;
  TApplication& app = GetApplication();
  Show();
  if (!self) return mrCancel;
  BringToFront();
  for (;;) {
    if (FModalResult == mrNone) {
      // A terminating application ends the loop as a cancel.
      if (app.GetTerminated()) FModalResult = mrCancel;
      else app.HandleMessage();
      if (!self) return mrCancel;
    }
    if (FModalResult == mrNone) continue;
    TCloseAction action = caHide;
    DoClose(action);
    if (!self) return mrCancel;
    if (action == caNone) {
      FModalResult = mrNone;
      // While the application terminates, a refused close still ends the loop; the result stays
      // mrNone.
      if (app.GetTerminated()) break;
      continue;
    }
    if (action == caFree) FFreeRequested = true;
    break;
  }
  Hide();
  return FModalResult;
}

// For a modal form only the result is set: the modal loop then runs OnClose itself, so it is not
// called twice.
void TForm::Close() {
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  TCloseAction action = caHide;
  // An OnClose handler may free the form itself.
  const TWatched<TForm> self(this);
  DoClose(action);
  if (!self || action == caNone) return;
  // The application that owns the form, else the global one.
  TApplication* app = dynamic_cast<TApplication*>(Owner());
  if (app == nullptr) app = &GetApplication();
  // Closing the main form ends the application instead of hiding it.
  if (app->GetMainForm() == this) {
    app->Terminate();
    return;
  }
  if (action == caFree) {
    Hide();
    // Freed outside the handler that asked for it (the caller may still be on its stack).
    FFreeRequested = true;
    return;
  }
  Hide();
}

TCanvas* TForm::GetSceneCanvas() { return FCanvas.get(); }

// The rectangle is ignored: any update repaints the whole form.
void TForm::AddUpdateRect(const TRectF&) { FNeedsPaint = true; }

void TForm::PaintIfNeeded() {
  if (!FNeedsPaint || !GetVisible()) return;
  PaintScene();
}

void TForm::PaintScene() {
  // Cleared before BeginScene, so a failed begin waits for the next update request instead of
  // retrying on every pass.
  FNeedsPaint = false;
  if (!FCanvas || !FCanvas->BeginScene()) return;
  // The guard makes EndScene run even if painting throws.
  struct TEnd {
    TCanvas* Canvas;
    ~TEnd() { Canvas->EndScene(); }
  } end{FCanvas.get()};
  FCanvas->Clear(FFill);
  PaintInternal(FCanvas.get(), TPointF(0, 0));
}

// FreeNotification makes Notification clear this form's pointers when the control is freed; the
// form itself needs none.
void TForm::Watch(IControl* AControl) {
  if (AControl != nullptr && AControl->GetObject() != this) AControl->GetObject()->FreeNotification(this);
}

void TForm::SetCaptured(IControl* Value) {
  if (Value == FCaptured) return;
  FCaptured = Value;
  Watch(Value);
}

void TForm::SetFocused(IControl* Value) {
  // Focusing the form itself is stored as no focus.
  if (Value != nullptr && Value->GetObject() == this) Value = nullptr;
  FFocused = Value;
  Watch(Value);
}

void TForm::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  auto is = [AComponent](IControl* AControl) { return AControl != nullptr && AControl->GetObject() == AComponent; };
  if (is(FCaptured)) {
    FCaptured = nullptr;
    // Remembers that the press lost its target, so motion is ignored and the release only
    // refreshes hover.
    FCaptureFreed = true;
  }
  if (is(FPressed)) FPressed = nullptr;
  if (is(FFocused)) FFocused = nullptr;
  if (is(FHovered)) FHovered = nullptr;
  if (is(FDragCandidate)) FDragCandidate = nullptr;
  if (is(FDragTarget)) FDragTarget = nullptr;
  if (is(FDragSource)) {
    FDragSource = nullptr;
    FDragData.Source = nullptr;
  }
}

// The old control is unhooked before MouseLeave, so a SetHovered call nested in that handler sees
// nothing hovered. Entering is abandoned if the form or the next control died in the handler.
void TForm::SetHovered(IControl* AControl) {
  if (AControl == FHovered) return;
  // A MouseLeave handler may free the control about to be entered, or the form.
  const TWatched<TForm> self(this);
  const TWatched<TFwObject> next(AControl ? AControl->GetObject() : nullptr);
  if (IControl* left = std::exchange(FHovered, nullptr)) left->MouseLeave();
  if (!self || (AControl && !next)) return;
  FHovered = AControl;
  Watch(AControl);
  UpdateCursor();
  if (AControl) AControl->MouseEnter();
}

// Walks from the hovered control up through its parents, stopping below the form, until a control
// gives a non-default cursor. Example: a button with crDefault inside a panel with crHandPoint
// shows the hand. All defaults give the arrow, and an unchanged result skips SDL.
void TForm::UpdateCursor() {
  TCursor cursor = crDefault;
  for (IControl* c = FHovered; c != nullptr && cursor == crDefault;) {
    cursor = c->GetCursor();
    TFwObject* parent = c->GetObject()->GetParent();
    c = parent != this ? dynamic_cast<IControl*>(parent) : nullptr;
  }
  if (cursor == crDefault) cursor = crArrow;
  if (cursor == FCursorShown) return;
  FCursorShown = cursor;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_ShowCursor(cursor == crNone ? SDL_DISABLE : SDL_ENABLE);
  SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
  switch (cursor) {
    case crCross: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
    case crIBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
    case crSizeNESW: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case crSizeNS: case crVSplit: id = SDL_SYSTEM_CURSOR_SIZENS; break;
    case crSizeNWSE: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case crSizeWE: case crHSplit: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case crHourGlass: case crSQLWait: id = SDL_SYSTEM_CURSOR_WAIT; break;
    case crAppStart: id = SDL_SYSTEM_CURSOR_WAITARROW; break;
    case crNo: case crNoDrop: id = SDL_SYSTEM_CURSOR_NO; break;
    case crHandPoint: id = SDL_SYSTEM_CURSOR_HAND; break;
    case crSizeAll: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
    default: break;
  }
  // A driver without pointers (offscreen) makes none: the form still knows what it shows.
  SDL_Cursor* made = SDL_CreateSystemCursor(id);
  if (made == nullptr) return;
  // The new cursor is made current before the old one is freed, so SDL never points at a freed
  // cursor.
  SDL_SetCursor(made);
  if (FSdlCursor != nullptr) SDL_FreeCursor(FSdlCursor);
  FSdlCursor = made;
}

// On a change of target, the old target gets DragLeave and the new one DragEnter, with the
// operation reset; the current target then gets DragOver on every move. Each step stops if a
// handler freed the form, ended the drag or switched the target.
void TForm::DragMoved() {
  const TWatched<TForm> self(this);
  FDragAt = FMousePos;
  IControl* target = FindTarget(FMousePos, FDragData);
  if (target != FDragTarget) {
    const TWatched<TFwObject> next(target ? target->GetObject() : nullptr);
    if (IControl* left = std::exchange(FDragTarget, nullptr)) left->DragLeave();
    if (!self || !FDragging || (target && !next)) return;
    FDragOperation = TDragOperation::None;
    FDragTarget = target;
    Watch(target);
    if (target) target->DragEnter(FDragData, FMousePos);
    if (!self || !FDragging || FDragTarget != target) return;
  }
  if (!FDragTarget) return;
  TDragOperation operation = TDragOperation::None;
  IControl* over = FDragTarget;
  over->DragOver(FDragData, FMousePos, operation);
  // The answer is kept only if the same target is still current after DragOver.
  if (self && FDragTarget == over) FDragOperation = operation;
}

void TForm::EndDrag(bool ADrop) {
  const TWatched<TForm> self(this);
  // A release away from the last move's point is one more move.
  if (ADrop && (FMousePos.X != FDragAt.X || FMousePos.Y != FDragAt.Y)) {
    DragMoved();
    if (!self) return;
  }
  // The drag is over before its last handlers run: what they do starts afresh.
  IControl* target = std::exchange(FDragTarget, nullptr);
  IControl* source = std::exchange(FDragSource, nullptr);
  const TDragObject data = std::exchange(FDragData, TDragObject{});
  // Accepted means the last DragOver answered an operation other than None.
  const bool accepted = FDragOperation != TDragOperation::None;
  FDragOperation = TDragOperation::None;
  FDragging = false;
  const TWatched<TFwObject> sourceAlive(source ? source->GetObject() : nullptr);
  if (target) {
    if (ADrop && accepted)
      target->DragDrop(data, FMousePos);
    else
      target->DragLeave();
  }
  if (!self) return;
  if (source && sourceAlive) source->DragEnd();
}

void TForm::HandleMouse(const SDL_Event& Event) {
  switch (Event.type) {
    case SDL_MOUSEBUTTONDOWN: {
      TMouseButton button;
      if (!ButtonFromSdl(Event.button.button, button)) return;
      FMousePos = TPointF(float(Event.button.x), float(Event.button.y));
      if (FDragging) return;
      // The first button down picks the target and focus; further buttons while captured go to the
      // captured control.
      const bool first = FCaptured == nullptr;
      if (first) FCaptureFreed = false;
      IControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint(FMousePos);
      if (target == nullptr) return;
      SetCaptured(target);
      FPressed = target;
      if (first) {
        // Kept for the matching MouseUp, which reports ssDouble from it.
        FDoublePress = Event.button.clicks >= 2;
        SetFocused(target);
      }
      const TPointF p = target->ScreenToLocal(FMousePos);
      TShiftState shift = ShiftFromSdl(SDL_GetMouseState(nullptr, nullptr));
      if (Event.button.clicks >= 2) shift.Include(ssDouble);
      // A MouseDown handler may free the control or the form.
      const TWatched<TForm> self(this);
      const TWatched<TFwObject> targetAlive(target->GetObject());
      target->MouseDown(button, shift, p.X, p.Y);
      if (!self || !targetAlive) return;
      if (Event.button.clicks >= 2) {
        target->DblClick();
        if (!self || !targetAlive) return;
      }
      // Only a first left press on an AutoDrag control can turn into a drag.
      if (first && button == mbLeft && target->GetAutoDrag()) {
        FDragCandidate = target;
        FPressAt = FMousePos;
        Watch(target);
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      FMousePos = TPointF(float(Event.motion.x), float(Event.motion.y));
      if (FCaptureFreed) return;
      // The threshold is checked on each axis separately, not by straight-line distance.
      if (FDragCandidate != nullptr && (Event.motion.state & SDL_BUTTON_LMASK) != 0 &&
          (std::fabs(FMousePos.X - FPressAt.X) > DragThreshold || std::fabs(FMousePos.Y - FPressAt.Y) > DragThreshold)) {
        // The press becomes a drag: the source keeps no capture, the release is the drop.
        FDragSource = std::exchange(FDragCandidate, nullptr);
        FDragData = TDragObject{};
        FDragData.Source = FDragSource->GetObject();
        FDragging = true;
        SetCaptured(nullptr);
        FPressed = nullptr;
      }
      if (FDragging) {
        DragMoved();
        return;
      }
      // A captured control gets moves even outside itself, and hover is left unchanged while it
      // holds the capture.
      IControl* target = FCaptured;
      if (target == nullptr) {
        target = ObjectAtPoint(FMousePos);
        const TWatched<TForm> self(this);
        const TWatched<TFwObject> targetAlive(target ? target->GetObject() : nullptr);
        SetHovered(target);
        if (!self || (target && !targetAlive)) return;
      }
      if (target == nullptr) return;
      const TPointF p = target->ScreenToLocal(FMousePos);
      target->MouseMove(ShiftFromSdl(Event.motion.state), p.X, p.Y);
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      TMouseButton button;
      if (!ButtonFromSdl(Event.button.button, button)) return;
      FMousePos = TPointF(float(Event.button.x), float(Event.button.y));
      // Any release ends a pending drag candidate.
      FDragCandidate = nullptr;
      if (FDragging) {
        // Other buttons are ignored during a drag; only the left release drops.
        if (button != mbLeft) return;
        const TWatched<TForm> self(this);
        EndDrag(true);
        if (self) SetHovered(ObjectAtPoint(FMousePos));
        return;
      }
      IControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint(FMousePos);
      IControl* pressed = FPressed;
      SetCaptured(nullptr);
      FPressed = nullptr;
      const TWatched<TForm> self(this);
      // The captured control was freed during the press: no MouseUp goes out, only a refreshed
      // hover.
      if (std::exchange(FCaptureFreed, false)) {
        SetHovered(ObjectAtPoint(FMousePos));
        return;
      }
      if (target == nullptr) {
        SetHovered(nullptr);
        return;
      }
      const TPointF p = target->ScreenToLocal(FMousePos);
      TShiftState shift = ShiftFromSdl(SDL_GetMouseState(nullptr, nullptr));
      if (std::exchange(FDoublePress, false)) shift.Include(ssDouble);
      // An OnMouseUp handler may free the control or the form.
      const TWatched<TFwObject> targetAlive(target->GetObject());
      target->MouseUp(button, shift, p.X, p.Y);
      if (!self) return;
      IControl* under = ObjectAtPoint(FMousePos);
      // A click needs the press and the release on the same control, with the pointer still over
      // it when the button comes up.
      if (targetAlive && pressed != nullptr && pressed == target && under == target) {
        target->MouseClick(button, shift, p.X, p.Y);
        if (!self) return;
        // If the click handler freed the target, the hit test is redone so hover does not point at
        // it.
        if (!targetAlive) under = ObjectAtPoint(FMousePos);
      }
      SetHovered(under);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // The wheel event carries no position, so the last known mouse position picks the target.
      IControl* target = ObjectAtPoint(FMousePos);
      if (target == nullptr) return;
      // Unhandled, the wheel goes on to the parents (a list scrolls when its item does not).
      const TShiftState shift = ShiftFromSdl(SDL_GetMouseState(nullptr, nullptr));
      bool handled = false;
      // An OnMouseWheel handler may free its control or the form.
      const TWatched<TForm> self(this);
      for (TFwObject* o = target->GetObject(); o != nullptr && !handled; o = o->GetParent()) {
        const TWatched<TFwObject> current(o);
        // Each wheel notch is passed on as 120 units.
        if (auto* control = dynamic_cast<IControl*>(o)) control->MouseWheel(shift, Event.wheel.y * 120, handled);
        if (!self || !current) break;
      }
      break;
    }
  }
}

void TForm::HandleEvent(const SDL_Event& Event) {
  if (Event.type == SDL_WINDOWEVENT) {
    switch (Event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        Close();
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESIZED: {
        // An OnResize handler may free the form.
        const TWatched<TForm> self(this);
        // TControl::SetBounds is used here so that a resize reported by the window is not sent
        // back to SDL; sizes below 1 become 1.
        TControl::SetBounds(FX, FY, float(std::max(1, Event.window.data1)), float(std::max(1, Event.window.data2)));
        if (self) FNeedsPaint = true;
        break;
      }
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SHOWN:
        FNeedsPaint = true;
        break;
      case SDL_WINDOWEVENT_LEAVE:
        // The pointer left the window: hover is cleared unless a capture or a drag still follows
        // the mouse.
        if (FCaptured == nullptr && !FDragging) SetHovered(nullptr);
        break;
    }
    return;
  }
  // Input to a form blocked by a modal form is dropped, but a release still ends any press or drag
  // begun earlier, so nothing is left captured.
  if (IsUserInput(Event.type) && !TakesInput()) {
    // The press began before the modal form came up: its end must not complete it later.
    if (Event.type == SDL_MOUSEBUTTONUP) {
      SetCaptured(nullptr);
      FPressed = nullptr;
      FCaptureFreed = false;
      FDragCandidate = nullptr;
      if (FDragging) EndDrag(false);
    }
    return;
  }
  if (Event.type == SDL_KEYDOWN || Event.type == SDL_KEYUP)
    HandleKey(Event);
  else
    HandleMouse(Event);
}

void TForm::HandleKey(const SDL_Event& Event) {
  const bool down = Event.type == SDL_KEYDOWN;
  uint16_t key = uint16_t(VirtualKeyFromSdl(Event.key.keysym.sym));
  char32_t keyChar = KeyCharFromSdl(Event.key.keysym.sym, Event.key.keysym.mod);
  // Keys that map to neither a virtual key nor a character are ignored.
  if (key == 0 && keyChar == 0) return;
  const TShiftState shift = ShiftFromKeymod(Event.key.keysym.mod);
  // A handler may free the focused control or the form.
  const TWatched<TForm> self(this);
  if (IControl* focused = FFocused) {
    // A handler that frees its control leaves the key to the form, as one that keeps it does:
    // only Key and KeyChar set to 0 take it.
    if (down)
      focused->KeyDown(key, keyChar, shift);
    else
      focused->KeyUp(key, keyChar, shift);
    if (!self || (key == 0 && keyChar == 0)) return;
  }
  if (down)
    KeyDown(key, keyChar, shift);
  else
    KeyUp(key, keyChar, shift);
}

// Example: modal form A runs with serial 3, and form B shown during that run has FShownUnderModal
// 3, so B takes input. Once A opens modal C with serial 4, C is the top and B is blocked until C
// ends.
bool TForm::TakesInput() const {
  const std::vector<TForm*>& stack = ModalStack();
  if (stack.empty()) return true;
  const TForm* top = stack.back();
  if (top == this) return true;
  // What the innermost modal form opens: the forms it owns, and those shown while it runs.
  for (const TPersistent* o = GetOwner(); o != nullptr; o = o->GetOwner())
    if (o == top) return true;
  return FShownUnderModal != 0 && FShownUnderModal == top->FModalSerial;
}

const std::vector<TForm*>& TForm::Forms() { return FormList(); }

// Walks a copy, because Free changes the list; the membership check skips forms already freed
// during this pass. With AFreeClosed false, forms marked for freeing are neither freed nor
// painted.
void TForm::PaintAll(bool AFreeClosed) {
  const std::vector<TForm*> forms = FormList();
  for (TForm* form : forms) {
    const auto& list = FormList();
    if (std::find(list.begin(), list.end(), form) == list.end()) continue;
    if (form->FFreeRequested) {
      if (!AFreeClosed) continue;
      Free(form);
      continue;
    }
    form->PaintIfNeeded();
  }
}

}  // namespace quorvel
