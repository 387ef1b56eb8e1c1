#include "crop/KZCropGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

double floorF(double v) { return static_cast<double>(std::floor(static_cast<float>(v))); }
double ceilF(double v) { return static_cast<double>(std::ceil(static_cast<float>(v))); }

QPointF centerOf(const QRectF &r) { return QPointF(r.x() + r.width() * 0.5, r.y() + r.height() * 0.5); }

}  // namespace

KZCropGeometry::KZCropGeometry(const QSizeF &imageSize, KZCroppingStyle style)
    : style_(style), imageSize_(imageSize) {
  const bool circular = style == KZCroppingStyle::circular;
  cropBoxResizeEnabled_ = !circular;
  aspectRatio_ = circular ? QSizeF(1, 1) : QSizeF(0, 0);
  resetAspectRatioEnabled_ = !circular;
  scroll_.setZoomingViewSize(imageSize);
  scroll_.setContentSize(imageSize);
}

void KZCropGeometry::didMoveToSuperview() {
  hasSuperview_ = true;
  layoutInitialImage();
  if (restoreAngle_ != 0) {
    const int value = restoreAngle_;
    restoreAngle_ = 0;
    setAngle(value);
  }
  if (!restoreImageCropFrame_.isEmpty()) {
    const QRectF frame = restoreImageCropFrame_;
    restoreImageCropFrame_ = QRectF();
    setImageCropFrame(frame);
  }
  checkForCanReset();
}

QSizeF KZCropGeometry::imageSize() const {
  return isSideways() ? imageSize_.transposed() : imageSize_;
}

QRectF KZCropGeometry::contentBounds() const {
  const QMarginsF &in = cropRegionInsets_;
  const QSizeF size = scroll_.boundsSize();
  return QRectF(in.left() + kContentMargin, in.top() + kContentMargin,
                size.width() - (in.left() + 2 * kContentMargin + in.right()),
                size.height() - (in.top() + 2 * kContentMargin + in.bottom()));
}

bool KZCropGeometry::hasAspectRatio() const {
  return aspectRatio_.width() > kEpsilon && aspectRatio_.height() > kEpsilon;
}

// Every change of the box goes through here: it stays inside the usable area, never gets
// smaller than 42 points a side, and the scroll insets follow it so that the picture can be
// moved exactly until its edges meet the box.
void KZCropGeometry::setCropBoxFrame(const QRectF &frame) {
  if (frame == cropBoxFrame_ || frame.width() < kEpsilon || frame.height() < kEpsilon) {
    return;
  }
  const QRectF c = contentBounds();
  double x = frame.x();
  double y = frame.y();
  double width = frame.width();
  double height = frame.height();

  const double xMin = ceilF(c.x());
  const double dx = x - xMin;
  x = floorF(std::max(x, xMin));
  if (dx < -kEpsilon) {
    width += dx;
  }
  const double yMin = ceilF(c.y());
  const double dy = y - yMin;
  y = floorF(std::max(y, yMin));
  if (dy < -kEpsilon) {
    height += dy;
  }
  width = floorF(std::min(width, c.x() + c.width() - x));
  height = floorF(std::min(height, c.y() + c.height() - y));
  width = std::max(width, kMinimumBoxSide);
  height = std::max(height, kMinimumBoxSide);
  cropBoxFrame_ = QRectF(x, y, width, height);

  const QSizeF bounds = scroll_.boundsSize();
  scroll_.setContentInset(QMarginsF(cropBoxFrame_.left(), cropBoxFrame_.top(),
                                    bounds.width() - (cropBoxFrame_.x() + cropBoxFrame_.width()),
                                    bounds.height() - (cropBoxFrame_.y() + cropBoxFrame_.height())));
  const QSizeF zooming = scroll_.zoomingViewSize();
  if (zooming.width() > 0 && zooming.height() > 0) {
    scroll_.setMinimumZoomScale(minimumZoomFor(cropBoxFrame_.size(), zooming, c));
  }
  // Whole points; a strip less than a point across keeps one, or it would vanish.
  const QSizeF content = scroll_.contentSize();
  auto whole = [](double side) { return side > 0 ? std::max(1.0, floorF(side)) : side; };
  scroll_.setContentSize(QSizeF(whole(content.width()), whole(content.height())));
  scroll_.setZoomScale(scroll_.zoomScale());
}

