/*
 * Exercises the video title bar: a title label, current and total time labels, and a time slider
 * between them. One view is reused across the cases, so each call to setDuration must overwrite
 * what the previous one left. The tests check the texts and slider value that setDuration
 * produces, text colours in dark and light mode, and the two-row layout at the usual width and
 * with hour-long times. A drag on the slider is checked to report start, changes and end in order,
 * while values set in code report nothing.
 */
#include "video/VideoTitleView.h"

#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>

using platform::ui::frame;

TEST(VideoTitleViewTest, TimesAndSliderFollowTheDurationAndCurrentTime) {
  VideoTitleView view;
  // Before any resize the view already has its 280 by 44 frame.
  EXPECT_EQ(frame(&view), QRectF(0, 0, 280, 44));
  struct Case {
    double duration, current;
    const char *currentText, *totalText;
    float slider;
  };
  // The total is rounded (75.9 s gives "01:16") and reaches hours at 3725 s = 1 h 2 min 5 s. The
  // slider holds current over duration (30 / 60 = 0.5). A zero or negative duration empties both
  // labels and zeroes the slider, even after earlier cases filled them.
  const Case cases[] = {
      {75.9, 0, "00:00", "01:16", 0.0f},
      {60, 30, "00:30", "01:00", 0.5f},
      {60, 60, "01:00", "01:00", 1.0f},
      {3725, 5, "00:05", "01:02:05", float(5 / 3725.0)},
      {0, 12, "", "", 0.0f},
      {-3, 12, "", "", 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.duration) + " " + std::to_string(c.current));
    view.setDuration(c.duration, c.current);
    EXPECT_EQ(view.currentTimeLabel->text(), c.currentText);
    EXPECT_EQ(view.totalTimeLabel->text(), c.totalText);
    EXPECT_FLOAT_EQ(view.timeSlider->value(), c.slider);
  }
}

TEST(VideoTitleViewTest, DarkModeRecoloursAllThreeLabelsAndLayoutSharesTheRows) {
  VideoTitleView view;
  // Going dark, light, then dark again checks that each switch recolours the labels, not just the
  // first one away from the default.
  for (bool dark : {true, false, true}) {
    view.setIsDarkMode(dark);
    const QColor expected = dark ? QColor(Qt::white) : QColor(Qt::black);
    EXPECT_EQ(view.titleLabel->textColor(), expected);
    EXPECT_EQ(view.currentTimeLabel->textColor(), expected);
    EXPECT_EQ(view.totalTimeLabel->textColor(), expected);
  }
  view.resize(300, 44);
  view.show();
  // Layout after show is not immediate, so the frames are read only once the slider has its final
  // width.
  testing_support::waitUntil([&] { return frame(view.timeSlider).width() == 200; });
  // At width 300 the time row starts at y 18 and overlaps the title row by 4 points. The 40-point
  // labels sit at the edges with 10-point gaps, so the slider gets 300 − 80 − 20 = 200.
  EXPECT_EQ(frame(view.titleLabel), QRectF(0, 0, 300, 22));
  EXPECT_EQ(frame(view.currentTimeLabel), QRectF(0, 18, 40, 22));
  EXPECT_EQ(frame(view.timeSlider), QRectF(50, 18, 200, 22));
  EXPECT_EQ(frame(view.totalTimeLabel), QRectF(260, 18, 40, 22));
}

// An hour-long movie's times ("01:01:40") are wider than the usual labels: the labels grow
// and the slider shrinks, so that no digit is cut off; shorter movies get the usual rows back.
TEST(VideoTitleViewTest, HourLongTimesAreShownWhole) {
  VideoTitleView view;
  view.resize(280, 44);
  view.show();
  view.setDuration(3700, 7);
  // Relayout after a text change is not immediate, so this waits for the wider label.
  ASSERT_TRUE(testing_support::waitUntil([&] { return frame(view.totalTimeLabel).width() > 40; }));
  EXPECT_EQ(view.totalTimeLabel->text(), QStringLiteral("01:01:40"));
  for (platform::ui::Label *label : {view.currentTimeLabel, view.totalTimeLabel})
    EXPECT_GE(frame(label).width(), label->sizeThatFits(0).width());
  EXPECT_EQ(frame(view.currentTimeLabel).width(), frame(view.totalTimeLabel).width());
  EXPECT_EQ(frame(view.totalTimeLabel).right(), 280);
  EXPECT_LE(frame(view.currentTimeLabel).right(), frame(view.timeSlider).left());
  EXPECT_LE(frame(view.timeSlider).right(), frame(view.totalTimeLabel).left());
  // Both labels widen by the same amount, so the slider stays centred at 280 / 2 = 140.
  EXPECT_DOUBLE_EQ(frame(view.timeSlider).center().x(), 140);

  view.setDuration(20, 3);
  ASSERT_TRUE(testing_support::waitUntil([&] { return frame(view.totalTimeLabel).width() == 40; }));
  // Usual rows again: 280 − 2 × 40 − 2 × 10 leaves 180 for the slider.
  EXPECT_EQ(frame(view.timeSlider), QRectF(50, 18, 180, 22));
}

TEST(VideoTitleViewTest, DraggingTheSliderReportsStartChangesAndOneEnd) {
  VideoTitleView view;
  view.resize(300, 44);
  view.show();
  // Synthetic mouse events need the window to be exposed on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(testing_support::waitUntil([&] { return frame(view.timeSlider).width() == 200; }));
  std::vector<std::string> events;
  std::vector<float> values;
  view.onSeekStart = [&] { events.push_back("start"); };
  view.onSeekChange = [&](float v) {
    events.push_back("change");
    values.push_back(v);
  };
  view.onSeekEnd = [&] { events.push_back("end"); };
  platform::ui::Slider *slider = view.timeSlider;
  // Pressing on the thumb's centre makes the drag grab the thumb.
  const QPoint from = slider->thumbCenter().toPoint();
  // Released far below the slider: the end is still reported once.
  testing_support::drag(slider, from, from + QPoint(120, 200), 6);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(std::count(events.begin(), events.end(), "end"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);
  ASSERT_FALSE(values.empty());
  // Moving 120 points right on a 200-point slider leaves the last reported value past the middle.
  EXPECT_GT(values.back(), 0.5f);

  // Values set in code report nothing, and without callbacks a drag does nothing.
  events.clear();
  view.setDuration(10, 5);
  EXPECT_TRUE(events.empty());
  view.onSeekStart = nullptr;
  view.onSeekChange = nullptr;
  view.onSeekEnd = nullptr;
  // Nothing is asserted here: the drag only has to run through with all three callbacks empty.
  testing_support::drag(slider, from, from + QPoint(40, 0));
}
