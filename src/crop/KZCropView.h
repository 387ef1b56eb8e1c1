#pragma once

#include "crop/KZCropGeometry.h"
#include "crop/KZCropOverlayView.h"
#include "platform/image/Image.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QImage>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <optional>

class QVariantAnimation;
class QAbstractAnimation;
class KZCropView;

// Told when the canvas starts or stops differing from its first layout.
class KZCropViewDelegate {
 public:
  virtual ~KZCropViewDelegate() = default;
  virtual void cropViewDidBecomeResettable(KZCropView *cropView) = 0;
  virtual void cropViewDidBecomeNonResettable(KZCropView *cropView) = 0;
};

// The crop editor's canvas: the photo twice, once dimmed and blurred over the whole canvas and
// once sharp inside the crop box, with the box's border, handles and grid on top. A drag that
// starts within 22 points of the box's border moves that edge or corner; any other drag moves
// the picture under the box; Ctrl+wheel or a trackpad pinch zooms it, a plain wheel scrolls it.
// Drags and pinches come from gesture recognisers; a press anywhere starts the editing look and
// the end of any gesture (a click included) starts the timer that ends it.
// While the user works the grid shows and the blur clears; 0.8 s after the last release the box
// is enlarged and centred again and the blur returns.
//
// The geometry lives in a KZCropGeometry that this widget paints from; its changes are
// immediate, and the widget animates what is shown from the old state to the new one.
class KZCropView : public QWidget, private platform::ui::GestureRecognizerDelegate {
  Q_OBJECT

 public:
  explicit KZCropView(const platform::Image &image, QWidget *parent = nullptr);
  KZCropView(KZCroppingStyle style, const platform::Image &image, QWidget *parent = nullptr);
  ~KZCropView() override;

  const platform::Image &image() const { return image_; }
  KZCroppingStyle croppingStyle() const { return geometry_.croppingStyle(); }
  // Not owned; the owner clears it before it goes away.
  KZCropViewDelegate *delegate() const { return delegate_; }
  void setDelegate(KZCropViewDelegate *delegate) { delegate_ = delegate; }

  KZCropGeometry &cropGeometry() { return geometry_; }
  const KZCropGeometry &cropGeometry() const { return geometry_; }
  KZCropOverlayView *gridOverlayView() const { return gridOverlayView_; }

  // Geometry, forwarded to the model.
  QRectF cropBoxFrame() const { return geometry_.cropBoxFrame(); }
  void setCropBoxFrame(const QRectF &frame);
  QRectF imageCropFrame() const;
  void setImageCropFrame(const QRectF &frame);
  int angle() const { return geometry_.angle(); }
  void setAngle(int angle);
  QRectF contentBounds() const { return geometry_.contentBounds(); }
  QSizeF imageSize() const { return geometry_.imageSize(); }
  QRectF imageViewFrame() const { return geometry_.imageViewFrame(); }
  bool hasAspectRatio() const { return geometry_.hasAspectRatio(); }
  bool cropBoxAspectRatioIsPortrait() const { return geometry_.cropBoxAspectRatioIsPortrait(); }
  QSizeF aspectRatio() const { return geometry_.aspectRatio(); }
  void setAspectRatio(const QSizeF &ratio, bool animated);
  void setAspectRatio(const QSizeF &ratio) { setAspectRatio(ratio, false); }
  bool aspectRatioLockEnabled() const { return geometry_.aspectRatioLockEnabled(); }
  void setAspectRatioLockEnabled(bool enabled) { geometry_.setAspectRatioLockEnabled(enabled); }
  bool resetAspectRatioEnabled() const { return geometry_.resetAspectRatioEnabled(); }
  void setResetAspectRatioEnabled(bool enabled) { geometry_.setResetAspectRatioEnabled(enabled); }
  bool cropBoxResizeEnabled() const { return geometry_.cropBoxResizeEnabled(); }
  void setCropBoxResizeEnabled(bool enabled);
  bool canBeReset() const { return geometry_.canBeReset(); }

  // Layout.
  void moveCroppedContentToCenterAnimated(bool animated);
  bool internalLayoutDisabled() const { return geometry_.internalLayoutDisabled(); }
  void setInternalLayoutDisabled(bool disabled) { geometry_.setInternalLayoutDisabled(disabled); }

  // Replaces the picture (a mirrored copy of the same size) keeping box, zoom, offset and angle.
  void changeImage(const platform::Image &image);

  // Quarter turns; a request while a turn animation runs is dropped.
  void rotateImageNinetyDegreesAnimated(bool animated, bool clockwise);
  void rotateImageNinetyDegreesAnimated(bool animated) { rotateImageNinetyDegreesAnimated(animated, false); }
  bool rotateAnimationInProgress() const { return rotateAnimationInProgress_; }
  void resetLayoutToDefaultAnimated(bool animated);

