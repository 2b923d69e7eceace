#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "framework/classes/Events.h"
#include "framework/gui/Control.h"
#include "framework/gui/Timer.h"
#include "framework/gui3d/Control3D.h"

namespace quorvel {
namespace {

// Handlers as a program writes them: lambdas of each event's signature, capturing or not.
using TNotifyLambda = decltype([](TObject*) {});
using TMouseLambda = decltype([](TObject*, TMouseButton, TShiftState, float, float) {});
using TWheelLambda = decltype([](TObject*, TShiftState, int32_t, bool& AHandled) { AHandled = true; });
using TRenderLambda = decltype([](TObject*, TContext3D*) {});
using TWrongLambda = decltype([](int) {});

// Whether a setter (or an assignment) accepts a handler of type H as it stands.
template <class H> concept TimerSetterTakes = requires(TTimer* o, H h) { o->SetOnTimer(h); };
template <class H> concept ClickSetterTakes = requires(TControl* o, H h) { o->SetOnClick(h); };
template <class H> concept MouseDownSetterTakes = requires(TControl* o, H h) { o->SetOnMouseDown(h); };
template <class H> concept WheelSetterTakes = requires(TControl* o, H h) { o->SetOnMouseWheel(h); };
template <class H> concept RenderSetterTakes = requires(TControl3D* o, H h) { o->SetOnRender(h); };
template <class H> concept ClickAssignmentTakes = requires(TControl* o, H h) { o->OnClick = h; };

// Every event setter takes a lambda of its event's signature, as the event's assignment does.
static_assert(TimerSetterTakes<TNotifyLambda>);
static_assert(ClickSetterTakes<TNotifyLambda>);
static_assert(MouseDownSetterTakes<TMouseLambda>);
static_assert(WheelSetterTakes<TWheelLambda>);
static_assert(RenderSetterTakes<TRenderLambda>);
static_assert(ClickAssignmentTakes<TNotifyLambda>);
static_assert(ClickAssignmentTakes<std::nullptr_t>);
static_assert(TimerSetterTakes<TNotifyEvent::TFunction>);
// A handler of another signature is no event of this one.
static_assert(!TimerSetterTakes<TWrongLambda>);
static_assert(!TimerSetterTakes<TRenderLambda>);
static_assert(!RenderSetterTakes<TNotifyLambda>);
static_assert(!ClickAssignmentTakes<TWrongLambda>);
static_assert(!std::is_convertible_v<TWrongLambda, TNotifyEvent>);

TEST(EventSetters, ALambdaHandedToASetterIsTheHandlerCalled) {
  TOwned<TTimer> timer(New<TTimer>(nullptr));
  timer->SetEnabled(false);
  int calls = 0;
  TObject* sender = nullptr;
  timer->SetOnTimer([&](TObject* ASender) {
    ++calls;
    sender = ASender;
  });
  ASSERT_TRUE(timer->GetOnTimer().Assigned());
  EXPECT_TRUE(timer->GetOnTimer().MethodName().empty());
  timer->GetOnTimer()(timer.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, timer.get());

  // A lambda replacing a streamed binding drops the method name, by setter as by assignment.
  TNotifyEvent bound("FormTimer", [&](TObject*) { calls += 10; });
  timer->SetOnTimer(bound);
  EXPECT_EQ(timer->GetOnTimer().MethodName(), "FormTimer");
  timer->SetOnTimer([&](TObject*) { calls += 100; });
  EXPECT_TRUE(timer->GetOnTimer().MethodName().empty());
  timer->GetOnTimer()(nullptr);
  EXPECT_EQ(calls, 101);
  TNotifyEvent direct;
  direct = [&](TObject*) { calls += 1000; };
  direct(nullptr);
  EXPECT_EQ(calls, 1101);
}

TEST(EventSetters, AReferenceParameterReachesTheLambda) {
  TOwned<TControl> control(New<TControl>(nullptr));
  control->SetOnMouseWheel([](TObject*, TShiftState, int32_t ADelta, bool& AHandled) { AHandled = ADelta > 0; });
  bool handled = false;
  control->OnMouseWheel(control.get(), TShiftState{}, 120, handled);
  EXPECT_TRUE(handled);
}

}  // namespace
}  // namespace quorvel
