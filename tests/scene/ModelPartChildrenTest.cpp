// What a program hangs on a part its model built (a lamp on a mesh, a sword in a hand) is
// written with the form, though the part is not: read back, here and in a fresh process that
// has only the form, it hangs on the same part of the rebuilt model, with its own values. A
// part gone when the form is read leaves the object under the model, and the log says so. A
// form without such objects is written as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Watched.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/scene/Model.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestDataDir.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_part_children_test {

namespace fs = std::filesystem;

struct TScene {
  TOwned<TForm> Form;
  TQuorvelViewport* View = nullptr;
  TQuorvelModel* Model = nullptr;
};

// A form, its viewport and a model "Robot" in it, not built yet.
void NewView(TScene& AScene) {
  AScene.Form.reset(New<TForm>(nullptr));
  AScene.Form->SetName("SceneForm");
  AScene.View = New<TQuorvelViewport>(AScene.Form.get());
  AScene.View->SetName("View");
  AScene.View->SetParent(AScene.Form.get());
  AScene.Model = New<TQuorvelModel>(AScene.Form.get());
  AScene.Model->SetName("Robot");
  AScene.Model->SetParent(AScene.View);
}

// A model of two.obj embedded in a form, as a program loads it.
void NewScene(TScene& AScene, const fs::path& AObj) {
  NewView(AScene);
  AScene.Model->LoadFromFile(AObj.string());
  AScene.Model->UpdateBinaryData();
  AScene.Model->SetSourceValue("two.obj");
}

fs::path TwoObj() { return fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "two.obj"; }

// A package "level" of two.obj in AFolder, in a manager of the scene's form.
TQuorvelAssetsManager* NewLevel(TScene& AScene, const fs::path& AFolder) {
  fs::copy_file(TwoObj(), AFolder / "two.obj");
  fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "two.mtl", AFolder / "two.mtl");
  auto* assets = New<TQuorvelAssetsManager>(AScene.Form.get());
  assets->SetName("Assets");
  TQuorvelAssetsPackage* package = assets->AddEmptyPackage("level");
  package->SetFilename((AFolder / "level.zip").string());
  package->AddAssetFromFile((AFolder / "two.obj").string());
  return assets;
}

// A part by the node it shows (the names a load gives depend on what else is loaded), anything
// else by its name.
std::string Label(const TFwObject* AObject) {
  auto* mesh = dynamic_cast<const TQuorvelMesh*>(AObject);
  return mesh && !AObject->GetStored() && mesh->GetDef() ? mesh->GetDef()->GetId() : AObject->GetName();
}

TFwObject* Part(TFwObject* AAbove, const std::string& AId) {
  for (TFwObject* child : AAbove->Children()) {
    if (!child->GetStored() && Label(child) == AId) return child;
    if (TFwObject* found = Part(child, AId)) return found;
  }
  return nullptr;
}

// APartsOnly: what the model built, without the objects hung on it.
std::string Tree(const TFwObject* AObject, bool APartsOnly = false) {
  std::string out;
  for (const TFwObject* child : AObject->Children())
    if (!APartsOnly || !child->GetStored()) out += Label(child) + "(" + Tree(child, APartsOnly) + ")";
  return out;
}

