#pragma once
// Events "of object": a std::function plus the name of the published method it is bound to,
// so that form streaming can bind an event by name and write it back.
//
//   TNotifyEvent OnCreate;
//   OnCreate = [this](TObject* s) { ... };       // plain handler, no method name
//   SetOnCreate([this](TObject* s) { ... });     // setters take a lambda as it stands
//   OnCreate.Bind("FormCreate", handler);        // what the form reader does
//   OnCreate(this);                              // no-op while unassigned
//   OnCreate = TNotifyEvent::Method(this, &TForm1::FormCreate);  // written by name when
//                                                 // FormCreate is a published method
//   OnCreate.SameMethod(other);                  // same method of the same object?
//
// Lambdas have no identity: only events made by Method or bound by the form reader compare
// equal, as (method, object); code that puts its handler in place and later takes it out
// again checks with SameMethod that nobody replaced it meanwhile.
// An event property is published like any other (getter returning the event, setter taking
// it); the form reader recognises its type through the binder each TEvent<Sig> type registers
// the first time one is constructed.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "framework/rtl/Object.h"

namespace quorvel {

namespace event_detail {
// Makes a TValue holding the event type, bound to `method` of `target` under `name`.
using TBindFn = TValue (*)(TObject* target, const TMethodInfo* method, const std::string& name);
// The bound method name of an event held by a TValue.
using TNameFn = std::string (*)(const TValue& event);
// The member an event made by Method calls, and of which object (Object null otherwise).
struct TMemberOf {
  const void* Object = nullptr;
  const std::type_info* Type = nullptr;
  std::array<unsigned char, 2 * sizeof(void*)> Bytes{};
};
using TMemberFn = TMemberOf (*)(const TValue& event);
struct TEventBinder {
  TBindFn Bind = nullptr;
  TNameFn MethodName = nullptr;
  size_t ParamCount = 0;
  TMemberFn Member = nullptr;
};
// The name a form gives the event: the method it was bound to by name, or the published
// method of ARoot it was made from in code (TEvent::Method); empty when it has neither.
std::string StreamedMethodName(const TEventBinder& binder, const TValue& event, const TObject* root);
void RegisterEventBinder(std::type_index type, const TEventBinder& binder);
// The binder of an event type, or null when the type is not an event.
const TEventBinder* FindEventBinder(std::type_index type);
}  // namespace event_detail

template <class Sig>
class TEvent;

template <class R, class... A>
class TEvent<R(A...)> {
public:
  using TFunction = std::function<R(A...)>;

private:
  // A callable that is neither an event, a std::function nor nullptr (those have their own
  // constructors and assignments).
  template <class F>
  static constexpr bool IsHandler =
      !std::is_same_v<std::remove_cvref_t<F>, TEvent> && !std::is_same_v<std::remove_cvref_t<F>, TFunction> &&
      !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_constructible_v<TFunction, F>;

public:

  TEvent() { EnsureBinder(); }
  TEvent(TFunction f) : FFunction(Share(std::move(f))) { EnsureBinder(); }
  // A lambda (or any callable of the signature) becomes the event in one step, so that a
  // setter taking the event takes the lambda as it stands.
  template <class F>
    requires IsHandler<F>
  TEvent(F&& f) : FFunction(Share(TFunction(std::forward<F>(f)))) {
    EnsureBinder();
  }
  TEvent(std::string methodName, TFunction f) : FFunction(Share(std::move(f))), FMethodName(std::move(methodName)) {
    EnsureBinder();
  }

  // Assigning a plain handler drops the method name: it is no longer a streamed binding.
  TEvent& operator=(TFunction f) {
    FFunction = Share(std::move(f));
    FMethodName.clear();
    FKey = {};
    return *this;
  }
  template <class F>
    requires IsHandler<F>
  TEvent& operator=(F&& f) {
    return *this = TFunction(std::forward<F>(f));
  }
  TEvent& operator=(std::nullptr_t) {
    Clear();
    return *this;
  }

  // AMethod of AObject as a handler that compares equal to every other event made from the
  // same method and object.
  template <class C, class M>
  static TEvent Method(C* AObject, M C::*AMethod) {
    static_assert(sizeof(AMethod) <= sizeof(TMethodKey::Bytes));
    TEvent e([AObject, AMethod](A... args) -> R { return (AObject->*AMethod)(std::forward<A>(args)...); });
    e.FKey.Object = KeyObject(AObject);
    e.FKey.Type = &typeid(AMethod);
    std::memcpy(e.FKey.Bytes.data(), &AMethod, sizeof(AMethod));
    return e;
  }

