#pragma once

#include "platform/image/Image.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

// Whether the bytes start like a JPEG file.
bool looksLikeJpeg(const QByteArray &head);

// What the header of a JPEG file declares, as libjpeg reads it.
struct JpegHeader {
  QSize size;  // as stored, before the orientation
  // From the EXIF orientation tag; Up when there is none or it cannot be read.
  ImageOrientation orientation = ImageOrientation::Up;
  // From its APP2 "ICC_PROFILE" segments, as usableColorProfile keeps it: empty when there is
  // none, when it is sRGB, or when a segment is missing, repeated or out of place, or the whole
  // is broken or too long.
  QByteArray colorProfile;
};

// The colour profile spread over the APP2 segments of a JPEG file, each given from its
// "ICC_PROFILE\0" mark on (the mark, the segment's number from 1, the number of segments, then
// its part of the profile), in the order of the file. Empty unless every segment from 1 to their
// count is there once, all agree on the count, and the whole fits in kMaxColorProfileBytes; the
// result is then checked as usableColorProfile does.
struct JpegSegment {
  const unsigned char *data;
  std::size_t size;
};
QByteArray jpegColorProfile(const std::vector<JpegSegment> &segments);

// The orientation an EXIF block gives: the data of an APP1 segment, from its "Exif\0\0" mark on
// (a TIFF header and its first directory). Up when it has none or it cannot be read; nothing
// outside data[0, size) is read, whatever the block's offsets and counts say.
ImageOrientation exifOrientation(const unsigned char *data, std::size_t size);

// Reads only the header of the JPEG file open at descriptor (from its current position, reading
// no further than the header). Nothing when it is no JPEG libjpeg can read, or a CMYK one
// (decodeJpeg does not decode those).
std::optional<JpegHeader> readJpegHeader(int descriptor);

// Decodes a JPEG held in memory straight into 32-bit pixels (QImage::Format_RGB32) with
// libjpeg-turbo, as stored (no EXIF orientation applied). Its header is read once: header (if
// given) receives what it declares (unless the picture is CMYK, which is declined at once), then
// scaleFor (if given) chooses the fraction to decode at from it: 1, 2, 4 or 8 (a reduced scale is
// far faster than decoding in full and scaling down), or 0 to decode nothing. A picture declaring more pixels than Image::maxPixelCount() is refused
// before any pixel memory is taken. Gives a null image for data it cannot decode this way (broken
// data, CMYK pictures): the caller falls back to a general reader.
QImage decodeJpeg(const QByteArray &bytes, const std::function<int(const JpegHeader &)> &scaleFor,
                  JpegHeader *header = nullptr);
// The same at a fixed fraction (1, 2, 4 or 8; anything else decodes in full).
QImage decodeJpeg(const QByteArray &bytes, int scaleDenominator = 1);

}  // namespace platform