std::string Sorted(const std::string& ALines) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < ALines.size();) {
    const size_t end = ALines.find('\n', at);
    lines.push_back(ALines.substr(at, end - at + 1));
    at = end == std::string::npos ? ALines.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

template <class T>
T* Hang(TScene& AScene, TFwObject* AOn, const char* AName, const TPoint3D& AAt) {
  auto* object = New<T>(AScene.Form.get());
  object->SetName(AName);
  object->SetParent(AOn);
  object->GetPosition()->SetPoint(AAt);
  object->SetTagString(std::string(AName) + " tag");
  return object;
}

// Every stored object below AObject: what it hangs on, its class and its own values.
std::string Hung(const TFwObject* AObject) {
  std::string out;
  for (const TFwObject* child : AObject->Children()) {
    if (child->GetStored()) {
      const TPoint3D at = dynamic_cast<const TControl3D*>(child)->GetPosition()->GetPoint();
      char place[64];
      std::snprintf(place, sizeof place, "%g,%g,%g", double(at.X), double(at.Y), double(at.Z));
      out += Label(AObject) + " holds " + child->GetName() + ": " + child->ClassName() + " at " + place + " '" +
             child->GetTagString() + "'\n";
    }
    out += Hung(child);
  }
  return out;
}

TQuorvelModel* ModelOf(TForm* AForm) { return dynamic_cast<TQuorvelModel*>(AForm->FindComponent("Robot")); }

// A camera and a light to see the scene by, two.obj in the middle of the frame.
void LookAt(TScene& AScene) {
  AScene.Form->SetClientWidth(200);
  AScene.Form->SetClientHeight(150);
  testkit::AddCameraAndLight(AScene.Form.get(), AScene.View, {0, 0, -8}, {0, -3, -5});
}

// The pixels AObject draws in a frame of AView: those that change when it is hidden.
std::vector<size_t> PixelsOf(TQuorvelViewport* AView, TControl3D* AObject) {
  const std::vector<uint8_t> shown = testkit::FrameByHand(AView);
  AObject->SetVisible(false);
  const std::vector<uint8_t> hidden = testkit::FrameByHand(AView);
  AObject->SetVisible(true);
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < shown.size() && shown.size() == hidden.size(); i += 4)
    if (std::memcmp(&shown[i], &hidden[i], 4) != 0) at.push_back(i / 4);
  return at;
}

struct TRow {
  const char* Name;
  std::function<void(TScene&)> Edit;
  const char* Hung;
};

// two.obj builds "OBJ_1", "Red" below it and "Red_1" below that.
const TRow kRows[] = {
    {"a lamp on a part below a part",
     [](TScene& s) { Hang<TDummy>(s, Part(s.Model, "Red"), "Lamp", {0, 1, 0}); },
     "Red holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"},
    {"a sword in a hand on a part",
     [](TScene& s) {
       TDummy* hand = Hang<TDummy>(s, Part(s.Model, "OBJ_1"), "Hand", {0.5f, 0, 0});
       Hang<TQuorvelCube>(s, hand, "Sword", {0, 0.25f, 0});
     },
     "OBJ_1 holds Hand: TDummy at 0.5,0,0 'Hand tag'\nHand holds Sword: TQuorvelCube at 0,0.25,0 'Sword tag'\n"},
    {"objects on three parts and one on the model, in their order",
     [](TScene& s) {
       Hang<TDummy>(s, s.Model, "Base", {0, -1, 0});
       Hang<TDummy>(s, Part(s.Model, "Red_1"), "A", {1, 0, 0});
       Hang<TDummy>(s, Part(s.Model, "OBJ_1"), "B", {2, 0, 0});
       Hang<TDummy>(s, Part(s.Model, "OBJ_1"), "C", {3, 0, 0});
       Hang<TDummy>(s, Part(s.Model, "Red"), "D", {4, 0, 0});
     },
     "Red_1 holds A: TDummy at 1,0,0 'A tag'\nRed holds D: TDummy at 4,0,0 'D tag'\n"
     "OBJ_1 holds B: TDummy at 2,0,0 'B tag'\nOBJ_1 holds C: TDummy at 3,0,0 'C tag'\n"
     "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n"},
    {"a group and a cube made on a part taken out, the part put back",
     [](TScene& s) {
       TFwObject* red = Part(s.Model, "Red");
       red->SetParent(s.View);
       Hang<TQuorvelGroup>(s, red, "Group", {0, 0.5f, 0});
       Hang<TQuorvelCube>(s, red, "Cube", {0, 1.5f, 0});
       red->SetParent(s.Model);
     },
     "Red holds Group: TQuorvelGroup at 0,0.5,0 'Group tag'\nRed holds Cube: TQuorvelCube at 0,1.5,0 'Cube tag'\n"},
};

