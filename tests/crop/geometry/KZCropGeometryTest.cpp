/*
 * Tests KZCropGeometry, the model behind a crop editor: a picture laid out in a canvas, a crop box
 * in canvas points, a scroll view whose zoom, offset and insets place the picture under that box,
 * and imageCropFrame, the box mapped into picture units. Each test opens the canvas in one fixed
 * order of calls (picture size, bounds, an optional ratio, didMoveToSuperview, then
 * moveCroppedContentToCenter) and then drives it with ratio changes, quarter turns, box drags,
 * scrolls, zooms and resizes. After each step it checks both the box and the crop. Most expected
 * numbers follow from the opening zoom of 0.1, where ten picture units make one canvas point.
 */
#include "crop/KZCropGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 4000 x 3000 picture in a 428 x 328 canvas: the usable area is (14, 14, 400, 300).
KZCropGeometry openedCanvas(QSizeF ratio = QSizeF(0, 0)) {
  KZCropGeometry geometry(QSizeF(4000, 3000));
  geometry.setBoundsSize(QSizeF(428, 328));
  if (!ratio.isEmpty()) {
    geometry.setAspectRatio(ratio);  // before the first layout: used by it
  }
  // The first layout happens here. A ratio, angle or crop frame set earlier is held until now, as
  // the test of angle and crop frame given before the first layout shows by reading angle() as 0
  // until this call.
  geometry.didMoveToSuperview();
  geometry.moveCroppedContentToCenter();  // what every layout pass of the editor does
  return geometry;
}

}  // namespace

TEST(KZCropGeometry, OpeningFitsThePictureIntoTheBox) {
  KZCropGeometry geometry = openedCanvas();
  // 4000 x 3000 scaled by 0.1 is exactly 400 x 300, so the box fills the usable area and the crop
  // is the whole picture.
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(14, 14, 400, 300));
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 0, 4000, 3000));
  EXPECT_DOUBLE_EQ(geometry.scrollView().minimumZoomScale(), 0.1);
  EXPECT_EQ(geometry.scrollView().contentSize(), QSizeF(400, 300));
  // The content sits at the box, 14 points in from the canvas edge, so the offset is the negative
  // inset.
  EXPECT_EQ(geometry.scrollView().contentOffset(), QPointF(-14, -14));
  EXPECT_EQ(geometry.imageViewFrame(), QRectF(14, 14, 400, 300));
  EXPECT_FALSE(geometry.canBeReset());
}

TEST(KZCropGeometry, RatioGivenBeforeTheFirstLayoutShapesTheBox) {
  KZCropGeometry geometry = openedCanvas(QSizeF(1, 1));
  // A 300-point square is centred in the 400-point width, 14 + 50 = 64; in picture units it is
  // 3000 wide, centred in 4000 at 500.
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(64, 14, 300, 300));
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(500, 0, 3000, 3000));
  EXPECT_TRUE(geometry.canBeReset());  // the box differs from the picture's own shape
}

// One preset ratio and the box and crop it must give, with a name that labels the generated test.
struct RatioCase {
  const char *name;
  QSizeF ratio;
  QRectF box;
  QRectF crop;
};

class KZCropGeometryRatio : public testing::TestWithParam<RatioCase> {};

TEST_P(KZCropGeometryRatio, GivesTheRoundedCentredRect) {
  const RatioCase &c = GetParam();
  KZCropGeometry geometry = openedCanvas();
  geometry.setAspectRatio(c.ratio);
  geometry.moveCroppedContentToCenter();
  EXPECT_EQ(geometry.cropBoxFrame(), c.box);
  EXPECT_EQ(geometry.imageCropFrame(), c.crop);
  EXPECT_EQ(geometry.aspectRatio(), c.ratio);
  // Every layout pass centres the content again; the crop must not creep.
  for (int pass = 0; pass < 5; ++pass) {
    geometry.moveCroppedContentToCenter();
  }
  EXPECT_EQ(geometry.imageCropFrame(), c.crop);
}

