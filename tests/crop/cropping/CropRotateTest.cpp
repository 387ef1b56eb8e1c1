/*
 * Tests croppedImageWithFrame, which cuts a frame out of a picture turned by a multiple of 90
 * degrees and can clip it to a circle, along with the horizontal and vertical flips. Most cases
 * use a picture whose pixels encode their own coordinates, so a result can be compared pixel for
 * pixel with Qt's own transform and copy of the same picture. The checks cover the angle, the
 * scale, the picture's orientation, frames that pass the picture's edge, and null input.
 */
#include "crop/CropRotate.h"
#include "crop/support/CornerPicture.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <utility>

using platform::Image;
using platform::ImageOrientation;

using testing_support::cornerPicture;

namespace {

// Every pixel tells where it is: red and green the low bits of x and y, blue the high ones.
QImage coordinatePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Example: pixel (300, 5) gets red 300 & 0xff = 44, green 5 and blue 1 x 16 + 0 = 16. The
      // colour stays unique while both sides are below 4096, which covers every size used here.
      image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x >> 8) * 16 + (y >> 8)));
    }
  }
  return image;
}

}  // namespace

// The angle handed to croppedImageWithFrame, and the clockwise rotation that QTransform must apply
// to give the same picture; a negative angle maps to its clockwise equal, so -90 pairs with 270.
struct TurnCase {
  int angle;
  int clockwiseDegrees;
};

class CroppedImageTurn : public testing::TestWithParam<TurnCase> {};

