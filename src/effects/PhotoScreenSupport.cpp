/*
 * Helpers shared by the photo screens: a centred scroll view holding the photo, its layout and
 * zoom range, the tool screens' Cancel and Done buttons, and the working copies a screen renders
 * from. A screen gets the upright size from uprightPixelSize, shrinks it to the shown area with
 * displayPixelSize, and passes that size to linearCopy or linearAverageCopy for a float copy in
 * linear light. linearAverageCopy weights every source pixel by how much of a destination pixel it
 * covers, using the spans built per axis. renderOnceSettled delays a render until resizing has
 * paused, and showRenderFailure, BusyCursor and previewShortSide support the renders.
 */
#include "effects/PhotoScreenSupport.h"

#include "shell/CenteredScrollView.h"
#include "shell/DataManager.h"
#include "platform/dispatch/Dispatch.h"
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
#include <vector>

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
  // The zoom range comes from the scroll view's current size, so its frame must already be set
  // before this call.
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
  // A stored 4000×3000 picture whose orientation turns it a quarter turn is 3000×4000 upright.
  return platform::orientationSwapsSides(image.orientation()) ? stored.transposed() : stored;
}

// Example: 4000×3000 pixels in an 800×600 point area at ratio 2 gives fit = min(1600/4000,
// 1200/3000) = 0.4, so 1600×1200. An empty picture gives an empty size, an empty area gives the
// full size, and a fit of 1 or more keeps the size unchanged.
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
  // The caller's size is used as it stands, aspect included; the smooth scale averages the sRGB
  // values before they are made linear.
  if (upright.size() != size) upright = upright.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return platform::toLinear(platform::Image(upright));
}

namespace {

// Where the source pixels of one destination pixel lie along one axis: from first to last
// (inclusive), the first and the last covered only partly.
struct Span {
  int first = 0, last = 0;
  float firstWeight = 1, lastWeight = 1;
  float extent = 1;
};

// Example: 5 source pixels into 2 gives step 2.5; pixel 0 covers 0 to 2.5, so first 0 (weight 1),
// last 2 (weight 0.5), extent 2.5; pixel 1 covers 2.5 to 5, so first 2 (weight 0.5), last 4
// (weight 1). The weights of one span add up to its extent. When enlarging, one source pixel
// covers a fraction, and dividing by the extent brings it back to full weight.
std::vector<Span> spans(int source, int destination) {
  std::vector<Span> out(static_cast<std::size_t>(destination));
  const double step = double(source) / destination;
  for (int d = 0; d < destination; ++d) {
    const double from = d * step;
    const double to = std::min(double(source), (d + 1) * step);
    Span &s = out[std::size_t(d)];
    s.first = std::min(source - 1, int(from));
    s.last = std::max(s.first, std::min(source - 1, int(std::ceil(to)) - 1));
    s.firstWeight = float(std::min<double>(s.first + 1, to) - from);
    s.lastWeight = s.last == s.first ? s.firstWeight : float(to - s.last);
    s.extent = float(to - from);
  }
  return out;
}

}  // namespace

platform::FloatImage linearAverageCopy(const platform::Image &image, const QSize &size) {
  if (image.isNull() || size.isEmpty()) return {};
  QImage upright = image.uprightPixels();
  if (upright.format() != QImage::Format_RGB32 && upright.format() != QImage::Format_ARGB32)
    upright = upright.convertToFormat(QImage::Format_ARGB32);
  if (upright.isNull()) return {};
  // At the same size nothing is averaged, so the pixels are only converted.
  if (upright.size() == size) return platform::toLinear(platform::Image(upright));
  const int dw = size.width(), dh = size.height();
  platform::FloatImage out(dw, dh);
  // Allocation failure leaves the float picture null, and the caller gets null too.
  if (out.isNull()) return {};
  const std::vector<Span> columns = spans(upright.width(), dw);
  const std::vector<Span> rows = spans(upright.height(), dh);
  const float *linear = platform::srgbToLinearTable();
  platform::dispatch::parallelFor(
      0, dh,
      [&](int y0, int y1) {
        // Each chunk of rows has its own row of sums, so the parallel chunks write to no shared
        // buffer.
        std::vector<float> sum(std::size_t(dw) * 4);
        for (int y = y0; y < y1; ++y) {
          // The picture's rows run top-down, the float picture's bottom-up.
          const Span &r = rows[std::size_t(dh - 1 - y)];
          std::fill(sum.begin(), sum.end(), 0.0f);
          for (int sy = r.first; sy <= r.last; ++sy) {
            const float wy = sy == r.first ? r.firstWeight : sy == r.last ? r.lastWeight : 1.0f;
            const auto *line = reinterpret_cast<const QRgb *>(upright.constScanLine(sy));
            for (int x = 0; x < dw; ++x) {
              const Span &c = columns[std::size_t(x)];
              float red = 0, green = 0, blue = 0, alpha = 0;
              for (int sx = c.first; sx <= c.last; ++sx) {
                const float wx = sx == c.first ? c.firstWeight : sx == c.last ? c.lastWeight : 1.0f;
                const QRgb p = line[sx];
                // Colour is weighted by coverage times alpha, so transparent pixels add nothing
                // and the result's colour is premultiplied by its alpha.
                const float a = wx * float(qAlpha(p)) * (1.0f / 255.0f);
                red += a * linear[qRed(p)];
                green += a * linear[qGreen(p)];
                blue += a * linear[qBlue(p)];
                alpha += a;
              }
              float *s = sum.data() + std::size_t(x) * 4;
              s[0] += wy * red;
              s[1] += wy * green;
              s[2] += wy * blue;
              s[3] += wy * alpha;
            }
          }
          float *o = out.row(y);
          for (int x = 0; x < dw; ++x) {
            // Dividing by the covered area turns the sums into averages; in the 5-into-2 example
            // each output pixel divides by 2.5 × 2.5 = 6.25.
            const float norm = 1.0f / (columns[std::size_t(x)].extent * r.extent);
            for (int k = 0; k < 4; ++k) o[x * 4 + k] = sum[std::size_t(x) * 4 + k] * norm;
          }
        }
      },
      4);
  return out;
}

// The timer and its connection are made only on the first call, so the render given then is the
// one that runs on every later timeout; each call restarts the 150 ms wait.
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

// Qt keeps override cursors on a stack, so nested BusyCursors restore the pointer in reverse
// order.
BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

int previewShortSide() {
  // The background picture's shorter side is 1000 points at one pixel a point. A photo fitted
  // into the editor, below its bars, takes at most about four fifths of the screen's height.
  int side = 1000;
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    // The screen's size is in points, so multiplying by the pixel ratio gives pixels. Example:
    // 2560×1440 at ratio 2 gives 5120×2880, and 0.8 × 2880 = 2304. At 1920×1080 and ratio 1, 864
    // stays below the floor of 1000.
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    side = std::max(side, int(std::lround(0.8 * std::min(pixels.width(), pixels.height()))));
  }
  return side;
}

}  // namespace photo_screen
