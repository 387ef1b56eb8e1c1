#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <numbers>

#include "../exporter/ExportFirstFrame.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoDecoder.h"
#include "SmallMovies.h"
#include "video/VideoRotate.h"

using namespace platform::media;
using namespace testing_support::movies;
using builder_test::movie;

namespace {

constexpr double kPi = std::numbers::pi;

TEST(VideoRotate, QuarterTurnsWrapThroughTheFiveExactAngles) {
  VideoRotate left, right;
  const double leftSequence[] = {-kPi / 2, -kPi, kPi / 2, 0, -kPi / 2};
  const double rightSequence[] = {kPi / 2, kPi, -kPi / 2, 0, kPi / 2};
  for (int i = 0; i < 5; ++i) {
    left.turnLeft();
    right.turnRight();
    // Exact values: the render size and the handler compare them for equality.
    EXPECT_EQ(left.radian(), leftSequence[i]) << "left turn " << i + 1;
    EXPECT_EQ(right.radian(), rightSequence[i]) << "right turn " << i + 1;
  }
  // Mixed turns stay exact too.
  VideoRotate mixed;
  mixed.turnLeft();
  mixed.turnRight();
  mixed.turnRight();
  mixed.turnRight();
  EXPECT_EQ(mixed.radian(), kPi);
  mixed.turnRight();
  EXPECT_EQ(mixed.radian(), -kPi / 2);
}

// Where the red mark of the test picture (top-left when upright) ends up, and the size.
TEST(VideoRotate, FramesAreMirroredThenTurned) {
  const QSize size(64, 40);
  const QImage frame = drawFrame(size, 5);
  ASSERT_EQ(markCorner(frame), Corner::TopLeft);
  struct Case {
    const char *name;
    VideoRotate::State state;
    Corner mark;
    bool swapped;
  };
  const Case cases[] = {
      {"unchanged", {0, false, false}, Corner::TopLeft, false},
      {"mirror left-right", {0, true, false}, Corner::TopRight, false},
      {"mirror top-bottom", {0, false, true}, Corner::BottomLeft, false},
      {"both mirrors look like a half turn", {0, true, true}, Corner::BottomRight, false},
      {"turn right (clockwise)", {kPi / 2, false, false}, Corner::TopRight, true},
      {"turn left (counter-clockwise)", {-kPi / 2, false, false}, Corner::BottomLeft, true},
      {"half turn pi", {kPi, false, false}, Corner::BottomRight, false},
      {"half turn -pi", {-kPi, false, false}, Corner::BottomRight, false},
      {"mirror left-right, then right", {kPi / 2, true, false}, Corner::BottomRight, true},
      {"mirror top-bottom, then left", {-kPi / 2, false, true}, Corner::BottomRight, true},
      {"both mirrors and a half turn", {kPi, true, true}, Corner::TopLeft, false},
  };
  for (const Case &c : cases) {
    const QImage out = VideoRotate::apply(c.state, frame);
    EXPECT_EQ(out.size(), c.swapped ? size.transposed() : size) << c.name;
    EXPECT_EQ(markCorner(out), c.mark) << c.name;
  }
  // The unchanged state hands the very frame on, without a copy.
  EXPECT_EQ(VideoRotate::apply({}, frame).cacheKey(), frame.cacheKey());
}

TEST(VideoRotate, RenderSizeFollowsTheTurnAndTheTrackOrientation) {
  const AssetPtr landscape = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  const AssetPtr portrait = Asset::load(movie("portrait", Layout::Portrait, QSize(96, 160)));
  ASSERT_TRUE(landscape->isReadable());
  ASSERT_TRUE(portrait->isReadable());
  ASSERT_EQ(portrait->firstTrack(MediaType::Video)->naturalSize, QSize(160, 96));
  struct Case {
    double radian;
    QSize landscapeSize, portraitSize;
  };
  // Landscape: turned a quarter it is (h, w). Portrait: (h, w) unturned, (w, h) turned a quarter.
  const Case cases[] = {
      {0, {160, 96}, {96, 160}},       {kPi / 2, {96, 160}, {160, 96}}, {kPi, {160, 96}, {96, 160}},
      {-kPi / 2, {96, 160}, {160, 96}}, {-kPi, {160, 96}, {96, 160}},
  };
  for (const Case &c : cases) {
    auto rotate = std::make_shared<VideoRotate>();
    rotate->setRadian(c.radian);
    auto a = VideoRotate::buildVideoComposition(rotate, landscape);
    auto b = VideoRotate::buildVideoComposition(rotate, portrait);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->renderPixelSize(), c.landscapeSize) << c.radian;
    EXPECT_EQ(b->renderPixelSize(), c.portraitSize) << c.radian;
    // The handler's picture has the render size: frames arrive upright.
    const QImage frame = drawFrame(portrait->uprightVideoSize(), 0);
    EXPECT_EQ(b->render(frame, Time()).size(), c.portraitSize) << c.radian;
  }
  // Tracks stored upside down or mirrored keep their sides; their frames come upright too.
  for (Layout layout : {Layout::UpsideDown, Layout::Mirrored}) {
    const AssetPtr asset = Asset::load(movie(layout == Layout::UpsideDown ? "upside-down" : "mirrored", layout, QSize(160, 96)));
    auto turned = std::make_shared<VideoRotate>();
    turned->turnLeft();
    auto composition = VideoRotate::buildVideoComposition(turned, asset);
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->renderPixelSize(), QSize(96, 160));
    EXPECT_EQ(composition->render(drawFrame(QSize(160, 96), 0), Time()).size(), QSize(96, 160));
  }
  // Mirrors keep the size.
  auto rotate = std::make_shared<VideoRotate>();
  rotate->setHorizontallyFlipped(true);
  rotate->setVerticallyFlipped(true);
  EXPECT_EQ(VideoRotate::buildVideoComposition(rotate, landscape)->renderPixelSize(), QSize(160, 96));
  // Nothing to turn without a video track.
  EXPECT_EQ(VideoRotate::buildVideoComposition(rotate, Asset::load("/nonexistent/movie.mov")), nullptr);
}

