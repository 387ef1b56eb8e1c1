#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/image/VectorWidth.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConvert.h"

using namespace platform::media;

namespace {

// The conversion in exact arithmetic: video-range Y, U, V of full-range R, G, B.
struct Yuv {
  double y, u, v;
};
Yuv reference(double r, double g, double b, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double luma = kr * r + kg * g + kb * b;
  return {16 + 219.0 / 255 * luma, 128 + 224.0 / 255 * 0.5 * (b - luma) / (1 - kb),
          128 + 224.0 / 255 * 0.5 * (r - luma) / (1 - kr)};
}

// Pictures of random pixels (odd row lengths of the 4:2:0 planes included) convert within one
// code value of exact arithmetic, chroma from the mean of each 2 x 2 block, for both matrices;
// white, black and greys land on the ends and the middle of video range.
TEST(RgbToYuv420, MatchesExactArithmeticWithinOneCodeValue) {
  std::mt19937 random(11);
  for (const bool bt709 : {false, true}) {
    for (const QSize size : {QSize(2, 2), QSize(38, 6), QSize(130, 34)}) {
      // One pixel more each way than converted: the picture may be cut by a row and a column.
      QImage picture(size + QSize(1, 1), QImage::Format_RGB32);
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(random() & 255, random() & 255, random() & 255));
      picture.setPixel(0, 0, qRgb(255, 255, 255));
      picture.setPixel(1, 0, qRgb(0, 0, 0));
      const int w = size.width(), h = size.height();
      std::vector<uchar> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
      uchar *const planes[3] = {y.data(), u.data(), v.data()};
      const int strides[3] = {w, w / 2, w / 2};
      rgbToYuv420(picture, w, h, bt709, planes, strides);
      double worst = 0;
      for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
          const QRgb p = picture.pixel(x, row);
          worst = std::max(worst, std::abs(y[size_t(row) * w + x] - reference(qRed(p), qGreen(p), qBlue(p), bt709).y));
        }
      for (int row = 0; row < h / 2; ++row)
        for (int x = 0; x < w / 2; ++x) {
          double r = 0, g = 0, b = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const QRgb p = picture.pixel(2 * x + dx, 2 * row + dy);
              r += qRed(p) / 4.0;
              g += qGreen(p) / 4.0;
              b += qBlue(p) / 4.0;
            }
          const Yuv e = reference(r, g, b, bt709);
          worst = std::max(worst, std::abs(u[size_t(row) * (w / 2) + x] - e.u));
          worst = std::max(worst, std::abs(v[size_t(row) * (w / 2) + x] - e.v));
        }
      EXPECT_LE(worst, 1.0) << (bt709 ? "BT.709 " : "BT.601 ") << w << "x" << h;
      EXPECT_EQ(y[0], 235);
      EXPECT_EQ(y[1], 16);
    }
    QImage grey(4, 2, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    std::vector<uchar> y(8), u(2), v(2);
    uchar *const planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {4, 2, 2};
    rgbToYuv420(grey, 4, 2, bt709, planes, strides);
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(v[1], 128);
    EXPECT_EQ(y[3], 126);  // 16 + 219 * 128 / 255 = 125.9
  }
}

}  // namespace

namespace {

QImage randomPicture(QSize size, unsigned seed) {
  std::mt19937 random(seed);
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(random() & 255, random() & 255, random() & 255));
  return picture;
}

struct Planes {
  std::vector<uchar> y, u, v;
  int w, h;
  Planes(int width, int height) : y(size_t(width) * height), u(size_t(width / 2) * (height / 2)), v(u.size()), w(width), h(height) {}
  uchar *const *pointers() {
    data[0] = y.data();
    data[1] = u.data();
    data[2] = v.data();
    return data;
  }
  const int *strides() {
    line[0] = w;
    line[1] = line[2] = w / 2;
    return line;
  }
  bool operator==(const Planes &o) const { return y == o.y && u == o.u && v == o.v; }
  uchar *data[3];
  int line[3];
};

}  // namespace

