// What users of installs and damaged files hit: read-only model and package files (run as an
// unprivileged user, since CI runs as root and no file mode stops root), package models that
// are not in their package yet, pictures without alpha, channel indices a format lacks,
// archive entries whose declared size lies, relative package names and textures that leave
// the package while definitions still use them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "OBJSupport.h"
#include "framework/gui/Bitmap.h"
#include "framework/io/Stream.h"
#include "framework/io/Path.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/formats/Imaging.h"
#include "lib/formats/ImagingFormats.h"
#include "lib/formats/Loader.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Model.h"
#include "tests/support/FileSaves.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testkit::AsNobody;
using testkit::ErrorOf;
using testkit::TScratchDir;

// Tests that model loading, packages, saves, image conversion and zip reading hold up when files
// are read-only, damaged or misplaced. Many of the tests run the code under test inside AsNobody,
// so that file modes apply, and set RLIMIT_FSIZE so that writes fail partway through. A
// TPackageRig gives each test a manager with one package, which becomes file-backed once
// SetFilename is called. DescribeAssets turns a package's groups into text, so a package before
// and after an operation, or in memory and reloaded from disk, can be compared as plain strings. A
// peak-memory reader and a zip with patched size fields check that a lying entry size does not
// drive the read.
const std::string RobustnessDataDir = std::string(QUORVEL_TEST_DATA_DIR);
const std::string Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Leaves only read permission for owner, group and others (0444); root ignores this mode, which is
// why the tests that rely on it read through AsNobody.
void MakeReadOnly(const std::string& APath) {
  fs::permissions(APath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A manager with one empty package "pkg" (in memory until it gets a file name).
struct TPackageRig {
  // Members initialise in declaration order, so Root must stay first, and Manager must come before
  // Package, which is obtained from it.
  TOwned<TComponent> Root{New<TComponent>(nullptr)};
  TQuorvelAssetsManager* Manager = New<TQuorvelAssetsManager>(Root.get());
  TQuorvelAssetsPackage* Package = Manager->AddEmptyPackage("pkg");
};

// The model is built inside AsNobody so the read happens under the 0444 mode; failure is returned
// as text because the returned string is the only thing compared.
TEST(LoaderRobustness, AReadOnlyModelFileLoadsThroughTheModelComponent) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  MakeReadOnly(obj);
  EXPECT_EQ(AsNobody([&] {
              TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
              model->LoadFromFile(obj);
              // Success needs both a definition and at least one child component; the empty string
              // is the expected answer.
              return model->GetModelDef() && !model->Children().empty() ? std::string() : std::string("nothing built");
            }),
            "");
}

// An installed model is world-readable and someone else's: the roads besides the model
// component's (above) only read it as well, in both formats.
TEST(LoaderRobustness, AReadOnlyModelFileLoadsOnEveryReadingRoad) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  // The q3m copy is exported from the loaded OBJ before either file is made read-only, so both
  // formats exist with the same content.
  const std::string q3m = (dir.Path() / "tri.q3m").string();
  {
    TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, obj));
    TQuorvelQ3MExporter::SaveModelDefToFile(def.get(), q3m, TQuorvelQ3MFormat::BSONFormat, {});
  }
  MakeReadOnly(obj);
  MakeReadOnly(q3m);
  using TRoad = std::function<bool(const std::string&)>;  // whether the road built something
  // Takes ownership of whatever a road returns, so each model built is freed; a null model, a
  // model without a definition or one without children all count as not built.
  auto built = [](TQuorvelModel* AModel) {
    TOwned<TQuorvelModel> model(AModel);
    return model && model->GetModelDef() && !model->Children().empty();
  };
  // AddAssetFromFile goes through a fresh in-memory rig on each call, so earlier roads leave no
  // asset that could answer it.
  const std::pair<const char*, TRoad> roads[] = {
      {"LoadUndefinedModelDefFromFile",
       [](const std::string& f) { return TOwned<TModelDef>(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, f)) != nullptr; }},
      {"LoadModelDefFromFile",
       [](const std::string& f) {
         // The loader is picked by the file's extension, so this road covers the OBJ reader for
         // one file and the Q3M reader for the other.
         TQuorvelLoader* loader = TQuorvelLoader::GetLoaderByExtension(TPath::GetExtension(f));
         return TOwned<TModelDef>(loader->LoadModelDefFromFile(nullptr, f)) != nullptr;
       }},
      {"LoadModelFromFile",
       [&](const std::string& f) {
         TQuorvelLoader* loader = TQuorvelLoader::GetLoaderByExtension(TPath::GetExtension(f));
         return built(loader->LoadModelFromFile(nullptr, nullptr, f, {}));
       }},
      {"LoadUndefinedModelFromFile",
       [&](const std::string& f) { return built(TQuorvelLoader::LoadUndefinedModelFromFile(nullptr, nullptr, f, {})); }},
      {"LoadNewModelFromFile",
       [&](const std::string& f) { return built(TQuorvelModel::LoadNewModelFromFile(nullptr, nullptr, f, {})); }},
      {"AddAssetFromFile",
       [](const std::string& f) {
         TPackageRig rig;
         auto* asset = dynamic_cast<TQuorvelModelAsset*>(rig.Package->AddAssetFromFile(f));
         return asset && asset->GetModel();
       }},
  };
  // Every road runs on every file: 2 files times 6 roads gives 12 checks, each tagged with the
  // road's name and the file on failure.
  for (const std::string& file : {obj, q3m})
    for (const auto& [name, road] : roads)
      EXPECT_EQ(AsNobody([&] { return road(file) ? std::string() : std::string("nothing built"); }), "")
          << name << " " << file;
}

