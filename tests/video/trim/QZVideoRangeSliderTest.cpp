/*
 * Exercises the trim slider: two handles, a middle area between them, borders, a popover bubble
 * with the range text, a progress marker and a thumbnail strip. Each slider is 400 points wide
 * over a ten-second movie, so one second is 40 points. Most tests call the pan handlers directly
 * with Began, Changed and Ended states and per-step offsets. A Recorder delegate keeps each change
 * and end message in arrival order. Real mouse drags, tap timing, thumbnail loading and the
 * outline shapes from the slider views are checked too.
 */
#include "video/QZVideoRangeSlider.h"
#include "video/QZSliderViews.h"

#include "platform/media/Asset.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace movies = testing_support::movies;
using platform::media::Asset;
using platform::ui::GestureState;
using platform::ui::frame;
using testing_support::waitUntil;

namespace {

// Ten seconds: on a 400-point slider one second is 40 points.
platform::media::AssetPtr tenSeconds() {
  movies::MovieRecipe recipe;
  recipe.frames = 300;
  recipe.keyframeInterval = 60;
  return Asset::load(testing_support::moviePath("ten-seconds", recipe));
}

// One delegate call, with the range's left and right ends in seconds.
struct Message {
  std::string kind;
  double left, right;
};

class Recorder : public QZVideoRangeSliderDelegate {
 public:
  void videoRangeDidChangeLeftPosition(QZVideoRangeSlider *, double left, double right) override {
    messages.push_back({"change", left, right});
  }
  void videoRangeDidGestureStateEndedLeftPosition(QZVideoRangeSlider *, double left, double right) override {
    messages.push_back({"ended", left, right});
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const auto &m : messages) k.push_back(m.kind);
    return k;
  }
  std::vector<Message> messages;
};

class QZVideoRangeSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With animations off, alpha and frames take their final values at once. TearDown turns them
    // back on.
    platform::ui::setAnimationsEnabled(false);
    window.resize(600, 300);
    window.show();
  }
  void TearDown() override { platform::ui::setAnimationsEnabled(true); }

  // The slider sits at (100, 200) in the window, which offsets the bubble's frame in the parent.
  // Each gap setter resets the range, so the max gap set last decides the starting range.
  QZVideoRangeSlider *makeSlider(double minGap, double maxGap, platform::media::AssetPtr asset = tenSeconds()) {
    auto *slider = new QZVideoRangeSlider(QRectF(100, 200, 400, 50), std::move(asset), &window);
    slider->setMinGap(minGap);
    slider->setMaxGap(maxGap);
    slider->setPopoverBubbleSize(150, 80);
    slider->setDelegate(&recorder);
    slider->show();
    slider->layoutIfNeeded();
    return slider;
  }
  // One whole drag of a part: began with the first step, changed with the others, then ended.
  static void pan(QZVideoRangeSlider *slider, void (QZVideoRangeSlider::*handler)(GestureState, double),
                  std::vector<double> steps) {
    // Each step is an offset from the previous place, not from the start: steps 40 and 40 end at
    // 80. The Ended call carries no offset.
    for (size_t i = 0; i < steps.size(); ++i) (slider->*handler)(i == 0 ? GestureState::Began : GestureState::Changed, steps[i]);
    (slider->*handler)(GestureState::Ended, 0);
    slider->layoutIfNeeded();
  }

  QWidget window;
  Recorder recorder;
};

}  // namespace

