// Meshes and models that have no material source, drawn as a program draws them: through its own
// camera, each at its place, covering what the same object with a material covers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/gui/Bitmap.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Model.h"
#include "lib/scene/Torus.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

using testkit::NearColor;
using testkit::PixelOf;

// The pixels of a frame that differ from the background, by their bounding box and count.
struct TCoverage {
  int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
  int64_t Count = 0;
  bool Empty() const { return Count == 0; }
  std::string Text() const {
    std::ostringstream s;
    s << Left << ".." << Right << " x " << Top << ".." << Bottom << " (" << Count << " px)";
    return s.str();
  }
};

TCoverage CoverageOf(const TBitmap* ABitmap, TAlphaColor ABackground) {
  TCoverage c;
  c.Left = ABitmap->GetWidth();
  c.Top = ABitmap->GetHeight();
  for (int32_t y = 0; y < ABitmap->GetHeight(); ++y) {
    for (int32_t x = 0; x < ABitmap->GetWidth(); ++x) {
      if (NearColor(PixelOf(ABitmap, x, y), ABackground, 8)) continue;
      ++c.Count;
      c.Left = std::min(c.Left, x);
      c.Right = std::max(c.Right, x);
      c.Top = std::min(c.Top, y);
      c.Bottom = std::max(c.Bottom, y);
    }
  }
  return c;
}

// Same place on screen, give or take the edge pixels that lighting may blend into the background.
void ExpectSameCoverage(const TCoverage& AGot, const TCoverage& AWant, const std::string& AWhat) {
  ASSERT_FALSE(AWant.Empty()) << AWhat << ": the material-ed object drew nothing";
  const int32_t tol = 2;
  EXPECT_TRUE(std::abs(AGot.Left - AWant.Left) <= tol && std::abs(AGot.Right - AWant.Right) <= tol &&
              std::abs(AGot.Top - AWant.Top) <= tol && std::abs(AGot.Bottom - AWant.Bottom) <= tol)
      << AWhat << ": without a material " << AGot.Text() << ", with one " << AWant.Text();
  EXPECT_NEAR(double(AGot.Count), double(AWant.Count), double(AWant.Count) * 0.05 + 8) << AWhat;
}

// A 300 x 300 viewport looking through the program's own camera at z = -6, lit from near it.
class MaterialLessDraw : public ::testing::Test {
protected:
  static constexpr int32_t Size = 300;
  const TAlphaColor Background = claBlue;

  void SetUp() override {
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(Size);
    Form->SetClientHeight(Size);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetParent(Form.get());
    Viewport->SetColor(Background);
    Viewport->SetUseFixedFrameRate(true);
    testkit::AddCameraAndLight(Form.get(), Viewport, {0, 0, -6}, {0, 2, -6});
    Lambert = New<TQuorvelLambertMaterialSource>(Form.get());
  }
  void TearDown() override { Form.reset(); }
  TCoverage Frame() {
    Viewport->DoFixedIntervalTimer(nullptr);
    return CoverageOf(Viewport->GetFrameBitmap(), Background);
  }

  // The frame timer never ticks by itself: each frame is drawn by Frame().
  TManualClock Time;
  TScopedClock UseTime{Time};
  // A model's load waits in a modal window on that clock.
  testkit::TWindowWatch Watch{Time};
  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;  // owned by the form
  TQuorvelLambertMaterialSource* Lambert = nullptr;
};

// Each placement drawn twice, with a Lambert material and without any: the same pixels are
// covered, and going back to no material after having one changes nothing either.
TEST_F(MaterialLessDraw, ACubeWithoutMaterialCoversWhatTheSameCubeWithOneCovers) {
  const struct {
    const char* What;
    TPoint3D Position;
    float Scale;
    TPoint3D Rotation;
  } cases[] = {
      {"at the origin", {0, 0, 0}, 1, {0, 0, 0}},
      {"to the right", {1.5f, 0, 0}, 1, {0, 0, 0}},
      {"to the left and up", {-1.5f, 1, 0}, 1, {0, 0, 0}},
      {"far away", {0, 0, 10}, 1, {0, 0, 0}},
      {"small", {0, 0, 0}, 0.3f, {0, 0, 0}},
      {"turned", {0, 0, 0}, 1, {30, 45, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SetUp();
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetParent(Viewport);
    cube->GetPosition()->SetPoint(c.Position);
    cube->GetScale()->SetPoint({c.Scale, c.Scale, c.Scale});
    cube->GetRotationAngle()->SetPoint(c.Rotation);
    const TCoverage bare = Frame();
    cube->SetMaterialSource(Lambert);
    const TCoverage lit = Frame();
    ExpectSameCoverage(bare, lit, c.What);
    cube->SetMaterialSource(nullptr);
    ExpectSameCoverage(Frame(), lit, std::string(c.What) + ", material taken away");
  }
}

// Two cubes without material side by side are two shapes, not one square in the middle.
TEST_F(MaterialLessDraw, TwoCubesWithoutMaterialDrawApart) {
  for (float x : {-1.5f, 1.5f}) {
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetParent(Viewport);
    cube->GetPosition()->SetPoint({x, 0, 0});
  }
  Frame();
  const TBitmap* frame = Viewport->GetFrameBitmap();
  int runs = 0;
  bool inside = false;
  for (int32_t x = 0; x < Size; ++x) {
    const bool covered = !NearColor(PixelOf(frame, x, Size / 2), Background, 8);
    if (covered && !inside) ++runs;
    inside = covered;
  }
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(NearColor(PixelOf(frame, Size / 2, Size / 2), Background, 8)) << "nothing between them";
}

// A torus without material stays a ring around the middle, inside the frame.
TEST_F(MaterialLessDraw, ATorusWithoutMaterialCoversWhatItCoversWithOne) {
  auto* torus = New<TQuorvelTorus>(Form.get());
  torus->SetParent(Viewport);
  torus->GetRotationAngle()->SetPoint({90, 0, 0});
  const TCoverage bare = Frame();
  torus->SetMaterialSource(Lambert);
  ExpectSameCoverage(bare, Frame(), "torus");
}

// A model read from an OBJ file that names no material at all (no library, no "usemtl") draws
// where the same model draws once ApplyMaterialToAll gives it a material.
TEST_F(MaterialLessDraw, AModelFromAnObjWithoutMaterialsCoversWhatItCoversWithOne) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel-bare-" + std::to_string(::getpid()) + ".obj");
  {
    std::ofstream out(file);
    out << "v -0.5 -0.5 0.5\nv -0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\nv -0.5 0.5 0.5\n"
           "v 0.5 -0.5 0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv 0.5 0.5 0.5\n"
           "f 4 3 2 1\nf 2 6 5 1\nf 3 7 6 2\nf 8 7 3 4\nf 5 8 4 1\nf 6 7 8 5\n";
  }
  auto* model = New<TQuorvelModel>(Form.get());
  model->SetParent(Viewport);
  model->SetSource(file.string());
  std::filesystem::remove(file);
  model->GetPosition()->SetPoint({1.5f, -0.5f, 2});
  const TCoverage bare = Frame();
  model->ApplyMaterialToAll(Lambert);
  ExpectSameCoverage(bare, Frame(), "a bare OBJ");
}

}  // namespace
}  // namespace quorvel
