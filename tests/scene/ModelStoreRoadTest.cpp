// A model read from a file, its objects changed at run time and stored into their definitions
// (StoreToDefinition), then written as the engine's model file in each of its forms, or
// embedded in a form (UpdateBinaryData): read back, every object holds the values stored and
// the model draws the same picture. Files written by hand give a number in any form its
// property's type, and a value of the wrong kind a clear error naming property and file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/defs/DefTypesTransform.h"
#include "lib/formats/q3m/Q3MExporter.h"
#include "lib/formats/q3m/Q3MTypes.h"
#include "lib/materials/MaterialLambert.h"
#include "lib/scene/Group.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Segment.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestFiles.h"

namespace quorvel {
namespace model_store_road_test {

using testkit::FrameByHand;
using testkit::PixelsDiffering;
using testkit::ReadFile;

constexpr int32_t kW = 80, kH = 60;

std::string BoxObj() { return std::string(QUORVEL_TEST_DATA_DIR) + "/obj/box.obj"; }

// The upper 3x3 of a local matrix, to four decimals: the turn as drawn. (A mesh takes its
// angles back from the matrix, which may give another triple for the same turn.)
std::string Rounded(const TMatrix3D& AMatrix) {
  std::string out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      char cell[32];
      std::snprintf(cell, sizeof(cell), "%.4f ", double(AMatrix.Get(r, c)) + 0.0);
      out += std::string(cell) == "-0.0000 " ? "0.0000 " : cell;
    }
  return out;
}

// What StoreToDefinition keeps of a scene object, as text: compared between the object stored
// and the object built again from the file.
std::string ValuesOf(TQuorvelTransform* AObject, bool AMeshPart = true) {
  // + 0: a -0 reads as 0.
  const TPoint3D p = AObject->GetPosition()->GetPoint() + TPoint3D(0, 0, 0), s = AObject->GetScale()->GetPoint();
  std::string out = std::string("at ") + std::to_string(p.X) + "," + std::to_string(p.Y) + "," +
                    std::to_string(p.Z) + " scale " + std::to_string(s.X) + "," + std::to_string(s.Y) + "," +
                    std::to_string(s.Z) + " turned " + Rounded(AObject->GetLocalMatrix()) + " opacity " + std::to_string(AObject->GetOpacity()) + " size " +
                    std::to_string(AObject->GetWidth()) + "x" + std::to_string(AObject->GetHeight()) + "x" +
                    std::to_string(AObject->GetDepth()) + " cursor " + std::to_string(AObject->GetCursor()) +
                    " drag " + std::to_string(int(AObject->GetDragMode())) + " projection " +
                    std::to_string(int(AObject->GetProjection())) + " flags " +
                    std::to_string(AObject->GetHitTest()) + std::to_string(AObject->GetLocked()) +
                    std::to_string(AObject->GetOpaque()) + std::to_string(AObject->GetVisible()) +
                    std::to_string(AObject->GetTwoSide()) + std::to_string(AObject->GetZWrite()) +
                    std::to_string(AObject->GetFrustumCullingCheck());
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject); mesh && AMeshPart)
    out += " wrap " + std::to_string(int(mesh->GetWrapMode())) + " flat " + std::to_string(mesh->GetFlatShading());
  if (auto* model = dynamic_cast<TQuorvelModel*>(AObject))
    out += " joints " + std::to_string(model->GetShowJoints()) + " source " + model->GetSource();
  return out;
}

// Every object the model built from its definition, the model first, depth first.
void CollectBuilt(TQuorvelTransform* AObject, std::vector<TQuorvelTransform*>& AOut) {
  AOut.push_back(AObject);
  for (TFwObject* child : AObject->Children())
    if (auto* t = dynamic_cast<TQuorvelTransform*>(child); t && t->GetDef()) CollectBuilt(t, AOut);
}

