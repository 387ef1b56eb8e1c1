#include "platform/image/JpegReader.h"
#include "platform/image/JpegWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

// Four colour quadrants, so that a decode in the wrong byte order or at the wrong place shows.
QImage quadrants(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, y < height / 2 ? (x < width / 2 ? qRgb(220, 30, 30) : qRgb(30, 200, 40))
                                          : (x < width / 2 ? qRgb(20, 40, 210) : qRgb(240, 230, 20)));
  return image;
}

int worstDifference(const QImage &a, const QImage &b, QPoint at) {
  const QRgb p = a.pixel(at), q = b.pixel(at);
  return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
}

}  // namespace

TEST(JpegReader, DecodesAtFullAndReducedScaleInThePicturesOwnColours) {
  const QImage original = quadrants(320, 240);
  const QByteArray jpeg = platform::encodeJpeg(original, 95);
  for (const int denominator : {1, 2, 4, 8}) {
    SCOPED_TRACE(denominator);
    const QImage decoded = platform::decodeJpeg(jpeg, denominator);
    ASSERT_EQ(decoded.size(), QSize(320 / denominator, 240 / denominator));
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    const QImage expected = original.scaled(decoded.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const QPoint at : {QPoint(decoded.width() / 4, decoded.height() / 4),
                            QPoint(3 * decoded.width() / 4, decoded.height() / 4),
                            QPoint(decoded.width() / 4, 3 * decoded.height() / 4),
                            QPoint(3 * decoded.width() / 4, 3 * decoded.height() / 4)}) {
      EXPECT_LE(worstDifference(decoded, expected, at), 6) << at.x() << "," << at.y();
      EXPECT_EQ(qAlpha(decoded.pixel(at)), 255);
    }
  }
  EXPECT_EQ(platform::decodeJpeg(jpeg, 3).size(), QSize(320, 240)) << "an unsupported scale decodes in full";
}

TEST(JpegReader, BrokenAndCutDataGiveNoPicture) {
  const QByteArray jpeg = platform::encodeJpeg(quadrants(64, 48), 90);
  EXPECT_TRUE(platform::decodeJpeg(QByteArray()).isNull());
  EXPECT_TRUE(platform::decodeJpeg(QByteArray("not a picture")).isNull());
  EXPECT_TRUE(platform::decodeJpeg(jpeg.left(20)).isNull()) << "cut inside the header";
  QByteArray garbled = jpeg;
  for (qsizetype i = 2; i < 200 && i < garbled.size(); ++i) garbled[i] = char(0xFF);
  EXPECT_TRUE(platform::decodeJpeg(garbled).isNull());
}

// The header is read once per decoding: what it declares reaches the caller before any pixel is
// decoded, the caller may decline, and a size above the program's limit is never decoded.
TEST(JpegReader, TheHeaderDecidesBeforeAnythingIsDecoded) {
  QByteArray jpeg = platform::encodeJpeg(quadrants(64, 48), 90);
  std::vector<QSize> asked;
  const auto half = [&](const platform::JpegHeader &header) {
    asked.push_back(header.size);
    return 2;
  };
  platform::JpegHeader header;
  EXPECT_EQ(platform::decodeJpeg(jpeg, half, &header).size(), QSize(32, 24));
  EXPECT_EQ(asked, std::vector<QSize>{QSize(64, 48)});
  EXPECT_EQ(header.size, QSize(64, 48));
  EXPECT_TRUE(platform::decodeJpeg(jpeg, [](const platform::JpegHeader &) { return 0; }).isNull()) << "declined";

  // Baseline frame header: FF C0, length, precision, height, width.
  const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
  ASSERT_GT(sof, 0);
  const int width = 65000, height = int(platform::Image::maxPixelCount() / width) + 1;
  jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xff);
  jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xff);
  asked.clear();
  EXPECT_TRUE(platform::decodeJpeg(jpeg, half, &header).isNull());
  EXPECT_EQ(header.size, QSize(width, height));
  EXPECT_TRUE(platform::decodeJpeg(jpeg).isNull()) << "refused at any scale";
}

