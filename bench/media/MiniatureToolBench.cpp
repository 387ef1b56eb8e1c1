// Playing a 1920 x 1080, 30 fps movie in the miniature tool, as its player does it: the player's
// own source decodes the movie on one thread, scaled to the size the picture is shown at, and the
// tool's composition (the one its screen builds and its export uses) gives each frame the
// miniature effect on the thread that takes the frames, a few frames behind, as the player's
// drawing thread does while its decoding thread goes on. The figure is frames per second of
// decode plus effect, end to end; the movie has grain at a phone camera's bit rate, so decoding
// costs what it does on camera footage. MiniatureFrameAlone gives the effect's share alone.
//
// The requirement is measured on two cores:
//   taskset -c 0,1 build/bench_miniature_tool --benchmark_repetitions=3
// Each run decodes the whole 10-second movie once (300 frames) from a cold decoder; the first
// repetition is the cold one. What an export's worker spends on a frame, pinned to one core:
//   taskset -c 6 build/bench_miniature_tool --benchmark_filter=OnOneThread --benchmark_repetitions=3
// and of that, the last pass alone (a frame's rows encoded into 8 bits):
//   taskset -c 6 build/bench_miniature_tool --benchmark_filter=Encoding --benchmark_repetitions=5
// What the worker does from the decoded picture to the encoder's planes, the frame drawn whole and
// converted, or its rows converted in pairs as they come (as exports do):
//   taskset -c 6 build/bench_miniature_tool --benchmark_filter=ToPlanes --benchmark_repetitions=5
// The machine is shared: medians of several repetitions, run in turn with the build compared.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchMovie.h"
#include "effects/ParvolensFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/VectorWidth.h"
#include "platform/media/Asset.h"
#include "platform/media/FloatFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/FramePool.h"
#include "platform/media/player/AssetPlayerSource.h"

using namespace platform::media;

namespace {

// Decode plus effect at a display size (the picture fitted into the given view); with the third
// argument 0 the effect is left out, to show what decoding alone costs.
void MiniatureToolPlayback(benchmark::State &state) {
  const QSize view(int(state.range(0)), int(state.range(1)));
  const bool effect = state.range(2) != 0;
  const AssetPtr asset = Asset::load(grainyBenchMovie());
  if (!asset->isReadable()) {
    state.SkipWithError("cannot make or read the benchmark movie");
    return;
  }
  auto filter = std::make_shared<ParvolensFilter>();
  const auto composition = ParvolensFilter::filterVideo(filter, asset);
  int64_t frames = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    AssetPlayerSource source(asset);
    source.setMaximumFrameSize(view);
    if (!source.open()) {
      state.SkipWithError("cannot open the movie");
      return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PlayerSourceFrame> ready;
    bool ended = false;
    // The player decodes a few frames ahead of the frame being drawn.
    std::thread decoding([&] {
      for (;;) {
        PlayerSourceFrame frame;
        PlayerSourceAudio audio;
        const auto read = source.readNext(frame, audio);
        if (read == PlayerSource::Read::Audio) continue;
        std::unique_lock lock(mutex);
        if (read != PlayerSource::Read::Video) {
          ended = true;
          changed.notify_all();
          return;
        }
        changed.wait(lock, [&] { return ready.size() < 3; });
        ready.push_back(std::move(frame));
        changed.notify_all();
      }
    });
    for (;;) {
      PlayerSourceFrame frame;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !ready.empty() || ended; });
        if (ready.empty()) break;
        frame = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
      }
      const QImage out = effect ? composition->render(frame.image, Time::fromSeconds(frame.time, 90000)) : frame.image;
      benchmark::DoNotOptimize(out.constBits());
      ++frames;
    }
    decoding.join();
  }
  const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_per_frame_ms"] = frames > 0 ? 1000.0 * cpuSeconds / double(frames) : 0.0;
}

