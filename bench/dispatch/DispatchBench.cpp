// Cost of spreading a row loop over the machine's cores, against the same loop on one thread.
#include "platform/dispatch/Dispatch.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Applies x*0.5+0.25 in place to rows begin..end-1 of a row-major buffer with width floats per
// row; the offset is computed in size_t, so row 2 at width 16000 starts at float 32000.
void rows(std::vector<float> &buffer, int width, int begin, int end) {
  for (int y = begin; y < end; ++y) {
    float *row = buffer.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) row[x] = row[x] * 0.5f + 0.25f;
  }
}

void SerialRows(benchmark::State &state) {
  const int width = 4000 * 4, height = int(state.range(0));
  std::vector<float> buffer(size_t(width) * size_t(height), 1.0f);
  for (auto _ : state) {
    rows(buffer, width, 0, height);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void ParallelRows(benchmark::State &state) {
  const int width = 4000 * 4, height = int(state.range(0));
  std::vector<float> buffer(size_t(width) * size_t(height), 1.0f);
  for (auto _ : state) {
    // Runs the same kernel as SerialRows on the row bounds b, e that parallelFor hands out, so the
    // two timings differ only in the cost of spreading the work.
    platform::dispatch::parallelFor(0, height, [&](int b, int e) { rows(buffer, width, b, e); }, 16);
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace

BENCHMARK(SerialRows)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParallelRows)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
