#include "video/PDVideoPlayer.h"

#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/support/TestMovies.h"
#include "platform/ui/Animation.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace movies = testing_support::movies;
using platform::media::Asset;
using platform::media::AssetPtr;
using platform::media::PlayerItem;
using testing_support::moviePath;
using testing_support::waitUntil;

namespace {

// Two seconds, landscape 160 x 96, with sound.
AssetPtr twoSeconds() {
  movies::MovieRecipe recipe;
  recipe.frames = 60;
  return Asset::load(moviePath("two-seconds", recipe));
}

class RecordingDelegate : public QObject, public PDVideoPlayerDelegate {
 public:
  void videoPlayerDidLoadAsset(PDVideoPlayer *) override { ++loads; }
  void videoPlayerDidReachEnd(PDVideoPlayer *) override { ++ends; }
  void videoPlayerDidChangeTime(PDVideoPlayer *, double time) override { times.push_back(time); }
  int loads = 0;
  int ends = 0;
  std::vector<double> times;
};

class PDVideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    window.resize(420, 320);
    window.show();
  }
  void TearDown() override {
    PDVideoPlayer::terminateAllVideoPlayers();
    platform::ui::setAnimationsEnabled(true);
  }

  PDVideoPlayer *makePlayer(AssetPtr asset, platform::media::VideoCompositionPtr composition = nullptr) {
    auto *player = new PDVideoPlayer(std::move(asset), false, true, std::move(composition), &window);
    player->setDelegate(&delegate);
    player->setGeometry(10, 10, 400, 300);
    player->show();
    return player;
  }
  bool loaded(PDVideoPlayer *player, int loads = 1) {
    return waitUntil([&] { return delegate.loads >= loads && player->player && !player->player->currentPicture().isNull(); },
                     30000);
  }
  static int frameShown(PDVideoPlayer *player) {
    return player->player ? movies::readFrameNumber(player->player->currentPicture()) : -1;
  }
  static bool seekSettled(PDVideoPlayer *player, int frame) {
    return waitUntil([&] { return frameShown(player) == frame; }, 30000);
  }

  QWidget window;
  RecordingDelegate delegate;
};

}  // namespace

TEST_F(PDVideoPlayerTest, ReportsReadyOncePerLoadNotAfterReplacingTheMovie) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  EXPECT_TRUE(PDVideoPlayer::activeVideoPlayers().contains(player));
  EXPECT_TRUE(player->isObserverAdded);
  EXPECT_DOUBLE_EQ(*player->playEndTime, 2.0);
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(delegate.loads, 1);

  movies::MovieRecipe recipe;
  recipe.frames = 20;
  player->replaceAsset(Asset::load(moviePath("short", recipe)));
  ASSERT_TRUE(waitUntil([&] { return player->playerItem->status() == PlayerItem::Status::ReadyToPlay; }));
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(delegate.loads, 1);
  EXPECT_DOUBLE_EQ(*player->playEndTime, 2.0);  // the play range is kept

  player->reloadAsset();
  ASSERT_TRUE(loaded(player, 2));
  EXPECT_EQ(platform::ui::alpha(player->startButton), 1.0);
  EXPECT_EQ(PDVideoPlayer::activeVideoPlayers().count(player), 1);
}

TEST_F(PDVideoPlayerTest, ReadyReportIsNotMissedWhenTheMovieIsReadyBeforeAnyoneListens) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  // Load again, and let the new item become ready before the queued tracks handler runs:
  // only the item's own events are delivered until then.
  player->reloadAsset();
  std::shared_ptr<PlayerItem> item = player->playerItem;
  ASSERT_TRUE(item);
  QDeadlineTimer deadline(15000);
  while (item->status() != PlayerItem::Status::ReadyToPlay && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents(item.get(), QEvent::MetaCall);
    QThread::msleep(1);
  }
  ASSERT_EQ(item->status(), PlayerItem::Status::ReadyToPlay);
  EXPECT_FALSE(player->isObserverAdded);
  EXPECT_EQ(delegate.loads, 1);
  ASSERT_TRUE(loaded(player, 2));
  EXPECT_TRUE(player->isObserverAdded);
  testing_support::waitUntil([] { return false; }, 100);
  EXPECT_EQ(delegate.loads, 2);
}

