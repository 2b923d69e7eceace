// Model files: header bytes, the four body variants read back without loss, damaged and odd
// files, the exporter registry and the replace-only-when-complete save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OBJSupport.h"
#include "framework/gui/Bitmap.h"
#include "framework/io/Json.h"
#include "framework/io/Stream.h"
#include "framework/io/ZLib.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypes.h"
#include "lib/formats/JSON.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/formats/q3m/Q3MLoader.h"
#include "tests/support/KitchenSinkModel.h"

namespace quorvel {
namespace {

using testkit::ErrorOf;
using testkit::TScratchDir;

const std::string Q3MObjDir = std::string(QUORVEL_TEST_DATA_DIR) + "/obj/";
const std::string Q3MDemoDir = std::string(QUORVEL_TEST_DATA_DIR) + "/../../demo/assets/";

// Builds an option set with each listed option switched on and all others left off; an empty list
// gives no options, which the reads and writes below use for a plain, unzipped, unbeautified file.
TQuorvelQ3MOptions Opts(std::initializer_list<TQuorvelQ3MOption> AList) {
  TQuorvelQ3MOptions o;
  for (auto x : AList) o.Set(x, true);
  return o;
}

// Parses the text and fills a fresh model definition from the root object, so tests can start from
// a model written as literal JSON.
TOwned<TModelDef> ModelFromText(const std::string& AText) {
  TOwned<TJSONValue> json(ParseJSONValue(AText, true));
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  def->FromJSON(dynamic_cast<TJSONObject*>(json.get()));
  return def;
}

// The model's JSON text serves as the comparison key: two models count as equal here when their
// JSON forms match.
std::string Text(const TModelDef* AModel) {
  TOwned<TJSONObject> json(AModel->ToJSON());
  return json->ToJSON();
}

// Exports the model through a byte stream and keeps only the first GetSize bytes of its buffer, so
// nothing past the written length reaches the result.
std::string Write(TModelDef* AModel, TQuorvelQ3MFormat AFormat, TQuorvelQ3MOptions AOptions) {
  TQuorvelQ3MExporter exporter;
  exporter.SetFormat(AFormat);
  exporter.SetOptions(AOptions);
  TBytesStream out;
  exporter.SaveToStream(AModel, &out);
  const TBytes& b = out.GetBytes();
  return std::string(b.begin(), b.begin() + out.GetSize());
}

// APath is passed to the loader as the file's name; ExpectRoundTrips passes the model's own
// filename, so names resolved against it read back the same.
TOwned<TModelDef> Read(const std::string& ABytes, const std::string& APath = "m.q3m") {
  TBytesStream in(TBytes(ABytes.begin(), ABytes.end()));
  TQuorvelLoaderQ3M loader;
  return TOwned<TModelDef>(loader.LoadModelDefFromStream(&in, TQuorvelLoadOptions::Create(APath, nullptr, nullptr)));
}

// A file of a given header and raw body.
std::string File(uint32_t AFormat, uint8_t AOptions, const std::string& ABody) {
  // Header layout, as HeaderBytes also checks: 32 zero bytes, the tag in bytes 0 to 9, 4 in byte
  // 12, the format in bytes 24 to 27 (1 is JSON, 0 is BSON) and the option bits in byte 28 (0x02
  // zipped, 0x04 beautified); bytes 16 to 23, the time stamp, stay zero here.
  std::string h(32, '\0');
  std::memcpy(h.data(), "Quorvel3D ", 10);
  h[12] = 4;
  std::memcpy(h.data() + 24, &AFormat, 4);
  h[28] = char(AOptions);
  return h + ABody;
}

// The accented ids carry multi-byte UTF-8 through every variant, and the material name is also a
// reference from the mesh child.
const char* const SmallModel =
    R"({"Id":"Small","Materials":[{"Id":"Écorce d'érable","Kind":2}],)"
    R"("Children":[{"Type":"Quorvel.DefTypes.TMeshDef","Id":"Böx","Material":"Écorce d'érable"}]})";

// Worked growth: 10 bytes need one 4096 block; reaching 5010 adds 8192 (5010 rounded up to whole
// blocks) to give 12288; 12289 then adds 16384 (four blocks), giving 28672. Exact fills at 4096
// and 12288 do not grow.
TEST(Q3M, LargeStringBuilderGrowsByWholeBlocksOfTheWholeNeed) {
  TLargeStringBuilder b;
  struct TStep {
    size_t Length;
    int64_t Position, Capacity;
  } steps[] = {{0, 0, 0}, {10, 10, 4096}, {4086, 4096, 4096}, {914, 5010, 4096 + 8192}, {7278, 12288, 12288},
               {1, 12289, 12288 + 16384}};
  std::string all;
  for (const TStep& step : steps) {
    // Each piece takes a different letter, so a piece written at the wrong offset shows in the
    // final ToString comparison.
    const std::string piece(step.Length, char('a' + all.size() % 26));
    b.Append(piece);
    all += piece;
    EXPECT_EQ(b.GetPosition(), step.Position);
    EXPECT_EQ(b.GetCapacity(), step.Capacity);
  }
  EXPECT_EQ(b.ToString(), all);
  // Clear drops the storage too, not just the position.
  b.Clear();
  EXPECT_EQ(b.GetPosition(), 0);
  EXPECT_EQ(b.GetCapacity(), 0);
  b.Append("Écorce");  // UTF-8 bytes as they are
  EXPECT_EQ(b.ToString(), "Écorce");
}

TEST(Q3M, HeaderBytes) {
  TOwned<TModelDef> model = ModelFromText(SmallModel);
  TQuorvelQ3MExporter exporter;  // defaults: JSON, Beautified
  TBytesStream out;
  exporter.SaveToStream(model.get(), &out);
  std::string bytes(out.GetBytes().begin(), out.GetBytes().begin() + out.GetSize());
  // More than 33 bytes guarantees that the two-byte check of the body's start below stays in
  // range.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 16), std::string("Quorvel3D \0\0\x04\0\0\0", 16));
  // Format 1 and option 4: the default exporter writes beautified JSON.
  EXPECT_EQ(bytes.substr(24, 8), std::string("\x01\0\0\0\x04\0\0\0", 8));
  double stamp;
  std::memcpy(&stamp, bytes.data() + 16, 8);
  // The time stamp is a double at offset 16, expected within 1.0/24 of Now().Value.
  EXPECT_NEAR(stamp, Now().Value, 1.0 / 24);
  TOwned<TJSONObject> json(model->ToJSON());
  EXPECT_EQ(bytes.substr(32), JSONToIndentedString(json.get()));
  EXPECT_EQ(bytes.substr(32, 2), "{\n");

  // One time stamp per exporter.
  TBytesStream again;
  exporter.SaveToStream(model.get(), &again);
  // The second save writes the same eight stamp bytes, so the stamp is fixed per exporter rather
  // than taken per save.
  EXPECT_EQ(std::memcmp(again.GetBytes().data() + 16, bytes.data() + 16, 8), 0);

  const std::string zipped = Write(model.get(), TQuorvelQ3MFormat::BSONFormat, Opts({TQuorvelQ3MOption::Zipped}));
  // BSON is format 0 and Zipped alone sets option bit 0x02.
  EXPECT_EQ(zipped.substr(24, 8), std::string("\0\0\0\0\x02\0\0\0", 8));
  EXPECT_EQ(uint8_t(zipped[32]), 0x78);
  // 0x78 0x9C is the standard zlib header for the default compression level, so the body starts as
  // a zlib stream right after the 32-byte header.
  EXPECT_EQ(uint8_t(zipped[33]), 0x9C);  // default level
  const std::string both =
      Write(model.get(), TQuorvelQ3MFormat::BSONFormat,
            Opts({TQuorvelQ3MOption::Zipped, TQuorvelQ3MOption::FastestCompression, TQuorvelQ3MOption::MaxCompression}));
  EXPECT_EQ(uint8_t(both[32]), 0x78);
  // With both level options set, the header byte 0x01 marks the fastest level, so Fastest takes
  // precedence over Max.
  EXPECT_EQ(uint8_t(both[33]), 0x01);  // fastest wins
  const std::string best =
      Write(model.get(), TQuorvelQ3MFormat::BSONFormat, Opts({TQuorvelQ3MOption::Zipped, TQuorvelQ3MOption::MaxCompression}));
  // 0xDA is the zlib header byte for best compression.
  EXPECT_EQ(uint8_t(best[33]), 0xDA);
}

// Every variant reads back as what the model's own JSON form gives.
void ExpectRoundTrips(TModelDef* AModel, const std::string& AWhat) {
  // The reference goes through the model's own JSON once, with the same filename, so the
  // expectation is what JSON can hold rather than the in-memory model itself.
  TOwned<TModelDef> reference(New<TModelDef>(nullptr, nullptr));
  reference->SetFilename(AModel->GetFilename());
  {
    TOwned<TJSONObject> json(AModel->ToJSON());
    reference->FromJSON(json.get());
  }
  const std::string expected = Text(reference.get());
  // Four variants: BSON and JSON, each plain and zipped, all beautified.
  for (auto format : {TQuorvelQ3MFormat::BSONFormat, TQuorvelQ3MFormat::JSONFormat})
    for (bool zipped : {false, true}) {
      SCOPED_TRACE(AWhat + (format == TQuorvelQ3MFormat::BSONFormat ? " BSON" : " JSON") + (zipped ? " zipped" : ""));
      TQuorvelQ3MOptions options = Opts({TQuorvelQ3MOption::Beautified});
      options.Set(TQuorvelQ3MOption::Zipped, zipped);
      TOwned<TModelDef> back = Read(Write(AModel, format, options), AModel->GetFilename());
      EXPECT_EQ(Text(back.get()), expected);
    }
}

TEST(Q3M, VariantsReadBackWithoutLoss) {
  TOwned<TModelDef> small = ModelFromText(SmallModel);
  ExpectRoundTrips(small.get(), "accented");
  TOwned<TModelDef> sink = ModelFromText(testkit::KitchenSinkModel());
  ExpectRoundTrips(sink.get(), "kitchen sink");
  // Unbeautified JSON is checked separately: the accented material key must survive it.
  TOwned<TModelDef> back = Read(Write(small.get(), TQuorvelQ3MFormat::JSONFormat, Opts({})));
  EXPECT_EQ(back->GetMaterials().begin()->Key, "Écorce d'érable");

  std::vector<std::string> files = {Q3MDemoDir + "monkey.obj"};
  // Every OBJ in the test data folder, plus the demo monkey, is tried.
  for (const auto& entry : std::filesystem::directory_iterator(Q3MObjDir))
    if (entry.path().extension() == ".obj") files.push_back(entry.path().string());
  int tried = 0;
  for (const auto& file : files) {
    TOwned<TModelDef> model;
    try {
      model.reset(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, file));
    } catch (const Exception&) {
      // Files the OBJ reader rejects are skipped and left out of the count.
      continue;  // the OBJ reader's own bad-input files
    }
    ++tried;
    ExpectRoundTrips(model.get(), file);
  }
  // At least nine files must have loaded and round-tripped, so skipping cannot silently empty the
  // loop.
  EXPECT_GE(tried, 9);
}

TEST(Q3M, ReaderNumbersItsModels) {
  // The counter is process-wide; the expected id assumes no other Q3M read happens between taking
  // it and this read.
  const int32_t before = TQuorvelLoaderQ3M::GetModelCounter();
  TOwned<TModelDef> back = Read(File(1, 0, R"({"Children":[]})"), "dir/x.q3m");
  // A file without an Id is named "Q3MModel" followed by the counter after the increment.
  EXPECT_EQ(back->GetId(), "Q3MModel" + std::to_string(before + 1));
  // An id in the file wins.
  EXPECT_EQ(Read(File(1, 0, R"({"Id":"Mine"})"))->GetId(), "Mine");
}

TEST(Q3M, OddAndDamagedFiles) {
  TOwned<TModelDef> model = ModelFromText(SmallModel);
  // The expectation comes from a plain JSON round trip, and json is that file's body without its
  // 32-byte header.
  const std::string expected = Text(Read(Write(model.get(), TQuorvelQ3MFormat::JSONFormat, Opts({}))).get());
  const std::string json = Write(model.get(), TQuorvelQ3MFormat::JSONFormat, Opts({})).substr(32);

  // gzip body under Zipped.
  {
    TBytesStream gz;
    {
      // A window of 15 + 16 makes zlib write a gzip wrapper instead of a zlib one; the 0x1F check
      // confirms the gzip magic.
      TZCompressionStream z(&gz, clDefault, 15 + 16);
      z.WriteBuffer(json.data(), int64_t(json.size()));
      z.Finish();
    }
    std::string body(gz.GetBytes().begin(), gz.GetBytes().begin() + gz.GetSize());
    ASSERT_EQ(uint8_t(body[0]), 0x1F);
    // Under the Zipped bit (0x02) the reader accepts a gzip body as well as a zlib one.
    EXPECT_EQ(Text(Read(File(1, 0x02, body)).get()), expected);
  }
  // Tag, version and time stamp are not checked; the padding is ignored.
  {
    std::string f = File(1, 0x04, json);
    // Bytes 0 to 23 (tag, version and stamp) are scrambled and bytes 29 and 31 set, while format
    // and options stay valid; option 0x04 is Beautified.
    for (int i = 0; i < 24; ++i) f[i] = char(0xA5 ^ i);
    f[29] = f[31] = 'x';
    EXPECT_EQ(Text(Read(f).get()), expected);
  }
  // The header need not be at the stream's start: the body is what follows it.
  {
    const std::string f = File(1, 0, json);
    std::string padded = "prefix" + f;
    TBytesStream in(TBytes(padded.begin(), padded.end()));
    // Reading starts at offset 6, past "prefix", so the header is found at the stream's current
    // position.
    in.SetPosition(6);
    TQuorvelLoaderQ3M loader;
    TOwned<TModelDef> back(loader.LoadModelDefFromStream(&in, TQuorvelLoadOptions::Create("m.q3m", nullptr, nullptr)));
    EXPECT_EQ(Text(back.get()), expected);
  }

  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Message;
  };
  // An empty Message means only that some error must come back, whatever its text.
  const TCase cases[] = {
      {"empty stream", "", "invalid Q3M header"},
      {"31 bytes", File(0, 0, "").substr(0, 31), "invalid Q3M header"},
      {"format 2", File(2, 0, json), "invalid Q3M format set"},
      {"32 bytes, BSON", File(0, 0, ""), "failed to read bson data"},
      {"32 bytes, JSON", File(1, 0, ""), "failed to read json data"},
      {"JSON not parsing", File(1, 0, "{\"Id\":"), "failed to read json data"},
      {"array root", File(1, 0, "[1,2]"), "Invalid class typecast"},
      {"corrupt zip", File(1, 0x02, "\x78\x9c garbage"), ""},
      {"package", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // This case passes a plain TObject as the package in the load options instead of reading bad
    // bytes, so it gets its own code path.
    if (std::string(c.What) == "package") {
      TObject package;
      TBytesStream in(TBytes(json.begin(), json.end()));
      TQuorvelLoaderQ3M loader;
      EXPECT_EQ(ErrorOf([&] {
                  delete loader.LoadModelDefFromStream(&in, TQuorvelLoadOptions::Create("m.q3m", &package, nullptr));
                }),
                "Invalid class typecast");  // the package must be an asset package
      continue;
    }
    const std::string error = ErrorOf([&] { Read(c.Bytes); });
    if (c.Message.empty())
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, c.Message);
    // After each failure the thread's current loader must be cleared again, so a failed read
    // leaves no loader registered on this thread.
    EXPECT_EQ(TQuorvelLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
  }

  // Every prefix of a small file fails cleanly, in each variant.
  TOwned<TModelDef> tiny = ModelFromText(R"({"Id":"T","MetaData":{"Title":"é"}})");
  for (auto format : {TQuorvelQ3MFormat::BSONFormat, TQuorvelQ3MFormat::JSONFormat})
    for (bool zipped : {false, true}) {
      const std::string f = Write(tiny.get(), format, zipped ? Opts({TQuorvelQ3MOption::Zipped}) : Opts({}));
      // Cuts the file at every length from 0 to one short of its size; each cut must fail with an
      // error, while the whole file reads with none.
      for (size_t n = 0; n < f.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(ErrorOf([&] { Read(f.substr(0, n)); }), "");
      }
      EXPECT_EQ(ErrorOf([&] { Read(f); }), "");
    }
}

TEST(Q3M, InflateCap) {
  TOwned<TModelDef> model = ModelFromText(SmallModel);
  const std::string f = Write(model.get(), TQuorvelQ3MFormat::JSONFormat, Opts({TQuorvelQ3MOption::Zipped}));
  const uint64_t old = TQuorvelLoaderQ3M::GetMaxInflatedSize();
  // The cap is process-wide; the Finally puts the old value back even when an assertion fails, so
  // other tests keep the usual cap.
  auto restore = Finally([&] { TQuorvelLoaderQ3M::SetMaxInflatedSize(old); });
  // Ten bytes is below the size of any inflated body here, so the read must stop with a
  // decompression error.
  TQuorvelLoaderQ3M::SetMaxInflatedSize(10);
  try {
    Read(f);
    ADD_FAILURE() << "read past the cap";
  } catch (const EZDecompressionError&) {
  }
  // Twenty times the compressed file's size is room enough for this body to inflate in full.
  TQuorvelLoaderQ3M::SetMaxInflatedSize(f.size() * 20);
  EXPECT_EQ(ErrorOf([&] { Read(f); }), "");
}

// Counts its own destruction through FFreed, so the registry test can see when the registry
// deletes an exporter it holds.
class TCountingExporter : public TQuorvelExporter {
public:
  explicit TCountingExporter(int* AFreed) : FFreed(AFreed) {}
  ~TCountingExporter() override { ++*FFreed; }
  void SaveToFile(TModelDef*, const std::string&) override {}
  void SaveToStream(TModelDef*, TStream*) override {}

private:
  int* FFreed;
};

TEST(Q3M, ExporterRegistry) {
  EXPECT_NE(dynamic_cast<TQuorvelQ3MExporter*>(TQuorvelExporter::GetExporter(".q3m")), nullptr);
  // Extension lookup is case sensitive: ".Q3M" finds nothing.
  EXPECT_EQ(TQuorvelExporter::GetExporter(".Q3M"), nullptr);

  int freed = 0;
  auto* first = new TCountingExporter(&freed);
  TQuorvelExporter::RegisterExporter(".probe", first);
  // Registering the pointer already held deletes nothing; registering a different exporter deletes
  // the old one, and unregistering deletes the one held.
  TQuorvelExporter::RegisterExporter(".probe", first);  // the one held: kept
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(TQuorvelExporter::GetExporter(".probe"), first);
  TQuorvelExporter::RegisterExporter(".probe", new TCountingExporter(&freed));
  EXPECT_EQ(freed, 1);
  TQuorvelExporter::UnregisterExporter(".probe");
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(TQuorvelExporter::GetExporter(".probe"), nullptr);
  // Unregistering an extension that holds nothing must neither throw nor delete anything.
  TQuorvelExporter::UnregisterExporter(".probe");  // nothing left: nothing happens
}

TEST(Q3M, SaveToFileReplacesOnlyWhenComplete) {
  TScratchDir dir;
  const std::string path = (dir.Path() / "m.q3m").string();
  TOwned<TModelDef> model = ModelFromText(SmallModel);
  TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), path, TQuorvelQ3MFormat::BSONFormat,
                                          Opts({TQuorvelQ3MOption::Zipped}));
  TOwned<TModelDef> back(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, path));
  EXPECT_EQ(back->GetMaterials().Count(), 1);
  // The size of the good file, compared after the failed save.
  const auto good = std::filesystem::file_size(path);

  // A name BSON cannot hold fails the export half way.
  model->GetMetaData()->SetTagAsString(std::string("a\0b", 3), "x");
  EXPECT_NE(ErrorOf([&] {
              TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), path, TQuorvelQ3MFormat::BSONFormat, Opts({}));
            }),
            "");
  // The failed save leaves the earlier file at its old size and leaves no second file in the
  // folder, so the write goes elsewhere and replaces the file only when complete.
  EXPECT_EQ(std::filesystem::file_size(path), good);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  // A target inside a folder that does not exist must also report an error.
  EXPECT_NE(ErrorOf([&] {
              TQuorvelQ3MExporter::SaveModelDefToFile(model.get(), (dir.Path() / "no/m.q3m").string(),
                                                      TQuorvelQ3MFormat::JSONFormat, Opts({}));
            }),
            "");
}

