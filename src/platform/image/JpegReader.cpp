#include "platform/image/JpegReader.h"
#include "platform/image/ColorProfile.h"
#include "platform/image/JpegErrors.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <unistd.h>

namespace platform {

namespace {

// What the decoder fills in; held through a pointer that does not change, so that it survives a
// jump back from libjpeg intact and is destroyed normally.
struct Decoded {
  QImage image;
};

}  // namespace

ImageOrientation exifOrientation(const unsigned char *data, std::size_t size) {
  static const unsigned char mark[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size < sizeof mark + 8 || std::memcmp(data, mark, sizeof mark) != 0) return ImageOrientation::Up;
  const unsigned char *tiff = data + sizeof mark;
  const std::size_t length = size - sizeof mark;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return ImageOrientation::Up;
  const auto u16 = [&](std::size_t at) -> unsigned {
    return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8 : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
  };
  const auto u32 = [&](std::size_t at) -> std::size_t {
    return little ? std::size_t(u16(at)) | std::size_t(u16(at + 2)) << 16 : std::size_t(u16(at)) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return ImageOrientation::Up;
  const std::size_t directory = u32(4);
  if (directory > length - 2) return ImageOrientation::Up;
  const unsigned entries = u16(directory);
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + std::size_t(i) * 12;
    if (entry + 12 > length) break;
    // The orientation tag, one SHORT value held in the entry itself.
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3) break;
    static const ImageOrientation byValue[] = {
        ImageOrientation::Up,           ImageOrientation::UpMirrored,    ImageOrientation::Down,
        ImageOrientation::DownMirrored, ImageOrientation::LeftMirrored, ImageOrientation::Right,
        ImageOrientation::RightMirrored, ImageOrientation::Left};
    const unsigned value = u16(entry + 8);
    return value >= 1 && value <= 8 ? byValue[value - 1] : ImageOrientation::Up;
  }
  return ImageOrientation::Up;
}

QByteArray jpegColorProfile(const std::vector<JpegSegment> &segments) {
  const auto &mark = kJpegProfileMark;
  constexpr std::size_t kLead = sizeof kJpegProfileMark + 2;  // the mark, the number and the count
  std::vector<const JpegSegment *> byNumber;
  std::size_t total = 0;
  for (const JpegSegment &segment : segments) {
    if (segment.size < kLead || std::memcmp(segment.data, mark, sizeof mark) != 0) continue;
    const unsigned number = segment.data[sizeof mark];
    const unsigned count = segment.data[sizeof mark + 1];
    if (byNumber.empty()) byNumber.assign(count, nullptr);
    if (count == 0 || count != byNumber.size() || number == 0 || number > count || byNumber[number - 1]) return {};
    byNumber[number - 1] = &segment;
    total += segment.size - kLead;
    if (total > std::size_t(kMaxColorProfileBytes)) return {};
  }
  if (byNumber.empty()) return {};
  QByteArray profile;
  profile.reserve(qsizetype(total));
  for (const JpegSegment *segment : byNumber) {
    if (!segment) return {};
    profile.append(reinterpret_cast<const char *>(segment->data) + kLead, qsizetype(segment->size - kLead));
  }
  return usableColorProfile(profile);
}

namespace {

// Asks libjpeg to keep the APP1 segments, where EXIF lives, and the APP2 ones, where the colour
// profile lives; before jpeg_read_header.
void keepMetadata(jpeg_decompress_struct &info) {
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
}

// What a header read by jpeg_read_header declares.
JpegHeader headerOf(const jpeg_decompress_struct &info) {
  JpegHeader header;
  header.size = QSize(int(info.image_width), int(info.image_height));
  // The first APP1 segment that holds EXIF (others hold XMP and the like).
  bool exifSeen = false;
  std::vector<JpegSegment> app2;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 2) app2.push_back({marker->data, marker->data_length});
    if (exifSeen || marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 ||
        std::memcmp(marker->data, "Exif\0", 6) != 0)
      continue;
    header.orientation = exifOrientation(marker->data, marker->data_length);
    exifSeen = true;
  }
  header.colorProfile = jpegColorProfile(app2);
  return header;
}

bool withinLimit(QSize size) { return qint64(size.width()) * size.height() <= Image::maxPixelCount(); }

}  // namespace

bool looksLikeJpeg(const QByteArray &head) {
  return head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF;
}

namespace {

// Reads a JPEG from the source setSource gives libjpeg: its header once, then, unless scaleFor
// declines, its pixels (see decodeJpeg). header receives what the header declares, and stays
// empty when the header cannot be read or the picture is CMYK.
QImage decode(const std::function<void(jpeg_decompress_struct &)> &setSource,
              const std::function<int(const JpegHeader &)> &scaleFor, std::optional<JpegHeader> &header) {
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
  setSource(info);
  keepMetadata(info);
  jpeg_read_header(&info, TRUE);
  // CMYK pictures are not read this way: their caller reads them whole through another reader,
  // so no reduction is chosen for them.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  header = headerOf(info);
  const int denominator = scaleFor ? scaleFor(*header) : 1;
  // The size declared is checked here, on the header that is decoded, before any pixel memory.
  if (denominator == 0 || !withinLimit(header->size)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  // Four bytes a pixel in the order QImage::Format_RGB32 keeps them in memory, the fourth 0xFF.
  info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned int>(denominator == 2 || denominator == 4 || denominator == 8 ? denominator : 1);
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

}  // namespace

std::optional<JpegHeader> readJpegHeader(int descriptor) {
  const int own = ::dup(descriptor);
  if (own < 0) return std::nullopt;
  std::FILE *file = ::fdopen(own, "rb");
  if (!file) {
    ::close(own);
    return std::nullopt;
  }
  std::optional<JpegHeader> header;
  decode([file](jpeg_decompress_struct &info) { jpeg_stdio_src(&info, file); },
         [](const JpegHeader &) { return 0; }, header);
  std::fclose(file);
  return header;
}

QImage decodeJpeg(const QByteArray &bytes, const std::function<int(const JpegHeader &)> &scaleFor, JpegHeader *header) {
  if (!looksLikeJpeg(bytes)) return {};
  std::optional<JpegHeader> declared;
  QImage image = decode(
      [&bytes](jpeg_decompress_struct &info) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
      },
      scaleFor, declared);
  if (header && declared) *header = *declared;
  return image;
}

QImage decodeJpeg(const QByteArray &bytes, int scaleDenominator) {
  const int denominator = scaleDenominator == 2 || scaleDenominator == 4 || scaleDenominator == 8 ? scaleDenominator : 1;
  return decodeJpeg(bytes, [denominator](const JpegHeader &) { return denominator; });
}

}  // namespace platform
