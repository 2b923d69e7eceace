/*
 * Implements TListBox, TComboBox and the combo's dropped list, TComboListPopup, and registers all
 * three classes in the unit Fw.ListBox. Both controls keep a string list, a selected index (-1 for
 * none) and a validated item height, and PaintRows draws the rows for the list box and for the
 * popup. The combo makes its popup on the first DropDown, puts it in the parent form stretched
 * over the contents, and detaches it in CloseDropDown. The popup maps clicks back to items through
 * the combo's GetDropDownRect. OnChange and OnClick handlers may free the control, so the code
 * watches it with TWatched and stops once it is gone.
 */
#include "framework/gui/ListBox.h"

#include <algorithm>
#include <cmath>

#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

void InitListBoxUnit() {
  RegisterClasses({TListBox::StaticClass(), TComboBox::StaticClass(), TComboListPopup::StaticClass()});
}
void FinListBoxUnit() {
  UnRegisterClasses({TListBox::StaticClass(), TComboBox::StaticClass(), TComboListPopup::StaticClass()});
}
// The unit names Fw.StdCtrls as its dependency and pairs registration of the three classes with
// their unregistration.
const TUnitRegistration ListBoxUnit{{"Fw.ListBox", {"Fw.StdCtrls"}, &InitListBoxUnit, &FinListBoxUnit}};

// Finite heights of at least 1 are kept and capped at 4096; NaN, infinities and anything below 1
// give Fallback. For example, 0.5 gives Fallback and 10000 gives 4096.
float ValidItemHeight(float Value, float Fallback) {
  return std::isfinite(Value) && Value >= 1 ? std::min(Value, 4096.0f) : Fallback;
}

// Rows of AItems from AFirst, each AItemHeight high, inside ARect; ASelected highlighted.
void PaintRows(TCanvas* ACanvas, const TRectF& ARect, const TStrings& AItems, int32_t AFirst,
               float AItemHeight, int32_t ASelected,
               const std::function<void(const TRectF&, const std::string&, TAlphaColor)>& AText) {
  PaintBox(ACanvas, ARect, ControlColors::Window);
  for (int32_t i = AFirst; i < AItems.Count(); ++i) {
    // Rows start one pixel inside the border. With Top 0, AFirst 3 and height 22, item 5 starts at
    // 1 + 2 * 22 = 45.
    const float top = ARect.Top + 1 + float(i - AFirst) * AItemHeight;
    // Drawing stops at the first row starting at or below the inner bottom; the last drawn row is
    // cut short by the min on the next line.
    if (top >= ARect.Bottom - 1) break;
    const TRectF row(ARect.Left + 1, top, ARect.Right - 1, std::min(top + AItemHeight, ARect.Bottom - 1));
    const bool selected = i == ASelected;
    if (selected) ACanvas->FillRect(row, ControlColors::Selection);
    AText(TRectF(row.Left + 4, row.Top, row.Right - 2, row.Bottom), AItems.Get(i),
          selected ? ControlColors::SelectionText : ControlColors::Text);
  }
}

}  // namespace

// ---- TListBox ------------------------------------------------------------------------------

FW_CLASS_IMPL(TListBox, "Fw.ListBox")
void TListBox::Register(ClassBuilder<TListBox>& b) {
  b.Prop("Items", &Self::GetItems)
      .Prop("ItemIndex", &Self::GetItemIndex, &Self::SetItemIndex)
      .Prop("ItemHeight", &Self::GetItemHeight, &Self::SetItemHeight)
      .Prop("OnChange", &Self::GetOnChange, &Self::SetOnChange);
}

