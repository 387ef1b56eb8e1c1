/*
 * Exercises the crop canvas on its own: a 4000 x 3000 picture in a 428 x 328 canvas is driven with
 * synthetic presses, moves, releases and control-wheel notches, and the box is then read in canvas
 * points and the crop in picture pixels. The fixture builds the canvas and attaches a delegate
 * that logs each resettable notice in order. It then shows the window and centres the content
 * without animation, so each test starts from the fitted layout at 10 pixels per point. Where an
 * edit ends on the canvas's own timer, tests poll for that end with a 30 s limit before checking
 * the centred result.
 */
#include "crop/KZCropView.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

namespace {

// Logs delegate notices in arrival order, true for becoming resettable and false for the reverse,
// so a test can compare the whole sequence in one check.
class Resettable : public KZCropViewDelegate {
 public:
  void cropViewDidBecomeResettable(KZCropView *) override { states.push_back(true); }
  void cropViewDidBecomeNonResettable(KZCropView *) override { states.push_back(false); }
  std::vector<bool> states;
};

// A 4000 x 3000 picture in a 428 x 328 canvas inside a window.
class KZCropViewTest : public testing::Test {
 protected:
  // The window is sized before the canvas is made, and the canvas gets the same rectangle, so it
  // fills the window; the 4000 x 3000 picture then fits a 400 x 300 area, one point to 10 pixels.
  void SetUp() override {
    QImage pixels(4000, 3000, QImage::Format_RGB32);
    pixels.fill(QColor(90, 140, 200));
    window_.resize(428, 328);
    canvas_ = new KZCropView(platform::Image(pixels), &window_);
    canvas_->setDelegate(&delegate_);
    canvas_->setGeometry(0, 0, 428, 328);
    window_.show();
    // Stops the test here if the window is never exposed, rather than running the checks on a
    // widget that is not shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    canvas_->moveCroppedContentToCenterAnimated(false);
  }

  // A press, a move in a few steps and a release, as a mouse does it.
  void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
    // Positions are rounded to whole points by toPoint: from (14, 14) to (64, 54) the first step
    // lands at (26.5, 24), which is sent as (27, 24).
    QTest::mousePress(canvas_, Qt::LeftButton, modifiers, from.toPoint());
    for (int step = 1; step <= 4; ++step) {
      QTest::mouseMove(canvas_, (from + (to - from) * step / 4.0).toPoint());
    }
    // The release uses the exact target, so the last move and the release share one position.
    QTest::mouseRelease(canvas_, Qt::LeftButton, modifiers, to.toPoint());
  }

  QWidget window_;
  KZCropView *canvas_ = nullptr;
  Resettable delegate_;
};

}  // namespace

TEST_F(KZCropViewTest, OpensWithThePictureFittedAndIdle) {
  // (428 - 400) / 2 = 14 at the sides and (328 - 300) / 2 = 14 above and below; the whole picture
  // is framed, so the crop is the full 4000 x 3000 and nothing can be reset yet.
  EXPECT_EQ(canvas_->cropBoxFrame(), QRectF(14, 14, 400, 300));
  EXPECT_EQ(canvas_->imageCropFrame(), QRectF(0, 0, 4000, 3000));
  EXPECT_FALSE(canvas_->editing());
  EXPECT_EQ(canvas_->translucencyAlpha(), 1.0);
  EXPECT_TRUE(canvas_->gridOverlayView()->gridHidden());
  EXPECT_FALSE(canvas_->canBeReset());
}

