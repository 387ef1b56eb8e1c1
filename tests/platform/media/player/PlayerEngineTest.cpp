#include "platform/media/player/AudioOutput.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "support/TestSupport.h"
#include "PlayerHarness.h"
#include "SyntheticSource.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

using platform::media::Player;
using platform::media::PlayerItem;
using player_test::SyntheticSource;
using testing_support::waitUntil;

namespace {

struct Fixture : player_test::PlayerHarness {
  explicit Fixture(SyntheticSource::Options options = {})
      : PlayerHarness(std::make_shared<PlayerItem>(SyntheticSource::factory(options)), 10000) {}
  int shownIndex() const { return SyntheticSource::indexOf(player.currentPicture()); }
};

}  // namespace

TEST(PlayerEngine, BecomesReadyShowingTheFirstFrame) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  EXPECT_EQ(f.shownIndex(), 0);
  EXPECT_DOUBLE_EQ(f.item->duration(), 3.0);
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.0);
  EXPECT_EQ(f.player.rate(), 0.0);
}

TEST(PlayerEngine, MovieThatCannotBeOpenedFails) {
  SyntheticSource::Options options;
  options.fails = true;
  PlayerItem item(SyntheticSource::factory(options));
  EXPECT_TRUE(waitUntil([&] { return item.status() == PlayerItem::Status::Failed; }));
}

TEST(PlayerEngine, SeekShowsTheExactFrame) {
  // 30 frames a second: frame n is on screen from n/30 up to (n+1)/30.
  struct Case {
    double time;
    int frame;
  } cases[] = {
      {0.0, 0},           {1.0 / 30.0, 1},     {0.5, 15},          {1.0 - 0.0001, 29},
      {60.0 / 600.0, 3},  {1.5 - 0.1, 42},     {2.9999, 89},       {3.0, 89},
      {10.0, 89},         {-1.0, 0},           {1.0, 30},          {(600.0 * 2 + 1) / 600.0, 60},
  };
  Fixture f;
  ASSERT_TRUE(f.ready());
  for (const Case &c : cases) {
    ASSERT_TRUE(f.seekTo(c.time)) << c.time;
    EXPECT_EQ(f.shownIndex(), c.frame) << "seek to " << c.time;
  }
}

TEST(PlayerEngine, LaterSeekSupersedesAnEarlierOne) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  std::vector<bool> outcomes;
  f.player.seek(0.5, [&](bool finished) { outcomes.push_back(finished); });
  f.player.seek(2.0, [&](bool finished) { outcomes.push_back(finished); });
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
  EXPECT_FALSE(outcomes[0]);
  EXPECT_TRUE(outcomes[1]);
  EXPECT_EQ(f.shownIndex(), 60);
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 2.0);
}

TEST(PlayerEngine, PlayingARangeStopsAtItsEndAndReportsIt) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  ASSERT_TRUE(f.seekTo(1.0));
  f.item->setForwardPlaybackEndTime(1.5);
  int ends = 0;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
  f.player.play();
  EXPECT_EQ(f.player.rate(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 30000));
  EXPECT_EQ(f.player.rate(), 0.0);
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 1.5);
  // The last frame shown is the one that starts before the end.
  EXPECT_EQ(f.shownIndex(), 44);
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(ends, 1);
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 1.5);
}

TEST(PlayerEngine, PlaysToTheEndOfTheMovie) {
  SyntheticSource::Options options;
  options.frames = 12;
  Fixture f(options);
  ASSERT_TRUE(f.ready());
  bool ended = false;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  EXPECT_EQ(f.shownIndex(), 11);
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.4);
  // Frames are shown in order as the clock reaches them.
  EXPECT_GE(f.player.presentedFrameCount() + f.player.droppedFrameCount(), 12);
}