// Band by band, each band handed over just before it is converted: the bands go from the top in
// order, cover exactly the rows converted, and the planes equal those of the whole picture
// changed first; a band that fails stops the conversion with a failure.
TEST(RgbToYuv420Bands, EachBandIsPreparedJustBeforeItIsConverted) {
  for (const QSize size : {QSize(38, 6), QSize(130, 34), QSize(64, 32), QSize(21, 51)}) {
    const QImage source = randomPicture(size, unsigned(size.width()));
    const int w = size.width() & ~1, h = size.height() & ~1;
    const auto invert = [](QImage &picture, int first, int count) {
      for (int y = first; y < first + count; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = 0xffffffffu - row[x] + 0xff000000u;
      }
    };
    QImage whole = source.copy();
    invert(whole, 0, whole.height());
    Planes expected(w, h);
    rgbToYuv420(whole, w, h, true, expected.pointers(), expected.strides());

    QImage banded = source.copy();
    Planes got(w, h);
    int next = 0;
    bool inOrder = true;
    const bool ok = rgbToYuv420(banded, w, h, true, got.pointers(), got.strides(), [&](int first, int count) {
      inOrder = inOrder && first == next && count > 0 && count % 2 == 0 && count <= kYuvBandRows;
      next = first + count;
      invert(banded, first, count);
      return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(inOrder) << w << "x" << h;
    EXPECT_EQ(next, h) << "every row converted, no more";
    EXPECT_TRUE(got == expected) << w << "x" << h;

    const int failAt = std::min(2, (h + kYuvBandRows - 1) / kYuvBandRows);
    int bands = 0;
    Planes failing(w, h);
    EXPECT_FALSE(rgbToYuv420(banded, w, h, false, failing.pointers(), failing.strides(),
                             [&](int, int) { return ++bands != failAt; }));
    EXPECT_EQ(bands, failAt) << "no band after the failing one";
  }
}

namespace {

// A 4:2:0 frame of random levels, with some rows and columns at the ends of the ranges.
ff::FramePtr randomFrame(int w, int h, int colorspace, int range, unsigned seed) {
  ff::FramePtr frame = ff::makeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  frame->colorspace = AVColorSpace(colorspace);
  frame->color_range = AVColorRange(range);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  std::mt19937 random(seed);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? h : (h + 1) / 2, columns = plane == 0 ? w : (w + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        uchar level = uchar(random());
        if (y == 1) level = x % 2 ? 255 : 0;
        frame->data[plane][y * frame->linesize[plane] + x] = level;
      }
  }
  return frame;
}

// The frame converted in bands of up to 16 rows into one reused band, put together; null when a
// band could not be converted or pixels past the frame's width were written.
QImage inBands(const AVFrame *frame, int bandRows) {
  QImage band(frame->width + 3, bandRows, QImage::Format_RGB32);  // wider than the frame: only the frame's width is written
  QImage whole(frame->width, frame->height, QImage::Format_RGB32);
  for (int first = 0; first < frame->height; first += bandRows) {
    const int count = std::min(bandRows, frame->height - first);
    band.fill(0x12345678);
    const QRgb filler = reinterpret_cast<const QRgb *>(band.constScanLine(0))[0];
    if (!yuv420ToRgbRows(frame, first, count, band)) return {};
    for (int y = 0; y < count; ++y) {
      std::memcpy(whole.scanLine(first + y), band.constScanLine(y), size_t(frame->width) * 4);
      for (int x = frame->width; x < band.width(); ++x)
        if (reinterpret_cast<const QRgb *>(band.constScanLine(y))[x] != filler) return {};  // written past the width
    }
  }
  return whole;
}

// What a Scaler gives for the whole frame. Its rows padded to 64 bytes, as the frame pool's: the
// library's converter writes up to 15 pixels past the end of rows of other lengths.
QImage scaled(const AVFrame *frame) {
  const qsizetype line = (qsizetype(frame->width) * 4 + 63) / 64 * 64;
  auto *memory = new std::vector<uchar>(size_t(line) * frame->height + 64);
  QImage padded(memory->data(), frame->width, frame->height, line, QImage::Format_RGB32,
                [](void *m) { delete static_cast<std::vector<uchar> *>(m); }, memory);
  if (!Scaler(1).scale(frame, padded)) return {};
  return padded.copy();
}

struct RgbRowsCase {
  int w, h, colorspace, range;
};

}  // namespace

// Frames converted band by band give the very pixels a Scaler gives for the whole frame, for
// both matrices and both ranges, rows of any length (the vector steps and the pixels past them)
// and a last band shorter than the others.
TEST(Yuv420ToRgbRows, BandsGiveTheScalersPixels) {
  const RgbRowsCase cases[] = {{64, 48, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
                               {1920, 20, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
                               {62, 50, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
                               {66, 16, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
                               {1924, 8, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
                               {48, 34, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
                               {30, 18, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
                               {8, 6, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED}};
  for (const RgbRowsCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " space " << c.colorspace << " range " << c.range);
    const ff::FramePtr frame = randomFrame(c.w, c.h, c.colorspace, c.range, unsigned(c.w * c.h));
    ASSERT_TRUE(frame);
    const QImage expected = scaled(frame.get());
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(inBands(frame.get(), 16), expected);
    EXPECT_EQ(inBands(frame.get(), 4), expected);
  }
}

// Both conversions take 32 or 16 pixels of a row per step, or one, as far as the processor has
// the vectors, and the pixels past the last step one by one: every width gives the bytes of the
// one-by-one conversion, in rows of every length around the steps (odd ones too into pixels).
TEST(FrameConvert, EveryVectorWidthGivesTheSameBytes) {
  struct Reset {
    ~Reset() { platform::limitVectorBits(0); }
  } reset;
  for (const int w : {2, 15, 16, 18, 30, 31, 32, 34, 47, 48, 62, 64, 66, 98, 1924}) {
    SCOPED_TRACE(::testing::Message() << "width " << w);
    const ff::FramePtr frame = randomFrame(w, 6, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, unsigned(w));
    ASSERT_TRUE(frame);
    const QImage picture = randomPicture(QSize(w, 6), unsigned(w) + 1);
    const int even = w & ~1;
    platform::limitVectorBits(128);
    const QImage expectedPixels = inBands(frame.get(), 4);
    ASSERT_FALSE(expectedPixels.isNull());
    Planes expectedPlanes(even, 6);
    rgbToYuv420(picture, even, 6, true, expectedPlanes.pointers(), expectedPlanes.strides());
    for (const int bits : {256, 0}) {
      platform::limitVectorBits(bits);
      EXPECT_EQ(inBands(frame.get(), 4), expectedPixels) << "vectors of " << bits;
      Planes planes(even, 6);
      rgbToYuv420(picture, even, 6, true, planes.pointers(), planes.strides());
      EXPECT_TRUE(planes == expectedPlanes) << "vectors of " << bits;
    }
  }
}

// Other kinds of frames, odd first rows, rows past the frame and bands too small or of another
// format are refused, with nothing written.
TEST(Yuv420ToRgbRows, RefusesWhatItCannotConvert) {
  const ff::FramePtr frame = randomFrame(32, 20, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 9);
  ASSERT_TRUE(frame);
  QImage band(32, 16, QImage::Format_RGB32);
  band.fill(0x12345678);
  const QImage untouched = band.copy();
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 1, 2, band)) << "odd first row";
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 16, 6, band)) << "past the last row";
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 0, 17, band)) << "more rows than the band";
  QImage narrow(30, 16, QImage::Format_RGB32);
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 0, 16, narrow)) << "narrower than the frame";
  QImage other(32, 16, QImage::Format_ARGB32);
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 0, 16, other)) << "another format";
  EXPECT_FALSE(yuv420ToRgbRows(nullptr, 0, 16, band));
  frame->format = AV_PIX_FMT_YUV444P;
  EXPECT_FALSE(yuv420ToRgbRows(frame.get(), 0, 16, band));
  EXPECT_EQ(band, untouched);
}

