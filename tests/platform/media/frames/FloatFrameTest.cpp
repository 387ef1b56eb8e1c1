#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/media/FloatFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/image/VectorWidth.h"
#include "support/EncoderSteps.h"

using namespace platform::media;

namespace {

TEST(FloatFrame, RoundTripIsExactAndRowZeroIsTheBottom) {
  // Every 8-bit level in each channel, on rows that differ.
  QImage frame(256, 3, QImage::Format_RGB32);
  for (int x = 0; x < 256; ++x) {
    frame.setPixel(x, 0, qRgb(x, 0, 255 - x));
    frame.setPixel(x, 1, qRgb(0, x, 0));
    frame.setPixel(x, 2, qRgb(255 - x, x, x));
  }
  const platform::FloatImage linear = frameToLinear(frame);
  ASSERT_EQ(linear.width(), 256);
  ASSERT_EQ(linear.height(), 3);
  // The top row of the frame is the last row of the linear picture.
  EXPECT_FLOAT_EQ(linear.row(2)[4 * 255 + 0], 1.0f);
  EXPECT_FLOAT_EQ(linear.row(2)[4 * 255 + 2], 0.0f);
  EXPECT_NEAR(linear.row(2)[4 * 128 + 0], platform::srgbToLinear(128 / 255.0f), 1e-6);
  EXPECT_FLOAT_EQ(linear.row(0)[3], 1.0f);
  const QImage back = linearToFrame(linear);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(back.pixel(x, y), frame.pixel(x, y)) << x << "," << y;
}

TEST(FloatFrame, HandlerPassesUnchangedFramesOnAndConvertsChangedOnes) {
  QImage frame(8, 4, QImage::Format_RGB32);
  frame.fill(QColor(200, 100, 50));
  const VideoFrameRequest request{frame, Time(), frame.size()};
  const QImage same = linearFrameHandler([](platform::FloatImage &) { return false; })(request);
  EXPECT_EQ(same.cacheKey(), frame.cacheKey());
  const QImage dark = linearFrameHandler([](platform::FloatImage &image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width() * 4; ++x)
        if (x % 4 != 3) image.row(y)[x] = 0;
    return true;
  })(request);
  EXPECT_EQ(dark.pixel(3, 2), qRgb(0, 0, 0));
}

TEST(FrameConvert, CropFromTheBottomLeftAndTurns) {
  QImage frame(40, 20, QImage::Format_RGB32);
  frame.fill(Qt::gray);
  frame.setPixel(0, 19, qRgb(255, 0, 0));  // bottom-left corner
  const QImage corner = cropBottomLeft(frame, QRectF(0, 0, 10, 5));
  ASSERT_EQ(corner.size(), QSize(10, 5));
  EXPECT_EQ(corner.pixel(0, 4), qRgb(255, 0, 0));
  EXPECT_TRUE(cropBottomLeft(frame, QRectF(50, 50, 5, 5)).isNull());
  // A quarter turn to the right puts the bottom-left corner at the top-left.
  const QImage turned = reoriented(frame, Orientation::fromTransform(Transform{0, 1, -1, 0, 0, 0}));
  ASSERT_EQ(turned.size(), QSize(20, 40));
  EXPECT_EQ(turned.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(evenSize(QSize(161, 97)), QSize(160, 96));
  EXPECT_EQ(fitWithin(QSize(1920, 1080), QSize(960, 960)), QSize(960, 540));
}

// Rows are encoded to the bit as they always were, whatever the loop (one pixel at a time or
// several per vector step): values in and out of range, translucent and clear pixels, alphas a
// rounding step off 1, NaN and infinities, and widths that leave a last pixel or a few alone; at
// every vector width.
TEST(FloatFrame, EncodedRowsStayTheSameToTheBit) {
  std::vector<float> row;
  std::uint32_t state = 2024;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24);  // 0 .. 1
  };
  const float alphas[] = {1.0f, 1.0f, 1.0f, 0.99999994f, 1.0000001f, 0.5f, 0.0f, -1.0f, NAN, INFINITY, 1e-30f};
  for (int i = 0; i < 4000; ++i) {
    // Mostly opaque pixels, as a blurred opaque frame gives, with odd ones among them.
    const float a = (i % 7 == 3) ? alphas[size_t(i / 7) % std::size(alphas)] : 1.0f;
    for (int c = 0; c < 3; ++c) {
      float v = next() * 1.2f - 0.1f;
      if (i % 97 == 5 && c == 1) v = NAN;
      if (i % 89 == 7 && c == 2) v = -INFINITY;
      if (i % 83 == 11 && c == 0) v = INFINITY;
      row.push_back(a == 1.0f ? v : v * (a > 0.0f && a < 2.0f ? a : 1.0f));
    }
    row.push_back(a);
  }
  for (const int bits : {0, 256, 128}) {
    platform::limitVectorBits(bits);
    std::uint64_t hash = 1469598103934665603ull;
    for (const int width : {4000, 1, 2, 3, 5, 7, 8, 9, 15, 17, 31, 33}) {
      std::vector<std::uint32_t> out(size_t(width) + 1, 0x12345678u);
      encodeFrameRow(row.data() + 4 * (4000 - width), width, out.data());
      EXPECT_EQ(out[size_t(width)], 0x12345678u) << "wrote past the row's end at width " << width;
      for (const std::uint32_t p : out) {
        hash ^= p;
        hash *= 1099511628211ull;
      }
    }
    EXPECT_EQ(hash, 0x8beeacb4e5d16dull) << "vectors of " << bits << std::hex << " 0x" << hash;
  }
  platform::limitVectorBits(0);
}

// The vector loop reads the codes of runs of one alpha from the steps of that alpha: exact at
// every step for alpha 1 and alphas a rounding step or a few off it, and where alphas are mixed.
TEST(FloatFrame, EncodingIsExactAtEveryStepOfTheCode) {
  test_support::expectSameBytesAtEveryStep(&encodeFrameRow,
                                           {0x3f800000u, 0x3f7fffffu, 0x3f7ffffeu, 0x3f7ffffbu, 0x3f800001u, 0x3f800003u});
}

}  // namespace
