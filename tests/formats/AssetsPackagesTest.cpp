// Asset packages as a whole: what goes in comes back out of a file or a stream in another
// manager, the archive's descriptors are the stored format, and the lookups, events and
// errors of packages, groups and assets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsLayout.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "tests/formats/OBJSupport.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string DataDir = std::string(QUORVEL_TEST_DATA_DIR);

std::string Bytes(TMemoryStream* AStream) {
  return std::string(static_cast<const char*>(AStream->GetMemory()), size_t(AStream->GetSize()));
}

std::string FileText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Entry(TQuorvelArchiveReference* AArchive, const std::string& AName) {
  TMemoryStream out;
  TZipHeader header;
  AArchive->ReadToStream(AName, &out, header);
  return Bytes(&out);
}

// Every file kind a package takes, in a scratch folder: the spider model with its JPEG
// textures, and one file per stream kind (names with a blank and a non-ASCII letter).
class AssetsPackages : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg", "SpiderTex.jpg",
                             "drkwood2.jpg", "engineflare1.jpg", "box.obj"})
      fs::copy_file(DataDir + "/obj/" + name, Dir.Path() / name);
    Streams = {{"sound one.wav", "RIFF-wave-bytes"},
               {"clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12)},
               {"read m\xC3\xA4.txt", "hello text"},
               {"talk.dlg", FileText(DataDir + "/game/dialogue.xml")},
               {"bag.iff", InventoryText()},
               {"code.pas", "begin end."},
               {"thing.prefab", "{}"},
               {"tree.ssf", SkillsText()}};
    for (const auto& [name, bytes] : Streams) Dir.Write(name, bytes);
  }

  static std::string InventoryText() {
    TOwned<TQuorvelInventory> inventory(New<TQuorvelInventory>(nullptr));
    TMemoryStream out;
    inventory->SaveToStream(&out);
    return Bytes(&out);
  }
  static std::string SkillsText() {
    TOwned<TQuorvelSkillSystem> skills(New<TQuorvelSkillSystem>(nullptr));
    TMemoryStream out;
    skills->SaveToStream(&out);
    return Bytes(&out);
  }
  std::string Path(const std::string& AName) const { return (Dir.Path() / AName).string(); }

  testkit::TScratchDir Dir;
  std::vector<std::pair<std::string, std::string>> Streams;
};

// Group names with their assets' file names and sub-groups, depth first.
std::string Describe(const TQuorvelAssetsGroup* AGroup, const std::string& AIndent = "") {
  std::string out = AIndent + AGroup->GetDescr() + ":";
  for (const TQuorvelAsset* asset : AGroup->Assets()) {
    out += " " + asset->GetFilename() + "[" + asset->GetId().ToString() + "]";
    for (int32_t i = 0; i < asset->SubGroupCount(); ++i)
      // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
      if (asset->GetSubGroup(i)->Count() > 0) out.append("{").append(Describe(asset->GetSubGroup(i))).append("}");
  }
  return out;
}

std::string Describe(const TQuorvelAssetsPackage* APackage) {
  std::string out;
  for (int32_t i = 0; i < APackage->GroupCount(); ++i) out += Describe(APackage->GetGroups()->Group(i)) + "\n";
  return out;
}

