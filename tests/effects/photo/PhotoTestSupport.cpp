/*
 * Builds test photos and compares pictures pixel by pixel, hosts screens in a shown window with
 * animations off, temporarily caps the process's address space, and sends synthetic clicks,
 * gestures and slider drags. ScreenHost's constructor builds its window, root screen and
 * navigation controller; the destructor closes the window before animations are turned back on.
 * AddressSpaceLimit restores the old soft limit only if it managed to set one.
 */
#include "PhotoTestSupport.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Slider.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <sys/resource.h>

namespace photo_test {

platform::Image makePhoto(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // 3×3-pixel checker cells: an odd cell sum adds 60, e.g. x=3, y=0 gives (1+0)%2 = 1, so 60.
      const int stripe = ((x / 3) + (y / 3)) % 2 ? 60 : 0;
      // max(1, …) keeps a one-pixel-wide or -high photo from dividing by zero. With width 1200,
      // x=1199 and stripe 60, red is (255+60)%256 = 59, so stripes wrap the ramp.
      line[x] = qRgb((x * 255 / std::max(1, width - 1) + stripe) % 256, (y * 255 / std::max(1, height - 1)) % 256,
                     (128 + stripe * 2) % 256);
    }
  }
  return platform::Image(image);
}

double differingShare(const QImage &a, const QImage &b, int tolerance) {
  if (a.size() != b.size()) return 1.0;
  // Converting lets both be read as QRgb scanlines whatever their source format.
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
    const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      // One channel beyond tolerance is enough, and alpha is ignored; with tolerance 0 any change
      // counts.
      if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance) {
        ++differing;
      }
    }
  }
  return double(differing) / (qint64(x.width()) * x.height());
}

ScreenHost::ScreenHost(int width, int height)
    : host_(std::make_unique<platform::ui::WindowHost>()), root_(new platform::ui::ViewController) {
  // Off for the host's whole life; the destructor turns them back on.
  platform::ui::setAnimationsEnabled(false);
  navigation_ = new platform::ui::NavigationController(root_);
  host_->setRootViewController(navigation_);
  host_->resize(width, height);
  host_->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
}

ScreenHost::~ScreenHost() {
  // The window goes first, so its teardown still runs with animations off.
  host_.reset();
  platform::ui::setAnimationsEnabled(true);
}

void ScreenHost::presentInNavigation(platform::ui::ViewController *screen) {
  auto *nav = new platform::ui::NavigationController(screen);
  root_->present(nav, false);
  // Layout is forced only once the screen has appeared, so tests see its final geometry.
  EXPECT_TRUE(testing_support::waitUntil(
      [screen] { return screen->appearanceState() == platform::ui::AppearanceState::Appeared; }));
  screen->view()->layoutIfNeeded();
}

void ScreenHost::push(platform::ui::ViewController *screen) {
  navigation_->pushViewController(screen, false);
  EXPECT_TRUE(testing_support::waitUntil(
      [screen] { return screen->appearanceState() == platform::ui::AppearanceState::Appeared; }));
  screen->view()->layoutIfNeeded();
}

bool ScreenHost::waitForDismissal() const {
  return testing_support::waitUntil([this] { return root_->presentedViewController() == nullptr; }, 30000);
}

AddressSpaceLimit::AddressSpaceLimit(long long headroom) {
  // The mapped size now, from the kernel's account of the process.
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return;
  long long mappedKb = 0;
  for (const QByteArray &line : status.readAll().split('\n')) {
    // The value is in kB, e.g. "VmSize:   512000 kB" gives 512000; a later match would overwrite
    // an earlier one.
    if (line.startsWith("VmSize:")) mappedKb = line.mid(7).trimmed().split(' ').first().toLongLong();
  }
  rlimit limit{};
  // Without a readable VmSize or current limit, set_ stays false and the destructor does nothing.
  if (mappedKb <= 0 || getrlimit(RLIMIT_AS, &limit) != 0) return;
  savedSoft_ = limit.rlim_cur;
  // Only the soft limit moves: 512000 kB and 1 GiB headroom give 524288000 + 1073741824 bytes.
  // setrlimit refuses a soft limit above the hard one.
  limit.rlim_cur = rlim_t(mappedKb * 1024 + headroom);
  set_ = setrlimit(RLIMIT_AS, &limit) == 0;
  EXPECT_TRUE(set_) << "the address space could not be limited";
}

AddressSpaceLimit::~AddressSpaceLimit() {
  if (!set_) return;
  rlimit limit{};
  // Rereading keeps the current hard limit while the saved soft one is put back.
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = rlim_t(savedSoft_);
  setrlimit(RLIMIT_AS, &limit);
}

void runDeferredDeletes() {
  // Deferred deletes are sent explicitly; processEvents then handles whatever they posted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void growInSmallSteps(QWidget *window) {
  for (int step = 1; step <= 20; ++step) {
    // From 1030×734 at step 1 to 1600×1000 at step 20.
    window->resize(1000 + 30 * step, 720 + 14 * step);
    QCoreApplication::processEvents();
  }
}

// E.g. 500 logical pixels at ratio 1.5 give 750.
int shownPixelWidth(const QWidget *view) { return int(std::lround(view->width() * view->devicePixelRatioF())); }

// A two-finger gesture at the middle of the target: begin, one step of the value, end.
static void gestureAtCentre(QWidget *target, Qt::NativeGestureType type, double value) {
  const QPointF centre(target->width() / 2.0, target->height() / 2.0);
  testing_support::sendNativeGesture(target, Qt::BeginNativeGesture, 0, centre);
  testing_support::sendNativeGesture(target, type, value, centre);
  testing_support::sendNativeGesture(target, Qt::EndNativeGesture, 0, centre);
}

// The zoom event carries the change, so a scaleStep of 1.1 sends 0.1.
void pinch(QWidget *target, double scaleStep) { gestureAtCentre(target, Qt::ZoomNativeGesture, scaleStep - 1.0); }

void rotate(QWidget *target, double degreesClockwise) {
  gestureAtCentre(target, Qt::RotateNativeGesture, degreesClockwise);
}

void dragSliderTo(QWidget *widget, float value) {
  auto *slider = qobject_cast<platform::ui::Slider *>(widget);
  // On failure this ASSERT returns from the function, so nothing is dragged.
  ASSERT_NE(slider, nullptr);
  const QPoint from = slider->thumbCenter().toPoint();
  QPoint to = slider->thumbCenter(value).toPoint();
  // The ends of the range are reached by going a little past them.
  if (value >= slider->maximumValue()) to.rx() += 30;
  if (value <= slider->minimumValue()) to.rx() -= 30;
  testing_support::drag(slider, from, to, 5);
}

void click(QWidget *target, QPoint at) {
  // (-1, -1), the default, means the centre of the target.
  if (at == QPoint(-1, -1)) at = target->rect().center();
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

}  // namespace photo_test