TEST_F(QZVideoRangeSliderTest, GapsResetTheRangeAndTheWholeMovieStartsSelected) {
  QZVideoRangeSlider *slider = makeSlider(1, 10);
  EXPECT_DOUBLE_EQ(slider->leftPosition(), 0);
  EXPECT_DOUBLE_EQ(slider->rightPosition(), 10);
  slider->setMaxGap(5);
  // A 5-second max gap puts the right end at 5 × 40 = 200 points.
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), 200);
  slider->setMinGap(20);  // longer than the movie: the range stays on the slider
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), 400);
  // Borders and middle area cover the gap between the handles.
  slider->setMaxGap(10);
  slider->layoutIfNeeded();
  // Thumbs are 20 wide at each end. The borders start at 20 and run 370 points, into the right
  // thumb. The bubble, 150 wide, centres on the range's middle at 200, giving x 125 and y −80.
  // Adding the slider's (100, 200) origin gives its frame in the parent.
  EXPECT_EQ(frame(slider->leftThumb), QRectF(0, 0, 20, 50));
  EXPECT_EQ(frame(slider->rightThumb), QRectF(380, 0, 20, 50));
  EXPECT_EQ(frame(slider->centerView), QRectF(20, 0, 360, 50));
  EXPECT_EQ(frame(slider->topBorder), QRectF(20, 0, 370, 6));
  EXPECT_EQ(frame(slider->bottomBorder), QRectF(20, 44, 370, 6));
  EXPECT_EQ(slider->bubbleFrame(), QRectF(125, -80, 150, 80)) << "centred over the range, above the slider";
  EXPECT_EQ(frame(slider->popoverBubble), QRectF(225, 120, 150, 80)) << "placed in the slider's parent";
}

TEST_F(QZVideoRangeSliderTest, HandleStepsKeepTheFloorAndTheGaps) {
  struct Case {
    const char *name;
    double minGap, maxGap;
    void (QZVideoRangeSlider::*handler)(GestureState, double);
    std::vector<double> steps;
    double left, right;  // points, after the drag
  };
  const auto L = &QZVideoRangeSlider::handleLeftPan;
  const auto R = &QZVideoRangeSlider::handleRightPan;
  // A step that would bring the ends closer than the floor is refused whole, not clamped. With min
  // gap 0 the floor is 40 points: 355 + 10 would leave 35, so the left end stays at 355. With min
  // gap 2 s it is 80: 300 + 30 leaves 70 and is refused, 300 + 20 leaves exactly 80 and is taken.
  // Going past the end clamps instead: 300 + 300 stops at 400. A longer range than the max gap is
  // also refused: 200 + 100 would be 7.5 s.
  const Case cases[] = {
      {"left moves", 0, 0, L, {40, 40}, 80, 400},
      {"left stops at the 40-point floor", 0, 0, L, {300, 55, 10}, 355, 400},
      {"left never below 0", 0, 0, L, {-50}, 0, 400},
      {"right stops at the floor", 0, 0, R, {-300, -55, -10}, 0, 45},
      {"right never past the end", 0, 0, R, {-100, 300}, 0, 400},
      {"min gap 2 s keeps 80 points", 2, 10, L, {300, 30, 20}, 320, 400},
      {"max gap 5 s refuses a longer range", 1, 5, R, {100}, 0, 200},
      {"max gap allows a shorter range", 1, 5, R, {-40}, 0, 160},
      {"a step that is not a number changes nothing", 0, 0, L, {std::nan("")}, 0, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QZVideoRangeSlider *slider = makeSlider(c.minGap, 10);
    slider->setMaxGap(c.maxGap);  // resets the range to 0 ... maxGap
    // A max gap of 0 would leave an empty range, so the whole movie is selected again before
    // dragging.
    if (c.maxGap == 0) slider->applyLeftPostion(0, 10);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      (slider->*c.handler)(i == 0 ? GestureState::Began : GestureState::Changed, c.steps[i]);
      // After every step, not only at the end, the ends stay more than 40 points apart.
      EXPECT_GT(slider->rightPositionPoints() - slider->leftPositionPoints(), 40);
    }
    EXPECT_DOUBLE_EQ(slider->leftPositionPoints(), c.left);
    EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), c.right);
    delete slider;
  }
}

