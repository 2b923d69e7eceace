// A second program on the engine, in two runs from the same folder:
//   second_program import <folder>   a new asset package "crate.zip" with the model
//                                    <folder>/crate.obj (its material and texture come along),
//                                    and the files of the three game systems
//   second_program show              the form of MainForm.form (compiled in) showing the
//                                    package's model, a shadow-map pass, an animation that
//                                    moves the light, and the game files read back
// Exit code 0 when every check holds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Units.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/ControllerPassesSMStoreDepth.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Plane.h"
#include "lib/scene/Viewport.h"

namespace quorvel {

// The form of MainForm.form: reading the form resource "TMAINFORM" fills the fields named
// like its components.
class TMainForm : public TForm {
  FW_CLASS(TMainForm, TForm)

public:
  explicit TMainForm(TComponent* AOwner) : TForm(AOwner) {}
  TQuorvelViewport* Viewport1 = nullptr;
  TQuorvelCamera* Camera1 = nullptr;
  TQuorvelLight* Light1 = nullptr;
  TQuorvelPlane* Floor = nullptr;
  TQuorvelBlinnMaterialSource* FloorMaterial = nullptr;
  TQuorvelModel* Crate = nullptr;
};

FW_CLASS_IMPL(TMainForm, "MainForm")
void TMainForm::Register(ClassBuilder<TMainForm>& b) {
  b.Field("Viewport1", &Self::Viewport1, Reference)
      .Field("Camera1", &Self::Camera1, Reference)
      .Field("Light1", &Self::Light1, Reference)
      .Field("Floor", &Self::Floor, Reference)
      .Field("FloorMaterial", &Self::FloorMaterial, Reference)
      .Field("Crate", &Self::Crate, Reference);
}

namespace {
// The form's class is known by name once the units it uses are.
void InitMainFormUnit() { RegisterClass(TMainForm::StaticClass()); }
void FinMainFormUnit() { UnRegisterClass(TMainForm::StaticClass()); }
const TUnitRegistration MainFormUnit{{"MainForm",
                                      {"Quorvel.Viewport", "Quorvel.Light", "Quorvel.Camera", "Quorvel.Model",
                                       "Quorvel.Plane"},
                                      &InitMainFormUnit,
                                      &FinMainFormUnit}};
}  // namespace

}  // namespace quorvel

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

const char* const PackageFile = "crate.zip";
const char* const DialogueFile = "dialogue.xml";
const char* const InventoryFile = "inventory.xml";
const char* const SkillsFile = "skills.xml";

// Where the light starts (as the form places it) and where the animation takes it.
const TPoint3D LightStart{4, 0, -7}, LightEnd{-4, 0, -7};
// The crate's centre (a cube of side 2) and the floor, the plane z = 0.
const TPoint3D CrateCentre{0, 0, -3};

int Fail(const std::string& AWhat) {
  std::fprintf(stderr, "second_program: %s\n", AWhat.c_str());
  return 1;
}

// The package's full path: a relative name would be taken from the program's folder.
std::string PackagePath() { return (fs::current_path() / PackageFile).string(); }

// ---- the first run ----

int Import(const std::string& AFolder) {
  TMainForm* form = nullptr;
  Application->CreateForm(form);
  auto* manager = New<TQuorvelAssetsManager>(form);
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("crate");
  package->SetFilename(PackagePath());  // a new file: the package starts empty
  // The model's material file and the texture it names come along into the model's asset.
  TQuorvelAsset* asset = package->AddAssetFromFile((fs::path(AFolder) / "crate.obj").string());
  auto* model = dynamic_cast<TQuorvelModelAsset*>(asset);
  if (!model || !model->GetModel()) return Fail("the package took no model");
  TQuorvelAssetsGroup* textures = model->GetSubGroup("TEXTURE");
  if (!textures || textures->Count() != 1) return Fail("the model's texture is not in the package");

  // The game systems' files.
  auto* dialogues = New<TQuorvelDialogueSystem>(form);
  dialogues->SetId("village");
  auto* dialogue = New<TQuorvelDialogue>(dialogues->Dialogues());
  dialogue->SetIdent("greeting");
  auto* smith = dialogue->Characters()->AddCharacter();
  smith->SetIdent("smith");
  smith->SetName("Smith");
  TQuorvelDialogueItem* question = dialogue->Items()->AddItem();
  question->SetIdent("hello");
  question->SetKind(TQuorvelDialogueItemKind::Question);
  question->SetCharacter("smith");
  question->Text()->AddOrSetValue("en-us", "Need a sword?");
  TQuorvelDialogueItem* answer = question->Items()->AddItem();
  answer->SetIdent("yes");
  answer->SetKind(TQuorvelDialogueItemKind::Answer);
  answer->Text()->AddOrSetValue("en-us", "Yes, please.");
  dialogues->SaveToFile(DialogueFile);

  auto* inventory = New<TQuorvelInventory>(form);
  TQuorvelInventoryGroup* weapons = inventory->AddGroup("weapons");
  TQuorvelInventoryItemTemplate* sword = inventory->AddItemTemplate("sword");
  sword->SetGroup(weapons);
  sword->Name()->AddOrSetValue("en-us", "Sword");
  sword->SetWeight(2.5f);
  inventory->Collect("sword");
  inventory->Collect("sword");
  inventory->SaveToFile(InventoryFile);

  auto* skills = New<TQuorvelSkillSystem>(form);
  TQuorvelSkillGroup* combat = skills->AddGroup();
  combat->SetName("Combat");
  TQuorvelSkill* swordplay = combat->AddSkill();
  swordplay->SetName("Swordplay");
  swordplay->SetMaxLevel(10);
  swordplay->SetLevel(3);
  skills->SaveToFile(SkillsFile);
  return 0;
}

