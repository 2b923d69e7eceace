#pragma once
// The keep road as the README gives it, for tests that edit a model and keep the edits: each
// material source into its mesh's material definition, each mesh into its definition, the
// model into its own, then the definition embedded again.
#include <functional>

#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Model.h"

namespace quorvel::testkit {

// Every mesh below AMesh, depth first.
inline void EachMesh(TQuorvelMesh* AMesh, const std::function<void(TQuorvelMesh*)>& AVisit) {
  for (TQuorvelMesh* m : AMesh->GetMeshes()) {
    AVisit(m);
    EachMesh(m, AVisit);
  }
}

// The material definition AMesh's node names, or null.
inline TMaterialDef* MaterialOf(TQuorvelMesh* AMesh) {
  TMeshDef* def = AMesh ? AMesh->GetMeshDef() : nullptr;
  return def && def->GetMaterial() ? def->GetMaterial()->GetReference() : nullptr;
}

inline void KeepByTheReadmeRoad(TQuorvelModel* AModel) {
  EachMesh(AModel, [](TQuorvelMesh* m) {
    auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
    if (TMaterialDef* material = MaterialOf(m); source && material) source->StoreToDefinition(material);
    if (m->GetDef()) m->StoreToDefinition(m->GetDef());
  });
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
}

}  // namespace quorvel::testkit
