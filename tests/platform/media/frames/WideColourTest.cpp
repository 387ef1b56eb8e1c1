#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <QImage>

#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/WideColour.h"

using namespace platform::media;

namespace {

constexpr WideColours kSdr2020{true, WideTransfer::Standard};
constexpr WideColours kHlg2020{true, WideTransfer::Hlg};
constexpr WideColours kPq2020{true, WideTransfer::Pq};

// Signals of a few colours, each given as BT.709 display light relative to reference white
// (203 cd/m2 for HLG and PQ, the display's white for standard range), carried in BT.2020 and
// encoded by each transfer: the light through the BT.709-to-BT.2020 matrix (BT.2087), then for
// standard range the inverse 2.4 power, for PQ its inverse EOTF of 203 cd/m2 times the light, for
// HLG the inverse of its OOTF for a 1000 cd/m2 display and its OETF. Reference white lands on
// the published 75 % HLG and 58 % PQ.
struct Anchor {
  const char *name;
  WideColours colours;
  double signal[3];
  double light[3];  // the BT.709 light it shows as
};
const Anchor kAnchors[] = {
    {"standard dark grey", kSdr2020, {0.19593, 0.19593, 0.19593}, {0.02, 0.02, 0.02}},
    {"standard grey", kSdr2020, {0.48944, 0.48944, 0.48944}, {0.18, 0.18, 0.18}},
    {"standard red", kSdr2020, {0.63191, 0.35109, 0.30396}, {0.5, 0.05, 0.05}},
    {"standard white", kSdr2020, {1, 1, 1}, {1, 1, 1}},
    {"PQ dark grey", kPq2020, {0.23339, 0.23339, 0.23339}, {0.02, 0.02, 0.02}},
    {"PQ grey", kPq2020, {0.41090, 0.41090, 0.41090}, {0.18, 0.18, 0.18}},
    {"PQ red", kPq2020, {0.46913, 0.34039, 0.31186}, {0.5, 0.05, 0.05}},
    {"PQ reference white", kPq2020, {0.58069, 0.58069, 0.58069}, {1, 1, 1}},
    {"HLG dark grey", kHlg2020, {0.17463, 0.17463, 0.17463}, {0.02, 0.02, 0.02}},
    {"HLG grey", kHlg2020, {0.43623, 0.43623, 0.43623}, {0.18, 0.18, 0.18}},
    {"HLG red", kHlg2020, {0.58816, 0.29801, 0.25068}, {0.5, 0.05, 0.05}},
    {"HLG reference white", kHlg2020, {0.74988, 0.74988, 0.74988}, {1, 1, 1}},
};

// The picture value of BT.709 light: the inverse 2.4 power, after the highlights' shoulder for
// high dynamic range (reference white, above the knee at 0.8, lands on 0.9).
double expectedPicture(const Anchor &a, int channel) {
  double light = a.light[channel];
  const double largest = std::max({a.light[0], a.light[1], a.light[2]});
  if (a.colours.transfer != WideTransfer::Standard && largest > 0.8) {
    const double t = (largest - 0.8) / 0.2;
    light *= (0.8 + 0.2 * t / (1 + t)) / largest;
  }
  return std::pow(std::min(light, 1.0), 1 / 2.4);
}

// 16-bit B, G, R, A of a signal.
std::vector<std::uint16_t> bgra64(const double signal[3]) {
  const auto level = [](double v) { return std::uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
  return {level(signal[2]), level(signal[1]), level(signal[0]), 65535};
}

}  // namespace

// Colours of known light come out as that light in the picture, by the exact arithmetic and
// through the table within a code value: greys at their place on the curve, a red carried in
// BT.2020 as the same red in BT.709, and HDR reference white just under the picture's white.
TEST(WideColour, KnownColoursShowAsTheirLight) {
  for (const Anchor &a : kAnchors) {
    SCOPED_TRACE(a.name);
    double out[3];
    wideToPicture(a.colours, a.signal, out);
    const std::vector<std::uint16_t> in = bgra64(a.signal);
    std::uint32_t pixel = 0;
    WideColourTable::forColours(a.colours).mapRow(in.data(), 1, &pixel);
    const int codes[3] = {int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff)};
    for (int c = 0; c < 3; ++c) {
      const double expected = expectedPicture(a, c);
      EXPECT_NEAR(out[c], expected, 0.002) << "channel " << c;
      EXPECT_LE(std::abs(codes[c] - 255 * expected), 1.0) << "channel " << c;
    }
    EXPECT_EQ(pixel >> 24, 0xffu);
  }
}

