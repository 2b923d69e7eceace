/*
 * Implements the easing curves, the animation clock, property-path lookup, a list of timed keys,
 * and the shared list that ticks running animations. Start sets the time and, with no delay, plays
 * the first frame at once before TAniThread adds the animation. Each later tick goes through
 * ProcessTick, which moves the time with AdvanceTime and calls the ProcessAnimation hook and then
 * OnProcess. At an end, ProcessTick removes the animation, clears running and fires OnFinish.
 * TAniThread holds raw pointers, so an animation leaves the list in Stop and in its destructor,
 * and the unit adds TAniThread::Tick to the application's tick handlers at init and removes it at
 * fin.
 */
#include "framework/gui3d/Animation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "framework/gui/Application.h"
#include "framework/gui/TimerService.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

FW_CLASS_IMPL(TAnimation, "Quorvel.Animation")
void TAnimation::Register(ClassBuilder<TAnimation>& b) {
  // Only the fields listed here are published; Pause is not among them.
  b.Prop("AnimationType", &Self::AnimationType, &Self::AnimationType)
      .Prop("AutoReverse", &Self::AutoReverse, &Self::AutoReverse)
      .Prop("Enabled", &Self::GetEnabled, &Self::SetEnabled)
      .Prop("Delay", &Self::Delay, &Self::Delay)
      .Prop("Duration", &Self::Duration, &Self::Duration)
      .Prop("Interpolation", &Self::Interpolation, &Self::Interpolation)
      .Prop("Inverse", &Self::Inverse, &Self::Inverse)
      .Prop("Loop", &Self::Loop, &Self::Loop)
      .Prop("OnProcess", &Self::OnProcess, &Self::OnProcess)
      .Prop("OnFinish", &Self::OnFinish, &Self::OnFinish)
      .Prop("Trigger", &Self::Trigger, &Self::Trigger)
      .Prop("TriggerInverse", &Self::TriggerInverse, &Self::TriggerInverse);
}
FW_CLASS_IMPL(TCustomPropertyAnimation, "Quorvel.Animation")
void TCustomPropertyAnimation::Register(ClassBuilder<TCustomPropertyAnimation>& b) {
  b.Prop("PropertyName", &Self::PropertyName, &Self::PropertyName);
}
FW_CLASS_IMPL(TKey, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TKey)
FW_CLASS_IMPL(TKeys, "Quorvel.Animation")
FW_CLASS_NO_MEMBERS(TKeys)

namespace {

constexpr double Pi = std::numbers::pi;

// Each curve as the "in" form on 0..1; "out" and "in-out" follow from it.
double EaseIn(TInterpolationType AKind, double x) {
  switch (AKind) {
    case TInterpolationType::Linear: return x;
    case TInterpolationType::Quadratic: return x * x;
    case TInterpolationType::Cubic: return x * x * x;
    case TInterpolationType::Quartic: return x * x * x * x;
    case TInterpolationType::Quintic: return x * x * x * x * x;
    case TInterpolationType::Sinusoidal: return 1 - std::cos(x * Pi / 2);
    // The formula would give 2^-10 rather than 0 at x = 0, so 0 is forced there; at x = 1 it gives
    // exactly 1.
    case TInterpolationType::Exponential: return x == 0 ? 0 : std::pow(2.0, 10 * (x - 1));
    // Taking the max with 0 keeps the root's argument non-negative, so an x past 1 gives 1 instead
    // of NaN.
    case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0, 1 - x * x));
    case TInterpolationType::Elastic: {
      // Both ends are returned as given; at 0 the formula would leave a small non-zero value.
      if (x == 0 || x == 1) return x;
      const double p = 0.3, s = p / 4;
      return -std::pow(2.0, 10 * (x - 1)) * std::sin(((x - 1) - s) * (2 * Pi) / p);
    }
    case TInterpolationType::Back: {
      // The overshoot s makes the curve dip below 0 early: at x = 0.5 it gives 0.25 × (1.35079 −
      // 1.70158) ≈ −0.0877.
      const double s = 1.70158;
      return x * x * ((s + 1) * x - s);
    }
    case TInterpolationType::Bounce: {
      // The out form is evaluated at 1 − x and mirrored: at x = 1, y = 0, out is 0 and the result
      // is 1.
      const double y = 1 - x;  // bounce is defined by its "out" form
      double out;
      if (y < 1 / 2.75)
        out = 7.5625 * y * y;
      else if (y < 2 / 2.75)
        out = 7.5625 * (y - 1.5 / 2.75) * (y - 1.5 / 2.75) + 0.75;
      else if (y < 2.5 / 2.75)
        out = 7.5625 * (y - 2.25 / 2.75) * (y - 2.25 / 2.75) + 0.9375;
      else
        out = 7.5625 * (y - 2.625 / 2.75) * (y - 2.625 / 2.75) + 0.984375;
      return 1 - out;
    }
  }
  // Reached only for a value outside the enumerators, which is treated as linear.
  return x;
}

}  // namespace