TEST_F(QZVideoRangeSliderTest, EndsSnapWithinEightPointsAndReportInTheirOwnOrder) {
  QZVideoRangeSlider *slider = makeSlider(1, 10);

  // Left: the change message carries the place before the snap, the end message the snapped one.
  pan(slider, &QZVideoRangeSlider::handleLeftPan, {6});
  ASSERT_GE(recorder.messages.size(), 3u);
  const std::vector<std::string> leftOrder = {"change", "change", "ended"};
  EXPECT_EQ(recorder.kinds(), leftOrder);
  EXPECT_DOUBLE_EQ(recorder.messages[1].left, 6 * 10 / 400.0);
  EXPECT_DOUBLE_EQ(recorder.messages[2].left, 0);
  EXPECT_EQ(slider->trimDirection, 0);

  // Right: snapped before any message.
  recorder.messages.clear();
  // 400 − 60 + 55 = 395 lies within 8 of the end. It is already snapped to 10 s in the third
  // change message, sent from Ended.
  pan(slider, &QZVideoRangeSlider::handleRightPan, {-60, 55});
  EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"change", "change", "change", "ended"}));
  EXPECT_DOUBLE_EQ(recorder.messages[2].right, 10);
  EXPECT_DOUBLE_EQ(recorder.messages[3].right, 10);
  EXPECT_EQ(slider->trimDirection, 1);

  // Not close enough: no snap.
  recorder.messages.clear();
  // 9 points is past the snap distance, so the left end stays there.
  pan(slider, &QZVideoRangeSlider::handleLeftPan, {9});
  EXPECT_DOUBLE_EQ(slider->leftPositionPoints(), 9);

  // Middle area: the end message comes first, then the change.
  recorder.messages.clear();
  pan(slider, &QZVideoRangeSlider::handleRightPan, {-200});
  recorder.messages.clear();
  // After the right end moved to 200, moving the middle area by 100 shifts both ends: 9 to 109 and
  // 200 to 300. Here the end message comes before the last change.
  pan(slider, &QZVideoRangeSlider::handleCenterPan, {100});
  EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"change", "ended", "change"}));
  EXPECT_EQ(slider->trimDirection, 2);
  EXPECT_DOUBLE_EQ(slider->leftPositionPoints(), 109);
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), 300);
}

TEST_F(QZVideoRangeSliderTest, TheMiddleAreaStopsAtEitherEndWithoutShortening) {
  QZVideoRangeSlider *slider = makeSlider(1, 4);  // 0 ... 160 points
  // A max gap of 4 s gives a range from 0 to 160. The third step would put the right end at 460,
  // so it is refused whole, leaving 200 to 360.
  pan(slider, &QZVideoRangeSlider::handleCenterPan, {100, 100, 100});
  EXPECT_DOUBLE_EQ(slider->leftPositionPoints(), 200);
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), 360);
  // 240 to 400 is accepted; the next 20 would pass the end and is refused.
  pan(slider, &QZVideoRangeSlider::handleCenterPan, {40, 20});
  EXPECT_DOUBLE_EQ(slider->leftPositionPoints(), 240);
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints(), 400);
  // Moving past the start keeps the 160-point width.
  pan(slider, &QZVideoRangeSlider::handleCenterPan, {-300});
  EXPECT_DOUBLE_EQ(slider->rightPositionPoints() - slider->leftPositionPoints(), 160);
}

TEST_F(QZVideoRangeSliderTest, OnlyGestureEndsReportWhenNotContinuous) {
  QZVideoRangeSlider *slider = makeSlider(1, 10);
  slider->continuous = false;
  pan(slider, &QZVideoRangeSlider::handleLeftPan, {40, 40, 40});
  EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"change", "ended"}));
  // Only one change is reported, at Ended, with the total 120 points = 3 s.
  EXPECT_DOUBLE_EQ(recorder.messages.back().left, 3);
}

