// A scene editor as a user writes one, every edit through the mouse and the keyboard while
// Application->Run() serves the window system's queue:
// - a click on a part of a model frees that part (two.obj and spider.obj by Source, a
//   package's model), and another package model's part gets a colour of its own;
// - K keeps every edited model by the README's road; C then frees the copy of one of them;
// - P frees the model a proxy shows, and arms a handler that frees a second proxy's model in
//   the middle of a frame, while that proxy is listed for drawing;
// - F fails seven opens (a package given a file that is no package, a model given a broken
//   source, a manager given no package, a sky box's face given no image, a dialogue system, an
//   inventory and a skill system each given a file that is none of theirs);
// - S saves the package, the form, a model file of each kept model and the game files into one
//   folder;
// and a second editor whose key takes a box out of its model, under a dummy.
// A fresh process with only that folder reads the form and the model files: the same objects
// at the same places, drawing the same pixels, the package's other model as it was, the sky and
// the game systems as they were before their failed opens.
// Each program runs in a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Log.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/SkyBox.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_kept_roads_test {

namespace fs = std::filesystem;

using testkit::EachMesh;
using testkit::KeepByTheReadmeRoad;

using testkit::PixelsDiffering;
using testkit::PixelsLit;
using testkit::ReadFile;
using testkit::TStepsUntil;

constexpr int32_t kW = 480, kH = 200;
constexpr float kCameraZ = -8;
constexpr float kTop = -1.1f, kBottom = 1.1f;  // the scene's Y points down the screen
const float kColumns[] = {-5, -3, -1, 1, 3, 5};
const TAlphaColorF kYellow{1, 0.875f, 0.125f, 1};

std::string ShareDir() { return testkit::SharedDir("QUORVEL_KEPT_ROADS_DIR"); }

void WriteFile(const fs::path& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary).write(AData.data(), std::streamsize(AData.size()));
}

std::string FrameByHand(TQuorvelViewport* AViewport) {
  const std::vector<uint8_t> pixels = testkit::FrameByHand(AViewport);
  return std::string(pixels.begin(), pixels.end());
}

