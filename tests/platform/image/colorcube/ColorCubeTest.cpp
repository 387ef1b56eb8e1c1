#include "platform/image/ColorCube.h"
#include "platform/image/VectorWidth.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using platform::ColorCube;
using platform::FloatImage;
using platform::Image;

// A table of dimension n made from a function of the sRGB-encoded grid colour, red fastest.
std::vector<float> makeTable(int n, const std::function<std::array<float, 3>(float, float, float)> &f) {
  std::vector<float> data;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto c = f(float(r) / float(n - 1), float(g) / float(n - 1), float(b) / float(n - 1));
        data.insert(data.end(), {c[0], c[1], c[2], 1.0f});
      }
  return data;
}

std::vector<float> identityTable(int n) {
  return makeTable(n, [](float r, float g, float b) { return std::array<float, 3>{r, g, b}; });
}
std::vector<float> invertingTable() {
  return makeTable(2, [](float r, float g, float b) { return std::array<float, 3>{1 - r, 1 - g, 1 - b}; });
}

// Every 8-bit level in each channel, in different combinations.
QImage levels() {
  QImage image(256, 3, QImage::Format_RGB32);
  for (int v = 0; v < 256; ++v) {
    image.setPixel(v, 0, qRgb(v, 255 - v, (v * 7) % 256));
    image.setPixel(v, 1, qRgb((v * 13) % 256, v, 255 - v));
    image.setPixel(v, 2, qRgb(v, v, v));
  }
  return image;
}

QImage lookAt(const QImage &input, const std::vector<float> &table, int n, float amount) {
  FloatImage linear = platform::toLinear(Image(input));
  platform::applyColorCube(linear, linear, ColorCube{n, table.data()}, amount);
  return platform::fromLinear(linear).pixels();
}

int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(ColorCube, IdentityTablesLeaveEveryColourWithinOneLevel) {
  for (int n : {2, 17, 33, 64}) {
    const std::vector<float> table = identityTable(n);
    const QImage input = levels();
    const QImage output = lookAt(input, table, n, 1.0f);
    int worst = 0;
    for (int y = 0; y < input.height(); ++y)
      for (int x = 0; x < input.width(); ++x) worst = std::max(worst, channelDistance(input.pixel(x, y), output.pixel(x, y)));
    EXPECT_LE(worst, 1) << "dimension " << n;
  }
}

TEST(ColorCube, InvertingTableGivesTheComplementOfEveryLevel) {
  const std::vector<float> table = invertingTable();
  const QImage input = levels();
  const QImage output = lookAt(input, table, 2, 1.0f);
  for (int y = 0; y < input.height(); ++y)
    for (int x = 0; x < input.width(); ++x) {
      const QRgb in = input.pixel(x, y), out = output.pixel(x, y);
      const QRgb expected = qRgb(255 - qRed(in), 255 - qGreen(in), 255 - qBlue(in));
      ASSERT_LE(channelDistance(out, expected), 1) << x << "," << y;
    }
}

TEST(ColorCube, IntensityMixesWithTheSourceInLinearLight) {
  const std::vector<float> table = invertingTable();
  QImage black(1, 1, QImage::Format_RGB32);
  black.fill(qRgb(0, 0, 0));
  // Black inverts to white; a 0.75 share of white in linear light is sRGB 0.888, level 226.
  struct Case {
    float amount;
    int level;
  };
  for (const Case c : {Case{0.0f, 0}, Case{0.5f, 188}, Case{0.75f, 226}, Case{1.0f, 255}}) {
    const QRgb out = lookAt(black, table, 2, c.amount).pixel(0, 0);
    EXPECT_NEAR(qRed(out), c.level, 1) << c.amount;
    EXPECT_EQ(qRed(out), qGreen(out));
    EXPECT_EQ(qRed(out), qBlue(out));
  }
}

TEST(ColorCube, IntensityZeroKeepsTheSourceBitForBit) {
  const std::vector<float> table = invertingTable();
  const FloatImage source = platform::toLinear(Image(levels()));
  FloatImage out(source.width(), source.height());
  platform::applyColorCube(source, out, ColorCube{2, table.data()}, 0.0f);
  for (int y = 0; y < source.height(); ++y)
    for (int i = 0; i < source.width() * 4; ++i) ASSERT_EQ(out.row(y)[i], source.row(y)[i]);
}

