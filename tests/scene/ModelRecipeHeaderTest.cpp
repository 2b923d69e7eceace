// The keep road as lib/scene/Model.h shows it, written by a program that includes that header
// and nothing else: the recipe compiles as it stands.
#include "lib/scene/Model.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace model_recipe_header {
namespace {

void KeepEdits(TQuorvelModel* model, TQuorvelMesh* mesh, TQuorvelDefaultMaterialSource* source) {
  source->StoreToDefinition(mesh->GetMeshDef()->GetMaterial()->GetReference());
  mesh->StoreToDefinition(mesh->GetDef());
  model->StoreToDefinition(model->GetModelDef());
  model->UpdateBinaryData();
}

TEST(ModelRecipeHeader, TheKeepRoadCompilesWithModelHAlone) {
  void (*recipe)(TQuorvelModel*, TQuorvelMesh*, TQuorvelDefaultMaterialSource*) = &KeepEdits;
  EXPECT_NE(recipe, nullptr);
}

}  // namespace
}  // namespace model_recipe_header
}  // namespace quorvel