TEST_F(KZCropViewTest, DraggingACornerMovesItAndTheEditEndsCentred) {
  // Moves the top-left corner 50 points right and 40 down while the bottom-right stays at (414,
  // 314), leaving 350 x 260.
  drag(QPointF(14, 14), QPointF(64, 54));
  // Until the reset timer fires the box stays where the drag left it.
  EXPECT_EQ(canvas_->cropBoxFrame(), QRectF(64, 54, 350, 260));
  EXPECT_TRUE(canvas_->editing());
  EXPECT_FALSE(canvas_->gridOverlayView()->gridHidden());
  EXPECT_TRUE(canvas_->resetTimerPending());
  // Exactly one notice, becoming resettable, comes from the drag.
  EXPECT_EQ(delegate_.states, std::vector<bool>{true});
  const QRectF crop = canvas_->imageCropFrame();
  // At 10 pixels per point, the 50 and 40 points come off as 500 and 400 pixels, and 350 x 260
  // points become 3500 x 2600.
  EXPECT_EQ(crop, QRectF(500, 400, 3500, 2600));

  // 0.8 s after the release the box is enlarged and centred; the crop stays the same part.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  const QRectF box = canvas_->cropBoxFrame();
  // The enlarged box fills either the full 400-point width or the full 300-point height; 350 x 260
  // (ratio 1.35 against 1.33) reaches the width first.
  EXPECT_TRUE(box.height() == 300 || box.width() == 400);
  // (214, 164) is the canvas centre, 428 / 2 and 328 / 2.
  EXPECT_NEAR(box.center().x(), 214, 1);
  EXPECT_NEAR(box.center().y(), 164, 1);
  // The crop may shift by up to 15 pixels, a point and a half, as the box is rescaled and its
  // sides are rounded.
  EXPECT_NEAR(canvas_->imageCropFrame().x(), crop.x(), 15);
  EXPECT_NEAR(canvas_->imageCropFrame().width(), crop.width(), 15);
  EXPECT_TRUE(canvas_->gridOverlayView()->gridHidden());
}

struct EdgeDrag {
  const char *name;
  QPointF from;
  QPointF to;
  QRectF expected;
};

// Runs the canvas fixture once for each row of the table below, and each run is named by the row's
// first field.
class KZCropViewEdgeDrag : public KZCropViewTest, public testing::WithParamInterface<EdgeDrag> {};

TEST_P(KZCropViewEdgeDrag, FollowsTheTable) {
  // The box's sides stand at x 100 and 300 and at y 80 and 230, so each row's press lands on an
  // edge or corner or just inside it.
  canvas_->setCropBoxFrame(QRectF(100, 80, 200, 150));
  drag(GetParam().from, GetParam().to);
  EXPECT_EQ(canvas_->cropBoxFrame(), GetParam().expected);
}

// Each row moves one edge or corner by the drag's offset: Top raises y from 80 to 40 and the
// height to 190, and TopRight adds 20 to the width and takes 20 off the height. Dragged past the
// opposite side, the box stops 42 points from that side: 300 - 42 = 258 and 230 - 42 = 188. A
// corner dragged to (600, 600) stops at the picture's bottom-right (414, 314), giving 314 x 234
// from (100, 80).
INSTANTIATE_TEST_SUITE_P(
    Mouse, KZCropViewEdgeDrag,
    testing::Values(EdgeDrag{"Top", {200, 82}, {200, 42}, {100, 40, 200, 190}},
                    EdgeDrag{"Right", {298, 150}, {348, 150}, {100, 80, 250, 150}},
                    EdgeDrag{"Bottom", {200, 228}, {200, 208}, {100, 80, 200, 130}},
                    EdgeDrag{"Left", {102, 150}, {52, 150}, {50, 80, 250, 150}},
                    EdgeDrag{"TopRight", {300, 80}, {320, 100}, {100, 100, 220, 130}},
                    EdgeDrag{"BottomLeft", {100, 230}, {90, 250}, {90, 80, 210, 170}},
                    EdgeDrag{"LeftPastTheRight", {100, 150}, {420, 150}, {258, 80, 42, 150}},
                    EdgeDrag{"TopPastTheBottom", {200, 80}, {200, 320}, {100, 188, 200, 42}},
                    EdgeDrag{"CornerOutOfTheCanvas", {300, 230}, {600, 600}, {100, 80, 314, 234}}),
    [](const testing::TestParamInfo<EdgeDrag> &info) { return std::string(info.param.name); });

