#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

namespace platform::ui {

// The geometry of a scrolling, zooming area without any widget: what a scroll view shows of its
// content, where, and at what magnification. Widgets (the centred photo view, the crop canvas)
// keep one of these, feed it sizes and user input, and place their content view at
// contentFrame(). All values are in points; the bounds origin is the top-left of the widget.
//
// Terms:
// - bounds size: the size of the visible area (the widget).
// - zooming view size: the unzoomed size of the content view that zooming scales.
// - content size: the scrollable size. Every change of the zoom sets it to
//   zooming view size x zoom scale; it may also be set directly.
// - content offset: the point of the content shown at the bounds' top-left corner. The content
//   appears at (-offset.x, -offset.y) in the widget.
// - content inset: extra scrollable margin around the content. The offset may run from
//   -inset.left to content width + inset.right - bounds width (and likewise vertically); when
//   the content with its insets is smaller than the bounds, the range shrinks to -inset.left.
//
// Rules (this scroll view never bounces past its range once it is at rest):
// 1. Setting the content offset stores it exactly, without clamping. Programmatic placement is
//    trusted: a caller may place the content first and change the inset that makes the place
//    valid right after (the crop canvas does).
// 2. Setting the content inset, the content size or the bounds size clamps the current offset
//    into the new range. So content centred by insets is really shown centred, and a shrinking
//    area never shows a place outside its content.
// 3. Setting the minimum or maximum zoom stores the limit only; the current zoom is not
//    touched. The limits apply on the next zoom change; setting the zoom to its current value
//    re-applies them.
// 4. Setting the zoom clamps it into [minimum, maximum] (the maximum never below the minimum).
//    When the clamped value differs from the current one, the content size becomes
//    zooming view size x zoom and the content point at the centre of the visible area (the
//    centre of the bounds) stays where it was on screen. In every case the offset is then
//    clamped into range. A zoom of 0 or less is never applied.
// 5. Zooming about a point keeps the content point under that point (in bounds coordinates)
//    fixed on screen, then clamps the offset.
// 6. Zooming to a rectangle of the zooming view picks the largest zoom at which the rectangle
//    fits the bounds, limited by the zoom range, and centres the rectangle in the bounds as far
//    as the offset range allows.
// 7. User scrolling (scrollBy) moves the offset and clamps it into range.
// didScroll runs after any change of the offset, didZoom after any change of the zoom.
class ScrollZoomModel {
 public:
  QSizeF boundsSize() const { return boundsSize_; }
  void setBoundsSize(const QSizeF &size);

  QSizeF zoomingViewSize() const { return zoomingViewSize_; }
  // Changes the unzoomed size of the content view; the zoom and the content size stay.
  void setZoomingViewSize(const QSizeF &size) { zoomingViewSize_ = size; }

  QSizeF contentSize() const { return contentSize_; }
  void setContentSize(const QSizeF &size);

  QPointF contentOffset() const { return contentOffset_; }
  void setContentOffset(const QPointF &offset);

  QMarginsF contentInset() const { return contentInset_; }
  void setContentInset(const QMarginsF &inset);

  double zoomScale() const { return zoomScale_; }
  void setZoomScale(double scale);
  double minimumZoomScale() const { return minimumZoomScale_; }
  void setMinimumZoomScale(double scale) { minimumZoomScale_ = scale; }
  double maximumZoomScale() const { return maximumZoomScale_; }
  void setMaximumZoomScale(double scale) { maximumZoomScale_ = scale; }

  // Zooms to scale (clamped) keeping the content under boundsPoint where it is.
  void zoomAboutPoint(double scale, const QPointF &boundsPoint);
  // Shows rect (in unzoomed content-view coordinates) as large as fits, centred.
  void zoomToRect(const QRectF &rect);
  // Moves the content by the user: the offset changes by delta and is clamped. Returns the
  // change that was actually applied.
  QPointF scrollBy(const QPointF &delta);

  // The smallest and largest offsets allowed at rest.
  QPointF minimumOffset() const;
  QPointF maximumOffset() const;
  QPointF clampedOffset(const QPointF &offset) const;

  // Where the zoomed content lies in bounds coordinates: (-offset, content size).
  QRectF contentFrame() const { return QRectF(-contentOffset_, contentSize_); }
  // The visible part of the content, in unzoomed content-view coordinates.
  QRectF visibleRect() const;
  // A point of the widget in unzoomed content-view coordinates, and back.
  QPointF contentPointAt(const QPointF &boundsPoint) const;
  QPointF boundsPointOf(const QPointF &contentPoint) const;

  std::function<void()> didScroll;
  std::function<void()> didZoom;

 private:
  void applyOffset(const QPointF &offset);
  double clampedZoom(double scale) const;
  void zoomKeeping(double scale, const QPointF &boundsPoint, bool clampOffset);

  QSizeF boundsSize_;
  QSizeF zoomingViewSize_;
  QSizeF contentSize_;
  QPointF contentOffset_;
  QMarginsF contentInset_;
  double zoomScale_ = 1.0;
  double minimumZoomScale_ = 1.0;
  double maximumZoomScale_ = 1.0;
};

}  // namespace platform::ui