TEST(VideoRotate, MirrorChangesReachACompositionAlreadyBuilt) {
  const AssetPtr asset = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  auto rotate = std::make_shared<VideoRotate>();
  auto composition = VideoRotate::buildVideoComposition(rotate, asset);
  ASSERT_TRUE(composition);
  const QImage frame = drawFrame(QSize(160, 96), 1);
  EXPECT_EQ(markCorner(composition->render(frame, Time())), Corner::TopLeft);
  rotate->setHorizontallyFlipped(true);
  EXPECT_EQ(markCorner(composition->render(frame, Time())), Corner::TopRight);
  rotate->setVerticallyFlipped(true);
  EXPECT_EQ(markCorner(composition->render(frame, Time())), Corner::BottomRight);
}

// The geometry the composition describes is what its handler draws, for every angle and mirror
// and after a mirror change reaches a composition already built: an export may make the frames
// from the description instead of the handler.
TEST(VideoRotate, DescribedGeometryIsWhatTheHandlerDraws) {
  const AssetPtr asset = Asset::load(movie("landscape", Layout::Landscape, QSize(160, 96)));
  const QImage frame = drawFrame(QSize(160, 96), 3);
  for (double radian : {0.0, kPi / 2, kPi, -kPi / 2, -kPi}) {
    auto rotate = std::make_shared<VideoRotate>();
    rotate->setRadian(radian);
    auto composition = VideoRotate::buildVideoComposition(rotate, asset);
    ASSERT_TRUE(composition);
    for (int mirrors = 0; mirrors < 4; ++mirrors) {
      rotate->setHorizontallyFlipped(mirrors & 1);
      rotate->setVerticallyFlipped(mirrors & 2);
      const std::optional<VideoGeometry> geometry = composition->frameGeometry();
      ASSERT_TRUE(geometry.has_value());
      EXPECT_TRUE(geometry->crop.isEmpty());
      EXPECT_EQ(geometry->outputSize(asset->uprightVideoSize()), composition->renderPixelSize()) << radian;
      EXPECT_EQ(reoriented(frame, geometry->orientation), composition->render(frame, Time()))
          << radian << " mirrors " << mirrors;
    }
  }
}

TEST(VideoRotate, ExportedPortraitMovieTurnedRightIsLandscape) {
  QTemporaryDir dir;
  const AssetPtr asset = Asset::load(movie("portrait", Layout::Portrait, QSize(96, 160)));
  auto rotate = std::make_shared<VideoRotate>();
  rotate->turnRight();
  rotate->setHorizontallyFlipped(true);
  VideoFrame frame;
  ASSERT_NO_FATAL_FAILURE(exporter_test::exportFirstFrame(asset, VideoRotate::buildVideoComposition(rotate, asset),
                                                          dir.filePath("out.mov"), frame));
  EXPECT_EQ(frame.image.size(), QSize(160, 96));
  // Mirrored: the mark goes top-right; then turned clockwise: bottom-right.
  EXPECT_EQ(markCorner(frame.image), Corner::BottomRight);
  EXPECT_EQ(Asset::load(dir.filePath("out.mov"))->uprightVideoSize(), QSize(160, 96));
}

}  // namespace