class ModelStoreRoad : public ::testing::Test {
public:
  void SetUp() override {
    TCustomContextWindows::SetWindowHandle(nullptr);
    TCustomContextWindows::CreateSharedContext();
    Dir = std::filesystem::temp_directory_path() / ("quorvel-store-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    Form.reset(MakeForm());
  }
  void TearDown() override {
    Form.reset();
    std::filesystem::remove_all(Dir);
  }
  static TForm* MakeForm() {
    auto* form = New<TForm>(nullptr);
    form->SetName("Form1");
    form->SetClientWidth(kW);
    form->SetClientHeight(kH);
    auto* viewport = New<TQuorvelViewport>(form);
    viewport->SetName("Viewport1");
    viewport->SetParent(form);
    viewport->SetAlign(TAlignLayout::Client);
    viewport->SetColor(claBlue);
    testkit::AddCameraAndLight(form, viewport, {0, 0, -6}, {2, -3, -4});
    return form;
  }
  static TQuorvelViewport* ViewportOf(TForm* AForm) {
    return dynamic_cast<TQuorvelViewport*>(AForm->FindComponent("Viewport1"));
  }
  // A model of box.obj in AForm, with a segment of the model's own under it.
  static TQuorvelModel* AddBox(TForm* AForm) {
    auto* model = New<TQuorvelModel>(AForm);
    model->SetName("Model1");
    model->SetParent(ViewportOf(AForm));
    model->LoadFromFile(BoxObj());
    return model;
  }
  // A model built from the file in a fresh form (the test's from now on); null when it raised.
  TQuorvelModel* ReadModelFile(const std::filesystem::path& AFile) {
    Form.reset(MakeForm());
    auto* model = New<TQuorvelModel>(Form.get());
    model->SetName("Model1");
    model->SetParent(ViewportOf(Form.get()));
    model->LoadFromFile(AFile.string());
    return model;
  }

  std::filesystem::path Dir;
  TOwned<TForm> Form;
};

// Non-default values of everything StoreToDefinition keeps, different per object.
void ChangeEverything(TQuorvelTransform* AObject, int ANumber) {
  const float n = float(ANumber);
  AObject->GetPosition()->SetPoint({0.25f * n, -0.125f * n, 0.5f});
  AObject->GetRotationAngle()->SetPoint({20 + n, 35 - n, 5 * n});
  AObject->GetScale()->SetPoint({1.25f, 1.25f, 1.25f});
  AObject->SetOpacity(1.0f);  // written as the number 1
  AObject->SetWidth(2);
  AObject->SetHeight(3.5f);
  AObject->SetDepth(float(ANumber + 1));
  AObject->SetCursor(-3 - ANumber);
  AObject->SetDragMode(TDragMode::dmAutomatic);
  AObject->SetHitTest(true);
  AObject->SetLocked(true);
  AObject->SetZWrite(ANumber % 2 == 0);
  // One for all: a model hands its wrap mode to its meshes.
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject)) mesh->SetWrapMode(TMeshWrapMode::Stretch);
  if (auto* model = dynamic_cast<TQuorvelModel*>(AObject)) {
    model->SetShowJoints(true);
    model->SetSourceValue("box.obj");
  }
}

