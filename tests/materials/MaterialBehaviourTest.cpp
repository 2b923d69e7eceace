// Material behaviours: the hooks and their order, the item's block, the collection's
// notifications, the source's attach operations and behaviour references in definitions, and
// a behaviour block that reaches the shader through a real draw.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/StringList.h"
#include "lib/context/ContextShader.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

using TSource = TQuorvelDefaultMaterialSource;

// Records every hook as "<name>:<hook>"; with data it adds one block "<name>Data" holding the
// vec4 "_<name>Tint" to each builder and hands over a copy of Tint.
class TTintBehaviour : public TQuorvelMaterialBehaviour {
  FW_CLASS(TTintBehaviour, TQuorvelMaterialBehaviour)

public:
  explicit TTintBehaviour(TComponent* AOwner) : TQuorvelMaterialBehaviour(AOwner) {}

  // Shared with the fixture, so hook records and the attached/detached events land in one ordered
  // sequence; left null, Record does nothing.
  std::vector<std::string>* Journal = nullptr;
  // When false, the register hook returns false and the create hook adds no block, so a test sees
  // only the order of the hooks.
  bool WithData = true;
  // Only seeds the block made at registration; Apply overwrites those bytes with Applied on every
  // apply, so Tint never reaches the drawn pixels.
  TVector3D Tint = TVector3D(0, 0, 1, 1);
  TVector3D Applied = TVector3D(0, 0, 0, 0);  // written into the block on every apply
  TMaterialBehaviourDef* GivenDef = nullptr;

  // For a behaviour named "Tint" this gives "TintData", the block name the program tests look up.
  std::string BlockName() const { return GetName() + "Data"; }
  void Record(const std::string& AWhat) {
    if (Journal) Journal->push_back(GetName() + ":" + AWhat);
  }
  // Allocates a block of one vector seeded with Tint and hands it out with its size, which the
  // register test expects to be 16 bytes. With WithData false it returns false and leaves the
  // outputs as they were.
  bool DoOnRegisterUniformBuffer(std::string& AName, void*& AUBO, int32_t& AUBOSize) override {
    Record("register");
    if (!WithData) return false;
    AName = BlockName();
    AUBO = new char[sizeof(TVector3D)];
    std::memcpy(AUBO, &Tint, sizeof(TVector3D));
    AUBOSize = sizeof(TVector3D);
    return true;
  }
  // Records first, then lets the base set AInitialized, so the apply test sees init once, right
  // after register.
  void DoOnInitializeUniformBuffer(TMaterial* AMaterial, bool& AInitialized) override {
    Record("init");
    TQuorvelMaterialBehaviour::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
  }
  // Any kind other than the vertex shader is recorded as "fs".
  static const char* Stage(TContextShaderKind AKind) { return AKind == TContextShaderKind::VertexShader ? "vs" : "fs"; }
  // Adds a UBO node to the builder's uniforms, keyed by this behaviour's reference id and named
  // <name>Data, declaring the vec4 _<name>Tint; for "Tint" that is _TintTint, the name the surface
  // snippets read.
  void DoOnCreateShader(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    Record(std::string("create ") + Stage(AKind));
    if (!WithData) return;
    auto* block = ABuilder->GetGlobals()->GetUniforms()->AddNew<TQuorvelGLSLUBO>(GetReferenceID());
    block->SetId(BlockName());
    block->AddDeclaration("_" + GetName() + "Tint", TQuorvelShaderNodeVariableType::stVec4);
  }
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind AKind) override {
    Record(std::string("update ") + Stage(AKind));
  }
  // Looks up the block by the same reference id the create hook used and deletes it; a negative
  // index, as when no block was added, is skipped.
  void DoOnRemoveShader(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    Record(std::string("remove ") + Stage(AKind));
    TQuorvelCompositeNode* uniforms = ABuilder->GetGlobals()->GetUniforms();
    const int32_t index = uniforms->IndexOfReference(NodeClassOf<TQuorvelGLSLUBO>(), GetReferenceID());
    if (index >= 0) uniforms->Delete(index);
  }
  // Copies Applied into the item's block only when the item holds a block of exactly one vector,
  // so an item registered without data is left untouched.
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem* AItem) override {
    Record("apply");
    if (AItem->GetUBO() && AItem->GetUBOSize() == sizeof(TVector3D))
      std::memcpy(AItem->GetUBO(), &Applied, sizeof(TVector3D));
  }
  // The base runs first, so a definition of the wrong type throws there, as the unique-id test
  // expects, before the cast is kept.
  void LoadFromDefinition(TCustomDef* ADef) override {
    TQuorvelMaterialBehaviour::LoadFromDefinition(ADef);
    FDef = static_cast<TMaterialBehaviourDef*>(ADef);
  }
};
FW_CLASS_IMPL(TTintBehaviour, "Tests.Materials")
FW_CLASS_NO_MEMBERS(TTintBehaviour)

