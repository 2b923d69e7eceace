#include "lib/formats/q3m/Q3MExporter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/io/Json.h"
#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/io/ZLib.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/BSONWriter.h"
#include "lib/formats/JSON.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelQ3MExporter, "Quorvel.Q3M.Exporter")
FW_CLASS_NO_MEMBERS(TQuorvelQ3MExporter)
FW_CLASS_IMPL(TLargeStringBuilder, "Quorvel.Q3M.Exporter")
FW_CLASS_NO_MEMBERS(TLargeStringBuilder)

void TLargeStringBuilder::Clear() {
  std::vector<uint8_t>().swap(FBuffer);
  FPosition = 0;
  FCapacity = 0;
}

void TLargeStringBuilder::Append(std::string_view AString) {
  const int64_t needed = FPosition + int64_t(AString.size());
  if (FCapacity < needed) {
    FCapacity += (needed + FBlockSize - 1) / FBlockSize * FBlockSize;
    FBuffer.resize(size_t(FCapacity));
  }
  if (!AString.empty()) std::memcpy(FBuffer.data() + FPosition, AString.data(), AString.size());
  FPosition = needed;
}

namespace {
void InitQ3MExporterUnit() { TQuorvelExporter::RegisterExporter<TQuorvelQ3MExporter>(".q3m"); }
const TUnitRegistration Q3MExporterUnit{{"Quorvel.Q3M.Exporter", {"Quorvel.Exporter"}, &InitQ3MExporterUnit, nullptr}};
}  // namespace

TQuorvelQ3MExporter::TQuorvelQ3MExporter() {
  FHeader.Create(false, TQuorvelQ3MFormat::JSONFormat);
  FHeader.Options = {};
  SetBeautified(true);
}

void TQuorvelQ3MExporter::WriteBody(TJSONObject* AJson, TStream* ATarget) {
  FBuffer.Clear();
  switch (FHeader.Format) {
    case TQuorvelQ3MFormat::BSONFormat: {
      TQuorvelBSONWriter writer(ATarget);
      writer.WriteJsonObject(AJson);
      break;
    }
    case TQuorvelQ3MFormat::JSONFormat: {
      std::string text = GetBeautified() ? JSONToIndentedString(AJson) : AJson->ToJSON();
      if (!text.empty()) FBuffer.Append(text);
      text = std::string();
      if (FBuffer.GetPosition() > 0) ATarget->WriteBuffer(FBuffer.GetData(), FBuffer.GetPosition());
      FBuffer.Clear();
      break;
    }
  }
}

void TQuorvelQ3MExporter::SaveToStream(TModelDef* AModel, TStream* AStream) {
  TOwned<TJSONObject> json(AModel->ToJSON());
  SaveJSONToStream(json.get(), AStream);
}

void TQuorvelQ3MExporter::SaveJSONToStream(TJSONObject* AJson, TStream* AStream) {
  FHeader.WriteTo(AStream);
  if (!GetZipped()) {
    WriteBody(AJson, AStream);
    return;
  }
  TCompressionLevel level = clDefault;
  if (FHeader.Options.Has(TQuorvelQ3MOption::FastestCompression))
    level = clFastest;
  else if (FHeader.Options.Has(TQuorvelQ3MOption::MaxCompression))
    level = clMax;
  TZCompressionStream zip(AStream, level, 15);
  WriteBody(AJson, &zip);
  zip.Finish();
}

bool ImageFileShows(const std::string& AFile, const TBitmap* AImage) {
  if (!AImage || AFile.empty() || !TFile::Exists(AFile)) return false;
  try {
    TOwned<TQuorvelTextureAsset> probe(New<TQuorvelTextureAsset>(nullptr));
    probe->ImportFromStream(AFile, nullptr, {});
    const TBitmap* decoded = probe->GetBitmap();
    return decoded && decoded->GetWidth() == AImage->GetWidth() && decoded->GetHeight() == AImage->GetHeight() &&
           decoded->Pixels() == AImage->Pixels();
  } catch (const Exception&) {
    return false;
  }
}

