// The load-options dialog driven as a user would (clicks queued into its modal loop), its
// controls against the texts and sizes it must have, and the log window.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/platform/Platform.h"
#include "lib/formats/UtilsDialogs.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/GoldenImage.h"

namespace quorvel {
namespace {

using testkit::ClickAt;
using testkit::ClickOn;
using testkit::NewestForm;
using testkit::PressCloseBox;
using testkit::TFormScript;

// The data directory comes from the build-time macro QUORVEL_TEST_DATA_DIR; the golden images of
// the painted dialogs sit in golden/dialogs under it.
const std::string DialogsDataDir = std::string(QUORVEL_TEST_DATA_DIR);
const std::string GoldenDir = DialogsDataDir + "/golden/dialogs/";

using TStep = std::function<void(TLoadOptionsForm*)>;

// Runs Execute with the steps queued into its modal loop, one per pass, each given the dialog.
TQuorvelLoadOptions RunDialog(const TQuorvelLoadOptions& AOpts, const std::vector<TStep>& ASteps) {
  // Each step is wrapped so that it looks up the newest TLoadOptionsForm only when its pass comes,
  // because the dialog exists only once Execute has made it. ASSERT_NE returns from the wrapper
  // alone, so a missing dialog fails the test and skips that step.
  std::vector<std::function<void()>> steps;
  for (const TStep& step : ASteps)
    steps.push_back([step] {
      TLoadOptionsForm* dialog = NewestForm<TLoadOptionsForm>();
      ASSERT_NE(dialog, nullptr);
      step(dialog);
    });
  // The script is built before Execute so that its steps wait ready for the modal loop's first
  // pass.
  TFormScript script(steps);
  TQuorvelLoadOptions result = TLoadOptionsForm::Execute(AOpts);
  // Done is false when Execute came back with steps still queued, for example when a step closed
  // the dialog before the last one ran.
  EXPECT_TRUE(script.Done()) << "the dialog closed before the script ended";
  return result;
}

// A click on item AIndex of a dropped combo box.
void ChooseItem(TComboBox* ACombo, int32_t AIndex) {
  // The click lands 20 px inside the dropped list, halfway down row AIndex. For AIndex 3 the y is
  // list.Top + 1 + 3.5 item heights.
  const TRectF list = ACombo->GetDropDownRect();
  ClickAt(ACombo->GetParentForm(), TPointF(list.Left + 20, list.Top + 1 + ACombo->GetItemHeight() * (float(AIndex) + 0.5f)));
}

// Two steps, because the first click only drops the list and the row is clicked on the next pass.
// ACombo is a getter that each step calls on that pass's dialog, and the lambdas capture it and
// AIndex by value.
std::vector<TStep> Choose(std::function<TComboBox*(TLoadOptionsForm*)> ACombo, int32_t AIndex) {
  return {[=](TLoadOptionsForm* d) { ClickOn(ACombo(d)); }, [=](TLoadOptionsForm* d) { ChooseItem(ACombo(d), AIndex); }};
}

// A is taken by value and extended, so chains such as Choose(...) + ClickOK build one script whose
// steps run in written order.
std::vector<TStep> operator+(std::vector<TStep> A, const std::vector<TStep>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// These end a script: OK has the modal result mrOk, and the close box is pressed on the form
// itself.
const std::vector<TStep> ClickOK = {[](TLoadOptionsForm* d) { ClickOn(d->GetOKButton()); }};
const std::vector<TStep> CloseBox = {[](TLoadOptionsForm* d) { PressCloseBox(d); }};

class LoadOptionsDialog : public ::testing::Test {
protected:
  void SetUp() override {
    PlatformInitialize();
    FPrevious = SetOpenDialogHandler([this](TOpenDialog& d) {
      Asked.push_back(d.GetTitle() + "|" + d.GetDefaultExt() + "|" + std::to_string(d.GetOptions().Contains(ofAllowMultiSelect)) +
                      std::to_string(d.GetOptions().Contains(ofPathMustExist)) +
                      std::to_string(d.GetOptions().Contains(ofFileMustExist)));
      d.Files() = Chosen;
      return !Chosen.empty();
    });
    // These options differ from what the dialog shows, so each case can tell what comes back
    // changed, overwritten or untouched. TextureLimits 512 x 512 returns as 0,0 after a plain OK,
    // and "given.dae" is replaced by the dialog's list.
    Opts = TQuorvelLoadOptions::Create("/models/monkey.obj", ".obj", &Package, nullptr);
    Opts.TextureLimits = TPoint(512, 512);
    Opts.Caching = {TAnimationCachingFlag::VertexPosition};
    Opts.ImportCameras = false;
    Opts.AdditionalAnimations = {"given.dae"};
    Opts.ExtractDirectory = "/tmp/extract";
  }
  // Restores the chooser so that later tests don't reach this fixture's handler.
  void TearDown() override { SetOpenDialogHandler(FPrevious); }

  // Used only by its address, to check that the options carry the same package back.
  TObject Package;
  TQuorvelLoadOptions Opts;
  // Chosen is what the chooser answers each time it is asked. Asked holds one string per time it
  // was asked.
  std::vector<std::string> Chosen;
  std::vector<std::string> Asked;

private:
  TOpenDialogHandler FPrevious;
};

TEST_F(LoadOptionsDialog, ControlsHaveTheirTextsAndPlaces) {
  TOwned<TLoadOptionsForm> dialog(New<TLoadOptionsForm>(nullptr));
  EXPECT_EQ(dialog->GetCaption(), "Load Options ...");
  EXPECT_EQ(dialog->GetClientWidth(), 640);
  EXPECT_EQ(dialog->GetClientHeight(), 860);
  EXPECT_EQ(dialog->GetBorderStyle(), TFmxFormBorderStyle::Single);
  EXPECT_EQ(dialog->GetBorderIcons(), TBorderIcons{});
  EXPECT_EQ(dialog->GetFormPosition(), TFormPosition::ScreenCenter);

  // Depth first: class, name, parent, text, bounds in the parent.
  std::vector<std::string> tree;
  // Depth first over the children that are controls, skipping other children, two spaces deeper
  // per level. The bounds are truncated to int, and controls without text show "".
  std::function<void(TFwObject*, const std::string&)> walk = [&](TFwObject* parent, const std::string& indent) {
    for (TFwObject* child : parent->Children()) {
      auto* c = dynamic_cast<TControl*>(child);
      if (c == nullptr) continue;
      auto* text = dynamic_cast<TTextControl*>(c);
      const TRectF b = c->GetBoundsRect();
      tree.push_back(indent + c->ClassName() + " " + c->GetName() + " \"" + (text ? text->GetText() : "") + "\" " +
                     std::to_string(int(b.Left)) + "," + std::to_string(int(b.Top)) + "," + std::to_string(int(b.Right)) +
                     "," + std::to_string(int(b.Bottom)));
      walk(c, indent + "  ");
    }
  };
  walk(dialog.get(), "");
  // The order is the order of Children, not the screen order: the two buttons come before the list
  // box they sit below.
  const std::vector<std::string> expected = {
      "TGroupBox FileGroup \"File\" 8,8,632,88",
      "  TEdit Filename \"\" 8,12,616,44",
      "TGroupBox TexGroup \"Textures\" 8,104,632,184",
      "  TComboBox TextureLimits \"\" 8,12,616,44",
      "TGroupBox ImportGroup \"Import\" 8,200,632,328",
      "  TCheckBox ImportLights \"Import Lights\" 8,12,616,44",
      "  TCheckBox ImportCameras \"Import Cameras\" 8,60,616,92",
      "TGroupBox AnimGroup \"Animations\" 8,344,632,764",
      "  TCheckBox ImportAnims \"Import Animations\" 8,12,616,44",
      "  TComboBox Caching \"\" 8,60,616,92",
      "  TCheckBox CompressedCache \"Compressed Cache\" 8,108,616,140",
      "  TGroupBox AnimSubGroup \"Additional Animations\" 8,156,616,412",
      "    TButton RemAnimBtn \"Remove Animation\" 8,216,600,248",
      "    TButton AddAnimBtn \"Add Animation\" 8,168,600,200",
      "    TListBox AnimationList \"\" 8,12,600,152",
      "TButton OKButton \"OK\" 8,820,632,852",
  };
  // Reordering children changes this comparison even when the layout looks the same.
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(dialog->GetTextureLimits()->GetItems()->ToStringArray(),
            (std::vector<std::string>{"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
                                      "2048 x 2048 px", "4096 x 4096 px"}));
  EXPECT_EQ(dialog->GetCaching()->GetItems()->ToStringArray(),
            (std::vector<std::string>{"No Caching", "All Attributes", "VertexPosition Only"}));
  EXPECT_TRUE(dialog->GetFilename()->GetReadOnly());
  EXPECT_EQ(dialog->GetOKButton()->GetModalResult(), mrOk);

  // What it shows of the options.
  dialog->LoadFrom(Opts);
  EXPECT_EQ(dialog->GetFilename()->GetText(), "/models/monkey.obj");
  EXPECT_EQ(dialog->GetTextureLimits()->GetItemIndex(), 0) << "the first item whatever the options hold";
  EXPECT_TRUE(dialog->GetImportLights()->GetIsChecked());
  EXPECT_FALSE(dialog->GetImportCameras()->GetIsChecked());
  EXPECT_EQ(dialog->GetCaching()->GetSelected(), "VertexPosition Only");
  EXPECT_FALSE(dialog->GetCompressedCache()->GetIsChecked());
  EXPECT_EQ(dialog->GetAnimationList()->GetCount(), 0) << "empty whatever the options hold";
  EXPECT_TRUE(MatchesGoldenImage(testkit::PaintForm(dialog.get()), 640, 860, GoldenDir + "load-options.png", {2, 40}));
}

TEST_F(LoadOptionsDialog, ClickedPathsGiveTheirOptions) {
  const std::string anim = DialogsDataDir + "/BitmapRgba4x3.png";  // any file that exists
  struct Case {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<std::string> Chosen;  // what the open dialog answers
    std::function<void(const TQuorvelLoadOptions&)> Expect;
  } cases[] = {
      {"OK as shown: limits back to unlimited, the rest as passed in", ClickOK, {},
       [](const TQuorvelLoadOptions& o) {
         EXPECT_EQ(o.TextureLimits, TPoint(0, 0));
         EXPECT_EQ(o.Caching, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition});
         EXPECT_TRUE(o.ImportLights);
         EXPECT_FALSE(o.ImportCameras);
         EXPECT_TRUE(o.ImportAnimations);
         EXPECT_TRUE(o.AdditionalAnimations.empty()) << "the (empty) list replaces them";
       }},
      {"No Caching with Compressed Cache",
       Choose([](TLoadOptionsForm* d) { return d->GetCaching(); }, 0) +
           std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetCompressedCache()); }} + ClickOK,
       {},
       [](const TQuorvelLoadOptions& o) { EXPECT_EQ(o.Caching, TAnimationCachingFlags{TAnimationCachingFlag::Compressed}); }},
      {"All Attributes compressed",
       Choose([](TLoadOptionsForm* d) { return d->GetCaching(); }, 1) +
           std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetCompressedCache()); }} + ClickOK,
       {},
       [](const TQuorvelLoadOptions& o) {
         EXPECT_EQ(o.Caching, (TAnimationCachingFlags{TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed}));
       }},
      {"a size picked again", Choose([](TLoadOptionsForm* d) { return d->GetTextureLimits(); }, 3) + ClickOK, {},
       [](const TQuorvelLoadOptions& o) { EXPECT_EQ(o.TextureLimits, TPoint(512, 512)); }},
      {"the largest size", Choose([](TLoadOptionsForm* d) { return d->GetTextureLimits(); }, 6) + ClickOK, {},
       [](const TQuorvelLoadOptions& o) { EXPECT_EQ(o.TextureLimits, TPoint(4096, 4096)); }},
      {"the close box answers as OK, with the edited values",
       std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetImportLights()); },
                          [](TLoadOptionsForm* d) { ClickOn(d->GetImportCameras()); }} +
           CloseBox,
       {},
       [](const TQuorvelLoadOptions& o) {
         EXPECT_FALSE(o.ImportLights);
         EXPECT_TRUE(o.ImportCameras);
         EXPECT_EQ(o.TextureLimits, TPoint(0, 0));
       }},
      {"added animations in list order",
       std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); },
                          [](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); }} +
           ClickOK,
       {anim, anim},
       [&](const TQuorvelLoadOptions& o) {
         // Two clicks of Add Animation, each answered with two files, give four entries in the
         // order they were chosen.
         EXPECT_EQ(o.AdditionalAnimations, (std::vector<std::string>{anim, anim, anim, anim}));
       }},
      {"a removed animation; remove without a selection does nothing",
       std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); },
                          [](TLoadOptionsForm* d) { ClickOn(d->GetRemAnimBtn()); },
                          [](TLoadOptionsForm* d) {
                            // Half an item height down selects the first row. LocalToAbsolute
                            // turns the list's own point into the coordinates ClickAt takes.
                            TListBox* list = d->GetAnimationList();
                            ClickAt(d, list->LocalToAbsolute(TPointF(20, 1 + list->GetItemHeight() * 0.5f)));
                          },
                          [](TLoadOptionsForm* d) { ClickOn(d->GetRemAnimBtn()); }} +
           ClickOK,
       {anim, DialogsDataDir + "/missing.dae"},
       [](const TQuorvelLoadOptions& o) { EXPECT_TRUE(o.AdditionalAnimations.empty()); }},
      {"animations off keep those passed in",
       std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); },
                          [](TLoadOptionsForm* d) { ClickOn(d->GetImportAnims()); }} +
           ClickOK,
       {anim},
       [](const TQuorvelLoadOptions& o) {
         // With animations off, the options' own list comes back even though one was added in the
         // dialog.
         EXPECT_FALSE(o.ImportAnimations);
         EXPECT_EQ(o.AdditionalAnimations, (std::vector<std::string>{"given.dae"}));
       }},
  };
  // Chosen and Asked are reset for each case, because every case shares one fixture and the
  // chooser reads Chosen on each call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Chosen = c.Chosen;
    Asked.clear();
    const TQuorvelLoadOptions result = RunDialog(Opts, c.Steps);
    c.Expect(result);
    // What the dialog does not show comes back untouched.
    EXPECT_EQ(result.FileInfo.PathOrUID, "/models/monkey.obj");
    EXPECT_EQ(result.FileInfo.Ext, ".obj");
    EXPECT_EQ(result.Package, &Package);
    EXPECT_EQ(result.ExtractDirectory, "/tmp/extract");
    // Each Execute frees its dialog, or the next case's steps could find a stale one through
    // NewestForm.
    EXPECT_EQ(NewestForm<TLoadOptionsForm>(), nullptr) << "the dialog freed itself";
    // Every ask must be for .dae files with multi-select, path-must-exist and file-must-exist all
    // set.
    for (const std::string& asked : Asked) EXPECT_EQ(asked, "Select an animation file ...|.dae|111");
  }
}

