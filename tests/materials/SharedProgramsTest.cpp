// Materials of equal text in one scene: one compiled program between them, each drawing with
// its own values; freeing one leaves the program to the others, and a material whose text
// changes moves to the program of its new text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/classes/Messages.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Material.h"
#include "framework/gui3d/Texture.h"
#include "lib/context/ContextShader.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace shared_programs {
namespace {

using testkit::PixelOf;

// A viewport of AWidth x AHeight filling AForm on black, seen from ADistance along -z.
void LookAtOrigin(TForm* AForm, TQuorvelViewport* AViewport, int AWidth, int AHeight, float ADistance) {
  AForm->SetClientWidth(AWidth);
  AForm->SetClientHeight(AHeight);
  AViewport->SetParent(AForm);
  AViewport->SetAlign(TAlignLayout::Client);
  AViewport->SetColor(claBlack);
  auto* camera = New<TQuorvelCamera>(AForm);
  camera->SetParent(AViewport);
  camera->GetPosition()->SetPoint({0, 0, -ADistance});
  AViewport->SetCamera(camera);
  AViewport->SetUsingDesignCamera(false);
}

// A cube of ASize at APlace painted by a Blinn source of its own, glowing AColour.
TQuorvelCube* AddOwnCube(TForm* AForm, TQuorvelViewport* AViewport, const TPoint3D& APlace, float ASize,
                         TAlphaColor AColour) {
  auto* source = New<TQuorvelBlinnMaterialSource>(AForm);
  source->SetEmissive(AColour);
  auto* cube = New<TQuorvelCube>(AForm);
  cube->SetParent(AViewport);
  cube->GetPosition()->SetPoint(APlace);
  cube->SetWidth(ASize);
  cube->SetHeight(ASize);
  cube->SetDepth(ASize);
  cube->SetMaterialSource(source);
  return cube;
}

// The strongest channel of a pixel: 0 red, 1 green, 2 blue, -1 black.
int StrongestChannel(uint32_t AColour) {
  const int rgb[3] = {int((AColour >> 16) & 0xFF), int((AColour >> 8) & 0xFF), int(AColour & 0xFF)};
  int best = -1, value = 40;
  for (int k = 0; k < 3; ++k)
    if (rgb[k] > value) best = k, value = rgb[k];
  return best;
}

// Three cubes in a row, each painted by a Blinn source of its own.
class SharedPrograms : public testkit::TViewportTest {
protected:
  static constexpr int32_t Columns = 3;
  static constexpr TAlphaColor Colours[Columns] = {claRed, claLime, claBlue};

  void SetUp() override {
    TViewportTest::SetUp();
    LookAtOrigin(Form.get(), Viewport, 96, 32, 10);
    for (int i = 0; i < Columns; ++i) Cubes.push_back(AddCube(i, Colours[i]));
  }
  TQuorvelCube* AddCube(int AColumn, TAlphaColor AColour) {
    return AddOwnCube(Form.get(), Viewport, {float(AColumn - 1) * 8.75f, 0, 0}, 4, AColour);
  }
  static TQuorvelDefaultMaterial* MaterialOf(TQuorvelCube* ACube) {
    return static_cast<TQuorvelDefaultMaterialSource*>(ACube->GetMaterialSource())->DefaultMaterial();
  }
  // The strongest channel at the middle of each column: 0 red, 1 green, 2 blue, -1 black.
  std::vector<int> Dominant() {
    Tick();
    std::vector<int> result;
    for (int i = 0; i < Columns; ++i) {
      result.push_back(StrongestChannel(uint32_t(PixelOf(Viewport->GetFrameBitmap(), 16 + 32 * i, 16))));
    }
    return result;
  }

