// Instances a program gives a part its model built, kept by the README's road, come back with
// the form: the model, or a copy of it, drawn and picked at them as built is drawn and picked
// there once read, as a load of the model file written from the kept definition draws it. The
// model's own instances, given later, win over the part's there as they do as built. A part
// given the model it is in again stays a part of that model (its changes reach a form by that
// road only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/io/Stream.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/support/TestDataDir.h"

namespace quorvel {
namespace part_instances_form_test {

TQuorvelViewport* ViewOf(TComponent* AForm) { return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("View")); }

// What the viewport answers at points of a grid over the form.
std::vector<std::string> Picks(TComponent* AForm) {
  std::vector<std::string> out;
  for (float y = 2.5f; y < 24; y += 4)
    for (float x = 2.5f; x < 32; x += 4) {
      IControl* hit = ViewOf(AForm)->ObjectAtPoint({x, y});
      TFwObject* object = hit ? hit->GetObject() : nullptr;
      out.push_back(object ? object->GetName() : std::string("(none)"));
    }
  return out;
}

// A box model embedded in a form as a program loads it, taking the mouse.
TOwned<TForm> NewScene() {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("SceneForm");
  form->SetClientWidth(32);
  form->SetClientHeight(24);
  auto* view = New<TQuorvelViewport>(form.get());
  view->SetName("View");
  view->SetParent(form.get());
  view->SetAlign(TAlignLayout::Client);
  view->SetUseFixedFrameRate(false);
  view->SetManualRendering(true);
  auto* light = New<TQuorvelLight>(form.get());
  light->SetName("Light");
  light->SetParent(view);
  auto* model = New<TQuorvelModel>(form.get());
  model->SetName("Box");
  model->SetParent(view);
  model->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj");
  model->UpdateBinaryData();
  model->SetSourceValue("box.obj");
  model->SetHitTest(true);
  return form;
}

// The x of each place the model's part draws at besides its own.
std::vector<float> Places(TQuorvelModel* AModel) {
  std::vector<float> xs;
  if (AModel->GetMeshes().size() != 1) return {-1000};
  const std::vector<TMatrix3D>& cache = AModel->GetMeshes()[0]->GetInstances()->GetCachedInstances();
  for (size_t i = 1; i < cache.size(); ++i) xs.push_back(cache[i].Get(3, 0));
  return xs;
}

TQuorvelModel* Copied(TForm* AForm, TQuorvelModel* ASource) {
  auto* copy = dynamic_cast<TQuorvelModel*>(ASource->Duplicate(AForm));
  EXPECT_NE(copy, nullptr);
  if (!copy) return nullptr;
  copy->SetParent(ViewOf(AForm));
  Free(ASource);
  copy->SetName("Box");
  return copy;
}

TEST(PartInstancesForm, APartsKeptInstancesAreDrawnAndPickedThereOnceTheFormIsRead) {
  enum class TCopy { None, AfterKeep, BeforeKeep };
  struct TRow {
    const char* Name;
    bool GivenItsModelAgain;
    TCopy Copy;
    bool ModelInstanceLater;  // the model's own instance, given after the part's
  };
  const TRow rows[] = {
      {"the model", false, TCopy::None, false},
      {"the part given its model again first", true, TCopy::None, false},
      {"a copy of the model kept, the source freed", false, TCopy::AfterKeep, false},
      {"a copy kept, its source freed unkept", true, TCopy::BeforeKeep, false},
      {"the model's own instance given later", false, TCopy::None, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TForm> form = NewScene();
    auto* model = dynamic_cast<TQuorvelModel*>(form->FindComponent("Box"));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetMeshes().size(), 1u);
    const std::vector<std::string> loaded = Picks(form.get());
    TQuorvelMesh* part = model->GetMeshes()[0];
    if (row.GivenItsModelAgain) {
      model->AddObject(part);
      EXPECT_FALSE(part->GetStored()) << "still the model's part";
      EXPECT_EQ(part->Owner(), model);
    }
    part->AddInstanceItem("Twin")->GetPosition()->SetX(-0.75f);
    if (row.ModelInstanceLater) model->AddInstanceItem("Pair")->GetPosition()->SetX(1.0f);
    if (row.Copy == TCopy::BeforeKeep) model = Copied(form.get(), model);
    ASSERT_NE(model, nullptr);
    testkit::KeepByTheReadmeRoad(model);
    if (row.Copy == TCopy::AfterKeep) model = Copied(form.get(), model);
    ASSERT_NE(model, nullptr);
    const std::vector<float> places = Places(model);
    ASSERT_EQ(places, std::vector<float>{row.ModelInstanceLater ? 1.0f : -0.75f});
    const std::vector<std::string> built = Picks(form.get());
    ASSERT_NE(built, loaded) << "the instance is picked";

    TBytesStream file;
    TQuorvelQ3MExporter().SaveToStream(model->GetModelDef(), &file);
    file.SetPosition(0);
    TOwned<TQuorvelModel> fromFile(New<TQuorvelModel>(nullptr));
    fromFile->LoadFromStream(&file, "box.q3m");
    EXPECT_EQ(Places(fromFile.get()), places) << "the model file";

    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), WriteComponentResource(form.get()));
    auto* readModel = dynamic_cast<TQuorvelModel*>(read->FindComponent("Box"));
    ASSERT_NE(readModel, nullptr);
    EXPECT_EQ(Places(readModel), places) << "the form";
    EXPECT_EQ(Picks(read.get()), built);
  }
}

}  // namespace part_instances_form_test
}  // namespace quorvel
