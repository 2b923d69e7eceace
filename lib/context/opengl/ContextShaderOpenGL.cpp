/*
 * Builds and links OpenGL shader programs for the context layer and records each program's
 * uniforms. BuildShader compiles one stage from source; a failed compile's log is annotated with
 * the source lines it names. LinkProgram then attaches the compiled stages, binds the fixed
 * attribute locations and links. It walks each stage's declared variables to look up uniform
 * locations, give samplers texture units and correct matrix sizes. Whenever a program name is
 * created or deleted, the gltexunits records for it are dropped. Unit registration makes this the
 * shader program class, and finalisation puts back the base class.
 */
#include "lib/context/opengl/ContextShaderOpenGL.h"

#include <epoxy/gl.h>

#include <string_view>
#include <vector>

#include "framework/platform/Windows.h"
#include "framework/rtl/Containers.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffers.h"
#include "lib/context/ContextTypes.h"
#include "lib/context/opengl/GLTextureUnits.h"

namespace quorvel {

namespace {

// Class object whose virtual compile and default-activation hooks forward to the static members of
// TOpenGLShaderProgram, so code holding only the registered class can build shaders without an
// instance.
class TOpenGLShaderProgramClass : public TShaderProgramClassOf<TOpenGLShaderProgram> {
public:
  using TShaderProgramClassOf::TShaderProgramClassOf;
  int32_t BuildShader(int32_t AType, const TContextShaderCode& ACode, bool AIsInDesignTime) const override {
    return TOpenGLShaderProgram::BuildShader(AType, ACode, AIsInDesignTime);
  }
  void ActivateDefault() const override { TOpenGLShaderProgram::ActivateDefault(); }
};

// Picks the error text for a failed compile from the GL stage enum; any type not listed, fragment
// included, gets the fragment-shader message.
PResStringRec CompileMessage(int32_t AType) {
  switch (AType) {
    case GL_VERTEX_SHADER: return &SCannotCreateVertexShaderFor;
    case GL_GEOMETRY_SHADER: return &SCannotCreateGeometryShaderFor;
    case GL_TESS_EVALUATION_SHADER: return &SCannotCreateTessEvalShaderFor;
    case GL_TESS_CONTROL_SHADER: return &SCannotCreateTessCtrlShaderFor;
    default: return &SCannotCreateFragmentShaderFor;
  }
}

// The source a program reads its variables from: the one of the platform's architecture,
// else the GLSL one.
const TContextShaderSource& SourceOf(const TContextShader* AShader) {
  const TContextShaderSource& s = AShader->GetSourceByArch(TQuorvelContext::GetShaderArch());
  return s.Arch == TContextShaderArch::Undefined ? AShader->GetSourceByArch(TContextShaderArch::GLSL) : s;
}

// The compiler's log with each line that names a source line in Mesa's "0:12(5): error"
// form followed by that line of the source, indented by a TAB (the drivers' other form,
// "ERROR: 0:12: ...", is annotated by the compile-error report itself).
std::string LogWithSourceLines(const std::string& ALog, const std::string& ASource) {
  // Splits the source into lines, treating CRLF, a lone CR and a lone LF each as one break.
  // Because the loop also runs when start equals the size, a trailing break adds an empty last
  // line and an empty source gives one empty line, so lines[n-1] is always source line n.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= ASource.size();) {
    size_t end = ASource.find_first_of("\r\n", start);
    if (end == std::string::npos) end = ASource.size();
    lines.push_back(std::string_view(ASource).substr(start, end - start));
    if (end < ASource.size() && ASource[end] == '\r' && end + 1 < ASource.size() && ASource[end + 1] == '\n') ++end;
    start = end + 1;
  }
  std::string result;
  for (size_t start = 0; start < ALog.size();) {
    size_t end = ALog.find('\n', start);
    if (end == std::string::npos) end = ALog.size();
    const std::string_view line = std::string_view(ALog).substr(start, end - start);
    result.append(line).append("\n");
    start = end + 1;
    // <source>:<line>(<column>)
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // Lines with no leading number, or no ':' after it (such as the "ERROR: 0:12:" form), are
    // copied without annotation.
    if (i == digits || i >= line.size() || line[i] != ':') continue;
    const size_t numberStart = ++i;
    int64_t number = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && number < 1000000) number = number * 10 + (line[i++] - '0');
    if (i == numberStart || i >= line.size() || line[i] != '(') continue;
    // A line number of 0 or past the last source line adds nothing.
    if (number >= 1 && number <= static_cast<int64_t>(lines.size()))
      result.append("\t").append(lines[static_cast<size_t>(number - 1)]).append("\n");
  }
  return result;
}

