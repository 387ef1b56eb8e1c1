#include <gtest/gtest.h>

#include <QColor>

#include "platform/media/FloatFrame.h"
#include "platform/media/FrameConvert.h"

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

}  // namespace
