// A level editor as a user writes one: two models in an asset package, a click on the floor
// places the next of them where it was given, a click on a placed model selects it, a drag
// moves it, a right click copies it, a middle click copies its first part out of it (the model then
// freed); a second view shows every placed object through a proxy.
// Input goes through the window system's queue while Application->Run() serves it. The level is
// written as a form, then read by a fresh process: the same objects, places and pixels, before
// the copy and after it. Each program runs in a process of its own with a watchdog; the child
// tests run only through their parent.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/math/Position3D.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace level_editor_test {

using testkit::FrameByHand;
using testkit::PixelsDiffering;
using testkit::PixelsLit;
using testkit::ReadFile;
using testkit::TStepsUntil;

constexpr float kCameraZ = -6;
const char* const kPalette[] = {"box.obj", "box_mat_with_spaces.obj"};

std::string ShareDir() { return testkit::SharedDir("QUORVEL_LEVEL_DIR"); }

TQuorvelViewport* AddViewport(TForm* AForm, const char* AName, float ALeft) {
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetName(AName);
  viewport->SetParent(AForm);
  viewport->SetAlign(TAlignLayout::None);
  viewport->SetBounds(ALeft, 0, 200, 200);
  viewport->SetColor(claBlack);
  viewport->SetDiagnosticsActive(true);
  return viewport;
}

// Where the ray through a viewport-local point meets the floor, the plane z = 0 the camera
// looks at.
TPoint3D OnFloor(TQuorvelViewport* AViewport, const TPointF& ALocal) {
  const TPoint3D far = AViewport->ScreenToWorld(ALocal);
  const float t = -kCameraZ / (far.Z - kCameraZ);
  return TPoint3D(far.X * t, far.Y * t, 0);
}

TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X, p.Y, p.Z)));
}

