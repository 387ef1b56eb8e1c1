/*
 * Tests the float picture kernels by checking outputs against values worked out by hand. Most
 * inputs come from numbered(), whose pixels carry their own coordinates, so a shifted, clamped or
 * cropped pixel reads as the position it came from. Each test builds its input and calls a single
 * kernel, and no test depends on another. Most comparisons are exact; only the gradient values and
 * the blur's spread and total use a tolerance.
 */
#include "platform/image/Kernels.h"
#include "platform/image/VariableBlur.h"
#include "support/Orientations.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using platform::FloatImage;
using platform::ImageOrientation;

// Pixel (x, y) holds (x, y, x * y, 1), so any misplaced pixel shows.
FloatImage numbered(int w, int h) {
  FloatImage f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float *p = f.row(y) + 4 * x;
      p[0] = float(x);
      p[1] = float(y);
      p[2] = float(x * y);
      p[3] = 1.0f;
    }
  return f;
}

// Each pixel takes four floats, so pixel x starts at offset 4 * x in its row.
const float *px(const FloatImage &f, int x, int y) { return f.row(y) + 4 * x; }

TEST(ClampedExtent, RepeatsTheBorderBeyondThePicture) {
  const FloatImage src = numbered(5, 4);
  // Output pixel (x, y) reads source (x - 2, y - 3), clamped to the 5 x 4 picture. For example,
  // output x = 0 reads source x 0, and output x = 9 reads source x 7, which is held at 4.
  const FloatImage out = platform::clampedExtent(src, QRect(-2, -3, 10, 9));
  ASSERT_EQ(out.width(), 10);
  ASSERT_EQ(out.height(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(px(out, x, y)[0], float(std::clamp(x - 2, 0, 4)));
      EXPECT_EQ(px(out, x, y)[1], float(std::clamp(y - 3, 0, 3)));
    }
}

TEST(Crop, KeepsTheOverlapOnly) {
  const FloatImage src = numbered(6, 5);
  // Of the asked x range 4..13, only columns 4 and 5 exist, and rows 1 and 2 fall inside, so the
  // result is 2 x 2. Its pixel (1, 1) is source (5, 2).
  const FloatImage out = platform::crop(src, QRect(4, 1, 10, 2));
  ASSERT_EQ(out.width(), 2);
  ASSERT_EQ(out.height(), 2);
  EXPECT_EQ(px(out, 0, 0)[0], 4.0f);
  EXPECT_EQ(px(out, 1, 1)[1], 2.0f);
  EXPECT_TRUE(platform::crop(src, QRect(10, 10, 3, 3)).isNull());
}

class Orientations : public ::testing::TestWithParam<ImageOrientation> {};

// Turning a float picture must agree with turning the 8-bit one on the way in.
TEST_P(Orientations, AgreeWithTheConversionFromStoredPixels) {
  QImage q(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) q.setPixel(x, y, qRgb(x * 50, y * 100, 10));
  const FloatImage viaConversion = platform::toLinear(platform::Image(q, GetParam()));
  const FloatImage viaKernel = platform::oriented(platform::toLinear(platform::Image(q)), GetParam());
  ASSERT_EQ(viaKernel.width(), viaConversion.width());
  ASSERT_EQ(viaKernel.height(), viaConversion.height());
  // 16 bytes per pixel, four floats, so the two paths must agree bit for bit, with no tolerance.
  EXPECT_EQ(std::memcmp(viaKernel.data(), viaConversion.data(), size_t(viaKernel.width()) * viaKernel.height() * 16), 0);
}

INSTANTIATE_TEST_SUITE_P(AllEight, Orientations, ::testing::ValuesIn(testing_support::kAllOrientations));

TEST(Gradients, LinearAndRadialAtPixelCentres) {
  platform::LinearGradient linear;
  linear.point0 = QPointF(0, 0);
  linear.point1 = QPointF(10, 0);
  linear.color0 = {0, 0, 0, 0};
  linear.color1 = {1, 1, 1, 1};
  // Pixel i is sampled at its centre, x = -2 + i + 0.5. Pixel 2 gives 0.5, which is 0.05 of the
  // way from point0 to point1 at 10.
  const FloatImage l = linear.render(QRect(-2, 0, 14, 1));
  EXPECT_EQ(px(l, 0, 0)[0], 0.0f);             // before point0
  EXPECT_NEAR(px(l, 2, 0)[0], 0.05f, 1e-6);    // x = 0.5
  EXPECT_NEAR(px(l, 9, 0)[3], 0.75f, 1e-6);    // x = 7.5
  EXPECT_EQ(px(l, 13, 0)[0], 1.0f);            // beyond point1

  linear.point1 = linear.point0;  // coincident points: colour0 everywhere
  const FloatImage d = linear.render(QRect(0, 0, 3, 3));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.data()[4 * i + 3], 0.0f);

  platform::RadialGradient radial;
  radial.center = QPointF(5, 5);
  radial.radius0 = 2;
  radial.radius1 = 4;
  radial.color0 = {0, 0, 0, 0};
  radial.color1 = {0, 1, 0, 1};
  const FloatImage r = radial.render(QRect(0, 0, 10, 10));
  // Pixel (8, 5) has its centre at (8.5, 5.5), about 3.54 from the centre. That is 1.54 past
  // radius0 over a band 2 wide, about 0.77. Pixel (0, 0) lies about 6.4 away, beyond radius1.
  EXPECT_EQ(px(r, 5, 5)[1], 0.0f);                         // distance 0.71
  EXPECT_NEAR(px(r, 8, 5)[1], (std::hypot(3.5, 0.5) - 2) / 2, 1e-5);
  EXPECT_EQ(px(r, 0, 0)[1], 1.0f);
  radial.radius0 = radial.radius1 = 0;  // no ring: everything beyond
  EXPECT_EQ(px(radial.render(QRect(5, 5, 1, 1)), 0, 0)[1], 1.0f);
}

