/*
 * Gives views a painted background colour, a layout pass that can be deferred and coalesced, and a
 * switch that lets clicks fall through, plus free functions for background colours and an
 * inherited tint. setNeedsLayout marks a pass pending and queues it; layoutIfNeeded and resizes
 * run it at once, so the queued call then finds nothing pending.
 */
#include "platform/ui/View.h"

#include <QPainter>
#include <QTimer>
#include <QVariant>

namespace platform::ui {

View::View(QWidget *parent) : QWidget(parent) {}

void View::setBackgroundColor(const QColor &color) {
  // An unchanged colour causes no repaint.
  if (backgroundColor_ == color) return;
  backgroundColor_ = color;
  update();
}

void View::setNeedsLayout() {
  if (layoutPending_) return;
  layoutPending_ = true;
  // A zero-delay timer runs after the events now in the queue; with this view as context it is
  // dropped if the view is deleted first.
  QTimer::singleShot(0, this, [this] {
    if (layoutPending_) runLayout();
  });
}

void View::layoutIfNeeded() {
  if (layoutPending_) runLayout();
}

void View::runLayout() {
  // Cleared before layoutSubviews, so a setNeedsLayout made inside the pass schedules a new one.
  layoutPending_ = false;
  layoutSubviews();
}

void View::setUserInteractionEnabled(bool enabled) {
  setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool View::isUserInteractionEnabled() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }

void View::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  runLayout();
}

void View::paintEvent(QPaintEvent *) {
  // A fully transparent background paints nothing, leaving what lies below.
  if (backgroundColor_.alpha() == 0) return;
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColor_);
}

void setBackgroundColor(QWidget *widget, const QColor &color) {
  if (auto *view = qobject_cast<View *>(widget)) {
    view->setBackgroundColor(color);
    return;
  }
  QPalette palette = widget->palette();
  palette.setColor(widget->backgroundRole(), color);
  widget->setPalette(palette);
  // Plain widgets fill their background only for a visible colour, so a transparent one shows
  // their parent.
  widget->setAutoFillBackground(color.alpha() > 0);
}

QColor tintColor(const QWidget *widget) {
  for (const QWidget *w = widget; w; w = w->parentWidget()) {
    const QVariant tint = w->property("parvo_tint");
    if (tint.isValid()) return tint.value<QColor>();
  }
  return systemBlue();
}

void setTintColor(QWidget *widget, const QColor &color) {
  widget->setProperty("parvo_tint", color.isValid() ? QVariant(color) : QVariant());
  widget->update();
  // Children repaint too, since they read their tint from this ancestor.
  for (QWidget *child : widget->findChildren<QWidget *>()) child->update();
}

const QColor &systemBlue() {
  static const QColor blue(10, 132, 255);
  return blue;
}

}  // namespace platform::ui
