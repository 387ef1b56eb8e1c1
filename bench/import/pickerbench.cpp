// Measures the combined media picker on a large library (see make_library.py):
//  - launch: the time from the start of main() until the first screenful of the grid shows a
//    thumbnail in every cell in sight (cold: no library index and no thumbnail cache; warm: both
//    left from an earlier run);
//  - scrolling: the grid is scrolled from top to bottom one screen at a time, each step in an
//    event of its own 16 ms after the previous one, while thumbnails arrive; the longest time the
//    main thread spends in any one event is the longest it is blocked;
//  - refresh: the time a rescan of the library takes, and the longest the main thread is busy in
//    one event from a refresh until the grid shows the library again;
//  - memory: the resident size and the thumbnail memory cache after the scroll.
//
//   pickerbench --pictures DIR --videos DIR [--width W --height H]
// Run it with XDG_CACHE_HOME pointing at a cache folder of its own; for a cold run, empty that
// folder first (run_bench.sh does both). The files themselves stay in the system's file cache.

#include "import/AssetGrid.h"
#include "import/ImportPhotoAndVideoViewController.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

QElapsedTimer sinceStart;

// Times every event the main thread handles.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    const int type = int(event->type());
    const bool handled = QApplication::notify(receiver, event);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double cpu = threadCpuMs() - cpuBefore;
    --depth_;
    if (recording) {
      durations.push_back(ms);
      cpuDurations.push_back(cpu);
      if (ms > longest) longest = ms, longestType = type, longestCpu = cpu;
      if (cpu > 16.0) slow.push_back({type, cpu});
    }
    return handled;
  }
  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
  bool recording = false;
  std::vector<double> durations;
  std::vector<double> cpuDurations;
  std::vector<std::pair<int, double>> slow;  // events over 16 ms of CPU: type and milliseconds
  double longest = 0;
  double longestCpu = 0;
  int longestType = 0;

 private:
  int depth_ = 0;
};

double rssMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return 0;
}

