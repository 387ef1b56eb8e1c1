// Drives the photo road in the real window (an X display, normally Xvfb) with synthetic mouse and
// key events and times each step from the event to the last repaint that follows it:
//
//   road_bench --make WIDTH HEIGHT FILE.jpg      writes a photo-like test picture
//   road_bench [--rounds N] FILE.jpg             opens it N times (default 2) and runs the road
//
// Each step prints one line:  round=R step=NAME ms=T longest_stall_ms=S
// where T runs from the synthetic event to the last repaint before the window has been still for
// kQuietMs (the save step ends at the dialog's first repaint), and S is the longest time the event
// loop went without turning (a 4 ms heartbeat timer) between the event and the end of the step.
//
// It works on a private temporary, cache and settings folder: road.sh points XDG_CACHE_HOME and
// XDG_CONFIG_HOME at fresh folders, so nothing of the user's is touched.

#include "app/AppDelegate.h"
#include "crop/KZCropViewController.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "platform/image/Image.h"
#include "platform/image/JpegWriter.h"
#include "platform/system/System.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>

namespace {

constexpr double kQuietMs = 300;

QElapsedTimer &benchClock() {
  static QElapsedTimer timer;
  return timer;
}
double now() { return double(benchClock().nsecsElapsed()) / 1e6; }

// Watches every paint and turns a heartbeat, to find when a step's screen changes end and how
// long the event loop stood still.
class Recorder : public QObject {
 public:
  Recorder() {
    heartbeat_.setTimerType(Qt::PreciseTimer);
    heartbeat_.setInterval(4);
    QObject::connect(&heartbeat_, &QTimer::timeout, this, [this] { tick(); });
    heartbeat_.start();
    qApp->installEventFilter(this);
  }

  void begin() {
    start_ = now();
    lastTick_ = start_;
    lastPaint_ = -1;
    gaps_.clear();
    paintedWindow_ = nullptr;
    firstWindowPaint_ = -1;
  }
  double lastPaint() const { return lastPaint_; }
  // With ROAD_STALLS set, lists every gap of more than 30 ms up to end, from the step's start.
  void printStalls(const char *step, double end) const {
    if (qEnvironmentVariableIsEmpty("ROAD_STALLS")) return;
    for (const auto &[at, gap] : gaps_)
      if (gap > 30 && at - gap <= end)
        std::printf("# step=%s stall_from_ms=%.0f stall_ms=%.0f\n", step, at - gap - start_, gap);
  }
  // The longest gap between heartbeats from the step's start up to end.
  double longestStall(double end) const {
    double longest = 0;
    for (const auto &[at, gap] : gaps_)
      if (at - gap <= end) longest = std::max(longest, std::min(at, end) - (at - gap));
    return longest;
  }
  // Records the first paint of widgets inside window from now on.
  void watchWindow(QWidget *window) {
    paintedWindow_ = window;
    firstWindowPaint_ = -1;
  }
  double firstWindowPaint() const { return firstWindowPaint_; }

 protected:
  bool eventFilter(QObject *object, QEvent *event) override {
    if (event->type() == QEvent::Paint) {
      lastPaint_ = now();
      if (paintedWindow_ && firstWindowPaint_ < 0 && object->isWidgetType() &&
          static_cast<QWidget *>(object)->window() == paintedWindow_)
        firstWindowPaint_ = lastPaint_;
    }
    return false;
  }

 private:
  void tick() {
    const double t = now();
    gaps_.push_back({t, t - lastTick_});
    lastTick_ = t;
  }