// 3:2: the box height is floor(400 x 2 / 3) = 266, centred 17 points down; in picture units
// floor(17 x 10) = 170 and ceil(266 x 10) = 2660. 16:9: 225 high, ceil(37.5) = 38 points down,
// the picture centred under it: floor(37.5 x 10) = 375.
INSTANTIATE_TEST_SUITE_P(
    Presets, KZCropGeometryRatio,
    testing::Values(RatioCase{"Square", QSizeF(1, 1), QRectF(64, 14, 300, 300), QRectF(500, 0, 3000, 3000)},
                    RatioCase{"ThreeByTwo", QSizeF(3, 2), QRectF(14, 31, 400, 266), QRectF(0, 170, 4000, 2660)},
                    RatioCase{"SixteenByNine", QSizeF(16, 9), QRectF(14, 52, 400, 225), QRectF(0, 375, 4000, 2250)},
                    RatioCase{"FourByThree", QSizeF(4, 3), QRectF(14, 14, 400, 300), QRectF(0, 0, 4000, 3000)},
                    RatioCase{"Original", QSizeF(0, 0), QRectF(14, 14, 400, 300), QRectF(0, 0, 4000, 3000)}),
    [](const testing::TestParamInfo<RatioCase> &info) { return std::string(info.param.name); });

TEST(KZCropGeometry, FreeRatioAfterASquareGoesBackToThePicturesShape) {
  KZCropGeometry geometry = openedCanvas();
  geometry.setAspectRatio(QSizeF(1, 1));
  geometry.setAspectRatio(QSizeF(0, 0));
  // A zero ratio does not keep the square; the box takes the picture's 4:3 shape again.
  EXPECT_EQ(geometry.cropBoxFrame().size(), QSizeF(400, 300));
}

// Turned, the 3000 x 4000 picture fits 300 points high at zoom 0.075, so it is 225 wide, and
// centring it needs 87.5 points, rounded up to put the box at x = 14 + 88 = 102.
TEST(KZCropGeometry, QuarterTurnsSwapTheRectAndFourRestoreTheStart) {
  for (const bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    KZCropGeometry geometry = openedCanvas();
    geometry.rotateImageNinetyDegrees(clockwise);
    EXPECT_EQ(geometry.angle(), clockwise ? 90 : -90);
    EXPECT_EQ(geometry.imageSize(), QSizeF(3000, 4000));
    EXPECT_EQ(geometry.cropBoxFrame(), QRectF(102, 14, 225, 300));
    EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 0, 3000, 4000));
    EXPECT_TRUE(geometry.canBeReset());

    // Angles after the second, third and fourth turn; the fourth wraps to 0 and the layout returns
    // to the opening one, zoom included.
    const int expected[] = {180, 270, 0};
    for (int turn = 0; turn < 3; ++turn) {
      geometry.rotateImageNinetyDegrees(clockwise);
      EXPECT_EQ(geometry.angle(), clockwise ? expected[turn] : -expected[turn]);
    }
    EXPECT_EQ(geometry.cropBoxFrame(), QRectF(14, 14, 400, 300));
    EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 0, 4000, 3000));
    EXPECT_DOUBLE_EQ(geometry.scrollView().zoomScale(), 0.1);
    EXPECT_FALSE(geometry.canBeReset());
  }
}

TEST(KZCropGeometry, TurningBackRestoresTheEditedBox) {
  KZCropGeometry geometry = openedCanvas();
  geometry.setAspectRatio(QSizeF(1, 1));
  geometry.finishEditing();
  const QRectF crop = geometry.imageCropFrame();
  geometry.rotateImageNinetyDegrees(true);
  // A clockwise turn maps the crop (500, 0, 3000, 3000) of the 4000 x 3000 picture to x = 3000 -
  // (0 + 3000) = 0 and y = 500 on the 3000 x 4000 picture.
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 500, 3000, 3000));
  geometry.rotateImageNinetyDegrees(false);
  EXPECT_EQ(geometry.angle(), 0);
  EXPECT_EQ(geometry.imageCropFrame(), crop);
}

TEST(KZCropGeometry, ACropOfATurnedPictureStaysInsideIt) {
  KZCropGeometry geometry = openedCanvas();
  geometry.setAspectRatio(QSizeF(16, 9));
  for (int turn = 0; turn < 8; ++turn) {
    // The direction changes on turns 0, 3 and 6, so the angle passes through every quarter from
    // both sides while the crop is checked against the turned picture's bounds.
    geometry.rotateImageNinetyDegrees(turn % 3 != 0);
    const QRectF crop = geometry.imageCropFrame();
    const QSizeF size = geometry.imageSize();
    EXPECT_GE(crop.x(), 0);
    EXPECT_GE(crop.y(), 0);
    EXPECT_LE(crop.right(), size.width());
    EXPECT_LE(crop.bottom(), size.height());
  }
}

