// A level editor takes meshes out of the models it loaded: a box of two.obj under a dummy, the
// spider's textured body under the viewport, a box of a model file out to the viewport and back
// under its model, a box of a package's model under a dummy. It keeps every model by the
// README's road and saves the form. A mesh taken out is the model's no more: the keep leaves it
// drawing where it stands, and a fresh process that has only the form draws every mesh where
// the editor drew it; one moved back is its model's again and comes back with it. A copy of a
// mesh taken out draws on its own when the mesh goes back into its model.
// What a program does next to it: frees the model, or gives it another file or its own again;
// frees the mesh taken out; takes two out and one back; writes the model file; writes the form
// without keeping; shows the mesh through proxies; gives a mesh no parent first; moves it by a
// parent's AddObject, InsertObject or RemoveObject. A mesh a skin moves stays in its model, by
// every road. A second model of a package reads back with the names its meshes showed, kept or
// not, whichever model gave its file first; so does one loaded after another was freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Dummy.h"
#include "framework/rtl/Log.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/KeepRoadSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_mesh_moved_out_test {

namespace fs = std::filesystem;

constexpr int32_t kW = 360, kH = 240;

std::string ShareDir() { return testkit::SharedDir("QUORVEL_MOVED_OUT_DIR"); }

void WriteFile(const fs::path& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary).write(AData.data(), std::streamsize(AData.size()));
}

std::string Frame(TQuorvelViewport* AView) {
  const std::vector<uint8_t> pixels = testkit::FrameByHand(AView);
  return {pixels.begin(), pixels.end()};
}

// A mesh by the node it shows (the names a load gives depend on what else is loaded), anything
// else by its name.
std::string Label(TFwObject* AObject) {
  auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject);
  if (!mesh || dynamic_cast<TQuorvelModel*>(AObject)) return AObject->GetName();
  return mesh->GetDef() ? mesh->GetDef()->GetId() : std::string("?");
}

