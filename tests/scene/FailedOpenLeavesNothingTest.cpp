// Every setter that opens a file, failed once: the object is as it was before the call (a model's
// meshes keep the names a program finds them by), so the form written afterwards is the one
// written before, and it reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/math/AlphaColor.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/scene/Model.h"
#include "lib/scene/SkyBox.h"

namespace quorvel {
namespace failed_open_test {
namespace {

namespace fs = std::filesystem;

// Test data root, used for the OBJ copies and the dialogue file.
const std::string DataDir = std::string(QUORVEL_TEST_DATA_DIR);

// Each test gets its own temporary folder, named with the process id. SetUp fills the folder and
// sends shown messages into FMessages; TearDown restores the old handler and deletes the folder.
class FailedOpenLeavesNothing : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("quorvel-failed-open-" + std::to_string(::getpid()));
    // Clears anything an earlier run with the same process id left behind.
    fs::remove_all(FDir);
    fs::create_directories(FDir / "sky");
    fs::create_directories(FDir / "badsky");
    // Copies of real models, so every path a case uses lies under FDir.
    for (const char* name : {"box.obj", "testmixed.obj"}) fs::copy_file(DataDir + "/obj/" + name, FDir / name);
    // Each garbage file has the extension its reader expects, but content the reader cannot take.
    std::ofstream(FDir / "garbage.zip") << "this is no archive, though its name says so";
    // Face indices 9 and 99 refer to vertices that the single two-value "v" line never defines.
    std::ofstream(FDir / "garbage.obj") << "v 1 2\nf 1 9 99\nthis is no model";
    std::ofstream(FDir / "garbage.png") << "this is no image";
    std::ofstream(FDir / "garbage.q3m") << "this is no model file";
    std::ofstream(FDir / "garbage.xml") << "<?xml version=\"1.0\"?><nothing this game reads";
    std::ofstream(FDir / "garbage.json") << "{ this is no sky";
    // A model file and a package file cut short (a copy broken off): each begins as it should.
    {
      TOwned<TQuorvelModel> box(New<TQuorvelModel>(nullptr));
      box->LoadFromFile(Path("box.obj"));
      TQuorvelQ3MExporter::SaveModelDefToFile(box->GetModelDef(), Path("whole.q3m"), TQuorvelQ3MFormat::JSONFormat, {});
      TOwned<TQuorvelAssetsManager> assets(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = assets->AddEmptyPackage("whole");
      package->SetFilename(Path("whole.zip"));
      package->AddAssetFromFile(Path("box.obj"));
    }
    // Each cut file is a copy cut to half the whole one's size. A 1000-byte whole.q3m gives a
    // 500-byte cut.q3m; odd sizes round down.
    for (const char* name : {"whole.q3m", "whole.zip"}) {
      fs::copy_file(FDir / name, FDir / (std::string("cut") + fs::path(name).extension().string()));
      fs::resize_file(FDir / (std::string("cut") + fs::path(name).extension().string()), fs::file_size(FDir / name) / 2);
    }
    // Six faces of a sky; the other folder has five and one that is no image.
    TOwned<TBitmap> face(New<TBitmap>());
    face->SetSize(4, 4);
    face->Clear(claSkyblue);
    TOwned<TBitmap> other(New<TBitmap>());
    other->SetSize(4, 4);
    other->Clear(claCrimson);
    // sky gets all six sky-blue faces; badsky gets crimson faces except negx, which is written as
    // text afterwards.
    for (const char* word : {"negz", "posz", "posy", "negy", "negx", "posx"}) {
      face->SaveToFile(Path("sky/" + std::string(word) + ".png"));
      if (std::string(word) != "negx") other->SaveToFile(Path("badsky/" + std::string(word) + ".png"));
    }
    std::ofstream(FDir / "badsky" / "negx.png") << "no image";
    // The previous handler is kept so TearDown can restore it. Each shown message is appended with
    // a newline so several can be searched.
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { FMessages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(FOldHandler);
    fs::remove_all(FDir);
  }
  std::string Path(const std::string& AName) const { return (FDir / AName).string(); }

  fs::path FDir;
  std::string FMessages;
  TShowMessageHandler FOldHandler;
};

// One case: how to build it, and what its failing call must report.
struct TFailedOpen {
  const char* Name;
  // Builds the form's content under the root; answers the failing call.
  std::function<std::function<void()>(TComponent* Root, FailedOpenLeavesNothing& T)> Build;
  // Null means the call must not throw. "" accepts any exception, since finding an empty string
  // always succeeds at position 0.
  const char* Raised;    // part of the message raised, or null when the setter shows it instead
  const char* Shown;     // part of the message shown, or null
  const char* Named;     // the file the message names; null where a package's read reports as the package's
};

// What the managers under the root hold, packages and their assets, beyond what the form says.
std::string ManagersContent(TComponent* ARoot) {
  // Only the root's own components are looked at. Each manager gives its name and package count,
  // then each package's Log().
  std::string text;
  for (TComponent* c : ARoot->ComponentList())
    if (auto* manager = dynamic_cast<TQuorvelAssetsManager*>(c)) {
      text.append(manager->GetName()).append(": ").append(std::to_string(manager->PackageCount())).append("\n");
      for (int32_t i = 0; i < manager->PackageCount(); ++i) text.append(manager->GetPackage(i)->Log());
    }
  return text;
}

// What the models under the root show, which a form does not say of a package's model: its
// meshes and the names a program finds them by.
std::string ModelsContent(TComponent* ARoot) {
  std::string text;
  // Held in a std::function so the lambda can call itself. It walks child meshes depth first and
  // appends each name after a space.
  std::function<void(TQuorvelMesh*)> meshes = [&](TQuorvelMesh* AMesh) {
    for (TQuorvelMesh* m : AMesh->GetMeshes()) {
      text.append(" ").append(m->GetName());
      meshes(m);
    }
  };
  for (TComponent* c : ARoot->ComponentList())
    if (auto* model = dynamic_cast<TQuorvelModel*>(c)) {
      // One line per model, e.g. "Crate: <source>, name1 name2", so a failed open that renames or
      // drops meshes changes the text.
      text.append(model->GetName()).append(": ").append(model->GetSource()).append(",");
      meshes(model);
      text.append("\n");
    }
  return text;
}

TEST_F(FailedOpenLeavesNothing, TheFormWrittenAfterAFailedOpenIsTheOneWrittenBefore) {
  // Each manager made here is owned by the root and named "Assets".
  auto manager = [](TComponent* ARoot) {
    auto* m = New<TQuorvelAssetsManager>(ARoot);
    m->SetName("Assets");
    return m;
  };
  // A model showing box.obj from the package "level".
  auto packageModel = [&](TComponent* ARoot) {
    TQuorvelAssetsManager* assets = manager(ARoot);
    TQuorvelAssetsPackage* package = assets->AddEmptyPackage("level");
    package->SetFilename(Path("level.zip"));
    package->AddAssetFromFile(Path("box.obj"));
    auto* model = New<TQuorvelModel>(ARoot);
    model->SetName("Crate");
    model->SetAssetsManager(assets);
    model->SetPackageName("level");
    model->SetSource("box.obj");
    return model;
  };
  // A Blinn source drawing a small image of its own.
  auto TexturedSource = [](TComponent* ARoot) {
    auto* source = New<TQuorvelBlinnMaterialSource>(ARoot);
    source->SetName("Paint");
    TOwned<TBitmap> image(New<TBitmap>());
    image->SetSize(2, 2);
    image->Clear(claCrimson);
    source->SetUseTexture0(true);
    source->SetTexture(image.get());
    return source;
  };
  // An inventory holding a group, a manufacturer and an item template.
  auto Stocked = [](TComponent* ARoot) {
    auto* inventory = New<TQuorvelInventory>(ARoot);
    inventory->SetName("Stock");
    inventory->AddGroup("weapons");
    inventory->AddManufacturer("smith");
    inventory->AddItemTemplate("sword");
    return inventory;
  };
  // Several cases first load a good file, so the failure must keep that content. Others start
  // empty, so the failure must add nothing.
  const std::vector<TFailedOpen> cases = {
      {"an empty package given a file that is no package",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         // Captures the fixture so the closure can build paths when it runs.
         return [this, package] { package->SetFilename(Path("garbage.zip")); };
       },
       "Invalid zip archive", nullptr, "garbage.zip"},
      {"a package of a file given one that is no package",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         package->SetFilename(Path("level.zip"));
         package->AddAssetFromFile(Path("box.obj"));
         return [this, package] { package->SetFilename(Path("garbage.zip")); };
       },
       "Invalid zip archive", nullptr, "garbage.zip"},
      {"a model given a source that is no model",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         // Starts from testmixed.obj, so the meshes that must survive are that file's.
         model->SetSource(Path("testmixed.obj"));
         return [this, model] { model->SetSource(Path("garbage.obj")); };
       },
       nullptr, "Failed to load model data", "garbage.obj"},
      {"a model given a source that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         model->SetSource(Path("box.obj"));
         return [this, model] { model->SetSource(Path("missing.obj")); };
       },
       nullptr, "Failed to load model data", "missing.obj"},
      {"a package's model given a source the package does not hold nor is a file",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelModel* model = packageModel(root);
         // Unlike a plain model, the package's model raises here instead of showing a message.
         return [this, model] { model->SetSource(Path("missing.obj")); };
       },
       "Cannot open file", nullptr, "missing.obj"},
      {"a package's model given a source that is no model",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelModel* model = packageModel(root);
         return [this, model] { model->SetSource(Path("garbage.obj")); };
       },
       "invalid index", nullptr, nullptr},
      {"a manager given a package file that is no package",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsManager* assets = manager(root);
         assets->AddEmptyPackage("level");
         return [this, assets] { assets->LoadPackageFromFile(Path("garbage.zip")); };
       },
       "Invalid zip archive", nullptr, "garbage.zip"},
      {"a package given a model file that is no model",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         package->SetFilename(Path("level.zip"));
         package->AddAssetFromFile(Path("box.obj"));
         return [this, package] { package->AddAssetFromFile(Path("garbage.obj")); };
       },
       "invalid index", nullptr, nullptr},
      {"a package given a model file that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         package->SetFilename(Path("level.zip"));
         return [this, package] { package->AddAssetFromFile(Path("missing.obj")); };
       },
       "Cannot open file", nullptr, "missing.obj"},
      {"a package given an image file that is no image",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         return [this, package] { package->AddAssetFromFile(Path("garbage.png")); };
       },
       "Cannot load bitmap", nullptr, "garbage.png"},
      {"a package's model given an image file that is no image",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         TQuorvelAsset* box = package->AddAssetFromFile(Path("box.obj"));
         // The sub-asset goes under the box asset, not under the package itself.
         return [this, box] { box->AddSubAssetFromFile(Path("garbage.png")); };
       },
       "Cannot load bitmap", nullptr, "garbage.png"},
      {"a new model given a source that is no model",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         // A model with no source yet: after the failure it must still have no meshes and an empty
         // source.
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         return [this, model] { model->SetSource(Path("garbage.obj")); };
       },
       nullptr, "Failed to load model data", "garbage.obj"},
      {"a new model given a source that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         return [this, model] { model->SetSource(Path("missing.obj")); };
       },
       nullptr, "Failed to load model data", "missing.obj"},
      {"a model read from a model file that is no model",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         model->SetSource(Path("box.obj"));
         // LoadFromFile raises, where SetSource on the same kind of file (case below) shows a
         // message instead.
         return [this, model] { model->LoadFromFile(Path("garbage.q3m")); };
       },
       "invalid Q3M header", nullptr, "garbage.q3m"},
      {"a model given a model file cut short",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         model->SetSource(Path("whole.q3m"));
         return [this, model] { model->SetSource(Path("cut.q3m")); };
       },
       nullptr, "Failed to load model data", "cut.q3m"},
      {"a model read from a model file cut short",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* model = New<TQuorvelModel>(root);
         model->SetName("Crate");
         model->SetSource(Path("box.obj"));
         return [this, model] { model->LoadFromFile(Path("cut.q3m")); };
       },
       "failed to read json data", nullptr, "cut.q3m"},
      {"a package of a file given a package file cut short",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelAssetsPackage* package = manager(root)->AddEmptyPackage("level");
         package->SetFilename(Path("level.zip"));
         package->AddAssetFromFile(Path("box.obj"));
         return [this, package] { package->SetFilename(Path("cut.zip")); };
       },
       "Invalid zip archive", nullptr, "cut.zip"},
      {"a package's model given a model file cut short",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelModel* model = packageModel(root);
         return [this, model] { model->SetSource(Path("cut.q3m")); };
       },
       "failed to read json data", nullptr, nullptr},
      {"a sky box's face image given a file that is no image",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* sky = New<TQuorvelSkyBox>(root);
         sky->SetName("Sky");
         // Loads all six faces from sky/ with the extension ".png", so every face has an image to
         // keep.
         sky->LoadCubeMapFacesFromPath(Path("sky/"), ".png");
         return [this, sky] { sky->GetTexture(TQuorvelCubeMapFace::PositiveY)->LoadFromFile(Path("garbage.png")); };
       },
       "Cannot load bitmap", nullptr, "garbage.png"},
      {"a material source's texture given a file that is no image",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelBlinnMaterialSource* source = TexturedSource(root);
         return [this, source] { source->GetTexture()->LoadFromFile(Path("garbage.png")); };
       },
       "Cannot load bitmap", nullptr, "garbage.png"},
      {"a material source's texture given an image file that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelBlinnMaterialSource* source = TexturedSource(root);
         return [this, source] { source->GetTexture()->LoadFromFile(Path("missing.png")); };
       },
       "Cannot open file", nullptr, "missing.png"},
      {"a sky box given a configuration file that is no configuration",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* sky = New<TQuorvelSkyBox>(root);
         sky->SetName("Sky");
         sky->LoadCubeMapFacesFromPath(Path("sky/"), ".png");
         // Any message is accepted; only the file's name is checked in it.
         return [this, sky] { sky->LoadFromFile(Path("garbage.json")); };
       },
       "", nullptr, "garbage.json"},
      {"a sky box given a configuration file that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* sky = New<TQuorvelSkyBox>(root);
         sky->SetName("Sky");
         sky->LoadCubeMapFacesFromPath(Path("sky/"), ".png");
         return [this, sky] { sky->LoadFromFile(Path("missing.json")); };
       },
       "Cannot open file", nullptr, "missing.json"},
      {"a dialogue system given a file that is no dialogue",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* dialogues = New<TQuorvelDialogueSystem>(root);
         dialogues->SetName("Talk");
         dialogues->LoadFromFile(DataDir + "/game/dialogue.xml");
         return [this, dialogues] { dialogues->LoadFromFile(Path("garbage.xml")); };
       },
       "", nullptr, "garbage.xml"},
      {"a dialogue system given a file that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* dialogues = New<TQuorvelDialogueSystem>(root);
         dialogues->SetName("Talk");
         dialogues->LoadFromFile(DataDir + "/game/dialogue.xml");
         return [this, dialogues] { dialogues->LoadFromFile(Path("missing.xml")); };
       },
       "Cannot open file", nullptr, "missing.xml"},
      {"an inventory given a file that is no inventory",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelInventory* inventory = Stocked(root);
         return [this, inventory] { inventory->LoadFromFile(Path("garbage.xml")); };
       },
       "", nullptr, "garbage.xml"},
      {"an inventory given a file that is not there",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelInventory* inventory = Stocked(root);
         return [this, inventory] { inventory->LoadFromFile(Path("missing.xml")); };
       },
       "Cannot open file", nullptr, "missing.xml"},
      // Groups and templates that read, then an item whose weight is no number.
      {"an inventory given a well-formed file whose content does not read",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         TQuorvelInventory* inventory = Stocked(root);
         // The groups and the template are valid, and only the item's weight fails. An inventory
         // that took the first parts before failing would change, and the test requires it
         // unchanged.
         std::ofstream(FDir / "badstock.xml")
             << "<?xml version=\"1.0\"?><inventory><groups><group id=\"tools\"/></groups>"
                "<templates><template id=\"axe\" group=\"tools\"/></templates>"
                "<items><item template=\"axe\" quantity=\"2\" weight=\"heavy\"/></items></inventory>";
         return [this, inventory] { inventory->LoadFromFile(Path("badstock.xml")); };
       },
       "weight \"heavy\" is not a number", nullptr, "badstock.xml"},
      {"a skill system given a file that is no skill system",
       [&](TComponent* root, FailedOpenLeavesNothing&) -> std::function<void()> {
         auto* skills = New<TQuorvelSkillSystem>(root);
         skills->SetName("Skills");
         // Gives the skill system a group to lose.
         skills->AddGroup();
         return [this, skills] { skills->LoadFromFile(Path("garbage.xml")); };
       },
       "", nullptr, "garbage.xml"},
  };
  for (const TFailedOpen& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared per case, so shown messages from one case are not counted in the next.
    FMessages.clear();
    // A fresh root for each case, so no object of one case reaches another's written text.
    TOwned<TComponent> root(New<TComponent>(nullptr));
    root->SetName("Level");
    // Everything the build does is in the "before" text, including the good load that the failure
    // must keep.
    const std::function<void()> fail = c.Build(root.get(), *this);
    const std::string before = WriteComponentResource(root.get());
    const std::string held = ManagersContent(root.get());
    const std::string shown = ModelsContent(root.get());
    try {
      fail();
      // Reached only when the call did not throw, which only a case whose Raised is null allows.
      EXPECT_EQ(c.Raised, nullptr) << "nothing raised";
    } catch (const std::exception& e) {
      // An exception in a case that expects none ends the whole test here.
      ASSERT_NE(c.Raised, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Raised), std::string::npos) << e.what();
      // Null Named skips the file check, as for a package's read.
      if (c.Named) {
        EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << "names the file: " << e.what();
      }
    }
    if (c.Shown) {
      EXPECT_NE(FMessages.find(c.Shown), std::string::npos) << FMessages;
    }
    // A shown message must name the file, as a raised one must.
    if (c.Shown) {
      EXPECT_NE(FMessages.find(c.Named), std::string::npos) << "names the file: " << FMessages;
    }
    const std::string after = WriteComponentResource(root.get());
    // A failed open must leave the written form exactly as before.
    EXPECT_EQ(after, before);
    EXPECT_EQ(ManagersContent(root.get()), held);
    EXPECT_EQ(ModelsContent(root.get()), shown);
    // Frees the old root and everything it owns before the text is read into a new one.
    root.reset();
    TOwned<TComponent> back(New<TComponent>(nullptr));
    EXPECT_NO_THROW(ReadComponentResource(back.get(), after));
    // The text written after the failure must read, and the object read from it must write the
    // text written before.
    EXPECT_EQ(WriteComponentResource(back.get()), before);
  }
}

}  // namespace
}  // namespace failed_open_test
}  // namespace quorvel