// Every object of a model from box.obj (the model, its meshes) and a segment and a group in its
// definition, changed and stored into its own definition; the model file written in each of its
// forms and read, and the form that embeds it: the same objects with the same values, and
// the same picture.
TEST_F(ModelStoreRoad, EveryObjectStoredIntoItsDefinitionComesBackFromTheModelFileAndTheForm) {
  // The definition read from box.obj, with a segment and a group added to it, built as the
  // model's own children; the reader keeps it for the model shown.
  TOwned<TQuorvelModel> reader(New<TQuorvelModel>(nullptr));
  reader->LoadFromFile(BoxObj());
  TModelDef* def = reader->GetModelDef();
  ASSERT_NE(def, nullptr);
  auto* segmentDef = New<TSegmentDef>(def);
  segmentDef->SetId("Seg1");
  def->AddChild(segmentDef);
  auto* groupDef = New<TGroupDef>(def);
  groupDef->SetId("Set1");
  def->AddChild(groupDef);
  auto* model = New<TQuorvelModel>(Form.get());
  model->SetName("Model1");
  model->SetParent(ViewportOf(Form.get()));
  model->LoadFromDefinition(def);
  ASSERT_FALSE(model->GetMeshes().empty());

  std::vector<TQuorvelTransform*> objects;
  CollectBuilt(model, objects);
  ASSERT_GE(objects.size(), 4u);
  bool segment = false, group = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    segment = segment || dynamic_cast<TQuorvelSegment*>(objects[i]);
    group = group || dynamic_cast<TQuorvelGroup*>(objects[i]);
    ChangeEverything(objects[i], int(i));
  }
  EXPECT_TRUE(segment && group);
  // Stored bottom up: a mesh's own keys, then its parent's.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->StoreToDefinition((*it)->GetDef());
  // A group's definition has no class of its own in the file: it comes back as a mesh, so
  // only its transform keys are compared.
  struct TStored {
    std::string Class, Values;
    bool Group;
  };
  std::vector<TStored> stored;
  for (TQuorvelTransform* o : objects) {
    const bool isGroup = dynamic_cast<TQuorvelGroup*>(o);
    stored.push_back({isGroup ? "TQuorvelMesh" : o->ClassName(), ValuesOf(o, !isGroup), isGroup});
  }
  const auto expectStored = [&](TQuorvelModel* ARead, const char* ARoad) {
    std::vector<TQuorvelTransform*> again;
    CollectBuilt(ARead, again);
    ASSERT_EQ(again.size(), stored.size()) << ARoad;
    for (size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i]->ClassName(), stored[i].Class) << ARoad << " " << i;
      EXPECT_EQ(ValuesOf(again[i], !stored[i].Group), stored[i].Values) << ARoad << " " << i;
    }
  };
  const std::vector<uint8_t> drawn = FrameByHand(ViewportOf(Form.get()));
  ASSERT_EQ(drawn.size(), size_t(kW) * kH * 4);

  const struct {
    const char* Name;
    TQuorvelQ3MFormat Format;
    bool Zipped, Beautified;
  } files[] = {{"BSON zipped", TQuorvelQ3MFormat::BSONFormat, true, false},
               {"BSON", TQuorvelQ3MFormat::BSONFormat, false, false},
               {"JSON beautified", TQuorvelQ3MFormat::JSONFormat, false, true},
               {"JSON zipped", TQuorvelQ3MFormat::JSONFormat, true, false}};
  for (size_t n = 0; n < std::size(files); ++n) {
    TQuorvelQ3MExporter exporter;
    exporter.SetFormat(files[n].Format);
    exporter.SetZipped(files[n].Zipped);
    exporter.SetBeautified(files[n].Beautified);
    exporter.SaveToFile(model->GetModelDef(), (Dir / ("stored" + std::to_string(n) + ".q3m")).string());
  }
  for (size_t n = 0; n < std::size(files); ++n) {
    SCOPED_TRACE(files[n].Name);
    Form.reset();  // the next form takes the names
    TQuorvelModel* read = nullptr;
    try {
      read = ReadModelFile(Dir / ("stored" + std::to_string(n) + ".q3m"));
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    expectStored(read, "file");
    EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(Form.get())), drawn), 0);
    if (n != 0) continue;

    // The form road: the model embeds its definition and the form is written and read.
    read->UpdateBinaryData();
    const std::string text = WriteComponentResource(Form.get());
    Form.reset();
    Form.reset(New<TForm>(nullptr));
    try {
      ReadComponentResource(Form.get(), text);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    auto* fromForm = dynamic_cast<TQuorvelModel*>(Form->FindComponent("Model1"));
    ASSERT_NE(fromForm, nullptr);
    expectStored(fromForm, "form");
    EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(Form.get())), drawn), 0) << "form";
  }
}

