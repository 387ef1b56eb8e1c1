#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/media/FloatFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/image/VectorWidth.h"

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
  for (const int bits : {0, 128}) {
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

// The vector loop reads the codes of runs of one alpha from the steps of that alpha, found
// beforehand: it must give the one-pixel loop's bytes right at every step (the last value below
// it, the first at or past it) and between, for alpha 1 and alphas a rounding step or a few off
// it, and for runs whose alphas differ from pixel to pixel.
TEST(FloatFrame, EncodingIsExactAtEveryStepOfTheCode) {
  auto bitsOf = [](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  auto floatOf = [](std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  // The red code of the one-pixel loop for a grey pixel of this value and alpha.
  auto plainCode = [](float v, float alpha) {
    platform::limitVectorBits(128);
    const float pixel[4] = {v, v, v, alpha};
    std::uint32_t out = 0;
    encodeFrameRow(pixel, 1, &out);
    platform::limitVectorBits(0);
    return int((out >> 16) & 0xff);
  };
  auto encodeBoth = [](const std::vector<float> &row, std::vector<std::uint32_t> &wide, std::vector<std::uint32_t> &plain) {
    const int width = int(row.size() / 4);
    wide.assign(size_t(width), 0);
    plain.assign(size_t(width), 0);
    encodeFrameRow(row.data(), width, wide.data());
    platform::limitVectorBits(128);
    encodeFrameRow(row.data(), width, plain.data());
    platform::limitVectorBits(0);
  };
  std::vector<std::uint32_t> wide, plain;
  for (const std::uint32_t alphaBits : {0x3f800000u, 0x3f7fffffu, 0x3f7ffffeu, 0x3f7ffffbu, 0x3f800001u, 0x3f800003u}) {
    const float alpha = floatOf(alphaBits);
    std::vector<float> row;
    int steps = 0;
    for (int k = 1; k < 256; ++k) {
      // The smallest value whose code is k or more, by bisection on the bit patterns.
      std::uint32_t below = 0, atLeast = bitsOf(1.0f);
      if (plainCode(1.0f, alpha) < k) break;
      while (atLeast - below > 1) {
        const std::uint32_t mid = below + (atLeast - below) / 2;
        (plainCode(floatOf(mid), alpha) >= k ? atLeast : below) = mid;
      }
      ++steps;
      // Eight pixels of this alpha around the step: two bit patterns below it, the step, one past.
      for (int p = 0; p < 8; ++p) {
        for (int c = 0; c < 3; ++c) row.push_back(floatOf(atLeast - 2 + std::uint32_t((p + c) % 4)));
        row.push_back(alpha);
      }
    }
    EXPECT_EQ(steps, 255) << "alpha " << alpha;
    encodeBoth(row, wide, plain);
    for (size_t x = 0; x < wide.size(); ++x)
      ASSERT_EQ(wide[x], plain[x]) << "alpha " << alpha << ", values " << row[4 * x] << " " << row[4 * x + 1] << " "
                                   << row[4 * x + 2];
  }
  // Random values 0 .. 1 and a little past, with runs of one alpha and runs of several.
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  const float alphas[] = {1.0f, 0.99999994f, 0.99999988f, 1.00000012f, 0.9999997f, 0.5f};
  std::vector<float> row;
  for (int x = 0; x < 20000; ++x) {
    for (int c = 0; c < 3; ++c) row.push_back(floatOf(next() % (bitsOf(1.0f) + 64)));
    row.push_back(x % 16 < 8 ? alphas[size_t(x / 16) % std::size(alphas)] : alphas[next() % std::size(alphas)]);
  }
  encodeBoth(row, wide, plain);
  for (size_t x = 0; x < wide.size(); ++x)
    ASSERT_EQ(wide[x], plain[x]) << "pixel " << x << ", alpha " << row[4 * x + 3];
}

}  // namespace
