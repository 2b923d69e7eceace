// A model with a file as its source keeps a zipped copy of the model that travels with the
// form, so that the form rebuilds the model without the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/classes/FormText.h"
#include "framework/gui/Dialogs.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesModel.h"
#include "framework/gui/Application.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/formats/UtilsDialogs.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/FormScript.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace {

using testkit::ChildTree;

// The test data root comes from the build-defined QUORVEL_TEST_DATA_DIR macro; the monkey model is
// reached from it two folders up, in the demo assets.
const std::string SourceDataDir = std::string(QUORVEL_TEST_DATA_DIR);

// Each test works on copies in a temporary folder of its own, so a test may delete a model's file
// and still leave the data tree as it was; message boxes are caught as text instead of shown.
class ModelSource : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the folder name keeps test runs that overlap from sharing or removing each
    // other's files.
    FDir = std::filesystem::temp_directory_path() / ("quorvel-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
    std::filesystem::copy_file(SourceDataDir + "/../../demo/assets/monkey.obj", FDir / "monkey.obj");
    std::filesystem::copy_file(SourceDataDir + "/obj/box.obj", FDir / "box.obj");
    // Every message is appended with a newline after it, so counting newlines counts message
    // boxes; the handler it replaces is kept for TearDown to put back.
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { FMessages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(FOldHandler);
    std::filesystem::remove_all(FDir);
  }
  std::string Path(const char* AName) const { return (FDir / AName).string(); }

  std::filesystem::path FDir;
  std::string FMessages;
  TShowMessageHandler FOldHandler;
  // Members are built in declaration order, so FClock exists before FUseClock and FWatch take it;
  // FWatch records the class names of the windows shown.
  TManualClock FClock;
  TScopedClock FUseClock{FClock};
  testkit::TWindowWatch FWatch{FClock};
};

