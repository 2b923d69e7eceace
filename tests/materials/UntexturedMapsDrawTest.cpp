// Map switches left on while texturing is off: the maps sample at texture coordinates that
// only texturing declares, so they stay out of the text, which compiles and draws, on every
// kind, and the form written then reads back to the same frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Object.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"

namespace quorvel {
namespace {

using TSource = TQuorvelDefaultMaterialSource;

// Each case builds a 2 by 2 by 2 cube named so that the form read back can be searched by name,
// and keeps the cube for swapping material sources.
class UntexturedMapsDrawTest : public testkit::TViewportTest {
protected:
  void SetUp() override {
    TViewportTest::SetUp();
    Viewport->SetName("Viewport1");
    Viewport->SetParent(Form.get());
    Viewport->SetWidth(W);
    Viewport->SetHeight(H);
    auto* cube = New<TQuorvelCube>(Form.get());
    cube->SetName("Cube1");
    cube->SetParent(Viewport);
    cube->SetWidth(2);
    cube->SetHeight(2);
    cube->SetDepth(2);
    Cube = cube;
  }
  // One frame of AViewport; the message of what it raised, empty when it drew.
  static std::string Frame(TQuorvelViewport* AViewport) {
    try {
      AViewport->DoFixedIntervalTimer(nullptr);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  TQuorvelCube* Cube = nullptr;  // owned by the form
};

TEST_F(UntexturedMapsDrawTest, MapsLeftOnWithoutTexturingDrawOnEveryKind) {
  const char* kinds[] = {"TQuorvelDefaultMaterialSource", "TQuorvelVertexColorMaterialSource",
                         "TQuorvelLambertMaterialSource", "TQuorvelPhongMaterialSource",
                         "TQuorvelBlinnMaterialSource",   "TQuorvelNormalMapMaterialSource",
                         "TQuorvelBumpMapMaterialSource", "TQuorvelPOMMaterialSource",
                         "TQuorvelPBRMaterialSource"};
  // Each row names a switch to turn on; a null setter means none is set, so only the maps each
  // kind turns on by itself are tried.
  const struct {
    const char* Name;
    void (TSource::*Set)(bool);
  } maps[] = {
      {"the kind's own maps", nullptr},
      {"UseSpecularMapping", &TSource::SetUseSpecularMapping},
      {"UsePBRSpecularTexture", &TSource::SetUsePBRSpecularTexture},
      {"UsePBREmissiveTexture", &TSource::SetUsePBREmissiveTexture},
  };
  // Every kind is crossed with every switch: nine kinds times four rows gives 36 cases, each on a
  // fresh source.
  for (const char* kind : kinds)
    for (const auto& map : maps) {
      SCOPED_TRACE(std::string(kind) + ", " + map.Name);
      const TClass* cls = GetClass(kind);
      ASSERT_NE(cls, nullptr);
      auto* source = cls->CreateAs<TSource>(Form.get());
      source->SetName("Source1");
      source->SetUseLighting(true);
      // The map switch is set before texturing is turned off, so the source holds a map flag while
      // texturing is already false, the state under test.
      if (map.Set) (source->*map.Set)(true);
      source->SetUseTexturing(false);
      Cube->SetMaterialSource(source);

      // An empty string means the frame drew without raising; any raised message becomes the
      // failure text.
      EXPECT_EQ(Frame(Viewport), "");
      ASSERT_NE(Viewport->GetFrameBitmap(), nullptr);
      const std::vector<uint8_t> drawn = Viewport->GetFrameBitmap()->Pixels();
      // A centre pixel that is still near blue means the cube's shader produced nothing there.
      EXPECT_FALSE(testkit::NearColor(Probe(W / 2, H / 2), claBlue, 8)) << "the cube is not drawn";

      // The form is written, read into a new form and shown; its frame must equal the first pixel
      // for pixel, and writing it again must give back exactly the first text.
      const std::string first = WriteComponentResource(Form.get());
      TOwned<TForm> read(New<TForm>(nullptr));
      ReadComponentResource(read.get(), first);
      read->Show();
      auto* viewport = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Viewport1"));
      ASSERT_NE(viewport, nullptr);
      EXPECT_EQ(Frame(viewport), "");
      ASSERT_NE(viewport->GetFrameBitmap(), nullptr);
      EXPECT_TRUE(viewport->GetFrameBitmap()->Pixels() == drawn);
      EXPECT_EQ(WriteComponentResource(read.get()), first);

      // The cube lets go of the source before it is freed, so the next case starts with a cube
      // that has no source.
      Cube->SetMaterialSource(nullptr);
      Free(source);
    }
}

}  // namespace
}  // namespace quorvel
