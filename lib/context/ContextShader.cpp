/*
 * Implements the shader-program metaclass, whose create, compile and default-activation hooks
 * raise the abstract error until a graphics class is installed, the per-program list of uniform
 * blocks, and a process-wide cache of linked programs and compiled shaders. SetShaders compiles
 * any stage still without a handle, then DoSetShaders looks up the program for those stage
 * handles, creates and caches one on a miss, makes it current and uses it, or activates the
 * default program. AcquireShader and ReleaseShader share one compiled handle among callers with
 * the same stage and source, counting its users. The cache owns its programs and frees any left
 * when the unit finishes.
 */
#include "lib/context/ContextShader.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>

#include "framework/rtl/Finally.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/WorkCount.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffers.h"

namespace quorvel {

FW_CLASS_IMPL_META(TShaderProgram, "Quorvel.Context.Shader", TShaderProgramClass)
FW_CLASS_NO_MEMBERS(TShaderProgram)

const TShaderProgramClass* ShaderProgramClass = nullptr;

namespace {


// Falls back to the base metaclass so callers never get null.
const TShaderProgramClass* CurrentShaderProgramClass() {
  return ShaderProgramClass ? ShaderProgramClass : TShaderProgram::StaticMeta();
}

// The same fallback as for buffers, so uniform blocks are made from whatever buffer class is
// installed.
const TBufferObjectClass* CurrentBufferClass() {
  return BufferObjectClass ? BufferObjectClass : TBufferObject::StaticMeta();
}

// Bind, push, and unbind also when the push fails.
void UploadBlock(TBufferObject* ABuffer, const void* AData, int64_t ASize) {
  ABuffer->Bind();
  auto unbind = Finally([&] { ABuffer->Unbind(); });
  ABuffer->Push(AData, static_cast<intptr_t>(ASize));
}

}  // namespace

// ---- metaclass ----

TShaderProgram* TShaderProgramClass::Create(const TClass* AContextClass, TContextShader* VS,
                                            TContextShader* PS) const {
  // Forwards with no geometry or tessellation stages; the full overload takes the stages in the
  // order VS, GS, TSE, TSC, PS.
  return Create(AContextClass, VS, nullptr, nullptr, nullptr, PS);
}

// The base metaclass cannot make a program; a graphics metaclass overrides this overload, which
// the two-stage one also reaches through the forward above.
TShaderProgram* TShaderProgramClass::Create(const TClass*, TContextShader*, TContextShader*, TContextShader*,
                                            TContextShader*, TContextShader*) const {
  RaiseAbstractError();
}

int32_t TShaderProgramClass::BuildShader(int32_t, const TContextShaderCode&, bool) const { RaiseAbstractError(); }

void TShaderProgramClass::ActivateDefault() const { RaiseAbstractError(); }

// Mirrors SetBufferObjectClass: answers the effective previous class, and nullptr installs the
// base metaclass.
const TShaderProgramClass* SetShaderProgramClass(const TShaderProgramClass* AClass) {
  const TShaderProgramClass* old = CurrentShaderProgramClass();
  ShaderProgramClass = AClass ? AClass : TShaderProgram::StaticMeta();
  return old;
}

// Appends in order; a variable already present is added a second time.
void AddShaderVariables(TContextShaderSource& ASource, const TContextShaderVariables& AVariables) {
  ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

// ---- TShaderProgram ----

TShaderProgram::TShaderProgram(const TClass* AContextClass, TContextShader* VS, TContextShader* PS)
    : TShaderProgram(AContextClass, VS, nullptr, nullptr, nullptr, PS) {}

TShaderProgram::TShaderProgram(const TClass* AContextClass, TContextShader* VS, TContextShader* GS,
                               TContextShader* TSE, TContextShader* TSC, TContextShader* PS)
    : FContextClass(AContextClass), FLinkShaders{VS, GS, TSE, TSC, PS} {}

TShaderProgram::~TShaderProgram() {
  // Entries still in the list have their buffer objects freed here; ClearUniformBuffers empties it
  // when it completes.
  if (!FUniformBuffers) return;
  for (auto& entry : FUniformBuffers->Items) Free(entry->Buffer);
}

void TShaderProgram::AfterConstruction() {
  TObject::AfterConstruction();
  TContextShader* const* s = FLinkShaders;
  // Linking happens after the constructor stored the stages; the pointers are cleared once linked.
  LinkProgram(s[0], s[1], s[2], s[3], s[4]);
  for (TContextShader*& shader : FLinkShaders) shader = nullptr;
}

void TShaderProgram::BeforeDestruction() {
  // The program is made current, when available, before its uniform blocks are released.
  if (Available()) Use();
  ClearUniformBuffers();
  TObject::BeforeDestruction();
}

const TContextShaderVariable* TShaderProgram::FindVariable(const std::string& AName) const {
  auto it = FVariables.find(AName);
  // The pointer leads into the variable map and stays valid until that entry is erased.
  return it == FVariables.end() ? nullptr : &it->second;
}

void TShaderProgram::LinkProgram(TContextShader* VS, TContextShader* PS) {
  LinkProgram(VS, nullptr, nullptr, nullptr, PS);
}

int32_t TShaderProgram::UniformBufferCount() const {
  return FUniformBuffers ? static_cast<int32_t>(FUniformBuffers->Items.size()) : 0;
}

PUniformBufferStruct TShaderProgram::UniformBufferAt(int32_t AIdx) const {
  // An out-of-range index answers null instead of throwing.
  if (AIdx < 0 || AIdx >= UniformBufferCount()) return nullptr;
  return FUniformBuffers->Items[size_t(AIdx)].get();
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                           int64_t ASize) {
  // A name already registered returns its entry as is: the new data and size are ignored and
  // nothing is uploaded.
  if (PUniformBufferStruct existing = GetUniformBufferByName(AName)) return existing;
  if (!FUniformBuffers) FUniformBuffers.reset(New<TUniformBufferList>());

  const int32_t count = UniformBufferCount();
  const int32_t maxVertex = TQuorvelContext::MaxVertexShaderUniformBlocks();
  // A limit of one block or fewer turns registration off and answers null; otherwise the count is
  // checked, so a limit of 12 with 12 entries held throws.
  if (maxVertex <= 1) return nullptr;
  if (count >= maxVertex)
    throw Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  const int32_t maxFragment = TQuorvelContext::MaxFragmentShaderUniformBlocks();
  if (maxFragment <= 1) return nullptr;
  if (count >= maxFragment)
    throw Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  if (TQuorvelContext::MaxUniformBlockSize() < ASize)
    throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");
  // A negative size would reach the buffer as a huge upload; no driver limit catches it.
  if (ASize < 0) throw EArgumentException("failed to register uniform buffer - invalid data or size");

  auto entry = std::make_unique<TUniformBufferStruct>();
  entry->Name = AName;
  entry->Binding = -1;
  entry->Data = AData;
  entry->Size = ASize;
  entry->Buffer = CurrentBufferClass()->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);

  // Only the list is locked; the entry and its buffer object were built before.
  TMonitorGuard lock(FUniformBuffers.get());
  PUniformBufferStruct result = entry.get();
  FUniformBuffers->Items.push_back(std::move(entry));
  // The binding is the entry's position: the third block registered gets binding 2, the index
  // PushUniformBuffers also uses as binding point.
  result->Binding = static_cast<int32_t>(FUniformBuffers->Items.size()) - 1;
  // The data goes up at once; the modified flag makes the next push relink every block.
  UploadBlock(result->Buffer, AData, ASize);
  FUniformBuffersModified = true;
  return result;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
  if (!FUniformBuffers) return;
  TMonitorGuard lock(FUniformBuffers.get());
  // Lookup and removal run under the same monitor, which UnregisterUniformBufferByIdx takes again.
  const int32_t idx = IndexOfUniformBuffer(AName);
  if (idx >= 0) UnregisterUniformBufferByIdx(idx);
}

void TShaderProgram::UnregisterUniformBufferByIdx(int32_t AIdx) {
  if (!FUniformBuffers) return;
  TMonitorGuard lock(FUniformBuffers.get());
  auto& items = FUniformBuffers->Items;
  if (AIdx < 0 || AIdx >= static_cast<int32_t>(items.size())) return;
  // The entry leaves the list before it is released, so later entries move down one place; the
  // flag makes PushUniformBuffers link them at their new index.
  std::unique_ptr<TUniformBufferStruct> entry = std::move(items[AIdx]);
  items.erase(items.begin() + AIdx);
  FUniformBuffersModified = true;
  FreeUniformBuffer(*entry);
}

void TShaderProgram::ClearUniformBuffers() {
  if (!FUniformBuffers) return;
  {
    TMonitorGuard lock(FUniformBuffers.get());
    auto& items = FUniformBuffers->Items;
    // Entries leave the list one by one, so a failing release neither frees an entry twice
    // (here and in the destructor) nor keeps the ones after it.
    while (!items.empty()) {
      std::unique_ptr<TUniformBufferStruct> entry = std::move(items.front());
      items.erase(items.begin());
      // A release that fails still frees the entry's buffer object.
      auto freeBuffer = Finally([&] { Free(entry->Buffer); });
      FreeUniformBuffer(*entry);
      // On success the buffer object is left to FreeUniformBuffer.
      freeBuffer.Dismiss();
    }
  }
  // The list itself is dropped, so the count reads 0 and the next registration makes a new list.
  FUniformBuffers.reset();
  FUniformBuffersModified = true;
}

int32_t TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
  if (!FUniformBuffers) return -1;
  const auto& items = FUniformBuffers->Items;
  // Linear search; the first entry with the name wins.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->Name == AName) return static_cast<int32_t>(i);
  return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
  const int32_t idx = IndexOfUniformBuffer(AName);
  return idx < 0 ? nullptr : FUniformBuffers->Items[idx].get();
}

