/*
 * Implements the standard text controls and registers their classes when the "Fw.StdCtrls" unit
 * starts. TTextControl holds the text and font state, and its setters call Repaint when what is
 * shown changes. PaintText draws in the control's font size and puts the canvas's own size back
 * afterwards. Each descendant's Paint combines PaintBox frames with PaintText. The button, check
 * box and memo hold a TWatched guard across the inherited call, because a handler there may free
 * the control, and they stop if it is gone; TMemo keeps its text as a string list plus a clamped
 * first visible line.
 */
#include "framework/gui/StdCtrls.h"

#include <algorithm>
#include <cmath>

#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

// FinStdCtrlsUnit below unregisters exactly this list, so a class added here must be added there
// too.
void InitStdCtrlsUnit() {
  RegisterClasses({TTextControl::StaticClass(), TLabel::StaticClass(), TButton::StaticClass(), TCheckBox::StaticClass(),
                   TGroupBox::StaticClass(), TEdit::StaticClass(), TMemo::StaticClass()});
}
void FinStdCtrlsUnit() {
  UnRegisterClasses({TTextControl::StaticClass(), TLabel::StaticClass(), TButton::StaticClass(),
                     TCheckBox::StaticClass(), TGroupBox::StaticClass(), TEdit::StaticClass(), TMemo::StaticClass()});
}
// Ties the init and fin functions to the unit "Fw.StdCtrls"; the inner list names "Fw.Controls"
// and "Fw.Forms" alongside it.
const TUnitRegistration StdCtrlsUnit{{"Fw.StdCtrls", {"Fw.Controls", "Fw.Forms"}, &InitStdCtrlsUnit, &FinStdCtrlsUnit}};

}  // namespace

// The fill comes first and the stroke second, so the outline lies over the fill's edge instead of
// being covered by it.
void PaintBox(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AFill) {
  ACanvas->FillRect(ARect, AFill);
  ACanvas->Stroke().Color = ControlColors::Frame;
  ACanvas->Stroke().Thickness = 1;
  // Half-pixel inset: a one-pixel line centred on the edge would fall half outside.
  ACanvas->DrawRect(TRectF(ARect.Left + 0.5f, ARect.Top + 0.5f, ARect.Right - 0.5f, ARect.Bottom - 0.5f), 0, 0,
                    AllCorners(), 1);
}

// ---- TTextControl --------------------------------------------------------------------------

FW_CLASS_IMPL(TTextControl, "Fw.StdCtrls")
void TTextControl::Register(ClassBuilder<TTextControl>& b) {
  PublishControlSurface(b);
  // The text properties are published once here; descendants register only their own extras, such
  // as ModalResult, IsChecked or ReadOnly.
  b.Prop("Text", &Self::GetText, &Self::SetText)
      .Prop("FontSize", &Self::GetFontSize, &Self::SetFontSize)
      .Prop("FontFamily", &Self::GetFontFamily, &Self::SetFontFamily)
      .Prop("TextAlign", &Self::GetTextAlign, &Self::SetTextAlign)
      .Prop("VertTextAlign", &Self::GetVertTextAlign, &Self::SetVertTextAlign)
      .Prop("WordWrap", &Self::GetWordWrap, &Self::SetWordWrap);
}

TTextControl::TTextControl(TComponent* AOwner) : TControl(AOwner) {}

// Equal text is ignored, so setting the same string does not repaint; TMemo overrides this and
// passes in the joined lines.
void TTextControl::SetText(const std::string& Value) {
  if (Value == FText) return;
  FText = Value;
  Repaint();
}

void TTextControl::SetFontSize(float Value) {
  // A non-finite size (NaN, infinity) falls back to 12, and anything else is clamped to 1..512, so
  // 0.5 becomes 1 and 1000 becomes 512; the equality test runs on the adjusted value, so 1000
  // while already at 512 repaints nothing.
  Value = std::isfinite(Value) ? std::clamp(Value, 1.0f, 512.0f) : 12.0f;
  if (Value == FFontSize) return;
  FFontSize = Value;
  Repaint();
}

