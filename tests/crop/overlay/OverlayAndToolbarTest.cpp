/*
 * Checks the crop overlay's geometry and the crop toolbar's layout, taps and icons. The overlay is
 * given a frame and an optional screen scale, and the tests then read back the rectangles it
 * computes for grid lines, border lines and corner handles, as well as the grid's alpha while it
 * fades. Each toolbar test sizes the bar inside a shown window and calls layoutSubviews before
 * reading child geometry. The toolbar is laid out as a column when it is tall and as a row when it
 * is wide.
 */
#include "crop/KZCropOverlayView.h"
#include "crop/KZCropToolbar.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

TEST(KZCropOverlayView, GridDividesTheBoxIntoThirdsWithOnePixelLines) {
  KZCropOverlayView overlay;
  // At a screen scale of 2, one device pixel is 0.5 units, which is why the grid lines below are
  // 0.5 thick.
  overlay.setScreenScale(2);
  overlay.setFrame(QRectF(10, 10, 300, 200));
  ASSERT_EQ(overlay.horizontalGridLines().size(), 2);
  // The grid positions are relative to the box and not to the frame origin at (10, 10): both lines
  // lie near a third and two thirds of the height of 200.
  EXPECT_NEAR(overlay.horizontalGridLines()[0].y(), 66.333, 1e-3);
  EXPECT_NEAR(overlay.horizontalGridLines()[1].y(), 133.167, 1e-3);
  EXPECT_EQ(overlay.horizontalGridLines()[0].height(), 0.5);
  EXPECT_EQ(overlay.horizontalGridLines()[0].width(), 300);
  EXPECT_NEAR(overlay.verticalGridLines()[0].x(), 99.667, 1e-3);
  EXPECT_NEAR(overlay.verticalGridLines()[1].x(), 199.833, 1e-3);

  // Hiding only the horizontal lines empties that list and leaves the two vertical lines in place.
  overlay.setDisplayHorizontalGridLines(false);
  EXPECT_TRUE(overlay.horizontalGridLines().isEmpty());
  EXPECT_EQ(overlay.verticalGridLines().size(), 2);
}

TEST(KZCropOverlayView, BorderAndHandlesStandOutsideTheBox) {
  KZCropOverlayView overlay;
  overlay.setFrame(QRectF(0, 0, 300, 200));
  // The four border lines are 1 unit thick and lie just outside the 300 x 200 box, with the top
  // and bottom lines running 302 long so that they cover the corners.
  const QVector<QRectF> border = {QRectF(0, -1, 302, 1), QRectF(300, 0, 1, 200), QRectF(-1, 200, 302, 1),
                                  QRectF(-1, 0, 1, 201)};
  EXPECT_EQ(overlay.outerLineViews(), border);
  // Each corner handle is a pair of 3-unit-thick bars, 20 long along the edge, placed outside the
  // box. The vertical bar at the top corners is 23 long so that it also covers the corner square.
  EXPECT_EQ(overlay.topLeftLineViews(), (QVector<QRectF>{QRectF(-3, -3, 3, 23), QRectF(0, -3, 20, 3)}));
  EXPECT_EQ(overlay.topRightLineViews(), (QVector<QRectF>{QRectF(300, -3, 3, 23), QRectF(280, -3, 20, 3)}));
  EXPECT_EQ(overlay.bottomRightLineViews(), (QVector<QRectF>{QRectF(300, 180, 3, 23), QRectF(280, 200, 20, 3)}));
  EXPECT_EQ(overlay.bottomLeftLineViews(), (QVector<QRectF>{QRectF(-3, 180, 3, 20), QRectF(-3, 200, 23, 3)}));
}

TEST(KZCropOverlayView, GridFadesOut) {
  KZCropOverlayView overlay;
  overlay.setFrame(QRectF(0, 0, 300, 200));
  EXPECT_EQ(overlay.gridAlpha(), 1.0);
  // The second argument animates the change, so right after the call the grid counts as hidden
  // while its alpha is still above zero.
  overlay.setGridHidden(true, true);
  EXPECT_TRUE(overlay.gridHidden());
  EXPECT_GT(overlay.gridAlpha(), 0.0);
  // The fade runs on real time, so the test polls until alpha reaches exactly 0, giving up at the
  // waitUntil limit of 30000.
  ASSERT_TRUE(testing_support::waitUntil([&] { return overlay.gridAlpha() == 0.0; }, 30000));
  // Showing the grid without animation puts alpha straight back to 1.
  overlay.setGridHidden(false);
  EXPECT_EQ(overlay.gridAlpha(), 1.0);
}