TEST_F(AssetsPackages, EveryKindRoundTripsThroughFileAndStreamIntoAnotherManager) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("level");
  package->SetFilename(Path("level.zip"));
  ASSERT_TRUE(TFile::Exists(Path("level.zip")));
  EXPECT_EQ(TFile::GetSize(Path("level.zip")), 22);  // a missing file starts as an empty archive

  auto* spider = dynamic_cast<TQuorvelModelAsset*>(package->AddAssetFromFile(Path("spider.obj")));
  ASSERT_NE(spider, nullptr);
  EXPECT_EQ(package->AddAssetFromFile(Path("spider.obj")), spider);  // imported once
  ASSERT_NE(spider->GetModel(), nullptr);
  EXPECT_EQ(spider->GetExtension(), ".q3m");
  EXPECT_EQ(spider->GetSubGroup("TEXTURE")->Count(), 5);
  for (const auto& [name, bytes] : Streams) ASSERT_NE(package->AddAssetFromFile(Path(name)), nullptr) << name;
  // G/a/S/b/T/c: a misc file with a text below it, and a text below that.
  TQuorvelAsset* a = package->FindAsset("read m\xC3\xA4.txt", false);
  ASSERT_NE(a, nullptr);
  TQuorvelAsset* b = a->AddSubAssetFromFile(Path("code.pas"));
  TQuorvelAsset* c = b->AddSubAssetFromFile(Path("sound one.wav"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->GetSubGroup("SCRIPT"), b->GetGroup());
  EXPECT_EQ(package->FindAssetByArchivePath(c->GetArchivePath() + "/asset.json"), c);
  EXPECT_EQ(package->FindAssetByArchivePath(b->GetArchivePath()), b);
  EXPECT_EQ(package->FindAssetByArchivePath("MISC"), nullptr);

  const std::string expected = Describe(package);
  package->SaveToFile(Path("copy.zip"));
  TMemoryStream saved;
  const std::string level = FileText(Path("level.zip"));
  package->SaveToStream(&saved);
  EXPECT_TRUE(FileText(Path("level.zip")) == level) << "the stream gets a copy: the file is not written";
  // The stream holds the entries the file saved as another holds (what they hold is checked
  // below, read back).
  auto names = [](TStream* AArchive) {
    TZipFile zip;
    zip.Open(AArchive, zmRead);
    std::vector<std::string> out = zip.GetFileNames();
    zip.Close();
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    TFileStream copy(Path("copy.zip"), fmOpenRead);
    EXPECT_EQ(names(&saved), names(&copy));
  }
  const std::string copyBytes = FileText(Path("copy.zip"));
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* fromFile = other->LoadPackageFromFile(Path("copy.zip"));
  EXPECT_EQ(fromFile->GetDisplayName(), "copy.zip");
  TQuorvelAssetsPackage* fromStream = other->AddEmptyPackage("level");
  saved.SetPosition(0);
  fromStream->LoadFromStream(&saved);
  for (TQuorvelAssetsPackage* back : {fromFile, fromStream}) {
    EXPECT_EQ(Describe(back), expected);
    for (const auto& [name, bytes] : Streams) {
      auto* asset = dynamic_cast<TQuorvelStreamAsset*>(back->FindAsset(name, false));
      ASSERT_NE(asset, nullptr) << name;
      EXPECT_EQ(Bytes(asset->GetStream()), bytes) << name;
    }
    auto* model = dynamic_cast<TQuorvelModelAsset*>(back->FindAsset("spider.obj", false));
    ASSERT_NE(model, nullptr);
    auto* def = dynamic_cast<TModelDef*>(model->GetModel());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetAsset(), model);
    EXPECT_EQ(def->GetPackage(), back);
    EXPECT_EQ(def->GetChildren()->Count(), dynamic_cast<TModelDef*>(spider->GetModel())->GetChildren()->Count());
    // Textures come out of the archive: the JPEG names hold PNG data.
    TQuorvelAssetsGroup* textures = model->GetSubGroup("TEXTURE");
    ASSERT_EQ(textures->Count(), 5);
    auto* texture = textures->GetAsset(0)->As<TQuorvelTextureAsset>();
    const std::string data = Entry(back->GetArchive(), texture->GetArchivePath() + "/" + texture->GetFilename());
    EXPECT_EQ(data.substr(1, 3), "PNG");
    ASSERT_NE(texture->GetBitmap(), nullptr);
    EXPECT_GT(texture->GetBitmap()->GetWidth(), 0);
  }
  EXPECT_EQ(FileText(Path("copy.zip")), copyBytes);  // loading and reading write nothing back
  // The game kinds build their systems from their bytes.
  auto* dialogue = dynamic_cast<TQuorvelDialogueAsset*>(fromFile->FindAsset("talk.dlg", false));
  ASSERT_NE(dialogue, nullptr);
  ASSERT_NE(dialogue->GetDialogueSystem(), nullptr);
  EXPECT_EQ(dialogue->GetDialogueSystem(), dialogue->GetDialogueSystem());
  EXPECT_GT(dialogue->GetDialogueSystem()->Dialogues()->Count(), 0);
  auto* bag = dynamic_cast<TQuorvelInventoryAsset*>(fromFile->FindAsset("bag.iff", false));
  ASSERT_NE(bag, nullptr);
  EXPECT_NE(bag->GetInventory(), nullptr);
  auto* tree = dynamic_cast<TQuorvelSkillsAsset*>(fromFile->FindAsset("tree.ssf", false));
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(tree->GetSkillSystem(), nullptr);
}

// The entry names of an archive in a file or a stream.
std::vector<std::string> ZipNames(TStream* AArchive) {
  TZipFile zip;
  AArchive->SetPosition(0);
  zip.Open(AArchive, zmRead);
  std::vector<std::string> out = zip.GetFileNames();
  zip.Close();
  AArchive->SetPosition(0);
  return out;
}

std::vector<std::string> ZipNames(const std::string& AFile) {
  TFileStream file(AFile, fmOpenRead);
  return ZipNames(&file);
}

// Freed assets (models with their sub-groups, a stream kind with a sub-asset) leave what the
// package writes: its file as an import reaches it, a save elsewhere, a stream, the package
// read again, in this or another manager; a package in memory likewise.
TEST_F(AssetsPackages, FreedAssetsStayGoneEverywhereThePackageIsWritten) {
  for (int i = 0; i < 4; ++i) fs::copy_file(Path("box.obj"), Path("box" + std::to_string(i) + ".obj"));
  Dir.Write("two.txt", "2");
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "package file" : "package in memory");
    fs::remove(Path("p.zip"));
    fs::remove(Path("copy.zip"));
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    if (file) package->SetFilename(Path("p.zip"));
    for (int i = 0; i < 4; ++i) ASSERT_NE(package->AddAssetFromFile(Path("box" + std::to_string(i) + ".obj")), nullptr);
    for (const char* name : {"read m\xC3\xA4.txt", "two.txt"}) ASSERT_NE(package->AddAssetFromFile(Path(name)), nullptr);
    ASSERT_NE(package->FindAsset("two.txt", false)->AddSubAssetFromFile(Path("code.pas")), nullptr);
    TQuorvelAssetsGroup* models = package->GetGroup(0);
    ASSERT_EQ(models->Count(), 4);
    std::vector<std::string> gone;
    for (TQuorvelAsset* asset : {models->GetAsset(0), models->GetAsset(2), package->FindAsset("two.txt", false)}) {
      gone.push_back(asset->GetArchivePath() + "/");
      Free(asset);
    }
    ASSERT_EQ(models->Count(), 2);
    const std::string expected = Describe(package);
    auto check = [&](const std::string& AWhere, const std::vector<std::string>& ANames, TQuorvelAssetsPackage* ABack) {
      SCOPED_TRACE(AWhere);
      for (const std::string& name : ANames)
        for (const std::string& prefix : gone) EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
      EXPECT_EQ(ABack ? Describe(ABack) : expected, expected);
    };
    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    if (file) {
      check("its file", ZipNames(Path("p.zip")), other->LoadPackageFromFile(Path("p.zip")));
      package->Refresh();
      check("refreshed", {}, package);
    }
    package->SaveToFile(Path("copy.zip"));
    check("saved elsewhere", ZipNames(Path("copy.zip")), other->LoadPackageFromFile(Path("copy.zip")));
    TMemoryStream saved;
    package->SaveToStream(&saved);
    TQuorvelAssetsPackage* fromStream = other->AddEmptyPackage("s");
    const std::vector<std::string> streamNames = ZipNames(&saved);
    fromStream->LoadFromStream(&saved);
    check("saved to a stream", streamNames, fromStream);
  }
}