// Every cube hung below the model draws.
void ExpectCubesDraw(TFwObject* AAbove, TQuorvelViewport* AView) {
  for (TFwObject* child : AAbove->Children()) {
    if (auto* cube = dynamic_cast<TQuorvelCube*>(child)) {
      EXPECT_GT(PixelsOf(AView, cube).size(), 0u) << cube->GetName() << " draws";
    }
    ExpectCubesDraw(child, AView);
  }
}

TEST(ModelPartChildren, ObjectsHungOnPartsAreWrittenAndHangOnTheSamePartsWhenRead) {
  for (const TRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    TScene scene;
    NewScene(scene, TwoObj());
    ASSERT_EQ(Tree(scene.Model), "OBJ_1(Red(Red_1(())))");
    row.Edit(scene);
    ASSERT_EQ(Hung(scene.Model), row.Hung);
    LookAt(scene);
    ExpectCubesDraw(scene.Model, scene.View);
    const std::string text = WriteComponentResource(scene.Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), text);
    TQuorvelModel* model = ModelOf(read.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Hung(model), row.Hung);
    ExpectCubesDraw(model, dynamic_cast<TQuorvelViewport*>(read->FindComponent("View")));
    EXPECT_EQ(Tree(model), Tree(scene.Model));
    EXPECT_EQ(WriteComponentResource(read.get()), text) << "written again";
  }
}

TEST(ModelPartChildren, AFormWithNothingOnPartsIsWrittenAsBefore) {
  TScene scene;
  NewScene(scene, TwoObj());
  Hang<TDummy>(scene, scene.Model, "Base", {0, -1, 0});
  const std::string text = WriteComponentResource(scene.Form.get());
  EXPECT_EQ(text.find("PartChildren"), std::string::npos);
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), text);
  EXPECT_EQ(Hung(ModelOf(read.get())), "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n");
}

// A part the model no longer builds when the form is read (its source changed): the object
// stays under the model, and the log names it and the part.
TEST(ModelPartChildren, AnObjectWhosePartIsGoneStaysUnderTheModelAndTheLogSaysSo) {
  for (const char* gone : {"Gone", "OBJ_1.Gone", "Gone.Red"}) {
    SCOPED_TRACE(gone);
    TScene scene;
    NewScene(scene, TwoObj());
    Hang<TDummy>(scene, Part(scene.Model, "Red"), "Lamp", {0, 1, 0});
    std::string text = WriteComponentResource(scene.Form.get());
    const size_t at = text.find("PartChildren = (");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t from = text.find('\'', at) + 1;
    text.replace(from, text.find('\'', from) - from, gone);
    TLogCapture log;
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), text);
    EXPECT_EQ(Hung(ModelOf(read.get())), "Robot holds Lamp: TDummy at 0,1,0 'Lamp tag'\n");
    EXPECT_TRUE(log.Contains(std::string("part \"") + gone + "\" that Lamp hung on is not built"));
  }
}

