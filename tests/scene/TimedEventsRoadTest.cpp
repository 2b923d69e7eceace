// Events no input raises, as a program gets them: a form class read from its text holds three
// timers and three point animations, each moving a cube of its own, with OnTimer, OnProcess and
// OnFinish naming methods of the form. The program assigns them each way it can (in code from
// the form's methods, by name, or left as the reader bound them), starts the animations and lets
// Application->Run() serve the message loop: every timer ticks its own handler, every animation
// runs its OnProcess while it moves and its OnFinish once at its end; so again after the form was
// written and read. Each child test runs in a process of its own with a watchdog.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/Timer.h"
#include "framework/rtl/Log.h"
#include "lib/animation/KeyAnimation.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Viewport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"
#include "tests/support/InputCases.h"

namespace quorvel {
namespace timed_events_road {

using testkit::NameOf;
using testkit::Seen;
using testkit::TStepsUntil;

class TTimedForm : public TForm {
  FW_CLASS(TTimedForm, TForm)

public:
  explicit TTimedForm(TComponent* AOwner) : TForm(AOwner) {}

  static void See(TObject* ASender, const char* AEvent) { Seen().push_back(NameOf(ASender) + "." + AEvent); }
  void TimerTick(TObject* S) { See(S, "OnTimer"); }
  void SlideProcess(TObject* S) { See(S, "OnProcess"); }
  void SlideFinish(TObject* S) { See(S, "OnFinish"); }
};

FW_CLASS_IMPL(TTimedForm, "Quorvel.Test.TimedEventsRoad")
void TTimedForm::Register(ClassBuilder<TTimedForm>& b) {
  b.Method("TimerTick", &Self::TimerTick).Method("SlideProcess", &Self::SlideProcess).Method("SlideFinish", &Self::SlideFinish);
}

constexpr int kCount = 3;

// Three cubes, each with an animation sliding it one unit along X, and three timers. Animations
// kept on (AKeptOn) run once the form is read, with nobody starting them.
std::string FormText(bool AKeptOn = false) {
  std::string text = R"(object TimedForm: TTimedForm
  ClientHeight = 120
  ClientWidth = 160
  object Viewport1: TQuorvelViewport
    Align = Client
)";
  for (int i = 1; i <= kCount; ++i) {
    const std::string n = std::to_string(i);
    text += "    object Cube" + n + ": TQuorvelCube\n      object Slide" + n + R"(: TPoint3DAnimation
        Duration = 0.300000000000000000
)" + std::string(AKeptOn ? "        Enabled = True\n" : "") + R"(        OnProcess = SlideProcess
        OnFinish = SlideFinish
        PropertyName = 'Position.Point'
        StopValue.X = 1.000000000000000000
      end
    end
)";
  }
  text += "  end\n";
  for (int i = 1; i <= kCount; ++i)
    text += "  object Timer" + std::to_string(i) + ": TTimer\n    Interval = 25\n    OnTimer = TimerTick\n  end\n";
  return text + "end\n";
}

std::string Named(const char* APrefix, int AIndex) { return APrefix + std::to_string(AIndex); }

enum class TWay { Method, Name, Reader };

template <class M>
TNotifyEvent Made(TWay AWay, TTimedForm* f, const char* AName, M AMethod) {
  const TNotifyEvent method = TNotifyEvent::Method(f, AMethod);
  return AWay == TWay::Method ? method : TNotifyEvent(AName, method.Function());
}

// The i-th timer and animation (from 0) take the i-th way for OnTimer and OnProcess and the next
// for OnFinish: each event meets each way.
void AssignEachWay(TTimedForm* f) {
  for (int i = 0; i < kCount; ++i) {
    auto* timer = dynamic_cast<TTimer*>(f->FindComponent(Named("Timer", i + 1)));
    auto* slide = dynamic_cast<TAnimation*>(f->FindComponent(Named("Slide", i + 1)));
    ASSERT_TRUE(timer && slide) << i;
    if (const TWay way = TWay(i); way != TWay::Reader) {
      timer->SetOnTimer(Made(way, f, "TimerTick", &TTimedForm::TimerTick));
      slide->OnProcess = Made(way, f, "SlideProcess", &TTimedForm::SlideProcess);
    }
    if (const TWay way = TWay((i + 1) % kCount); way != TWay::Reader)
      slide->OnFinish = Made(way, f, "SlideFinish", &TTimedForm::SlideFinish);
  }
}

// Each event property of the timers and animations, with the method name a form gives its
// handler ("" when unassigned).
std::map<std::string, std::string> EventNames(TTimedForm* AForm) {
  std::map<std::string, std::string> names;
  for (int i = 1; i <= kCount; ++i)
    for (const std::string& name : {Named("Timer", i), Named("Slide", i)}) {
      TComponent* o = AForm->FindComponent(name);
      if (!o) continue;
      for (const TPropInfo* prop : o->ClassType()->GetProperties()) {
        if (!prop->IsReadable() || prop->Kind == tkClass) continue;
        const TValue v = prop->GetValue(o);
        const TValueTypeInfo* type = v.TypeInfo();
        const event_detail::TEventBinder* binder = type && type->Type ? event_detail::FindEventBinder(*type->Type) : nullptr;
        if (binder) names[name + "." + prop->Name] = event_detail::StreamedMethodName(*binder, v, AForm);
      }
    }
  return names;
}

