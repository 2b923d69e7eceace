// Normalising and checking the weights of a 100k-vertex skin with four joints per vertex,
// against two plain loops: one normalising the same weights kept flat (four per vertex), one
// keeping them as the skin does (per joint an index list and a weight list) and scattering
// into per-vertex sums; both check the sums afterwards. The weights start at a sum of 1.2
// every iteration in all three.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/defs/DefTypes.h"

using namespace quorvel;

namespace {

// Each vertex links PerVertex of the JointCount joints, so each joint ends up with 100000 × 4 / 8
// = 50,000 vertex entries.
constexpr int VertexCount = 100000;
constexpr int JointCount = 8;
constexpr int PerVertex = 4;
// These four weights sum to 1.2, so normalising divides each by 1.2 (0.6 becomes 0.5), and every
// vertex starts outside the 0.001 tolerance.
constexpr float Start[PerVertex] = {0.1f, 0.2f, 0.3f, 0.6f};

// Builds, outside the timing, one mesh of VertexCount vertices, an armature of JointCount joints
// and a skin linking every vertex to four of them.
struct TSkinSetup {
  TOwned<TModelDef> Model{New<TModelDef>(nullptr, nullptr)};
  TSkinDef* Skin;
  std::vector<std::vector<float>> Weights;  // per reference, the starting weights

  TSkinSetup() {
    auto* mesh = New<TMeshDef>(Model.get());
    mesh->SetId("Body");
    std::vector<TVertexData> v(VertexCount);
    for (int i = 0; i < VertexCount; ++i) v[size_t(i)].Position = {float(i), 0, 0};
    mesh->AddVertices(v, 0, VertexCount);
    mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    Model->AddChild(mesh);
    auto* rig = New<TArmatureDef>(Model.get());
    Model->AddArmature(rig);
    auto* ctrl = New<TControllerDef>(mesh);
    Model->AddController(ctrl);
    Skin = New<TSkinDef>(ctrl);
    ctrl->SetSkin(Skin);
    std::vector<TJointDef*> joints;
    for (int j = 0; j < JointCount; ++j) {
      auto* joint = New<TJointDef>(rig);
      // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
      joint->SetId(std::string("J").append(std::to_string(j)));
      // Joint 0 is the armature's root and every other joint hangs directly under it.
      if (j == 0)
        rig->SetRoot(joint);
      else
        joints[0]->AddJoint(joint);
      joints.push_back(joint);
    }
    Skin->GetSkeletons()->Add(Skin->LinkJoint(joints[0]));
    Weights.resize(JointCount);
    // Vertex i gets weight Start[k] on joint (i + k) % 8, so vertex 6 links joints 6, 7, 0 and 1;
    // each joint's index list and weight list grow together, so position p in both is the same
    // vertex.
    for (int i = 0; i < VertexCount; ++i)
      for (int k = 0; k < PerVertex; ++k) {
        const int j = (i + k) % JointCount;
        Skin->LinkJoint(joints[size_t(j)])->Indices().push_back(i);
        Weights[size_t(j)].push_back(Start[k]);
      }
  }
  // Restores the kept weights so every pass starts from sums of 1.2, taking Items(j) to be joint
  // j's link.
  void Reset() {
    for (int j = 0; j < JointCount; ++j) Skin->GetLinkedJoints()->Items(j)->Weights() = Weights[size_t(j)];
  }
};

void BM_SkinNormaliseAndCheck(benchmark::State& state) {
  TSkinSetup setup;
  for (auto _ : state) {
    setup.Reset();
    setup.Skin->NormalizeJointVertexWeights(0.001f);
    benchmark::DoNotOptimize(setup.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f));
  }
  // Items are vertices, so the three benchmarks' rates compare directly.
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinNormaliseAndCheck)->Unit(benchmark::kMillisecond);

// Four weights per vertex side by side: each sum is formed and divided in place, with no scatter.
void BM_PlainLoopNormaliseAndCheck(benchmark::State& state) {
  std::vector<float> start(size_t(VertexCount) * PerVertex);
  for (int i = 0; i < VertexCount; ++i)
    for (int k = 0; k < PerVertex; ++k) start[size_t(i) * PerVertex + size_t(k)] = Start[k];
  std::vector<float> weights;
  for (auto _ : state) {
    // Copying the starting weights is timed, as Reset is in the skin benchmark.
    weights = start;
    for (int i = 0; i < VertexCount; ++i) {
      float* w = &weights[size_t(i) * PerVertex];
      const float sum = w[0] + w[1] + w[2] + w[3];
      // Only a sum off 1 by more than 0.001 is divided; dividing by its absolute value keeps the
      // weights' signs.
      if (std::fabs(std::fabs(sum) - 1) > 0.001f)
        for (int k = 0; k < PerVertex; ++k) w[k] /= std::fabs(sum);
    }
    // Counts vertices still off after normalising, 0 with these inputs; DoNotOptimize keeps the
    // check from being dropped.
    int bad = 0;
    for (int i = 0; i < VertexCount; ++i) {
      const float* w = &weights[size_t(i) * PerVertex];
      bad += std::fabs(std::fabs(w[0] + w[1] + w[2] + w[3]) - 1) > 0.001f;
    }
    benchmark::DoNotOptimize(bad);
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_PlainLoopNormaliseAndCheck)->Unit(benchmark::kMillisecond);

// Weights per joint with parallel vertex-index lists, as the skin keeps them: a vertex's sum needs
// a scatter over all eight lists before any division.
void BM_PlainPerJointNormaliseAndCheck(benchmark::State& state) {
  std::vector<std::vector<int32_t>> indices(JointCount);
  std::vector<std::vector<float>> start(JointCount), weights(JointCount);
  for (int i = 0; i < VertexCount; ++i)
    for (int k = 0; k < PerVertex; ++k) {
      const int j = (i + k) % JointCount;
      indices[size_t(j)].push_back(i);
      start[size_t(j)].push_back(Start[k]);
    }
  std::vector<float> sums(VertexCount);
  for (auto _ : state) {
    for (int j = 0; j < JointCount; ++j) weights[size_t(j)] = start[size_t(j)];
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int j = 0; j < JointCount; ++j) {
      const int32_t* index = indices[size_t(j)].data();
      const float* w = weights[size_t(j)].data();
      for (size_t p = 0; p < indices[size_t(j)].size(); ++p) sums[size_t(index[p])] += w[p];
    }
    // Turns each sum into its divisor: an off sum becomes its absolute value, one within 0.001
    // becomes 1, leaving its weights unchanged.
    for (float& sum : sums) sum = std::fabs(std::fabs(sum) - 1) > 0.001f ? std::fabs(sum) : 1.0f;
    for (int j = 0; j < JointCount; ++j) {
      const int32_t* index = indices[size_t(j)].data();
      float* w = weights[size_t(j)].data();
      for (size_t p = 0; p < indices[size_t(j)].size(); ++p) w[p] /= sums[size_t(index[p])];
    }
    // A second scatter over the divided weights rebuilds the sums for the check.
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int j = 0; j < JointCount; ++j) {
      const int32_t* index = indices[size_t(j)].data();
      const float* w = weights[size_t(j)].data();
      for (size_t p = 0; p < indices[size_t(j)].size(); ++p) sums[size_t(index[p])] += w[p];
    }
    int bad = 0;
    for (float sum : sums) bad += std::fabs(std::fabs(sum) - 1) > 0.001f;
    benchmark::DoNotOptimize(bad);
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_PlainPerJointNormaliseAndCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