TEST_F(PDVideoPlayerTest, PlayingARangeStopsAtItsEndAndReportsIt) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  player->applyTrimStartTime(0.5, 1.0);
  EXPECT_TRUE(seekSettled(player, 12));  // 0.1 s before the start of the range
  player->play();
  EXPECT_EQ(platform::ui::alpha(player->startButton), 0.0);
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  EXPECT_TRUE(player->isPlayFinished);
  EXPECT_EQ(player->player->rate(), 0.0);
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 1.0);
  // The last frame of the range may still be on its way when the end is reported (a busy machine
  // decodes late): wait for it before the tap, so that its arrival is not taken for the replay.
  EXPECT_TRUE(seekSettled(player, 29)) << frameShown(player);
  EXPECT_EQ(platform::ui::alpha(player->startButton), 1.0);

  // A tap at the end plays the range again from its start, a moment later.
  delegate.times.clear();
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_FALSE(player->isPlayFinished);
  ASSERT_TRUE(waitUntil([&] { return player->player->rate() == 1.0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 2; }, 30000));
  ASSERT_FALSE(delegate.times.empty());
  EXPECT_NEAR(delegate.times.front(), 0.4, 0.05);
}

TEST_F(PDVideoPlayerTest, AMovieWhosePicturesStartLongAfterItsSoundLoadsAndPlays) {
  // A second and a half of sound before the first picture: more than the player keeps decoded.
  movies::MovieRecipe recipe;
  recipe.frames = 90;
  recipe.videoDelayFrames = 45;
  PDVideoPlayer *player = makePlayer(Asset::load(moviePath("late-pictures", recipe)));
  ASSERT_TRUE(loaded(player));
  EXPECT_EQ(frameShown(player), 0);
  player->seekToTime(4.1);
  EXPECT_TRUE(seekSettled(player, 75)) << frameShown(player);
  player->play();
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 4.5);
  EXPECT_TRUE(seekSettled(player, 89)) << frameShown(player);
}

// Frames that take longer to draw than to show are skipped while playing; the end of the range
// still shows its last frame, fetched after the end when it was not drawn in time, and the time
// observers hear the end's time.
TEST_F(PDVideoPlayerTest, ARangeThatCannotBeDrawnInTimeStillEndsOnItsLastFrame) {
  AssetPtr asset = twoSeconds();
  auto slow = platform::media::VideoComposition::withAsset(asset, [](const platform::media::VideoFrameRequest &request) {
    QThread::msleep(60);  // about twice a frame's time at 30 frames a second
    return request.sourceImage.copy();
  });
  PDVideoPlayer *player = makePlayer(asset, slow);
  ASSERT_TRUE(loaded(player));
  player->applyTrimStartTime(0.5, 1.0);
  ASSERT_TRUE(seekSettled(player, 12));
  delegate.times.clear();
  player->play();
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  EXPECT_GT(player->player->droppedFrameCount(), 0) << "the drawing kept up: nothing here is tested";
  EXPECT_TRUE(seekSettled(player, 29)) << frameShown(player);
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 1.0);
  EXPECT_EQ(player->player->rate(), 0.0);
  EXPECT_TRUE(player->isPlayFinished);
  ASSERT_FALSE(delegate.times.empty());
  EXPECT_DOUBLE_EQ(delegate.times.back(), 1.0);

  // A tap at the end plays the range again from its start.
  delegate.times.clear();
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 2; }, 30000));
  ASSERT_FALSE(delegate.times.empty());
  EXPECT_NEAR(delegate.times.front(), 0.4, 0.05);
  EXPECT_TRUE(seekSettled(player, 29)) << frameShown(player);
}

TEST_F(PDVideoPlayerTest, TimeIsReportedTenTimesASecondWhilePlaying) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  delegate.times.clear();
  // A finer observer sees every turn of the playing clock: on a quiet machine one in every tenth,
  // on a busy one perhaps not (no time can be reported for a tenth in which the player never ran).
  std::vector<double> turns;
  const int probe = player->player->addPeriodicTimeObserver(0.001, [&](double t) { turns.push_back(t); });
  player->play();
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  player->player->removeTimeObserver(probe);
  // One at play, one per tenth of a second in which the clock turned, one at the end.
  EXPECT_LE(delegate.times.size(), 23u);
  const auto tenth = [](double t) { return int(std::floor(t * 10 + 1e-6)); };
  std::set<int> reported, turned;
  for (double t : delegate.times) reported.insert(tenth(t));
  for (double t : turns) turned.insert(tenth(t));
  EXPECT_EQ(reported, turned);
  for (double t : delegate.times) EXPECT_NE(std::find(turns.begin(), turns.end(), t), turns.end()) << t;
  EXPECT_DOUBLE_EQ(delegate.times.back(), 2.0);
  EXPECT_DOUBLE_EQ(player->currentTime, 2.0);

  // Replacing the movie again and again keeps a single observer.
  for (int i = 0; i < 10; ++i) player->replaceAsset(twoSeconds());
  ASSERT_TRUE(waitUntil([&] { return player->playerItem->status() == PlayerItem::Status::ReadyToPlay; }));
  testing_support::waitUntil([] { return false; }, 100);
  delegate.times.clear();
  player->player->play();
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 2; }, 30000));
  EXPECT_LE(delegate.times.size(), 23u);

  player->monitorsTime = false;
  delegate.times.clear();
  player->seekToStartTime();
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_TRUE(delegate.times.empty());
}