TEST(KZCropGeometry, BoxIsSanitised) {
  KZCropGeometry geometry = openedCanvas();
  // A box with no width is ignored, leaving the full usable area; a box under 42 points is widened
  // to 42 and keeps its top-left corner.
  geometry.setCropBoxFrame(QRectF(100, 100, 0, 50));
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(14, 14, 400, 300));
  geometry.setCropBoxFrame(QRectF(100, 100, 10, 10));
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(100, 100, 42, 42));
  // Partly outside to the left: moved back, narrowed by the overshoot.
  geometry.setCropBoxFrame(QRectF(4, 50, 200, 100));
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(14, 50, 190, 100));
  // Past the right and bottom edges: cut at the usable area.
  geometry.setCropBoxFrame(QRectF(300, 200, 500, 500));
  // The usable area ends at 414 and 314, which leaves 114 points each way from (300, 200).
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(300, 200, 114, 114));
  // The insets follow the box.
  EXPECT_EQ(geometry.scrollView().contentInset(), QMarginsF(300, 200, 14, 14));
}

TEST(KZCropGeometry, EdgeHitTesting) {
  KZCropGeometry geometry = openedCanvas();
  geometry.setCropBoxFrame(QRectF(100, 80, 200, 150));
  // The box ends at x 300 and y 230. Points 10 outside a corner take that corner, and points 5
  // inside or outside an edge take the edge; 40 points away, in either direction, there is no hit.
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(90, 70)), KZCropEdge::topLeft);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(310, 70)), KZCropEdge::topRight);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(90, 240)), KZCropEdge::bottomLeft);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(310, 240)), KZCropEdge::bottomRight);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(200, 75)), KZCropEdge::top);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(200, 235)), KZCropEdge::bottom);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(95, 150)), KZCropEdge::left);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(305, 150)), KZCropEdge::right);
  EXPECT_EQ(geometry.cropEdgeForPoint(QPointF(200, 150)), KZCropEdge::none);
  EXPECT_TRUE(geometry.boxDragShouldBegin(QPointF(90, 70)));
  EXPECT_FALSE(geometry.boxDragShouldBegin(QPointF(140, 120)));  // 40 inside: pans the picture
  EXPECT_FALSE(geometry.boxDragShouldBegin(QPointF(60, 150)));   // 40 outside
}

// A drag from start by delta, and the box it must leave, with a name that labels the generated
// test.
struct DragCase {
  const char *name;
  QPointF start;
  QPointF delta;
  QRectF expected;
};

class KZCropGeometryFreeDrag : public testing::TestWithParam<DragCase> {};

TEST_P(KZCropGeometryFreeDrag, MovesTheGrabbedEdges) {
  const DragCase &c = GetParam();
  KZCropGeometry geometry = openedCanvas();
  geometry.setCropBoxFrame(QRectF(100, 80, 200, 150));
  geometry.beginBoxDrag(c.start);
  // The gesture passes through its start, its midpoint and its end, so the result is checked after
  // a drag of more than one step.
  geometry.updateCropBoxFrameWithGesturePoint(c.start);
  geometry.updateCropBoxFrameWithGesturePoint(c.start + c.delta / 2);
  geometry.updateCropBoxFrameWithGesturePoint(c.start + c.delta);
  EXPECT_EQ(geometry.cropBoxFrame(), c.expected);
}