// The scene's models and proxies, a line each: name, place, turn, size, then the meshes by their
// nodes depth first (a model) or the control shown (a proxy).
std::string Objects(TForm* AForm) {
  std::vector<std::string> lines;
  for (TComponent* c : AForm->ComponentList()) {
    auto* model = dynamic_cast<TQuorvelModel*>(c);
    auto* proxy = dynamic_cast<TProxyObject*>(c);
    if (!model && !proxy) continue;
    auto* object = dynamic_cast<TControl3D*>(c);
    std::ostringstream line;
    char place[160];
    const TPoint3D p = object->GetPosition()->GetPoint(), r = object->GetRotationAngle()->GetPoint(),
                   s = object->GetScale()->GetPoint();
    std::snprintf(place, sizeof place, "at %a %a %a turned %a %a %a sized %a %a %a", double(p.X), double(p.Y),
                  double(p.Z), double(r.X), double(r.Y), double(r.Z), double(s.X), double(s.Y), double(s.Z));
    line << c->GetName() << " " << place;
    if (model) {
      line << " meshes";
      // By the nodes they show: the names a load gives them depend on what the owner holds.
      EachMesh(model, [&](TQuorvelMesh* m) { line << " " << (m->GetDef() ? m->GetDef()->GetId() : std::string("?")); });
    } else {
      line << " shows " << (proxy->GetSourceObject() ? proxy->GetSourceObject()->GetName() : std::string("nothing"));
    }
    lines.push_back(line.str() + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

TQuorvelViewport* AddViewport(TForm* AForm) {
  AForm->SetClientWidth(kW);
  AForm->SetClientHeight(kH);
  auto* viewport = New<TQuorvelViewport>(AForm);
  viewport->SetName("View");
  viewport->SetParent(AForm);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlack);
  viewport->SetDiagnosticsActive(true);
  const testkit::TCameraAndLight looking = testkit::AddCameraAndLight(AForm, viewport, {0, 0, kCameraZ}, {2, -3, -5});
  looking.Camera->SetName("Camera");
  looking.Light->SetName("Light");
  return viewport;
}

// Where a point of AObject (ADx along X from its middle) is on the form.
TPointF OnForm(TQuorvelViewport* AViewport, TControl3D* AObject, float ADx = 0) {
  const TVector3D p = AObject->GetAbsolutePosition();
  return AViewport->LocalToScreen(AViewport->WorldToScreen(TPoint3D(p.X + ADx, p.Y, p.Z)));
}

// The viewport draws on its own again after a frame taken by hand.
void LetDraw(TQuorvelViewport* AView) {
  AView->SetManualRendering(false);
  AView->SetUseFixedFrameRate(true);
}

// The form shown: its first frame, taken by hand, before the viewport draws on its own.
std::string ShowFirstFrame(TForm* AForm, TQuorvelViewport* AView) {
  AForm->Show();
  std::string frame = FrameByHand(AView);
  LetDraw(AView);
  return frame;
}

// A step that moves the mouse onto AObject (ADx along X from its middle) and clicks there.
std::function<void()> ClickOn(TForm* AForm, TQuorvelViewport* AView, TControl3D* AObject, float ADx) {
  return [=] {
    testkit::MoveTo(AForm, OnForm(AView, AObject, ADx));
    testkit::ClickAt(AForm, OnForm(AView, AObject, ADx));
  };
}

TQuorvelModel* AddModel(TForm* AForm, TQuorvelViewport* AView, const char* AName, float AX, float AY,
                        float AScale = 0.5f) {
  auto* model = New<TQuorvelModel>(AForm);
  model->SetName(AName);
  model->SetParent(AView);
  model->GetPosition()->SetPoint({AX, AY, 0});
  model->GetRotationAngle()->SetPoint({25, 0, 0});
  model->GetScale()->SetPoint({AScale, AScale, AScale});
  return model;
}

void FromPackage(TQuorvelModel* AModel, TQuorvelAssetsManager* AManager, const char* APackage, const char* ASource) {
  AModel->SetAssetsManager(AManager);
  AModel->SetPackageName(APackage);
  AModel->SetSource(ASource);
}

// The last mesh met: two.obj's right box (the OBJ reader hangs a material's second part below
// its first).
TQuorvelMesh* RightBox(TQuorvelModel* AModel) {
  TQuorvelMesh* last = nullptr;
  EachMesh(AModel, [&](TQuorvelMesh* m) { last = m; });
  return last;
}

// The game systems of the editor, by name, and the file each is saved as.
const struct {
  const char* Name;
  const char* File;
} kGameFiles[] = {{"Talk", "talk.xml"}, {"Stock", "stock.xml"}, {"Skills", "skills.xml"}};

// What a game system writes of itself.
std::string GameText(TComponent* ASystem) {
  TBytesStream stream;
  if (auto* talk = dynamic_cast<TQuorvelDialogueSystem*>(ASystem)) talk->SaveToStream(&stream);
  else if (auto* stock = dynamic_cast<TQuorvelInventory*>(ASystem)) stock->SaveToStream(&stream);
  else if (auto* skills = dynamic_cast<TQuorvelSkillSystem*>(ASystem)) skills->SaveToStream(&stream);
  else return "not a game system";
  return std::string(reinterpret_cast<const char*>(stream.GetBytes().data()), size_t(stream.GetSize()));
}

// Models that keep and save their edits, each written as a model file.
const char* const kKept[] = {"Two", "Spider", "PkgA", "PkgC", "Orig"};

// The first process: the editor, used through the mouse and the keyboard.
// A writer's start: the named test files copied into src (out for what it saves), its messages
// gathered, and the application with the editor's form, a viewport and an assets manager.
struct TEditorStart {
  fs::path Src, Out;
  std::string Messages;
  TForm* Form = nullptr;
  TQuorvelViewport* View = nullptr;
  TQuorvelAssetsManager* Assets = nullptr;

  TEditorStart(const fs::path& ADir, std::initializer_list<const char*> AFiles) : Src(ADir / "src"), Out(ADir / "out") {
    fs::create_directories(Src);
    fs::create_directories(Out);
    for (const char* name : AFiles)
      fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / name, Src / name, fs::copy_options::overwrite_existing);
    Log::SetQuiet(true);
    SetShowMessageHandler([this](const std::string& AMsg) { Messages += AMsg + "\n"; });
    Application->Initialize();
    Application->CreateForm(Form);
    Form->SetName("Editor");
    View = AddViewport(Form);
    Assets = New<TQuorvelAssetsManager>(Form);
    Assets->SetName("Assets");
  }
  TEditorStart(const TEditorStart&) = delete;
  TEditorStart& operator=(const TEditorStart&) = delete;
};

TEST(ModelKeptRoadsChild, DISABLED_EditsKeepsFreesAndSaves) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  TEditorStart start(dir, {"two.obj", "two.mtl", "spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg",
                           "SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg", "box.obj"});
  const fs::path &src = start.Src, &out = start.Out;
  std::string& messages = start.Messages;
  TForm* form = start.Form;
  TQuorvelViewport* view = start.View;
  TQuorvelAssetsManager* assets = start.Assets;
  WriteFile(src / "garbage.zip", "this is no archive, though its name says so");
  WriteFile(src / "garbage.obj", "v 1 2\nf 1 9 99\nthis is no model");
  WriteFile(src / "garbage.png", "this is no image");
  // Well formed, so that each reader goes as far as looking for its own content.
  WriteFile(src / "level.xml", "<?xml version=\"1.0\"?><level name=\"cellar\"><room id=\"1\"/></level>");
  // A sky of a colour a face, and the game systems, each given its content as a program does.
  fs::create_directories(src / "sky");
  {
    const TAlphaColor colours[] = {claSkyblue, claCrimson, claGold, claSeagreen, claOrchid, claTan};
    int face = 0;
    for (const char* word : {"negz", "posz", "posy", "negy", "negx", "posx"}) {
      TOwned<TBitmap> image(New<TBitmap>(4, 4));
      image->Clear(colours[face++]);
      image->SaveToFile((src / "sky" / (std::string(word) + ".png")).string());
    }
  }
  auto* sky = New<TQuorvelSkyBox>(form);
  sky->SetName("Sky");
  sky->SetParent(view);
  sky->SetMode(TQuorvelSkyBoxMode::CubeMapSkyBox);  // the procedural sky moves with the clock
  sky->LoadCubeMapFacesFromPath((src / "sky").string() + "/", ".png");
  auto* talk = New<TQuorvelDialogueSystem>(form);
  talk->SetName("Talk");
  talk->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/game/dialogue.xml");
  auto* stock = New<TQuorvelInventory>(form);
  stock->SetName("Stock");
  stock->AddGroup("weapons");
  stock->AddManufacturer("smith");
  stock->AddItemTemplate("sword");
  auto* skills = New<TQuorvelSkillSystem>(form);
  skills->SetName("Skills");
  skills->AddGroup();
  for (const auto& game : kGameFiles) WriteFile(dir / (std::string(game.File) + ".before"), GameText(form->FindComponent(game.Name)));
  TQuorvelAssetsPackage* props = assets->AddEmptyPackage("props");
  props->SetFilename((out / "props.zip").string());
  ASSERT_NE(props->AddAssetFromFile((src / "two.obj").string()), nullptr);
  TQuorvelAssetsPackage* spare = assets->AddEmptyPackage("spare");
  spare->SetFilename((out / "spare.zip").string());
  ASSERT_NE(spare->AddAssetFromFile((src / "box.obj").string()), nullptr);

  // The top row: models whose parts the clicks free or recolour, and the crate and the spare
  // box of the failed opens.
  TQuorvelModel* two = AddModel(form, view, "Two", kColumns[0], kTop);
  two->SetSource((src / "two.obj").string());
  TQuorvelModel* spider = AddModel(form, view, "Spider", kColumns[1], kTop, 0.008f);
  spider->SetSource((src / "spider.obj").string());
  TQuorvelModel* pkgA = AddModel(form, view, "PkgA", kColumns[2], kTop);
  FromPackage(pkgA, assets, "props", "two.obj");
  TQuorvelModel* pkgC = AddModel(form, view, "PkgC", kColumns[3], kTop);
  FromPackage(pkgC, assets, "props", "two.obj");
  TQuorvelModel* crate = AddModel(form, view, "Crate", kColumns[4], kTop, 0.6f);
  crate->SetSource((src / "box.obj").string());
  TQuorvelModel* spareBox = AddModel(form, view, "SpareBox", kColumns[5], kTop, 0.6f);
  FromPackage(spareBox, assets, "spare", "box.obj");
  // The bottom row: a model and its copy, the package's untouched model, two proxies (their
  // models stand far outside the view) and the cube whose drawing frees the second's model.
  TQuorvelModel* orig = AddModel(form, view, "Orig", kColumns[0], kBottom);
  orig->SetSource((src / "two.obj").string());
  auto* copy = dynamic_cast<TQuorvelModel*>(orig->Duplicate(form));
  ASSERT_NE(copy, nullptr);
  copy->SetName("Copy");
  copy->SetParent(view);
  copy->GetPosition()->SetPoint({kColumns[1], kBottom, 0});
  TQuorvelModel* pkgB = AddModel(form, view, "PkgB", kColumns[2], kBottom);
  FromPackage(pkgB, assets, "props", "two.obj");
  TQuorvelModel* ghost = AddModel(form, view, "Ghost", 40, 0);
  ghost->SetSource((src / "two.obj").string());
  TQuorvelModel* ghost2 = AddModel(form, view, "Ghost2", -40, 0);
  ghost2->SetSource((src / "two.obj").string());
  TWatched<TQuorvelModel> ghostWatch(ghost), ghost2Watch(ghost2);
  TProxyObject* proxies[2] = {};
  for (int i = 0; i < 2; ++i) {
    proxies[i] = New<TProxyObject>(form);
    proxies[i]->SetName(i == 0 ? "Proxy" : "Proxy2");
    proxies[i]->SetParent(view);
    // A proxy shows its model in its own place, turn and size.
    proxies[i]->GetPosition()->SetPoint({kColumns[3 + i], kBottom, 0});
    proxies[i]->GetRotationAngle()->SetPoint({25, 0, 0});
    proxies[i]->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
    proxies[i]->SetSourceObject(i == 0 ? ghost : ghost2);
  }
  auto* trigger = New<TQuorvelCube>(form);
  trigger->SetName("Trigger");
  trigger->SetParent(view);
  trigger->GetPosition()->SetPoint({kColumns[5], kBottom, 0});
  trigger->SetWidth(0.5f);
  trigger->SetHeight(0.5f);
  trigger->SetDepth(0.5f);

  int edits = 0, steps = 0;
  std::string clicked;  // the parts the clicks reached
  bool armed = false;
  int64_t framesAtFree = 0;
  // A click on a part of these models frees it.
  for (TQuorvelModel* model : {two, spider, pkgA, orig})
    EachMesh(model, [&](TQuorvelMesh* m) {
      m->SetHitTest(true);
      m->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
        clicked += dynamic_cast<TComponent*>(ASender)->GetName() + " ";
        Free(ASender);
        ++edits;
      };
    });
  // A click on this one's right box gives it a colour of its own (its left box keeps the
  // material both share).
  TQuorvelMesh* right = RightBox(pkgC);
  ASSERT_NE(right, nullptr);
  {
    right->SetHitTest(true);
    right->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      auto* source = New<TQuorvelLambertMaterialSource>(form);
      source->SetName("Yellow");
      source->SetDiffuseF(kYellow);
      dynamic_cast<TQuorvelMesh*>(ASender)->SetMaterialSource(source);
      clicked += dynamic_cast<TComponent*>(ASender)->GetName() + " ";
      ++edits;
    };
  }
  // The cube's drawing frees the second proxy's model once armed: the proxy is listed for the
  // frame being drawn.
  trigger->SetOnRender([&](TObject*, TContext3D*) {
    if (!armed || !ghost2Watch) return;
    Free(ghost2Watch.get());
    framesAtFree = view->GetDiagnostics().TotalFrames;
  });
  form->OnKeyDown = [&](TObject*, uint16_t& AKey, char32_t&, TShiftState) {
    switch (AKey) {
      case 'K':
        for (TComponent* c : form->ComponentList())
          if (auto* model = dynamic_cast<TQuorvelModel*>(c);
              model && std::find_if(std::begin(kKept), std::end(kKept), [&](const char* n) { return model->GetName() == n; }) != std::end(kKept))
            KeepByTheReadmeRoad(model);
        break;
      case 'C': Free(copy); break;
      case 'P':
        Free(ghostWatch.get());
        framesAtFree = view->GetDiagnostics().TotalFrames;
        armed = true;
        break;
      case 'F':
        try {
          spare->SetFilename((src / "garbage.zip").string());
          ADD_FAILURE() << "a package given a file that is no package raised nothing";
        } catch (const std::exception&) {
        }
        crate->SetSource((src / "garbage.obj").string());
        try {
          assets->LoadPackageFromFile((src / "garbage.zip").string());
          ADD_FAILURE() << "a manager given a file that is no package raised nothing";
        } catch (const std::exception&) {
        }
        {
          const std::string level = (src / "level.xml").string();
          const std::pair<const char*, std::function<void()>> opens[] = {
              {"a sky box's face given no image",
               [&] { sky->GetTexture(TQuorvelCubeMapFace::PositiveZ)->LoadFromFile((src / "garbage.png").string()); }},
              {"a dialogue system given no dialogue", [&] { talk->LoadFromFile(level); }},
              {"an inventory given no inventory", [&] { stock->LoadFromFile(level); }},
              {"a skill system given no skill system", [&] { skills->LoadFromFile(level); }}};
          for (const auto& [name, open] : opens) {
            try {
              open();
              ADD_FAILURE() << name << " raised nothing";
            } catch (const std::exception&) {
            }
          }
        }
        break;
      case 'S': {
        props->SaveToFile(props->GetResolvedFilename());
        for (const char* name : kKept) {
          auto* model = dynamic_cast<TQuorvelModel*>(form->FindComponent(name));
          ASSERT_NE(model, nullptr) << name;
          TQuorvelQ3MExporter exporter;
          exporter.SetZipped(true);
          exporter.SaveToFile(model->GetModelDef(), (out / (std::string(name) + ".q3m")).string());
        }
        talk->SaveToFile((out / "talk.xml").string());
        stock->SaveToFile((out / "stock.xml").string());
        skills->SaveToFile((out / "skills.xml").string());
        WriteFile(out / "scene.form", WriteComponentResource(form));
        WriteFile(dir / "scene.objects", Objects(form));
        WriteFile(dir / "scene.frame", FrameByHand(view));
        // The model files' frame: only the kept models shown.
        std::vector<TControl3D*> hidden;
        for (TComponent* c : form->ComponentList()) {
          auto* object = dynamic_cast<TControl3D*>(c);
          if (!object || !object->GetVisible() || object->GetParent() != view) continue;
          if (dynamic_cast<TQuorvelCamera*>(c) || dynamic_cast<TQuorvelLight*>(c)) continue;
          if (std::find_if(std::begin(kKept), std::end(kKept), [&](const char* n) { return c->GetName() == n; }) !=
              std::end(kKept))
            continue;
          object->SetVisible(false);
          hidden.push_back(object);
        }
        WriteFile(dir / "files.frame", FrameByHand(view));
        for (TControl3D* object : hidden) object->SetVisible(true);
        LetDraw(view);
        break;
      }
      default: return;
    }
    ++steps;
  };

  const std::string loaded = ShowFirstFrame(form, view);
  ASSERT_GT(PixelsLit(loaded), 4000) << "the scene draws";
  const auto frames = [&] { return view->GetDiagnostics().TotalFrames; };
  const auto click = [&](TControl3D* AObject, float ADx) { return ClickOn(form, view, AObject, ADx); };
  const auto edited = [&](int n) { return [&edits, n] { return edits >= n; }; };
  const auto stepped = [&](int n) { return [&steps, n] { return steps >= n; }; };
  const auto key = [&](int32_t AKey) { return [&, AKey] { testkit::PressKey(form, AKey); }; };
  std::vector<TStepsUntil::TStep> script = {
      {[&] { return frames() >= 3; }, click(two, 0.4f)},        // two.obj's right box
      {edited(1), click(spider, 0)},                             // a part of the spider
      {edited(2), click(pkgA, 0.4f)},                            // the package model's right box
      {edited(3), click(pkgC, 0.4f)},                            // a colour of its own
      {edited(4), click(orig, 0.4f)},                            // the copied model's right box
      {edited(5), key(SDLK_k)},
      {stepped(1), key(SDLK_c)},
      {stepped(2), key(SDLK_p)},
      {[&] { return stepped(3)() && !ghost2Watch && frames() >= framesAtFree + 3; }, key(SDLK_f)},
      {stepped(4), key(SDLK_s)},
      {stepped(5), [&] { Application->Terminate(); }},
  };
  TStepsUntil run(std::move(script), 30000);
  Application->Run();
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(edits, 5) << "the clicks reached " << clicked;
  EXPECT_FALSE(ghostWatch);
  EXPECT_FALSE(ghost2Watch);
  EXPECT_EQ(proxies[0]->GetSourceObject(), nullptr);
  EXPECT_EQ(proxies[1]->GetSourceObject(), nullptr);
  // The failed source is the one message; the crate keeps its box.
  EXPECT_NE(messages.find("Failed to load model data"), std::string::npos) << messages;
  EXPECT_NE(messages.find("garbage.obj"), std::string::npos) << messages;
  EXPECT_FALSE(crate->GetMeshes().empty());
  EXPECT_EQ(assets->PackageCount(), 2);
  EXPECT_EQ(spare->GetResolvedFilename(), (out / "spare.zip").string());
  EXPECT_GT(PixelsDiffering(ReadFile(dir / "scene.frame"), loaded), 100) << "the edits show";
  for (const auto& game : kGameFiles)
    EXPECT_EQ(ReadFile(out / game.File), ReadFile(dir / (std::string(game.File) + ".before"))) << game.Name;
  // The fresh process has the saved folder only.
  fs::remove_all(src);
  TApplication::Finalize();
}

