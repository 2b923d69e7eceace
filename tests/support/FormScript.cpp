/*
 * Builds SDL mouse, wheel, key and window-close events and pushes them onto SDL's queue, addressed
 * by the form's window ID, so the form receives them on a later message pass. TFormScript and
 * TStepsUntil each add a tick handler to the application when constructed and remove it when
 * destroyed. Each tick runs at most one step. PaintForm and PaintControl paint into a bitmap and
 * turn its top-down BGRA rows into bottom-up RGBA rows.
 */
#include "tests/support/FormScript.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Canvas.h"

namespace quorvel::testkit {

namespace {

// SDL_PushEvent returns 1 once the event is queued. Any other result records a non-fatal failure
// with SDL's error text, and the caller carries on.
void Push(SDL_Event AEvent) { EXPECT_EQ(SDL_PushEvent(&AEvent), 1) << SDL_GetError(); }

// Coordinates are rounded to the nearest pixel, so 10.5 becomes 11. The click count is fixed at 1,
// so these helpers never send the second press of a double click.
SDL_Event Button(TForm* AForm, bool ADown, const TPointF& P, int AButton = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = ADown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = AForm->GetWindow()->WindowID();
  e.button.button = uint8_t(AButton);
  e.button.state = ADown ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = int(std::lround(P.X));
  e.button.y = int(std::lround(P.Y));
  return e;
}

// AButtons is an SDL button mask such as SDL_BUTTON(1), not a button number; 0 means no button is
// held.
SDL_Event Motion(TForm* AForm, const TPointF& P, uint32_t AButtons) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = AForm->GetWindow()->WindowID();
  e.motion.state = AButtons;
  e.motion.x = int(std::lround(P.X));
  e.motion.y = int(std::lround(P.Y));
  return e;
}

}  // namespace

// Both events are queued together, down before up, so the form takes them in that order.
void ClickAt(TForm* AForm, const TPointF& APoint) {
  Push(Button(AForm, true, APoint));
  Push(Button(AForm, false, APoint));
}

void ClickOn(TControl* AControl) {
  TForm* form = AControl->GetParentForm();
  // ASSERT_NE leaves this void function on failure, so no click is queued for a control without a
  // form.
  ASSERT_NE(form, nullptr) << AControl->GetName() << " is on no form";
  const TRectF r = AControl->GetAbsoluteRect();
  // The centre is floored before lround: a rect from x 10 to 21 gives 15.5, floored to 15.
  ClickAt(form, TPointF(std::floor((r.Left + r.Right) / 2), std::floor((r.Top + r.Bottom) / 2)));
}

void MoveTo(TForm* AForm, const TPointF& APoint) { Push(Motion(AForm, APoint, 0)); }

// The pointer first moves to AFrom with no button held. Step i moves to fraction i/ASteps of the
// way, so the last motion lands exactly on ATo. With ASteps 4 from (0,0) to (8,0), the moves go to
// 2, 4, 6 and 8. With ASteps 0 or less, no motion is sent between the press and the release.
void DragOn(TForm* AForm, const TPointF& AFrom, const TPointF& ATo, int AButton, int ASteps) {
  Push(Motion(AForm, AFrom, 0));
  Push(Button(AForm, true, AFrom, AButton));
  for (int i = 1; i <= ASteps; ++i) {
    const float t = float(i) / float(ASteps);
    Push(Motion(AForm, TPointF(AFrom.X + (ATo.X - AFrom.X) * t, AFrom.Y + (ATo.Y - AFrom.Y) * t), SDL_BUTTON(AButton)));
  }
  Push(Button(AForm, false, ATo, AButton));
}

void WheelAt(TForm* AForm, const TPointF& APoint, int ANotches) {
  // The motion comes first, so the wheel event applies where the pointer now is.
  MoveTo(AForm, APoint);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = AForm->GetWindow()->WindowID();
  wheel.wheel.y = ANotches;
  Push(wheel);
}

void PressCloseBox(TForm* AForm) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = AForm->GetWindow()->WindowID();
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(e);
}

