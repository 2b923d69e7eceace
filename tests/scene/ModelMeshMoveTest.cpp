// A mesh a model built from its definition stays in that model: a form rebuilds each model
// from its own definition, so a move under another model would be undone by reading the form.
// The move is refused with a message that says why; moves inside the model, out of all models
// and of meshes built by hand are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/scene/Group.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"

namespace quorvel {
namespace {

TModelDef* NewModelDef(const std::string& AId, const std::vector<std::string>& AMeshes) {
  auto* def = New<TModelDef>(nullptr, nullptr);
  def->SetId(AId);
  for (const std::string& id : AMeshes) {
    auto* mesh = New<TMeshDef>(def);
    mesh->SetId(id);
    def->AddChild(mesh);
  }
  return def;
}

TEST(ModelMeshMove, ABuiltMeshRefusesToMoveUnderAnotherModel) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  auto* a = New<TQuorvelModel>(form.get());
  a->SetName("ModelA");
  a->LoadFromOwnedDefinition(NewModelDef("A", {"Hull", "Tail"}));
  auto* b = New<TQuorvelModel>(form.get());
  b->SetName("ModelB");
  b->LoadFromOwnedDefinition(NewModelDef("B", {"Dock"}));
  ASSERT_EQ(a->GetMeshes().size(), 2u);
  ASSERT_EQ(b->GetMeshes().size(), 1u);
  TQuorvelMesh* hull = a->GetMeshes()[0];
  TQuorvelMesh* tail = a->GetMeshes()[1];
  TQuorvelMesh* dock = b->GetMeshes()[0];

  for (TFwObject* into : {static_cast<TFwObject*>(b), static_cast<TFwObject*>(dock)}) {
    try {
      hull->SetParent(into);
      ADD_FAILURE() << "a mesh of model A moved under model B";
    } catch (const EInvalidOperation& e) {
      EXPECT_NE(std::string(e.what()).find("cannot move into model \"ModelB\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(hull->GetParent(), a);
    EXPECT_EQ(hull->GetModel(), a);
  }

  // Within its model the mesh moves, and a mesh made by hand goes anywhere.
  tail->SetParent(hull);
  EXPECT_EQ(tail->GetParent(), hull);
  tail->SetParent(a);
  auto* own = New<TQuorvelMesh>(form.get());
  own->SetParent(a);
  own->SetParent(b);
  EXPECT_EQ(own->GetParent(), b);
  // Out of every model (a group outside them) it goes too.
  auto* group = New<TQuorvelGroup>(form.get());
  hull->SetParent(group);
  EXPECT_EQ(hull->GetParent(), group);
  hull->SetParent(a);
}

}  // namespace
}  // namespace quorvel