// The same objects on the parts of a model read from a model file, and of one a package holds
// (whose parts are built later in a read, when the manager is read).
void ExpectObjectsOnPartsComeBack(bool APackaged) {
  const testkit::TTempFolder folder("quorvel-part-children-roads-");
  TScene scene;
  NewView(scene);
  if (APackaged) {
    scene.Model->SetAssetsManager(NewLevel(scene, folder.Path()));
    scene.Model->SetPackageName("level");
    scene.Model->SetSource("two.obj");
  } else {
    scene.Model->SetSource((fs::path(QUORVEL_TEST_DATA_DIR) / "q3m" / "two.q3m").string());
  }
  TFwObject* red = Part(scene.Model, "Red");
  ASSERT_NE(red, nullptr) << Tree(scene.Model);
  Hang<TQuorvelCube>(scene, Hang<TDummy>(scene, red, "Lamp", {0, 1, 0}), "Bulb", {0, 0.5f, 0});
  Hang<TQuorvelCube>(scene, scene.Model, "Base", {0, -1, 0});
  // A package's model builds after the objects under it are read: they stand before its parts.
  const std::string hung = Sorted(Hung(scene.Model));
  ASSERT_EQ(hung,
            "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRed holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"
            "Robot holds Base: TQuorvelCube at 0,-1,0 'Base tag'\n");
  LookAt(scene);
  const std::vector<uint8_t> frame = testkit::FrameByHand(scene.View);
  const std::string text = WriteComponentResource(scene.Form.get());
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), text);
  TQuorvelModel* model = ModelOf(read.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(Sorted(Hung(model)), hung);
  EXPECT_EQ(Tree(model, true), Tree(scene.Model, true));
  EXPECT_EQ(WriteComponentResource(read.get()), text) << "written again";
  auto* view = dynamic_cast<TQuorvelViewport*>(read->FindComponent("View"));
  EXPECT_EQ(testkit::PixelsDiffering(testkit::FrameByHand(view), frame), 0) << "the objects draw as they drew";
  for (const char* name : {"Bulb", "Base"})
    EXPECT_GT(PixelsOf(view, dynamic_cast<TControl3D*>(read->FindComponent(name))).size(), 0u) << name << " draws";
}

TEST(ModelPartChildren, ObjectsOnPartsOfAModelFileComeBack) { ExpectObjectsOnPartsComeBack(false); }

TEST(ModelPartChildren, ObjectsOnAPackagesModelAndItsPartsComeBack) { ExpectObjectsOnPartsComeBack(true); }

// A model built again while the program runs (a new source, the same one again, its package
// gone) keeps what the program hung on it and on its parts: an object whose part is built again
// goes back on it, one whose part is not stays under the model and the log says so.
TEST(ModelPartChildren, ARebuildKeepsWhatTheProgramHung) {
  const fs::path q3m = fs::path(QUORVEL_TEST_DATA_DIR) / "q3m" / "two.q3m";
  const fs::path box = fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "box.obj";
  struct TRebuild {
    const char* Name;
    std::function<void(TScene&)> Rebuild;
    const char* Hung;
    const char* Logged;
  };
  const TRebuild rebuilds[] = {
      {"a source with the same parts", [&](TScene& s) { s.Model->SetSource(q3m.string()); },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRed holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"
       "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n",
       nullptr},
      {"a source without that part", [&](TScene& s) { s.Model->SetSource(box.string()); },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRobot holds Base: TDummy at 0,-1,0 'Base tag'\n"
       "Robot holds Lamp: TDummy at 0,1,0 'Lamp tag'\n",
       "part \"OBJ_1.Red\" that Lamp hung on is not built"},
      {"no source", [&](TScene& s) { s.Model->SetSource(""); },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRobot holds Base: TDummy at 0,-1,0 'Base tag'\n"
       "Robot holds Lamp: TDummy at 0,1,0 'Lamp tag'\n",
       nullptr},
      {"a source without that part, then the first source again",
       [&](TScene& s) {
         s.Model->SetSource(box.string());
         s.Model->SetSource(q3m.string());
       },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRed holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"
       "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n",
       "part \"OBJ_1.Red\" that Lamp hung on is not built"},
      {"a source that cannot be read",
       [&](TScene& s) {
         try {
           s.Model->SetSource((fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "no-such-model.obj").string());
         } catch (const Exception&) {
         }
       },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRed holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"
       "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n",
       nullptr},
      {"no source, then the same parts again",
       [&](TScene& s) {
         s.Model->SetSource("");
         s.Model->SetSource(q3m.string());
       },
       "Lamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\nRed holds Lamp: TDummy at 0,1,0 'Lamp tag'\n"
       "Robot holds Base: TDummy at 0,-1,0 'Base tag'\n",
       nullptr},
  };
  for (const TRebuild& row : rebuilds) {
    SCOPED_TRACE(row.Name);
    TScene scene;
    NewScene(scene, TwoObj());
    const TWatched<TDummy> lamp = Hang<TDummy>(scene, Part(scene.Model, "Red"), "Lamp", {0, 1, 0});
    const TWatched<TQuorvelCube> bulb = Hang<TQuorvelCube>(scene, lamp.get(), "Bulb", {0, 0.5f, 0});
    const TWatched<TDummy> base = Hang<TDummy>(scene, scene.Model, "Base", {0, -1, 0});
    LookAt(scene);
    const std::vector<size_t> drawn = PixelsOf(scene.View, bulb.get());
    ASSERT_GT(drawn.size(), 0u);
    TLogCapture log;
    row.Rebuild(scene);
    ASSERT_TRUE(lamp && bulb && base) << "an object the program hung was freed";
    EXPECT_EQ(Sorted(Hung(scene.Model)), row.Hung);
    // Where it went back on its part it draws where it drew; elsewhere it draws all the same.
    if (std::string(row.Hung).find("Red holds Lamp") != std::string::npos) {
      EXPECT_EQ(PixelsOf(scene.View, bulb.get()), drawn);
    } else {
      EXPECT_GT(PixelsOf(scene.View, bulb.get()).size(), 0u) << "the bulb draws";
    }
    if (row.Logged) {
      EXPECT_TRUE(log.Contains(row.Logged));
    }
    // The form holds them as they hang now.
    TOwned<TForm> read(New<TForm>(nullptr));
    ReadComponentResource(read.get(), WriteComponentResource(scene.Form.get()));
    EXPECT_EQ(Sorted(Hung(ModelOf(read.get()))), row.Hung);
  }
}