// The smallest zoom lets the picture cover the box, so that the box never frames empty canvas.
// A picture thinner than the box's 42 points when fitted to the usable area (a strip thousands of
// pixels long) is the exception: where the box is at its 42-point minimum across such a side, it
// is not magnified to fill it, as that would show only a sliver of its length. It lies whole
// inside the box instead, as it does when the editor opens.
double KZCropGeometry::minimumZoomFor(const QSizeF &box, const QSizeF &zooming, const QRectF &c) {
  const double fit = std::min(c.width() / zooming.width(), c.height() / zooming.height());
  const bool thinAcross = box.width() <= kMinimumBoxSide && zooming.width() * fit < kMinimumBoxSide;
  const bool thinDown = box.height() <= kMinimumBoxSide && zooming.height() * fit < kMinimumBoxSide;
  if (thinAcross && thinDown) return fit;
  if (thinAcross) return box.height() / zooming.height();
  if (thinDown) return box.width() / zooming.width();
  return std::max(box.width() / zooming.width(), box.height() / zooming.height());
}

QRectF KZCropGeometry::imageCropFrameFor(const QRectF &framed) const {
  const QSizeF size = imageSize();
  QRectF exact = framed;
  // The box stands on whole points, the picture's edges need not: after a turn or a resize the
  // box meant to reach the picture's edge may stop up to a point short of it, which is many
  // pixels of a large photo. An edge of the box within a point of the picture's edge stands on
  // it, as it does on screen.
  const QSizeF content = scroll_.contentSize();
  if (content.width() > 0 && content.height() > 0) {
    const double pointX = size.width() / content.width() * (1 + 1e-6);
    const double pointY = size.height() / content.height() * (1 + 1e-6);
    if (exact.left() > 0 && exact.left() <= pointX) exact.setLeft(0);
    if (exact.top() > 0 && exact.top() <= pointY) exact.setTop(0);
    if (exact.right() < size.width() && exact.right() >= size.width() - pointX) exact.setRight(size.width());
    if (exact.bottom() < size.height() && exact.bottom() >= size.height() - pointY) exact.setBottom(size.height());
  }
  double x = std::max(0.0, floorF(exact.x()));
  double y = std::max(0.0, floorF(exact.y()));
  double width = std::min(size.width(), ceilF(exact.width()));
  double height = std::min(size.height(), ceilF(exact.height()));
  // The rectangle never runs past the picture: a box resting against the far edge after
  // rounding would otherwise ask for pixels that do not exist.
  x = std::min(x, std::max(0.0, size.width() - 1));
  y = std::min(y, std::max(0.0, size.height() - 1));
  width = std::min(width, size.width() - x);
  height = std::min(height, size.height() - y);
  if (boxHasTheRatio()) {
    return withLockedRatio(QRectF(x, y, width, height), size);
  }
  return QRectF(x, y, width, height);
}

// Whether the crop is to have the chosen ratio exactly: while the ratio is locked and the box
// shows it (or its inverse after a quarter turn) as far as its whole points allow, or while the box
// has it exactly. Not so where the box stands past the picture (in a window too small for its
// 42 points), as it then frames the picture whole, or where the 42-point minimum or a free drag
// has taken the box off the ratio: the crop is then what the box frames.
bool KZCropGeometry::boxHasTheRatio() const {
  if (!hasAspectRatio() || cropBoxFrame_.isEmpty()) return false;
  const QSizeF size = imageSize();
  const QSizeF content = scroll_.contentSize();
  if (content.width() <= 0 || content.height() <= 0) return false;
  const QRectF framed = pictureCropRect();
  const double pointX = size.width() / content.width();
  const double pointY = size.height() / content.height();
  if (framed.left() < -pointX || framed.top() < -pointY || framed.right() > size.width() + pointX ||
      framed.bottom() > size.height() + pointY) {
    return false;
  }
  const double r = aspectRatio_.width() / aspectRatio_.height();
  const double w = cropBoxFrame_.width();
  const double h = cropBoxFrame_.height();
  // A locked box is rounded to whole points again at each turn: two points of slack.
  const double tolerance = aspectRatioLockEnabled_ ? 2.0 : 1e-6 * std::max(w, h);
  const auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };
  return near(w, h * r) || near(h, w / r) || near(w, h / r) || near(h, w * r);
}

// The box on screen has the ratio, but its sides are whole points, each worth several pixels
// of a large picture: taken to pixels separately they can miss the ratio by a few pixels. One
// side is kept (the one that spans the picture, else the longer, whose rounding matters least)
// and the other follows from the ratio, around the same centre and within the picture.
QRectF KZCropGeometry::withLockedRatio(const QRectF &rect, const QSizeF &size) const {
  double r = aspectRatio_.width() / aspectRatio_.height();
  // After a quarter turn the box keeps the turned proportions.
  if ((r > 1) != (cropBoxFrame_.width() > cropBoxFrame_.height()) && std::abs(r - 1) > kEpsilon) {
    r = 1 / r;
  }
  const bool spansWidth = rect.width() >= size.width();
  const bool spansHeight = rect.height() >= size.height();
  bool keepWidth = spansWidth != spansHeight ? spansWidth : rect.width() >= rect.height();
  double width = rect.width();
  double height = rect.height();
  if (keepWidth && std::round(width / r) > size.height()) keepWidth = false;
  if (!keepWidth && std::round(height * r) > size.width()) keepWidth = true;
  if (keepWidth) {
    height = std::min(size.height(), std::max(1.0, std::round(width / r)));
  } else {
    width = std::min(size.width(), std::max(1.0, std::round(height * r)));
  }
  const double x = std::clamp(std::round(rect.center().x() - width * 0.5), 0.0, size.width() - width);
  const double y = std::clamp(std::round(rect.center().y() - height * 0.5), 0.0, size.height() - height);
  return QRectF(x, y, width, height);
}

