#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/rtl/Log.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/scene/Light.h"

namespace quorvel {
namespace {

// A point animation on a light is told which property to move; a path that leads to no point
// must not leave it running silently with the light standing still.
TEST(PointAnimation, APathThatNamesNoPointWarnsAndDoesNotRun) {
  struct TCase {
    const char* Path;
    bool Runs;
  };
  const TCase cases[] = {
      {"Position.Point", true},
      {"Position", false},         // the position object itself, not its point
      {"Position.X", false},       // a number, not a point
      {"Nowhere.Point", false},    // nothing named so
      {"Position.Nowhere", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.Path + "\"");
    TOwned<TQuorvelLight> light(New<TQuorvelLight>(nullptr));
    auto* anim = New<TPoint3DAnimation>(light.get());
    anim->SetParent(light.get());
    anim->PropertyName = c.Path;
    anim->GetStopValue()->SetPoint({2, 0, 0});
    TLogCapture log;
    anim->Start();
    EXPECT_EQ(anim->GetRunning(), c.Runs);
    anim->ProcessExplicitTick(0.1f);
    const TPoint3D p = light->GetPosition()->GetPoint();
    if (c.Runs) {
      EXPECT_NEAR(p.X, 1, 1e-5);
      EXPECT_TRUE(log.Lines().empty());
    } else {
      EXPECT_EQ(p.X, 0);
      const std::vector<std::string> lines = log.Lines();
      EXPECT_EQ(lines.size(), 1u);
      if (!lines.empty()) {
        EXPECT_EQ(lines[0], std::string("<WARNING> TPoint3DAnimation - property \"") + c.Path +
                                    "\" of TQuorvelLight is no point (TPoint3D), animation not started; a "
                                    "control's place is \"Position.Point\"");
      }
    }
    anim->Stop();
  }
}

// Without a parent there is nothing to resolve against: the same warning, no run.
TEST(PointAnimation, WithoutAParentItWarnsAndDoesNotRun) {
  TOwned<TPoint3DAnimation> anim(New<TPoint3DAnimation>(nullptr));
  anim->PropertyName = "Position.Point";
  TLogCapture log;
  anim->Start();
  EXPECT_FALSE(anim->GetRunning());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "<WARNING> TPoint3DAnimation - property \"Position.Point\" of (no parent) is no point "
                            "(TPoint3D), animation not started; a control's place is \"Position.Point\"");
}

// A form "Level" owning a light "Lamp" and a point animation "Slide" that moves it along
// APath, as a program builds one.
TPoint3DAnimation* SlidingLamp(TComponent* ARoot, const char* APath) {
  ARoot->SetName("Level");
  auto* light = New<TQuorvelLight>(ARoot);
  light->SetName("Lamp");
  auto* anim = New<TPoint3DAnimation>(ARoot);
  anim->SetName("Slide");
  anim->SetParent(light);
  anim->PropertyName = APath;
  anim->Duration = 2;
  return anim;
}

// A form owning a point animation, as a program builds one to move a light, keeps what it
// runs: read back, the animation moves the light from its start to its stop value.
TEST(PointAnimation, AFormKeepsWhereItRunsFromAndTo) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  TPoint3DAnimation* anim = SlidingLamp(root.get(), "Position.Point");
  anim->Loop = true;
  anim->GetStartValue()->SetPoint({1, 2, 3});
  anim->GetStopValue()->SetPoint({5, -2, 7});
  const std::string text = WriteComponentResource(root.get());

  TOwned<TComponent> back(New<TComponent>(nullptr));
  ReadComponentResource(back.get(), text);
  auto* read = dynamic_cast<TPoint3DAnimation*>(back->FindComponent("Slide"));
  auto* lamp = dynamic_cast<TQuorvelLight*>(back->FindComponent("Lamp"));
  ASSERT_NE(read, nullptr) << text;
  ASSERT_NE(lamp, nullptr) << text;
  EXPECT_EQ(read->PropertyName, "Position.Point");
  EXPECT_EQ(read->Duration, 2.0f);
  EXPECT_TRUE(read->Loop);
  EXPECT_EQ(read->GetStartValue()->GetPoint(), TPoint3D(1, 2, 3)) << text;
  EXPECT_EQ(read->GetStopValue()->GetPoint(), TPoint3D(5, -2, 7)) << text;
  EXPECT_EQ(WriteComponentResource(back.get()), text);
  read->Start();
  ASSERT_TRUE(read->GetRunning());
  read->ProcessExplicitTick(1);
  const TPoint3D p = lamp->GetPosition()->GetPoint();
  EXPECT_NEAR(p.X, 3, 1e-4);
  EXPECT_NEAR(p.Y, 0, 1e-4);
  EXPECT_NEAR(p.Z, 5, 1e-4);
  read->Stop();
}

// An animation kept on (Enabled) runs again once its form is read, as it ran when written; one
// kept off stays still; one whose path names no point warns and the read goes on.
TEST(PointAnimation, OneKeptOnRunsOnceItsFormIsRead) {
  struct TCase {
    bool Enabled;
    const char* Path;
    bool Runs;
  };
  const TCase cases[] = {{true, "Position.Point", true}, {false, "Position.Point", false}, {true, "Position", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Enabled ? "on, " : "off, ") + c.Path);
    std::string text;
    {
      TOwned<TComponent> root(New<TComponent>(nullptr));
      TPoint3DAnimation* anim = SlidingLamp(root.get(), c.Path);
      anim->GetStopValue()->SetPoint({4, 0, 0});
      TLogCapture quiet;
      anim->SetEnabled(c.Enabled);
      text = WriteComponentResource(root.get());
    }
    TOwned<TComponent> back(New<TComponent>(nullptr));
    TLogCapture log;
    ReadComponentResource(back.get(), text);
    auto* read = dynamic_cast<TPoint3DAnimation*>(back->FindComponent("Slide"));
    auto* lamp = dynamic_cast<TQuorvelLight*>(back->FindComponent("Lamp"));
    ASSERT_NE(read, nullptr) << text;
    ASSERT_NE(lamp, nullptr) << text;
    EXPECT_EQ(read->GetEnabled(), c.Enabled);
    EXPECT_EQ(read->GetRunning(), c.Runs);
    EXPECT_EQ(log.Lines().size(), size_t(c.Enabled && !c.Runs));
    read->ProcessTick(1, 1);
    EXPECT_NEAR(lamp->GetPosition()->GetPoint().X, c.Runs ? 2 : 0, 1e-4);
    read->SetEnabled(false);
    EXPECT_FALSE(read->GetRunning());
  }
}

}  // namespace
}  // namespace quorvel