double InterpolateValue(TInterpolationType AInterpolation, TAnimationType AType, double ATime, double ADuration) {
  // The fraction is clamped first, so a time before the start or past the end holds the curve's
  // end values.
  const double x = std::clamp(ATime / ADuration, 0.0, 1.0);
  switch (AType) {
    case TAnimationType::In: return EaseIn(AInterpolation, x);
    case TAnimationType::Out: return 1 - EaseIn(AInterpolation, 1 - x);
    case TAnimationType::InOut:
      // The in curve runs over each half at double speed: with Quadratic, x = 0.25 gives 0.5² / 2
      // = 0.125 and x = 0.75 gives 1 − 0.125 = 0.875.
      return x < 0.5 ? EaseIn(AInterpolation, 2 * x) / 2 : 1 - EaseIn(AInterpolation, 2 - 2 * x) / 2;
  }
  return x;
}

// ---- animation ----------------------------------------------------------------------------------

TAnimation::TAnimation(TComponent* AOwner) : TFwObject(AOwner) {}

// The thread keeps a raw pointer, so the animation takes itself off the list as it is destroyed.
TAnimation::~TAnimation() { TAniThread::Instance().Remove(this); }

void TAnimation::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  if (Value) {
    // While loading, Start is left to Loaded, which starts an enabled animation once the stream is
    // read, but not at design time.
    if (!GetComponentState().Contains(csLoading)) Start();
  } else {
    Stop();
  }
}

void TAnimation::Loaded() {
  TFwObject::Loaded();
  if (FEnabled && !GetComponentState().Contains(csDesigning)) Start();
}

float TAnimation::NormalizedTime() const {
  if (Duration <= 0 || FDelayTime > 0) return 0;
  return float(InterpolateValue(Interpolation, AnimationType, FTime, Duration));
}

void TAnimation::Start() {
  if (FRunning) return;
  // The delay countdown begins at Delay; an Inverse run starts at Duration and counts down.
  FDelayTime = Delay;
  FRunning = true;
  FTime = Inverse ? Duration : 0;
  FTickCount = 0;
  // With no delay, the first frame and one process step run now, so the target shows its start
  // value before the first tick; with a delay, ProcessExplicitTick does this when the countdown
  // ends.
  if (Delay <= 0) {
    FirstFrame();
    ProcessAnimation();
    // An OnProcess handler may free the animation: the thread must not step it then.
    const TWatched<TAnimation> self(this);
    DoProcess();
    if (!self) return;
  }
  // Add ignores an animation that is already listed.
  TAniThread::Instance().Add(this);
}

void TAnimation::Stop() {
  if (!FRunning) return;
  TAniThread::Instance().Remove(this);
  FRunning = false;
  // Stopping puts the time at the end of the run's direction but processes no frame and fires no
  // OnFinish.
  FTime = Inverse ? 0 : Duration;
  FDelayTime = 0;
}

void TAnimation::ResetClock() {
  // The time goes to 0 even for an Inverse run; FRunning and Inverse are left as they are.
  FTime = 0;
  FDelayTime = 0;
  FTickCount = 0;
  FirstFrame();
}

void TAnimation::DoProcess() {
  if (OnProcess) OnProcess(this);
}

void TAnimation::DoFinish() {
  if (OnFinish) OnFinish(this);
}

