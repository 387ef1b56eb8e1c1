#include "video/VideoEditorTrimViewController.h"
#include "video/VideoEditorMainViewController.h"
#include "video/QZSliderViews.h"
#include "video/VideoTitleView.h"
#include "video/VideoTrim.h"
#include "../tools/VideoToolTestSupport.h"

#include "shell/DataManager.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/VideoDecoder.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <cmath>
#include <vector>

using namespace video_tool_test;
using platform::media::Asset;
using platform::media::AssetPtr;
using platform::media::MediaType;
using platform::ui::GestureState;
using testing_support::waitUntil;

namespace {

// Four seconds at 30 frames a second: each frame shows its number.
AssetPtr fourSeconds() { return Asset::load(testing_support::moviePath("four-seconds", recipe(120))); }

int firstFrameNumber(const QString &path) {
  auto decoder = platform::media::VideoDecoder::open(Asset::load(path), {});
  if (!decoder) return -1;
  platform::media::VideoFrame frame;
  if (!decoder->nextFrame(frame)) return -1;
  return movies::readFrameNumber(frame.image);
}

}  // namespace

TEST(VideoTrimTest, CutsTheRangeOrRefusesIt) {
  const AssetPtr movie = fourSeconds();
  const double duration = movie->duration().seconds();
  EXPECT_EQ(VideoTrim::trim(movie, 0, duration), movie) << "the whole movie is the movie itself";

  const AssetPtr cut = VideoTrim::trim(movie, 1, 2.5);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->isComposition());
  EXPECT_NEAR(cut->duration().seconds(), 1.5, 1e-3);
  EXPECT_TRUE(cut->firstTrack(MediaType::Audio));
  // Ends a hair past the movie (a handle dragged back to the end) are kept inside it.
  const AssetPtr almostWhole = VideoTrim::trim(movie, 0, duration + 1e-9);
  ASSERT_TRUE(almostWhole);
  EXPECT_NEAR(almostWhole->duration().seconds(), duration, 1e-3);

  struct Bad {
    const char *name;
    double start, end;
  };
  const Bad bad[] = {{"not a number", std::nan(""), 2},
                     {"empty", 2, 2},
                     {"reversed", 3, 1},
                     {"negative", -1, 2},
                     {"after the end", duration + 1, duration + 2}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(VideoTrim::trim(movie, b.start, b.end), nullptr);
  }
}

TEST(VideoTrimTest, KeepsThePortraitTurnAndCutsSilentMovies) {
  movies::MovieRecipe portrait = recipe(60, {96, 160}, movies::Layout::Portrait);
  portrait.audio = false;
  const AssetPtr movie = Asset::load(testing_support::moviePath("portrait-silent", portrait));
  const AssetPtr cut = VideoTrim::trim(movie, 0.5, 1.5);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->uprightVideoSize(), QSize(96, 160));
  EXPECT_EQ(cut->firstTrack(MediaType::Audio), nullptr);
}

class VideoEditorTrimTest : public VideoToolTest {};

TEST_F(VideoEditorTrimTest, DoneExportsTheRangeOfTheLastGestureEnd) {
  auto *trim = new VideoEditorTrimViewController(copyOfMovie("trim-range", recipe(120)));
  QUrl result;
  int calls = 0;
  trim->onCompleteVideoEdit = [&](const QUrl &url) {
    result = url;
    ++calls;
  };
  present(trim);
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  EXPECT_EQ(trim->titleView->titleLabel->text(), "Trim");
  EXPECT_DOUBLE_EQ(trim->trimStartTime, 0);
  EXPECT_DOUBLE_EQ(trim->trimEndTime, 4);
  const QRectF bounds = trim->view()->bounds();
  EXPECT_EQ(platform::ui::frame(slider), QRectF(bounds.width() / 2 - 200, bounds.height() - 50, 400, 50));

  // The left handle to 1 s (100 points on a 4-second, 400-point slider), the right one to 3 s.
  slider->handleLeftPan(GestureState::Began, 100);
  slider->handleLeftPan(GestureState::Ended, 0);
  EXPECT_DOUBLE_EQ(trim->trimStartTime, 1);
  slider->handleRightPan(GestureState::Began, -100);
  EXPECT_DOUBLE_EQ(trim->trimEndTime, 4) << "a drag counts only once its gesture has ended";
  slider->handleRightPan(GestureState::Ended, 0);
  EXPECT_DOUBLE_EQ(trim->trimEndTime, 3);
  // After the right handle the preview shows the middle of the range.
  ASSERT_TRUE(waitUntil([&] {
    const double t = trim->videoPlayer->player->currentTime();
    return std::abs(t - 1.9) < 0.1;
  }));

  trim->done();
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 60000));
  const AssetPtr exported = Asset::load(result.toLocalFile());
  ASSERT_TRUE(exported->isReadable());
  EXPECT_NEAR(exported->duration().seconds(), 2.0, 0.05);
  EXPECT_EQ(firstFrameNumber(result.toLocalFile()), 30);
}