TEST_F(KZCropViewTest, LockedBoxKeepsItsRatioWhileDragged) {
  // Not animated, so the box takes its new shape at once.
  canvas_->setAspectRatio(QSizeF(3, 2), false);
  canvas_->setAspectRatioLockEnabled(true);
  const QRectF start = canvas_->cropBoxFrame();
  // 400 / 1.5 = 266.7 points, kept as 266, and centred at (328 - 266) / 2 = 31.
  ASSERT_EQ(start, QRectF(14, 31, 400, 266));
  // The drags pull in the bottom-right corner, the top-left corner and the right edge, then push
  // the bottom edge out past the canvas.
  const struct {
    QPointF from;
    QPointF to;
  } drags[] = {{{414, 297}, {300, 250}}, {{14, 31}, {114, 100}}, {{414, 150}, {330, 150}}, {{200, 297}, {200, 500}}};
  for (const auto &d : drags) {
    drag(d.from, d.to);
    const QRectF box = canvas_->cropBoxFrame();
    // Sides in whole points let the ratio drift a little, hence the 0.02 tolerance.
    EXPECT_NEAR(box.width() / box.height(), 1.5, 0.02) << box.width() << " x " << box.height();
    // 42 points is the smallest side a box keeps, as the edge table also shows.
    EXPECT_GE(box.height(), 42);
    EXPECT_TRUE(canvas_->contentBounds().contains(box));
    // Waits for each edit to end, so every drag starts from a centred box.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
    const QRectF centred = canvas_->cropBoxFrame();
    EXPECT_NEAR(centred.width() / centred.height(), 1.5, 0.02);
  }
}

TEST_F(KZCropViewTest, DragInsideTheBoxMovesThePicture) {
  canvas_->setAspectRatio(QSizeF(1, 1), false);
  // A 3000 x 3000 square centred in 4000 columns starts at (4000 - 3000) / 2 = 500; on screen it
  // is 300 x 300 points at x (428 - 300) / 2 = 64.
  ASSERT_EQ(canvas_->imageCropFrame(), QRectF(500, 0, 3000, 3000));
  drag(QPointF(214, 164), QPointF(244, 164));  // the picture follows the pointer to the right
  EXPECT_EQ(canvas_->cropBoxFrame(), QRectF(64, 14, 300, 300));
  // The 30-point move shifts the crop 300 pixels left, from 500 to 200, while the box keeps its
  // place.
  EXPECT_EQ(canvas_->imageCropFrame(), QRectF(200, 0, 3000, 3000));
  drag(QPointF(214, 164), QPointF(414, 164));  // no further than the picture's edge
  // A further 200 points would take the crop to 200 - 2000, so it stops at 0.
  EXPECT_EQ(canvas_->imageCropFrame(), QRectF(0, 0, 3000, 3000));
}

TEST_F(KZCropViewTest, ControlWheelZoomsAboutThePointer) {
  const QPointF centre(214, 164);
  // One 120-unit notch with Control held, at the canvas centre.
  testing_support::sendWheel(canvas_, centre, 120, Qt::ControlModifier);
  EXPECT_TRUE(canvas_->editing());
  const QRectF crop = canvas_->imageCropFrame();
  // The crop narrows by the recogniser's per-notch scale, and zooming about the centre keeps the
  // crop centred on the picture's centre (2000, 1500).
  EXPECT_NEAR(crop.width(), 4000 / platform::ui::PinchGestureRecognizer::wheelNotchScale, 2);
  EXPECT_NEAR(crop.center().x(), 2000, 2);
  EXPECT_NEAR(crop.center().y(), 1500, 2);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  // Once the zoom's edit ends, the canvas can be reset, because the crop is no longer the whole
  // picture.
  EXPECT_TRUE(canvas_->canBeReset());
}

TEST_F(KZCropViewTest, QuarterTurnAnimatesAndIgnoresTurnsMeanwhile) {
  // As the angles read back show, the first argument asks for an animated turn and the second for
  // a clockwise one.
  canvas_->rotateImageNinetyDegreesAnimated(true, true);
  EXPECT_EQ(canvas_->angle(), 90);
  EXPECT_TRUE(canvas_->rotateAnimationInProgress());
  canvas_->rotateImageNinetyDegreesAnimated(true, true);  // dropped
  EXPECT_EQ(canvas_->angle(), 90);
  // The crop is already the turned 3000 x 4000 while the animation runs.
  EXPECT_EQ(canvas_->imageCropFrame(), QRectF(0, 0, 3000, 4000));
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->rotateAnimationInProgress(); }, 30000));
  // A counter-clockwise turn without animation brings the angle back to 0 at once.
  canvas_->rotateImageNinetyDegreesAnimated(true, false);
  EXPECT_EQ(canvas_->angle(), 0);
  EXPECT_EQ(canvas_->imageCropFrame(), QRectF(0, 0, 4000, 3000));
}