TEST(PlayerEngine, PeriodicObserverFiresEveryTenthWhilePlayingAndOnSeekPlayPause) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  std::vector<double> times;
  f.player.addPeriodicTimeObserver(60.0 / 600.0, [&](double t) { times.push_back(t); });

  ASSERT_TRUE(f.seekTo(0.75));
  ASSERT_EQ(times.size(), 1u);
  EXPECT_DOUBLE_EQ(times.back(), 0.75);

  times.clear();
  f.item->setForwardPlaybackEndTime(1.75);
  bool ended = false;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  // A finer observer sees every turn of the playing clock: on a quiet machine one in every tenth,
  // on a busy one perhaps not (the player cannot report a tenth in which it never ran).
  std::vector<double> turns;
  const int probe = f.player.addPeriodicTimeObserver(0.001, [&](double t) { turns.push_back(t); });
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  f.player.removeTimeObserver(probe);
  // One at play, one per tenth crossed (0.8 ... 1.7), one at the end.
  EXPECT_LE(times.size(), 13u);
  ASSERT_GE(times.size(), 2u);
  EXPECT_NEAR(times.front(), 0.75, 0.05);
  EXPECT_DOUBLE_EQ(times.back(), 1.75);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
  // Each tenth in which the clock turned is reported once, at the turn that entered it. A turn
  // less than a microsecond before a tenth is in it, as the player counts.
  const auto tenth = [](double t) { return int(std::floor((t + 1e-6) * 10)); };
  std::vector<int> tenths;
  for (double t : times) tenths.push_back(tenth(t));
  for (size_t i = 2; i + 1 < tenths.size(); ++i) EXPECT_GT(tenths[i], tenths[i - 1]);
  std::set<int> turned;
  for (double t : turns) turned.insert(tenth(t));
  EXPECT_EQ(std::set<int>(tenths.begin(), tenths.end()), turned);
  for (double t : times) EXPECT_NE(std::find(turns.begin(), turns.end(), t), turns.end()) << t;

  times.clear();
  ASSERT_TRUE(f.seekTo(0.2));
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return times.size() >= 3; }, 30000));
  const size_t before = times.size();
  f.player.pause();
  const double pausedAt = f.player.currentTime();
  ASSERT_TRUE(waitUntil([&] { return times.size() == before + 1; }));
  EXPECT_DOUBLE_EQ(times.back(), pausedAt);
}

// The clock's turns land on the tenths the observer waits for, a little early or late: one
// called at a turn less than a microsecond before a tenth has had that tenth, and is next due at
// the one after, never again in the same tenth.
TEST(PlayerEngine, AnObserverIsDueOncePerInterval) {
  struct Case {
    double time, interval, next;
  } cases[] = {
      {0.0, 0.1, 0.1},       {0.75, 0.1, 0.8},        {1.6, 0.1, 1.7},   {1.6 - 5e-7, 0.1, 1.7},
      {1.6 - 2e-6, 0.1, 1.6}, {1.2999995, 0.1, 1.4}, {0.75, 0.001, 0.751}, {0.7509995, 0.001, 0.752},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " every " << c.interval);
    const double next = Player::nextObserverTime(c.time, c.interval);
    EXPECT_NEAR(next, c.next, 1e-9);
    EXPECT_LT(c.time + 1e-6, next) << "due again at the time it was called";
  }
}

TEST(PlayerEngine, RemovedObserverIsNotCalled) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  int calls = 0;
  int token = f.player.addPeriodicTimeObserver(0.1, [&](double) { ++calls; });
  f.player.removeTimeObserver(token);
  ASSERT_TRUE(f.seekTo(1.0));
  f.player.play();
  waitUntil([] { return false; }, 300);
  EXPECT_EQ(calls, 0);
}

TEST(PlayerEngine, CompositionSwappedWhilePausedRendersTheCurrentFrameAgain) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  ASSERT_TRUE(f.seekTo(1.0));
  ASSERT_EQ(qBlue(f.player.currentPicture().pixel(0, 0)), 40);
  int pictures = 0;
  QObject::connect(&f.player, &Player::pictureChanged, [&] { ++pictures; });
  f.item->setVideoComposition([](const QImage &source, double) {
    QImage out = source.copy();
    QRgb px = out.pixel(0, 0);
    out.fill(QColor(qRed(px), qGreen(px), 200));
    return out;
  });
  ASSERT_TRUE(waitUntil([&] { return qBlue(f.player.currentPicture().pixel(0, 0)) == 200; }));
  EXPECT_EQ(f.shownIndex(), 30);
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(f.player.rate(), 0.0);

  // Frames decoded ahead under the old composition are rendered anew too.
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() >= 36; }, 30000));
  EXPECT_EQ(qBlue(f.player.currentPicture().pixel(0, 0)), 200);
  f.player.pause();

  f.item->setVideoComposition(nullptr);
  ASSERT_TRUE(waitUntil([&] { return qBlue(f.player.currentPicture().pixel(0, 0)) == 40; }));
}