void PressKey(TForm* AForm, int32_t ASdlKey, uint16_t AModifiers) {
  for (const bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = AForm->GetWindow()->WindowID();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = ASdlKey;
    // Both the key code and the scancode derived from it are set. The modifiers go on the down
    // event and on the up event.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(ASdlKey);
    e.key.keysym.mod = AModifiers;
    Push(e);
  }
}

TFormScript::TFormScript(std::vector<std::function<void()>> ASteps) : FSteps(std::move(ASteps)) {
  // The lambda captures this, which is why copying is deleted. FNext advances before the step is
  // called, so a message pass run inside a step would find the following step. After the last step
  // the handler stays registered but does nothing until the destructor removes it.
  FHandle = GetApplication().AddTickHandler([this] {
    if (FNext < FSteps.size()) FSteps[FNext++]();
  });
}

TFormScript::~TFormScript() { GetApplication().RemoveTickHandler(FHandle); }

TStepsUntil::TStepsUntil(std::vector<TStep> ASteps, int64_t ATimeoutMs)
    : FSteps(std::move(ASteps)), FTimeoutMs(ATimeoutMs) {
  FHandle = GetApplication().AddTickHandler([this] { Pass(); });
}

TStepsUntil::~TStepsUntil() { GetApplication().RemoveTickHandler(FHandle); }

void TStepsUntil::Pass() {
  // A step's action may run message passes of its own: they do not step on.
  if (FRunning || Done()) return;
  const TStep& step = FSteps[FNext];
  if (step.Ready && !step.Ready()) {
    // The wait is timed from the end of the previous step, or from construction for the first
    // step.
    if (FStepWatch.GetElapsedMilliseconds() > FTimeoutMs) {
      ADD_FAILURE() << "step " << FNext << " waited more than " << FTimeoutMs << " ms";
      // Jumping FNext to the end makes Done true, so later passes do nothing.
      FNext = FSteps.size();
      GetApplication().Terminate();
    }
    return;
  }
  FRunning = true;
  if (step.Act) step.Act();
  FRunning = false;
  ++FNext;
  // The stopwatch restarts so that each step's wait is timed on its own.
  FStepWatch = TStopwatch::StartNew();
  if (Done()) GetApplication().Terminate();
}

namespace {

// BGRA rows top-down into RGBA rows bottom-up.
std::vector<TRGBA8> BottomUp(const TBitmap& ABitmap, bool AOpaque) {
  // Source row y goes to row h-1-y: with h 3, row 0 becomes row 2. Bytes B,G,R,A become R,G,B,A.
  // AOpaque forces alpha to 255.
  const int32_t w = ABitmap.GetWidth(), h = ABitmap.GetHeight();
  std::vector<TRGBA8> pixels(size_t(w) * size_t(h));
  const uint8_t* p = ABitmap.Pixels().data();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = p + (size_t(y) * size_t(w) + size_t(x)) * 4;
      pixels[size_t(h - 1 - y) * size_t(w) + size_t(x)] = TRGBA8{s[2], s[1], s[0], AOpaque ? uint8_t(255) : s[3]};
    }
  return pixels;
}

}  // namespace

std::vector<TRGBA8> PaintForm(TForm* AForm) {
  AForm->Show();
  AForm->PaintScene();
  TOwned<TBitmap> shot(New<TBitmap>());
  // If the read fails, the failure is recorded and the bitmap is converted anyway.
  EXPECT_TRUE(AForm->GetWindowCanvas()->ReadWindowPixels(shot.get()));
  return BottomUp(*shot, true);
}

std::vector<TRGBA8> PaintControl(TControl* AControl, TAlphaColor AFill) {
  // The size is rounded up, so a width of 10.2 gives 11 columns.
  const int32_t w = int32_t(std::ceil(AControl->GetWidth())), h = int32_t(std::ceil(AControl->GetHeight()));
  TOwned<TBitmap> bitmap(New<TBitmap>(w, h));
  TCanvas* canvas = bitmap->GetCanvas();
  // The fill is drawn only if BeginScene succeeds. PaintTo runs after EndScene, over that fill.
  // Alpha is kept.
  if (canvas->BeginScene()) {
    canvas->Clear(AFill);
    canvas->EndScene();
  }
  AControl->PaintTo(canvas, TRectF(0, 0, float(w), float(h)));
  return BottomUp(*bitmap, false);
}

}  // namespace quorvel::testkit