// Every mesh in the scene with what it stands under, sorted: a mesh taken out stands under the
// dummy or the viewport, the others under their models.
std::string Meshes(TFwObject* AObject) {
  std::vector<std::string> lines;
  std::function<void(TFwObject*)> walk = [&](TFwObject* AParent) {
    for (TFwObject* child : AParent->Children()) {
      if (dynamic_cast<TQuorvelMesh*>(child) && !dynamic_cast<TQuorvelModel*>(child))
        lines.push_back(Label(AParent) + " holds " + Label(child) + "\n");
      walk(child);
    }
  };
  walk(AObject);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

// Every mesh's name with the node it shows, sorted.
std::string Names(TFwObject* AObject) {
  std::vector<std::string> lines;
  std::function<void(TFwObject*)> walk = [&](TFwObject* AParent) {
    for (TFwObject* child : AParent->Children()) {
      if (dynamic_cast<TQuorvelMesh*>(child)) lines.push_back(Label(child) + " named " + child->GetName() + "\n");
      walk(child);
    }
  };
  walk(AObject);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

TQuorvelMesh* MeshOf(TQuorvelModel* AModel, const std::string& AId) {
  TQuorvelMesh* found = nullptr;
  testkit::EachMesh(AModel, [&](TQuorvelMesh* m) {
    if (!found && m->GetDef() && m->GetDef()->GetId() == AId) found = m;
  });
  return found;
}

// The first mesh of AModel that shows another node than AId.
TQuorvelMesh* OtherMeshOf(TQuorvelModel* AModel, const std::string& AId) {
  TQuorvelMesh* found = nullptr;
  testkit::EachMesh(AModel, [&](TQuorvelMesh* m) {
    if (!found && m->GetDef() && m->GetDef()->GetId() != AId) found = m;
  });
  return found;
}

// What a row's editor holds: its form, viewport and the folders of its files.
struct TScene {
  TForm* Form = nullptr;
  TQuorvelViewport* View = nullptr;
  fs::path Src, Out;

  TQuorvelModel* AddModel(const char* AName, const TPoint3D& AAt, float AScale) {
    auto* model = New<TQuorvelModel>(Form);
    model->SetName(AName);
    model->SetParent(View);
    model->GetPosition()->SetPoint(AAt);
    model->GetRotationAngle()->SetPoint({25, 30, 0});
    model->GetScale()->SetPoint({AScale, AScale, AScale});
    return model;
  }
  // A package of one model file, saved to the output folder, under the form's "Assets".
  TQuorvelAssetsManager* AddPackage(const char* AName, const char* AFile) {
    auto* assets = New<TQuorvelAssetsManager>(Form);
    assets->SetName("Assets");
    TQuorvelAssetsPackage* package = assets->AddEmptyPackage(AName);
    package->SetFilename((Out / (std::string(AName) + ".zip")).string());
    EXPECT_NE(package->AddAssetFromFile((Src / AFile).string()), nullptr);
    package->SaveToFile(package->GetResolvedFilename());
    return assets;
  }
  TDummy* AddDummy(const char* AName, const TPoint3D& AAt) {
    auto* dummy = New<TDummy>(Form);
    dummy->SetName(AName);
    dummy->SetParent(View);
    dummy->GetPosition()->SetPoint(AAt);
    return dummy;
  }
};

// A row builds its models and takes meshes out (and back); each returns the models it keeps.
struct TRow {
  const char* Name;
  std::function<std::vector<TQuorvelModel*>(TScene&)> Edit;
  // Off: the form is written right after the edit, no model kept.
  bool Keep = true;
  // The first model kept is written as a model file too, and read back alone into a new model.
  bool ModelFile = false;
  // The meshes' names are compared too (a program finds meshes by name).
  bool Names = false;
};

// The mesh AMesh stands where its model showed it, under AInto (which stands at the origin):
// its model's place, turn and size on top of its own.
void MoveKeepingItsPlace(TQuorvelMesh* AMesh, TQuorvelModel* AModel, TFwObject* AInto, const TPoint3D& AShift) {
  const TPoint3D at = AModel->GetPosition()->GetPoint(), turn = AModel->GetRotationAngle()->GetPoint(),
                 size = AModel->GetScale()->GetPoint();
  AMesh->SetParent(AInto);
  AMesh->GetPosition()->SetPoint(at + AShift);
  AMesh->GetRotationAngle()->SetPoint(turn);
  AMesh->GetScale()->SetPoint(size);
}

const TRow kRows[] = {
    {"a box of two.obj under a dummy",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TDummy* dummy = S.AddDummy("D1", {1.5f, 1.2f, 0});
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       box->SetParent(dummy);
       box->GetRotationAngle()->SetPoint({10, 40, 0});
       box->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
       return {two};
     }},
    {"the spider's textured body under the viewport",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* spider = S.AddModel("Spider", {-1.5f, 0.5f, 0}, 0.012f);
       spider->SetSource((S.Src / "spider.obj").string());
       TQuorvelMesh* body = MeshOf(spider, "HLeibTex");
       EXPECT_NE(body, nullptr);
       if (body) MoveKeepingItsPlace(body, spider, S.View, {3.2f, 0, 0});
       return {spider};
     }},
    {"a box of a model file out to the viewport and back",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* q = S.AddModel("Q", {-1, 0, 0}, 0.6f);
       q->SetSource((S.Src / "two.q3m").string());
       TQuorvelMesh* box = MeshOf(q, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {q};
       box->SetParent(S.View);
       box->SetParent(q);
       // Placed anew under its model, and stored there as the README's road stores a mesh.
       box->GetPosition()->SetPoint({4, 2, 0});
       return {q};
     }},
    {"a box of a package's model under a dummy",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("props", "two.obj");
       TQuorvelModel* pkg = S.AddModel("Pkg", {-2, 0, 0}, 0.6f);
       pkg->SetAssetsManager(assets);
       pkg->SetPackageName("props");
       pkg->SetSource("two.obj");
       // A second model of the package keeps both its boxes.
       TQuorvelModel* other = S.AddModel("Other", {-2, 1.5f, 0}, 0.4f);
       other->SetAssetsManager(assets);
       other->SetPackageName("props");
       other->SetSource("two.obj");
       TDummy* dummy = S.AddDummy("D2", {2, -1, 0});
       TQuorvelMesh* box = MeshOf(pkg, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(dummy);
       return {pkg};
     }},
    {"a copy of a box taken out, the box then back in its model",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       box->SetParent(S.View);
       auto* copy = dynamic_cast<TQuorvelMesh*>(box->Duplicate(S.Form));
       EXPECT_NE(copy, nullptr);
       if (!copy) return {two};
       copy->SetName("BoxCopy");
       copy->SetParent(S.View);
       copy->GetPosition()->SetPoint({2, 1, 0});
       copy->GetRotationAngle()->SetPoint({20, 50, 0});
       copy->GetScale()->SetPoint({0.5f, 0.5f, 0.5f});
       box->SetParent(two);
       return {two};
     }},
    // A copy of a part still in its model stands outside every model, as a part taken out.
    {"a copy of a box in its model under the viewport, the box then moved",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       auto* copy = dynamic_cast<TQuorvelMesh*>(box->Duplicate(S.Form));
       EXPECT_NE(copy, nullptr);
       if (!copy) return {two};
       EXPECT_EQ(copy->GetParent(), nullptr);
       MoveKeepingItsPlace(copy, two, S.View, {3, 1.5f, 0});
       box->GetPosition()->SetY(1);
       return {two};
     }},
    {"a copy of the spider's textured body under a dummy, the spider then freed",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* spider = S.AddModel("Spider", {-1.5f, 0.5f, 0}, 0.012f);
       spider->SetSource((S.Src / "spider.obj").string());
       TQuorvelMesh* body = MeshOf(spider, "HLeibTex");
       EXPECT_NE(body, nullptr);
       if (!body) return {};
       auto* copy = dynamic_cast<TQuorvelMesh*>(body->Duplicate(S.Form));
       EXPECT_NE(copy, nullptr);
       if (!copy) return {};
       MoveKeepingItsPlace(copy, spider, S.AddDummy("D1", {0, 0, 0}), {1.5f, 0, 0});
       copy->GetScale()->SetPoint({0.025f, 0.025f, 0.025f});
       Free(spider);
       return {};
     }},
    {"copies of a box of a package's model and of a model file's, one made after the box was out and back",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("props", "two.obj");
       TQuorvelModel* pkg = S.AddModel("Pkg", {-2, 0, 0}, 0.6f);
       pkg->SetAssetsManager(assets);
       pkg->SetPackageName("props");
       pkg->SetSource("two.obj");
       TQuorvelModel* q = S.AddModel("Q", {-1, 1.5f, 0}, 0.5f);
       q->SetSource((S.Src / "two.q3m").string());
       TQuorvelMesh* qbox = MeshOf(q, "Red_1");
       EXPECT_NE(qbox, nullptr);
       if (qbox) {
         qbox->SetParent(S.View);
         qbox->SetParent(q);
       }
       int x = 0;
       for (auto [model, box] : {std::pair{pkg, MeshOf(pkg, "Red_1")}, std::pair{q, qbox}}) {
         EXPECT_NE(box, nullptr);
         if (!box) continue;
         auto* copy = dynamic_cast<TQuorvelMesh*>(box->Duplicate(S.Form));
         EXPECT_NE(copy, nullptr);
         if (copy) MoveKeepingItsPlace(copy, model, S.View, {2.5f + float(x++), 0.5f, 0});
       }
       return {pkg, q};
     }},
    {"the model freed while its box stands under a dummy",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       Free(two);
       return {};
     }},
    {"the model given another file while its box stands under the viewport",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) MoveKeepingItsPlace(box, two, S.View, {3, 1, 0});
       two->SetSource((S.Src / "box.obj").string());
       return {two};
     }},
    {"the model given its own file again while its box stands under the viewport",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) MoveKeepingItsPlace(box, two, S.View, {3, 1, 0});
       two->SetSource((S.Src / "two.obj").string());
       return {two};
     }},
    {"the model given another file, then the box taken out before moved back under it",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       box->SetParent(S.View);
       two->SetSource((S.Src / "box.obj").string());
       box->SetParent(two);
       box->GetPosition()->SetPoint({3, 1, 0});
       return {two};
     }},
    {"a box taken out under a dummy and freed",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       Free(box);
       return {two};
     }},
    {"both boxes out, under a dummy and the viewport, one back in; the model file too",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* red = MeshOf(two, "Red_1");
       TQuorvelMesh* other = OtherMeshOf(two, "Red_1");
       EXPECT_TRUE(red && other);
       if (!red || !other) return {two};
       red->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       MoveKeepingItsPlace(other, two, S.View, {2, -0.5f, 0});
       red->SetParent(two);
       red->GetPosition()->SetPoint({1, 2, 0});
       return {two};
     },
     true, true},
    {"the spider's textured body under the viewport; the model file too",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* spider = S.AddModel("Spider", {-1.5f, 0.5f, 0}, 0.012f);
       spider->SetSource((S.Src / "spider.obj").string());
       TQuorvelMesh* body = MeshOf(spider, "HLeibTex");
       EXPECT_NE(body, nullptr);
       if (body) MoveKeepingItsPlace(body, spider, S.View, {3.2f, 0, 0});
       return {spider};
     },
     true, true},
    {"a box of two.obj under a dummy, the form written without a keep",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       return {two};
     },
     false},
    {"the spider's body out and a box out and back, the form written without a keep",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* spider = S.AddModel("Spider", {-1.5f, 0.5f, 0}, 0.012f);
       spider->SetSource((S.Src / "spider.obj").string());
       TQuorvelMesh* body = MeshOf(spider, "HLeibTex");
       EXPECT_NE(body, nullptr);
       if (body) MoveKeepingItsPlace(body, spider, S.View, {3.2f, 0, 0});
       TQuorvelModel* q = S.AddModel("Q", {-1, -1.5f, 0}, 0.6f);
       q->SetSource((S.Src / "two.q3m").string());
       TQuorvelMesh* box = MeshOf(q, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {spider, q};
       box->SetParent(S.View);
       box->SetParent(q);
       return {spider, q};
     },
     false},
    {"a box of a package's model under a dummy, the form written without a keep",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("props", "two.obj");
       TQuorvelModel* pkg = S.AddModel("Pkg", {-2, 0, 0}, 0.6f);
       pkg->SetAssetsManager(assets);
       pkg->SetPackageName("props");
       pkg->SetSource("two.obj");
       TQuorvelMesh* box = MeshOf(pkg, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(S.AddDummy("D2", {2, -1, 0}));
       return {pkg};
     },
     false},
    {"proxies of a box taken out, one given the box before and one after",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       const auto proxy = [&](const char* AName, const TPoint3D& AAt) {
         auto* p = New<TProxyObject>(S.Form);
         p->SetName(AName);
         p->SetParent(S.View);
         p->GetPosition()->SetPoint(AAt);
         return p;
       };
       TProxyObject* before = proxy("Before", {1, -1.5f, 0});
       before->SetSourceObject(box);
       box->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       proxy("After", {-1, 1.5f, 0})->SetSourceObject(box);
       return {two};
     }},
    {"a box given no parent, then a dummy",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       box->SetParent(nullptr);
       box->SetParent(S.AddDummy("D1", {1.5f, 1.2f, 0}));
       return {two};
     }},
    {"a box given no parent, kept so",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (box) box->SetParent(nullptr);
       return {two};
     }},
    {"the skinned strips' meshes refused a place outside their models, and no parent",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TDummy* dummy = S.AddDummy("D1", {1.5f, 1.2f, 0});
       std::vector<TQuorvelModel*> kept;
       for (const char* file : {"strip.q3m", "bones.q3m"}) {
         const bool first = kept.empty();
         TQuorvelModel* strip = S.AddModel(first ? "Strip" : "Bones", {first ? -1.5f : 1.5f, -0.75f, 0}, 0.5f);
         strip->SetSource((S.Src / file).string());
         kept.push_back(strip);
         TQuorvelMesh* mesh = nullptr;
         testkit::EachMesh(strip, [&](TQuorvelMesh* m) {
           if (!mesh) mesh = m;
         });
         EXPECT_NE(mesh, nullptr) << file;
         if (!mesh) continue;
         TFwObject* parent = mesh->GetParent();
         EXPECT_THROW(mesh->SetParent(dummy), EInvalidOperation) << file;
         EXPECT_THROW(mesh->SetParent(nullptr), EInvalidOperation) << file;
         EXPECT_THROW(dummy->AddObject(mesh), EInvalidOperation) << file;
         EXPECT_THROW(dummy->InsertObject(0, mesh), EInvalidOperation) << file;
         EXPECT_THROW(parent->RemoveObject(mesh), EInvalidOperation) << file;
         EXPECT_THROW(parent->RemoveObject(mesh->GetIndex()), EInvalidOperation) << file;
         const int owned = S.Form->GetComponentCount();
         EXPECT_THROW(mesh->Duplicate(S.Form), EInvalidOperation) << file;
         EXPECT_EQ(S.Form->GetComponentCount(), owned) << file << ": a refused copy leaves nothing";
         EXPECT_EQ(mesh->GetParent(), parent) << file;
         EXPECT_TRUE(dummy->Children().empty()) << file;
       }
       return kept;
     }},
    {"the second model of a package kept, its meshes found by the names it showed",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("deep", "two_deep.obj");
       TQuorvelModel* first = nullptr;
       for (const char* name : {"First", "Second"}) {
         TQuorvelModel* model = S.AddModel(name, {first ? 1.5f : -1.5f, 0, 0}, 0.8f);
         model->SetAssetsManager(assets);
         model->SetPackageName("deep");
         model->SetSource("two_deep.obj");
         if (!first) first = model;
       }
       auto* second = dynamic_cast<TQuorvelModel*>(S.Form->FindComponent("Second"));
       EXPECT_NE(second, nullptr);
       if (!second) return {};
       EXPECT_NE(Names(second).find("_Copy1"), std::string::npos) << Names(second);
       return {second};
     },
     true, false, true},
    {"a box out beside an object of its name, renamed there, and back in its model",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* q = S.AddModel("Q", {-1, 0, 0}, 0.6f);
       q->SetSource((S.Src / "two.q3m").string());
       S.AddDummy("Red_1", {2, -1, 0});
       TQuorvelMesh* box = MeshOf(q, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {q};
       box->SetParent(S.View);
       EXPECT_EQ(box->GetName(), "Red_1_1");
       box->SetParent(q);
       return {q};
     },
     true, true, true},
    // A program moves a mesh by its new or old parent as well: the same road as SetParent.
    {"a box of two.obj under a dummy by the dummy's AddObject",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TDummy* dummy = S.AddDummy("D1", {1.5f, 1.2f, 0});
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {two};
       dummy->AddObject(box);
       box->GetRotationAngle()->SetPoint({10, 40, 0});
       return {two};
     }},
    {"a box out by the viewport's InsertObject beside an object of its name, back by its model's AddObject",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* q = S.AddModel("Q", {-1, 0, 0}, 0.6f);
       q->SetSource((S.Src / "two.q3m").string());
       S.AddDummy("Red_1", {2, -1, 0});
       TQuorvelMesh* box = MeshOf(q, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box) return {q};
       S.View->InsertObject(0, box);
       EXPECT_EQ(S.View->GetChild(0), box);
       EXPECT_EQ(box->GetName(), "Red_1_1");
       q->AddObject(box);
       box->GetPosition()->SetPoint({3, 1, 0});
       return {q};
     },
     true, true, true},
    {"a box taken out by its parent's RemoveObject, then under a dummy by AddObject",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelModel* two = S.AddModel("Two", {-2, -1, 0}, 0.6f);
       two->SetSource((S.Src / "two.obj").string());
       TQuorvelMesh* box = MeshOf(two, "Red_1");
       EXPECT_NE(box, nullptr);
       if (!box || !box->GetParent()) return {two};
       box->GetParent()->RemoveObject(box);
       S.AddDummy("D1", {1.5f, 1.2f, 0})->AddObject(box);
       return {two};
     },
     false},
    // The names a package's second model shows come from the order its models loaded in; a form
    // read back loads them in the order it lists them.
    {"two models of a package, neither kept, the second given its file first",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("deep", "two_deep.obj");
       TQuorvelModel* first = S.AddModel("First", {-1.5f, 0, 0}, 0.8f);
       TQuorvelModel* second = S.AddModel("Second", {1.5f, 0, 0}, 0.8f);
       for (TQuorvelModel* model : {second, first}) {
         model->SetAssetsManager(assets);
         model->SetPackageName("deep");
         model->SetSource("two_deep.obj");
       }
       EXPECT_NE(Names(first).find("_Copy1"), std::string::npos) << Names(first);
       return {};
     },
     false, false, true},
    {"a model of a package freed, then another one loaded, not kept",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("deep", "two_deep.obj");
       for (const char* name : {"Gone", "Shown"}) {
         TQuorvelModel* model = S.AddModel(name, {0, 0, 0}, 0.8f);
         model->SetAssetsManager(assets);
         model->SetPackageName("deep");
         model->SetSource("two_deep.obj");
         if (name[0] == 'G') Free(model);
       }
       return {};
     },
     false, false, true},
    {"two models of a package, neither kept",
     [](TScene& S) -> std::vector<TQuorvelModel*> {
       TQuorvelAssetsManager* assets = S.AddPackage("deep", "two_deep.obj");
       for (const char* name : {"First", "Second"}) {
         TQuorvelModel* model = S.AddModel(name, {name[0] == 'F' ? -1.5f : 1.5f, 0, 0}, 0.8f);
         model->SetAssetsManager(assets);
         model->SetPackageName("deep");
         model->SetSource("two_deep.obj");
       }
       return {};
     },
     false, false, true},
};