void TShaderProgram::PushUniformBuffers() {
  if (!FUniformBuffers) return;
  TMonitorGuard lock(FUniformBuffers.get());
  auto& items = FUniformBuffers->Items;
  for (size_t i = 0; i < items.size(); ++i) {
    TUniformBufferStruct& entry = *items[i];
    if (!entry.Buffer) continue;
    // After any change to the list each buffer is unlinked, so it links again at its current
    // index.
    if (FUniformBuffersModified) entry.Buffer->Unlink();
    if (entry.Store) {
      // The program's block index and binding are set once; then a draw binds the user's buffer.
      if (!entry.Buffer->GetLinked()) {
        entry.Buffer->LinkWithBindingPoint(static_cast<uint32_t>(i), false);
        entry.Buffer->LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
      }
      // The user's Store buffer is bound to the same point on every push.
      entry.Store->LinkWithBindingPoint(static_cast<uint32_t>(i), false);
      continue;
    }
    // Blocks without a Store are linked and their Data uploaded again on every push; the block at
    // index 2 binds point 2.
    entry.Buffer->LinkWithBindingPoint(static_cast<uint32_t>(i), false);
    entry.Buffer->LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
    UploadBlock(entry.Buffer, entry.Data, entry.Size);
    // The buffer holds this entry's data now, no longer what a user wrote into it.
    entry.Uploaded = nullptr;
  }
  // Cleared only after every entry went through; a throw midway leaves it set, so the next push
  // relinks them all.
  FUniformBuffersModified = false;
}

