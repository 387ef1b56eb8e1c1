/*
 * Implements a horizontal float slider whose value changes through pointer drags, wheel steps and
 * keys, each wrapped in a touch reported as touchDown and then touchUpInside or touchUpOutside. A
 * pointer touch runs press, move and release through trackTo, which maps x to a value with
 * valueAt, and ends in endTouch. Wheel and keys go through step, which opens a touch on the first
 * step; the single-shot wheelIdle_ timer closes it. tracking_ marks a pointer touch and
 * wheelTouch_ a step touch. A press closes any step touch, and steps are refused while tracking.
 */
#include "platform/ui/Slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
constexpr double kThumbSide = 28;
constexpr double kTrackHeight = 4;
// How far from the slider a release still counts as inside.
constexpr double kInsideMargin = 70;
}  // namespace

Slider::Slider(QWidget *parent) : View(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Each step restarts this timer, so a burst of wheel notches or repeated keys forms one touch
  // that ends 300 ms after the last of them.
  wheelIdle_.setSingleShot(true);
  wheelIdle_.setInterval(300);
  connect(&wheelIdle_, &QTimer::timeout, this, &Slider::endStepTouch);
}

void Slider::endStepTouch() {
  // This is also called on every press; with no step touch open it only stops the timer.
  wheelIdle_.stop();
  if (!wheelTouch_) return;
  wheelTouch_ = false;
  Q_EMIT touchUpInside();
}

void Slider::step(float next) {
  if (!wheelTouch_) {
    wheelTouch_ = true;
    Q_EMIT touchDown();
  }
  wheelIdle_.start();
  // The upper bound is max(minimum_, maximum_) so that std::clamp never gets a high bound below
  // its low bound.
  next = std::clamp(next, minimum_, std::max(minimum_, maximum_));
  // A step that lands on the current value, such as Home at the minimum, has still opened or
  // extended the touch, but it emits no valueChanged.
  if (next == value_) return;
  value_ = next;
  update();
  Q_EMIT valueChanged(value_);
}

void Slider::keyPressEvent(QKeyEvent *event) {
  // Key steps are fractions of the range: with a range of 0 to 50, an arrow moves 0.5 and Page Up
  // moves 5.
  const float range = maximum_ - minimum_;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // During a drag, and for keys with modifiers other than keypad, the key is passed on unhandled.
  if (tracking_ || !plain) {
    View::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: step(value_ - range / 100.0f); break;
    case Qt::Key_Right:
    case Qt::Key_Up: step(value_ + range / 100.0f); break;
    case Qt::Key_PageDown: step(value_ - range / 10.0f); break;
    case Qt::Key_PageUp: step(value_ + range / 10.0f); break;
    case Qt::Key_Home: step(minimum_); break;
    case Qt::Key_End: step(maximum_); break;
    default: View::keyPressEvent(event); return;
  }
  event->accept();
}

void Slider::focusInEvent(QFocusEvent *event) {
  View::focusInEvent(event);
  update();
}

void Slider::focusOutEvent(QFocusEvent *event) {
  View::focusOutEvent(event);
  update();
}

void Slider::setValue(float value) {
  if (std::isnan(value)) value = value_;  // not a place on the track: the thumb stays
  const float clamped = std::clamp(value, minimum_, std::max(minimum_, maximum_));
  if (clamped != value_) {
    value_ = clamped;
    update();
  }
  Q_EMIT valueSetInCode(value_);
}

// The silent counterpart of setValue, used after the range changes; it emits no signal.
void Slider::clampValue() {
  const float clamped = std::clamp(value_, minimum_, std::max(minimum_, maximum_));
  if (clamped == value_) return;
  value_ = clamped;
  update();
}

void Slider::setMinimumValue(float minimum) {
  minimum_ = minimum;
  // Raising the minimum past the maximum drags the maximum with it: from a range of 0 to 1,
  // setMinimumValue(5) gives 5 to 5, and the value is clamped to 5.
  if (maximum_ < minimum_) maximum_ = minimum_;
  clampValue();
  update();
}