// A handler run by the dialog's loop frees the dialog: the call answers the given options.
TEST_F(LoadOptionsDialog, AFreedDialogAnswersTheGivenOptions) {
  // Freeing the dialog from a step ends the loop without OK. The result equals what was passed in:
  // cameras off and "given.dae" kept.
  const TQuorvelLoadOptions freed = RunDialog(Opts, {[](TLoadOptionsForm* d) { Free(d); }});
  EXPECT_FALSE(freed.ImportCameras);
  EXPECT_EQ(freed.AdditionalAnimations, Opts.AdditionalAnimations);
  EXPECT_EQ(NewestForm<TLoadOptionsForm>(), nullptr);
}

// The file chooser is the program's: while it runs (a window of its own, whose loop runs the
// program's handlers), the dialog may be freed. What it answers then goes nowhere.
TEST_F(LoadOptionsDialog, AChooserThatFreesTheDialogLeavesItAlone) {
  int asked = 0;
  // The chooser frees the dialog while it is running and then answers with a file. That answer
  // must not reach any list, and with no ClickOK queued the one step still leaves the script done.
  SetOpenDialogHandler([&](TOpenDialog& d) {
    ++asked;
    Free(NewestForm<TLoadOptionsForm>());
    d.Files() = {DialogsDataDir + "/BitmapRgba4x3.png"};
    return true;
  });
  const TQuorvelLoadOptions result =
      RunDialog(Opts, std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); }});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(result.AdditionalAnimations, Opts.AdditionalAnimations);
  EXPECT_EQ(NewestForm<TLoadOptionsForm>(), nullptr);
}

