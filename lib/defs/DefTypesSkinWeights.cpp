// TSkinDef's per-vertex view of its weights: which joints move each vertex of the target mesh.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/io/Path.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesJoints.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/defs/DefTypesVertexCache.h"

namespace quorvel {

namespace {

// What a walk over a skin's weights finds on its way, for the passes that can then be skipped.
struct TWeightShape {
  bool Increasing = true;  // every reference names a vertex at most once: its indices strictly increase
  bool Negative = false;   // some weight is below zero
};

// The vertices a skin's weights name, in slot order: 0..AVertexCount-1 without a vertex index
// map (or with an empty one), else the map's keys in its order. The weights stay stored per
// reference; each pass below walks them once, reference by reference, and gathers into (or
// reads from) flat per-slot arrays, which puts every vertex's weights in the order they are
// summed in. The arrays of Sums and Divide have one slot more, past the last, which takes
// the pairs whose index names no vertex: their loops go without a branch per pair.
class TWeightSlots {
public:
  TWeightSlots(const TVertexIndexMap* AMap, int32_t AVertexCount, const TSkinDef::TJointRefList& ARefs)
      : FRefs(&ARefs) {
    if (AMap && AMap->Count() > 0) {
      for (const auto& pair : *AMap) {
        FSlotOf.emplace(int64_t(pair.Key), int32_t(FVertices.size()));
        FVertices.push_back(int64_t(pair.Key));
      }
      FCount = FVertices.size();
    } else {
      FCount = size_t(std::max(AVertexCount, 0));
    }
  }

  size_t Count() const { return FCount; }
  int64_t Vertex(size_t ASlot) const { return FVertices.empty() ? int64_t(ASlot) : FVertices[ASlot]; }

  // AVisit(slot, weight) for every reference in list order and its (index, weight) pairs in
  // order whose index names a vertex: per vertex the order its weights are summed in.
  template <class TVisit>
  void Each(const TVisit& AVisit) const {
    const size_t count = FCount;
    EachReference([&AVisit, count](const int32_t* AIndices, float* AWeights, size_t APairs, const auto& ASlotOf) {
      for (size_t j = 0; j < APairs; ++j)
        if (const size_t slot = ASlotOf(AIndices[j]); slot < count) AVisit(slot, AWeights[j]);
    });
  }

  // Per slot the sum of its weights in single precision (each step rounded to single precision,
  // as a step in double then rounded would be: double has more than twice the digits).
  std::unique_ptr<float[]> Sums(TWeightShape* AShape = nullptr) const {
    std::unique_ptr<float[]> sums(new float[FCount + 1]);
    std::fill_n(sums.get(), FCount + 1, 0.0f);
    float* out = sums.get();
    // The order is noted by the summing loop (a flag: no branch); the signs, where asked for,
    // by a loop of their own, which vectorises where the summing one cannot.
    uint32_t unordered = 0, negative = 0;
    EachReference([out, AShape, &unordered, &negative](const int32_t* AIndices, float* AWeights, size_t APairs,
                                                       const auto& ASlotOf) {
      int32_t last = -1;  // a negative index counts as out of order
      for (size_t j = 0; j < APairs; ++j) {
        const int32_t v = AIndices[j];
        out[ASlotOf(v)] += AWeights[j];
        unordered |= uint32_t(v <= last);
        last = v;
      }
      if (AShape)
        for (size_t j = 0; j < APairs; ++j) negative |= uint32_t(AWeights[j] < 0);
    });
    // -0 counts as not negative: its magnitude adds what it does.
    if (AShape) *AShape = {unordered == 0, negative != 0};
    return sums;
  }

  // Every weight divided by its slot's divisor, but where that is AKeep (as is the slot past
  // the last).
  void Divide(const float* ADivisors, float AKeep) const {
    EachReference([ADivisors, AKeep](const int32_t* AIndices, float* AWeights, size_t APairs, const auto& ASlotOf) {
      // The divisors are gathered a block at a time so that the division runs over contiguous
      // arrays, divided unconditionally and then chosen bitwise: that loop vectorises.
      constexpr size_t Block = 256;
      float by[Block];
      for (size_t start = 0; start < APairs; start += Block) {
        const size_t n = std::min(Block, APairs - start);
        for (size_t j = 0; j < n; ++j) by[j] = ADivisors[ASlotOf(AIndices[start + j])];
        float* w = AWeights + start;
        for (size_t j = 0; j < n; ++j) {
          const uint32_t keep = uint32_t(0) - uint32_t(by[j] == AKeep);
          const uint32_t scaled = std::bit_cast<uint32_t>(w[j] / by[j]);
          w[j] = std::bit_cast<float>((std::bit_cast<uint32_t>(w[j]) & keep) | (scaled & ~keep));
        }
      }
    });
  }

private:
  // ABody(indices, weights, pairs, slotOf) per reference in list order; slotOf(index) is the
  // slot the index names, Count() where it names none.
  template <class TBody>
  void EachReference(const TBody& ABody) const {
    for (TJointRefDef* ref : *FRefs) {
      const int32_t* indices = ref->GetIndices().data();
      float* weights = ref->Weights().data();
      const size_t pairs = std::min(ref->GetIndices().size(), ref->GetWeights().size());
      if (FVertices.empty()) {
        const uint32_t count = uint32_t(FCount);
        ABody(indices, weights, pairs,
              [count](int32_t AIndex) { return size_t(uint32_t(AIndex) < count ? uint32_t(AIndex) : count); });
      } else {
        ABody(indices, weights, pairs, [this](int32_t AIndex) {
          const auto it = FSlotOf.find(AIndex);
          return it == FSlotOf.end() ? FCount : size_t(it->second);
        });
      }
    }
  }