// A band held apart converts to the rows of the planes where it belongs, as the whole picture
// does; and every column converts alike whether it falls in the vector steps or past them (a
// picture narrower than one step goes through the plain steps alone).
TEST(RgbRowsToYuv420, BandsAndColumnsConvertAsTheWholePicture) {
  for (const bool bt709 : {false, true}) {
    const int w = 46, h = 36;
    const QImage picture = randomPicture(QSize(w, h), 21);
    Planes whole(w, h);
    rgbToYuv420(picture, w, h, bt709, whole.pointers(), whole.strides());
    Planes banded(w, h);
    for (int first = 0; first < h; first += 16) {
      const int count = std::min(16, h - first);
      const QImage band = picture.copy(0, first, w, count);
      rgbRowsToYuv420(band, w, count, bt709, banded.pointers(), banded.strides(), first);
    }
    EXPECT_TRUE(banded == whole);

    for (int x0 = 0; x0 + 8 <= 32; x0 += 8) {
      Planes part(8, h);
      rgbToYuv420(picture.copy(x0, 0, 8, h), 8, h, bt709, part.pointers(), part.strides());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(part.y[size_t(y) * 8 + x], whole.y[size_t(y) * w + x0 + x]) << x0 + x << "," << y;
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < 4; ++x) {
          ASSERT_EQ(part.u[size_t(y) * 4 + x], whole.u[size_t(y) * (w / 2) + x0 / 2 + x]);
          ASSERT_EQ(part.v[size_t(y) * 4 + x], whole.v[size_t(y) * (w / 2) + x0 / 2 + x]);
        }
    }
  }
}

