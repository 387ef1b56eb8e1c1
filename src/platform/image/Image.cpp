#include "platform/image/Image.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/ColorProfile.h"
#include "platform/image/JpegReader.h"
#include "platform/image/JpegWriter.h"
#include "platform/system/Files.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace platform {

Image::Image(QImage pixels, ImageOrientation orientation, double scale, QByteArray colorProfile)
    : pixels_(std::move(pixels)),
      orientation_(orientation),
      scale_(scale > 0 ? scale : 1.0),
      colorProfile_(std::move(colorProfile)) {}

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

bool isOpaque(const QImage &pixels) {
  if (pixels.isNull() || !pixels.hasAlphaChannel()) return true;
  const QImage argb = pixels.format() == QImage::Format_ARGB32 || pixels.format() == QImage::Format_ARGB32_Premultiplied
                          ? pixels
                          : pixels.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull()) return false;
  const uchar *bits = argb.constBits();
  const qsizetype line = argb.bytesPerLine();
  const int w = argb.width();
  std::atomic<bool> translucent{false};
  dispatch::parallelFor(
      0, argb.height(),
      [&](int y0, int y1) {
        for (int y = y0; y < y1 && !translucent.load(std::memory_order_relaxed); ++y) {
          // All pixels of the row and-ed together: the alpha byte stays 255 only if it is 255 everywhere.
          const auto *row = reinterpret_cast<const std::uint32_t *>(bits + qsizetype(y) * line);
          std::uint32_t all = 0xffffffffu;
          for (int x = 0; x < w; ++x) all &= row[x];
          if ((all >> 24) != 0xffu) translucent.store(true, std::memory_order_relaxed);
        }
      },
      64);
  return !translucent.load();
}

QImage Image::uprightPixels() const { return applyOrientation(pixels_, orientation_); }

ImageOrientation containerExifOrientation(QIODevice *device) {
  if (!device || device->isSequential() || !device->seek(0)) return ImageOrientation::Up;
  constexpr qint64 kMostExifBytes = 65536;
  const auto orientationOf = [](QByteArray block) {
    // The block is a TIFF header and its directories; some writers put JPEG's "Exif\0\0" before it.
    const QByteArray mark("Exif\0\0", 6);
    if (!block.startsWith(mark)) block.prepend(mark);
    return exifOrientation(reinterpret_cast<const unsigned char *>(block.constData()), std::size_t(block.size()));
  };
  const auto number = [](const QByteArray &bytes, int at, bool bigEndian) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) value |= quint32(uchar(bytes[at + i])) << (bigEndian ? 24 - 8 * i : 8 * i);
    return value;
  };
  ImageOrientation orientation = ImageOrientation::Up;
  const QByteArray head = device->read(12);
  if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
    // Chunks: length (big-endian), type, data, check sum. Only an eXIf chunk before the pixels
    // counts, as viewers read it.
    qint64 at = 8;
    while (device->seek(at)) {
      const QByteArray chunk = device->read(8);
      if (chunk.size() < 8) break;
      const QByteArray type = chunk.mid(4, 4);
      if (type == "IDAT" || type == "IEND") break;
      const qint64 length = number(chunk, 0, true);
      if (type == "eXIf") {
        orientation = orientationOf(device->read(std::min(length, kMostExifBytes)));
        break;
      }
      at += 12 + length;
    }
  } else if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
    // Chunks: type, length (little-endian), data padded to an even length.
    qint64 at = 12;
    while (device->seek(at)) {
      const QByteArray chunk = device->read(8);
      if (chunk.size() < 8) break;
      const qint64 length = number(chunk, 4, false);
      if (chunk.left(4) == "EXIF") {
        orientation = orientationOf(device->read(std::min(length, kMostExifBytes)));
        break;
      }
      at += 8 + length + (length & 1);
    }
  }
  device->seek(0);
  return orientation;
}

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

namespace {

QString readError(const QString &path, const QString &reason) {
  return QStringLiteral("The picture \"%1\" could not be read: %2")
      .arg(QFileInfo(path).fileName(), reason);
}

// Whether the bytes start like a HEIF container (HEIC and its relatives).
bool looksLikeHeif(const QByteArray &head) {
  return head.size() >= 12 &&
         heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()), int(head.size())) !=
             heif_filetype_no;
}

// Refuses a declared size the program could not hold and edit: decoding it would take minutes and
// more memory than the machine has before failing anyway.
bool refuseDeclaredSize(QSize size, QString *reason) {
  if (size.isEmpty() || qint64(size.width()) * size.height() <= Image::maxPixelCount()) return false;
  *reason = QStringLiteral("the picture is too large (%1 x %2 pixels; at most %3 megapixels can be edited)")
                .arg(size.width())
                .arg(size.height())
                .arg(Image::maxPixelCount() / 1000000);
  return true;
}

