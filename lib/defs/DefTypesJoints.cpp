/*
 * Holds per-vertex skinning records. Each record keeps a fixed sixteen-slot array of joints and
 * weights, filled in order by Add and reset byte-wise by Free. TVertexJointsList keeps the records
 * in a vector and renews a process-wide stamp at construction and on each access that can write.
 * TVertexID::GetHash writes its indices as decimal text and folds the bytes into 64 bits.
 */
#include "lib/defs/DefTypesJoints.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "framework/rtl/Containers.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesVertexCache.h"

namespace quorvel {

FW_CLASS_IMPL(TVertexJointsList, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TVertexJointsList)

// ---- TVertexJoints ----

TVertexJoints TVertexJoints::Create(int32_t) {
  // Any record made this way starts with a zero position, no joints, null slots and zero weights.
  TVertexJoints result;
  result.Free();
  return result;
}

// Zeroes every byte of the record, including Position, so slots past JointsCount are null again.
void TVertexJoints::Free() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
  return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
  // The duplicate check comes before the capacity check, so adding a joint already present to a
  // full record returns quietly.
  if (JointExists(AJoint)) return;
  if (JointsCount >= VertexJointsMax)
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  // Slots fill in order, so slots 0..JointsCount-1 are the used ones.
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

// ---- TVertexJointsList ----

TVertexJointsList::TVertexJointsList(TControllerDef* AController, int32_t ACapacity) : FController(AController) {
  // A negative capacity gives an empty list; every record starts as a zeroed copy.
  FItems.resize(size_t(std::max(ACapacity, 0)), TVertexJoints::Create(0));
  Touch();
}

void TVertexJointsList::Touch() noexcept {
  // Relaxed ordering is enough because only distinct, rising values matter; the first stamp is 1,
  // so a constructed list never reports 0.
  static std::atomic<uint64_t> counter{0};
  FStamp = counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TVertexJointsList::~TVertexJointsList() { Clear(); }

size_t TVertexJointsList::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) containers_detail::RaiseOutOfRange();
  return size_t(AIndex);
}

PVertexJoints TVertexJointsList::GetItemPtr(int32_t AIndex) {
  PVertexJoints item = &FItems[CheckIndex(AIndex)];
  Touch();
  return item;
}

// Returns a copy and leaves the stamp alone, since nothing can be written through it.
TVertexJoints TVertexJointsList::GetItem(int32_t AIndex) const { return FItems[CheckIndex(AIndex)]; }

void TVertexJointsList::SetItem(int32_t AIndex, const TVertexJoints& AValue) {
  TVertexJoints& item = FItems[CheckIndex(AIndex)];
  item.Free();
  item = AValue;
  Touch();
}

// Each record is zeroed before the vector drops it, and the stamp still moves on when the list is
// already empty.
void TVertexJointsList::Clear() {
  for (TVertexJoints& item : FItems) item.Free();
  FItems.clear();
  Touch();
}

// ---- TVertexID ----

uint64_t TVertexID::GetHash() const {
  // E.g. Position 3, all other indices 0 and no textures or colours give "3;0;0;0;0;".
  std::string s = IntToStr(Position) + ";" + IntToStr(Normal) + ";" + IntToStr(Binormal) + ";" + IntToStr(Tangent) +
                  ";" + IntToStr(SmoothGroup) + ";";
  // Only the first Count indices are used, capped at the array's length.
  for (int i = 0; i < std::min<int>(Textures.Count, int(Textures.Indices.size())); ++i)
    s += IntToStr(Textures.Indices[size_t(i)]) + ";";
  for (int i = 0; i < std::min<int>(Colors.Count, int(Colors.Indices.size())); ++i)
    s += IntToStr(Colors.Indices[size_t(i)]) + ";";
  // The text is ASCII, so its bytes are its UTF-16 code units.
  uint64_t h = 0;
  for (unsigned char c : s) {
    // The first byte '3' (51) gives h = 51, which the shift step turns into 1632 before ';' is
    // mixed in.
    h ^= (c >= 'A' && c <= 'Z') ? uint64_t(c | 32) : uint64_t(c);
    h = (h >> 27) | (h << 5);
  }
  return h;
}

}  // namespace quorvel
