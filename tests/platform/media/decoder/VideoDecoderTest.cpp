/*
 * Checks the video decoder against generated test movies whose frames carry their own number and a
 * corner mark. Frames must come out once each, in order, upright and with exact times. Seeks must
 * land on the frame shown at the asked time, sizes must respect a maximum, and compositions must
 * start on their range's frame. Unreadable movies are refused and movies cut short are reported as
 * damaged. Each test loads an asset, opens a decoder with options, then calls nextFrame until it
 * returns false, and compares what it reads from each picture with what the recipe put there.
 */
#include <gtest/gtest.h>

#include "support/MovieFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// Only the frame count changes from the default recipe. At the 30 frames a second the tests below
// rely on, 60 frames make two seconds, so frame n runs from n/30 s.
MovieRecipe twoSeconds(Layout layout = Layout::Landscape) {
  MovieRecipe recipe;
  recipe.frames = 60;
  recipe.layout = layout;
  return recipe;
}

// upright is the size the picture is shown at after the track's transform, so portrait swaps 160
// and 96. name labels the test instance and the movie.
struct LayoutCase {
  const char *name;
  Layout layout;
  QSize upright;
};

class DecodeLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // The movie of the case's layout and size.
  static AssetPtr movie() {
    const LayoutCase &c = GetParam();
    MovieRecipe recipe;
    recipe.layout = c.layout;
    recipe.size = c.upright;
    // Each layout case gets its own movie name, such as dec_portrait, which the scaling test below
    // also loads.
    return Asset::load(testing_support::moviePath(QString("dec_") + c.name, recipe));
  }
};

// The default recipe gives 30 frames at 30 a second. Frame n must therefore read n, start at
// exactly n/30 s and last 1/30 s. A TopLeft mark means the track's transform was applied to the
// pixels.
TEST_P(DecodeLayout, EveryFrameInOrderUprightWithExactTimes) {
  const LayoutCase &c = GetParam();
  const AssetPtr asset = movie();
  QString error;
  auto decoder = VideoDecoder::open(asset, {}, &error);
  ASSERT_TRUE(decoder) << error.toStdString();
  EXPECT_EQ(decoder->outputSize(), c.upright);
  VideoFrame frame;
  int n = 0;
  while (decoder->nextFrame(frame)) {
    EXPECT_EQ(frame.image.size(), c.upright);
    EXPECT_EQ(readFrameNumber(frame.image), n);
    EXPECT_EQ(markCorner(frame.image), Corner::TopLeft) << "frame " << n;
    EXPECT_EQ(frame.time, Time(n, 30));
    EXPECT_EQ(frame.duration, Time(1, 30));
    ++n;
  }
  // The count catches a dropped or repeated frame even when every frame checked inside the loop
  // passed.
  EXPECT_EQ(n, 30);
  // Reaching the end of a whole movie must leave no error, so a normal end is not mistaken for
  // damage.
  EXPECT_TRUE(decoder->error().isEmpty());
}

// A frame turned upright is the stored frame's picture turned, pixel for pixel, whichever way the
// decoder gets there.
TEST_P(DecodeLayout, UprightFramesAreTheStoredPicturesTurned) {
  // Two decoders on the same asset, one turning frames upright and one giving them as stored. The
  // stored picture is turned here with reoriented, and the result must be equal pixel for pixel.
  const AssetPtr asset = movie();
  VideoDecoder::Options stored;
  stored.applyTransform = false;
  auto upright = VideoDecoder::open(asset, {});
  auto asStored = VideoDecoder::open(asset, stored);
  ASSERT_TRUE(upright && asStored);
  const Orientation orientation = Orientation::fromTransform(asset->firstTrack(MediaType::Video)->preferredTransform);
  VideoFrame a, b;
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(upright->nextFrame(a));
    ASSERT_TRUE(asStored->nextFrame(b));
    EXPECT_EQ(a.image, reoriented(b.image, orientation)) << "frame " << n;
  }
}

