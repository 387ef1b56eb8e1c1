#include "platform/ui/ImageView.h"

#include "platform/ui/Geometry.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace platform::ui {

ImageView::ImageView(const platform::Image &image, QWidget *parent) : View(parent) {
  setUserInteractionEnabled(false);
  setImage(image);
}

void ImageView::setImage(const platform::Image &image) {
  image_ = image;
  upright_ = image.isNull() ? QImage() : image.uprightPixels();
  cache_ = QImage();
  cacheSize_ = QSize();
  update();
}

void ImageView::setContentMode(ContentMode mode) {
  mode_ = mode;
  update();
}

QRectF ImageView::imageRect() const {
  const QRectF b = bounds();
  const QSizeF size = intrinsicSize();
  if (size.isEmpty()) return {};
  switch (mode_) {
    case ContentMode::ScaleToFill: return b;
    case ContentMode::AspectFit: return aspectFitRect(size, b);
    case ContentMode::AspectFill: return aspectFillRect(size, b);
    case ContentMode::Center: {
      QRectF r(QPointF(0, 0), size);
      r.moveCenter(b.center());
      return r;
    }
  }
  return b;
}

void ImageView::paintEvent(QPaintEvent *event) {
  View::paintEvent(event);
  if (upright_.isNull()) return;
  const QRectF target = imageRect();
  if (target.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipRect(event->rect());
  const double ratio = devicePixelRatioF();
  const QSize pixels(int(std::lround(target.width() * ratio)), int(std::lround(target.height() * ratio)));
  if (std::abs(pixels.width() - upright_.width()) <= 1 && std::abs(pixels.height() - upright_.height()) <= 1) {
    // Drawn at its own size (a thumbnail made for this view): copied pixel for pixel at a whole
    // pixel position, which is many times faster than a filtered draw and looks the same.
    if (cacheSize_ != upright_.size() || cache_.devicePixelRatio() != ratio) {
      cache_ = upright_;
      cache_.setDevicePixelRatio(ratio);
      cacheSize_ = upright_.size();
    }
    const QPointF centre = target.center();
    const QPointF topLeft(std::round((centre.x() - upright_.width() / ratio / 2) * ratio) / ratio,
                          std::round((centre.y() - upright_.height() / ratio / 2) * ratio) / ratio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(topLeft, cache_);
    return;
  }
  if (pixels.width() * 2 < upright_.width() && pixels.height() * 2 < upright_.height()) {
    // Much smaller than the picture: draw a smoothly scaled copy, made once per size.
    if (cacheSize_ != pixels) {
      cache_ = upright_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      cacheSize_ = pixels;
    }
    painter.drawImage(target, cache_);
    return;
  }
  // Near or above full size (zoomed in): draw only the part of the picture that shows.
  const QRectF visible = target.intersected(QRectF(event->rect()));
  if (visible.isEmpty()) return;
  const double sx = upright_.width() / target.width();
  const double sy = upright_.height() / target.height();
  const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy, visible.width() * sx,
                      visible.height() * sy);
  painter.drawImage(visible, upright_, source);
}

}  // namespace platform::ui