class MaterialBehaviours : public quorvel::testkit::TSharedGLTest {
protected:
  // Stops when the shared GL setup failed. Each test gets a fresh owner component holding the
  // source named "Paint", whose name prefixes the item display names, and every behaviour made by
  // Make.
  void SetUp() override {
    TSharedGLTest::SetUp();
    if (HasFatalFailure()) return;
    Owner.reset(New<TComponent>(nullptr));
    Source = New<TSource>(Owner.get());
    Source->SetName("Paint");
  }
  // Freeing the owner first frees the source and behaviours while GL is still up; the program is
  // then unbound before the shared teardown.
  void TearDown() override {
    Owner.reset();
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }
  // Each behaviour is owned by Owner and writes into Journal. The attach and detach handlers also
  // keep the sender, which the replacing test expects to be the material itself.
  TTintBehaviour* Make(const std::string& AName) {
    auto* b = New<TTintBehaviour>(Owner.get());
    b->SetName(AName);
    b->Journal = &Journal;
    b->SetOnAttached(TNotifyEvent([this, b](TObject* s) {
      Journal.push_back(b->GetName() + ":attached");
      Senders.push_back(s);
    }));
    b->SetOnDetached(TNotifyEvent([this, b](TObject* s) {
      Journal.push_back(b->GetName() + ":detached");
      Senders.push_back(s);
    }));
    return b;
  }
  TQuorvelDefaultMaterial* Material() const { return Source->DefaultMaterial(); }
  // Counts rebuild requests: the material's change reaches the source's notifiers.
  int32_t WatchChanges() {
    return Source->AddChangeNotifier([this](TMaterialSource*) { Journal.push_back("rebuild"); });
  }

  TOwned<TComponent> Owner;
  TSource* Source = nullptr;
  std::vector<std::string> Journal;
  std::vector<TObject*> Senders;
};

// Both behaviours carry no data, so the journal holds only the order of hooks, events and
// rebuilds.
TEST_F(MaterialBehaviours, ReplacingRunsRemovalDetachCreationAttachAndOneRebuild) {
  TTintBehaviour* a = Make("A");
  TTintBehaviour* b = Make("B");
  a->WithData = b->WithData = false;
  auto* item = Source->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>();
  item->SetBehaviour(a);
  // Watching starts after the first SetBehaviour, and the clears drop the setup entries, so only
  // the replacement is recorded.
  WatchChanges();
  Journal.clear();
  Senders.clear();
  item->SetBehaviour(b);
  // The stage rebuild of the change asks every item's behaviour to update its nodes.
  const std::vector<std::string> expected = {"A:remove vs", "A:remove fs", "A:detached", "B:create vs",
                                             "B:create fs", "B:attached",  "B:update vs", "B:update fs",
                                             "rebuild"};
  EXPECT_EQ(Journal, expected);
  // Both events, A's detach and B's attach, are sent by the material, not by the item or the
  // source.
  EXPECT_EQ(Senders, (std::vector<TObject*>{Material(), Material()}));
  EXPECT_EQ(item->GetBehaviour(), b);
  // The rebuild only marks the shader program for update; the program itself is not rebuilt here.
  EXPECT_TRUE(Material()->GetUpdateShaderProgramPending());

  // The same behaviour again: no removal, creation and rebuild run again.
  Journal.clear();
  // Setting the behaviour the item already holds still runs creation and a rebuild.
  item->SetBehaviour(b);
  EXPECT_EQ(Journal.front(), "B:create vs");
  EXPECT_EQ(Journal.back(), "rebuild");

  // Nil: removal, detach, rebuild; no creation.
  Journal.clear();
  item->SetBehaviour(nullptr);
  const std::vector<std::string> cleared = {"B:remove vs", "B:remove fs", "B:detached", "rebuild"};
  EXPECT_EQ(Journal, cleared);
  EXPECT_EQ(item->GetBehaviour(), nullptr);
}