QRectF KZCropGeometry::pictureCropRect() const {
  const QSizeF size = imageSize();
  const QSizeF content = scroll_.contentSize();
  if (content.width() <= 0 || content.height() <= 0) {
    return QRectF(QPointF(0, 0), size);
  }
  const double sx = size.width() / content.width();
  const double sy = size.height() / content.height();
  const QPointF offset = scroll_.contentOffset();
  const QMarginsF inset = scroll_.contentInset();
  return QRectF((offset.x() + inset.left()) * sx, (offset.y() + inset.top()) * sy, cropBoxFrame_.width() * sx,
                cropBoxFrame_.height() * sy);
}

void KZCropGeometry::layoutForPictureCropRect(const QRectF &rect) {
  const QRectF c = contentBounds();
  const QSizeF size = imageSize();
  const QSizeF zooming = scroll_.zoomingViewSize();
  if (rect.width() <= 0 || rect.height() <= 0 || c.width() <= 0 || c.height() <= 0 || size.isEmpty() ||
      zooming.isEmpty()) {
    return;
  }
  // Points per pixel of the picture at which the rectangle fills the usable area.
  double k = std::min(c.width() / rect.width(), c.height() / rect.height());
  const double pointsPerZoom = zooming.width() / size.width();
  double zoom = k * pointsPerZoom;
  if (zoom > kMaximumZoom) {
    zoom = kMaximumZoom;
    k = zoom / pointsPerZoom;
  }
  // The side that fills the area gets exactly its length; the other is rounded down as the box
  // always is, with a hair of tolerance so that 225.0 computed as 224.99999 stays 225.
  auto side = [](double length, double room) {
    if (std::abs(length - room) <= 1e-6 * room) return room;
    return floorF(length + 1e-3);
  };
  const double width = std::min(c.width(), side(rect.width() * k, c.width()));
  const double height = std::min(c.height(), side(rect.height() * k, c.height()));
  scroll_.setMinimumZoomScale(std::min(scroll_.minimumZoomScale(), zoom));
  scroll_.setZoomScale(zoom);
  // The same placement as moveCroppedContentToCenter gives, so that it finds nothing to change.
  setCropBoxFrame(QRectF(c.x() + ceilF((c.width() - width) * 0.5), c.y() + ceilF((c.height() - height) * 0.5),
                         width, height));
  scroll_.setZoomScale(zoom);
  const QSizeF content = scroll_.contentSize();
  const QMarginsF inset = scroll_.contentInset();
  scroll_.setContentOffset(QPointF(rect.x() * content.width() / size.width() - inset.left(),
                                   rect.y() * content.height() / size.height() - inset.top()));
  // The box a turn back restores is this one, of the present orientation: a later turn must not
  // take it for the box of the orientation last edited.
  captureStateForImageRotation();
  cropBoxLastEditedAngle_ = angle_;
}

void KZCropGeometry::setImageCropFrame(const QRectF &frame) {
  if (!hasSuperview_) {
    restoreImageCropFrame_ = frame;
    return;
  }
  if (frame.width() <= 0 || frame.height() <= 0) {
    return;
  }
  const QRectF c = contentBounds();
  const double m = scroll_.minimumZoomScale();
  const double k = std::min(c.width() / (m * frame.width()), c.height() / (m * frame.height()));
  const double zoom = m * k;
  scroll_.setZoomScale(zoom);
  const QSizeF box = frame.size() * zoom;
  const QSizeF bounds = scroll_.boundsSize();
  setCropBoxFrame(QRectF((bounds.width() - box.width()) * 0.5, (bounds.height() - box.height()) * 0.5,
                         box.width(), box.height()));
  const QMarginsF inset = scroll_.contentInset();
  scroll_.setContentOffset(frame.topLeft() * zoom - QPointF(inset.left(), inset.top()));
}