// SetSource on a model bound to package "pkg" must import the file as a model asset found under
// its path, and the model must then use that asset's definition.
TEST(LoaderRobustness, APackageModelWhoseFileIsNotInThePackageYetIsReadAndImported) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  TPackageRig rig;
  auto* model = New<TQuorvelModel>(rig.Root.get());
  // The model is parented to Root but freed explicitly at scope exit; free is declared after rig,
  // so it runs before the rig is destroyed.
  auto free = Finally([&] { Free(model); });
  model->SetAssetsManager(rig.Manager);
  model->SetPackageName("pkg");
  ASSERT_EQ(ErrorOf([&] { model->SetSource(obj); }), "");
  ASSERT_NE(model->GetModelDef(), nullptr);
  EXPECT_FALSE(model->Children().empty());
  EXPECT_EQ(model->GetModelDef()->GetPackage(), rig.Package);
  auto* asset = dynamic_cast<TQuorvelModelAsset*>(rig.Package->FindAsset(obj, false));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetModel(), model->GetModelDef());
  // From now on the package answers: the file is not needed again.
  fs::remove(obj);
  // With the file removed, this second SetSource can only succeed by taking the definition from
  // the package.
  ASSERT_EQ(ErrorOf([&] { model->SetSource(obj); }), "");
  EXPECT_EQ(model->GetModelDef(), asset->GetModel());
}

// Both existing-model loads get a nil model alongside a real stream or a real file, so the refusal
// can only come from the nil model.
TEST(LoaderRobustness, ANilModelIsRefusedBeforeAnythingIsRead) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  TPackageRig rig;
  TQuorvelLoader* loader = TQuorvelLoader::GetLoaderByExtension(".obj");
  // The options tie the load to rig.Package, so any read that went ahead would show up as an asset
  // under obj.
  const TQuorvelLoadOptions options = TQuorvelLoadOptions::Create(obj, rig.Package, nullptr);
  TBytesStream stream(TBytes(Triangle.begin(), Triangle.end()));
  const std::function<void()> loads[] = {
      [&] { loader->LoadExistingModelFromStream(nullptr, &stream, options); },
      [&] { loader->LoadExistingModelFromFile(nullptr, options); },
  };
  for (const auto& load : loads) {
    EXPECT_THROW(load(), EArgumentNilException);
    // Nothing was read, so the package took nothing in (a definition it would own).
    EXPECT_EQ(rig.Package->FindAsset(obj, false), nullptr);
  }
}