// A part of the turned picture equals the same part cut from the whole picture turned: a small
// one, and one over several tiles of the copy with ragged edges.
TEST_P(CroppedImageTurn, MatchesTurningTheWholePicture) {
  // At 0 and 180 degrees the turned 300 x 170 picture is only 170 high, so the second frame,
  // reaching 290 down, is cut to 149 rows. At 90 and 270 the picture is 170 x 300 and the frame
  // fits whole. The third frame fits in either orientation.
  for (const auto &[size, frame] : {std::pair{QSize(40, 30), QRect(5, 7, 10, 12)},
                                    std::pair{QSize(300, 170), QRect(37, 21, 130, 269)},
                                    std::pair{QSize(300, 170), QRect(0, 0, 170, 170)}}) {
    SCOPED_TRACE(size.width());
    const QImage source = coordinatePicture(size.width(), size.height());
    const QImage turned = source.transformed(QTransform().rotate(GetParam().clockwiseDegrees));
    // Frames past the picture are cut rather than padded, so the expected part is clipped the same
    // way.
    const QRect cut = frame.intersected(turned.rect());
    const Image result = croppedImageWithFrame(Image(source), frame, GetParam().angle, false);
    ASSERT_FALSE(result.isNull());
    // The result is converted to the source's format so that the comparison looks only at the
    // pixels.
    EXPECT_EQ(result.pixels().convertToFormat(QImage::Format_RGB32), turned.copy(cut));
    EXPECT_EQ(result.scale(), 1.0);
    EXPECT_EQ(result.orientation(), ImageOrientation::Up);
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, CroppedImageTurn,
                         testing::Values(TurnCase{0, 0}, TurnCase{90, 90}, TurnCase{180, 180}, TurnCase{270, 270},
                                         TurnCase{-90, 270}, TurnCase{-180, 180}, TurnCase{-270, 90}));

TEST(CroppedImage, WholeFrameAtNoAngleIsThePicture) {
  const QImage source = coordinatePicture(40, 30);
  const Image result = croppedImageWithFrame(Image(source), QRectF(0, 0, 40, 30), 0, false);
  EXPECT_EQ(result.pixels(), source);
  EXPECT_FALSE(hasAlpha(result));
}

TEST(CroppedImage, TurnedClockwiseTheCornersMove) {
  // The 40 x 30 picture turned a quarter is 30 x 40, so this frame takes all of it and only the
  // corner colours move.
  const Image result = croppedImageWithFrame(Image(cornerPicture(40, 30)), QRectF(0, 0, 30, 40), 90, false);
  const QImage &p = result.pixels();
  ASSERT_EQ(p.size(), QSize(30, 40));
  EXPECT_EQ(p.pixel(0, 0), qRgb(0, 0, 255));       // bottom-left came to the top-left
  EXPECT_EQ(p.pixel(29, 0), qRgb(255, 0, 0));      // top-left to the top-right
  EXPECT_EQ(p.pixel(29, 39), qRgb(0, 255, 0));     // top-right to the bottom-right
  EXPECT_EQ(p.pixel(0, 39), qRgb(255, 255, 255));  // bottom-right to the bottom-left
}

TEST(CroppedImage, ScaleTwoPictureGivesTwiceThePixelsAtScaleOne) {
  const Image source(coordinatePicture(250, 250), ImageOrientation::Up, 2.0);
  // The frame is in points: at scale 2 the 10-point offset is pixel 20 and the 100-point side is
  // 200 pixels, so the first pixel is the coordinate pixel (20, 20).
  const Image result = croppedImageWithFrame(source, QRectF(10, 10, 100, 100), 0, false);
  EXPECT_EQ(result.pixels().size(), QSize(200, 200));
  EXPECT_EQ(result.size(), QSizeF(200, 200));
  EXPECT_EQ(result.pixels().pixel(0, 0), qRgb(20, 20, 0));
}

TEST(CroppedImage, FramePastThePictureIsCut) {
  const Image source(coordinatePicture(40, 30));
  // 40 x 30 picture: (30, 20, 20, 20) keeps 10 x 10. Turned 90 it is 30 x 40, so (25, 0, 10, 40)
  // keeps 5 columns. A frame wholly outside, or a null source, gives a null image.
  EXPECT_EQ(croppedImageWithFrame(source, QRectF(30, 20, 20, 20), 0, false).pixels().size(), QSize(10, 10));
  EXPECT_EQ(croppedImageWithFrame(source, QRectF(25, 0, 10, 40), 90, false).pixels().size(), QSize(5, 40));
  EXPECT_TRUE(croppedImageWithFrame(source, QRectF(50, 50, 10, 10), 0, false).isNull());
  EXPECT_TRUE(croppedImageWithFrame(Image(), QRectF(0, 0, 10, 10), 0, false).isNull());
}

TEST(CroppedImage, CircularClipMakesTheCornersTransparent) {
  const Image result = croppedImageWithFrame(Image(cornerPicture(40, 40)), QRectF(0, 0, 40, 40), 0, true);
  EXPECT_TRUE(hasAlpha(result));
  EXPECT_EQ(qAlpha(result.pixels().pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(result.pixels().pixel(39, 39)), 0);
  // (10, 10) is about 14 points from the centre (20, 20), inside the circle of radius 20, and lies
  // in the red top-left quarter.
  EXPECT_EQ(result.pixels().pixel(10, 10), qRgb(255, 0, 0));
}

TEST(CroppedImage, OrientedPictureIsCutAsShown) {
  // Stored on its side, shown turned clockwise: the upright picture is 30 x 40.
  const QImage upright = coordinatePicture(30, 40);
  // rotate(-90) turns the picture counter-clockwise into a 40 x 30 buffer; orientation Right shows
  // it turned clockwise, which brings back the upright picture.
  const QImage stored = upright.transformed(QTransform().rotate(-90));
  const Image source(stored, ImageOrientation::Right);
  ASSERT_EQ(source.size(), QSizeF(30, 40));
  ASSERT_EQ(source.uprightPixels(), upright);
  // The frame is read in the coordinates of the picture as shown, not of the stored buffer.
  const Image result = croppedImageWithFrame(source, QRectF(3, 4, 10, 20), 0, false);
  EXPECT_EQ(result.pixels(), upright.copy(3, 4, 10, 20));
}

TEST(FlipImage, MirrorsThePictureAsShown) {
  const QImage upright = coordinatePicture(30, 40);
  const Image source(upright.transformed(QTransform().rotate(-90)), ImageOrientation::Right, 2.0);
  // A flip works on the upright picture and gives orientation Up, while the size in points, which
  // depends on the scale of 2, stays the same.
  const Image h = horizontalFlipImage(source);
  EXPECT_EQ(h.pixels(), upright.mirrored(true, false));
  EXPECT_EQ(h.size(), source.size());
  const Image v = verticalFlipImage(source);
  EXPECT_EQ(v.pixels(), upright.mirrored(false, true));
  EXPECT_EQ(v.orientation(), ImageOrientation::Up);
}