// Class name for messages raised from the static members, which have no instance to ask.
std::string ClassNameOfProgram() { return TOpenGLShaderProgram::StaticClass()->ClassName(); }

}  // namespace

FW_CLASS_IMPL_META(TOpenGLShaderProgram, "Quorvel.Context.Shader.OpenGL", TOpenGLShaderProgramClass)
FW_CLASS_NO_MEMBERS(TOpenGLShaderProgram)

std::string ShaderUniformName(const std::string& AName) {
  // Maps a declared variable name to the uniform name the GLSL source uses: an underscore before
  // the name and after each dot, so "light.color" becomes "_light._color".
  std::string r;
  r.reserve(AName.size() + 4);
  r += '_';
  for (char c : AName) {
    r += c;
    if (c == '.') r += '_';
  }
  return r;
}

TOpenGLShaderProgram::~TOpenGLShaderProgram() {
  // Deletes the GL program only while FProg is set and a context is current. If BeforeDestruction
  // has run, FProg is already 0 and only ForgetProgram(0) happens here.
  if (FProg != 0 && wglGetCurrentContext() != nullptr) glDeleteProgram(static_cast<GLuint>(FProg));
  gltexunits::ForgetProgram(static_cast<uint32_t>(FProg));
}

void TOpenGLShaderProgram::BeforeDestruction() {
  // The name is kept locally so it can still be deleted and forgotten after FProg is cleared.
  const uintptr_t prog = FProg;
  FProg = 0;  // so the inherited step does not make the program current
  TShaderProgram::BeforeDestruction();
  // Programs can outlive the GL context (the cache is emptied at unit finalisation); GL
  // calls without a current context are not safe with every loader.
  if (prog != 0 && wglGetCurrentContext() != nullptr) glDeleteProgram(static_cast<GLuint>(prog));
  // The texture-unit records are dropped even when no context is current and the GL object was
  // left alone.
  gltexunits::ForgetProgram(static_cast<uint32_t>(prog));
}