  // Display states.
  bool editing() const { return editing_; }
  void setEditing(bool editing, bool animated);
  void setEditing(bool editing) { setEditing(editing, false); }
  void startEditing();
  void startResetTimer();
  void cancelResetTimer();
  bool resetTimerPending() const { return resetTimer_.isActive(); }
  bool simpleRenderMode() const { return simpleRenderMode_; }
  void setSimpleRenderMode(bool mode, bool animated);
  void setSimpleRenderMode(bool mode) { setSimpleRenderMode(mode, false); }
  void toggleTranslucencyViewVisible(bool visible);
  // How much of the blur shows, 0 to 1 (moves while it fades).
  double translucencyAlpha() const { return translucency_; }
  bool gridOverlayHidden() const { return gridOverlayHidden_; }
  void setGridOverlayHidden(bool hidden, bool animated);
  void setBackgroundImageViewHidden(bool hidden, bool animated);

  // The box as currently shown (it differs from cropBoxFrame while an animation runs).
  QRectF shownCropBoxFrame() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct Shown {
    QRectF box;
    QRectF content;
  };
  enum class DragMode { none, box, pan };
  // The geometry that an edit changes (all of it but the canvas size).
  struct Stamp {
    QRectF box;
    QPointF offset;
    QSizeF content;
    double zoom = 0;
    int angle = 0;
    bool operator==(const Stamp &) const = default;
  };
  Stamp stamp() const;
  // The box drag may begin only within 22 points of the box's border; while it moves, no other
  // recogniser receives the pointer.
  bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer *recognizer) override;
  bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer *recognizer, QPointF location) override;
  void gridPanGestureRecognized(platform::ui::GestureRecognizer *recognizer);
  void scrollPanGestureRecognized(platform::ui::GestureRecognizer *recognizer);
  void pinchGestureRecognized(platform::ui::GestureRecognizer *recognizer);

  void setUp();
  void layoutIfPossible();
  void rebuildPictureCache();
  // The smallest cached level of the picture that is still sharp drawn into content.
  const QImage &pictureFor(const QRectF &content, double dpr) const;
  void drawPicture(QPainter &painter, const QRectF &content, const QImage &picture, double padding = 0) const;
  QImage renderForeground(const QRectF &box) const;
  Shown modelShown() const;
  Shown currentShown() const;
  // Animates what is shown from `from` to the model's present state.
  void animateShown(const Shown &from, int milliseconds);
  void stopShownAnimation();
  void animateTranslucency(double target, int milliseconds, int delay);
  // Fades one of the canvas's alphas from fully shown to hidden, or back, repainting each step.
  QVariantAnimation *startFade(double *alpha, bool hidden, int milliseconds);
  void canBeResetChanged(bool resettable);
  void beginUserZoom();
  void endWheelGesture();
  void updateHoverCursor(const QPointF &point);
  void runTurnAnimation(const QImage &snapshot, const QSizeF &snapshotSize, double scale, bool clockwise);

  platform::Image image_;
  KZCropGeometry geometry_;
  KZCropViewDelegate *delegate_ = nullptr;
  KZCropOverlayView *gridOverlayView_ = nullptr;

  QVector<QImage> levels_;  // the upright picture, then halved again and again
  QImage blurred_;          // small, blurred and padded copy for the blur layer
  double blurPadding_ = 0;  // padding of blurred_ as a fraction of the picture's width

  bool editing_ = false;
  bool simpleRenderMode_ = false;
  bool gridOverlayHidden_ = false;
  double translucency_ = 1.0;
  double overlayAlpha_ = 1.0;
  double backgroundImageAlpha_ = 1.0;
  QAbstractAnimation *translucencyAnimation_ = nullptr;
  QVariantAnimation *overlayAnimation_ = nullptr;
  QVariantAnimation *backgroundAnimation_ = nullptr;

  Shown shownFrom_;
  Shown shownTo_;
  double shownProgress_ = 1.0;
  QVariantAnimation *shownAnimation_ = nullptr;

  bool rotateAnimationInProgress_ = false;
  bool hiddenForTurn_ = false;
  QImage turnSnapshot_;
  QSizeF turnSnapshotSize_;
  double turnAngle_ = 0;
  double turnScale_ = 1;
  double turnSnapshotAlpha_ = 1;
  double turnContentAlpha_ = 1;  // background picture and grid while the turn fades in
  QAbstractAnimation *turnAnimation_ = nullptr;

  platform::ui::PanGestureRecognizer *gridPanGestureRecognizer_ = nullptr;
  platform::ui::PanGestureRecognizer *scrollPanGestureRecognizer_ = nullptr;
  platform::ui::PinchGestureRecognizer *pinchGestureRecognizer_ = nullptr;
  platform::ui::TapGestureRecognizer *tapGestureRecognizer_ = nullptr;
  QTimer resetTimer_;
  QTimer wheelIdleTimer_;
  DragMode dragMode_ = DragMode::none;
  // The part of the picture that window resizes keep framed; set at the first resize after an
  // edit or a turn.
  std::optional<QRectF> resizeCrop_;
  Stamp resizeStamp_;
  QPointF lastTranslation_;
  double lastPinchScale_ = 1;
  bool wheelScrolling_ = false;
};