// Example: TopLeft moves the top-left corner from (100, 80) to (110, 100), while the bottom-right
// stays at (300, 230), giving 190 x 130. LeftFarRight keeps the right edge at 300 and stops at 42
// wide, so x = 258; TopFarDown keeps the bottom at 230, so y = 188. Pointers outside are held at
// (14, 14) or (414, 314), giving 286 x 216 and 314 x 234. A drag that starts inside the box moves
// no edge.
INSTANTIATE_TEST_SUITE_P(
    Edges, KZCropGeometryFreeDrag,
    testing::Values(
        DragCase{"TopLeft", {100, 80}, {10, 20}, {110, 100, 190, 130}},
        DragCase{"Top", {200, 80}, {5, -30}, {100, 50, 200, 180}},
        DragCase{"TopRight", {300, 80}, {20, 10}, {100, 90, 220, 140}},
        DragCase{"Right", {300, 150}, {-50, 0}, {100, 80, 150, 150}},
        DragCase{"BottomRight", {300, 230}, {30, 40}, {100, 80, 230, 190}},
        DragCase{"BottomToMinimum", {200, 230}, {0, -200}, {100, 80, 200, 42}},
        DragCase{"BottomLeft", {100, 230}, {-50, 10}, {50, 80, 250, 160}},
        // The right edge stays where it was; the box stops at 42 points.
        DragCase{"LeftFarRight", {100, 150}, {1000, 0}, {258, 80, 42, 150}},
        DragCase{"TopFarDown", {200, 80}, {0, 1000}, {100, 188, 200, 42}},
        // The pointer is held at the usable area's corner.
        DragCase{"TopLeftOutside", {100, 80}, {-200, -200}, {14, 14, 286, 216}},
        DragCase{"BottomRightOutside", {300, 230}, {500, 500}, {100, 80, 314, 234}},
        DragCase{"Inside", {200, 150}, {30, 30}, {100, 80, 200, 150}}),
    [](const testing::TestParamInfo<DragCase> &info) { return std::string(info.param.name); });

class KZCropGeometryLockedDrag : public testing::TestWithParam<DragCase> {};

TEST_P(KZCropGeometryLockedDrag, KeepsTheRatio) {
  const DragCase &c = GetParam();
  KZCropGeometry geometry = openedCanvas();
  geometry.setCropBoxFrame(QRectF(50, 50, 300, 200));  // 3 : 2
  geometry.setAspectRatioLockEnabled(true);
  geometry.beginBoxDrag(c.start);
  // The pointer moves in quarter steps. At each step the box must keep 3:2 to within one point of
  // height, stay at least 42 high and stay inside the content bounds; cases with an empty expected
  // rect check only these rules.
  for (int step = 0; step <= 4; ++step) {
    geometry.updateCropBoxFrameWithGesturePoint(c.start + c.delta * step / 4);
    const QRectF box = geometry.cropBoxFrame();
    EXPECT_NEAR(box.width() / box.height(), 1.5, 1.5 / box.height()) << step;
    EXPECT_GE(box.height(), 42);
    EXPECT_TRUE(geometry.contentBounds().contains(box)) << step;
  }
  if (!c.expected.isNull()) {
    EXPECT_EQ(geometry.cropBoxFrame(), c.expected);
  }
}

// BottomRightToTheEdge stops at the right edge 414, so it is 364 wide and 364 / 1.5 = 242.7 is cut
// to 242 high. TopLeftToMinimum reaches the 42-point height at 63 wide and stays anchored at (350,
// 250), so it lands at (287, 208).
INSTANTIATE_TEST_SUITE_P(
    Edges, KZCropGeometryLockedDrag,
    testing::Values(
        // s = ((1 + 30/300) + (1 + 20/200)) / 2 = 1.1
        DragCase{"BottomRightGrows", {350, 250}, {30, 20}, {50, 50, 330, 220}},
        // Meets the right edge of the usable area: 364 wide, the ratio holds.
        DragCase{"BottomRightToTheEdge", {350, 250}, {200, 200}, {50, 50, 364, 242}},
        DragCase{"TopLeftCannotGrow", {50, 50}, {-20, -20}, {50, 50, 300, 200}},
        DragCase{"TopLeftToMinimum", {50, 50}, {1000, 1000}, {287, 208, 63, 42}},
        DragCase{"TopShrinks", {200, 50}, {0, 50}, {}},
        DragCase{"BottomGrows", {200, 250}, {0, 200}, {}},
        DragCase{"LeftShrinks", {50, 150}, {80, 0}, {}},
        DragCase{"RightGrows", {350, 150}, {300, 0}, {}},
        DragCase{"BottomLeftGrows", {50, 250}, {-60, 60}, {}},
        DragCase{"TopRightShrinks", {350, 50}, {-100, 100}, {}}),
    [](const testing::TestParamInfo<DragCase> &info) { return std::string(info.param.name); });

TEST(KZCropGeometry, PictureCannotBeMovedOffTheBox) {
  KZCropGeometry geometry = openedCanvas(QSizeF(1, 1));
  // The square crop is 3000 wide in a 4000-wide picture, so its x is held between 0 and 1000
  // however far the picture is scrolled.
  geometry.userScrollBy(QPointF(10000, 10000));
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(1000, 0, 3000, 3000));
  geometry.userScrollBy(QPointF(-10000, -10000));
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 0, 3000, 3000));
}

