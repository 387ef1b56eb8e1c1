/*
 * Loads generated movies with Asset::load and checks what the probe reports: stored and upright
 * video size, preferred transform, frame rate, duration, audio format, and the error state for
 * files it cannot read. MutableComposition tests trim a range of a source track into a new asset,
 * then check its duration and transform and that bad ranges are refused. The Time tests check
 * exact sums across timescales and saturation at Time::kLimit. Each movie comes from
 * testing_support::moviePath, built from a name and a MovieRecipe that sets size, layout, audio
 * and frame count.
 */
#include <gtest/gtest.h>

#include "support/MovieFiles.h"
#include "platform/media/Asset.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;
using testing_support::movies::Layout;
using testing_support::movies::MovieRecipe;

namespace {

// One generated movie and what its probe must report: upright is the size as displayed and stored
// is the track's natural size before its transform, so the portrait case stores 160x96 but shows
// 96x160; name also names the file and the test.
struct ProbeCase {
  const char *name;
  Layout layout;
  QSize upright;
  QSize stored;
  Transform transform;
  bool audio;
};

class AssetProbe : public ::testing::TestWithParam<ProbeCase> {};

// Every case is 30 frames, and the checks expect 30 fps, so the duration must be 1 s to within one
// frame.
TEST_P(AssetProbe, ReadsTracksSizeTransformAndRate) {
  const ProbeCase &c = GetParam();
  MovieRecipe recipe;
  recipe.size = c.upright;
  recipe.layout = c.layout;
  recipe.audio = c.audio;
  recipe.frames = 30;
  const AssetPtr asset = Asset::load(testing_support::moviePath(c.name, recipe));
  ASSERT_TRUE(asset->isReadable()) << asset->error().toStdString();
  const AssetTrack *video = asset->firstTrack(MediaType::Video);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->naturalSize, c.stored);
  EXPECT_EQ(video->preferredTransform, c.transform);
  EXPECT_EQ(asset->uprightVideoSize(), c.upright);
  EXPECT_DOUBLE_EQ(video->nominalFrameRate, 30.0);
  EXPECT_EQ(asset->nominalFrameDuration(), Time(1, 30));
  EXPECT_NEAR(asset->duration().seconds(), 1.0, 1.0 / 30);
  // A movie made with audio off must have no audio track at all, not an empty one.
  const AssetTrack *audio = asset->firstTrack(MediaType::Audio);
  EXPECT_EQ(audio != nullptr, c.audio);
  if (audio) {
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channelCount, 2);
  }
}

