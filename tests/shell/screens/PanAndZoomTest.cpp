/*
 * Tests two interactive shell views driven by real input events. PanToCloseViewController is
 * presented over a plain root and dragged up and down: slow drags and upward flicks spring it back
 * to its place, a fast downward flick dismisses and frees it, and drags that start during an
 * animation still end at the original frame. CenteredScrollView is tested for its fit and maximum
 * zoom, the inset that centres content smaller than its bounds, control-wheel zoom kept within
 * those limits, and dragging and scrolling that stop at the content's edges.
 */
#include "shell/CenteredScrollView.h"
#include "shell/PanToCloseViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::ui;

namespace {

class PanToCloseTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    host->resize(600, 800);
    root = new ViewController;
    showRoot(root);
    screen = new PanToCloseViewController;
    // The screen is presented without animation, so it stands at its final frame before any drag.
    root->present(screen, false);
    // The drags run the real spring and slide animations.
    setAnimationsEnabled(true);
  }
  // A vertical drag in window coordinates, steps of stepMs each, then a rest before letting go.
  void drag(int fromY, int toY, int steps, int stepMs, int restMs) {
    QWindow *window = host->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(300, fromY));
    // Integer division spreads the move evenly: from 200 to 400 in 10 steps, each step is 20
    // pixels. Each move waits stepMs first, which sets the speed at release.
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(window, QPoint(300, fromY + (toY - fromY) * i / steps), stepMs);
    // The rest holds the pointer still, so the speed at release is close to zero.
    if (restMs > 0) QTest::mouseMove(window, QPoint(300, toY), restMs);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(300, toY));
  }
  ViewController *root = nullptr;
  // A QPointer, so a test can tell when the dismissed screen has been deleted.
  QPointer<PanToCloseViewController> screen;
};

TEST_F(PanToCloseTest, ASlowDragSpringsBack) {
  bool followed = false;
  // During the drag, records whether the view has moved more than 50 pixels down with the pointer.
  QObject::connect(screen->panGestureRecognizer, &GestureRecognizer::triggered, screen, [&] {
    if (screen->panGestureRecognizer->state() == GestureState::Changed) followed = frame(screen->view()).top() > 50;
  });
  // 200 pixels in about 200 ms, then 150 ms held still: a slow release.
  drag(200, 400, 10, 20, 150);
  EXPECT_TRUE(followed) << "the screen follows the pointer";
  // Waits for the spring to finish before reading the frame, which must again be the full 600 by
  // 800 host.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !isAnimating(screen->view()); }));
  EXPECT_EQ(frame(screen->view()), QRectF(0, 0, 600, 800));
  EXPECT_EQ(root->presentedViewController(), screen.data());
}

TEST_F(PanToCloseTest, AFastFlickDownClosesTheScreen) {
  // 100 pixels in about 80 ms with no rest: a fast downward release.
  drag(200, 300, 8, 10, 0);
  ASSERT_TRUE(testing_support::waitUntil([&] { return root->presentedViewController() == nullptr; }));
  EXPECT_TRUE(testing_support::waitUntil([&] { return screen.isNull(); })) << "the closed screen is freed";
}

TEST_F(PanToCloseTest, AFlickUpwardsSpringsBack) {
  // The same fast release, but upwards from 500 to 300; it must not dismiss the screen.
  drag(500, 300, 8, 10, 0);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !isAnimating(screen->view()); }));
  EXPECT_EQ(frame(screen->view()), QRectF(0, 0, 600, 800));
  EXPECT_EQ(root->presentedViewController(), screen.data());
}

// A drag that starts while the screen is still springing back or sliding out, as quick repeated
// drags do, takes the screen from where it is; let go slowly, the screen returns to where it
// stood before the first drag, not to a place half-way that it would then keep for good.
TEST_F(PanToCloseTest, ADragDuringTheSpringOrTheSlideReturnsTheScreenToItsPlace) {
  struct Case {
    const char *name;
    int fromY, toY, steps, stepMs, restMs;  // the first gesture
  };
  const Case cases[] = {{"slow drag springing back", 200, 400, 10, 20, 150}, {"flick sliding out", 200, 300, 8, 10, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(frame(screen->view()), QRectF(0, 0, 600, 800));
    drag(c.fromY, c.toY, c.steps, c.stepMs, c.restMs);
    // The second drag must begin while the first one's spring or slide is still running; otherwise
    // the case would test nothing.
    ASSERT_TRUE(isAnimating(screen->view())) << "the second drag starts during the animation";
    // A short, slow drag released after a rest, so it springs back rather than closing.
    drag(300, 340, 8, 20, 150);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !isAnimating(screen->view()); }));
    EXPECT_EQ(frame(screen->view()), QRectF(0, 0, 600, 800));
    EXPECT_EQ(root->presentedViewController(), screen.data());
    // And a drag after that still springs back to the same place.
    drag(200, 260, 8, 20, 150);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !isAnimating(screen->view()); }));
    EXPECT_EQ(frame(screen->view()), QRectF(0, 0, 600, 800));
  }
}

TEST(PanToClose, SwitchedOffItHasNoRecogniser) {
  PanToCloseViewController screen;
  screen.enablePanToClose = false;
  // Forces the view to load before the recogniser is checked.
  screen.view();
  EXPECT_EQ(screen.panGestureRecognizer, nullptr);
}

class ZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAnimationsEnabled(false);
    window.resize(700, 700);
    scroll = new CenteredScrollView(&window);
    // The scroll view sits at (100, 100) in the window with 500 by 500 bounds; every expectation
    // below depends on that size.
    setFrame(scroll, QRectF(100, 100, 500, 500));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override { setAnimationsEnabled(true); }
  ImageView *addPicture(double w, double h) {
    // The content size is set by hand to match the image frame.
    auto *image = new ImageView({}, scroll);
    setFrame(image, QRectF(0, 0, w, h));
    scroll->setContentSize(QSizeF(w, h));
    return image;
  }
  // Control plus wheel stands in for a pinch; (250, 250) is the centre of the scroll view.
  void ctrlWheel(int delta) { testing_support::sendWheel(scroll, QPointF(250, 250), delta, Qt::ControlModifier); }
  QWidget window;
  CenteredScrollView *scroll = nullptr;
};

TEST_F(ZoomTest, FitsAndCentresWideContent) {
  ImageView *image = addPicture(2000, 1000);
  // Trace: 500 / 2000 = 0.25 fits the wider side, so the minimum and starting zoom are 0.25, and
  // the maximum is five times that, 1.25.
  scroll->setMaxMinZoomScalesForCurrentBounds(QSizeF(500, 500));
  EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), 0.25);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.25);
  EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), 1.25);
  scroll->layoutIfNeeded();
  // At 0.25 the picture is 500 by 250, leaving (500 − 250) / 2 = 125 above and below, which the
  // inset fills to centre it.
  EXPECT_EQ(scroll->contentInset(), QMarginsF(0, 125, 0, 125));
  EXPECT_EQ(frame(image), QRectF(0, 125, 500, 250));
}

TEST_F(ZoomTest, LargeContentGetsNoInset) {
  addPicture(2000, 1000);
  // At zoom 1 the picture is 2000 by 1000, larger than 500 by 500 in both directions, so no
  // centring inset is needed.
  scroll->setZoomScale(1);
  scroll->centerMe();
  EXPECT_EQ(scroll->contentInset(), QMarginsF(0, 0, 0, 0));
}

TEST_F(ZoomTest, NothingChangesWithoutASizeOrContent) {
  CenteredScrollView empty;
  // With zero bounds no scale can be computed, so the zoom values stay at 1.
  empty.resize(0, 0);
  auto *image = new ImageView({}, &empty);
  setFrame(image, QRectF(0, 0, 200, 100));
  empty.setMaxMinZoomScalesForCurrentBounds(QSizeF(500, 500));
  EXPECT_DOUBLE_EQ(empty.zoomScale(), 1);
  EXPECT_DOUBLE_EQ(empty.maximumZoomScale(), 1);

  // Second case: the fixture's scroll view with a zero content size.
  addPicture(0, 0);
  scroll->setMaxMinZoomScalesForCurrentBounds(QSizeF(500, 500));
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
  EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), 1);
}

TEST_F(ZoomTest, PinchingStaysBetweenFitAndFiveTimesFitAndSmallContentStaysCentred) {
  ImageView *image = addPicture(2000, 1000);
  scroll->setMaxMinZoomScalesForCurrentBounds(QSizeF(500, 500));
  scroll->layoutIfNeeded();
  // Forty notches are more than enough to reach the upper limit, so it is the limit that stops the
  // zoom; 2000 × 1.25 = 2500.
  for (int i = 0; i < 40; ++i) ctrlWheel(120);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1.25) << "five times the fitting zoom at most";
  EXPECT_EQ(frame(image).size(), QSizeF(2500, 1250));
  // Sixty notches back must stop at the fitting zoom and go no lower.
  for (int i = 0; i < 60; ++i) ctrlWheel(-120);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.25) << "the fitting zoom at least";
  scroll->layoutIfNeeded();
  EXPECT_EQ(frame(image), QRectF(0, 125, 500, 250)) << "back at fit, the picture is centred again";
}

TEST_F(ZoomTest, ZoomedContentCanBeDraggedAndScrolledWithinItsEdges) {
  ImageView *image = addPicture(1000, 1000);
  scroll->setMaxMinZoomScalesForCurrentBounds(QSizeF(500, 500));
  scroll->layoutIfNeeded();
  // At zoom 1 the 1000 by 1000 picture is twice the bounds, so it can scroll 500 pixels in each
  // direction.
  scroll->setZoomScale(1.0);
  scroll->centerMe();
  const QPointF before = scroll->contentOffset();
  QTest::mousePress(scroll, Qt::LeftButton, {}, QPoint(250, 250));
  // The pointer moves 100 left and 50 up in five steps; the content offset must grow by the same
  // amounts.
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(scroll, QPoint(250 - 20 * i, 250 - 10 * i));
  QTest::mouseRelease(scroll, Qt::LeftButton, {}, QPoint(150, 200));
  EXPECT_NEAR(scroll->contentOffset().x() - before.x(), 100, 1);
  EXPECT_NEAR(scroll->contentOffset().y() - before.y(), 50, 1);
  // Fifty notches down is more than enough, so the offset must stop at 1000 − 500 = 500, where the
  // picture's bottom meets the view's bottom edge.
  for (int i = 0; i < 50; ++i) testing_support::sendWheel(scroll, QPointF(250, 250), -120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(scroll->contentOffset().y(), 500) << "stops at the bottom edge of the picture";
  EXPECT_DOUBLE_EQ(frame(image).bottom(), 500);
}

}  // namespace
