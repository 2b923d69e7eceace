// Roads through the engine's own message loops: work the engine does inside a modal window (a
// model's load in its progress window) runs the program's handlers meanwhile, and those may ask
// for the same work again, free what is working or close its form. Each road is a program of its
// own (Application->Run, frames on the real clock) under a watchdog; the input comes through
// the window system's queue. The child tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/ListBox.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/UtilsDialogs.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

std::string ObjFile(const char* AName) { return std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + AName; }

// The program's message boxes, gathered instead of shown.
struct TShownMessages {
  TShownMessages() : Previous(SetShowMessageHandler([this](const std::string& AMsg) { Lines += AMsg + "\n"; })) {}
  ~TShownMessages() { SetShowMessageHandler(Previous); }
  std::string Lines;
  TShowMessageHandler Previous;
};

// How a handler acts while the model's first load waits in its progress window.
enum class TMeanwhile { SetsSourceAgain, FreesTheModel, FreesTheForm, ClosesTheForm };

// A program: a plain main form, and a form it opens with a list of model files beside a
// viewport showing a model; a click on a list row sets the model's Source to that file. The
// main form's timer clicks the first row; once the progress window is up it acts as AMeanwhile
// says (the second row's click comes through the window system's queue like the first).
void LoadWhileAHandlerActs(TMeanwhile AMeanwhile) {
  Application->Initialize();
  TShownMessages shown;
  TLogCapture log;
  const std::string first = ObjFile("box.obj"), last = ObjFile("spider.obj");

  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetClientWidth(40);
  main->SetClientHeight(30);
  TForm* created = nullptr;
  Application->CreateForm(created);
  TWatched<TForm> form(created);
  form->SetClientWidth(200);
  form->SetClientHeight(100);
  form->OnClose = [](TObject*, TCloseAction& AAction) { AAction = caFree; };
  auto* list = New<TListBox>(created);
  list->SetParent(created);
  list->SetAlign(TAlignLayout::None);
  list->SetBounds(0, 0, 100, 100);
  list->GetItems()->Add(first);
  list->GetItems()->Add(last);
  auto* viewport = New<TQuorvelViewport>(created);
  viewport->SetAlign(TAlignLayout::None);
  viewport->SetBounds(100, 0, 100, 100);
  TWatched<TQuorvelModel> model(New<TQuorvelModel>(created));
  model->SetParent(viewport);
  int asked = 0;
  list->OnChange = [&](TObject*) {
    ++asked;
    if (model) model->SetSource(list->GetItems()->GetStrings(list->GetItemIndex()));
  };
  created->Show();

  const TPointF firstRow(50, list->GetItemHeight() / 2);
  enum { ClickFirst, WaitWindow, WaitDone } step = ClickFirst;
  TStopwatch watch = TStopwatch::StartNew();
  bool acted = false;
  auto* driver = New<TTimer>(main);
  driver->SetInterval(10);
  driver->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (watch.GetElapsedMilliseconds() > 20000) {
      ADD_FAILURE() << "no progress in step " << int(step);
      Application->Terminate();
      return;
    }
    switch (step) {
      case ClickFirst:
        testkit::ClickAt(form, firstRow);
        step = WaitWindow;
        break;
      case WaitWindow:
        if (!testkit::NewestForm<TProgressForm>()) return;
        acted = true;
        switch (AMeanwhile) {
          // The program asks again (the progress window is modal: a click on the list would be dropped).
          case TMeanwhile::SetsSourceAgain: list->SetItemIndex(1); break;
          case TMeanwhile::FreesTheModel: Free(model.get()); break;
          case TMeanwhile::FreesTheForm: Free(form.get()); break;
          case TMeanwhile::ClosesTheForm: form->Close(); break;
        }
        step = WaitDone;
        break;
      case WaitDone:
        // Done: the program's handlers have run, no progress window is left.
        if (testkit::NewestForm<TProgressForm>()) return;
        if (AMeanwhile == TMeanwhile::SetsSourceAgain && asked < 2) return;
        if (AMeanwhile == TMeanwhile::ClosesTheForm && form) return;
        Application->Terminate();
        break;
    }
  }));
  Application->Run();
  EXPECT_TRUE(acted);
  EXPECT_EQ(shown.Lines, "");
  switch (AMeanwhile) {
    case TMeanwhile::SetsSourceAgain: {
      ASSERT_TRUE(model);
      EXPECT_EQ(model->GetSource(), last);
      // What the last file shows loaded alone, once.
      TOwned<TComponent> root(New<TComponent>(nullptr));
      auto* alone = New<TQuorvelModel>(root.get());
      alone->SetName(model->GetName());
      alone->LoadFromFile(last);
      EXPECT_EQ(testkit::ChildTree(model.get()), testkit::ChildTree(alone));
      ASSERT_NE(model->GetBinaryData(), nullptr);
      EXPECT_GT(model->GetBinaryData()->GetSize(), 0);
      break;
    }
    case TMeanwhile::FreesTheModel: EXPECT_FALSE(model); break;
    case TMeanwhile::FreesTheForm:
    case TMeanwhile::ClosesTheForm:
      EXPECT_FALSE(form);
      EXPECT_FALSE(model);
      break;
  }
  Free(form.get());
}

TEST(LoopRoadChild, DISABLED_ASourceSetAgainWhileItsFirstLoadWaitsShowsTheLast) {
  LoadWhileAHandlerActs(TMeanwhile::SetsSourceAgain);
}
TEST(LoopRoadChild, DISABLED_AModelFreedWhileItsLoadWaitsIsNotTouched) {
  LoadWhileAHandlerActs(TMeanwhile::FreesTheModel);
}
TEST(LoopRoadChild, DISABLED_AFormFreedWhileItsModelLoadsIsNotTouched) {
  LoadWhileAHandlerActs(TMeanwhile::FreesTheForm);
}
TEST(LoopRoadChild, DISABLED_AFormClosedWhileItsModelLoadsGoesQuietly) {
  LoadWhileAHandlerActs(TMeanwhile::ClosesTheForm);
}