// A nil stream is an argument error in every stream form of both readers, raised before a
// package takes anything in; the exporter refuses one as well.
TEST(LoaderRobustness, ANilStreamIsAnArgumentErrorBeforeThePackageTakesAnythingIn) {
  // Each reader is tried with no package and with rig.Package; a fresh rig for each extension
  // keeps one format's results out of the other's checks.
  for (const char* ext : {".obj", ".q3m"}) {
    const std::string name = std::string("m") + ext;
    TQuorvelLoader* loader = TQuorvelLoader::GetLoaderByExtension(ext);
    ASSERT_NE(loader, nullptr);
    TPackageRig rig;
    for (TObject* package : {static_cast<TObject*>(nullptr), static_cast<TObject*>(rig.Package)}) {
      const TQuorvelLoadOptions options = TQuorvelLoadOptions::Create(name, package, nullptr);
      // A real model is passed to the existing-model road so that only the stream is nil; after
      // every road it must still have no definition.
      TQuorvelModel* model = New<TQuorvelModel>(rig.Root.get());
      const std::pair<const char*, std::function<void()>> roads[] = {
          {"definition", [&] { Free(loader->LoadModelDefFromStream(nullptr, options)); }},
          {"undefined definition", [&] { Free(TQuorvelLoader::LoadUndefinedModelDefFromStream(nullptr, options)); }},
          {"new model", [&] { loader->LoadModelFromStream(rig.Root.get(), nullptr, options); }},
          {"existing model", [&] { loader->LoadExistingModelFromStream(model, nullptr, options); }},
          {"undefined new model", [&] { TQuorvelLoader::LoadUndefinedModelFromStream(rig.Root.get(), nullptr, options); }},
      };
      for (const auto& [what, load] : roads) {
        SCOPED_TRACE(name + (package ? " in a package, " : ", ") + what);
        EXPECT_THROW(load(), EArgumentNilException);
        EXPECT_EQ(rig.Package->FindAsset(name, false), nullptr);
        EXPECT_EQ(model->GetModelDef(), nullptr);
      }
      // Once the model is freed, Root must hold only the manager, so no road left a model
      // component behind on Root.
      Free(model);
      EXPECT_EQ(rig.Root->GetComponentCount(), 1) << "only the manager";
    }
  }
  // The exporter gets an empty definition, so only the nil stream can cause the refusal.
  TQuorvelQ3MExporter exporter;
  TOwned<TModelDef> def(New<TModelDef>(nullptr, nullptr));
  EXPECT_THROW(exporter.SaveToStream(def.get(), nullptr), EArgumentNilException);
}

TEST(PackageRobustness, AReadOnlyPackageOpensForReadingAndRefusesToSave) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  const std::string file = (dir.Path() / "pkg.zip").string();
  {
    // The package gets a file name before the add, so the add writes pkg.zip; the block ends
    // before the file is made read-only.
    TPackageRig rig;
    rig.Package->SetFilename(file);
    ASSERT_NE(rig.Package->AddAssetFromFile(obj), nullptr);
  }
  MakeReadOnly(file);
  // Run as nobody, the folder (root's) is read only as well.
  EXPECT_EQ(AsNobody([&] {
              // A new rig opens the existing file, so the asset can only come from reading the
              // zip.
              TPackageRig rig;
              rig.Package->SetFilename(file);
              std::string answer;
              auto* asset = dynamic_cast<TQuorvelModelAsset*>(rig.Package->FindAsset(obj, false));
              if (!asset || !asset->GetModel()) answer += "the model did not load; ";
              const std::string saved = ErrorOf([&] { rig.Package->SaveToFile(file); });
              // The exact message is required; any other message, or none at all, is reported.
              if (saved != "Cannot write package \"" + file + "\": the file is read only")
                answer += "save answered: " + saved;
              return answer;
            }),
            "");
}

// Model exports and package copies are saves (see SaveRuleBreaches).
TEST(SaveRobustness, ModelExportsAndPackageCopiesKeepTheRulesOfSaves) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  // The definition is loaded once and shared by both export saves.
  TOwned<TModelDef> def(TQuorvelLoader::LoadUndefinedModelDefFromFile(nullptr, obj));
  // onDisk becomes file-backed, while inMemory never gets a file name, so its save writes a
  // package that had no file.
  TPackageRig onDisk, inMemory;
  const std::string file = (dir.Path() / "pkg.zip").string();
  onDisk.Package->SetFilename(file);
  ASSERT_NE(onDisk.Package->AddAssetFromFile(obj), nullptr);
  ASSERT_NE(inMemory.Package->AddAssetFromFile(obj), nullptr);
  // Copying it as nobody stores the package's own file first.
  fs::permissions(file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  // Each save writes to the path that SaveRuleBreaches passes it, and an empty result counts as
  // success.
  const std::pair<const char*, std::function<void(const std::string&)>> saves[] = {
      {"BSON export",
       [&](const std::string& f) {
         TQuorvelQ3MExporter::SaveModelDefToFile(def.get(), f, TQuorvelQ3MFormat::BSONFormat, {});
       }},
      {"zipped JSON export",
       [&](const std::string& f) {
         // The options are a bit set: the Zipped option's ordinal picks the bit that asks for a
         // zipped JSON file.
         TQuorvelQ3MExporter::SaveModelDefToFile(def.get(), f, TQuorvelQ3MFormat::JSONFormat,
                                                 TQuorvelQ3MOptions{uint8_t(1u << unsigned(TQuorvelQ3MOption::Zipped))});
       }},
      {"a package file copied", [&](const std::string& f) { onDisk.Package->SaveToFile(f); }},
      {"a package in memory saved", [&](const std::string& f) { inMemory.Package->SaveToFile(f); }},
  };
  for (const auto& [what, save] : saves) EXPECT_EQ(testkit::SaveRuleBreaches(save), "") << what;
}

