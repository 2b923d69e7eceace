// Packages of many assets: importing N assets into a package in memory writes its directory a
// few times, not once per import, and clearing them deletes each entry in a step; what the
// archive holds is whole whenever its stream is asked for. Finding an asset by its filename
// goes through an index that follows every road a filename changes by. A package's save and its
// reading again cost the same work per asset at any size.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/WorkCount.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {
namespace assets_scale_test {

constexpr int32_t MiscGroup = 4;

struct TPackage {
  TOwned<TQuorvelAssetsManager> Manager{New<TQuorvelAssetsManager>(nullptr)};
  TQuorvelAssetsPackage* Package = Manager->AddEmptyPackage("scale");
  TQuorvelAssetsGroup* Group = Package->GetGroup(MiscGroup);

  TQuorvelAsset* Import(const std::string& AName, const std::string& AText) {
    TBytesStream bytes(TBytes(AText.begin(), AText.end()));
    return Package->GetAssetFromStream(MiscGroup, AName, &bytes);
  }
  // The names in the archive as its stream holds it now.
  std::vector<std::string> Written() {
    TStream* stream = Package->GetArchive()->GetStream();
    if (!stream) return {};  // nothing opened the archive yet
    TMemoryStream copy;
    stream->SetPosition(0);
    copy.CopyFrom(stream, stream->GetSize());
    stream->SetPosition(0);
    copy.SetPosition(0);
    TZipFile zip;
    zip.Open(&copy, zmRead);
    return zip.GetFileNames();
  }
};

std::string Name(int i) { return "file" + std::to_string(i) + ".txt"; }

// The directory records written while n assets are imported and cleared again.
uint64_t ImportWork(int n) {
  TPackage p;
  const size_t before = p.Written().size();
  TCounting counting;
  const uint64_t start = TZipFile::DirectoryRecordsWritten();
  for (int i = 0; i < n; ++i) EXPECT_NE(p.Import(Name(i), "text " + std::to_string(i)), nullptr);
  // Every import is in the archive once its stream is asked for: its data and its descriptor
  // (and the group's, once).
  const std::vector<std::string> written = p.Written();
  EXPECT_GE(written.size(), before + 2 * size_t(n));
  EXPECT_LE(written.size(), before + 2 * size_t(n) + 1);
  const std::set<std::string> names(written.begin(), written.end());
  for (int i = 0; i < n; ++i) {
    const std::string data = "MISC/" + p.Group->GetAsset(i)->GetId().ToString() + "/" + Name(i);
    EXPECT_EQ(names.count(data), 1u) << data;
  }
  p.Group->Clear(true);
  EXPECT_EQ(p.Group->Count(), 0);
  EXPECT_LE(p.Written().size(), before + 1);
  return TZipFile::DirectoryRecordsWritten() - start;
}

TEST(AssetsScale, ImportingIntoMemoryDoesNotWriteTheDirectoryPerImport) {
  const uint64_t small = ImportWork(300);
  const uint64_t large = ImportWork(1200);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " records written for 300, " << large << " for 1200";
}

// The work per asset of a package of n assets, every other one freed, saved and read again:
// entries the archive moved and names it listed, per asset.
struct TSaveWork {
  double Moved = 0, Listed = 0;
};

TSaveWork SaveAndReloadWork(int n) {
  TPackage p;
  for (int i = 0; i < n; ++i) EXPECT_NE(p.Import(Name(i), "text " + std::to_string(i)), nullptr);
  TCounting counting;
  const uint64_t moved = TZipFile::EntriesMoved(), listed = TZipFile::NamesListed();
  // Every other one: their entries leave the archive from between the others'.
  for (int i = 0; i < n / 2; ++i) Free(p.Group->GetAsset(i));
  TMemoryStream saved;
  p.Package->SaveToStream(&saved);
  saved.SetPosition(0);
  TPackage loaded;
  loaded.Package->LoadFromStream(&saved);
  TQuorvelAssetsGroup* back = loaded.Package->GetGroup(MiscGroup);  // the reading made the groups anew
  EXPECT_EQ(back->Count(), n - n / 2);
  for (int i = 1; i < n; i += 2) EXPECT_NE(back->FindAssetByFilename(Name(i), true), nullptr) << i;
  return {double(TZipFile::EntriesMoved() - moved) / n, double(TZipFile::NamesListed() - listed) / n};
}

TEST(AssetsScale, SavingAndReadingAgainCostTheSameWorkPerAsset) {
  const TSaveWork small = SaveAndReloadWork(300), large = SaveAndReloadWork(1200);
  ASSERT_GT(small.Listed, 0);
  EXPECT_LE(large.Moved, small.Moved * 1.5 + 2) << small.Moved << " entries moved per asset for 300, " << large.Moved << " for 1200";
  EXPECT_LE(large.Listed, small.Listed * 1.5 + 2) << small.Listed << " names listed per asset for 300, " << large.Listed << " for 1200";
}

TEST(AssetsScale, WaitingChangesReachEveryReaderOfThePackage) {
  TPackage p;
  for (int i = 0; i < 5; ++i) p.Import(Name(i), "text " + std::to_string(i));
  // Read back through the archive (the change waits in it), through a save, and through a
  // package loaded from that save.
  TQuorvelArchiveReference* archive = p.Package->GetArchive();
  for (int i = 0; i < 5; ++i) {
    TMemoryStream out;
    TZipHeader header;
    archive->ReadToStream("MISC/" + p.Group->GetAsset(i)->GetId().ToString() + "/" + Name(i), &out, header);
    EXPECT_EQ(std::string(static_cast<const char*>(out.GetMemory()), size_t(out.GetSize())), "text " + std::to_string(i));
  }
  TMemoryStream saved;
  p.Package->SaveToStream(&saved);
  saved.SetPosition(0);
  TPackage loaded;
  loaded.Package->LoadFromStream(&saved);
  ASSERT_EQ(loaded.Package->GetGroup(MiscGroup)->Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NE(loaded.Package->GetGroup(MiscGroup)->FindAssetByFilename(Name(i), true), nullptr);
}

TEST(AssetsScale, FindingByFilenameFollowsEveryChange) {
  TPackage p;
  TQuorvelAssetsGroup* g = p.Group;
  TQuorvelAsset* plain = g->AddEmptyAsset("a.txt", true);
  TQuorvelAsset* inFolder = g->AddEmptyAsset("dir/b.txt", true);
  TQuorvelAsset* twin1 = g->AddEmptyAsset("one/c.txt", true);
  TQuorvelAsset* twin2 = g->AddEmptyAsset("two/c.txt", true);
  struct TCase {
    const char* Name;
    bool Strict;
    TQuorvelAsset* Found;
  };
  const TCase cases[] = {
      {"a.txt", true, plain},          {"a.txt", false, plain},        {"x/a.txt", false, plain},
      {"x/a.txt", true, nullptr},      {"b.txt", false, inFolder},     {"b.txt", true, nullptr},
      {"dir/b.txt", true, inFolder},   {"other/b.txt", false, inFolder}, {"c.txt", false, twin1},
      {"two/c.txt", true, twin2},      {"one/c.txt", true, twin1},     {"c.txt", true, nullptr},
      {"missing.txt", false, nullptr}, {"", false, nullptr},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(g->FindAssetByFilename(c.Name, c.Strict), c.Found) << c.Name << (c.Strict ? " strict" : "");
  // A listed asset imported anew under another name is found by that name only.
  TBytesStream bytes(TBytes{'z'});
  plain->ImportFromStream("renamed.txt", &bytes, {});
  EXPECT_EQ(g->FindAssetByFilename("renamed.txt", false), plain);
  EXPECT_EQ(g->FindAssetByFilename("a.txt", false), nullptr);
  // The first twin gone, the second answers for the shared name.
  Free(twin1);
  EXPECT_EQ(g->FindAssetByFilename("c.txt", false), twin2);
  EXPECT_EQ(g->FindAssetByFilename("one/c.txt", true), nullptr);
  // Imported by name again: found, not made twice.
  TQuorvelAsset* again = p.Import("renamed.txt", "y");
  EXPECT_EQ(again, plain);
}

}  // namespace assets_scale_test
}  // namespace quorvel
