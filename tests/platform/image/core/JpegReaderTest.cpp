#include "platform/image/JpegReader.h"
#include "platform/image/JpegWriter.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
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