// A composition whose drawing runs out of memory (it throws on the drawing thread) leaves the
// frames as decoded, and playing goes on.
TEST(PlayerEngine, ACompositionRunningOutOfMemoryShowsTheFramesAsDecoded) {
  // Made before the player, so that it outlives the drawing thread that counts in it.
  std::atomic<int> calls{0};
  Fixture f;
  ASSERT_TRUE(f.ready());
  ASSERT_TRUE(f.seekTo(1.0));
  f.item->setVideoComposition([&calls](const QImage &, double) -> QImage {
    ++calls;
    throw std::bad_alloc();
  });
  ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() >= 36; }, 30000));
  f.player.pause();
  EXPECT_FALSE(f.player.currentPicture().isNull());
  EXPECT_NE(qBlue(f.player.currentPicture().pixel(0, 0)), 200);
}

TEST(PlayerEngine, ReplacingTheItemStartsTheNewOneAtItsBeginning) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  ASSERT_TRUE(f.seekTo(2.0));
  SyntheticSource::Options options;
  options.frames = 30;
  auto next = std::make_shared<PlayerItem>(SyntheticSource::factory(options));
  f.player.replaceCurrentItem(next);
  ASSERT_TRUE(waitUntil([&] { return next->status() == PlayerItem::Status::ReadyToPlay && f.shownIndex() == 0; }));
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.0);
  EXPECT_DOUBLE_EQ(next->duration(), 1.0);
}

TEST(PlayerEngine, MovieWithoutPicturePlaysOnTheClock) {
  SyntheticSource::Options options;
  options.video = false;
  options.audio = true;
  options.frames = 9;  // 0.3 s of sound
  Fixture f(options);
  ASSERT_TRUE(waitUntil([&] { return f.item->status() == PlayerItem::Status::ReadyToPlay; }));
  EXPECT_TRUE(f.player.currentPicture().isNull());
  bool ended = false;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  EXPECT_NEAR(f.player.currentTime(), 0.3, 1e-9);
}

TEST(PlayerEngine, SoundLongerThanThePicturesPlaysToTheEndHoldingTheLastPicture) {
  SyntheticSource::Options options;
  options.frames = 9;  // 0.3 s of pictures
  options.audio = true;
  options.soundSeconds = 0.6;
  Fixture f(options);
  ASSERT_TRUE(f.ready());
  int ends = 0;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 30000));
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.6);
  EXPECT_EQ(f.shownIndex(), 8);
  // Played again from the start, it ends there once more.
  ASSERT_TRUE(f.seekTo(0));
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ends == 2; }, 30000));
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.6);
  EXPECT_EQ(f.shownIndex(), 8);
}

TEST(PlayerEngine, MutingIsKept) {
  Fixture f;
  f.player.setMuted(true);
  ASSERT_TRUE(f.ready());
  EXPECT_TRUE(f.player.isMuted());
  f.player.setMuted(false);
  EXPECT_FALSE(f.player.isMuted());
}

TEST(AudioRing, KeepsTheTimeOfTheNextSampleAndDropsSoundOfAnEarlierSeek) {
  platform::media::AudioRing ring(1000, 1, 1.0);  // 1000 samples a second, one channel
  ring.flush(1, 2.0);
  std::vector<float> samples(100, 0.5f);
  const char *bytes = reinterpret_cast<const char *>(samples.data());
  EXPECT_EQ(ring.append(0, 9.0, bytes, 400), 400);  // an earlier seek's sound: dropped
  EXPECT_DOUBLE_EQ(ring.bufferedSeconds(), 0.0);
  EXPECT_EQ(ring.append(1, 2.0, bytes, 400), 400);
  EXPECT_DOUBLE_EQ(ring.bufferedSeconds(), 0.1);

  std::vector<float> out(50);
  EXPECT_EQ(ring.read(reinterpret_cast<char *>(out.data()), 200), 200);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_DOUBLE_EQ(ring.readTime(), 2.05);

  // Full: only what fits is taken.
  std::vector<float> many(2000, 0.25f);
  EXPECT_EQ(ring.append(1, 2.1, reinterpret_cast<const char *>(many.data()), 8000), 950 * 4);
  EXPECT_DOUBLE_EQ(ring.freeSeconds(), 0.0);

  ring.markEnded();
  EXPECT_FALSE(ring.drained());
  ring.flush(2, 0.5);
  EXPECT_DOUBLE_EQ(ring.readTime(), 0.5);
  EXPECT_FALSE(ring.drained());
  ring.markEnded();
  EXPECT_TRUE(ring.drained());
}