// An asset freed while its package is read (by a handler of its adding) cannot leave the file
// then: the package's next save drops it, elsewhere and over the file itself.
TEST_F(AssetsPackages, AssetFreedWhileThePackageIsReadGoesAtTheNextSave) {
  Dir.Write("two.txt", "2");
  {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    package->SetFilename(Path("p.zip"));
    for (const char* name : {"read m\xC3\xA4.txt", "two.txt"}) ASSERT_NE(package->AddAssetFromFile(Path(name)), nullptr);
  }
  const std::string before = FileText(Path("p.zip"));
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  package->OnModifyAfter = [](TObject*, TQuorvelPackageEvent AEvent, TObject* AItem) {
    auto* asset = dynamic_cast<TQuorvelAsset*>(AItem);
    if (AEvent == TQuorvelPackageEvent::AssetAdd && asset && asset->GetFilename() == "two.txt") Free(asset);
  };
  package->LoadFromFile(Path("p.zip"));
  package->OnModifyAfter = nullptr;
  ASSERT_EQ(package->GetGroup(4)->Count(), 1);
  EXPECT_TRUE(FileText(Path("p.zip")) == before) << "reading writes nothing";
  auto count = [&](const std::string& AFile) {
    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    return other->LoadPackageFromFile(AFile)->GetGroup(4)->Count();
  };
  package->SaveToFile(Path("copy.zip"));
  EXPECT_EQ(count(Path("copy.zip")), 1);
  EXPECT_EQ(count(Path("p.zip")), 2) << "a save elsewhere leaves the file";
  package->SaveToFile(Path("p.zip"));
  EXPECT_EQ(count(Path("p.zip")), 1);
}

// A package whose archive holds an asset of one kind in the folder of another group (a group
// renamed, or cleared without its archive, leaves such entries) loads with everything else, and
// says what it left out.
TEST_F(AssetsPackages, AnAssetInTheFolderOfAnotherKindIsLeftOutOfTheLoad) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  Dir.Write("a.txt", "x");
  Dir.Write("b.txt", "y");
  TQuorvelAsset* kept = package->AddAssetFromFile(Path("a.txt"));
  TQuorvelAsset* strayed = package->AddAssetFromFile(Path("b.txt"));
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(strayed, nullptr);
  TQuorvelArchiveReference* archive = package->GetArchive();
  const std::string from = strayed->GetArchivePath(), to = "PREFAB/" + strayed->GetId().ToString();
  for (const char* name : {"/asset.json", "/b.txt"}) {
    TBytesStream bytes;
    const std::string text = Entry(archive, from + name);
    bytes.WriteBuffer(text.data(), int64_t(text.size()));
    bytes.SetPosition(0);
    archive->AddFromStream(&bytes, to + name);
  }
  Free(strayed);
  package->SaveToFile(Path("p.zip"));
  const std::vector<std::string> names = ZipNames(Path("p.zip"));
  ASSERT_NE(std::find(names.begin(), names.end(), to + "/asset.json"), names.end());
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  TLogCapture log;
  TQuorvelAssetsPackage* back = other->LoadPackageFromFile(Path("p.zip"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetGroup(4)->Count(), 1);
  EXPECT_EQ(back->GetGroup(4)->GetAsset(0)->GetFilename(), "a.txt");
  EXPECT_EQ(back->GetGroup(8)->Count(), 0);
  EXPECT_TRUE(log.Contains("left out of group \"PREFAB\"")) << testing::PrintToString(log.Lines());
}

TEST_F(AssetsPackages, DescriptorsAreCompactAsciiWithTheirOwnPath) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  Dir.Write("a+\xC3\xA4 b.txt", "x");
  TQuorvelAsset* asset = package->AddAssetFromFile(Path("a+\xC3\xA4 b.txt"));
  TQuorvelArchiveReference* archive = package->GetArchive();
  const std::string id = asset->GetId().ToString();
  const std::string folder = "MISC/" + id;
  const TQuorvelAssetsGroup* misc = package->GetGroup(4);
  EXPECT_EQ(archive->GetFileNames(),
            (std::vector<std::string>{"MISC/group.json", folder + "/asset.json", folder + "/a+\xC3\xA4 b.txt"}));
  EXPECT_EQ(Entry(archive, "MISC/group.json"),
            "{\"Id\":" + std::to_string(misc->GetID()) +
                ",\"Descr\":\"MISC\",\"Version\":\"1.3\",\"AssetClass\":\"Quorvel.AssetsManager.TQuorvelMiscAsset\","
                "\"path\":\"MISC/group.json\"}");
  EXPECT_EQ(Entry(archive, folder + "/asset.json"),
            "{\"Type\":\"Quorvel.AssetsManager.TQuorvelMiscAsset\",\"Id\":\"" + id +
                "\",\"Version\":\"1.3\",\"Filename\":\"a%2B%C3%A4+b.txt\",\"Extension\":\".txt\",\"path\":\"" + folder +
                "/asset.json\"}");
  EXPECT_EQ(Entry(archive, folder + "/a+\xC3\xA4 b.txt"), "x");
  EXPECT_EQ(package->Log(), "p ()\r\n    MODEL (TQuorvelModelAsset)\r\n    TEXTURE (TQuorvelTextureAsset)\r\n"
                            "    AUDIO (TQuorvelAudioAsset)\r\n    VIDEO (TQuorvelVideoAsset)\r\n"
                            "    MISC (TQuorvelMiscAsset)\r\n        a+\xC3\xA4 b.txt (.txt)\r\n"
                            "    DIALOGUE (TQuorvelDialogueAsset)\r\n    INVENTORY (TQuorvelInventoryAsset)\r\n"
                            "    SCRIPT (TQuorvelScriptAsset)\r\n    PREFAB (TQuorvelPrefabAsset)\r\n"
                            "    SKILLS (TQuorvelSkillsAsset)\r\n");
}

