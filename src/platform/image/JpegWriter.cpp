#include "platform/image/JpegWriter.h"
#include "platform/image/ColorProfile.h"
#include "platform/image/JpegErrors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace platform {

namespace {

// The encoder's output: a buffer of ours that doubles when full. Its owner frees it on every
// way out, also after a jump back from libjpeg (libjpeg's own memory destination frees and
// replaces its buffer as it grows without telling the caller, so after a failure the caller
// cannot know which buffer is current).
struct Output {
  jpeg_destination_mgr base{};
  unsigned char *data = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  ~Output() { std::free(data); }
};

void startOutput(j_compress_ptr info) {
  auto *out = reinterpret_cast<Output *>(info->dest);
  out->base.next_output_byte = out->data;
  out->base.free_in_buffer = out->capacity;
}

boolean growOutput(j_compress_ptr info) {
  auto *out = reinterpret_cast<Output *>(info->dest);
  const std::size_t grown = out->capacity * 2;
  auto *data = static_cast<unsigned char *>(std::realloc(out->data, grown));
  if (!data) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  }
  out->data = data;
  out->base.next_output_byte = data + out->capacity;
  out->base.free_in_buffer = grown - out->capacity;
  out->capacity = grown;
  return TRUE;
}

void endOutput(j_compress_ptr info) {
  auto *out = reinterpret_cast<Output *>(info->dest);
  out->used = out->capacity - out->base.free_in_buffer;
}

}  // namespace

int jpegMaximumSide() { return int(JPEG_MAX_DIMENSION); }

bool jpegCanHold(QSize pixels) { return pixels.width() <= jpegMaximumSide() && pixels.height() <= jpegMaximumSide(); }

QByteArray encodeJpeg(const QImage &image, int quality, const QByteArray &colorProfile) {
  if (image.isNull()) return {};
  // The segments are numbered in one byte.
  const qsizetype profileSegments =
      (colorProfile.size() + kJpegProfileBytesPerSegment - 1) / kJpegProfileBytesPerSegment;
  if (profileSegments > 255) return {};
  // 32-bit pixels go to libjpeg-turbo as they are (the fourth byte ignored); anything else is
  // converted to them first.
  const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                         ? image
                         : image.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return {};

  // About what a photo takes at the highest quality; it grows when needed.
  const auto out = std::make_unique<Output>();
  out->capacity = std::size_t(rgb.width()) * std::size_t(rgb.height()) * 2 + 65536;
  out->data = static_cast<unsigned char *>(std::malloc(out->capacity));
  if (!out->data) return {};
  out->base.init_destination = startOutput;
  out->base.empty_output_buffer = growOutput;
  out->base.term_destination = endOutput;

  jpeg_compress_struct info{};
  jpeg::ErrorManager errors{};
  info.err = errors.install();

  // Nothing with a destructor begins its life between here and the end of encoding, so a jump
  // back from libjpeg skips no clean-up but its own.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return {};
  }
  jpeg_create_compress(&info);
  info.dest = &out->base;
  info.image_width = JDIMENSION(rgb.width());
  info.image_height = JDIMENSION(rgb.height());
  info.input_components = 4;
  info.in_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  jpeg_set_defaults(&info);
  // The accurate integer transform: the fast one gains little with libjpeg-turbo's vector code
  // and, at the highest qualities, smears fine colour detail (a red and blue checker comes out
  // off by more than half the range after a few saves).
  info.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&info, std::clamp(quality, 0, 100), TRUE);
  if (quality >= 90) {
    for (int c = 0; c < info.num_components; ++c) {
      info.comp_info[c].h_samp_factor = 1;
      info.comp_info[c].v_samp_factor = 1;
    }
  }
  // Standard Huffman tables: one pass over the picture instead of two, for a file a few percent
  // larger.
  info.optimize_coding = FALSE;
  jpeg_start_compress(&info, TRUE);
  for (qsizetype i = 0; i < profileSegments; ++i) {
    const auto &mark = kJpegProfileMark;
    const qsizetype from = i * kJpegProfileBytesPerSegment;
    const qsizetype length = std::min<qsizetype>(kJpegProfileBytesPerSegment, colorProfile.size() - from);
    jpeg_write_m_header(&info, JPEG_APP0 + 2, static_cast<unsigned int>(sizeof mark + 2 + length));
    for (unsigned char byte : mark) jpeg_write_m_byte(&info, byte);
    jpeg_write_m_byte(&info, int(i + 1));
    jpeg_write_m_byte(&info, int(profileSegments));
    const auto *bytes = reinterpret_cast<const unsigned char *>(colorProfile.constData()) + from;
    for (qsizetype k = 0; k < length; ++k) jpeg_write_m_byte(&info, bytes[k]);
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return QByteArray(reinterpret_cast<const char *>(out->data), qsizetype(out->used));
}

}  // namespace platform
