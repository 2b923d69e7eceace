#pragma once
// Counts the GL calls a stretch of benchmark code makes, by name, for a benchmark that holds
// the engine's calls per object against a peer's. libepoxy calls through one writable pointer
// per function: Install points those of the functions listed here at counting wrappers that
// call the driver's own entry point (asked for by name from the current context, so that the
// wrapper never calls back into epoxy's resolver). Main thread only; a current GL context is
// needed to install.
#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/platform/Windows.h"

namespace quorvel::bench {

#define QUORVEL_GL_COUNTED(X)                                                                                       \
  X(glActiveTexture) X(glBindBuffer) X(glBindBufferBase) X(glBindBufferRange) X(glBindFramebuffer)                 \
  X(glBindRenderbuffer) X(glBindTexture) X(glBindVertexArray) X(glBlendEquationSeparate) X(glBlendFuncSeparate)    \
  X(glBufferData) X(glBufferSubData) X(glClear) X(glColorMask) X(glCullFace) X(glDepthFunc) X(glDepthMask)         \
  X(glDisable) X(glDisableVertexAttribArray) X(glDrawArrays) X(glDrawElements) X(glDrawElementsInstanced)          \
  X(glEnable) X(glEnableVertexAttribArray) X(glFrontFace) X(glGetError) X(glGetIntegerv) X(glGetUniformBlockIndex) \
  X(glGetUniformLocation) X(glGetIntegeri_v) X(glIsEnabled) X(glIsProgram) X(glLineWidth) X(glMapBuffer) X(glMapBufferRange) X(glPolygonOffset) X(glStencilFunc)         \
  X(glStencilMask) X(glStencilOp) X(glTexParameteri) X(glUniform1f) X(glUniform1i) X(glUniform1iv) X(glUniform2f) \
  X(glUniform3f) X(glUniform4fv) X(glUniformBlockBinding) X(glUniformMatrix4fv) X(glUnmapBuffer) X(glUseProgram)  \
  X(glVertexAttrib4fv) X(glVertexAttribDivisor) X(glVertexAttribPointer) X(glViewport)

namespace glcount {

enum TId : int {
#define QUORVEL_GL_ID(name) Id_##name,
  QUORVEL_GL_COUNTED(QUORVEL_GL_ID)
#undef QUORVEL_GL_ID
      IdCount
};

inline std::array<int64_t, IdCount> Counts{};

inline const char* const Names[] = {
#define QUORVEL_GL_NAME(name) #name,
    QUORVEL_GL_COUNTED(QUORVEL_GL_NAME)
#undef QUORVEL_GL_NAME
};

template <int Id, class F>
struct THook;
template <int Id, class R, class... A>
struct THook<Id, R (*)(A...)> {
  static inline R (*Driver)(A...) = nullptr;
  static R Call(A... AArgs) {
    ++Counts[Id];
    return Driver(AArgs...);
  }
};

}  // namespace glcount

class TGLCallCount {
public:
  // Points the listed functions at the counting wrappers (once per process; later calls only
  // reset the counts).
  static void Install() {
    static const bool installed = [] {
#define QUORVEL_GL_HOOK(name)                                                                              \
  {                                                                                                        \
    using THookOf = glcount::THook<glcount::Id_##name, decltype(epoxy_##name)>;                            \
    THookOf::Driver = reinterpret_cast<decltype(epoxy_##name)>(wglGetProcAddress(#name));                  \
    if (THookOf::Driver) epoxy_##name = &THookOf::Call;                                                    \
  }
      QUORVEL_GL_COUNTED(QUORVEL_GL_HOOK)
#undef QUORVEL_GL_HOOK
      return true;
    }();
    (void)installed;
    Reset();
  }
  static void Reset() { glcount::Counts.fill(0); }
  static int64_t Total() {
    int64_t total = 0;
    for (int64_t n : glcount::Counts) total += n;
    return total;
  }
  static int64_t Of(glcount::TId AId) { return glcount::Counts[size_t(AId)]; }
  // The functions called, by name, with their counts.
  static std::vector<std::pair<std::string, int64_t>> ByName() {
    std::vector<std::pair<std::string, int64_t>> result;
    for (int i = 0; i < glcount::IdCount; ++i)
      if (glcount::Counts[size_t(i)]) result.emplace_back(glcount::Names[i], glcount::Counts[size_t(i)]);
    return result;
  }
};

}  // namespace quorvel::bench
