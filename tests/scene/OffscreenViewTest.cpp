// Views drawn somewhere else than the screen: a viewport hidden, on a form never shown, hidden
// or resized after frames, drawn by hand or painted into a bitmap, and the second view of a
// scene through a proxy, each draws the scene as the screen shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Form.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/ModelFiles.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace offscreen_view_test {
namespace {

constexpr int32_t W = 96, H = 72;
const TPoint3D Turned{30, 40, 0};

// Pixels whose red, green or blue differ by more than the image checks' tolerance (2); -1 when
// the sizes differ. Both pictures are BGRA rows from the top.
int64_t Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) { return testkit::PixelsOff(A, B, 2, 3); }

// Pixels that are not the blue background.
int64_t Drawn(const std::vector<uint8_t>& A) {
  int64_t n = 0;
  for (size_t i = 0; i < A.size(); i += 4) n += !(A[i] > 250 && A[i + 1] < 5 && A[i + 2] < 5);
  return n;
}

// A picture of W x H with the model and the background each on a twentieth of it at least (a
// picture never drawn is black all over).
bool ShowsAModel(const std::vector<uint8_t>& A) {
  const int64_t all = int64_t(W) * H, drawn = Drawn(A);
  return A.size() == size_t(all) * 4 && drawn > all / 20 && all - drawn > all / 20;
}

// A form with a viewport on its whole client area showing a model through the program's own
// camera and light, blue behind; the form is not shown.
struct TScene {
  TOwned<TForm> Form;
  TQuorvelViewport* View = nullptr;  // owned by the form
  TQuorvelModel* Model = nullptr;    // owned by the form

  // A viewport of the form looking as the first one does, placed over it.
  TQuorvelViewport* AddViewport() {
    auto* view = New<TQuorvelViewport>(Form.get());
    view->SetParent(Form.get());
    view->SetAlign(TAlignLayout::None);
    view->SetBounds(0, 0, W, H);
    view->SetColor(claBlue);
    const testkit::TCameraAndLight own = testkit::AddCameraAndLight(Form.get(), view, {0, 0, -4}, {2, -3, -4});
    own.Camera->SetName("");
    own.Light->SetName("");
    return view;
  }
};

TScene MakeScene(const std::string& AFile) {
  TScene s;
  s.Form.reset(New<TForm>(nullptr));
  s.Form->SetClientWidth(W);
  s.Form->SetClientHeight(H);
  s.View = s.AddViewport();
  s.Model = New<TQuorvelModel>(s.Form.get());
  s.Model->SetParent(s.View);
  s.Model->GetRotationAngle()->SetPoint(Turned);
  s.Model->SetSource(AFile);
  return s;
}

// The pixels of a bitmap, BGRA rows from the top.
std::vector<uint8_t> PixelsOf(const TBitmap* ABitmap) { return ABitmap ? ABitmap->Pixels() : std::vector<uint8_t>{}; }

// One frame by hand and the screenshot of it.
std::vector<uint8_t> ByHand(TQuorvelViewport* AView) {
  AView->SetUseFixedFrameRate(false);
  AView->SetManualRendering(true);
  AView->RenderManual();
  const std::unique_ptr<TBitmap> shot(AView->MakeScreenshot());
  return PixelsOf(shot.get());
}

// One frame by hand with the frame settings a new viewport has (the frame timer on).
std::vector<uint8_t> ByHandAsMade(TQuorvelViewport* AView) {
  AView->RenderManual();
  const std::unique_ptr<TBitmap> shot(AView->MakeScreenshot());
  return PixelsOf(shot.get());
}

// The viewport painted into a bitmap's canvas, its frame settings as a new viewport has them.
std::vector<uint8_t> IntoABitmap(TQuorvelViewport* AView) {
  TOwned<TBitmap> bitmap(New<TBitmap>(int32_t(AView->GetWidth()), int32_t(AView->GetHeight())));
  AView->PaintTo(bitmap->GetCanvas(), TRectF(0, 0, AView->GetWidth(), AView->GetHeight()));
  return PixelsOf(bitmap.get());
}

// One frame of the frame timer, shown on the form as the running program shows it.
void FrameOnScreen(TQuorvelViewport* AView) {
  AView->DoFixedIntervalTimer(nullptr);
  Application->ProcessMessages();
}