TEST_F(QZVideoRangeSliderTest, AMovieShorterThanTheMinimumGapCannotBeTrimmed) {
  movies::MovieRecipe recipe;
  recipe.frames = 15;
  // The minimum gap of 1 s exceeds the half-second movie, so neither handle can move.
  QZVideoRangeSlider *slider = makeSlider(1, 0.5, Asset::load(testing_support::moviePath("half-second", recipe)));
  EXPECT_DOUBLE_EQ(slider->rightPosition(), 0.5);
  pan(slider, &QZVideoRangeSlider::handleLeftPan, {50});
  pan(slider, &QZVideoRangeSlider::handleRightPan, {-50});
  EXPECT_DOUBLE_EQ(slider->leftPosition(), 0);
  EXPECT_DOUBLE_EQ(slider->rightPosition(), 0.5);
}

TEST_F(QZVideoRangeSliderTest, TheBubbleShowsTheRangeAndATapFadesItAfterASecond) {
  // Seconds are truncated, not rounded (75.9 gives "01:15" and 9.99 gives "00:09"), and NaN shows
  // as zero.
  EXPECT_EQ(QZVideoRangeSlider::timeToStr(75.9), "01:15");
  EXPECT_EQ(QZVideoRangeSlider::timeToStr(600), "10:00");
  EXPECT_EQ(QZVideoRangeSlider::timeToStr(9.99), "00:09");
  EXPECT_EQ(QZVideoRangeSlider::timeToStr(std::nan("")), "00:00");

  QZVideoRangeSlider *slider = makeSlider(1, 10);
  EXPECT_FALSE(slider->popoverBubble->isVisible()) << "hidden until the first drag or tap";
  slider->handleLeftPan(GestureState::Began, 100);
  EXPECT_EQ(platform::ui::alpha(slider->popoverBubble), 1.0);
  EXPECT_TRUE(slider->popoverBubble->isVisible());
  // 100 points is 2.5 s, shown truncated as "00:02".
  EXPECT_EQ(slider->bubleText->text(), "00:02 - 00:10");
  slider->handleLeftPan(GestureState::Ended, 0);
  EXPECT_EQ(platform::ui::alpha(slider->popoverBubble), 0.0);
  // 10 − 2.5 = 7.5 s, shown as "7".
  EXPECT_EQ(slider->trimDurationStr(), "7");

  recorder.messages.clear();
  slider->handleTap();
  EXPECT_EQ(platform::ui::alpha(slider->popoverBubble), 1.0);
  EXPECT_TRUE(recorder.messages.empty());
  // A tap shows the bubble with no message at first. The end message and the fade come later, so
  // this waits.
  ASSERT_TRUE(waitUntil([&] { return !recorder.messages.empty(); }, 30000));
  EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"ended"}) << "a tap ends a gesture too";
  EXPECT_EQ(platform::ui::alpha(slider->popoverBubble), 0.0);
}

TEST_F(QZVideoRangeSliderTest, TheMarkerFollowsTimeAndHidesUnderTheNearerHandle) {
  QZVideoRangeSlider *slider = makeSlider(1, 10);
  slider->setShowProgress(true);
  EXPECT_EQ(platform::ui::alpha(slider->progressBar), 1.0);
  slider->setCurrentTime(5);
  // 5 s maps to 200 points. The 8-wide marker centres there (x 196) and stays between the 6-point
  // borders (50 − 12 = 38 high).
  EXPECT_EQ(frame(slider->progressBar), QRectF(196, 6, 8, 38)) << "time maps over the strip";
  pan(slider, &QZVideoRangeSlider::handleLeftPan, {160});
  pan(slider, &QZVideoRangeSlider::handleRightPan, {-100});
  // After the range became 4 s to 7.5 s, a time before it puts the marker on the left thumb and
  // one after it on the right thumb.
  slider->setCurrentTime(1);
  EXPECT_EQ(frame(slider->progressBar).x(), frame(slider->leftThumb).x());
  slider->setCurrentTime(9.5);
  EXPECT_EQ(frame(slider->progressBar).x(), frame(slider->rightThumb).x());
  slider->setShowProgress(false);
  EXPECT_EQ(platform::ui::alpha(slider->progressBar), 0.0);
}

