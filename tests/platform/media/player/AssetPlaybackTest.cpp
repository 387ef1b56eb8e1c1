#include "platform/media/Asset.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/player/AssetPlayerSource.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/media/support/TestMovies.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"
#include "PlayerHarness.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace movies = testing_support::movies;
using platform::media::Asset;
using platform::media::Player;
using platform::media::PlayerItem;
using testing_support::moviePath;
using testing_support::waitUntil;

namespace {

QString landscapeMovie() {
  movies::MovieRecipe recipe;
  recipe.frames = 45;
  return moviePath("landscape", recipe);
}

struct Playback : player_test::PlayerHarness {
  explicit Playback(const QString &path) : PlayerHarness(std::make_shared<PlayerItem>(Asset::load(path)), 15000) {}
  int frame() const { return movies::readFrameNumber(player.currentPicture()); }
};

}  // namespace

TEST(AssetPlayback, SeekLandsOnTheExactFrame) {
  Playback p(landscapeMovie());
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.frame(), 0);
  EXPECT_NEAR(p.item->duration(), 1.5, 1e-9);
  EXPECT_TRUE(p.item->hasAudio());
  // Key frames every 12 frames: these seeks land between them, on them and next to them.
  const struct {
    double time;
    int frame;
  } cases[] = {{0.5, 15}, {11.0 / 30, 11}, {12.0 / 30, 12}, {13.0 / 30 - 0.001, 12}, {1.0 - 0.1, 27},
               {0.0, 0},  {44.0 / 30, 44}, {1.49, 44},      {5.0, 44},                {25.0 / 30, 25}};
  for (const auto &c : cases) {
    ASSERT_TRUE(p.seekTo(c.time)) << c.time;
    EXPECT_EQ(p.frame(), c.frame) << "seek to " << c.time;
  }
}

TEST(AssetPlayback, ShortSeeksOneAfterAnotherLandOnTheExactFrame) {
  // As when dragging through the movie: small steps forward (decoded on from where the decoder
  // stands, across key frames too), steps within one frame, and steps back.
  Playback p(landscapeMovie());
  ASSERT_TRUE(p.ready());
  const double times[] = {0.1, 0.2, 0.35, 0.36, 11.0 / 30, 0.5, 0.45, 0.8, 1.2, 1.49, 1.3, 0.0, 0.03};
  for (double t : times) {
    ASSERT_TRUE(p.seekTo(t)) << t;
    EXPECT_EQ(p.frame(), int(std::floor(t * 30 + 1e-9))) << "seek to " << t;
  }
  // Playing on after a short seek continues with the next frame; only frames counted as
  // skipped for being late (a busy machine) may come in between.
  ASSERT_TRUE(p.seekTo(0.4));
  std::vector<int> shown;
  QObject::connect(&p.player, &Player::pictureChanged, [&] { shown.push_back(p.frame()); });
  const qint64 droppedAtPlay = p.player.droppedFrameCount();
  p.item->setForwardPlaybackEndTime(0.6);
  bool ended = false;
  QObject::connect(p.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  p.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  ASSERT_FALSE(shown.empty());
  const qint64 dropped = p.player.droppedFrameCount() - droppedAtPlay;
  EXPECT_GE(shown.front(), 13);
  EXPECT_LE(shown.front(), 13 + dropped);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
  EXPECT_EQ(shown.back(), 17);
}

// Seeks come in bursts from a drag (a trim handle, the title bar's slider, a drag over the
// picture): the last one asked wins, in the picture and in the time, whatever the earlier ones
// were doing when it came, paused or playing.
TEST(AssetPlayback, TheLastSeekOfABurstWinsInThePictureAndTheTime) {
  movies::MovieRecipe recipe;
  recipe.frames = 120;
  recipe.keyframeInterval = 60;
  Playback p(moviePath("seek-burst", recipe));
  ASSERT_TRUE(p.ready());
  const struct {
    const char *name;
    std::vector<double> times;
    bool playing;
    bool turnBetween;  // one turn of the event loop between the seeks, else none
  } bursts[] = {
      {"two forward", {1.0, 2.5}, false, false},
      {"three back", {3.5, 2.05, 0.7}, false, false},
      {"ten forward, a turn between", {0.1, 0.4, 0.7, 1.0, 1.3, 1.6, 1.9, 2.2, 2.5, 2.8}, false, true},
      {"ten back", {3.9, 3.5, 3.1, 2.7, 2.3, 1.9, 1.5, 1.1, 0.7, 0.3}, false, false},
      {"three back and forth, a turn between", {2.0, 0.5, 3.2}, false, true},
      {"three forward while playing", {0.5, 1.0, 1.5}, true, false},
      {"two back while playing, a turn between", {3.0, 1.2}, true, true},
      {"ten back while playing", {3.6, 3.3, 3.0, 2.7, 2.4, 2.1, 1.8, 1.5, 1.2, 0.9}, true, false},
  };
  for (const auto &b : bursts) {
    SCOPED_TRACE(b.name);
    if (b.playing) {
      p.player.play();
    } else {
      p.player.pause();
    }
    std::vector<int> outcomes(b.times.size(), -1);
    int frameAtEnd = -2;
    double timeAtEnd = -1;
    for (size_t i = 0; i < b.times.size(); ++i) {
      const bool last = i + 1 == b.times.size();
      p.player.seek(b.times[i], [&, i, last](bool finished) {
        outcomes[i] = finished ? 1 : 0;
        if (last && finished) {
          frameAtEnd = p.frame();
          timeAtEnd = p.player.currentTime();
        }
      });
      if (b.turnBetween) QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return std::count(outcomes.begin(), outcomes.end(), -1) == 0; }, 30000));
    const double t = b.times.back();
    const int frame = int(std::floor(t * 30 + 1e-9));
    EXPECT_EQ(outcomes.back(), 1) << "the last seek finishes";
    EXPECT_EQ(frameAtEnd, frame);
    EXPECT_DOUBLE_EQ(timeAtEnd, t);
    if (!b.playing) {
      EXPECT_EQ(p.frame(), frame) << "nothing earlier replaces it";
      EXPECT_DOUBLE_EQ(p.player.currentTime(), t);
    }
  }
  p.player.pause();
}