class OffscreenViews : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("quorvel-offscreen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // The model as the screen shows it: its form shown, a frame by hand, the window read back.
  std::vector<uint8_t> OnScreen(const std::string& AFile) {
    TScene s = MakeScene(AFile);
    s.Form->Show();
    const std::vector<uint8_t> shot = ByHand(s.View);
    TOwned<TBitmap> window(New<TBitmap>());
    EXPECT_TRUE(s.Form->GetWindowCanvas()->ReadWindowPixels(window.get()));
    EXPECT_EQ(Differing(PixelsOf(window.get()), shot), 0) << "the window shows the screenshot";
    return PixelsOf(window.get());
  }

  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};  // model loads wait in windows on the test's clock
  std::filesystem::path Dir;
};

// How a viewport comes to be drawn off the screen: each readies the scene, ending with the
// model turned as the screen shows it, and answers the viewport to draw.
struct TOffscreenCase {
  const char* What;
  std::function<TQuorvelViewport*(TScene&)> Ready;
};

const std::vector<TOffscreenCase>& OffscreenCases() {
  static const std::vector<TOffscreenCase> cases = {
      {"a viewport never shown",
       [](TScene& s) {
         s.View->SetVisible(false);
         s.Form->Show();
         Application->ProcessMessages();
         return s.View;
       }},
      {"a viewport on a form never shown", [](TScene& s) { return s.View; }},
      // The frame on screen shows the model otherwise turned: only a new frame shows it turned.
      {"a viewport hidden after a frame",
       [](TScene& s) {
         s.Form->Show();
         s.Model->GetRotationAngle()->SetPoint({0, 0, 0});
         FrameOnScreen(s.View);
         s.View->SetVisible(false);
         s.Model->GetRotationAngle()->SetPoint(Turned);
         return s.View;
       }},
      {"a viewport on a form hidden after a frame",
       [](TScene& s) {
         s.Form->Show();
         s.Model->GetRotationAngle()->SetPoint({0, 0, 0});
         FrameOnScreen(s.View);
         s.Form->Hide();
         s.Model->GetRotationAngle()->SetPoint(Turned);
         return s.View;
       }},
      {"a viewport resized while hidden",
       [](TScene& s) {
         s.View->SetBounds(0, 0, W / 2, H / 2);
         s.Form->Show();
         FrameOnScreen(s.View);
         s.View->SetVisible(false);
         s.View->SetBounds(0, 0, W, H);
         return s.View;
       }},
      // The model stays in the first view, shown on the form; a second view, hidden, shows it
      // through a proxy of its own, turned as the first shows it.
      {"the hidden second viewport of a proxy",
       [](TScene& s) {
         TQuorvelViewport* second = s.AddViewport();
         second->SetVisible(false);
         auto* proxy = New<TProxyObject>(s.Form.get());
         proxy->SetParent(second);
         proxy->SetSourceObject(s.Model);
         proxy->GetRotationAngle()->SetPoint(Turned);
         s.Form->Show();
         FrameOnScreen(s.View);
         return second;
       }},
  };
  return cases;
}

struct TRoad {
  const char* What;
  std::vector<uint8_t> (*Draw)(TQuorvelViewport*);
};
const TRoad Roads[] = {{"RenderManual and MakeScreenshot", &ByHand},
                       {"RenderManual with the frame timer on", &ByHandAsMade},
                       {"PaintTo into a bitmap's canvas", &IntoABitmap}};

TEST_F(OffscreenViews, EveryRoadOffTheScreenDrawsTheSceneTheScreenShows) {
  for (const char* file : {"box.obj", "spider.obj"}) {
    const std::vector<uint8_t> want = OnScreen(testkit::ObjFile(file));
    ASSERT_TRUE(ShowsAModel(want)) << file << ": the model shows on screen";
    for (const TOffscreenCase& c : OffscreenCases())
      for (const TRoad& road : Roads) {
        SCOPED_TRACE(std::string(file) + ", " + c.What + ", " + road.What);
        TScene s = MakeScene(testkit::ObjFile(file));
        TQuorvelViewport* view = c.Ready(s);
        const std::vector<uint8_t> got = road.Draw(view);
        EXPECT_EQ(Differing(got, want), 0) << Drawn(got) << " pixels drawn, " << Drawn(want) << " on screen";
      }
  }
}

