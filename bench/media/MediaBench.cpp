// Benchmarks of the movie layer: decoding, per-frame filtering at 1920 x 1080 and at display
// size, and export. The 1080p movie is made at run time with the ffmpeg command line.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "BenchMovie.h"
#include "effects/ColorLookupFilter.h"
#include "effects/ParvolensFilter.h"
#include "platform/media/ExportSession.h"
#include "platform/image/VectorWidth.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FloatFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/WideColour.h"

using namespace platform::media;

namespace {

const QSize kDisplay(960, 540);

// A decoder of the benchmark movie giving pictures that fit within maxSize (empty: full size).
std::unique_ptr<VideoDecoder> openBenchMovie(QSize maxSize) {
  VideoDecoder::Options options;
  options.maxSize = maxSize;
  return VideoDecoder::open(Asset::load(benchMovie()), options);
}

// The benchmark movie's first frame as decoded, when it is 8-bit 4:2:0; null otherwise.
ff::FramePtr firstRawFrame() {
  auto decoder = openBenchMovie({});
  ff::FramePtr raw;
  VideoFrame frame;
  if (!decoder || !decoder->nextRawFrame(frame, [&](const AVFrame *f) {
        raw = ff::makeFrame();
        if (av_frame_ref(raw.get(), f) < 0) raw.reset();
      }) || !raw || raw->format != AV_PIX_FMT_YUV420P)
    return nullptr;
  return raw;
}

// The next frame, starting the movie again from its beginning after the last one.
VideoFrame nextFrameLooping(VideoDecoder &decoder) {
  VideoFrame frame;
  if (!decoder.nextFrame(frame)) {
    decoder.seek(Time::zero());
    decoder.nextFrame(frame);
  }
  return frame;
}

QImage firstFrame(QSize maxSize = {}) {
  auto decoder = openBenchMovie(maxSize);
  VideoFrame frame;
  if (!decoder || !decoder->nextFrame(frame)) return {};
  return frame.image.copy();
}

std::shared_ptr<ColorLookupFilter> lookFilter(int index = 3) {
  auto filter = std::make_shared<ColorLookupFilter>();
  filter->setCurrentFilterIndex(index);
  ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(index));
  return filter;
}

