/*
 * A QAbstractButton that draws its image, centred at the image's own size, and its text in the
 * tint colour, both dimmed when disabled or pressed; setImage and setTitle refresh the size hint
 * so that layouts resize it.
 */
#include "platform/ui/Button.h"

#include "platform/ui/View.h"

#include <QPainter>

namespace platform::ui {

Button::Button(QWidget *parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void Button::setImage(const platform::Image &image) {
  image_ = image;
  updateGeometry();
  update();
}

void Button::setTitle(const QString &title) {
  setText(title);
  updateGeometry();
}

QSize Button::sizeHint() const {
  // An image wins: the hint is the image plus 4 px on each side. Text is still drawn over it in
  // paintEvent. Without an image the hint is the text width plus 16, by 44.
  if (!image_.isNull()) return image_.size().toSize() + QSize(8, 8);
  return QSize(fontMetrics().horizontalAdvance(text()) + 16, 44);
}

void Button::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!isEnabled()) painter.setOpacity(0.35);
  else if (isDown()) painter.setOpacity(0.5);
  if (!image_.isNull()) {
    const QSizeF size = image_.size();
    painter.drawImage(QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()),
                      image_.uprightPixels());
  }
  if (!text().isEmpty()) {
    painter.setPen(tintColor(this));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
}

}  // namespace platform::ui