namespace {

// Collects the tool buttons in a fixed order: counter-clockwise, clockwise, horizontal flip,
// vertical flip, clamp. It skips null accessors (the clockwise button is null while hidden) and
// buttons not visible within the bar.
QList<QWidget *> visibleToolButtons(const KZCropToolbar &bar) {
  QList<QWidget *> buttons;
  for (QWidget *b : std::initializer_list<QWidget *>{bar.rotateCounterclockwiseButton(), bar.rotateClockwiseButton(),
                                                     bar.hFlipButton(), bar.vFlipButton(), bar.clampButton()}) {
    if (b && b->isVisibleTo(&bar)) buttons << b;
  }
  return buttons;
}

}  // namespace

TEST(KZCropToolbar, TallBarSpreadsTheButtonsBetweenDoneAndCancel) {
  QWidget window;
  KZCropToolbar bar(&window);
  bar.setRotateClockwiseButtonHidden(false);
  // A bar 44 wide and 600 tall takes the vertical layout: icon buttons for done and cancel at the
  // two ends, and no text buttons.
  bar.setGeometry(0, 0, 44, 600);
  window.show();
  bar.layoutSubviews();
  EXPECT_EQ(bar.doneIconButton()->geometry(), QRect(0, 0, 44, 44));
  // The cancel button sits at 600 - 44 = 556, which leaves 44 to 556 (512 tall) for the tool
  // buttons.
  EXPECT_EQ(bar.cancelIconButton()->geometry(), QRect(0, 556, 44, 44));
  EXPECT_FALSE(bar.doneTextButton()->isVisibleTo(&bar));

  // Container (0, 44, 44, 512), padding (512 - 5 x 44) / 6.
  QList<QWidget *> buttons = visibleToolButtons(bar);
  ASSERT_EQ(buttons.size(), 5);
  // Worked: (512 - 220) / 6 ≈ 48.67, so the first button is at about 92.67 and each following one
  // is 92.67 further down. The 0.5 tolerance allows for rounding to whole pixels.
  const double padding = (512 - 220) / 6.0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(buttons[i]->x(), 0);
    EXPECT_NEAR(buttons[i]->y(), 44 + padding + i * (44 + padding), 0.5) << i;
  }

  bar.setClampButtonHidden(true);
  buttons = visibleToolButtons(bar);
  ASSERT_EQ(buttons.size(), 4);
  // With the clamp button hidden, the four remaining buttons share the space again: (512 - 176) /
  // 5 = 67.2, so the first sits at about 111.2.
  EXPECT_NEAR(buttons[0]->y(), 44 + (512 - 176) / 5.0, 0.5);
}

TEST(KZCropToolbar, WideBarPutsDoneOnTheTrailingSide) {
  // The layout direction is inherited from the window, so running the test in both directions
  // checks that the bar mirrors itself.
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    QWidget window;
    window.setLayoutDirection(direction);
    KZCropToolbar bar(&window);
    bar.setGeometry(0, 0, 600, 44);
    window.show();
    bar.layoutSubviews();
    // reverseContentLayout is expected to follow the inherited direction.
    EXPECT_EQ(bar.reverseContentLayout(), direction == Qt::RightToLeft);
    EXPECT_FALSE(bar.doneIconButton()->isVisibleTo(&bar));
    const QRect done = bar.doneTextButton()->geometry();
    const QRect cancel = bar.cancelTextButton()->geometry();
    if (direction == Qt::LeftToRight) {
      // With left-to-right direction, cancel sits 10 in from the left and done ends 10 before the
      // right edge of 600; with right-to-left the two swap sides.
      EXPECT_EQ(cancel.x(), 10);
      EXPECT_EQ(done.x() + done.width(), 590);
    } else {
      EXPECT_EQ(done.x(), 10);
      EXPECT_EQ(cancel.x() + cancel.width(), 590);
    }
    for (QWidget *b : visibleToolButtons(bar)) {
      EXPECT_EQ(b->y(), 0);
      // Every visible tool button lies strictly after the left edge of the leading text button and
      // ends at or before the left edge of the trailing one.
      EXPECT_GT(b->x(), std::min(done.x(), cancel.x()));
      EXPECT_LT(b->x() + 44, std::max(done.x(), cancel.x()) + 1);
    }
  }
}