// Decoding frames in order, converted to pictures of the given size.
void BM_Decode(benchmark::State &state) {
  const QSize size = state.range(0) ? kDisplay : QSize();
  auto decoder = openBenchMovie(size);
  int64_t frames = 0;
  for (auto _ : state) {
    const VideoFrame frame = nextFrameLooping(*decoder);
    benchmark::DoNotOptimize(frame.image.constBits());
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->ArgName("display")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FrameToLinear(benchmark::State &state) {
  const QImage frame = firstFrame();
  for (auto _ : state) {
    platform::FloatImage linear = frameToLinear(frame);
    benchmark::DoNotOptimize(linear.data());
  }
}
BENCHMARK(BM_FrameToLinear)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LinearToFrame(benchmark::State &state) {
  const platform::FloatImage linear = frameToLinear(firstFrame());
  for (auto _ : state) {
    QImage frame = linearToFrame(linear);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_LinearToFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LookKernel(benchmark::State &state) {
  platform::FloatImage linear = frameToLinear(firstFrame());
  auto filter = lookFilter();
  for (auto _ : state) {
    filter->filterVideoFrame(linear);
    benchmark::DoNotOptimize(linear.data());
  }
}
BENCHMARK(BM_LookKernel)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole per-frame work of the colour-look composition, at 1080p or display size.
void BM_LookFrame(benchmark::State &state) {
  const QImage frame = state.range(0) ? firstFrame(kDisplay) : firstFrame();
  auto filter = lookFilter();
  for (auto _ : state) {
    QImage out = filter->filterVideoFrame(VideoFrameRequest{frame, Time(), frame.size()});
    benchmark::DoNotOptimize(out.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LookFrame)->Arg(0)->Arg(1)->ArgName("display")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The miniature effect's per-frame work at 1080p or display size.
void BM_MiniatureFrame(benchmark::State &state) {
  const QImage frame = state.range(0) ? firstFrame(kDisplay) : firstFrame();
  ParvolensFilter filter;
  for (auto _ : state) {
    QImage out = filter.filterVideoFrame(VideoFrameRequest{frame, Time(), frame.size()});
    benchmark::DoNotOptimize(out.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MiniatureFrame)->Arg(0)->Arg(1)->ArgName("display")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// What playing with the miniature effect costs: decoding at display size plus the effect, on as
// many cores as the benchmark's "cores" argument (2 for the playback requirement).
void BM_DecodeMiniatureDisplay(benchmark::State &state) {
  auto decoder = openBenchMovie(kDisplay);
  ParvolensFilter filter;
  int64_t frames = 0;
  for (auto _ : state) {
    const VideoFrame frame = nextFrameLooping(*decoder);
    QImage out = filter.filterVideoFrame(VideoFrameRequest{frame.image, frame.time, frame.image.size()});
    benchmark::DoNotOptimize(out.constBits());
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMiniatureDisplay)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The same as the player runs it: decoding on a thread of its own a few frames ahead, the effect
// on the frames as they come.
void BM_PlaybackMiniatureDisplay(benchmark::State &state) {
  auto decoder = openBenchMovie(kDisplay);
  ParvolensFilter filter;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<VideoFrame> ready;
  std::atomic<bool> stop{false};
  std::thread decoding([&] {
    while (!stop.load()) {
      VideoFrame frame;
      if (!decoder->nextFrame(frame)) {
        decoder->seek(Time::zero());
        continue;
      }
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready.size() < 3 || stop.load(); });
      ready.push_back(std::move(frame));
      changed.notify_all();
    }
  });
  int64_t frames = 0;
  for (auto _ : state) {
    VideoFrame frame;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !ready.empty(); });
      frame = std::move(ready.front());
      ready.pop_front();
      changed.notify_all();
    }
    QImage out = filter.filterVideoFrame(VideoFrameRequest{frame.image, frame.time, frame.image.size()});
    benchmark::DoNotOptimize(out.constBits());
    ++frames;
  }
  stop = true;
  changed.notify_all();
  decoding.join();
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaybackMiniatureDisplay)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Export of the 10-second movie with a look, as videotool does it.
// The look's steps on the way to the encoder, band by band as the exporter runs them on one
// 1080p frame of the movie: 0 all three, 1 the conversion to pixels, 2 the look, 3 the
// conversion back. The look alone reads each band's pixels from the whole frame converted once,
// so that it meets the colours of the whole frame, as in the export, and not only those of the
// first band. With cold set, 64 MB are written between frames (not timed), as the encoder does
// between two frames on a single core, so that the tables and the frame start out of the caches.
void BM_LookBands(benchmark::State &state) {
  const int steps = int(state.range(0));
  const bool cold = state.range(1) != 0;
  const ff::FramePtr raw = firstRawFrame();
  if (!raw) {
    state.SkipWithError("no 4:2:0 frame");
    return;
  }
  auto filter = lookFilter();
  const auto recolor = filter->videoRecolor();
  const int w = raw->width, h = raw->height;
  QImage band(w, kYuvBandRows, QImage::Format_RGB32);
  std::vector<uchar> planes(size_t(w) * h * 3 / 2);
  uchar *const pointers[3] = {planes.data(), planes.data() + size_t(w) * h, planes.data() + size_t(w) * h * 5 / 4};
  const int strides[3] = {w, w / 2, w / 2};
  std::vector<char> sweep(cold ? 64 << 20 : 0);
  yuv420ToRgbRows(raw.get(), 0, kYuvBandRows, band);
  QImage frame(w, h, QImage::Format_RGB32);
  if (frame.isNull() || !yuv420ToRgbRows(raw.get(), 0, h, frame)) {
    state.SkipWithError("no picture of the frame");
    return;
  }
  const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(3));
  if (!cube || !cube->prepared) {
    state.SkipWithError("no look table");
    return;
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = char(sweep[i] + 1);
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    for (int first = 0; first < h; first += kYuvBandRows) {
      const int count = std::min(kYuvBandRows, h - first);
      if (steps == 0 || steps == 1) yuv420ToRgbRows(raw.get(), first, count, band);
      if (steps == 0) {
        QImage rows(band.bits(), w, count, band.bytesPerLine(), QImage::Format_RGB32);
        recolor(rows);
      } else if (steps == 2) {
        const QImage source(frame.constScanLine(first), w, count, frame.bytesPerLine(), QImage::Format_RGB32);
        QImage rows(band.bits(), w, count, band.bytesPerLine(), QImage::Format_RGB32);
        platform::applyColorCube(source, rows, *cube->prepared, 1.0f);
      }
      if (steps == 0 || steps == 3) rgbRowsToYuv420(band, w, count, true, pointers, strides, first);
    }
    benchmark::DoNotOptimize(planes.data());
  }
}
BENCHMARK(BM_LookBands)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"steps", "cold"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One 1080p frame of the movie (8-bit 4:2:0, BT.709 video range) to a picture of its size, as
// the decoder converts every frame it gives at full size: 0 through a Scaler (our own
// conversion), 1 through the library's converter set up as a Scaler set it up before (nearest
// point, same size, the frame's matrix and range). threads: 1, or 0 for the usable cores (at
// most 8). Warm: the same frame and picture every time.
void BM_FrameToPicture(benchmark::State &state) {
  const bool library = state.range(0) != 0;
  const int threads = int(state.range(1));
  const ff::FramePtr raw = firstRawFrame();
  if (!raw) {
    state.SkipWithError("no 4:2:0 frame");
    return;
  }
  QImage picture = pooledImage(QSize(raw->width, raw->height));
  Scaler scaler(threads);
  SwsContext *context = nullptr;
  if (library) {
    context = sws_alloc_context();
    av_opt_set_int(context, "srcw", raw->width, 0);
    av_opt_set_int(context, "srch", raw->height, 0);
    av_opt_set_int(context, "src_format", raw->format, 0);
    av_opt_set_int(context, "dstw", raw->width, 0);
    av_opt_set_int(context, "dsth", raw->height, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "sws_flags", SWS_POINT, 0);
    av_opt_set_int(context, "threads", threads > 0 ? threads : std::min(8, usableCores()), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
      sws_freeContext(context);
      state.SkipWithError("no converter");
      return;
    }
    const int *matrix = sws_getCoefficients(raw->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    sws_setColorspaceDetails(context, matrix, raw->color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  ff::FramePtr target = ff::makeFrame();
  for (auto _ : state) {
    if (library) {
      target->format = AV_PIX_FMT_BGRA;
      target->width = picture.width();
      target->height = picture.height();
      target->data[0] = picture.bits();
      target->linesize[0] = int(picture.bytesPerLine());
      target->buf[0] = ff::borrowedBuffer(target->data[0], size_t(picture.sizeInBytes()));
      sws_scale_frame(context, target.get(), raw.get());
      av_frame_unref(target.get());
    } else {
      scaler.scale(raw.get(), picture);
    }
    benchmark::DoNotOptimize(picture.constBits());
  }
  sws_freeContext(context);
}
BENCHMARK(BM_FrameToPicture)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"library", "threads"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 1080p 10-bit 4:2:0 frame in BT.2020 video range, tagged with the given transfer: smooth
// ramps of every channel across and down the picture, as a camera's picture is smooth.
ff::FramePtr wideFrame(int transfer) {
  ff::FramePtr frame = ff::makeFrame();
  frame->format = AV_PIX_FMT_YUV420P10;
  frame->width = 1920;
  frame->height = 1080;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  // Transfer 0: the same frame described as BT.709, which takes the library's converter alone.
  frame->colorspace = transfer ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
  frame->color_primaries = transfer ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
  frame->color_trc = AVColorTransferCharacteristic(transfer ? transfer : AVCOL_TRC_BT709);
  frame->color_range = AVCOL_RANGE_MPEG;
  for (int y = 0; y < frame->height; ++y) {
    auto *luma = reinterpret_cast<uint16_t *>(frame->data[0] + y * frame->linesize[0]);
    for (int x = 0; x < frame->width; ++x) luma[x] = uint16_t(64 + (x + y) * 876 / (1920 + 1080));
  }
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < frame->height / 2; ++y) {
      auto *chroma = reinterpret_cast<uint16_t *>(frame->data[plane] + y * frame->linesize[plane]);
      for (int x = 0; x < frame->width / 2; ++x)
        chroma[x] = uint16_t(64 + (plane == 1 ? x * 896 / 960 : y * 896 / 540));
    }
  return frame;
}

// One 1080p 10-bit BT.2020 frame to a picture through a Scaler, as the decoder converts every
// frame of such a movie: at full size our own reading of the planes into rows of 16-bit R'G'B',
// then the colour tables. transfer: 1 standard range (BT.709 curve), 18 HLG, 16 PQ, and 0 for
// the frame described as BT.709, converted by the library alone; threads: 1, or 0 for the
// usable cores (at most 8); display 1 for a picture of 960 x 540, as the player asks for, which
// takes the library's converter with scaling. Warm: the same frame and picture every time (the
// tables are made before the timing starts).
void BM_WideFrameToPicture(benchmark::State &state) {
  const ff::FramePtr raw = wideFrame(int(state.range(0)));
  if (!raw) {
    state.SkipWithError("no frame");
    return;
  }
  QImage picture = pooledImage(state.range(2) ? kDisplay : QSize(raw->width, raw->height));
  Scaler scaler(int(state.range(1)));
  scaler.scale(raw.get(), picture);
  for (auto _ : state) {
    scaler.scale(raw.get(), picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}
BENCHMARK(BM_WideFrameToPicture)
    ->ArgsProduct({{0, AVCOL_TRC_BT709, AVCOL_TRC_ARIB_STD_B67, AVCOL_TRC_SMPTE2084}, {1, 0}, {0, 1}})
    ->ArgNames({"transfer", "threads", "display"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The colour tables alone on the same frame's 16-bit R'G'B' (1920 x 1080 pixels), one thread;
// vectorbits 128 for the one-pixel loop, 0 for the widest vectors the processor has. Warm.
void BM_WideColourRows(benchmark::State &state) {
  const ff::FramePtr raw = wideFrame(int(state.range(0)));
  const int width = 1920, height = 1080;
  std::vector<uint16_t> rgb(size_t(width) * height * 4);
  SwsContext *context = sws_getContext(width, height, AVPixelFormat(raw->format), width, height, AV_PIX_FMT_BGRA64,
                                       SWS_POINT, nullptr, nullptr, nullptr);
  uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(rgb.data())};
  const int strides[1] = {width * 8};
  sws_scale(context, raw->data, raw->linesize, 0, height, planes, strides);
  sws_freeContext(context);
  const WideColourTable &table = WideColourTable::forColours(wideColoursOf(raw.get()));
  std::vector<uint32_t> out(size_t(width) * height);
  platform::limitVectorBits(int(state.range(1)));
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      table.mapRow(rgb.data() + size_t(y) * width * 4, width, out.data() + size_t(y) * width);
    benchmark::DoNotOptimize(out.data());
  }
  platform::limitVectorBits(0);
}
BENCHMARK(BM_WideColourRows)
    ->ArgsProduct({{AVCOL_TRC_BT709, AVCOL_TRC_ARIB_STD_B67, AVCOL_TRC_SMPTE2084}, {128, 0}})
    ->ArgNames({"transfer", "vectorbits"})
    ->Unit(benchmark::kMillisecond);

void BM_ExportLook(benchmark::State &state) {
  const AssetPtr asset = Asset::load(benchMovie());
  auto filter = lookFilter();
  const QString out = QDir::temp().filePath("parvolens-bench-export.mov");
  for (auto _ : state) {
    ExportSession session(asset);
    session.outputPath = out;
    session.videoComposition = ColorLookupFilter::filterVideo(filter, asset);
    std::atomic<bool> done{false};
    session.exportAsynchronously([&] { done = true; });
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (session.status() != ExportSession::Status::Completed) state.SkipWithError("export failed");
    state.counters["fps"] = benchmark::Counter(double(session.framesWritten()), benchmark::Counter::kIsRate);
  }
  QFile::remove(out);
}
BENCHMARK(BM_ExportLook)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  if (benchMovie().isEmpty()) {
    std::fprintf(stderr, "cannot make the benchmark movie with ffmpeg\n");
    return 1;
  }
  ::benchmark::RunSpecifiedBenchmarks();
  return 0;
}
