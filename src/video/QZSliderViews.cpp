/*
 * Draws the trim strip's two yellow end handles and its time bubble with QPainter, from vector
 * outlines worked out for each widget's current bounds on every repaint. Both handles go through
 * one painter routine: it clips a vertical yellow gradient to the handle outline, lifts the clip,
 * then draws two dark grip bars, so the handles differ only in which side is rounded. The bubble
 * builds its outline from fixed offsets against its bounds, fills it with a gradient, lays a white
 * band inside its top edge and strokes a dark rim. The outline and grip-bar builders are static,
 * so they need no widget.
 */
#include "video/QZSliderViews.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

// The range slider also paints its top and bottom borders with these two colours, so handles and
// borders match.
QColor rangeSliderPaleYellow() { return QColor::fromRgbF(0.996f, 0.951f, 0.502f); }
QColor rangeSliderStrongYellow() { return QColor::fromRgbF(0.992f, 0.902f, 0.004f); }

namespace {

// Upper bound for the handle corner radius; outline() also caps it at half the width and half the
// height, so a 20x60 handle gets 5 and a 6-wide one gets 3.
constexpr double kHandleRadius = 5;

void paintHandle(QWidget *widget, bool roundLeft) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF b = widget->rect();
  const QPainterPath outline = QZSliderLeft::outline(b, roundLeft);
  // The clip applies only to the gradient; restoring before the grip bars lifts it.
  painter.save();
  painter.setClipPath(outline);
  // The gradient runs along the vertical centre line, so the colour changes only with height.
  QLinearGradient gradient(QPointF(b.center().x(), b.top()), QPointF(b.center().x(), b.bottom()));
  // Two stops share the start: the body starts pale and is strong yellow from the middle down.
  gradient.setColorAt(0, rangeSliderPaleYellow());
  // The stops at 0.49 and 1 share a colour, so the lower half is flat strong yellow and only the
  // upper half blends in from pale.
  gradient.setColorAt(0.49, rangeSliderStrongYellow());
  gradient.setColorAt(1, rangeSliderStrongYellow());
  painter.fillRect(b, gradient);
  painter.restore();
  for (const QRectF &bar : QZSliderLeft::gripBars(b)) painter.fillRect(bar, QColor::fromRgbF(0.196f, 0.161f, 0.047f));
}

}  // namespace

QZSliderLeft::QZSliderLeft(QWidget *parent) : View(parent) {}