// A source made in code given to the one mesh of box.obj, the only mesh of its material, in a
// model read from the OBJ file, from a model file, and in a copy whose original stays hidden
// beside it: kept by the model's store alone (the road's step for the model, not the one for
// each changed source), the model file and the form draw that source, not the material as
// read; a keep of the model read back adds no material again.
TEST_F(ModelStoreRoad, ASourceGivenToTheOnlyMeshOfItsMaterialComesBackFromTheModelFileAndTheForm) {
  const std::string q3m = (Dir / "box.q3m").string();
  {
    TOwned<TQuorvelModel> reader(New<TQuorvelModel>(nullptr));
    reader->LoadFromFile(BoxObj());
    TQuorvelQ3MExporter().SaveToFile(reader->GetModelDef(), q3m);
  }
  const struct {
    const char* What;
    std::function<TQuorvelModel*(TForm*)> Make;
  } roads[] = {
      {"an OBJ file", [](TForm* F) { return AddBox(F); }},
      {"a model file",
       [&](TForm* F) {
         auto* model = New<TQuorvelModel>(F);
         model->SetName("Model1");
         model->SetParent(ViewportOf(F));
         model->LoadFromFile(q3m);
         return model;
       }},
      {"a copy",
       [](TForm* F) {
         TQuorvelModel* original = AddBox(F);
         original->SetName("Original");
         auto* copy = dynamic_cast<TQuorvelModel*>(original->Duplicate(F));
         copy->SetName("Model1");
         copy->SetParent(ViewportOf(F));
         original->SetVisible(false);
         return copy;
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.What);
    Form.reset(MakeForm());
    TQuorvelModel* model = road.Make(Form.get());
    ASSERT_NE(model, nullptr);
    // The part with the faces: the reader hangs it below the object's mesh.
    TQuorvelMesh* part = model->GetMeshes().empty() ? nullptr : model->GetMeshes().front();
    while (part && !part->GetMeshes().empty()) part = part->GetMeshes().front();
    ASSERT_NE(part, nullptr);
    const std::vector<uint8_t> before = FrameByHand(ViewportOf(Form.get()));
    auto* source = New<TQuorvelLambertMaterialSource>(Form.get());
    source->SetName("Yellow");
    source->SetDiffuseF({1, 0.9f, 0.1f, 1});
    part->SetMaterialSource(source);
    const std::vector<uint8_t> drawn = FrameByHand(ViewportOf(Form.get()));
    ASSERT_GT(PixelsDiffering(drawn, before), 100) << "the new source shows";
    model->StoreToDefinition(model->GetModelDef());
    model->UpdateBinaryData();
    const int materials = model->GetModelDef()->GetMaterials().Count();
    TQuorvelQ3MExporter().SaveToFile(model->GetModelDef(), (Dir / "given.q3m").string());
    const std::string text = WriteComponentResource(Form.get());

    Form.reset();
    TQuorvelModel* read = ReadModelFile(Dir / "given.q3m");
    EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(Form.get())), drawn), 0) << "model file";
    read->StoreToDefinition(read->GetModelDef());
    EXPECT_EQ(read->GetModelDef()->GetMaterials().Count(), materials) << "model file kept again";

    Form.reset();
    Form.reset(New<TForm>(nullptr));
    ReadComponentResource(Form.get(), text);
    auto* fromForm = dynamic_cast<TQuorvelModel*>(Form->FindComponent("Model1"));
    ASSERT_NE(fromForm, nullptr);
    EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(Form.get())), drawn), 0) << "form";
    fromForm->StoreToDefinition(fromForm->GetModelDef());
    EXPECT_EQ(fromForm->GetModelDef()->GetMaterials().Count(), materials) << "form kept again";
  }
}

// The model's definition as the engine writes it in a JSON file, with the value of one
// property replaced by the text a user typed.
std::string WithValue(const std::string& AText, const std::string& AName, const std::string& AValue) {
  const std::regex pair("\\{\"Name\":\"" + AName + "\",\"Value\":([^{}]|\\{[^{}]*\\})*\\}");
  std::smatch m;
  if (!std::regex_search(AText, m, pair)) return {};
  return m.prefix().str() + "{\"Name\":\"" + AName + "\",\"Value\":" + AValue + "}" + m.suffix().str();
}

