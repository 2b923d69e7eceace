/*
 * Builds archive entry names for groups, assets, descriptors and data files by joining with '/',
 * and splits names on either separator. Descriptors are JSON objects that carry their own entry as
 * "path". Writing replaces any old entry, and reading a missing one gives null. TEntryIndex keeps
 * the names with a sorted permutation, so all names under a prefix are found by one binary search.
 */
#include "lib/formats/assets/AssetsLayout.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel::assets_layout {

// An empty owner path marks a top-level group: ("", "Tex") gives "Tex", and ("M/1", "Tex") gives
// "M/1/Tex".
std::string GroupPath(std::string_view AOwnerAssetPath, std::string_view AGroupName) {
  if (AOwnerAssetPath.empty()) return std::string(AGroupName);
  return std::string(AOwnerAssetPath) + "/" + std::string(AGroupName);
}

std::string AssetPath(std::string_view AGroupPath, const TGUID& AId) {
  return std::string(AGroupPath) + "/" + AId.ToString();
}

std::string DescriptorEntry(std::string_view APath, const char* ADescriptorName) {
  return std::string(APath) + "/" + ADescriptorName;
}

// Only the name part of the filename is kept: C:\art\wood.png under "T/a" gives "T/a/wood.png".
std::string DataEntry(std::string_view AAssetPath, std::string_view AFilename) {
  return std::string(AAssetPath) + "/" + FileNamePart(AFilename);
}

// Either separator splits, and empty pieces are kept. "a//b" gives "a", "", "b", and an empty path
// gives one empty piece.
std::vector<std::string> SplitPath(std::string_view APath) {
  std::vector<std::string> parts(1);
  for (char c : APath) {
    if (c == '/' || c == '\\')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// ':' counts as a separator too, so "C:file.png" gives "file.png".
std::string FileNamePart(std::string_view APath) {
  const size_t pos = APath.find_last_of("/\\:");
  return std::string(pos == std::string_view::npos ? APath : APath.substr(pos + 1));
}

// The extension includes its dot and comes from the name part only: "v1.2/readme" gives empty, and
// "a.tar.gz" gives ".gz".
std::string ExtensionOf(std::string_view APath) {
  const std::string name = FileNamePart(APath);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Adds the entry to the caller's object as "path" before serializing, so the object is changed.
std::string DescriptorText(TJSONObject* AJson, const std::string& AEntry) {
  AJson->AddPair("path", AEntry);
  return AJson->ToJSON(TJSONOutputOptions::EncodeAbove127);
}

void WriteDescriptor(TQuorvelArchiveReference* AArchive, const std::string& AEntry, TJSONObject* AJson) {
  const std::string text = DescriptorText(AJson, AEntry);
  TBytesStream stream(TBytes(text.begin(), text.end()));
  // Deleting first makes the write a replacement of any existing entry.
  AArchive->DeleteFile(AEntry);
  AArchive->AddFromStream(&stream, AEntry);
}

// Unparsable text throws with the entry named. Valid JSON that is not an object throws
// EInvalidCast. The caller owns the returned object.
TJSONObject* ParseDescriptor(std::string_view AText, const std::string& AEntry) {
  std::unique_ptr<TJSONValue> value(TJSONObject::ParseJSONValue(AText));
  if (!value) throw EQuorvelAssetsException("invalid descriptor json: " + AEntry);
  auto* obj = dynamic_cast<TJSONObject*>(value.get());
  if (!obj) throw EInvalidCast("Invalid class typecast");
  value.release();
  return obj;
}

TJSONObject* ReadDescriptor(TQuorvelArchiveReference* AArchive, const std::string& AEntry) {
  if (!AArchive->FileExists(AEntry)) return nullptr;
  TMemoryStream stream;
  TZipHeader header;
  AArchive->ReadToStream(AEntry, &stream, header);
  return ParseDescriptor(std::string_view(static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize())), AEntry);
}

// FSorted is a permutation of indices ordered by name, while FNames keeps the given order.
TEntryIndex::TEntryIndex(std::vector<std::string> ANames) : FNames(std::move(ANames)), FSorted(FNames.size()) {
  for (size_t i = 0; i < FSorted.size(); ++i) FSorted[i] = uint32_t(i);
  std::sort(FSorted.begin(), FSorted.end(), [&](uint32_t a, uint32_t b) { return FNames[a] < FNames[b]; });
}

std::vector<const std::string*> TEntryIndex::Below(std::string_view APrefix) const {
  // The names of a prefix lie together in name order.
  auto at = std::lower_bound(FSorted.begin(), FSorted.end(), APrefix,
                             [&](uint32_t i, std::string_view p) { return std::string_view(FNames[i]) < p; });
  std::vector<uint32_t> places;
  for (; at != FSorted.end() && std::string_view(FNames[*at]).substr(0, APrefix.size()) == APrefix; ++at)
    places.push_back(*at);
  // Sorting the indices returns matches in the order the names were given. Example: names b/x,
  // a/1, b/y below "b/" give b/x then b/y.
  std::sort(places.begin(), places.end());
  std::vector<const std::string*> names;
  names.reserve(places.size());
  for (uint32_t i : places) names.push_back(&FNames[i]);
  return names;
}

}  // namespace quorvel::assets_layout
