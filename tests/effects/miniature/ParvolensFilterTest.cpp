#include "effects/ParvolensFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/FloatFrame.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using platform::FloatImage;
using platform::Image;

std::vector<float> maskColumn(const ParvolensParameters &p, QSizeF size, int x) {
  const ParvolensMask mask = ParvolensFilter::mask(p, size);
  std::vector<float> column(size_t(size.height()));
  for (int y = 0; y < int(size.height()); ++y) mask.values(y, x, 1, &column[size_t(y)]);
  return column;
}

// A picture with detail everywhere, so that any blur shows.
Image checker(int w, int h) {
  QImage q(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) q.setPixel(x, y, ((x / 3 + y / 3) % 2) ? qRgb(230, 200, 40) : qRgb(20, 60, 90));
  return Image(q);
}

bool samePixels(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

TEST(ParvolensFilter, StartsWithTheDefaults) {
  ParvolensFilter filter;
  EXPECT_EQ(filter.type(), ParvolensType::rectangular);
  EXPECT_EQ(filter.blurRadius(), ParvolensFilter::DEFAULT_BLUR);
  EXPECT_EQ(filter.width(), ParvolensFilter::DEFAULT_WIDTH);
  EXPECT_EQ(filter.angle(), ParvolensFilter::DEFAULT_ANGLE);
  EXPECT_EQ(filter.center(), QPointF(0.5, 0.5));
  EXPECT_EQ(ParvolensFilter::DEFAULT_BLUR, 6.0f);
  EXPECT_EQ(ParvolensFilter::DEFAULT_WIDTH, 0.5f);
  EXPECT_EQ(ParvolensFilter::blurSigma(filter.parameters(), QSizeF(4000, 3000)), 18.0f);
}

TEST(ParvolensType, RawValues) {
  EXPECT_EQ(parvolensTypeFromRawValue(0), ParvolensType::rectangular);
  EXPECT_EQ(parvolensTypeFromRawValue(1), ParvolensType::angular);
  EXPECT_FALSE(parvolensTypeFromRawValue(2).has_value());
  EXPECT_FALSE(parvolensTypeFromRawValue(-1).has_value());
}

TEST(ParvolensMask, DefaultBandRowByRow) {
  const std::vector<float> column = maskColumn(ParvolensParameters{}, QSizeF(300, 1000), 17);
  for (int r = 0; r < 1000; ++r)
    ASSERT_NEAR(column[size_t(r)], std::min(std::fabs(499.5f - float(r)) / 250.0f, 1.0f), 1e-5) << r;
  // The preview carries the same mask in its alpha (its rows run top-down).
  ParvolensFilter filter;
  const QImage preview = filter.generateGradientImage(QSizeF(300, 1000)).pixels();
  ASSERT_EQ(preview.size(), QSize(300, 1000));
  for (int r = 0; r < 1000; r += 37) {
    const QRgb px = preview.pixel(150, 999 - r);
    EXPECT_NEAR(qAlpha(px), 255.0 * std::min(std::fabs(499.5 - r) / 250.0, 1.0), 0.51) << r;
    EXPECT_EQ(qGreen(px), 255);
    EXPECT_EQ(qRed(px), 0);
  }
}

TEST(ParvolensMask, CentreHighPutsTheBandNearTheTop) {
  ParvolensParameters p;
  p.center = QPointF(0.5, 0.9);
  const std::vector<float> column = maskColumn(p, QSizeF(200, 1000), 100);
  const auto sharpest = std::min_element(column.begin(), column.end()) - column.begin();
  EXPECT_NEAR(double(sharpest), 900.0, 1.0);
  // In the picture (top-down rows) that is near the top.
  ParvolensFilter filter;
  filter.setCenter(p.center);
  const QImage preview = filter.generateGradientImage(QSizeF(200, 1000)).pixels();
  EXPECT_LT(qAlpha(preview.pixel(100, 100)), 3);
  EXPECT_EQ(qAlpha(preview.pixel(100, 900)), 255);
}

TEST(ParvolensMask, FullWidthRampEndsAtTheEdges) {
  ParvolensParameters p;
  p.width = 1.0f;
  const std::vector<float> column = maskColumn(p, QSizeF(10, 1000), 5);
  EXPECT_NEAR(column.front(), 499.5f / 500.0f, 1e-5);
  EXPECT_NEAR(column.back(), 499.5f / 500.0f, 1e-5);
}

TEST(ParvolensMask, RadialRadiiFor1000By1000) {
  const ParvolensMask mask = ParvolensFilter::radialMask(ParvolensParameters{}, QSizeF(1000, 1000));
  ASSERT_FALSE(mask.isLinear());
  EXPECT_NEAR(mask.radialGradient().radius0, 70.7107, 1e-3);
  EXPECT_NEAR(mask.radialGradient().radius1, 282.843, 1e-3);
  EXPECT_EQ(mask.radialGradient().center, QPointF(500, 500));
  float v[3];
  mask.values(499, 499, 1, v);           // the centre pixel
  mask.values(500, 500 + 176, 1, v + 1);  // about half-way between the radii
  mask.values(500, 999, 1, v + 2);        // beyond radius 1
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_NEAR(v[1], (176.5 - 70.7107) / (282.843 - 70.7107), 1e-3);
  EXPECT_EQ(v[2], 1.0f);
}

TEST(ParvolensMask, MaskTransformTurnsAboutTheCentreThenMovesToTheFocus) {
  ParvolensParameters p;
  p.angle = float(M_PI / 2);
  p.center = QPointF(0.25, 0.75);
  const QTransform t = ParvolensFilter::maskTransform(p, QSizeF(400, 200));
  const QPointF centre = t.map(QPointF(200, 100));
  EXPECT_NEAR(centre.x(), 100, 1e-9);
  EXPECT_NEAR(centre.y(), 150, 1e-9);
  const QPointF right = t.map(QPointF(210, 100));  // counter-clockwise: right turns to up
  EXPECT_NEAR(right.x(), 100, 1e-5);  // the angle is single precision
  EXPECT_NEAR(right.y(), 160, 1e-5);
}

// Width 0 is mended: no division by zero; the whole picture is blurred.
TEST(ParvolensMask, ZeroWidthBlursEverything) {
  for (ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
    ParvolensParameters p;
    p.type = type;
    p.width = 0.0f;
    const std::vector<float> column = maskColumn(p, QSizeF(100, 100), 50);
    for (float v : column) {
      ASSERT_FALSE(std::isnan(v));
      ASSERT_GE(v, 1.0f);
    }
  }
}

struct AngleCase {
  ParvolensType type;
  bool changes;
};
class AngleEffect : public ::testing::TestWithParam<AngleCase> {};

TEST_P(AngleEffect, MovesTheBandOnlyInRectangularMode) {
  const Image picture = checker(120, 90);
  ParvolensFilter filter;
  filter.setType(GetParam().type);
  filter.setBlurRadius(30);
  const QImage flat = filter.filterImage(picture).pixels();
  filter.setAngle(0.7f);
  const QImage turned = filter.filterImage(picture).pixels();
  EXPECT_EQ(!samePixels(flat, turned), GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(Types, AngleEffect,
                         ::testing::Values(AngleCase{ParvolensType::rectangular, true},
                                           AngleCase{ParvolensType::angular, false}));

TEST(ParvolensFilter, BlurRadiusZeroLeavesThePictureAlone) {
  const Image picture = checker(64, 48);
  const FloatImage linear = platform::toLinear(picture);
  ParvolensFilter filter;
  filter.setBlurRadius(0);
  const FloatImage out = filter.apply(linear);
  ASSERT_EQ(out.width(), 64);
  EXPECT_EQ(std::memcmp(out.data(), linear.data(), 64 * 48 * 16), 0);
  EXPECT_TRUE(samePixels(filter.filterImage(picture).pixels(), picture.pixels()));
}

TEST(ParvolensFilter, SharpRegionIsBitIdentical) {
  const FloatImage linear = platform::toLinear(checker(200, 200));
  ParvolensParameters p;
  p.type = ParvolensType::angular;
  p.blurRadius = 40;
  const FloatImage out = ParvolensFilter::apply(p, linear);
  const ParvolensMask mask = ParvolensFilter::mask(p, QSizeF(200, 200));
  int sharp = 0, blurred = 0;
  for (int y = 0; y < 200; ++y) {
    std::vector<float> m(200);
    mask.values(y, 0, 200, m.data());
    for (int x = 0; x < 200; ++x) {
      const bool same = std::memcmp(out.row(y) + 4 * x, linear.row(y) + 4 * x, 16) == 0;
      if (m[size_t(x)] == 0.0f) {
        ASSERT_TRUE(same) << x << "," << y;
        ++sharp;
      } else if (m[size_t(x)] > 0.5f && !same) {
        ++blurred;
      }
    }
  }
  EXPECT_GT(sharp, 500);  // the disc inside radius 0 (about 14 pixels)
  EXPECT_GT(blurred, 10000);
}

TEST(ParvolensFilter, UniformPictureStaysUniformToTheEdges) {
  QImage q(90, 70, QImage::Format_RGB32);
  q.fill(qRgb(200, 120, 30));
  for (ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
    ParvolensFilter filter;
    filter.setType(type);
    filter.setBlurRadius(100);
    filter.setCenter(QPointF(0.1, 0.2));
    const QImage out = filter.filterImage(Image(q)).pixels();
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixel(x, y), q.pixel(x, y)) << x << "," << y;
  }
}

// Blurring averages light, not sRGB numbers: one white column in four, fully blurred, is a grey
// of a quarter of the light, which is 137 in sRGB (not 64).
TEST(ParvolensFilter, BlurAveragesLight) {
  QImage q(200, 160, QImage::Format_RGB32);
  for (int y = 0; y < q.height(); ++y)
    for (int x = 0; x < q.width(); ++x) q.setPixel(x, y, x % 4 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  ParvolensFilter filter;
  filter.setWidth(0);  // everything blurred
  filter.setBlurRadius(60);
  const QImage out = filter.filterImage(Image(q)).pixels();
  for (int y = 0; y < out.height(); y += 7)
    for (int x = 20; x < 180; x += 3) ASSERT_NEAR(qRed(out.pixel(x, y)), 137, 2) << x << "," << y;
}

TEST(ParvolensFilter, FilterImageGivesAnUprightPictureOfScaleOne) {
  const Image sideways(checker(40, 30).pixels(), platform::ImageOrientation::Right, 2.0);
  ParvolensFilter filter;
  const Image out = filter.filterImage(sideways);
  EXPECT_EQ(out.pixelSize(), QSize(30, 40));
  EXPECT_EQ(out.orientation(), platform::ImageOrientation::Up);
  EXPECT_EQ(out.scale(), 1.0);
  EXPECT_EQ(filter.filterImage(checker(40, 30)).pixelSize(), QSize(40, 30));
  EXPECT_TRUE(filter.filterImage(Image()).isNull());
  EXPECT_TRUE(filter.apply(FloatImage()).isNull());
}

TEST(ParvolensFilter, SameLookAtAnySize) {
  // The mask at the same relative place is the same at two sizes.
  ParvolensParameters p;
  p.angle = 0.4f;
  p.center = QPointF(0.3, 0.6);
  const ParvolensMask big = ParvolensFilter::mask(p, QSizeF(2000, 1600));
  const ParvolensMask small = ParvolensFilter::mask(p, QSizeF(500, 400));
  // The centre of small pixel k is the point 4k + 2 of the big picture, between big pixels
  // 4k + 1 and 4k + 2; the mask is linear there, so their mean is the value at that point.
  float a[2][2], b;
  big.values(4 * 123 + 1, 4 * 77 + 1, 2, a[0]);
  big.values(4 * 123 + 2, 4 * 77 + 1, 2, a[1]);
  small.values(123, 77, 1, &b);
  EXPECT_NEAR((a[0][0] + a[0][1] + a[1][0] + a[1][1]) / 4, b, 1e-5);
  EXPECT_EQ(ParvolensFilter::blurSigma(p, QSizeF(2000, 1600)), 4 * ParvolensFilter::blurSigma(p, QSizeF(500, 400)));
}

// Renders on worker threads read one consistent parameter set while the main thread changes it.
TEST(ParvolensFilter, ParametersAreReadAsOneConsistentSet) {
  ParvolensFilter filter;
  ParvolensParameters one, two;
  two.type = ParvolensType::angular;
  two.blurRadius = 20;
  two.center = QPointF(0.1, 0.9);
  two.width = 0.9f;
  two.angle = 1.0f;
  const FloatImage picture = platform::toLinear(checker(48, 32));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, renders{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      while (!stop.load()) {
        const ParvolensParameters p = filter.parameters();
        if (!(p == one) && !(p == two)) ++mixed;
        const FloatImage out = filter.apply(picture);
        if (out.width() == 48) ++renders;
      }
    });
  for (int i = 0; i < 2000; ++i) filter.setParameters(i % 2 ? one : two);
  while (renders.load() < 20) std::this_thread::yield();
  stop = true;
  for (auto &w : workers) w.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace

namespace {

// Pictures down to a single pixel, with blurs far larger than themselves, in both modes.
TEST(ParvolensFilter, TinyPicturesWithHugeBlurs) {
  for (const QSize size : {QSize(1, 1), QSize(1, 7), QSize(9, 1), QSize(3, 2), QSize(17, 5)}) {
    QImage q(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) q.setPixel(x, y, qRgb(40 * x, 30 * y, 200));
    for (ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
      for (float blur : {0.5f, 6.0f, 500.0f, 5000.0f}) {
        ParvolensFilter filter;
        filter.setType(type);
        filter.setBlurRadius(blur);
        const Image out = filter.filterImage(Image(q));
        ASSERT_EQ(out.pixelSize(), size);
        EXPECT_EQ(qBlue(out.pixels().pixel(0, 0)), 200);  // a uniform channel stays uniform
      }
    }
  }
}

// Parameters far outside their usual ranges are taken as they are and give a picture.
TEST(ParvolensFilter, UnusualParametersGiveAPicture) {
  const Image picture = checker(60, 40);
  const struct {
    float blur, width, angle;
    QPointF center;
  } cases[] = {
      {6, 3.0f, 0, {0.5, 0.5}},       // band wider than the picture
      {6, 0.5f, 0, {-2.0, 4.0}},      // focus far off the picture
      {6, -0.5f, 0.3f, {0.5, 0.5}},   // negative width
      {-6, 0.5f, 0, {0.5, 0.5}},      // negative blur: nothing to blur
      {6, 0.5f, 100.0f, {0.5, 0.5}},  // many turns
  };
  for (const auto &c : cases)
    for (ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
      ParvolensFilter filter;
      filter.setParameters({type, c.blur, c.center, c.width, c.angle});
      EXPECT_EQ(filter.filterImage(picture).pixelSize(), QSize(60, 40));
      EXPECT_EQ(filter.generateGradientImage(QSizeF(30, 20)).pixelSize(), QSize(30, 20));
    }
  ParvolensFilter negative;
  negative.setBlurRadius(-6);
  EXPECT_TRUE(samePixels(negative.filterImage(picture).pixels(), picture.pixels()));
}

// A value that is not a finite number, wherever it comes in, is taken as that field's default:
// the filter keeps the default and renders exactly what the default renders.
TEST(ParvolensFilter, NonFiniteParametersAreTakenAsTheDefaults) {
  const Image picture = checker(48, 36);
  const ParvolensParameters defaults;
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    for (ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
      ParvolensParameters expected = defaults;
      expected.type = type;
      ParvolensFilter reference;
      reference.setParameters(expected);
      const Image wanted = reference.filterImage(picture);
      const ParvolensParameters cases[] = {
          {type, bad, defaults.center, defaults.width, defaults.angle},
          {type, defaults.blurRadius, QPointF(bad, 0.5), defaults.width, defaults.angle},
          {type, defaults.blurRadius, QPointF(0.5, bad), defaults.width, defaults.angle},
          {type, defaults.blurRadius, defaults.center, bad, defaults.angle},
          {type, defaults.blurRadius, defaults.center, defaults.width, bad},
      };
      for (const ParvolensParameters &p : cases) {
        ParvolensFilter filter;
        filter.setParameters(p);
        EXPECT_EQ(filter.parameters(), expected) << bad;
        EXPECT_TRUE(samePixels(filter.filterImage(picture).pixels(), wanted.pixels())) << bad;
        // The pure operations take the same care with a parameter set given to them.
        EXPECT_EQ(ParvolensFilter::blurSigma(p, QSizeF(48, 36)), ParvolensFilter::blurSigma(expected, QSizeF(48, 36)));
        EXPECT_EQ(ParvolensFilter::maskTransform(p, QSizeF(48, 36)), ParvolensFilter::maskTransform(expected, QSizeF(48, 36)));
      }
      ParvolensFilter single;
      single.setBlurRadius(bad);
      single.setWidth(bad);
      single.setAngle(bad);
      single.setCenter(QPointF(bad, bad));
      EXPECT_EQ(single.parameters(), defaults) << bad;
    }
  }
}

// A blur far beyond anything a picture can show is taken as the strongest that still means
// something there: its sigma is never above the picture's longer side, the render finishes at
// once and looks like that strongest blur, on a photo and on a movie frame.
TEST(ParvolensFilter, AbsurdBlursAreClampedToThePicture) {
  const Image picture = checker(60, 40);
  EXPECT_FLOAT_EQ(ParvolensFilter::blurSigma({ParvolensType::rectangular, 6.0f}, QSizeF(4000, 3000)), 18.0f);
  ParvolensFilter strongest;
  strongest.setBlurRadius(1500.0f);  // 40 x 1500 / 1000 = 60, the longer side
  EXPECT_FLOAT_EQ(ParvolensFilter::blurSigma(strongest.parameters(), QSizeF(60, 40)), 60.0f);
  const Image wanted = strongest.filterImage(picture);
  const QImage wantedFrame = strongest.filterVideoFrame({picture.pixels(), {}, picture.pixels().size()});
  for (const float blur : {1e6f, 1e9f, 3e38f}) {
    ParvolensFilter filter;
    filter.setBlurRadius(blur);
    EXPECT_FLOAT_EQ(ParvolensFilter::blurSigma(filter.parameters(), QSizeF(60, 40)), 60.0f) << blur;
    EXPECT_TRUE(samePixels(filter.filterImage(picture).pixels(), wanted.pixels())) << blur;
    const QImage frame = filter.filterVideoFrame({picture.pixels(), {}, picture.pixels().size()});
    EXPECT_TRUE(samePixels(frame.convertToFormat(QImage::Format_RGB32), wantedFrame.convertToFormat(QImage::Format_RGB32)))
        << blur;
  }
}


// A movie frame goes from the blur's last pass straight into the frame: the very bytes the frame
// had when the blur's float result was converted afterwards, for both mask types and at a size
// whose rows do not split evenly.
// Random colours: every pixel differs from its neighbours, so any difference in the blur shows.
QImage noise(int w, int h, QImage::Format format) {
  QImage q(w, h, QImage::Format_RGB32);
  std::uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      q.setPixel(x, y, 0xff000000u | (state >> 8));
    }
  return q.convertToFormat(format);
}

// Movie frames are read straight from their 8-bit pixels; the result must be, bit for bit, the
// float filter's result on the converted frame, whichever way the blur starts (fine blurs at
// full size, coarse ones on halved copies), on odd sizes and in other pixel formats.
TEST(ParvolensFilter, FramesMatchTheFloatResultConvertedBitForBit) {
  struct Case {
    QSize size;
    ParvolensType type;
    float blur;
    float angle;
    QImage::Format format;
  };
  const Case cases[] = {
      {QSize(123, 77), ParvolensType::rectangular, 40.0f, 0.0f, QImage::Format_RGB32},
      {QSize(123, 77), ParvolensType::angular, 40.0f, 0.0f, QImage::Format_RGB32},
      {QSize(200, 150), ParvolensType::rectangular, 6.0f, 0.0f, QImage::Format_RGB32},    // starts at full size
      {QSize(640, 360), ParvolensType::rectangular, 6.0f, 0.0f, QImage::Format_RGB32},    // starts halved
      {QSize(641, 359), ParvolensType::rectangular, 12.0f, 0.7f, QImage::Format_RGB32},   // mask varies along rows
      {QSize(301, 203), ParvolensType::angular, 100.0f, 0.0f, QImage::Format_ARGB32},
      {QSize(97, 131), ParvolensType::rectangular, 1e6f, 0.3f, QImage::Format_RGB888},  // clamped to the picture
      {QSize(3, 2), ParvolensType::angular, 500.0f, 0.0f, QImage::Format_RGB32},
  };
  for (const Case &c : cases) {
    const QImage picture = noise(c.size.width(), c.size.height(), c.format);
    ParvolensFilter filter;
    ParvolensParameters p = filter.parameters();
    p.type = c.type;
    p.blurRadius = c.blur;
    p.angle = c.angle;
    filter.setParameters(p);
    const QImage frame = filter.filterVideoFrame({picture, {}, picture.size()});
    const FloatImage linear = platform::media::frameToLinear(picture);
    const QImage expected = platform::media::linearToFrame(ParvolensFilter::apply(filter.parameters(), linear));
    ASSERT_EQ(frame.size(), expected.size());
    EXPECT_TRUE(samePixels(frame, expected)) << c.size.width() << "x" << c.size.height() << " blur " << c.blur;
  }
}

// What the effect gives through a float copy of the whole picture: the picture taken into linear
// light whole, filtered, and encoded back into 8 bits.
Image throughFloat(const ParvolensParameters &p, const Image &image) {
  return platform::fromLinear(ParvolensFilter::apply(p, platform::toLinear(image)));
}

// Random colours with random alpha (some pixels fully clear, some opaque).
QImage translucentNoise(int w, int h) {
  QImage q = noise(w, h, QImage::Format_ARGB32);
  std::uint32_t state = 777;
  for (int y = 0; y < h; ++y) {
    auto *line = reinterpret_cast<std::uint32_t *>(q.scanLine(y));
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t alpha = (state >> 24) < 32 ? 0u : (state >> 24) > 200 ? 255u : (state >> 24);
      line[x] = (line[x] & 0x00ffffffu) | alpha << 24;
    }
  }
  return q;
}

// Opaque photos are read straight from their 8-bit pixels, photos with transparency through a float
// copy; either way the result is, bit for bit and in its pixel format, what the float copy gives:
// in every pixel format, orientation and way the blur starts, with no blur at all, and with one
// translucent pixel in a picture otherwise opaque.
TEST(ParvolensFilter, PhotosMatchTheFloatPathBitForBit) {
  struct Case {
    const char *name;
    QImage pixels;
    ParvolensType type;
    float blur;
    float angle;
  };
  QImage oneClearPixel = noise(160, 90, QImage::Format_ARGB32);
  oneClearPixel.setPixel(159, 89, qRgba(10, 20, 30, 0));
  QImage deep = noise(97, 61, QImage::Format_RGBA64);
  const std::vector<Case> cases = {
      {"opaque, starts halved", noise(640, 360, QImage::Format_RGB32), ParvolensType::rectangular, 6.0f, 0.0f},
      {"opaque, starts at full size", noise(200, 150, QImage::Format_RGB32), ParvolensType::rectangular, 6.0f, 0.0f},
      {"opaque, mask along rows", noise(641, 359, QImage::Format_RGB32), ParvolensType::rectangular, 12.0f, 0.7f},
      {"opaque alpha channel", noise(301, 203, QImage::Format_ARGB32), ParvolensType::angular, 100.0f, 0.0f},
      {"opaque premultiplied", noise(301, 203, QImage::Format_ARGB32_Premultiplied), ParvolensType::angular, 30.0f, 0.0f},
      {"24-bit", noise(97, 131, QImage::Format_RGB888), ParvolensType::rectangular, 1e6f, 0.3f},
      {"deep colour, opaque", deep, ParvolensType::angular, 40.0f, 0.0f},
      {"tiny", noise(3, 2, QImage::Format_RGB32), ParvolensType::angular, 500.0f, 0.0f},
      {"opaque, no blur", noise(123, 77, QImage::Format_RGB32), ParvolensType::rectangular, 0.0f, 0.0f},
      {"opaque, negative blur", noise(123, 77, QImage::Format_ARGB32), ParvolensType::angular, -6.0f, 0.0f},
      {"translucent", translucentNoise(123, 77), ParvolensType::rectangular, 40.0f, 0.0f},
      {"translucent, starts halved", translucentNoise(640, 360), ParvolensType::angular, 6.0f, 0.0f},
      {"translucent premultiplied", translucentNoise(200, 150).convertToFormat(QImage::Format_ARGB32_Premultiplied),
       ParvolensType::rectangular, 12.0f, 0.4f},
      {"translucent, no blur", translucentNoise(123, 77), ParvolensType::rectangular, 0.0f, 0.0f},
      {"one clear pixel", oneClearPixel, ParvolensType::rectangular, 30.0f, 0.0f},
  };
  for (const Case &c : cases) {
    for (const platform::ImageOrientation orientation :
         {platform::ImageOrientation::Up, platform::ImageOrientation::Left, platform::ImageOrientation::DownMirrored,
          platform::ImageOrientation::RightMirrored}) {
      SCOPED_TRACE(testing::Message() << c.name << ", orientation " << int(orientation));
      const Image photo(c.pixels, orientation, 2.0);
      const ParvolensParameters p{c.type, c.blur, QPointF(0.4, 0.6), 0.3f, c.angle};
      const Image expected = throughFloat(p, photo);
      const Image out = ParvolensFilter::filterImage(p, photo);
      ASSERT_FALSE(out.isNull());
      EXPECT_EQ(out.orientation(), platform::ImageOrientation::Up);
      EXPECT_EQ(out.scale(), 1.0);
      EXPECT_EQ(out.pixels().format(), expected.pixels().format());
      EXPECT_TRUE(samePixels(out.pixels(), expected.pixels()));
    }
  }
}

// Whether the buffer pool holds an idle buffer for a float picture of this size: taking one
// shrinks what lies idle; a fresh one leaves it as it was.
bool poolHoldsFloatPicture(int w, int h) {
  const std::size_t idle = platform::floatImagePoolIdleBytes();
  const FloatImage probe(w, h);
  return platform::floatImagePoolIdleBytes() < idle;
}

// An opaque photo's render takes no float copy of the whole photo (16 bytes a pixel) unless the
// blur is fine enough to start at full size; a photo with transparency always takes one. The
// prewarm puts in place exactly what the render takes, on any number of threads (on one or two
// the blur makes its levels row by row and takes none from the pool): after it the render takes
// nothing fresh, and nothing it asked for lies idle unused.
TEST(ParvolensFilter, OnlyPhotosWithTransparencyOrFineBlursTakeAFloatCopy) {
  const int w = 2000, h = 1500;
  QImage opaque = noise(w, h, QImage::Format_RGB32), translucent = noise(w, h, QImage::Format_ARGB32);
  translucent.setPixel(w / 3, h / 2, qRgba(10, 20, 30, 128));
  const struct {
    const char *name;
    QImage pixels;
    float blur;
    bool floatCopy;
  } cases[] = {
      {"opaque", opaque, 12.0f, false},
      {"opaque, fine blur", opaque, 0.5f, true},  // sigma 0.75: the blur starts at full size
      {"opaque, no blur", opaque, 0.0f, false},
      {"translucent", translucent, 12.0f, true},
      {"translucent, no blur", translucent, 0.0f, true},
  };
  for (const int threads : {1, 2, 8}) {
    platform::dispatch::withConcurrency(threads, [&] {
      for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
        const Image photo(c.pixels);
        ParvolensParameters p;
        p.blurRadius = c.blur;
        platform::floatImagePoolTrim();
        ASSERT_FALSE(ParvolensFilter::filterImage(p, photo).isNull());
        const std::size_t taken = platform::floatImagePoolIdleBytes();  // all given back, the result's too
        EXPECT_EQ(poolHoldsFloatPicture(w, h), c.floatCopy) << "after the render";

        platform::floatImagePoolTrim();
        ASSERT_TRUE(ParvolensFilter::prewarm(p, photo));
        const std::size_t prewarmed = platform::floatImagePoolIdleBytes();
        EXPECT_EQ(prewarmed, taken) << "the prewarm asks for what the render takes";
        const Image out = ParvolensFilter::filterImage(p, photo);
        ASSERT_FALSE(out.isNull());
        // Every buffer came from the prewarmed ones: all went back but the result's. One made fresh
        // would lie idle now as well.
        EXPECT_LE(platform::floatImagePoolIdleBytes() + std::size_t(w) * h * 4, prewarmed);
        EXPECT_EQ(poolHoldsFloatPicture(w, h), c.floatCopy) << "after the prewarm and the render";
      }
    });
  }
  platform::floatImagePoolTrim();
}

}  // namespace
