/*
 * A scrolling, zooming container for one content view, with all geometry kept in a
 * ScrollZoomModel. The pan recogniser scrolls, the pinch recogniser zooms about the pinch
 * location, and unmodified wheel input scrolls. Each model change re-places the content view
 * through placeContent and then calls the optional scrollViewDidScroll or scrollViewDidZoom hook.
 * centerMe sets equal insets whenever the content is smaller than the widget, and
 * setMaxMinZoomScalesForCurrentBounds sets the zoom range from the fitting scale.
 */
#include "shell/CenteredScrollView.h"

#include <QWheelEvent>

using namespace platform::ui;

CenteredScrollView::CenteredScrollView(QWidget *parent) : View(parent) {
  pan_ = new PanGestureRecognizer;
  pan_->attach(this);
  // The view is the delegate of both recognisers, so its answer lets pan and pinch run together.
  pan_->setDelegate(this);
  pinch_ = new PinchGestureRecognizer;
  pinch_->attach(this);
  pinch_->setDelegate(this);
  // Each lambda receives only the recogniser it was connected to, which the cast relies on.
  connect(pan_, &GestureRecognizer::triggered, this,
          [this](GestureRecognizer *r) { onPan(static_cast<PanGestureRecognizer *>(r)); });
  connect(pinch_, &GestureRecognizer::triggered, this,
          [this](GestureRecognizer *r) { onPinch(static_cast<PinchGestureRecognizer *>(r)); });
  model_.didScroll = [this] {
    placeContent();
    if (scrollViewDidScroll) scrollViewDidScroll();
  };
  model_.didZoom = [this] {
    placeContent();
    if (scrollViewDidZoom) scrollViewDidZoom();
  };
}

QWidget *CenteredScrollView::zoomingView() const {
  if (viewForZooming) return viewForZooming();
  const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  // Without the callback, the first direct child widget is the content; with no children there is
  // nothing to zoom.
  return children.isEmpty() ? nullptr : children.first();
}

QSizeF CenteredScrollView::unzoomedSize(QWidget *content) const {
  // A frame the screen gave the content itself is its size at zoom 1; a frame placed here is
  // the zoomed one.
  const QRectF current = frame(content);
  if (current == placed_ && !model_.zoomingViewSize().isEmpty()) return model_.zoomingViewSize();
  return current.size();
}

void CenteredScrollView::setContentSize(const QSizeF &size) { model_.setContentSize(size); }

void CenteredScrollView::setContentOffset(const QPointF &offset) { model_.setContentOffset(offset); }

void CenteredScrollView::setZoomScale(double scale) {
  // The unzoomed size is refreshed first, so the model's new content size is built from the
  // content as it is now.
  if (QWidget *content = zoomingView()) model_.setZoomingViewSize(unzoomedSize(content));
  model_.setZoomScale(scale);
}

void CenteredScrollView::placeContent() {
  // Keeps a nested call from re-entering while the frame is being set.
  if (placing_) return;
  QWidget *content = zoomingView();
  if (!content) return;
  placing_ = true;
  const QSizeF unzoomed = model_.zoomingViewSize();
  // The content view shows its unzoomed size times the zoom, at the model's place.
  const QRectF rect(model_.contentFrame().topLeft(), unzoomed * model_.zoomScale());
  setFrame(content, rect);
  // The frame is read back rather than taken from rect, so unzoomedSize compares against what
  // frame() actually reports.
  placed_ = frame(content);
  placing_ = false;
}

void CenteredScrollView::layoutSubviews() {
  // Bounds go first so the offset is clamped to the new size before the insets are recomputed.
  model_.setBoundsSize(QSizeF(size()));
  centerMe();
}

void CenteredScrollView::centerMe() {
  const QSizeF content = model_.contentSize();
  // Example: width 500, content width 300 gives h = 100. Min and max offset are then both -100, so
  // the content sits centred at x = 100.
  const double h = width() > content.width() ? (width() - content.width()) / 2 : 0;
  const double v = height() > content.height() ? (height() - content.height()) / 2 : 0;
  model_.setContentInset(QMarginsF(h, v, h, v));
  placeContent();
}

void CenteredScrollView::setMaxMinZoomScalesForCurrentBounds(const QSizeF &size) {
  if (width() <= 0 || height() <= 0) return;
  QWidget *content = zoomingView();
  if (!content) return;
  const QSizeF unzoomed = unzoomedSize(content);
  if (unzoomed.width() <= 0 || unzoomed.height() <= 0) return;
  model_.setBoundsSize(QSizeF(this->size()));
  model_.setZoomingViewSize(unzoomed);
  // Collapsing the range to 1 first lets the zoom reach exactly 1, because the old limits would
  // otherwise clamp it. This makes content size equal the unzoomed size.
  model_.setMaximumZoomScale(1);
  model_.setMinimumZoomScale(1);
  model_.setZoomScale(1);
  const double ws = unzoomed.width();
  const double hs = unzoomed.height();
  // Fits the whole content inside size. Example: unzoomed 1000x500 and size 400x400 compare 0.5 >
  // 1, which is false, so s = 0.4 and the content shows at 400x200.
  const double s = hs / ws > size.height() / size.width() ? size.height() / hs : size.width() / ws;
  model_.setMaximumZoomScale(5 * s);
  model_.setMinimumZoomScale(s);
  model_.setZoomScale(s);
  QRectF rect = frame(content);
  rect.moveTopLeft(QPointF(0, 0));
  setFrame(content, rect);
  placed_ = frame(content);
  setNeedsLayout();
}

bool CenteredScrollView::gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer *, GestureRecognizer *) {
  return true;
}

void CenteredScrollView::onPan(PanGestureRecognizer *pan) {
  switch (pan->state()) {
    case GestureState::Began: lastTranslation_ = pan->translationInView(this); break;
    case GestureState::Changed: {
      const QPointF translation = pan->translationInView(this);
      // Dragging right by 10 moves the offset by -10, so the content follows the pointer; only the
      // change since the last report is applied.
      model_.scrollBy(-(translation - lastTranslation_));
      lastTranslation_ = translation;
      break;
    }
    default: break;
  }
}

void CenteredScrollView::onPinch(PinchGestureRecognizer *pinch) {
  switch (pinch->state()) {
    case GestureState::Began:
      // scale() is a product since Began, so each report's zoom is the start zoom times it.
      pinchStartZoom_ = model_.zoomScale();
      if (QWidget *content = zoomingView()) model_.setZoomingViewSize(unzoomedSize(content));
      // The Began report's scale is applied too.
      [[fallthrough]];
    case GestureState::Changed:
      model_.zoomAboutPoint(pinchStartZoom_ * pinch->scale(), pinch->locationInView(this));
      // A zoom changes the content size; the insets follow so small content stays centred.
      centerMe();
      break;
    default: break;
  }
}

void CenteredScrollView::wheelEvent(QWheelEvent *event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
    event->ignore();
    return;
  }
  QPointF delta = event->pixelDelta();
  // Without pixel deltas, one notch (120 angle units) scrolls 40 points.
  if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * 40.0;
  const QPointF moved = model_.scrollBy(-delta);
  // A wheel event that moves nothing stays unaccepted, so Qt passes it on to the parent.
  if (moved.isNull()) event->ignore();
  else event->accept();
}
