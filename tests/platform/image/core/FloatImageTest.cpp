#include "platform/image/FloatImage.h"
#include "support/EncoderSteps.h"
#include "support/Orientations.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

namespace {

using platform::FloatImage;
using platform::Image;
using platform::ImageOrientation;

// A small picture whose every pixel differs, so any misplaced pixel shows.
QImage numbered(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 40, y * 40, 7 * (x + y * w)));
  return image;
}

TEST(SrgbCurves, MatchTheStandardAtKnownPoints) {
  EXPECT_NEAR(platform::srgbToLinear(0.5f), 0.21404f, 1e-5);
  EXPECT_NEAR(platform::srgbToLinear(0.02f), 0.02f / 12.92f, 1e-7);
  EXPECT_NEAR(platform::linearToSrgb(0.21404f), 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(platform::srgbToLinear(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(platform::linearToSrgb(0.0f), 0.0f);
}

TEST(LinearConversion, EveryEightBitValueSurvivesTheRoundTrip) {
  QImage image(256, 1, QImage::Format_RGB32);
  for (int v = 0; v < 256; ++v) image.setPixel(v, 0, qRgb(v, 255 - v, v / 2));
  const Image back = platform::fromLinear(platform::toLinear(Image(image)));
  ASSERT_EQ(back.pixels().format(), QImage::Format_RGB32);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(back.pixels().pixel(v, 0), image.pixel(v, 0)) << v;
}

// Encoding a picture's rows: the vector loop reads the codes of runs of one alpha from the steps
// of that alpha, exact at every step for opaque runs and alphas a rounding step or a few below 1,
// and where alphas are mixed (translucent pixels among them).
TEST(LinearConversion, EncodingIsExactAtEveryStepOfTheCode) {
  test_support::expectSameBytesAtEveryStep(
      [](const float *in, int width, std::uint32_t *out) { platform::encodeSrgbRow(in, width, out); },
      {0x3f800000u, 0x3f7fffffu, 0x3f7ffffeu, 0x3f7ffffbu, 0x3f800001u, 0x3f7fffe5u});
}

TEST(LinearConversion, RowZeroIsTheBottomAndValuesAreLinear) {
  QImage image(2, 3, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 0));
  image.setPixel(1, 2, qRgb(255, 188, 0));  // bottom-right in the QImage (top-down rows)
  const FloatImage f = platform::toLinear(Image(image));
  ASSERT_EQ(f.width(), 2);
  ASSERT_EQ(f.height(), 3);
  const float *p = f.row(0) + 4;
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_NEAR(p[1], platform::srgbToLinear(188 / 255.0f), 1e-6);
  EXPECT_EQ(p[2], 0.0f);
  EXPECT_EQ(p[3], 1.0f);
  EXPECT_EQ(f.row(2)[4], 0.0f);
}

TEST(LinearConversion, TranslucentPixelsArePremultipliedAndComeBack) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(255, 128, 0, 128));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));
  const FloatImage f = platform::toLinear(Image(image));
  EXPECT_NEAR(f.row(0)[0], 128 / 255.0f, 1e-6);
  EXPECT_NEAR(f.row(0)[1], platform::srgbToLinear(128 / 255.0f) * 128 / 255.0f, 1e-6);
  EXPECT_NEAR(f.row(0)[3], 128 / 255.0f, 1e-6);
  const Image back = platform::fromLinear(f);
  EXPECT_EQ(back.pixels().format(), QImage::Format_ARGB32);
  EXPECT_EQ(back.pixels().pixel(0, 0), qRgba(255, 128, 0, 128));
  EXPECT_EQ(qAlpha(back.pixels().pixel(1, 0)), 0);
}

TEST(LinearConversion, OtherPixelFormatsAreRead) {
  QImage gray(3, 2, QImage::Format_Grayscale8);
  gray.fill(200);
  const Image back = platform::fromLinear(platform::toLinear(Image(gray)));
  EXPECT_EQ(back.pixels().pixel(2, 1), qRgb(200, 200, 200));
}

class OrientationCase : public ::testing::TestWithParam<ImageOrientation> {};

