#pragma once

#include <QByteArray>
#include <QImage>

namespace platform {

// Whether the bytes start like a JPEG file.
bool looksLikeJpeg(const QByteArray &head);

// Decodes a JPEG held in memory straight into 32-bit pixels (QImage::Format_RGB32) with
// libjpeg-turbo, as stored (no EXIF orientation applied). scaleDenominator 1, 2, 4 or 8 decodes
// at that fraction of the size, far faster than decoding in full and scaling down. Gives a null
// image for data it cannot decode this way (broken data, CMYK pictures): the caller falls back to
// a general reader.
QImage decodeJpeg(const QByteArray &bytes, int scaleDenominator = 1);

}  // namespace platform