// The odd case keeps 161 x 97, so odd sizes must come through decoding unchanged, unlike export,
// which cuts them to even.
INSTANTIATE_TEST_SUITE_P(Layouts, DecodeLayout,
                         ::testing::Values(LayoutCase{"landscape", Layout::Landscape, {160, 96}},
                                           LayoutCase{"portrait", Layout::Portrait, {96, 160}},
                                           LayoutCase{"upside_down", Layout::UpsideDown, {160, 96}},
                                           LayoutCase{"mirrored", Layout::Mirrored, {160, 96}},
                                           LayoutCase{"odd", Layout::Landscape, {161, 97}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SeekCase {
  Time time;
  int expectedFrame;
};

// At 30 frames a second, frame n covers n/30 up to (n+1)/30, so a seek to t must give floor(t x
// 30). For example, 1/2 s gives 15, 239/600 s (0.3983 s, just under 12/30) gives 11, and 1199/600
// s gives 59.
TEST(VideoDecoder, SeekLandsOnTheFrameShownAtThatTime) {
  const AssetPtr asset = Asset::load(testing_support::moviePath("two_seconds", twoSeconds()));
  auto decoder = VideoDecoder::open(asset, {});
  ASSERT_TRUE(decoder);
  const SeekCase cases[] = {
      {Time(0, 1), 0},          {Time(1, 30), 1},       {Time(1, 2), 15},
      {Time(12 * 20 - 1, 600), 11},  // just before a key frame
      {Time(12, 30), 12},            // exactly on a key frame
      {Time(1199, 600), 59},         // the last frame
      {Time(-1, 1), 0},              // before the start
      {Time(7, 30), 7},              // backwards after later seeks
  };
  // Each seek is followed by one frame, whose time must be the frame's own start (n/30), not the
  // time asked for.
  for (const SeekCase &c : cases) {
    ASSERT_TRUE(decoder->seek(c.time)) << c.time.seconds();
    VideoFrame frame;
    ASSERT_TRUE(decoder->nextFrame(frame));
    EXPECT_EQ(readFrameNumber(frame.image), c.expectedFrame) << "at " << c.time.seconds();
    EXPECT_EQ(frame.time, Time(c.expectedFrame, 30));
  }
  // Two seconds is the end of a 60-frame movie, so the seek fails and no frame follows it.
  EXPECT_FALSE(decoder->seek(Time(2, 1)));
  VideoFrame frame;
  EXPECT_FALSE(decoder->nextFrame(frame));
}

// The upright portrait size is 96 x 160. To fit 80 x 80 the scale is min(80/96, 80/160) = 0.5,
// which gives 48 x 80 with the mark still top left.
TEST(VideoDecoder, ScalesWithinMaximumAndCanKeepStoredOrientation) {
  const AssetPtr asset = Asset::load(testing_support::moviePath("dec_portrait", MovieRecipe{{96, 160}, 30, 30, 1, Layout::Portrait}));
  VideoDecoder::Options options;
  options.maxSize = QSize(80, 80);
  auto small = VideoDecoder::open(asset, options);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->outputSize(), QSize(48, 80));
  VideoFrame frame;
  ASSERT_TRUE(small->nextFrame(frame));
  EXPECT_EQ(markCorner(frame.image), Corner::TopLeft);

  // Resetting options also clears maxSize, so the stored decoder gives the full stored 160 x 96
  // with the mark at the bottom left.
  options = {};
  options.applyTransform = false;
  auto stored = VideoDecoder::open(asset, options);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->outputSize(), QSize(160, 96));
  ASSERT_TRUE(stored->nextFrame(frame));
  EXPECT_EQ(markCorner(frame.image), Corner::BottomLeft);
}

TEST(VideoDecoder, CompositionStartsAtTheRangeStartFrame) {
  const AssetPtr source = Asset::load(testing_support::moviePath("two_seconds", twoSeconds()));
  MutableComposition composition;
  const int id = composition.addMutableTrack(MediaType::Video);
  // 0.51 s lies within frame 15 (0.5 .. 0.5333): the cut shows frame 15 from time zero.
  ASSERT_TRUE(composition.insertTimeRange(id, TimeRange{Time(51, 100), Time(1, 1)},
                                          *source->firstTrack(MediaType::Video), Time::zero()));
  auto decoder = VideoDecoder::open(composition.asset(), {});
  ASSERT_TRUE(decoder);
  VideoFrame frame;
  std::vector<int> numbers;
  Time last;
  // The decoder must produce 31 frames (15 through 45) over the 1 s inserted. Because 31 full
  // frames would make 31/30 s, not every frame can last 1/30 s, and the last frame's end must fall
  // exactly on 1 s.
  while (decoder->nextFrame(frame)) {
    if (numbers.empty()) {
      EXPECT_EQ(frame.time, Time::zero());
    }
    numbers.push_back(readFrameNumber(frame.image));
    last = frame.time + frame.duration;
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 15);
  EXPECT_EQ(numbers.back(), 45);  // 1.51 s lies within frame 45
  EXPECT_EQ(int(numbers.size()), 31);
  EXPECT_EQ(last, Time(1, 1));
}

// A path that does not exist gives an asset with no video, so open returns null and must fill the
// error.
TEST(VideoDecoder, RefusesMoviesWithoutVideo) {
  QString error;
  EXPECT_FALSE(VideoDecoder::open(Asset::load("/nonexistent/movie.mov"), {}, &error));
  EXPECT_FALSE(error.isEmpty());
}

// A movie whose index comes first and whose data was cut short (a download or copy that
// stopped): the frames it holds are decoded, then the decoder says the movie is damaged instead of
// simply ending. The whole movie, index first, decodes to its end without complaint.
TEST(VideoDecoder, AMovieCutShortIsReportedAsDamaged) {
  // With the index first, halving the file keeps the index but drops part of the frame data. The
  // asset therefore still reports the whole duration.
  MovieRecipe recipe;
  recipe.frames = 90;
  recipe.indexFirst = true;
  const QString whole = testing_support::moviePath("index_first_3s", recipe);
  QTemporaryDir dir;
  const QString cut = dir.filePath("cut.mov");
  ASSERT_TRUE(QFile::copy(whole, cut));
  QFile file(cut);
  ASSERT_TRUE(file.resize(file.size() / 2));

  // The lambda returns -1 for a refused open, which tells it apart from a movie that decodes zero
  // frames. The error is read only after nextFrame has returned false.
  auto decode = [](const QString &path, QString *error) {
    int frames = 0;
    auto decoder = VideoDecoder::open(Asset::load(path), {});
    if (!decoder) return -1;
    VideoFrame frame;
    while (decoder->nextFrame(frame)) ++frames;
    *error = decoder->error();
    return frames;
  };
  QString error;
  EXPECT_EQ(decode(whole, &error), 90);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  const AssetPtr damaged = Asset::load(cut);
  ASSERT_TRUE(damaged->isReadable()) << "the index alone still reads";
  EXPECT_EQ(damaged->duration(), Asset::load(whole)->duration());
  const int frames = decode(cut, &error);
  // A frame count strictly between none and all shows that the frames present were decoded before
  // the error was raised.
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 90);
  EXPECT_TRUE(error.startsWith(QStringLiteral("The movie is damaged"))) << error.toStdString();
}

}  // namespace
