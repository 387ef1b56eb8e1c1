/*
 * Implements the stateless helpers declared beside it: colour and picture transforms built on
 * QPainter and platform::Image, temporary-file creation, duration text and an oval picture. The
 * two tinted overloads share screenScale and tintedPixels, so both run the same SourceIn paint.
 * editorImage chains fixedOrientation into flattenedImage, so flattening always sees upright
 * pixels. writeTemporaryFile and linkTemporaryFile both go through makeTemporaryFile, which
 * handles the naming, the refusal of path parts and the retry on taken names, while each caller
 * supplies only how the file is created.
 */
#include "shell/Common.h"

#include "platform/image/Image.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QFile>

#include <cerrno>
#include <functional>
#include <cmath>

#include <unistd.h>

QColor withAlphaKeepingClear(const QColor &color, double alpha) {
  if (!color.isValid()) return color;
  QColor result = color.toRgb();
  // The test reads the input's alpha, so a colour whose alphaF is 0 gets 0 whatever alpha asks.
  // Any other colour gets alpha clamped: 1.4 becomes 1.0 and -0.2 becomes 0.
  result.setAlphaF(color.alphaF() == 0 ? 0.0f : float(std::clamp(alpha, 0.0, 1.0)));
  return result;
}

namespace {

double screenScale() {
  // Falls back to 1 when no application object exists yet or the reported ratio is not positive,
  // so sizes scaled by it are never zero or negative.
  const double scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  return scale > 0 ? scale : 1.0;
}

QImage tintedPixels(const QImage &source, QSize pixelSize, const QColor &color) {
  // The transparent fill keeps uncovered pixels clear. The source is drawn scaled into the target
  // size, and the SourceIn fill then keeps each pixel's alpha while replacing its colour.
  QImage out(pixelSize, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), pixelSize), source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(out.rect(), color);
  painter.end();
  return out;
}

}  // namespace

platform::Image tinted(const platform::Image &image, const QColor &color, bool useScreenScale) {
  Q_ASSERT_X(!image.isNull(), "tinted", "the picture has no pixels");
  const double scale = useScreenScale ? screenScale() : 1.0;
  const QSizeF points = image.size();
  // Each side is rounded and kept at least 1 pixel: a 10.3 x 0.2 point picture at scale 2 becomes
  // 21 x 1 pixels.
  const QSize pixels(std::max(1, int(std::lround(points.width() * scale))),
                     std::max(1, int(std::lround(points.height() * scale))));
  return platform::Image(tintedPixels(image.uprightPixels(), pixels, color), platform::ImageOrientation::Up, scale);
}

QImage tinted(const QImage &image, const QColor &color) {
  QImage out = tintedPixels(image, image.size(), color);
  // tintedPixels returns an image with ratio 1, so the source's ratio is copied back to keep its
  // size in points.
  out.setDevicePixelRatio(image.devicePixelRatio());
  return out;
}

void setScale(QWidget *view, double factor) { platform::ui::setViewScale(view, factor); }

void animateToIdentity(QWidget *view, double duration) {
  platform::ui::animateScale(view, 1.0, duration, {}, platform::ui::AnimationCurve::EaseInOut, 0);
}

platform::Image squareCropped(const platform::Image &image) {
  Q_ASSERT_X(!image.isNull(), "squareCropped", "the picture has no pixels");
  const int w = image.pixelSize().width();
  const int h = image.pixelSize().height();
  // Works on stored pixels, not upright ones: for 400 x 300 the square starts at x 50 and has side
  // 300.
  const QRect square = w > h ? QRect((w - h) / 2, 0, h, h) : QRect(0, (h - w) / 2, w, w);
  return platform::Image(image.pixels().copy(square), image.orientation(), image.scale(), image.colorProfile());
}

platform::Image fixedOrientation(const platform::Image &image) {
  Q_ASSERT_X(!image.isNull(), "fixedOrientation", "the picture has no pixels");
  if (image.orientation() == platform::ImageOrientation::Up) return image;
  return platform::Image(image.uprightPixels(), platform::ImageOrientation::Up, image.scale(), image.colorProfile());
}

const QColor kFlattenBackground(255, 255, 255);

platform::Image flattenedImage(const platform::Image &image) {
  const QImage &pixels = image.pixels();
  // A picture without an alpha channel has nothing to flatten and comes back unchanged.
  if (pixels.isNull() || !pixels.hasAlphaChannel()) return image;
  // Other formats are converted to ARGB32 so isOpaque and the painter see one layout. A failed
  // conversion gives a null image and the picture is returned as it is.
  const QImage argb = pixels.format() == QImage::Format_ARGB32 || pixels.format() == QImage::Format_ARGB32_Premultiplied
                          ? pixels
                          : pixels.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull()) return image;
  QImage flat;
  if (platform::isOpaque(argb)) {
    if (pixels.depth() > 32) return image;  // deep colour without transparency stays deep
    // An opaque picture only drops its alpha channel; nothing is painted.
    flat = argb.convertToFormat(QImage::Format_RGB32);
  } else {
    // Transparent pixels are painted over the white background. A null image here falls through to
    // the unchanged return below.
    flat = QImage(pixels.size(), QImage::Format_RGB32);
    if (!flat.isNull()) {
      flat.fill(kFlattenBackground);
      QPainter painter(&flat);
      painter.drawImage(QPoint(0, 0), argb);
    }
  }
  if (flat.isNull()) return image;
  // Keeps the source's size in points.
  flat.setDevicePixelRatio(pixels.devicePixelRatio());
  return platform::Image(flat, image.orientation(), image.scale(), image.colorProfile());
}

