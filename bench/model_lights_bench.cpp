// Saving and loading a model with many lights: 250, 1,000 and 4,000 lights in ten times as
// many nodes. Three of every four lights hang in the node tree (a light beside eight plain
// nodes under a group node); the fourth is a listed light outside the tree. The model's
// lights list names every one of them, so saving, loading and freeing all relate each listed
// light to the tree: the time should grow in step with the model (each step 4x the lights,
// so about 4x the time).
//
// "Save" is definition -> DOM -> text ("with:0" is the same tree with plain nodes for the
// lights, the yardstick); "Load" is text -> DOM -> definition, and the freeing of the model it
// made.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "framework/io/Json.h"
#include "lib/defs/DefTypes.h"

using namespace quorvel;

namespace {

// ALights lights in 10 * ALights nodes; AWithLights false puts plain nodes in their places (the
// yardstick: what the same tree costs without any light).
TModelDef* MakeLightsModel(int32_t ALights, bool AWithLights = true) {
  auto* model = New<TModelDef>();
  model->SetId("Lights");
  for (int32_t i = 0; i < ALights; ++i) {
    const std::string n = std::to_string(i);
    auto* group = New<TTransformDef>(model);
    group->SetId("Group" + n);
    model->AddChild(group);
    for (int32_t k = 0; k < 8; ++k) {
      auto* node = New<TTransformDef>(group);
      node->SetId("Node" + n + "_" + std::to_string(k));
      group->AddChild(node);
    }
    if (!AWithLights) {
      auto* plain = New<TTransformDef>(group);
      plain->SetId("Plain" + n);
      group->AddChild(plain);
    } else if (i % 4 == 3) {
      // A listed light outside the tree (it still counts one node of its group's ten).
      auto* spare = New<TTransformDef>(group);
      spare->SetId("Spare" + n);
      group->AddChild(spare);
      New<TLightDef>(model)->SetId("Listed" + n);
    } else {
      auto* light = New<TLightDef>(group);
      light->SetId("Light" + n);
      group->AddChild(light);
    }
  }
  return model;
}

const std::string& SavedText(int32_t ALights) {
  static std::map<int32_t, std::string> texts;
  auto& text = texts[ALights];
  if (text.empty()) {
    TOwned<TModelDef> model(MakeLightsModel(ALights));
    std::unique_ptr<TJSONObject> json(model->ToJSON());
    text = json->ToJSON();
  }
  return text;
}

void BM_ModelLightsSave(benchmark::State& state) {
  const auto lights = int32_t(state.range(0));
  TOwned<TModelDef> model(MakeLightsModel(lights, state.range(1) != 0));
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TJSONObject> json(model->ToJSON());
    const std::string text = json->ToJSON();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["lights"] = double(model->GetLights() ? model->GetLights()->Count() : 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ModelLightsLoad(benchmark::State& state) {
  const auto lights = int32_t(state.range(0));
  const std::string& text = SavedText(lights);
  int32_t read = 0;
  for (auto _ : state) {
    std::unique_ptr<TJSONValue> json(TJSONObject::ParseJSONValue(text, true));
    TOwned<TModelDef> model(New<TModelDef>());
    model->FromJSON(json->As<TJSONObject>());
    read = model->GetLights()->Count();
  }
  if (read != lights) state.SkipWithError("the model read back a different number of lights");
  state.counters["lights"] = double(read);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_ModelLightsSave)
    ->ArgNames({"lights", "with"})
    ->ArgsProduct({{250, 1000, 4000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelLightsLoad)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
