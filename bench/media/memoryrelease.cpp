// Measures the memory a session of movie exports leaves behind, and what giving it back costs:
// the frame pool's idle frames and the free memory the allocator keeps in its arenas.
//
//   memoryrelease WORK_DIR MOVIE...
//
// Exports every movie in turn with a look (as the video editor's Done does), in one process, and
// then prints the resident size, the pool's idle bytes and the allocator's figures; then times a
// release of the frame sizes no longer asked for, a trim of the whole pool and malloc_trim(0).
// With MEMORYRELEASE_ARENAS set, the allocator's own account of its arenas follows (malloc_info).

#include "effects/ColorLookupFilter.h"
#include "platform/media/ExportSession.h"
#include "platform/media/FramePool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <malloc.h>

using namespace platform::media;

namespace {

double residentMb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

void show(const char *when) {
  const struct mallinfo2 info = mallinfo2();
  std::printf("%-28s resident %6.1f MB, frame pool idle %6.1f MB, heap in use %6.1f MB, free in arenas %6.1f MB, "
              "mapped blocks %6.1f MB\n",
              when, residentMb(), framePoolIdleBytes() / 1048576.0, info.uordblks / 1048576.0,
              info.fordblks / 1048576.0, info.hblkhd / 1048576.0);
}

bool exportWithLook(const QString &input, const QString &output) {
  const AssetPtr asset = Asset::load(input);
  if (!asset->isReadable()) return false;
  auto look = std::make_shared<ColorLookupFilter>();
  look->setCurrentFilterIndex(3);
  look->setIntensity(1.0);
  ExportSession session(asset);
  session.outputPath = output;
  session.videoComposition = VideoComposition::withAsset(asset, [look](const VideoFrameRequest &request) {
    return look->filterVideoFrame(VideoFrameRequest{request.sourceImage, Time(), request.sourceImage.size()});
  });
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  session.exportAsynchronously([&] {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return done; });
  return session.status() == ExportSession::Status::Completed;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: memoryrelease WORK_DIR MOVIE...\n");
    return 2;
  }
  const QString work = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(work);
  ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(3));
  show("start");
  for (int i = 2; i < argc; ++i) {
    QElapsedTimer timer;
    timer.start();
    const bool ok = exportWithLook(QString::fromLocal8Bit(argv[i]), work + QStringLiteral("/out%1.mp4").arg(i));
    std::printf("export %s: %s in %.2f s\n", argv[i], ok ? "done" : "FAILED", timer.nsecsElapsed() / 1e9);
    QFile::remove(work + QStringLiteral("/out%1.mp4").arg(i));
    if (!ok) return 1;
    show("after the export");
  }
  QElapsedTimer timer;
  timer.start();
  framePoolReleaseNotAskedSince(FramePoolClock::now());
  std::printf("frame sizes let go: %.2f ms\n", timer.nsecsElapsed() / 1e6);
  show("after");
  timer.restart();
  framePoolTrim();
  std::printf("whole pool trimmed: %.2f ms\n", timer.nsecsElapsed() / 1e6);
  show("after");
  timer.restart();
  malloc_trim(0);
  std::printf("malloc_trim(0): %.2f ms\n", timer.nsecsElapsed() / 1e6);
  show("after");
  if (qEnvironmentVariableIsSet("MEMORYRELEASE_ARENAS")) malloc_info(0, stdout);
  return 0;
}