// A program that draws a picture of each scene it holds and shows none of them: the viewport
// stays hidden, frames come by hand, and each picture is its own scene, not the one before.
TEST_F(OffscreenViews, ThumbnailsOfOneHiddenViewportFollowItsScene) {
  TScene s = MakeScene(testkit::ObjFile("box.obj"));
  s.View->SetVisible(false);
  const std::vector<uint8_t> box = ByHand(s.View);
  EXPECT_EQ(Differing(box, OnScreen(testkit::ObjFile("box.obj"))), 0);
  s.Model->SetSource(testkit::ObjFile("spider.obj"));
  const std::vector<uint8_t> spider = ByHand(s.View);
  EXPECT_EQ(Differing(spider, OnScreen(testkit::ObjFile("spider.obj"))), 0);
  EXPECT_GT(Differing(spider, box), 100);
  // Painted into a bitmap, the same.
  s.View->SetManualRendering(false);
  EXPECT_EQ(Differing(IntoABitmap(s.View), spider), 0);
}

// Clip planes set after frames were drawn: the next frame clips by them, and the background
// stays whatever the planes (the flat scene it is composed in stands before a far near plane).
TEST_F(OffscreenViews, ClipPlanesSetAfterAFrameClipTheNextFrame) {
  TScene s = MakeScene(testkit::ObjFile("box.obj"));
  s.View->SetVisible(false);
  const std::vector<uint8_t> first = ByHand(s.View);
  ASSERT_TRUE(ShowsAModel(first));
  // The box stands 3 to 5 units from the camera.
  const struct {
    const char* What;
    float Near, Far;
    bool Shows;
  } rows[] = {{"the far plane before the box", 0.1f, 2, false},
              {"the near plane beyond the box", 6, 10000, false},
              {"the planes around the box again", 1, 100, true},
              {"the near plane three units off", 3, 10000, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    s.View->SetNearPlane(row.Near);
    s.View->SetFarPlane(row.Far);
    const std::vector<uint8_t> got = ByHand(s.View);
    if (row.Shows)
      EXPECT_TRUE(ShowsAModel(got)) << Drawn(got) << " pixels drawn";
    else
      EXPECT_EQ(Drawn(got), 0) << "only the background";
  }
}

// A tick of the frame timer already on its way when the program turned the timer off (frames
// by hand from now on) draws nothing: the screenshot stays the program's last frame.
TEST_F(OffscreenViews, ATickAfterTheFrameTimerWasTurnedOffDrawsNothing) {
  TScene s = MakeScene(testkit::ObjFile("box.obj"));
  s.Form->Show();
  FrameOnScreen(s.View);
  const std::vector<uint8_t> last = ByHand(s.View);
  ASSERT_TRUE(ShowsAModel(last));
  s.Model->GetRotationAngle()->SetPoint({0, 0, 0});
  FrameOnScreen(s.View);
  const std::unique_ptr<TBitmap> shot(s.View->MakeScreenshot());
  EXPECT_EQ(Differing(PixelsOf(shot.get()), last), 0);
}

// ---- a program that draws thumbnails ----------------------------------------------------------

// Where a thumbnail program takes its models from; each model is made on AForm, not placed.
struct TModelSource {
  const char* What;
  std::function<TQuorvelModel*(TForm* AForm, const std::filesystem::path& ADir)> Make;
};
std::vector<TModelSource> ModelSources() {
  auto fromFile = [](TForm* AForm, const std::string& AFile) {
    auto* model = New<TQuorvelModel>(AForm);
    model->SetSource(AFile);
    return model;
  };
  return {
      {"an OBJ file", [=](TForm* f, const std::filesystem::path&) { return fromFile(f, testkit::ObjFile("spider.obj")); }},
      {"a model file",
       [=](TForm* f, const std::filesystem::path& d) { return fromFile(f, testkit::Q3mFileOf(testkit::ObjFile("box.obj"), d)); }},
      {"a package", [](TForm* f, const std::filesystem::path& d) { return testkit::PackageModelOf(f, testkit::ObjFile("spider.obj"), d); }},
  };
}

// A form of W x H with a viewport on its client area showing the models of every source, each
// turned alike and hidden; ADir holds the files the sources write.
std::vector<TQuorvelModel*> ModelsOnAForm(TForm* AForm, TQuorvelViewport*& AView, const std::filesystem::path& ADir) {
  AForm->SetClientWidth(W);
  AForm->SetClientHeight(H);
  AView = New<TQuorvelViewport>(AForm);
  AView->SetParent(AForm);
  AView->SetColor(claBlue);
  testkit::AddCameraAndLight(AForm, AView, {0, 0, -4}, {2, -3, -4});
  std::filesystem::create_directories(ADir);
  std::vector<TQuorvelModel*> models;
  for (const TModelSource& source : ModelSources()) {
    TQuorvelModel* model = source.Make(AForm, ADir);
    model->SetParent(AView);
    model->GetRotationAngle()->SetPoint(Turned);
    model->SetVisible(false);
    models.push_back(model);
  }
  return models;
}

void ShowOnly(const std::vector<TQuorvelModel*>& AModels, size_t AIndex) {
  for (size_t i = 0; i < AModels.size(); ++i) AModels[i]->SetVisible(i == AIndex);
}

// The program: thumbnails of each model drawn by a hidden viewport of a form never shown, by
// hand and painted into a bitmap; then its main form shows each model on the frame timer's
// frames inside Application->Run, until the window shows the thumbnail or a deadline passes.
TEST(OffscreenThumbnailChild, DISABLED_ThumbnailsDrawnOffTheScreenAreTheModelsShown) {
  const char* shared = std::getenv("QUORVEL_THUMBNAIL_DIR");
  ASSERT_NE(shared, nullptr);
  const std::filesystem::path dir(shared);
  Application->Initialize();
  TForm* shownForm = nullptr;
  Application->CreateForm(shownForm);
  TForm* hidden = nullptr;
  Application->CreateForm(hidden);
  TQuorvelViewport* offView = nullptr;
  TQuorvelViewport* onView = nullptr;
  const std::vector<TQuorvelModel*> offModels = ModelsOnAForm(hidden, offView, dir / "off");
  offView->SetVisible(false);
  std::vector<std::vector<uint8_t>> thumbnails;
  for (size_t i = 0; i < offModels.size(); ++i) {
    SCOPED_TRACE(ModelSources()[i].What);
    ShowOnly(offModels, i);
    thumbnails.push_back(ByHand(offView));
    EXPECT_TRUE(ShowsAModel(thumbnails.back())) << "the thumbnail shows the model";
    offView->SetManualRendering(false);
    EXPECT_EQ(Differing(IntoABitmap(offView), thumbnails.back()), 0) << "painted into a bitmap";
  }
  EXPECT_GT(Differing(thumbnails[0], thumbnails[1]), 100) << "each thumbnail is its own model's";

  const std::vector<TQuorvelModel*> onModels = ModelsOnAForm(shownForm, onView, dir / "on");
  shownForm->Show();
  using Clock = std::chrono::steady_clock;
  size_t current = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  std::vector<int64_t> off(onModels.size(), -1);
  ShowOnly(onModels, current);
  const int32_t handler = Application->AddTickHandler([&] {
    if (current == onModels.size()) return;  // ticks between Terminate and the loop's end
    TOwned<TBitmap> window(New<TBitmap>());
    if (!shownForm->GetWindowCanvas()->ReadWindowPixels(window.get())) return;
    off[current] = Differing(window->Pixels(), thumbnails[current]);
    if (off[current] != 0 && Clock::now() < deadline) return;
    if (++current == onModels.size()) {
      Application->Terminate();
      return;
    }
    ShowOnly(onModels, current);
    deadline = Clock::now() + std::chrono::seconds(20);
  });
  Application->Run();
  Application->RemoveTickHandler(handler);
  for (size_t i = 0; i < off.size(); ++i)
    EXPECT_EQ(off[i], 0) << ModelSources()[i].What << ": pixels of the screen that differ from the thumbnail";
  TApplication::Finalize();
}

TEST(OffscreenThumbnailProgram, ThumbnailsDrawnOffTheScreenAreTheModelsShown) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-thumbnails-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testkit::ExpectChildPasses("OffscreenThumbnailChild", "ThumbnailsDrawnOffTheScreenAreTheModelsShown", 150,
                             "QUORVEL_THUMBNAIL_DIR='" + dir.string() + "'");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace offscreen_view_test
}  // namespace quorvel