void KZCropGeometry::setAngle(int value) {
  if (value % 90 != 0) {
    value = 0;
  }
  if (!hasSuperview_) {
    restoreAngle_ = value;
    return;
  }
  // Four counter-clockwise turns always come back to 0, so this ends.
  for (int i = 0; i < 4 && std::abs(angle_) != std::abs(value); ++i) {
    rotateImageNinetyDegrees(false);
  }
}

void KZCropGeometry::layoutInitialImage() {
  const QSizeF size = imageSize();
  scroll_.setZoomingViewSize(size);
  scroll_.setContentSize(size);
  const QRectF bounds = contentBounds();
  if (size.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0) {
    return;
  }

  const double fitScale = std::min(bounds.width() / size.width(), bounds.height() / size.height());
  QSizeF boxSize(0, 0);
  double scale = fitScale;
  if (hasAspectRatio()) {
    const double r = aspectRatio_.width() / aspectRatio_.height();
    const QSizeF full(bounds.height() * r, bounds.height());
    const double k = std::min(bounds.width() / full.width(), bounds.height() / full.height());
    boxSize = full * k;
    scale = std::max(boxSize.width() / size.width(), boxSize.height() / size.height());
  }
  // A very thin picture (a strip thousands of pixels long and a few high) is less than a point
  // across when fitted: its box still needs a side to start from, or there is no box to turn.
  const QSizeF scaled(std::max(1.0, floorF(size.width() * scale)), std::max(1.0, floorF(size.height() * scale)));

  scroll_.setMinimumZoomScale(scale);
  scroll_.setMaximumZoomScale(kMaximumZoom);

  const QSizeF box = hasAspectRatio() ? boxSize : scaled;
  setCropBoxFrame(QRectF(bounds.x() + floorF((bounds.width() - box.width()) * 0.5),
                         bounds.y() + floorF((bounds.height() - box.height()) * 0.5), box.width(),
                         box.height()));

  scroll_.setZoomScale(scroll_.minimumZoomScale());
  scroll_.setContentSize(scaled);

  if (cropBoxFrame_.width() < scaled.width() - kEpsilon || cropBoxFrame_.height() < scaled.height() - kEpsilon) {
    const QSizeF canvas = scroll_.boundsSize();
    scroll_.setContentOffset(QPointF(-floorF((canvas.width() - scaled.width()) * 0.5),
                                     -floorF((canvas.height() - scaled.height()) * 0.5)));
  }

  cropBoxLastEditedAngle_ = 0;
  captureStateForImageRotation();

  originalCropBoxSize_ = resetAspectRatioEnabled_
                             ? QSizeF(floorF(size.width() * fitScale), floorF(size.height() * fitScale))
                             : boxSize;
  originalContentOffset_ = scroll_.contentOffset();
  checkForCanReset();
}

// Enlarges the box to the largest size that fits the usable area, centres it, and zooms the
// picture by the same factor so that the box frames the same part of it. Near the largest zoom
// the picture cannot grow that much: the box then grows only as far as the picture does.
void KZCropGeometry::moveCroppedContentToCenter() {
  if (internalLayoutDisabled_ || cropBoxFrame_.width() < kEpsilon || cropBoxFrame_.height() < kEpsilon) {
    return;
  }
  const QRectF c = contentBounds();
  const QRectF box = cropBoxFrame_;
  const double scale = std::min(c.width() / box.width(), c.height() / box.height());
  const QPointF focus = centerOf(box);
  const QPointF offsetNow = scroll_.contentOffset();
  const double zoomBefore = scroll_.zoomScale();

  if (scale < 1 - kEpsilon || scale > 1 + kEpsilon) {
    scroll_.setZoomScale(scroll_.zoomScale() * scale);
    scroll_.setZoomScale(std::min(scroll_.maximumZoomScale(), scroll_.zoomScale()));
  }
  // How much the picture really grew: less than the box would at the largest zoom.
  double grown = zoomBefore > 0 ? scroll_.zoomScale() / zoomBefore : scale;
  if (grown > scale || std::abs(grown - scale) <= kEpsilon * std::max(1.0, scale)) grown = scale;

  QRectF next;
  next.setWidth(ceilF(box.width() * grown));
  next.setHeight(ceilF(box.height() * grown));
  next.moveTopLeft(c.topLeft() + QPointF(ceilF((c.width() - next.width()) * 0.5),
                                         ceilF((c.height() - next.height()) * 0.5)));

  // The point under the old box's centre goes under the new box's centre. (The usable area's
  // centre would be off by the half point that rounding the box up can leave, and the picture
  // would creep by that half point on every layout pass.) The picture moves with the box at any
  // zoom, or the box would frame another part of it.
  const QPointF target((focus.x() + offsetNow.x()) * grown, (focus.y() + offsetNow.y()) * grown);
  QPointF offset = target - centerOf(next);
  offset.setX(std::max(-next.x(), offset.x()));
  offset.setY(std::max(-next.y(), offset.y()));
  const QSizeF content = scroll_.contentSize();
  offset.setX(std::min(content.width() - (next.x() + next.width()), offset.x()));
  offset.setY(std::min(content.height() - (next.y() + next.height()), offset.y()));
  scroll_.setContentOffset(offset);
  setCropBoxFrame(next);
}