void Slider::setMaximumValue(float maximum) {
  maximum_ = maximum;
  // The mirror case: lowering the maximum below the minimum pulls the minimum down to it.
  if (minimum_ > maximum_) minimum_ = maximum_;
  clampValue();
  update();
}

void Slider::setThumbImage(const platform::Image &image) {
  thumbImage_ = image;
  update();
}

void Slider::setMinimumTrackTintColor(const QColor &color) {
  minimumTrack_ = color;
  update();
}

void Slider::setMaximumTrackTintColor(const QColor &color) {
  maximumTrack_ = color;
  update();
}

QSizeF Slider::thumbSize() const {
  if (!thumbImage_.isNull()) return thumbImage_.size();
  return QSizeF(kThumbSide, kThumbSide);
}

QPointF Slider::thumbCenter(float value) const {
  const double half = thumbSize().width() / 2;
  // The thumb's centre travels between half a thumb from each edge, so the thumb stays inside the
  // widget: width 200 and a 28-pixel thumb give centres from 14 to 186.
  const double span = std::max(0.0, width() - 2 * half);
  const double range = double(maximum_) - minimum_;
  // An empty range puts the thumb at the left end.
  const double t = range > 0 ? (double(value) - minimum_) / range : 0.0;
  return QPointF(half + std::clamp(t, 0.0, 1.0) * span, height() / 2.0);
}

float Slider::valueAt(double x) const {
  const double half = thumbSize().width() / 2;
  const double span = width() - 2 * half;
  // A widget no wider than the thumb has no track to map, so every x reads as the minimum.
  if (span <= 0) return minimum_;
  // The inverse of thumbCenter: with width 200, a 28-pixel thumb and a range of 0 to 10, x = 100
  // gives t = 86 / 172 = 0.5 and value 5.
  const double t = std::clamp((x - half) / span, 0.0, 1.0);
  return float(minimum_ + t * (double(maximum_) - minimum_));
}

void Slider::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const QPointF thumb = thumbCenter();
  const double half = thumbSize().width() / 2;
  const double y = height() / 2.0 - kTrackHeight / 2;
  const QColor left = minimumTrack_.isValid() ? minimumTrack_ : tintColor(this);
  const QColor right = maximumTrack_.isValid() ? maximumTrack_ : QColor(120, 120, 128, 92);
  painter.setPen(Qt::NoPen);
  painter.setBrush(right);
  // The whole track is drawn in the right-hand colour first, then the part from its start up to
  // the thumb's centre is drawn over it in the left-hand colour.
  painter.drawRoundedRect(QRectF(half, y, std::max(0.0, width() - 2 * half), kTrackHeight), 2, 2);
  painter.setBrush(left);
  painter.drawRoundedRect(QRectF(half, y, std::max(0.0, thumb.x() - half), kTrackHeight), 2, 2);
  if (hasFocus()) {
    // The keys act on this slider: a ring around the thumb says so.
    painter.setPen(QPen(tintColor(this), 2));
    painter.setBrush(Qt::NoBrush);
    // The ring clears the larger side of the thumb by 3 pixels.
    const double r = std::max(thumbSize().width(), thumbSize().height()) / 2 + 3;
    painter.drawEllipse(thumb, r, r);
    painter.setPen(Qt::NoPen);
  }
  if (!thumbImage_.isNull()) {
    const QSizeF size = thumbImage_.size();
    painter.drawImage(QRectF(thumb.x() - size.width() / 2, thumb.y() - size.height() / 2, size.width(), size.height()),
                      thumbImage_.uprightPixels());
    return;
  }
  // The standard disc gets a faint shadow drawn 1.5 pixels below it.
  const QRectF disc(thumb.x() - kThumbSide / 2, thumb.y() - kThumbSide / 2, kThumbSide, kThumbSide);
  painter.setBrush(QColor(0, 0, 0, 40));
  painter.drawEllipse(disc.translated(0, 1.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(disc);
}

void Slider::trackTo(double x) {
  // Subtracting grabOffset_ turns the pointer's x into the wanted thumb centre.
  const float next = valueAt(x - grabOffset_);
  if (next == value_) return;
  value_ = next;
  update();
  // Recorded in both modes so that endTouch knows whether a non-continuous slider has a change to
  // report.
  changedWhileTracking_ = true;
  if (continuous_) Q_EMIT valueChanged(value_);
}

void Slider::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // A pending wheel or key touch is closed first, so its touchUpInside comes before this touch's
  // touchDown.
  endStepTouch();
  const QPointF thumb = thumbCenter();
  // At least 14 pixels either side of the centre count as the thumb, even for a smaller thumb
  // image. Pressing 5 pixels right of the centre sets grabOffset_ to 5, so the thumb does not jump
  // under the pointer.
  const double half = std::max(thumbSize().width() / 2, 14.0);
  // Grabbing the thumb keeps it under the pointer where it was taken; a click elsewhere moves the
  // thumb's centre to the pointer.
  grabOffset_ = std::abs(event->position().x() - thumb.x()) <= half ? event->position().x() - thumb.x() : 0;
  tracking_ = true;
  changedWhileTracking_ = false;
  Q_EMIT touchDown();
  // For a click on the track this moves the thumb to the pointer; for a grab, the offset maps back
  // to the thumb's own position.
  trackTo(event->position().x());
}