  void Bind(std::string methodName, TFunction f) {
    FFunction = Share(std::move(f));
    FMethodName = std::move(methodName);
    FKey = {};
  }
  void Clear() {
    FFunction = nullptr;
    FMethodName.clear();
    FKey = {};
  }

  // Both hold the same method of the same object (False when either is a plain handler).
  bool SameMethod(const TEvent& AOther) const {
    // type_info objects are compared by value: one type may have several across modules.
    return FKey.Object != nullptr && FKey.Object == AOther.FKey.Object && AOther.FKey.Type &&
           *FKey.Type == *AOther.FKey.Type && FKey.Bytes == AOther.FKey.Bytes;
  }

  bool Assigned() const { return static_cast<bool>(FFunction); }
  explicit operator bool() const { return Assigned(); }
  // The name of a handler bound by name (the form reader, Bind); an event made by Method has
  // none until a form names it: StreamedMethodName gives what a form writes, SameMethod compares.
  const std::string& MethodName() const { return FMethodName; }
  const TFunction& Function() const {
    static const TFunction none;
    return FFunction ? *FFunction : none;
  }

  // Calling an unassigned event does nothing (and answers R{}), as `if Assigned(F) then F(..)`.
  R operator()(A... args) const {
    if (!FFunction) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    // A handler may free the object that holds this event, and the event with it: the call
    // keeps the function (and what it captured) alive until it returns.
    const std::shared_ptr<const TFunction> running = FFunction;
    return (*running)(std::forward<A>(args)...);
  }

private:
  static void EnsureBinder() {
    static const bool registered = [] {
      event_detail::RegisterEventBinder(typeid(TEvent), {&BindMethod, &NameOf, sizeof...(A), &MemberOf});
      return true;
    }();
    (void)registered;
  }
  static TValue BindMethod(TObject* target, const TMethodInfo* method, const std::string& name) {
    TEvent e;
    e.Bind(name, [target, method](A... args) -> R {
      std::array<TValue, sizeof...(A)> values{TValue::From(args)...};
      TValue result = method->InvokeInOut(target, std::span<TValue>(values.data(), values.size()));
      // What the method left in a reference parameter (Handled, Key) reaches the caller.
      [[maybe_unused]] size_t i = 0;
      (TakeBack<A>(args, values[i++]), ...);
      if constexpr (!std::is_void_v<R>) return result.AsType<R>();
    });
    // A published member function keys as Method keys it, so that a handler read from a form
    // and the same method assigned in code are one handler.
    e.FKey.Object = KeyObject(target);
    if (method->MemberType && method->MemberBytes.size() == e.FKey.Bytes.size()) {
      e.FKey.Type = method->MemberType;
      std::memcpy(e.FKey.Bytes.data(), method->MemberBytes.data(), e.FKey.Bytes.size());
    } else {
      e.FKey.Type = &typeid(TMethodInfo);
      std::memcpy(e.FKey.Bytes.data(), &method, sizeof(method));
    }
    return TValue::From(e);
  }

  // The whole object, whichever base the handler was given: the reader has the object as a
  // TObject, code has it as its own class.
  template <class C>
  static const void* KeyObject(const C* AObject) {
    if constexpr (std::is_polymorphic_v<C>) return dynamic_cast<const void*>(AObject);
    else return AObject;
  }

  template <class P, class V>
  static void TakeBack(V& AArg, const TValue& AValue) {
    if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
      AArg = AValue.AsType<std::remove_cvref_t<P>>();
    else
      (void)AArg, (void)AValue;
  }

  // Which method of which object the handler calls; Object null for plain handlers.
  struct TMethodKey {
    const void* Object = nullptr;
    const std::type_info* Type = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> Bytes{};
  };
  static std::string NameOf(const TValue& v) { return v.AsType<TEvent>().MethodName(); }
  static event_detail::TMemberOf MemberOf(const TValue& v) {
    const TEvent e = v.AsType<TEvent>();
    return {e.FKey.Object, e.FKey.Type, e.FKey.Bytes};
  }
  static std::shared_ptr<const TFunction> Share(TFunction f) {
    if (!f) return nullptr;
    return std::make_shared<const TFunction>(std::move(f));
  }

  // Shared, never changed in place: copies of an event and a running call hold the same one.
  std::shared_ptr<const TFunction> FFunction;
  std::string FMethodName;
  TMethodKey FKey;
};

using TNotifyEvent = TEvent<void(TObject* Sender)>;

}  // namespace quorvel