bool TAnimation::AdvanceTime(float ADeltaTime) {
  FTime += Inverse ? -ADeltaTime : ADeltaTime;
  // An end is met moving towards it: a tick of no time where a run starts leaves it there.
  if (FTime > Duration || (!Inverse && FTime >= Duration)) {
    FTime = Duration;
    // A loop restarts at 0, or with AutoReverse turns to run back from Duration; without a loop,
    // AutoReverse turns once (counted by FTickCount) and the next end reports finished.
    if (Loop) {
      if (AutoReverse) {
        Inverse = true;
        FTime = Duration;
      } else {
        FTime = 0;
      }
    } else if (AutoReverse && FTickCount == 0) {
      ++FTickCount;
      Inverse = true;
      FTime = Duration;
    } else {
      return true;
    }
  } else if (FTime < 0 || (Inverse && FTime <= 0)) {
    FTime = 0;
    if (Loop) {
      if (AutoReverse) {
        Inverse = false;
        FTime = 0;
      } else {
        FTime = Duration;
      }
    } else if (AutoReverse && FTickCount == 0) {
      ++FTickCount;
      Inverse = false;
      FTime = 0;
    } else {
      return true;
    }
  }
  return false;
}

void TAnimation::ProcessExplicitTick(float ADeltaTime) {
  if (GetComponentState().Contains(csDestroying) || GetComponentState().Contains(csDesigning)) return;
  // While a delay counts down, a step only spends delay; when the delay runs out, the clock goes
  // to its start and the first frame plays, and the rest of the step is not carried over: a delay
  // of 0.1 and a step of 0.25 give time 0, not 0.15.
  if (Delay > 0 && FDelayTime != 0) {
    if (FDelayTime > 0) {
      FDelayTime -= ADeltaTime;
      if (FDelayTime <= 0) {
        FDelayTime = 0;
        FTime = Inverse ? Duration : 0;
        FirstFrame();
        ProcessAnimation();
        DoProcess();
      }
    }
    return;
  }
  // The end flag from AdvanceTime is not used here, so nothing is removed or stopped at an end.
  AdvanceTime(ADeltaTime);
  ProcessAnimation();
  // An OnProcess handler may free the animation.
  const TWatched<TAnimation> self(this);
  DoProcess();
  if (self) DoFinish();
}

void TAnimation::ProcessTick(float, float ADeltaTime) {
  if (GetComponentState().Contains(csDestroying)) return;
  if (!FRunning || Pause) return;
  // A delayed animation goes through the explicit tick, which only spends the delay and returns.
  if (Delay > 0 && FDelayTime != 0) {
    ProcessExplicitTick(ADeltaTime);
    return;
  }
  const bool ended = AdvanceTime(ADeltaTime);
  ProcessAnimation();
  // An OnProcess handler may free the animation.
  const TWatched<TAnimation> self(this);
  DoProcess();
  if (ended && self) {
    // Removal and clearing FRunning come before OnFinish, so a handler that calls Start again is
    // added back to the list.
    TAniThread::Instance().Remove(this);
    FRunning = false;
    DoFinish();
  }
}

// ---- property animation ------------------------------------------------------------------------

TPropertyTarget ResolvePropertyPath(TObject* ARoot, std::string_view APath) {
  if (!ARoot || APath.empty()) return {};
  TObject* current = ARoot;
  std::string_view rest = APath;
  // Each token before a dot is consumed here; the last token, checked after the loop, must name a
  // property on whatever object was reached.
  for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    const std::string_view token = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
    const TPropInfo* prop = current->ClassType()->FindProperty(token);
    // A readable class-typed property moves into the object it holds; if it holds none, the lookup
    // ends empty.
    if (prop && prop->Kind == tkClass && prop->IsReadable()) {
      if (TObject* held = prop->GetValue(current).AsObject()) {
        current = held;
        continue;
      }
      return {};
    }
    // Otherwise the first child whose name matches the token in any case and whose class has the
    // next token as a property is taken; with no match, current stays put and the token is
    // skipped.
    if (auto* fw = dynamic_cast<TFwObject*>(current)) {
      for (TFwObject* child : fw->Children())
        if (SameText(child->GetName(), token) && child->ClassType()->FindProperty(rest.substr(0, rest.find('.')))) {
          current = child;
          break;
        }
    }
  }
  const TPropInfo* prop = current->ClassType()->FindProperty(rest);
  if (!prop) return {};
  return {current, prop};
}

bool IsRecordProperty(const TPropInfo* AProp, std::string_view ATypeName) {
  return AProp && AProp->Kind == tkRecord && AProp->TypeName == ATypeName;
}