TEST_F(AssetsPackages, EventsBracketEveryChangeInOrder) {
  std::vector<std::string> events;
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  package->OnModifyBefore = [&](TObject* s, TQuorvelPackageEvent e, TObject*) {
    EXPECT_EQ(s, package);
    // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
    events.push_back(std::string("<").append(EnumToString(e)));
  };
  package->OnModifyAfter = [&](TObject*, TQuorvelPackageEvent e, TObject*) {
    events.push_back(std::string(">").append(EnumToString(e)));
  };
  package->AddAssetFromFile(Path("code.pas"));
  package->ClearGroup(7, true);
  EXPECT_EQ(events, (std::vector<std::string>{"<AssetAdd", ">AssetAdd", "<GroupClear", "<AssetClear", "<AssetRemove",
                                              ">AssetRemove", ">AssetClear", ">GroupClear"}));
  EXPECT_EQ(package->GetArchive()->GetFileNames(), std::vector<std::string>{});
  events.clear();
  manager->RemovePackage("p");  // freeing clears the groups, with their events
  EXPECT_EQ(events.front(), "<GroupClear");
}

TEST_F(AssetsPackages, GroupsByIndexNameExtensionAndClass) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  const char* names[] = {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
  ASSERT_EQ(package->GroupCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(package->GetGroup(i)->GetDescr(), names[i]);

  // An index whose group has another name: logged, then found by name, else by the other name.
  package->GetGroup(1)->SetDisplayName("TEXTURES");
  {
    TLogCapture log;
    EXPECT_EQ(package->GetGroup(1)->GetDescr(), "TEXTURES");
    EXPECT_TRUE(log.Lines().empty());
  }
  package->GetGroups()->Group(1)->SetIndex(2);  // AUDIO now stands at 1
  {
    TLogCapture log;
    EXPECT_EQ(package->GetGroup(1)->GetDescr(), "TEXTURES");
    EXPECT_TRUE(log.Contains("invalid group id <> name correlation found for \"TEXTURE\""));
  }
  EXPECT_EQ(package->GetGroupByExtension(".JPG")->GetDescr(), "TEXTURES");
  EXPECT_EQ(package->GetGroupByExtension(".psd"), nullptr);

  struct TExt {
    const char* Ext;
    const char* Class;
  } exts[] = {{".png", "TQuorvelTextureAsset"}, {".PNG", nullptr}, {".xml", "TQuorvelMiscAsset"},
              {".wax", "TQuorvelAudioAsset"},   {".q3m", "TQuorvelModelAsset"}, {".psd", nullptr}};
  for (const TExt& e : exts) {
    const TQuorvelAssetClass* kind = TQuorvelAssetClass::GetSupportedAssetClass(e.Ext);
    EXPECT_EQ(kind ? kind->ClassName() : std::string("none"), e.Class ? e.Class : "none") << e.Ext;
  }

  // Class names: a built-in index adopts its kind, others answer the base class.
  TQuorvelAssetsPackage* fresh = manager->AddEmptyPackage("fresh");
  fresh->GetGroup(2)->SetDisplayName("OLD AUDIO");
  TQuorvelAssetsGroup* loose = TQuorvelAssetsGroup::CreateForAsset(fresh->GetGroups(), nullptr);
  loose->SetDisplayName("AUDIO");
  loose->SetIndex(2);
  EXPECT_EQ(loose->GetAssetClassName(), "TQuorvelAudioAsset");
  EXPECT_EQ(loose->GetAssetClass(), TQuorvelAudioAsset::StaticMeta());
  TQuorvelAssetsGroup* far = TQuorvelAssetsGroup::CreateForAsset(package->GetGroups(), nullptr);
  far->SetDisplayName("FAR");
  EXPECT_EQ(far->GetAssetClassName(), "TQuorvelAsset");
  EXPECT_EQ(far->GetAssetClass(), nullptr);
  far->SetAssetClassName("TNoSuchClass");
  EXPECT_EQ(far->GetAssetClass(), TQuorvelAsset::StaticMeta());
  far->SetAssetClassName("TQuorvelAssetsManager");  // no asset class: unchanged
  EXPECT_EQ(far->GetAssetClass(), TQuorvelAsset::StaticMeta());
  far->SetAssetClassName("TQuorvelVideoAsset");
  EXPECT_EQ(far->GetAssetClass(), TQuorvelVideoAsset::StaticMeta());
}

TEST_F(AssetsPackages, AssetLookupsAndAdditions) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  TQuorvelAssetsGroup* textures = package->GetGroup(1);
  TQuorvelAsset* bare = textures->AddEmptyAsset("wood.png", true);
  TQuorvelAsset* other = textures->AddEmptyAsset("D:\\y\\wood.png", true);
  EXPECT_EQ(textures->FindAssetByFilename("C:\\x\\wood.png", false), bare);
  EXPECT_EQ(textures->FindAssetByFilename("C:\\x\\wood.png", true), nullptr);
  EXPECT_EQ(textures->FindAssetByFilename("D:\\y\\wood.png", true), other);
  EXPECT_EQ(textures->AddEmptyAsset("C:\\x\\stone.png", false)->GetFilename(), "stone.png");

  // Adding: an id already there is logged and refused; another class raises.
  TOwned<TQuorvelTextureAsset> twin(New<TQuorvelTextureAsset>(textures));
  twin->SetId(bare->GetId());
  {
    TLogCapture log;
    EXPECT_FALSE(textures->AddAsset(twin.get()));
    EXPECT_TRUE(log.Contains("asset \"\" already exists in group \"TEXTURE\""));
  }
  EXPECT_FALSE(textures->AddAsset(nullptr));
  EXPECT_EQ(textures->Count(), 3);
  EXPECT_EQ(MessageOf([&] { package->GetGroup(0)->AddAsset(twin.get()); }),
            "failed to add existing asset - invalid group class Quorvel.AssetsManager.TQuorvelModelAsset <> "
            "Quorvel.AssetsManager.TQuorvelTextureAsset");

  // Imports by extension: unknown kinds and bad names raise.
  struct TCase {
    std::string File;
    std::string Message;
  } cases[] = {
      {"x.psd", "no valid asset group for this media type found: x.psd [\".psd\"]"},
      {"noext", "no valid asset group for this media type found: noext [\"\"]"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MessageOf([&] { package->AddAssetFromFile(c.File); }), c.Message);
  EXPECT_EQ(MessageOf([&] { package->GetAssetFromId(12, bare->GetId()); }),
            "invalid group name \"12\" for asset \"" + bare->GetId().ToString() + "\"");
  EXPECT_EQ(package->GetAssetFromFile("NONE", "x.wav"), nullptr);

  TMemoryStream data;
  data.WriteBuffer("abc", 3);
  struct TStreamCase {
    const TClass* Kind;
    std::string Name;
    std::string Message;
  } streamCases[] = {
      {TQuorvelAudioAsset::StaticClass(), "", "AssetsManager.AudioAsset - filename empty"},
      {TQuorvelAudioAsset::StaticClass(), "noext", "AssetsManager.AudioAsset exception - invalid file extension"},
      {TQuorvelAudioAsset::StaticClass(), "dot.", "AssetsManager.AudioAsset exception - invalid file extension"},
      {TQuorvelAudioAsset::StaticClass(), "n.txt", "AssetsManager.AudioAsset - unsupported file format \".txt\""},
      {TQuorvelSkillsAsset::StaticClass(), "n.dlg", "AssetsManager.AudioAsset - unsupported file format \".dlg\""},
  };
  for (const TStreamCase& c : streamCases) {
    TOwned<TQuorvelAsset> asset(c.Kind->CreateAs<TQuorvelAsset>(nullptr));
    data.SetPosition(0);
    EXPECT_EQ(MessageOf([&] { asset->ImportFromStream(c.Name, &data, {}); }), c.Message) << c.Name;
  }
  // Upper-case extensions are kept in lower case; new bytes replace longer old ones whole.
  TOwned<TQuorvelAudioAsset> wave(New<TQuorvelAudioAsset>(nullptr));
  TMemoryStream longer;
  longer.WriteBuffer("0123456789", 10);
  longer.SetPosition(0);
  wave->ImportFromStream("dir/Loud.WAV", &longer, {});
  data.SetPosition(1);
  wave->ImportFromStream("dir/Loud.WAV", &data, {});
  EXPECT_EQ(wave->GetExtension(), ".wav");
  EXPECT_EQ(wave->GetFilename(), "Loud.WAV");
  EXPECT_EQ(Bytes(wave->GetStream()), "bc");

  // Game systems: none while there are no bytes.
  TOwned<TQuorvelDialogueAsset> talk(New<TQuorvelDialogueAsset>(nullptr));
  EXPECT_EQ(talk->GetDialogueSystem(), nullptr);
  TFileStream xml(DataDir + "/game/dialogue.xml", fmOpenRead);
  talk->ImportFromStream("talk.dlg", &xml, {});
  EXPECT_NE(talk->GetDialogueSystem(), nullptr);

  // Every new model asset has the ten sub-groups.
  TOwned<TQuorvelModelAsset> model(New<TQuorvelModelAsset>(nullptr));
  ASSERT_EQ(model->SubGroupCount(), 10);
  EXPECT_EQ(model->GetSubGroup(9)->GetDescr(), "SKILLS");
  EXPECT_EQ(model->GetSubGroup(1)->GetOwnerAsset(), model.get());
}

TEST_F(AssetsPackages, ClearingWithAndWithoutTheArchive) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  package->SetFilename(Path("p.zip"));
  package->AddAssetFromFile(Path("code.pas"));
  package->AddAssetFromFile(Path("clip.mp4"));
  TQuorvelArchiveReference* archive = package->GetArchive();
  EXPECT_EQ(archive->GetFileNames().size(), 6u);
  package->ClearGroup(7, false);
  EXPECT_EQ(archive->GetFileNames().size(), 6u);
  EXPECT_EQ(package->GetGroup(7)->Count(), 0);
  package->GetGroup(3)->Delete();
  EXPECT_EQ(archive->GetFileNames().size(), 3u);  // the video's three entries went
  package->Delete();
  EXPECT_EQ(archive->GetFileNames(), std::vector<std::string>{});
  EXPECT_EQ(package->GroupCount(), 0);

  // A package that never had an archive writes nothing.
  TQuorvelAssetsPackage* fresh = manager->AddEmptyPackage("fresh");
  fresh->SaveToFile(Path("never.zip"));
  EXPECT_FALSE(TFile::Exists(Path("never.zip")));
  manager->RemovePackage("fresh");
  EXPECT_EQ(manager->GetPackage("fresh"), nullptr);
}