// A copy (Duplicate) and a proxy of a model with a cube hung on one of its parts draw on as
// they drew when the model is built again (another file and back, the same file again), and
// so does the cube. A copy takes what the model owns: the cube is the form's, so the copy has
// none of its own.
TEST(ModelPartChildren, ACopyAndAProxyOfAModelDrawOnWhenTheModelIsBuiltAgain) {
  const fs::path box = fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "box.obj";
  const struct {
    const char* Name;
    std::function<void(TQuorvelModel*)> Rebuild;
  } rebuilds[] = {
      {"another file and back",
       [&](TQuorvelModel* m) {
         m->SetSource(box.string());
         m->SetSource(TwoObj().string());
       }},
      {"the same file again", [&](TQuorvelModel* m) { m->SetSource(TwoObj().string()); }},
  };
  for (const auto& row : rebuilds) {
    SCOPED_TRACE(row.Name);
    TScene scene;
    NewView(scene);
    scene.Form->SetClientWidth(240);
    scene.Form->SetClientHeight(120);
    testkit::AddCameraAndLight(scene.Form.get(), scene.View, {0, 0, -14}, {0, -3, -8});
    scene.Model->SetSource(TwoObj().string());
    scene.Model->GetPosition()->SetPoint({-4.5f, 0, 0});
    scene.Model->GetRotationAngle()->SetPoint({20, 30, 0});
    const TWatched<TQuorvelCube> bulb = Hang<TQuorvelCube>(scene, Part(scene.Model, "Red"), "Bulb", {0, 1.2f, 0});
    const TWatched<TQuorvelModel> copy(dynamic_cast<TQuorvelModel*>(scene.Model->Duplicate(scene.Form.get())));
    ASSERT_TRUE(copy);
    copy->SetParent(scene.View);
    copy->GetPosition()->SetPoint({0, 0, 0});
    const TWatched<TProxyObject> proxy(dynamic_cast<TProxyObject*>(scene.Model->Duplicate(scene.Form.get(), true)));
    ASSERT_TRUE(proxy);
    proxy->SetParent(scene.View);
    proxy->GetPosition()->SetPoint({4.5f, 0, 0});
    proxy->GetRotationAngle()->SetPoint({20, 30, 0});
    EXPECT_EQ(Hung(copy.get()), "") << "the copy copies no object hung on the model's parts";
    EXPECT_EQ(Tree(copy.get(), true), Tree(scene.Model, true));

    const std::vector<uint8_t> frame = testkit::FrameByHand(scene.View);
    const std::vector<size_t> bulbAt = PixelsOf(scene.View, bulb.get());
    const std::vector<size_t> copyAt = PixelsOf(scene.View, copy.get());
    const std::vector<size_t> proxyAt = PixelsOf(scene.View, proxy.get());
    ASSERT_GT(bulbAt.size(), 50u);
    ASSERT_GT(copyAt.size(), 500u);
    ASSERT_GT(proxyAt.size(), 500u);

    row.Rebuild(scene.Model);
    ASSERT_TRUE(bulb && copy && proxy);
    EXPECT_EQ(Hung(scene.Model), "Red holds Bulb: TQuorvelCube at 0,1.2,0 'Bulb tag'\n");
    EXPECT_EQ(proxy->GetSourceObject(), scene.Model);
    EXPECT_EQ(testkit::PixelsDiffering(testkit::FrameByHand(scene.View), frame), 0);
    EXPECT_EQ(PixelsOf(scene.View, bulb.get()), bulbAt) << "the hung cube";
    EXPECT_EQ(PixelsOf(scene.View, copy.get()), copyAt) << "the copy";
    EXPECT_EQ(PixelsOf(scene.View, proxy.get()), proxyAt) << "the proxy";
  }
}