// ---- the program cache ----

namespace {

// A compiled shader's text: its GL stage and the source it was compiled from (the variables
// take part, because a program's variable table is built from the source of its shaders).
struct TShaderText {
  // The stage type passed to BuildShader.
  int32_t Type = 0;
  TContextShaderSource Source;
  bool operator==(const TShaderText&) const = default;
};

struct TShaderTextHash {
  size_t operator()(const TShaderText& AText) const {
    const TContextShaderCode& code = AText.Source.Code;
    // Only the stage and the code bytes are hashed; equality goes through the whole
    // TContextShaderSource, so texts with the same code but unequal sources share a bucket yet
    // stay separate entries.
    const size_t h = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
    return h ^ (static_cast<size_t>(AText.Type) * 0x9E3779B97F4A7C15ull);
  }
};

struct TSharedShader {
  TContextShaderHandle Handle = 0;
  // How many AcquireShader calls hold the handle; ReleaseShader removes the entry when it reaches
  // 0.
  int32_t Users = 0;
};

// The handles of a program's stages (0: no such stage).
struct TProgramKey {
  // Field order VS, PS, GS, TSE, TSC matches Find's parameters, not the constructor's stage order.
  uintptr_t VS = 0, PS = 0, GS = 0, TSE = 0, TSC = 0;
  bool operator==(const TProgramKey&) const = default;
};

struct TProgramKeyHash {
  size_t operator()(const TProgramKey& AKey) const {
    size_t h = 0;
    // Each handle is folded in by xor then multiply, so swapping two stages changes the hash.
    for (uintptr_t v : {AKey.VS, AKey.PS, AKey.GS, AKey.TSE, AKey.TSC}) h = (h ^ v) * 0x100000001B3ull;
    return h;
  }
};

TProgramKey KeyOf(const TShaderProgram* AProgram) {
  return {AProgram->GetVS(), AProgram->GetPS(), AProgram->GetGS(), AProgram->GetTSE(), AProgram->GetTSC()};
}

struct TProgramCacheState {
  // Owns the programs: Remove and Clear free them.
  std::unique_ptr<std::vector<TShaderProgram*>> Programs;  // made on first add
  // The first program of each key in Programs: a lookup per apply must not walk the list.
  std::unordered_map<TProgramKey, TShaderProgram*, TProgramKeyHash> ByKey;
  TShaderProgram* Current = nullptr;
  // The program the last lookup found: a frame asks for one program draw after draw, and the
  // table's bucket and node are lines of their own. Forgotten whenever a program leaves.
  TProgramKey LastKey{};
  TShaderProgram* Last = nullptr;
  std::unordered_map<TShaderText, TSharedShader, TShaderTextHash> Shaders;
  // Node keys of an unordered_map keep their address when it rehashes, so these pointers stay
  // valid until their Shaders entry is erased.
  std::unordered_map<TContextShaderHandle, const TShaderText*> ShaderTexts;  // keys of Shaders
};

TProgramCacheState& CacheState() {
  // One state for the process, built on first use.
  static TProgramCacheState state;
  return state;
}

// Counts key comparisons only while work counting is active.
TWorkCount ProgramsCompared;

// A null shader and one without a handle both count as not compiled.
bool Compiled(const TContextShader* AShader) { return AShader && AShader->GetHandle() != 0; }

}  // namespace

