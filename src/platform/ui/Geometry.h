#pragma once

#include <QRectF>
#include <QSizeF>

class QWidget;

namespace platform::ui {

// Insets of a rectangle, in points.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets &) const = default;
};

// A widget's frame in points in its parent's coordinates, origin at the top-left. Qt keeps whole
// pixels; the exact rectangle last set through setFrame is remembered, so that computations that
// read a frame back see what they set as long as the widget was not moved in another way.
QRectF frame(const QWidget *widget);
void setFrame(QWidget *widget, const QRectF &frame);

// The rectangle of whole pixels a frame occupies: edges rounded, so that neighbouring frames that
// share an edge never overlap or leave a gap.
QRect pixelRect(const QRectF &frame);

QPointF center(const QWidget *widget);
void setCenter(QWidget *widget, const QPointF &center);

// The rectangle of the given size that fits into bounds keeping its aspect ratio, centred.
QRectF aspectFitRect(const QSizeF &size, const QRectF &bounds);
// The rectangle of the given size that fills bounds keeping its aspect ratio, centred.
QRectF aspectFillRect(const QSizeF &size, const QRectF &bounds);

}  // namespace platform::ui