TEST(ColorCube, RedChangesFastestInTheTable) {
  // The table turns (r, g, b) into (g, b, r): pure red must come out blue, green red, blue green.
  const std::vector<float> table =
      makeTable(3, [](float r, float g, float b) { return std::array<float, 3>{g, b, r}; });
  QImage input(12, 1, QImage::Format_RGB32);  // long enough for the several-pixels-at-once path
  const QRgb in[3] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
  const QRgb expected[3] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(0, 255, 0)};
  for (int x = 0; x < 12; ++x) input.setPixel(x, 0, in[x % 3]);
  const QImage output = lookAt(input, table, 3, 1.0f);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(output.pixel(x, 0), expected[x % 3]) << x;
}

TEST(ColorCube, TrilinearInterpolationBetweenGridPoints) {
  // A table whose red output is the square of the input: between the grid points of an N=3 table
  // the result is the straight line between them, not the curve.
  const std::vector<float> table =
      makeTable(3, [](float r, float g, float b) { return std::array<float, 3>{r * r, g, b}; });
  FloatImage image(1, 1);
  const float r = 0.25f;  // sRGB-encoded, halfway between grid points 0 and 0.5
  image.row(0)[0] = platform::srgbToLinear(r);
  image.row(0)[1] = image.row(0)[2] = 0.0f;
  image.row(0)[3] = 1.0f;
  platform::applyColorCube(image, image, ColorCube{3, table.data()}, 1.0f);
  EXPECT_NEAR(platform::linearToSrgb(image.row(0)[0]), 0.125f, 1e-3);  // (0 + 0.25) / 2
}

TEST(ColorCube, TranslucentPixelsAreLookedUpUnpremultipliedAndKeepTheirAlpha) {
  const std::vector<float> table = invertingTable();
  FloatImage image(3, 1);
  const float pixels[12] = {
      0.0f, 0.0f, 0.0f, 0.5f,                                   // black at half alpha
      0.5f * platform::srgbToLinear(0.25f), 0.0f, 0.0f, 0.5f,   // dark red at half alpha
      0.0f, 0.0f, 0.0f, 0.0f,                                   // fully transparent
  };
  std::copy(std::begin(pixels), std::end(pixels), image.row(0));
  platform::applyColorCube(image, image, ColorCube{2, table.data()}, 1.0f);
  const float *p = image.row(0);
  EXPECT_NEAR(p[0], 0.5f, 1e-4);  // white, premultiplied by 0.5
  EXPECT_NEAR(p[3], 0.5f, 0);
  EXPECT_NEAR(p[4], 0.5f * platform::srgbToLinear(0.75f), 1e-4);
  EXPECT_NEAR(p[5], 0.5f, 1e-4);
  EXPECT_NEAR(p[7], 0.5f, 0);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(p[i], 0.0f) << "transparent stays transparent";
}

