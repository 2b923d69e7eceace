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

#include "framework/gui/Bitmap.h"
#include "lib/animation/Animation.h"
#include "lib/animation/Armature.h"
#include "lib/defs/DefTypes.h"
#include "lib/animation/Joint.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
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

      if (!row.Keep) {
        Free(copy);
        Free(source);
        continue;
      }
      // The keep road, then the model made again from what it embedded.
      moved->StoreToDefinition(moved->GetModelDef());
      moved->UpdateBinaryData();
      moved->LoadFromBinaryData();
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
      read->LoadFromFile(written);
      ASSERT_NE(BoneOf(read), nullptr);
      EXPECT_EQ(BoneOf(read)->GetPosition()->GetPoint().X, 1.5f) << "read from the model file";
      EXPECT_EQ(Off(Frame(), bent, at), 0) << "read from the model file, its first frame";
      Free(read);
      Free(copy);
      Free(source);
    }
}

}  // namespace skinned_copies
}  // namespace quorvel