// The second process: reads the form, then the model files, and draws as the first drew.
// How many parts of the form's models draw the yellow given in floats, each checked to hold
// it in floats: rounded to 8 bits a channel, its green would read 0.8745.
int YellowParts(TForm* AForm) {
  int found = 0;
  for (int i = 0; i < AForm->GetComponentCount(); ++i) {
    auto* model = dynamic_cast<TQuorvelModel*>(AForm->GetComponents(i));
    if (!model) continue;
    EachMesh(model, [&](TQuorvelMesh* m) {
      auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
      if (!source || std::abs(source->GetDiffuseF().G - kYellow.G) > 0.01f || source->GetDiffuseF().R < 0.99f) return;
      ++found;
      EXPECT_FLOAT_EQ(source->GetDiffuseF().G, kYellow.G) << model->GetName() << ", " << m->GetName();
      EXPECT_FLOAT_EQ(source->GetDiffuseF().B, kYellow.B) << model->GetName() << ", " << m->GetName();
    });
  }
  return found;
}

TEST(ModelKeptRoadsChild, DISABLED_ReadsTheFolderAndDrawsTheSame) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const fs::path out = dir / "out";
  ASSERT_FALSE(fs::exists(dir / "src"));
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  const TLogCapture log;
  Application->Initialize();

  {
    const std::string frame = ReadFile(dir / "scene.frame");
    ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentResource(form, ReadFile(out / "scene.form"));
    auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    form->Show();
    EXPECT_EQ(Objects(form), ReadFile(dir / "scene.objects"));
    EXPECT_EQ(PixelsDiffering(FrameByHand(view), frame), 0) << "the form";
    // The package's untouched model draws the material both its boxes share, as the package
    // had it before another of its models took a colour of its own.
    auto* pkgB = dynamic_cast<TQuorvelModel*>(form->FindComponent("PkgB"));
    ASSERT_NE(pkgB, nullptr);
    int boxes = 0;
    EachMesh(pkgB, [&](TQuorvelMesh* m) {
      auto* source = dynamic_cast<TQuorvelDefaultMaterialSource*>(m->GetMaterialSource());
      if (!source) return;
      ++boxes;
      EXPECT_NE(source->GetDiffuseF().ToAlphaColor(), kYellow.ToAlphaColor()) << m->GetName();
    });
    EXPECT_EQ(boxes, 2);
    EXPECT_GE(YellowParts(form), 1) << "the form";
    // The game systems as they were before their failed opens, in the form and in their files.
    for (const auto& game : kGameFiles) {
      SCOPED_TRACE(game.Name);
      TComponent* system = form->FindComponent(game.Name);
      ASSERT_NE(system, nullptr);
      const std::string before = ReadFile(dir / (std::string(game.File) + ".before"));
      EXPECT_EQ(GameText(system), before);
      TOwned<TComponent> fromFile(system->ClassType()->CreateAs<TComponent>(nullptr));
      if (auto* talk = dynamic_cast<TQuorvelDialogueSystem*>(fromFile.get())) talk->LoadFromFile((out / game.File).string());
      if (auto* stock = dynamic_cast<TQuorvelInventory*>(fromFile.get())) stock->LoadFromFile((out / game.File).string());
      if (auto* skills = dynamic_cast<TQuorvelSkillSystem*>(fromFile.get())) skills->LoadFromFile((out / game.File).string());
      EXPECT_EQ(GameText(fromFile.get()), before) << "its file";
    }
    Free(form);
  }

  // The model files, each placed where the form placed its model.
  const std::string frame = ReadFile(dir / "files.frame");
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Files");
  TQuorvelViewport* view = AddViewport(form);
  std::istringstream lines(ReadFile(dir / "scene.objects"));
  std::string line, places;
  int models = 0;
  while (std::getline(lines, line)) {
    char name[32];
    double p[3], r[3], s[3];
    ASSERT_EQ(std::sscanf(line.c_str(), "%31s at %la %la %la turned %la %la %la sized %la %la %la", name, &p[0], &p[1],
                          &p[2], &r[0], &r[1], &r[2], &s[0], &s[1], &s[2]),
              10)
        << line;
    if (!fs::exists(out / (std::string(name) + ".q3m"))) continue;
    places += line + "\n";
    TQuorvelModel* model = AddModel(form, view, name, 0, 0);
    model->SetSource((out / (std::string(name) + ".q3m")).string());
    model->GetPosition()->SetPoint(TPoint3D(float(p[0]), float(p[1]), float(p[2])));
    model->GetRotationAngle()->SetPoint(TPoint3D(float(r[0]), float(r[1]), float(r[2])));
    model->GetScale()->SetPoint(TPoint3D(float(s[0]), float(s[1]), float(s[2])));
    ++models;
  }
  EXPECT_EQ(models, int(std::size(kKept)));
  form->Show();
  EXPECT_EQ(Objects(form), places);
  EXPECT_EQ(PixelsDiffering(FrameByHand(view), frame), 0) << "the model files";
  EXPECT_GE(YellowParts(form), 1) << "the model files";
  EXPECT_EQ(messages, "");
  for (const std::string& l : log.Lines()) EXPECT_EQ(l.find("fail"), std::string::npos) << l;
  TApplication::Finalize();
}