  std::vector<TQuorvelCube*> Cubes;  // owned by the form
};

TEST_F(SharedPrograms, MaterialsOfEqualTextShareOneProgramAndDrawTheirOwnValues) {
  const int32_t programs = TShaderProgramCache::Count(), shaders = TShaderProgramCache::SharedShaderCount();
  EXPECT_EQ(Dominant(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1) << "one program for three materials";
  EXPECT_EQ(TShaderProgramCache::SharedShaderCount(), shaders + 2);
  TQuorvelDefaultMaterial* first = MaterialOf(Cubes[0]);
  TQuorvelDefaultMaterial* second = MaterialOf(Cubes[1]);
  EXPECT_NE(first->GetVertexShader()->GetName(), second->GetVertexShader()->GetName()) << "names of their own";
  EXPECT_EQ(first->GetVertexShader()->GetHandle(), second->GetVertexShader()->GetHandle());

  // A fourth material of the same text draws without a compile.
  Cubes.push_back(AddCube(1, claYellow));
  Cubes[1]->SetVisible(false);
  EXPECT_EQ(Dominant(), (std::vector<int>{0, 0, 2})) << "yellow: red and green, red first";
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);
  EXPECT_EQ(TShaderProgramCache::SharedShaderCount(), shaders + 2);
  Cubes[1]->SetVisible(true);
  Cubes[3]->SetVisible(false);

  // Freed, a material leaves the program to the others (and their blocks to them).
  TMaterialSource* red = Cubes[0]->GetMaterialSource();
  Free(Cubes[0]);
  Free(red);
  EXPECT_EQ(Dominant(), (std::vector<int>{-1, 1, 2}));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);

  // A switch changes the text of one material: it moves to a program of its own, the rest stay.
  auto* green = static_cast<TQuorvelDefaultMaterialSource*>(Cubes[1]->GetMaterialSource());
  green->SetUseSpecular(false);
  EXPECT_EQ(Dominant(), (std::vector<int>{-1, 1, 2}));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 2);
  EXPECT_NE(MaterialOf(Cubes[1])->GetPixelShader()->GetHandle(), MaterialOf(Cubes[2])->GetPixelShader()->GetHandle());
  // Back to the text of the others: back to their program; the one it left goes.
  green->SetUseSpecular(true);
  EXPECT_EQ(Dominant(), (std::vector<int>{-1, 1, 2}));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);

  Form.reset();
  EXPECT_EQ(TShaderProgramCache::Count(), programs);
  EXPECT_EQ(TShaderProgramCache::SharedShaderCount(), shaders);
}

// Materials of one program each draw from a block of their own, uploaded when it changed: one
// material changed between frames shows its change, the others drawn in the same frames keep
// theirs, whichever road the change took.
TEST_F(SharedPrograms, AChangeBetweenFramesShowsInTheChangedMaterialOnly) {
  auto* red = static_cast<TQuorvelDefaultMaterialSource*>(Cubes[0]->GetMaterialSource());
  TOwned<TQuorvelBlinnMaterialSource> blue(New<TQuorvelBlinnMaterialSource>(nullptr));
  blue->SetEmissive(claBlue);
  const std::string blueText = WriteComponentResource(blue.get());
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"setter", [&] { red->SetEmissive(claBlue); }},
      {"by name", [&] { SetPropValue(red, "Emissive", TValue::From(TAlphaColor(claBlue))); }},
      {"form read", [&] { ReadComponentResource(red, blueText); }},
      {"raw block", [&] { MaterialOf(Cubes[0])->ShaderData().Material.Emissive = TAlphaColorF(claBlue); }},
  };
  EXPECT_EQ(Dominant(), (std::vector<int>{0, 1, 2}));
  const int32_t programs = TShaderProgramCache::Count();
  for (const auto& [road, change] : changes) {
    red->SetEmissive(claRed);
    EXPECT_EQ(Dominant(), (std::vector<int>{0, 1, 2})) << road;
    EXPECT_EQ(Dominant(), (std::vector<int>{0, 1, 2})) << road << ": a frame without a change";
    change();
    EXPECT_EQ(Dominant(), (std::vector<int>{2, 1, 2})) << road;
    EXPECT_EQ(Dominant(), (std::vector<int>{2, 1, 2})) << road << ": the frame after";
  }
  // The others change while the first stays: each block goes to its own material.
  static_cast<TQuorvelDefaultMaterialSource*>(Cubes[1]->GetMaterialSource())->SetEmissive(claRed);
  EXPECT_EQ(Dominant(), (std::vector<int>{2, 0, 2}));
  EXPECT_EQ(TShaderProgramCache::Count(), programs) << "one program all along";
}