fs::path RowFile(const fs::path& ADir, size_t ARow, const char* AWhat) {
  return ADir / ("row" + std::to_string(ARow) + "." + AWhat);
}

TForm* NewScene(TScene& AScene) {
  Application->CreateForm(AScene.Form);
  AScene.Form->SetName("Level");
  AScene.Form->SetClientWidth(kW);
  AScene.Form->SetClientHeight(kH);
  auto* view = New<TQuorvelViewport>(AScene.Form);
  view->SetName("View");
  view->SetParent(AScene.Form);
  view->SetAlign(TAlignLayout::Client);
  view->SetColor(claBlack);
  testkit::AddCameraAndLight(AScene.Form, view, {0, 0, -8}, {2, -3, -5});
  AScene.View = view;
  return AScene.Form;
}

// AModel as a model file (the exporter writes its images beside it), the frame it draws alone,
// its meshes and its place.
void WriteModelFile(TScene& AScene, TQuorvelModel* AModel, const fs::path& AOut, const fs::path& ADir, size_t ARow) {
  TQuorvelQ3MExporter exporter;
  exporter.SetFormat(TQuorvelQ3MFormat::JSONFormat);
  exporter.SetZipped(true);
  exporter.SaveToFile(AModel->GetModelDef(), RowFile(AOut, ARow, "q3m").string());
  std::vector<TControl3D*> hidden;
  for (TFwObject* child : AScene.View->Children())
    if (auto* control = dynamic_cast<TControl3D*>(child); control && control != AModel && control->GetVisible() &&
                                                          !dynamic_cast<TQuorvelCamera*>(child) &&
                                                          !dynamic_cast<TQuorvelLight*>(child)) {
      control->SetVisible(false);
      hidden.push_back(control);
    }
  WriteFile(RowFile(ADir, ARow, "alone"), Frame(AScene.View));
  for (TControl3D* control : hidden) control->SetVisible(true);
  WriteFile(RowFile(ADir, ARow, "modelmeshes"), Meshes(AModel));
  std::ostringstream place;
  place.precision(9);
  place << AModel->GetName() << " ";
  for (const TPoint3D& p : {AModel->GetPosition()->GetPoint(), AModel->GetRotationAngle()->GetPoint(),
                            AModel->GetScale()->GetPoint()})
    place << p.X << " " << p.Y << " " << p.Z << " ";
  WriteFile(RowFile(ADir, ARow, "place"), place.str());
}

