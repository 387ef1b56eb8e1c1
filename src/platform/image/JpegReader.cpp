#include "platform/image/JpegReader.h"
#include "platform/image/JpegErrors.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

namespace platform {

namespace {

// What the decoder fills in; held through a pointer that does not change, so that it survives a
// jump back from libjpeg intact and is destroyed normally.
struct Decoded {
  QImage image;
};

}  // namespace

bool looksLikeJpeg(const QByteArray &head) {
  return head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF;
}

QImage decodeJpeg(const QByteArray &bytes, int scaleDenominator) {
  if (!looksLikeJpeg(bytes)) return {};
  const auto decoded = std::make_unique<Decoded>();
  jpeg_decompress_struct info{};
  jpeg::ErrorManager errors{};
  info.err = errors.install();

  // Nothing with a destructor begins its life between here and the end of decoding, so a jump
  // back from libjpeg skips no clean-up but its own.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  // Four bytes a pixel in the order QImage::Format_RGB32 keeps them in memory, the fourth 0xFF.
  info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned int>(scaleDenominator == 2 || scaleDenominator == 4 || scaleDenominator == 8
                                                   ? scaleDenominator
                                                   : 1);
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  decoded->image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
  if (decoded->image.isNull()) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded->image.scanLine(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return std::move(decoded->image);
}

}  // namespace platform