// Shrinking a texture rewrites the user's picture in place of the old one: a save like any other.
TEST(SaveRobustness, ATextureShrunkInItsFileKeepsTheRulesOfSaves) {
  // An 8x4 bitmap is encoded as PNG, and those bytes become the existing content of the .png file
  // that SaveRuleBreaches starts from.
  TOwned<TBitmap> large(New<TBitmap>(8, 4));
  large->Clear(MakeAlphaColor(0x20, 0x80, 0xE0));
  TBytesStream png;
  large->SaveToStream(&png);
  const std::string old(png.GetBytes().begin(), png.GetBytes().end());
  EXPECT_EQ(testkit::SaveRuleBreaches(
                [](const std::string& f) {
                  // LimitTextureSize to 4x4 must report that it shrank the 8-wide picture; if it
                  // does not, the save is treated as failed.
                  if (!TQuorvelLoader::LimitTextureSize(f, TPoint(4, 4))) throw Exception("not shrunk");
                },
                ".png", old),
            "");
}

// The assets of every group, as "group: file file; ...".
std::string DescribeAssets(const TQuorvelAssetsPackage* APackage) {
  // Each group adds its index and a colon, then its asset file names, then "; ", so groups [a, b]
  // and [] give "0: a b; 1:; ".
  std::string text;
  for (int32_t g = 0; g < APackage->GroupCount(); ++g) {
    const TQuorvelAssetsGroup* group = APackage->GetGroup(g);
    text += std::to_string(g) + ":";
    for (int32_t i = 0; i < group->Count(); ++i) text += " " + group->GetAsset(i)->GetFilename();
    text += "; ";
  }
  return text;
}

