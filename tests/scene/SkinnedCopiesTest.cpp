// Skinned models from model files and their copies, as a program bends them: a joint moved by
// code bends the skin of its own model only, in the very next frame drawn (a thumbnail is drawn
// at once), whether the model's animation plays or not; kept, rebuilt or read back from the file
// written, the model draws that bend in its first frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/WorkCount.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/defs/DefTypes.h"
#include "lib/animation/Joint.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace skinned_copies {

namespace fs = std::filesystem;

// A folder of this process under the temporary path, removed with the object.
struct TScratch {
  fs::path Dir = fs::temp_directory_path() / std::string("quorvel-skinned-copies-").append(std::to_string(::getpid()));
  TScratch() { fs::create_directories(Dir); }
  ~TScratch() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
};

// The joint "Bone" below AObject, as a program finds it among the model's children.
TQuorvelJoint* BoneOf(TFwObject* AObject) {
  for (TFwObject* child : AObject->Children()) {
    if (auto* joint = dynamic_cast<TQuorvelJoint*>(child); joint && joint->GetName() == "Bone") return joint;
    if (TQuorvelJoint* joint = BoneOf(child)) return joint;
  }
  return nullptr;
}

// Pixels of A and B that differ, counted left (x < ASplit) or right of a column.
int64_t PixelsOffBeside(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int32_t AWidth, int32_t ASplit,
                        bool ARight) {
  if (A.size() != B.size() || A.empty()) return -1;
  int64_t n = 0;
  for (size_t i = 0; i + 3 < A.size(); i += 4) {
    const int32_t x = int32_t(i / 4 % size_t(AWidth));
    if ((x >= ASplit) != ARight) continue;
    for (size_t k = 0; k < 4; ++k)
      if (A[i + k] != B[i + k]) {
        ++n;
        break;
      }
  }
  return n;
}

// A pixel of the side right of ASplit (or left) where AWith draws and AWithout shows the
// background (blue) alone, inside a block of such pixels; false when there is none.
bool PixelOnlyIn(const std::vector<uint8_t>& AWith, const std::vector<uint8_t>& AWithout, int32_t AWidth,
                 int32_t ASplit, bool ARight, TPointF& APixel) {
  if (AWith.size() != AWithout.size() || AWith.empty()) return false;
  const int32_t height = int32_t(AWith.size() / 4 / size_t(AWidth));
  const auto blue = [&](const std::vector<uint8_t>& AFrame, int32_t x, int32_t y) {
    const uint8_t* p = AFrame.data() + (size_t(y) * size_t(AWidth) + size_t(x)) * 4;
    return p[0] == 0xFF && p[1] == 0 && p[2] == 0;
  };
  const auto only = [&](int32_t x, int32_t y) { return blue(AWithout, x, y) && !blue(AWith, x, y); };
  for (int32_t y = 2; y + 2 < height; ++y)
    for (int32_t x = 2; x + 2 < AWidth; ++x) {
      if ((x >= ASplit) != ARight) continue;
      bool block = true;
      for (int32_t dy = -2; dy <= 2 && block; ++dy)
        for (int32_t dx = -2; dx <= 2 && block; ++dx) block = only(x + dx, y + dy);
      if (!block) continue;
      APixel = TPointF(float(x) + 0.5f, float(y) + 0.5f);
      return true;
    }
  return false;
}