KZCropEdge KZCropGeometry::cropEdgeForPoint(const QPointF &point) const {
  const QRectF r = cropBoxFrame_.adjusted(-32, -32, 32, 32);
  const double side = 64;
  if (QRectF(r.x(), r.y(), side, side).contains(point)) {
    return KZCropEdge::topLeft;
  }
  if (QRectF(r.right() - side, r.y(), side, side).contains(point)) {
    return KZCropEdge::topRight;
  }
  if (QRectF(r.x(), r.bottom() - side, side, side).contains(point)) {
    return KZCropEdge::bottomLeft;
  }
  if (QRectF(r.right() - side, r.bottom() - side, side, side).contains(point)) {
    return KZCropEdge::bottomRight;
  }
  if (QRectF(r.x(), r.y(), r.width(), side).contains(point)) {
    return KZCropEdge::top;
  }
  if (QRectF(r.x(), r.bottom() - side, r.width(), side).contains(point)) {
    return KZCropEdge::bottom;
  }
  if (QRectF(r.x(), r.y(), side, r.height()).contains(point)) {
    return KZCropEdge::left;
  }
  if (QRectF(r.right() - side, r.y(), side, r.height()).contains(point)) {
    return KZCropEdge::right;
  }
  return KZCropEdge::none;
}

bool KZCropGeometry::boxDragShouldBegin(const QPointF &point) const {
  if (!cropBoxResizeEnabled_) {
    return false;
  }
  const QRectF outer = cropBoxFrame_.adjusted(-22, -22, 22, 22);
  const QRectF inner = cropBoxFrame_.adjusted(22, 22, -22, -22);
  return outer.contains(point) && !inner.contains(point);
}

void KZCropGeometry::beginBoxDrag(const QPointF &point) {
  panOriginPoint_ = point;
  cropOriginFrame_ = cropBoxFrame_;
  tappedEdge_ = cropEdgeForPoint(point);
}

