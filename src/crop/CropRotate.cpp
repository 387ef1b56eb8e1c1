#include "crop/CropRotate.h"

#include "platform/dispatch/Dispatch.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The angle as 0, 90, 180 or 270 degrees clockwise.
int quarterTurns(int angle) {
  const int rounded = static_cast<int>(std::lround(angle / 90.0)) * 90;
  return ((rounded % 360) + 360) % 360;
}

}  // namespace

bool hasAlpha(const platform::Image &image) { return image.pixels().hasAlphaChannel(); }

platform::Image croppedImageWithFrame(const platform::Image &image, const QRectF &frame, int angle,
                                      bool circularClip) {
  if (image.isNull()) {
    return {};
  }
  const QImage upright = image.uprightPixels();
  const int width = upright.width();
  const int height = upright.height();
  const int turn = quarterTurns(angle);
  const bool sideways = turn == 90 || turn == 270;
  const int turnedWidth = sideways ? height : width;
  const int turnedHeight = sideways ? width : height;

  const double s = image.scale();
  const QRect wanted(static_cast<int>(std::lround(frame.x() * s)), static_cast<int>(std::lround(frame.y() * s)),
                     static_cast<int>(std::lround(frame.width() * s)),
                     static_cast<int>(std::lround(frame.height() * s)));
  const QRect f = wanted.intersected(QRect(0, 0, turnedWidth, turnedHeight));
  if (f.isEmpty()) {
    return {};
  }

  // The same rectangle in the upright picture, so that only the cropped part is turned.
  QRect source;
  switch (turn) {
    case 90:
      source = QRect(f.y(), height - f.x() - f.width(), f.height(), f.width());
      break;
    case 180:
      source = QRect(width - f.x() - f.width(), height - f.y() - f.height(), f.width(), f.height());
      break;
    case 270:
      source = QRect(width - f.y() - f.height(), f.x(), f.height(), f.width());
      break;
    default:
      source = f;
      break;
  }
  QImage piece = upright.copy(source);
  if (turn != 0) {
    // Quarter turns of an image are exact pixel moves.
    piece = piece.transformed(QTransform().rotate(turn));
  }

  if (circularClip) {
    QImage clipped(piece.size(), QImage::Format_ARGB32_Premultiplied);
    clipped.fill(Qt::transparent);
    QPainter painter(&clipped);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(0, 0, piece.width(), piece.height()));
    painter.setClipPath(ellipse);
    painter.drawImage(0, 0, piece);
    painter.end();
    piece = clipped;
  }
  return platform::Image(piece, platform::ImageOrientation::Up, 1.0);
}

namespace {

// A mirrored copy; 32-bit pictures are mirrored row by row in parallel, which a 12-megapixel
// photo needs to stay quick under a click.
QImage mirroredPixels(const QImage &source, bool horizontally) {
  if (source.depth() != 32) {
    return source.mirrored(horizontally, !horizontally);
  }
  QImage result(source.size(), source.format());
  if (result.isNull()) {
    return {};
  }
  result.setDevicePixelRatio(source.devicePixelRatio());
  const int width = source.width();
  const int height = source.height();
  platform::dispatch::parallelFor(
      0, height,
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          if (horizontally) {
            const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(y));
            auto *out = reinterpret_cast<quint32 *>(result.scanLine(y));
            std::reverse_copy(in, in + width, out);
          } else {
            std::memcpy(result.scanLine(y), source.constScanLine(height - 1 - y), size_t(width) * 4);
          }
        }
      },
      64);
  return result;
}

}  // namespace

platform::Image horizontalFlipImage(const platform::Image &image) {
  return platform::Image(mirroredPixels(image.uprightPixels(), true), platform::ImageOrientation::Up, image.scale());
}

platform::Image verticalFlipImage(const platform::Image &image) {
  return platform::Image(mirroredPixels(image.uprightPixels(), false), platform::ImageOrientation::Up, image.scale());
}