TEST_F(MaterialBehaviours, AnItemOutsideAMaterialsCollectionIgnoresSetBehaviour) {
  TTintBehaviour* a = Make("A");
  TOwned<TQuorvelMaterialBehaviourCollection> loose(New<TQuorvelMaterialBehaviourCollection>());  // no material
  auto* item = loose->AddItem<TQuorvelMaterialBehaviourItem>();
  item->SetBehaviour(a);
  // Without a material the item refuses the behaviour silently: no hooks run and no events fire,
  // as the empty journal confirms.
  EXPECT_EQ(item->GetBehaviour(), nullptr);
  TOwned<TQuorvelMaterialBehaviourItem> single(New<TQuorvelMaterialBehaviourItem>(nullptr));
  single->SetBehaviour(a);
  EXPECT_EQ(single->GetBehaviour(), nullptr);
  EXPECT_TRUE(Journal.empty());

  // A collection owned by a colour material belongs to no default material, so SetBehaviour throws
  // EInvalidCast and the item stays empty.
  TOwned<TColorMaterial> colour(New<TColorMaterial>());
  TOwned<TQuorvelMaterialBehaviourCollection> foreign(New<TQuorvelMaterialBehaviourCollection>(colour.get()));
  auto* other = foreign->AddItem<TQuorvelMaterialBehaviourItem>();
  EXPECT_THROW(other->SetBehaviour(a), EInvalidCast);
  EXPECT_EQ(other->GetBehaviour(), nullptr);
}

TEST_F(MaterialBehaviours, ApplyInitialisesOnceAndAFreedBehaviourIsForgottenWithoutHooks) {
  TTintBehaviour* a = Make("A");
  a->WithData = false;
  // With no data, the apply path below records only the hooks.
  Source->AttachMaterialBehaviour(a);
  TQuorvelMaterialBehaviourItem* item = Source->GetBehaviours()->Items(0);
  Journal.clear();
  // Two applies: register and init run only on the first, apply runs on each.
  Context->ApplyMaterial(Material());
  Context->ApplyMaterial(Material());
  const std::vector<std::string> expected = {"A:register", "A:init", "A:apply", "A:apply"};
  EXPECT_EQ(Journal, expected);
  EXPECT_TRUE(a->GetInitialized());

  Journal.clear();
  // Freeing the behaviour clears the item without running the remove hooks or firing the detach
  // event, since the journal stays empty.
  Free(a);
  EXPECT_EQ(item->GetBehaviour(), nullptr);
  EXPECT_TRUE(Journal.empty()) << Journal.front();
  Context->ApplyMaterial(Material());  // an item without behaviour does nothing
  EXPECT_TRUE(Journal.empty());
}

