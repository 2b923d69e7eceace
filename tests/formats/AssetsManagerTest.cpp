/*
 * Tests single assets and the groups holding them. A texture asset loads its bitmap lazily: first
 * from its original path, then from its bare name in the current folder. Other tests cover
 * extension checks, imports from streams and files, descriptor JSON round trips, group lookups,
 * and holders that outlive their group or owner asset. The fixture writes a 2 x 1 orange PNG into
 * a per-process temp folder and deletes that folder afterwards. The last two tests build their own
 * packages and do not use the fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

// A folder of its own with a 2 x 1 PNG named image.png.
class AssetsManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart.
    Dir = TPath::Combine(TPath::GetTempPath(), "quorvel_assets_" + std::to_string(getpid()));
    TDirectory::CreateDirectory(Dir);
    // A width of 2 tells this image apart in the checks below.
    TOwned<TBitmap> image(New<TBitmap>(2, 1));
    image->Clear(claOrange);
    Image = TPath::Combine(Dir, "image.png");
    image->SaveToFile(Image);
  }
  void TearDown() override { TDirectory::Delete(Dir, true); }

  std::string Dir, Image;
};

TEST_F(AssetsManagerTest, BitmapComesFromTheOriginalPathThenFromTheBareName) {
  TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
  // A null stream with no flags records only the names; nothing is read until GetBitmap.
  asset->ImportFromStream(Image, nullptr, {});  // names only
  EXPECT_EQ(asset->GetOriginalFilename(), Image);
  EXPECT_EQ(asset->GetFilename(), "image.png");
  EXPECT_EQ(asset->GetExtension(), ".png");
  // Not cached until the first GetBitmap decodes the file.
  EXPECT_FALSE(asset->GetCached());
  {
    TLogCapture log;
    TBitmap* bitmap = asset->GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 2);
    EXPECT_TRUE(asset->GetCached());
    // The second call returns the same bitmap pointer, so it did not decode again.
    EXPECT_EQ(asset->GetBitmap(), bitmap);  // cached
    // A load from the original path logs nothing.
    EXPECT_TRUE(log.Lines().empty());
  }

  // Moved: one line for the path, then the bare name is found in the current folder.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  // Finally restores the working folder when the scope ends, also after a failed ASSERT returns
  // early, so later tests do not run inside Dir.
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  TOwned<TQuorvelTextureAsset> moved(New<TQuorvelTextureAsset>(nullptr));
  // The original path does not exist; the bare name image.png is then found in the current folder,
  // which is Dir.
  moved->ImportFromStream(R"(C:\gone\image.png)", nullptr, {});
  {
    TLogCapture log;
    ASSERT_NE(moved->GetBitmap(), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    // The line holds the original path, the bare name in quotes and the asset id in brackets.
    EXPECT_EQ(log.Lines()[0], "failed to load texture C:\\gone\\image.png (\"image.png\") [" +
                                  moved->GetId().ToString() + "]");
  }
  // Neither exists: two lines and no bitmap.
  TOwned<TQuorvelTextureAsset> lost(New<TQuorvelTextureAsset>(nullptr));
  // Neither path exists, so both attempts log; the second names the bare name and GetBitmap
  // returns null.
  lost->ImportFromStream("/gone/lost.png", nullptr, {});
  {
    TLogCapture log;
    EXPECT_EQ(lost->GetBitmap(), nullptr);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1], "failed to load texture lost.png (\"lost.png\") [" + lost->GetId().ToString() + "]");
  }
}

TEST_F(AssetsManagerTest, ExtensionErrorsAndStreamImports) {
  struct TCase {
    const char* Name;
    const char* Ext;
    const char* Message;
  };
  // With an empty Ext the name decides: "noext" has none and reports it missing, "a.psd" reports
  // its format unsupported. An Ext without a leading dot, or a lone dot, is invalid.
  const TCase cases[] = {
      {"noext", "", "AssetsManager.TextureAsset exception - missing file extension ``"},
      {"a.png", "png", "AssetsManager.TextureAsset exception - invalid file extension `png`"},
      {"a.png", ".", "AssetsManager.TextureAsset exception - invalid file extension `.`"},
      {"a.psd", "", "AssetsManager.TextureAsset - unsupported file format \".psd\""},
  };
  for (const TCase& c : cases) {
    TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
    asset->ImportFromStream(TPath::Combine(Dir, c.Name), nullptr, {});
    // The extension errors come although no file exists; only a.psd gets a file on disk.
    if (c.Name == std::string("a.psd")) TFile::WriteAllText(TPath::Combine(Dir, c.Name), "x");
    asset->SetExtension(c.Ext);
    EXPECT_EQ(MessageOf([&] { asset->GetBitmap(); }), c.Message) << c.Name;
  }
  // An upper-case extension is taken as written and decoded in lower case.
  TFile::Copy(Image, TPath::Combine(Dir, "wood.PNG"));
  // The asset is made for group 1 of a new package; the package is reached through that group and
  // taken into a TOwned, so it is freed at the end.
  TOwned<TQuorvelTextureAsset> upper(New<TQuorvelTextureAsset>(New<TQuorvelAssetsPackage>()->GetGroup(1)));
  TOwned<TQuorvelAssetsPackage> package(upper->GetGroup()->GetPackage());
  upper->ImportFromStream(TPath::Combine(Dir, "wood.PNG"), nullptr, {});
  // Inside a group the extension stays empty until first use, then is taken as written: ".PNG".
  EXPECT_EQ(upper->GetExtension(), "");  // in a group: derived on first use
  ASSERT_NE(upper->GetBitmap(), nullptr);
  EXPECT_EQ(upper->GetExtension(), ".PNG");

  TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
  EXPECT_EQ(MessageOf([&] { asset->ImportFromStream("", nullptr, {}); }),
            "AssetsManager.TextureAsset - filename empty");
  EXPECT_THROW(asset->ImportFromCachedBitmap("", nullptr), EQuorvelAssetsException);
  // With the Cached flag the file is read at import, so a missing file raises EFOpenError at once
  // instead of at GetBitmap.
  EXPECT_THROW(asset->ImportFromFile(TPath::Combine(Dir, "missing.png"), {TAssetImportFlag::Cached}), EFOpenError);
  asset->ImportFromFile(Image, {TAssetImportFlag::Cached});  // decoded at once
  EXPECT_TRUE(asset->GetCached());
  EXPECT_EQ(asset->GetBitmap()->GetWidth(), 2);
  TMemoryStream garbage;
  garbage.WriteBuffer("nope", 4);
  garbage.SetPosition(0);
  // Garbage bytes under a .png name with the Cached flag are decoded at once and raise.
  EXPECT_ANY_THROW(asset->ImportFromStream("x.png", &garbage, {TAssetImportFlag::Cached}));
  EXPECT_EQ(asset->GetBitmap()->GetWidth(), 2);  // a stream that does not decode changes nothing
}

TEST_F(AssetsManagerTest, DescriptorJSON) {
  TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
  // A fixed id makes the JSON text exact.
  asset->SetId(TGUID::Create("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  asset->ImportFromStream(R"(C:\my tex\wood grain.png)", nullptr, {});
  std::unique_ptr<TJSONObject> json(asset->ToJSON());
  // Only the last path part is kept, and its blank becomes '+' in both name fields.
  EXPECT_EQ(json->ToJSON(),
            R"({"Type":"Quorvel.AssetsManager.TQuorvelTextureAsset","Id":"{01234567-89AB-CDEF-0123-456789ABCDEF}",)"
            R"("Version":"1.3","Filename":"wood+grain.png","Extension":".png","OriginalFilename":"wood+grain.png"})");
  TOwned<TQuorvelTextureAsset> back(New<TQuorvelTextureAsset>(nullptr));
  // FromJSON turns the '+' back into a blank.
  back->FromJSON(json.get());
  EXPECT_EQ(back->GetId(), asset->GetId());
  EXPECT_EQ(back->GetFilename(), "wood grain.png");
  EXPECT_EQ(back->GetOriginalFilename(), "wood grain.png");
  EXPECT_EQ(back->GetExtension(), ".png");

  std::unique_ptr<TJSONObject> noId(static_cast<TJSONObject*>(TJSONObject::ParseJSONValue(R"({"Filename":"a"})", true)));
  EXPECT_EQ(MessageOf([&] { back->FromJSON(noId.get()); }), "failed to load asset - id not set");
  // An Id that is no GUID raises EConvertError from the conversion.
  std::unique_ptr<TJSONObject> badId(static_cast<TJSONObject*>(TJSONObject::ParseJSONValue(R"({"Id":"x"})", true)));
  EXPECT_THROW(back->FromJSON(badId.get()), EConvertError);
  std::unique_ptr<TJSONObject> badName(
      static_cast<TJSONObject*>(TJSONObject::ParseJSONValue(R"({"Id":"{01234567-89AB-CDEF-0123-456789ABCDEF}","Filename":"%G1"})", true)));
  EXPECT_ANY_THROW(back->FromJSON(badName.get()));
}

TEST_F(AssetsManagerTest, GroupsAndPackageLookups) {
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  int added = 0;
  package->OnModifyAfter = [&](TObject*, TQuorvelPackageEvent AEvent, TObject*) {
    if (AEvent == TQuorvelPackageEvent::AssetAdd) ++added;
  };
  // Ten groups, index 0 being MODEL; indexes outside 0 to 9 return null instead of raising.
  ASSERT_EQ(package->GroupCount(), 10);
  EXPECT_EQ(package->GetGroup(0)->GetDescr(), "MODEL");
  EXPECT_EQ(package->GetGroup(-1), nullptr);
  EXPECT_EQ(package->GetGroup(10), nullptr);
  const TGUID id = TGUID::NewGuid();
  // Group 1 creates a texture asset for the given id and reports one AssetAdd.
  TQuorvelAsset* texture = package->GetGroup(1)->AddEmptyAsset(id);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->ClassName(), "TQuorvelTextureAsset");
  EXPECT_EQ(texture->GetId(), id);
  EXPECT_EQ(texture->GetGroup(), package->GetGroup(1));
  EXPECT_EQ(added, 1);
  EXPECT_THROW(package->GetGroup(1)->AddEmptyAsset(id), EDuplicateKey);

  // With no owner asset, the lookup searches the package's group by index: the asset is found in
  // group 1, null comes back for an unknown id or another valid group, and index 12 raises.
  EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, 1, id), texture);
  EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, 1, TGUID::NewGuid()), nullptr);
  EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, 7, id), nullptr);
  EXPECT_EQ(MessageOf([&] { package->GetOwnerAssetFromId(nullptr, 12, id); }),
            "invalid group name \"12\" for asset \"" + id.ToString() + "\"");
  EXPECT_EQ(texture->GetSubGroup(0), nullptr);
  // A texture asset has no sub-groups, so a lookup through it raises the same message for group 1.
  EXPECT_EQ(MessageOf([&] { package->GetOwnerAssetFromId(texture, 1, id); }),
            "invalid group name \"1\" for asset \"" + id.ToString() + "\"");
}

// A group finds its assets by id without a search of them; the lookup follows every road an
// id of a listed asset changes by, and an id taken by a listed asset is refused whatever road
// it came by.
TEST(AssetsGroupIds, TheIdLookupFollowsEveryChangeOfAListedAssetsId) {
  TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
  TQuorvelAssetsGroup* group = package->GetGroup(4);
  std::vector<TQuorvelAsset*> assets;
  // Five named assets in group 4, each given its own id.
  for (int i = 0; i < 5; ++i) assets.push_back(group->AddEmptyAsset("file" + std::to_string(i) + ".txt", true));
  for (TQuorvelAsset* a : assets) ASSERT_EQ(group->FindAssetById(a->GetId()), a);
  const TGUID before = assets[1]->GetId();
  const TGUID given = TGUID::NewGuid();
  // SetId on a listed asset moves its lookup entry: the old id is then free and the new one is
  // found.
  assets[1]->SetId(given);
  EXPECT_EQ(group->FindAssetById(before), nullptr) << "the old id is free";
  EXPECT_EQ(group->FindAssetById(given), assets[1]);
  EXPECT_THROW(group->AddEmptyAsset(given), EDuplicateKey);

  const TGUID read = TGUID::NewGuid();
  std::unique_ptr<TJSONObject> json(assets[2]->ToJSON());
  // RemovePair hands back the pair, which is deleted here; FromJSON then gives the listed asset
  // the new id, and the lookup follows.
  delete json->RemovePair("Id");
  json->AddPair("Id", read.ToString());
  const TGUID replaced = assets[2]->GetId();
  assets[2]->FromJSON(json.get());
  EXPECT_EQ(group->FindAssetById(read), assets[2]) << "read from a descriptor";
  EXPECT_EQ(group->FindAssetById(replaced), nullptr);

  // Two listed assets given one id: the first listed answers, as it did before.
  assets[4]->SetId(assets[3]->GetId());
  EXPECT_EQ(group->FindAssetById(assets[3]->GetId()), assets[3]);
  // Removed assets are not found, those left are.
  group->Clear(false);
  EXPECT_EQ(group->FindAssetById(given), nullptr);
  TQuorvelAsset* again = group->AddEmptyAsset(given);
  EXPECT_EQ(group->FindAssetById(given), again);
}

// An asset keeps the group it was made for (also when never added to it), and an assigned
// group keeps its source's owner asset; the user may free either first, by any road, and the
// holder then names none instead of reading it.
TEST(AssetsLifetimes, AHolderOutlivingItsGroupOrOwnerAssetNamesNone) {
  // Each road frees the sub-group: the whole package, the owner's group cleared (freeing the owner
  // too), or only the sub-group removed. OwnerGoes tells whether the owner asset is freed as well.
  struct TRoad {
    const char* Name;
    void (*Free)(TOwned<TQuorvelAssetsPackage>& APackage, TQuorvelAsset* AOwner, TQuorvelAssetsGroup* ASub);
    bool OwnerGoes;
  };
  const TRoad roads[] = {
      {"the package freed",
       [](TOwned<TQuorvelAssetsPackage>& APackage, TQuorvelAsset*, TQuorvelAssetsGroup*) { APackage.reset(); }, true},
      {"the owner's group cleared",
       [](TOwned<TQuorvelAssetsPackage>&, TQuorvelAsset* AOwner, TQuorvelAssetsGroup*) {
         AOwner->GetGroup()->Clear(false);
       },
       true},
      {"the sub-group removed",
       [](TOwned<TQuorvelAssetsPackage>&, TQuorvelAsset* AOwner, TQuorvelAssetsGroup* ASub) {
         AOwner->RemoveSubGroup(AOwner->GetSubGroupIndex(ASub));
       },
       false},
  };
  const TQuorvelAssetClass* kind = TQuorvelAssetClass::Kinds().front();
  for (const TRoad& road : roads) {
    TOwned<TQuorvelAssetsPackage> package(New<TQuorvelAssetsPackage>());
    TQuorvelAsset* owner = package->GetGroup(1)->AddEmptyAsset(TGUID::NewGuid());
    ASSERT_NE(owner, nullptr) << road.Name;
    TQuorvelAssetsGroup* sub = owner->AddSubGroup(kind);
    // The asset names sub as its group but is not in its list.
    TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(sub));  // never added to it
    TOwned<TQuorvelAssetsPackage> other(New<TQuorvelAssetsPackage>());
    TQuorvelAssetsGroup* copy = other->GetGroup(1);
    // Assign copies sub into a group of another package, which then reports the same owner asset.
    copy->Assign(sub);
    ASSERT_EQ(copy->GetOwnerAsset(), owner) << road.Name;
    // The archive path is taken while the owner still lives, to compare after the free.
    const std::string ownedPath = copy->GetArchivePath();

    road.Free(package, owner, sub);

    EXPECT_EQ(asset->GetGroup(), nullptr) << road.Name;
    TOwned<TQuorvelTextureAsset> alone(New<TQuorvelTextureAsset>(nullptr));
    alone->SetId(asset->GetId());
    // An asset with the same id and no group gives the path the holder must now give.
    EXPECT_EQ(asset->GetArchivePath(), alone->GetArchivePath()) << road.Name;
    // The copy loses its owner only when the owner is freed, and its archive path then changes.
    EXPECT_EQ(copy->GetOwnerAsset() == nullptr, road.OwnerGoes) << road.Name;
    EXPECT_EQ(copy->GetArchivePath() == ownedPath, !road.OwnerGoes) << road.Name;
  }
}

}  // namespace
}  // namespace quorvel
