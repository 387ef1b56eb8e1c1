/*
 * Implements the crop overlay: a view holding a normalised rectangle that turns pan gestures into
 * moves or corner resizes and reports each accepted change through onChange. The control masks
 * itself to the rectangle and its corner squares, so a parentless CropShade sibling stacked just
 * under it does the painting by calling drawRect. syncShade keeps the mask and the shade's parent,
 * geometry, visibility and stacking in step; it runs after every change and on resize, move, show,
 * parent and z-order events. Drag candidates go through isValidCropRect, and a rejected step
 * leaves the rectangle unchanged.
 */
#include "video/VideoCropControl.h"

#include "shell/Common.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace {

// Draws the control's picture; takes no pointer input, so clicks outside the control's own
// region reach the view below.
class CropShade : public QWidget {
 public:
  explicit CropShade(VideoCropControl *control) : control_(control) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("cropShade"));
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (!control_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    control_->drawRect(painter);
  }

 private:
  // Becomes null once the control is deleted, so a late paint of the shade draws nothing.
  QPointer<VideoCropControl> control_;
};

}  // namespace

VideoCropControl::VideoCropControl() : platform::ui::View(nullptr) {
  fillColor = withAlphaKeepingClear(Qt::black, 0.7);
  setObjectName(QStringLiteral("cropControl"));
  setAutoFillBackground(false);
  // The shade starts with no parent; syncShade later moves it under the control's parent, so it is
  // never deleted along with the control.
  shade_ = new CropShade(this);
  panRecognizer_ = new platform::ui::PanGestureRecognizer(this);
  panRecognizer_->setDelegate(this);
  connect(panRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          [this](platform::ui::GestureRecognizer *r) { pan(static_cast<platform::ui::PanGestureRecognizer *>(r)); });
  tapRecognizer_ = new platform::ui::TapGestureRecognizer(this);
  connect(tapRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          [this](platform::ui::GestureRecognizer *r) { tap(r); });
  setCursor(Qt::SizeAllCursor);
}

VideoCropControl::~VideoCropControl() {
  // The recognizer is a child and lives until the base destructor deletes it, so it must stop
  // holding this object as its delegate first.
  panRecognizer_->setDelegate(nullptr);
  // Deleted explicitly because its parent is the control's parent; the QPointer is null if that
  // parent has already deleted it.
  delete shade_.data();
}

const std::vector<std::pair<int, int>> &VideoCropControl::ratios() {
  // Index 0 is the free entry, which is also the default selectedRatioIndex.
  static const std::vector<std::pair<int, int>> list{{0, 0}, {1, 1}, {2, 3}, {3, 2}, {3, 4}, {4, 3}};
  return list;
}

const QList<int> &VideoCropControl::cornerOrder() {
  static const QList<int> order{kTopLeft, kTopRight, kBottomRight, kBottomLeft};
  return order;
}

QRectF VideoCropControl::pointRect() const {
  const double w = width(), h = height();
  return QRectF(cropRect.x() * w, cropRect.y() * h, cropRect.width() * w, cropRect.height() * h);
}

