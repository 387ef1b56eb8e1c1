/*
 * Implements the offset and zoom arithmetic behind the rules in the header. Every offset change
 * goes through applyOffset, which drops a repeated value and otherwise fires didScroll. Size and
 * inset setters store the new value, then re-clamp the current offset. Zoom changes go through
 * zoomKeeping, so a zoom's offset change fires didScroll before didZoom.
 */
#include "platform/ui/scroll/ScrollZoomModel.h"

#include <algorithm>

namespace platform::ui {

void ScrollZoomModel::setBoundsSize(const QSizeF &size) {
  boundsSize_ = size;
  applyOffset(clampedOffset(contentOffset_));
}

void ScrollZoomModel::setContentSize(const QSizeF &size) {
  contentSize_ = size;
  applyOffset(clampedOffset(contentOffset_));
}

void ScrollZoomModel::setContentOffset(const QPointF &offset) { applyOffset(offset); }

void ScrollZoomModel::setContentInset(const QMarginsF &inset) {
  contentInset_ = inset;
  applyOffset(clampedOffset(contentOffset_));
}

QPointF ScrollZoomModel::minimumOffset() const {
  return QPointF(-contentInset_.left(), -contentInset_.top());
}

// Example: content width 300, inset 100 on each side, bounds 500 gives 300 + 100 - 500 = -100,
// which equals the minimum, so the offset is pinned at -100 and the content sits 100 points in
// from the left.
QPointF ScrollZoomModel::maximumOffset() const {
  const QPointF low = minimumOffset();
  return QPointF(
      std::max(low.x(), contentSize_.width() + contentInset_.right() - boundsSize_.width()),
      std::max(low.y(), contentSize_.height() + contentInset_.bottom() - boundsSize_.height()));
}

QPointF ScrollZoomModel::clampedOffset(const QPointF &offset) const {
  const QPointF low = minimumOffset();
  const QPointF high = maximumOffset();
  return QPointF(std::clamp(offset.x(), low.x(), high.x()), std::clamp(offset.y(), low.y(), high.y()));
}

void ScrollZoomModel::applyOffset(const QPointF &offset) {
  if (offset == contentOffset_) {
    return;
  }
  contentOffset_ = offset;
  if (didScroll) {
    didScroll();
  }
}

double ScrollZoomModel::clampedZoom(double scale) const {
  // If the maximum is below the minimum, the range collapses to the minimum alone; it also keeps
  // std::clamp's low bound from exceeding its high one.
  const double high = std::max(minimumZoomScale_, maximumZoomScale_);
  return std::clamp(scale, minimumZoomScale_, high);
}

void ScrollZoomModel::zoomKeeping(double scale, const QPointF &boundsPoint, bool clampOffset) {
  const double target = clampedZoom(scale);
  // A zero or negative target is never applied. An unchanged target only re-clamps the offset.
  if (target > 0 && target != zoomScale_) {
    // Read before zoomScale_ changes, since contentPointAt divides by the old zoom. Example: zoom
    // 1, offset (0,0), point (100,100), target 2 gives offset (100,100), and the content point
    // stays at (100,100) on screen.
    const QPointF contentPoint = contentPointAt(boundsPoint);
    zoomScale_ = target;
    contentSize_ = zoomingViewSize_ * target;
    applyOffset(contentPoint * target - boundsPoint);
    if (clampOffset) {
      applyOffset(clampedOffset(contentOffset_));
    }
    if (didZoom) {
      didZoom();
    }
    return;
  }
  if (clampOffset) {
    applyOffset(clampedOffset(contentOffset_));
  }
}

void ScrollZoomModel::setZoomScale(double scale) {
  zoomKeeping(scale, QPointF(boundsSize_.width() / 2, boundsSize_.height() / 2), true);
}

void ScrollZoomModel::zoomAboutPoint(double scale, const QPointF &boundsPoint) {
  zoomKeeping(scale, boundsPoint, true);
}

void ScrollZoomModel::zoomToRect(const QRectF &rect) {
  if (rect.width() <= 0 || rect.height() <= 0 || boundsSize_.isEmpty()) {
    return;
  }
  const double fit = std::min(boundsSize_.width() / rect.width(), boundsSize_.height() / rect.height());
  // The offset is left unclamped here because it is replaced right below. Example: bounds 400x300
  // and a 200x100 rect give fit 2; centre (150,100) then becomes offset (100,50).
  zoomKeeping(fit, QPointF(boundsSize_.width() / 2, boundsSize_.height() / 2), false);
  // Uses the zoom actually applied, which may differ from fit after clamping.
  const QPointF centre = rect.center() * zoomScale_;
  applyOffset(clampedOffset(centre - QPointF(boundsSize_.width() / 2, boundsSize_.height() / 2)));
}

QPointF ScrollZoomModel::scrollBy(const QPointF &delta) {
  const QPointF before = contentOffset_;
  applyOffset(clampedOffset(contentOffset_ + delta));
  // Zero when the offset was already at the edge in that direction.
  return contentOffset_ - before;
}

QRectF ScrollZoomModel::visibleRect() const {
  if (zoomScale_ <= 0) {
    return QRectF();
  }
  return QRectF(contentOffset_ / zoomScale_, boundsSize_ / zoomScale_);
}

QPointF ScrollZoomModel::contentPointAt(const QPointF &boundsPoint) const {
  if (zoomScale_ <= 0) {
    return QPointF();
  }
  return (boundsPoint + contentOffset_) / zoomScale_;
}

QPointF ScrollZoomModel::boundsPointOf(const QPointF &contentPoint) const {
  return contentPoint * zoomScale_ - contentOffset_;
}

}  // namespace platform::ui