TEST(AssetPlayback, PlayingARangeStopsAtItsEndOnTheLastFrameBeforeIt) {
  Playback p(landscapeMovie());
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.seekTo(0.2));
  p.item->setForwardPlaybackEndTime(0.6);
  int ends = 0;
  QObject::connect(p.item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
  p.player.play();
  ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 30000));
  EXPECT_EQ(p.frame(), 17);
  EXPECT_DOUBLE_EQ(p.player.currentTime(), 0.6);
  EXPECT_EQ(p.player.rate(), 0.0);
  EXPECT_FALSE(p.player.usesAudioClock());  // no audio device on the test machine
}

TEST(AssetPlayback, PlaysEveryFrameInOrderToTheEnd) {
  Playback p(landscapeMovie());
  ASSERT_TRUE(p.ready());
  std::vector<int> shown;
  QObject::connect(&p.player, &Player::pictureChanged, [&] { shown.push_back(p.frame()); });
  bool ended = false;
  QObject::connect(p.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  p.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 44);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
  // Frames may be skipped when late, never shown twice or out of order.
  EXPECT_EQ(qint64(shown.size()), p.player.presentedFrameCount() - 1);
  EXPECT_EQ(p.player.presentedFrameCount() + p.player.droppedFrameCount(), 45);
}

TEST(AssetPlayback, FramesComeUprightAndWithinTheSizeAsked) {
  const struct {
    const char *name;
    movies::Layout layout;
  } cases[] = {{"portrait", movies::Layout::Portrait},
               {"upside-down", movies::Layout::UpsideDown},
               {"mirrored", movies::Layout::Mirrored}};
  for (const auto &c : cases) {
    movies::MovieRecipe recipe;
    recipe.size = QSize(96, 160);
    recipe.frames = 6;
    recipe.audio = false;
    recipe.layout = c.layout;
    Playback p(moviePath(c.name, recipe));
    ASSERT_TRUE(p.ready()) << c.name;
    EXPECT_EQ(p.player.currentPicture().size(), QSize(96, 160)) << c.name;
    EXPECT_EQ(movies::markCorner(p.player.currentPicture()), movies::Corner::TopLeft) << c.name;
    EXPECT_FALSE(p.item->hasAudio());

    p.player.setMaximumFrameSize(QSize(48, 48));
    ASSERT_TRUE(p.seekTo(3.0 / 30));
    EXPECT_LE(p.player.currentPicture().width(), 48) << c.name;
    EXPECT_LE(p.player.currentPicture().height(), 48) << c.name;
    EXPECT_EQ(movies::markCorner(p.player.currentPicture()), movies::Corner::TopLeft) << c.name;
  }
}

// A view resized in many small steps while playing (growing, shrinking, portrait and flat
// shapes) gives each frame from then on at the size that fits the view, with no frame lost,
// repeated or shown out of place: the decoder goes on where it stands.
TEST(AssetPlayback, ResizingBetweenFramesKeepsThePlaceAndTakesTheNewSize) {
  platform::media::AssetPlayerSource source(Asset::load(landscapeMovie()));
  ASSERT_TRUE(source.open());
  int frames = 0;
  QSize asked;
  for (;;) {
    platform::media::PlayerSourceFrame frame;
    platform::media::PlayerSourceAudio audio;
    const auto read = source.readNext(frame, audio);
    if (read == platform::media::PlayerSource::Read::Audio) continue;
    if (read != platform::media::PlayerSource::Read::Video) {
      EXPECT_EQ(read, platform::media::PlayerSource::Read::End);
      break;
    }
    EXPECT_NEAR(frame.time, frames / 30.0, 1e-6);
    const QSize expected = asked.isEmpty() ? QSize(160, 96) : platform::media::fitWithin(QSize(160, 96), asked);
    EXPECT_EQ(frame.image.size(), expected) << "frame " << frames;
    ++frames;
    // The next size: a step of a few pixels, now and then back to no limit at all.
    asked = frames % 11 == 0 ? QSize() : QSize(30 + (frames * 7) % 150, 20 + (frames * 5) % 90);
    source.setMaximumFrameSize(asked);
  }
  EXPECT_EQ(frames, 45);
}

TEST(AssetPlayback, UnreadableFileFails) {
  QTemporaryDir dir;
  const QString path = testing_support::writeFile(dir.filePath("broken.mov"), "not a movie");
  PlayerItem item(Asset::load(path));
  EXPECT_TRUE(waitUntil([&] { return item.status() == PlayerItem::Status::Failed; }));
}