void KZCropGeometry::updateCropBoxFrameWithGesturePoint(const QPointF &gesturePoint) {
  QRectF f = cropBoxFrame_;
  const QRectF o = cropOriginFrame_;
  const QRectF c = contentBounds();
  if (o.width() <= 0 || o.height() <= 0) {
    return;
  }
  const QPointF point(std::max(gesturePoint.x(), c.x()), std::max(gesturePoint.y(), c.y()));
  double dx = ceilF(point.x() - panOriginPoint_.x());
  double dy = ceilF(point.y() - panOriginPoint_.y());
  const double r = o.width() / o.height();
  const bool lock = aspectRatioLockEnabled_;
  bool h = false;
  bool v = false;
  bool pinnedLeft = false;
  bool pinnedTop = false;

  // Free: the grabbed edges follow the pointer. Locked: the box scales about the opposite
  // corner or edge (the two top corners can only shrink it).
  switch (tappedEdge_) {
    case KZCropEdge::none:
      break;
    case KZCropEdge::topLeft:
      if (lock) {
        dx = std::max(dx, 0.0);
        dy = std::max(dy, 0.0);
        const double s = ((1 - dx / o.width()) + (1 - dy / o.height())) / 2;
        f.setWidth(ceilF(o.width() * s));
        f.setHeight(ceilF(o.height() * s));
        f.moveLeft(o.x() + o.width() - f.width());
        f.moveTop(o.y() + o.height() - f.height());
        h = v = true;
      } else {
        f = QRectF(o.x() + dx, o.y() + dy, o.width() - dx, o.height() - dy);
      }
      pinnedLeft = pinnedTop = true;
      break;
    case KZCropEdge::top:
      if (lock) {
        dy = std::max(dy, 0.0);
        const double width = f.height() * r;
        f = QRectF(o.center().x() - width / 2, o.y() + dy, width, o.height() - dy);
        v = true;
      } else {
        f = QRectF(f.x(), o.y() + dy, f.width(), o.height() - dy);
      }
      pinnedTop = true;
      break;
    case KZCropEdge::topRight:
      if (lock) {
        dx = std::min(dx, 0.0);
        dy = std::max(dy, 0.0);
        const double s = ((1 + dx / o.width()) + (1 - dy / o.height())) / 2;
        f.setWidth(ceilF(o.width() * s));
        f.setHeight(ceilF(o.height() * s));
        f.moveTop(o.y() + o.height() - f.height());
        h = v = true;
      } else {
        f = QRectF(f.x(), o.y() + dy, o.width() + dx, o.height() - dy);
      }
      pinnedTop = true;
      break;
    case KZCropEdge::right:
      if (lock) {
        const double height = f.width() / r;
        f = QRectF(f.x(), o.center().y() - height / 2, std::min(o.width() + dx, c.height() * r), height);
        h = true;
      } else {
        f.setWidth(o.width() + dx);
      }
      break;
    case KZCropEdge::bottomRight:
      if (lock) {
        const double s = ((1 + dx / o.width()) + (1 + dy / o.height())) / 2;
        f.setWidth(ceilF(o.width() * s));
        f.setHeight(ceilF(o.height() * s));
        h = v = true;
      } else {
        f.setWidth(o.width() + dx);
        f.setHeight(o.height() + dy);
      }
      break;
    case KZCropEdge::bottom:
      if (lock) {
        const double width = f.height() * r;
        f = QRectF(o.center().x() - width / 2, f.y(), width, std::min(o.height() + dy, c.width() / r));
        v = true;
      } else {
        f.setHeight(o.height() + dy);
      }
      break;
    case KZCropEdge::bottomLeft:
      if (lock) {
        const double s = ((1 - dx / o.width()) + (1 + dy / o.height())) / 2;
        f.setWidth(ceilF(o.width() * s));
        f.setHeight(ceilF(o.height() * s));
        f.moveLeft(o.x() + o.width() - f.width());
        h = v = true;
      } else {
        f = QRectF(o.x() + dx, f.y(), o.width() - dx, o.height() + dy);
      }
      pinnedLeft = true;
      break;
    case KZCropEdge::left:
      if (lock) {
        dx = std::max(dx, 0.0);
        const double height = f.width() / r;
        f = QRectF(o.x() + dx, o.center().y() - height / 2, o.width() - dx, height);
        h = true;
      } else {
        f = QRectF(o.x() + dx, f.y(), o.width() - dx, f.height());
      }
      pinnedLeft = true;
      break;
  }

  if (lock && tappedEdge_ != KZCropEdge::none) {
    // A locked box keeps its ratio also where it meets the edge of the usable area or its
    // minimum size: it is scaled about the point the drag holds still (the opposite corner or
    // the middle of the opposite edge) to the largest size that fits, and never below
    // 42 points on its shorter side.
    double fx = 0;  // where the fixed point lies in the box, as a fraction of its size
    double fy = 0;
    switch (tappedEdge_) {
      case KZCropEdge::topLeft: fx = 1; fy = 1; break;
      case KZCropEdge::top: fx = 0.5; fy = 1; break;
      case KZCropEdge::topRight: fx = 0; fy = 1; break;
      case KZCropEdge::right: fx = 0; fy = 0.5; break;
      case KZCropEdge::bottomRight: fx = 0; fy = 0; break;
      case KZCropEdge::bottom: fx = 0.5; fy = 0; break;
      case KZCropEdge::bottomLeft: fx = 1; fy = 0; break;
      case KZCropEdge::left: fx = 1; fy = 0.5; break;
      case KZCropEdge::none: break;
    }
    const QPointF anchor(o.x() + fx * o.width(), o.y() + fy * o.height());
    const bool heightDrives = tappedEdge_ == KZCropEdge::top || tappedEdge_ == KZCropEdge::bottom;
    double width = heightDrives ? f.height() * r : f.width();
    auto room = [](double before, double after, double fraction) {
      double limit = 1e300;
      if (fraction > 0) limit = std::min(limit, before / fraction);
      if (fraction < 1) limit = std::min(limit, after / (1 - fraction));
      return limit;
    };
    const double maxWidth = std::min(room(anchor.x() - c.left(), c.right() - anchor.x(), fx),
                                      room(anchor.y() - c.top(), c.bottom() - anchor.y(), fy) * r);
    const double minWidth = std::max(kMinimumBoxSide, kMinimumBoxSide * r);
    width = std::max(std::min(width, maxWidth), std::min(minWidth, maxWidth));
    const double height = width / r;
    setCropBoxFrame(QRectF(anchor.x() - fx * width, anchor.y() - fy * height, width, height));
    checkForCanReset();
    return;
  }

  double minW = kMinimumBoxSide;
  double minH = kMinimumBoxSide;
  double maxW = c.width();
  double maxH = c.height();
  if (lock && h) {
    maxH = c.width() / r;
    minW = kMinimumBoxSide * r;
  }
  if (lock && v) {
    maxW = c.height() * r;
    minH = kMinimumBoxSide / r;
  }
  f.setWidth(std::min(std::max(f.width(), minW), maxW));
  f.setHeight(std::min(std::max(f.height(), minH), maxH));
  f.moveLeft(std::min(std::max(f.x(), c.left()), c.x() + c.width() - minW));
  f.moveTop(std::min(std::max(f.y(), c.top()), c.y() + c.height() - minH));
  if (pinnedLeft && f.width() <= minW + kEpsilon) {
    f.moveLeft(o.x() + o.width() - minW);
  }
  if (pinnedTop && f.height() <= minH + kEpsilon) {
    f.moveTop(o.y() + o.height() - minH);
  }
  setCropBoxFrame(f);
  checkForCanReset();
}