// The translation in each transform matches the stored size: 96 for portrait, 160 and 96 for
// upside down, 160 for mirrored; the odd_silent case covers odd dimensions and a movie with no
// sound, and the generator names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AssetProbe,
    ::testing::Values(ProbeCase{"landscape", Layout::Landscape, {160, 96}, {160, 96}, Transform{}, true},
                      ProbeCase{"portrait", Layout::Portrait, {96, 160}, {160, 96}, Transform{0, 1, -1, 0, 96, 0}, true},
                      ProbeCase{"upside_down", Layout::UpsideDown, {160, 96}, {160, 96}, Transform{-1, 0, 0, -1, 160, 96}, true},
                      ProbeCase{"mirrored", Layout::Mirrored, {160, 96}, {160, 96}, Transform{-1, 0, 0, 1, 160, 0}, true},
                      ProbeCase{"odd_silent", Layout::Landscape, {161, 97}, {161, 97}, Transform{}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Asset, AMovieWrittenLiveWithoutDurationsIsMeasured) {
  // Recorders that write as they go (browsers' WebM, screen recorders' Matroska) leave no
  // duration in the file: the movie is as long as its packets reach.
  MovieRecipe recipe;
  recipe.frames = 45;
  // 45 frames at 30 fps is 1.5 s, which both the asset and each track's end must reach within 0.05
  // s.
  recipe.liveMatroska = true;
  const AssetPtr asset = Asset::load(testing_support::moviePath("live-matroska", recipe));
  ASSERT_TRUE(asset->isReadable()) << asset->error().toStdString();
  EXPECT_NEAR(asset->duration().seconds(), 1.5, 0.05);
  for (MediaType type : {MediaType::Video, MediaType::Audio}) {
    const AssetTrack *track = asset->firstTrack(type);
    ASSERT_NE(track, nullptr);
    EXPECT_NEAR(track->timeRange.end().seconds(), 1.5, 0.05);
  }
  auto decoder = VideoDecoder::open(asset, {});
  ASSERT_TRUE(decoder);
  VideoFrame frame;
  int frames = 0;
  while (decoder->nextFrame(frame)) ++frames;
  // Every frame must decode even though the file gives no duration.
  EXPECT_EQ(frames, 45);
  // Seeks land on their frame although the file has no index: half a frame into frame 30, whose
  // time is 1 s after the pictures start (a few milliseconds after the sound).
  const Time picturesStart = asset->firstTrack(MediaType::Video)->timeRange.start;
  // Frame 30 covers 1 s to 1 s plus 1/30 s after picturesStart, so adding 1/60 s aims at its
  // middle, and rounding either way still lands on frame 30.
  ASSERT_TRUE(decoder->seek(picturesStart + Time(1, 1) + Time(1, 60)));
  ASSERT_TRUE(decoder->nextFrame(frame));
  EXPECT_EQ(testing_support::movies::readFrameNumber(frame.image), 30);
}

// Loading the same path twice must give the very same Asset object.
TEST(Asset, ProbesAreCachedPerFile) {
  const QString path = testing_support::moviePath("landscape", MovieRecipe{});
  EXPECT_EQ(Asset::load(path).get(), Asset::load(path).get());
}

// Both a file holding text and a path with no file must give an Asset rather than null:
// unreadable, with an error message, no tracks and zero duration.
TEST(Asset, UnreadableFileGivesAnAssetWithoutTracks) {
  QTemporaryDir dir;
  const QString path = dir.filePath("broken.mov");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a movie at all");
  f.close();
  for (const QString &p : {path, dir.filePath("missing.mov")}) {
    const AssetPtr asset = Asset::load(p);
    EXPECT_FALSE(asset->isReadable());
    EXPECT_FALSE(asset->error().isEmpty());
    EXPECT_TRUE(asset->tracks().empty());
    EXPECT_EQ(asset->duration(), Time::zero());
  }
}

// The range starts at 300/600 = 0.5 s and lasts 600/600 = 1 s, so the trimmed asset must last
// exactly Time(1, 1).
TEST(Composition, InsertedRangeKeepsTransformAndMapsTimes) {
  MovieRecipe recipe;
  recipe.layout = Layout::Portrait;
  recipe.size = QSize(96, 160);
  recipe.frames = 60;
  const AssetPtr source = Asset::load(testing_support::moviePath("portrait2s", recipe));
  MutableComposition composition;
  const int video = composition.addMutableTrack(MediaType::Video);
  const int audio = composition.addMutableTrack(MediaType::Audio);
  const TimeRange range{Time(300, 600), Time(600, 600)};
  ASSERT_TRUE(composition.insertTimeRange(video, range, *source->firstTrack(MediaType::Video), Time::zero()));
  ASSERT_TRUE(composition.insertTimeRange(audio, range, *source->firstTrack(MediaType::Audio), Time::zero()));
  // The source's rotation is set on the composition track, and the trimmed asset must report it
  // along with the upright 96x160 size.
  composition.setPreferredTransform(video, source->firstTrack(MediaType::Video)->preferredTransform);
  const AssetPtr trimmed = composition.asset();
  EXPECT_TRUE(trimmed->isComposition());
  EXPECT_EQ(trimmed->duration(), Time(1, 1));
  EXPECT_EQ(trimmed->firstTrack(MediaType::Video)->preferredTransform, (Transform{0, 1, -1, 0, 96, 0}));
  EXPECT_EQ(trimmed->uprightVideoSize(), QSize(96, 160));

  // Ranges outside the source or empty are refused.
  QString why;
  // A start of 5 s lies past the end of this 2 s source, so the call fails and the reason is
  // written to why.
  EXPECT_FALSE(composition.insertTimeRange(video, TimeRange{Time(5, 1), Time(1, 1)},
                                           *source->firstTrack(MediaType::Video), Time::zero(), &why));
  EXPECT_FALSE(why.isEmpty());
  // A range of zero length is refused.
  EXPECT_FALSE(composition.insertTimeRange(video, TimeRange{Time(0, 1), Time(0, 1)},
                                           *source->firstTrack(MediaType::Video), Time::zero()));
  // A video track cannot be inserted into an audio track.
  EXPECT_FALSE(composition.insertTimeRange(audio, range, *source->firstTrack(MediaType::Video), Time::zero()));
}

TEST(Time, ExactArithmeticAcrossTimescales) {
  // 1/30 equals 20/600, so the sum is 40/600; 1001/30000 (about 0.03337 s) is less than 1/29
  // (about 0.03448 s); 0.5 s is 24000 ticks at 48000.
  EXPECT_EQ(Time(1, 30) + Time(20, 600), Time(40, 600));
  EXPECT_EQ(Time(1001, 30000) - Time(1001, 30000), Time::zero());
  EXPECT_LT(Time(1001, 30000), Time(1, 29));
  EXPECT_EQ(Time::fromSeconds(0.5).convertedTo(48000).value, 24000);
}

// Times far beyond any movie stay ordered and saturate at the limit instead of wrapping around;
// NaN seconds are no time at all.
TEST(Time, HugeAndNonFiniteTimesSaturate) {
  const Time huge = Time::fromSeconds(1.5e16);
  EXPECT_EQ(huge, Time(Time::kLimit, 600));
  EXPECT_EQ(Time::fromSeconds(1e300), Time(Time::kLimit, 600));
  EXPECT_EQ(Time::fromSeconds(INFINITY), Time(Time::kLimit, 600));
  EXPECT_EQ(Time::fromSeconds(-INFINITY), Time(-Time::kLimit, 600));
  EXPECT_EQ(Time::fromSeconds(NAN), Time::zero());
  // The mixed cases show the result's timescale: INT64_MIN/7 minus INT64_MAX/3 is taken at
  // timescale 21 and clamps at -kLimit.
  const struct {
    Time result, expected;
  } cases[] = {
      {huge + huge, Time(Time::kLimit, 600)},
      {Time(Time::kLimit, 600) + Time(1, 1), Time(Time::kLimit, 600)},
      {Time(-Time::kLimit, 600) - huge, Time(-Time::kLimit, 600)},
      {Time(INT64_MAX, 1).convertedTo(600), Time(Time::kLimit, 600)},
      {Time(INT64_MAX, 1) + Time(INT64_MAX, 1), Time(Time::kLimit, 1)},
      {Time(INT64_MIN, 7) - Time(INT64_MAX, 3), Time(-Time::kLimit, 21)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, c.expected) << c.result.value << "/" << c.result.timescale;
  // At a trillion seconds one more second must still count, so the sum is not lost to rounding.
  EXPECT_GT(Time::fromSeconds(1e12) + Time(1, 1), Time::fromSeconds(1e12));
}

// A range that ends absurdly late is cut at the source's end; its sum never wraps to a time
// before its start.
TEST(Composition, RangeEndingFarBeyondTheSourceIsCutAtItsEnd) {
  MovieRecipe recipe;
  recipe.frames = 60;
  const AssetPtr source = Asset::load(testing_support::moviePath("landscape2s", recipe));
  ASSERT_TRUE(source->isReadable());
  for (const double end : {1.5e16, 1e300, double(INFINITY)}) {
    MutableComposition composition;
    const int video = composition.addMutableTrack(MediaType::Video);
    // A start of 0.5 s plus a huge or saturated length must not overflow; on a 60-frame (2 s)
    // source the cut range lasts 2 - 0.5 = 1.5 s.
    const TimeRange range{Time::fromSeconds(0.5), Time::fromSeconds(end - 0.5)};
    QString why;
    ASSERT_TRUE(composition.insertTimeRange(video, range, *source->firstTrack(MediaType::Video), Time::zero(), &why))
        << end << ": " << qPrintable(why);
    EXPECT_EQ(composition.asset()->duration(), Time::fromSeconds(1.5)) << end;
  }
}

}  // namespace