// The movie's first frame, fitted into view (full size for an empty view); false when it cannot
// be decoded.
bool firstFrame(const AssetPtr &asset, const QSize &view, PlayerSourceFrame &frame) {
  AssetPlayerSource source(asset);
  if (!view.isEmpty()) source.setMaximumFrameSize(view);
  PlayerSourceAudio audio;
  PlayerSource::Read read = PlayerSource::Read::Audio;
  if (source.open())
    while (read == PlayerSource::Read::Audio) read = source.readNext(frame, audio);
  return read == PlayerSource::Read::Video;
}

// The effect alone on one decoded frame of that movie at a display size, warm (buffers pooled,
// the same frame filtered over and over): what the composition costs per frame without decoding.
void MiniatureFrameAlone(benchmark::State &state) {
  const QSize view(int(state.range(0)), int(state.range(1)));
  const AssetPtr asset = Asset::load(grainyBenchMovie());
  PlayerSourceFrame frame;
  if (!firstFrame(asset, view, frame)) {
    state.SkipWithError("cannot decode the benchmark movie");
    return;
  }
  auto filter = std::make_shared<ParvolensFilter>();
  const auto composition = ParvolensFilter::filterVideo(filter, asset);
  for (auto _ : state) {
    const QImage out = composition->render(frame.image, Time::fromSeconds(frame.time, 90000));
    benchmark::DoNotOptimize(out.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The effect on one full-size frame drawn on a single thread, as an export's worker draws each
// frame (the workers draw several frames at once beside the encoder): the band, then the disc.
// On one thread the blur makes its levels row by row, in the caches.
void MiniatureFrameOnOneThread(benchmark::State &state) {
  const AssetPtr asset = Asset::load(grainyBenchMovie());
  PlayerSourceFrame frame;
  if (!firstFrame(asset, QSize(), frame)) {
    state.SkipWithError("cannot decode the benchmark movie");
    return;
  }
  auto filter = std::make_shared<ParvolensFilter>();
  filter->setType(state.range(0) != 0 ? ParvolensType::angular : ParvolensType::rectangular);
  const auto composition = ParvolensFilter::filterVideo(filter, asset);
  platform::dispatch::withConcurrency(1, [&] {
    for (auto _ : state) {
      const QImage out = composition->render(frame.image, Time::fromSeconds(frame.time, 90000));
      benchmark::DoNotOptimize(out.constBits());
    }
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The last pass of the effect alone: a full-size frame's rows of linear light encoded into the
// frame, as the blur hands them over. The first argument picks the rows: a blurred picture's,
// smooth values in 0 .. 1 and the alphas a rounding step or two off 1 that its levels give, one
// per row (0), or changing from pixel to pixel as where two levels are mixed (1); or the benchmark
// movie's first frame given the miniature (2), grain and all, where many runs of sixteen values
// span more than one octave (the smooth rows hardly ever do). The second writes the whole frame
// (1) or its first 16 rows again and again (0); the third keeps the vector loops to that many
// bits (0: the widest the processor has), to compare the widths in one run.
void MiniatureFrameEncoding(benchmark::State &state) {
  constexpr int w = 1920, h = 1080;
  const int kind = int(state.range(0));
  std::vector<float> rows;
  int rowCount = 16;
  if (kind == 2) {
    PlayerSourceFrame frame;
    if (!firstFrame(Asset::load(grainyBenchMovie()), QSize(), frame) || frame.image.width() != w ||
        frame.image.height() != h) {
      state.SkipWithError("cannot decode the benchmark movie");
      return;
    }
    const platform::FloatImage blurred = ParvolensFilter().apply(frameToLinear(frame.image));
    if (blurred.width() != w || blurred.height() != h) {
      state.SkipWithError("cannot blur the frame");
      return;
    }
    rowCount = h;
    rows.resize(size_t(4) * w * h);
    for (int y = 0; y < h; ++y) std::copy(blurred.row(y), blurred.row(y) + 4 * w, rows.data() + 4 * size_t(y) * w);
  } else {
    rows.resize(size_t(4) * w * 16);
    const float alphas[] = {1.0f, 0.99999994f, 0.99999988f, 1.00000012f};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < w; ++x) {
        float *p = rows.data() + 4 * (size_t(y) * w + size_t(x));
        for (int c = 0; c < 3; ++c) p[c] = 0.5f + 0.45f * std::sin(0.003f * float(x * (c + 1)) + 0.2f * float(y));
        p[3] = alphas[kind == 1 ? size_t(x / 3 + y) % 4 : size_t(y) % 4];
      }
  }
  platform::limitVectorBits(int(state.range(2)));
  const QImage frame = pooledImage(QSize(w, h), QImage::Format_RGB32);
  QImage out = frame;
  uchar *bits = out.bits();
  for (auto _ : state) {
    for (int y = 0; y < h; ++y)
      encodeFrameRow(rows.data() + 4 * size_t(y % rowCount) * w, w, reinterpret_cast<std::uint32_t *>(bits + qsizetype(state.range(1) ? y : y % 16) * out.bytesPerLine()));
    benchmark::DoNotOptimize(bits);
  }
  platform::limitVectorBits(0);
}

// A full-size frame from the decoded picture to 8-bit 4:2:0 planes on one thread, as an export's
// worker makes it for the encoder (warm: the same frame again and again): drawn whole into a
// picture and converted (rows 0), or handed over row by row, the first row of each pair waiting
// in a row of its own until the second comes and both are converted (rows 1).
void MiniatureFrameToPlanes(benchmark::State &state) {
  const bool rows = state.range(0) != 0;
  const AssetPtr asset = Asset::load(grainyBenchMovie());
  PlayerSourceFrame frame;
  if (!firstFrame(asset, QSize(), frame)) {
    state.SkipWithError("cannot decode the benchmark movie");
    return;
  }
  auto filter = std::make_shared<ParvolensFilter>();
  const auto composition = ParvolensFilter::filterVideo(filter, asset);
  const int w = frame.image.width() & ~1, h = frame.image.height() & ~1;
  std::vector<uchar> luma(size_t(w) * h), blue(size_t(w / 2) * (h / 2)), red(size_t(w / 2) * (h / 2));
  uchar *const planes[3] = {luma.data(), blue.data(), red.data()};
  const int strides[3] = {w, w / 2, w / 2};
  std::vector<std::uint32_t> held(size_t(frame.image.width()));
  int heldPair = -1;
  const Time time = Time::fromSeconds(frame.time, 90000);
  platform::dispatch::withConcurrency(1, [&] {
    for (auto _ : state) {
      if (rows) {
        composition->renderRows(frame.image, time, [&](int y, const std::uint32_t *pixels) {
          if (y >= h) return;
          if (heldPair != y / 2) {
            std::copy(pixels, pixels + w, held.begin());
            heldPair = y / 2;
            return;
          }
          const auto *row = reinterpret_cast<const uchar *>(pixels), *other = reinterpret_cast<const uchar *>(held.data());
          rgbRowPairToYuv420(y % 2 ? other : row, y % 2 ? row : other, w, true, planes, strides, y / 2);
          heldPair = -1;
        });
      } else {
        const QImage out = composition->render(frame.image, time);
        rgbToYuv420(out, w, h, true, planes, strides);
      }
      benchmark::DoNotOptimize(luma.data());
    }
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// The picture in the tool's player in a 1400 x 900 window (about 1240 x 700), a smaller window,
// and the full frame for comparison.
BENCHMARK(MiniatureToolPlayback)
    ->ArgNames({"w", "h", "effect"})
    ->Args({960, 540, 1})
    ->Args({960, 540, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(MiniatureFrameAlone)
    ->ArgNames({"w", "h"})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(MiniatureFrameEncoding)
    ->ArgNames({"rows", "frame", "bits"})
    ->Args({2, 1, 0})
    ->Args({2, 1, 256})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 0})
    ->Args({0, 1, 256})
    ->Args({1, 1, 256})
    ->Args({0, 0, 256})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(MiniatureFrameOnOneThread)->ArgNames({"disc"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(MiniatureFrameToPlanes)->ArgNames({"rows"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (grainyBenchMovie().isEmpty()) {
    std::fprintf(stderr, "cannot make the benchmark movie (is ffmpeg installed?)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