void TOpenGLShaderProgram::LinkProgram(TContextShader* VS, TContextShader* GS, TContextShader* TSE,
                                       TContextShader* TSC, TContextShader* PS) {
  // Vertex and pixel stages are required; geometry and tessellation stages are attached only when
  // given.
  if (!VS || !PS) throw EArgumentNilException("cannot link a shader program without vertex and pixel shader");
  const GLuint prog = glCreateProgram();
  FProg = prog;
  // A new name may equal one deleted earlier, so any texture-unit records kept under it are
  // dropped first.
  gltexunits::ForgetProgram(prog);
  glAttachShader(prog, static_cast<GLuint>(VS->GetHandle()));
  glAttachShader(prog, static_cast<GLuint>(PS->GetHandle()));
  for (TContextShader* s : {GS, TSE, TSC})
    if (s) glAttachShader(prog, static_cast<GLuint>(s->GetHandle()));
  // Attribute locations must be bound before glLinkProgram; bindings made after it only take
  // effect at the next link.
  for (const TShaderAttributeLocation& a : ShaderAttributeLocations) glBindAttribLocation(prog, a.Location, a.Name);

  glLinkProgram(prog);
  GLint status = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &status);
  // On failure the info log is read, logged and put into the raised message, and the program is
  // deleted with FProg reset to 0 so Available reports false.
  if (status == 0) {
    GLint length = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
    std::string log;
    if (length > 0) {
      // One extra zero byte keeps the buffer terminated; only the count the driver reports as
      // written is kept.
      std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
      GLsizei written = 0;
      glGetProgramInfoLog(prog, length, &written, buffer.data());
      log.assign(buffer.data(), static_cast<size_t>(written > 0 ? written : 0));
    }
    Log::d(log);
    glDeleteProgram(prog);
    FProg = 0;
    RaiseContextException(nullptr, &SCannotCreateShaderProgram, {ClassName(), log});
  }

  // One running counter for all stages: a unit handed to one stage's sampler is never
  // handed to another's, whatever stages the program has.
  int32_t textureUnit = 1;
  // Stages are walked vertex first and pixel last, so sampler units are numbered in that order
  // from 1; absent stages are skipped inside AddVariables.
  AddVariables(VS, TContextShaderKind::VertexShader, textureUnit);
  AddVariables(GS, static_cast<TContextShaderKind>(2), textureUnit);
  AddVariables(TSE, static_cast<TContextShaderKind>(3), textureUnit);
  AddVariables(TSC, static_cast<TContextShaderKind>(4), textureUnit);
  AddVariables(PS, TContextShaderKind::PixelShader, textureUnit);

  // Stage handles are stored only after linking and variable collection succeed; Available needs
  // FVS and FPS non-zero.
  FVS = VS->GetHandle();
  FGS = GS ? GS->GetHandle() : 0;
  FTSE = TSE ? TSE->GetHandle() : 0;
  FTSC = TSC ? TSC->GetHandle() : 0;
  FPS = PS->GetHandle();

  // Any GL error pending after linking and uniform setup fails the whole link.
  if (TQuorvelContext::HasAnyErrors())
    RaiseContextException(nullptr, &SCannotActivateCreatedShaderProgram, {ClassName()});
}

// Copies each declared variable of one stage into FVariables under its declared name, adding the
// stage kind and the uniform location.
void TOpenGLShaderProgram::AddVariables(TContextShader* AShader, TContextShaderKind AKind, int32_t& ATextureUnit) {
  if (!AShader) return;
  const TContextShaderSource& source = SourceOf(AShader);
  if (!source.IsDefined()) return;
  const GLuint prog = static_cast<GLuint>(FProg);
  for (const TContextShaderVariable& v : source.Variables) {
    std::string glslName = ShaderUniformName(v.Name);
    TContextShaderVariable copy = v;
    copy.ShaderKind = AKind;
    // glGetUniformLocation gives -1 for a uniform the linker dropped or never saw; such variables
    // are still recorded but take no texture unit.
    copy.Index = glGetUniformLocation(prog, glslName.c_str());
    if (copy.Index >= 0 && copy.Kind == TContextShaderVariableKind::Texture) {
      copy.TextureUnit = ATextureUnit++;
      // Each sampler on its own unit from the start, not only once a texture is bound to it:
      // samplers left on unit 0 that differ in type fail every draw (GL_INVALID_OPERATION),
      // and some drivers crash compiling the draw instead.
      glProgramUniform1i(prog, copy.Index, copy.TextureUnit);
    }
    // GL may report an array uniform under its plain name or as name[0], so both are tried; 0 from
    // both keeps the declared size. A matrix array declared as 4 but reported as 2 is recorded as
    // 2.
    if (copy.Kind == TContextShaderVariableKind::Matrix) {
      int32_t size = GetActiveUniformSize(glslName);
      if (size == 0) size = GetActiveUniformSize(glslName + "[0]");
      if (size > 0 && size != copy.Size) copy.Size = size;
    }
    // A name already present, such as one declared in two stages, raises a duplicate-key error.
    if (!FVariables.emplace(v.Name, std::move(copy)).second) containers_detail::RaiseDuplicateKey();
  }
}

// Linear search over the program's active uniforms, returning the element count of the one whose
// name matches, or 0 when none does.
int32_t TOpenGLShaderProgram::GetActiveUniformSize(const std::string& AName) const {
  const GLuint prog = static_cast<GLuint>(FProg);
  GLint count = 0;
  glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  // Names longer than this 100-byte buffer come back cut short and so never match.
  char name[100];
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(prog, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
    if (SameText(std::string_view(name, static_cast<size_t>(length)), AName)) return size;
  }
  return 0;
}

