// The layered material's own pass (zero colour and alpha, position and depth), its shader
// names, and its layer collection. The layer passes themselves are drawn by the context
// (tests/context/DrawTest.cpp).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/rtl/Finally.h"
#include "lib/context/ContextShader.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/materials/MaterialLayered.h"
#include "lib/scene/Cube.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

class LayeredMaterial : public quorvel::testkit::TSharedGLTest {
protected:
  void SetUp() override {
    TSharedGLTest::SetUp();
    // When the base set-up failed fatally the test body does not run, so the layered source is not
    // created.
    if (HasFatalFailure()) return;
    Layered.reset(New<TQuorvelLayeredMaterialSource>(nullptr));
  }
  void TearDown() override {
    // The source is freed before the base tear-down, while the shared context is still in place,
    // and glUseProgram(0) unbinds any program a test left current.
    Layered.reset();
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }
  // The static_cast takes the source's material to be a TQuorvelLayeredMaterial; every test here
  // relies on that.
  TQuorvelLayeredMaterial* Material() const { return static_cast<TQuorvelLayeredMaterial*>(Layered->GetMaterial()); }

  TOwned<TQuorvelLayeredMaterialSource> Layered;
};

// Each material's shader names hold its own address in decimal, so two materials never share a
// name, and freeing the source unregisters both names.
TEST_F(LayeredMaterial, EachMaterialRegistersItsOwnPairOfNamesAndTakesThemAlong) {
  TOwned<TQuorvelLayeredMaterialSource> other(New<TQuorvelLayeredMaterialSource>(nullptr));
  TQuorvelLayeredMaterial* a = Material();
  auto* b = static_cast<TQuorvelLayeredMaterial*>(other->GetMaterial());
  // The pointer value is printed in decimal to match the text the names are built from; at address
  // 4096 the names would be "Layered-4096.fvs" and "Layered-4096.fps".
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(a));
  ASSERT_NE(a->GetVertexShader(), nullptr);
  EXPECT_EQ(a->GetVertexShader()->GetName(), "Layered-" + address + ".fvs");
  EXPECT_EQ(a->GetPixelShader()->GetName(), "Layered-" + address + ".fps");
  EXPECT_NE(a->GetVertexShader()->GetName(), b->GetVertexShader()->GetName());
  EXPECT_EQ(a->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection), "MVPMatrix");
  EXPECT_EQ(a->GetSource(), Layered.get());
  // The names are copied into strings before other is reset, because b is freed along with its
  // source.
  const std::string vsName = b->GetVertexShader()->GetName(), psName = b->GetPixelShader()->GetName();
  other.reset();
  EXPECT_EQ(TShaderManager::FindShader(vsName), nullptr);
  EXPECT_EQ(TShaderManager::FindShader(psName), nullptr);
  // Only the start of the vertex text is checked: the version line followed by CRLF line ends.
  EXPECT_EQ(TQuorvelLayeredMaterial::VertexShaderText().substr(0, 18), "#version 430\r\n\r\n\r\n");
}