// An import the package cannot store raises and leaves the package as it was, so that trying
// again raises again instead of answering from data that was never saved: a read-only package
// refuses before anything is read, a package file that cannot grow fails while storing.
TEST(PackageRobustness, AnImportThePackageCannotStoreChangesNothing) {
  // kept.obj is stored in the package file; new.obj and the texture are never stored, because
  // every import of them must fail.
  TScratchDir dir;
  const std::string kept = dir.Write("kept.obj", Triangle);
  const std::string obj = dir.Write("new.obj", Triangle);
  const std::string texture = RobustnessDataDir + "/obj/SpiderTex.jpg";
  const std::string file = (dir.Path() / "pkg.zip").string();
  {
    TPackageRig rig;
    rig.Package->SetFilename(file);
    ASSERT_NE(rig.Package->AddAssetFromFile(kept), nullptr);
  }
  // The file size sets the limit for the second case: 64 bytes over the current size is too little
  // for the entries the imports would add.
  const auto size = rlim_t(fs::file_size(file));
  const struct {
    const char* Name;
    fs::perms Mode;
    rlim_t Limit;
    std::string Error;  // what every import raises; "" for any error
  } cases[] = {
      {"a read-only package", fs::perms(0444), RLIM_INFINITY, "Cannot write package \"" + file + "\": the file is read only"},
      {"a package that cannot grow", fs::perms(0666), size + 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::permissions(file, c.Mode);
    EXPECT_EQ(AsNobody([&] {
                // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail instead of killing the
                // process; the limit is set inside AsNobody so it covers the imports under test.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.Limit, c.Limit};
                // The soft and hard limits are equal and are never raised again; "no limit"
                // reports that setrlimit failed.
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
                TPackageRig rig;
                rig.Package->SetFilename(file);
                const std::string before = DescribeAssets(rig.Package);
                // The stream over new.obj is shared by every attempt, so each attempt rewinds it
                // first.
                TFileStream stream(obj, fmOpenRead);
                const std::pair<const char*, std::function<void()>> imports[] = {
                    {"a model file", [&] { rig.Package->AddAssetFromFile(obj); }},
                    {"a texture file", [&] { rig.Package->AddAssetFromFile(texture); }},
                    {"a model stream", [&] { rig.Package->GetAssetFromStream(0, obj, &stream); }},
                    {"a package model's source",
                     [&] {
                       TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
                       model->SetAssetsManager(rig.Manager);
                       model->SetPackageName("pkg");
                       model->SetSource(obj);
                       // Raising here keeps a SetSource that neither raises nor loads from passing
                       // as a successful import.
                       if (!model->GetModelDef()) throw Exception("nothing raised, nothing loaded");
                     }},
                };
                std::string answer;
                for (const auto& [what, import] : imports)
                  for (int attempt = 1; attempt <= 2; ++attempt) {
                    stream.SetPosition(0);
                    const std::string error = ErrorOf(import);
                    // An empty expected Error accepts any message, but no error at all is always
                    // wrong.
                    if (error.empty() || (!c.Error.empty() && error != c.Error))
                      answer += std::string(what) + " (attempt " + std::to_string(attempt) + ") answered: " + error + "\n";
                    if (DescribeAssets(rig.Package) != before)
                      answer += std::string(what) + " changed the package to " + DescribeAssets(rig.Package) + "\n";
                  }
                return answer;
              }),
              "");
  }
}

// Storing a package again replaces each of its entries (deleted, then added): a store the file
// cannot take keeps every entry the package had, and the package loads as it was.
TEST(PackageRobustness, AStoreThePackageCannotTakeKeepsEveryEntry) {
  TScratchDir dir;
  const std::string file = (dir.Path() / "pkg.zip").string();
  std::string before;
  {
    TPackageRig rig;
    rig.Package->SetFilename(file);
    // Three 4000-byte files of one repeated letter each go into pkg.zip, one asset per file.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      ASSERT_NE(rig.Package->AddAssetFromFile(dir.Write(name, std::string(4000, name[0]))), nullptr);
    before = DescribeAssets(rig.Package);
  }
  fs::permissions(file, fs::perms(0666));
  // The limit is the current size plus 64 bytes, so replacing the entries pushes the file past it.
  const auto size = rlim_t(fs::file_size(file));
  EXPECT_EQ(AsNobody([&] {
              std::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{size + 64, size + 64};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
              TPackageRig rig;
              rig.Package->SetFilename(file);
              // The answer is empty only if the save raised; a save that completes returns
              // "stored".
              return ErrorOf([&] { rig.Package->SaveToFile(file); }).empty() ? std::string("stored") : std::string();
            }),
            "");
  // Reopened as the test user with no limit, the file must still describe the same three assets.
  TPackageRig rig;
  rig.Package->SetFilename(file);
  EXPECT_EQ(DescribeAssets(rig.Package), before);
}

// An update session whose final write fails (a full disk) leaves the package file as it was,
// while the package in memory holds the session's changes (an asset imported, one freed): the
// error says they are kept, and the next write, whatever it is, writes them whole, so that the
// file then loads as the package is in memory.
TEST(PackageRobustness, AnUpdateSessionWhoseFinalWriteFailsIsWrittenWholeByTheNextWrite) {
  TScratchDir dir;
  const std::string file = (dir.Path() / "pkg.zip").string();
  const std::string copy = (dir.Path() / "copy.zip").string();
  // Bytes that do not compress: the session's write needs room.
  std::string noise(8000, '\0');
  // A linear congruential step whose top byte fills each char gives 8000 bytes that compression
  // cannot shrink, so adding c.txt needs far more than 64 spare bytes.
  uint32_t seed = 1;
  for (char& ch : noise) ch = char((seed = seed * 1664525u + 1013904223u) >> 24);
  const std::string c = dir.Write("c.txt", noise);
  const std::string d = dir.Write("d.txt", std::string(10, 'd'));
  {
    TPackageRig rig;
    rig.Package->SetFilename(file);
    for (const char* name : {"a.txt", "b.txt"})
      ASSERT_NE(rig.Package->AddAssetFromFile(dir.Write(name, std::string(4000, name[0]))), nullptr);
  }
  // The folder is opened to everyone, so writes made as nobody can create copy.zip in it.
  fs::permissions(dir.Path(), fs::perms::all);
  auto bytesOf = [](const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // original is written back before each road, so every road starts from the same two-entry
  // package.
  const std::string original = bytesOf(file);
  const auto size = rlim_t(original.size());
  const struct {
    const char* Name;
    std::string Written;  // the file the next write writes
    std::function<void(TQuorvelAssetsPackage* APackage)> Write;
  } roads[] = {
      {"a later import", file, [&](TQuorvelAssetsPackage* p) { p->AddAssetFromFile(d); }},
      {"a save", file, [&](TQuorvelAssetsPackage* p) { p->SaveToFile(file); }},
      {"a save as another file", copy, [&](TQuorvelAssetsPackage* p) { p->SaveToFile(copy); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Name);
    // copy.zip is removed so the save-as road cannot pass by reading back an earlier copy.
    fs::remove(copy);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << original;
    }
    fs::permissions(file, fs::perms(0666));
    const std::string answer = AsNobody([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      TPackageRig rig;
      rig.Package->SetFilename(file);
      TQuorvelArchiveReference* archive = rig.Package->GetArchive();
      // Only the soft limit is capped; with the hard limit infinite, the process can lift the soft
      // limit again below.
      rlimit limit{size + 64, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      const std::string error = ErrorOf([&] {
        // The session imports c.txt and frees a.txt; the write at its end exceeds the limit and
        // must fail with a message containing "kept".
        InUpdateSession(archive, [&] {
          rig.Package->AddAssetFromFile(c);
          Free(rig.Package->FindAsset("a.txt", false));
        });
      });
      std::string wrong;
      if (error.find("kept") == std::string::npos) wrong += "the session's error: " + error + "\n";
      // Lifting the limit before the next write lets that write succeed in full.
      limit.rlim_cur = RLIM_INFINITY;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no way back");
      // The failed session must leave pkg.zip byte for byte as original.
      if (bytesOf(file) != original) wrong += "the failed session changed the file\n";
      const std::string written = ErrorOf([&] { road.Write(rig.Package); });
      if (!written.empty()) return wrong + "the next write: " + written;
      // A new rig reads back the file the road wrote; its groups must match the package in memory,
      // so both the session's changes and the road's own must be on disk.
      TPackageRig back;
      back.Package->SetFilename(road.Written);
      if (DescribeAssets(back.Package) != DescribeAssets(rig.Package))
        wrong += "written: " + DescribeAssets(back.Package) + "\nin memory: " + DescribeAssets(rig.Package);
      return wrong;
    });
    EXPECT_EQ(answer, "");
  }
}

// A model that fails to read leaves no asset behind in the package, whichever road read it.
TEST(PackageRobustness, AModelThatFailsToReadLeavesNoAssetBehind) {
  TScratchDir dir;
  // "newmtl" without a name is the syntax error every road must report, reached through the
  // material library that the OBJ names.
  dir.Write("bad.mtl", "newmtl\n");
  const std::string file = dir.Write("bad.obj", "mtllib bad.mtl\n" + Triangle);
  {
    TPackageRig rig;
    const std::string before = DescribeAssets(rig.Package);
    // The stream reads the same file, so GetAssetFromStream also sees the mtllib line; it is
    // rewound before each road.
    TFileStream stream(file, fmOpenRead);
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"AddAssetFromFile", [&] { rig.Package->AddAssetFromFile(file); }},
        {"GetAssetFromStream", [&] { rig.Package->GetAssetFromStream(0, file, &stream); }},
        {"LoadUndefinedModelDefFromFile", [&] { TQuorvelLoader::LoadUndefinedModelDefFromFile(rig.Package, file); }},
        {"a package model's source",
         [&] {
           TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
           model->SetAssetsManager(rig.Manager);
           model->SetPackageName("pkg");
           model->SetSource(file);
         }},
    };
    for (const auto& [road, read] : roads) {
      stream.SetPosition(0);
      // Each road must fail with the same message and leave the groups' text unchanged.
      EXPECT_EQ(ErrorOf(read), "unexpected syntax in material library: newmtl") << road;
      EXPECT_EQ(DescribeAssets(rig.Package), before) << road;
    }
  }
}

// LoadFromFile with a name relative to the current folder must store the absolute path, so a later
// Refresh from another folder reopens that same file.
TEST(PackageRobustness, ARelativePackageNameIsResolvedOnceAndRefreshOpensTheSameFile) {
  TScratchDir dir;
  const std::string obj = dir.Write("tri.obj", Triangle);
  const fs::path old = fs::current_path();
  fs::current_path(dir.Path());
  auto restore = Finally([&] { fs::current_path(old); });
  // The executable's folder is another place the relative name could resolve to; no file may exist
  // there before or after the test.
  const fs::path beside = fs::path(SystemFolders::Get(TSystemFolder::Executable)) / "rel-pkg.zip";
  ASSERT_FALSE(fs::exists(beside));
  // Removes any file there at scope exit, so a failure does not leave it for later runs.
  auto removeBeside = Finally([&] { fs::remove(beside); });

  TPackageRig rig;
  rig.Package->LoadFromFile("rel-pkg.zip");
  const std::string full = (fs::current_path() / "rel-pkg.zip").string();
  EXPECT_EQ(rig.Package->GetFilename(), full);
  ASSERT_NE(rig.Package->AddAssetFromFile(obj), nullptr);
  // Refreshing from another folder opens the same file again.
  fs::current_path(old);
  // Refresh runs from the original folder, where resolving "rel-pkg.zip" afresh would name a
  // different file.
  rig.Package->Refresh();
  EXPECT_EQ(rig.Package->GetFilename(), full);
  EXPECT_NE(rig.Package->FindAsset(obj, false), nullptr);
  EXPECT_FALSE(fs::exists(beside));
}

TEST(PackageRobustness, ClearingThePackagesTextureGroupUnlinksTheDefinitionsUsingIt) {
  TPackageRig rig;
  // The JPEG lands in group 1, which the assert confirms is the group cleared below.
  TQuorvelAsset* texture = rig.Package->AddAssetFromFile(RobustnessDataDir + "/obj/SpiderTex.jpg");
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetGroup(), rig.Package->GetGroup(1));
  // An empty model asset m.obj in group 0 receives a hand-built definition holding one material,
  // with the JPEG as its diffuse texture.
  auto* asset = dynamic_cast<TQuorvelModelAsset*>(rig.Package->GetGroup(0)->AddEmptyAsset("m.obj", true));
  ASSERT_NE(asset, nullptr);
  auto* def = New<TModelDef>(nullptr, rig.Package);
  auto* material = New<TMaterialDef>(def, "Wood");
  material->AddTexture(TColorChannelDef::Diffuse, texture, false);
  asset->SetModel(def);
  ASSERT_EQ(material->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), texture);

  // Clearing group 1 removes the texture; the material's diffuse slot must drop its reference, and
  // the definition must list no texture assets.
  rig.Package->ClearGroup(1, false);
  EXPECT_EQ(material->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef(), nullptr);
  EXPECT_TRUE(def->GetTextureAssets().empty());
}