TEST(AudioRing, ConvertsToSixteenBitForDevicesThatWantIt) {
  platform::media::AudioRing ring(1000, 2, 1.0);
  ring.setOutputInt16(true);
  ring.flush(0, 0);
  const float samples[] = {1.0f, -1.0f, 0.5f, 2.0f};
  ring.append(0, 0, reinterpret_cast<const char *>(samples), sizeof samples);
  qint16 out[4] = {};
  EXPECT_EQ(ring.read(reinterpret_cast<char *>(out), sizeof out), qint64(sizeof out));
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32767);
  EXPECT_EQ(out[2], 16384);
  EXPECT_EQ(out[3], 32767);  // held to full scale
  EXPECT_DOUBLE_EQ(ring.readTime(), 0.002);
}

TEST(PlayerEngine, FramesTooSlowToDrawAreSkippedRatherThanPlayedLate) {
  SyntheticSource::Options options;
  options.frames = 30;
  Fixture f(options);
  // A composition that takes twice a frame's time.
  f.item->setVideoComposition([](const QImage &source, double) {
    QThread::msleep(66);
    return source;
  });
  ASSERT_TRUE(f.ready());
  std::vector<int> shown;
  QObject::connect(&f.player, &Player::pictureChanged, [&] { shown.push_back(f.shownIndex()); });
  bool ended = false;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 1.0);
  EXPECT_GT(f.player.droppedFrameCount(), 5);
  EXPECT_LT(shown.size(), 25u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
}

namespace {

// A source that counts the frames it has decoded.
class CountingSource : public SyntheticSource {
 public:
  CountingSource(Options options, std::shared_ptr<std::atomic<int>> decoded)
      : SyntheticSource(options), decoded_(std::move(decoded)) {}
  Read readNext(platform::media::PlayerSourceFrame &frame, platform::media::PlayerSourceAudio &audio) override {
    const Read read = SyntheticSource::readNext(frame, audio);
    if (read == Read::Video) decoded_->store(SyntheticSource::indexOf(frame.image) + 1);
    return read;
  }

 private:
  std::shared_ptr<std::atomic<int>> decoded_;
};

}  // namespace

// While a frame decoded ahead is drawn, the next one is decoded: the composition (the costly
// part, such as a blur) and the decoder run at once, on two cores when there are two. The
// composition here waits, for each frame but the first (drawn on the spot by the first seek)
// and the last, until the frame after it has been decoded; played one after the other, that
// would never happen.
TEST(PlayerEngine, FramesAreDrawnWhileTheNextOnesAreDecoded) {
  SyntheticSource::Options options;
  options.frames = 8;
  auto decoded = std::make_shared<std::atomic<int>>(0);
  // Made before the item, so that they outlive its drawing thread: a frame dropped as late may
  // still be in the composition when the movie has ended.
  std::mutex mutex;
  std::map<int, bool> overlapped;  // frame -> the next one was decoded while it was drawn
  auto item = std::make_shared<PlayerItem>(
      [options, decoded] { return std::make_unique<CountingSource>(options, decoded); });
  player_test::PlayerHarness f(item, 10000);
  f.item->setVideoComposition([&](const QImage &source, double) {
    const int index = SyntheticSource::indexOf(source);
    if (index >= 1 && index + 1 < options.frames) {
      // Waited for here, on the drawing thread, without touching the main thread's events.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      bool seen = false;
      while (!(seen = decoded->load() >= index + 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      overlapped[index] = seen;
    }
    return source;
  });
  ASSERT_TRUE(f.ready());
  bool ended = false;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
  f.player.play();
  // Frames 1 to 3 are decoded ahead before they are due, so none of them is skipped as late.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return overlapped.size() >= 3;
  }));
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  std::lock_guard lock(mutex);
  for (const auto &[index, seen] : overlapped) EXPECT_TRUE(seen) << "frame " << index;
}