TEST(KZCropToolbar, TapsGoToTheirBlocks) {
  QWidget window;
  KZCropToolbar bar(&window);
  bar.setRotateClockwiseButtonHidden(false);
  bar.setGeometry(0, 0, 600, 44);
  window.show();
  QStringList taps;
  bar.rotateClockwiseButtonTapped = [&] { taps << "cw"; };
  bar.rotateCounterclockwiseButtonTapped = [&] { taps << "ccw"; };
  bar.vFlipTapped = [&] { taps << "v"; };
  bar.clampButtonTapped = [&] { taps << "clamp"; };
  // Horizontal flip has no block assigned, so clicking it must neither record anything nor fail.
  QTest::mouseClick(bar.hFlipButton(), Qt::LeftButton);  // no block: nothing happens
  QTest::mouseClick(bar.rotateClockwiseButton(), Qt::LeftButton);
  QTest::mouseClick(bar.rotateCounterclockwiseButton(), Qt::LeftButton);
  QTest::mouseClick(bar.vFlipButton(), Qt::LeftButton);
  QTest::mouseClick(bar.clampButton(), Qt::LeftButton);
  // The recorded list keeps the click order, showing that each button calls only its own block.
  EXPECT_EQ(taps, (QStringList{"cw", "ccw", "v", "clamp"}));

  bar.setRotateClockwiseButtonHidden(true);
  // Once hidden, the clockwise button is no longer returned, which leaves four visible tool
  // buttons.
  EXPECT_EQ(bar.rotateClockwiseButton(), nullptr);
  EXPECT_EQ(visibleToolButtons(bar).size(), 4);
}

TEST(KZCropToolbar, ClampButtonGlowsInTheDefaultTint) {
  KZCropToolbar bar;
  EXPECT_EQ(bar.clampButton()->tintColor(), QColor(Qt::white));
  bar.setClampButtonGlowing(true);
  // While glowing, the clamp button's tint is an invalid QColor, which the test name calls the
  // default tint. Turning the glow off restores white.
  EXPECT_FALSE(bar.clampButton()->tintColor().isValid());
  bar.setClampButtonGlowing(false);
  EXPECT_EQ(bar.clampButton()->tintColor(), QColor(Qt::white));
  // The reset button starts disabled and hidden.
  EXPECT_FALSE(bar.resetButtonEnabled());
  EXPECT_FALSE(bar.resetButton()->isVisibleTo(&bar));
}

TEST(KZCropToolbar, IconsHaveTheirSizesAndTheClockwiseOneMirrorsTheOther) {
  // The argument is the scale factor: rotateCCWImage(2) is 36 x 42 and clampImage(2) is 44 x 32.
  // The other icons are checked at scale 1.
  EXPECT_EQ(KZCropToolbar::rotateCCWImage(2).size(), QSize(36, 42));
  EXPECT_EQ(KZCropToolbar::clampImage(2).size(), QSize(44, 32));
  EXPECT_EQ(KZCropToolbar::doneImage(1).size(), QSize(17, 14));
  EXPECT_EQ(KZCropToolbar::cancelImage(1).size(), QSize(16, 16));
  EXPECT_EQ(KZCropToolbar::resetImage(1).size(), QSize(22, 18));
  const QImage ccw = KZCropToolbar::rotateCCWImage(2);
  // mirrored(true, false) flips horizontally, so the clockwise icon must be the exact left-right
  // mirror of the counter-clockwise one.
  EXPECT_EQ(KZCropToolbar::rotateCWImage(2), ccw.mirrored(true, false));
  // The filled square sits at the bottom left of the counter-clockwise icon.
  EXPECT_EQ(qAlpha(ccw.pixel(4, 40)), 255);
  EXPECT_EQ(qAlpha(ccw.pixel(34, 40)), 0);
}
