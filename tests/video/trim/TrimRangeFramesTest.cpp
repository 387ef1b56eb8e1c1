// The cut of a range holds the frames the player shows for it: the exported movie starts with the
// picture the player shows at the range's start and ends with the one it shows at the range's
// end, keeps the sound where it was and keeps the movie's frame rate.

#include "video/VideoTrim.h"

#include "platform/media/AudioDecoder.h"
#include "platform/media/ExportSession.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/media/player/PlayerHarness.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace movies = testing_support::movies;
using namespace platform::media;
using testing_support::waitUntil;

namespace {

constexpr int kTimeout = 30000;

// Two seconds at 30 frames a second, each frame showing its number, with sound.
QString twoSeconds() {
  movies::MovieRecipe recipe;
  recipe.frames = 60;
  return testing_support::moviePath("two-seconds", recipe);
}

// Frames of uneven length (a twentieth, a fiftieth and three hundredths of a second in turn,
// thirty a second on average), as a phone records in low light.
std::vector<double> unevenTimes() {
  const double lengths[] = {0.05, 0.02, 0.03};
  std::vector<double> times;
  double t = 0;
  for (int n = 0; n < 60; ++n) {
    times.push_back(t);
    t += lengths[n % 3];
  }
  return times;
}

QString unevenMovie() {
  movies::MovieRecipe recipe;
  recipe.frameTimes = unevenTimes();
  return testing_support::moviePath("uneven", recipe);
}

// The player's pictures for a range: the one at its start (after a seek there) and the one at its
// end (stopped there, as after playing into it). -1 when one does not come.
struct PlayerPictures {
  int atStart = -1, atEnd = -1;
};

PlayerPictures playerPictures(const QString &path, double start, double end) {
  player_test::PlayerHarness p(std::make_shared<PlayerItem>(Asset::load(path)), kTimeout);
  PlayerPictures pictures;
  if (!p.ready()) return pictures;
  // The trim screen's player stops at the end as the cut is made: on its timescale.
  p.item->setForwardPlaybackEndTime(Time::fromSeconds(end).seconds());
  if (!p.seekTo(Time::fromSeconds(start).seconds())) return pictures;
  pictures.atStart = movies::readFrameNumber(p.player.currentPicture());
  // Time observers hear of the end once the picture there is on screen.
  bool atEnd = false;
  const int token = p.player.addPeriodicTimeObserver(1000, [&](double t) {
    if (std::abs(t - p.item->effectiveEndTime()) < 1e-9) atEnd = true;
  });
  p.player.moveToEnd();
  if (waitUntil([&] { return atEnd; }, kTimeout)) pictures.atEnd = movies::readFrameNumber(p.player.currentPicture());
  p.player.removeTimeObserver(token);
  return pictures;
}

struct Written {
  bool ok = false;
  QString error;
  std::vector<int> frames;  // the numbers the pictures show, in order
  double videoLength = 0, movieLength = 0, soundLength = 0;
  double frameRate = 0;  // as the movie states it
};

Written exportCut(const AssetPtr &cut, const QString &path, bool drawn) {
  Written w;
  ExportSession session(cut);
  session.outputPath = path;
  if (drawn) session.videoComposition = VideoComposition::withAsset(cut, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  session.exportAsynchronously([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  w.ok = session.status() == ExportSession::Status::Completed;
  w.error = session.error();
  if (!w.ok) return w;
  const AssetPtr movie = Asset::load(path);
  w.movieLength = movie->duration().seconds();
  if (const AssetTrack *video = movie->firstTrack(MediaType::Video)) {
    w.videoLength = video->timeRange.end().seconds();
    w.frameRate = video->nominalFrameRate;
  }
  for (const QImage &picture : movies::decodeUpright(path)) w.frames.push_back(movies::readFrameNumber(picture));
  if (auto sound = AudioDecoder::open(movie, AudioFormat{48000, 1, SampleFormat::Float})) {
    std::vector<float> chunk(4096);
    int64_t samples = 0;
    int n;
    while ((n = sound->read(chunk.data(), 4096)) > 0) samples += n;
    w.soundLength = double(samples) / 48000;
  }
  return w;
}

// first and last: the frame on screen at the range's start and the last one starting before its
// end. The player shows every frame between them, and so must the cut.
struct RangeCase {
  const char *name;
  double start, end;
  int first, last;
};

class TrimRangeFrames : public ::testing::TestWithParam<RangeCase> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(TrimRangeFrames, TheCutStartsAndEndsOnThePlayersPictures) {
  const RangeCase &c = GetParam();
  const QString source = twoSeconds();
  const PlayerPictures shown = playerPictures(source, c.start, c.end);
  EXPECT_EQ(shown.atStart, c.first) << "the player's picture at the start";
  EXPECT_EQ(shown.atEnd, c.last) << "the player's picture at the end";

  const AssetPtr cut = VideoTrim::trim(Asset::load(source), c.start, c.end);
  ASSERT_TRUE(cut);
  const double length = (Time::fromSeconds(c.end) - Time::fromSeconds(c.start)).seconds();
  for (bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "drawn frame by frame" : "written as stored");
    const Written w = exportCut(cut, dir_.filePath(drawn ? "drawn.mov" : "plain.mov"), drawn);
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    ASSERT_FALSE(w.frames.empty());
    EXPECT_EQ(w.frames.front(), shown.atStart);
    EXPECT_EQ(w.frames.back(), shown.atEnd);
    for (size_t i = 1; i < w.frames.size(); ++i) EXPECT_EQ(w.frames[i], w.frames[i - 1] + 1) << "frame " << i;
    EXPECT_EQ(int(w.frames.size()), c.last - c.first + 1);
    // The sound lasts as long as the range; the pictures, each a whole frame of the movie's own
    // rate, as long as those frames, so that the movie keeps that rate (later tools draw their
    // frames at it).
    EXPECT_NEAR(w.soundLength, length, 0.002);
    EXPECT_NEAR(w.videoLength, (c.last - c.first + 1) / 30.0, 0.002);
    EXPECT_NEAR(w.movieLength, w.videoLength, 0.002);
    EXPECT_DOUBLE_EQ(w.frameRate, 30);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TrimRangeFrames,
    // Frame n of the movie starts at n / 30 s; the ends are taken on the player's timescale
    // (1/600 s), so 0.4983 is 299/600 s, just before frame 15 starts.
    ::testing::Values(RangeCase{"whole_frames", 0.5, 1.5, 15, 44},
                      RangeCase{"end_within_a_frame", 0.0, 1.3411, 0, 40},
                      RangeCase{"end_just_after_a_frame_starts", 0.5, 1.002, 15, 30},
                      RangeCase{"end_just_before_a_frame_starts", 0.5, 0.9983, 15, 29},
                      RangeCase{"start_within_a_frame", 0.51, 1.5, 15, 44},
                      RangeCase{"start_just_after_a_frame_starts", 0.502, 1.5, 15, 44},
                      RangeCase{"start_just_before_a_frame_starts", 0.4983, 1.5, 14, 44},
                      RangeCase{"both_ends_within_frames", 0.52, 1.21, 15, 36},
                      RangeCase{"both_ends_just_past_frame_starts", 0.502, 1.002, 15, 30},
                      RangeCase{"from_the_start_to_within_a_frame", 0.0, 1.21, 0, 36},
                      RangeCase{"under_one_frame", 0.5, 0.52, 15, 15},
                      RangeCase{"under_one_frame_across_a_frame_start", 0.52, 0.54, 15, 16},
                      RangeCase{"to_the_movies_end", 1.5, 2.0, 45, 59},
                      RangeCase{"within_a_frame_to_the_movies_end", 1.505, 2.0, 45, 59}),
    [](const auto &info) { return std::string(info.param.name); });

// Frames that come unevenly: the movie still starts and ends on the pictures the player shows for
// the range, the frame on screen at its start and the last one that starts before its end.
TEST(TrimRangeFramesUneven, TheCutStartsAndEndsOnThePlayersPictures) {
  const QString source = unevenMovie();
  const std::vector<double> times = unevenTimes();
  // The frame on screen at t: the last one starting at or before it.
  auto frameAt = [&](double t) {
    int n = 0;
    while (n + 1 < int(times.size()) && times[size_t(n + 1)] <= t + 1e-9) ++n;
    return n;
  };
  QTemporaryDir dir;
  const struct {
    double start, end;
  } ranges[] = {{0.3, 0.91}, {0.31, 1.2}, {0.0, 0.95}, {0.26, 1.49}};
  for (const auto &r : ranges) {
    SCOPED_TRACE(testing::Message() << r.start << " to " << r.end);
    const int first = frameAt(r.start), last = frameAt(r.end - 0.001);
    const PlayerPictures shown = playerPictures(source, r.start, r.end);
    EXPECT_EQ(shown.atStart, first);
    EXPECT_EQ(shown.atEnd, last);
    const AssetPtr cut = VideoTrim::trim(Asset::load(source), r.start, r.end);
    ASSERT_TRUE(cut);
    for (bool drawn : {false, true}) {
      const Written w = exportCut(cut, dir.filePath("uneven.mov"), drawn);
      ASSERT_TRUE(w.ok) << w.error.toStdString();
      ASSERT_FALSE(w.frames.empty());
      EXPECT_EQ(w.frames.front(), first) << (drawn ? "drawn" : "as stored");
      EXPECT_EQ(w.frames.back(), last) << (drawn ? "drawn" : "as stored");
      EXPECT_NEAR(w.soundLength, r.end - r.start, 0.002);
      // Whole frames of the steady rate, outlasting the range by what its first and last frames
      // show outside it.
      EXPECT_LT(w.movieLength - (r.end - r.start), 2.0 / 30);
    }
  }
}

// A movie whose sound goes on after its last picture: a cut reaching into that sound ends on the
// last picture and lasts as long as its sound.
TEST(TrimRangeFramesSoundTail, TheCutEndsOnTheLastPicture) {
  movies::MovieRecipe recipe;
  recipe.frames = 30;
  recipe.audioTailFrames = 3;
  const QString source = testing_support::moviePath("sound-tail", recipe);
  const AssetPtr movie = Asset::load(source);
  ASSERT_NEAR(movie->duration().seconds(), 1.1, 0.01);
  const AssetPtr cut = VideoTrim::trim(movie, 0.5, movie->duration().seconds() - 0.01);
  ASSERT_TRUE(cut);
  QTemporaryDir dir;
  const Written w = exportCut(cut, dir.filePath("tail.mov"), false);
  ASSERT_TRUE(w.ok) << w.error.toStdString();
  ASSERT_FALSE(w.frames.empty());
  EXPECT_EQ(w.frames.front(), 15);
  EXPECT_EQ(w.frames.back(), 29);
  EXPECT_NEAR(w.soundLength, movie->duration().seconds() - 0.01 - 0.5, 0.002);
}

}  // namespace
