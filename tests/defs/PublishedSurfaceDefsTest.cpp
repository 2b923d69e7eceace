// The published surface of the model definitions and of the loaders and exporters: the light and
// camera definitions publish their settings with the values a new one has, every definition node
// publishes its owner, and the rest publish nothing (they are read from and written to model
// files, never to forms). No unit registers these classes: the table names them itself.
#include <gtest/gtest.h>

#include <string>

#include "framework/gui/Form.h"
#include "lib/defs/DefTypesAnimation.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesInterpolators.h"
#include "lib/defs/DefTypesJoints.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefTypesTexture.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/formats/Exporter.h"
#include "lib/formats/Loader.h"
#include "lib/formats/obj/OBJLoader.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/formats/q3m/Q3MLoader.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface_defs {

using testkit::TSurfaceTable;

TSurfaceTable Table() {
  TSurfaceTable t;
  t.Rows = {
      {"TCustomDef", {}, {}},
      {"TTransformDef", {"TCustomDef"}, {{"Owner", "nil"}}},
      {"TLightDef",
       {"TTransformDef"},
       {{"LightType", "Point"},
        {"Direction", nullptr},
        {"Diffuse", nullptr},
        {"Ambient", nullptr},
        {"Specular", nullptr},
        {"Intensity", "100"},
        {"ConstantAttenuation", "1"},
        {"LinearAttenuation", "0"},
        {"QuadraticAttenuation", "0"},
        {"ScatteringIntensity", "0.1"},
        {"ScatteringExposure", "0.0034"},
        {"ScatteringDecay", "1"},
        {"ScatteringDensity", "0.84"},
        {"SpotCutOff", "180"},
        {"SpotExponent", "0"},
        {"Model", "nil"}}},
      {"TCameraDef",
       {"TTransformDef"},
       {{"_Type", "PerspectiveCamera"},
        {"Target", ""},
        {"FOV", "45"},
        {"AspectRatio", "1.777778"},
        {"NearPlane", "1"},
        {"FarPlane", "1000"},
        {"Model", "nil"}}},
      {"TGroupDef", {"TTransformDef"}, {}},
      {"TSegmentDef", {"TTransformDef"}, {}},
      {"TModelDef", {"TMeshDef"}, {}},
      {"TCustomMeshDef", {"TTransformDef"}, {}},
      {"TMeshDef", {"TCustomMeshDef"}, {}},
      {"TVertexGroupDef", {"TMeshDef"}, {}},
      {"TArmatureDef", {"TTransformDef"}, {}},
      {"TJointDef", {"TTransformDef"}, {}},
      {"TControllerDef", {"TCustomDef"}, {}},
      {"TSkinDef", {"TTransformDef"}, {}},
      {"TMaterialDef", {"TCustomDef"}, {}},
      {"TTextureDef", {"TCustomDef"}, {}},
      {"TAnimationDef", {"TCustomDef"}, {}},
      {"TCustomInterpolatorDef", {"TCustomDef"}, {}},
      {"TQuorvelLoader", {}, {}},
      {"TQuorvelLoaderOBJ", {"TQuorvelLoader"}, {}},
      {"TQuorvelLoaderQ3M", {"TQuorvelLoader"}, {}},
      {"TQuorvelExporter", {}, {}},
      {"TQuorvelQ3MExporter", {"TQuorvelExporter"}, {}},
  };
  t.Covers = [](const TClass*) { return false; };
  t.Also = {TTransformDef::StaticClass(),   TLightDef::StaticClass(),       TCameraDef::StaticClass(),
            TGroupDef::StaticClass(),       TSegmentDef::StaticClass(),     TModelDef::StaticClass(),
            TMeshDef::StaticClass(),        TVertexGroupDef::StaticClass(), TArmatureDef::StaticClass(),
            TJointDef::StaticClass(),       TSkinDef::StaticClass(),        TMaterialDef::StaticClass(),
            TTextureDef::StaticClass(),     TAnimationDef::StaticClass(),   TQuorvelLoaderOBJ::StaticClass(),
            TQuorvelLoaderQ3M::StaticClass(), TQuorvelQ3MExporter::StaticClass()};
  // A definition without owner, as a loader makes the root of a model; loaders and exporters
  // are named only.
  t.Make = [](const TClass* AClass, TComponent*) -> TObject* {
    if (AClass != TLightDef::StaticClass() && AClass != TCameraDef::StaticClass() &&
        AClass != TTransformDef::StaticClass())
      return nullptr;
    return AClass->Create(nullptr);
  };
  return t;
}

TEST(PublishedSurfaceDefs, DefinitionsLoadersAndExportersPublishWhatTheirListsSay) {
  TOwned<TForm> form(New<TForm>(nullptr));
  const testkit::TSurfaceCount count = testkit::CheckSurface(Table(), form.get());
  EXPECT_GE(count.Classes, 17);
  EXPECT_GE(count.Values, 15);
}

}  // namespace published_surface_defs
}  // namespace quorvel