TEST(ModelKeptRoads, EditsFreesAndFailedOpensInsideRunAreSavedAndReadByAFreshProcess) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-kept-roads-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string environment = "QUORVEL_KEPT_ROADS_DIR='" + dir.string() + "'";
  testkit::ExpectChildPasses("ModelKeptRoadsChild", "EditsKeepsFreesAndSaves", 240, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelKeptRoadsChild", "ReadsTheFolderAndDrawsTheSame", 150, environment);
  fs::remove_all(dir);
}

// A program that edits two package models, stores each edit into its definition, and then,
// before the embedded copies are made, loses what they were loaded from: one model's package
// is freed, the other's package frees the model's asset. Every step is a click or a key a
// handler serves inside Run; the form is then saved beside the package that stays.
TEST(ModelKeptRoadsChild, DISABLED_FreesThePackageBetweenStoreAndEmbed) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  TEditorStart start(dir, {"two.obj", "two.mtl"});
  const fs::path &src = start.Src, &out = start.Out;
  std::string& messages = start.Messages;
  TForm* form = start.Form;
  TQuorvelViewport* view = start.View;
  TQuorvelAssetsManager* assets = start.Assets;
  TQuorvelAssetsPackage* gone = assets->AddEmptyPackage("gone");
  ASSERT_NE(gone->AddAssetFromFile((src / "two.obj").string()), nullptr);
  TQuorvelAssetsPackage* stays = assets->AddEmptyPackage("stays");
  stays->SetFilename((out / "stays.zip").string());
  TQuorvelAsset* asset = stays->AddAssetFromFile((src / "two.obj").string());
  ASSERT_NE(asset, nullptr);
  TQuorvelModel* models[] = {AddModel(form, view, "PackageGone", kColumns[1], 0, 0.8f),
                             AddModel(form, view, "AssetGone", kColumns[4], 0, 0.8f)};
  FromPackage(models[0], assets, "gone", "two.obj");
  FromPackage(models[1], assets, "stays", "two.obj");
  const auto meshCount = [](TQuorvelModel* AModel) {
    int meshes = 0;
    EachMesh(AModel, [&](TQuorvelMesh*) { ++meshes; });
    return meshes;
  };
  const int loadedMeshes = meshCount(models[0]);
  ASSERT_GT(loadedMeshes, 1);

  // A click on a model's right box moves it and stores the move into the box's node.
  int stored = 0, steps = 0;
  for (TQuorvelModel* model : models) {
    TQuorvelMesh* box = RightBox(model);
    ASSERT_NE(box, nullptr);
    box->SetHitTest(true);
    box->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
      auto* mesh = dynamic_cast<TQuorvelMesh*>(ASender);
      mesh->GetPosition()->SetPoint(mesh->GetPosition()->GetPoint() + TPoint3D(0.75f, 0.5f, 0));
      mesh->StoreToDefinition(mesh->GetDef());
      ++stored;
    };
  }
  TWatched<TQuorvelAssetsPackage> goneWatch(gone);
  form->OnKeyDown = [&](TObject*, uint16_t& AKey, char32_t&, TShiftState) {
    switch (AKey) {
      case 'G':
        Free(gone);
        Free(asset);
        break;
      case 'U':
        for (TQuorvelModel* model : models) model->UpdateBinaryData();
        break;
      case 'S':
        stays->SaveToFile(stays->GetResolvedFilename());
        WriteFile(out / "scene.form", WriteComponentResource(form));
        WriteFile(dir / "scene.objects", Objects(form));
        WriteFile(dir / "scene.frame", FrameByHand(view));
        LetDraw(view);
        break;
      default: return;
    }
    ++steps;
  };

  const std::string loaded = ShowFirstFrame(form, view);
  ASSERT_GT(PixelsLit(loaded), 1000) << "the scene draws";
  const auto frames = [&] { return view->GetDiagnostics().TotalFrames; };
  const auto click = [&](TControl3D* AObject, float ADx) { return ClickOn(form, view, AObject, ADx); };
  const auto key = [&](int32_t AKey) { return [&, AKey] { testkit::PressKey(form, AKey); }; };
  const auto stepped = [&](int n) { return [&steps, n] { return steps >= n; }; };
  TStepsUntil run(
      {
          {[&] { return frames() >= 3; }, click(models[0], 0.6f)},
          {[&] { return stored >= 1; }, click(models[1], 0.6f)},
          {[&] { return stored >= 2; }, key(SDLK_g)},
          {stepped(1), key(SDLK_u)},
          {stepped(2), key(SDLK_s)},
          {stepped(3), [&] { Application->Terminate(); }},
      },
      30000);
  Application->Run();
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(stored, 2);
  EXPECT_FALSE(goneWatch);
  EXPECT_EQ(assets->PackageCount(), 1);
  // Each model still shows every mesh it loaded, the right box where the click put it.
  for (TQuorvelModel* model : models) EXPECT_EQ(meshCount(model), loadedMeshes) << model->GetName();
  EXPECT_GT(PixelsDiffering(ReadFile(dir / "scene.frame"), loaded), 100) << "the edits show";
  EXPECT_EQ(messages, "");
  fs::remove_all(src);
  TApplication::Finalize();
}