TEST_F(MaterialBehaviours, AMaterialWithoutSourceForgetsAFreedBehaviour) {
  // Nobody forwards the removal for a material made on its own: the collection must hear of
  // it, or the next apply calls into the freed behaviour.
  TOwned<TQuorvelDefaultMaterial> alone(New<TQuorvelDefaultMaterial>(nullptr));
  TTintBehaviour* a = Make("A");
  auto* item = alone->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>();
  item->SetBehaviour(a);
  Context->ApplyMaterial(alone.get());
  // ASSERT, because the checks after the free rely on this apply having reached the behaviour.
  ASSERT_EQ(Journal.back(), "A:apply");
  Journal.clear();
  Free(a);
  EXPECT_EQ(item->GetBehaviour(), nullptr);
  Context->ApplyMaterial(alone.get());
  EXPECT_TRUE(Journal.empty());
  // A behaviour that outlives the material leaves nothing behind to notify.
  TTintBehaviour* b = Make("B");
  alone->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>()->SetBehaviour(b);
  // The material goes first, then the behaviour; freeing b must not reach the collection of the
  // freed material.
  alone.reset();
  Free(b);
}

TEST_F(MaterialBehaviours, AttachNamesTheItemAndTwiceAddsOneDetachAndClearRemove) {
  TTintBehaviour* a = Make("Glow");
  TTintBehaviour* b = Make("Wave");
  a->WithData = b->WithData = false;
  Source->AttachMaterialBehaviour(a);
  // Attaching the same behaviour again adds no item, which keeps the count at 2.
  Source->AttachMaterialBehaviour(a);
  Source->AttachMaterialBehaviour(b);
  ASSERT_EQ(Source->GetBehaviours()->GetCount(), 2);
  // An item's display name joins the source name and the behaviour name with an underscore.
  EXPECT_EQ(Source->GetBehaviours()->Items(0)->GetDisplayName(), "Paint_Glow");
  EXPECT_EQ(Source->IndexOfMaterialBehaviour(b), 1);
  EXPECT_TRUE(Source->MaterialBehaviourAttached(a));
  Journal.clear();
  Source->DetachMaterialBehaviour(a);
  // Deleting an item that holds a behaviour detaches it first.
  EXPECT_EQ(Journal.front(), "Glow:remove vs");
  EXPECT_FALSE(Source->MaterialBehaviourAttached(a));
  // Removing the first item moves b from index 1 to 0.
  EXPECT_EQ(Source->IndexOfMaterialBehaviour(b), 0);
  Source->ClearMaterialsBehaviours();
  EXPECT_EQ(Source->GetBehaviours()->GetCount(), 0);
  // Clearing deletes the remaining item, and deleting detaches Wave as the last step.
  EXPECT_EQ(Journal.back(), "Wave:detached");
}

// A deleted item used to leave its freed block registered on the program, and the next apply
// uploaded it (AddressSanitizer: heap-use-after-free in the push).
TEST_F(MaterialBehaviours, ADeletedItemsBlockIsNeverPushedAgain) {
  // Tint carries data, so after the first apply the program has TintData at binding 1, after
  // ShaderData at 0.
  TTintBehaviour* a = Make("Tint");
  Source->AttachMaterialBehaviour(a);
  Context->ApplyMaterial(Material());
  TShaderProgram* program = TQuorvelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->IndexOfUniformBuffer("TintData"), 1);
  // Deleting the item must also drop its block from the program, so the second apply finds only
  // ShaderData.
  Source->GetBehaviours()->Delete(0);
  Context->ApplyMaterial(Material());
  program = TQuorvelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->IndexOfUniformBuffer("TintData"), -1);
  EXPECT_EQ(program->IndexOfUniformBuffer("ShaderData"), 0);
}