  const TSkinDef::TJointRefList* FRefs;  // the skin's list: the slots live for one call of the skin's
  size_t FCount = 0;
  std::vector<int64_t> FVertices;  // empty when slots are vertices
  std::unordered_map<int64_t, int32_t> FSlotOf;
};

// Without a tolerance the sum is held to 1e-12: the larger of min(|sum|, 1) * 1e-12 and 1e-12.
double SumTolerance(float ATolerance) { return ATolerance == 0 ? 1e-12 : double(ATolerance); }
bool SumIsOne(float ASum, double ATolerance) { return std::fabs(std::fabs(double(ASum)) - 1.0) <= ATolerance; }
bool SumIsOne(float ASum, float ATolerance) { return SumIsOne(ASum, SumTolerance(ATolerance)); }

// Where the tolerance is below one half, SumIsOne decides alike in single precision (which
// vectorises) against the largest float not above the tolerance: a sum within it of one lies
// in [0.5, 2], where |sum| - 1 is exact in single precision, and any other misses in both.
// ADecide(one) with one(sum) the test in whichever precision serves.
template <class TDecide>
void DecideSums(double ATolerance, const TDecide& ADecide) {
  if (ATolerance < 0.5) {
    float single = float(ATolerance);
    if (double(single) > ATolerance) single = std::nextafter(single, -std::numeric_limits<float>::infinity());
    ADecide([single](float ASum) { return std::fabs(std::fabs(ASum) - 1.0f) <= single; });
  } else {
    ADecide([ATolerance](float ASum) { return SumIsOne(ASum, ATolerance); });
  }
}

TMeshDef* TargetMesh(const TSkinDef* ASkin) { return dynamic_cast<TMeshDef*>(ASkin->GetTarget()); }

}  // namespace

TVertexJointsList* TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* AMeshDef) {
  TTransformDef* target = AMeshDef;
  if (!target) {
    target = GetTarget();
    if (!target) throw Exception(Format("missing target definition in skin `%s`", {GetId()}));
  }
  auto* mesh = dynamic_cast<TMeshDef*>(target);
  if (!mesh || !mesh->GetVertexSource() || !mesh->GetIndexSource()) return nullptr;
  const TVertexBuffer* vertices = mesh->GetVertexSource();
  TOwned<TVertexJointsList> list(New<TVertexJointsList>(GetController(), vertices->Length()));
  for (int32_t i = 0; i < vertices->Length(); ++i) list->GetItemPtr(i)->Position = vertices->GetVertices(i);
  return list.release();
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) {
  TControllerDef* controller = dynamic_cast<TControllerDef*>(GetOwnerRef());
  if (!controller || !AVertices) return;
  for (TJointRefDef* ref : *FLinkedJoints) {
    TTransformDef* target = ref->GetController() ? ref->GetController()->GetTarget() : nullptr;
    if (!target) {
      Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
             ref->GetJoint() ? ref->GetJoint()->GetId() : ref->GetId());
      return;
    }
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) continue;
    ref->ApplyToVertices(ref->GetJoint(), mesh, AVertices, "TSkinDef.ApplyVertexJointsRelation - ");
  }
}

void TJointRefDef::ApplyToVertices(TJointDef* AJoint, const TMeshDef* AMesh, TVertexJointsList* AVertices,
                                   const std::string& AErrorPrefix) const {
  const TVertexIndexMap* map = AMesh->GetVertexIndexMap();
  const bool direct = !map || map->Count() == 0;
  const size_t n = std::min(FIndices.size(), FWeights.size());
  for (size_t pos = 0; pos < n; ++pos) {
    const float w = FWeights[pos];
    const int32_t v = FIndices[pos];
    if (direct) {
      if (v < 0 || v >= AVertices->Count())
        throw Exception(AErrorPrefix + Format("invalid index on TVertexJointsList (%d / %d",
                                              {int32_t(pos), AVertices->Count()}));
      AVertices->GetItemPtr(v)->Add(AJoint, w);
    } else if (v >= 0) {
      if (const std::vector<uint32_t>* copies = map->Find(uint32_t(v)))
        for (uint32_t c : *copies)
          if (int64_t(c) < AVertices->Count()) AVertices->GetItemPtr(int32_t(c))->Add(AJoint, w);
    }
  }
}

