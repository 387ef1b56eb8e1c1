#include "platform/image/Image.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace platform {

Image::Image(QImage pixels, ImageOrientation orientation, double scale)
    : pixels_(std::move(pixels)), orientation_(orientation), scale_(scale > 0 ? scale : 1.0) {}

bool orientationSwapsSides(ImageOrientation orientation) {
  switch (orientation) {
    case ImageOrientation::Left:
    case ImageOrientation::Right:
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
      return true;
    default:
      return false;
  }
}

QSizeF Image::size() const {
  QSizeF s = pixels_.size();
  if (orientationSwapsSides(orientation_)) s.transpose();
  return s / scale_;
}

QImage applyOrientation(const QImage &pixels, ImageOrientation orientation) {
  switch (orientation) {
    case ImageOrientation::Up:
      return pixels;
    case ImageOrientation::Down:
      return pixels.transformed(QTransform().rotate(180));
    case ImageOrientation::Left:
      return pixels.transformed(QTransform().rotate(-90));
    case ImageOrientation::Right:
      return pixels.transformed(QTransform().rotate(90));
    case ImageOrientation::UpMirrored:
      return pixels.mirrored(true, false);
    case ImageOrientation::DownMirrored:
      return pixels.mirrored(false, true);
    case ImageOrientation::LeftMirrored:
      return pixels.mirrored(true, false).transformed(QTransform().rotate(-90));
    case ImageOrientation::RightMirrored:
      return pixels.mirrored(true, false).transformed(QTransform().rotate(90));
  }
  return pixels;
}

QImage Image::uprightPixels() const { return applyOrientation(pixels_, orientation_); }

namespace {

ImageOrientation fromTransformation(QImageIOHandler::Transformations t) {
  using T = QImageIOHandler;
  switch (int(t)) {
    case T::TransformationNone: return ImageOrientation::Up;
    case T::TransformationMirror: return ImageOrientation::UpMirrored;
    case T::TransformationFlip: return ImageOrientation::DownMirrored;
    case T::TransformationRotate180: return ImageOrientation::Down;
    case T::TransformationRotate90: return ImageOrientation::Right;
    case T::TransformationMirrorAndRotate90: return ImageOrientation::RightMirrored;
    case T::TransformationFlipAndRotate90: return ImageOrientation::LeftMirrored;
    case T::TransformationRotate270: return ImageOrientation::Left;
  }
  return ImageOrientation::Up;
}

QByteArray encode(const QImage &image, const char *format, int quality) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

}  // namespace

Image Image::fromFile(const QString &path, QString *error) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  QImage pixels = reader.read();
  if (pixels.isNull()) {
    if (error) *error = reader.errorString();
    return {};
  }
  return Image(std::move(pixels), fromTransformation(reader.transformation()));
}

QByteArray Image::jpegData(double quality) const {
  QImage upright = uprightPixels();
  // JPEG has no alpha: flatten onto white would change colours of opaque pictures, so only
  // convert the pixel format; transparent areas come out as their stored colour.
  if (upright.hasAlphaChannel()) upright = upright.convertToFormat(QImage::Format_RGB32);
  return encode(upright, "jpeg", std::clamp(int(std::lround(quality * 100.0)), 0, 100));
}

QByteArray Image::pngData() const { return encode(uprightPixels(), "png", -1); }

}  // namespace platform