  QTimer heartbeat_;
  double start_ = 0;
  double lastTick_ = 0;
  double lastPaint_ = -1;
  std::vector<std::pair<double, double>> gaps_;
  QPointer<QWidget> paintedWindow_;
  double firstWindowPaint_ = -1;
};

bool waitFor(const std::function<bool()> &condition, double timeoutMs) {
  const double until = now() + timeoutMs;
  while (!condition()) {
    if (now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void idle(double ms) {
  const double until = now() + ms;
  while (now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits until nothing has repainted for kQuietMs; gives the time of the last repaint.
double waitQuiet(Recorder &recorder, double since) {
  const double limit = now() + 10000;
  while (now() < limit) {
    const double last = std::max(recorder.lastPaint(), since);
    if (now() - last >= kQuietMs) return last;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return recorder.lastPaint();
}

platform::ui::BarButton *findBarButton(const std::function<bool(platform::ui::BarButtonItem *)> &match) {
  for (QWidget *top : QApplication::topLevelWidgets()) {
    for (auto *button : top->findChildren<platform::ui::BarButton *>()) {
      if (button->item() && button->isVisible() && match(button->item())) return button;
    }
  }
  return nullptr;
}

platform::ui::BarButton *symbolButton(const char *symbol) {
  return findBarButton([symbol](platform::ui::BarButtonItem *item) { return item->symbolName() == symbol; });
}

platform::ui::BarButton *titledButton(const QString &title) {
  return findBarButton([title](platform::ui::BarButtonItem *item) { return item->title() == title; });
}

void click(QWidget *widget) {
  if (!widget) {
    std::fprintf(stderr, "road_bench: a button to click is missing\n");
    std::exit(2);
  }
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

struct Road {
  Recorder recorder;
  QMainWindow *window = nullptr;
  platform::ui::NavigationController *navigation = nullptr;
  QString photo;
  int round = 0;

  PhotoEditorMainViewController *hub() const {
    return navigation ? qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController()) : nullptr;
  }

  // Runs action and reports the step once done() holds and the window has been still.
  void step(const char *name, const std::function<void()> &action, const std::function<bool()> &done,
            bool endAtFirstPaintOfDialog = false) {
    recorder.begin();
    const double start = now();
    action();
    if (!waitFor(done, 120000)) {
      std::printf("round=%d step=%s failed=timeout\n", round, name);
      // What the window showed, to see why.
      if (const QByteArray shot = qgetenv("ROAD_FAILURE_SHOT"); !shot.isEmpty())
        window->grab().save(QString::fromLocal8Bit(shot));
      std::fflush(stdout);
      std::exit(3);
    }
    double end = 0;
    if (endAtFirstPaintOfDialog) {
      waitFor([this] { return recorder.firstWindowPaint() >= 0; }, 10000);
      end = recorder.firstWindowPaint();
    } else {
      end = waitQuiet(recorder, now());
    }
    recorder.printStalls(name, end);
    std::printf("round=%d step=%s ms=%.0f longest_stall_ms=%.0f\n", round, name, end - start,
                recorder.longestStall(end));
    std::fflush(stdout);
  }

  qint64 shownKey() const { return hub() ? hub()->currentImage().pixels().cacheKey() : 0; }

  bool hubSettled(qint64 before) const {
    auto *h = hub();
    return h && !h->presentedViewController() && h->currentImage().pixels().cacheKey() != before;
  }

  void runRound() {
    ++round;
    // Open: the file dialog of "Open From Files...", the path typed, Return.
    click(titledButton(platform::localizedString("Open From Files...")));
    QFileDialog *dialog = nullptr;
    waitFor([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) dialog = d;
      return dialog != nullptr;
    }, 10000);
    if (!dialog) std::exit(4);
    idle(500);
    auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
    edit->setText(photo);
    step(
        "open", [&] { QTest::keyClick(edit, Qt::Key_Return); },
        [&] { return hub() != nullptr && hub()->view()->isVisible(); });

    // Miniature: the tool opened, settled, Done.
    click(QApplication::topLevelWidgets().first()->findChild<QWidget *>("miniatureButton"));
    waitFor([&] { return hub()->presentedViewController() != nullptr; }, 10000);
    idle(1500);
    qint64 before = shownKey();
    step("miniature_done", [&] { click(titledButton(platform::localizedString("Done"))); },
         [&] { return hubSettled(before); });

    // Look: the tool opened, a look chosen, Done.
    click(symbolButton("wand.and.rays"));
    waitFor([&] { return hub()->presentedViewController() != nullptr; }, 10000);
    idle(800);
    if (auto *look = window->findChild<ColorLookupFilterToolbar *>()) look->onFilterChange(3);
    idle(1200);
    before = shownKey();
    step("look_done", [&] { click(titledButton(platform::localizedString("Done"))); },
         [&] { return hubSettled(before); });

    // Crop: the editor opened, turned a quarter, Done.
    click(symbolButton("crop.rotate"));
    waitFor([&] { return hub()->presentedViewController() != nullptr; }, 10000);
    idle(800);
    if (auto *crop = window->findChild<KZCropViewController *>()) crop->rotateCropViewClockwise();
    idle(1200);
    before = shownKey();
    // With ROAD_FRAMES set, the window is grabbed every 40 ms during the crop's Done, to see what
    // the hand-over shows.
    const QString frames = QString::fromLocal8Bit(qgetenv("ROAD_FRAMES"));
    QTimer grabber;
    int frame = 0;
    if (!frames.isEmpty()) {
      QObject::connect(&grabber, &QTimer::timeout, [&] {
        window->grab().save(QStringLiteral("%1/crop-%2-%3.png").arg(frames).arg(round).arg(frame++, 3, 10, QChar('0')));
      });
      grabber.start(40);
    }
    step("crop_done", [&] { click(titledButton(platform::localizedString("Done"))); },
         [&] { return hubSettled(before); });
    grabber.stop();
    {
      // The shown picture must have its own aspect.
      auto *h = hub();
      const QSizeF shown = h->imageView->size();
      const QSizeF image = h->currentImage().size();
      if (std::abs(shown.width() / shown.height() - image.width() / image.height()) > 0.02)
        std::printf("round=%d note=crop result shown with the wrong aspect\n", round);
    }

    idle(500);
    before = shownKey();
    step("undo", [&] { click(symbolButton("arrow.uturn.left")); }, [&] { return hubSettled(before); });

    idle(500);
    QFileDialog *save = nullptr;
    step(
        "save_dialog", [&] { click(symbolButton("square.and.arrow.down")); },
        [&] {
          for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
              save = d;
              recorder.watchWindow(d);
            }
          return save != nullptr;
        },
        true);
    idle(500);
    if (save) save->reject();
    idle(500);

    step("close", [&] { click(symbolButton("xmark.circle")); },
         [&] { return navigation->viewControllers().size() == 1; });
    idle(500);
  }
};

// A photo-like picture: soft gradients, some texture and a little grain, so that it compresses
// about as a real photo does.
int makePhoto(int width, int height, const QString &path) {
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return 1;
  tbb::parallel_for(0, height, [&](int y) {
    auto *row = reinterpret_cast<std::uint32_t *>(image.scanLine(y));
    std::uint32_t seed = std::uint32_t(y) * 2654435761u;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      const double u = double(x) / width, v = double(y) / height;
      const double texture = 30 * std::sin(x * 0.021 + 9 * v) * std::cos(y * 0.017 + 5 * u);
      const int r = std::clamp(int(60 + 150 * u + texture) + grain, 0, 255);
      const int g = std::clamp(int(90 + 100 * v + 0.6 * texture) + grain, 0, 255);
      const int b = std::clamp(int(200 - 120 * v + 40 * u - texture) + grain, 0, 255);
      row[x] = 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    }
  });
  const QByteArray jpeg = platform::encodeJpeg(image, 92);
  QFile file(path);
  if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) return 1;
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Making a picture needs no window.
  if (argc == 5 && QByteArray(argv[1]) == "--make")
    return makePhoto(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]));
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationName(QStringLiteral("parvolens"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Parvo Lens"));
  benchClock().start();

  QStringList args = QCoreApplication::arguments().mid(1);
  int rounds = 2;
  if (args.size() >= 2 && args[0] == QLatin1String("--rounds")) {
    rounds = args[1].toInt();
    args = args.mid(2);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: road_bench --make W H FILE.jpg | road_bench [--rounds N] FILE.jpg\n");
    return 2;
  }

  if (const QString problem = AppDelegate::launchError(); !problem.isEmpty()) {
    std::fprintf(stderr, "road_bench: %s\n", qPrintable(problem));
    return 1;
  }
  AppDelegate appDelegate;
  appDelegate.didFinishLaunching();
  platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);

  SceneDelegate scene;
  scene.window()->show();
  Road road;
  road.window = scene.window();
  road.photo = QFileInfo(args[0]).absoluteFilePath();
  road.navigation = scene.window()->findChild<platform::ui::NavigationController *>();
  idle(1500);
  for (int i = 0; i < rounds; ++i) road.runRound();
  return 0;
}
