#pragma once
// Colour profiles and picture files holding them, made at test time.

#include "platform/image/JpegWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>

#include <vector>

namespace profile_files {

inline QByteArray displayP3() { return QColorSpace(QColorSpace::DisplayP3).iccProfile(); }
inline QByteArray adobeRgb() { return QColorSpace(QColorSpace::AdobeRgb).iccProfile(); }

inline void setBigEndian32(QByteArray &bytes, qsizetype at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
}

// Display P3 grown to size bytes: the header says so and the tags stay where they were, so the
// profile stays sound, only longer than one JPEG segment can hold.
inline QByteArray longProfile(qsizetype size) {
  QByteArray profile = displayP3();
  profile.append(QByteArray(size - profile.size(), '\x5a'));
  setBigEndian32(profile, 0, quint32(size));
  return profile;
}

// The profile with four header bytes replaced.
inline QByteArray withSignature(QByteArray profile, qsizetype at, const char (&signature)[5]) {
  profile.replace(at, 4, QByteArray(signature, 4));
  return profile;
}

// The first tag's data placed past the end of the profile.
inline QByteArray withTagOutside(QByteArray profile) {
  setBigEndian32(profile, 128 + 4 + 4, quint32(profile.size()));
  return profile;
}

inline QByteArray plainJpeg(const QImage &pixels) { return platform::encodeJpeg(pixels, 95); }

// The payload of an APP2 segment holding part `number` of `count` of a profile.
inline QByteArray iccPayload(int number, int count, const QByteArray &part) {
  QByteArray payload("ICC_PROFILE", 12);  // with its closing zero
  payload.append(char(number));
  payload.append(char(count));
  return payload + part;
}

// A JPEG with the given APP2 payloads placed right after its start, in the order given.
inline QByteArray withApp2(const QByteArray &jpeg, const std::vector<QByteArray> &payloads) {
  QByteArray segments;
  for (const QByteArray &payload : payloads) {
    const int length = int(payload.size()) + 2;
    segments.append("\xff\xe2", 2);
    segments.append(char(length >> 8));
    segments.append(char(length & 0xff));
    segments.append(payload);
  }
  return jpeg.left(2) + segments + jpeg.mid(2);
}

// The profile split into APP2 payloads of at most `part` bytes, numbered in order.
inline std::vector<QByteArray> iccPayloads(const QByteArray &profile, qsizetype part) {
  std::vector<QByteArray> payloads;
  const int count = int((profile.size() + part - 1) / part);
  for (int i = 0; i < count; ++i) payloads.push_back(iccPayload(i + 1, count, profile.mid(i * part, part)));
  return payloads;
}

// The APP2 segments of a JPEG file, as their lengths say; the scan is not entered.
inline std::vector<QByteArray> app2Payloads(const QByteArray &jpeg) {
  std::vector<QByteArray> payloads;
  qsizetype at = 2;
  while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
    const uchar marker = uchar(jpeg[at + 1]);
    const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
    if (marker == 0xE2) payloads.push_back(jpeg.mid(at + 4, length - 2));
    if (marker == 0xDA) break;  // start of scan
    at += 2 + length;
  }
  return payloads;
}

// A JPEG with an EXIF block holding only the orientation tag (1 to 8) placed right after its start.
inline QByteArray withExifOrientation(const QByteArray &jpeg, int orientation) {
  // Little-endian TIFF header, one directory with one entry: tag 0x0112, SHORT, count 1.
  QByteArray tiff("II\x2a\0\x08\0\0\0", 8);
  tiff.append(QByteArray("\x01\0\x12\x01\x03\0\x01\0\0\0", 10));
  tiff.append(char(orientation));
  tiff.append(QByteArray(7, '\0'));  // the rest of the value, and no next directory
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  const int length = int(payload.size()) + 2;
  QByteArray segment("\xff\xe1", 2);
  segment.append(char(length >> 8));
  segment.append(char(length & 0xff));
  return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// A picture written by Qt's writer with a colour space (and so the writer's own profile block).
inline QByteArray writtenByQt(const QImage &pixels, const char *format, const QColorSpace &space) {
  QImage tagged = pixels;
  tagged.setColorSpace(space);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(95);
  return writer.write(tagged) ? bytes : QByteArray();
}

}  // namespace profile_files