namespace {

// A model file names its textures' images and a reader looks for them beside it, so every
// image the model holds is written there first. The name carries a checksum of the bytes
// ("<crc>.<name>"): two models whose images share a name, or one saved again after its
// image changed, never write over an image another model file names, and a model file cut
// short before it is replaced still finds every image it names.
struct TShippedImage {
  std::string Name;
  std::string Extension;
  // Written as its file holds it, to be turned as its textures ask when drawn.
  bool Upright = false;
};

// The plain file name an image is shipped under, without a checksum an earlier save gave it;
// nothing of a folder stays, so the image lands beside the model file.
std::string BaseImageName(const std::string& AName) {
  const size_t folder = AName.find_last_of("/\\:");
  std::string name = folder == std::string::npos ? AName : AName.substr(folder + 1);
  size_t hex = 0;
  while (hex < name.size() && hex < 8 && std::isxdigit(static_cast<unsigned char>(name[hex]))) ++hex;
  if (hex == 8) {
    size_t at = hex;
    if (at < name.size() && name[at] == '-')
      while (++at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) {
      }
    if (at < name.size() && name[at] == '.' && at + 1 < name.size()) name.erase(0, at + 1);
  }
  if (name.empty() || name == "." || name == "..") name = "image";
  return name;
}

std::string WithExtension(const std::string& AName, const std::string& AExtension) {
  const size_t dot = AName.rfind('.');
  return (dot == std::string::npos || dot == 0 ? AName : AName.substr(0, dot)) + AExtension;
}

// The bytes of the image AAsset shows and the extension they decode by: its file's own bytes
// while the image is the file's, else the image encoded as PNG. False when it has no image.
bool ImageBytes(TQuorvelTextureAsset* AAsset, TBytes& ABytes, std::string& AExtension) {
  const std::string& file = AAsset->GetOriginalFilename();
  const bool ownFile = AAsset->GetIsStandalone() && !file.empty() && TFile::Exists(file);
  TBitmap* shown = nullptr;
  // Turned by the textures drawing from it, the image is written as its file holds it.
  TOwned<TBitmap> upright;
  // Not decoded yet, it shows its file as it is.
  if (!(ownFile && !AAsset->GetCached())) {
    try {
      shown = AAsset->GetFiledBitmap(upright);
    } catch (const Exception&) {
      return false;  // a name it cannot be decoded by; written as it was named
    }
    if (!shown || shown->IsEmpty()) return false;
  }
  if (ownFile && (!shown || ImageFileShows(file, shown))) {
    ABytes = TFile::ReadAllBytes(file);
    AExtension = TPath::GetExtension(file);
    return true;
  }
  TMemoryStream png;
  shown->SaveToStream(&png);
  ABytes.assign(static_cast<const uint8_t*>(png.GetMemory()), static_cast<const uint8_t*>(png.GetMemory()) + png.GetSize());
  AExtension = ".png";
  return true;
}

// Writes the image beside the model file (safely, as every save) unless a file there holds
// these bytes already; a file of that name holding others is left alone and the next name taken.
std::string ShipImage(const std::string& AFolder, const std::string& ABase, const TBytes& ABytes) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", unsigned(Crc32(0, ABytes.data(), ABytes.size())));
  for (int n = 0;; ++n) {
    // Appended piece by piece: g++ 12 takes a literal prefixed to a temporary for an overlapping copy.
    std::string name = crc;
    if (n > 0) name.append("-").append(std::to_string(n));
    name.append(".").append(ABase);
    const std::string target = TPath::Combine(AFolder, name);
    if (!TFile::Exists(target)) {
      TFile::Replace(target, ABytes);
      return name;
    }
    if (TFile::GetSize(target) == int64_t(ABytes.size()) && TFile::ReadAllBytes(target) == ABytes) return name;
  }
}

std::string AssetKey(const std::string& AId, const std::string& AEncodedName) { return AId + "\n" + AEncodedName; }