namespace {

// What the library's converter gives for a frame into pixels of its own size, set up as a
// Scaler sets it up; rows padded to 64 bytes, which it may write into.
QImage libraryPixels(const AVFrame *frame) {
  const int w = frame->width, h = frame->height;
  SwsContext *context = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                       nullptr, nullptr);
  if (!context) return {};
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
  sws_setColorspaceDetails(context, sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                                                                                            : SWS_CS_DEFAULT),
                           fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  const int line = (w * 4 + 63) / 64 * 64;
  std::vector<uchar> memory(size_t(line) * h + 64);
  uchar *const planes[4] = {memory.data(), nullptr, nullptr, nullptr};
  const int lines[4] = {line, 0, 0, 0};
  const int rows = sws_scale(context, frame->data, frame->linesize, 0, h, planes, lines);
  sws_freeContext(context);
  if (rows != h) return {};
  return QImage(memory.data(), w, h, line, QImage::Format_RGB32).copy();
}

struct ScalerCase {
  int w, h, colorspace, range, format, threads;
};

}  // namespace

// A Scaler turns 8-bit 4:2:0 frames into the library converter's very pixels, for odd widths and
// heights, both matrices and the spaces that fall back to BT.601, video and full range (by the
// flag or by the format), small and large pictures on one thread or several, into every opaque
// 32-bit format; and for frames of an even height it writes nothing past the frame's width.
// (BT.2020 frames have their own way, see WideColourTest.)
TEST(Scaler, FramesOfTheirOwnSizeGiveTheLibrarysPixels) {
  const ScalerCase cases[] = {{64, 48, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 1},
                              {63, 48, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 1},
                              {62, 49, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 1},
                              {2, 2, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, 1},
                              {1, 2, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, 1},
                              {3, 1, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 1},
                              {35, 22, AVCOL_SPC_FCC, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, 1},
                              {90, 14, AVCOL_SPC_SMPTE240M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 1},
                              {46, 30, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 1},
                              {47, 31, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, 1},
                              {1282, 722, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 4},
                              {641, 362, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, 3},
                              {650, 361, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 8},
                              {1920, 1080, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, 0}};
  const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied};
  for (const ScalerCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " space " << c.colorspace << " range " << c.range
                                      << " format " << c.format << " threads " << c.threads);
    const ff::FramePtr frame = randomFrame(c.w, c.h, c.colorspace, c.range, unsigned(c.w + c.h));
    ASSERT_TRUE(frame);
    frame->format = c.format;
    const QImage expected = libraryPixels(frame.get());
    ASSERT_FALSE(expected.isNull());
    Scaler scaler(c.threads);
    for (const QImage::Format format : formats) {
      // The picture over rows with a margin past its width that must stay as it is.
      constexpr int kMargin = 16;
      QImage wide(c.w + kMargin, c.h, format);
      wide.fill(0x12345678);
      const QImage before = wide.copy();
      QImage target(wide.bits(), c.w, c.h, wide.bytesPerLine(), format);
      ASSERT_TRUE(scaler.scale(frame.get(), target));
      EXPECT_TRUE(target.convertToFormat(QImage::Format_RGB32) == expected) << "picture format " << format;
      // (For odd heights the library takes its general way, which writes past the width.)
      if (c.h % 2 == 0) {
        EXPECT_TRUE(wide.copy(c.w, 0, kMargin, c.h) == before.copy(c.w, 0, kMargin, c.h)) << "picture format " << format;
      }
    }
  }
}