TEST_F(AssetsPackages, StoredTexturesAndModelsKeepTheirFormat) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  auto* texture = package->AddAssetFromFile(Path("SpiderTex.jpg"))->As<TQuorvelTextureAsset>();
  TQuorvelArchiveReference* archive = package->GetArchive();
  const std::string entry = texture->GetArchivePath() + "/SpiderTex.jpg";
  const std::string png = Entry(archive, entry);
  EXPECT_EQ(png.substr(1, 3), "PNG");  // PNG under the JPEG's name
  // Written once: a changed entry is never written over by later stores.
  TBytesStream marker(TBytes{'m'});
  archive->DeleteFile(entry);
  archive->AddFromStream(&marker, entry);
  package->SaveToStream(nullptr);
  EXPECT_EQ(Entry(archive, entry), "m");

  auto* model = package->AddAssetFromFile(Path("spider.obj"))->As<TQuorvelModelAsset>();
  const std::string body = Entry(archive, model->GetArchivePath() + "/spider.obj");
  ASSERT_GT(body.size(), 33u);
  EXPECT_EQ(body[24], 1);  // JSON body
  EXPECT_EQ(body[28], 0);  // neither zipped nor beautified
  EXPECT_EQ(body[32], '{');
  std::unique_ptr<TJSONObject> descr(
      assets_layout::ReadDescriptor(archive, model->GetArchivePath() + "/asset.json"));
  EXPECT_EQ(descr->GetValue("Extension")->Value(), ".q3m");
  // Models import into the model group only.
  TQuorvelAssetsGroup* second = TQuorvelAssetsGroup::CreateForAsset(package->GetGroups(), TQuorvelModelAsset::StaticMeta());
  second->SetDisplayName("MORE MODELS");
  EXPECT_EQ(MessageOf([&] { second->GetAssetFromFile(Path("box.obj"), false); }),
            "autocreated asset not found for " + Path("box.obj"));
  EXPECT_EQ(package->GetGroup(0)->Count(), 1);  // refused before anything was read
}

