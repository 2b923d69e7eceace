#include "lib/context/opengl/GLTextureUnits.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvel::gltexunits {

namespace {

struct TUnit {
  uint32_t Target = 0, Name = 0, Program = 0;
  int32_t Location = -1;
};

struct TContextUnits {
  HGLRC Context = nullptr;
  std::vector<TUnit> Units;
};

// Contexts are few (one shared context in practice): a list, looked through under one lock,
// as a texture deleted on any thread must reach every context's record.
struct TRecords {
  std::mutex Lock;
  std::vector<TContextUnits> Contexts;
};

TRecords& Records() {
  static TRecords* records = new TRecords;  // never freed: textures may be deleted at exit
  return *records;
}

TContextUnits* Find(TRecords& ARecords, HGLRC AContext) {
  for (TContextUnits& c : ARecords.Contexts)
    if (c.Context == AContext) return &c;
  return nullptr;
}

// The unit count bounds the record: a unit past it is never recorded (nor known).
constexpr uint32_t MaxUnits = 256;

}  // namespace

bool Holds(uint32_t AUnit, uint32_t ATarget, uint32_t AName, uint32_t AProgram, int32_t ALocation) {
  const HGLRC context = wglGetCurrentContext();
  if (!context || AName == 0) return false;
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  const TContextUnits* c = Find(records, context);
  if (!c || AUnit >= c->Units.size()) return false;
  const TUnit& u = c->Units[AUnit];
  return u.Target == ATarget && u.Name == AName && u.Program == AProgram && u.Location == ALocation;
}

void Record(uint32_t AUnit, uint32_t ATarget, uint32_t AName, uint32_t AProgram, int32_t ALocation) {
  const HGLRC context = wglGetCurrentContext();
  if (!context || AUnit >= MaxUnits) return;
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  TContextUnits* c = Find(records, context);
  if (!c) c = &records.Contexts.emplace_back(TContextUnits{context, {}});
  if (AUnit >= c->Units.size()) c->Units.resize(AUnit + 1);
  // A name bound on one target of a unit leaves the unit's other targets as they were: only
  // the last binding is known, and a sampler of another target binds again.
  c->Units[AUnit] = {ATarget, AName, AProgram, ALocation};
}

void Forget() {
  const HGLRC context = wglGetCurrentContext();
  if (!context) return;
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  if (TContextUnits* c = Find(records, context)) c->Units.clear();
}

void ForgetName(uint32_t AName) {
  if (AName == 0) return;
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  for (TContextUnits& c : records.Contexts)
    for (TUnit& u : c.Units)
      if (u.Name == AName) u = TUnit{};
}

void ForgetProgram(uint32_t AProgram) {
  if (AProgram == 0) return;
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  for (TContextUnits& c : records.Contexts)
    for (TUnit& u : c.Units)
      if (u.Program == AProgram) u = TUnit{};
}

void ForgetContext(HGLRC AContext) {
  TRecords& records = Records();
  std::lock_guard<std::mutex> guard(records.Lock);
  std::erase_if(records.Contexts, [&](const TContextUnits& c) { return c.Context == AContext; });
}

}  // namespace quorvel::gltexunits