// Assigning a collection used to copy the references without the creation hooks: the GLSL had
// no block while the program was given one.
TEST_F(MaterialBehaviours, AssigningACollectionAttachesThroughTheHooks) {
  TTintBehaviour* a = Make("Tint");
  // Copies into a collection without material take the reference directly.
  TOwned<TQuorvelMaterialBehaviourCollection> loose(New<TQuorvelMaterialBehaviourCollection>());
  Source->AttachMaterialBehaviour(a);
  // The loose collection has no material, so Assign copies the reference and the display name
  // without running any hook.
  loose->Assign(Source->GetBehaviours());
  ASSERT_EQ(loose->GetCount(), 1);
  EXPECT_EQ(loose->Items(0)->GetBehaviour(), a);
  EXPECT_EQ(loose->Items(0)->GetDisplayName(), "Paint_Tint");
  // Once cleared, the generated fragment text no longer mentions TintData.
  Source->ClearMaterialsBehaviours();
  EXPECT_EQ(Material()->GetFragmentShaderNode()->ToString().find("TintData"), std::string::npos);

  Journal.clear();
  // Assigning into the material's collection goes through the create hooks, so the block returns
  // to the fragment text.
  Source->SetBehaviours(loose.get());
  EXPECT_EQ(Journal.front(), "Tint:create vs");
  ASSERT_EQ(Source->GetBehaviours()->GetCount(), 1);
  EXPECT_EQ(Source->GetBehaviours()->Items(0)->GetBehaviour(), a);
  EXPECT_NE(Material()->GetFragmentShaderNode()->ToString().find("TintData"), std::string::npos);
  // Assigning a source rather than an item to an item throws.
  EXPECT_THROW(Source->GetBehaviours()->Items(0)->Assign(Source), Exception);
}

TEST_F(MaterialBehaviours, ARegistrationThatReturnsFalseKeepsTheItemsBlock) {
  TTintBehaviour* a = Make("Tint");
  Source->AttachMaterialBehaviour(a);
  TQuorvelMaterialBehaviourItem* item = Source->GetBehaviours()->Items(0);
  // Called directly with a null last argument; this first call stores the 16-byte block from the
  // register hook.
  item->OnRegisterUniformBuffer(Material(), Context.get(), nullptr);
  void* block = item->GetUBO();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(item->GetUBOSize(), 16);
  a->WithData = false;
  // Now the hook returns false, and the item keeps its earlier block pointer rather than clearing
  // it.
  item->OnRegisterUniformBuffer(Material(), Context.get(), nullptr);
  EXPECT_EQ(item->GetUBO(), block);
}

TEST_F(MaterialBehaviours, UniqueIdsDifferAndTravelThroughDefinitions) {
  TTintBehaviour* a = Make("A");
  TTintBehaviour* b = Make("B");
  EXPECT_NE(a->GetUniqueID(), b->GetUniqueID());
  // 38 characters starting with '{': a braced GUID, 36 characters plus two braces.
  EXPECT_EQ(a->GetUniqueID().size(), 38u);
  EXPECT_EQ(a->GetUniqueID().front(), '{');
  TOwned<TMaterialBehaviourDef> def(New<TMaterialBehaviourDef>());
  // Storing writes a's id into the definition; loading it into b replaces b's own id with it.
  a->StoreToDefinition(def.get());
  b->LoadFromDefinition(def.get());
  EXPECT_EQ(b->GetUniqueID(), a->GetUniqueID());
  TOwned<TMaterialDef> notBehaviour(New<TMaterialDef>());
  EXPECT_THROW(a->StoreToDefinition(notBehaviour.get()), EInvalidCast);
  EXPECT_THROW(a->LoadFromDefinition(notBehaviour.get()), EInvalidCast);
  // The definition belongs to its model, which may go first.
  EXPECT_EQ(b->GetDef(), def.get());
  def.reset();
  // Freeing the definition leaves b with null rather than a dangling pointer.
  EXPECT_EQ(b->GetDef(), nullptr);
}