TEST_F(PDVideoPlayerTest, TapTogglesPlayAndPause) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(player->player->rate(), 1.0);
  EXPECT_EQ(platform::ui::alpha(player->startButton), 0.0);
  testing_support::waitUntil([] { return false; }, 150);
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(player->player->rate(), 0.0);
  EXPECT_EQ(platform::ui::alpha(player->startButton), 1.0);
  EXPECT_GT(player->player->currentTime(), 0.0);
}

TEST_F(PDVideoPlayerTest, HorizontalDragSeeksWithinThePlayRange) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  player->player->seek(0.5);
  ASSERT_TRUE(seekSettled(player, 15));
  // A drag across the whole width (400) moves by twice the length (2 s): 100 points = 1 s.
  QTest::mousePress(player, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(player, QPoint(150, 150));
  QTest::mouseMove(player, QPoint(200, 150));
  // 0.5 + 1.0 s, less the tenth of a second the seeks lead by.
  EXPECT_TRUE(seekSettled(player, 42));
  EXPECT_EQ(player->player->rate(), 0.0);
  EXPECT_EQ(platform::ui::alpha(player->startButton), 1.0);
  QTest::mouseRelease(player, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(player->player->rate(), 0.0);  // it was paused when the drag began

  // Targets outside the play range do not seek.
  player->applyTrimStartTime(0.5, 1.5);
  player->player->seek(0.6);
  ASSERT_TRUE(seekSettled(player, 18));
  player->play();
  // Now the forward end is 1.5 s: the whole width is 3 s.
  QTest::mousePress(player, Qt::LeftButton, {}, QPoint(50, 150));
  QTest::mouseMove(player, QPoint(55, 150));
  ASSERT_EQ(player->player->rate(), 0.0);
  testing_support::waitUntil([] { return false; }, 200);
  const int before = frameShown(player);
  QTest::mouseMove(player, QPoint(399, 150));  // 2.6 s on: past the end
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(frameShown(player), before);
  QTest::mouseMove(player, QPoint(20, 150));  // before the start
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(frameShown(player), before);
  QTest::mouseRelease(player, Qt::LeftButton, {}, QPoint(20, 150));
  EXPECT_EQ(player->player->rate(), 1.0);  // it was playing when the drag began

  player->pan->setEnabled(false);
  player->player->pause();
  player->player->seek(0.5);
  ASSERT_TRUE(seekSettled(player, 15));
  QTest::mousePress(player, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(player, QPoint(150, 150));
  QTest::mouseMove(player, QPoint(200, 150));
  QTest::mouseRelease(player, Qt::LeftButton, {}, QPoint(200, 150));
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(frameShown(player), 15);
  // With dragging switched off, a click still plays.
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(player->player->rate(), 1.0);
}

TEST_F(PDVideoPlayerTest, SwappingTheCompositionWhilePausedRendersTheFrameAgain) {
  AssetPtr asset = twoSeconds();
  PDVideoPlayer *player = makePlayer(asset);
  ASSERT_TRUE(loaded(player));
  player->player->seek(1.0);
  ASSERT_TRUE(seekSettled(player, 30));
  const QImage before = player->player->currentPicture();
  // A composition that turns the picture upside down.
  player->setVideoComposition(platform::media::VideoComposition::withAsset(
      asset, [](const platform::media::VideoFrameRequest &request) {
        return request.sourceImage.mirrored(true, true);
      }));
  ASSERT_TRUE(waitUntil([&] { return movies::markCorner(player->player->currentPicture()) == movies::Corner::BottomRight; }));
  EXPECT_EQ(player->player->rate(), 0.0);
  EXPECT_EQ(movies::readFrameNumber(player->player->currentPicture().mirrored(true, true)), 30);
  EXPECT_EQ(player->naturalSize(), QSizeF(160, 96));

  player->setVideoComposition(nullptr);
  ASSERT_TRUE(waitUntil([&] { return movies::markCorner(player->player->currentPicture()) == movies::Corner::TopLeft; }));
  EXPECT_EQ(frameShown(player), 30);
}

TEST_F(PDVideoPlayerTest, TerminatingAllStopsEveryPlayer) {
  PDVideoPlayer *first = makePlayer(twoSeconds());
  PDVideoPlayer *second = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(first, 2));
  ASSERT_TRUE(waitUntil([&] { return second->player && !second->player->currentPicture().isNull(); }));
  first->play();
  second->play();
  ::testing::internal::CaptureStdout();
  PDVideoPlayer::terminateAllVideoPlayers();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("All player removed = 2\n"), std::string::npos) << out;
  EXPECT_TRUE(PDVideoPlayer::activeVideoPlayers().isEmpty());
  EXPECT_FALSE(first->player);
  EXPECT_FALSE(second->playerItem);
  EXPECT_EQ(platform::ui::alpha(first->startButton), 1.0);

  // Terminating a player that is not registered does nothing and says nothing.
  ::testing::internal::CaptureStdout();
  first->terminate();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Play on a terminated player loads the movie again.
  first->play();
  ASSERT_TRUE(loaded(first, 3));
  EXPECT_TRUE(PDVideoPlayer::activeVideoPlayers().contains(first));

  // A player that goes away leaves the registry.
  delete first;
  EXPECT_FALSE(PDVideoPlayer::activeVideoPlayers().contains(first));
}

