#pragma once
// Writes small HEIC files for the picture tests.

#include <QFile>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>

namespace image_test {

// Whether this libheif can write HEIC at all; tests that need a file skip without it.
inline bool canWriteHeic() { return heif_have_encoder_for_format(heif_compression_HEVC); }

// Encodes picture (its colours; alpha is dropped) as HEIC at path, at the given lossy quality or
// the encoder's default when quality is below 0. False when anything on the way fails.
inline bool writeHeic(const QString &path, const QImage &picture, int quality = -1) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull()) return false;
  heif_context *context = heif_context_alloc();
  heif_encoder *encoder = nullptr;
  heif_image *image = nullptr;
  bool written = false;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    if (quality >= 0) heif_encoder_set_lossy_quality(encoder, quality);
    const int w = rgb.width(), h = rgb.height();
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t *p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y) std::memcpy(p + y * stride, rgb.constScanLine(y), std::size_t(w) * 3);
    written = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
              heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return written;
}

}  // namespace image_test