// Through a draw: the block takes binding 1, the surface snippet reads it, and what Apply
// writes into the item's block reaches the pixels.
TEST_F(MaterialBehaviours, ABehaviourBlockReachesTheFragmentShader) {
  TTintBehaviour* tint = Make("Tint");
  Source->AttachMaterialBehaviour(tint);
  TOwned<TStringList> snippet(New<TStringList>());
  // The snippet sets the base colour from _TintTint, the vec4 the create hook declares, so the
  // drawn colour is whatever Apply copied into the block.
  snippet->SetText("void SurfaceShader(inout TLocals DATA){\r\n  DATA.BaseColor = _TintTint;\r\n}");
  Source->SetSurfaceShader(snippet.get());
  // Blending and depth testing are off, and the projection is the identity, so the quad at z 0
  // covers clip space and writes the colour unchanged.
  Context->SetContextState(TContextState::csAlphaBlendOff);
  Context->SetContextState(TContextState::csZTestOff);
  Context->SetProjectionMatrix(TMatrix3D::Identity());
  struct TVertex {
    float X, Y, Z, NX, NY, NZ;
  };
  const TVertex quad[4] = {{-1, -1, 0, 0, 0, 1}, {1, -1, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {-1, 1, 0, 0, 0, 1}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  // Position at byte 0 and normal at byte 12 in each 24-byte vertex.
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}};
  // Two colours in turn show the block is rewritten on every draw, not only at registration; for
  // (1,0,1,1) the expected pixel is 255, 0, 255.
  for (const TVector3D& colour : {TVector3D(0, 1, 0, 1), TVector3D(1, 0, 1, 1)}) {
    tint->Applied = colour;
    glClear(GL_COLOR_BUFFER_BIT);
    Context->DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, declaration, sizeof(TVertex), 4, 2, 6,
                            Material(), 1);
    // Pixel (8, 8) lies inside the full-screen quad.
    const TRGBA8 px = Target->Pixel(8, 8);
    EXPECT_EQ(px.R, colour.X * 255);
    EXPECT_EQ(px.G, colour.Y * 255);
    EXPECT_EQ(px.B, colour.Z * 255);
  }
  TShaderProgram* program = TQuorvelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->IndexOfUniformBuffer("TintData"), 1);
}

// Two materials of equal text share one program: each draw takes the blocks of its own material
// and of its own behaviour, also after the other material is freed.
TEST_F(MaterialBehaviours, MaterialsSharingAProgramDrawWithTheirOwnBehaviourBlocks) {
  TOwned<TComponent> otherOwner(New<TComponent>(nullptr));
  TSource* other = New<TSource>(otherOwner.get());
  // The second behaviour is owned by the other owner, so freeing that owner frees its source and
  // behaviour together. Both are named "Tint", so the two materials generate the same shader text.
  TTintBehaviour* tints[2] = {Make("Tint"), New<TTintBehaviour>(otherOwner.get())};
  tints[1]->SetName("Tint");
  TSource* sources[2] = {Source, other};
  TOwned<TStringList> snippet(New<TStringList>());
  snippet->SetText("void SurfaceShader(inout TLocals DATA){\r\n  DATA.BaseColor = _TintTint;\r\n}");
  for (int i = 0; i < 2; ++i) {
    sources[i]->AttachMaterialBehaviour(tints[i]);
    sources[i]->SetSurfaceShader(snippet.get());
  }
  tints[0]->Applied = TVector3D(0, 1, 0, 1);
  tints[1]->Applied = TVector3D(1, 0, 1, 1);
  Context->SetContextState(TContextState::csAlphaBlendOff);
  Context->SetContextState(TContextState::csZTestOff);
  Context->SetProjectionMatrix(TMatrix3D::Identity());
  struct TVertex {
    float X, Y, Z, NX, NY, NZ;
  };
  const TVertex quad[4] = {{-1, -1, 0, 0, 0, 1}, {1, -1, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {-1, 1, 0, 0, 0, 1}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}};
  // Counted before any draw, so the check below shows that equal texts add only one cached
  // program.
  const int32_t programs = TShaderProgramCache::Count();
  const auto draw = [&](int AWhich) {
    glClear(GL_COLOR_BUFFER_BIT);
    Context->DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, declaration, sizeof(TVertex), 4, 2, 6,
                            sources[AWhich]->DefaultMaterial(), 1);
    const TRGBA8 px = Target->Pixel(8, 8);
    const TVector3D& colour = tints[AWhich]->Applied;
    // Exact comparison works because each component is 0 or 1, giving 0 or 255 in the pixel.
    return px.R == colour.X * 255 && px.G == colour.Y * 255 && px.B == colour.Z * 255;
  };
  // Alternating 0, 1, 0, 1 makes each draw switch material on the one shared program.
  for (int which : {0, 1, 0, 1}) EXPECT_TRUE(draw(which)) << which;
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);
  TShaderProgram* program = TQuorvelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  // ShaderData and TintData: the program keeps one set of blocks, and each apply fills them with
  // its own material's contents.
  EXPECT_EQ(program->UniformBufferCount(), 2) << "one set of blocks, taken by each apply";

  // The material drawn last is freed: the other takes the program's blocks again.
  otherOwner.reset();
  // Material 0 still draws its own green from the shared program after the other material's owner
  // is freed.
  EXPECT_TRUE(draw(0));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);
}