// Two models of one package build their parts under names of their own ("Red", "Red_Copy1"), in
// the order they load: an object on the second's part, the first freed, hangs on the same part
// of the model read back, which builds first there.
TEST(ModelPartChildren, AnObjectOnAPartOfAPackagesSecondModelComesBack) {
  const testkit::TTempFolder folder("quorvel-part-children-second-");
  TScene scene;
  NewView(scene);
  TQuorvelAssetsManager* assets = NewLevel(scene, folder.Path());
  auto* first = New<TQuorvelModel>(scene.Form.get());
  first->SetParent(scene.View);
  for (TQuorvelModel* model : {first, scene.Model}) {
    model->SetAssetsManager(assets);
    model->SetPackageName("level");
    model->SetSource("two.obj");
  }
  TFwObject* red = Part(scene.Model, "Red");
  ASSERT_NE(red, nullptr);
  ASSERT_NE(red->GetName(), "Red") << "the second model names its parts apart";
  Hang<TDummy>(scene, red, "Lamp", {0, 1, 0});
  Free(first);
  const std::string text = WriteComponentResource(scene.Form.get());
  TLogCapture log;
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), text);
  TQuorvelModel* model = ModelOf(read.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(Part(model, "Red")->GetName(), "Red");
  EXPECT_EQ(Hung(model), "Red holds Lamp: TDummy at 0,1,0 'Lamp tag'\n");
  EXPECT_FALSE(log.Contains("is not built"));
}