// The model file read into a new model where the model stood: its meshes and pixels.
void ReadModelFile(const fs::path& ADir, size_t ARow) {
  TScene scene;
  NewScene(scene);
  std::istringstream place(testkit::ReadFile(RowFile(ADir, ARow, "place")));
  std::string name;
  TPoint3D at, turn, size;
  place >> name >> at.X >> at.Y >> at.Z >> turn.X >> turn.Y >> turn.Z >> size.X >> size.Y >> size.Z;
  TQuorvelModel* model = scene.AddModel(name.c_str(), at, 1);
  model->GetRotationAngle()->SetPoint(turn);
  model->GetScale()->SetPoint(size);
  model->SetSource(RowFile(ADir / "out", ARow, "q3m").string());
  EXPECT_EQ(Meshes(model), testkit::ReadFile(RowFile(ADir, ARow, "modelmeshes"))) << "model file";
  EXPECT_EQ(testkit::PixelsDiffering(Frame(scene.View), testkit::ReadFile(RowFile(ADir, ARow, "alone"))), 0)
      << "model file";
  Free(scene.Form);
}

// The first process: each row edited, kept and saved.
TEST(ModelMeshMovedOutChild, DISABLED_TakesMeshesOutKeepsAndSaves) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  const fs::path src = dir / "src", out = dir / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  for (const char* name : {"two.obj", "two.mtl", "box.obj", "two_deep.obj", "two_deep.mtl", "spider.obj", "spider.mtl", "wal67ar_small.jpg", "wal69ar_small.jpg",
                           "SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg"})
    fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "obj" / name, src / name, fs::copy_options::overwrite_existing);
  for (const char* name : {"q3m/two.q3m", "q3m/strip.q3m", "skin/bones.q3m"})
    fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / name, src / fs::path(name).filename(),
                  fs::copy_options::overwrite_existing);
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].Name);
    TScene scene;
    scene.Src = src;
    scene.Out = out;
    NewScene(scene);
    const std::vector<TQuorvelModel*> kept = kRows[i].Edit(scene);
    const std::string edited = Frame(scene.View);
    EXPECT_GT(testkit::PixelsLit(edited), 1000) << "the scene draws";
    // A mesh that shows no node draws nothing.
    EXPECT_EQ(Meshes(scene.View).find(" ?"), std::string::npos) << Meshes(scene.View);
    if (kRows[i].Keep)
      for (TQuorvelModel* model : kept) testkit::KeepByTheReadmeRoad(model);
    // The keep never takes a shown mesh out of the picture.
    EXPECT_EQ(testkit::PixelsDiffering(Frame(scene.View), edited), 0) << "kept";
    WriteFile(RowFile(out, i, "form"), WriteComponentResource(scene.Form));
    WriteFile(RowFile(dir, i, "frame"), edited);
    WriteFile(RowFile(dir, i, "meshes"), Meshes(scene.View));
    WriteFile(RowFile(dir, i, "names"), Names(scene.View));
    if (kRows[i].ModelFile && !kept.empty()) WriteModelFile(scene, kept.front(), out, dir, i);
    Free(scene.Form);
  }
  EXPECT_EQ(messages, "");
  // The fresh process has the saved folder only.
  fs::remove_all(src);
  TApplication::Finalize();
}

