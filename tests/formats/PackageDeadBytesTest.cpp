// A package file changes in place: an import appends its entries and a new directory, an
// update leaves the entries it replaces and the old directory behind as dead bytes. Once the
// dead bytes outgrow the live ones the file is written anew without them, so that however
// often a package is changed its file stays within about twice what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/formats/OBJSupport.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The bytes an archive holding AFile's entries needs: each entry's local header and data, its
// directory record, and the end record (read from the file's directory, no comment).
uint64_t LiveBytes(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto u16 = [&](size_t AAt) { return uint64_t(uint8_t(bytes[AAt])) | uint64_t(uint8_t(bytes[AAt + 1])) << 8; };
  auto u32 = [&](size_t AAt) { return u16(AAt) | u16(AAt + 2) << 16; };
  const size_t end = bytes.size() - 22;
  uint64_t live = 22;
  for (size_t at = size_t(u32(end + 16)), n = 0; n < u16(end + 10); ++n) {
    const size_t local = size_t(u32(at + 42));
    live += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    live += 30 + u16(local + 26) + u16(local + 28) + u32(at + 20);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return live;
}

// Bytes that do not compress, different for each seed.
std::string Noise(uint32_t ASeed, size_t ASize) {
  std::string bytes(ASize, '\0');
  for (char& c : bytes) c = char((ASeed = ASeed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

TEST(PackageDeadBytes, AFileChangedAThousandTimesStaysWithinTwiceItsLiveSize) {
  testkit::TScratchDir dir;
  const std::string file = (dir.Path() / "p.zip").string();
  TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
  package->SetFilename(file);
  // The largest share of the file that is dead, after each step of a phase.
  double worst = 0;
  auto share = [&] {
    const double size = double(fs::file_size(file));
    const double live = double(LiveBytes(file));
    EXPECT_LE(size, 2 * live + 1024) << "file " << size << " bytes, live " << live;
    return size > live ? (size - live) / size : 0.0;
  };
  std::vector<TQuorvelAsset*> assets;
  for (uint32_t i = 0; i < 250; ++i) {
    const std::string text = Noise(i, 1000);
    TBytesStream input(TBytes(text.begin(), text.end()));
    assets.push_back(package->GetAssetFromStream(4, "a" + std::to_string(i) + ".txt", &input));
    ASSERT_NE(assets.back(), nullptr);
    worst = std::max(worst, share());
  }
  const double imports = worst;
  worst = 0;
  std::vector<double> at;
  for (uint32_t k = 0; k < 1000; ++k) {
    TQuorvelAsset* asset = assets[k % 200];
    const std::string text = Noise(1000 + k, 1000);
    TBytesStream input(TBytes(text.begin(), text.end()));
    asset->ImportFromStream(asset->GetFilename(), &input, {});
    asset->UpdateInArchive();
    worst = std::max(worst, share());
    if (k == 49 || k == 249 || k == 999) at.push_back(share());
  }
  std::cout << "dead share: at most " << int(imports * 100) << " % over 250 imports; after 50, 250, 1000 updates "
            << int(at[0] * 100) << " %, " << int(at[1] * 100) << " %, " << int(at[2] * 100) << " %, at most "
            << int(worst * 100) << " %\n";
  // The package reads back with what it holds.
  TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
  TQuorvelAssetsPackage* back = other->LoadPackageFromFile(file);
  ASSERT_EQ(back->GetGroup(4)->Count(), 250);
  auto* last = dynamic_cast<TQuorvelStreamAsset*>(back->FindAsset(assets[199]->GetFilename(), false));
  ASSERT_NE(last, nullptr);
  const std::string expected = Noise(1000 + 999, 1000);
  EXPECT_EQ(std::string(static_cast<const char*>(last->GetStream()->GetMemory()), size_t(last->GetStream()->GetSize())),
            expected);
}

}  // namespace
}  // namespace quorvel