// The model's package taken away (freed, the manager taken or freed, the package name
// emptied), then given again: the objects stay under the model meanwhile, go back on their
// part and draw there.
TEST(ModelPartChildren, ObjectsWaitUnderAModelWhosePackageIsGone) {
  struct TAway {
    const char* Name;
    std::function<void(TScene&, TQuorvelAssetsManager*&, const fs::path&)> TakeAway;
    std::function<void(TScene&, TQuorvelAssetsManager*&, const fs::path&)> GiveBack;
  };
  const TAway roads[] = {
      {"the package freed, another made",
       [](TScene&, TQuorvelAssetsManager*& m, const fs::path&) { Free(m->GetPackage("level")); },
       [](TScene& s, TQuorvelAssetsManager*& m, const fs::path& dir) {
         m->AddEmptyPackage("level")->AddAssetFromFile((dir / "two.obj").string());
         s.Model->SetSource("two.obj");
       }},
      {"the manager taken from the model",
       [](TScene& s, TQuorvelAssetsManager*&, const fs::path&) { s.Model->SetAssetsManager(nullptr); },
       // Without its manager a model forgets its package's name: both are given again.
       [](TScene& s, TQuorvelAssetsManager*& m, const fs::path&) {
         s.Model->SetAssetsManager(m);
         s.Model->SetPackageName("level");
         s.Model->SetSource("two.obj");
       }},
      {"the package name emptied", [](TScene& s, TQuorvelAssetsManager*&, const fs::path&) { s.Model->SetPackageName(""); },
       [](TScene& s, TQuorvelAssetsManager*&, const fs::path&) { s.Model->SetPackageName("level"); }},
      {"the manager freed, another made",
       [](TScene&, TQuorvelAssetsManager*& m, const fs::path&) {
         Free(m);
         m = nullptr;
       },
       [](TScene& s, TQuorvelAssetsManager*& m, const fs::path& dir) {
         m = New<TQuorvelAssetsManager>(s.Form.get());
         TQuorvelAssetsPackage* package = m->AddEmptyPackage("level");
         package->SetFilename((dir / "level2.zip").string());
         package->AddAssetFromFile((dir / "two.obj").string());
         s.Model->SetAssetsManager(m);
         s.Model->SetPackageName("level");
         s.Model->SetSource("two.obj");
       }},
  };
  for (const TAway& road : roads) {
    SCOPED_TRACE(road.Name);
    const testkit::TTempFolder folder("quorvel-part-children-package-");
    TScene scene;
    NewView(scene);
    TQuorvelAssetsManager* assets = NewLevel(scene, folder.Path());
    scene.Model->SetAssetsManager(assets);
    scene.Model->SetPackageName("level");
    scene.Model->SetSource("two.obj");
    const TWatched<TDummy> lamp = Hang<TDummy>(scene, Part(scene.Model, "Red"), "Lamp", {0, 1, 0});
    const TWatched<TQuorvelCube> bulb = Hang<TQuorvelCube>(scene, lamp.get(), "Bulb", {0, 0.5f, 0});
    LookAt(scene);
    const std::vector<size_t> drawn = PixelsOf(scene.View, bulb.get());
    ASSERT_GT(drawn.size(), 0u);
    ASSERT_EQ(Hung(scene.Model), "Red holds Lamp: TDummy at 0,1,0 'Lamp tag'\nLamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\n");
    road.TakeAway(scene, assets, folder.Path());
    ASSERT_TRUE(lamp && bulb);
    EXPECT_EQ(Tree(scene.Model, true), "");
    EXPECT_EQ(Hung(scene.Model), "Robot holds Lamp: TDummy at 0,1,0 'Lamp tag'\nLamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\n");
    EXPECT_GT(PixelsOf(scene.View, bulb.get()).size(), 0u) << "the bulb draws meanwhile";
    road.GiveBack(scene, assets, folder.Path());
    EXPECT_EQ(Hung(scene.Model), "Red holds Lamp: TDummy at 0,1,0 'Lamp tag'\nLamp holds Bulb: TQuorvelCube at 0,0.5,0 'Bulb tag'\n");
    EXPECT_EQ(PixelsOf(scene.View, bulb.get()), drawn);
  }
}

std::string ShareDir() { return testkit::SharedDir("QUORVEL_PART_CHILDREN_DIR"); }