// The conversion must place pixels exactly as the QImage path that shows pictures upright.
TEST_P(OrientationCase, MatchesTheUprightPixels) {
  const Image image(numbered(4, 3), GetParam());
  const QImage upright = image.uprightPixels().convertToFormat(QImage::Format_RGB32);
  const Image back = platform::fromLinear(platform::toLinear(image));
  ASSERT_EQ(back.pixels().size(), upright.size());
  for (int y = 0; y < upright.height(); ++y)
    for (int x = 0; x < upright.width(); ++x)
      ASSERT_EQ(back.pixels().pixel(x, y), upright.pixel(x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(AllEight, OrientationCase, ::testing::ValuesIn(testing_support::kAllOrientations));

TEST(FloatImagePool, AReleasedBufferServesTheNextPictureOfTheSameSize) {
  const float *first;
  {
    FloatImage a(300, 200);
    first = a.data();
  }
  FloatImage b(300, 200);
  EXPECT_EQ(b.data(), first);
  FloatImage c(300, 200);
  EXPECT_NE(c.data(), first);
}

TEST(FloatImagePool, PrewarmedBuffersServeTheRenderThatNeedsThem) {
  platform::floatImagePoolTrim();
  const std::size_t big = std::size_t(640) * 480 * 16, small = std::size_t(320) * 240 * 16;
  ASSERT_TRUE(platform::prewarmPoolBuffers({big, small, small}));
  // Three buffers of their own, idle now.
  EXPECT_GE(platform::floatImagePoolIdleBytes(), big + 2 * small);
  const std::size_t idle = platform::floatImagePoolIdleBytes();
  {
    FloatImage a(640, 480), b(320, 240), c(320, 240);
    EXPECT_LE(platform::floatImagePoolIdleBytes(), idle - big - 2 * small) << "taken from the pool, none made";
    // Asked again, buffers already idle serve and nothing new is made.
  }
  const std::size_t after = platform::floatImagePoolIdleBytes();
  ASSERT_TRUE(platform::prewarmPoolBuffers({big, small}));
  EXPECT_EQ(platform::floatImagePoolIdleBytes(), after);
  platform::floatImagePoolTrim();
  EXPECT_EQ(platform::floatImagePoolIdleBytes(), 0u);
}

// The process's mapped size in bytes, from the kernel's account.
std::size_t mappedBytes() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmSize:")) return std::size_t(line.mid(7).trimmed().split(' ').first().toLongLong()) * 1024;
  return 0;
}

// Idle buffers given back are returned to the system, not kept by the allocator, also when a
// worker thread made them.
TEST(FloatImagePool, TrimmedBuffersAreReturnedToTheSystem) {
  platform::floatImagePoolTrim();
  const std::size_t size = std::size_t(24) << 20;
  std::thread([&] { ASSERT_TRUE(platform::prewarmPoolBuffers({size, size})); }).join();
  ASSERT_GE(platform::floatImagePoolIdleBytes(), 2 * size);
  const std::size_t before = mappedBytes();
  platform::floatImagePoolTrim();
  EXPECT_EQ(platform::floatImagePoolIdleBytes(), 0u);
  // Other threads of the process (a codec's workers, the sanitizer's own) may map a little in
  // the meantime: a few megabytes of slack, against the 48 MB that must go.
  const std::int64_t returned = std::int64_t(before) - std::int64_t(mappedBytes());
  EXPECT_GE(returned, std::int64_t(2 * size) - (std::int64_t(4) << 20));
}

TEST(FloatImagePool, MovesHandOverTheBufferAndCopiesAreDeep) {
  FloatImage a(5, 4);
  a.fill(0.25f, 0.5f, 0.75f, 1.0f);
  const float *data = a.data();
  FloatImage b = std::move(a);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(b.data(), data);
  FloatImage c = b.copy();
  EXPECT_NE(c.data(), b.data());
  EXPECT_EQ(c.row(3)[4 * 4 + 2], 0.75f);
  EXPECT_EQ(b.row(1) - b.row(0), 20);
}

// Opacity is judged on the 8-bit alpha a conversion to ARGB32 gives, in every pixel: a single
// translucent pixel anywhere (here the very last one, or one of a deep picture that rounds below
// 255) makes a picture translucent.
TEST(Opacity, OneTranslucentPixelAnywhereCounts) {
  const int w = 301, h = 257;  // rows split unevenly among the workers
  QImage argb(w, h, QImage::Format_ARGB32);
  argb.fill(qRgba(200, 100, 50, 255));
  QImage lastTranslucent = argb;
  lastTranslucent.setPixel(w - 1, h - 1, qRgba(200, 100, 50, 254));
  QImage deep(w, h, QImage::Format_RGBA64);
  deep.fill(QColor::fromRgba64(QRgba64::fromRgba64(1000, 2000, 3000, 65535)));
  QImage deepTranslucent = deep;
  deepTranslucent.setPixelColor(3, h / 2, QColor::fromRgba64(QRgba64::fromRgba64(1000, 2000, 3000, 65000)));
  const struct {
    const char *name;
    QImage pixels;
    bool opaque;
  } cases[] = {
      {"no alpha", numbered(9, 7), true},
      {"no alpha, 24-bit", numbered(9, 7).convertToFormat(QImage::Format_RGB888), true},
      {"grey", numbered(9, 7).convertToFormat(QImage::Format_Grayscale8), true},
      {"alpha all 255", argb, true},
      {"premultiplied, all 255", argb.convertToFormat(QImage::Format_ARGB32_Premultiplied), true},
      {"last pixel 254", lastTranslucent, false},
      {"premultiplied, last pixel 254", lastTranslucent.convertToFormat(QImage::Format_ARGB32_Premultiplied), false},
      {"byte-ordered RGBA, last pixel 254", lastTranslucent.convertToFormat(QImage::Format_RGBA8888), false},
      {"deep, opaque", deep, true},
      {"deep, one pixel translucent", deepTranslucent, false},
      {"null", QImage(), true},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::isOpaque(c.pixels), c.opaque) << c.name;
}

TEST(LinearConversion, NullStaysNull) {
  EXPECT_TRUE(platform::toLinear(Image()).isNull());
  EXPECT_TRUE(platform::fromLinear(FloatImage()).isNull());
}

TEST(LinearConversion, LongRowsEncodeEveryPixelAsAlone) {
  // Long rows go through the encoder several pixels at a time, row ends one by one: both must give
  // the same bytes, for ordinary, translucent, transparent and broken values alike.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, 1.0f, 0.5f, 1e-7f, 0.0031f, 2.0f, -0.25f, nan, 1e30f, 0.999f};
  const float alphas[] = {1.0f, 0.5f, 0.0f, 1.0f / 255.0f, 254.5f / 255.0f, 1.5f, -1.0f, nan, 1.0f, 1.0f, 1.0f};
  for (const int width : {8, 8 * 7 + 5}) {
    std::vector<float> row;
    for (int x = 0; x < width; ++x) {
      const float a = alphas[(x * 3) % std::size(alphas)];
      for (int c = 0; c < 3; ++c) {
        const float v = (x + c) % 4 == 0 ? specials[(x + c) % std::size(specials)] : float((x * 37 + c * 11) % 101) / 100.0f;
        row.push_back(std::isfinite(a) && a > 0 && a < 1 ? v * a : v);
      }
      row.push_back(a);
    }
    std::vector<std::uint32_t> together(static_cast<size_t>(width)), alone(static_cast<size_t>(width));
    const bool translucent = platform::encodeSrgbRow(row.data(), width, together.data());
    bool anyAlone = false;
    for (int x = 0; x < width; ++x) anyAlone = platform::encodeSrgbRow(row.data() + 4 * x, 1, &alone[size_t(x)]) || anyAlone;
    EXPECT_EQ(translucent, anyAlone);
    for (int x = 0; x < width; ++x) EXPECT_EQ(together[size_t(x)], alone[size_t(x)]) << "pixel " << x << " of " << width;
  }
  // An opaque row says so.
  std::vector<float> opaque(4 * 16, 1.0f);
  std::vector<std::uint32_t> out(16);
  EXPECT_FALSE(platform::encodeSrgbRow(opaque.data(), 16, out.data()));
  EXPECT_EQ(out[9], 0xffffffffu);
}

}  // namespace