// A model file of one material whose texture names the image AImage, as a crafted file may;
// AOrigin, when given, is the model's recorded file name.
std::string ImageNamingModel(const std::string& AImage, const std::string& AOrigin) {
  // AImage and AOrigin are pasted into the JSON text unescaped, so a caller's backslash must
  // already be escaped as JSON expects.
  std::string body = R"({"Id":"Crafted",)";
  if (!AOrigin.empty()) body.append(R"("Filename":")").append(AOrigin).append(R"(",)");
  body.append(R"("Materials":[{"Id":"Paint","Kind":2,"Textures":[{"Channel":0,"Asset":{)")
      .append(R"("Type":"Quorvel.AssetsManager.TQuorvelTextureAsset","Id":"{6B29FC40-CA47-1067-B31D-00DD010662DA}",)")
      .append(R"("Filename":")").append(AImage).append(R"(","Extension":".png","OriginalFilename":")")
      .append(AImage).append(R"("}}]}]})");
  // Format 1 with no options: plain JSON text after the header.
  return File(1, 0, body);
}

// The images a model file names are read from its own folder by their plain names: a folder
// part, the model's recorded origin or the working folder never reaches a file elsewhere.
// Beside the model stands "inside.png" (green); its parent, the working folder while the test
// runs, holds "inside.png", "outside.png" and "stray.png" (red), and so does the folder "origin".
// An image not read logs one line, naming the file in the model's folder.
TEST(Q3M, ImagesNamedOutsideTheModelsFolderAreNotRead) {
  TScratchDir dir;
  namespace fs = std::filesystem;
  const fs::path folder = dir.Path() / "model", origin = dir.Path() / "origin";
  fs::create_directories(folder);
  fs::create_directories(origin);
  const auto paint = [](const fs::path& AFile, TAlphaColor AColor) {
    TOwned<TBitmap> image(New<TBitmap>(2, 2));
    image->Clear(AColor);
    image->SaveToFile(AFile.string());
  };
  paint(folder / "inside.png", claLime);
  for (const fs::path& elsewhere : {dir.Path(), origin}) {
    paint(elsewhere / "inside.png", claRed);
    paint(elsewhere / "outside.png", claRed);
    paint(elsewhere / "stray.png", claRed);
  }
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The working folder becomes the parent of the model's folder, where the red decoys stand; the
  // Finally restores the old folder even if an assertion fails.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  const std::string above = dir.Path().string();
  struct TRow {
    std::string Image, Origin;
    const char* Reads;  // "inside": the green image beside the model; "nothing"; else the error
  };
  // Each image name that ends in inside.png, whatever folder part it carries, resolves to the
  // green file beside the model. A percent escape is not decoded, and a recorded origin is never
  // searched. ".." and "../" name no file at all, so the load itself fails.
  const TRow rows[] = {
      {"inside.png", "", "inside"},  // a plain name, as files written here hold: as before
      {"../inside.png", "", "inside"},
      {above + "/inside.png", "", "inside"},
      {"sub/../../inside.png", "", "inside"},
      {"..\\\\inside.png", "", "inside"},  // a backslash, escaped as JSON text escapes it
      {"../outside.png", "", "nothing"},
      {"..%2Foutside.png", "", "nothing"},
      {above + "/outside.png", "", "nothing"},
      {"outside.png", (origin / "m.q3m").string(), "nothing"},
      {"stray.png", "", "nothing"},  // missing beside the model, standing in the working folder
      {"inside.png", (origin / "m.q3m").string(), "inside"},
      {"..", "", "model file names image \"..\", which is no file in its folder"},
      {"../", "", "model file names image \"../\", which is no file in its folder"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Image + " from " + row.Origin);
    const std::string file = (folder / "m.q3m").string();
    // Every row overwrites the same model file.
    std::ofstream(file, std::ios::binary) << ImageNamingModel(row.Image, row.Origin);
    TOwned<TModelDef> model;
    const std::string error = ErrorOf([&] { model.reset(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, file)); });
    // A row whose Reads holds an error message expects the load itself to fail with exactly that
    // text.
    if (std::string(row.Reads) != "inside" && std::string(row.Reads) != "nothing") {
      EXPECT_EQ(error, row.Reads);
      continue;
    }
    ASSERT_EQ(error, "");
    TMaterialDef* material = model->GetMaterial("Paint");
    ASSERT_TRUE(material && material->GetTextures() && material->GetTextures()->Count() == 1);
    auto* asset = dynamic_cast<TQuorvelTextureAsset*>((*material->GetTextures())[0]->GetAssetRef());
    ASSERT_NE(asset, nullptr);
    // The capture starts just before GetBitmap, so the single expected log line has to come from
    // reading the image.
    TLogCapture log;
    const TBitmap* image = asset->GetBitmap();
    if (std::string(row.Reads) == "nothing") {
      EXPECT_EQ(image, nullptr) << "read " << asset->GetOriginalFilename();
      // The line names the path in the model's folder, the plain filename and the asset's id.
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture " + (folder / asset->GetFilename()).string() +
                                                      " (\"" + asset->GetFilename() + "\") [" + asset->GetId().ToString() + "]"});
      continue;
    }
    ASSERT_NE(image, nullptr);
    TBitmapData data;
    // Map is not const, hence the cast on the const pointer GetBitmap returned.
    ASSERT_TRUE(const_cast<TBitmap*>(image)->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), claLime) << "read " << asset->GetOriginalFilename();
    const_cast<TBitmap*>(image)->Unmap(data);
  }
}