TEST_F(PDVideoPlayerTest, PictureRectangleFollowsTheTrackOrientation) {
  movies::MovieRecipe recipe;
  recipe.size = QSize(96, 160);
  recipe.frames = 3;
  recipe.audio = false;
  recipe.layout = movies::Layout::Portrait;
  PDVideoPlayer *portrait = makePlayer(Asset::load(moviePath("portrait", recipe)));
  // As tall as the view, centred across it, in the parent's coordinates.
  EXPECT_EQ(portrait->videoRect(), QRectF(10 + 110, 10, 180, 300));
  EXPECT_EQ(portrait->naturalSize(), QSizeF(-96, 160));
  // A matrix that turns and mirrors at once shows the picture turned all the same.
  recipe.layout = movies::Layout::Transposed;
  PDVideoPlayer *transposed = makePlayer(Asset::load(moviePath("transposed", recipe)));
  EXPECT_EQ(transposed->videoRect(), QRectF(10 + 110, 10, 180, 300));

  PDVideoPlayer *landscape = makePlayer(twoSeconds());
  EXPECT_EQ(landscape->videoRect(), QRectF(10, 10 + 30, 400, 240));
  EXPECT_EQ(landscape->naturalSize(), QSizeF(160, 96));

  QTemporaryDir dir;
  RecordingDelegate silent;
  PDVideoPlayer *none = makePlayer(Asset::load(testing_support::writeFile(dir.filePath("x.mov"), "nothing")));
  none->setDelegate(&silent);
  EXPECT_TRUE(none->videoRect().isEmpty());
  EXPECT_EQ(none->naturalSize(), QSizeF(0, 0));
  testing_support::waitUntil([] { return false; }, 200);
  EXPECT_EQ(silent.loads, 0);  // an unreadable movie stays silent
  EXPECT_FALSE(none->isObserverAdded);
}

// Frames are decoded at the size the picture is shown, not larger, whatever size the view takes
// on the way (a window resized in many small steps, growing and shrinking).
TEST_F(PDVideoPlayerTest, FramesAreDecodedAtTheSizeShown) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  player->setGeometry(10, 10, 100, 70);
  ASSERT_TRUE(loaded(player));
  player->seekToTime(10.0 / 30);
  EXPECT_TRUE(waitUntil([&] { return player->player->currentPicture().size() == QSize(100, 60); }, 30000));
  for (int w = 100; w <= 230; w += 3) player->setGeometry(10, 10, w, 70 + (w - 100) / 2);
  for (int w = 230; w >= 130; w -= 4) player->setGeometry(10, 10, w, 90);
  player->seekToTime(40.0 / 30);
  ASSERT_TRUE(waitUntil([&] { return player->player->currentPicture().size() == QSize(130, 78); }, 30000))
      << player->player->currentPicture().width() << "x" << player->player->currentPicture().height();
  EXPECT_TRUE(player->player->currentPicture().rect().size() == player->videoRect().size().toSize());
}

