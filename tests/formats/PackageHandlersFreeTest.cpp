// A package's OnModifyBefore or OnModifyAfter handler may free the package (and its groups)
// at a change the package or one of its groups announces: the change stops there. Going on
// with the freed package or group is a use-after-free that ASan reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

struct TChange {
  const char* Name;
  TQuorvelPackageEvent Event;  // the handler frees the package at the first event of this kind
  std::function<void(TQuorvelAssetsPackage* APackage)> Make;
  std::function<void(TQuorvelAssetsPackage* APackage)> Prepare = nullptr;  // before the handler
};

using enum TQuorvelPackageEvent;

TQuorvelAssetsGroup* Misc(TQuorvelAssetsPackage* APackage) { return APackage->GetGroup(4); }

const TChange KChanges[] = {
    {"renaming", PackageName, [](TQuorvelAssetsPackage* p) { p->SetDisplayName("renamed"); }},
    {"adding a group", GroupAdd, [](TQuorvelAssetsPackage* p) { p->AddGroup(TQuorvelAssetClass::Kinds()[4]); },
     [](TQuorvelAssetsPackage* p) { p->RemoveGroup(4); }},
    {"removing a group", GroupRemove, [](TQuorvelAssetsPackage* p) { p->RemoveGroup(4); }},
    {"clearing", PackageClear, [](TQuorvelAssetsPackage* p) { p->Clear(false); }},
    {"initializing", PackageInitialize, [](TQuorvelAssetsPackage* p) { p->Initialize(); }},
    {"initializing, at a group's addition", GroupAdd, [](TQuorvelAssetsPackage* p) { p->Initialize(); },
     [](TQuorvelAssetsPackage* p) { p->RemoveGroup(4); }},
    {"assigning another package", PackageAssign,
     [](TQuorvelAssetsPackage* p) { p->Assign(p->GetManager()->AddEmptyPackage("other")); }},
    {"assigning groups", GroupAssign, [](TQuorvelAssetsPackage* p) {
       TOwned<TQuorvelAssetsManager> source(New<TQuorvelAssetsManager>(nullptr));
       p->SetGroups(source->AddEmptyPackage("source")->GetGroups());
     }},
    {"adding an empty asset to a group", AssetAdd,
     [](TQuorvelAssetsPackage* p) { Misc(p)->AddEmptyAsset("note.txt", true); }},
    {"adding an asset by id to a group", AssetAdd,
     [](TQuorvelAssetsPackage* p) { Misc(p)->AddEmptyAsset(TGUID::NewGuid()); }},
    {"adding an asset from a stream to a group", AssetAdd, [](TQuorvelAssetsPackage* p) {
       TBytesStream stream(std::vector<uint8_t>{'h', 'i'});
       Misc(p)->GetAssetFromStream("hi.txt", &stream, true);
     }},
    {"clearing a group", GroupClear, [](TQuorvelAssetsPackage* p) { p->ClearGroup(4, false); }},
    {"clearing a group, at its assets' clearing", AssetClear, [](TQuorvelAssetsPackage* p) { p->ClearGroup(4, false); }},
    {"clearing a group, at an asset's removal", AssetRemove, [](TQuorvelAssetsPackage* p) { p->ClearGroup(4, false); }},
    {"assigning a group", GroupAssign, [](TQuorvelAssetsPackage* p) { Misc(p)->Assign(p->GetGroup(1)); }},
};

TEST(PackageHandlersFree, EveryChangeStopsWhereAHandlerFreedThePackage) {
  for (const bool before : {true, false}) {
    for (const TChange& change : KChanges) {
      const std::string what = std::string(change.Name) + (before ? ", freed before" : ", freed after");
      TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
      ASSERT_NE(package, nullptr);
      // Two assets, so that a clear removes some.
      Misc(package)->AddEmptyAsset("a.txt", true);
      Misc(package)->AddEmptyAsset("b.txt", true);
      if (change.Prepare) change.Prepare(package);
      const TWatched<TQuorvelAssetsPackage> alive(package);
      // Once: the package's own free clears its groups, with their events.
      int fired = 0;
      const TOnPackageEvent free([&](TObject*, TQuorvelPackageEvent AEvent, TObject*) {
        if (AEvent == change.Event && fired++ == 0) Free(alive.get());
      });
      (before ? package->OnModifyBefore : package->OnModifyAfter) = free;
      change.Make(package);
      EXPECT_GE(fired, 1) << what;
      EXPECT_FALSE(alive) << what;
      // The manager goes on without it.
      EXPECT_NE(manager->AddEmptyPackage("next"), nullptr) << what;
    }
  }
}