// Over random colours, the fast path keeps within a code value of the exact arithmetic, also
// where it is steepest: the start of the curves and the colours clipped at the edge of BT.709.
TEST(WideColour, TableFollowsTheExactArithmetic) {
  std::mt19937 random(5);
  for (const WideColours colours :
       {kSdr2020, kHlg2020, kPq2020, WideColours{false, WideTransfer::Hlg}, WideColours{false, WideTransfer::Pq}}) {
    SCOPED_TRACE(int(colours.transfer) * 2 + colours.bt2020Primaries);
    const WideColourTable &table = WideColourTable::forColours(colours);
    constexpr int kCount = 20000;
    std::vector<std::uint16_t> in(4 * kCount);
    for (auto &v : in) v = std::uint16_t(random() & 0xffff);
    std::vector<std::uint32_t> out(kCount);
    table.mapRow(in.data(), kCount, out.data());
    double worst = 0, total = 0;
    for (int i = 0; i < kCount; ++i) {
      const double signal[3] = {in[4 * i + 2] / 65535.0, in[4 * i + 1] / 65535.0, in[4 * i] / 65535.0};
      double exact[3];
      wideToPicture(colours, signal, exact);
      const int codes[3] = {int(out[i] >> 16 & 0xff), int(out[i] >> 8 & 0xff), int(out[i] & 0xff)};
      for (int c = 0; c < 3; ++c) {
        const double error = std::abs(codes[c] - 255 * exact[c]);
        worst = std::max(worst, error);
        total += error;
      }
    }
    EXPECT_LE(total / (3 * kCount), 0.35);
    EXPECT_LE(worst, 1.0);
  }
}

// Every grey stays grey, never darker for a brighter signal, and HDR highlights are rolled
// off rather than clipped: the brightest signal is white or next to it and the step just below
// it still shows.
TEST(WideColour, GreysStayNeutralAndRiseSteadily) {
  for (const WideColours colours : {kSdr2020, kHlg2020, kPq2020}) {
    SCOPED_TRACE(int(colours.transfer));
    const WideColourTable &table = WideColourTable::forColours(colours);
    std::vector<std::uint16_t> in;
    for (int v = 0; v < 65536; v += 7) in.insert(in.end(), {std::uint16_t(v), std::uint16_t(v), std::uint16_t(v), 0});
    in.insert(in.end(), {65535, 65535, 65535, 0});
    const int count = int(in.size() / 4);
    std::vector<std::uint32_t> out(size_t(count), 0);
    table.mapRow(in.data(), count, out.data());
    int previous = 0;
    for (int i = 0; i < count; ++i) {
      const int r = int(out[size_t(i)] >> 16 & 0xff), g = int(out[size_t(i)] >> 8 & 0xff), b = int(out[size_t(i)] & 0xff);
      ASSERT_EQ(r, g) << "signal " << in[size_t(4 * i)];
      ASSERT_EQ(g, b) << "signal " << in[size_t(4 * i)];
      ASSERT_GE(g, previous) << "signal " << in[size_t(4 * i)];
      previous = g;
    }
    EXPECT_EQ(int(out.front() & 0xff), 0);
    EXPECT_GE(previous, 253);
    if (colours.transfer != WideTransfer::Standard) {
      // Highlights well above reference white still differ: HLG at 90 % and 100 % of its signal,
      // PQ at 400 and 1000 cd/m2.
      const std::uint16_t lower = colours.transfer == WideTransfer::Hlg ? 58982 : 42767;
      const std::uint16_t upper = colours.transfer == WideTransfer::Hlg ? 65535 : 49271;
      const std::uint16_t two[8] = {lower, lower, lower, 0, upper, upper, upper, 0};
      std::uint32_t shown[2];
      table.mapRow(two, 2, shown);
      EXPECT_LT(shown[0] & 0xff, shown[1] & 0xff);
      EXPECT_LT(shown[1] & 0xff, 255u);
    }
  }
}