TEST_F(LoadOptionsDialog, WithoutAChooserAddAnimationAddsNothing) {
  // With no handler, Add Animation shows no chooser. The empty list still replaces "given.dae" on
  // OK.
  SetOpenDialogHandler(nullptr);
  const TQuorvelLoadOptions result =
      RunDialog(Opts, std::vector<TStep>{[](TLoadOptionsForm* d) { ClickOn(d->GetAddAnimBtn()); }} + ClickOK);
  EXPECT_TRUE(result.AdditionalAnimations.empty());
}

// ---- Under a real X server -----------------------------------------------------------------

TEST(LoadOptionsXvfbChild, RealWindowClickedThrough) {
  // This child runs only when the parent test sets QUORVEL_IN_XVFB; in a normal run it is skipped.
  if (std::getenv("QUORVEL_IN_XVFB") == nullptr) GTEST_SKIP() << "run by LoadOptionsXvfb";
  PlatformInitialize();
  // Checks that the real X11 driver is in use, so the clicks go through a window on the X server.
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  TQuorvelLoadOptions opts = TQuorvelLoadOptions::Create("/models/monkey.obj", nullptr, nullptr);
  opts.Caching = {TAnimationCachingFlag::AllAttributes};
  const TQuorvelLoadOptions result =
      RunDialog(opts, Choose([](TLoadOptionsForm* d) { return d->GetCaching(); }, 0) +
                          std::vector<TStep>{[](TLoadOptionsForm* d) {
                                               // The window must really be shown on the server at
                                               // the time of the click.
                                               EXPECT_NE(SDL_GetWindowFlags(d->GetWindow()->Window()) & SDL_WINDOW_SHOWN, 0u);
                                               ClickOn(d->GetCompressedCache());
                                             },
                                             [](TLoadOptionsForm* d) { ClickOn(d->GetImportCameras()); }} +
                          CloseBox);
  // No Caching plus Compressed Cache leaves only the Compressed flag. The single click on Import
  // Cameras turned it from on to off.
  EXPECT_EQ(result.Caching, TAnimationCachingFlags{TAnimationCachingFlag::Compressed});
  EXPECT_FALSE(result.ImportCameras);
  EXPECT_EQ(result.TextureLimits, TPoint(0, 0));
  // Shuts the platform down, since this process exists only for this child test.
  PlatformShutdown();
}