TEST(KZCropGeometry, ZoomingInCropsASmallerPart) {
  KZCropGeometry geometry = openedCanvas();
  geometry.userZoomAboutPoint(2, QPointF(214, 164));
  // Zoom 2 about the centre of the usable area gives a zoom of 0.2, so the 400 x 300 box shows
  // 2000 x 1500 picture units centred at (2000, 1500).
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(1000, 750, 2000, 1500));
  geometry.userZoomAboutPoint(1000, QPointF(214, 164));
  EXPECT_DOUBLE_EQ(geometry.scrollView().zoomScale(), KZCropGeometry::kMaximumZoom);
  geometry.userZoomAboutPoint(0.0001, QPointF(214, 164));
  // A zoom far below the smallest allowed one stops where the picture still fills the box, so the
  // whole picture is shown again.
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 0, 4000, 3000));
}

TEST(KZCropGeometry, ResizingTheCanvasKeepsTheCrop) {
  KZCropGeometry geometry = openedCanvas();
  geometry.setAspectRatio(QSizeF(1, 1));
  const QRectF crop = geometry.imageCropFrame();
  const QRectF kept = geometry.pictureCropRect();
  // The canvas grows to an 800 x 600 usable area, and the square, 600 points at most, is centred
  // at 14 + 100 = 114. The crop is carried over through pictureCropRect and may move by a few
  // units when the new layout rounds.
  geometry.setBoundsSize(QSizeF(828, 628));
  geometry.layoutForPictureCropRect(kept);
  geometry.moveCroppedContentToCenter();
  EXPECT_EQ(geometry.cropBoxFrame(), QRectF(114, 14, 600, 600));
  const QRectF after = geometry.imageCropFrame();
  EXPECT_NEAR(after.x(), crop.x(), 10);
  EXPECT_NEAR(after.width(), crop.width(), 10);
}

TEST(KZCropGeometry, AngleAndCropFrameGivenBeforeTheFirstLayoutAreApplied) {
  KZCropGeometry geometry(QSizeF(4000, 3000));
  geometry.setBoundsSize(QSizeF(428, 328));
  // Given before the first layout, the angle and crop frame are held, and angle() reads 0 until
  // didMoveToSuperview applies them.
  geometry.setAngle(-90);
  geometry.setImageCropFrame(QRectF(0, 500, 3000, 3000));
  EXPECT_EQ(geometry.angle(), 0);
  geometry.didMoveToSuperview();
  EXPECT_EQ(geometry.angle(), -90);
  EXPECT_EQ(geometry.imageSize(), QSizeF(3000, 4000));
  EXPECT_EQ(geometry.imageCropFrame(), QRectF(0, 500, 3000, 3000));
  // The 3000-unit square crop at zoom 0.1 makes a 300-point box.
  EXPECT_EQ(geometry.cropBoxFrame().size(), QSizeF(300, 300));
}