// A paused picture does not stay enlarged after the view grows: once the resize settles, the same
// frame comes back decoded at the new size.
// A movie larger than the view, so that its frames are decoded at the size shown.
AssetPtr largeMovie() {
  movies::MovieRecipe recipe;
  recipe.size = QSize(640, 384);
  recipe.frames = 40;
  recipe.audio = false;
  return Asset::load(moviePath("large", recipe));
}

// Grows the view in small steps and waits for the picture to come at the new size.
bool growsToFullSize(PDVideoPlayer *player) {
  for (int w = 300; w <= 500; w += 5) {
    player->setGeometry(10, 10, w, 200 + (w - 300) * 6 / 10);
    QCoreApplication::processEvents();
  }
  return waitUntil([&] { return player->player->currentPicture().size() == QSize(500, 300); }, 30000);
}

TEST_F(PDVideoPlayerTest, APausedPictureIsDecodedAgainAfterTheViewGrows) {
  PDVideoPlayer *player = makePlayer(largeMovie());
  player->setGeometry(10, 10, 300, 200);
  ASSERT_TRUE(loaded(player));
  player->player->seek(1.0);
  ASSERT_TRUE(seekSettled(player, 30)) << frameShown(player);
  ASSERT_EQ(player->player->currentPicture().size(), QSize(300, 180));
  EXPECT_TRUE(growsToFullSize(player)) << player->player->currentPicture().width() << "x"
                                       << player->player->currentPicture().height();
  EXPECT_EQ(frameShown(player), 30) << "the same frame";
  EXPECT_EQ(player->player->rate(), 0.0) << "still paused";
}

TEST_F(PDVideoPlayerTest, APictureStoppedAtTheRangeEndStaysTheLastFrameOfTheRangeAfterTheViewGrows) {
  PDVideoPlayer *player = makePlayer(largeMovie());
  player->setGeometry(10, 10, 300, 200);
  ASSERT_TRUE(loaded(player));
  player->applyTrimStartTime(0.5, 1.0);
  player->play();
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  ASSERT_TRUE(seekSettled(player, 29));
  ASSERT_EQ(player->player->currentPicture().size(), QSize(300, 180));
  // The frame after the range waits decoded ahead at the small size: neither it nor its size
  // may take the place of the last frame of the range.
  EXPECT_TRUE(growsToFullSize(player)) << player->player->currentPicture().width() << "x"
                                       << player->player->currentPicture().height();
  EXPECT_EQ(frameShown(player), 29);
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 1.0);
  EXPECT_TRUE(player->isPlayFinished);
  EXPECT_EQ(player->player->rate(), 0.0);
}

TEST_F(PDVideoPlayerTest, SeekToStartTimeLandsJustBeforeTheRange) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));
  player->player->seek(1.5);
  ASSERT_TRUE(seekSettled(player, 45));
  player->seekToStartTime();  // a range from 0: the very first frame
  EXPECT_TRUE(seekSettled(player, 0));
  player->applyTrimStartTime(1.0, 2.0);
  EXPECT_TRUE(seekSettled(player, 27));  // 0.9 s
  EXPECT_DOUBLE_EQ(player->playerItem->forwardPlaybackEndTime(), 2.0);
}

TEST_F(PDVideoPlayerTest, MovingTheRangeEndBehindThePlayheadShowsTheFrameAtTheEnd) {
  PDVideoPlayer *player = makePlayer(twoSeconds());
  ASSERT_TRUE(loaded(player));

  // Playing at 1.5 s, the range becomes 0.2 to 1.0 s.
  player->seekToTime(1.5);
  ASSERT_TRUE(seekSettled(player, 42));
  player->play();
  ASSERT_TRUE(waitUntil([&] { return player->player->currentTime() >= 1.5 && frameShown(player) >= 45; }, 30000));
  player->applyTrimStartTime(0.2, 1.0);
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 1; }, 30000));
  EXPECT_TRUE(player->isPlayFinished);
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 1.0);
  ASSERT_TRUE(seekSettled(player, 29)) << frameShown(player);
  ASSERT_FALSE(delegate.times.empty());
  EXPECT_DOUBLE_EQ(delegate.times.back(), 1.0);

  // Paused at 1.5 s, the same change moves the playhead to the end as well.
  player->applyTrimStartTime(0, 2.0);
  player->seekToTime(1.6);
  ASSERT_TRUE(seekSettled(player, 45));
  player->applyTrimStartTime(0.2, 1.0);
  ASSERT_TRUE(seekSettled(player, 29)) << frameShown(player);
  EXPECT_DOUBLE_EQ(player->player->currentTime(), 1.0);
  EXPECT_EQ(player->player->rate(), 0.0);
  // A tap plays the range again from its start.
  QTest::mouseClick(player, Qt::LeftButton, {}, QPoint(200, 150));
  ASSERT_TRUE(waitUntil([&] { return player->player->rate() == 1.0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return delegate.ends == 2; }, 30000));
}