TEST_F(VideoEditorTrimTest, AMovieWhosePicturesStartAfterItsSoundIsCutFromItsStart) {
  // The first picture comes two frames after the sound starts, as in files whose pictures are
  // shown after a delay; only the right handle is moved, so the kept range starts at 0.
  movies::MovieRecipe r = recipe(120);
  r.videoDelayFrames = 2;
  auto *trim = new VideoEditorTrimViewController(copyOfMovie("trim-late-pictures", r));
  QUrl result;
  trim->onCompleteVideoEdit = [&](const QUrl &url) { result = url; };
  present(trim);
  const AssetPtr source = trim->videoAsset();
  ASSERT_GT(source->firstTrack(MediaType::Video)->timeRange.start, platform::media::Time::zero());
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  const double duration = source->duration().seconds();
  slider->handleRightPan(GestureState::Began, -400 * (duration - 2) / duration);  // to 2 s
  slider->handleRightPan(GestureState::Ended, 0);
  ASSERT_EQ(trim->trimStartTime, 0);
  ASSERT_NEAR(trim->trimEndTime, 2, 0.01);

  const AssetPtr cut = VideoTrim::trim(source, 0, 2);
  ASSERT_TRUE(cut) << "the range is kept, its first pictures' delay included";
  EXPECT_NEAR(cut->duration().seconds(), 2, 0.01);
  trim->done();
  ASSERT_TRUE(waitUntil([&] { return !result.isEmpty(); }, 60000)) << "Done ended without a movie";
  const AssetPtr exported = Asset::load(result.toLocalFile());
  ASSERT_TRUE(exported->isReadable());
  EXPECT_NEAR(exported->duration().seconds(), 2.0, 0.05);
  EXPECT_EQ(firstFrameNumber(result.toLocalFile()), 0);
  EXPECT_TRUE(exported->firstTrack(MediaType::Audio));
}

TEST_F(VideoEditorTrimTest, HandleDragsSeekThePreviewInsideTheMovie) {
  auto *trim = present(new VideoEditorTrimViewController(copyOfMovie("trim-seek", recipe(120))));
  QZVideoRangeSlider *slider = trim->rangeSlider();
  slider->handleLeftPan(GestureState::Began, 200);  // 2 s
  ASSERT_TRUE(waitUntil([&] { return std::abs(trim->videoPlayer->player->currentTime() - 2.0) < 1e-6; }));
  // A report outside the movie seeks no further than its ends.
  trim->videoRangeDidChangeLeftPosition(slider, -5, 4);
  ASSERT_TRUE(waitUntil([&] { return trim->videoPlayer->player->currentTime() < 0.05; }));
  slider->trimDirection = 1;
  trim->videoRangeDidChangeLeftPosition(slider, 0, 99);
  ASSERT_TRUE(waitUntil([&] { return trim->videoPlayer->player->currentTime() > 3.8; }));
}

TEST_F(VideoEditorTrimTest, AMovieShorterThanASecondIsExportedWhole) {
  auto *trim = new VideoEditorTrimViewController(copyOfMovie("trim-short", recipe(20)));
  QUrl result;
  trim->onCompleteVideoEdit = [&](const QUrl &url) { result = url; };
  present(trim);
  QZVideoRangeSlider *slider = trim->rangeSlider();
  slider->handleLeftPan(GestureState::Began, 100);
  slider->handleLeftPan(GestureState::Ended, 0);
  EXPECT_DOUBLE_EQ(trim->trimStartTime, 0);
  trim->done();
  ASSERT_TRUE(waitUntil([&] { return !result.isEmpty(); }, 60000));
  EXPECT_NEAR(Asset::load(result.toLocalFile())->duration().seconds(), 20 / 30.0, 0.04);
}