class SkinnedCopies : public ::testing::Test {
protected:
  static constexpr int32_t W = 320, H = 200;
  // Where the source and its copy stand: the source's bent top stays left of the split.
  static constexpr TPoint3D Left{-3, -1.5f, 0}, Right{2, -1.5f, 0};
  void SetUp() override {
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    View = New<TQuorvelViewport>(Form.get());
    View->SetParent(Form.get());
    View->SetColor(claBlue);
    testkit::AddCameraAndLight(Form.get(), View, {0, 0, -10}, {0, 2, -4});
  }
  void TearDown() override { Form.reset(); }
  // One frame drawn at once and taken, as a program makes a thumbnail.
  std::vector<uint8_t> Frame() {
    Form->Show();
    View->SetUseFixedFrameRate(false);
    View->SetManualRendering(true);
    View->RenderManual();
    const std::unique_ptr<TBitmap> shot(View->MakeScreenshot());
    return shot ? shot->Pixels() : std::vector<uint8_t>{};
  }
  // Pixels that differ on the side of the model standing at AAt.
  int64_t Off(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, const TPoint3D& AAt) {
    const int32_t split = int32_t(View->WorldToScreen({0.5f, 0, 0}).X);
    EXPECT_GT(split, W / 4);
    EXPECT_LT(split, 3 * W / 4);
    return PixelsOffBeside(A, B, W, split, AAt.X > 0.5f);
  }
  TQuorvelModel* Place(TQuorvelModel* AModel, const TPoint3D& AAt) {
    AModel->SetParent(View);
    AModel->GetPosition()->SetPoint(AAt);
    return AModel;
  }
  // What a click at the frame's pixel APixel meets (a ray cast of the scene as it is now).
  TFwObject* PickAt(const TPointF& APixel) { return View->RayCastIntersect(View->LocalToScreen(APixel)); }
  // Taking clicks, as a program's model with a handler does.
  static void TakeClicks(TQuorvelModel* AModel) {
    AModel->SetHitTest(true);
    AModel->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {};
  }

  TManualClock Time;
  TScopedClock UseTime{Time};
  testkit::TWindowWatch Watch{Time};
  TOwned<TForm> Form;
  TQuorvelViewport* View = nullptr;
};

// The same skin with its animation (not playing) and without one; the joint moved is the
// source's or the copy's. The other model keeps its picture; the moved one shows the bend at
// once, and so does every model made again from what it kept.
TEST_F(SkinnedCopies, AJointMovedByCodeBendsItsOwnModelInTheNextFrameAndIsKept) {
  const std::string data = QUORVEL_TEST_DATA_DIR;
  TScratch scratch;
  // Rows: the file, and whether the keep road is driven after the move (both: an animation
  // that does not play leaves the joints to the program).
  const struct {
    const char* File;
    bool Keep;
  } rows[] = {{"/skin/bones.q3m", true}, {"/q3m/strip.q3m", true}};
  for (const auto& row : rows)
    for (const bool movedOnCopy : {false, true}) {
      const std::string file = row.File;
      SCOPED_TRACE(file + (movedOnCopy ? ", the copy's joint moved" : ", the source's joint moved"));
      auto* source = Place(New<TQuorvelModel>(Form.get()), Left);
      source->SetSource(data + file);
      auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(Form.get()));
      ASSERT_NE(copy, nullptr);
      Place(copy, Right);
      TQuorvelModel* moved = movedOnCopy ? copy : source;
      const TPoint3D at = movedOnCopy ? Right : Left, otherAt = movedOnCopy ? Left : Right;
      const std::vector<uint8_t> rest = Frame();
      TQuorvelJoint* bone = BoneOf(moved);
      ASSERT_NE(bone, nullptr);
      ASSERT_NE(bone, BoneOf(movedOnCopy ? source : copy)) << "each model has joints of its own";
      bone->GetPosition()->SetX(1.5f);
      const std::vector<uint8_t> bent = Frame();
      EXPECT_GT(Off(bent, rest, at), 200) << "the moved model, drawn at once";
      EXPECT_EQ(Off(bent, rest, otherAt), 0) << "the other model, drawn at once";
      const std::vector<uint8_t> next = Frame();
      EXPECT_EQ(Off(next, bent, at), 0) << "the moved model, the next frame";
      EXPECT_EQ(Off(next, rest, otherAt), 0) << "the other model, the next frame";
      // Where the bent top draws and nothing did before: a model made again is hit there before
      // it has drawn a frame.
      TPointF bentOnly;
      const int32_t split = int32_t(View->WorldToScreen({0.5f, 0, 0}).X);
      ASSERT_TRUE(PixelOnlyIn(bent, rest, W, split, at.X > 0.5f, bentOnly)) << "the bend shows";

      if (!row.Keep) {
        Free(copy);
        Free(source);
        continue;
      }
      // The keep road, then the model made again from what it embedded.
      moved->StoreToDefinition(moved->GetModelDef());
      moved->UpdateBinaryData();
      moved->LoadFromBinaryData();
      TakeClicks(moved);
      EXPECT_EQ(PickAt(bentOnly), moved) << "rebuilt, picked before its first frame";
      ASSERT_NE(BoneOf(moved), nullptr);
      EXPECT_EQ(BoneOf(moved)->GetPosition()->GetPoint().X, 1.5f) << "kept and rebuilt";
      const std::vector<uint8_t> rebuilt = Frame();
      EXPECT_EQ(Off(rebuilt, bent, at), 0) << "rebuilt, its first frame";
      EXPECT_EQ(Off(rebuilt, rest, otherAt), 0) << "the other model, after the keep";

      // The model file written from what it kept, read by a new model in its place.
      const std::string written = (scratch.Dir / "kept.q3m").string();
      TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
      exporter->SaveToFile(moved->GetModelDef(), written);
      moved->SetVisible(false);
      auto* read = Place(New<TQuorvelModel>(Form.get()), at);
      TCounting counting;
      read->LoadFromFile(written);
      EXPECT_EQ(SkinPasses.Value(), 1) << "read from the model file: skinned when built";
      TakeClicks(read);
      EXPECT_EQ(PickAt(bentOnly), read) << "read from the model file, picked before its first frame";
      ASSERT_NE(BoneOf(read), nullptr);
      EXPECT_EQ(BoneOf(read)->GetPosition()->GetPoint().X, 1.5f) << "read from the model file";
      EXPECT_EQ(Off(Frame(), bent, at), 0) << "read from the model file, its first frame";
      EXPECT_EQ(SkinPasses.Value(), 1) << "read from the model file: its first frame skins nothing again";
      Free(read);
      Free(copy);
      Free(source);
    }
}