// The base pass on a frame buffer with the renderer's first outputs: zero albedo and alpha,
// the clip position and the window depth; nothing else is written.
TEST_F(LayeredMaterial, TheBasePassWritesZeroColourAndAlphaThePositionAndTheDepth) {
  // Attachment 0 takes the colour, attachment 1 the single-channel alpha, and attachment 2 the
  // position with window depth in its fourth component.
  const GLenum formats[3] = {GL_RGBA32F, GL_R32F, GL_RGBA32F};
  GLuint fbo = 0, textures[3] = {};
  glGenFramebuffers(1, &fbo);
  glGenTextures(3, textures);
  auto cleanup = Finally([&] {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(3, textures);
    glDeleteFramebuffers(1, &fbo);
  });
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    // R32F needs GL_RED as its pixel format; a null data pointer allocates storage without filling
    // it.
    glTexImage2D(GL_TEXTURE_2D, 0, formats[i], 16, 16, 0, formats[i] == GL_R32F ? GL_RED : GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures[i], 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  const GLenum buffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
  // Without glDrawBuffers only attachment 0 would receive output; this routes fragment outputs 0
  // to 2 to attachments 0 to 2.
  glDrawBuffers(3, buffers);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  // Every attachment is cleared to 0.5, so untouched pixels can be told apart from the zeros the
  // pass writes.
  for (int i = 0; i < 3; ++i) glClearBufferfv(GL_COLOR, i, grey);

  // With the identity projection the quad's coordinates are already clip coordinates. Blending is
  // off so written values replace the grey instead of mixing with it, and the depth test is off
  // because the frame buffer has no depth attachment.
  Context->SetProjectionMatrix(TMatrix3D::Identity());
  Context->SetContextState(TContextState::csAlphaBlendOff);
  Context->SetContextState(TContextState::csZTestOff);
  // A quad over the left half, at clip depth 0.5.
  const float quad[4][3] = {{-1, -1, 0.5f}, {0, -1, 0.5f}, {0, 1, 0.5f}, {-1, 1, 0.5f}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  // Four vertices of three floats (stride 12 bytes), two triangles and six indices.
  Context->DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, TVertexDeclaration{{TVertexFormat::Vertex, 0}},
                          sizeof(quad[0]), 4, 2, 6, Material(), 1);
  EXPECT_EQ(Context->GetCurrentLayeredMaterial(), nullptr) << "cleared at the end of the draw";

  // Attachment 1 is read as GL_RED into px[0], and the other three components stay 0.
  auto read = [&](int AAttachment, int x, int y) {
    std::array<float, 4> px{};
    glReadBuffer(GL_COLOR_ATTACHMENT0 + AAttachment);
    glReadPixels(x, y, 1, 1, AAttachment == 1 ? GL_RED : GL_RGBA, GL_FLOAT, px.data());
    return px;
  };
  // On the 16-pixel target x = 3 gives clip x 3.5 / 8 - 1 = -0.5625, inside the left half, and y =
  // 12 gives 12.5 / 8 - 1 = 0.5625.
  const int x = 3, y = 12;  // pixel centre in clip space: (x + 0.5) / 8 - 1
  EXPECT_EQ(read(0, x, y), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(read(1, x, y)[0], 0.0f);
  const std::array<float, 4> position = read(2, x, y);
  EXPECT_NEAR(position[0], (x + 0.5) / 8 - 1, 1e-5);
  EXPECT_NEAR(position[1], (y + 0.5) / 8 - 1, 1e-5);
  EXPECT_NEAR(position[2], 0.5, 1e-6);
  // With the default depth range of 0 to 1, window depth is (z + 1) / 2 = (0.5 + 1) / 2 = 0.75.
  EXPECT_NEAR(position[3], 0.75, 1e-6) << "window depth of clip z 0.5";
  // Outside the quad every output keeps its clear value.
  EXPECT_EQ(read(0, 12, 12), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(read(2, 12, 12), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(LayeredMaterial, LayersAreNamedForgottenWhenFreedAndCopiedByReference) {
  TOwned<TColorMaterialSource> lime(New<TColorMaterialSource>(nullptr));
  TOwned<TColorMaterialSource> blue(New<TColorMaterialSource>(nullptr));
  EXPECT_EQ(Material()->GetMaterialsCount(), 0);
  // On an empty collection even index 0 gives null instead of failing.
  EXPECT_EQ(Material()->GetMaterialItem(nullptr, 0), nullptr);
  TQuorvelLayeredMaterialItem* first = Layered->AddLayer("Glow", lime.get());
  // An empty display name is accepted.
  Layered->AddLayer("", blue.get());
  ASSERT_EQ(Material()->GetMaterialsCount(), 2);
  EXPECT_EQ(first->GetDisplayName(), "Glow");
  EXPECT_EQ(Material()->GetMaterialItem(nullptr, 1)->GetMaterial(), blue.get());
  // Only indices 0 to count - 1 give items; both 2 and -1 give null.
  EXPECT_EQ(Material()->GetMaterialItem(nullptr, 2), nullptr) << "an index equal to the count";
  EXPECT_EQ(Material()->GetMaterialItem(nullptr, -1), nullptr);

  // A copy of the collection refers to the same sources, and hears of their removal too.
  TOwned<TQuorvelLayeredMaterialSource> copy(New<TQuorvelLayeredMaterialSource>(nullptr));
  // The copy receives its own items carrying the same display names and the same sources.
  copy->SetMaterials(Layered->GetMaterials());
  ASSERT_EQ(copy->GetMaterials()->GetCount(), 2);
  EXPECT_EQ(copy->GetMaterials()->Items(0)->GetDisplayName(), "Glow");
  EXPECT_EQ(copy->GetMaterials()->Items(0)->GetMaterial(), lime.get());

  // Freeing lime clears the source reference in both the original item and the copied one, but
  // neither item is removed.
  lime.reset();
  EXPECT_EQ(first->GetMaterial(), nullptr);
  EXPECT_EQ(Material()->GetMaterialsCount(), 2) << "the item stays";
  EXPECT_EQ(copy->GetMaterials()->Items(0)->GetMaterial(), nullptr);
  EXPECT_EQ(copy->GetMaterials()->Items(1)->GetMaterial(), blue.get());
}

// A form holding a layered source (on a mesh, with a layer of each kind and one left empty)
// reads back with its layers, named and pointing at the sources read with it, and writes the
// same text again.
TEST_F(LayeredMaterial, AFormGivesBackTheLayersItHeld) {
  // The root owns every component, so a single form writes all of them and the links between them.
  TOwned<TComponent> root(New<TComponent>(nullptr));
  root->SetName("Root");
  auto* base = New<TQuorvelBlinnMaterialSource>(root.get());
  base->SetName("Base");
  auto* tint = New<TColorMaterialSource>(root.get());
  tint->SetName("Tint");
  tint->SetColor(claLime);
  auto* layers = New<TQuorvelLayeredMaterialSource>(root.get());
  layers->SetName("Layers");
  layers->AddLayer("Paint", base);
  layers->AddLayer("Glow", tint);
  // A layer with no source must be written and read back with a null source.
  layers->AddLayer("Unused", nullptr);
  auto* cube = New<TQuorvelCube>(root.get());
  cube->SetName("Cube1");
  // The cube's link to the layered source must also come back pointing at the new copy.
  cube->SetMaterialSource(layers);
  const std::string written = WriteComponentResource(root.get());

  TOwned<TComponent> read(New<TComponent>(nullptr));
  try {
    // A read failure is reported with the exception's message, and FAIL ends the test there.
    ReadComponentResource(read.get(), written);
  } catch (const Exception& e) {
    FAIL() << e.Message();
  }
  auto* again = dynamic_cast<TQuorvelLayeredMaterialSource*>(read->FindComponent("Layers"));
  ASSERT_NE(again, nullptr);
  // The written text is printed on failure to show what was read.
  ASSERT_EQ(again->GetMaterials()->GetCount(), 3) << written;
  const struct {
    const char* Name;
    const char* Source;
  } expected[] = {{"Paint", "Base"}, {"Glow", "Tint"}, {"Unused", nullptr}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(again->GetMaterials()->Items(i)->GetDisplayName(), expected[i].Name);
    EXPECT_EQ(again->GetMaterials()->Items(i)->GetMaterial(),
              expected[i].Source ? read->FindComponent(expected[i].Source) : nullptr);
  }
  EXPECT_EQ(dynamic_cast<TQuorvelCube*>(read->FindComponent("Cube1"))->GetMaterialSource(), again);
  // Writing the read-back root must give exactly the same text.
  EXPECT_EQ(WriteComponentResource(read.get()), written);
  // The layer read back is watched like one set in code.
  Free(read->FindComponent("Tint"));
  EXPECT_EQ(again->GetMaterials()->Items(1)->GetMaterial(), nullptr);
}

// The item forgets its layer wherever it is when the layer goes: moved to another source's
// collection, in a collection no source owns, or with its source moved to another owner.
TEST_F(LayeredMaterial, ALayerFreedIsForgottenWhereverItsItemIsByThen) {
  // Each road puts the item in a different place before its layer is freed.
  enum TRoad { MovedToAnotherSource, InAFreeCollection, SourceMovedToAnotherOwner };
  for (TRoad road : {MovedToAnotherSource, InAFreeCollection, SourceMovedToAnotherOwner}) {
    SCOPED_TRACE(int(road));
    // Fresh owners are made on each pass, and they free source and other when the pass ends.
    TOwned<TComponent> ownerA(New<TComponent>(nullptr)), ownerB(New<TComponent>(nullptr));
    auto* source = New<TQuorvelLayeredMaterialSource>(ownerA.get());
    auto* other = New<TQuorvelLayeredMaterialSource>(ownerB.get());
    TOwned<TQuorvelLayeredMaterialCollection> loose(New<TQuorvelLayeredMaterialCollection>(nullptr));
    TOwned<TColorMaterialSource> layer(New<TColorMaterialSource>(nullptr));
    TQuorvelLayeredMaterialItem* item = nullptr;
    if (road == InAFreeCollection) {
      // The collection has no source, so the item is made directly and given its layer by
      // SetMaterial.
      item = loose->AddItem<TQuorvelLayeredMaterialItem>();
      item->SetMaterial(layer.get());
    } else {
      item = source->AddLayer("Glow", layer.get());
    }
    // SetCollection moves the item from source's collection into other's.
    if (road == MovedToAnotherSource) item->SetCollection(other->GetMaterials());
    if (road == SourceMovedToAnotherOwner) {
      // The source is moved from ownerA to ownerB while its item keeps the layer.
      ownerA->RemoveComponent(source);
      ownerB->InsertComponent(source);
    }
    ASSERT_EQ(item->GetMaterial(), layer.get());
    layer.reset();
    EXPECT_EQ(item->GetMaterial(), nullptr);
    if (road != InAFreeCollection) {
      // The holder is the source whose collection now holds the item: other after the move, source
      // otherwise. Its item at index 0 must be the one whose layer was cleared.
      TQuorvelLayeredMaterialSource* holder = road == MovedToAnotherSource ? other : source;
      auto* material = static_cast<TQuorvelLayeredMaterial*>(holder->GetMaterial());
      ASSERT_NE(material->GetMaterialItem(nullptr, 0), nullptr);
      EXPECT_EQ(material->GetMaterialItem(nullptr, 0)->GetMaterial(), nullptr);
    }
  }
}

}  // namespace
}  // namespace quorvel
