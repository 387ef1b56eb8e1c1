// Speed of the image kernels on a 12-megapixel picture (4000 x 3000), next to the memory bound:
// a plain read-and-write pass over the same picture as float RGBA. Each benchmark runs on one
// thread (threads:1) and on all of them (threads:0).
#include "effects/ParvolensFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"
#include "platform/image/Kernels.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using platform::FloatImage;

constexpr int kWidth = 4000, kHeight = 3000;

const FloatImage &photo() {
  static FloatImage image = [] {
    FloatImage f(kWidth, kHeight);
    platform::dispatch::parallelFor(0, kHeight, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        float *p = f.row(y);
        for (int x = 0; x < kWidth; ++x, p += 4) {
          const float v = 0.5f + 0.5f * std::sin(x * 0.05f + y * 0.031f) * std::cos(x * 0.0021f * y * 0.001f);
          p[0] = v;
          p[1] = v * 0.7f + 0.1f * float((x ^ y) & 7) / 7.0f;
          p[2] = 1.0f - v;
          p[3] = 1.0f;
        }
      }
    });
    return f;
  }();
  return image;
}

std::unique_ptr<tbb::global_control> threads(const benchmark::State &state) {
  const int n = int(state.range(0));
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               size_t(n > 0 ? n : int(std::thread::hardware_concurrency())));
}

// Memory bound: read every float of the picture, write it to another picture.
void MemoryBoundPass(benchmark::State &state) {
  const auto control = threads(state);
  const FloatImage &in = photo();
  FloatImage out(kWidth, kHeight);
  for (auto _ : state) {
    platform::dispatch::parallelFor(0, kHeight, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const float *s = in.row(y);
        float *d = out.row(y);
        for (int i = 0; i < 4 * kWidth; ++i) d[i] = s[i] * 0.5f;
      }
    }, 8);
    benchmark::DoNotOptimize(out.data());
  }
}

// The miniature effect on the linear picture (what a video frame or a photo render costs
// between the conversions), at the defaults (radius 18 px here) and at blur 18 (radius 54 px).
void MiniatureApply(benchmark::State &state) {
  const auto control = threads(state);
  ParvolensParameters p;
  p.blurRadius = float(state.range(1));
  p.type = state.range(2) ? ParvolensType::angular : ParvolensType::rectangular;
  const FloatImage &in = photo();
  // One untimed run first: the buffer pool then holds every working buffer, as in the program.
  ParvolensFilter::apply(p, in);
  for (auto _ : state) {
    FloatImage out = ParvolensFilter::apply(p, in);
    benchmark::DoNotOptimize(out.data());
  }
}

// A whole photo render: 8-bit picture in, 8-bit picture out.
void MiniatureFilterImage(benchmark::State &state) {
  const auto control = threads(state);
  const platform::Image picture = platform::fromLinear(photo());
  ParvolensFilter filter;
  filter.setBlurRadius(float(state.range(1)));
  filter.filterImage(picture);
  for (auto _ : state) benchmark::DoNotOptimize(filter.filterImage(picture).pixels().constBits());
}

void Conversions(benchmark::State &state) {
  const auto control = threads(state);
  const platform::Image picture = platform::fromLinear(photo());
  platform::toLinear(picture);
  for (auto _ : state) {
    FloatImage linear = platform::toLinear(picture);
    benchmark::DoNotOptimize(platform::fromLinear(linear).pixels().constBits());
  }
}

// The mask preview at a display size.
void MaskPreview(benchmark::State &state) {
  ParvolensFilter filter;
  filter.setAngle(0.3f);
  for (auto _ : state) benchmark::DoNotOptimize(filter.generateGradientImage(QSizeF(1600, 1200)).pixels().constBits());
}

}  // namespace

BENCHMARK(MemoryBoundPass)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MiniatureApply)
    ->Args({1, 6, 0})->Args({0, 6, 0})->Args({1, 18, 0})->Args({0, 18, 0})->Args({1, 6, 1})->Args({0, 6, 1})
    ->ArgNames({"threads", "blur", "angular"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MiniatureFilterImage)->Args({1, 6})->Args({0, 6})->ArgNames({"threads", "blur"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Conversions)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MaskPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
