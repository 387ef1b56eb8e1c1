/*
 * Lays out and paints the white rectangles of a crop box's frame: the border, L-shaped corner
 * handles and an evenly spaced grid. setFrame (on a size change), setScreenScale and the two grid
 * switches all rerun layoutLines, which rebuilds every rectangle in box-local coordinates from the
 * frame's size and the device pixel size and then calls needsDisplay so the owner repaints.
 * setGridHidden moves gridAlpha_ either at once or through one fade it owns. paint draws the
 * border and handles at the given opacity and the grid at that opacity times gridAlpha_.
 */
#include "crop/KZCropOverlayView.h"

#include <QPainter>
#include <QVariantAnimation>

KZCropOverlayView::KZCropOverlayView(QObject *parent) : QObject(parent) {
  outerLineViews_.resize(4);
  topLeftLineViews_.resize(2);
  topRightLineViews_.resize(2);
  bottomRightLineViews_.resize(2);
  bottomLeftLineViews_.resize(2);
  // The grid vectors' sizes are the number of lines layoutLines spreads, so there are two each way
  // until a display switch empties them.
  horizontalGridLines_.resize(2);
  verticalGridLines_.resize(2);
}

void KZCropOverlayView::setFrame(const QRectF &frame) {
  // Only a change of size needs a new layout: the rectangles are relative to the box's top-left,
  // so moving the frame only changes the translation paint applies.
  const bool resized = frame.size() != frame_.size();
  frame_ = frame;
  if (resized) {
    layoutLines();
  }
}

void KZCropOverlayView::setScreenScale(double scale) {
  // The grid thickness is 1/scale, so a zero or negative scale is ignored; an unchanged scale
  // skips the relayout.
  if (scale <= 0 || scale == screenScale_) {
    return;
  }
  screenScale_ = scale;
  layoutLines();
}

void KZCropOverlayView::setDisplayHorizontalGridLines(bool display) {
  displayHorizontalGridLines_ = display;
  // Emptying the vector turns that grid off: layoutLines spreads as many lines as the vector
  // holds, and paint draws whatever it holds.
  horizontalGridLines_.resize(display ? 2 : 0);
  layoutLines();
}

void KZCropOverlayView::setDisplayVerticalGridLines(bool display) {
  displayVerticalGridLines_ = display;
  verticalGridLines_.resize(display ? 2 : 0);
  layoutLines();
}

void KZCropOverlayView::layoutLines() {
  const double w = frame_.width();
  const double h = frame_.height();

  outerLineViews_ = {QRectF(0, -1, w + 2, 1), QRectF(w, 0, 1, h), QRectF(-1, h, w + 2, 1), QRectF(-1, 0, 1, h + 1)};

  // Handles: 3 points thick, 20 long, outside the box.
  topLeftLineViews_ = {QRectF(-3, -3, 3, 23), QRectF(0, -3, 20, 3)};
  topRightLineViews_ = {QRectF(w, -3, 3, 23), QRectF(w - 20, -3, 20, 3)};
  bottomRightLineViews_ = {QRectF(w, h - 20, 3, 23), QRectF(w - 20, h, 20, 3)};
  bottomLeftLineViews_ = {QRectF(-3, h - 20, 3, 20), QRectF(-3, h, 23, 3)};

  // Grid lines of one device pixel, spaced evenly: two each way divide the box into thirds.
  const double t = 1.0 / screenScale_;
  const int n = horizontalGridLines_.size();
  // With h = 300, n = 2 and t = 0.5 (scale 2), hPadding = (300 - 1) / 3 ≈ 99.67, so the lines
  // start at y ≈ 99.67 and ≈ 199.83, leaving three equal gaps; with n = 0 the loop does nothing.
  const double hPadding = (h - n * t) / (n + 1);
  for (int i = 0; i < n; ++i) {
    horizontalGridLines_[i] = QRectF(0, i * t + (i + 1) * hPadding, w, t);
  }
  const int m = verticalGridLines_.size();
  const double vPadding = (w - m * t) / (m + 1);
  for (int i = 0; i < m; ++i) {
    verticalGridLines_[i] = QRectF(i * t + (i + 1) * vPadding, 0, t, h);
  }
  // needsDisplay is optional; while it is unset, nothing asks for a repaint.
  if (needsDisplay) {
    needsDisplay();
  }
}

void KZCropOverlayView::setGridAlpha(double alpha) {
  gridAlpha_ = alpha;
  if (needsDisplay) {
    needsDisplay();
  }
}

void KZCropOverlayView::setGridHidden(bool hidden, bool animated) {
  gridHidden_ = hidden;
  // A running fade is stopped and dropped first, so two fades never write gridAlpha_ at once;
  // deleteLater defers its deletion to the event loop.
  if (fade_) {
    fade_->stop();
    fade_->deleteLater();
    fade_ = nullptr;
  }
  const double target = hidden ? 0.0 : 1.0;
  if (!animated) {
    setGridAlpha(target);
    return;
  }
  fade_ = new QVariantAnimation(this);
  // The fade starts from the current alpha, so a reversal midway continues from where the grid is;
  // hiding takes 350 ms and showing 200 ms.
  fade_->setStartValue(gridAlpha_);
  fade_->setEndValue(target);
  fade_->setDuration(hidden ? 350 : 200);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setGridAlpha(v.toDouble()); });
  connect(fade_, &QVariantAnimation::finished, this, [this, target] {
    // Ends exactly on the target whatever the last eased value was, then clears fade_ so the next
    // call has nothing to stop.
    setGridAlpha(target);
    if (fade_) {
      fade_->deleteLater();
      fade_ = nullptr;
    }
  });
  fade_->start();
}

void KZCropOverlayView::paint(QPainter &painter, double opacity) const {
  // Nothing is drawn when the overlay is fully transparent or the box has no area.
  if (opacity <= 0 || frame_.isEmpty()) {
    return;
  }
  painter.save();
  // Moves the origin to the box's top-left, where the rectangles were laid out; the handles at
  // negative offsets land outside the box.
  painter.translate(frame_.topLeft());
  painter.setPen(Qt::NoPen);
  painter.setOpacity(opacity);
  const QColor white(Qt::white);
  for (const QRectF &r : outerLineViews_) painter.fillRect(r, white);
  for (const auto *lines : {&topLeftLineViews_, &topRightLineViews_, &bottomRightLineViews_, &bottomLeftLineViews_}) {
    for (const QRectF &r : *lines) painter.fillRect(r, white);
  }
  if (gridAlpha_ > 0) {
    // The grid's opacity is the overlay's times the fade's, so the grid fades with the whole
    // overlay as well as on its own.
    painter.setOpacity(opacity * gridAlpha_);
    for (const QRectF &r : horizontalGridLines_) painter.fillRect(r, white);
    for (const QRectF &r : verticalGridLines_) painter.fillRect(r, white);
  }
  painter.restore();
}