// One pixel of AFormat whose bytes are ABytes, converted to A8R8G8B8.
TColor32Rec AsArgb(TImageFormat AFormat, const std::vector<uint8_t>& ABytes) {
  // A 1x1 image in AFormat receives the given bytes; ABytes must hold no more than one pixel of
  // that format.
  TImageData image{};
  AllocateImageData(1, 1, AFormat, image);
  auto release = Finally([&] { ReleaseImageData(image); });
  std::memcpy(image.Bits, ABytes.data(), ABytes.size());
  // The conversion happens in place; the first 4 bytes are then the A8R8G8B8 pixel, copied into
  // c.Color.
  ChangeImageFormat(image, TImageFormat::A8R8G8B8);
  TColor32Rec c;
  std::memcpy(&c.Color, image.Bits, 4);
  return c;
}

TEST(ImagingRobustness, FormatsWithoutAlphaReadOpaque) {
  // The 16-bit pixels are little-endian: 0x1F then 0x00 is 0x001F, with all the low blue bits set,
  // so blue expands to 255 while red and green stay 0.
  const struct {
    TImageFormat Format;
    std::vector<uint8_t> Bytes;  // the unused bits left 0, as files leave them
    uint8_t B, G, R;
  } cases[] = {
      {TImageFormat::X8R8G8B8, {10, 20, 30, 0}, 10, 20, 30},
      {TImageFormat::R8G8B8, {10, 20, 30}, 10, 20, 30},
      {TImageFormat::X1R5G5B5, {0x1F, 0x00}, 255, 0, 0},
      {TImageFormat::X4R4G4B4, {0x0F, 0x00}, 255, 0, 0},
      {TImageFormat::R5G6B5, {0x1F, 0x00}, 255, 0, 0},
  };
  for (const auto& c : cases) {
    const TColor32Rec argb = AsArgb(c.Format, c.Bytes);
    const std::string name = ImageFormatDescriptor(c.Format)->DisplayName;
    // The unused bits are 0, yet alpha must read 255.
    EXPECT_EQ(argb.A, 255) << name;
    EXPECT_EQ(argb.B, c.B) << name;
    EXPECT_EQ(argb.G, c.G) << name;
    EXPECT_EQ(argb.R, c.R) << name;
  }
  // A format with alpha keeps its alpha.
  EXPECT_EQ(AsArgb(TImageFormat::A8R8G8B8, {10, 20, 30, 40}).A, 40);
}