// Model and texture assets without data (made empty, with a name or without, or a model whose
// definition was taken away) save a package that loads, with each of them back and still empty.
TEST_F(AssetsPackages, EmptyModelsAndTexturesSaveAndComeBackEmpty) {
  struct TCase {
    const char* What;
    int32_t Group;  // 0 models, 1 textures
    std::string Name;
    bool Emptied = false;  // made from a file, then its definition taken away
  } cases[] = {
      {"named model", 0, "b.json"},
      {"nameless model", 0, ""},
      {"model emptied after import", 0, "spider.obj", true},
      {"named texture", 1, "b.png"},
      {"texture with a name no image has", 1, "b.json"},
      {"nameless texture", 1, ""},
  };
  // One case's assertions end that case only.
  auto check = [&](const TCase& c) {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    TQuorvelAsset* asset = nullptr;
    if (c.Emptied) {
      auto* model = package->AddAssetFromFile(Path(c.Name))->As<TQuorvelModelAsset>();
      model->SetModel(nullptr);
      asset = model;
    } else {
      TQuorvelAssetsGroup* group = package->GetGroup(c.Group);
      asset = c.Name.empty() ? group->AddEmptyAsset(TGUID::NewGuid()) : group->AddEmptyAsset(c.Name, true);
    }
    ASSERT_NE(asset, nullptr);
    const TGUID id = asset->GetId();
    package->GetArchive();  // every asset stored
    TMemoryStream saved;
    ASSERT_EQ(MessageOf([&] { package->SaveToStream(&saved); }), "(nothing raised)");

    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* back = other->AddEmptyPackage("back");
    saved.SetPosition(0);
    ASSERT_EQ(MessageOf([&] { back->LoadFromStream(&saved); }), "(nothing raised)");
    TQuorvelAsset* loaded = back->GetGroup(c.Group)->FindAssetById(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetFilename(), asset->GetFilename());
    if (auto* model = dynamic_cast<TQuorvelModelAsset*>(loaded)) {
      EXPECT_EQ(model->GetModel(), nullptr);
    }
    if (auto* texture = dynamic_cast<TQuorvelTextureAsset*>(loaded); texture && !c.Name.empty()) {
      EXPECT_EQ(texture->GetBitmap(), nullptr);
    }
    // And once more from what was loaded.
    TMemoryStream again;
    EXPECT_EQ(MessageOf([&] { back->SaveToStream(&again); }), "(nothing raised)");
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    check(c);
  }
}