TEST_F(PDVideoPlayerTest, LiveCompositionChangesShowOnTheNextFrameWhilePausedAndPlaying) {
  AssetPtr asset = twoSeconds();
  // The picture is turned upside down while the flag is set, as a slider would change a filter.
  auto flipped = std::make_shared<std::atomic<bool>>(false);
  auto composition = platform::media::VideoComposition::withAsset(
      asset, [flipped](const platform::media::VideoFrameRequest &request) {
        return flipped->load() ? request.sourceImage.mirrored(true, true) : request.sourceImage.copy();
      });
  PDVideoPlayer *player = makePlayer(asset, composition);
  ASSERT_TRUE(loaded(player));
  auto corner = [&] { return movies::markCorner(player->player->currentPicture()); };
  player->player->seek(1.0);
  ASSERT_TRUE(seekSettled(player, 30));

  // Paused: each change shows on the frame on screen, also when told from another thread.
  *flipped = true;
  composition->parametersChanged();
  ASSERT_TRUE(waitUntil([&] { return corner() == movies::Corner::BottomRight; }));
  *flipped = false;
  std::thread([&] { composition->parametersChanged(); }).join();
  ASSERT_TRUE(waitUntil([&] { return corner() == movies::Corner::TopLeft; }));
  EXPECT_EQ(frameShown(player), 30);
  EXPECT_EQ(player->player->rate(), 0.0);

  // Playing: only the frames already decoded ahead (four) and the one being decoded at the change
  // may still show the old look, however late the decoding thread gets its turn on a busy
  // machine; they come first, and every picture after them shows the change.
  struct Shown {
    int frame;
    movies::Corner mark;
  };
  std::vector<Shown> after;
  bool changed = false;
  QObject::connect(player->player.get(), &platform::media::Player::pictureChanged, player, [&] {
    if (!changed) return;
    const QImage picture = player->player->currentPicture();
    const movies::Corner mark = movies::markCorner(picture);
    after.push_back({movies::readFrameNumber(mark == movies::Corner::BottomRight ? picture.mirrored(true, true) : picture),
                     mark});
  });
  auto flippedShown = [&] {
    return std::count_if(after.begin(), after.end(), [](const Shown &s) { return s.mark == movies::Corner::BottomRight; });
  };
  player->seekToStartTime();
  ASSERT_TRUE(seekSettled(player, 0));
  player->play();
  ASSERT_TRUE(waitUntil([&] { return frameShown(player) >= 10; }, 30000));
  const int frameAtChange = frameShown(player);
  *flipped = true;
  changed = true;
  composition->parametersChanged();
  ASSERT_TRUE(waitUntil([&] { return flippedShown() >= 3 || delegate.ends > 0; }, 30000));
  if (flippedShown() < 3) {
    // The end came first (a machine too busy to show many frames): the range plays again.
    ASSERT_TRUE(waitUntil([&] { return player->player->rate() == 0.0; }));
    player->seekToStartTime();
    player->play();
    ASSERT_TRUE(waitUntil([&] { return flippedShown() >= 3; }, 30000));
  }
  player->pause();
  const auto firstNew = std::find_if(after.begin(), after.end(), [](const Shown &s) { return s.mark == movies::Corner::BottomRight; });
  EXPECT_LE(firstNew - after.begin(), 5) << "old pictures after a change at frame " << frameAtChange;
  for (auto it = after.begin(); it != firstNew; ++it) EXPECT_EQ(it->mark, movies::Corner::TopLeft) << "frame " << it->frame;
  for (auto it = firstNew; it != after.end(); ++it) {
    EXPECT_EQ(it->mark, movies::Corner::BottomRight) << "frame " << it->frame << " after a change at " << frameAtChange;
  }
}