TListBox::TListBox(TComponent* AOwner) : TTextControl(AOwner) {
  FItems.reset(New<TStringList>());
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

// Items changed directly can leave FItemIndex past the end; such an index reads as -1 here.
int32_t TListBox::GetItemIndex() const { return FItemIndex < FItems->Count() ? FItemIndex : -1; }

void TListBox::SetItemIndex(int32_t Value) {
  if (Value < 0 || Value >= FItems->Count()) Value = -1;
  // OnChange runs only when the index actually changes.
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  Repaint();
  OnChange(this);
}

void TListBox::SetItemHeight(float Value) {
  FItemHeight = ValidItemHeight(Value, DefaultItemHeight);
  Repaint();
}

// The number of whole rows inside the 1-pixel border, at least 1. For example, height 200 and item
// height 22 give floor(198 / 22) = 9.
int32_t TListBox::VisibleRows() const { return std::max(1, int32_t(std::floor((GetHeight() - 2) / FItemHeight))); }

void TListBox::SetFirstVisibleItem(int32_t Value) {
  // The list can't scroll past the last full page: 20 items with 9 visible rows allow 0..11, and a
  // list shorter than a page stays at 0.
  Value = std::clamp(Value, 0, std::max(0, FItems->Count() - VisibleRows()));
  if (Value == FFirstItem) return;
  FFirstItem = Value;
  Repaint();
}

int32_t TListBox::ItemAtPoint(float X, float Y) const {
  // Points on the border or outside give -1, and so does NaN, since every comparison with it
  // fails.
  if (!(X >= 1 && X < GetWidth() - 1 && Y >= 1 && Y < GetHeight() - 1)) return -1;
  // For example, with Y 50, item height 22 and first row 3, the item is 3 + floor(49 / 22) = 5.
  const int32_t index = FFirstItem + int32_t(std::floor((Y - 1) / FItemHeight));
  return index < FItems->Count() ? index : -1;
}

void TListBox::DeleteItem(int32_t Index) {
  if (Index < 0 || Index >= FItems->Count()) return;
  // The selection is read before the delete because GetItemIndex compares against the count.
  const int32_t selected = GetItemIndex();
  FItems->Delete(Index);
  if (selected == Index) {
    FItemIndex = -1;
    // An OnChange handler may free the list or its form.
    const TWatched<TListBox> self(this);
    OnChange(this);
    if (!self) return;
  } else if (selected > Index) {
    // A selection after the deleted item moves down one so it stays on the same item; OnChange
    // does not run because the chosen item is unchanged.
    FItemIndex = selected - 1;
  }
  // Clamps the first row again now that there is one item fewer.
  SetFirstVisibleItem(FFirstItem);
  Repaint();
}

void TListBox::MouseClick(TMouseButton Button, TShiftState Shift, float X, float Y) {
  if (Button == mbLeft) {
    const int32_t index = ItemAtPoint(X, Y);
    // An OnChange handler may free the list or its form.
    const TWatched<TListBox> self(this);
    // A click on the border or below the last item leaves the selection alone. The base MouseClick
    // runs after the selection, so its handlers see the new index.
    if (index >= 0) SetItemIndex(index);
    if (!self) return;
  }
  TTextControl::MouseClick(Button, Shift, X, Y);
}

void TListBox::MouseWheel(TShiftState Shift, int32_t WheelDelta, bool& Handled) {
  // The program's handler first: one that handles the wheel (or frees the list) keeps the rows.
  const TWatched<TListBox> self(this);
  TTextControl::MouseWheel(Shift, WheelDelta, Handled);
  if (!self || Handled) return;
  // Integer division: a delta under 120 in size scrolls nothing and leaves the wheel unhandled. A
  // delta of 240 moves the first row up by 2.
  const int32_t notches = WheelDelta / 120;
  if (notches == 0) return;
  SetFirstVisibleItem(FFirstItem - notches);
  Handled = true;
}

void TListBox::Paint() {
  PaintRows(GetCanvas(), GetLocalRect(), *FItems, FFirstItem, FItemHeight, GetItemIndex(),
            [this](const TRectF& r, const std::string& t, TAlphaColor c) {
              PaintText(r, t, c, TTextAlign::Leading, TTextAlign::Center, false);
            });
}

// ---- TComboBox -----------------------------------------------------------------------------

FW_CLASS_IMPL(TComboBox, "Fw.ListBox")
void TComboBox::Register(ClassBuilder<TComboBox>& b) {
  b.Prop("Items", &Self::GetItems)
      .Prop("ItemIndex", &Self::GetItemIndex, &Self::SetItemIndex)
      .Prop("ItemHeight", &Self::GetItemHeight, &Self::SetItemHeight)
      .Prop("OnChange", &Self::GetOnChange, &Self::SetOnChange);
}

TComboBox::TComboBox(TComponent* AOwner) : TTextControl(AOwner) {
  FItems.reset(New<TStringList>());
  DoSetBounds(0, 0, DefaultWidth, DefaultHeight);
}

int32_t TComboBox::GetItemIndex() const { return FItemIndex < FItems->Count() ? FItemIndex : -1; }

void TComboBox::SetItemIndex(int32_t Value) {
  if (Value < 0 || Value >= FItems->Count()) Value = -1;
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  Repaint();
  OnChange(this);
}

std::string TComboBox::GetSelected() const {
  const int32_t index = GetItemIndex();
  return index >= 0 ? FItems->Get(index) : std::string();
}

void TComboBox::SetItemHeight(float Value) {
  FItemHeight = ValidItemHeight(Value, DefaultItemHeight);
  Repaint();
}

// The height counts at least one row plus 2 for the border. Without a form, formHeight is set so
// the list always goes below. For example, a box spanning 300..322 with 5 items of 22 gives height
// 112; in a form 400 high, 434 > 400 and 188 >= 0, so the list spans 188..300.
TRectF TComboBox::GetDropDownRect() const {
  const TRectF box = GetAbsoluteRect();
  const float height = float(std::max(1, FItems->Count())) * FItemHeight + 2;
  const TForm* form = GetParentForm();
  const float formHeight = form != nullptr ? form->GetHeight() : box.Bottom + height;
  if (box.Bottom + height > formHeight && box.Top - height >= 0)
    return TRectF(box.Left, box.Top - height, box.Right, box.Top);
  return TRectF(box.Left, box.Bottom, box.Right, box.Bottom + height);
}

// The list counts as dropped only while the popup exists and has a parent.
bool TComboBox::GetDroppedDown() const { return FPopup != nullptr && FPopup->GetParent() != nullptr; }

void TComboBox::DropDown() {
  TForm* form = GetParentForm();
  if (form == nullptr || GetDroppedDown()) return;
  if (FPopup == nullptr) {
    // The combo owns the popup, and the free notification lets Notification clear FPopup when the
    // popup is freed.
    FPopup = New<TComboListPopup>(this, this);
    FPopup->FreeNotification(this);
  }
  FPopup->SetAlign(TAlignLayout::None);
  form->AddObject(FPopup);
  // Contents alignment is set only after the popup is in the form, so it stretches over the form.
  FPopup->SetAlign(TAlignLayout::Contents);
  FPopup->Repaint();
}

void TComboBox::CloseDropDown() {
  if (!GetDroppedDown()) return;
  // Asks for a repaint while the popup is still in the form, then detaches it; the popup is kept
  // for the next DropDown.
  FPopup->Repaint();
  FPopup->SetParent(nullptr);
}

void TComboBox::Click() {
  // An OnClick handler may free the box or its form.
  const TWatched<TComboBox> self(this);
  TTextControl::Click();
  // The list drops only if the click handler did not free the box.
  if (self) DropDown();
}

void TComboBox::Notification(TComponent* AComponent, TOperation Operation) {
  TTextControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopup) FPopup = nullptr;
}

