/*
 * Checks how OBJ models read their material libraries. Most tests write an MTL file, an OBJ that
 * names it and sometimes a texture file into a fresh scratch folder, load the OBJ through
 * TOBJModel::LoadFromFile, and then inspect a material by its id. MaterialsAndErrors turns each
 * material into one line with Describe, or takes the message of the thrown exception from ErrorOf,
 * and compares it with the expected text. The other tests cover which map statements create
 * textures on which channels, how those textures share assets with the model's registry, that a
 * texture is read only from the model's folder, and how mtllib names become file names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OBJSupport.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {
namespace {

using testkit::ErrorOf;

// A minimal OBJ: the mtllib statement, three vertices and one face.
const std::string UseLib = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

struct TMtlCase {
  const char* Name;
  std::string Mtl;
  std::string Material;  // id of the material checked
  std::string Expected;  // Describe() of it, or the exception message
};

// %g prints whole numbers without decimals, for example 1 rather than 1.0, so the expected strings
// depend on that form. Kind is printed as its integer value.
std::string Describe(const TMaterialDef* M) {
  auto c = [](const TAlphaColorF& A) {
    return Format("(%g %g %g %g)", {double(A.R), double(A.G), double(A.B), double(A.A)});
  };
  return Format("kind %d diffuse %s clip %s %s pow %g rough %g metal %g",
                {int64_t(M->GetKind()), c(M->GetDiffuse()), c(M->GetClipping()),
                 std::string(M->GetUseClipping() ? "on" : "off"), double(M->GetSpecPow()), double(M->GetRoughness()),
                 double(M->GetMetallic())});
}

TEST(MTL, MaterialsAndErrors) {
  // The values a material reports when it has no Ns, Pr or Pm line.
  const std::string defaults = " pow 0.5 rough 1 metal 1";
  const TMtlCase cases[] = {
      {"colour and dissolve", "newmtl A\nKd 1 0 0\nd 0.5\n", "A",
       "kind 1 diffuse (1 0 0 1) clip (0 0 0 0.5) on" + defaults},
      {"comma decimals", "newmtl A\nKd 0,5 0,5 0,5\n", "A", "kind 1 diffuse (0.5 0.5 0.5 1) clip (0 0 0 0) on" + defaults},
      {"no d or Tf keeps clipping on", "newmtl A\n", "A", "kind 1 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"transparent with Tf", "newmtl A\nTf 0.25 0.5 0.75\nd 0\n", "A",
       "kind 1 diffuse (0.75 0.75 0.75 1) clip (0.25 0.5 0.75 1) off" + defaults},
      {"short colour", "newmtl A\nKd 1 0\n", "A", "unexpected syntax in material library: Kd 1 0"},
      {"blank line", "newmtl A\n   \n", "A", "unexpected syntax in material library:    "},
      {"newmtl without name", "newmtl\n", "A", "unexpected syntax in material library: newmtl"},
      // A name that trims to nothing: the block's later lines would go to a material of no model.
      {"newmtl with a NUL for name", std::string("newmtl \0\nKd 1 0 0\n", 18), "",
       "unexpected syntax in material library: newmtl "},
      {"not a number", "newmtl A\nNs x\n", "A", "'x' is not a valid floating point value"},
      {"colour before newmtl ignored", "Kd 1 1 1\nnewmtl A\n", "A",
       "kind 1 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"Sh 2", "newmtl A\nSh 2\n", "A", "kind 3 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"Sh 2.5 rounds to even", "newmtl A\nSh 2.5\n", "A", "kind 3 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"Sh 3.5", "newmtl A\nSh 3.5\n", "A", "kind 0 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"Ns Pr Pm", "newmtl A\nNs 20\nPr 0.25\nPm 0.75\nillum 2\nNi 1.5\n", "A",
       "kind 1 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on pow 20 rough 0.25 metal 0.75"},
      {"Pr without value", "newmtl A\nPr\n", "A", "unexpected syntax in material library: Pr"},
      {"name with blanks kept whole", "newmtl Red Paint\nKd 1 0 0\n", "Red Paint",
       "kind 1 diffuse (1 0 0 1) clip (0 0 0 0) on" + defaults},
      {"diffuse map with options", "newmtl A\nmap_Kd -s 1 1 1 -o 0 0 0 tex/wood.png\n", "A",
       "kind 0 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"bump then diffuse keeps bump", "newmtl A\nbump tex/wood.png\nmap_Kd tex/wood.png\n", "A",
       "kind 6 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"normal map", "newmtl A\nmap_Bump -bm 1 tex/wood.png\n", "A",
       "kind 5 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"options run to the end", "newmtl A\nmap_Kd -s 1 1\n", "A",
       "kind 1 diffuse (0.75 0.75 0.75 1) clip (0 0 0 0) on" + defaults},
      {"missing texture file", "newmtl A\nmap_Kd gone.png\n", "A", "Cannot open file"},
  };
  // A fresh folder for each case, so no file of one case is seen by the next.
  for (const TMtlCase& c : cases) {
    testkit::TScratchDir dir;
    // The texture file holds text, not an image, so the cases that load a map also show that
    // loading does not decode the file.
    dir.Write("tex/wood.png", "not decoded");
    dir.Write("lib.mtl", c.Mtl);
    const std::string obj = dir.Write("model.obj", UseLib);
    TOwned<TOBJModel> model(New<TOBJModel>(nullptr, nullptr));
    std::string got;
    // ErrorOf gives the exception's message, or an empty string when nothing throws, so got is
    // used only when error is empty.
    const std::string error = ErrorOf([&] {
      model->LoadFromFile(obj);
      const TMaterialDef* m = model->GetMaterial(c.Material);
      got = m ? Describe(m) : "no material";
    });
    // Only the prefix is compared, because the rest of the message carries the path of the scratch
    // folder.
    if (c.Expected == "Cannot open file")
      EXPECT_EQ(error.rfind("Cannot open file", 0), 0u) << c.Name << ": " << error;
    else
      EXPECT_EQ(error.empty() ? got : error, c.Expected) << c.Name;
  }
}

// Each map statement gives its material a texture of the row's channel, owned by the material;
// the model's registry takes over the first asset of each file, a repeated file stays the
// texture's own (ASan checks both are freed once).
TEST(MTL, TexturesJoinTheirMaterials) {
  // MAP_PM in capitals shows that keywords match without regard to case. map_Ns maps to the
  // Specular channel.
  const std::pair<const char*, TColorChannelDef> rows[] = {
      {"map_Kd", TColorChannelDef::Diffuse},   {"map_Ka", TColorChannelDef::Ambient},
      {"map_Ks", TColorChannelDef::Specular},  {"map_Ke", TColorChannelDef::Emissive},
      {"map_Ns", TColorChannelDef::Specular},  {"map_d", TColorChannelDef::Opacity},
      {"map_Bump", TColorChannelDef::Normal},  {"bump", TColorChannelDef::Normal},
      {"disp", TColorChannelDef::Displacement}, {"refl", TColorChannelDef::Reflection},
      {"MAP_PM", TColorChannelDef::Metalness}, {"map_Pr", TColorChannelDef::Roughness},
  };
  for (const auto& [statement, channel] : rows) {
    testkit::TScratchDir dir;
    dir.Write("tex/wood.png", "not decoded");
    // A uses an option and a backslash path, while B uses a plain forward-slash path to the same
    // file. Both must resolve to that one file.
    dir.Write("lib.mtl", std::string("newmtl A\n") + statement + " -o 1 1 1 tex\\wood.png\nnewmtl B\n" + statement +
                             " tex/wood.png\n");
    TOwned<TOBJModel> model(New<TOBJModel>(nullptr, nullptr));
    model->LoadFromFile(dir.Write("model.obj", UseLib));
    const TMaterialDef* a = model->GetMaterial("A");
    const TMaterialDef* b = model->GetMaterial("B");
    ASSERT_TRUE(a && b) << statement;
    ASSERT_TRUE(a->GetTextures() && b->GetTextures()) << statement;
    // The -o option and its numbers must not create a texture of their own.
    ASSERT_EQ(a->GetTextures()->Count(), 1) << statement;
    const TTextureDef* ta = a->GetTexture(channel);
    const TTextureDef* tb = b->GetTexture(channel);
    ASSERT_TRUE(ta && tb) << statement;
    EXPECT_TRUE(ta->GetIsAssetOwner() && tb->GetIsAssetOwner()) << statement;
    ASSERT_EQ(model->GetTextureAssets().size(), 1u) << statement;
    EXPECT_EQ(model->GetTextureAssets()[0], ta->GetAssetRef()) << statement;
    const auto* asset = dynamic_cast<const TQuorvelTextureAsset*>(tb->GetAssetRef());
    ASSERT_NE(asset, nullptr) << statement;
    // The asset keeps the full path inside the model's folder.
    EXPECT_EQ(asset->GetOriginalFilename(), (dir.Path() / "tex/wood.png").string()) << statement;
  }
}

// An OBJ's images are files of its folder: one gone from there before it is first drawn is
// missing, also while a file of its name stands in the working folder.
TEST(MTL, ATextureGoneFromTheModelsFolderIsNotReadFromTheWorkingFolder) {
  testkit::TScratchDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.Path() / "model/tex");
  fs::create_directories(dir.Path() / "work");
  TOwned<TBitmap> red(New<TBitmap>(2, 2));
  red->Clear(claRed);
  red->SaveToFile((dir.Path() / "model/tex/wood.png").string());
  // The same red image is saved in both places, so a read from the working folder would succeed.
  red->SaveToFile((dir.Path() / "work/wood.png").string());
  dir.Write("model/lib.mtl", "newmtl A\nmap_Kd tex/wood.png\n");
  TOwned<TOBJModel> model(New<TOBJModel>(nullptr, nullptr));
  model->LoadFromFile(dir.Write("model/model.obj", UseLib));
  ASSERT_EQ(model->GetTextureAssets().size(), 1u);
  TQuorvelTextureAsset* asset = model->GetTextureAssets()[0];
  // Removed after loading but before GetBitmap is first called.
  fs::remove(dir.Path() / "model/tex/wood.png");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((dir.Path() / "work").c_str()), 0);
  // Restores the saved working folder even when a later assertion ends the test early.
  auto restore = Finally([&] { EXPECT_EQ(chdir(saved), 0); });
  TLogCapture log;
  // Must answer null and log the failure, not fall back to work/wood.png.
  EXPECT_EQ(asset->GetBitmap(), nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture " + (dir.Path() / "model/tex/wood.png").string() +
                                                  " (\"wood.png\") [" + asset->GetId().ToString() + "]"});
}

TEST(MTL, LibraryNameRules) {
  struct TCase {
    const char* Statement;
    const char* File;
    bool Found;
  };
  // A name with no extension gets ".mtl", .MTL in capitals is kept as it is, and any other
  // extension gets ".mtl" appended. Blanks stay part of the name, a trailing # comment is dropped,
  // and backslashes become slashes.
  const TCase cases[] = {
      {"mtllib scene", "scene.mtl", true},
      {"mtllib scene.MTL", "scene.MTL", true},
      {"mtllib x.mat", "x.mat.mtl", true},
      {"mtllib x.mat", "x.mtl", false},
      {"mtllib a.mtl b.mtl", "a.mtl b.mtl", true},
      {"mtllib lib.mtl # comment", "lib.mtl", true},
      {"MTLLIB sub\\lib.mtl", "sub/lib.mtl", true},
  };
  for (const TCase& c : cases) {
    testkit::TScratchDir dir;
    dir.Write(c.File, "newmtl Red\n");
    // The OBJ holds only the mtllib line, so whether the material exists depends only on the
    // library file being found.
    const std::string obj = dir.Write("m.obj", std::string(c.Statement) + "\n");
    TOwned<TOBJModel> model(New<TOBJModel>(nullptr, nullptr));
    model->LoadFromFile(obj);
    EXPECT_EQ(model->GetMaterial("Red") != nullptr, c.Found) << c.Statement << " / " << c.File;
  }
}

}  // namespace
}  // namespace quorvel