TEST_F(KZCropViewTest, TurningWhileTheResetTimerRunsEndsTheEditAtOnce) {
  drag(QPointF(14, 14), QPointF(64, 54));
  ASSERT_TRUE(canvas_->resetTimerPending());
  // An unanimated clockwise turn while the timer started by the drag is still pending.
  canvas_->rotateImageNinetyDegreesAnimated(false, true);
  EXPECT_FALSE(canvas_->resetTimerPending());
  EXPECT_FALSE(canvas_->editing());
  EXPECT_EQ(canvas_->angle(), 90);
  const QRectF crop = canvas_->imageCropFrame();
  // The drag's 3500 x 2600 crop, turned, becomes 2600 x 3500.
  EXPECT_NEAR(crop.width(), 2600, 15);
  EXPECT_NEAR(crop.height(), 3500, 15);
}

TEST_F(KZCropViewTest, ResizingTheCanvasKeepsTheCrop) {
  // A 16:9 crop is fixed first, so the larger canvas has to keep a crop of that shape.
  canvas_->setAspectRatio(QSizeF(16, 9), false);
  const QRectF crop = canvas_->imageCropFrame();
  window_.resize(828, 528);
  canvas_->setGeometry(0, 0, 828, 528);
  canvas_->moveCroppedContentToCenterAnimated(false);
  // 828 - 2 x 14 = 800 points: the box fills the new width.
  EXPECT_EQ(canvas_->cropBoxFrame().width(), 800);
  EXPECT_NEAR(canvas_->imageCropFrame().y(), crop.y(), 10);
  EXPECT_NEAR(canvas_->imageCropFrame().height(), crop.height(), 10);
}

TEST_F(KZCropViewTest, AClickShowsTheGridUntilTheTimerEndsTheEdit) {
  // A press alone starts an edit, but the timer starts only on release.
  QTest::mousePress(canvas_, Qt::LeftButton, {}, QPoint(214, 164));
  EXPECT_TRUE(canvas_->editing());
  EXPECT_FALSE(canvas_->resetTimerPending());
  QTest::mouseRelease(canvas_, Qt::LeftButton, {}, QPoint(214, 164));
  EXPECT_TRUE(canvas_->resetTimerPending());
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  // Nothing moved, so the box ends where it started.
  EXPECT_EQ(canvas_->cropBoxFrame(), QRectF(14, 14, 400, 300));
  // The alpha is waited on separately from the end of the edit, with its own time limit.
  ASSERT_TRUE(testing_support::waitUntil([&] { return canvas_->translucencyAlpha() == 1.0; }, 30000));
}

TEST_F(KZCropViewTest, NoBoxDragWhileResizingIsSwitchedOff) {
  // With resizing off, a corner drag leaves the box as it was.
  canvas_->setCropBoxResizeEnabled(false);
  drag(QPointF(14, 14), QPointF(64, 54));
  EXPECT_EQ(canvas_->cropBoxFrame(), QRectF(14, 14, 400, 300));
}