// Reads the form with only the saved folder: the same objects, the edits, the same pixels.
TEST(ModelKeptRoadsChild, DISABLED_ReadsTheEditsWhosePackageWentAndDrawsTheSame) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_FALSE(fs::exists(dir / "src"));
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  const TLogCapture log;
  Application->Initialize();
  const std::string frame = ReadFile(dir / "scene.frame");
  ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
  TForm* form = nullptr;
  Application->CreateForm(form);
  ReadComponentResource(form, ReadFile(dir / "out" / "scene.form"));
  auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
  ASSERT_NE(view, nullptr);
  form->Show();
  EXPECT_EQ(Objects(form), ReadFile(dir / "scene.objects"));
  EXPECT_EQ(PixelsDiffering(FrameByHand(view), frame), 0);
  EXPECT_EQ(messages, "");
  for (const std::string& l : log.Lines()) EXPECT_EQ(l.find("fail"), std::string::npos) << l;
  TApplication::Finalize();
}

TEST(ModelKeptRoads, APackageFreedBetweenStoreAndEmbedInsideRunKeepsTheEditsForAFreshProcess) {
  const testkit::TTempFolder folder("quorvel-kept-package-road-");
  const fs::path& dir = folder.Path();
  const std::string environment = "QUORVEL_KEPT_ROADS_DIR='" + dir.string() + "'";
  testkit::ExpectChildPasses("ModelKeptRoadsChild", "FreesThePackageBetweenStoreAndEmbed", 120, environment);
  if (!HasFailure())
    testkit::ExpectChildPasses("ModelKeptRoadsChild", "ReadsTheEditsWhosePackageWentAndDrawsTheSame", 90, environment);
}