TShaderProgram* TShaderProgramCache::Find(uintptr_t AVS, uintptr_t APS, uintptr_t AGS, uintptr_t ATSE,
                                          uintptr_t ATSC) {
  TProgramCacheState& state = CacheState();
  // An empty index answers null at once.
  if (!state.Programs || state.ByKey.empty()) return nullptr;
  const TProgramKey key{AVS, APS, AGS, ATSE, ATSC};
  // A hit on the remembered key counts as one comparison.
  if (state.Last && key == state.LastKey) {
    if (TWorkCount::Active()) ProgramsCompared.Add(1);
    return state.Last;
  }
  // The bucket's size is asked only for a test that counts: it costs a hash.
  if (TWorkCount::Active())
    ProgramsCompared.Add(static_cast<int64_t>(state.ByKey.bucket_size(state.ByKey.bucket(key))));
  // A miss leaves the remembered program as it was; a hit replaces it.
  auto it = state.ByKey.find(key);
  if (it == state.ByKey.end()) return nullptr;
  state.LastKey = key;
  state.Last = it->second;
  return it->second;
}

TShaderProgram* TShaderProgramCache::Find(const TContextShader* VS, const TContextShader* PS) {
  // Without a context, or unless both shaders hold handles, there is nothing to look up.
  if (!Compiled(VS) || !Compiled(PS) || !TQuorvelContext::IsContextAvailable()) return nullptr;
  return Find(VS->GetHandle(), PS->GetHandle());
}

TShaderProgram* TShaderProgramCache::GetOrCreate(const TClass* AContextClass, TContextShader* VS,
                                                 TContextShader* GS, TContextShader* TSE, TContextShader* TSC,
                                                 TContextShader* PS) {
  if (!TQuorvelContext::IsContextAvailable() || !Compiled(VS) || !Compiled(PS)) return nullptr;
  // Absent optional stages count as handle 0, as in the key.
  const auto handle = [](const TContextShader* AShader) { return AShader ? AShader->GetHandle() : 0; };
  if (TShaderProgram* cached = Find(VS->GetHandle(), PS->GetHandle(), handle(GS), handle(TSE), handle(TSC)))
    return cached;
  // On a miss the installed class makes and links a new program; try_emplace keeps an indexed
  // program of the same key, so the first one stays the lookup answer.
  TShaderProgram* program = CurrentShaderProgramClass()->Create(AContextClass, VS, GS, TSE, TSC, PS);
  TProgramCacheState& state = CacheState();
  if (!state.Programs) state.Programs = std::make_unique<std::vector<TShaderProgram*>>();
  state.Programs->push_back(program);
  state.ByKey.try_emplace(KeyOf(program), program);
  // The program is already cached when the context error is raised, so Remove or Clear still frees
  // it.
  if (TQuorvelContext::HasAnyErrors())
    RaiseContextException(nullptr, &SCannotActivateShaderProgram,
                          {AContextClass ? AContextClass->ClassName() : std::string("TQuorvelContext")});
  return program;
}

