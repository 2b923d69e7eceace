// A form of N material sources showing one 250x250 image, written and read back, against the
// same N sources without an image (the peer, same run), N = 250 / 1,000 / 2,000: the image is
// encoded once per write and decoded once per read, so the textured form should cost the plain
// one plus one image, whatever N.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/EngineGL.h"
#include "framework/classes/Component.h"
#include "framework/classes/FormText.h"
#include "framework/gui/Bitmap.h"
#include "framework/rtl/Object.h"
#include "lib/materials/MaterialDefault.h"

namespace quorvel {
namespace shared_image_bench {

TOwned<TBitmap> Image() {
  TOwned<TBitmap> bitmap(New<TBitmap>(250, 250));
  TBitmapData data;
  if (bitmap->Map(TMapAccess::Write, data)) {
    for (int y = 0; y < 250; ++y)
      for (int x = 0; x < 250; ++x)
        data.SetPixel(x, y, TAlphaColor(0xFF000000u | ((uint32_t(y * 250 + x) * 0x2F6B1Du + 0x336699u) % 0xFFFFFFu)));
    bitmap->Unmap(data);
  }
  return bitmap;
}

TOwned<TComponent> Sources(int64_t ACount, TBitmap* AImage) {
  TOwned<TComponent> root(New<TComponent>(nullptr));
  for (int64_t i = 0; i < ACount; ++i) {
    auto* source = New<TQuorvelDefaultMaterialSource>(root.get());
    source->SetName("M" + std::to_string(i));
    if (AImage) {
      source->SetUseTexture0(true);
      source->SetTexture(AImage);
    }
  }
  return root;
}

// Arg 0: N; arg 1: 1 = the sources show the image, 0 = plain; arg 2: 1 = write, 0 = read.
void BM_SharedImageForm(benchmark::State& state) {
  bench::SetupEngineGL();
  const int64_t count = state.range(0);
  const bool textured = state.range(1) != 0;
  const bool writing = state.range(2) != 0;
  TOwned<TBitmap> image = Image();
  TOwned<TComponent> root = Sources(count, textured ? image.get() : nullptr);
  std::string text = WriteComponentResource(root.get());
  for (auto _ : state) {
    if (writing) {
      // A fresh image each time: the bytes of an earlier write would make this one free.
      state.PauseTiming();
      TOwned<TBitmap> fresh = Image();
      root = Sources(count, textured ? fresh.get() : nullptr);
      state.ResumeTiming();
      text = WriteComponentResource(root.get());
    } else {
      state.PauseTiming();
      TOwned<TComponent> fresh(New<TComponent>(nullptr));
      state.ResumeTiming();
      ReadComponentResource(fresh.get(), text);
      state.PauseTiming();
      fresh.reset();
      state.ResumeTiming();
    }
  }
  state.counters["form_kib"] = double(text.size()) / 1024;
  state.counters["s_per_source"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace shared_image_bench
}  // namespace quorvel

BENCHMARK(quorvel::shared_image_bench::BM_SharedImageForm)
    ->ArgNames({"", "textured", "write"})
    ->ArgsProduct({{250, 1000, 2000}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
