#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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

// A 4:2:0 frame converted band by band gives the picture that converting it whole gives; other
// kinds of frames, odd bands and converters of several threads are refused.
TEST(ScalerRows, BandsGiveThePictureOfTheWholeFrame) {
  const int w = 64, h = 50;
  ff::FramePtr frame = ff::makeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  frame->colorspace = AVCOL_SPC_BT709;
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  std::mt19937 random(5);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? h : h / 2, columns = plane == 0 ? w : w / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) frame->data[plane][y * frame->linesize[plane] + x] = uchar(random());
  }
  QImage whole(w, h, QImage::Format_RGB32);
  ASSERT_TRUE(Scaler(1).scale(frame.get(), whole));

  Scaler scaler(1);
  QImage banded(w, h, QImage::Format_RGB32);
  banded.fill(0);
  for (int first = 0; first < h; first += 16) ASSERT_TRUE(scaler.scaleRows(frame.get(), banded, first, std::min(16, h - first)));
  EXPECT_EQ(banded, whole);

  EXPECT_FALSE(scaler.scaleRows(frame.get(), banded, 1, 2)) << "odd first row";
  EXPECT_FALSE(scaler.scaleRows(frame.get(), banded, 48, 4)) << "past the last row";
  Scaler threaded(2);
  EXPECT_FALSE(threaded.scaleRows(frame.get(), banded, 0, 16));
  QImage smaller(w, h - 2, QImage::Format_RGB32);
  EXPECT_FALSE(scaler.scaleRows(frame.get(), smaller, 0, 16)) << "another size";
  frame->format = AV_PIX_FMT_YUV444P;
  EXPECT_FALSE(scaler.scaleRows(frame.get(), banded, 0, 16));
}
