#pragma once
// Driving forms as a user would, headless: synthetic mouse and window events go through the
// window system's queue to the form, and a script runs one step per message pass (inside a
// modal loop too). Also paints a control alone for a golden-image compare.
//
//   TFormScript script({[&] { ClickOn(dialog->GetOKButton()); }});
//   form->ShowModal();   // the step runs in the first pass, the click arrives in the next
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Control.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "tests/support/GLTestSupport.h"

namespace quorvel::testkit {

// A left click (button down, then up) at a point of the form's client area.
void ClickAt(TForm* AForm, const TPointF& APoint);
// A left click in the middle of a control (of the form it lives in).
void ClickOn(TControl* AControl);
// The mouse moves to the point, then the wheel turns ANotches (positive: away from the user).
void WheelAt(TForm* AForm, const TPointF& APoint, int ANotches);
// A drag with AButton held (SDL_BUTTON_LEFT, _RIGHT...): the mouse moves to AFrom, the button
// goes down, the mouse moves to ATo in ASteps even steps, the button comes up.
void DragOn(TForm* AForm, const TPointF& AFrom, const TPointF& ATo, int AButton, int ASteps = 4);
// The mouse moves to the point with no button held.
void MoveTo(TForm* AForm, const TPointF& APoint);
// The window's close box.
void PressCloseBox(TForm* AForm);
// A key (an SDL key code, SDLK_...) goes down and comes up again, with the modifiers given
// (SDL_Keymod) held.
void PressKey(TForm* AForm, int32_t ASdlKey, uint16_t AModifiers = 0);

// Runs the steps one per message pass of the application, from the next pass on; removes
// itself after the last step or when destroyed.
class TFormScript {
public:
  explicit TFormScript(std::vector<std::function<void()>> ASteps);
  ~TFormScript();
  TFormScript(const TFormScript&) = delete;
  TFormScript& operator=(const TFormScript&) = delete;
  bool Done() const { return FNext >= FSteps.size(); }

private:
  std::vector<std::function<void()>> FSteps;
  size_t FNext = 0;
  int32_t FHandle = 0;
};

// A program's run driven in steps: each step's action runs once its condition holds (checked
// once per message pass of the application, Run's own and nested ones alike); after the last
// step Run is ended. A step waiting longer than ATimeoutMs fails the test and ends Run.
class TStepsUntil {
public:
  struct TStep {
    std::function<bool()> Ready;  // empty: ready at once
    std::function<void()> Act;
  };
  explicit TStepsUntil(std::vector<TStep> ASteps, int64_t ATimeoutMs = 20000);
  ~TStepsUntil();
  TStepsUntil(const TStepsUntil&) = delete;
  TStepsUntil& operator=(const TStepsUntil&) = delete;
  bool Done() const { return FNext >= FSteps.size(); }

private:
  void Pass();
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  int64_t FTimeoutMs;
  TStopwatch FStepWatch = TStopwatch::StartNew();
  bool FRunning = false;
  int32_t FHandle = 0;
};

// The newest live form of class T, or null.
template <class T>
T* NewestForm() {
  const auto& forms = TForm::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it)
    if (auto* form = dynamic_cast<T*>(*it)) return form;
  return nullptr;
}

// The form painted now and read back from its window (shown first when hidden).
std::vector<TRGBA8> PaintForm(TForm* AForm);

// AControl (and its children) painted alone on AFill: RGBA rows bottom-up, as the golden
// compare takes them.
std::vector<TRGBA8> PaintControl(TControl* AControl, TAlphaColor AFill = TAlphaColor(0xFFF0F0F0));

// AForm written, freed and made again by CreateForm from what was written, as a program reads
// its saved form: the text becomes its class's form text (ATextOut gets it).
template <class T>
T* FormMadeAgainFromItsText(T* AForm, const std::string& AClassName, std::string* ATextOut = nullptr) {
  const std::string text = WriteComponentResource(AForm);
  Free(AForm);
  UnregisterFormResource(AClassName);
  RegisterFormResource(AClassName, text);
  T* form = nullptr;
  Application->CreateForm(form);
  if (ATextOut) *ATextOut = text;
  return form;
}

}  // namespace quorvel::testkit