TEST_F(VideoEditorTrimTest, TheHubOpensTrimAndTakesItsResultIntoTheHistory) {
  platform::settings::setBool(VideoEditorMainViewController::kHelpShownKey, true);
  auto *hub = new VideoEditorMainViewController(copyOfMovie("trim-hub", recipe(90)));
  auto *navigation = new platform::ui::NavigationController(hub);
  root->present(navigation, false);
  // The hub starts playing once its movie has loaded; the tool opens on a playing hub.
  ASSERT_TRUE(waitUntil([&] { return hub->videoPlayer && hub->videoPlayer->player && hub->videoPlayer->player->rate() != 0; },
                        30000));
  hub->editTrim();
  auto *trim = qobject_cast<VideoEditorTrimViewController *>(hub->presentedTool());
  ASSERT_TRUE(trim);
  ASSERT_TRUE(waitUntil([&] { return trim->rangeSlider() && trim->videoPlayer && trim->videoPlayer->player; }, 30000));
  EXPECT_EQ(hub->videoPlayer->player->rate(), 0) << "the hub pauses while a tool is open";
  trim->rangeSlider()->handleLeftPan(GestureState::Began, 133.4);  // about 1 s of 3
  trim->rangeSlider()->handleLeftPan(GestureState::Ended, 0);
  trim->done();
  ASSERT_TRUE(waitUntil([&] { return DataManager::instance().undoFileList.size() == 2; }, 60000));
  EXPECT_TRUE(hub->undoItem->isEnabled());
  EXPECT_NEAR(hub->videoPlayer->videoAsset->duration().seconds(), 2.0, 0.05);
  hub->undo();
  EXPECT_NEAR(hub->videoPlayer->videoAsset->duration().seconds(), 3.0, 0.05);
  hub->close();
}

// A movie whose sound goes on after its last picture offers that tail on the slider. A range
// kept wholly in it has no picture to export: Done says so and leaves the tool open with its
// range, instead of ending without a movie and without a word; a range that reaches back into
// the pictures still exports.
TEST_F(VideoEditorTrimTest, ARangeWithOnlyTheSoundAfterTheLastPictureIsToldAndKeepsTheToolOpen) {
  movies::MovieRecipe r = recipe(30);  // one second of pictures
  r.audioTailFrames = 60;              // and two more of sound
  auto *trim = new VideoEditorTrimViewController(copyOfMovie("trim-sound-tail", r));
  QUrl result;
  int calls = 0;
  trim->onCompleteVideoEdit = [&](const QUrl &url) {
    result = url;
    ++calls;
  };
  present(trim);
  const AssetPtr source = trim->videoAsset();
  ASSERT_NEAR(source->duration().seconds(), 3, 0.05);
  ASSERT_NEAR(source->firstTrack(MediaType::Video)->timeRange.end().seconds(), 1, 0.05);
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  const double duration = source->duration().seconds();
  slider->handleLeftPan(GestureState::Began, 400 * 1.5 / duration);  // to 1.5 s: only sound
  slider->handleLeftPan(GestureState::Ended, 0);
  ASSERT_NEAR(trim->trimStartTime, 1.5, 0.01);

  trim->done();
  ASSERT_TRUE(waitUntil([&] { return !trim->isExporting(); }, 60000));
  ASSERT_TRUE(hudGone());
  auto *alert = qobject_cast<platform::ui::AlertController *>(root->presentedViewController()->presentedViewController());
  ASSERT_NE(alert, nullptr) << "Done says why no movie came";
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  EXPECT_TRUE(alert->message().contains("no picture")) << alert->message().toStdString();
  EXPECT_EQ(calls, 0);
  EXPECT_NEAR(trim->trimStartTime, 1.5, 0.01) << "the range stays as chosen";
  alert->choose(0);
  ASSERT_TRUE(waitUntil([&] { return root->presentedViewController()->presentedViewController() == nullptr; }));

  // Back into the pictures, Done exports the range.
  slider->handleLeftPan(GestureState::Began, -400 * 1.0 / duration);  // to 0.5 s
  slider->handleLeftPan(GestureState::Ended, 0);
  ASSERT_NEAR(trim->trimStartTime, 0.5, 0.01);
  trim->done();
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 60000));
  const AssetPtr exported = Asset::load(result.toLocalFile());
  ASSERT_TRUE(exported->isReadable());
  EXPECT_NEAR(exported->duration().seconds(), 2.5, 0.1);
  EXPECT_EQ(firstFrameNumber(result.toLocalFile()), 15);
}