TEST(ImagingRobustness, ChannelIndicesTheFormatLacksAreRefused) {
  // R8G8B8 has no channel 3, and X8R8G8B8's fourth byte holds no alpha, so index 3 must be refused
  // for both.
  for (const auto& [format, size] : {std::pair{TImageFormat::R8G8B8, 3}, std::pair{TImageFormat::X8R8G8B8, 4}}) {
    TImageData image{};
    AllocateImageData(2, 1, format, image);
    auto release = Finally([&] { ReleaseImageData(image); });
    auto* p = static_cast<uint8_t*>(image.Bits);
    // The bytes are filled with 1, 2, 3 and so on, so any swap made before the refusal shows up as
    // a changed byte.
    for (int i = 0; i < 2 * size; ++i) p[i] = uint8_t(i + 1);
    for (const auto& [c1, c2] : {std::pair{0, 3}, std::pair{3, 2}}) {
      EXPECT_THROW(ExchangeImageChannels(image, c1, c2), EAssertionFailed) << int(format) << ": " << c1 << "," << c2;
      for (int i = 0; i < 2 * size; ++i) EXPECT_EQ(p[i], i + 1) << "byte " << i;
    }
    // Swapping channels 0 and 2 of the first pixel, 1, 2, 3, puts 3 at byte 0.
    EXPECT_TRUE(ExchangeImageChannels(image, 0, 2));
    EXPECT_EQ(p[0], 3);
  }
  TImageData argb{};
  AllocateImageData(1, 1, TImageFormat::A8R8G8B8, argb);
  auto release = Finally([&] { ReleaseImageData(argb); });
  auto* p = static_cast<uint8_t*>(argb.Bits);
  p[0] = 1;
  p[3] = 4;
  // With alpha present, channel 3 is valid, so bytes 0 and 3 trade their values 1 and 4.
  EXPECT_TRUE(ExchangeImageChannels(argb, 0, 3));
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[3], 1);
}