TEST(ColorCube, OutOfRangeAndNanInputsStayInsideTheTable) {
  const std::vector<float> table = identityTable(5);
  FloatImage image(3, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float pixels[12] = {4.0f, -1.0f, 1e30f, 1.0f, nan, 0.5f, nan, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::copy(std::begin(pixels), std::end(pixels), image.row(0));
  platform::applyColorCube(image, image, ColorCube{5, table.data()}, 1.0f);
  const float *p = image.row(0);
  EXPECT_NEAR(p[0], 1.0f, 1e-4);  // clamped to white
  EXPECT_NEAR(p[1], 0.0f, 1e-4);  // clamped to black
  EXPECT_NEAR(p[2], 1.0f, 1e-4);
  EXPECT_NEAR(p[5], 0.5f, 1e-3);
  for (int i = 8; i < 12; ++i) EXPECT_NEAR(p[i], 1.0f, 1e-4);
}

TEST(ColorCube, OutOfPlaceLeavesTheSourceAndMatchesInPlace) {
  const std::vector<float> table = invertingTable();
  const Image input(levels());
  const FloatImage source = platform::toLinear(input);
  FloatImage out(source.width(), source.height());
  platform::applyColorCube(source, out, ColorCube{2, table.data()}, 0.6f);
  FloatImage inPlace = platform::toLinear(input);
  platform::applyColorCube(inPlace, inPlace, ColorCube{2, table.data()}, 0.6f);
  const FloatImage untouched = platform::toLinear(input);
  for (int y = 0; y < source.height(); ++y)
    for (int i = 0; i < source.width() * 4; ++i) {
      ASSERT_EQ(out.row(y)[i], inPlace.row(y)[i]);
      ASSERT_EQ(source.row(y)[i], untouched.row(y)[i]);
    }
}

TEST(ColorCube, RowsOfAnyWidthGiveEachPixelTheSameLookAsAlone) {
  // Long rows go through the pass several pixels at a time, short ones and row ends one by one:
  // both must give every pixel the same colour.
  const std::vector<float> table = makeTable(
      9, [](float r, float g, float b) { return std::array<float, 3>{g * 0.8f + 0.1f, b * b, 1.0f - r * g}; });
  const int width = 8 * 5 + 3;
  FloatImage row(width, 1);
  for (int x = 0; x < width; ++x) {
    const float a = x % 7 == 0 ? 0.5f : x % 11 == 0 ? 0.0f : 1.0f;
    const float colour[4] = {a * float(x % 5) / 4.0f, a * float((x * 7) % 13) / 12.0f, a * float((x * 3) % 11) / 10.0f, a};
    std::copy(std::begin(colour), std::end(colour), row.row(0) + 4 * x);
  }
  FloatImage looked(width, 1);
  platform::applyColorCube(row, looked, ColorCube{9, table.data()}, 0.7f);
  for (int x = 0; x < width; ++x) {
    FloatImage alone(1, 1);
    std::copy(row.row(0) + 4 * x, row.row(0) + 4 * x + 4, alone.row(0));
    platform::applyColorCube(alone, alone, ColorCube{9, table.data()}, 0.7f);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(looked.row(0)[4 * x + c], alone.row(0)[c], 1e-3) << x << " " << c;
  }
}

TEST(ColorCube, UsableTablesHaveAnAcceptedDimensionAndNCubedColours) {
  struct Case {
    int dimension;
    long long floats;
    bool usable;
  };
  for (const Case c : {Case{2, 32, true}, Case{33, 33LL * 33 * 33 * 4, true}, Case{64, 64LL * 64 * 64 * 4, true},
                       Case{33, 33LL * 33 * 33 * 4 - 4, false}, Case{33, 33LL * 33 * 33 * 4 + 4, false},
                       Case{1, 4, false}, Case{0, 0, false}, Case{-2, 32, false}, Case{65, 65LL * 65 * 65 * 4, false}})
    EXPECT_EQ(platform::isUsableColorCube(c.dimension, c.floats), c.usable) << c.dimension << " " << c.floats;
}

// The 8-bit pass against the float path (toLinear, applyColorCube, fromLinear).

// A strongly curved look: every channel depends on all three inputs.
std::vector<float> curvedTable(int n) {
  return makeTable(n, [](float r, float g, float b) {
    return std::array<float, 3>{0.5f + 0.5f * std::sin(6.0f * r + 2.0f * g * b), g * g * (1.0f - 0.3f * r),
                                std::fmod(b + 0.7f * r * g, 1.0f)};
  });
}

// Levels 0, 4, ..., 252 and 255 in every combination of red, green and blue (so every cell of the
// tables below is visited), then rows of translucent pixels at the edge alphas 0, 1, 2, 127, 254.
QImage cubeCoverage(bool translucentRows) {
  std::vector<int> steps;
  for (int v = 0; v < 256; v += 4) steps.push_back(v);
  steps.push_back(255);
  const int k = int(steps.size());
  const int width = k * k;
  const int alphas[] = {0, 1, 2, 127, 254};
  QImage image(width, k + (translucentRows ? 5 : 0), translucentRows ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int b = 0; b < k; ++b)
    for (int g = 0; g < k; ++g)
      for (int r = 0; r < k; ++r) image.setPixel(g * k + r, b, qRgb(steps[r], steps[g], steps[b]));
  if (translucentRows)
    for (int i = 0; i < 5; ++i)
      for (int x = 0; x < width; ++x)
        image.setPixel(x, k + i, qRgba(steps[x % k], steps[(x / k) % k], steps[(x * 7) % k], alphas[i]));
  return image;
}

// The largest channel difference, alpha included; -1 when the formats or sizes differ.
int worstDistance(const QImage &a, const QImage &b) {
  if (a.size() != b.size() || a.format() != b.format()) return -1;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, channelDistance(p, q), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return worst;
}

TEST(ColorCubeSrgb, MatchesTheFloatPathWithinOneLevel) {
  struct Table {
    int n;
    std::vector<float> data;
  };
  const Table tables[] = {{2, invertingTable()}, {17, curvedTable(17)}, {33, curvedTable(33)}, {64, curvedTable(64)}};
  for (const bool translucent : {false, true}) {
    const QImage input = cubeCoverage(translucent);
    for (const Table &t : tables)
      // Shares near both ends and in between, and an amount that extrapolates (the sums clamp).
      // Amounts above 1 magnify the rounding of both paths several times, so no bound holds there.
      for (const float amount : {0.0f, 0.01f, 0.5f, 0.99f, 1.0f, -0.5f}) {
        const QImage expected = lookAt(input, t.data, t.n, amount);
        const Image looked = platform::applyColorCube(Image(input), ColorCube{t.n, t.data.data()}, amount);
        EXPECT_EQ(looked.orientation(), platform::ImageOrientation::Up);
        const int worst = worstDistance(looked.pixels(), expected);
        EXPECT_GE(worst, 0) << "format or size differs: n " << t.n << " amount " << amount;
        EXPECT_LE(worst, 1) << "n " << t.n << " amount " << amount << " translucent " << translucent;
      }
  }
}

// An amount that is not a number is the full look, on both paths; infinite amounts saturate.
// Neither reads outside the tables.
TEST(ColorCubeSrgb, NanAndInfiniteAmountsStayInsideTheTables) {
  const std::vector<float> table = curvedTable(17);
  const QImage input = cubeCoverage(false);
  const ColorCube cube{17, table.data()};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(platform::applyColorCube(Image(input), cube, nan).pixels(), platform::applyColorCube(Image(input), cube, 1.0f).pixels());
  EXPECT_EQ(lookAt(input, table, 17, nan), lookAt(input, table, 17, 1.0f));
  for (const float amount : {inf, -inf}) {
    const Image looked = platform::applyColorCube(Image(input), cube, amount);
    EXPECT_EQ(looked.pixelSize(), input.size());
    QImage frame(input.size(), QImage::Format_RGB32);
    EXPECT_TRUE(platform::applyColorCube(input, frame, cube, amount));
  }
}

TEST(ColorCubeSrgb, AmountZeroGivesTheSourceAndTransparentPixelsBecomeZero) {
  const std::vector<float> table = curvedTable(33);
  const QImage input = cubeCoverage(true);
  const QImage out = platform::applyColorCube(Image(input), ColorCube{33, table.data()}, 0.0f).pixels();
  ASSERT_EQ(out.format(), QImage::Format_ARGB32);
  for (int y = 0; y < input.height(); ++y)
    for (int x = 0; x < input.width(); ++x) {
      const QRgb in = input.pixel(x, y), o = out.pixel(x, y);
      if (qAlpha(in) == 0) {
        ASSERT_EQ(o, 0u) << x << "," << y;
        continue;
      }
      ASSERT_EQ(qAlpha(o), qAlpha(in));
      ASSERT_LE(channelDistance(o, in), 1) << x << "," << y;
    }
}

TEST(ColorCubeSrgb, TurnsThePictureUprightAsTheFloatPathDoes) {
  const std::vector<float> table = curvedTable(9);
  QImage stored(7, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) stored.setPixel(x, y, qRgb(x * 36, y * 80, (x * y * 17) % 256));
  using platform::ImageOrientation;
  for (const ImageOrientation o : {ImageOrientation::Up, ImageOrientation::Down, ImageOrientation::Left,
                                   ImageOrientation::Right, ImageOrientation::UpMirrored, ImageOrientation::DownMirrored,
                                   ImageOrientation::LeftMirrored, ImageOrientation::RightMirrored}) {
    const Image source(stored, o);
    FloatImage linear = platform::toLinear(source);
    platform::applyColorCube(linear, linear, ColorCube{9, table.data()}, 0.8f);
    const QImage expected = platform::fromLinear(linear).pixels();
    const Image looked = platform::applyColorCube(source, ColorCube{9, table.data()}, 0.8f);
    EXPECT_EQ(looked.orientation(), ImageOrientation::Up);
    const int worst = worstDistance(looked.pixels(), expected);
    EXPECT_TRUE(worst >= 0 && worst <= 1) << int(o) << " worst " << worst;
  }
}

TEST(ColorCubeSrgb, TablesBeyondTheFixedPointRangeStillMatch) {
  // Values far outside 0..1 (the clamps decide the result) and extrapolating amounts.
  const std::vector<float> table =
      makeTable(5, [](float r, float g, float b) { return std::array<float, 3>{8.0f * r - 3.0f, -5.0f * g, b}; });
  const QImage input = cubeCoverage(false);
  for (const float amount : {-0.5f, 0.5f, 1.5f}) {
    const QImage expected = lookAt(input, table, 5, amount);
    const Image looked = platform::applyColorCube(Image(input), ColorCube{5, table.data()}, amount);
    const int worst = worstDistance(looked.pixels(), expected);
    EXPECT_TRUE(worst >= 0 && worst <= 1) << amount << " worst " << worst;
  }
}

// A look changes the pixel values, not what they are meant in: the picture keeps its colour
// profile, on the fast path and on the one tables beyond its range take.
TEST(ColorCubeSrgb, ALookedPictureKeepsItsColourProfile) {
  const QByteArray profile("a profile's bytes, kept as they are");
  const std::vector<float> inRange = curvedTable(9);
  const std::vector<float> beyond =
      makeTable(5, [](float r, float g, float b) { return std::array<float, 3>{8.0f * r - 3.0f, -5.0f * g, b}; });
  for (const ColorCube cube : {ColorCube{9, inRange.data()}, ColorCube{5, beyond.data()}}) {
    SCOPED_TRACE(cube.dimension);
    const Image source(levels(), platform::ImageOrientation::Left, 1.0, profile);
    const Image looked = platform::applyColorCube(source, cube, 0.7f);
    ASSERT_FALSE(looked.isNull());
    EXPECT_EQ(looked.colorProfile(), profile);
    EXPECT_TRUE(platform::applyColorCube(Image(levels()), cube, 0.7f).colorProfile().isEmpty());
  }
}

TEST(ColorCubeSrgb, FramesAreLookedInPlaceOrIntoAnotherPicture) {
  const std::vector<float> table = curvedTable(33);
  const QImage input = cubeCoverage(false);
  const QImage expected = lookAt(input, table, 33, 0.7f);
  QImage target(input.size(), QImage::Format_RGB32);
  EXPECT_TRUE(platform::applyColorCube(input, target, ColorCube{33, table.data()}, 0.7f));
  EXPECT_LE(worstDistance(target, expected), 1);
  EXPECT_GE(worstDistance(target, expected), 0);
  QImage inPlace = input.copy();
  platform::applyColorCube(inPlace, inPlace, ColorCube{33, table.data()}, 0.7f);
  EXPECT_EQ(worstDistance(inPlace, target), 0);
  // A translucent frame keeps its alpha.
  QImage translucent = cubeCoverage(true);
  QImage out(translucent.size(), QImage::Format_ARGB32);
  EXPECT_TRUE(platform::applyColorCube(translucent, out, ColorCube{33, table.data()}, 0.7f));
  EXPECT_EQ(qAlpha(out.pixel(3, translucent.height() - 1)), 254);
}

TEST(ColorCubeSrgb, EveryPixelGetsTheSameColourAloneInARowOrInATurnedPicture) {
  // Rows go through the pass several pixels at a time and their last pixels one by one, and a
  // turned picture is read along its columns: none of that may change a pixel's colour.
  const std::vector<float> table = curvedTable(17);
  const platform::PreparedColorCube cube(ColorCube{17, table.data()});
  QImage stored(13, 6, QImage::Format_ARGB32);
  for (int y = 0; y < stored.height(); ++y)
    for (int x = 0; x < stored.width(); ++x) {
      const int alpha = (x + y) % 9 == 0 ? 0 : (x * y) % 7 == 3 ? 128 : 255;
      stored.setPixel(x, y, qRgba((x * 41 + y * 3) % 256, (y * 53 + x * 11) % 256, (x * y * 29 + 7) % 256, alpha));
    }
  using platform::ImageOrientation;
  for (const float amount : {1.0f, 0.6f})
    for (const ImageOrientation o : {ImageOrientation::Up, ImageOrientation::Down, ImageOrientation::Left,
                                     ImageOrientation::Right, ImageOrientation::UpMirrored,
                                     ImageOrientation::LeftMirrored}) {
      const Image source(stored, o);
      const QImage looked = platform::applyColorCube(source, cube, amount).pixels();
      const QImage upright = source.uprightPixels();
      ASSERT_EQ(looked.size(), upright.size());
      for (int y = 0; y < upright.height(); ++y)
        for (int x = 0; x < upright.width(); ++x) {
          const QImage alone = platform::applyColorCube(Image(upright.copy(x, y, 1, 1)), cube, amount).pixels();
          ASSERT_EQ(looked.pixel(x, y), alone.pixel(0, 0)) << "amount " << amount << " orientation " << int(o) << " at "
                                                           << x << "," << y;
        }
    }
}

TEST(ColorCubeSrgb, EveryBlueLevelGetsTheSameColourInARowAsAlone) {
  // Small cubes are read through tables made ahead for every blue level, larger ones directly:
  // both must give each pixel the colour the one-by-one path gives it, at every blue level. So
  // must a table whose values overshoot 0 ... 1 a little, as contrasty looks do (its in-between
  // colours are clamped; those of tables within 0 ... 1 need not be).
  const auto overshooting = [](int n) {
    return makeTable(n, [](float r, float g, float b) {
      return std::array<float, 3>{1.3f * r - 0.15f, 0.5f + 0.7f * std::sin(9.0f * g + 3.0f * b), 1.2f * b * b - 0.1f};
    });
  };
  for (const auto &[n, table] : {std::pair{33, curvedTable(33)}, std::pair{41, curvedTable(41)},
                                 std::pair{33, overshooting(33)}}) {
    const platform::PreparedColorCube cube(ColorCube{n, table.data()});
    QImage row(256, 12, QImage::Format_RGB32);
    for (int y = 0; y < row.height(); ++y)
      for (int b = 0; b < 256; ++b) row.setPixel(b, y, qRgb(y == 0 ? 255 : (y * 97 + b) % 256, (y * 23 + b * 5) % 256, b));
    for (const float amount : {1.0f, 0.6f}) {
      QImage looked(row.size(), QImage::Format_RGB32);
      ASSERT_TRUE(platform::applyColorCube(row, looked, cube, amount));
      for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x) {
          const QImage alone = platform::applyColorCube(Image(row.copy(x, y, 1, 1)), cube, amount).pixels();
          ASSERT_EQ(looked.pixel(x, y), alone.pixel(0, 0)) << "n " << n << " amount " << amount << " at " << x << "," << y;
        }
    }
  }
}

TEST(ColorCubeSrgb, EveryVectorWidthGivesEveryPixelTheSameColour) {
  // The pass takes sixteen, eight or four pixels per step, or one, as far as the processor has the
  // vectors, and the pixels past the last step one by one. Each width must give the bytes of the
  // one-by-one pass: in rows of every length around the steps, read along rows or, in a turned
  // picture, along columns, opaque or translucent, for cubes read through their blue layers
  // (within 0 ... 1 or overshooting) and directly.
  struct Reset {
    ~Reset() { platform::limitVectorBits(0); }
  } reset;
  const auto overshooting = makeTable(33, [](float r, float g, float b) {
    return std::array<float, 3>{1.3f * r - 0.15f, 0.5f + 0.7f * std::sin(9.0f * g + 3.0f * b), 1.2f * b * b - 0.1f};
  });
  std::mt19937 random(5);
  QImage translucent(61, 37, QImage::Format_ARGB32);
  for (int y = 0; y < translucent.height(); ++y)
    for (int x = 0; x < translucent.width(); ++x) {
      const int alpha = y % 5 != 2 ? 255 : x % 3 == 0 ? 0 : int(random() % 256);
      translucent.setPixel(x, y, qRgba(int(random() % 256), int(random() % 256), int(random() % 256), alpha));
    }
  const QImage opaque = translucent.convertToFormat(QImage::Format_RGB32);
  using platform::ImageOrientation;
  for (const auto &[n, table] : {std::pair{33, curvedTable(33)}, std::pair{33, overshooting},
                                 std::pair{48, curvedTable(48)}}) {
    const platform::PreparedColorCube cube(ColorCube{n, table.data()});
    for (const float amount : {1.0f, 0.6f}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " amount " << amount);
      for (const QImage &stored : {opaque, translucent})
        for (const ImageOrientation o : {ImageOrientation::Up, ImageOrientation::Left, ImageOrientation::DownMirrored}) {
          platform::limitVectorBits(128);
          const QImage expected = platform::applyColorCube(Image(stored, o), cube, amount).pixels();
          for (const int bits : {256, 0}) {
            platform::limitVectorBits(bits);
            EXPECT_EQ(platform::applyColorCube(Image(stored, o), cube, amount).pixels(), expected)
                << "vectors of " << bits << ", orientation " << int(o) << ", format " << int(stored.format());
          }
        }
      for (int width = 1; width <= 40; ++width) {
        const QImage rows = opaque.copy(0, 0, width, 2);
        QImage expected(rows.size(), QImage::Format_RGB32);
        platform::limitVectorBits(128);
        ASSERT_TRUE(platform::applyColorCube(rows, expected, cube, amount));
        for (const int bits : {256, 0}) {
          platform::limitVectorBits(bits);
          QImage looked(rows.size(), QImage::Format_RGB32);
          ASSERT_TRUE(platform::applyColorCube(rows, looked, cube, amount));
          EXPECT_EQ(looked, expected) << "vectors of " << bits << ", rows of " << width;
        }
      }
    }
  }
}