TEST(LoadOptionsXvfb, SameUnderXvfbRun) {
  if (!testkit::HasCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  // RunSelf runs this test binary again with the filter, with the environment and xvfb-run put in
  // front. The -a option lets xvfb-run pick a free display.
  const testkit::TChildRun run =
      testkit::RunSelf("QUORVEL_IN_XVFB=1 SDL_VIDEODRIVER=x11 xvfb-run -a", "LoadOptionsXvfbChild.*");
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
  EXPECT_EQ(WEXITSTATUS(run.Status), 0) << run.Output;
  // A child that skipped would also exit with 0. Only the "1 test" passed line proves it really
  // ran.
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

// ---- The log window ------------------------------------------------------------------------

class LogWindow : public ::testing::Test {
protected:
  // FreeAll and ResetHistory clear any kept window and the counters (OpenCount, LastTitle,
  // LastMessage) left by other tests.
  void SetUp() override {
    PlatformInitialize();
    TLoggingForm::FreeAll();
    TLoggingForm::ResetHistory();
  }
  void TearDown() override { TLoggingForm::FreeAll(); }
};

TEST_F(LogWindow, ShowsTheTextInAReadOnlyMemoOfItsOwnWindow) {
  // True asks for the kept window to be reused. The text is split at "\n" into the memo's lines.
  TLoggingForm::Open("Panel - failed to compile shader ...", "0:1(1): error: syntax error\n0:2(7): error: x", true);
  TLoggingForm* form = TLoggingForm::KeptInstance();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->GetVisible());
  EXPECT_EQ(form->GetCaption(), "Panel - failed to compile shader ...");
  EXPECT_EQ(form->GetClientWidth(), 640);
  EXPECT_EQ(form->GetClientHeight(), 280);
  EXPECT_EQ(form->GetBorderStyle(), TFmxFormBorderStyle::SizeToolWin);
  EXPECT_EQ(form->GetFormPosition(), TFormPosition::ScreenCenter);
  EXPECT_EQ(form->GetOwner(), nullptr);
  TMemo* memo = form->GetMemo();
  EXPECT_EQ(memo->GetAlign(), TAlignLayout::Client);
  // The memo fills the client area less 4 px on each side: 640 - 4 = 636 and 280 - 4 = 276.
  EXPECT_EQ(memo->GetBoundsRect().Left, 4);
  EXPECT_EQ(memo->GetBoundsRect().Top, 4);
  EXPECT_EQ(memo->GetBoundsRect().Right, 636);
  EXPECT_EQ(memo->GetBoundsRect().Bottom, 276);
  EXPECT_TRUE(memo->GetReadOnly());
  EXPECT_EQ(memo->GetFontSize(), 10);
  EXPECT_EQ(memo->GetFontFamily(), "Consolas");
  EXPECT_EQ(memo->GetLines()->ToStringArray(),
            (std::vector<std::string>{"0:1(1): error: syntax error", "0:2(7): error: x"}));
  EXPECT_TRUE(MatchesGoldenImage(testkit::PaintForm(form), 640, 280, GoldenDir + "log-window.png", {2, 20}));
}

TEST_F(LogWindow, ReuseShowsEachTextInTheSameWindowAndOtherwiseOpensMore) {
  TLoggingForm::Open("A", "first", true);
  TLoggingForm* kept = TLoggingForm::KeptInstance();
  TLoggingForm::Open("B", "second", true);
  EXPECT_EQ(TLoggingForm::KeptInstance(), kept);
  EXPECT_EQ(kept->GetCaption(), "B");
  // The memo holds the text with "\r\n" added.
  EXPECT_EQ(kept->GetMemo()->GetText(), "second\r\n");
  EXPECT_EQ(TLoggingForm::LiveCount(), 1);
  TLoggingForm::Open("C", "third", false);
  TLoggingForm::Open("D", "fourth", false);
  // The two opens without reuse each made a window: 1 kept + 2 = 3 live. OpenCount counts every
  // call, 4 in all.
  EXPECT_EQ(TLoggingForm::LiveCount(), 3);
  EXPECT_EQ(TLoggingForm::OpenCount(), 4);
  EXPECT_EQ(TLoggingForm::LastTitle(), "D");
  EXPECT_EQ(TLoggingForm::LastMessage(), "fourth");

  // Closing: the kept window only hides; the others go at the next pass.
  for (TForm* form : std::vector<TForm*>(TForm::Forms())) {
    if (dynamic_cast<TLoggingForm*>(form)) PressCloseBox(form);
  }
  // The closes are handled in these passes. After them only the kept window is left, hidden.
  GetApplication().ProcessMessages();
  GetApplication().ProcessMessages();
  EXPECT_EQ(TLoggingForm::LiveCount(), 1);
  EXPECT_EQ(TLoggingForm::KeptInstance(), kept);
  EXPECT_FALSE(kept->GetVisible());
  // Opening with reuse shows the hidden kept window again rather than making another.
  TLoggingForm::Open("E", "fifth", true);
  EXPECT_TRUE(kept->GetVisible());
}

}  // namespace
}  // namespace quorvel
