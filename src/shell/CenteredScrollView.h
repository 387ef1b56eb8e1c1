#pragma once

#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/scroll/ScrollZoomModel.h"

#include <QPointer>

#include <functional>

// The zooming area of the photo screens. Its first child widget is the content; it can be
// dragged (pan) and zoomed (pinch: Ctrl+wheel or the trackpad) within the zoom limits, the wheel
// scrolls, and content smaller than the area is kept centred.
class CenteredScrollView : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
  Q_OBJECT

 public:
  explicit CenteredScrollView(QWidget *parent = nullptr);

  // The widget that zooms: viewForZooming when set, else the first child widget.
  QWidget *zoomingView() const;
  std::function<QWidget *()> viewForZooming;
  // Told after each zoom and each scroll.
  std::function<void()> scrollViewDidZoom;
  std::function<void()> scrollViewDidScroll;

  // Sets the content inset that centres the content.
  virtual void centerMe();
  // The zoom range for fitting the content into size (from fitting to five times that), and the
  // zoom set to fit. Does nothing before the view has a size or with a content of no size.
  virtual void setMaxMinZoomScalesForCurrentBounds(const QSizeF &size);

  const platform::ui::ScrollZoomModel &model() const { return model_; }
  QSizeF contentSize() const { return model_.contentSize(); }
  void setContentSize(const QSizeF &size);
  QPointF contentOffset() const { return model_.contentOffset(); }
  void setContentOffset(const QPointF &offset);
  QMarginsF contentInset() const { return model_.contentInset(); }
  double zoomScale() const { return model_.zoomScale(); }
  void setZoomScale(double scale);
  double minimumZoomScale() const { return model_.minimumZoomScale(); }
  void setMinimumZoomScale(double scale) { model_.setMinimumZoomScale(scale); }
  double maximumZoomScale() const { return model_.maximumZoomScale(); }
  void setMaximumZoomScale(double scale) { model_.setMaximumZoomScale(scale); }

  platform::ui::PanGestureRecognizer *panGestureRecognizer() const { return pan_; }
  platform::ui::PinchGestureRecognizer *pinchGestureRecognizer() const { return pinch_; }

  // Other recognisers on the same views work together with the scroll view's own.
  bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer *recognizer,
                                                      platform::ui::GestureRecognizer *other) override;

 protected:
  void layoutSubviews() override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  // The content view's size at zoom 1.
  QSizeF unzoomedSize(QWidget *content) const;
  void placeContent();
  void onPan(platform::ui::PanGestureRecognizer *pan);
  void onPinch(platform::ui::PinchGestureRecognizer *pinch);

  platform::ui::ScrollZoomModel model_;
  QPointer<platform::ui::PanGestureRecognizer> pan_;
  QPointer<platform::ui::PinchGestureRecognizer> pinch_;
  QPointF lastTranslation_;
  double pinchStartZoom_ = 1;
  bool placing_ = false;
  QRectF placed_;
};