// A model asset's definition points at the texture assets of its sub-group: freeing them
// while the definition stays (the sub-group cleared or removed) leaves the definition without
// them instead of with dangling pointers, and the package still stores the model.
TEST_F(AssetsPackages, TexturesFreedUnderTheirModelLeaveTheDefinitionWithoutThem) {
  const std::pair<const char*, std::function<void(TQuorvelModelAsset*)>> cases[] = {
      {"ClearSubGroup", [](TQuorvelModelAsset* m) { m->ClearSubGroup(m->GetSubGroupIndex("TEXTURE")); }},
      {"Clear(True)", [](TQuorvelModelAsset* m) { m->GetSubGroup("TEXTURE")->Clear(true); }},
      {"RemoveSubGroup", [](TQuorvelModelAsset* m) { m->RemoveSubGroup("TEXTURE"); }},
  };
  for (const auto& [name, act] : cases) {
    SCOPED_TRACE(name);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    auto* spider = package->AddAssetFromFile(Path("spider.obj"))->As<TQuorvelModelAsset>();
    auto* def = dynamic_cast<TModelDef*>(spider->GetModel());
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->GetTextureAssets().size(), 5u);
    act(spider);
    EXPECT_TRUE(def->GetTextureAssets().empty());
    for (const auto& [id, material] : def->GetMaterials())
      if (material->GetTextures()) {
        for (TTextureDef* texture : *material->GetTextures()) EXPECT_EQ(texture->GetAssetRef(), nullptr) << id;
      }
    TMemoryStream out;
    package->SaveToStream(&out);  // stores the model: its textures are read (ASan)
    EXPECT_GT(out.GetSize(), 22);
  }
}

