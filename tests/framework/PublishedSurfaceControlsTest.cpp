// The published surface of the framework's 2D controls and forms: each republishes the control
// surface the viewport republishes, and has the properties the engine's dialogs set (text, font,
// alignment, check state, items and selection, read-only, modal result, caption, border) with
// the value a new control has. The check finds the classes from the registry; a form that sets
// every simple property of every control away from its default reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "tests/support/ControlSurfaceRow.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_controls {

using testkit::TSurfaceTable;

const char* const kOwn = "the framework's own, beside what the engine's windows set";

TSurfaceTable Table() {
  const testkit::TSurfaceRow& surface = testkit::ControlSurfaceRow();
  TSurfaceTable t;
  t.Rows = {
      surface,
      {"TControl",
       {},
       {{"Align", "None"},
        {"Position", "X=0 Y=0"},
        {"Size", nullptr},
        {"Margins", "Left=0 Top=0 Right=0 Bottom=0"},
        {"Width", nullptr},
        {"Height", nullptr},
        {"Visible", "True"},
        {"Enabled", "True"},
        {"HitTest", "True"},
        {"Locked", "False"},
        {"Opacity", "1"},
        {"OnResize", nullptr},
        {"OnClick", nullptr},
        {"OnMouseDown", nullptr},
        {"OnMouseMove", nullptr},
        {"OnMouseUp", nullptr},
        {"OnMouseWheel", nullptr},
        {"OnKeyDown", nullptr},
        {"OnKeyUp", nullptr}}},
      {"TTextControl",
       {surface.Class},
       {{"Text", ""}, {"FontSize", "12"}, {"FontFamily", ""}, {"TextAlign", nullptr}, {"VertTextAlign", nullptr}},
       {{"WordWrap", kOwn}}},
      {"TLabel", {"TTextControl"}, {{"HitTest", "False"}}},  // a label takes no mouse
      {"TButton", {"TTextControl"}, {{"ModalResult", "0"}}},
      {"TCheckBox", {"TTextControl"}, {{"IsChecked", "False"}, {"OnChange", nullptr}}},
      {"TGroupBox", {"TTextControl"}, {{"FontSize", "11"}}},
      {"TEdit", {"TTextControl"}, {{"ReadOnly", "False"}}},
      {"TMemo", {"TTextControl"}, {{"ReadOnly", "False"}, {"Lines", nullptr}}},
      {"TListBox", {"TTextControl"}, {{"Items", nullptr}, {"ItemIndex", "-1"}, {"OnChange", nullptr}}, {{"ItemHeight", kOwn}}},
      {"TComboBox", {"TTextControl"}, {{"Items", nullptr}, {"ItemIndex", "-1"}, {"OnChange", nullptr}}, {{"ItemHeight", kOwn}}},
      {"TForm",
       {"TControl"},
       {{"Caption", ""},
        {"Visible", "False"},  // until shown
        {"Position", "DefaultPosOnly"},
        {"BorderStyle", "Sizeable"},
        {"BorderIcons", "[biSystemMenu,biMinimize,biMaximize]"},
        {"ClientWidth", "640"},
        {"ClientHeight", "480"},
        {"OnCreate", nullptr},
        {"OnDestroy", nullptr}},
       {{"Left", kOwn}, {"Top", kOwn}, {"FormFactor", kOwn}, {"DesignerMasterStyle", kOwn}, {"Fill", kOwn}}},
  };
  const char* const part = "a control's sub-object: the rows read it as Name=value pairs";
  t.NotTabled = {{"TComboListPopup", "the combo box's drop-down, made by it"},
                 {"TPosition", part},
                 {"TControlSize", part},
                 {"TBounds", part},
                 {"TFormFactor", part}};
  const char* const index = "an index into the items: a new list has none to choose";
  t.Kept = {{"TListBox.ItemIndex", index},
            {"TComboBox.ItemIndex", index},
            {"TControl.Align", "lays the control out: its place and size then follow from its parent's"}};
  t.Covers = [](const TClass* AClass) {
    const std::string& unit = AClass->UnitName();
    return unit == "Fw.Controls" || unit == "Fw.StdCtrls" || unit == "Fw.ListBox" || unit == "Fw.Forms";
  };
  t.Make = [](const TClass* AClass, TComponent* AOwner) { return AClass->CreateAs<TComponent>(AOwner); };
  return t;
}

TEST(PublishedSurfaceControls, EveryControlPublishesTheSurfaceAndWhatTheWindowsSet) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  EXPECT_GE(count.Classes, 11);
  EXPECT_GT(count.Values, 200);
}

TEST(PublishedSurfaceControls, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  TSurfaceTable table = Table();
  // A form is the root the text describes, not a control inside it.
  table.Covers = [covers = table.Covers](const TClass* AClass) {
    return covers(AClass) && !AClass->InheritsFrom(TForm::StaticClass());
  };
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  form->SetName("ControlsForm");
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(table, form.get());
  EXPECT_GE(count.Classes, 9);
  EXPECT_GT(count.Set, 150);
}

}  // namespace published_surface_controls
}  // namespace quorvel