// A level editor whose key M takes two.obj's right box out of its model, under a dummy, and
// whose K keeps the model by the README's road: the box keeps drawing, and a fresh process
// that has only the saved form finds it under the dummy, drawing the same.
TQuorvelMesh* RightBoxUnder(TFwObject* AObject) {
  for (TFwObject* child : AObject->Children())
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(child); mesh && mesh->GetDef() && mesh->GetDef()->GetId() == "Red_1")
      return mesh;
  return nullptr;
}

TEST(ModelKeptRoadsChild, DISABLED_TakesAMeshOutByAKeyKeepsAndSaves) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  TEditorStart start(dir, {"two.obj", "two.mtl"});
  TForm* form = start.Form;
  TQuorvelViewport* view = start.View;
  TQuorvelModel* two = AddModel(form, view, "Two", kColumns[1], 0, 0.8f);
  two->SetSource((start.Src / "two.obj").string());
  auto* dummy = New<TDummy>(form);
  dummy->SetName("D1");
  dummy->SetParent(view);
  dummy->GetPosition()->SetPoint({kColumns[4], 0.5f, 0});
  TQuorvelMesh* box = RightBox(two);
  ASSERT_NE(box, nullptr);
  std::string moved, kept;
  int steps = 0;
  form->OnKeyDown = [&](TObject*, uint16_t& AKey, char32_t&, TShiftState) {
    switch (AKey) {
      case 'M':
        box->SetParent(dummy);
        box->GetRotationAngle()->SetPoint({25, 30, 0});
        box->GetScale()->SetPoint({0.6f, 0.6f, 0.6f});
        moved = FrameByHand(view);
        LetDraw(view);
        break;
      case 'K':
        KeepByTheReadmeRoad(two);
        kept = FrameByHand(view);
        LetDraw(view);
        break;
      case 'S':
        WriteFile(start.Out / "scene.form", WriteComponentResource(form));
        WriteFile(dir / "scene.objects", Objects(form));
        WriteFile(dir / "scene.frame", FrameByHand(view));
        LetDraw(view);
        break;
      default: return;
    }
    ++steps;
  };
  const std::string loaded = ShowFirstFrame(form, view);
  ASSERT_GT(PixelsLit(loaded), 1000) << "the scene draws";
  const auto frames = [&] { return view->GetDiagnostics().TotalFrames; };
  const auto key = [&](int32_t AKey) { return [&, AKey] { testkit::PressKey(form, AKey); }; };
  const auto stepped = [&](int n) { return [&steps, n] { return steps >= n; }; };
  TStepsUntil run(
      {
          {[&] { return frames() >= 3; }, key(SDLK_m)},
          {stepped(1), key(SDLK_k)},
          {stepped(2), key(SDLK_s)},
          {stepped(3), [&] { Application->Terminate(); }},
      },
      30000);
  Application->Run();
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(RightBoxUnder(dummy), box);
  EXPECT_GT(PixelsDiffering(moved, loaded), 100) << "the move shows";
  EXPECT_EQ(PixelsDiffering(kept, moved), 0) << "the keep leaves the box drawing";
  EXPECT_EQ(start.Messages, "");
  fs::remove_all(start.Src);
  TApplication::Finalize();
}