// A package's texture whose image its archive lacks: its descriptor names the image without a
// folder (as every package written here does), or with one. Only a full name reaches a file;
// the working folder, which holds a red "wood.png" and "work/wood.png", never gives one. An
// image not read logs one line naming it.
TEST(Q3M, APackagesImageMissingFromItsArchiveIsNotReadFromTheWorkingFolder) {
  TScratchDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.Path() / "work");
  fs::create_directories(dir.Path() / "kept");
  const auto paint = [](const fs::path& AFile, TAlphaColor AColor) {
    TOwned<TBitmap> image(New<TBitmap>(2, 2));
    image->Clear(AColor);
    image->SaveToFile(AFile.string());
  };
  paint(dir.Path() / "kept/wood.png", claLime);
  paint(dir.Path() / "wood.png", claRed);
  paint(dir.Path() / "work/wood.png", claRed);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  const std::string id = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  struct TRow {
    std::string Original;
    bool Archived;  // the archive holds the image (green)
    bool Reads;     // a green image comes back
  };
  // A plain name or a folder-relative name, missing from the archive, gives nothing; only the
  // absolute path to kept/wood.png reads the green image from disk.
  const TRow rows[] = {
      {"wood.png", true, true},
      {"wood.png", false, false},
      {"work/wood.png", false, false},
      {(dir.Path() / "kept/wood.png").string(), false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Original + (row.Archived ? " archived" : " missing"));
    TOwned<TQuorvelArchiveReferences> registry(New<TQuorvelArchiveReferences>());
    TQuorvelArchiveReference* archive = registry->CreateArchiveInMemory("x");
    const auto add = [&](const std::string& AName, const std::string& AText) {
      TBytesStream s(TBytes(AText.begin(), AText.end()));
      archive->AddFromStream(&s, AName);
    };
    // A hand-made package: a TEXTURE group descriptor and one texture descriptor whose Filename is
    // always wood.png while OriginalFilename varies by row.
    add("TEXTURE/group.json", R"({"Id":1,"Descr":"TEXTURE","AssetClass":"Quorvel.AssetsManager.TQuorvelTextureAsset"})");
    add("TEXTURE/" + id + "/asset.json", R"({"Type":"Quorvel.AssetsManager.TQuorvelTextureAsset","Id":")" + id +
                                             R"(","Filename":"wood.png","Extension":".png","OriginalFilename":")" +
                                             row.Original + R"("})");
    if (row.Archived) {
      TFileStream image((dir.Path() / "kept/wood.png").string(), fmOpenRead);
      // When the row says so, the image is stored under the asset's own folder in the archive.
      archive->AddFromStream(&image, "TEXTURE/" + id + "/wood.png");
    }
    TMemoryStream bytes;
    archive->SaveToStream(nullptr, &bytes);
    TOwned<TQuorvelAssetsManager> manager(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* package = manager->AddEmptyPackage("p");
    // The archive was written into the stream, so it is rewound before the package reads it.
    bytes.SetPosition(0);
    package->LoadFromStream(&bytes);
    TQuorvelAssetsGroup* textures = package->GetGroup("TEXTURE");
    ASSERT_TRUE(textures && textures->Count() == 1);
    auto* asset = dynamic_cast<TQuorvelTextureAsset*>(textures->GetAsset(0));
    ASSERT_NE(asset, nullptr);
    TLogCapture log;
    TBitmap* image = asset->GetBitmap();
    if (!row.Reads) {
      EXPECT_EQ(image, nullptr);
      // Unlike the model-file case, the line names the descriptor's OriginalFilename as it stands,
      // not a path built from a folder.
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture " + row.Original + " (\"wood.png\") [" +
                                                      asset->GetId().ToString() + "]"});
      continue;
    }
    ASSERT_NE(image, nullptr);
    TBitmapData data;
    ASSERT_TRUE(image->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), claLime);
    image->Unmap(data);
  }
}

}  // namespace
}  // namespace quorvel
