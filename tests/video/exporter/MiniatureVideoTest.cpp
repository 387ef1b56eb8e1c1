#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ExportFirstFrame.h"
#include "effects/ParvolensFilter.h"
#include "platform/media/FloatFrame.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/support/TestMovies.h"
#include "support/TestSupport.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// A picture with sharp vertical stripes: blur shows as lost contrast.
QImage stripes(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, (x / 2) % 2 ? qRgb(240, 240, 240) : qRgb(20, 20, 20));
  return image;
}

int contrast(const QImage &image, int y) {
  int lo = 255, hi = 0;
  for (int x = 10; x < 30; ++x) {
    const int v = qGreen(image.pixel(x, y));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return hi - lo;
}

TEST(MiniatureVideo, FrameMatchesThePhotoPathAndKeepsTheBandSharp) {
  const QImage picture = stripes(QSize(120, 80));
  ParvolensFilter filter;
  filter.setBlurRadius(40);
  const QImage frame = filter.filterVideoFrame(VideoFrameRequest{picture, Time(), picture.size()});
  ASSERT_EQ(frame.size(), picture.size());
  const QImage photo = filter.filterImage(platform::Image(picture)).uprightPixels();
  int worst = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) worst = std::max(worst, std::abs(qGreen(frame.pixel(x, y)) - qGreen(photo.pixel(x, y))));
  EXPECT_LE(worst, 1);
  // The default band runs through the middle: sharp there, blurred at the top and bottom.
  EXPECT_GT(contrast(frame, 40), 180);
  EXPECT_LT(contrast(frame, 2), 60);
  EXPECT_LT(contrast(frame, 77), 60);
  // No blur passes the very frame on.
  filter.setBlurRadius(0);
  EXPECT_EQ(filter.filterVideoFrame(VideoFrameRequest{picture, Time(), picture.size()}).cacheKey(), picture.cacheKey());
}

TEST(MiniatureVideo, CompositionReadsTheParametersForEveryFrame) {
  QTemporaryDir work;
  const QString source = work.filePath("in.mov");
  ASSERT_TRUE(makeMovie(source, MovieRecipe{}));
  const AssetPtr asset = Asset::load(source);
  auto filter = std::make_shared<ParvolensFilter>();
  auto composition = ParvolensFilter::filterVideo(filter, asset);
  EXPECT_EQ(composition->renderPixelSize(), QSize(160, 96));
  EXPECT_EQ(composition->frameDuration, Time(1, 30));
  const QImage picture = stripes(QSize(160, 96));
  filter->setBlurRadius(0);
  EXPECT_EQ(composition->render(picture, Time()).cacheKey(), picture.cacheKey());
  filter->setBlurRadius(40);
  EXPECT_LT(contrast(composition->render(picture, Time()), 2), 60);

  VideoFrame frame;
  ASSERT_NO_FATAL_FAILURE(exporter_test::exportFirstFrame(asset, composition, work.filePath("out.mov"), frame));
  // The counter cells in the middle band stay readable; the blurred top corner loses its edge.
  EXPECT_EQ(readFrameNumber(frame.image), 0);
}

}  // namespace