// Unlike SetText and SetFontSize, this setter and the two after it repaint even when the value is
// unchanged.
void TTextControl::SetTextAlign(TTextAlign Value) {
  FTextAlign = Value;
  Repaint();
}

void TTextControl::SetVertTextAlign(TTextAlign Value) {
  FVertTextAlign = Value;
  Repaint();
}

void TTextControl::SetWordWrap(bool Value) {
  FWordWrap = Value;
  Repaint();
}

void TTextControl::PaintText(const TRectF& ARect, const std::string& AText, TAlphaColor AColor, TTextAlign AAlign,
                             TTextAlign AVertAlign, bool AWordWrap) {
  TCanvas* canvas = GetCanvas();
  if (canvas == nullptr) return;
  // The canvas font size is swapped in and restored afterwards, so the next drawing on the same
  // canvas keeps its size; the Fill colour set here is not restored.
  const float previous = canvas->GetFontSize();
  canvas->SetFontSize(FFontSize);
  canvas->Fill().Color = AColor;
  canvas->FillText(ARect, AText, AWordWrap, GetAbsoluteOpacity(), {}, AAlign, AVertAlign);
  canvas->SetFontSize(previous);
}

// ---- TLabel --------------------------------------------------------------------------------

FW_CLASS_NO_MEMBERS(TLabel)
FW_CLASS_IMPL(TLabel, "Fw.StdCtrls")

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner) {
  SetHitTest(false);
  // Each control gives itself its class's default size at construction, at position 0,0.
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

// A label draws no frame or background, only its text over whatever lies beneath.
void TLabel::Paint() { PaintText(GetLocalRect(), ControlColors::Text); }

// ---- TButton -------------------------------------------------------------------------------

FW_CLASS_IMPL(TButton, "Fw.StdCtrls")
void TButton::Register(ClassBuilder<TButton>& b) {
  b.Prop("ModalResult", &Self::GetModalResult, &Self::SetModalResult);
}

TButton::TButton(TComponent* AOwner) : TTextControl(AOwner) {
  // Only the horizontal alignment changes; vertical alignment is already Center by default, so the
  // caption sits in the middle of the button.
  SetTextAlign(TTextAlign::Center);
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

void TButton::Click() {
  // An OnClick handler may free the button, or its form and the button with it.
  const TWatched<TButton> self(this);
  TTextControl::Click();
  // If the handler freed the button, self is null and no member is touched again; with mrNone the
  // form is left alone, and a button with no parent form goes no further.
  if (!self || FModalResult == mrNone) return;
  if (TForm* form = GetParentForm()) form->SetModalResult(FModalResult);
}

void TButton::Paint() {
  // The face and frame are painted first and the caption over them.
  PaintBox(GetCanvas(), GetLocalRect(), ControlColors::Face);
  PaintText(GetLocalRect(), ControlColors::Text);
}

// ---- TCheckBox -----------------------------------------------------------------------------

FW_CLASS_IMPL(TCheckBox, "Fw.StdCtrls")
void TCheckBox::Register(ClassBuilder<TCheckBox>& b) {
  b.Prop("IsChecked", &Self::GetIsChecked, &Self::SetIsChecked).Prop("OnChange", &Self::GetOnChange, &Self::SetOnChange);
}

TCheckBox::TCheckBox(TComponent* AOwner) : TTextControl(AOwner) { DoSetBounds(0, 0, DefaultWidth, DefaultHeight); }

void TCheckBox::SetIsChecked(bool Value) {
  if (Value == FIsChecked) return;
  FIsChecked = Value;
  Repaint();
  // Runs last, after the new state is stored and the repaint requested, so a handler reading
  // IsChecked sees the new value; setting the current value fires nothing.
  OnChange(this);
}

void TCheckBox::Click() {
  // An OnChange handler may free the check box or its form.
  const TWatched<TCheckBox> self(this);
  // The toggle comes before the inherited Click, so an OnClick handler already sees the new
  // IsChecked; if OnChange freed the check box, OnClick is skipped.
  SetIsChecked(!FIsChecked);
  if (self) TTextControl::Click();
}

void TCheckBox::Paint() {
  TCanvas* canvas = GetCanvas();
  // The box is centred vertically on whole pixels: a height of 19 with BoxSize 16 gives round(1.5)
  // = 2, so the top is 2.
  const float top = std::round((GetHeight() - BoxSize) / 2);
  const TRectF box(0, top, BoxSize, top + BoxSize);
  PaintBox(canvas, box, ControlColors::Window);
  // The tick is a filled square inset 4 on each side, which is 8 by 8 for BoxSize 16.
  if (FIsChecked) canvas->FillRect(TRectF(box.Left + 4, box.Top + 4, box.Right - 4, box.Bottom - 4), ControlColors::Text);
  // The text starts 6 past the box, at 22 for BoxSize 16, and runs to the right edge.
  PaintText(TRectF(BoxSize + 6, 0, GetWidth(), GetHeight()), ControlColors::Text);
}

// ---- TGroupBox -----------------------------------------------------------------------------

FW_CLASS_NO_MEMBERS(TGroupBox)
FW_CLASS_IMPL(TGroupBox, "Fw.StdCtrls")

TGroupBox::TGroupBox(TComponent* AOwner) : TTextControl(AOwner) {
  // Group box captions default to size 11 rather than the 12 used by the other controls.
  SetFontSize(11);
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

TRectF TGroupBox::GetContentRect() const {
  TRectF r = TTextControl::GetContentRect();
  // Moves the content top down by CaptionBand (4), but never by more than the height and never
  // past Bottom, so the rectangle cannot turn inside out: a 2-high box moves Top by only 2.
  r.Top = std::min(r.Bottom, r.Top + std::min(CaptionBand, GetHeight()));
  return r;
}

void TGroupBox::Paint() {
  TCanvas* canvas = GetCanvas();
  // The frame's top edge runs at half the font size, rounded: 6 for size 11 (round of 5.5), so it
  // passes near the middle of the caption band.
  const float line = std::round(GetFontSize() / 2);
  canvas->Stroke().Color = ControlColors::Frame;
  canvas->Stroke().Thickness = 1;
  canvas->DrawRect(TRectF(0.5f, line + 0.5f, GetWidth() - 0.5f, GetHeight() - 0.5f), 0, 0, AllCorners(), 1);
  // Without text the frame is left unbroken.
  if (GetText().empty()) return;
  // The caption interrupts the top edge.
  TForm* form = GetParentForm();
  // The caption band is filled in the form's fill colour so it hides the frame line beneath it;
  // outside a form the window colour is used.
  const TAlphaColor back = form != nullptr ? form->GetFill() : ControlColors::Window;
  float width = 0;
  {
    // TextExtent measures in the canvas's current font size, so the control's size is set for the
    // measurement and the old size put back.
    const float previous = canvas->GetFontSize();
    canvas->SetFontSize(GetFontSize());
    width = std::ceil(canvas->TextExtent(GetText()).Width);
    canvas->SetFontSize(previous);
  }
  // The band starts 8 in, is the text width plus 6 wide (capped at the control's width) and 1.2
  // times the font size high: text 40 wide at size 11 gives 8..54 by 0..13.
  const TRectF caption(8, 0, std::min(GetWidth(), 8 + width + 6), std::round(GetFontSize() * 1.2f));
  canvas->FillRect(caption, back);
  // Drawn 3 in from the band's left, centred vertically and unwrapped, whatever the control's own
  // alignment and WordWrap settings are.
  PaintText(TRectF(caption.Left + 3, caption.Top, caption.Right, caption.Bottom), GetText(), ControlColors::Text,
            TTextAlign::Leading, TTextAlign::Center, false);
}

// ---- TEdit ---------------------------------------------------------------------------------

FW_CLASS_IMPL(TEdit, "Fw.StdCtrls")
void TEdit::Register(ClassBuilder<TEdit>& b) { b.Prop("ReadOnly", &Self::GetReadOnly, &Self::SetReadOnly); }

TEdit::TEdit(TComponent* AOwner) : TTextControl(AOwner) { DoSetBounds(0, 0, DefaultWidth, DefaultHeight); }

void TEdit::Paint() {
  PaintBox(GetCanvas(), GetLocalRect(), ControlColors::Window);
  // The text is inset 4 from each side and 1 from the top and bottom, so it stays clear of the
  // frame.
  PaintText(TRectF(4, 1, GetWidth() - 4, GetHeight() - 1), ControlColors::Text);
}

// ---- TMemo ---------------------------------------------------------------------------------

FW_CLASS_IMPL(TMemo, "Fw.StdCtrls")
void TMemo::Register(ClassBuilder<TMemo>& b) {
  b.Prop("Lines", &Self::GetLines).Prop("ReadOnly", &Self::GetReadOnly, &Self::SetReadOnly);
}

TMemo::TMemo(TComponent* AOwner) : TTextControl(AOwner) {
  // The list exists from construction on, and every memo method reads FLines without a null check.
  FLines.reset(New<TStringList>());
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

void TMemo::SetText(const std::string& Value) {
  FLines->SetText(Value);
  // The stored text is read back from the list, so Text becomes the lines joined as the list
  // writes them, not the string given.
  TTextControl::SetText(FLines->GetText());
  // A shorter text can leave the old first line past the end, so it is clamped again.
  SetFirstVisibleLine(FFirstLine);
  // Repaints even when the joined text was unchanged and the base setter skipped its own repaint.
  Repaint();
}

void TMemo::Append(const std::string& ALine) {
  FLines->Add(ALine);
  TTextControl::SetText(FLines->GetText());
  // Asking for the line count as the first line is clamped to the last full page, which brings the
  // new line into view: 10 lines with 5 visible gives 5.
  SetFirstVisibleLine(FLines->Count());
  Repaint();
}

// 1.17 times the font size, rounded up: 15 for size 12 (from 14.04).
float TMemo::GetLineHeight() const { return std::ceil(GetFontSize() * 1.17f); }

int32_t TMemo::GetVisibleLineCount() const {
  // Whole lines between the paddings, at least 1: a height of 100, padding 3 and line height 15
  // give floor(94 / 15) = 6.
  return std::max(1, int32_t(std::floor((GetHeight() - 2 * Padding) / GetLineHeight())));
}

void TMemo::SetFirstVisibleLine(int32_t Value) {
  // The highest first line still shows a full page: 20 lines with 6 visible gives 14, and fewer
  // lines than fit gives 0.
  const int32_t last = std::max(0, FLines->Count() - GetVisibleLineCount());
  Value = std::clamp(Value, 0, last);
  if (Value == FFirstLine) return;
  FFirstLine = Value;
  Repaint();
}

void TMemo::MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) {
  // The program's handler first: one that handles the wheel (or frees the memo) keeps the lines.
  const TWatched<TMemo> self(this);
  TTextControl::MouseWheel(Shift, WheelDelta, Handled);
  if (!self || Handled) return;
  // A notch is 120; up (positive) shows earlier lines.
  const int32_t notches = WheelDelta / 120;
  // A partial notch leaves Handled as it was.
  if (notches == 0) return;
  SetFirstVisibleLine(FFirstLine - notches * WheelLines);
  Handled = true;
}

void TMemo::Resize() {
  // An OnResize handler may free the memo or its form.
  const TWatched<TMemo> self(this);
  TTextControl::Resize();
  // A new height changes the visible line count, so the first line is clamped again.
  if (self) SetFirstVisibleLine(FFirstLine);
}

void TMemo::Paint() {
  PaintBox(GetCanvas(), GetLocalRect(), ControlColors::Window);
  const float lineHeight = GetLineHeight();
  // One line more than fits is painted so a partly visible last line still shows, but never more
  // than the lines left after FFirstLine.
  const int32_t count = std::min(FLines->Count() - FFirstLine, GetVisibleLineCount() + 1);
  for (int32_t i = 0; i < count; ++i) {
    const float top = Padding + float(i) * lineHeight;
    // The last line is clipped at the bottom padding, and a line that would start at or below it
    // ends the loop.
    const float bottom = std::min(top + lineHeight, GetHeight() - Padding);
    if (bottom <= top) break;
    PaintText(TRectF(Padding + 1, top, GetWidth() - Padding, bottom), FLines->Get(FFirstLine + i), ControlColors::Text,
              TTextAlign::Leading, TTextAlign::Leading, false);
  }
}

}  // namespace quorvel