// A model file written by hand (the engine's JSON file, a value typed in): every property
// takes a number in any form as its type; a value of another kind raises an error that names
// the property and the file, and the model is left as it was.
TEST_F(ModelStoreRoad, AHandWrittenFileGivesEveryNumberItsPropertysType) {
  TQuorvelModel* model = AddBox(Form.get());
  model->StoreToDefinition(model->GetModelDef());
  TBytesStream written;
  {
    TQuorvelQ3MExporter exporter;
    exporter.SetFormat(TQuorvelQ3MFormat::JSONFormat);
    exporter.SetBeautified(false);
    exporter.SaveToStream(model->GetModelDef(), &written);
  }
  const std::string bytes(reinterpret_cast<const char*>(written.GetBytes().data()), size_t(written.GetSize()));
  const std::string header = bytes.substr(0, TQuorvelQ3MHeader::Size), body = bytes.substr(TQuorvelQ3MHeader::Size);

  using TCheck = std::function<std::string(TQuorvelModel*)>;
  const TCheck opacity = [](TQuorvelModel* m) { return std::to_string(m->GetOpacity()); };
  const TCheck width = [](TQuorvelModel* m) { return std::to_string(m->GetWidth()); };
  const TCheck depth = [](TQuorvelModel* m) { return std::to_string(m->GetDepth()); };
  const TCheck cursor = [](TQuorvelModel* m) { return std::to_string(m->GetCursor()); };
  const TCheck projection = [](TQuorvelModel* m) { return std::to_string(int(m->GetProjection())); };
  const TCheck drag = [](TQuorvelModel* m) { return std::to_string(int(m->GetDragMode())); };
  const TCheck wrap = [](TQuorvelModel* m) { return std::to_string(int(m->GetWrapMode())); };
  const TCheck position = [](TQuorvelModel* m) { return std::to_string(m->GetPosition()->GetPoint().Y); };
  const struct {
    const char* Name;
    const char* Value;
    const TCheck* Check;
    const char* Expected;  // null: the load raises
  } rows[] = {
      {"Opacity", "1", &opacity, "1.000000"},
      {"Opacity", "1.0", &opacity, "1.000000"},
      {"Opacity", "1e0", &opacity, "1.000000"},
      {"Opacity", "-0", &opacity, "0.000000"},
      {"Opacity", "0.25", &opacity, "0.250000"},
      {"Width", "3", &width, "3.000000"},
      {"Width", "3e0", &width, "3.000000"},
      {"Depth", "-0.0", &depth, "-0.000000"},
      {"Cursor", "2.0", &cursor, "2"},
      {"Cursor", "-2e0", &cursor, "-2"},
      {"Projection", "1.0", &projection, "1"},
      {"Projection", "\"Screen\"", &projection, "1"},
      {"DragMode", "1e0", &drag, "1"},
      {"WrapMode", "\"Stretch\"", &wrap, "2"},
      {"WrapMode", "3", &wrap, "3"},
      {"Position", R"({"RecordType":"TPoint3D","Value":[0,1e0,-0]})", &position, "1.000000"},
      {"Opacity", "\"x\"", &opacity, nullptr},
      {"Width", "true", &width, nullptr},
      {"Cursor", "2.5", &cursor, nullptr},
      {"Projection", "2", &projection, nullptr},
      {"WrapMode", "\"Sideways\"", &wrap, nullptr},
      {"HitTest", "1", &opacity, nullptr},
      {"Position", "[0,1,0]", &position, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + " = " + row.Value);
    const std::string typed = WithValue(body, row.Name, row.Value);
    ASSERT_FALSE(typed.empty()) << "the engine's file has no " << row.Name;
    const std::filesystem::path file = Dir / "typed.q3m";
    std::ofstream(file, std::ios::binary) << header << typed;
    Form.reset();
    if (row.Expected) {
      try {
        TQuorvelModel* read = ReadModelFile(file);
        EXPECT_EQ((*row.Check)(read), row.Expected);
        EXPECT_FALSE(read->GetMeshes().empty());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      continue;
    }
    try {
      ReadModelFile(file);
      ADD_FAILURE() << "read without an error";
    } catch (const EPropertyValueError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("property \"" + std::string(row.Name) + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "another error: " << e.what();
    }
    auto* model = dynamic_cast<TQuorvelModel*>(Form->FindComponent("Model1"));
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->GetMeshes().empty());
    EXPECT_EQ(model->GetDef(), nullptr);
  }
}

// ---- turns made in steps ----------------------------------------------------------------------
// A program turns an object a step at a time: each change of an angle turns it by the change, so
// the turn it holds drifts from the one its angles give, in the last bits. Kept by the README's
// road and written as a model file, the model read back draws with the matrix the original drew
// with, the same pixels, and shows the angles set; so does the form.

// What is turned: the model, its first mesh, or the light of its own.
enum class TTurned { Model, Mesh, Light };

const struct {
  const char* Name;
  TTurned Turned;
} kTurnedRows[] = {{"the model", TTurned::Model}, {"its mesh", TTurned::Mesh}, {"its light", TTurned::Light}};

TControl3D* TurnedIn(TQuorvelModel* AModel, TTurned ATurned) {
  if (ATurned == TTurned::Model) return AModel;
  if (ATurned == TTurned::Mesh) return AModel->GetMeshes().empty() ? nullptr : AModel->GetMeshes().front();
  for (int i = 0; i < AModel->GetComponentCount(); ++i)
    if (auto* light = dynamic_cast<TQuorvelLight*>(AModel->GetComponents(i))) return light;
  return nullptr;
}

// two.obj's model on AForm's viewport, with a light of the model's own of AType; AReader holds
// the definition read.
TQuorvelModel* TwoBoxesWithALamp(TForm* AForm, TLightType AType, TOwned<TQuorvelModel>& AReader) {
  AReader.reset(New<TQuorvelModel>(nullptr));
  AReader->LoadFromFile(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/two.obj");
  auto* lamp = New<TLightDef>(AReader->GetModelDef());
  lamp->SetId("Lamp");
  lamp->SetLightType(AType);
  lamp->SetDiffuse({1, 0.5f, 0.25f, 1});
  auto* model = New<TQuorvelModel>(AForm);
  model->SetName("Model1");
  model->SetParent(ModelStoreRoad::ViewportOf(AForm));
  model->LoadFromDefinition(AReader->GetModelDef());
  return model;
}

// A model of AForm's viewport given AFile, as a second program reads it.
TQuorvelModel* ModelOfFile(TForm* AForm, const std::string& AFile) {
  auto* read = New<TQuorvelModel>(AForm);
  read->SetParent(ModelStoreRoad::ViewportOf(AForm));
  read->LoadFromFile(AFile);
  return read;
}

// The keep road for what was turned, then the model file written from the kept definition.
void KeepAndWrite(TQuorvelModel* AModel, TControl3D* ATurned, const std::string& AFile) {
  if (auto* mesh = dynamic_cast<TQuorvelMesh*>(ATurned); mesh && mesh != AModel) mesh->StoreToDefinition(mesh->GetDef());
  AModel->StoreToDefinition(AModel->GetModelDef());
  AModel->UpdateBinaryData();
  TQuorvelQ3MExporter().SaveToFile(AModel->GetModelDef(), AFile);
}

std::string MatrixText(const TMatrix3D& AMatrix) {
  std::string out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      char cell[32];
      std::snprintf(cell, sizeof(cell), "%.9g ", double(AMatrix.Get(r, c)));
      out += cell;
    }
  return out;
}

TEST_F(ModelStoreRoad, TurnsMadeInStepsDrawFromTheModelFileAndTheFormAsTheyWereDrawn) {
  // A frame large enough for the last bits of a turn to move an edge.
  const auto makeForm = [](const char* AName) {
    TForm* form = MakeForm();
    form->SetName(AName);
    form->SetClientWidth(320);
    form->SetClientHeight(240);
    dynamic_cast<TControl3D*>(form->FindComponent("Camera1"))->GetPosition()->SetPoint({0, 0, -4});
    return form;
  };
  // The walk turns Y by tens, X through 0, 30 and 180 at each; each pair of angles is kept and
  // written where a rebuild from the angles moved an edge of the model or of its light's shading.
  const std::vector<TPoint3D> checked = {{0, 110, 0}, {180, 110, 0}, {0, 250, 0},  {30, 270, 0},
                                         {180, 270, 0}, {0, 290, 0}, {180, 300, 0}};
  for (const auto& r : kTurnedRows) {
    SCOPED_TRACE(r.Name);
    Form.reset();
    Form.reset(makeForm("Form1"));
    TQuorvelViewport* viewport = ViewportOf(Form.get());
    TOwned<TQuorvelModel> reader;
    TQuorvelModel* model = TwoBoxesWithALamp(Form.get(), TLightType::Directional, reader);
    TControl3D* turned = TurnedIn(model, r.Turned);
    ASSERT_NE(turned, nullptr);
    size_t next = 0;
    for (float y = 0; y < 360 && next < checked.size(); y += 10) {
      for (float x : {0.0f, 30.0f, 180.0f}) {
        turned->GetRotationAngle()->SetPoint({x, y, 0});
        if (checked[next] != TPoint3D(x, y, 0)) continue;
        ++next;
        SCOPED_TRACE(testing::Message() << "turned to " << x << ", " << y);
        const std::string file = (Dir / "turned.q3m").string();
        KeepAndWrite(model, turned, file);
        const std::vector<uint8_t> drawn = FrameByHand(viewport);
        {
          TOwned<TForm> other(makeForm("Form2"));
          TControl3D* back = TurnedIn(ModelOfFile(other.get(), file), r.Turned);
          ASSERT_NE(back, nullptr);
          EXPECT_EQ(MatrixText(back->GetLocalMatrix()), MatrixText(turned->GetLocalMatrix()));
          EXPECT_EQ(back->GetRotationAngle()->GetPoint(), turned->GetRotationAngle()->GetPoint());
          EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(other.get())), drawn), 0) << "model file";
        }
        TOwned<TForm> form(New<TForm>(nullptr));
        ReadComponentResource(form.get(), WriteComponentResource(Form.get()));
        EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(form.get())), drawn), 0) << "form";
      }
    }
    EXPECT_EQ(next, checked.size()) << "the walk passes every angle checked";
  }
}