namespace {

// A TIFF block as an EXIF segment carries it, written in either byte order.
class TiffBlock {
 public:
  explicit TiffBlock(bool little) : little_(little) {}
  TiffBlock &u8(int value) {
    bytes_.append(char(value));
    return *this;
  }
  TiffBlock &u16(unsigned value) {
    return little_ ? u8(value & 0xff).u8(value >> 8 & 0xff) : u8(value >> 8 & 0xff).u8(value & 0xff);
  }
  TiffBlock &u32(quint32 value) {
    return little_ ? u16(value & 0xffff).u16(value >> 16) : u16(value >> 16).u16(value & 0xffff);
  }
  // Byte order mark, 42 and the offset of the first directory.
  TiffBlock &header(quint32 directory = 8) {
    bytes_.append(little_ ? "II" : "MM");
    return u16(42).u32(directory);
  }
  // One directory entry whose value (up to four bytes) is held in the entry itself.
  TiffBlock &entry(unsigned tag, unsigned type, quint32 count, unsigned value) {
    u16(tag).u16(type).u32(count);
    return type == 3 ? u16(value).u16(0) : u32(value);
  }
  QByteArray bytes() const { return bytes_; }

 private:
  bool little_;
  QByteArray bytes_;
};

QByteArray app1(const QByteArray &payload) {
  QByteArray segment("\xff\xe1", 2);
  const int length = int(payload.size()) + 2;
  segment.append(char(length >> 8)).append(char(length & 0xff));
  return segment + payload;
}

QByteArray exif(const QByteArray &tiff) { return app1(QByteArray("Exif\0\0", 6) + tiff); }

// A small JPEG with the given segments right after its start mark.
QByteArray jpegWithSegments(const QByteArray &segments) {
  static const QByteArray plain = platform::encodeJpeg(quadrants(16, 16), 90);
  return plain.left(2) + segments + plain.mid(2);
}

// The orientation the header of a JPEG with these segments declares; nullopt when it cannot be
// read at all.
std::optional<platform::ImageOrientation> declaredOrientation(const QByteArray &segments) {
  std::optional<platform::ImageOrientation> declared;
  platform::decodeJpeg(jpegWithSegments(segments), [&](const platform::JpegHeader &header) {
    declared = header.orientation;
    return 0;
  });
  return declared;
}

// The orientation an EXIF segment's data gives, read from a heap block of exactly its size, so
// that a memory checker sees any reading past its end.
platform::ImageOrientation orientationOf(const QByteArray &segment) {
  const QByteArray data = segment.mid(4);  // past the marker and its length
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[std::size_t(std::max<qsizetype>(data.size(), 1))]);
  std::copy(data.begin(), data.end(), exact.get());
  return platform::exifOrientation(exact.get(), std::size_t(data.size()));
}

}  // namespace