// ---- the second run ----

// A pixel as a colour: a bitmap holds BGRA bytes, rows from the top.
TAlphaColorRec Pixel(const TBitmap& ABitmap, const TPointF& AAt) {
  const int32_t x = int32_t(std::lround(AAt.X)), y = int32_t(std::lround(AAt.Y));
  const uint8_t* p = ABitmap.Pixels().data() + (size_t(y) * ABitmap.GetWidth() + x) * 4;
  return TAlphaColorRec(MakeAlphaColor(p[2], p[1], p[0], p[3]));
}

int Grey(const TBitmap& ABitmap, const TPointF& AAt) {
  const TAlphaColorRec c = Pixel(ABitmap, AAt);
  return (int(c.R) + c.G + c.B) / 3;
}

// Renders one frame now (ManualRendering: the frame timer does not) and answers a copy of it.
std::unique_ptr<TBitmap> FrameByHand(TQuorvelViewport* AViewport) {
  AViewport->SetUseFixedFrameRate(false);
  AViewport->SetManualRendering(true);
  AViewport->RenderManual();
  return std::unique_ptr<TBitmap>(AViewport->MakeScreenshot());
}

// The floor point in the crate's shadow: from the light through the crate's centre to z = 0.
TPoint3D ShadowOnTheFloor(const TPoint3D& ALight) {
  const float t = -ALight.Z / (CrateCentre.Z - ALight.Z);
  return TPoint3D(ALight.X + (CrateCentre.X - ALight.X) * t, ALight.Y + (CrateCentre.Y - ALight.Y) * t, 0);
}

// The floor's brightness at two points with its shadows on, as a share of it with them off;
// the frame with them on is saved as APicture.
struct TShares {
  float First, Second;
};
TShares ShadowShares(TMainForm* AForm, const TPoint3D& AFirst, const TPoint3D& ASecond, const char* APicture) {
  TQuorvelViewport* viewport = AForm->Viewport1;
  const TPointF first = viewport->WorldToScreen(AFirst), second = viewport->WorldToScreen(ASecond);
  AForm->FloorMaterial->SetShadows(false);
  const std::unique_ptr<TBitmap> lit = FrameByHand(viewport);
  AForm->FloorMaterial->SetShadows(true);
  const std::unique_ptr<TBitmap> shadowed = FrameByHand(viewport);
  shadowed->SaveToFile(APicture);
  return {float(Grey(*shadowed, first)) / float(std::max(Grey(*lit, first), 1)),
          float(Grey(*shadowed, second)) / float(std::max(Grey(*lit, second), 1))};
}

int CheckGameFiles(TComponent* AOwner) {
  auto* dialogues = New<TQuorvelDialogueSystem>(AOwner);
  dialogues->LoadFromFile(DialogueFile);
  TQuorvelDialogue* dialogue = dialogues->FindDialogue("greeting");
  if (dialogues->Id() != "village" || !dialogue) return Fail("the dialogue file read back lacks its dialogue");
  TQuorvelDialogueItem* question = dialogue->FindItem("hello");
  if (!question || question->Text()->Items("en-us") != "Need a sword?" || question->CharacterRef() == nullptr ||
      question->CharacterRef()->Name() != "Smith" || question->Items()->Count() != 1)
    return Fail("the dialogue read back differs");

  auto* inventory = New<TQuorvelInventory>(AOwner);
  inventory->LoadFromFile(InventoryFile);
  TQuorvelInventoryItemTemplate* sword = inventory->FindItemTemplate("sword");
  TQuorvelInventoryCollectable* held = inventory->FindFirstCollectedItem("sword");
  if (!sword || !sword->GetGroup() || sword->GetGroup()->Id() != "weapons" || sword->Weight() != 2.5f ||
      sword->Name()->Items("en-us") != "Sword" || !held || held->Quantity() != 2)
    return Fail("the inventory read back differs");

  auto* skills = New<TQuorvelSkillSystem>(AOwner);
  skills->LoadFromFile(SkillsFile);
  if (skills->Groups()->Count() != 1) return Fail("the skill file read back lacks its group");
  TQuorvelSkill* swordplay = skills->Groups()->Items(0)->FindSkillByName("Swordplay");
  if (!swordplay || swordplay->Level() != 3 || swordplay->MaxLevel() != 10)
    return Fail("the skills read back differ");
  return 0;
}