// Out-of-range and not-a-number signals give the ends of the range, never garbage.
TEST(WideColour, OutOfRangeSignalsAreClamped) {
  for (const WideColours colours : {kSdr2020, kHlg2020, kPq2020}) {
    SCOPED_TRACE(int(colours.transfer));
    const double low[3] = {-0.5, -1e9, -0.0}, high[3] = {1.5, 1e9, 2}, nan[3] = {NAN, 0.5, 0.5};
    double out[3];
    wideToPicture(colours, low, out);
    for (double v : out) EXPECT_EQ(v, 0.0);
    wideToPicture(colours, high, out);
    for (double v : out) {
      EXPECT_GT(v, 0.9);
      EXPECT_LE(v, 1.0);
    }
    wideToPicture(colours, nan, out);
    for (double v : out) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
}

// Which descriptions are wide: a BT.2020 matrix or primaries, or an HLG or PQ transfer; BT.709,
// BT.601 and undescribed movies are not, whatever else they say.
TEST(WideColour, TellsWideDescriptions) {
  struct Case {
    const char *name;
    int colorspace, primaries, transfer;
    bool wide;
  };
  const Case cases[] = {
      {"BT.709", AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, false},
      {"BT.601", AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, false},
      {"undescribed", AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, false},
      {"sRGB transfer", AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, false},
      {"BT.2020 standard range", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, true},
      {"BT.2020 matrix alone", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, true},
      {"BT.2020 constant luminance", AVCOL_SPC_BT2020_CL, AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_12, true},
      {"BT.2020 primaries alone", AVCOL_SPC_BT709, AVCOL_PRI_BT2020, AVCOL_TRC_BT709, true},
      {"HLG", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, true},
      {"HLG in BT.709", AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_ARIB_STD_B67, true},
      {"PQ", AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWideColour(c.colorspace, c.primaries, c.transfer), c.wide);
    AVFrame *frame = av_frame_alloc();
    frame->colorspace = AVColorSpace(c.colorspace);
    frame->color_primaries = AVColorPrimaries(c.primaries);
    frame->color_trc = AVColorTransferCharacteristic(c.transfer);
    EXPECT_EQ(isWideColour(frame), c.wide);
    if (c.wide) {
      const WideColours colours = wideColoursOf(frame);
      EXPECT_EQ(colours.bt2020Primaries, c.primaries == AVCOL_PRI_BT2020 || c.colorspace == AVCOL_SPC_BT2020_NCL);
      EXPECT_EQ(colours.transfer, c.transfer == AVCOL_TRC_ARIB_STD_B67 ? WideTransfer::Hlg
                                  : c.transfer == AVCOL_TRC_SMPTE2084  ? WideTransfer::Pq
                                                                       : WideTransfer::Standard);
    }
    av_frame_free(&frame);
  }
}

namespace {

// A frame of random levels in 4:2:0 at 8 or 10 bits.
ff::FramePtr randomWideFrame(int width, int height, int bits, int colorspace, int transfer, int range, unsigned seed) {
  ff::FramePtr frame = ff::makeFrame();
  frame->format = bits == 10 ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  frame->colorspace = AVColorSpace(colorspace);
  frame->color_primaries = colorspace == AVCOL_SPC_BT2020_NCL ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
  frame->color_trc = AVColorTransferCharacteristic(transfer);
  frame->color_range = AVColorRange(range);
  std::mt19937 random(seed);
  const int top = (1 << bits) - 1;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = int(random() % unsigned(top + 1));
        if (bits == 10)
          reinterpret_cast<std::uint16_t *>(frame->data[plane] + y * frame->linesize[plane])[x] = std::uint16_t(v);
        else
          frame->data[plane][y * frame->linesize[plane] + x] = std::uint8_t(v);
      }
  }
  return frame;
}

}  // namespace

