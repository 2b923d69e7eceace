#pragma once
// The GL calls of the draw path, counted per entry point while a TDrawGLCalls lives.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "framework/platform/Windows.h"

namespace quorvel::testkit {

// Counts the calls that reach one of GL's entry points while installed: the entry point is
// routed through the counter to the driver's own function, and given back on removal.
template <auto* Slot>
struct TCountedEntry;
template <class R, class... A, R (**Slot)(A...)>
struct TCountedEntry<Slot> {
  static inline R (*Saved)(A...) = nullptr;
  static inline R (*Driver)(A...) = nullptr;
  static inline int Calls = 0;
  static R Count(A... AArgs) {
    ++Calls;
    return Driver(AArgs...);
  }
  static void Install(const char* AName) {
    Calls = 0;
    Saved = *Slot;
    Driver = reinterpret_cast<R (*)(A...)>(wglGetProcAddress(AName));
    ASSERT_NE(Driver, nullptr) << AName;
    *Slot = &Count;
  }
  static void Remove() { *Slot = Saved; }
};

// The GL calls of the draw path (buffers, arrays, instancing, the draw calls), counted per
// entry point while one lives.
struct TDrawGLCalls {
  using BindBuffer = TCountedEntry<&epoxy_glBindBuffer>;
  using BufferData = TCountedEntry<&epoxy_glBufferData>;
  using AttribPointer = TCountedEntry<&epoxy_glVertexAttribPointer>;
  using EnableArray = TCountedEntry<&epoxy_glEnableVertexAttribArray>;
  using Divisor = TCountedEntry<&epoxy_glVertexAttribDivisor>;
  using Attrib4fv = TCountedEntry<&epoxy_glVertexAttrib4fv>;
  using DrawElements = TCountedEntry<&epoxy_glDrawElements>;
  using DrawInstanced = TCountedEntry<&epoxy_glDrawElementsInstanced>;
  TDrawGLCalls() {
    BindBuffer::Install("glBindBuffer");
    BufferData::Install("glBufferData");
    AttribPointer::Install("glVertexAttribPointer");
    EnableArray::Install("glEnableVertexAttribArray");
    Divisor::Install("glVertexAttribDivisor");
    Attrib4fv::Install("glVertexAttrib4fv");
    DrawElements::Install("glDrawElements");
    DrawInstanced::Install("glDrawElementsInstanced");
  }
  ~TDrawGLCalls() {
    BindBuffer::Remove();
    BufferData::Remove();
    AttribPointer::Remove();
    EnableArray::Remove();
    Divisor::Remove();
    Attrib4fv::Remove();
    DrawElements::Remove();
    DrawInstanced::Remove();
  }
  TDrawGLCalls(const TDrawGLCalls&) = delete;
  TDrawGLCalls& operator=(const TDrawGLCalls&) = delete;
};

}  // namespace quorvel::testkit
