#pragma once
// A form with a viewport drawing through the legacy renderer on llvmpipe, a test control that
// fills its size box with one colour, and pixel probes of the frame bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Object.h"
#include "lib/context/Context.h"
#include "lib/context/windows/ContextGLESWindows.h"
#include "lib/scene/Camera.h"
#include "lib/scene/Control.h"
#include "lib/scene/Light.h"
#include "lib/scene/Viewport.h"

namespace quorvel::testkit {

// Fills its size box with Fill through the context's colour helper.
class TFilledCube : public TQuorvelControl {
public:
  explicit TFilledCube(TComponent* AOwner) : TQuorvelControl(AOwner) {}
  TAlphaColor Fill = claRed;
  int Renders = 0;
  std::function<void()> OnDraw;
  void Render() override {
    TQuorvelControl::Render();
    ++Renders;
    if (OnDraw) OnDraw();
    GetContext()->FillCube({0, 0, 0}, {GetWidth(), GetHeight(), GetDepth()}, GetOpacity(), Fill);
  }
};

// BGRA bytes of the pixel (x, y), top row first.
inline TAlphaColor PixelOf(const TBitmap* ABitmap, int32_t x, int32_t y) {
  const uint8_t* p = ABitmap->Pixels().data() + (size_t(y) * ABitmap->GetWidth() + x) * 4;
  return MakeAlphaColor(p[2], p[1], p[0], p[3]);
}

inline bool NearColor(TAlphaColor a, TAlphaColor b, int tol = 3) {
  auto ch = [](TAlphaColor c, int s) { return int((uint32_t(c) >> s) & 0xFF); };
  for (int s : {0, 8, 16, 24})
    if (std::abs(ch(a, s) - ch(b, s)) > tol) return false;
  return true;
}

class TViewportTest : public ::testing::Test {
protected:
  static constexpr int32_t W = 64, H = 48;

  void SetUp() override {
    // On a manual clock the started frame timer never ticks by itself: the tests drive each
    // tick, and paints in between only draw the last frame, as in the running program.
    // A test that sets up again ends the scope it had first: made over it, the new scope would
    // put back this test's clock when it ends, and leave the clock of a freed test in force.
    Scoped.reset();
    if (ManualTime) Scoped = std::make_unique<TScopedClock>(Time);
    Form.reset(New<TForm>(nullptr));
    Form->SetClientWidth(W);
    Form->SetClientHeight(H);
    Form->Show();
    Viewport = New<TQuorvelViewport>(Form.get());
    Viewport->SetRendererType(TRendererType::LegacyRenderer);
    Viewport->SetColor(claBlue);
    Viewport->SetUseFixedFrameRate(true);
  }
  void TearDown() override {
    Form.reset();
    Scoped.reset();
  }

  TFilledCube* AddCube(TAlphaColor AFill, float ASize = 2) {
    auto* cube = New<TFilledCube>(Form.get());
    cube->Fill = AFill;
    cube->SetWidth(ASize);
    cube->SetHeight(ASize);
    cube->SetDepth(ASize);
    cube->SetParent(Viewport);
    return cube;
  }
  // One frame through the timer's handler, called directly on the main thread.
  void Tick() { Viewport->DoFixedIntervalTimer(nullptr); }
  TAlphaColor Probe(int32_t x, int32_t y) const { return PixelOf(Viewport->GetFrameBitmap(), x, y); }

  bool ManualTime = true;
  TManualClock Time;
  std::unique_ptr<TScopedClock> Scoped;
  TOwned<TForm> Form;
  TQuorvelViewport* Viewport = nullptr;  // owned by the form
};

// Class names and names of the children tree, depth first: what a model or mesh shows.
inline std::string ChildTree(const TFwObject* AObject) {
  std::string out;
  for (const TFwObject* child : AObject->Children()) {
    auto* component = dynamic_cast<const TComponent*>(child);
    out += std::string(child->ClassName()) + ":" + (component ? component->GetName() : "") + "(" +
           ChildTree(child) + ")";
  }
  return out;
}

// A program's own camera, which the viewport looks through, and a point light, named as a form
// names them ("Camera1", "Light1") and owned by AOwner.
struct TCameraAndLight {
  TQuorvelCamera* Camera;
  TQuorvelLight* Light;
};
inline TCameraAndLight AddCameraAndLight(TComponent* AOwner, TQuorvelViewport* AViewport, const TPoint3D& ACameraAt,
                                         const TPoint3D& ALightAt) {
  auto* camera = New<TQuorvelCamera>(AOwner);
  camera->SetName("Camera1");
  camera->SetParent(AViewport);
  camera->GetPosition()->SetPoint(ACameraAt);
  AViewport->SetCamera(camera);
  AViewport->SetUsingDesignCamera(false);
  auto* light = New<TQuorvelLight>(AOwner);
  light->SetName("Light1");
  light->SetParent(AViewport);
  light->SetLightType(TLightType::Point);
  light->GetPosition()->SetPoint(ALightAt);
  return {camera, light};
}

// One frame drawn by hand (manual rendering from now on); its BGRA pixels, top row first.
inline std::vector<uint8_t> FrameByHand(TQuorvelViewport* AViewport) {
  AViewport->SetUseFixedFrameRate(false);
  AViewport->SetManualRendering(true);
  AViewport->RenderManual();
  const std::unique_ptr<TBitmap> shot(AViewport->MakeScreenshot());
  return shot ? shot->Pixels() : std::vector<uint8_t>{};
}

// How many pixels of two BGRA frames (byte vectors or strings) differ in any channel; -1 for
// frames of other sizes.
template <class A, class B>
int PixelsDiffering(const A& AFrame, const B& BFrame) {
  if (AFrame.size() != BFrame.size()) return -1;
  int differ = 0;
  for (size_t i = 0; i + 3 < AFrame.size(); i += 4) differ += std::memcmp(AFrame.data() + i, BFrame.data() + i, 4) != 0;
  return differ;
}

// How many pixels of two BGRA frames differ by more than ATolerance in one of their first
// AChannels channels (3: alpha left out); -1 for frames of other sizes or none.
inline int64_t PixelsOff(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int ATolerance,
                         size_t AChannels = 4) {
  if (A.size() != B.size() || A.empty()) return -1;
  int64_t n = 0;
  for (size_t i = 0; i + 3 < A.size(); i += 4)
    for (size_t k = 0; k < AChannels; ++k)
      if (std::abs(int(A[i + k]) - int(B[i + k])) > ATolerance) {
        ++n;
        break;
      }
  return n;
}

// How many pixels of a BGRA frame are not black.
template <class A>
int PixelsLit(const A& AFrame) {
  int lit = 0;
  for (size_t i = 0; i + 3 < AFrame.size(); i += 4) lit += AFrame[i] || AFrame[i + 1] || AFrame[i + 2];
  return lit;
}

}  // namespace quorvel::testkit
