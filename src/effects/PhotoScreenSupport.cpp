#include "effects/PhotoScreenSupport.h"

#include "shell/CenteredScrollView.h"
#include "shell/DataManager.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"

#include <QApplication>
#include <QKeySequence>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace photo_screen {

platform::Image backgroundImage(const platform::Image &image) {
  return DataManager::resizeImage(image, int(DataManager::ImageSizeType::large), 1.0, false);
}

CenteredScrollView *makeScrollView(QWidget *parent, platform::ui::ImageView *imageView, bool interactive) {
  auto *scrollView = new CenteredScrollView(parent);
  scrollView->setObjectName("scrollView");
  imageView->setParent(scrollView);
  imageView->show();
  scrollView->panGestureRecognizer()->setMaximumNumberOfTouches(1);
  scrollView->setUserInteractionEnabled(interactive);
  return scrollView;
}

void layoutImage(CenteredScrollView *scrollView, platform::ui::ImageView *imageView, const QSizeF &imageSize) {
  platform::ui::setFrame(imageView, QRectF(QPointF(0, 0), imageSize));
  scrollView->setContentSize(imageSize);
  scrollView->setMaxMinZoomScalesForCurrentBounds(platform::ui::frame(scrollView).size());
  // Centred now, not at the next layout pass: a picture of another aspect (a crop's result) is
  // never drawn for a frame at the old place.
  scrollView->layoutIfNeeded();
}

void setToolNavigationItems(platform::ui::NavigationItem *item, const QString &title, std::function<void()> cancel,
                            std::function<void()> done) {
  using platform::ui::BarButtonItem;
  item->setTitle(title);
  auto *cancelItem =
      BarButtonItem::withTitle(platform::localizedString("Cancel"), BarButtonItem::Style::Plain, std::move(cancel));
  cancelItem->setShortcut(QKeySequence(Qt::Key_Escape));
  auto *doneItem =
      BarButtonItem::withTitle(platform::localizedString("Done"), BarButtonItem::Style::Done, std::move(done));
  doneItem->setShortcut(QKeySequence(Qt::Key_Return));
  item->setLeftBarButtonItem(cancelItem);
  item->setRightBarButtonItem(doneItem);
}

QSize uprightPixelSize(const platform::Image &image) {
  const QSize stored = image.pixelSize();
  return platform::orientationSwapsSides(image.orientation()) ? stored.transposed() : stored;
}

QSize displayPixelSize(const QSize &pixelSize, const QSizeF &area, double devicePixelRatio) {
  if (pixelSize.isEmpty()) return {};
  if (area.isEmpty()) return pixelSize;
  const double fit = std::min(area.width() * devicePixelRatio / pixelSize.width(),
                              area.height() * devicePixelRatio / pixelSize.height());
  if (fit >= 1.0) return pixelSize;
  return QSize(std::max(1, int(std::lround(pixelSize.width() * fit))),
               std::max(1, int(std::lround(pixelSize.height() * fit))));
}

platform::FloatImage linearCopy(const platform::Image &image, const QSize &size) {
  if (image.isNull() || size.isEmpty()) return {};
  QImage upright = image.uprightPixels();
  if (upright.size() != size) upright = upright.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return platform::toLinear(platform::Image(upright));
}

void renderOnceSettled(QObject *owner, QTimer *&timer, const std::function<void()> &render) {
  if (!timer) {
    timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(150);
    QObject::connect(timer, &QTimer::timeout, owner, render);
  }
  timer->start();
}

void showRenderFailure(platform::ui::ViewController *screen) {
  screen->present(platform::ui::makeOkAlert(platform::localizedString("Oops!"),
                                            platform::localizedString("The photo could not be rendered: there is "
                                                                      "not enough memory. Close other programs and "
                                                                      "try again.")),
                  true);
}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

int previewShortSide() {
  // The background picture's shorter side is 1000 points at one pixel a point. A photo fitted
  // into the editor, below its bars, takes at most about four fifths of the screen's height.
  int side = 1000;
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    side = std::max(side, int(std::lround(0.8 * std::min(pixels.width(), pixels.height()))));
  }
  return side;
}

}  // namespace photo_screen