// EXIF blocks come from outside: whatever offsets, counts and lengths they hold, the reader stays
// inside the segment, and a block it cannot make sense of leaves the picture upright.
TEST(JpegReader, ExifOrientationIsReadSafelyFromAnyBlock) {
  using O = platform::ImageOrientation;
  struct Case {
    const char *what;
    QByteArray segment;
    O expected;
  };
  const auto orientationOnly = [](bool little, unsigned value) {
    return exif(TiffBlock(little).header().u16(1).entry(0x0112, 3, 1, value).u32(0).bytes());
  };
  const Case cases[] = {
      {"little-endian, turned right", orientationOnly(true, 6), O::Right},
      {"big-endian, turned right", orientationOnly(false, 6), O::Right},
      {"big-endian, turned left", orientationOnly(false, 8), O::Left},
      {"little-endian, mirrored", orientationOnly(true, 2), O::UpMirrored},
      {"little-endian, upside down", orientationOnly(true, 3), O::Down},
      {"value 0", orientationOnly(true, 0), O::Up},
      {"value 9", orientationOnly(false, 9), O::Up},
      {"value 0xFFFF", orientationOnly(true, 0xFFFF), O::Up},
      {"after other tags",
       exif(TiffBlock(false).header().u16(3).entry(0x010F, 2, 4, 0).entry(0x0110, 2, 4, 0).entry(0x0112, 3, 1, 5).u32(0).bytes()),
       O::LeftMirrored},
      {"the tag as a LONG", exif(TiffBlock(true).header().u16(1).entry(0x0112, 4, 1, 6).u32(0).bytes()), O::Up},
      {"directory past the end", exif(TiffBlock(true).header(4000).u16(1).entry(0x0112, 3, 1, 6).bytes()), O::Up},
      {"directory offset at the top of the range",
       exif(TiffBlock(false).header(0xFFFFFFFF).u16(1).entry(0x0112, 3, 1, 6).bytes()), O::Up},
      {"directory offset just short of the end",
       exif(TiffBlock(true).header(0xFFFFFFFE).u16(1).entry(0x0112, 3, 1, 6).bytes()), O::Up},
      {"directory in the last two bytes, 65535 entries", exif(TiffBlock(true).header().u16(0xFFFF).bytes()), O::Up},
      {"directory in the last byte", exif(TiffBlock(true).header(8).u8(1).bytes()), O::Up},
      {"65535 entries, one of them there", exif(TiffBlock(true).header().u16(0xFFFF).entry(0x0112, 3, 1, 6).bytes()),
       O::Right},
      {"entry cut short", exif(TiffBlock(true).header().u16(1).u16(0x0112).u16(3).u32(1).u8(6).bytes()), O::Up},
      {"no entries", exif(TiffBlock(false).header().u16(0).u32(0).bytes()), O::Up},
      {"directory pointing at the header",
       exif(TiffBlock(true).header(0).u16(1).entry(0x0112, 3, 1, 6).u32(0).bytes()), O::Up},
      {"not 42", exif(QByteArray("II\x2b\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 22)), O::Up},
      {"no byte order", exif(QByteArray("XX\0\x2a\0\0\0\x08", 8)), O::Up},
      {"TIFF header cut short", exif(QByteArray("MM\0\x2a\0\0", 6)), O::Up},
      {"only the mark", exif(QByteArray()), O::Up},
      {"a mark without its second zero", app1(QByteArray("Exif\0", 5)), O::Up},
      {"an empty segment", app1(QByteArray()), O::Up},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(int(orientationOf(c.segment)), int(c.expected));
    // The same block in a file: the header is still read, with the same orientation.
    const std::optional<O> declared = declaredOrientation(c.segment);
    ASSERT_TRUE(declared.has_value());
    EXPECT_EQ(int(*declared), int(c.expected));
  }
  // Which segment is read: the first that holds EXIF, past XMP and the like.
  EXPECT_EQ(declaredOrientation(app1(QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 33)) + orientationOnly(true, 8)),
            O::Left);
  EXPECT_EQ(declaredOrientation(orientationOnly(true, 6) + orientationOnly(true, 8)), O::Right);
}

// Blocks changed at random, and a file cut inside its EXIF segment: nothing is read outside the
// data (a memory checker sees it when the test runs under one), and the picture stays readable or
// is refused as broken.
TEST(JpegReader, ExifBlocksChangedAtRandomNeverLeadOutsideTheSegment) {
  const QByteArray valid =
      exif(TiffBlock(true).header().u16(2).entry(0x010F, 2, 4, 0).entry(0x0112, 3, 1, 6).u32(0).bytes());
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    QByteArray segment = valid;
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // Past the marker, its length and the "Exif" mark, which the reader needs to look further.
      const qsizetype at = 10 + qsizetype(random() % quint32(segment.size() - 10));
      segment[at] = char(random() % 4 == 0 ? 0xFF : random() & 0xFF);
    }
    // Now and then the block is cut (its declared length says so).
    if (random() % 4 == 0) {
      segment.truncate(10 + qsizetype(random() % quint32(segment.size() - 10)));
      segment[2] = char((segment.size() - 2) >> 8), segment[3] = char((segment.size() - 2) & 0xff);
    }
    EXPECT_LE(int(orientationOf(segment)), int(platform::ImageOrientation::RightMirrored)) << "round " << round;
    if (round % 10 == 0) {
      ASSERT_TRUE(declaredOrientation(segment).has_value()) << "round " << round;
    }
  }
  // A file that ends inside its EXIF segment.
  const QByteArray whole = jpegWithSegments(valid);
  for (qsizetype end = 4; end < 2 + valid.size(); ++end) {
    SCOPED_TRACE(end);
    EXPECT_TRUE(platform::decodeJpeg(whole.left(end)).isNull());
  }
}