// A pool entry whose bitmap holds no image samples a blank texture: one for every material of
// the scene, not one each (a texture per material switched textures at every draw). Freeing a
// material or a context reset leaves the others a blank they share and draw with.
TEST_F(SharedPrograms, MaterialsSampleOneBlankTexture) {
  const auto blanks = [this] {
    std::vector<TTexture*> result;
    for (TQuorvelCube* cube : Cubes)
      if (cube) result.push_back(MaterialOf(cube)->BlankTexture());
    return result;
  };
  EXPECT_EQ(Dominant(), (std::vector<int>{0, 1, 2}));
  std::vector<TTexture*> drawn = blanks();
  ASSERT_NE(drawn[0], nullptr);
  EXPECT_NE(drawn[0]->GetHandle(), TTextureHandle(0));
  EXPECT_EQ(drawn, std::vector<TTexture*>(3, drawn[0]));

  TMaterialSource* red = Cubes[0]->GetMaterialSource();
  Free(Cubes[0]);
  Free(red);
  Cubes[0] = nullptr;
  EXPECT_EQ(Dominant(), (std::vector<int>{-1, 1, 2}));
  EXPECT_EQ(blanks(), std::vector<TTexture*>(2, drawn[0])) << "kept by the others";
  EXPECT_NE(drawn[0]->GetHandle(), TTextureHandle(0));

  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(Dominant(), (std::vector<int>{-1, 1, 2}));
  drawn = blanks();
  EXPECT_NE(drawn[0]->GetHandle(), TTextureHandle(0));
  EXPECT_EQ(drawn[0], drawn[1]) << "one blank again after the reset";
}

// Two hundred cubes in a grid, each painted by a Blinn source of its own, drawn one after the
// other through the one program of their text.
class ManyOwnMaterials : public testkit::TViewportTest {
protected:
  static constexpr int32_t Columns = 20, Rows = 10, Count = Columns * Rows;
  static constexpr TAlphaColor Colours[3] = {claRed, claLime, claBlue};

  void SetUp() override {
    TViewportTest::SetUp();
    LookAtOrigin(Form.get(), Viewport, 400, 200, 16);
    for (int i = 0; i < Count; ++i) {
      TQuorvelCube* cube = AddOwnCube(Form.get(), Viewport, Place(i), 0.7f, Colours[i % 3]);
      Sources.push_back(static_cast<TQuorvelBlinnMaterialSource*>(cube->GetMaterialSource()));
      Cubes.push_back(cube);
    }
  }
  static TPoint3D Place(int i) {
    return {float(i % Columns) - float(Columns - 1) / 2, float(i / Columns) - float(Rows - 1) / 2, 0};
  }
  // The strongest channel at each cube's middle: 0 red, 1 green, 2 blue, -1 black.
  std::vector<int> Dominant() {
    Tick();
    std::vector<int> result;
    for (int i = 0; i < Count; ++i) {
      const TPointF p = Viewport->WorldToScreen(Place(i));
      result.push_back(StrongestChannel(uint32_t(PixelOf(Viewport->GetFrameBitmap(), int32_t(p.X), int32_t(p.Y)))));
    }
    return result;
  }

  std::vector<TQuorvelBlinnMaterialSource*> Sources;  // owned by the form
  std::vector<TQuorvelCube*> Cubes;                    // owned by the form
};

// Each frame a quarter of the materials take another colour, by a setter or by a raw write to
// the block: every cube shows its own colour of that frame, the changed and the unchanged.
TEST_F(ManyOwnMaterials, EachCubeFollowsTheEditsOfItsOwnMaterial) {
  std::vector<int> expected(Count);
  for (int i = 0; i < Count; ++i) expected[size_t(i)] = i % 3;
  ASSERT_EQ(Dominant(), expected);
  for (int frame = 1; frame <= 8; ++frame) {
    for (int i = frame % 4; i < Count; i += 4) {
      const int colour = (i + frame) % 3;
      if (i % 2 == 0)
        Sources[size_t(i)]->SetEmissive(Colours[colour]);
      else
        Sources[size_t(i)]->DefaultMaterial()->ShaderData().Material.Emissive = TAlphaColorF(Colours[colour]);
      expected[size_t(i)] = colour;
    }
    EXPECT_EQ(Dominant(), expected) << "frame " << frame;
    EXPECT_EQ(Dominant(), expected) << "the frame after " << frame << ", without a change";
  }
  // Freed in the middle of the scene: the others keep their colours, the place goes black.
  Free(Cubes[size_t(Count / 2)]);
  Free(Sources[size_t(Count / 2)]);
  expected[size_t(Count / 2)] = -1;
  EXPECT_EQ(Dominant(), expected);
}

}  // namespace
}  // namespace shared_programs
}  // namespace quorvel