void TComboBox::Paint() {
  TCanvas* canvas = GetCanvas();
  PaintBox(canvas, GetLocalRect(), ControlColors::Window);
  // The arrow area is as wide as the box is high, at most 20 pixels; the text gets the rest.
  const float arrow = std::min(GetHeight(), 20.0f);
  PaintText(TRectF(4, 1, GetWidth() - arrow - 2, GetHeight() - 1), GetSelected(), ControlColors::Text,
            TTextAlign::Leading, TTextAlign::Center, false);
  // The drop arrow: a small downward wedge made of shrinking rows.
  const float cx = std::round(GetWidth() - arrow / 2);
  const float cy = std::round(GetHeight() / 2) - 2;
  // Four rows 8, 6, 4 and 2 pixels wide, centred on cx, make the wedge.
  for (int i = 0; i < 4; ++i)
    canvas->FillRect(TRectF(cx - 4 + float(i), cy + float(i), cx + 4 - float(i), cy + float(i) + 1), ControlColors::Text);
}

// ---- TComboListPopup ----------------------------------------------------------------------

FW_CLASS_NO_MEMBERS(TComboListPopup)
FW_CLASS_IMPL(TComboListPopup, "Fw.ListBox")

TComboListPopup::TComboListPopup(TComponent* AOwner, TComboBox* ACombo) : TControl(AOwner), FCombo(ACombo) {
  SetStored(false);
}

void TComboListPopup::MouseClick(TMouseButton Button, TShiftState, float X, float Y) {
  if (Button != mbLeft) return;
  // The box's OnChange handler may free the box (and this list, which it owns) or its form.
  const TWatched<TComboBox> combo(FCombo);
  // The list rectangle is in form coordinates, so the click is converted to absolute coordinates
  // to compare with it.
  const TRectF list = combo->GetDropDownRect();
  const TPointF p = LocalToAbsolute(TPointF(X, Y));
  if (p.X >= list.Left && p.X < list.Right && p.Y >= list.Top + 1 && p.Y < list.Bottom - 1) {
    // The rows sit one pixel below the list's top. For example, with a list top of 322 and item
    // height 22, a click at 370 gives floor(47 / 22) = 2.
    const int32_t index = int32_t(std::floor((p.Y - list.Top - 1) / combo->GetItemHeight()));
    if (index < combo->GetCount()) combo->SetItemIndex(index);
  }
  // Any click closes the list, outside the rows too, unless the combo's handler freed it.
  if (combo) combo->CloseDropDown();
}

void TComboListPopup::Paint() {
  TRectF list = FCombo->GetDropDownRect();
  const TPointF origin = GetAbsolutePosition();
  // Moves the rectangle from form coordinates into the popup's own coordinates.
  list = TRectF(list.Left - origin.X, list.Top - origin.Y, list.Right - origin.X, list.Bottom - origin.Y);
  // The popup always draws every item from the first, in the combo's item height.
  PaintRows(GetCanvas(), list, *FCombo->GetItems(), 0, FCombo->GetItemHeight(), FCombo->GetItemIndex(),
            [this](const TRectF& r, const std::string& t, TAlphaColor c) {
              TCanvas* canvas = GetCanvas();
              // Text is drawn in the combo's font size, and the canvas gets its previous size back
              // afterwards.
              const float previous = canvas->GetFontSize();
              canvas->SetFontSize(FCombo->GetFontSize());
              canvas->Fill().Color = c;
              canvas->FillText(r, t, false, 1, {}, TTextAlign::Leading, TTextAlign::Center);
              canvas->SetFontSize(previous);
            });
}

}  // namespace quorvel