TEST(ColorCubeSrgb, APreparedCubeIsMadeOnceAndSharedByThreadsWithDifferentAmounts) {
  // A player and an exporter drawing frames of one movie at once, each with its own intensity.
  const std::vector<float> table = curvedTable(33);
  const platform::PreparedColorCube cube(ColorCube{33, table.data()});
  const QImage input = cubeCoverage(true);
  const float amounts[] = {0.3f, 0.8f, 1.0f, 0.55f};
  std::vector<QImage> expected;
  for (const float amount : amounts)
    expected.push_back(platform::applyColorCube(Image(input), ColorCube{33, table.data()}, amount).pixels());
  EXPECT_NE(expected[0], expected[1]);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        const int k = (t + round) % 4;
        QImage frame(input.size(), QImage::Format_ARGB32);
        if (!platform::applyColorCube(input, frame, cube, amounts[k]) || frame != expected[size_t(k)]) ++wrong;
      }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cube.preparations(), 1);
}

TEST(ColorCubeSrgb, ATableBeyondTheFixedPointRangeIsNeverPrepared) {
  const std::vector<float> table =
      makeTable(3, [](float r, float g, float b) { return std::array<float, 3>{3.0f * r, g, b}; });
  const platform::PreparedColorCube cube(ColorCube{3, table.data()});
  const QImage input = cubeCoverage(false);
  for (int round = 0; round < 2; ++round) {
    const Image looked = platform::applyColorCube(Image(input), cube, 0.5f);
    const int worst = worstDistance(looked.pixels(), lookAt(input, table, 3, 0.5f));
    EXPECT_TRUE(worst >= 0 && worst <= 1) << worst;
  }
  EXPECT_EQ(cube.preparations(), 0);
}

}  // namespace