int Show() {
  // The form resource builds the form's components and fills its fields.
  TMainForm* form = nullptr;
  Application->CreateForm(form);
  if (!form->Viewport1 || !form->Light1 || !form->Floor || !form->FloorMaterial || !form->Crate)
    return Fail("the form resource did not build the form");

  // The model comes from the package alone: no model file is at hand in this run.
  auto* manager = New<TQuorvelAssetsManager>(form);
  TQuorvelAssetsPackage* package = manager->AddEmptyPackage("crate");
  package->SetFilename(PackagePath());
  if (!package->FindAsset("crate.obj", false)) return Fail("the package read back holds no model");
  form->Crate->SetAssetsManager(manager);
  form->Crate->SetPackageName("crate");
  form->Crate->SetSource("crate.obj");
  if (form->Crate->Children().empty()) return Fail("the model did not load from the package");

  // The crate's face towards the camera (z = -4) shows the checker: red and green quarters.
  TQuorvelViewport* viewport = form->Viewport1;
  const std::unique_ptr<TBitmap> picture = FrameByHand(viewport);
  picture->SaveToFile("second-program.png");
  const TAlphaColorRec red = Pixel(*picture, viewport->WorldToScreen({-0.5f, -0.5f, -4}));
  const TAlphaColorRec green = Pixel(*picture, viewport->WorldToScreen({0.5f, -0.5f, -4}));
  if (!(red.R > 2 * red.G && green.G > 2 * green.R) && !(red.G > 2 * red.R && green.R > 2 * green.G))
    return Fail("the crate does not show its texture");

  // A shadow-map pass: the floor receives the crate's shadow, half as bright.
  auto* shadowMap = New<TQuorvelRenderPassSMStoreDepth>(viewport, "ShadowMap");
  shadowMap->SetLight(form->Light1);
  shadowMap->SetViewport(viewport);
  form->FloorMaterial->SetShadowMapPass(0, shadowMap);
  const TPoint3D left = ShadowOnTheFloor(LightStart), right = ShadowOnTheFloor(LightEnd);
  const TShares before = ShadowShares(form, left, right, "second-program-shadow.png");
  if (!(before.First < 0.75f && before.Second > 0.95f))
    return Fail("the crate's shadow is not where the light puts it (" + std::to_string(before.First) + ", " +
                std::to_string(before.Second) + ")");

  // An animation that moves the light, ticked while the application runs (as the demo's) and
  // the viewport's frame timer draws.
  auto* move = New<TPoint3DAnimation>(form);
  move->SetParent(form->Light1);
  move->PropertyName = "Position.Point";  // a point property is animated through its Point
  move->GetStartValue()->SetPoint(LightStart);
  move->GetStopValue()->SetPoint(LightEnd);
  move->Duration = 0.5f;
  move->Start();
  if (!move->GetRunning()) return Fail("the animation did not start");
  viewport->SetManualRendering(false);
  viewport->SetUseFixedFrameRate(true);
  viewport->SetDiagnosticsActive(true);  // counts the frames
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  Application->AddTickHandler([&] {
    const bool done = !move->GetRunning() && viewport->GetDiagnostics().TotalFrames >= 3;
    if (done || Clock::now() > deadline) Application->Terminate();
  });
  Application->Run();
  if (viewport->GetDiagnostics().TotalFrames < 3) return Fail("the frame timer did not draw");
  const TPoint3D at = form->Light1->GetPosition()->GetPoint();
  if (move->GetRunning() || at.X != LightEnd.X || at.Y != LightEnd.Y || at.Z != LightEnd.Z)
    return Fail("the animation did not move the light");

  // The shadow follows the light.
  const TShares after = ShadowShares(form, left, right, "second-program-moved.png");
  if (!(after.First > 0.95f && after.Second < 0.75f))
    return Fail("the shadow did not follow the light (" + std::to_string(after.First) + ", " +
                std::to_string(after.Second) + ")");

  return CheckGameFiles(form);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "import" && argc == 3) || (mode == "show" && argc == 2))) {
    std::fprintf(stderr, "usage: second_program import <folder with crate.obj> | second_program show\n");
    return 2;
  }
  int code = 0;
  // The debug log writes to the standard error; the program keeps its lines (Log::SetQuiet
  // would drop them), so that whatever the engine reports there is seen.
  try {
    Application->Initialize();
    code = mode == "import" ? Import(argv[2]) : Show();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "second_program: %s\n", e.what());
    code = 1;
  }
  TApplication::Finalize();  // frees the forms, then finalises the engine
  return code;
}