// Each case expects the progress window; the load-options window comes before it only at design
// time. A missing file still shows the progress window, then exactly one message box.
TEST_F(ModelSource, LoadsInTheProgressWindowAndAsksForOptionsOnlyAtDesignTime) {
  struct Case {
    const char* Name;
    bool Designing;
    const char* File;
    std::vector<std::string> Windows;
    bool Fails;
  } cases[] = {
      {"running program", false, "box.obj", {"TProgressForm"}, false},
      {"design time", true, "box.obj", {"TLoadOptionsForm", "TProgressForm"}, false},
      {"a failing load", false, "absent.obj", {"TProgressForm"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fixture lives across the loop, so the windows seen and the messages are cleared for each
    // case.
    FWatch.Windows.clear();
    FMessages.clear();
    // The root owns the model, so each case's model is freed with its root at the end of the
    // iteration.
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* model = New<TQuorvelModel>(root.get());
    model->SetDesigning(c.Designing);
    model->SetSource(Path(c.File));
    // The vector is compared whole and in order, so the options window must open before the
    // progress window.
    EXPECT_EQ(FWatch.Windows, c.Windows);
    if (c.Fails) {
      EXPECT_EQ(FMessages.rfind("Failed to load model data: ", 0), 0u) << FMessages;
      EXPECT_EQ(std::count(FMessages.begin(), FMessages.end(), '\n'), 1) << "one message box: " << FMessages;
    } else {
      EXPECT_EQ(FMessages, "");
      EXPECT_NE(model->GetModelDef(), nullptr);
    }
    // Neither window is still alive once SetSource returns, whether the load worked or failed.
    EXPECT_EQ(testkit::NewestForm<TProgressForm>(), nullptr);
    EXPECT_EQ(testkit::NewestForm<TLoadOptionsForm>(), nullptr);
  }
}

TEST_F(ModelSource, EmbedsAZippedCopyThatRebuildsWithoutTheFile) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  auto* model = New<TQuorvelModel>(root.get());
  model->SetName("Model1");
  model->SetSource(Path("monkey.obj"));
  EXPECT_EQ(FMessages, "");
  ASSERT_NE(model->GetModelDef(), nullptr);
  // The text of the model's child tree is the fingerprint that every rebuild below is compared
  // against.
  const std::string tree = ChildTree(model);
  EXPECT_NE(tree.find("TQuorvelMesh"), std::string::npos) << tree;
  ASSERT_NE(model->GetBinaryData(), nullptr);
  const TBytes& bytes = model->GetBinaryData()->GetBytes();
  // The size must pass 34 so that the reads at offsets 24, 28 and 32 stay inside the buffer.
  ASSERT_GT(model->GetBinaryData()->GetSize(), 34);
  EXPECT_EQ(bytes[24], 0);     // BSON
  EXPECT_EQ(bytes[28], 0x02);  // zipped only
  EXPECT_EQ(bytes[32], 0x78);

  // The form is written while the file still exists; the file is then removed, so the read below
  // can only build from the embedded bytes.
  const std::string form = WriteComponentResource(root.get());
  std::filesystem::remove(Path("monkey.obj"));

  TOwned<TComponent> back(New<TComponent>(nullptr));
  ReadComponentResource(back.get(), form);
  auto* again = dynamic_cast<TQuorvelModel*>(back->FindComponent("Model1"));
  ASSERT_NE(again, nullptr);
  // The source path comes back as it was written, although no file stands there now.
  EXPECT_EQ(again->GetSource(), Path("monkey.obj"));
  EXPECT_EQ(ChildTree(again), tree);
  EXPECT_EQ(FMessages, "");

  // The same source rebuilds from the copy; the file is still gone.
  again->SetSource(Path("monkey.obj"));
  EXPECT_EQ(ChildTree(again), tree);
  EXPECT_EQ(FMessages, "");

  // Another source reloads from its file and embeds that.
  const int64_t oldSize = again->GetBinaryData()->GetSize();
  again->SetSource(Path("box.obj"));
  EXPECT_EQ(FMessages, "");
  EXPECT_NE(ChildTree(again), tree);
  ASSERT_NE(again->GetBinaryData(), nullptr);
  // box.obj differs from the monkey, so an unchanged size would mean the old copy was kept.
  EXPECT_NE(again->GetBinaryData()->GetSize(), oldSize);
  EXPECT_GT(again->GetBinaryData()->GetSize(), 32);

  // A missing file says so in a message box and leaves the model as it was: a form written
  // then holds the box, not a name that fails.
  const std::string boxTree = ChildTree(again);
  again->SetSource(Path("monkey.obj"));
  EXPECT_EQ(FMessages.rfind("Failed to load model data: ", 0), 0u) << FMessages;
  // The failed load leaves both the source and the tree on box.obj.
  EXPECT_EQ(again->GetSource(), Path("box.obj"));
  EXPECT_EQ(ChildTree(again), boxTree);

  // Empty bytes clear.
  TBytesStream empty;
  // An empty stream is set as the binary data, and the model then has no definition.
  again->SetBinaryData(&empty);
  EXPECT_EQ(again->GetModelDef(), nullptr);
}

// A model built from its own file takes nothing from an assets manager it links while its
// package name is empty: it keeps what it shows whatever the manager does, and so does the
// model a form reads back, whose link is set after the embedded copy has built it.
TEST_F(ModelSource, AModelOfItsOwnFileKeepsItWhenAnAssetsManagerComesOrGoes) {
  using TRoad = std::function<TQuorvelModel*(TComponent* ARoot, TQuorvelModel* AModel, TQuorvelAssetsManager* AManager)>;
  // Each road links the model to the manager and then changes the link in its own way; it returns
  // the model to check, which for the form road is a new instance.
  const std::pair<const char*, TRoad> roads[] = {
      {"linked", [](TComponent*, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         return m;
       }},
      {"linked to another", [](TComponent* r, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         m->SetAssetsManager(New<TQuorvelAssetsManager>(r));
         return m;
       }},
      {"unlinked", [](TComponent*, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         m->SetAssetsManager(nullptr);
         return m;
       }},
      {"manager freed", [](TComponent*, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         // The manager is freed while the model still links it; the loop then checks that the
         // model keeps its definition and its tree.
         Free(a);
         return m;
       }},
      {"package name set empty", [](TComponent*, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         m->SetPackageName("");
         return m;
       }},
      {"form read back", [](TComponent* r, TQuorvelModel* m, TQuorvelAssetsManager* a) {
         m->SetAssetsManager(a);
         const std::string form = WriteComponentResource(r);
         // Model and manager are freed before the read into the same root, so the read creates
         // both anew under their names Model1 and Assets.
         Free(m);
         Free(a);
         ReadComponentResource(r, form);
         auto* back = dynamic_cast<TQuorvelModel*>(r->FindComponent("Model1"));
         EXPECT_NE(back, nullptr);
         if (back) {
           // The read-back model's link is resolved by name to the new Assets component.
           EXPECT_EQ(back->GetAssetsManager(), r->FindComponent("Assets"));
         }
         return back;
       }},
  };
  // Each road starts from a fresh root, manager and model built from box.obj; the tree taken
  // before the road must match the tree after it, with no message shown.
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    TOwned<TComponent> root(New<TComponent>(nullptr));
    auto* manager = New<TQuorvelAssetsManager>(root.get());
    manager->SetName("Assets");
    auto* model = New<TQuorvelModel>(root.get());
    model->SetName("Model1");
    model->SetSource(Path("box.obj"));
    ASSERT_NE(model->GetModelDef(), nullptr);
    const std::string tree = ChildTree(model);
    TQuorvelModel* after = road(root.get(), model, manager);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->GetModelDef(), nullptr);
    EXPECT_EQ(ChildTree(after), tree);
    EXPECT_EQ(FMessages, "");
  }
}