// Frames of wide colours become pictures of their own size within a code value of the exact
// arithmetic from their levels: the frame's own matrix (BT.2020, or BT.709 for HLG described so),
// video or full range, 8 or 10 bits, odd sizes, on one thread or several.
TEST(WideColour, FramesOfTheirOwnSizeFollowTheExactArithmetic) {
  struct Case {
    int width, height, bits, colorspace, transfer, range, threads;
  };
  const Case cases[] = {{35, 23, 10, AVCOL_SPC_BT2020_NCL, AVCOL_TRC_ARIB_STD_B67, AVCOL_RANGE_MPEG, 1},
                        {36, 22, 10, AVCOL_SPC_BT2020_NCL, AVCOL_TRC_SMPTE2084, AVCOL_RANGE_JPEG, 1},
                        {33, 9, 8, AVCOL_SPC_BT2020_NCL, AVCOL_TRC_BT709, AVCOL_RANGE_MPEG, 1},
                        {18, 14, 8, AVCOL_SPC_BT709, AVCOL_TRC_ARIB_STD_B67, AVCOL_RANGE_JPEG, 1},
                        {641, 361, 10, AVCOL_SPC_BT2020_NCL, AVCOL_TRC_SMPTE2084, AVCOL_RANGE_MPEG, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.bits << " bits, space "
                                      << c.colorspace << " transfer " << c.transfer << " range " << c.range);
    const ff::FramePtr frame =
        randomWideFrame(c.width, c.height, c.bits, c.colorspace, c.transfer, c.range, unsigned(c.width * c.height));
    ASSERT_TRUE(frame);
    QImage picture(c.width, c.height, QImage::Format_RGB32);
    Scaler scaler(c.threads);
    ASSERT_TRUE(scaler.scale(frame.get(), picture));
    const bool bt2020 = c.colorspace == AVCOL_SPC_BT2020_NCL;
    const double kr = bt2020 ? 0.2627 : 0.2126, kb = bt2020 ? 0.0593 : 0.0722, kg = 1 - kr - kb;
    const double step = 1 << (c.bits - 8), top = (1 << c.bits) - 1;
    const bool full = c.range == AVCOL_RANGE_JPEG;
    const WideColours colours = wideColoursOf(frame.get());
    const auto level = [&](int plane, int x, int y) {
      return c.bits == 10 ? reinterpret_cast<const std::uint16_t *>(frame->data[plane] + y * frame->linesize[plane])[x]
                          : frame->data[plane][y * frame->linesize[plane] + x];
    };
    double worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double l = full ? level(0, x, y) / top : (level(0, x, y) - 16 * step) / (219 * step);
        const double cb = (level(1, x / 2, y / 2) - 128 * step) / (full ? top : 224 * step);
        const double cr = (level(2, x / 2, y / 2) - 128 * step) / (full ? top : 224 * step);
        const double signal[3] = {l + 2 * (1 - kr) * cr, l - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
                                  l + 2 * (1 - kb) * cb};
        double exact[3];
        wideToPicture(colours, signal, exact);
        const QRgb shown = picture.pixel(x, y);
        const int codes[3] = {qRed(shown), qGreen(shown), qBlue(shown)};
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(codes[k] - 255 * exact[k]));
        ASSERT_EQ(qAlpha(shown), 255);
      }
    EXPECT_LE(worst, 1.0);
  }
}
