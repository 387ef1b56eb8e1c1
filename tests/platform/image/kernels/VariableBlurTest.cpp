#include "platform/dispatch/Dispatch.h"
#include "platform/image/Kernels.h"
#include "platform/image/VectorWidth.h"
#include "platform/image/VariableBlur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <vector>

namespace {

using platform::FloatImage;

// A picture with detail at every scale: a noise field, a few hard edges and a bright spot.
FloatImage detailed(int w, int h) {
  FloatImage image(w, h);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float *p = image.row(y) + 4 * x;
      const float edge = (x / 11 + y / 17) % 2 ? 0.8f : 0.1f;
      const float spot = std::hypot(x - w * 0.6, y - h * 0.3) < 3 ? 4.0f : 0.0f;
      p[0] = 0.5f * edge + 0.5f * noise(random) + spot;
      p[1] = 0.3f * noise(random) + 0.2f * float(x) / float(w);
      p[2] = edge;
      p[3] = 1.0f;
    }
  return image;
}

// Exact Gaussian blur of the edge-clamped picture, in double precision, kernel to 5 sigma.
std::vector<double> referenceBlur(const FloatImage &src, double sigma) {
  const int w = src.width(), h = src.height();
  std::vector<double> out(size_t(w) * h * 4), tmp(size_t(w) * h * 4);
  for (int i = 0; i < w * h * 4; ++i) out[size_t(i)] = src.data()[i];
  if (sigma <= 0) return out;
  const int r = int(std::ceil(5 * sigma));
  std::vector<double> k(size_t(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
  for (double &v : k) v /= sum;
  auto at = [&](std::vector<double> &v, int x, int y, int c) -> double & { return v[(size_t(y) * w + x) * 4 + c]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double a = 0;
        for (int i = -r; i <= r; ++i) a += k[size_t(i + r)] * at(out, std::clamp(x + i, 0, w - 1), y, c);
        at(tmp, x, y, c) = a;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double a = 0;
        for (int i = -r; i <= r; ++i) a += k[size_t(i + r)] * at(tmp, x, std::clamp(y + i, 0, h - 1), c);
        at(out, x, y, c) = a;
      }
  return out;
}

// The mask m everywhere; with jitter, m plus a tiny amount on every other pixel, so that rows
// take the per-pixel path rather than the one for rows of a single value.
platform::MaskRowFunction constantMask(float m, bool jitter) {
  return [m, jitter](int, int x0, int count, float *values) {
    for (int i = 0; i < count; ++i) values[i] = jitter && (x0 + i) % 2 ? m * 1.0001f : m;
  };
}

struct Quality {
  float radius;
  float mask;
  bool jitter = false;
};

class BlurQuality : public ::testing::TestWithParam<Quality> {};

// The blur must be close to a true Gaussian of sigma mask x radius: the error is measured against
// how much the exact blur changes the picture. The cases cover sigmas below the first level
// (blurred straight from the source), on both sides of it, between levels, and at the top level.
TEST_P(BlurQuality, IsCloseToATrueGaussian) {
  const Quality q = GetParam();
  const FloatImage src = detailed(160, 120);
  const FloatImage out = platform::maskedVariableBlur(src, constantMask(q.mask, q.jitter), q.radius, platform::bounds(src));
  const std::vector<double> ref = referenceBlur(src, double(q.mask) * q.radius);
  double err = 0, change = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    err += std::pow(out.data()[i] - ref[i], 2);
    change += std::pow(src.data()[i] - ref[i], 2);
  }
  const double relative = std::sqrt(err / change);
  EXPECT_LT(relative, 0.1) << "radius " << q.radius << " mask " << q.mask;
}

INSTANTIATE_TEST_SUITE_P(Sigmas, BlurQuality,
                         ::testing::Values(Quality{12, 0.05f}, Quality{12, 0.1f}, Quality{12, 0.15f},
                                           Quality{12, 0.25f}, Quality{12, 0.4f}, Quality{12, 0.6f},
                                           Quality{12, 0.8f}, Quality{12, 1.0f}, Quality{12, 0.17f}, Quality{12, 0.18f}, Quality{30, 0.3f},
                                           Quality{30, 0.55f}, Quality{30, 0.77f}, Quality{30, 1.0f},
                                           Quality{1.2f, 1.0f}, Quality{3, 0.5f}, Quality{3, 1.0f},
                                           Quality{12, 0.1f, true}, Quality{12, 0.17f, true},
                                           Quality{12, 0.4f, true}, Quality{30, 0.77f, true}));

bool sameFloats(const FloatImage &a, const FloatImage &b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::memcmp(a.data(), b.data(), size_t(a.width()) * size_t(a.height()) * 16) == 0;
}

// Radii beyond what the picture's size makes meaningful are taken as the largest meaningful one
// (the longer side): they finish at once, with the same result, on wide, tall and tiny pictures,
// with the mask at full strength, partly on and mixed per pixel. NaN is no blur.
TEST(MaskedVariableBlur, AbsurdRadiiAreTakenAsTheLargestMeaningfulOne) {
  for (const QSize size : {QSize(40, 3), QSize(3, 40), QSize(1, 1), QSize(25, 18)}) {
    const FloatImage src = detailed(size.width(), size.height());
    const float largest = platform::largestBlurRadius(src);
    EXPECT_EQ(largest, float(std::max(size.width(), size.height())));
    for (const auto &mask : {constantMask(1.0f, false), constantMask(0.6f, false), constantMask(0.3f, true)}) {
      const FloatImage reference = platform::maskedVariableBlur(src, mask, largest, platform::bounds(src));
      ASSERT_FALSE(reference.isNull());
      for (const float radius : {1e6f, 1e9f, 3e38f, INFINITY}) {
        const FloatImage out = platform::maskedVariableBlur(src, mask, radius, platform::bounds(src));
        EXPECT_TRUE(sameFloats(out, reference)) << size.width() << "x" << size.height() << " radius " << radius;
      }
      EXPECT_TRUE(sameFloats(platform::maskedVariableBlur(src, mask, NAN, platform::bounds(src)), src));
    }
  }
}

// The blur's results are pinned to the bit: its loops may be made faster (unrolled, wider
// vectors, rows read on demand), but every float must stay what it was, since photos saved
// before and after must match. The cases take every path: a blur that starts at full size, one on
// halved copies, rows of one mask value, a rect reaching past the edges, and a huge radius.
std::uint64_t fnv1a(const FloatImage &image) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto *bytes = reinterpret_cast<const unsigned char *>(image.data());
  for (size_t i = 0; i < size_t(image.width()) * size_t(image.height()) * 16; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

TEST(MaskedVariableBlur, ResultsStayTheSameToTheBit) {
  const int w = 203, h = 151;
  const FloatImage src = detailed(w, h);
  const platform::MaskRowFunction ramp = [=](int y, int x0, int count, float *values) {
    for (int i = 0; i < count; ++i) values[i] = float(x0 + i + y) / float(w + h) * 1.2f - 0.1f;
  };
  const platform::MaskRowFunction band = [=](int y, int, int count, float *values) {
    for (int i = 0; i < count; ++i) values[i] = std::fabs(float(y) - h / 2.0f) / (h / 2.0f);
  };
  struct Case {
    float radius;
    bool band;
    QRect rect;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {2, false, QRect(0, 0, w, h), 0xff3d09bcc8cbdf9dull},
      {9, false, QRect(0, 0, w, h), 0x686a1e302551a655ull},
      {40, true, QRect(0, 0, w, h), 0x49be1d6d6adad2b9ull},
      {9, false, QRect(-5, -3, 213, 160), 0x332871d26950f29cull},
      {150, false, QRect(0, 0, w, h), 0xc666493b927ca170ull},
  };
  // At every vector width the processor has.
  for (const int bits : {0, 256, 128}) {
    platform::limitVectorBits(bits);
    for (const Case &c : cases) {
      const FloatImage out = platform::maskedVariableBlur(src, c.band ? band : ramp, c.radius, c.rect);
      ASSERT_FALSE(out.isNull());
      EXPECT_EQ(fnv1a(out), c.hash) << "radius " << c.radius << ", vectors of " << bits;
      if (c.band) {
        // Told that its rows are uniform, the blur asks for one value per row: the same floats.
        const FloatImage uniform = platform::maskedVariableBlur(src, platform::MaskRows(band, true), c.radius, c.rect);
        EXPECT_EQ(fnv1a(uniform), c.hash) << "uniform rows, radius " << c.radius << ", vectors of " << bits;
      }
    }
  }
  platform::limitVectorBits(0);
}

// On one thread the blur makes its levels row by row as the rows being rendered need them; on
// many it makes them in full first (on two, in two shares, row by row when tall enough). All give
// the same floats: for a fine and a coarse blur, a rect reaching past the picture's edges, masks
// varying along and across the rows, and pictures whose rows do not halve evenly.
TEST(MaskedVariableBlur, LevelsMadeRowByRowGiveTheSameFloats) {
  for (const QSize size : {QSize(301, 283), QSize(260, 517)}) {
    const int w = size.width(), h = size.height();
    const FloatImage src = detailed(w, h);
    const platform::MaskRowFunction ramp = [=](int y, int x0, int count, float *values) {
      for (int i = 0; i < count; ++i) values[i] = float(x0 + i + y) / float(w + h) * 1.2f - 0.1f;
    };
    const platform::MaskRowFunction band = [=](int y, int, int count, float *values) {
      for (int i = 0; i < count; ++i) values[i] = std::fabs(float(y) - h / 2.0f) / (h / 2.0f);
    };
    for (const float radius : {2.5f, 9.0f, 40.0f})
      for (const QRect rect : {QRect(0, 0, w, h), QRect(-5, -3, w + 10, h + 9)})
        for (const bool alongRows : {true, false}) {
          const platform::MaskRowFunction &mask = alongRows ? ramp : band;
          const FloatImage inFull = platform::maskedVariableBlur(src, mask, radius, rect);
          ASSERT_FALSE(inFull.isNull());
          for (const int threads : {1, 2}) {
            FloatImage rowByRow;
            platform::dispatch::withConcurrency(
                threads, [&] { rowByRow = platform::maskedVariableBlur(src, mask, radius, rect); });
            EXPECT_TRUE(sameFloats(inFull, rowByRow)) << w << "x" << h << " radius " << radius << " rect x "
                                                      << rect.x() << (alongRows ? " ramp" : " band") << ", "
                                                      << threads << " threads";
          }
        }
  }
}

// An opaque 8-bit picture is read row by row into linear light (sixteen, eight or one pixel at a
// time, by table gathers or byte lookups, whatever the processor has): the blur must give the rows
// it gives for the picture's float copy, to the bit, at every width (so every tail of a row) and
// every vector width, whether it starts by halving the picture or at full size. The alpha byte is
// ignored.
TEST(MaskedVariableBlur, OpaqueEightBitPicturesGiveTheRowsOfTheirFloatCopy) {
  std::mt19937 random(11);
  const float *table = platform::srgbToLinearTable();
  for (const int w : {1, 7, 15, 16, 17, 31, 33, 47, 203}) {
    const int h = 37;
    QImage pixels(w, h, QImage::Format_ARGB32);
    FloatImage linear(w, h);
    for (int y = 0; y < h; ++y) {
      auto *line = reinterpret_cast<std::uint32_t *>(pixels.scanLine(y));
      float *row = linear.row(h - 1 - y);
      for (int x = 0; x < w; ++x) {
        line[x] = std::uint32_t(random());
        row[4 * x + 0] = table[(line[x] >> 16) & 0xff];
        row[4 * x + 1] = table[(line[x] >> 8) & 0xff];
        row[4 * x + 2] = table[line[x] & 0xff];
        row[4 * x + 3] = 1.0f;
      }
    }
    const platform::MaskRowFunction ramp = [=](int y, int x0, int count, float *values) {
      for (int i = 0; i < count; ++i) values[i] = float(x0 + i + y) / float(w + h) * 1.2f - 0.1f;
    };
    for (const int bits : {0, 256, 128}) {
      platform::limitVectorBits(bits);
      auto collect = [&](FloatImage &out) {
        return [&out, w](int y, const float *r) { std::memcpy(out.row(y), r, size_t(w) * 16); };
      };
      FloatImage read(w, h);
      platform::opaqueRowsInLinearLight(pixels, collect(read));
      EXPECT_TRUE(sameFloats(read, linear)) << "width " << w << ", vectors of " << bits;
      for (const float radius : {2.5f, 9.0f}) {
        FloatImage fromBytes(w, h), fromFloats(w, h);
        const QRect rect(0, 0, w, h);
        ASSERT_TRUE(platform::maskedVariableBlur(pixels, ramp, radius, rect, collect(fromBytes)));
        ASSERT_TRUE(platform::maskedVariableBlur(linear, ramp, radius, rect, collect(fromFloats)));
        EXPECT_TRUE(sameFloats(fromBytes, fromFloats)) << "width " << w << ", radius " << radius << ", vectors of " << bits;
      }
    }
  }
  platform::limitVectorBits(0);
}

// What the pool is asked to prepare for a render is what that render takes from it, on any number
// of threads: a prewarm must not leave hundreds of megabytes idle (or refuse a render for want of
// them). On one or two threads a tall enough picture's levels are made row by row in the threads'
// rings and take nothing from the pool; a short one's are made in full.
TEST(MaskedVariableBlur, PreparedBuffersAreTheOnesTheRenderTakes) {
  for (const QSize size : {QSize(800, 600), QSize(800, 300)}) {
    const int w = size.width(), h = size.height();
    const FloatImage src = detailed(w, h);
    const platform::MaskRowFunction band = [=](int y, int, int count, float *values) {
      for (int i = 0; i < count; ++i) values[i] = std::fabs(float(y) - h / 2.0f) / (h / 2.0f);
    };
    // Radii with no halving, with halvings blurred straight into a level, and with halvings in a row.
    for (const float radius : {2.5f, 20.0f, 150.0f}) {
      for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << ", radius " << radius << ", " << threads << " threads");
        platform::dispatch::withConcurrency(threads, [&] {
          platform::floatImagePoolTrim();
          ASSERT_TRUE(platform::maskedVariableBlur(src, band, radius, QRect(0, 0, w, h), [](int, const float *) {}));
          const std::size_t taken = platform::floatImagePoolIdleBytes();  // given back when done
          platform::floatImagePoolTrim();
          ASSERT_TRUE(platform::prewarmPoolBuffers(platform::maskedVariableBlurBufferBytes(w, h, radius)));
          EXPECT_EQ(platform::floatImagePoolIdleBytes(), taken);
        });
      }
    }
  }
  platform::floatImagePoolTrim();
}