TEST_F(ModelSource, TexturesComeBackThroughTheCacheWithTheirPixels) {
  // spider.obj's library names three JPEG maps; the form carries their decoded pixels.
  for (const char* name : {"spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg", "SpiderTex.jpg",
                           "drkwood2.jpg", "engineflare1.jpg"})
    std::filesystem::copy_file(SourceDataDir + "/obj/" + name, FDir / name);
  TOwned<TComponent> root(New<TComponent>(nullptr));
  auto* model = New<TQuorvelModel>(root.get());
  model->SetName("Model1");
  model->SetSource(Path("spider.obj"));
  EXPECT_EQ(FMessages, "");
  // The cache holds the decoded images the model's materials use; at least three, one for each map
  // the library names.
  TQuorvelBitmapCache* cache = model->GetTextureCache();
  ASSERT_NE(cache, nullptr);
  ASSERT_GE(cache->Count(), 3);
  const std::string form = WriteComponentResource(root.get());
  // Every source file is deleted, so the read-back model can take its textures only from the form.
  for (const char* name : {"spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg", "SpiderTex.jpg",
                           "drkwood2.jpg", "engineflare1.jpg"})
    std::filesystem::remove(FDir / name);

  TOwned<TComponent> back(New<TComponent>(nullptr));
  ReadComponentResource(back.get(), form);
  auto* again = dynamic_cast<TQuorvelModel*>(back->FindComponent("Model1"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(FMessages, "");
  TQuorvelBitmapCache* read = again->GetTextureCache();
  ASSERT_NE(read, nullptr);
  // The read-back cache must hold exactly as many entries as the one written.
  ASSERT_EQ(read->Count(), cache->Count());
  for (int i = 0; i < cache->Count(); ++i) {
    const TQuorvelBitmapCacheEntry* want = cache->GetEntry(i);
    // Entries are found by file name, not by index, so the read-back cache may order them
    // differently.
    const TQuorvelBitmapCacheEntry* got = read->FindBitmap(want->GetFilename());
    ASSERT_NE(got, nullptr) << want->GetFilename();
    // The pixels are those of the image file as the image decoder reads it.
    TOwned<TBitmap> file(New<TBitmap>());
    // The file-name part of the entry's name is joined to the obj data folder to reach the image
    // file it was decoded from.
    file->LoadFromFile(SourceDataDir + "/obj/" + std::string(BitmapCacheFileNamePart(want->GetFilename())));
    ASSERT_EQ(got->GetBitmap()->GetWidth(), file->GetWidth()) << want->GetFilename();
    ASSERT_EQ(got->GetBitmap()->GetHeight(), file->GetHeight());
    // Width and height are asserted equal first, so the read-back pixel range is at least as long
    // as the range std::equal walks.
    EXPECT_TRUE(std::equal(file->Pixels().begin(), file->Pixels().end(), got->GetBitmap()->Pixels().begin()))
        << want->GetFilename();
  }
  // The meshes are rebuilt from the form as well, not only the textures.
  EXPECT_NE(ChildTree(again).find("TQuorvelMesh"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