// The level's objects, a line each: name, class, the viewport it stands in, its place exactly.
std::string Objects(TForm* AForm) {
  std::vector<std::string> lines;
  for (TComponent* c : AForm->ComponentList()) {
    auto* object = dynamic_cast<TControl3D*>(c);
    const auto* parent = dynamic_cast<TComponent*>(object ? object->GetParent() : nullptr);
    // Models, proxies, and meshes standing in a viewport (a part copied out of its model).
    if (!object || !(dynamic_cast<TQuorvelModel*>(c) || dynamic_cast<TProxyObject*>(c) ||
                     (dynamic_cast<TQuorvelMesh*>(c) && dynamic_cast<const TQuorvelViewport*>(parent))))
      continue;
    char place[96];
    std::snprintf(place, sizeof place, "%a %a %a", double(object->GetPosition()->GetX()),
                  double(object->GetPosition()->GetY()), double(object->GetPosition()->GetZ()));
    std::ostringstream line;
    line << object->GetName() << " " << object->ClassName() << " in " << (parent ? parent->GetName() : "-") << " at "
         << place;
    if (auto* proxy = dynamic_cast<TProxyObject*>(c))
      line << " shows " << (proxy->GetSourceObject() ? proxy->GetSourceObject()->GetName() : "nothing");
    lines.push_back(line.str() + "\n");
  }
  // A form read back owns its objects in the order of the tree it wrote.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

void WriteFile(const std::string& APath, const std::vector<uint8_t>& AData) {
  std::ofstream(APath, std::ios::binary)
      .write(reinterpret_cast<const char*>(AData.data()), std::streamsize(AData.size()));
}

// The editor: what the handlers do, and what they did.
struct TEditor {
  TForm* Form = nullptr;
  TQuorvelViewport* View = nullptr;
  TQuorvelViewport* Second = nullptr;
  TQuorvelAssetsManager* Assets = nullptr;
  std::vector<TQuorvelModel*> Placed;
  std::vector<TQuorvelMesh*> Parts;  // parts copied out of placed models
  TQuorvelModel* Selected = nullptr;
  bool Dragging = false;
  int Copies = 0;
  int Misses = 0;  // presses the floor took while a model was under the mouse

  TProxyObject* Show(TControl3D* AModel) {
    auto* proxy = New<TProxyObject>(Form);
    proxy->SetName("Proxy" + AModel->GetName());
    proxy->SetParent(Second);
    proxy->SetSourceObject(AModel);
    proxy->GetPosition()->SetPoint(AModel->GetPosition()->GetPoint());
    // The proxy's whole place stands for its source's, its turn too.
    proxy->GetRotationAngle()->SetPoint(AModel->GetRotationAngle()->GetPoint());
    return proxy;
  }
  TProxyObject* ProxyOf(TQuorvelModel* AModel) const {
    return dynamic_cast<TProxyObject*>(Form->FindComponent("Proxy" + AModel->GetName()));
  }
  void MoveTo(TQuorvelModel* AModel, const TPoint3D& AAt) {
    AModel->GetPosition()->SetPoint(AAt);
    ProxyOf(AModel)->GetPosition()->SetPoint(AAt);
  }

  void Wire(TQuorvelModel* AModel) {
    AModel->SetHitTest(true);
    AModel->OnMouseDown = [this, AModel](TObject*, TMouseButton AButton, TShiftState, float, float, TVector3D,
                                         TVector3D) {
      Selected = AModel;
      if (AButton == TMouseButton::mbRight) {
        Copy(AModel);
        return;
      }
      if (AButton == TMouseButton::mbMiddle) {
        CopyPart(AModel);
        return;
      }
      Dragging = true;
    };
    AModel->OnMouseMove = [this, AModel](TObject*, TShiftState, float X, float Y, TVector3D, TVector3D) {
      if (Dragging && Selected == AModel) MoveTo(AModel, OnFloor(View, {X, Y}));
    };
    AModel->OnMouseUp = [this, AModel](TObject*, TMouseButton, TShiftState, float X, float Y, TVector3D, TVector3D) {
      if (Dragging && Selected == AModel) MoveTo(AModel, OnFloor(View, {X, Y}));
      Dragging = false;
    };
  }

  void Place(const TPoint3D& AAt) {
    auto* model = New<TQuorvelModel>(Form);
    model->SetName("Placed" + std::to_string(Placed.size() + 1));
    model->SetParent(View);
    model->GetPosition()->SetPoint(AAt);
    model->GetRotationAngle()->SetPoint({30, 40, 0});
    model->SetAssetsManager(Assets);
    model->SetPackageName("level");
    model->SetSource(kPalette[Placed.size() % 2]);
    Wire(model);
    Show(model);
    Placed.push_back(model);
  }

  // The level as it stands written as ADir/AName.form, with its objects and both views' frames
  // drawn by hand; the frame timer draws again afterwards.
  void Save(const std::string& ADir, const std::string& AName, size_t AObjects) {
    const std::vector<uint8_t> view = FrameByHand(View);
    const std::vector<uint8_t> second = FrameByHand(Second);
    for (TQuorvelViewport* v : {View, Second}) {
      v->SetManualRendering(false);
      v->SetUseFixedFrameRate(true);
    }
    ASSERT_EQ(view.size(), size_t(200) * 200 * 4);
    EXPECT_GT(PixelsLit(view), int(AObjects) * 500) << AName << ": every model draws";
    // The second view shows what the first shows, through its proxies: the same picture.
    EXPECT_EQ(PixelsDiffering(second, std::string(view.begin(), view.end())), 0) << AName;
    std::ofstream(ADir + "/" + AName + ".form", std::ios::binary) << WriteComponentResource(Form);
    std::ofstream(ADir + "/" + AName + ".objects", std::ios::binary) << Objects(Form);
    WriteFile(ADir + "/" + AName + ".view", view);
    WriteFile(ADir + "/" + AName + ".second", second);
  }

  // The model's first part copied out of it, below the model.
  void CopyPart(TQuorvelModel* AModel) {
    TQuorvelMesh* part = AModel;
    while (part == AModel || (part && !part->GetDef())) part = part->GetMeshes().empty() ? nullptr : part->GetMeshes().front();
    ASSERT_NE(part, nullptr);
    auto* copy = dynamic_cast<TQuorvelMesh*>(part->Duplicate(Form));
    ASSERT_NE(copy, nullptr);
    copy->SetName("Part" + std::to_string(Parts.size() + 1));
    copy->SetParent(View);
    TPoint3D at = AModel->GetPosition()->GetPoint();
    at.Y -= 1.2f;
    copy->GetPosition()->SetPoint(at);
    copy->GetRotationAngle()->SetPoint(AModel->GetRotationAngle()->GetPoint());
    Show(copy);
    Parts.push_back(copy);
  }

  void Copy(TQuorvelModel* AModel) {
    auto* copy = dynamic_cast<TQuorvelModel*>(AModel->Duplicate(Form));
    ASSERT_NE(copy, nullptr);
    copy->SetName("Copy" + std::to_string(++Copies));
    copy->SetParent(View);
    TPoint3D at = AModel->GetPosition()->GetPoint();
    at.Y += 1.2f;
    copy->GetPosition()->SetPoint(at);
    Wire(copy);
    Show(copy);
    Placed.push_back(copy);
  }
};

// Form-local points of the first view (it stands at the form's left edge).
const TPointF kFirstAt(50, 130), kSecondAt(150, 130), kDropAt(60, 70);

// The first process: builds the editor, is used through the mouse, writes the level and its
// frames.
TEST(LevelEditorChild, DISABLED_PlacesSelectsDragsCopiesAndWritesALevel) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Level");
  form->SetClientWidth(400);
  form->SetClientHeight(200);
  TEditor editor;
  editor.Form = form;
  editor.View = AddViewport(form, "View", 0);
  editor.Second = AddViewport(form, "Second", 200);
  for (TQuorvelViewport* viewport : {editor.View, editor.Second}) {
    const testkit::TCameraAndLight looking = testkit::AddCameraAndLight(form, viewport, {0, 0, kCameraZ}, {2, -3, -4});
    looking.Camera->SetName(viewport->GetName() + "Camera");
    looking.Light->SetName(viewport->GetName() + "Light");
  }

  // The palette: a package beside the level holding the models the clicks place.
  editor.Assets = New<TQuorvelAssetsManager>(form);
  editor.Assets->SetName("Assets");
  TQuorvelAssetsPackage* package = editor.Assets->AddEmptyPackage("level");
  package->SetFilename(dir + "/level.zip");
  for (const char* name : kPalette) {
    std::filesystem::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/" + name, dir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NE(package->AddAssetFromFile(dir + "/" + name), nullptr) << name;
  }
  std::filesystem::copy_file(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box_spaces.mtl", dir + "/box_spaces.mtl",
                             std::filesystem::copy_options::overwrite_existing);

  editor.View->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float X, float Y) {
    if (editor.Dragging) ++editor.Misses;
    editor.Place(OnFloor(editor.View, {X, Y}));
  };

  auto near = [](const TPointF& A, const TPointF& B) { return std::hypot(A.X - B.X, A.Y - B.Y) < 2.5f; };
  auto placed = [&](size_t n) { return [&editor, n] { return editor.Placed.size() >= n; }; };
  TQuorvelModel* first = nullptr;
  std::vector<TStepsUntil::TStep> steps = {
      {[&] { return editor.View->GetDiagnostics().TotalFrames >= 3; },
       [&] { testkit::ClickAt(form, kFirstAt); }},
      {placed(1), [&] { testkit::ClickAt(form, kSecondAt); }},
      {placed(2),
       [&] {
         first = editor.Placed[0];
         EXPECT_TRUE(near(OnForm(editor.View, first), kFirstAt)) << "placed where clicked";
         testkit::MoveTo(form, OnForm(editor.View, editor.Placed[1]));
         testkit::ClickAt(form, OnForm(editor.View, editor.Placed[1]));
       }},
      {[&] { return editor.Selected != nullptr; },
       [&] {
         EXPECT_EQ(editor.Selected, editor.Placed[1]) << "a click on a model selects it";
         EXPECT_EQ(editor.Placed.size(), 2u) << "a click on a model placed another";
         testkit::DragOn(form, OnForm(editor.View, first), kDropAt, SDL_BUTTON_LEFT);
       }},
      {[&] { return editor.Selected == first && !editor.Dragging; },
       [&] {
         EXPECT_TRUE(near(OnForm(editor.View, first), kDropAt))
             << "dragged to " << OnForm(editor.View, first).X << "," << OnForm(editor.View, first).Y;
         editor.Save(dir, "level", 2);
         const TPointF at = OnForm(editor.View, first);
         testkit::DragOn(form, at, at, SDL_BUTTON_RIGHT, 1);
       }},
      {placed(3),
       [&] {
         EXPECT_EQ(editor.Placed.size(), 3u);
         const TPointF at = OnForm(editor.View, editor.Placed[1]);
         testkit::DragOn(form, at, at, SDL_BUTTON_MIDDLE, 1);
       }},
      {[&] { return !editor.Parts.empty(); },
       [&] {
         EXPECT_EQ(editor.Placed.size(), 3u) << "a middle click copies a part, no model";
         EXPECT_EQ(editor.Misses, 0);
         // The model the part came from goes: the copy draws on, and the level keeps it.
         TQuorvelModel* from = editor.Placed[1];
         Free(editor.ProxyOf(from));
         Free(from);
         editor.Placed.erase(editor.Placed.begin() + 1);
         Application->Terminate();
       }},
  };
  TStepsUntil run(std::move(steps), 20000);
  Application->Run();
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(messages, "");
  ASSERT_EQ(editor.Placed.size(), 2u);
  EXPECT_EQ(editor.Placed[1]->GetName(), "Copy1");
  ASSERT_EQ(editor.Parts.size(), 1u);
  EXPECT_NE(Objects(form).find("Part1 TQuorvelMesh in View"), std::string::npos) << Objects(form);

  editor.Save(dir, "copied", 3);
  // The fresh process has the level and its package only.
  for (const char* name : kPalette) std::filesystem::remove(dir + "/" + name);
  std::filesystem::remove(dir + "/box_spaces.mtl");
  TApplication::Finalize();
}

