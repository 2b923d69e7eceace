// Roads through the engine's own message loops: work the engine does inside a modal window (a
// model's load in its progress window) runs the program's handlers meanwhile, and those may ask
// for the same work again, free what is working or close its form. Each road is a program of its
// own (Application->Run, frames on the real clock) under a watchdog; the input comes through
// the window system's queue. The child tests are disabled and run only through their parents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace quorvel