bool TCustomPropertyAnimation::FindProperty() {
  // The path resolves against the parent, and the result is kept even when empty.
  FTarget = ResolvePropertyPath(GetParent(), PropertyName);
  return bool(FTarget);
}

void TCustomPropertyAnimation::Start() {
  // A path that does not resolve leaves the animation not running, and no error is raised.
  if (!FindProperty()) return;
  TAnimation::Start();
}

void TCustomPropertyAnimation::Stop() {
  TAnimation::Stop();
}

// ---- keys ---------------------------------------------------------------------------------------

TKey* TKeys::Add(TKey* AKey) {
  // The key is taken without checks or sorting; FindKeys walks neighbouring pairs in this order.
  FItems.push_back(AKey);
  return AKey;
}

void TKeys::Clear() {
  // The list is emptied before freeing, so FItems holds no freed pointers while Free runs.
  std::vector<TKey*> gone;
  gone.swap(FItems);
  for (TKey* k : gone) Free(k);
}

bool TKeys::FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const {
  AKey1 = AKey2 = nullptr;
  if (FItems.size() < 2) return false;
  for (size_t i = 0; i + 1 < FItems.size(); ++i)
    if (ATime >= FItems[i]->Key && ATime <= FItems[i + 1]->Key) {
      AKey1 = FItems[i];
      AKey2 = FItems[i + 1];
      return true;
    }
  return false;
}

// ---- animation thread ---------------------------------------------------------------------------

namespace {
std::atomic<bool> GAniThreadMade{false};
}

TAniThread& TAniThread::Instance() {
  static TAniThread instance;
  // Set on every call, so Exists answers true only after some caller has made the instance.
  GAniThreadMade = true;
  return instance;
}

bool TAniThread::Exists() { return GAniThreadMade; }

void TAniThread::Add(TAnimation* AAnimation) {
  if (!Contains(AAnimation)) FAnimations.push_back(AAnimation);
}

void TAniThread::Remove(TAnimation* AAnimation) {
  FAnimations.erase(std::remove(FAnimations.begin(), FAnimations.end(), AAnimation), FAnimations.end());
}

bool TAniThread::Contains(const TAnimation* AAnimation) const {
  return std::find(FAnimations.begin(), FAnimations.end(), AAnimation) != FAnimations.end();
}

void TAniThread::Step(double ATick) {
  if (Enabled) ProcessStep(ATick);
}

void TAniThread::ProcessStep(double ATick) {
  // The first tick only records the origin (delta 0); a clock that stands still or goes backwards
  // ticks nothing but still becomes the new origin.
  const double delta = FLastTick < 0 ? 0 : ATick - FLastTick;
  FLastTick = ATick;
  FDeltaTime = delta;
  if (delta <= 0) return;
  // Walks from last to first, and after each tick the index is capped at the new size minus 1: in
  // a list of 5, if index 4's tick removes two, the walk goes on at index 2.
  for (int i = int(FAnimations.size()) - 1; i >= 0; i = std::min(i - 1, int(FAnimations.size()) - 1)) {
    TAnimation* a = FAnimations[size_t(i)];
    if (!a->GetRunning()) continue;
    // A "caret" animation's Tag serves as the step counter, so it is ticked on steps 12, 24 and so
    // on, each time with only that step's delta.
    if (SameText(a->GetStyleName(), "caret")) {
      a->SetTag(a->GetTag() + 1);
      if (a->GetTag() % 12 != 0) continue;
    }
    a->ProcessTick(float(ATick), float(delta));
  }
}

void TAniThread::Tick() {
  // With no timer service there is no step, and the clock origin stays as it was.
  if (IFwTimerService* service = TPlatformServices::Current().GetTimerService()) Step(service->GetTick());
}

namespace {

// Every message pass ticks the running animations by the time gone since the pass before.
int32_t GTickHandle = 0;
void InitAnimationUnit() {
  // The handle is kept so FinAnimationUnit removes the same handler.
  GTickHandle = GetApplication().AddTickHandler([] { TAniThread::Instance().Tick(); });
}
void FinAnimationUnit() {
  GetApplication().RemoveTickHandler(GTickHandle);
  GTickHandle = 0;
}
const TUnitRegistration AnimationUnit{{"Fw.Ani", {"Fw.Application"}, &InitAnimationUnit, &FinAnimationUnit}};

}  // namespace

}  // namespace quorvel
