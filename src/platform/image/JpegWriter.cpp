#include "platform/image/JpegWriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace platform {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void failEncoding(j_common_ptr info) {
  // libjpeg must not return from here: jump back to the encoder, which cleans up.
  std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

}  // namespace

QByteArray encodeJpeg(const QImage &image, int quality) {
  if (image.isNull()) return {};
  // 32-bit pixels go to libjpeg-turbo as they are (the fourth byte ignored); anything else is
  // converted to them first.
  const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                         ? image
                         : image.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return {};

  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = failEncoding;
  errors.base.output_message = ignoreMessage;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;

  // Nothing with a destructor is created between here and the end of encoding, so a jump back
  // from libjpeg skips no clean-up but its own.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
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
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);

  QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
  std::free(buffer);
  return bytes;
}

}  // namespace platform
