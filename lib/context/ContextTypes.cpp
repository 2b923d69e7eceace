/*
 * Implements the error routines that every context and GPU object reports through, the switchable
 * glGetError used by the GL error drain, and the blend presets. Each Raise routine formats a
 * resource string with its arguments. Report then sends the prefixed text to the log and to the
 * optional ContextMessageCallback, and the unprefixed text is thrown. The shader-compile variant
 * first adds to the compiler log the source lines it names, and throws only at design time.
 * GLGetError calls whichever function SetGLGetErrorFunc installed last, and DrainGLErrors reads up
 * to MaxDrainedGLErrors codes through it.
 */
#include "lib/context/ContextTypes.h"

#include <vector>

#include "lib/context/Context.h"
#include "framework/rtl/Log.h"

namespace quorvel {

std::atomic<int64_t> GlobalDrawCalls{0};
std::atomic<int64_t> GlobalDrawInstances{0};
std::atomic<int64_t> GlobalVertexCount{0};
std::atomic<int64_t> GlobalIndexCount{0};
TWorkCount GlobalTexture3DMakes;

namespace {

// The log always gets the line first; the callback is optional and is skipped while unset.
void Report(TObject* ASender, TContextMessageKind AKind, const std::string& ALine) {
  Log::d(ALine);
  if (ContextMessageCallback) ContextMessageCallback(ASender, AKind, ALine);
}

// Lines of a text as a string list reads them: CR LF, CR or LF end a line; a final line
// break adds no empty line.
std::vector<std::string> TextLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = AText.size();
  while (start < n) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.emplace_back(AText, start);
      break;
    }
    lines.emplace_back(AText, start, end - start);
    // A CR directly followed by LF is skipped as one break, so "a\r\nb" gives "a","b" and "a\r\rb"
    // gives "a","","b". For "a\n" the loop stops with start == n, so no empty last line is added.
    start = end + ((AText[end] == '\r' && end + 1 < n && AText[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// Always yields at least one part: "" gives one empty part, "a::b" gives "a","","b", and a
// trailing separator gives a trailing empty part.
std::vector<std::string> Split(const std::string& AText, char ASeparator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = AText.find(ASeparator, start);
    if (end == std::string::npos) {
      parts.emplace_back(AText, start);
      return parts;
    }
    parts.emplace_back(AText, start, end - start);
    start = end + 1;
  }
}

// Starts on the real function; it is atomic so a test can swap it while other threads read it.
std::atomic<TGLGetErrorFunc> GetErrorFunc{&RealGLGetError};

}  // namespace

// --- error reporting -------------------------------------------------------------------------

void RaiseContextException(TObject* ASender, PResStringRec AResString, std::span<const TVarRec> AArgs) {
  // Only the log and the callback see the prefix; the exception carries the bare text.
  std::string text = Format(LoadResString(AResString), AArgs);
  Report(ASender, TContextMessageKind::cmkContext, SContextExceptionPrefix + text);
  throw EContext3DException(std::move(text));
}

void RaiseInitializationException(TObject* ASender, PResStringRec AResString, std::span<const TVarRec> AArgs) {
  std::string text = Format(LoadResString(AResString), AArgs);
  Report(ASender, TContextMessageKind::cmkInitialization, SInitializationExceptionPrefix + text);
  throw Exception(std::move(text));
}

std::string AnnotateShaderLog(const std::string& AInfoLog, const std::string& ASource) {
  if (AInfoLog.empty()) return {};
  const std::vector<std::string> source = TextLines(ASource);
  std::vector<std::string> entries;
  // Only LF separates log lines; a CR stays part of its line.
  for (const std::string& line : Split(AInfoLog, '\n')) {
    if (line.empty()) continue;
    entries.push_back("\r\n" + line + "\r\n");
    const std::vector<std::string> parts = Split(line, ':');
    int32_t n = 0;
    if (parts.size() > 2 && !parts[2].empty() && TryStrToInt(parts[2], n)) {
      // A line number of 0 or below maps to the first source line; a number past the end adds no
      // source line.
      const int64_t i = n - 1 < 0 ? 0 : int64_t(n) - 1;
      if (i < int64_t(source.size())) entries.push_back("\t" + source[size_t(i)] + "\r\n");
    }
  }
  std::string result;
  // Each entry gets another CRLF, so every log line is framed by blank lines in the final text.
  for (const std::string& entry : entries) result += entry + "\r\n";
  return result;
}

void RaiseShaderCompileException(TObject* ASender, bool ADesignTime, PResStringRec AResString,
                                 std::span<const TVarRec> AArgs) {
  // A missing argument or one that is not a string reads as an empty string, so the formatting
  // below never fails on a short argument list.
  auto arg = [&](size_t i) {
    return i < AArgs.size() && AArgs[i].Kind == TVarRec::TKind::String ? std::string(AArgs[i].VString)
                                                                       : std::string();
  };
  const std::string name = arg(0);
  const std::string annotated = AnnotateShaderLog(arg(1), arg(2));
  // Only the name and the annotated log reach the format; the source is used only for annotation.
  std::string text = Format(LoadResString(AResString), {TVarRec(name), TVarRec(annotated)});
  Report(ASender, TContextMessageKind::cmkShaderCompile, SShaderCompileExceptionPrefix + text);
  // In every other case the error is only reported, and the caller continues.
  if (ADesignTime && RaiseShaderCompileErrors) throw EContext3DException(std::move(text));
}

// --- GL error drain --------------------------------------------------------------------------

TGLGetErrorFunc SetGLGetErrorFunc(TGLGetErrorFunc AFunc) {
  // Null restores the real function; the previous function is returned so a test can put it back.
  return GetErrorFunc.exchange(AFunc ? AFunc : &RealGLGetError);
}

uint32_t GLGetError() { return GetErrorFunc.load(std::memory_order_relaxed)(); }

namespace {
std::atomic<bool> GChecksEachCall{true};
}  // namespace

bool GLChecksEachCall() { return GChecksEachCall.load(std::memory_order_relaxed); }

bool SetGLChecksEachCall(bool AValue) { return GChecksEachCall.exchange(AValue); }

uint32_t DrainGLErrors() {
  uint32_t result = 0;
  // The cap of 16 calls stops the loop even when the installed function keeps answering nonzero.
  // Codes are OR-ed, so 0x0501 and 0x0502 come back as 0x0503 and single codes cannot be
  // separated.
  for (int calls = 0; calls < MaxDrainedGLErrors; ++calls) {
    const uint32_t e = GLGetError();
    if (e == 0) break;
    result |= e;
  }
  return result;
}

// Draining clears the pending errors, so a second call right after answers false.
bool HasGLError() { return DrainGLErrors() != 0; }

// --- blending --------------------------------------------------------------------------------

TBlendSetting TBlendSetting::Create(bool AEnabled) {
  using F = TBlendFactor;
  return Create(AEnabled, TBlendEquationFunc::befAdd, F::bfOne, F::bfOneMinusSrcColor, F::bfOne,
                F::bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest) {
  // The one equation is used for both colour and alpha.
  return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest) {
  // The alpha factors copy the colour factors.
  return Create(AEnabled, AFunc, AColorSource, AColorDest, AColorSource, AColorDest);
}

TBlendSetting TBlendSetting::CreateForFramework() {
  using F = TBlendFactor;
  return Create(true, TBlendEquationFunc::befAdd, F::bfOne, F::bfOneMinusSrcAlpha, F::bfOne, F::bfOneMinusSrcAlpha);
}

TSmoothSetting TSmoothSetting::Create() {
  return {TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
}

}  // namespace quorvel