// How often each handler ran since AFrom.
std::map<std::string, int> RunsSince(size_t AFrom) {
  std::map<std::string, int> runs;
  for (size_t i = AFrom; i < Seen().size(); ++i) ++runs[Seen()[i]];
  return runs;
}

// The animations started and the timers let tick inside Run: every timer ran its handler a few
// times, every animation its OnProcess while it moved and its OnFinish once, its cube at the end.
void Serve(TTimedForm* AForm, bool AStart = true) {
  AForm->Show();
  size_t mark = 0;
  const auto finished = [&] {
    const std::map<std::string, int> runs = RunsSince(mark);
    for (int i = 1; i <= kCount; ++i)
      if (!runs.contains(Named("Slide", i) + ".OnFinish") || runs.count(Named("Timer", i) + ".OnTimer") == 0 ||
          runs.at(Named("Timer", i) + ".OnTimer") < 3)
        return false;
    return true;
  };
  TStepsUntil steps({{nullptr,
                      [&] {
                        mark = Seen().size();
                        if (AStart)
                          for (int i = 1; i <= kCount; ++i)
                          dynamic_cast<TAnimation*>(AForm->FindComponent(Named("Slide", i)))->Start();
                      }},
                     {finished, nullptr}},
                    10000);
  Application->Run();
  ASSERT_TRUE(steps.Done());
  const std::map<std::string, int> runs = RunsSince(mark);
  std::string seen = "ran:";
  for (const auto& [handler, times] : runs) seen += " " + handler + " x" + std::to_string(times);
  std::map<std::string, int> others = runs;
  for (int i = 1; i <= kCount; ++i) {
    const std::string timer = Named("Timer", i), slide = Named("Slide", i);
    EXPECT_GE(runs.count(timer + ".OnTimer") ? runs.at(timer + ".OnTimer") : 0, 3) << seen;
    // Once as it starts, again at each tick while it moves. One kept on runs from the read, before
    // the loop: a slow start of the process may leave it a single tick.
    EXPECT_GE(runs.count(slide + ".OnProcess") ? runs.at(slide + ".OnProcess") : 0, AStart ? 3 : 1) << seen;
    EXPECT_EQ(runs.count(slide + ".OnFinish") ? runs.at(slide + ".OnFinish") : 0, 1) << seen;
    for (const char* event : {".OnTimer", ".OnProcess", ".OnFinish"}) {
      others.erase(timer + event);
      others.erase(slide + event);
    }
    auto* cube = dynamic_cast<TQuorvelCube*>(AForm->FindComponent(Named("Cube", i)));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetPosition()->GetPoint(), TPoint3D(1, 0, 0)) << "Cube" << i;
  }
  // A timer's handler is not an animation's, nor one object's another's.
  EXPECT_TRUE(others.empty()) << seen;
}

void HandlersAssignedEachWay(bool AWrittenAndRead, bool AKeptOn = false) {
  Log::SetQuiet(true);
  Application->Initialize();
  RegisterClass(TTimedForm::StaticClass());
  RegisterFormResource("TTimedForm", FormText(AKeptOn));
  TTimedForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  const std::map<std::string, std::string> bound = EventNames(form);
  ASSERT_EQ(bound.size(), size_t(3 * kCount));
  for (const auto& [event, method] : bound) EXPECT_FALSE(method.empty()) << event;
  AssignEachWay(form);
  EXPECT_EQ(EventNames(form), bound);
  if (AWrittenAndRead) {
    std::string text;
    form = testkit::FormMadeAgainFromItsText(form, "TTimedForm", &text);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(EventNames(form), bound) << text;
  }
  Serve(form, !AKeptOn);
  TApplication::Finalize();
  UnregisterFormResource("TTimedForm");
}

TEST(TimedEventsRoadChild, DISABLED_AsAssigned) { HandlersAssignedEachWay(false); }

TEST(TimedEventsRoadChild, DISABLED_WrittenAndRead) { HandlersAssignedEachWay(true); }

TEST(TimedEventsRoadChild, DISABLED_KeptOnWrittenAndRead) { HandlersAssignedEachWay(true, true); }

TEST(TimedEventsRoad, TimersAndAnimationsRunTheirHandlersAssignedEachWayInsideRun) {
  testkit::ExpectRunsAsAProgram("TimedEventsRoadChild.DISABLED_AsAssigned", 60);
}

TEST(TimedEventsRoad, TimersAndAnimationsRunTheirHandlersAssignedEachWayAfterTheFormWasWrittenAndRead) {
  testkit::ExpectRunsAsAProgram("TimedEventsRoadChild.DISABLED_WrittenAndRead", 60);
}

// Kept on in the form, the animations run inside Run once it is read, and again once it is
// written and read, nobody starting them.
TEST(TimedEventsRoad, AnimationsKeptOnInTheFormRunInsideRunWithNobodyStartingThem) {
  testkit::ExpectRunsAsAProgram("TimedEventsRoadChild.DISABLED_KeptOnWrittenAndRead", 60);
}

}  // namespace timed_events_road
}  // namespace quorvel
