#include "crop/CropRotate.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

  // The turned picture seen as a walk over the upright one: a quarter turn clockwise is the
  // orientation "right", a half turn "down", three quarters "left".
  QImage source = upright;
  if (source.depth() != 32) source = source.convertToFormat(QImage::Format_ARGB32);
  const platform::ImageOrientation seen = turn == 90    ? platform::ImageOrientation::Right
                                          : turn == 180 ? platform::ImageOrientation::Down
                                          : turn == 270 ? platform::ImageOrientation::Left
                                                        : platform::ImageOrientation::Up;
  const platform::UprightWalk walk = platform::uprightWalk(source, seen);
  // From the buffer pool: the crop editor prepares one of the picture's size when it opens.
  QImage piece = platform::pooledArgb32(f.width(), f.height());
  if (piece.isNull() || source.isNull()) return {};
  piece.reinterpretAsFormat(source.format());
  const auto *from = reinterpret_cast<const std::uint32_t *>(source.constBits()) + walk.origin +
                     std::ptrdiff_t(f.x()) * walk.dx + std::ptrdiff_t(f.y()) * walk.dy;
  uchar *to = piece.bits();
  const qsizetype line = piece.bytesPerLine();
  // In tiles, on several threads: a turn reads the source across its rows, and a tile keeps the
  // lines it reads in the cache. Every pixel is moved as it is, so the result is exact.
  constexpr int kTile = 64;
  const int w = f.width(), h = f.height();
  platform::dispatch::parallelFor(0, (h + kTile - 1) / kTile, [&](int first, int last) {
    for (int y0 = first * kTile; y0 < std::min(h, last * kTile); y0 += kTile) {
      const int y1 = std::min(h, y0 + kTile);
      for (int x0 = 0; x0 < w; x0 += kTile) {
        const int x1 = std::min(w, x0 + kTile);
        for (int y = y0; y < y1; ++y) {
          auto *out = reinterpret_cast<std::uint32_t *>(to + qsizetype(y) * line);
          const std::uint32_t *in = from + std::ptrdiff_t(y) * walk.dy;
          for (int x = x0; x < x1; ++x) out[x] = in[std::ptrdiff_t(x) * walk.dx];
        }
      }
    }
  });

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
  return platform::Image(piece, platform::ImageOrientation::Up, 1.0, image.colorProfile());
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
  return platform::Image(mirroredPixels(image.uprightPixels(), true), platform::ImageOrientation::Up, image.scale(),
                         image.colorProfile());
}

platform::Image verticalFlipImage(const platform::Image &image) {
  return platform::Image(mirroredPixels(image.uprightPixels(), false), platform::ImageOrientation::Up, image.scale(),
                         image.colorProfile());
}