TEST(VideoScrubKeyFrameTest, AToleranceBeforeTakesTheKeyFrameASeekLandsOn) {
  movies::MovieRecipe r = recipe(120);
  r.keyframeInterval = 60;
  const AssetPtr movie = Asset::load(testing_support::moviePath("scrub-gop60", r));
  platform::media::AssetImageGenerator exact(movie);
  platform::media::AssetImageGenerator tolerant(movie);
  tolerant.requestedTimeToleranceBefore = platform::media::Time(3600, 1);
  const platform::media::Time t = platform::media::Time::fromSeconds(100 / 30.0 + 0.01);
  EXPECT_EQ(movies::readFrameNumber(exact.copyImage(t)), 100);
  EXPECT_EQ(movies::readFrameNumber(tolerant.copyImage(t)), 60);
}

TEST_F(VideoEditorTrimTest, AHandleDragEndsOnTheExactFrameWithTheKeyFrameGone) {
  movies::MovieRecipe r = recipe(120);
  r.keyframeInterval = 60;
  auto *trim = present(new VideoEditorTrimViewController(copyOfMovie("trim-scrub", r)));
  trim->videoPlayer->pause();
  QZVideoRangeSlider *slider = trim->rangeSlider();
  // Many small steps, as a drag delivers them; the last lands on 3 s (300 points of 400), whose
  // last frame before it is frame 89.
  for (int i = 0; i < 30; ++i) slider->handleRightPan(i == 0 ? GestureState::Began : GestureState::Changed, -1);
  slider->handleRightPan(GestureState::Changed, -70);
  ASSERT_TRUE(trim->scrubPreview());
  ASSERT_TRUE(waitUntil([&] {
    return movies::readFrameNumber(trim->videoPlayer->player->currentPicture()) == 89 &&
           !trim->scrubPreview()->isShowingKeyFrame();
  }, 30000));
  trim->videoPlayer->play();
  EXPECT_FALSE(trim->scrubPreview()->isShowingKeyFrame());
}

TEST_F(VideoEditorTrimTest, TheSliderStaysCentredAndFourHundredWideWhileTheWindowIsResized) {
  auto *trim = present(new VideoEditorTrimViewController(copyOfMovie("trim-resize", recipe(30))));
  QZVideoRangeSlider *slider = trim->rangeSlider();
  for (int width = 800; width >= 300; width -= 37) {
    host->resize(width, 600 - (800 - width) / 4);
    // Within the pixel a half-point centre is rounded to.
    ASSERT_TRUE(waitUntil([&] {
      const QRectF b = trim->view()->bounds();
      const QRectF f = platform::ui::frame(slider);
      return std::abs(f.x() - (b.width() / 2 - 200)) <= 0.5 && f.y() == b.height() - 50 && f.size() == QSizeF(400, 50);
    })) << width;
    const QRectF bubble = platform::ui::frame(slider->popoverBubble);
    EXPECT_DOUBLE_EQ(bubble.bottom(), platform::ui::frame(slider).top()) << "the bubble stays on the slider";
  }
}

namespace {

// What the user sees where the player is: the key frame while it is shown over the player, else
// the player's picture.
int frameOnScreen(VideoEditorTrimViewController *trim) {
  VideoScrubPreview *scrub = trim->scrubPreview();
  if (scrub && scrub->isShowingKeyFrame()) return movies::readFrameNumber(scrub->keyFrame());
  return movies::readFrameNumber(trim->videoPlayer->player->currentPicture());
}

}  // namespace