// The colour profile of a HEIF picture: the ICC profile it holds, or for the colour description
// phones write instead, Display P3 when it names P3's primaries with sRGB's curve (libheif gives
// the pixels in the primaries the file names).
QByteArray heifColorProfile(const heif_image_handle *handle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > size_t(kMaxColorProfileBytes)) return {};
    QByteArray profile(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) return {};
    return usableColorProfile(profile);
  }
  if (type == heif_color_profile_type_nclx) {
    heif_color_profile_nclx *nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) return {};
    const bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1 &&
                    nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1;
    heif_nclx_color_profile_free(nclx);
    if (p3) return usableColorProfile(QColorSpace(QColorSpace::DisplayP3));
  }
  return {};
}

// Reads the primary picture of a HEIF file. libheif applies the file's own rotation and
// mirroring, so the result is upright. colorProfile receives its colour profile.
QImage readHeif(const QByteArray &bytes, QString *reason, QByteArray *colorProfile) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                       &heif_context_free);
  heif_error error =
      heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr);
  if (error.code != heif_error_Ok) {
    *reason = QString::fromUtf8(error.message);
    return {};
  }
  heif_image_handle *rawHandle = nullptr;
  error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
  if (error.code != heif_error_Ok) {
    *reason = QString::fromUtf8(error.message);
    return {};
  }
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      rawHandle, &heif_image_handle_release);
  if (refuseDeclaredSize(QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())),
                         reason))
    return {};
  *colorProfile = heifColorProfile(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image *rawImage = nullptr;
  error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (error.code != heif_error_Ok) {
    *reason = QString::fromUtf8(error.message);
    return {};
  }
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t *data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!data || w <= 0 || h <= 0) {
    *reason = QStringLiteral("the file holds no picture");
    return {};
  }
  QImage result(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  if (result.isNull()) {
    *reason = QStringLiteral("the picture is too large");
    return {};
  }
  const int rowBytes = w * (alpha ? 4 : 3);
  for (int y = 0; y < h; ++y) std::memcpy(result.scanLine(y), data + std::ptrdiff_t(y) * stride, size_t(rowBytes));
  return result.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

qint64 Image::maxPixelCount() {
  // Editing holds the picture several times over (8-bit and float copies, blur buffers, the
  // encoder's copy): about 48 bytes a pixel. 2^28 pixels (16384 x 16384) is the most any
  // machine is asked for.
  static const qint64 limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 cap = qint64(1) << 28;
    if (pages <= 0 || pageSize <= 0) return cap;
    return std::clamp<qint64>(qint64(pages) * pageSize / 48, 16 * 1000 * 1000, cap);
  }();
  return limit;
}

