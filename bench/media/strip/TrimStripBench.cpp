// The trim tool on a 10-minute 1920 x 1080, 30 fps H.264 movie with a key frame every 2 seconds
// (made once with the ffmpeg command line in the system's temporary folder):
//  - StripThumbnails: from creating the 400 x 50 range slider until its 8 thumbnails are placed,
//    as the trim screen opens it (each iteration a new slider; the movie's probe is cached, the
//    file is in the page cache after the first iteration). The first, cold iteration is printed.
//  - TrimDoneExport: what Done of the trim screen does for the 6 seconds from 2 s to 8 s of the
//    10-second 1080p test movie of the media benchmarks: the cut is made and exported by the
//    screen's exporter; wall time from the start to the completion. Compare with
//    build/videotool /tmp/parvolens-bench-1080p-10s.mov /tmp/out.mov --trim 2,8
//  - HandleSeek: a handle drag's seek in the player, paused, to a time in the middle of a
//    2-second key-frame interval, until the exact frame is shown (each iteration another place).
//  - KeyFrameFirst: what the trim screen shows first for the same seeks: the key frame before the
//    time, decoded by its own generator at the player's size (1280 x 720 at most).
// To see the figures on two cores: taskset -c 0,1 build/bench_trim_strip

#include "../BenchMovie.h"

#include "video/PDVideoExporter.h"
#include "video/QZVideoRangeSlider.h"
#include "video/VideoTrim.h"

#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString longMovie() {
  return bench_movie_detail::made(QDir::temp().filePath(QStringLiteral("parvolens-bench-1080p-gop2s-600s.mov")), 600,
                                  {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "60", "-keyint_min",
                                   "60", "-sc_threshold", "0"});
}

// Runs the event loop until done() holds or two minutes passed.
bool spin(const std::function<bool()> &done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

void StripThumbnails(benchmark::State &state) {
  const QString path = longMovie();
  if (path.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  QWidget window;
  window.resize(500, 200);
  bool first = true;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    auto *slider = new QZVideoRangeSlider(QRectF(50, 100, 400, 50), platform::media::Asset::load(path), &window);
    QObject::connect(slider, &QZVideoRangeSlider::thumbnailsFinished, [&] { finished = true; });
    if (!spin([&] { return finished; })) state.SkipWithError("the strip did not finish");
    const double ms = timer.nsecsElapsed() / 1e6;
    if (first) std::printf("cold first strip: %.1f ms, %d thumbnails\n", ms, slider->thumbnailCount());
    first = false;
    state.SetIterationTime(ms / 1000.0);
    delete slider;
  }
}
BENCHMARK(StripThumbnails)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void TrimDoneExport(benchmark::State &state) {
  const QString path = benchMovie(10);
  if (path.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const platform::media::AssetPtr cut = VideoTrim::trim(platform::media::Asset::load(path), 2, 8);
    PDVideoExporter exporter(cut);
    bool done = false;
    QUrl written;
    exporter.export_([&](const QUrl &url) { written = url, done = true; }, [&] { done = true; }, {},
                     [&] { done = true; });
    if (!spin([&] { return done; }) || written.isEmpty()) state.SkipWithError("the export failed");
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    QFile::remove(written.toLocalFile());
  }
}
BENCHMARK(TrimDoneExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void HandleSeek(benchmark::State &state) {
  const QString path = longMovie();
  if (path.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  auto item = std::make_shared<platform::media::PlayerItem>(platform::media::Asset::load(path));
  platform::media::Player player(item);
  player.setMaximumFrameSize(QSize(1280, 768));
  if (!spin([&] { return item->status() == platform::media::PlayerItem::Status::ReadyToPlay; })) {
    state.SkipWithError("the movie did not become ready");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    // 1.9 s into a 2-second interval: the decoder has nearly a whole interval to go through.
    const double target = 37 + 2.0 * (step++ % 250) + 1.9;
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    player.seek(target, [&](bool finished) { done = finished; });
    if (!spin([&] { return done; })) state.SkipWithError("the seek did not finish");
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(HandleSeek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void KeyFrameFirst(benchmark::State &state) {
  const QString path = longMovie();
  if (path.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  platform::media::AssetImageGenerator generator(platform::media::Asset::load(path));
  generator.maximumSize = QSize(1280, 768);
  generator.appliesPreferredTrackTransform = true;
  generator.requestedTimeToleranceBefore = platform::media::Time(3600, 1);
  int step = 0;
  for (auto _ : state) {
    const double target = 37 + 2.0 * (step++ % 250) + 1.9;
    QElapsedTimer timer;
    timer.start();
    if (generator.copyImage(platform::media::Time::fromSeconds(target)).isNull()) state.SkipWithError("no picture");
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(KeyFrameFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