// With roundLeft the right edge is straight and the two left corners are arcs; otherwise the left
// edge is straight and the two right corners are arcs. Negative sweeps trace each corner in the
// path's drawing direction.
QPainterPath QZSliderLeft::outline(const QRectF &b, bool roundLeft) {
  const double r = std::min({kHandleRadius, b.width() / 2, b.height() / 2});
  QPainterPath path;
  if (roundLeft) {
    path.moveTo(b.right(), b.top());
    path.lineTo(b.right(), b.bottom());
    path.lineTo(b.left() + r, b.bottom());
    path.arcTo(QRectF(b.left(), b.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(b.left(), b.top() + r);
    path.arcTo(QRectF(b.left(), b.top(), 2 * r, 2 * r), 180, -90);
  } else {
    path.moveTo(b.left(), b.top());
    path.lineTo(b.right() - r, b.top());
    path.arcTo(QRectF(b.right() - 2 * r, b.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(b.right(), b.bottom() - r);
    path.arcTo(QRectF(b.right() - 2 * r, b.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(b.left(), b.bottom());
  }
  // Closing draws the last straight side back to the start point: the top edge for the
  // left-rounded shape, the left edge for the other.
  path.closeSubpath();
  return path;
}

// Bars are placed as fractions of the bounds, so they scale with the handle and are not mirrored
// between the two handles; for 20x60 bounds the first spans x 7.1 to 8.6 and y 13.5 to 44.8.
QList<QRectF> QZSliderLeft::gripBars(const QRectF &b) {
  auto bar = [&](double x0, double x1) {
    return QRectF(QPointF(b.left() + x0 * b.width(), b.top() + 0.22486 * b.height()),
                  QPointF(b.left() + x1 * b.width(), b.top() + 0.74629 * b.height()));
  };
  return {bar(0.35577, 0.42806), bar(0.59715, 0.66944)};
}

void QZSliderLeft::paintEvent(QPaintEvent *) { paintHandle(this, true); }

QZSliderRight::QZSliderRight(QWidget *parent) : View(parent) {}

void QZSliderRight::paintEvent(QPaintEvent *) { paintHandle(this, false); }

QZResizibleBubble::QZResizibleBubble(QWidget *parent) : View(parent) {}

QPainterPath QZResizibleBubble::outline(const QRectF &b) {
  const double minX = b.left(), minY = b.top(), maxX = b.right(), maxY = b.bottom();
  // The arrow box is 59x46 at the bottom, moved across by a rounded share of the spare width: for
  // a 100-wide bubble floor(41 * 0.50462 + 0.5) is 21, so the arrow tip falls at x 50.5 and its
  // base spans 22 points.
  const QRectF a(minX + std::floor((b.width() - 59) * 0.50462 + 0.5), minY + b.height() - 46, 59, 46);
  QPainterPath path;
  path.moveTo(maxX - 12, minY + 28.5);
  path.lineTo(maxX - 12, maxY - 27.5);
  path.cubicTo(QPointF(maxX - 12, maxY - 20.32), QPointF(maxX - 17.82, maxY - 14.5), QPointF(maxX - 25, maxY - 14.5));
  path.lineTo(a.left() + 40.5, a.bottom() - 13.5);
  path.lineTo(a.left() + 29.5, a.bottom() - 0.5);
  path.lineTo(a.left() + 18.5, a.bottom() - 13.5);
  path.lineTo(minX + 26.5, maxY - 14.5);
  path.cubicTo(QPointF(minX + 19.32, maxY - 14.5), QPointF(minX + 13.5, maxY - 20.32), QPointF(minX + 13.5, maxY - 27.5));
  path.lineTo(minX + 13.5, minY + 28.5);
  path.cubicTo(QPointF(minX + 13.5, minY + 21.32), QPointF(minX + 19.32, minY + 15.5), QPointF(minX + 26.5, minY + 15.5));
  path.lineTo(maxX - 25, minY + 15.5);
  path.cubicTo(QPointF(maxX - 17.82, minY + 15.5), QPointF(maxX - 12, minY + 21.32), QPointF(maxX - 12, minY + 28.5));
  path.closeSubpath();
  return path;
}

void QZResizibleBubble::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = outline(rect());
  // The gradient follows the drawn shape's box, not the widget, since the outline is inset from
  // the bounds.
  const QRectF box = path.boundingRect();

  painter.save();
  painter.setClipPath(path);
  QLinearGradient fill(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
  fill.setColorAt(0, QColor::fromRgbF(1, 0.939f, 0.743f));
  fill.setColorAt(1, QColor::fromRgbF(1, 0.817f, 0.053f));
  painter.fillPath(path, fill);
  // The white inner shadow along the upper edge: the outline's outside, moved down by the
  // shadow's offset, painted white inside the outline.
  QPainterPath outside;
  // The rectangle is grown 1 point on each side and 3 below so that, once the outline shifted by
  // (0.1, 2.1) is taken away, what stays covers the real outline's top edge as a band about 2
  // points tall; the clip keeps only the part inside.
  outside.addRect(box.adjusted(-1, -1, 1, 3));
  outside = outside.subtracted(path.translated(0.1, 2.1));
  painter.fillPath(outside, Qt::white);
  painter.restore();

  // The rim is stroked after the restore so it is not clipped; the 1-point pen is centred on the
  // path, so half of it lies outside the fill.
  painter.setPen(QPen(QColor::fromRgbF(0.173f, 0.173f, 0.173f), 1));
  painter.drawPath(path);
}
