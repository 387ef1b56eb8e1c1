// Decode plus presentation of a 10-second 1920 x 1080, 30 fps H.264 + AAC movie, as the player
// does it: frames decoded upright and scaled to the size shown, then drawn into a picture of the
// view's size. The fps counter is frames per second of decoding and drawing one after the other
// (the player splits them over two threads). The movie is a moving test pattern with grain at
// about the bit rate of a phone camera (16 Mbit/s), made with FFmpeg's command-line tool when it
// is installed (grain makes the decoder work as it does on camera footage), else the plain test
// movie of the media tests.
// To see the figure on two cores: taskset -c 0,1 build/bench_media_player

#include "platform/media/Asset.h"
#include "platform/media/player/AssetPlayerSource.h"
#include "platform/media/support/TestMovies.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

const QString &benchmarkMovie() {
  static QTemporaryDir dir;
  static QString path;
  if (path.isEmpty()) {
    path = dir.filePath("bench-1080p.mov");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!ffmpeg.isEmpty()) {
      QProcess process;
      process.start(ffmpeg, {"-loglevel", "error", "-y",
                             "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                             "-vf", "noise=alls=8:allf=t", "-c:v", "libx264", "-preset", "medium", "-crf", "18",
                             "-maxrate", "16M", "-bufsize", "32M",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", path});
      if (process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return path;
      }
      std::fprintf(stderr, "ffmpeg could not make the movie; using the plain test movie\n");
    }
    testing_support::movies::MovieRecipe recipe;
    recipe.size = QSize(1920, 1080);
    recipe.frames = 300;
    recipe.keyframeInterval = 60;
    QString error;
    if (!testing_support::movies::makeMovie(path, recipe, &error)) {
      std::fprintf(stderr, "cannot make the benchmark movie: %s\n", qPrintable(error));
      std::abort();
    }
  }
  return path;
}

// Decodes every frame at the given size and draws it aspect-fit into a view-sized picture.
void DecodeAndPresent(benchmark::State &state) {
  const QSize view(int(state.range(0)), int(state.range(1)));
  const platform::media::AssetPtr asset = platform::media::Asset::load(benchmarkMovie());
  QImage canvas(view, QImage::Format_RGB32);
  int64_t frames = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    platform::media::AssetPlayerSource source(asset);
    source.setMaximumFrameSize(view);
    if (!source.open()) {
      state.SkipWithError("cannot open the movie");
      return;
    }
    platform::media::PlayerSourceFrame frame;
    platform::media::PlayerSourceAudio audio;
    for (;;) {
      auto read = source.readNext(frame, audio);
      if (read == platform::media::PlayerSource::Read::Audio) continue;
      if (read != platform::media::PlayerSource::Read::Video) break;
      const QSizeF fitted = QSizeF(frame.image.size()).scaled(QSizeF(view), Qt::KeepAspectRatio);
      QPainter p(&canvas);
      p.setRenderHint(QPainter::SmoothPixmapTransform, fitted.toSize() != frame.image.size());
      p.drawImage(QRectF(QPointF((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted),
                  frame.image);
      ++frames;
    }
  }
  const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  state.SetItemsProcessed(frames);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  // Frames per second of processor time over all threads: what one fully available core would
  // manage, whatever else the machine is doing.
  state.counters["fps_per_core"] = cpuSeconds > 0 ? double(frames) / cpuSeconds : 0.0;
}

}  // namespace

// A player view of about a third of a 1920 x 1080 screen, a large one, and the full frame.
BENCHMARK(DecodeAndPresent)->Args({640, 360})->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmarkMovie();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
