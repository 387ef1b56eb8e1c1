/*
 * Keeps fractional widget frames alongside Qt's whole-pixel geometry and computes
 * aspect-preserving rectangles. setFrame stores the exact rectangle in a widget property and sets
 * the rounded geometry. frame returns that stored rectangle only while it still rounds to the
 * widget's current geometry, so a widget moved by other means reports its real pixel rectangle.
 * center and setCenter read and write through the same pair.
 */
#include "platform/ui/Geometry.h"

#include <QVariant>
#include <QWidget>

#include <cmath>

namespace platform::ui {

namespace {
const char *kExactFrame = "parvo_exact_frame";
}

QRect pixelRect(const QRectF &frame) {
  const int left = int(std::lround(frame.left()));
  const int top = int(std::lround(frame.top()));
  // Right and bottom are rounded from the far edges rather than by adding a rounded width, so
  // frames 0–10.5 and 10.5–21 become pixels 0–11 and 11–21 and meet exactly; a reversed frame gets
  // zero size.
  const int right = int(std::lround(frame.left() + frame.width()));
  const int bottom = int(std::lround(frame.top() + frame.height()));
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

QRectF frame(const QWidget *widget) {
  const QVariant exact = widget->property(kExactFrame);
  if (exact.isValid()) {
    const QRectF rect = exact.toRectF();
    // A property left over after setGeometry or a layout moved the widget no longer matches and is
    // ignored.
    if (pixelRect(rect) == widget->geometry()) return rect;
  }
  return QRectF(widget->geometry());
}

void setFrame(QWidget *widget, const QRectF &frame) {
  widget->setProperty(kExactFrame, frame);
  widget->setGeometry(pixelRect(frame));
}

QPointF center(const QWidget *widget) { return frame(widget).center(); }

void setCenter(QWidget *widget, const QPointF &center) {
  QRectF rect = frame(widget);
  rect.moveCenter(center);
  setFrame(widget, rect);
}

namespace {
// size scaled by the smaller (fit) or the larger (fill) of the two ratios to bounds, centred in
// bounds.
QRectF aspectRect(const QSizeF &size, const QRectF &bounds, bool fill) {
  // An empty size or empty bounds gives a zero-size rectangle at the centre, so there is never a
  // division by zero.
  if (size.isEmpty() || bounds.isEmpty()) return QRectF(bounds.center(), QSizeF(0, 0));
  const double sx = bounds.width() / size.width(), sy = bounds.height() / size.height();
  // Example: a 200×100 size in 100×100 bounds gives sx 0.5 and sy 1; fit takes 0.5 for 100×50,
  // while fill takes 1 for 200×100, which overhangs by 50 on each side.
  const double s = fill ? std::max(sx, sy) : std::min(sx, sy);
  QRectF rect(0, 0, size.width() * s, size.height() * s);
  rect.moveCenter(bounds.center());
  return rect;
}
}  // namespace

QRectF aspectFitRect(const QSizeF &size, const QRectF &bounds) { return aspectRect(size, bounds, false); }

QRectF aspectFillRect(const QSizeF &size, const QRectF &bounds) { return aspectRect(size, bounds, true); }

}  // namespace platform::ui