void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance) {
  TMeshDef* mesh = TargetMesh(this);
  if (!mesh || !mesh->GetVertexSource() || mesh->GetVertexSource()->Length() < 1) return;
  if (FSkeletons->Count() < 1 || FLinkedJoints->Count() < 1) return;
  const TWeightSlots slots(mesh->GetVertexIndexMap(), mesh->GetVertexSource()->Length(), *FLinkedJoints);
  const size_t count = slots.Count();
  // Per slot the divisor of its weights, -1 for a sum that is one already (a divisor is |sum|,
  // never -1). Single-precision division rounds as the double one rounded again would.
  // Scaled weights of n summing to s (magnitudes summing to A) sum to within 3 n u A / |s| of
  // one in magnitude (u = 2^-24, one rounding per step): where that bound, widened, stays within
  // half the tolerance for every vertex, none can fail and the sums after scaling need no pass.
  constexpr float Keep = -1.0f;
  std::unique_ptr<float[]> divisors;
  bool any = false, sure = AWeightTolerance > 0;
  const double references = double(FLinkedJoints->Count());
  TWeightShape shape;
  if (sure && references < 100000 && 4.0 * references * 0x1p-24 + 1e-30 <= 0.5 * double(AWeightTolerance))
    divisors = slots.Sums(&shape);
  if (divisors && shape.Increasing && !shape.Negative) {
    // No vertex has more weights than there are references and A is the sum itself, so the
    // bound holds for every vertex whose sum is positive and finite: sums alone decide.
    float* by = divisors.get();
    uint32_t scale = 0, unsure = 0;
    DecideSums(SumTolerance(AWeightTolerance), [by, count, &scale, &unsure](const auto& AOne) {
      for (size_t slot = 0; slot < count; ++slot) {
        const float sum = by[slot];
        const bool one = AOne(sum);
        by[slot] = one ? Keep : std::fabs(sum);
        scale |= uint32_t(!one);
        unsure |= uint32_t(!one & !((sum > 0) & (sum <= std::numeric_limits<float>::max())));
      }
    });
    any = scale != 0;
    sure = unsure == 0;
  } else {
    // Per slot the sum of its weights, the sum of their magnitudes and their number.
    struct TTally {
      float Sum = 0, Magnitude = 0;
      uint32_t Count = 0;
    };
    std::vector<TTally> tallies(count);
    TTally* tally = tallies.data();
    slots.Each([tally](size_t ASlot, float AWeight) {
      TTally& t = tally[ASlot];
      t.Sum += AWeight;
      t.Magnitude += std::fabs(AWeight);
      ++t.Count;
    });
    if (!divisors) divisors.reset(new float[count + 1]);
    for (size_t slot = 0; slot < count; ++slot) {
      const TTally& t = tallies[slot];
      const bool one = SumIsOne(t.Sum, AWeightTolerance);
      divisors[slot] = one ? Keep : std::fabs(t.Sum);
      if (one) continue;
      any = true;
      if (!sure) continue;
      // bound / |sum| + 1e-30 <= tolerance / 2, multiplied out (|sum| > 0).
      const double d = std::fabs(double(t.Sum));
      const double bound = 4.0 * double(t.Count) * 0x1p-24 * double(t.Magnitude);
      sure = t.Count < 100000 && d > 0 && std::isfinite(d) && std::isfinite(bound) &&
             bound + 1e-30 * d <= 0.5 * double(AWeightTolerance) * d;
    }
  }
  if (!any) return;
  // Vertices are scaled in slot order and the first that still misses one stops the run with
  // the vertices before it (and its own weights) scaled: find it before writing anything.
  size_t failed = count;
  if (!sure) {
    std::unique_ptr<float[]> scaled(new float[count]);
    std::fill_n(scaled.get(), count, 0.0f);
    const float* by = divisors.get();
    float* out = scaled.get();
    slots.Each([by, out](size_t ASlot, float AWeight) {
      if (by[ASlot] != Keep) out[ASlot] += AWeight / by[ASlot];
    });
    for (size_t slot = 0; slot < count; ++slot)
      if (divisors[slot] != Keep && !SumIsOne(scaled[slot], AWeightTolerance)) {
        failed = slot;
        break;
      }
  }
  // Past the failed vertex nothing is scaled.
  for (size_t slot = failed + (failed < count); slot < count; ++slot) divisors[slot] = Keep;
  divisors[count] = Keep;
  slots.Divide(divisors.get(), Keep);
  if (failed < count)
    throw Exception(Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d",
                           {slots.Vertex(failed)}));
}

