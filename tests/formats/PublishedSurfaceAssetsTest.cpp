// The published surface of the asset packages (the manager, its packages and their groups, and
// every asset kind), as their documentation lists it, with the value a new object has. The check
// finds the classes from the registry and the collections from the manager; a form that sets the
// manager's, a package's and a group's properties away from their defaults reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_assets {

using testkit::TSurfaceTable;

TSurfaceTable Table() {
  TSurfaceTable t;
  t.Rows = {
      {"TQuorvelAsset", {}, {{"SubGroups", nullptr}}},
      {"TQuorvelStreamAsset", {"TQuorvelAsset"}, {}},
      {"TQuorvelTextureAsset", {"TQuorvelAsset"}, {}},
      {"TQuorvelModelAsset", {"TQuorvelAsset"}, {}},
      {"TQuorvelAudioAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelVideoAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelMiscAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelDialogueAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelInventoryAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelScriptAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelPrefabAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelSkillsAsset", {"TQuorvelStreamAsset"}, {}},
      {"TQuorvelAssetsGroupCollection", {}, {}},
      // The group the check adds stands past the ten built-in ones: it names the base class.
      {"TQuorvelAssetsGroup", {}, {{"DisplayName", ""}, {"AssetClassName", "TQuorvelAsset"}}},
      {"TQuorvelAssetsPackageCollection", {}, {}},
      {"TQuorvelAssetsPackage",
       {},
       {{"DisplayName", ""},
        {"Groups", nullptr},
        {"Filename", ""},
        {"OnModifyBefore", nullptr},
        {"OnModifyAfter", nullptr},
        {"OnModify", nullptr}}},
      {"TQuorvelAssetsManager", {}, {{"LOD", "LowQuality"}, {"Packages", nullptr}}},
  };
  t.Kept = {{"TQuorvelAssetsPackage.Filename", "setting it opens the package file, or starts one, beside the program"},
            {"TQuorvelAssetsGroup.AssetClassName", "names a registered asset class; another name falls back to the base asset class"}};
  t.Covers = [](const TClass* AClass) { return AClass->UnitName() == "Quorvel.AssetsManager"; };
  // Assets, groups and packages are no components: the manager's collections reach the last two.
  t.Make = [](const TClass* AClass, TComponent* AOwner) -> TComponent* {
    if (!AClass->InheritsFrom(TComponent::StaticClass())) return nullptr;
    return AClass->CreateAs<TComponent>(AOwner);
  };
  return t;
}

TEST(PublishedSurfaceAssets, EveryAssetClassPublishesWhatItsListSays) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  EXPECT_GE(count.Classes, 17);
  EXPECT_GE(count.Values, 2);
}

TEST(PublishedSurfaceAssets, AFormSettingEveryPropertyAwayFromItsDefaultReadsBackTheSame) {
  TOwned<testkit::TSurfaceCheckForm> form(New<testkit::TSurfaceCheckForm>(nullptr));
  form->SetName("AssetsForm");
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(Table(), form.get());
  EXPECT_GE(count.Classes, 1);
  EXPECT_GE(count.Set, 3);
}

}  // namespace published_surface_assets
}  // namespace quorvel