// A program's autosave: a timer's handler draws and writes the form while a load by Source
// waits in its window. What it draws and writes is the model shown then, the one shown before
// the load, both for a file that fails (the model is given back what it showed) and for one that
// loads: an emptied model there would leave the autosave with no model at all.
void AutosaveWhileALoadWaits() {
  Application->Initialize();
  TShownMessages shown;
  TLogCapture log;
  TForm* created = nullptr;
  Application->CreateForm(created);
  TWatched<TForm> form(created);
  form->SetName("Form1");
  form->SetClientWidth(120);
  form->SetClientHeight(120);
  auto* viewport = New<TQuorvelViewport>(created);
  viewport->SetName("Viewport1");
  viewport->SetParent(created);
  viewport->SetAlign(TAlignLayout::None);
  viewport->SetBounds(0, 0, 120, 120);
  testkit::AddCameraAndLight(created, viewport, TPoint3D(0, 0, -6), TPoint3D(2, -3, -5));
  auto* model = New<TQuorvelModel>(created);
  model->SetName("Model1");
  model->SetParent(viewport);
  model->GetRotationAngle()->SetPoint(TPoint3D(20, 30, 0));
  model->SetSource(ObjFile("two.obj"));
  const std::string shownTree = testkit::ChildTree(model);
  const std::vector<uint8_t> shownFrame = testkit::FrameByHand(viewport);
  created->Show();

  struct TRow {
    std::string File;
    std::vector<uint8_t> Frame;  // drawn by the autosave
    std::string Form;            // written by it
  };
  std::vector<TRow> rows{{ObjFile("missing.obj"), {}, {}}, {ObjFile("box.obj"), {}, {}}};
  TRow* waiting = nullptr;
  auto* autosave = New<TTimer>(created);
  autosave->SetInterval(300);
  autosave->SetEnabled(false);
  autosave->SetOnTimer(TNotifyEvent([&](TObject*) {
    autosave->SetEnabled(false);
    if (!waiting) return;
    waiting->Frame = testkit::FrameByHand(viewport);
    waiting->Form = WriteComponentResource(created);
  }));
  size_t next = 0;
  const TStopwatch watch = TStopwatch::StartNew();
  auto* driver = New<TTimer>(created);
  driver->SetInterval(10);
  driver->SetOnTimer(TNotifyEvent([&](TObject*) {
    if (watch.GetElapsedMilliseconds() > 30000) {
      ADD_FAILURE() << "no progress at row " << next;
      Application->Terminate();
      return;
    }
    if (next == rows.size()) {
      Application->Terminate();
      return;
    }
    // The load's window runs this timer's loop too: it waits until the load is done.
    driver->SetEnabled(false);
    waiting = &rows[next++];
    autosave->SetEnabled(true);
    model->SetSource(waiting->File);
    waiting = nullptr;
    driver->SetEnabled(true);
  }));
  Application->Run();
  EXPECT_NE(shown.Lines.find("missing.obj"), std::string::npos) << shown.Lines;
  ASSERT_GT(testkit::PixelsLit(shownFrame), 100);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.File);
    ASSERT_FALSE(row.Form.empty()) << "the autosave did not run while the load waited";
    EXPECT_EQ(testkit::PixelsDiffering(row.Frame, shownFrame), 0);
    TOwned<TForm> back(New<TForm>(nullptr));
    ReadComponentResource(back.get(), row.Form);
    auto* read = dynamic_cast<TQuorvelModel*>(back->FindComponent("Model1"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetSource(), ObjFile("two.obj"));
    EXPECT_EQ(testkit::ChildTree(read), shownTree);
    auto* readViewport = dynamic_cast<TQuorvelViewport*>(back->FindComponent("Viewport1"));
    ASSERT_NE(readViewport, nullptr);
    EXPECT_EQ(testkit::PixelsDiffering(testkit::FrameByHand(readViewport), shownFrame), 0);
  }
  // The loading file shows once its load ran.
  EXPECT_EQ(model->GetSource(), ObjFile("box.obj"));
  Free(form.get());
}

TEST(LoopRoadChild, DISABLED_AFormWrittenWhileALoadWaitsHoldsTheModelShownThen) { AutosaveWhileALoadWaits(); }

TEST(LoopRoads, ASourceSetAgainWhileItsFirstLoadWaitsShowsTheLast) {
  testkit::ExpectChildPasses("LoopRoadChild", "ASourceSetAgainWhileItsFirstLoadWaitsShowsTheLast");
}
TEST(LoopRoads, AModelFreedWhileItsLoadWaitsIsNotTouched) {
  testkit::ExpectChildPasses("LoopRoadChild", "AModelFreedWhileItsLoadWaitsIsNotTouched");
}
TEST(LoopRoads, AFormFreedWhileItsModelLoadsIsNotTouched) {
  testkit::ExpectChildPasses("LoopRoadChild", "AFormFreedWhileItsModelLoadsIsNotTouched");
}
TEST(LoopRoads, AFormClosedWhileItsModelLoadsGoesQuietly) {
  testkit::ExpectChildPasses("LoopRoadChild", "AFormClosedWhileItsModelLoadsGoesQuietly");
}
TEST(LoopRoads, AFormWrittenWhileALoadWaitsHoldsTheModelShownThen) {
  testkit::ExpectChildPasses("LoopRoadChild", "AFormWrittenWhileALoadWaitsHoldsTheModelShownThen");
}

}  // namespace
}  // namespace quorvel
