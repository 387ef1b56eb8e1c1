#include "platform/ui/scroll/ScrollZoomModel.h"

#include <gtest/gtest.h>

using platform::ui::ScrollZoomModel;

namespace {

void expectPoint(QPointF actual, double x, double y) {
  EXPECT_NEAR(actual.x(), x, 1e-9);
  EXPECT_NEAR(actual.y(), y, 1e-9);
}

// A 2000 x 1000 picture in a 500 x 500 view, unzoomed, offset at the origin.
ScrollZoomModel pictureModel() {
  ScrollZoomModel model;
  model.setBoundsSize(QSizeF(500, 500));
  model.setZoomingViewSize(QSizeF(2000, 1000));
  model.setContentSize(QSizeF(2000, 1000));
  model.setMinimumZoomScale(0.25);
  model.setMaximumZoomScale(4);
  return model;
}

}  // namespace

TEST(ScrollZoomModel, OffsetRangeFollowsContentInsetAndBounds) {
  ScrollZoomModel model = pictureModel();
  model.setContentInset(QMarginsF(10, 20, 30, 40));  // left, top, right, bottom
  expectPoint(model.minimumOffset(), -10, -20);
  expectPoint(model.maximumOffset(), 2000 + 30 - 500, 1000 + 40 - 500);
  // Content smaller than the view: the range collapses onto the leading inset.
  model.setContentSize(QSizeF(100, 100));
  expectPoint(model.maximumOffset(), -10, -20);
  expectPoint(model.clampedOffset(QPointF(300, -300)), -10, -20);
}

TEST(ScrollZoomModel, ProgrammaticOffsetIsExactButGeometryChangesClampIt) {
  ScrollZoomModel model = pictureModel();
  model.setContentOffset(QPointF(-50, 9000));
  expectPoint(model.contentOffset(), -50, 9000);  // placed as asked

  model.setContentInset(QMarginsF(60, 0, 0, 0));  // now -50 is valid, 9000 is not
  expectPoint(model.contentOffset(), -50, 500);

  model.setContentOffset(QPointF(1400, 400));
  model.setBoundsSize(QSizeF(800, 800));  // a larger view shows more, so less room to scroll
  expectPoint(model.contentOffset(), 1200, 200);

  model.setContentSize(QSizeF(900, 900));
  expectPoint(model.contentOffset(), 100, 100);
}

TEST(ScrollZoomModel, ZoomLimitsApplyOnlyWhenTheZoomIsSet) {
  ScrollZoomModel model = pictureModel();
  model.setMinimumZoomScale(2);
  EXPECT_DOUBLE_EQ(model.zoomScale(), 1.0);  // a new minimum alone changes nothing
  model.setZoomScale(model.zoomScale());     // setting the zoom again applies it
  EXPECT_DOUBLE_EQ(model.zoomScale(), 2.0);
  EXPECT_EQ(model.contentSize(), QSizeF(4000, 2000));

  model.setMaximumZoomScale(3);
  model.setZoomScale(10);
  EXPECT_DOUBLE_EQ(model.zoomScale(), 3.0);
  model.setZoomScale(0.1);
  EXPECT_DOUBLE_EQ(model.zoomScale(), 2.0);

  // A maximum below the minimum never pulls the zoom under the minimum.
  model.setMaximumZoomScale(1);
  model.setZoomScale(1.5);
  EXPECT_DOUBLE_EQ(model.zoomScale(), 2.0);
}

TEST(ScrollZoomModel, ZoomKeepsTheCentreOfTheVisibleArea) {
  ScrollZoomModel model = pictureModel();
  model.setContentOffset(QPointF(500, 200));  // centre of the view shows content (750, 450)
  model.setZoomScale(2);
  EXPECT_EQ(model.contentSize(), QSizeF(4000, 2000));
  expectPoint(model.contentPointAt(QPointF(250, 250)), 750, 450);
  expectPoint(model.contentOffset(), 1250, 650);

  // Zooming out far enough to pass the content's edge clamps the offset into range.
  model.setZoomScale(0.25);
  EXPECT_EQ(model.contentSize(), QSizeF(500, 250));
  expectPoint(model.contentOffset(), 0, 0);
}

TEST(ScrollZoomModel, ZoomAboutAPointKeepsThatPointStill) {
  ScrollZoomModel model = pictureModel();
  model.setContentOffset(QPointF(100, 100));
  const QPointF under = model.contentPointAt(QPointF(400, 100));
  model.zoomAboutPoint(1.5, QPointF(400, 100));
  expectPoint(model.boundsPointOf(under), 400, 100);
  EXPECT_DOUBLE_EQ(model.zoomScale(), 1.5);
}

TEST(ScrollZoomModel, ZoomToRectFitsAndCentresTheRect) {
  ScrollZoomModel model = pictureModel();
  model.zoomToRect(QRectF(1000, 400, 250, 100));  // fits at 2 (width limits)
  EXPECT_DOUBLE_EQ(model.zoomScale(), 2.0);
  expectPoint(model.visibleRect().center(), 1125, 450);

  // A rect too small for the maximum zoom is shown at the maximum, still centred.
  model.zoomToRect(QRectF(100, 100, 10, 10));
  EXPECT_DOUBLE_EQ(model.zoomScale(), 4.0);
  expectPoint(model.visibleRect().center(), 105, 105);

  // Near the edge the offset range wins over centring.
  model.zoomToRect(QRectF(0, 0, 10, 10));
  expectPoint(model.contentOffset(), 0, 0);
}

TEST(ScrollZoomModel, UserScrollingStopsAtTheEdges) {
  ScrollZoomModel model = pictureModel();
  expectPoint(model.scrollBy(QPointF(100, 50)), 100, 50);
  expectPoint(model.scrollBy(QPointF(-500, 10000)), -100, 450);
  expectPoint(model.contentOffset(), 0, 500);
}

TEST(ScrollZoomModel, ReportsScrollAndZoomOnlyOnChange) {
  ScrollZoomModel model = pictureModel();
  int scrolls = 0;
  int zooms = 0;
  model.didScroll = [&] { ++scrolls; };
  model.didZoom = [&] { ++zooms; };
  model.setContentOffset(QPointF(0, 0));
  model.setZoomScale(1);
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(zooms, 0);
  model.setContentOffset(QPointF(10, 0));
  model.setZoomScale(2);
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(zooms, 1);
}

// The centred photo view: fit the content, then centre it with insets.
TEST(ScrollZoomModel, AspectFitAndCentringByInsets) {
  ScrollZoomModel model = pictureModel();
  model.setMaximumZoomScale(1);
  model.setMinimumZoomScale(1);
  model.setZoomScale(1);
  const double s = 0.25;
  model.setMaximumZoomScale(5 * s);
  model.setMinimumZoomScale(s);
  model.setZoomScale(s);
  EXPECT_EQ(model.contentSize(), QSizeF(500, 250));
  const double v = (500 - 250) / 2.0;
  model.setContentInset(QMarginsF(0, v, 0, v));
  expectPoint(model.contentOffset(), 0, -125);
  EXPECT_EQ(model.contentFrame(), QRectF(0, 125, 500, 250));
}