TEST(Addition, SumsPixelByPixelOverTheOverlap) {
  FloatImage a = numbered(3, 2);
  const FloatImage b = numbered(2, 3);
  platform::addInto(a, b);
  // Overlap is 2 x 2: 1 + 1 in x and in alpha.
  EXPECT_EQ(px(a, 1, 1)[0], 2.0f);
  EXPECT_EQ(px(a, 1, 1)[3], 2.0f);
  EXPECT_EQ(px(a, 2, 1)[0], 2.0f);  // outside b: unchanged
  EXPECT_EQ(px(a, 2, 1)[3], 1.0f);
}

TEST(VariableBlur, ZeroMaskRowsAndZeroRadiusKeepEveryBit) {
  FloatImage src = numbered(40, 30);
  // Sine values make every row differ from its neighbours, so any blur changes the rows it
  // touches.
  for (int i = 0; i < 40 * 30 * 4; ++i) src.data()[i] = std::sin(float(i)) * 0.5f + 0.5f;
  FloatImage mask(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      float *m = mask.row(y) + 4 * x;
      m[0] = m[2] = 0;
      m[1] = m[3] = (y >= 10 && y < 14) ? 0.0f : 1.0f;
    }
  const FloatImage out = platform::maskedVariableBlur(src, mask, 8.0f, platform::bounds(src));
  for (int y = 0; y < 30; ++y) {
    // Only rows 10..13, where channels 1 and 3 of the mask are zero, must stay byte for byte the
    // same.
    const bool same = std::memcmp(out.row(y), src.row(y), 40 * 16) == 0;
    EXPECT_EQ(same, y >= 10 && y < 14) << y;
  }
  const FloatImage none = platform::maskedVariableBlur(src, mask, 0.0f, platform::bounds(src));
  EXPECT_EQ(std::memcmp(none.data(), src.data(), 40 * 30 * 16), 0);
}

TEST(VariableBlur, NanMaskCountsAsSharpAndARectBeyondThePictureIsClamped) {
  const FloatImage src = numbered(20, 20);
  const auto nanMask = [](int, int, int count, float *v) {
    std::fill(v, v + count, std::numeric_limits<float>::quiet_NaN());
  };
  const FloatImage out = platform::maskedVariableBlur(src, nanMask, 5.0f, QRect(-3, 0, 26, 20));
  ASSERT_EQ(out.width(), 26);
  EXPECT_EQ(px(out, 0, 4)[0], 0.0f);
  // Output x 10 is source x 7. An exact 7 shows that nothing was blurred under the NaN mask.
  EXPECT_EQ(px(out, 10, 4)[0], 7.0f);
  // Output x 25 is source x 22, held at the last column, 19.
  EXPECT_EQ(px(out, 25, 4)[0], 19.0f);
}

// A single bright pixel spreads as a Gaussian of the requested sigma.
TEST(VariableBlur, ImpulseSpreadsWithTheRequestedSigma) {
  for (float sigma : {0.5f, 1.2f, 2.5f, 4.0f, 7.0f, 10.0f}) {
    FloatImage src(81, 81);
    src.fill(0, 0, 0, 1);
    src.row(40)[4 * 40] = 1.0f;
    const auto full = [](int, int, int count, float *v) { std::fill(v, v + count, 1.0f); };
    const FloatImage out = platform::maskedVariableBlur(src, full, sigma, platform::bounds(src));
    double sum = 0, second = 0;
    for (int y = 0; y < 81; ++y)
      for (int x = 0; x < 81; ++x) {
        const double v = px(out, x, y)[0];
        sum += v;
        second += v * (x - 40) * (x - 40);
      }
    EXPECT_NEAR(sum, 1.0, 1e-3) << sigma;
    // The root of the second moment in x around column 40 is the measured sigma. The total of 1
    // shows the spread neither gains nor loses brightness.
    EXPECT_NEAR(std::sqrt(second / sum), sigma, 0.08 * sigma) << sigma;
  }
}

}  // namespace