int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) {
  int64_t vertex = -1;
  try {
    TTransformDef* target = GetTarget();
    if (!target) return 0;
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) return 4;
    if (!mesh->GetVertexSource() || mesh->GetVertexSource()->Length() < 1) return 4;
    if (FSkeletons->Count() < 1) return 5;
    if (FLinkedJoints->Count() < 1) return 6;
    const int32_t length = mesh->GetVertexSource()->Length();
    const TVertexIndexMap* map = mesh->GetVertexIndexMap();
    auto report = [](int64_t AVertex, int32_t ACode, double ASum) {
      if (ACode == 1)
        Log::d("vertex #%d - not attached to any joint (error = %d)", AVertex, ACode);
      else if (ACode == 2)
        Log::d("vertex #%d - invalid weight = %n (error = %d)", AVertex, ASum, ACode);
      else if (ACode != 0)
        Log::d("vertex #%d - unknown error (error = %d)", AVertex, ACode);
    };
    const TWeightSlots slots(map, length, *FLinkedJoints);
    const std::unique_ptr<float[]> sums = slots.Sums();
    // Most skins pass: one branch-free look first, the reports only where some sum misses one.
    uint32_t off = 0;
    DecideSums(SumTolerance(AWeightTolerance), [&off, &slots, &sums](const auto& AOne) {
      for (size_t slot = 0; slot < slots.Count(); ++slot) off |= uint32_t(!AOne(sums[slot]));
    });
    int32_t result = 0;
    for (size_t slot = 0; off != 0 && slot < slots.Count(); ++slot) {
      vertex = slots.Vertex(slot);
      result = SumIsOne(sums[slot], AWeightTolerance) ? 0 : 2;
      report(vertex, result, sums[slot]);
    }
    if (map && map->Count() > 0) {
      // Copies outside the vertices are not part of the mesh and are not marked.
      std::vector<bool> listed(size_t(length), false);
      for (const auto& pair : *map)
        for (uint32_t c : pair.Value)
          if (int64_t(c) < length) listed[c] = true;
      for (int32_t v = 0; v < length; ++v)
        if (!listed[size_t(v)]) report(v, 1, 0);
    }
    return result;
  } catch (const std::exception& e) {
    Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
           std::string(e.what()));
    return -1;
  }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const {
  if (!AJointRef || !ABitmap) return;
  TMeshDef* mesh = TargetMesh(this);
  if (!mesh || !mesh->GetVertexSource()) return;
  const TVertexBuffer* vertices = mesh->GetVertexSource();
  ABitmap->Clear(MakeAlphaColor(0xFF000000));
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::ReadWrite, data)) return;
  auto unmap = Finally([&] { ABitmap->Unmap(data); });
  const int32_t width = ABitmap->GetWidth();
  const int32_t height = ABitmap->GetHeight();
  const size_t n = std::min(AJointRef->GetIndices().size(), AJointRef->GetWeights().size());
  for (size_t pos = 0; pos < n; ++pos) {
    const TPointF uv = vertices->GetTexCoord0(AJointRef->GetIndices()[pos]);
    const int32_t x = int32_t(std::clamp<int64_t>(Round(double(uv.X) * width), 0, width - 1));
    const int32_t y = int32_t(std::clamp<int64_t>(Round(double(uv.Y) * height), 0, height - 1));
    const double add = std::floor(double(AJointRef->GetWeights()[pos]) * 255.0);
    const uint32_t step = std::isfinite(add) ? uint32_t(int64_t(std::fmod(add, 256.0)) & 0xFF) : 0;
    const uint32_t pixel = uint32_t(data.GetPixel(x, y));
    const uint32_t red = (((pixel >> 16) & 0xFF) + step) & 0xFF;
    data.SetPixel(x, y, MakeAlphaColor((pixel & 0xFF00FFFF) | (red << 16)));
  }
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, int32_t ASize) const {
  if (!FLinkedJoints) return;
  int32_t size = ASize;
  switch (size) {
    case 16: case 32: case 128: case 256: case 512: case 1024: case 2048: case 4096: break;
    default: size = 256;
  }
  TOwned<TBitmap> bitmap(New<TBitmap>(size, size));
  const std::string folder = TPath::IncludeTrailingPathDelimiter(APath);
  for (const TJointRefDef* ref : *FLinkedJoints) {
    DrawJointWeights(ref, bitmap.get());
    bitmap->SaveToFile(folder + ref->GetId() + ".jpg");
  }
}

}  // namespace quorvel