void KZCropGeometry::setAspectRatio(const QSizeF &ratio) {
  aspectRatio_ = ratio;
  if (!hasSuperview_) {
    return;
  }
  double w = ratio.width();
  double h = ratio.height();
  if (w < kEpsilon && h < kEpsilon) {
    w = imageSize().width();
    h = imageSize().height();
  }
  if (w <= 0 || h <= 0) {
    return;
  }
  const QRectF c = contentBounds();
  QRectF box = cropBoxFrame_;
  QPointF offset = scroll_.contentOffset();
  bool zoomOut = false;

  const bool bothOne = static_cast<int>(w) == 1 && static_cast<int>(h) == 1;
  const bool widthDriven = (bothOne && imageSize_.width() > imageSize_.height()) || (!bothOne && h > w);
  if (widthDriven) {
    const double newWidth = floorF(box.height() * w / h);
    const double delta = box.width() - newWidth;
    box.setWidth(newWidth);
    offset.rx() += delta * 0.5;
    if (delta < kEpsilon) {
      box.moveLeft(c.x());
    }
    if (newWidth > c.width()) {
      box.setHeight(c.width() / newWidth * box.height());
      box.setWidth(c.width());
      zoomOut = true;
    }
  } else {
    const double newHeight = floorF(box.width() * h / w);
    const double delta = box.height() - newHeight;
    box.setHeight(newHeight);
    offset.ry() += delta * 0.5;
    if (delta < kEpsilon) {
      box.moveTop(c.y());
    }
    if (newHeight > c.height()) {
      box.setWidth(c.height() / newHeight * box.width());
      box.setHeight(c.height());
      zoomOut = true;
    }
  }
  // A box at its smallest would give a side below the 42-point minimum, which the box keeps: the
  // box then takes the ratio by growing its other side instead, about its centre and within the
  // usable area, so that it has the ratio chosen.
  if (box.width() < kMinimumBoxSide || box.height() < kMinimumBoxSide) {
    const QPointF centre = centerOf(box);
    const double r = w / h;
    const QSizeF size = r >= 1 ? QSizeF(ceilF(kMinimumBoxSide * r), kMinimumBoxSide)
                               : QSizeF(kMinimumBoxSide, ceilF(kMinimumBoxSide / r));
    box = QRectF(std::clamp(centre.x() - size.width() * 0.5, c.left(), std::max(c.left(), c.right() - size.width())),
                 std::clamp(centre.y() - size.height() * 0.5, c.top(), std::max(c.top(), c.bottom() - size.height())),
                 size.width(), size.height());
  }
  cropBoxLastEditedSize_ = box.size();
  cropBoxLastEditedAngle_ = angle_;

  scroll_.setContentOffset(offset);
  setCropBoxFrame(box);
  if (zoomOut) {
    scroll_.setZoomScale(scroll_.minimumZoomScale());
  }
  moveCroppedContentToCenter();
  checkForCanReset();
}