// Makes every working picture of the blur come back as when memory has run out, for one scope.
struct WorkingPicturesFail {
  WorkingPicturesFail() { platform::setBlurWorkingPicturesFailForTesting(true); }
  ~WorkingPicturesFail() { platform::setBlurWorkingPicturesFailForTesting(false); }
};

// A blur that could not be made for want of memory must not look like one with nothing to do:
// a caller that takes "nothing to blur" passes its picture on unblurred, which for a blur that
// failed is a wrong picture given as a right one. Running out throws, having given no row; a
// picture, rect or radius with nothing to blur still says so, hook or not.
TEST(MaskedVariableBlur, RunningOutOfMemoryIsNotNothingToBlur) {
  const int w = 40, h = 30;
  const FloatImage floats = detailed(w, h);
  QImage bytes(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) % 2 ? 230 : 20));
  const platform::MaskRowFunction half = [](int, int, int count, float *values) { std::fill(values, values + count, 0.5f); };
  const QRect all(0, 0, w, h);
  // The first blur starts from levels made in full, the last from the 8-bit picture taken into
  // linear light whole: each working picture the blur asks for is a way to fail.
  ASSERT_FALSE(platform::maskedVariableBlurConvertsWhole(w, h, 9.0f));
  ASSERT_TRUE(platform::maskedVariableBlurConvertsWhole(w, h, 1.0f));
  struct Case {
    const char *name;
    std::function<bool(const platform::RowSink &)> blur;
  };
  const std::vector<Case> blurs = {
      {"float picture", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(floats, half, 9.0f, all, sink); }},
      {"8-bit picture, coarse", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(bytes, half, 9.0f, all, sink); }},
      {"8-bit picture, fine", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(bytes, half, 1.0f, all, sink); }},
  };
  for (const Case &c : blurs) {
    SCOPED_TRACE(c.name);
    for (const int threads : {1, 3}) {
      platform::dispatch::withConcurrency(threads, [&] {
        std::atomic<int> rows{0};
        const platform::RowSink count = [&](int, const float *) { ++rows; };
        {
          WorkingPicturesFail fail;
          EXPECT_THROW(c.blur(count), std::bad_alloc);
          EXPECT_EQ(rows.load(), 0);
        }
        EXPECT_TRUE(c.blur(count));
        EXPECT_EQ(rows.load(), h);
      });
    }
  }
  {
    WorkingPicturesFail fail;
    EXPECT_TRUE(platform::maskedVariableBlur(floats, half, 9.0f, all).isNull());
  }

  const std::vector<Case> nothing = {
      {"8-bit, radius 0", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(bytes, half, 0.0f, all, sink); }},
      {"8-bit, radius NaN", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(bytes, half, std::nanf(""), all, sink); }},
      {"null 8-bit picture", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(QImage(), half, 9.0f, all, sink); }},
      {"8-bit, empty rect", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(bytes, half, 9.0f, QRect(), sink); }},
      {"null float picture", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(FloatImage(), half, 9.0f, all, sink); }},
      {"float, empty rect", [&](const platform::RowSink &sink) { return platform::maskedVariableBlur(floats, half, 9.0f, QRect(), sink); }},
  };
  for (const bool failing : {false, true}) {
    std::optional<WorkingPicturesFail> fail;
    if (failing) fail.emplace();
    for (const Case &c : nothing) {
      SCOPED_TRACE(c.name);
      int rows = 0;
      bool result = true;
      EXPECT_NO_THROW(result = c.blur([&](int, const float *) { ++rows; }));
      EXPECT_FALSE(result);
      EXPECT_EQ(rows, 0);
    }
    // A float picture with no blur is passed on row by row, with no working picture.
    FloatImage passed(w, h);
    EXPECT_TRUE(platform::maskedVariableBlur(floats, half, 0.0f, all,
                                             [&](int y, const float *r) { std::memcpy(passed.row(y), r, size_t(w) * 16); }));
    EXPECT_TRUE(sameFloats(passed, floats));
  }
}

}  // namespace