// A turn about a centre moved from the object's origin places the object as well: kept and
// written as a model file, the object read back stands where it stood, with the same centre.
TEST_F(ModelStoreRoad, ATurnAboutAMovedCentreStandsWhereItStoodFromTheModelFileAndTheForm) {
  for (const auto& r : kTurnedRows) {
    SCOPED_TRACE(r.Name);
    Form.reset();
    Form.reset(MakeForm());
    TOwned<TQuorvelModel> reader;
    TQuorvelModel* model = TwoBoxesWithALamp(Form.get(), TLightType::Spot, reader);
    TControl3D* turned = TurnedIn(model, r.Turned);
    ASSERT_NE(turned, nullptr);
    turned->GetPosition()->SetPoint({0.25f, -0.5f, 0.5f});
    turned->GetRotationCenter()->SetPoint({1, 0.5f, 0});
    turned->GetRotationAngle()->SetPoint({30, 40, 0});
    const std::string file = (Dir / "centred.q3m").string();
    KeepAndWrite(model, turned, file);
    const std::vector<uint8_t> drawn = FrameByHand(ViewportOf(Form.get()));
    {
      TOwned<TForm> other(MakeForm());
      other->SetName("Form2");
      TControl3D* back = TurnedIn(ModelOfFile(other.get(), file), r.Turned);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(MatrixText(back->GetLocalMatrix()), MatrixText(turned->GetLocalMatrix()));
      EXPECT_EQ(back->GetPosition()->GetPoint(), turned->GetPosition()->GetPoint());
      EXPECT_EQ(back->GetRotationCenter()->GetPoint(), turned->GetRotationCenter()->GetPoint());
      EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(other.get())), drawn), 0) << "model file";
    }
    TOwned<TForm> form(New<TForm>(nullptr));
    ReadComponentResource(form.get(), WriteComponentResource(Form.get()));
    EXPECT_EQ(PixelsDiffering(FrameByHand(ViewportOf(form.get())), drawn), 0) << "form";
  }
}

}  // namespace model_store_road_test
}  // namespace quorvel