// Zoomed in as far as it goes, a turn that gives the box more room cannot zoom the picture with
// it: the box shows more around the same centre, and the picture still covers the box. Near the
// picture's corner the box shows more inwards.
TEST(KZCropGeometry, ATurnAtTheLargestZoomKeepsThePictureUnderTheBox) {
  const struct {
    const char *name;
    bool clockwise;
    QPointF zoomAbout;
    QRectF box;  // narrowed after zooming in, before the turn
    bool keepsCentre;
  } cases[] = {{"portrait box, clockwise", true, {214, 164}, {114, 14, 200, 300}, true},
               {"portrait box, counter-clockwise", false, {214, 164}, {114, 14, 200, 300}, true},
               {"small square box, clockwise", true, {214, 164}, {189, 139, 50, 50}, true},
               {"small box in the top-left corner, clockwise", true, {14, 14}, {14, 14, 50, 50}, false},
               {"small box in the bottom-right corner, counter-clockwise", false, {414, 314}, {364, 264, 50, 50}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KZCropGeometry geometry = openedCanvas();
    // At the largest zoom the box is then narrowed, and its centre in picture units is noted
    // before the turn.
    geometry.userZoomAboutPoint(1000, c.zoomAbout);
    ASSERT_DOUBLE_EQ(geometry.scrollView().zoomScale(), KZCropGeometry::kMaximumZoom);
    geometry.setCropBoxFrame(c.box);
    const QPointF centre = geometry.pictureCropRect().center();
    geometry.rotateImageNinetyDegrees(c.clockwise);
    ASSERT_DOUBLE_EQ(geometry.scrollView().zoomScale(), KZCropGeometry::kMaximumZoom);
    // The point that was in the box's centre, on the picture turned (3000 x 4000).
    const QPointF turned = c.clockwise ? QPointF(3000 - centre.y(), centre.x()) : QPointF(centre.y(), 4000 - centre.x());
    const QPointF now = geometry.pictureCropRect().center();
    // A box at the picture's corner cannot stay centred on the same point, so in those cases only
    // the cover checks below apply.
    if (c.keepsCentre) {
      EXPECT_NEAR(now.x(), turned.x(), 1) << "was at " << centre.x() << ", " << centre.y();
      EXPECT_NEAR(now.y(), turned.y(), 1) << "was at " << centre.x() << ", " << centre.y();
    }
    EXPECT_TRUE(geometry.imageViewFrame().contains(geometry.cropBoxFrame()));
    const QRectF crop = geometry.imageCropFrame();
    EXPECT_TRUE(crop.contains(turned)) << crop.x() << ", " << crop.y() << ", " << crop.width() << " x " << crop.height();
  }
}

// A ratio chosen for a box dragged down to its smallest gives a box of that ratio (which then
// grows to fill the area), not a box held at the 42-point minimum on both sides.
TEST(KZCropGeometry, ARatioChosenForTheSmallestBoxShapesIt) {
  const struct {
    QRectF box;
    QSizeF ratio;
  } cases[] = {{{100, 100, 42, 42}, {7, 5}},
               {{100, 100, 42, 42}, {16, 9}},
               {{100, 100, 42, 42}, {9, 16}},
               {{100, 100, 60, 42}, {2, 3}},
               {{100, 100, 42, 60}, {3, 2}}};
  // Each box starts at or near the 42-point minimum on at least one side; the chosen ratio must
  // then shape both the box and the crop to within 0.02.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio.width() << ":" << c.ratio.height() << " on " << c.box.width() << " x "
                                    << c.box.height());
    KZCropGeometry geometry = openedCanvas();
    geometry.setCropBoxFrame(c.box);
    geometry.setAspectRatio(c.ratio);
    geometry.setAspectRatioLockEnabled(true);
    const QRectF box = geometry.cropBoxFrame();
    EXPECT_NEAR(box.width() / box.height(), c.ratio.width() / c.ratio.height(), 0.02)
        << box.width() << " x " << box.height();
    EXPECT_TRUE(geometry.contentBounds().contains(box));
    EXPECT_TRUE(geometry.imageViewFrame().contains(box));
    const QRectF crop = geometry.imageCropFrame();
    EXPECT_NEAR(crop.width() / crop.height(), c.ratio.width() / c.ratio.height(), 0.02)
        << crop.width() << " x " << crop.height();
  }
}

// A turn, a window resized, and a turn back: the box takes the picture's shape again and the
// picture covers it, rather than the box of the other orientation coming back.
TEST(KZCropGeometry, TurningBackAfterAResizeFitsTheBoxToThePicture) {
  for (const bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    KZCropGeometry geometry = openedCanvas();
    geometry.rotateImageNinetyDegrees(clockwise);
    const QRectF kept = geometry.pictureCropRect();
    // The canvas grows to a 500 x 400 usable area between the two turns.
    geometry.setBoundsSize(QSizeF(528, 428));
    geometry.layoutForPictureCropRect(kept);
    geometry.moveCroppedContentToCenter();
    geometry.rotateImageNinetyDegrees(!clockwise);
    const QRectF box = geometry.cropBoxFrame();
    EXPECT_GT(box.width(), box.height()) << box.width() << " x " << box.height();
    EXPECT_TRUE(geometry.imageViewFrame().contains(box));
    const QRectF crop = geometry.imageCropFrame();
    // After the turn back the crop must again span nearly the whole 4000 x 3000 picture, within 20
    // units for rounding.
    EXPECT_NEAR(crop.width(), 4000, 20);
    EXPECT_NEAR(crop.height(), 3000, 20);
  }
}