TEST(ModelKeptRoadsChild, DISABLED_ReadsTheMeshTakenOutAndDrawsTheSame) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_FALSE(fs::exists(dir / "src"));
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  ReadComponentResource(form, ReadFile(dir / "out" / "scene.form"));
  auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
  ASSERT_NE(view, nullptr);
  auto* dummy = dynamic_cast<TDummy*>(form->FindComponent("D1"));
  ASSERT_NE(dummy, nullptr);
  EXPECT_NE(RightBoxUnder(dummy), nullptr) << "the box stands under the dummy";
  form->Show();
  EXPECT_EQ(Objects(form), ReadFile(dir / "scene.objects"));
  EXPECT_EQ(PixelsDiffering(FrameByHand(view), ReadFile(dir / "scene.frame")), 0);
  EXPECT_EQ(messages, "");
  TApplication::Finalize();
}

TEST(ModelKeptRoads, AMeshTakenOutOfItsModelByAKeyInsideRunKeepsDrawingAndReadsBackInAFreshProcess) {
  const testkit::TTempFolder folder("quorvel-kept-moved-out-");
  const std::string environment = "QUORVEL_KEPT_ROADS_DIR='" + folder.Path().string() + "'";
  testkit::ExpectChildPasses("ModelKeptRoadsChild", "TakesAMeshOutByAKeyKeepsAndSaves", 120, environment);
  if (!HasFailure())
    testkit::ExpectChildPasses("ModelKeptRoadsChild", "ReadsTheMeshTakenOutAndDrawsTheSame", 90, environment);
}

}  // namespace model_kept_roads_test
}  // namespace quorvel