// The fresh process: the form alone, the model's file gone.
TEST(ModelPartChildrenChild, DISABLED_ReadsTheFormAlone) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_FALSE(fs::exists(dir / "two.obj"));
  TOwned<TForm> read(New<TForm>(nullptr));
  ReadComponentResource(read.get(), testkit::ReadFile(dir / "form"));
  TQuorvelModel* model = ModelOf(read.get());
  ASSERT_NE(model, nullptr);
  // A package's model builds its parts after the objects under it are read: they stand before
  // its parts there, so only where each hangs is compared.
  if (fs::exists(dir / "hung")) {
    EXPECT_EQ(Hung(model), testkit::ReadFile(dir / "hung"));
    EXPECT_EQ(Tree(model), testkit::ReadFile(dir / "tree"));
  } else {
    EXPECT_EQ(Sorted(Hung(model)), testkit::ReadFile(dir / "hung-sorted"));
    EXPECT_EQ(Tree(model, true), testkit::ReadFile(dir / "parts"));
  }
  if (fs::exists(dir / "frame")) {
    const std::string frame = testkit::ReadFile(dir / "frame");
    auto* view = dynamic_cast<TQuorvelViewport*>(read->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(testkit::PixelsDiffering(testkit::FrameByHand(view), frame), 0);
  }
}

TEST(ModelPartChildren, ObjectsOnPartsReadBackInAFreshProcess) {
  const testkit::TTempFolder folder("quorvel-part-children-");
  const fs::path obj = folder.Path() / "two.obj";
  fs::copy_file(TwoObj(), obj);
  fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / "two.mtl", folder.Path() / "two.mtl");
  {
    TScene scene;
    NewScene(scene, obj);
    kRows[1].Edit(scene);
    kRows[3].Edit(scene);
    std::ofstream(folder.Path() / "form") << WriteComponentResource(scene.Form.get());
    std::ofstream(folder.Path() / "hung") << Hung(scene.Model);
    std::ofstream(folder.Path() / "tree") << Tree(scene.Model);
  }
  fs::remove(obj);
  fs::remove(folder.Path() / "two.mtl");
  testkit::ExpectChildPasses("ModelPartChildrenChild", "ReadsTheFormAlone", 120,
                             "QUORVEL_PART_CHILDREN_DIR='" + folder.Path().string() + "'");
}

// A package's model: the form and the package's file alone, the model's own files gone; what
// hangs on its parts comes back where it hung and draws as it drew.
TEST(ModelPartChildren, ObjectsOnAPackagesPartsReadBackInAFreshProcess) {
  const testkit::TTempFolder folder("quorvel-part-children-level-");
  {
    TScene scene;
    NewView(scene);
    scene.Model->SetAssetsManager(NewLevel(scene, folder.Path()));
    scene.Model->SetPackageName("level");
    scene.Model->SetSource("two.obj");
    Hang<TQuorvelCube>(scene, Hang<TDummy>(scene, Part(scene.Model, "Red"), "Lamp", {0, 1, 0}), "Bulb", {0, 0.5f, 0});
    Hang<TQuorvelCube>(scene, scene.Model, "Base", {0, -1, 0});
    LookAt(scene);
    const std::vector<uint8_t> frame = testkit::FrameByHand(scene.View);
    std::ofstream(folder.Path() / "frame", std::ios::binary).write(reinterpret_cast<const char*>(frame.data()),
                                                                    std::streamsize(frame.size()));
    std::ofstream(folder.Path() / "form") << WriteComponentResource(scene.Form.get());
    std::ofstream(folder.Path() / "hung-sorted") << Sorted(Hung(scene.Model));
    std::ofstream(folder.Path() / "parts") << Tree(scene.Model, true);
  }
  fs::remove(folder.Path() / "two.obj");
  fs::remove(folder.Path() / "two.mtl");
  ASSERT_TRUE(fs::exists(folder.Path() / "level.zip"));
  testkit::ExpectChildPasses("ModelPartChildrenChild", "ReadsTheFormAlone", 120,
                             "QUORVEL_PART_CHILDREN_DIR='" + folder.Path().string() + "'");
}

}  // namespace model_part_children_test
}  // namespace quorvel