// Corrupt packages: every prefix of a small package, flipped bytes and bad descriptors end in
// a clear exception or the valid part, leave the file as it was and other packages intact.
TEST_F(AssetsPackages, CorruptPackagesFailCleanly) {
  std::string good;
  {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    package->AddAssetFromFile(Path("code.pas"));
    package->AddAssetFromFile(Path("read m\xC3\xA4.txt"))->AddSubAssetFromFile(Path("clip.mp4"));
    TMemoryStream out;
    package->SaveToStream(&out);
    good = Bytes(&out);
  }
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* intact = manager->AddEmptyPackage("intact");
  intact->AddAssetFromFile(Path("thing.prefab"));
  const std::string intactBefore = Describe(intact);
  auto tryLoad = [&](const std::string& ABytes) {
    const std::string file = Dir.Write("bad.zip", ABytes);
    try {
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("bad");
      auto remove = [&] { manager->RemovePackage("bad"); };
      try {
        package->LoadFromFile(file);
      } catch (...) {
        remove();
        throw;
      }
      remove();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(FileText(file), ABytes);
  };
  for (size_t n = 1; n < good.size(); n += (n < 64 ? 1 : 37)) tryLoad(good.substr(0, n));
  for (size_t i = 0; i < good.size(); i += 11) {
    std::string flipped = good;
    flipped[i] = char(flipped[i] ^ 0x5A);
    tryLoad(flipped);
  }
  EXPECT_EQ(Describe(intact), intactBefore);

  // Bad descriptors: the message, or nothing created.
  struct TCase {
    const char* What;
    std::string Descriptor;
    std::string Message;
  } cases[] = {
      {"not json", "{nope", "invalid descriptor json: MISC/{00000000-0000-0000-0000-000000000001}/asset.json"},
      {"not an object", "[1]", "Invalid class typecast"},
      {"no id", R"({"Type":"Quorvel.AssetsManager.TQuorvelMiscAsset"})", "failed to load asset - id not set"},
      {"a component type", R"({"Type":"Quorvel.Model.TQuorvelModel","Id":"{00000000-0000-0000-0000-000000000001}"})", ""},
      {"unknown type", R"({"Type":"Nope","Id":"{00000000-0000-0000-0000-000000000001}"})", ""},
  };
  for (const TCase& c : cases) {
    TOwned<TQuorvelArchiveReferences> registry(New<TQuorvelArchiveReferences>());
    TQuorvelArchiveReference* ref = registry->CreateArchiveInMemory("x");
    auto add = [&](const std::string& AName, const std::string& AText) {
      TBytesStream s(TBytes(AText.begin(), AText.end()));
      ref->AddFromStream(&s, AName);
    };
    add("MISC/group.json", R"({"Id":1,"Descr":"MISC","AssetClass":"Quorvel.AssetsManager.TQuorvelMiscAsset"})");
    add("MISC/{00000000-0000-0000-0000-000000000001}/asset.json", c.Descriptor);
    TMemoryStream bytes;
    ref->SaveToStream(nullptr, &bytes);
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("d");
    bytes.SetPosition(0);
    EXPECT_EQ(MessageOf([&] { package->LoadFromStream(&bytes); }), c.Message.empty() ? "(nothing raised)" : c.Message)
        << c.What;
    if (c.Message.empty()) {
      EXPECT_EQ(package->GetGroup("MISC")->Count(), 0) << c.What;
    }
    manager->RemovePackage("d");
  }
  // A group descriptor naming a class that is no asset creates no group.
  {
    TOwned<TQuorvelArchiveReferences> registry(New<TQuorvelArchiveReferences>());
    TQuorvelArchiveReference* ref = registry->CreateArchiveInMemory("x");
    TBytesStream s(TBytes{});
    const std::string text = R"({"Id":1,"Descr":"EXTRA","AssetClass":"Quorvel.Model.TQuorvelModel"})";
    TBytesStream g(TBytes(text.begin(), text.end()));
    ref->AddFromStream(&g, "EXTRA/group.json");
    TMemoryStream bytes;
    ref->SaveToStream(nullptr, &bytes);
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("g");
    bytes.SetPosition(0);
    package->LoadFromStream(&bytes);
    EXPECT_EQ(package->GetGroup("EXTRA"), nullptr);
    EXPECT_EQ(package->GroupCount(), 10);
  }
}

// A failed import leaves nothing of its asset where the package is written (its descriptor,
// data and sub-group entries), whether a step of its own failed (an image that does not
// decode) or the archive refused it half stored (its entries would need zip64 fields), from a
// file or a stream, each import on its own or all in one update session (whose other changes
// stay): read back in another manager, the package is what it was in memory.
TEST_F(AssetsPackages, AFailedImportLeavesNothingOfItsAssetWhereThePackageIsWritten) {
  Dir.Write("bad.png", "not a png at all");
  for (int i = 0; i < 3; ++i) fs::copy_file(Path("box.obj"), Path("good" + std::to_string(i) + ".obj"));
  // The entries of a first model (with its group's descriptor) and of each further one.
  size_t first = 0, each = 0;
  {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("count");
    package->AddAssetFromFile(Path("good0.obj"));
    first = package->GetArchive()->GetFileNames().size();
    package->AddAssetFromFile(Path("good1.obj"));
    each = package->GetArchive()->GetFileNames().size() - first;
    ASSERT_GT(each, 2u);
  }
  // An archive without zip64 fields holds fewer than 65535 entries: entries of no group fill
  // it so that two models fit and the third stores half of its entries.
  {
    TZipFile zip;
    zip.Open(Path("full.zip"), zmWrite);
    for (size_t i = 0; i < 65534 - first - each - each / 2; ++i) zip.Add("x", 1, "pad/" + std::to_string(i));
    zip.Close();
  }
  const std::string full = FileText(Path("full.zip"));
  const struct {
    const char* What;
    std::string Third;
    int32_t Group;
    std::string Start;  // the package's bytes before: "" for none
    std::string Error;  // part of what the third import raises
    bool InMemoryToo;   // a package in memory too (its archive in memory fills as slowly)
  } failures[] = {
      {"an image that does not decode", "bad.png", 1, "", "Cannot load bitmap: unknown image format", true},
      {"a model past the archive's entry limit", "good2.obj", 0, full, "the archive would need zip64 fields", false},
  };
  for (const auto& f : failures)
    for (const bool inFile : {true, false})
      for (const bool session : {false, true}) {
        if (!inFile && !f.InMemoryToo) continue;
        SCOPED_TRACE(std::string(f.What) + (inFile ? ", a package file" : ", a package in memory") +
                     (session ? ", in one update session" : ", each import on its own"));
        fs::remove(Path("p.zip"));
        if (inFile && !f.Start.empty()) Dir.Write("p.zip", f.Start);
        TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
        TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
        TBytesStream start(TBytes(f.Start.begin(), f.Start.end()));
        if (inFile) package->SetFilename(Path("p.zip"));
        else if (!f.Start.empty()) package->LoadFromStream(&start);
        TFileStream third(Path(f.Third), fmOpenRead);
        const std::pair<const char*, std::function<void()>> roads[] = {
            {"from its file", [&] { package->AddAssetFromFile(Path(f.Third)); }},
            {"from a stream", [&] { package->GetAssetFromStream(f.Group, Path(f.Third), &third); }},
        };
        for (const auto& [road, import] : roads) {
          auto imports = [&] {
            for (const std::string name : {"good0.obj", "good1.obj"}) ASSERT_NE(package->AddAssetFromFile(Path(name)), nullptr);
            import();
          };
          const std::string error = MessageOf([&] {
            if (session) InUpdateSession(package->GetArchive(), imports);
            else imports();
          });
          EXPECT_NE(error.find(f.Error), std::string::npos) << road << ": " << error;
        }
        ASSERT_EQ(package->GetGroup(0)->Count(), 2);
        EXPECT_EQ(package->GetGroup(1)->Count(), 0);

        // A package in memory is written in its archive's stream (a save would store more).
        TMemoryStream written;
        if (!inFile) {
          TStream* held = package->GetArchive()->GetStream();
          held->SetPosition(0);
          written.CopyFrom(held, held->GetSize());
        }
        const std::vector<std::string> names = inFile ? ZipNames(Path("p.zip")) : ZipNames(&written);
        std::string strays;
        for (const std::string& name : names) {
          const std::vector<std::string> parts = assets_layout::SplitPath(name);
          const bool ours = parts[0] == "pad" || package->FindAssetByArchivePath(name) ||
                            (parts.size() == 2 && package->GetGroup(parts[0]));
          if (!ours) strays += name + "\n";
        }
        EXPECT_EQ(strays, "");
        TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
        TQuorvelAssetsPackage* back = other->AddEmptyPackage("back");
        if (inFile) back->LoadFromFile(Path("p.zip"));
        else back->LoadFromStream(&written);
        EXPECT_EQ(Describe(back), Describe(package));
      }
}

TEST_F(AssetsPackages, PackagesOfOneNameKeepTheirOwnMemoryArchives) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* first = manager->AddEmptyPackage("same");
  TQuorvelAssetsPackage* second = manager->AddEmptyPackage("same");
  first->AddAssetFromFile(Path("code.pas"));
  second->AddAssetFromFile(Path("clip.mp4"));
  EXPECT_NE(first->GetArchive(), second->GetArchive());
  EXPECT_EQ(first->GetArchive()->GetFileNames().size(), 3u);
  EXPECT_EQ(second->GetArchive()->GetFileNames().size(), 3u);
  EXPECT_EQ(manager->GetArchiveReferences()->Count(), 2);
  manager->RemovePackage(first->GetGUID());
  EXPECT_EQ(manager->GetArchiveReferences()->Count(), 1);
}

}  // namespace
}  // namespace quorvel