QList<QPointF> VideoCropControl::cornerPoints() const {
  const QRectF r = pointRect();
  return {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
}

bool VideoCropControl::isValidCropRect(const QRectF &r) {
  // Example: (0.5, 0.5, 0.6, 0.3) fails because 0.5 + 0.6 > 1, and (0, 0, 0.05, 0.5) fails on the
  // 0.1 minimum.
  return r.x() >= 0 && r.y() >= 0 && r.width() >= 0 && r.height() >= 0 && r.x() + r.width() <= 1 &&
         r.y() + r.height() <= 1 && r.width() >= 0.1 && r.height() >= 0.1;
}

int VideoCropControl::cornerAt(QPointF point) const {
  const QList<QPointF> corners = cornerPoints();
  for (int i = 0; i < corners.size(); ++i) {
    const QRectF square(corners[i].x() - cornerSize, corners[i].y() - cornerSize, 2 * cornerSize, 2 * cornerSize);
    // On a rectangle narrower than 2 x cornerSize the squares overlap, and the earlier corner in
    // cornerOrder wins.
    if (square.contains(point)) return cornerOrder()[i];
  }
  return kNoCorner;
}

bool VideoCropControl::pointInside(QPointF point) const {
  return cornerAt(point) != kNoCorner || pointRect().contains(point);
}

void VideoCropControl::applySelectedRatio() {
  if (selectedRatioIndex < 0 || selectedRatioIndex >= int(ratios().size())) return;
  const auto [a, b] = ratios()[size_t(selectedRatioIndex)];
  const double W = width(), H = height();
  if (a == 0 || W <= 0 || H <= 0) return;
  double w, h;
  // A tall ratio keeps the current width and derives the height; otherwise the height is kept and
  // the width derived.
  if (a < b) {
    w = cropRect.width() * W;
    h = w * b / a;
  } else {
    h = cropRect.height() * H;
    w = h * a / b;
  }
  const double left = cropRect.x() * W, top = cropRect.y() * H;
  if (!(w > 0 && h > 0)) return;
  // Shrinks in steps of 10 points until the shape fits from the current origin. Example: a 400 x
  // 400 control, rectangle at 80,80, ratio 2:3 gives 240 x 360; the steps reach 210 x 315, where
  // 80 + 315 <= 400.
  while (left + w > W || top + h > H) {
    double nw, nh;
    if (a < b) {
      nw = w - 10;
      nh = nw * b / a;
    } else {
      nh = h - 10;
      nw = nh * a / b;
    }
    if (nw <= 0 || nh <= 0) {
      // On a small picture the steps would pass zero: the largest size of the ratio that fits
      // from the rectangle's origin, or in the whole picture if the origin leaves no room.
      double fit = std::min((W - left) / w, (H - top) / h);
      // A non-positive fit means the origin lies at or past the far edge, so the whole picture is
      // used instead.
      if (fit <= 0) fit = std::min(W / w, H / h);
      w *= fit;
      h *= fit;
      break;
    }
    w = nw;
    h = nh;
  }
  const double nw = w / W, nh = h / H;
  // The fit was tested from the old origin, but the result is centred. In the example above it
  // becomes (0.2375, 0.10625, 0.525, 0.7875).
  cropRect = QRectF(0.5 - nw / 2, 0.5 - nh / 2, nw, nh);
  changed();
}

QRectF VideoCropControl::resizedRect(int corner, QPointF L) const {
  const QRectF r = pointRect();
  double left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
  const bool movesLeft = corner == kTopLeft || corner == kBottomLeft;
  const bool movesTop = corner == kTopLeft || corner == kTopRight;
  const auto [a, b] = (selectedRatioIndex >= 0 && selectedRatioIndex < int(ratios().size()))
                          ? ratios()[size_t(selectedRatioIndex)]
                          : std::pair<int, int>(0, 0);
  // Free: the two edges meeting at the dragged corner take the pointer's coordinates.
  if (a == 0) {
    (movesLeft ? left : right) = L.x();
    (movesTop ? top : bottom) = L.y();
  } else {
    const double ratio = double(a) / double(b);
    if (ratio >= 1) {
      // The horizontal edge follows the pointer; the vertical edge keeps the ratio.
      const double outward = movesTop ? top - L.y() : L.y() - bottom;
      (movesTop ? top : bottom) = L.y();
      if (movesLeft)
        left -= ratio * outward;
      else
        right += ratio * outward;
    } else {
      const double outward = movesLeft ? left - L.x() : L.x() - right;
      (movesLeft ? left : right) = L.x();
      if (movesTop)
        top -= outward / ratio;
      else
        bottom += outward / ratio;
    }
  }
  const double W = width(), H = height();
  // Before the control has a size, the current rectangle is returned unchanged.
  if (W <= 0 || H <= 0) return cropRect;
  return QRectF(left / W, top / H, (right - left) / W, (bottom - top) / H);
}

void VideoCropControl::pan(platform::ui::PanGestureRecognizer *recognizer) {
  const QPointF L = recognizer->locationInView(this);
  switch (recognizer->state()) {
    case platform::ui::GestureState::Began: {
      // Where the drag starts decides its mode for the whole drag: a corner square resizes,
      // anywhere else moves.
      const int corner = cornerAt(L);
      if (corner != kNoCorner) {
        selectedCorner = corner;
        panMode = PanMode::resize;
      } else {
        panMode = PanMode::move;
      }
      panPrevPoint = L;
      break;
    }
    case platform::ui::GestureState::Changed: {
      if (panMode == PanMode::move) {
        const QPointF d = L - panPrevPoint;
        // Updated before the validity check, so a step that is rejected at an edge is dropped
        // rather than stored, and the rectangle responds as soon as the pointer turns back.
        panPrevPoint = L;
        if (width() <= 0 || height() <= 0) break;
        const QRectF candidate = cropRect.translated(d.x() / width(), d.y() / height());
        if (isValidCropRect(candidate)) {
          cropRect = candidate;
          changed();
        }
      } else if (panMode == PanMode::resize && selectedCorner != kNoCorner) {
        // A resize follows the pointer's absolute position, not its delta, so the corner jumps to
        // the pointer.
        const QRectF candidate = resizedRect(selectedCorner, L);
        if (isValidCropRect(candidate)) {
          cropRect = candidate;
          changed();
        }
      }
      break;
    }
    case platform::ui::GestureState::Ended:
    case platform::ui::GestureState::Cancelled:
      // panMode is left as it is; the next Began sets it again.
      selectedCorner = kNoCorner;
      break;
    default:
      break;
  }
}

void VideoCropControl::tap(platform::ui::GestureRecognizer *recognizer) {
  if (onTap) onTap(recognizer);
}

void VideoCropControl::changed() {
  // The mask and shade are updated before onChange, so the callback sees the new state already
  // drawn.
  syncShade();
  if (onChange) onChange();
}

void VideoCropControl::drawRect(QPainter &painter) const {
  const QRectF bounds(0, 0, width(), height());
  const QRectF r = pointRect();
  // Drawn over what lies below (the player's picture), which stays visible inside the rectangle.
  painter.save();
  QPainterPath dimming;
  // With odd-even fill the inner rectangle becomes a hole, so only the outside is dimmed.
  dimming.setFillRule(Qt::OddEvenFill);
  dimming.addRect(QRectF(-1, -1, bounds.width() + 1, bounds.height() + 1));
  dimming.addRect(r);
  // The outside of the rectangle only: the border and brackets below show outside it too.
  painter.setClipPath(dimming);
  painter.fillPath(dimming, fillColor);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, lineWidth));
  painter.drawRect(r);
  QColor bracket(Qt::white);
  bracket.setAlphaF(0.7f);
  painter.setPen(QPen(bracket, cornerWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  const double c = cornerSize;
  const auto polyline = [&](QPointF a, QPointF b, QPointF d) {
    const QPointF points[3] = {a, b, d};
    painter.drawPolyline(points, 3);
  };
  // Each bracket is two legs of cornerSize that meet at the corner, running along the rectangle's
  // edges.
  polyline({r.left(), r.top() + c}, r.topLeft(), {r.left() + c, r.top()});
  polyline({r.right() - c, r.top()}, r.topRight(), {r.right(), r.top() + c});
  polyline({r.right(), r.bottom() - c}, r.bottomRight(), {r.right() - c, r.bottom()});
  polyline({r.left(), r.bottom() - c}, r.bottomLeft(), {r.left() + c, r.bottom()});
  painter.restore();
}

void VideoCropControl::syncShade() {
  // The control takes the pointer only over the rectangle and its corner squares.
  QRegion region(pointRect().toAlignedRect());
  for (const QPointF &corner : cornerPoints())
    region += QRectF(corner.x() - cornerSize, corner.y() - cornerSize, 2 * cornerSize, 2 * cornerSize).toAlignedRect();
  setMask(region);
  if (!shade_) return;
  if (!parentWidget()) {
    // Never a window of its own: the shade waits hidden until the control has a parent.
    shade_->hide();
    return;
  }
  // stackUnder only orders siblings, so the shade has to share the control's parent.
  if (shade_->parentWidget() != parentWidget()) shade_->setParent(parentWidget());
  shade_->setGeometry(geometry());
  // The shade follows the control's own hidden flag, not whether the control can be seen on
  // screen.
  shade_->setVisible(!isHidden());
  shade_->stackUnder(this);
  shade_->update();
}

void VideoCropControl::resizeEvent(QResizeEvent *event) {
  platform::ui::View::resizeEvent(event);
  syncShade();
}

void VideoCropControl::moveEvent(QMoveEvent *event) {
  platform::ui::View::moveEvent(event);
  syncShade();
}

void VideoCropControl::showEvent(QShowEvent *event) {
  platform::ui::View::showEvent(event);
  syncShade();
}

void VideoCropControl::hideEvent(QHideEvent *event) {
  platform::ui::View::hideEvent(event);
  // Only hidden here; the next show runs syncShade to place and show it again.
  if (shade_) shade_->hide();
}

bool VideoCropControl::event(QEvent *event) {
  const bool result = platform::ui::View::event(event);
  // The base handles the event first, so the sync sees the new parent or stacking order.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::ZOrderChange) syncShade();
  return result;
}