TEST_F(VideoEditorTrimTest, AQuickHandleDragEndsOnTheFrameOfItsLastSeek) {
  // A single key frame: a key frame (or the frame a forward decode reaches first) shown late
  // differs from the exact frame of the drag's end.
  movies::MovieRecipe r = recipe(120);
  r.keyframeInterval = 120;
  auto *trim = present(new VideoEditorTrimViewController(copyOfMovie("trim-quick-drag", r)));
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  PDVideoPlayer *view = trim->videoPlayer;
  platform::media::Player *player = view->player.get();
  view->pause();

  // Each drag comes in one turn of the event loop, as a quick drag's steps reach the slider; the
  // steps are in points (100 to the second). The screen carries on from one drag to the next.
  struct Drag {
    const char *name;
    bool right;                 // the right handle, else the left one
    std::vector<double> steps;  // the first begins the gesture; it ends where the last leaves it
    bool playing;               // playing during the drag
    bool playAfter;             // play pressed at once after the drag
    bool titleBarAfter = false;  // the title bar's slider dragged at once after it, paused
  };
  const Drag drags[] = {
      {"left, two steps forward", false, {60, 60}, false, false},
      {"left, three steps forward", false, {35, 35, 35}, false, false},
      {"left, ten steps back", false, {-8, -8, -8, -8, -8, -8, -8, -8, -8, -8}, false, false},
      {"right, three steps back", true, {-35, -35, -35}, false, false},
      {"right, two steps forward", true, {30, 30}, false, false},
      {"left, three steps back", false, {-30, -30, -30}, false, false},
      {"right, three steps back, then play", true, {-20, -20, -20}, false, true},
      {"left, three steps forward while playing", false, {40, 40, 40}, true, false},
      {"left, two steps back, then play", false, {-50, -50}, false, true},
      {"right, two steps back, then the title bar", true, {-30, -30}, false, false, true},
      {"left, three steps forward, then the title bar", false, {30, 30, 30}, false, false, true},
  };
  platform::ui::Slider *bar = trim->titleView->timeSlider;
  ASSERT_TRUE(waitUntil([&] { return bar->width() > 100; }));
  for (const Drag &d : drags) {
    SCOPED_TRACE(d.name);
    if (d.playing) {
      view->play();
    } else {
      view->pause();
    }
    for (size_t i = 0; i < d.steps.size(); ++i) {
      const GestureState state = i == 0 ? GestureState::Began : GestureState::Changed;
      if (d.right) {
        slider->handleRightPan(state, d.steps[i]);
      } else {
        slider->handleLeftPan(state, d.steps[i]);
      }
    }
    if (d.right) {
      slider->handleRightPan(GestureState::Ended, 0);
    } else {
      slider->handleLeftPan(GestureState::Ended, 0);
    }
    if (d.playAfter) view->play();
    if (d.titleBarAfter) {
      // A quick drag across the title bar's slider, from a quarter of its width to two thirds.
      const int y = bar->height() / 2;
      QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, y));
      for (int x : {bar->width() / 3, bar->width() / 2, bar->width() * 2 / 3}) QTest::mouseMove(bar, QPoint(x, y));
      QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() * 2 / 3, y));
    }
    // The left handle's end leaves the playhead on the new start's own frame; the right one's
    // moves it to the middle; the title bar's slider to its place.
    double target = d.right ? PDVideoPlayer::seekTarget((trim->trimStartTime + trim->trimEndTime) / 2)
                            : platform::media::Time::fromSeconds(trim->trimStartTime).seconds();
    if (d.titleBarAfter)
      target = PDVideoPlayer::seekTarget(platform::media::Time::fromSeconds(double(bar->value()) * 4).seconds());
    const int frame = int(std::floor(target * 30 + 1e-9));
    VideoScrubPreview *scrub = trim->scrubPreview();
    ASSERT_TRUE(scrub);

    if (d.playing || d.playAfter) {
      // Once no key frame is on its way and the clock has run on from the seek, no key frame
      // may cover the movie playing.
      ASSERT_TRUE(waitUntil([&] { return !scrub->isDecodingKeyFrame() && player->currentTime() > target + 0.1; }, 30000));
      EXPECT_FALSE(scrub->isShowingKeyFrame());
      continue;
    }
    // Paused: the exact frame of the last seek, with its time, once nothing is on its way.
    ASSERT_TRUE(waitUntil(
        [&] {
          return !scrub->isDecodingKeyFrame() && movies::readFrameNumber(player->currentPicture()) == frame &&
                 std::abs(player->currentTime() - target) < 1e-6 && std::abs(view->currentTime - target) < 1e-6;
        },
        30000))
        << "frame " << movies::readFrameNumber(player->currentPicture()) << " at " << player->currentTime()
        << " for frame " << frame << " at " << target;
    EXPECT_FALSE(scrub->isShowingKeyFrame()) << "key frame " << movies::readFrameNumber(scrub->keyFrame());
    EXPECT_EQ(frameOnScreen(trim), frame);
  }
}

