#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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
