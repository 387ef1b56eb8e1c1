/*
 * Tests the look filter on video against a colour table whose effect is known exactly. The fixture
 * writes an inverting table under the file name of look 1 in a temporary folder, points the filter
 * at that folder and empties the process-wide table cache. TearDown restores the earlier folder
 * and empties the cache again, so later tests read the real tables. One test compares a filtered
 * frame with the photo path at three intensities; the other exports a movie through the look's
 * composition and reads back its first frame.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ExportFirstFrame.h"
#include "effects/ColorLookupFilter.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/support/TestMovies.h"
#include "support/TestSupport.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// A table of dimension 5 that inverts colours, under the name of look 1, so that the look's effect
// is known exactly.
class LookVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder_ = ColorLookupFilter::tableFolder();
    QByteArray text = "LUT_3D_SIZE 5\n";
    // Blue varies slowest and red fastest, one line per entry, and index i gives 1 - i/4: index 0
    // maps to 1, index 2 to 0.5 and index 4 to 0.
    for (int b = 0; b < 5; ++b)
      for (int g = 0; g < 5; ++g)
        for (int r = 0; r < 5; ++r)
          text += QByteArray::number(1 - r / 4.0) + " " + QByteArray::number(1 - g / 4.0) + " " +
                  QByteArray::number(1 - b / 4.0) + "\n";
    testing_support::writeFile(dir_.filePath(ColorLookupFilter::cubeNames().at(1) + ".cube"), text);
    ColorLookupFilter::setTableFolder(dir_.path());
    // The cache is process-wide: look 1 read earlier from the real folder would hide this table.
    ColorLookupFilter::clearCacheForTesting();
  }
  void TearDown() override {
    ColorLookupFilter::setTableFolder(previousFolder_);
    ColorLookupFilter::clearCacheForTesting();
  }

  QTemporaryDir dir_;
  QString previousFolder_;
};

TEST_F(LookVideo, FrameGetsTheSameLookAsAPhoto) {
  QImage picture(64, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 8, (x * y) % 256));
  auto filter = std::make_shared<ColorLookupFilter>();
  // Entry 0 passes the very frame on.
  EXPECT_EQ(filter->filterVideoFrame(VideoFrameRequest{picture, Time(), picture.size()}).cacheKey(), picture.cacheKey());
  filter->setCurrentFilterIndex(1);
  for (double intensity : {1.0, 0.5, 0.0}) {
    filter->setIntensity(intensity);
    const QImage frame = filter->filterVideoFrame(VideoFrameRequest{picture, Time(), picture.size()});
    const QImage photo = filter->filterImage(platform::Image(picture)).uprightPixels();
    ASSERT_EQ(frame.size(), picture.size());
    int worst = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        const QRgb a = frame.pixel(x, y), b = photo.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    // One level per channel leaves room for rounding differences between the video path and the
    // photo path.
    EXPECT_LE(worst, 1) << "intensity " << intensity;
  }
}

TEST_F(LookVideo, ExportedMovieCarriesTheLook) {
  QTemporaryDir work;
  const QString source = work.filePath("in.mov");
  ASSERT_TRUE(makeMovie(source, MovieRecipe{}));
  const AssetPtr asset = Asset::load(source);
  auto filter = std::make_shared<ColorLookupFilter>();
  filter->setCurrentFilterIndex(1);
  VideoFrame frame;
  ASSERT_NO_FATAL_FAILURE(exporter_test::exportFirstFrame(asset, ColorLookupFilter::filterVideo(filter, asset),
                                                          work.filePath("out.mov"), frame));
  // The red mark (230, 20, 20) comes out inverted, cyan.
  const QColor mark = frame.image.pixelColor(8, 8);
  // Inverting 230 gives about 25 and inverting 20 about 235, so the bounds 60 and 200 leave room
  // for encoding loss.
  EXPECT_LT(mark.red(), 60);
  EXPECT_GT(mark.green(), 200);
  EXPECT_GT(mark.blue(), 200);
}

}  // namespace