TEST_F(QZVideoRangeSliderTest, RealDragsMoveTheHandlesAndTheMiddleArea) {
  QZVideoRangeSlider *slider = makeSlider(1, 10);
  // An 80-point drag moves the left end to about 80. The next drag of the middle area by −40
  // shifts both ends: left to 40 and right to 360.
  testing_support::drag(slider->leftThumb, QPoint(10, 25), QPoint(90, 25), 8);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back().kind, "ended");
  EXPECT_NEAR(slider->leftPositionPoints(), 80, 1);
  slider->layoutIfNeeded();
  testing_support::drag(slider->centerView, QPoint(50, 25), QPoint(10, 25), 8);
  EXPECT_NEAR(slider->leftPositionPoints(), 40, 1);
  EXPECT_NEAR(slider->rightPositionPoints(), 360, 1);
  EXPECT_EQ(slider->trimDirection, 2);
}

TEST_F(QZVideoRangeSliderTest, TheStripFillsWithThumbnailsOfTheMovie) {
  QZVideoRangeSlider *slider = new QZVideoRangeSlider(QRectF(0, 0, 400, 50), tenSeconds(), &window);
  QSignalSpy finished(slider, &QZVideoRangeSlider::thumbnailsFinished);
  EXPECT_EQ(slider->expectedThumbnailCount(), 8);
  // The signal may fire before the spy waits, so the count is checked first.
  ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
  EXPECT_EQ(slider->thumbnailCount(), 8);
  auto *last = slider->bgView->findChild<QWidget *>("thumbnail7");
  ASSERT_TRUE(last);
  // Tiles are 50 wide at the strip's 50-point height, so 400 / 50 = 8 tiles, the last starting at
  // 350.
  EXPECT_EQ(frame(last), QRectF(350, 0, 50, 50)) << "the last tile reaches past the strip, which clips it";

  // A slider that goes away while its strip is being made stops cleanly.
  delete new QZVideoRangeSlider(QRectF(0, 0, 400, 50), tenSeconds(), &window);
}

TEST(QZSliderViewsTest, HandleAndBubbleShapes) {
  const QRectF bubble(0, 0, 150, 80);
  const QPainterPath path = QZResizibleBubble::outline(bubble);
  // The 150 by 80 outline keeps a 12-point right inset (150 − 12 = 138). Its bottom at 79.5 is the
  // arrow tip.
  EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(138, 28.5));
  EXPECT_NEAR(path.boundingRect().left(), 13.5, 1e-9);
  EXPECT_NEAR(path.boundingRect().right(), 138, 1e-9);
  EXPECT_NEAR(path.boundingRect().top(), 15.5, 1e-9);
  EXPECT_NEAR(path.boundingRect().bottom(), 79.5, 1e-9) << "the arrow tip";
  EXPECT_TRUE(path.contains(QPointF(75.5, 78)));
  // A wider bubble keeps its insets.
  EXPECT_NEAR(QZResizibleBubble::outline(QRectF(0, 0, 300, 80)).boundingRect().right(), 288, 1e-9);

  const QList<QRectF> bars = QZSliderLeft::gripBars(QRectF(0, 0, 20, 50));
  ASSERT_EQ(bars.size(), 2);
  EXPECT_NEAR(bars[0].width(), 1.4458, 1e-3);
  EXPECT_NEAR(bars[0].height(), 26.07, 1e-2);
  // The handle's outer corner is rounded and its inner corner square.
  const QPainterPath left = QZSliderLeft::outline(QRectF(0, 0, 20, 50), true);
  EXPECT_FALSE(left.contains(QPointF(0.3, 0.3))) << "outer corner rounded";
  EXPECT_TRUE(left.contains(QPointF(19.7, 0.3))) << "inner corner square";
}