namespace {

// A composition whose look is read from a value the main thread changes while the movie plays,
// as a slider does: the frame's blue channel becomes the value.
struct LiveTint {
  std::atomic<int> blue{40};
  platform::media::PlayerFrameRenderer renderer() {
    return [this](const QImage &source, double) {
      QImage out = source.copy();
      const QRgb px = out.pixel(0, 0);
      out.fill(QColor(qRed(px), qGreen(px), blue.load()));
      return out;
    };
  }
};

int blueShown(const Player &player) { return qBlue(player.currentPicture().pixel(0, 0)); }

}  // namespace

TEST(PlayerEngine, LiveParameterChangeShowsOnTheFrameOnScreenWhilePaused) {
  LiveTint tint;  // before the player, so that it outlives the drawing thread that reads it
  Fixture f;
  f.item->setVideoComposition(tint.renderer());
  ASSERT_TRUE(f.ready());
  ASSERT_TRUE(f.seekTo(1.0));
  // Slider steps one after another, each shown on the same frame before the next.
  for (int blue : {90, 91, 250, 0}) {
    tint.blue = blue;
    f.item->refreshVideoComposition();
    ASSERT_TRUE(waitUntil([&] { return blueShown(f.player) == blue; })) << blue;
    EXPECT_EQ(f.shownIndex(), 30);
    EXPECT_EQ(f.player.rate(), 0.0);
  }
}

TEST(PlayerEngine, LiveParameterChangeWhilePlayingShowsOnTheNextFrame) {
  // Two frames a second, so that the change is drawn before the next frame is due even on a busy
  // machine; the decode-ahead queue holds frames drawn with the old value.
  SyntheticSource::Options options;
  options.fps = 2;
  options.frames = 20;
  LiveTint tint;  // before the player, so that it outlives the drawing thread that reads it
  Fixture f(options);
  f.item->setVideoComposition(tint.renderer());
  ASSERT_TRUE(f.ready());
  std::vector<std::pair<int, int>> shown;  // (frame, blue) of each picture after the change
  bool changed = false;
  QObject::connect(&f.player, &Player::pictureChanged, [&] {
    if (changed && !f.player.currentPicture().isNull()) shown.emplace_back(f.shownIndex(), blueShown(f.player));
  });
  f.player.play();
  // Once a frame has been shown the queue behind it holds frames drawn under the old value.
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() >= 1; }, 30000));
  const int frameAtChange = f.shownIndex();
  tint.blue = 220;
  f.item->refreshVideoComposition();
  changed = true;
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() >= frameAtChange + 4; }, 30000));
  f.player.pause();
  ASSERT_FALSE(shown.empty());
  for (const auto &[frame, blue] : shown) {
    EXPECT_EQ(blue, 220) << "frame " << frame << " shown after the change";
  }
}

TEST(PlayerEngine, RangeEndMovedBehindThePlayheadShowsTheFrameAtTheEnd) {
  Fixture f;
  ASSERT_TRUE(f.ready());
  int ends = 0;
  QObject::connect(f.item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
  std::vector<double> times;
  f.player.addPeriodicTimeObserver(0.1, [&](double t) { times.push_back(t); });

  // While playing past 1.5 s, the range's end moves to 1.0 s.
  ASSERT_TRUE(f.seekTo(1.4));
  f.player.play();
  ASSERT_TRUE(waitUntil([&] { return f.player.currentTime() >= 1.5 && f.shownIndex() >= 45; }, 30000));
  f.item->setForwardPlaybackEndTime(1.0);
  ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 30000));
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 1.0);
  // The picture is the one playing to the end of the range leaves on screen: the last frame
  // starting before it.
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() == 29; }, 30000)) << f.shownIndex();
  EXPECT_EQ(f.player.rate(), 0.0);
  ASSERT_FALSE(times.empty());
  EXPECT_DOUBLE_EQ(times.back(), 1.0);

  // Paused beyond a shortened range: moving to the end does the same without playing.
  f.item->setForwardPlaybackEndTime(-1);
  ASSERT_TRUE(f.seekTo(2.5));
  f.item->setForwardPlaybackEndTime(0.5);
  f.player.moveToEnd();
  ASSERT_TRUE(waitUntil([&] { return f.shownIndex() == 14; }, 30000)) << f.shownIndex();
  EXPECT_DOUBLE_EQ(f.player.currentTime(), 0.5);
  EXPECT_EQ(f.player.rate(), 0.0);
  EXPECT_EQ(ends, 1);
}
