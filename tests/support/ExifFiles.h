#pragma once
// PNG and WebP files holding an EXIF orientation, made at test time.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace exif_files {

// A TIFF block (little-endian) whose first directory holds only the orientation tag, 1 to 8.
inline QByteArray orientationBlock(int orientation) {
  QByteArray tiff("II\x2a\0\x08\0\0\0", 8);
  tiff.append(QByteArray("\x01\0\x12\x01\x03\0\x01\0\0\0", 10));  // one entry: tag 0x0112, SHORT, count 1
  tiff.append(char(orientation));
  tiff.append(QByteArray(7, '\0'));  // the rest of the value, and no next directory
  return tiff;
}

inline QByteArray bigEndian(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(value >> (24 - 8 * i));
  return bytes;
}

inline QByteArray littleEndian(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(value >> (8 * i));
  return bytes;
}

// A PNG chunk with its check sum (CRC-32, as PNG files use it).
inline QByteArray pngChunk(const char *type, const QByteArray &data) {
  const QByteArray covered = QByteArray(type, 4) + data;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : covered) {
    crc ^= std::uint8_t(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return bigEndian(quint32(data.size())) + covered + bigEndian(~crc);
}

inline QByteArray encoded(const QImage &picture, const char *format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  return picture.save(&buffer, format, quality) ? bytes : QByteArray();
}

// The picture as PNG with an eXIf chunk holding block, right after the header chunk or, with
// afterPixels, after the pixels.
inline QByteArray pngWithExif(const QImage &picture, const QByteArray &block, bool afterPixels = false) {
  const QByteArray png = encoded(picture, "png");
  if (png.isEmpty()) return {};
  const qsizetype at = afterPixels ? png.size() - 12 : 8 + 25;  // before IEND, or after IHDR
  return png.left(at) + pngChunk("eXIf", block) + png.mid(at);
}

// The picture as lossless WebP in the extended form, with an EXIF chunk holding block after the
// pixels (where writers put it). Empty when this machine cannot write WebP.
inline QByteArray webpWithExif(const QImage &picture, const QByteArray &block) {
  const QByteArray simple = encoded(picture, "webp", 100);
  if (simple.size() < 20) return {};
  QByteArray canvas(10, '\0');
  canvas[0] = 0x08;  // holds EXIF
  const int w = picture.width() - 1, h = picture.height() - 1;
  canvas[4] = char(w & 0xFF), canvas[5] = char((w >> 8) & 0xFF), canvas[6] = char(w >> 16);
  canvas[7] = char(h & 0xFF), canvas[8] = char((h >> 8) & 0xFF), canvas[9] = char(h >> 16);
  QByteArray exif = QByteArray("EXIF", 4) + littleEndian(quint32(block.size())) + block;
  if (block.size() % 2) exif.append('\0');
  const QByteArray body = QByteArray("WEBP", 4) + QByteArray("VP8X", 4) + littleEndian(10) + canvas + simple.mid(12) + exif;
  return QByteArray("RIFF", 4) + littleEndian(quint32(body.size())) + body;
}

}  // namespace exif_files