// The second process: reads the level, with and without the copy, and draws both views as the
// first process drew them.
TEST(LevelEditorChild, DISABLED_ReadsTheLevelAndDrawsItAgain) {
  const std::string dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();
  for (const char* name : {"level", "copied"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const std::string text = ReadFile(path + ".form");
    ASSERT_FALSE(text.empty());
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentResource(form, text);
    auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
    auto* second = dynamic_cast<TQuorvelViewport*>(form->FindComponent("Second"));
    ASSERT_TRUE(view && second);
    form->Show();
    EXPECT_EQ(Objects(form), ReadFile(path + ".objects"));
    EXPECT_EQ(PixelsDiffering(FrameByHand(view), ReadFile(path + ".view")), 0);
    EXPECT_EQ(PixelsDiffering(FrameByHand(second), ReadFile(path + ".second")), 0);
    Free(form);
  }
  EXPECT_EQ(messages, "");
  TApplication::Finalize();
}

void RunChild(const std::string& ADir, const std::string& AChild) {
  testkit::ExpectChildPasses("LevelEditorChild", AChild, 120, "QUORVEL_LEVEL_DIR='" + ADir + "'");
}

TEST(LevelEditor, ALevelBuiltWithTheMouseIsReadAgainInAFreshProcess) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-level-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  RunChild(dir.string(), "PlacesSelectsDragsCopiesAndWritesALevel");
  if (!HasFailure()) RunChild(dir.string(), "ReadsTheLevelAndDrawsItAgain");
  std::filesystem::remove_all(dir);
}

}  // namespace level_editor_test
}  // namespace quorvel