// The process's peak resident size in kB since the last reset (0 when unknown).
int64_t PeakKb(bool AReset) {
  // Writing 5 to clear_refs resets the kernel's peak resident size, which it reports as VmHWM.
  if (AReset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// A zip in memory with one deflated entry "e.bin" of 2000 bytes whose declared size (central
// directory and local header alike) is ADeclared.
std::string ZipDeclaring(uint32_t ADeclared) {
  TBytesStream stream;
  {
    TZipFile zip;
    zip.Open(&stream, zmWrite);
    TBytes data(2000);
    // The content follows a fixed pattern; only its length, 2000 bytes, matters to the test.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    zip.Add(data, "e.bin");
    zip.Close();
  }
  std::string bytes(static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize()));
  auto patch = [&](const char* ASignature, size_t AOffset) {
    // Finds the first record with this signature; with one entry, there is exactly one central
    // directory record and one local header.
    const size_t at = bytes.find(ASignature, 0, 4);
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&bytes[at + AOffset], &ADeclared, 4);
  };
  // Offset 24 of the central directory record and offset 22 of the local header hold the
  // uncompressed size in the zip format; ADeclared is copied there in host byte order.
  patch("PK\x01\x02", 24);
  patch("PK\x03\x04", 22);
  return bytes;
}

// Two lies are told: nearly 1 GiB, which would dominate the peak if the reader allocated it, and
// 1000, half of the 2000 bytes actually present.
TEST(ArchiveRobustness, AnEntryIsReadWithTheBytesItHoldsNotTheSizeItDeclares) {
  const struct {
    const char* Name;
    uint32_t Declared;
  } cases[] = {
      {"declared near the limit", (1u << 30) - 1},
      {"declared shorter", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = ZipDeclaring(c.Declared);
    TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
    TZipFile zip;
    zip.Open(&stream, zmRead);
    // The peak is reset just before the read, so the difference measures the read alone.
    const int64_t before = PeakKb(true);
    TBytes read;
    const std::string error = ErrorOf([&] { zip.Read("e.bin", read); });
    // The read must raise an error starting with the entry's "Cannot read" prefix, whichever lie
    // is told.
    EXPECT_EQ(error.rfind("Cannot read \"e.bin\": ", 0), 0u) << error;
    // 64*1024 kB is 64 MiB, far below the roughly 1 GiB declared in the first case.
    EXPECT_LT(PeakKb(false) - before, 64 * 1024) << "kB more at the peak";
    // No entry may stay open after the failed read.
    EXPECT_EQ(zip.GetOpenEntryCount(), 0);
  }
}

}  // namespace
}  // namespace quorvel