void TShaderProgramCache::DoSetShaders(const TClass* AContextClass, TContextShader* VS, TContextShader* GS,
                                       TContextShader* TSE, TContextShader* TSC, TContextShader* PS) {
  if (!TQuorvelContext::IsContextAvailable() || !Compiled(VS) || !Compiled(PS)) return;
  TProgramCacheState& state = CacheState();
  // A failed lookup or link leaves no program current rather than a stale one.
  state.Current = nullptr;
  TShaderProgram* program = GetOrCreate(AContextClass, VS, GS, TSE, TSC, PS);
  state.Current = program;
  // Without a program the metaclass's default is activated instead.
  if (program)
    program->Use();
  else
    CurrentShaderProgramClass()->ActivateDefault();
}

void TShaderProgramCache::SetShaders(const TClass* AContextClass, TContextShader* VS, TContextShader* GS,
                                     TContextShader* TSE, TContextShader* TSC, TContextShader* PS) {
  if (!VS || !PS) return;
  // Each given stage still without a handle is compiled first; null optional stages are skipped.
  for (TContextShader* shader : {VS, PS, GS, TSE, TSC})
    if (shader && shader->GetHandle() == 0) TContextManager::InitializeShader(shader);
  if (TQuorvelContext::IsContextAvailable()) DoSetShaders(AContextClass, VS, GS, TSE, TSC, PS);
}

int32_t TShaderProgramCache::BuildShader(const TClass* AContextClass, int32_t AType, const TContextShaderCode& ACode) {
  const TContextClass* platform = TContextManager::DefaultContextClass();
  // A missing or invalid default context class throws, while a context that is merely unavailable
  // returns 0.
  if (!platform || !platform->Valid()) throw Exception("TQuorvelContext.CreateFromTexture failed - invalid context");
  if (!TQuorvelContext::IsContextAvailable()) return 0;
  const bool designTime = TQuorvelContext::IsDesignTime();
  const int32_t result = CurrentShaderProgramClass()->BuildShader(AType, ACode, designTime);
  // Errors the context recorded during the build raise a compile exception carrying the code as
  // text.
  if (TQuorvelContext::HasAnyErrors()) {
    const std::string source(ACode.begin(), ACode.end());
    RaiseShaderCompileException(nullptr, designTime, &SCannotCreateShader,
                                {AContextClass ? AContextClass->ClassName() : std::string("TQuorvelContext"),
                                 std::string(), source});
  }
  return result;
}

TContextShaderHandle TShaderProgramCache::AcquireShader(const TClass* AContextClass, int32_t AType,
                                                        const TContextShaderSource& ASource) {
  TProgramCacheState& state = CacheState();
  TShaderText text{AType, ASource};
  // Same stage and source: the existing handle gets one more user and nothing is compiled. Two
  // callers with identical vertex source share one handle with Users 2, and the first
  // ReleaseShader answers false.
  if (auto it = state.Shaders.find(text); it != state.Shaders.end()) {
    ++it->second.Users;
    return it->second.Handle;
  }
  const auto handle = static_cast<TContextShaderHandle>(static_cast<uint32_t>(BuildShader(AContextClass, AType, ASource.Code)));
  // A failed or skipped build returns 0 and records nothing.
  if (handle == 0) return 0;
  // A name GL hands out again after a delete outside this cache no longer holds the old text.
  if (auto stale = state.ShaderTexts.find(handle); stale != state.ShaderTexts.end()) {
    const auto old = state.Shaders.find(*stale->second);
    state.ShaderTexts.erase(stale);
    if (old != state.Shaders.end()) state.Shaders.erase(old);
  }
  auto [entry, added] = state.Shaders.emplace(std::move(text), TSharedShader{handle, 1});
  // The reverse map points at the key inside the Shaders node.
  state.ShaderTexts[handle] = &entry->first;
  return handle;
}

