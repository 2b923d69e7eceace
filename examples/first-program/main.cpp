// A first program on the engine: a form made in code with a 3D viewport, a model read from an
// OBJ file, frames driven by the application and then by hand, a screenshot, and the form
// written out and read back into a fresh form that shows the same picture.
//   first_program model.obj     (exit code 0 when every check holds)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Log.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Light.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

using namespace quorvel;

namespace {

// A pixel as a colour: a bitmap holds BGRA bytes, rows from the top.
TAlphaColor Pixel(const TBitmap& ABitmap, int32_t x, int32_t y) {
  const uint8_t* p = ABitmap.Pixels().data() + (size_t(y) * ABitmap.GetWidth() + x) * 4;
  return MakeAlphaColor(p[2], p[1], p[0], p[3]);
}

// The blue background in the corner, the model in the middle.
bool ShowsTheModel(const TBitmap& AFrame) {
  const TAlphaColor middle = Pixel(AFrame, AFrame.GetWidth() / 2, AFrame.GetHeight() / 2);
  return Pixel(AFrame, 2, 2) == claBlue && middle != claBlue;
}

// Renders one frame now (ManualRendering: the frame timer does not) and answers a copy of it.
std::unique_ptr<TBitmap> FrameByHand(TQuorvelViewport* AViewport) {
  AViewport->SetUseFixedFrameRate(false);
  AViewport->SetManualRendering(true);
  AViewport->RenderManual();
  return std::unique_ptr<TBitmap>(AViewport->MakeScreenshot());
}

int Fail(const char* AWhat) {
  std::fprintf(stderr, "first_program: %s\n", AWhat);
  return 1;
}

int Run(const std::string& AModelFile) {
  // A form without a form resource: every component is made in code, owned by the form.
  TForm* form = nullptr;
  Application->CreateForm(form);  // the first form becomes the main form
  form->SetName("Form1");
  form->SetClientWidth(320);
  form->SetClientHeight(240);

  auto* viewport = New<TQuorvelViewport>(form);
  viewport->SetName("Viewport1");
  viewport->SetParent(form);
  viewport->SetAlign(TAlignLayout::Client);
  viewport->SetColor(claBlue);

  auto* camera = New<TQuorvelCamera>(form);  // looks along +Z
  camera->SetName("Camera1");
  camera->SetParent(viewport);
  camera->GetPosition()->SetPoint({0, 0, -4});
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);

  auto* light = New<TQuorvelLight>(form);
  light->SetName("Light1");
  light->SetParent(viewport);
  light->SetLightType(TLightType::Point);
  light->GetPosition()->SetPoint({2, -3, -4});

  // Source, unlike LoadFromFile, also embeds a zipped copy of the model in the form when it
  // is written: the form read back below rebuilds the model without the file.
  auto* model = New<TQuorvelModel>(form);
  model->SetName("Model1");
  model->SetParent(viewport);
  model->GetRotationAngle()->SetPoint({30, 40, 0});
  model->SetSource(AModelFile);
  if (model->Children().empty()) return Fail("the model did not load");

  // Frames driven by the application: the viewport's frame timer draws at its fixed rate
  // while Run processes messages; a tick handler ends Run after three frames.
  viewport->SetDiagnosticsActive(true);  // counts the frames
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  Application->AddTickHandler([&] {
    const bool enough = viewport->GetDiagnostics().TotalFrames >= 3;
    if (enough || Clock::now() > deadline) Application->Terminate();
  });
  Application->Run();
  if (viewport->GetDiagnostics().TotalFrames < 3) return Fail("the frame timer did not draw");

  // Frames by hand, and a screenshot of the last one.
  const std::unique_ptr<TBitmap> picture = FrameByHand(viewport);
  picture->SaveToFile("first-program.png");
  if (!ShowsTheModel(*picture)) return Fail("the picture does not show the model");

  // The form written out and read into a fresh form.
  const std::string text = WriteComponentResource(form);
  std::ofstream("first-program.form") << text;
  TOwned<TForm> again(New<TForm>(nullptr));
  ReadComponentResource(again.get(), text);
  auto* viewportAgain = dynamic_cast<TQuorvelViewport*>(again->FindComponent("Viewport1"));
  if (!viewportAgain) return Fail("the form read back has no viewport");
  const std::unique_ptr<TBitmap> pictureAgain = FrameByHand(viewportAgain);
  if (pictureAgain->Pixels() != picture->Pixels())
    return Fail("the form read back draws another picture");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first_program model.obj\n");
    return 2;
  }
  int code = 0;
  // The debug log writes to stderr (the engine's start-up among others); this drops its lines.
  Log::SetQuiet(true);
  try {
    Application->Initialize();
    code = Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first_program: %s\n", e.what());
    code = 1;
  }
  TApplication::Finalize();  // frees the forms, then finalises the engine
  return code;
}