// Every texture asset of the JSON form that was shipped takes its shipped name.
void RenameImages(TJSONValue* AValue, const std::map<std::string, TShippedImage>& AShipped) {
  if (auto* array = dynamic_cast<TJSONArray*>(AValue)) {
    for (TJSONValue* element : *array) RenameImages(element, AShipped);
    return;
  }
  auto* object = dynamic_cast<TJSONObject*>(AValue);
  if (!object) return;
  const TJSONValue* id = object->GetValue("Id");
  const TJSONValue* name = object->GetValue("Filename");
  if (id && name && object->GetValue("Type")) {
    if (const auto it = AShipped.find(AssetKey(id->Value(), name->Value())); it != AShipped.end()) {
      const std::string encoded = TURLEncoding::Encode(it->second.Name);
      for (const char* pair : {"Filename", "OriginalFilename"})
        if (TJSONPair* found = object->Get(pair)) found->SetJsonValue(new TJSONString(encoded));
      if (TJSONPair* found = object->Get("Extension")) found->SetJsonValue(new TJSONString(it->second.Extension));
      if (it->second.Upright && !object->Get("Upright")) object->AddPair("Upright", true);
      return;
    }
  }
  for (TJSONPair* pair : *object) RenameImages(pair->GetJsonValue(), AShipped);
}

// Ships every image of AModel beside AFileName and renames them in AJson.
void ShipTextureImages(TModelDef* AModel, const std::string& AFileName, TJSONObject* AJson) {
  // Beside the file itself: a model file saved through a symbolic link is read through it or
  // from where it lies, and finds its images beside the file either way.
  const std::string folder = TPath::GetDirectoryName(TFile::LinkTarget(AFileName));
  // The images the materials' textures name (a second asset of a file the model lists already is
  // the texture's alone); an image of the model's list that no texture names any more (its
  // material was given another) is not shipped.
  std::vector<TQuorvelTextureAsset*> named;
  for (const auto& entry : AModel->GetMaterials())
    if (const TMaterialDef::TTextureList* textures = entry.Value->GetTextures())
      for (const TTextureDef* texture : *textures)
        if (auto* asset = texture ? dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef()) : nullptr;
            asset && std::find(named.begin(), named.end(), asset) == named.end())
          named.push_back(asset);
  std::vector<TQuorvelTextureAsset*> assets;
  for (TQuorvelTextureAsset* asset : AModel->GetTextureAssets())
    if (std::find(named.begin(), named.end(), asset) != named.end()) assets.push_back(asset);
  for (TQuorvelTextureAsset* asset : named)
    if (std::find(assets.begin(), assets.end(), asset) == assets.end()) assets.push_back(asset);
  std::map<std::string, TShippedImage> shipped;
  for (TQuorvelTextureAsset* asset : assets) {
    TBytes bytes;
    std::string extension;
    if (asset->GetFilename().empty() || !ImageBytes(asset, bytes, extension)) continue;
    const std::string base = WithExtension(BaseImageName(asset->GetFilename()), extension);
    const std::string key = AssetKey(asset->GetId().ToString(), TURLEncoding::Encode(asset->GetFilename()));
    if (shipped.contains(key)) continue;
    // ImageBytes writes the file's image for an upright asset and for a package's (whose bitmap,
    // from an image file, is turned in place while drawn); any other image as it was drawn.
    shipped[key] = {ShipImage(folder, base, bytes), extension, asset->GetUpright() || !asset->GetIsStandalone()};
  }
  RenameImages(AJson, shipped);
}

}  // namespace

void TQuorvelQ3MExporter::SaveToFile(TModelDef* AModel, const std::string& AFileName) {
  TOwned<TJSONObject> json(AModel->ToJSON());
  // The images while the model file is being written, before it takes the old one's place: a
  // save cut short leaves the old model file, never one naming an image that is not there; and
  // a model file that cannot be written (its folder missing or closed) is refused by its own
  // name before any image is shipped.
  TFile::Replace(AFileName, [&](TStream* AStream) {
    ShipTextureImages(AModel, AFileName, json.get());
    SaveJSONToStream(json.get(), AStream);
  });
}

void TQuorvelQ3MExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName,
                                             TQuorvelQ3MFormat AFormat, TQuorvelQ3MOptions AOptions) {
  TOwned<TQuorvelQ3MExporter> exporter(New<TQuorvelQ3MExporter>());
  exporter->SetFormat(AFormat);
  exporter->SetOptions(AOptions);
  exporter->SaveToFile(AModel, AFileName);
}

}  // namespace quorvel