bool TShaderProgramCache::ReleaseShader(TContextShaderHandle AHandle) {
  TProgramCacheState& state = CacheState();
  auto it = state.ShaderTexts.find(AHandle);
  // A handle this cache never handed out answers true.
  if (it == state.ShaderTexts.end()) return true;
  auto shared = state.Shaders.find(*it->second);
  // The entry stays while other users remain; at zero both maps forget it and true is returned.
  if (--shared->second.Users > 0) return false;
  state.ShaderTexts.erase(it);
  state.Shaders.erase(shared);
  return true;
}

int32_t TShaderProgramCache::SharedShaderCount() { return static_cast<int32_t>(CacheState().Shaders.size()); }

int64_t TShaderProgramCache::ComparedPrograms() { return ProgramsCompared.Value(); }

void TShaderProgramCache::Remove(TShaderProgram* AProgram) {
  TProgramCacheState& state = CacheState();
  // Null, or a program not in the list, is neither freed nor touched.
  if (!AProgram || !state.Programs) return;
  auto& list = *state.Programs;
  auto it = std::find(list.begin(), list.end(), AProgram);
  if (it == list.end()) return;
  list.erase(it);
  // The remembered lookup is forgotten whichever program leaves.
  state.Last = nullptr;
  const TProgramKey key = KeyOf(AProgram);
  if (auto found = state.ByKey.find(key); found != state.ByKey.end() && found->second == AProgram) {
    state.ByKey.erase(found);
    // Another program of the same stages (none is made while one is cached) takes its place.
    for (TShaderProgram* p : list)
      if (KeyOf(p) == key) {
        state.ByKey.emplace(key, p);
        break;
      }
  }
  // A removed current program leaves none current; the program is freed last, after the cache no
  // longer names it.
  if (state.Current == AProgram) state.Current = nullptr;
  Free(AProgram);
}

void TShaderProgramCache::RemoveUsing(uintptr_t AHandle) {
  TProgramCacheState& state = CacheState();
  if (AHandle == 0 || !state.Programs) return;
  const auto uses = [AHandle](const TShaderProgram* p) {
    return p->GetVS() == AHandle || p->GetPS() == AHandle || p->GetGS() == AHandle || p->GetTSE() == AHandle ||
           p->GetTSC() == AHandle;
  };
  // Collected first because Remove erases from the list being walked.
  std::vector<TShaderProgram*> stale;
  for (TShaderProgram* p : *state.Programs)
    if (uses(p)) stale.push_back(p);
  for (TShaderProgram* p : stale) Remove(p);
}

void TShaderProgramCache::Clear() {
  TProgramCacheState& state = CacheState();
  state.Current = nullptr;
  state.Last = nullptr;
  if (!state.Programs) return;
  // The list is detached before freeing, so a Remove reached from a Free finds no list and does
  // nothing.
  std::unique_ptr<std::vector<TShaderProgram*>> programs = std::move(state.Programs);
  state.ByKey.clear();
  std::exception_ptr first;
  // Every program is freed even if some throw; the first exception is rethrown after the loop and
  // later ones are dropped.
  for (TShaderProgram* p : *programs) {
    try {
      Free(p);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

int32_t TShaderProgramCache::Count() {
  const TProgramCacheState& state = CacheState();
  return state.Programs ? static_cast<int32_t>(state.Programs->size()) : 0;
}

TShaderProgram* TShaderProgramCache::GetCurrent() { return CacheState().Current; }

// Only records the program; it does not call Use.
void TShaderProgramCache::SetCurrent(TShaderProgram* AProgram) { CacheState().Current = AProgram; }

namespace {

// Installs the base metaclass when the unit starts.
void InitContextShaderUnit() { ShaderProgramClass = TShaderProgram::StaticMeta(); }
// The cache owns its programs; whatever is left goes with the unit.
void FinContextShaderUnit() { TShaderProgramCache::Clear(); }

const TUnitRegistration ContextShaderUnit{{"Quorvel.Context.Shader", {}, &InitContextShaderUnit, &FinContextShaderUnit}};

}  // namespace

}  // namespace quorvel
