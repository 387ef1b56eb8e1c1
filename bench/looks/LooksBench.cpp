// The colour look on a 12-megapixel photo (4000 x 3000) at full and at 0.6 intensity, next to a
// plain read-and-write pass over the same float RGBA picture, which is the memory bound; and the
// 28 thumbnails of the look strip.
//
// Real time is what counts here (the passes run on every core), so every benchmark reports it.
#include "effects/ColorLookupFilter.h"
#include "platform/image/ColorCube.h"
#include "platform/system/System.h"
#include "MemoryBoundPass.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The look-strip sample picture, and a 4000 x 3000 photo made from it (or from the picture named
// by LOOKS_BENCH_PHOTO).
const platform::Image &sample() {
  static const platform::Image image = platform::Image::fromFile(platform::resourcePath("images/effect_thumb_1.jpg"));
  return image;
}

const platform::FloatImage &photo() {
  static const platform::FloatImage picture = [] {
    const char *path = std::getenv("LOOKS_BENCH_PHOTO");
    QImage source = path ? QImage(QString::fromLocal8Bit(path)) : sample().pixels();
    if (source.isNull()) {
      std::fprintf(stderr, "no picture to measure with\n");
      std::exit(1);
    }
    return platform::toLinear(platform::Image(source.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }();
  return picture;
}

platform::FloatImage &output() {
  static platform::FloatImage picture(4000, 3000);
  return picture;
}

// Second argument: the number of threads (0 for all of them).
std::unique_ptr<tbb::global_control> limitThreads(const benchmark::State &state) {
  const int threads = int(state.range(1));
  if (threads <= 0) return nullptr;
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, size_t(threads));
}

void MemoryBoundPass(benchmark::State &state) {
  const auto limit = limitThreads(state);
  const platform::FloatImage &in = photo();
  platform::FloatImage &out = output();
  for (auto _ : state) {
    bench_support::memoryBoundPass(in, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void Look(benchmark::State &state) {
  const auto limit = limitThreads(state);
  const double intensity = double(state.range(0)) / 100.0;
  const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(QStringLiteral("cinematic"));
  if (!cube) {
    state.SkipWithError("no table");
    return;
  }
  const platform::ColorCube table{cube->dimension, cube->data.data()};
  for (auto _ : state) {
    platform::applyColorCube(photo(), output(), table, float(intensity));
    benchmark::DoNotOptimize(output().data());
  }
}

// The strip as the tool bar gets it in one call.
void LookStripThumbnails(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ColorLookupFilter::thumbnails(sample()));
}

// The strip made cell by cell, a new filter per cell, as each cell is configured.
void LookStripCellByCell(benchmark::State &state) {
  for (auto _ : state) {
    for (int i = 0; i < ColorLookupFilter::cubeNames().size(); ++i) {
      ColorLookupFilter filter;
      filter.setCurrentFilterIndex(i);
      benchmark::DoNotOptimize(filter.filterImage(sample()));
    }
  }
}

}  // namespace

// Arguments: intensity in percent (the pass ignores it) and threads (0 = all).
BENCHMARK(MemoryBoundPass)->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Look)->Args({100, 0})->Args({60, 0})->Args({100, 1})->Args({60, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LookStripThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookStripCellByCell)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Tables read before measuring, as the launch preload does.
  for (const QString &name : ColorLookupFilter::cubeNames())
    if (!name.isEmpty()) ColorLookupFilter::fetchCube(name);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
