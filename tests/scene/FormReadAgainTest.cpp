// A form's saved text read into the form that wrote it (a game's "load" on its running form):
// the components it holds are filled in, not made again, and keep their names, so the
// program's references and the form's fields still reach them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace form_read_again_test {

std::vector<std::string> Names(const TComponent* AOwner) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AOwner->GetComponentCount(); ++i) names.push_back(AOwner->GetComponents(i)->GetName());
  return names;
}

TEST(FormReadAgain, ComponentsKeepTheirNamesAndTakeTheSavedValues) {
  TOwned<TForm> form(New<TForm>(nullptr));
  form->SetName("GameForm");
  auto* view = New<TQuorvelViewport>(form.get());
  view->SetName("Viewport1");
  view->SetParent(form.get());
  std::vector<TControl3D*> objects;
  const struct {
    const TClass* Class;
    const char* Name;
  } kinds[] = {{TQuorvelCube::StaticClass(), "Cube1"},     {TQuorvelModel::StaticClass(), "Model1"},
               {TQuorvelLight::StaticClass(), "Light1"},   {TQuorvelCamera::StaticClass(), "Camera1"},
               {TDummy::StaticClass(), "Dummy1"}};
  for (const auto& kind : kinds) {
    auto* object = kind.Class->CreateAs<TControl3D>(form.get());
    object->SetName(kind.Name);
    object->SetParent(view);
    object->GetPosition()->SetPoint({1, 2, 3});
    objects.push_back(object);
  }
  const std::vector<std::string> names = Names(form.get());
  const std::string text = WriteComponentResource(form.get());
  for (TControl3D* object : objects) object->GetPosition()->SetPoint({7, 7, 7});

  ReadComponentResource(form.get(), text);
  EXPECT_EQ(Names(form.get()), names);
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(kinds[i].Name);
    EXPECT_EQ(form->FindComponent(kinds[i].Name), objects[i]) << "filled in, not made again";
    EXPECT_EQ(objects[i]->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
    EXPECT_EQ(objects[i]->GetParent(), view);
  }
  EXPECT_TRUE(WriteComponentResource(form.get()) == text) << "written again as it was";
}

}  // namespace form_read_again_test
}  // namespace quorvel