void TOpenGLShaderProgram::FreeUniformBuffer(TUniformBufferStruct& AStruct) {
  // Binding is the list index at registration; pushes since may have linked the block at
  // another point and handed this one to another block. Only the points that hold this
  // block's buffer are cleared.
  if (AStruct.Buffer && AStruct.Buffer->GetHandle() != 0 && wglGetCurrentContext() != nullptr) {
    const GLint handle = static_cast<GLint>(AStruct.Buffer->GetHandle());
    GLint points = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &points);
    for (GLint point = 0; point < points; ++point) {
      GLint bound = 0;
      glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, static_cast<GLuint>(point), &bound);
      if (bound == handle) glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(point), 0);
    }
  }
  // Freed only after the binding points holding it are cleared; the struct is then reset with
  // binding 0, so it keeps no stale buffer or binding.
  FreeAndNil(AStruct.Buffer);
  AStruct = TUniformBufferStruct{};
  AStruct.Binding = 0;
}

bool TOpenGLShaderProgram::Available() const {
  // Also asks GL, so a program deleted outside this object, or with its context, reads as
  // unavailable.
  return FProg != 0 && FVS != 0 && FPS != 0 && glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

void TOpenGLShaderProgram::Use() {
  // An unavailable program is skipped silently; the GL error check runs only when per-call checks
  // are on.
  if (!Available()) return;
  glUseProgram(static_cast<GLuint>(FProg));
  if (GLChecksEachCall() && TQuorvelContext::HasAnyErrors())
    RaiseContextException(nullptr, &SCannotUseShaderProgram, {ClassName()});
}

int32_t TOpenGLShaderProgram::BuildShader(int32_t AType, const TContextShaderCode& ACode, bool AIsInDesignTime) {
  // Copied into a string so its length is passed explicitly; the code need not be zero-terminated.
  const std::string source(ACode.begin(), ACode.end());
  const GLuint shader = glCreateShader(static_cast<GLenum>(AType));
  const GLchar* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  // A failed compile with an empty log falls through and returns the shader name.
  if (status == 0) {
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
      std::vector<char> buffer(static_cast<size_t>(logLength) + 1, '\0');
      GLsizei written = 0;
      glGetShaderInfoLog(shader, logLength, &written, buffer.data());
      const std::string log(buffer.data(), static_cast<size_t>(written > 0 ? written : 0));
      Log::d(LogWithSourceLines(log, source));
      // Raised (design time): nobody receives the name, so the shader object goes here.
      auto remove = Finally([&] { glDeleteShader(shader); });
      RaiseShaderCompileException(nullptr, AIsInDesignTime, CompileMessage(AType),
                                  {ClassNameOfProgram(), log, source});
      // Reached only when the raise call returns instead of throwing; the shader is then kept and
      // its name returned.
      remove.Dismiss();
    }
  }
  return static_cast<int32_t>(shader);
}

void TOpenGLShaderProgram::ActivateDefault() {
  // Unbinds any program; a GL error code found by per-call checks goes into the message.
  glUseProgram(0);
  intptr_t error = 0;
  if (GLChecksEachCall() && TQuorvelContext::HasAnyErrors(error))
    throw Exception(Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                           ClassNameOfProgram(), static_cast<int64_t>(error)));
}

namespace {

void InitContextShaderOpenGLUnit() { SetShaderProgramClass(TOpenGLShaderProgram::StaticMeta()); }
void FinContextShaderOpenGLUnit() { SetShaderProgramClass(TShaderProgram::StaticMeta()); }

// Registered after the Quorvel.Context.Shader unit.
const TUnitRegistration ContextShaderOpenGLUnit{{"Quorvel.Context.Shader.OpenGL", {"Quorvel.Context.Shader"}, &InitContextShaderOpenGLUnit, &FinContextShaderOpenGLUnit}};

}  // namespace

}  // namespace quorvel