// ---- definitions ------------------------------------------------------------------------------

class BehaviourReferences : public MaterialBehaviours {
protected:
  // The source is parented under a model, so FindModel succeeds and loading can search that model
  // for behaviours.
  void SetUp() override {
    MaterialBehaviours::SetUp();
    if (HasFatalFailure()) return;
    Model = New<TQuorvelModel>(Owner.get());
    Source->SetParent(Model);
  }
  TQuorvelModel* Model = nullptr;
};

TEST_F(BehaviourReferences, StoredReferencesAreAppendedAndLoadingAttachesTheBehaviourFoundUnderTheModel) {
  TOwned<TModelDef> modelDef(New<TModelDef>());
  TMaterialBehaviourDef* behaviourDef = modelDef->AddNewMaterialBehaviour();
  auto* spin = New<TTintBehaviour>(Model);  // owned by the model: the search finds it
  spin->SetName("Spin");
  spin->WithData = false;
  // The behaviour takes the definition, so the reference stored later carries that definition's
  // id.
  spin->LoadFromDefinition(behaviourDef);
  Source->AttachMaterialBehaviour(spin);

  TOwned<TMaterialDef> def(New<TMaterialDef>());
  Source->StoreToDefinition(def.get());
  Source->StoreToDefinition(def.get());
  ASSERT_NE(def->GetBehaviourRefs(), nullptr);
  ASSERT_EQ(def->GetBehaviourRefs()->Count(), 2) << "references are appended on each store";
  TBehaviourRefDef* ref = (*def->GetBehaviourRefs())[0];
  EXPECT_EQ(ref->GetDisplayName(), "Paint_Spin");
  EXPECT_EQ(ref->GetId(), behaviourDef->GetId());
  // The stored reference points at the behaviour definition itself.
  EXPECT_EQ(ref->GetReference(), behaviourDef);

  // A second source under the model takes the behaviour from the references.
  auto* other = New<TSource>(Owner.get());
  other->SetName("Other");
  other->SetParent(Model);
  EXPECT_EQ(other->FindModel(), Model);
  ref->SetReference(nullptr);  // unresolved: logged, still attached when found
  TLogCapture log;
  // The cleared reference is logged with its id and display name, yet the behaviour is still found
  // under the model and attached.
  other->LoadFromDefinition(def.get());
  EXPECT_TRUE(other->MaterialBehaviourAttached(spin));
  EXPECT_EQ(other->GetBehaviours()->GetCount(), 1);
  EXPECT_TRUE(log.Contains("failed to find material behaviour reference \"" + behaviourDef->GetId() +
                           "\" (\"Paint_Spin\") on loading material from definition"));
}

TEST_F(BehaviourReferences, WithoutAModelReferencesAreIgnored) {
  TOwned<TModelDef> modelDef(New<TModelDef>());
  TMaterialBehaviourDef* behaviourDef = modelDef->AddNewMaterialBehaviour();
  TOwned<TMaterialDef> def(New<TMaterialDef>());
  def->AddMaterialBehaviourRef("Loose", behaviourDef);
  // A source with no owner has no model, so references are skipped without any log line.
  TOwned<TSource> loose(New<TSource>(nullptr));
  EXPECT_EQ(loose->FindModel(), nullptr);
  TLogCapture log;
  loose->LoadFromDefinition(def.get());
  EXPECT_EQ(loose->GetBehaviours()->GetCount(), 0);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace quorvel
