/*
 * Checks the animation helpers on a child widget: frame, alpha and scale animations with their
 * completion callbacks, the global switch that makes every animation instant, and how replacing an
 * animation, deleting the widget or adding a delay affects completions. The fixture turns
 * animations on both before and after each test, because the switch is shared global state that
 * one test turns off.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "support/TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::ui;

namespace {

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAnimationsEnabled(true);
    parent.resize(400, 300);
    child = new QWidget(&parent);
    setFrame(child, QRectF(10, 10, 100, 50));
    parent.show();
  }
  void TearDown() override { setAnimationsEnabled(true); }
  QWidget parent;
  QWidget *child = nullptr;
};

// A 0.1 s animation has not completed when the call returns. Its completion later receives true,
// and by then the frame already equals the target.
TEST_F(AnimationTest, CompletionRunsAfterTheAnimationWithTheEndValueReached) {
  bool done = false;
  animateFrame(child, QRectF(100, 120, 60, 30), 0.1, [&](bool finished) {
    EXPECT_TRUE(finished);
    EXPECT_EQ(frame(child), QRectF(100, 120, 60, 30));
    done = true;
  });
  EXPECT_FALSE(done) << "an animation with a duration ends later";
  EXPECT_TRUE(isAnimating(child));
  ASSERT_TRUE(testing_support::waitUntil([&] { return done; }));
  EXPECT_FALSE(isAnimating(child));
}

TEST_F(AnimationTest, TheSwitchMakesEveryAnimationInstant) {
  setAnimationsEnabled(false);
  int completions = 0;
  animateAlpha(child, 0.5, 1.0, [&](bool finished) { completions += finished; });
  // Scaling by 2.0 keeps the centre (60, 35) of the 100 by 50 frame fixed, which gives x = 60 -
  // 100 = -40, y = 35 - 50 = -15 and a 200 by 100 size.
  animateScale(child, 2.0, 1.0, [&](bool finished) { completions += finished; }, AnimationCurve::Linear, 0.5);
  EXPECT_EQ(completions, 2) << "completions run before the call returns";
  EXPECT_DOUBLE_EQ(alpha(child), 0.5);
  EXPECT_EQ(frame(child), QRectF(-40, -15, 200, 100)) << "scaled about its centre";
}

TEST_F(AnimationTest, AlphaZeroHidesAndAnyAlphaShowsAgain) {
  // An alpha of 0 hides the widget; any alpha above zero shows it again, and an alpha of 1 removes
  // the graphics effect.
  setAlpha(child, 0);
  EXPECT_TRUE(child->isHidden());
  setAlpha(child, 0.3);
  EXPECT_FALSE(child->isHidden());
  EXPECT_DOUBLE_EQ(alpha(child), 0.3);
  setAlpha(child, 1);
  EXPECT_EQ(child->graphicsEffect(), nullptr) << "full opacity needs no effect";
}

// After several scale changes, returning to 1.0 restores the fractional frame exactly, with no
// rounding drift.
TEST_F(AnimationTest, ScaleOneRestoresTheExactFrame) {
  setFrame(child, QRectF(10.5, 20.25, 101, 51));
  setViewScale(child, 0.9);
  setViewScale(child, 1.1);
  setViewScale(child, 1.0);
  EXPECT_EQ(frame(child), QRectF(10.5, 20.25, 101, 51));
  EXPECT_DOUBLE_EQ(viewScale(child), 1.0);
}

TEST_F(AnimationTest, ANewAnimationOfTheSamePropertyReplacesTheRunningOne) {
  bool first = true;
  bool secondDone = false;
  // Starting a second alpha animation makes the first one's completion run with false before the
  // call returns. The widget then ends at the second target.
  animateAlpha(child, 0, 0.5, [&](bool finished) { first = finished; });
  animateAlpha(child, 0.8, 0.05, [&](bool) { secondDone = true; });
  EXPECT_FALSE(first) << "the replaced animation reports it did not finish";
  ASSERT_TRUE(testing_support::waitUntil([&] { return secondDone; }));
  EXPECT_DOUBLE_EQ(alpha(child), 0.8);
}

TEST_F(AnimationTest, ADestroyedWidgetNeverGetsItsCompletion) {
  bool called = false;
  animateFrame(child, QRectF(0, 0, 10, 10), 0.05, [&](bool) { called = true; });
  delete child;
  child = nullptr;
  // The predicate never becomes true, so this simply waits the full 150 ms, which is longer than
  // the 0.05 s animation.
  testing_support::waitUntil([] { return false; }, 150);
  EXPECT_FALSE(called);
}

TEST_F(AnimationTest, DelayedAnimationStartsLater) {
  bool done = false;
  // With a 0.05 s delay, alpha is still 1.0 right after the call. It reaches 0.2 only once the
  // delayed animation completes.
  animateAlpha(child, 0.2, 0.01, [&](bool) { done = true; }, AnimationCurve::Linear, 0.05);
  EXPECT_DOUBLE_EQ(alpha(child), 1.0) << "nothing changes before the delay";
  ASSERT_TRUE(testing_support::waitUntil([&] { return done; }));
  EXPECT_DOUBLE_EQ(alpha(child), 0.2);
}

}  // namespace
