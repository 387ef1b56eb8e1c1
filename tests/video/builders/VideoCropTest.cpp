/*
 * Tests VideoCrop, which turns a rectangle given in fractions of the picture into an even-sided
 * pixel rectangle with a bottom-left origin, clipped to the picture, and builds a composition that
 * cuts that rectangle out of each frame. The compositions are built on small generated movies, one
 * landscape and one portrait. The portrait track is stored turned, so the crop is measured on the
 * upright size it shows. Later tests check that the composition's described geometry matches what
 * it renders, that bad input gives no composition, and that an exported first frame has the
 * cropped size and content.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>

#include "../exporter/ExportFirstFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoDecoder.h"
#include "SmallMovies.h"
#include "video/VideoCrop.h"

using namespace platform::media;
using namespace testing_support::movies;
using builder_test::movie;

namespace {

TEST(VideoCrop, RectanglesBecomeEvenPixelRectanglesInsideThePicture) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    QRectF normalised;
    QSize picture;
    // The expected y counts up from the bottom. For "measured from the bottom" on 1000 x 500, the
    // top edge 0.0 and height 0.4 leave the rectangle's bottom at 500 - 0.4 * 500 = 300.
    QRect pixels;  // bottom-left origin; empty: refused
  };
  // For "odd sides", 0.1 * 161 = 16.1 becomes x 16, and 0.5 * 161 = 80.5 becomes width 80. For
  // "hanging over the far corner", x 0.9 * 200 = 180 is clipped to width 20, and the top 0.9 * 100
  // leaves a height of 10 at y 0.
  const Case cases[] = {
      {"the initial rectangle on 1080p", {0.2, 0.2, 0.6, 0.6}, {1920, 1080}, {384, 216, 1152, 648}},
      {"measured from the bottom", {0.1, 0.0, 0.3, 0.4}, {1000, 500}, {100, 300, 300, 200}},
      {"whole picture of odd size loses a pixel", {0, 0, 1, 1}, {161, 97}, {0, 0, 160, 96}},
      {"odd sides round down to even", {0.1, 0.1, 0.5, 0.5}, {161, 97}, {16, 39, 80, 48}},
      {"beyond the picture is clipped", {-0.5, -0.5, 2, 2}, {200, 100}, {0, 0, 200, 100}},
      {"hanging over the far corner", {0.9, 0.9, 0.5, 0.5}, {200, 100}, {180, 0, 20, 10}},
      {"smaller than 2 x 2 pixels", {0.5, 0.5, 0.001, 0.001}, {1920, 1080}, {}},
      {"one pixel wide", {0.5, 0.1, 1.0 / 1920, 0.5}, {1920, 1080}, {}},
      {"not a number", {nan, 0.2, 0.6, 0.6}, {1920, 1080}, {}},
      {"infinite", {0.2, 0.2, std::numeric_limits<double>::infinity(), 0.6}, {1920, 1080}, {}},
      {"empty picture", {0.2, 0.2, 0.6, 0.6}, {0, 0}, {}},
  };
  for (const Case &c : cases) {
    const QRect r = VideoCrop::pixelRect(c.normalised, c.picture);
    EXPECT_EQ(r, c.pixels) << c.name;
    // A refused case has nothing left to check for evenness or containment.
    if (r.isEmpty()) continue;
    EXPECT_EQ(r.width() % 2, 0) << c.name;
    EXPECT_EQ(r.height() % 2, 0) << c.name;
    EXPECT_TRUE(QRect(QPoint(0, 0), c.picture).contains(r)) << c.name;
  }
}

TEST(VideoCrop, CompositionCutsThePixelRectangleOfTheUprightPicture) {
  const AssetPtr landscape = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  const AssetPtr portrait = Asset::load(movie("portrait", Layout::Portrait, QSize(96, 160)));
  VideoCrop crop;
  // The top-left quarter.
  crop.cropRect = QRectF(0, 0, 0.5, 0.5);
  // The same crop object builds both compositions, and each one is sized from its own asset's
  // upright picture.
  auto a = crop.buildVideoComposition(landscape);
  auto b = crop.buildVideoComposition(portrait);
  ASSERT_TRUE(a && b);
  // Half of 160 x 96 is 80 x 48.
  EXPECT_EQ(a->renderPixelSize(), QSize(80, 48));
  // The portrait track, stored 160 x 96 turned a quarter, is cropped as the 96 x 160 it shows.
  EXPECT_EQ(b->renderPixelSize(), QSize(48, 80));
  const QImage landscapeFrame = drawFrame(QSize(160, 96), 2);
  const QImage quarter = a->render(landscapeFrame, Time());
  EXPECT_EQ(quarter.size(), QSize(80, 48));
  EXPECT_EQ(markCorner(quarter), Corner::TopLeft);
  // The rectangle is taken when the composition is built.
  crop.cropRect = QRectF(0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(markCorner(a->render(landscapeFrame, Time())), Corner::TopLeft);
  // The bottom-right quarter holds the green block and no red.
  auto c = crop.buildVideoComposition(landscape);
  const QImage corner = c->render(landscapeFrame, Time());
  EXPECT_EQ(markCorner(corner), Corner::None);
  const QColor green = corner.pixelColor(corner.width() - 4, corner.height() - 4);
  EXPECT_GT(green.green(), 150);
  EXPECT_LT(green.red(), 100);
  // A frame decoded smaller (as the player decodes at display size) is cut in proportion.
  const QImage half = landscapeFrame.scaled(80, 48);
  // The pixel rectangle (0, 48, 80, 48) is the top half-height band of the 160 x 96 picture,
  // measured from the bottom. The frame is half that size, so the cut is scaled by 80 / 160 and
  // becomes 40 x 24.
  EXPECT_EQ(VideoCrop::cropFrame(half, QRect(0, 48, 80, 48), QSize(160, 96)).size(), QSize(40, 24));
}

// The cut the composition describes is what its handler draws, on a landscape and a portrait
// track and for odd places: an export may make the frames from the description.
TEST(VideoCrop, DescribedGeometryIsWhatTheHandlerDraws) {
  const AssetPtr landscape = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  const AssetPtr portrait = Asset::load(movie("portrait", Layout::Portrait, QSize(96, 160)));
  const QRectF rectangles[] = {{0, 0, 0.5, 0.5}, {0.13, 0.31, 0.41, 0.27}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 1, 1}};
  // Both layouts run through every rectangle, including odd fractions like 0.13 and 0.31 that need
  // rounding.
  for (const AssetPtr &asset : {landscape, portrait}) {
    const QImage frame = drawFrame(asset->uprightVideoSize(), 4);
    for (const QRectF &rect : rectangles) {
      VideoCrop crop;
      crop.cropRect = rect;
      auto composition = crop.buildVideoComposition(asset);
      ASSERT_TRUE(composition);
      const std::optional<VideoGeometry> geometry = composition->frameGeometry();
      ASSERT_TRUE(geometry.has_value());
      // Cropping never turns or mirrors, so the described orientation stays unchanged.
      EXPECT_TRUE(geometry->orientation.isIdentity());
      EXPECT_EQ(geometry->crop, VideoCrop::pixelRect(rect, asset->uprightVideoSize()));
      EXPECT_EQ(geometry->outputSize(asset->uprightVideoSize()), composition->renderPixelSize());
      // The frame cropped directly at the described rectangle must match the handler's output
      // pixel for pixel.
      EXPECT_EQ(cropBottomLeft(frame, QRectF(geometry->crop)), composition->render(frame, Time()))
          << rect.x() << "," << rect.y();
    }
  }
}

TEST(VideoCrop, NoCompositionForATooSmallRectangleOrNoVideo) {
  const AssetPtr landscape = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  VideoCrop crop;  // all zero until set
  EXPECT_EQ(crop.buildVideoComposition(landscape), nullptr);
  crop.cropRect = QRectF(0.5, 0.5, 0.005, 0.5);  // under one pixel wide
  EXPECT_EQ(crop.buildVideoComposition(landscape), nullptr);
  crop.cropRect = QRectF(0.2, 0.2, 0.6, 0.6);
  // An asset that fails to load has no video track to crop, so no composition is built.
  EXPECT_EQ(crop.buildVideoComposition(Asset::load("/nonexistent/movie.mov")), nullptr);
  EXPECT_EQ(crop.buildVideoComposition(nullptr), nullptr);
}

TEST(VideoCrop, ExportedMovieHasTheCroppedSizeAndContent) {
  QTemporaryDir dir;
  const AssetPtr asset = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  VideoCrop crop;
  // On 160 x 96, x 0.05 * 160 = 8, and the sides 0.5 * 160 and 0.5 * 96 give an 80 x 48 output
  // that still holds the top-left mark.
  crop.cropRect = QRectF(0.05, 0.05, 0.5, 0.5);
  VideoFrame frame;
  // The helper exports the movie through the composition and decodes its first frame into frame.
  ASSERT_NO_FATAL_FAILURE(
      exporter_test::exportFirstFrame(asset, crop.buildVideoComposition(asset), dir.filePath("out.mov"), frame));
  EXPECT_EQ(frame.image.size(), QSize(80, 48));
  EXPECT_EQ(markCorner(frame.image), Corner::TopLeft);
}

TEST(VideoCrop, VerticalFlipIconIsASquarePicture) {
  const platform::Image icon = verticalFlipIcon();
  ASSERT_FALSE(icon.isNull());
  // A square icon has equal width and height.
  EXPECT_EQ(icon.size().width(), icon.size().height());
}

}  // namespace