namespace {

// The fraction (1, 2, 4 or 8) a JPEG of this size is decoded at so that its shorter side keeps at
// least minShortSide pixels; 1 reads it whole.
int previewScaleDenominator(QSize stored, int minShortSide) {
  if (minShortSide <= 0 || stored.isEmpty()) return 1;
  const int shortSide = std::min(stored.width(), stored.height());
  for (int denominator : {8, 4, 2}) {
    // libjpeg rounds a reduced side up.
    if ((shortSide + denominator - 1) / denominator >= minShortSide) return denominator;
  }
  return 1;
}

// Reads a picture file; minShortSide above 0 lets a JPEG be decoded at a reduced scale (see
// previewFromFile). wholeSize receives the stored size of the whole picture; decoding (if given)
// the reduction chosen before the pixels are decoded.
Image readPicture(const QString &path, int minShortSide, QSize *wholeSize, QString *error,
                  const std::function<void(int)> &decoding) {
  QString reason;
  // Only a regular file is read; a pipe or a device is refused without waiting on it.
  const int fd = files::openRegularFile(path, &reason);
  QFile file;
  if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    reason = file.errorString();
  } else if (fd >= 0) {
    const QByteArray head = file.peek(64);
    if (looksLikeHeif(head)) {
      QByteArray profile;
      QImage pixels = readHeif(file.readAll(), &reason, &profile);
      if (!pixels.isNull()) {
        *wholeSize = pixels.size();
        return Image(std::move(pixels), ImageOrientation::Up, 1.0, profile);
      }
    } else {
      bool refused = false;
      if (looksLikeJpeg(head)) {
        // JPEG goes straight through libjpeg-turbo into the picture's own pixel format. The size
        // its header declares is checked on that same header, before anything is decoded, and
        // the orientation comes from its EXIF block.
        JpegHeader header;
        QImage pixels = decodeJpeg(
            file.readAll(),
            [&](const JpegHeader &declared) {
              if (refuseDeclaredSize(declared.size, &reason)) {
                refused = true;
                return 0;
              }
              const int denominator = previewScaleDenominator(declared.size, minShortSide);
              if (decoding) decoding(denominator);
              return denominator;
            },
            &header);
        if (!pixels.isNull()) {
          *wholeSize = header.size;
          return Image(std::move(pixels), header.orientation, 1.0, header.colorProfile);
        }
        file.seek(0);
      }
      if (!refused) {
        // Anything else (and a JPEG libjpeg cannot read this way, such as a CMYK one) goes through
        // Qt's readers. Photos of 50 megapixels and more are normal; Qt's default limit would
        // refuse them. The declared size is checked against the program's own limit before
        // anything is decoded.
        if (QImageReader::allocationLimit() < 2048) QImageReader::setAllocationLimit(2048);
        QImageReader reader(&file);
        reader.setAutoTransform(false);
        if (!refuseDeclaredSize(reader.size(), &reason)) {
          const QByteArray format = reader.format();  // known before reading, forgotten after
          QImage pixels = reader.read();
          if (!pixels.isNull()) {
            *wholeSize = pixels.size();
            const QByteArray profile = usableColorProfile(pixels.colorSpace());
            ImageOrientation orientation = fromTransformation(reader.transformation());
            if (orientation == ImageOrientation::Up && (format == "png" || format == "webp"))
              orientation = containerExifOrientation(&file);
            return Image(std::move(pixels), orientation, 1.0, profile);
          }
          reason = reader.error() == QImageReader::UnsupportedFormatError
                       ? QStringLiteral("the file is not a picture in a known format")
                       : reader.errorString();
        }
      }
    }
  }
  if (error) *error = readError(path, reason);
  return {};
}

}  // namespace

Image Image::fromFile(const QString &path, QString *error) {
  QSize wholeSize;
  return readPicture(path, 0, &wholeSize, error, {});
}

int Image::previewReduction(const QString &path, int minShortSide) {
  QString reason;
  const int fd = files::openRegularFile(path, &reason);
  if (fd < 0) return 1;
  const std::optional<JpegHeader> header = readJpegHeader(fd);
  ::close(fd);
  if (!header) return 1;
  QString refusal;
  if (refuseDeclaredSize(header->size, &refusal)) return 1;
  return previewScaleDenominator(header->size, minShortSide);
}

Image Image::previewFromFile(const QString &path, int minShortSide, QSize *wholePixelSize, QString *error,
                             const std::function<void(int)> &decoding) {
  QSize wholeSize;
  Image image = readPicture(path, minShortSide, &wholeSize, error, decoding);
  if (wholePixelSize) *wholePixelSize = image.isNull() ? QSize() : wholeSize;
  return image;
}

bool Image::writeToFile(const QString &path, double jpegQuality, QString *error) const {
  const QString suffix = QFileInfo(path).suffix().toLower();
  const bool png = suffix == QLatin1String("png");
  QString reason;
  if (isNull()) {
    reason = QStringLiteral("there is no picture");
  } else if (!png && suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg")) {
    reason = QStringLiteral("only .png, .jpg and .jpeg files can be written");
  } else {
    const QByteArray bytes = png ? pngData() : jpegData(jpegQuality);
    // The picture goes into a new file beside the old one and replaces it only once complete: a
    // full disk or any other failure leaves the file that was there as it was.
    if (bytes.isEmpty()) {
      reason = QStringLiteral("the picture could not be encoded");
    } else if (files::replaceFile(path, bytes, &reason)) {
      return true;
    }
  }
  if (error)
    *error = QStringLiteral("The picture \"%1\" could not be written: %2").arg(QFileInfo(path).fileName(), reason);
  return false;
}

QByteArray Image::jpegData(double quality) const {
  QImage upright = uprightPixels();
  // JPEG has no alpha: flatten onto white would change colours of opaque pictures, so only
  // convert the pixel format; transparent areas come out as their stored colour.
  if (upright.hasAlphaChannel()) upright = upright.convertToFormat(QImage::Format_RGB32);
  return encodeJpeg(upright, std::clamp(int(std::lround(quality * 100.0)), 0, 100), colorProfile_);
}

QByteArray Image::pngData() const { return encode(uprightPixels(), "png", -1); }

}  // namespace platform
