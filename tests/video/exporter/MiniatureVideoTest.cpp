#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "ExportFirstFrame.h"
#include "effects/ParvolensFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/ExportSession.h"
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

// Stripes under a gradient, so that every row and column differs.
QImage pattern(QSize size) {
  QImage image = stripes(size);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      image.setPixel(x, y, qRgb(qRed(p), (qGreen(p) + 3 * y) & 0xff, (qBlue(p) + x) & 0xff));
    }
  return image;
}

// The frame drawn row by row is the frame drawn whole, byte for byte: the band and the disc, at
// odd sizes, on one thread and on several (whose rows come in any order).
TEST(MiniatureVideo, FrameRowsAreTheFrame) {
  for (const QSize size : {QSize(240, 150), QSize(241, 151)})
    for (const ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular})
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(QStringLiteral("%1x%2 type %3 threads %4")
                         .arg(size.width()).arg(size.height()).arg(int(type)).arg(threads).toStdString());
        const QImage picture = pattern(size);
        ParvolensFilter filter;
        filter.setType(type);
        filter.setBlurRadius(30);
        const VideoFrameRequest request{picture, Time(), picture.size()};
        QImage rows(size, QImage::Format_RGB32);
        rows.fill(Qt::magenta);
        std::vector<std::atomic<int>> given(static_cast<size_t>(size.height()));
        bool drawn = false;
        QImage whole;
        platform::dispatch::withConcurrency(threads, [&] {
          whole = filter.filterVideoFrame(request);
          drawn = filter.filterVideoFrameRows(request, [&](int y, const std::uint32_t *pixels) {
            ASSERT_TRUE(y >= 0 && y < size.height());
            ++given[size_t(y)];
            std::memcpy(rows.scanLine(y), pixels, size_t(size.width()) * 4);
          });
        });
        ASSERT_TRUE(drawn);
        for (int y = 0; y < size.height(); ++y) ASSERT_EQ(given[size_t(y)].load(), 1) << "row " << y;
        ASSERT_EQ(whole.size(), size);
        int differing = 0;
        for (int y = 0; y < size.height(); ++y)
          differing += std::memcmp(rows.constScanLine(y), whole.constScanLine(y), size_t(size.width()) * 4) != 0;
        EXPECT_EQ(differing, 0);
      }
  // No blur: no rows, as the whole frame is the source.
  const QImage picture = pattern(QSize(120, 80));
  ParvolensFilter filter;
  filter.setBlurRadius(0);
  int rows = 0;
  EXPECT_FALSE(filter.filterVideoFrameRows(VideoFrameRequest{picture, Time(), picture.size()},
                                           [&](int, const std::uint32_t *) { ++rows; }));
  EXPECT_EQ(rows, 0);
}

// An export of the effect, which takes the rows straight into the encoder's planes, writes the
// frames the effect draws whole: the same movie as through the handler alone (losslessly encoded,
// so that the paths alone could differ), for the band and the disc.
TEST(MiniatureVideo, ExportFromRowsEqualsExportFromPictures) {
  QTemporaryDir work;
  const QString sourcePath = work.filePath("in.mov");
  MovieRecipe recipe;
  recipe.size = QSize(240, 136);
  recipe.frames = 6;
  recipe.audio = false;
  ASSERT_TRUE(makeMovie(sourcePath, recipe));
  const AssetPtr asset = Asset::load(sourcePath);
  for (const ParvolensType type : {ParvolensType::rectangular, ParvolensType::angular}) {
    SCOPED_TRACE(int(type));
    auto filter = std::make_shared<ParvolensFilter>();
    filter->setType(type);
    filter->setBlurRadius(25);
    const auto rowsComposition = ParvolensFilter::filterVideo(filter, asset);
    ASSERT_TRUE(rowsComposition->rowHandler);
    auto picturesComposition = std::make_shared<VideoComposition>(*rowsComposition);
    picturesComposition->rowHandler = {};
    std::vector<QImage> frames[2];
    for (int path = 0; path < 2; ++path) {
      ExportSession session(asset);
      session.outputPath = work.filePath(QStringLiteral("out%1%2.mov").arg(int(type)).arg(path));
      session.videoComposition = path == 0 ? VideoCompositionPtr(rowsComposition) : VideoCompositionPtr(picturesComposition);
      session.quality.crf = 0;
      std::atomic<bool> done{false};
      session.exportAsynchronously([&] { done = true; });
      ASSERT_TRUE(testing_support::waitUntil([&] { return done.load(); }, 60000));
      ASSERT_EQ(session.status(), ExportSession::Status::Completed) << session.error().toStdString();
      auto decoder = VideoDecoder::open(Asset::load(session.outputPath), {});
      ASSERT_TRUE(decoder);
      VideoFrame frame;
      while (decoder->nextFrame(frame)) frames[path].push_back(frame.image.copy());
    }
    ASSERT_EQ(frames[0].size(), 6u);
    ASSERT_EQ(frames[1].size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(frames[0][i] == frames[1][i]) << "frame " << i;
    // The effect is there: the edge of the red block in the top-left corner is blurred.
    const QImage first = drawFrame(recipe.size, 0);
    int blurred = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) blurred += std::abs(qRed(frames[0][0].pixel(x, y)) - qRed(first.pixel(x, y))) > 40;
    EXPECT_GT(blurred, 20);
  }
}

}  // namespace