// The frames the handles show while dragged are the ones the exported movie starts and ends with,
// for ends within frames too: the left handle shows the frame on screen at the range's start, the
// right one the last frame that starts before the range's end.
TEST_F(VideoEditorTrimTest, TheHandlesShowTheFramesTheCutStartsAndEndsWith) {
  auto *trim = new VideoEditorTrimViewController(copyOfMovie("trim-handle-frames", recipe(120)));
  QUrl result;
  trim->onCompleteVideoEdit = [&](const QUrl &url) { result = url; };
  present(trim);
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  trim->videoPlayer->pause();
  auto settledOn = [&](int frame) {
    return waitUntil([&] {
      VideoScrubPreview *scrub = trim->scrubPreview();
      return scrub && !scrub->isDecodingKeyFrame() && frameOnScreen(trim) == frame;
    }, 30000);
  };
  // 100 points to the second: the left handle to 1.01 s, within frame 30.
  slider->handleLeftPan(GestureState::Began, 101);
  ASSERT_TRUE(settledOn(30)) << frameOnScreen(trim);
  slider->handleLeftPan(GestureState::Ended, 0);
  EXPECT_TRUE(settledOn(30)) << "the range's first frame stays on screen";
  // The right handle to 3.005 s: frame 90 starts at 3 s, before the end.
  slider->handleRightPan(GestureState::Began, -99.5);
  ASSERT_TRUE(settledOn(90)) << frameOnScreen(trim);
  slider->handleRightPan(GestureState::Ended, 0);
  ASSERT_NEAR(trim->trimStartTime, 1.01, 1e-9);
  ASSERT_NEAR(trim->trimEndTime, 3.005, 1e-9);

  trim->done();
  ASSERT_TRUE(waitUntil([&] { return !result.isEmpty(); }, 60000));
  const std::vector<QImage> frames = movies::decodeUpright(result.toLocalFile());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(movies::readFrameNumber(frames.front()), 30);
  EXPECT_EQ(movies::readFrameNumber(frames.back()), 90);
  // Every frame from 30 to 90, as the range shows them: 61 whole frames for the 1.995 s range.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(movies::readFrameNumber(frames[i]), 30 + int(i));
  EXPECT_EQ(frames.size(), 61u);
  EXPECT_NEAR(Asset::load(result.toLocalFile())->duration().seconds(), 61.0 / 30, 0.002);
}

// A left handle let go within a few points of the start snaps to it: the preview follows to the
// movie's first frame, the one the cut now starts with.
TEST_F(VideoEditorTrimTest, ALeftHandleSnappedToTheStartShowsTheFirstFrame) {
  auto *trim = present(new VideoEditorTrimViewController(copyOfMovie("trim-snap", recipe(120))));
  QZVideoRangeSlider *slider = trim->rangeSlider();
  ASSERT_TRUE(slider);
  trim->videoPlayer->pause();
  slider->handleLeftPan(GestureState::Began, 5);  // 0.05 s: frame 1
  ASSERT_TRUE(waitUntil([&] { return frameOnScreen(trim) == 1; }, 30000));
  slider->handleLeftPan(GestureState::Ended, 0);
  ASSERT_EQ(trim->trimStartTime, 0);
  EXPECT_TRUE(waitUntil([&] {
    VideoScrubPreview *scrub = trim->scrubPreview();
    return scrub && !scrub->isDecodingKeyFrame() && frameOnScreen(trim) == 0;
  }, 30000)) << frameOnScreen(trim);
}