QString argument(const QStringList &args, const QString &name, const QString &fallback = {}) {
  const int at = int(args.indexOf(name));
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

bool screenfulShown(ImportPhotoAndVideoViewController *picker) {
  platform::ui::CollectionView *grid = picker->assetCollectionView;
  if (!grid || picker->fetchResult.count() == 0) return false;
  const QList<platform::ui::IndexPath> visible = grid->indexPathsForVisibleItems();
  if (visible.isEmpty()) return false;
  for (const platform::ui::IndexPath &path : visible) {
    auto *cell = static_cast<AssetGridCell *>(grid->cellForItem(path));
    // A reused cell keeps its former picture until the new one is there.
    if (!cell || cell->imageView->image().isNull() || cell->hasPendingThumbnail()) return false;
  }
  return true;
}

// Pops the photo editor a selection pushed, so that the picker is on top again.
bool navigationBack(ImportPhotoAndVideoViewController *picker) {
  platform::ui::NavigationController *navigation = picker->navigationController();
  if (!navigation) return false;
  navigation->popToRootViewController(false);
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  sinceStart.start();
  TimedApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationName(QStringLiteral("parvolens"));
  const QStringList args = app.arguments();
  const QString pictures = argument(args, QStringLiteral("--pictures"));
  const QString videos = argument(args, QStringLiteral("--videos"));
  const int width = argument(args, QStringLiteral("--width"), QStringLiteral("1200")).toInt();
  const int height = argument(args, QStringLiteral("--height"), QStringLiteral("820")).toInt();
  if (pictures.isEmpty() || videos.isEmpty()) {
    std::fprintf(stderr, "usage: pickerbench --pictures DIR --videos DIR\n");
    return 2;
  }
  platform::photos::PhotoLibrary::shared().setFolders({pictures, videos});

  platform::ui::WindowHost host;
  auto *picker = new ImportPhotoAndVideoViewController;
  host.setRootViewController(new platform::ui::NavigationController(picker));
  host.resize(width, height);
  host.show();

  double firstScreenful = -1;
  double fetched = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (fetched < 0 && picker->fetchResult.count() > 0) fetched = double(sinceStart.nsecsElapsed()) / 1e6;
    if (firstScreenful < 0 && screenfulShown(picker)) {
      firstScreenful = double(sinceStart.nsecsElapsed()) / 1e6;
      app.exit(0);
    }
  });
  poll.start(1);
  QTimer::singleShot(30000, &app, [&] { app.exit(1); });
  app.exec();
  poll.stop();
  const int assets = picker->fetchResult.count();
  std::printf("library: %d photos shown (of %d assets scanned)\n", assets,
              platform::photos::PhotoLibrary::shared().fetchAssets().count());
  std::printf("library scanned and fetched: %.0f ms after the start of main()\n", fetched);
  std::printf("first screenful of thumbnails: %.0f ms after the start of main()\n", firstScreenful);

  // Scrolling: one screen per step, 16 ms apart, top to bottom.
  platform::ui::CollectionView *grid = picker->assetCollectionView;
  QScrollBar *bar = grid->verticalScrollBar();
  const int step = std::max(1, grid->viewport()->height());
  int steps = 0, stepsWithHoles = 0;
  double longestStep = 0;  // main-thread CPU of moving the grid one screen (cells made and filled)
  app.recording = true;
  QElapsedTimer scrolling;
  scrolling.start();
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // Counted before moving on: a cell in sight still waiting for its thumbnail.
    if (steps > 0 && !screenfulShown(picker)) ++stepsWithHoles;
    if (bar->value() >= bar->maximum()) {
      app.exit(0);
      return;
    }
    const double before = TimedApplication::threadCpuMs();
    bar->setValue(bar->value() + step);
    longestStep = std::max(longestStep, TimedApplication::threadCpuMs() - before);
    ++steps;
  });
  ticker.start(16);
  app.exec();
  ticker.stop();
  app.recording = false;
  const double scrollSeconds = double(scrolling.nsecsElapsed()) / 1e9;

  std::vector<double> sorted = app.durations;
  std::sort(sorted.begin(), sorted.end());
  const auto percentile = [&](double p) { return sorted.empty() ? 0.0 : sorted[size_t(p * double(sorted.size() - 1))]; };
  std::printf("scroll: %d steps of %d px in %.1f s; %zu events on the main thread\n", steps, step, scrollSeconds,
              sorted.size());
  std::printf("longest main-thread event while scrolling: %.2f ms wall, %.2f ms of main-thread CPU (event type %d); "
              "99th percentile %.2f ms, median %.3f ms\n",
              app.longest, app.longestCpu, app.longestType, percentile(0.99), percentile(0.5));
  std::vector<double> cpu = app.cpuDurations;
  std::sort(cpu.begin(), cpu.end());
  std::printf("main-thread CPU per event: longest %.2f ms, 99th percentile %.2f ms; events over 16 ms of CPU: %ld\n",
              cpu.empty() ? 0.0 : cpu.back(), cpu.empty() ? 0.0 : cpu[size_t(0.99 * double(cpu.size() - 1))],
              long(std::count_if(cpu.begin(), cpu.end(), [](double v) { return v > 16.0; })));
  std::printf("longest scroll step itself (placing and filling the cells): %.2f ms of CPU\n", longestStep);
  for (const auto &[type, ms] : app.slow) std::printf("  over 16 ms of CPU: event type %d, %.1f ms\n", type, ms);
  std::printf("events over 16 ms of wall time: %ld\n",
              long(std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 16.0; })));
  std::printf("steps whose screenful still lacked a thumbnail 16 ms later: %d of %d\n", stepsWithHoles, steps);
  // Opening the largest photo of the library in the photo editor: from the click until the editor
  // is on the navigation stack with its picture (the flow's own 0.1 s wait included).
  int largestRow = -1;
  qint64 largestSize = -1;
  for (int row = 0; row < picker->fetchResult.count(); ++row) {
    const platform::photos::Asset asset = assetgrid::assetForRow(picker->fetchResult, row);
    if (asset.record().fileSize > largestSize) largestSize = asset.record().fileSize, largestRow = row;
  }
  if (largestRow >= 0) {
    platform::ui::NavigationController *navigation = picker->navigationController();
    const QSize pixels = QImageReader(assetgrid::assetForRow(picker->fetchResult, largestRow).path()).size();
    QElapsedTimer opening;
    opening.start();
    picker->selectItem(largestRow);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (navigation->viewControllers().size() > 1) app.exit(0);
    });
    check.start(1);
    QTimer::singleShot(20000, &app, [&] { app.exit(1); });
    app.exec();
    std::printf("largest photo (%dx%d, %.1f MB) in the photo editor: %.0f ms after the click\n", pixels.width(),
                pixels.height(), double(largestSize) / 1048576.0, double(opening.nsecsElapsed()) / 1e6);
  }
  // Refresh (F5): the library is scanned again off the main thread; the longest the main thread
  // spends in one event from the key until the grid shows the library again, and the scan's own
  // time on the calling thread (what the main thread waited for when it scanned itself).
  if (navigationBack(picker)) {
    QElapsedTimer rescan;
    rescan.start();
    platform::photos::PhotoLibrary::shared().reload();
    const double rescanMs = double(rescan.nsecsElapsed()) / 1e6;
    app.longest = 0, app.longestCpu = 0, app.longestType = 0;
    app.durations.clear();
    app.recording = true;
    QElapsedTimer refreshing;
    refreshing.start();
    QTimer::singleShot(0, picker, [picker] { picker->refresh(); });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (refreshing.elapsed() > 50 && !picker->isRefreshing() && !picker->synchronousImageFetch) app.exit(0);
    });
    check.start(1);
    QTimer::singleShot(60000, &app, [&] { app.exit(1); });
    app.exec();
    app.recording = false;
    std::printf("rescan of the library on the calling thread: %.0f ms\n", rescanMs);
    std::printf("refresh: grid shown again %.0f ms after the key; longest main-thread event meanwhile %.1f ms wall, "
                "%.1f ms of CPU (event type %d)\n",
                double(refreshing.nsecsElapsed()) / 1e6, app.longest, app.longestCpu, app.longestType);
  }
  auto &manager = platform::photos::ImageManager::defaultManager();
  std::printf("memory: resident %.0f MB; thumbnail memory cache %.1f MB of its %.0f MB limit\n", rssMegabytes(),
              double(manager.memoryCacheCost()) / 1048576.0, double(manager.memoryCacheLimit()) / 1048576.0);
  return 0;
}
