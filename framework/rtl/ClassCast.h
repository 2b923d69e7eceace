#pragma once
// A cast by the class table, for paths run per object per frame: a look at the class's
// ancestor row, where dynamic_cast walks the C++ type graph (the more so when it fails).
// T must declare its own class (FW_CLASS): a class without one answers with its registered
// ancestor's and would let that ancestor's other descendants through.
#include <cassert>
#include <typeinfo>

#include "framework/rtl/Object.h"

namespace quorvel {

template <class T, class U>
T* ClassCast(U* AObject) noexcept {
  assert(T::StaticClass()->CppType() == typeid(T));
  if (!AObject || !AObject->ClassType()->InheritsFrom(T::StaticClass())) return nullptr;
  return static_cast<T*>(AObject);
}

}  // namespace quorvel