namespace {

// The part of the (turned) picture that lies under the box as the canvas lays it out: what the
// user sees framed, worked out from the box and the picture's place on the canvas.
QRectF framedPart(const KZCropView &canvas) {
  // For the fitted 4000 x 3000 picture at (14, 14, 400, 300), sx and sy are both 10, so a box at
  // (64, 54) covers pixels from (500, 400).
  const QRectF picture = canvas.imageViewFrame();
  const QSizeF pixels = canvas.imageSize();
  const double sx = pixels.width() / picture.width();
  const double sy = pixels.height() / picture.height();
  const QRectF box = canvas.cropBoxFrame();
  const QRectF under((box.x() - picture.x()) * sx, (box.y() - picture.y()) * sy, box.width() * sx, box.height() * sy);
  // Cut to the picture wherever the box stands over empty canvas.
  return under.intersected(QRectF(QPointF(0, 0), pixels));
}

// Whether the crop is the framed part, to within the point the box's sides are rounded to.
testing::AssertionResult cropsWhatItFrames(const KZCropView &canvas) {
  const QRectF crop = canvas.imageCropFrame();
  const QRectF framed = framedPart(canvas);
  // Pixels per point across; at 10 pixels per point the tolerance is 2 x 10 + 1 = 21 pixels.
  const double point = canvas.imageSize().width() / canvas.imageViewFrame().width();
  const double tolerance = 2 * point + 1;
  if (std::abs(crop.left() - framed.left()) <= tolerance && std::abs(crop.top() - framed.top()) <= tolerance &&
      std::abs(crop.right() - framed.right()) <= tolerance && std::abs(crop.bottom() - framed.bottom()) <= tolerance) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "crop " << crop.x() << ", " << crop.y() << ", " << crop.width() << " x "
                                     << crop.height() << " but the box frames " << framed.x() << ", " << framed.y()
                                     << ", " << framed.width() << " x " << framed.height();
}

}  // namespace

// A turn made while a zoom is still under way (the wheel's gesture not yet over) brings back the
// box and zoom of an earlier edit, framing another part of the picture than before: the crop is
// what the box now frames.
TEST_F(KZCropViewTest, ATurnRightAfterAZoomCropsWhatTheBoxFrames) {
  // Pulls the bottom edge up 100 points; after centring the box is 400 x 200, as the next check
  // requires.
  drag(QPointF(214, 314), QPointF(214, 214));
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  ASSERT_EQ(canvas_->cropBoxFrame().size(), QSizeF(400, 200));
  canvas_->rotateImageNinetyDegreesAnimated(false, true);
  ASSERT_TRUE(cropsWhatItFrames(*canvas_));
  // Three zoom notches in quick succession, and the turn follows while the wheel's gesture is
  // still under way.
  for (int notch = 0; notch < 3; ++notch) testing_support::sendWheel(canvas_, QPointF(214, 164), 120, Qt::ControlModifier);
  ASSERT_TRUE(cropsWhatItFrames(*canvas_));
  // A counter-clockwise turn back, unanimated, still during the zoom.
  canvas_->rotateImageNinetyDegreesAnimated(false, false);
  EXPECT_TRUE(cropsWhatItFrames(*canvas_));
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  EXPECT_TRUE(cropsWhatItFrames(*canvas_));
}

// Zoomed in as far as it goes on a small part of the picture, the box grows with a larger canvas
// but the picture cannot: the box frames more of the picture, and that is the crop.
TEST_F(KZCropViewTest, AtTheLargestZoomAGrowingCanvasCropsWhatTheBoxFrames) {
  // Sixty notches, enough to reach the largest zoom, as the assertion below checks.
  for (int notch = 0; notch < 60; ++notch) testing_support::sendWheel(canvas_, QPointF(214, 164), 120, Qt::ControlModifier);
  // Halves the box by pulling its right edge from 414 to 214.
  drag(QPointF(414, 164), QPointF(214, 164));
  ASSERT_TRUE(testing_support::waitUntil([&] { return !canvas_->editing(); }, 30000));
  ASSERT_EQ(canvas_->cropGeometry().scrollView().zoomScale(), KZCropGeometry::kMaximumZoom);
  ASSERT_TRUE(cropsWhatItFrames(*canvas_));
  // Widens the canvas from 429 to 625 points in steps of 7, which makes 29 sizes, with the height
  // growing by half as much; each size is checked.
  for (int width = 429; width <= 628; width += 7) {
    window_.resize(width, 328 + (width - 428) / 2);
    canvas_->setGeometry(0, 0, width, 328 + (width - 428) / 2);
    canvas_->moveCroppedContentToCenterAnimated(false);
    ASSERT_TRUE(cropsWhatItFrames(*canvas_)) << "canvas " << width << " wide";
  }
}