// A proxy shows a skinned model kept out of view (in a hidden dummy): the joint moved by code, or
// the animation stepped, shows through the proxy in the frame drawn at once, as the model draws
// it in place by itself.
TEST_F(SkinnedCopies, AProxyOfASkinnedModelDrawsThePoseItsSourceHas) {
  const std::string data = QUORVEL_TEST_DATA_DIR;
  const struct {
    const char* Name;
    const char* File;
    bool Plays;
  } rows[] = {{"a joint moved by code", "/skin/bones.q3m", false}, {"Shift stepped", "/q3m/strip.q3m", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto* dummy = New<TDummy>(Form.get());
    dummy->SetParent(View);
    dummy->SetVisible(false);
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetParent(dummy);
    model->GetPosition()->SetPoint(Left);
    model->SetSource(data + row.File);
    auto* proxy = New<TProxyObject>(Form.get());
    proxy->SetParent(View);
    proxy->SetSourceObject(dummy);
    const std::vector<uint8_t> rest = Frame();
    if (row.Plays) {
      TQuorvelAnimation* shift = model->GetAnimationManager()->PlayAnimation("Shift");
      ASSERT_NE(shift, nullptr);
      shift->GetSkeleton()->ProcessExplicitTick(0.5f);
    } else {
      ASSERT_NE(BoneOf(model), nullptr);
      BoneOf(model)->GetPosition()->SetX(1.5f);
    }
    const std::vector<uint8_t> proxied = Frame();
    EXPECT_GT(Off(proxied, rest, Left), 200) << "through the proxy, drawn at once";
    // The peer: the model shown in place by itself.
    Free(proxy);
    dummy->SetVisible(true);
    EXPECT_EQ(Off(Frame(), proxied, Left), 0) << "in place by itself";
    Free(dummy);
  }
}

// ---- frames by hand while animations play ----------------------------------------------------
// A program that takes its pictures itself (thumbnails, tests, video capture) while strip.q3m and
// its copy play "Shift", each at a phase of its own, inside the application's run: every frame
// taken by hand shows the pose of its moment, the copy's as well as the source's. The poses move
// on by the program's own steps of the clock (ProcessExplicitTick, nothing drawn between) or by
// the application's message passes, as the animations' own timer ticks them.

constexpr int32_t kPlayW = 400, kPlayH = 200;

struct TPlayedByHand {
  const char* Name;
  bool StepsByHand;
};

const TPlayedByHand kPlayedByHand[] = {{"StepsByHand", true}, {"MessagePasses", false}};

void PlayAndDrawByHand(bool AStepsByHand) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetClientWidth(kPlayW);
  form->SetClientHeight(kPlayH);
  auto* view = New<TQuorvelViewport>(form);
  view->SetParent(form);
  view->SetAlign(TAlignLayout::Client);
  view->SetColor(claBlue);
  testkit::AddCameraAndLight(form, view, {0, 0, -14}, {0, 2, -4});
  // The strip is two wide and three high; "Shift" takes its top up to three units right. The
  // source stays left of the middle, the copy right of it, whatever their poses.
  auto* source = New<TQuorvelModel>(form);
  source->SetParent(view);
  source->GetPosition()->SetPoint({-6, -1.5f, 0});
  source->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/q3m/strip.q3m");
  auto* copy = dynamic_cast<TQuorvelModel*>(source->Duplicate(form));
  ASSERT_NE(copy, nullptr);
  copy->SetParent(view);
  copy->GetPosition()->SetPoint({2, -1.5f, 0});
  form->Show();
  const int32_t split = int32_t(view->WorldToScreen({-0.5f, 0, 0}).X);
  ASSERT_GT(split, kPlayW / 4);
  ASSERT_LT(split, 3 * kPlayW / 4);
  // Pixels of the source's side (left) or the copy's that differ.
  const auto off = [&](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, bool ACopy) {
    return PixelsOffBeside(A, B, kPlayW, split, ACopy);
  };
  TQuorvelAnimation* played[2] = {};
  std::vector<uint8_t> previous;
  TStopwatch since = TStopwatch::Create();
  const TStopwatch running = TStopwatch::StartNew();
  int frames = 0;
  bool done = false;
  Application->AddTickHandler([&] {
    if (done) return;
    if (running.GetElapsedMilliseconds() > 30000) {
      ADD_FAILURE() << "only " << frames << " frames taken";
      done = true;
      Application->Terminate();
      return;
    }
    if (!played[0]) {
      const std::vector<uint8_t> rest = testkit::FrameByHand(view);
      const float phases[2] = {0.3f, 0.7f};
      TQuorvelModel* models[2] = {source, copy};
      for (int i = 0; i < 2; ++i) {
        played[i] = models[i]->GetAnimationManager()->PlayAnimation("Shift");
        if (!played[i]) {
          ADD_FAILURE() << "no animation Shift to play";
          done = true;
          Application->Terminate();
          return;
        }
        played[i]->GetSkeleton()->Loop = true;
        // Started part-way, as the animation's header says.
        played[i]->GetSkeleton()->ProcessExplicitTick(phases[i]);
        EXPECT_TRUE(played[i]->GetRunning());
      }
      previous = testkit::FrameByHand(view);
      EXPECT_GT(off(previous, rest, false), 100) << "the source, started part-way";
      EXPECT_GT(off(previous, rest, true), 100) << "the copy, started part-way";
      since = TStopwatch::StartNew();
      return;
    }
    if (AStepsByHand) {
      const std::vector<uint8_t> before = testkit::FrameByHand(view);
      for (TQuorvelAnimation* animation : played) animation->GetSkeleton()->ProcessExplicitTick(0.05f);
      previous = testkit::FrameByHand(view);
      EXPECT_GT(off(previous, before, false), 10) << "the source, stepped by hand, frame " << frames;
      EXPECT_GT(off(previous, before, true), 10) << "the copy, stepped by hand, frame " << frames;
    } else {
      // A tenth of a second of message passes between frames.
      if (since.GetElapsedMilliseconds() < 100) return;
      since = TStopwatch::StartNew();
      const std::vector<uint8_t> now = testkit::FrameByHand(view);
      EXPECT_GT(off(now, previous, false), 10) << "the source, after message passes, frame " << frames;
      EXPECT_GT(off(now, previous, true), 10) << "the copy, after message passes, frame " << frames;
      previous = now;
    }
    if (++frames < 4) return;
    done = true;
    Application->Terminate();
  });
  Application->Run();
  EXPECT_EQ(frames, 4);
  TApplication::Finalize();
}

TEST(SkinnedCopiesProgram, DISABLED_StepsByHand) { PlayAndDrawByHand(true); }
TEST(SkinnedCopiesProgram, DISABLED_MessagePasses) { PlayAndDrawByHand(false); }

TEST(SkinnedCopiesPlaying, AModelAndItsCopyMoveInFramesTakenByHand) {
  for (const TPlayedByHand& row : kPlayedByHand) {
    SCOPED_TRACE(row.Name);
    testkit::ExpectChildPasses("SkinnedCopiesProgram", row.Name, 120);
  }
}

}  // namespace skinned_copies
}  // namespace quorvel