void Slider::mouseMoveEvent(QMouseEvent *event) {
  // Moves outside a pointer touch change nothing.
  if (!tracking_) return;
  trackTo(event->position().x());
}

void Slider::mouseReleaseEvent(QMouseEvent *event) {
  if (!tracking_ || event->button() != Qt::LeftButton) return;
  // The release position is applied before the touch ends, so a non-continuous slider reports it
  // in endTouch.
  trackTo(event->position().x());
  // A release up to 70 pixels beyond any edge still counts as inside.
  const bool inside = QRectF(rect()).adjusted(-kInsideMargin, -kInsideMargin, kInsideMargin, kInsideMargin)
                          .contains(event->position());
  endTouch(inside);
}

void Slider::endTouch(bool inside) {
  tracking_ = false;
  // A non-continuous slider reports its change here once, and only if the drag actually moved the
  // value.
  if (!continuous_ && changedWhileTracking_) Q_EMIT valueChanged(value_);
  changedWhileTracking_ = false;
  if (inside) Q_EMIT touchUpInside();
  else Q_EMIT touchUpOutside();
}

void Slider::changeEvent(QEvent *event) {
  View::changeEvent(event);
  // Losing the pointer (disabled, hidden) ends a touch the way a release far away would.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && tracking_) endTouch(false);
}

bool Slider::event(QEvent *event) {
  // The pointer taken away (input taken over the window while work runs) ends a touch the same way.
  if (event->type() == QEvent::UngrabMouse && tracking_) endTouch(false);
  return View::event(event);
}

void Slider::wheelEvent(QWheelEvent *event) {
  const QPoint delta = event->angleDelta();
  // The larger axis wins; a horizontal delta counts with its sign flipped.
  const int steps = (std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : -delta.x());
  // Ignored events go on to the parent, so a drag in progress, Ctrl or Shift leaves the wheel to
  // whatever contains the slider.
  if (steps == 0 || tracking_ || (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
    event->ignore();
    return;
  }
  // One standard notch of 120 moves a hundredth of the range, and smaller deltas move
  // proportionally less: with a range of 0 to 1, a delta of 30 moves 0.0025.
  step(value_ + (maximum_ - minimum_) / 100.0f * float(steps) / 120.0f);
  event->accept();
}

}  // namespace platform::ui