// The second process: each form read; the same meshes where they stood, the same pixels.
TEST(ModelMeshMovedOutChild, DISABLED_ReadsEveryFormAndDrawsTheSame) {
  const fs::path dir = ShareDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_FALSE(fs::exists(dir / "src"));
  Log::SetQuiet(true);
  std::string messages;
  SetShowMessageHandler([&](const std::string& AMsg) { messages += AMsg + "\n"; });
  Application->Initialize();
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].Name);
    TForm* form = nullptr;
    Application->CreateForm(form);
    ReadComponentResource(form, testkit::ReadFile(RowFile(dir / "out", i, "form")));
    auto* view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Meshes(view), testkit::ReadFile(RowFile(dir, i, "meshes")));
    if (kRows[i].Names) {
      EXPECT_EQ(Names(view), testkit::ReadFile(RowFile(dir, i, "names")));
    }
    const std::string frame = testkit::ReadFile(RowFile(dir, i, "frame"));
    ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
    EXPECT_EQ(testkit::PixelsDiffering(Frame(view), frame), 0);
    // Written again, the form reads back the same once more.
    const std::string again = WriteComponentResource(form);
    Free(form);
    form = nullptr;
    Application->CreateForm(form);
    ReadComponentResource(form, again);
    view = dynamic_cast<TQuorvelViewport*>(form->FindComponent("View"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(testkit::PixelsDiffering(Frame(view), frame), 0) << "written again";
    if (kRows[i].Names) {
      EXPECT_EQ(Names(view), testkit::ReadFile(RowFile(dir, i, "names"))) << "written again";
    }
    Free(form);
    if (kRows[i].ModelFile) ReadModelFile(dir, i);
  }
  EXPECT_EQ(messages, "");
  TApplication::Finalize();
}

TEST(ModelMeshMovedOut, MeshesTakenOutOfModelsKeepDrawingAndReadBackInAFreshProcess) {
  const testkit::TTempFolder folder("quorvel-moved-out-");
  const std::string environment = "QUORVEL_MOVED_OUT_DIR='" + folder.Path().string() + "'";
  testkit::ExpectChildPasses("ModelMeshMovedOutChild", "TakesMeshesOutKeepsAndSaves", 600, environment);
  if (!HasFailure()) testkit::ExpectChildPasses("ModelMeshMovedOutChild", "ReadsEveryFormAndDrawsTheSame", 400, environment);
}

}  // namespace model_mesh_moved_out_test
}  // namespace quorvel