double KZCropGeometry::rotateImageNinetyDegrees(bool clockwise) {
  if (!hasSuperview_ || cropBoxFrame_.width() < kEpsilon || cropBoxFrame_.height() < kEpsilon) {
    return 0;
  }
  int next = angle_ + (clockwise ? 90 : -90);
  if (next < -359 || next > 359) {
    next = 0;
  }
  angle_ = next;

  const QRectF c = contentBounds();
  QRectF box = cropBoxFrame_;
  const double scale = std::min(c.width() / box.height(), c.height() / box.width());
  QPointF target = centerOf(box) + scroll_.contentOffset();
  const double zoomBefore = scroll_.zoomScale();

  QSizeF newSize;
  const int a = std::abs(angle_);
  const int last = std::abs(cropBoxLastEditedAngle_);
  if (a != last && a + ((last - 180) % 360) != 0) {
    newSize = QSizeF(floorF(box.height() * scale), floorF(box.width() * scale));
    // Across a picture thinner than the box's 42 points the box stays at those 42 points: it
    // grew with the picture only as far as the picture grows.
    const QSizeF shown = scroll_.zoomingViewSize() * scroll_.zoomScale() * scale;
    if (box.height() <= kMinimumBoxSide && shown.height() < newSize.width()) {
      newSize.setWidth(std::max(kMinimumBoxSide, ceilF(shown.height())));
    }
    if (box.width() <= kMinimumBoxSide && shown.width() < newSize.height()) {
      newSize.setHeight(std::max(kMinimumBoxSide, ceilF(shown.width())));
    }
    scroll_.setMinimumZoomScale(scroll_.minimumZoomScale() * scale);
    scroll_.setZoomScale(scroll_.zoomScale() * scale);
  } else {
    // Back in an orientation the box had when last edited: restore that state.
    newSize = cropBoxLastEditedSize_;
    scroll_.setMinimumZoomScale(cropBoxLastEditedMinZoomScale_);
    scroll_.setZoomScale(cropBoxLastEditedZoomScale_);
  }
  const QSizeF canvas = scroll_.boundsSize();
  const QRectF newFrame(floorF((canvas.width() - newSize.width()) * 0.5),
                        floorF((canvas.height() - newSize.height()) * 0.5), newSize.width(), newSize.height());

  // The picture is now laid on its side (or back): the zooming view swaps its sides.
  const QSizeF zoomedFrame = scroll_.zoomingViewSize() * scroll_.zoomScale();
  scroll_.setZoomingViewSize(scroll_.zoomingViewSize().transposed());
  scroll_.setContentSize(zoomedFrame.transposed());

  setCropBoxFrame(newFrame);
  moveCroppedContentToCenter();
  box = cropBoxFrame_;

  // The point of the picture under the box's centre stays under it. The picture grows by the
  // zoom it actually reached, which at the largest zoom is less than the box grew.
  target *= scroll_.zoomScale() / zoomBefore;
  const QSizeF content = scroll_.contentSize();
  if (clockwise) {
    target = QPointF(content.width() - target.y(), target.x());
  } else {
    target = QPointF(target.y(), content.height() - target.x());
  }
  const QPointF centre = centerOf(box);
  // A box grown around a point near the picture's edge may run past that edge (at the largest
  // zoom the picture grows less than the box): the picture is moved in until it covers the box.
  const QPointF offset(floorF(target.x() - centre.x()), floorF(target.y() - centre.y()));
  scroll_.setContentOffset(scroll_.clampedOffset(offset));
  checkForCanReset();
  return scale;
}

void KZCropGeometry::captureStateForImageRotation() {
  cropBoxLastEditedSize_ = cropBoxFrame_.size();
  cropBoxLastEditedZoomScale_ = scroll_.zoomScale();
  cropBoxLastEditedMinZoomScale_ = scroll_.minimumZoomScale();
}

void KZCropGeometry::finishEditing() {
  moveCroppedContentToCenter();
  captureStateForImageRotation();
  cropBoxLastEditedAngle_ = angle_;
}

void KZCropGeometry::resetLayoutToDefault() {
  if (resetAspectRatioEnabled_ && hasAspectRatio()) {
    aspectRatio_ = QSizeF(0, 0);
  }
  angle_ = 0;
  scroll_.setMinimumZoomScale(std::min(1.0, scroll_.minimumZoomScale()));
  scroll_.setZoomScale(1.0);
  scroll_.setZoomingViewSize(imageSize_);
  cropBoxFrame_ = QRectF();
  layoutInitialImage();
  checkForCanReset();
}

void KZCropGeometry::userScrollBy(const QPointF &delta) { scroll_.scrollBy(delta); }

void KZCropGeometry::userZoomAboutPoint(double factor, const QPointF &point) {
  scroll_.zoomAboutPoint(scroll_.zoomScale() * factor, point);
  cropBoxLastEditedZoomScale_ = scroll_.zoomScale();
  cropBoxLastEditedMinZoomScale_ = scroll_.minimumZoomScale();
}

void KZCropGeometry::setCanBeReset(bool value) {
  if (value == canBeReset_) {
    return;
  }
  canBeReset_ = value;
  if (canBeResetChanged) {
    canBeResetChanged(value);
  }
}

void KZCropGeometry::checkForCanReset() {
  const auto same = [](double a, double b) { return static_cast<long>(floorF(a)) == static_cast<long>(floorF(b)); };
  const bool atStart = angle_ == 0 && scroll_.zoomScale() <= scroll_.minimumZoomScale() + kEpsilon &&
                       same(cropBoxFrame_.width(), originalCropBoxSize_.width()) &&
                       same(cropBoxFrame_.height(), originalCropBoxSize_.height()) &&
                       same(scroll_.contentOffset().x(), originalContentOffset_.x()) &&
                       same(scroll_.contentOffset().y(), originalContentOffset_.y());
  setCanBeReset(!atStart);
}