platform::Image editorImage(const platform::Image &image) { return flattenedImage(fixedOrientation(image)); }

namespace {

// Tries the names of a new temporary file "<prefix_>yyyyMMddHHmmss[_n].<extension>" in turn.
// make creates the file at a path and gives 0, or the errno of its failure with its reason; a
// name already taken (EEXIST) moves on to the next one.
std::optional<QUrl> makeTemporaryFile(const QString &prefix, const QString &extension,
                                      const std::function<int(const QString &, QString *)> &make,
                                      QString *reason) {
  QString why;
  QString &failure = reason ? *reason : why;
  // The name is made here; parts that could lead out of the temporary folder are refused.
  for (const QString &part : {prefix, extension}) {
    if (part.contains(QLatin1Char('/')) || part.contains(QLatin1String(".."))) {
      failure = QStringLiteral("the file name is not allowed");
      return std::nullopt;
    }
  }
  // Time to the second, so two files made in one second share a stem and are told apart by the _n
  // suffix.
  const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
  // Prefix "shot" gives a stem of "shot_" followed by the date; an empty prefix gives the date
  // alone.
  const QString stem = QStringLiteral("%1%2%3").arg(prefix, prefix.isEmpty() ? QString() : QStringLiteral("_"), date);
  const QDir folder(platform::temporaryDirectory());
  // The file is created new, never through a link or over an existing entry; a name already
  // taken (a second write in the same second) gets a number.
  for (int n = 1; n <= 1000; ++n) {
    const QString name = n == 1 ? QStringLiteral("%1.%2").arg(stem, extension)
                                : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(extension);
    const QString path = folder.filePath(name);
    // make writes into failure directly, so its reason reaches the caller's pointer when one was
    // given.
    const int error = make(path, &failure);
    if (error == 0) return QUrl::fromLocalFile(path);
    // Any error other than a taken name is returned at once, without trying further names.
    if (error != EEXIST) return std::nullopt;
  }
  failure = QStringLiteral("every name for the file is taken");
  return std::nullopt;
}

}  // namespace

std::optional<QUrl> writeTemporaryFile(const QString &prefix, const QString &extension, const QByteArray &bytes,
                                       QString *reason) {
  return makeTemporaryFile(
      prefix, extension,
      [&bytes](const QString &path, QString *why) { return platform::files::writeNewFile(path, bytes, why); }, reason);
}

std::optional<QUrl> linkTemporaryFile(const QString &prefix, const QString &extension, const QString &source) {
  return makeTemporaryFile(
      prefix, extension,
      [&source](const QString &path, QString *) {
        // link gives errno on failure, so an existing name reports EEXIST and moves on to the next
        // number. No reason text is set here.
        return ::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) == 0 ? 0 : errno;
      },
      nullptr);
}

QString formatDuration(float seconds) {
  // Halves round away from zero; a value that is not a number counts as nothing.
  const long long s = std::isfinite(seconds) ? std::llround(double(seconds)) : 0;
  const long long m = s / 60;
  if (m < 60) return QString::asprintf("%02lld:%02lld", m, s % 60);
  // 3725 seconds gives m 62, so this prints "01:02:05".
  return QString::asprintf("%02lld:%02lld:%02lld", m / 60, m % 60, s % 60);
}

platform::Image circleImage(const QColor &fill, const QColor &stroke, double width, double height, double lineWidth) {
  const double scale = screenScale();
  // One extra point on each side; width 20 at scale 2 makes a picture 44 pixels wide.
  const QSizeF points(width + 2, height + 2);
  QImage out(QSize(int(std::ceil(points.width() * scale)), int(std::ceil(points.height() * scale))),
             QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(scale, scale);
  const double inset = lineWidth / 2;
  // The path is inset by half the line width because the stroke is centred on it: width 20 with
  // lineWidth 4 draws a 16-point path whose stroke spans the full 20.
  const QRectF oval = QRectF(1, 1, width, height).adjusted(inset, inset, -inset, -inset);
  painter.setPen(Qt::NoPen);
  // The oval is filled first without a pen, then stroked without a brush, so the stroke lies over
  // the fill's edge.
  painter.setBrush(fill);
  painter.drawEllipse(oval);
  QPen pen(stroke, lineWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(oval);
  painter.end();
  return platform::Image(out, platform::ImageOrientation::Up, scale);
}