// The handler of an asset's removal may free that asset itself (the program's own clean-up):
// the group forgets it once, frees it no second time, and goes on with the assets before it.
TEST(PackageHandlersFree, AnAssetFreedByTheHandlerOfItsRemovalIsFreedOnce) {
  std::vector<std::string> removed;  // outlives the package, whose free removes assets too
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  Misc(package)->AddEmptyAsset("a.txt", true);
  Misc(package)->AddEmptyAsset("b.txt", true);
  package->OnModifyBefore = [&](TObject*, TQuorvelPackageEvent AEvent, TObject* AItem) {
    auto* asset = dynamic_cast<TQuorvelAsset*>(AItem);
    if (AEvent != AssetRemove || !asset) return;
    removed.push_back(asset->GetFilename());
    Free(asset);
  };
  package->ClearGroup(4, false);
  EXPECT_EQ(removed, (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_TRUE(Misc(package)->Assets().empty());
  EXPECT_NE(Misc(package)->AddEmptyAsset("c.txt", true), nullptr);
}

// While a package clears, each group's own free clears it. A handler of a texture's removal
// may free the texture and then the package: the group forgets the texture and looks in no
// package that went for the models that used it.
TEST(PackageHandlersFree, AGroupFreedByItsPackagesClearLooksInNoPackageAHandlerFreed) {
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  for (int32_t g = 0; g < package->GroupCount(); ++g)
    if (package->GetGroup(g)->GetAssetClass() == TQuorvelTextureAsset::StaticMeta())
      package->GetGroup(g)->AddEmptyAsset(TGUID::NewGuid());
  const TWatched<TQuorvelAssetsPackage> alive(package);
  int fired = 0;
  package->OnModifyBefore = [&](TObject*, TQuorvelPackageEvent AEvent, TObject* AItem) {
    if (AEvent != AssetRemove || !dynamic_cast<TQuorvelTextureAsset*>(AItem) || fired++ > 0) return;
    Free(AItem);
    Free(alive.get());
  };
  package->Clear(false);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(alive);
}

// A handler of a package's own free may free its manager (with the package list and the
// archive registry): the package finishes its free without the archive or list it had, and a
// group cleared from the handler reads no archive that went.
TEST(PackageHandlersFree, AHandlerOfAPackagesFreeMayFreeItsManager) {
  const TWatched<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  const TWatched<TQuorvelAssetsPackage> alive(package);
  package->GetArchive();
  Misc(package)->AddEmptyAsset("a.txt", true);
  int fired = 0;
  package->OnModifyBefore = [&](TObject*, TQuorvelPackageEvent AEvent, TObject*) {
    if (AEvent != GroupClear || fired++ > 0) return;
    Free(manager.get());
    EXPECT_FALSE(package->HasArchive());
    package->ClearGroup(4, true);
  };
  Free(package);
  EXPECT_GE(fired, 1);
  EXPECT_FALSE(manager);
  EXPECT_FALSE(alive);
}

// A group cleared with what the archive stores clears its assets' sub-groups first, and their
// handlers may free what the walk has still to reach or has just passed: the asset holding the
// sub-group, the sub-group, another asset, the group, the package or the manager. The walk
// goes on over what is left; a group that lives ends empty.
TEST(PackageHandlersFree, AGroupClearedInTheArchiveGoesOnWhereASubGroupsHandlerFreedItsPath) {
  struct TCase {
    const char* Name;
    bool GroupLives;
    std::function<void(TQuorvelAssetsManager* AManager, TQuorvelAssetsPackage* APackage, TQuorvelAssetsGroup* ASub)>
        Take;
  };
  const TCase cases[] = {
      {"the asset holding the sub-group", true, [](auto*, auto*, TQuorvelAssetsGroup* s) { Free(s->GetOwnerAsset()); }},
      {"the sub-group", true, [](auto*, auto*, TQuorvelAssetsGroup* s) { Free(s); }},
      {"the asset after it", true, [](auto*, TQuorvelAssetsPackage* p, auto*) { Free(Misc(p)->GetAsset(1)); }},
      {"the group", false, [](auto*, TQuorvelAssetsPackage* p, auto*) { Free(Misc(p)); }},
      {"the package", false, [](auto*, TQuorvelAssetsPackage* p, auto*) { Free(p); }},
      {"the manager", false, [](TQuorvelAssetsManager* m, auto*, auto*) { Free(m); }},
  };
  for (const bool before : {true, false})
    for (const TCase& c : cases) {
      const std::string what = std::string(c.Name) + (before ? ", before" : ", after");
      const TWatched<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
      const TWatched<TQuorvelAssetsPackage> alive(package);
      const TWatched<TQuorvelAssetsGroup> group(Misc(package));
      for (const char* name : {"a.txt", "b.txt"})
        group->AddEmptyAsset(name, true)->AddSubGroup(TQuorvelAssetClass::Kinds()[4])->AddEmptyAsset("s.txt", true);
      package->GetArchive();
      int fired = 0;
      (before ? package->OnModifyBefore : package->OnModifyAfter) = [&](TObject*, TQuorvelPackageEvent AEvent,
                                                                        TObject* AItem) {
        auto* sub = dynamic_cast<TQuorvelAssetsGroup*>(AItem);
        if (AEvent == GroupClear && sub && sub != group.get() && fired++ == 0) c.Take(manager.get(), alive.get(), sub);
      };
      package->ClearGroup(4, true);
      EXPECT_GE(fired, 1) << what;
      EXPECT_EQ(bool(group), c.GroupLives) << what;
      EXPECT_TRUE(!group || group->Assets().empty()) << what;
      Free(manager.get());
    }
}

// A handler of an Assign may free the package it copies from: nothing is copied then.
TEST(PackageHandlersFree, AnAssignStopsWhereAHandlerFreedItsSource) {
  for (const bool before : {true, false}) {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    TQuorvelAssetsPackage* source = manager->AddEmptyPackage("source");
    const TWatched<TQuorvelAssetsPackage> from(source);
    int fired = 0;
    (before ? package->OnModifyBefore : package->OnModifyAfter) = [&](TObject*, TQuorvelPackageEvent AEvent, TObject*) {
      if (AEvent == PackageAssign && fired++ == 0) Free(from.get());
    };
    package->Assign(source);
    EXPECT_EQ(fired, 1) << (before ? "before" : "after");
    EXPECT_FALSE(from);
    EXPECT_EQ(package->GetDisplayName(), before ? "p" : "source");
  }
}

// A handler may free the source while an Assign copies its groups (at any change the copying
// announces), also when the Assign itself runs from a handler of a group's free: the handlers
// told of the Assign's end are never handed the freed source.
TEST(PackageHandlersFree, AnAssignsEndNamesNoSourceAHandlerFreedWhileCopying) {
  struct TCase {
    const char* Name;
    TQuorvelPackageEvent Event;
    bool Before;
    bool FromGroupFree;  // the Assign runs from the after-handler of a group's clearing on its free
  };
  const TCase cases[] = {
      {"a group's clearing", GroupClear, true, false},     {"a group cleared", GroupClear, false, false},
      {"an asset's removal", AssetRemove, true, false},    {"a group's assets cleared", AssetClear, false, false},
      {"a group's assigning", GroupAssign, true, false},   {"a group assigned", GroupAssign, false, false},
      {"a group's assigning", GroupAssign, true, true},    {"an asset removed", AssetRemove, false, true}};
  for (const TCase& c : cases) {
    const std::string what = std::string(c.Name) + (c.FromGroupFree ? ", assigned from a group's free" : "");
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    TQuorvelAssetsPackage* source = manager->AddEmptyPackage("source");
    for (TQuorvelAssetsPackage* p : {package, source}) {
      Misc(p)->AddEmptyAsset("a.txt", true);
      Misc(p)->AddEmptyAsset("b.txt", true);
    }
    const TWatched<TQuorvelAssetsPackage> from(source);
    TQuorvelAssetsGroup* const freed = c.FromGroupFree ? package->GetGroup(1) : nullptr;
    bool assigning = !c.FromGroupFree, told = false;
    int fired = 0;
    TObject* item = package;  // what the Assign's end names
    auto react = [&](bool ABefore, TQuorvelPackageEvent AEvent, TObject* AItem) {
      if (AEvent == PackageAssign && !ABefore) {
        told = true;
        item = AItem;
      } else if (!assigning && !ABefore && AEvent == GroupClear && AItem == freed) {
        assigning = true;
        package->Assign(from.get());
      } else if (assigning && AEvent == c.Event && ABefore == c.Before && fired++ == 0) {
        Free(from.get());
      }
    };
    package->OnModifyBefore = [&](TObject*, TQuorvelPackageEvent AEvent, TObject* AItem) { react(true, AEvent, AItem); };
    package->OnModifyAfter = [&](TObject*, TQuorvelPackageEvent AEvent, TObject* AItem) { react(false, AEvent, AItem); };
    if (c.FromGroupFree) Free(freed);
    else package->Assign(source);
    EXPECT_GE(fired, 1) << what;
    EXPECT_FALSE(from) << what;
    EXPECT_TRUE(told) << what;
    EXPECT_EQ(item, nullptr) << what;
  }
}

// A handler of an asset's adding while a package loads may close or reload the package, or free
// it or its manager: the archive the asset was read from goes with its last holder, and the
// asset's reading (its data, its sub-groups' assets) stops there.
TEST(PackageHandlersFree, AnAssetsLoadStopsWhereAHandlerTookItsArchive) {
  // A package whose asset holds a sub-group with an asset of its own, as bytes.
  std::string saved;
  {
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("saved");
    TQuorvelAsset* asset = Misc(package)->AddEmptyAsset("a.txt", true);
    asset->AddSubGroup(TQuorvelAssetClass::Kinds()[4])->AddEmptyAsset("s.txt", true);
    package->GetArchive();
    saved = testkit::SavedText(package);
  }
  struct TCase {
    const char* Name;
    bool PackageLives;
    std::function<void(TQuorvelAssetsManager* AManager, TQuorvelAssetsPackage* APackage)> Take;
  };
  const TCase cases[] = {
      {"closing the package", true, [](TQuorvelAssetsManager*, TQuorvelAssetsPackage* p) { p->Close(); }},
      {"reloading the package", true,
       [&](TQuorvelAssetsManager*, TQuorvelAssetsPackage* p) { testkit::LoadText(p, saved); }},
      {"freeing the package", false, [](TQuorvelAssetsManager*, TQuorvelAssetsPackage* p) { Free(p); }},
      {"freeing the manager", false, [](TQuorvelAssetsManager* m, TQuorvelAssetsPackage*) { Free(m); }},
  };
  for (const bool before : {true, false})
    for (const TCase& c : cases) {
      const std::string what = std::string(c.Name) + (before ? ", before" : ", after");
      const TWatched<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
      const TWatched<TQuorvelAssetsPackage> alive(package);
      int fired = 0;
      (before ? package->OnModifyBefore : package->OnModifyAfter) = [&](TObject*, TQuorvelPackageEvent AEvent,
                                                                        TObject*) {
        if (AEvent == AssetAdd && fired++ == 0) c.Take(manager.get(), alive.get());
      };
      testkit::LoadText(package, saved);
      EXPECT_GE(fired, 1) << what;
      EXPECT_EQ(bool(alive), c.PackageLives) << what;
      Free(manager.get());
    }
}

// A handler may free the group an import goes into (or its package, or the manager) while the
// import runs; the import then fails on its bad bytes: its undo touches nothing that went, and
// the failure still reaches the caller.
TEST(PackageHandlersFree, AFailingImportUndoesNothingAHandlerFreed) {
  struct TCase {
    const char* Name;
    bool GroupLives;
    std::function<void(TQuorvelAssetsManager* AManager, TQuorvelAssetsPackage* APackage, TQuorvelAssetsGroup* AGroup)>
        Take;
  };
  const TCase cases[] = {
      {"the group", false, [](auto*, auto*, TQuorvelAssetsGroup* g) { Free(g); }},
      {"the package", false, [](auto*, TQuorvelAssetsPackage* p, auto*) { Free(p); }},
      {"the manager", false, [](TQuorvelAssetsManager* m, auto*, auto*) { Free(m); }},
      {"nothing", true, [](auto*, auto*, auto*) {}},
  };
  // Junk under a model's name: its reader fails after the import began (and announced changes).
  const int32_t index = 0;
  const std::string name = "m.obj";
  for (const bool before : {true, false})
    for (const TCase& c : cases) {
      const std::string what = std::string(c.Name) + (before ? ", before" : ", after");
      const TWatched<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
      TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
      const TWatched<TQuorvelAssetsPackage> alive(package);
      const TWatched<TQuorvelAssetsGroup> group(package->GetGroup(index));
      package->GetArchive();
      // At the first change the import announces inside (the import's own start, the first
      // before-event, goes ahead).
      int seen = 0, fired = 0;
      (before ? package->OnModifyBefore : package->OnModifyAfter) = [&](TObject*, TQuorvelPackageEvent, TObject*) {
        if (seen++ == (before ? 1 : 0) && fired++ == 0) c.Take(manager.get(), alive.get(), group.get());
      };
      TBytesStream junk(std::vector<uint8_t>{'v', ' ', 'x', '\n', 'f', ' ', '9', '\n', 0, 1, 2});
      bool failed = false;
      try {
        package->GetAssetFromStream(index, name, &junk);
      } catch (const Exception&) {
        failed = true;
      }
      if (alive) {
        package->OnModifyBefore = nullptr;
        package->OnModifyAfter = nullptr;
      }
      EXPECT_GE(fired, 1) << what;
      EXPECT_TRUE(failed || !c.GroupLives) << what;
      EXPECT_EQ(bool(group), c.GroupLives) << what;
      if (group) {
        EXPECT_TRUE(group->Assets().empty()) << what;
      }
      if (alive) {
        for (const std::string& entry : package->GetArchive()->GetFileNames())
          EXPECT_EQ(entry.find(name), std::string::npos) << what << ": " << entry;
        EXPECT_NE(package->GetGroup(4)->AddEmptyAsset("after.txt", true), nullptr) << what;
      }
      if (manager) {
        EXPECT_NE(manager->AddEmptyPackage("next"), nullptr) << what;
      }
      Free(manager.get());
    }
}

}  // namespace
}  // namespace quorvel
