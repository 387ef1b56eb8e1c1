/*
 * Draws and drives the interactive crop canvas: the picture under a dimmed, blurred layer, a sharp
 * copy clipped to the crop box and the overlay's lines on top. geometry_ holds all geometry; the
 * view forwards setters to it and reads back a box frame and a content frame, while animations
 * leave geometry_ alone and blend between a saved Shown and the model's current one at paint time.
 * Four gesture recognisers and wheelEvent feed input to geometry_, each starting the editing look;
 * their ends start an 800 ms timer whose timeout ends editing, recentres the content and fades the
 * blur back. The picture is cached as a chain of halved levels plus one blurred copy, rebuilt
 * whenever the image changes.
 */
#include "crop/KZCropView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QColor kCanvasColour = QColor::fromRgbF(0.12, 0.12, 0.12, 1.0);
// Halving stops once either side is at or below 256 pixels.
constexpr int kSmallestLevel = 256;
constexpr int kBlurDarkening = 110;  // alpha of the black laid over the blurred picture

// The canvas colour under the blur's darkening, so that the blur layer has one tone where the
// picture does not reach.
QColor blurredCanvasColour() {
  // keep = 1 - 110/255 ≈ 0.569, so the 0.12 grey becomes about 0.068, the same tone the darkened
  // blur layer shows where only canvas colour was padded.
  const double keep = 1.0 - kBlurDarkening / 255.0;
  return QColor::fromRgbF(kCanvasColour.redF() * keep, kCanvasColour.greenF() * keep, kCanvasColour.blueF() * keep);
}

QRectF lerp(const QRectF &a, const QRectF &b, double t) {
  // t = 0 gives a and t = 1 gives b, each of position and size blended on its own.
  return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
                a.height() + (b.height() - a.height()) * t);
}

// Three passes of a box blur approach a Gaussian; the picture is small, so plain loops do.
void boxBlur(QImage &image, int radius) {
  // Each pass slides a window of 2 * radius + 1 pixels along every row, then every column, summing
  // the four bytes of each 32-bit pixel separately; radius 5 averages 11 pixels.
  const int w = image.width();
  const int h = image.height();
  const int window = 2 * radius + 1;
  std::vector<quint32> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](int count, int length, auto pixelAt) {
    for (int i = 0; i < count; ++i) {
      // The row or column is copied out first, because writing results back would overwrite pixels
      // the window still needs.
      for (int j = 0; j < length; ++j) line[j] = *pixelAt(i, j);
      int sum[4] = {0, 0, 0, 0};
      auto add = [&](int j, int sign) {
        // Clamping repeats the edge pixel past either end, so the borders do not fade towards
        // zero.
        const quint32 p = line[std::clamp(j, 0, length - 1)];
        sum[0] += sign * int((p >> 24) & 0xff);
        sum[1] += sign * int((p >> 16) & 0xff);
        sum[2] += sign * int((p >> 8) & 0xff);
        sum[3] += sign * int(p & 0xff);
      };
      // Primes the window for position 0 with the pixels from -radius to radius.
      for (int j = -radius; j <= radius; ++j) add(j, 1);
      for (int j = 0; j < length; ++j) {
        *pixelAt(i, j) = (quint32(sum[0] / window) << 24) | (quint32(sum[1] / window) << 16) |
                         (quint32(sum[2] / window) << 8) | quint32(sum[3] / window);
        // Slides the window one step: the pixel entering on the right is added and the one leaving
        // on the left removed.
        add(j + radius + 1, 1);
        add(j - radius, -1);
      }
    }
  };
  // Three rounds of rows and columns.
  for (int round = 0; round < 3; ++round) {
    pass(h, w, [&](int y, int x) { return reinterpret_cast<quint32 *>(image.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<quint32 *>(image.scanLine(y)) + x; });
  }
}

// Stops a running animation of the canvas and lets it go.
template <typename Animation>
void dropAnimation(Animation *&animation) {
  // A null pointer is ignored; clearing the caller's pointer lets later checks see that no
  // animation runs.
  if (!animation) return;
  animation->stop();
  animation->deleteLater();
  animation = nullptr;
}

}  // namespace

// Delegates with the standard style.
KZCropView::KZCropView(const platform::Image &image, QWidget *parent)
    : KZCropView(KZCroppingStyle::standard, image, parent) {}

KZCropView::KZCropView(KZCroppingStyle style, const platform::Image &image, QWidget *parent)
    : QWidget(parent), image_(image), geometry_(image.size(), style) {
  setUp();
}

KZCropView::~KZCropView() {
  // Clearing the delegate makes canBeResetChanged return early during destruction.
  delegate_ = nullptr;
  // The recognisers go with the widget; they must not ask a half-destroyed delegate anything.
  for (platform::ui::GestureRecognizer *recognizer :
       {static_cast<platform::ui::GestureRecognizer *>(gridPanGestureRecognizer_),
        static_cast<platform::ui::GestureRecognizer *>(scrollPanGestureRecognizer_),
        static_cast<platform::ui::GestureRecognizer *>(pinchGestureRecognizer_),
        static_cast<platform::ui::GestureRecognizer *>(tapGestureRecognizer_)}) {
    if (recognizer) recognizer->setDelegate(nullptr);
  }
}

void KZCropView::setUp() {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Touch events are not accepted, so input arrives as mouse and wheel events.
  setAttribute(Qt::WA_AcceptTouchEvents, false);

  // geometry_ reports resettability through this callback, which forwards to the delegate;
  // scrolling and zooming only need a repaint.
  geometry_.canBeResetChanged = [this](bool resettable) { canBeResetChanged(resettable); };
  auto repaint = [this] { update(); };
  geometry_.scrollView().didScroll = repaint;
  geometry_.scrollView().didZoom = repaint;

  // Only the standard style gets an overlay; the circular style has none, and every use checks
  // gridOverlayView_ for null.
  if (geometry_.croppingStyle() == KZCroppingStyle::standard) {
    gridOverlayView_ = new KZCropOverlayView(this);
    gridOverlayView_->needsDisplay = repaint;
    // The grid starts hidden without a fade and appears when editing begins.
    gridOverlayView_->setGridHidden(true);
  }

  // The box drag first; moving the picture waits until it has failed; pinching zooms; a click
  // (a press that became no drag) ends the editing look like any gesture does.
  gridPanGestureRecognizer_ = new platform::ui::PanGestureRecognizer;
  gridPanGestureRecognizer_->setDelegate(this);
  gridPanGestureRecognizer_->attach(this);
  // The box drag only runs while resizing is enabled; setCropBoxResizeEnabled keeps the two in
  // step.
  gridPanGestureRecognizer_->setEnabled(geometry_.cropBoxResizeEnabled());
  connect(gridPanGestureRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          &KZCropView::gridPanGestureRecognized);
  scrollPanGestureRecognizer_ = new platform::ui::PanGestureRecognizer;
  scrollPanGestureRecognizer_->setDelegate(this);
  scrollPanGestureRecognizer_->requireToFail(gridPanGestureRecognizer_);
  scrollPanGestureRecognizer_->attach(this);
  connect(scrollPanGestureRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          &KZCropView::scrollPanGestureRecognized);
  pinchGestureRecognizer_ = new platform::ui::PinchGestureRecognizer;
  pinchGestureRecognizer_->setDelegate(this);
  pinchGestureRecognizer_->attach(this);
  connect(pinchGestureRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          &KZCropView::pinchGestureRecognized);
  tapGestureRecognizer_ = new platform::ui::TapGestureRecognizer;
  tapGestureRecognizer_->setDelegate(this);
  tapGestureRecognizer_->attach(this);
  connect(tapGestureRecognizer_, &platform::ui::GestureRecognizer::triggered, this,
          [this](platform::ui::GestureRecognizer *) { startResetTimer(); });
  installEventFilter(this);  // after the recognisers, so that it sees presses before them

  resetTimer_.setSingleShot(true);
  // Editing ends 800 ms after a gesture ends, unless another gesture cancels the timer first.
  resetTimer_.setInterval(static_cast<int>(std::lround(static_cast<float>(0.8) * 1000)));
  connect(&resetTimer_, &QTimer::timeout, this, [this] { setEditing(false, true); });
  wheelIdleTimer_.setSingleShot(true);
  // Wheel events have no end, so 250 ms without one counts as the end of the wheel gesture.
  wheelIdleTimer_.setInterval(250);
  connect(&wheelIdleTimer_, &QTimer::timeout, this, [this] { endWheelGesture(); });

  rebuildPictureCache();
  // Both ends start at the model, so an animation read before any blend is set up shows the
  // current layout.
  shownFrom_ = shownTo_ = modelShown();
}

// ---------------------------------------------------------------------------------------------
// Picture cache

void KZCropView::rebuildPictureCache() {
  levels_.clear();
  blurred_ = QImage();
  if (image_.isNull()) {
    return;
  }
  QImage level = image_.uprightPixels();
  // Converts to one of the 32-bit formats boxBlur reads as quint32, keeping alpha premultiplied
  // when the picture has any.
  if (level.format() != QImage::Format_RGB32 && level.format() != QImage::Format_ARGB32_Premultiplied) {
    level = level.convertToFormat(level.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
  }
  levels_.push_back(level);
  // A 2000 x 1500 picture gives 1000 x 750, 500 x 375 and 250 x 187, then stops because 250 is no
  // longer above 256.
  while (level.width() > kSmallestLevel && level.height() > kSmallestLevel) {
    level = level.scaled(std::max(1, level.width() / 2), std::max(1, level.height() / 2), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    levels_.push_back(level);
  }

  // The blur layer: the smallest level on the canvas colour, padded so that its edges blur into
  // the canvas, blurred and darkened.
  const QImage &small = levels_.back();
  // For a 250-wide level pad is max(4, 15) = 15 and the blur radius max(2, 5) = 5.
  const int pad = std::max(4, small.width() / 16);
  QImage backdrop(small.width() + 2 * pad, small.height() + 2 * pad, QImage::Format_ARGB32_Premultiplied);
  backdrop.fill(kCanvasColour);
  {
    QPainter painter(&backdrop);
    painter.drawImage(pad, pad, small);
  }
  boxBlur(backdrop, std::max(2, small.width() / 48));
  {
    QPainter painter(&backdrop);
    painter.fillRect(backdrop.rect(), QColor(0, 0, 0, kBlurDarkening));
  }
  blurred_ = backdrop;
  // Stored as a fraction of the small level's width (15 / 250 = 0.06) so that drawPicture can
  // widen the blurred image by the padding at any shown size and the picture inside it lines up
  // with the sharp copy.
  blurPadding_ = double(pad) / small.width();
}

const QImage &KZCropView::pictureFor(const QRectF &content, double dpr) const {
  // Sideways, the upright picture's width runs along the content's height. Walking up from the
  // smallest level, the first one at least this many pixels wide is used: content 400 wide at
  // ratio 2 needs 800, so of 2000, 1000, 500 and 250 the 1000 level is chosen; none wide enough
  // gives the full picture.
  const double pixelWidth = (geometry_.isSideways() ? content.height() : content.width()) * dpr;
  for (int i = levels_.size() - 1; i > 0; --i) {
    if (levels_[i].width() >= pixelWidth) {
      return levels_[i];
    }
  }
  return levels_.front();
}

// Draws the upright picture turned by the angle so that it fills content (the turned frame).
// padding widens the picture on every side by that fraction of its own width.
void KZCropView::drawPicture(QPainter &painter, const QRectF &content, const QImage &picture, double padding) const {
  if (picture.isNull() || content.isEmpty()) {
    return;
  }
  // Normalises any angle to 0 to 359, so -90 becomes 270.
  const int turn = ((geometry_.angle() % 360) + 360) % 360;
  // Sideways content holds the picture turned a quarter, so the upright size is the content's size
  // transposed.
  QSizeF size = geometry_.isSideways() ? content.size().transposed() : content.size();
  const double pad = padding * size.width();
  // With padding 0.06 and width 500, 30 is added on each side.
  size += QSizeF(2 * pad, 2 * pad);
  painter.save();
  // Rotates about the content's centre, so the turned picture fills the content frame.
  painter.translate(content.center());
  painter.rotate(turn);
  painter.drawImage(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()), picture);
  painter.restore();
}

// ---------------------------------------------------------------------------------------------
// What is shown

KZCropView::Shown KZCropView::modelShown() const { return {geometry_.cropBoxFrame(), geometry_.imageViewFrame()}; }

KZCropView::Shown KZCropView::currentShown() const {
  // With no animation the model is shown; otherwise both frames are blended by the eased progress.
  if (!shownAnimation_) {
    return modelShown();
  }
  return {lerp(shownFrom_.box, shownTo_.box, shownProgress_), lerp(shownFrom_.content, shownTo_.content, shownProgress_)};
}

QRectF KZCropView::shownCropBoxFrame() const { return currentShown().box; }

void KZCropView::stopShownAnimation() {
  dropAnimation(shownAnimation_);
  update();
}

void KZCropView::animateShown(const Shown &from, int milliseconds) {
  // The target is the model as it is now, so callers change geometry_ after capturing from and
  // before calling this.
  stopShownAnimation();
  shownFrom_ = from;
  shownTo_ = modelShown();
  shownProgress_ = 0;
  auto *animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(milliseconds);
  animation->setEasingCurve(QEasingCurve::OutCubic);  // a critically damped spring settles like this
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    shownProgress_ = v.toDouble();
    update();
  });
  connect(animation, &QVariantAnimation::finished, this, [this, animation] {
    // Only clears the member when it still points at this animation, so a newer one is not
    // forgotten.
    if (shownAnimation_ == animation) {
      shownAnimation_ = nullptr;
      animation->deleteLater();
    }
    update();
  });
  shownAnimation_ = animation;
  animation->start();
}

// ---------------------------------------------------------------------------------------------
// Geometry forwarding

void KZCropView::setCropBoxFrame(const QRectF &frame) {
  geometry_.setCropBoxFrame(frame);
  update();
}

void KZCropView::setImageCropFrame(const QRectF &frame) {
  geometry_.setImageCropFrame(frame);
  // Checked after the crop changes so the delegate hears about a change of resettability.
  geometry_.checkForCanReset();
  update();
}

void KZCropView::setCropBoxResizeEnabled(bool enabled) {
  geometry_.setCropBoxResizeEnabled(enabled);
  gridPanGestureRecognizer_->setEnabled(enabled);
}

void KZCropView::setAngle(int angle) {
  geometry_.setAngle(angle);
  update();
}

void KZCropView::setAspectRatio(const QSizeF &ratio, bool animated) {
  const Shown before = currentShown();
  geometry_.setAspectRatio(ratio);
  // Only a visible view animates; otherwise the change shows at once and any blend is dropped.
  if (animated && isVisible()) {
    animateShown(before, 500);
  } else {
    stopShownAnimation();
  }
}

void KZCropView::moveCroppedContentToCenterAnimated(bool animated) {
  if (geometry_.internalLayoutDisabled()) {
    return;
  }
  const Shown before = currentShown();
  // Centring after a size change is part of the layout, not an edit: the rectangle the resize
  // keeps stays the crop.
  const bool resizing = resizeCrop_ && resizeStamp_ == stamp();
  geometry_.moveCroppedContentToCenter();
  // Re-stamping after centring keeps the kept rectangle valid for the next resize step.
  if (resizing) resizeStamp_ = stamp();
  if (animated && isVisible()) {
    animateShown(before, 500);
  } else {
    stopShownAnimation();
  }
}

void KZCropView::changeImage(const platform::Image &image) {
  image_ = image;
  rebuildPictureCache();
  update();
}

void KZCropView::resetLayoutToDefaultAnimated(bool animated) {
  // The reset animates only at angle 0; editing ends first, without a fade, so the grid and blur
  // do not animate alongside it.
  const bool animate = animated && geometry_.angle() == 0 && isVisible();
  if (animate) {
    cancelResetTimer();
    setEditing(false, false);
  }
  const Shown before = currentShown();
  geometry_.resetLayoutToDefault();
  if (animate) {
    animateShown(before, 500);
  } else {
    stopShownAnimation();
  }
}

// ---------------------------------------------------------------------------------------------
// Layout

void KZCropView::layoutIfPossible() {
  // Runs the first layout once: not when already laid out, without a parent or with an empty size;
  // it is called from both showEvent and resizeEvent.
  if (geometry_.hasSuperview() || !parentWidget() || width() <= 0 || height() <= 0) {
    return;
  }
  geometry_.setBoundsSize(QSizeF(size()));
  geometry_.didMoveToSuperview();
  stopShownAnimation();
}

void KZCropView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (gridOverlayView_) {
    // The grid lines follow the screen's device pixel ratio, which can change with the window's
    // screen.
    gridOverlayView_->setScreenScale(devicePixelRatioF());
  }
  if (!geometry_.hasSuperview()) {
    layoutIfPossible();
    return;
  }
  // The crop is kept as a rectangle of the picture from the first step of a resize on: every
  // size lays the box out from that rectangle again, so a resize in any number of steps, and
  // back, frames the same part of the picture. Any other change of the geometry (an edit) starts
  // a new rectangle at the next resize.
  if (!resizeCrop_ || !(resizeStamp_ == stamp())) {
    resizeCrop_ = geometry_.pictureCropRect();
  }
  geometry_.setBoundsSize(QSizeF(size()));
  geometry_.layoutForPictureCropRect(*resizeCrop_);
  resizeStamp_ = stamp();
  // The box jumps to its new layout; a blend from the old size would look wrong.
  stopShownAnimation();
}

// The crop is what the box frames, in whole pixels of the turned picture.
QRectF KZCropView::imageCropFrame() const { return geometry_.imageCropFrame(); }

KZCropView::Stamp KZCropView::stamp() const {
  // A snapshot of everything an edit can change; equality with resizeStamp_ means nothing changed
  // since the last resize step.
  const platform::ui::ScrollZoomModel &scroll = geometry_.scrollView();
  return Stamp{geometry_.cropBoxFrame(), scroll.contentOffset(), scroll.contentSize(), scroll.zoomScale(),
               geometry_.angle()};
}

void KZCropView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  layoutIfPossible();
}

// ---------------------------------------------------------------------------------------------
// Editing state

void KZCropView::startEditing() {
  cancelResetTimer();
  setEditing(true, true);
}

void KZCropView::startResetTimer() {
  // Started only when idle, so repeated gesture ends do not push the timeout back; startEditing
  // cancels it.
  if (!resetTimer_.isActive()) {
    resetTimer_.start();
  }
}

void KZCropView::cancelResetTimer() { resetTimer_.stop(); }

void KZCropView::setEditing(bool editing, bool animated) {
  // Setting the same state does nothing.
  if (editing == editing_) {
    return;
  }
  editing_ = editing;
  if (gridOverlayView_) {
    gridOverlayView_->setGridHidden(!editing, animated);
  }
  if (!editing) {
    // Leaving editing recentres the content, then records the state and angle the geometry uses
    // for the next quarter turn.
    moveCroppedContentToCenterAnimated(animated);
    geometry_.captureStateForImageRotation();
    geometry_.setCropBoxLastEditedAngle(geometry_.angle());
  }
  if (!animated) {
    toggleTranslucencyViewVisible(!editing);
    return;
  }
  const bool circular = geometry_.croppingStyle() == KZCroppingStyle::circular;
  // Entering editing fades the blur out in 50 ms at once; leaving fades it back in over 350 ms
  // after a 350 ms pause, with no pause for the circular style.
  animateTranslucency(editing ? 0.0 : 1.0, editing ? 50 : 350, editing || circular ? 0 : 350);
}

void KZCropView::toggleTranslucencyViewVisible(bool visible) {
  dropAnimation(translucencyAnimation_);
  translucency_ = visible ? 1.0 : 0.0;
  update();
}

void KZCropView::animateTranslucency(double target, int milliseconds, int delay) {
  dropAnimation(translucencyAnimation_);
  // Left without a parent: the group takes ownership once it is added.
  auto *fade = new QVariantAnimation;
  fade->setStartValue(translucency_);
  fade->setEndValue(target);
  fade->setDuration(milliseconds);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    translucency_ = v.toDouble();
    update();
  });
  auto *group = new QSequentialAnimationGroup(this);
  if (delay > 0) {
    group->addPause(delay);
  }
  group->addAnimation(fade);
  connect(group, &QAbstractAnimation::finished, this, [this, group, target] {
    // Only the current group sets the final value, so a stopped, replaced group cannot overwrite a
    // newer fade's result.
    if (translucencyAnimation_ == group) {
      translucencyAnimation_ = nullptr;
      group->deleteLater();
      translucency_ = target;
      update();
    }
  });
  translucencyAnimation_ = group;
  group->start();
}

void KZCropView::setSimpleRenderMode(bool mode, bool animated) {
  if (mode == simpleRenderMode_) {
    return;
  }
  simpleRenderMode_ = mode;
  // Editing ends without a fade before the blur is switched, so the grid and blur do not fight
  // over translucency_.
  setEditing(false, false);
  if (animated) {
    animateTranslucency(mode ? 0.0 : 1.0, 250, 0);
  } else {
    toggleTranslucencyViewVisible(!mode);
  }
}

void KZCropView::setGridOverlayHidden(bool hidden, bool animated) {
  (void)animated;  // the overlay always fades, from the opposite value
  gridOverlayHidden_ = hidden;
  dropAnimation(overlayAnimation_);
  overlayAnimation_ = startFade(&overlayAlpha_, hidden, 400);
}

void KZCropView::setBackgroundImageViewHidden(bool hidden, bool animated) {
  dropAnimation(backgroundAnimation_);
  if (!animated) {
    backgroundImageAlpha_ = hidden ? 0.0 : 1.0;
    update();
    return;
  }
  backgroundAnimation_ = startFade(&backgroundImageAlpha_, hidden, 500);
}

QVariantAnimation *KZCropView::startFade(double *alpha, bool hidden, int milliseconds) {
  auto *animation = new QVariantAnimation(this);
  // Always runs from the opposite end rather than from the current alpha; alpha points at a member
  // of this view, and the animation is its child, so the pointer stays valid while it runs.
  animation->setStartValue(hidden ? 1.0 : 0.0);
  animation->setEndValue(hidden ? 0.0 : 1.0);
  animation->setDuration(milliseconds);
  connect(animation, &QVariantAnimation::valueChanged, this, [this, alpha](const QVariant &v) {
    *alpha = v.toDouble();
    update();
  });
  animation->start();
  return animation;
}

void KZCropView::canBeResetChanged(bool resettable) {
  // With no delegate the change goes unreported.
  if (!delegate_) {
    return;
  }
  if (resettable) {
    delegate_->cropViewDidBecomeResettable(this);
  } else {
    delegate_->cropViewDidBecomeNonResettable(this);
  }
}

// ---------------------------------------------------------------------------------------------
// Quarter turns

QImage KZCropView::renderForeground(const QRectF &box) const {
  // Renders only the sharp picture at the current blend, cropped to box at the screen's pixel
  // ratio, with no blur, dimming or overlay.
  const double dpr = std::max(1.0, devicePixelRatioF());
  QImage snapshot(std::max(1, int(std::ceil(box.width() * dpr))), std::max(1, int(std::ceil(box.height() * dpr))),
                  QImage::Format_ARGB32_Premultiplied);
  snapshot.setDevicePixelRatio(dpr);
  snapshot.fill(Qt::transparent);
  QPainter painter(&snapshot);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Shifts the box's top-left to the snapshot's origin.
  painter.translate(-box.topLeft());
  const QRectF content = currentShown().content;
  drawPicture(painter, content, pictureFor(content, dpr));
  return snapshot;
}

void KZCropView::rotateImageNinetyDegreesAnimated(bool animated, bool clockwise) {
  // A new quarter turn is ignored while one is still animating.
  if (rotateAnimationInProgress_) {
    return;
  }
  // A pending timer means editing has not ended yet: it ends now without a fade and the state is
  // captured, so the turn starts from the settled layout.
  if (resetTimer_.isActive()) {
    cancelResetTimer();
    setEditing(false, false);
    geometry_.setCropBoxLastEditedAngle(geometry_.angle());
    geometry_.captureStateForImageRotation();
  }
  const QRectF box = currentShown().box;
  const bool animate = animated && isVisible();
  // The snapshot is taken before geometry_ turns, so it shows the old orientation.
  const QImage snapshot = animate ? renderForeground(box) : QImage();
  const double scale = geometry_.rotateImageNinetyDegrees(clockwise);
  stopShownAnimation();
  // When geometry_ returns a non-positive scale the method stops here, keeping resizeCrop_ and
  // showing no animation.
  if (scale <= 0) {
    return;
  }
  // The next resize starts from what the turned box frames.
  resizeCrop_.reset();
  if (animate) {
    runTurnAnimation(snapshot, box.size(), scale, clockwise);
  }
  update();
}

void KZCropView::runTurnAnimation(const QImage &snapshot, const QSizeF &snapshotSize, double scale, bool clockwise) {
  // Two 450 ms phases: the snapshot turns by 90 degrees and scales from 1 to scale while the live
  // picture is hidden, then the live picture fades in over the snapshot; with scale 1.2, halfway
  // through the first phase the snapshot is at 45 degrees and 1.1.
  rotateAnimationInProgress_ = true;
  hiddenForTurn_ = true;
  turnSnapshot_ = snapshot;
  turnSnapshotSize_ = snapshotSize;
  turnAngle_ = 0;
  turnScale_ = 1;
  turnSnapshotAlpha_ = 1;
  turnContentAlpha_ = 1;

  // Left without a parent: the group takes ownership once it is added.
  auto *turn = new QVariantAnimation;
  turn->setStartValue(0.0);
  turn->setEndValue(1.0);
  turn->setDuration(450);
  turn->setEasingCurve(QEasingCurve::OutCubic);
  connect(turn, &QVariantAnimation::valueChanged, this, [this, scale, clockwise](const QVariant &v) {
    const double t = v.toDouble();
    turnAngle_ = (clockwise ? 90.0 : -90.0) * t;
    turnScale_ = 1 + (scale - 1) * t;
    update();
  });
  connect(turn, &QAbstractAnimation::finished, this, [this] {
    // At the end of the turn the live picture is shown again at alpha 0, ready for the fade.
    hiddenForTurn_ = false;
    turnContentAlpha_ = 0;
    update();
  });
  auto *fade = new QVariantAnimation;
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setDuration(450);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    const double t = v.toDouble();
    turnSnapshotAlpha_ = 1 - t;
    turnContentAlpha_ = t;
    update();
  });
  auto *group = new QSequentialAnimationGroup(this);
  group->addAnimation(turn);
  group->addAnimation(fade);
  connect(group, &QAbstractAnimation::finished, this, [this, group] {
    // Restores every turn field, whichever way the group ends.
    rotateAnimationInProgress_ = false;
    hiddenForTurn_ = false;
    turnSnapshot_ = QImage();
    turnContentAlpha_ = 1;
    if (turnAnimation_ == group) {
      turnAnimation_ = nullptr;
    }
    group->deleteLater();
    update();
  });
  turnAnimation_ = group;
  group->start();
}

// ---------------------------------------------------------------------------------------------
// Painting

void KZCropView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // The canvas is filled first because the widget paints opaque.
  painter.fillRect(rect(), kCanvasColour);
  // Only the canvas colour shows before the first layout or without a picture.
  if (levels_.isEmpty() || !geometry_.hasSuperview()) {
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const Shown shown = currentShown();
  const double dpr = std::max(1.0, devicePixelRatioF());
  // One level serves both the background and the sharp copy.
  const QImage &picture = pictureFor(shown.content, dpr);

  // The picture under everything, dimmed.
  if (!hiddenForTurn_ && backgroundImageAlpha_ > 0) {
    // turnContentAlpha_ makes the background fade in with the live content after a turn.
    painter.setOpacity(backgroundImageAlpha_ * turnContentAlpha_);
    drawPicture(painter, shown.content, picture);
    painter.setOpacity(1);
  }
  // A 35% canvas-coloured veil dims whatever is outside the box.
  QColor dim = kCanvasColour;
  dim.setAlphaF(0.35);
  painter.fillRect(rect(), dim);

  // The blur layer over the whole canvas.
  if (!hiddenForTurn_ && translucency_ > 0) {
    painter.setOpacity(translucency_);
    // Filled first so that where the padded blur does not reach, the blurred canvas tone shows
    // instead of the dimmed picture.
    painter.fillRect(rect(), blurredCanvasColour());
    drawPicture(painter, shown.content, blurred_, blurPadding_);
    painter.setOpacity(1);
  }

  // The sharp copy inside the box.
  if (!hiddenForTurn_) {
    painter.save();
    // The circular style clips the sharp copy to the box's ellipse, antialiased.
    if (geometry_.croppingStyle() == KZCroppingStyle::circular) {
      QPainterPath oval;
      oval.addEllipse(shown.box);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setClipPath(oval);
    } else {
      painter.setClipRect(shown.box);
    }
    drawPicture(painter, shown.content, picture);
    painter.restore();
  }

  if (gridOverlayView_ && !hiddenForTurn_) {
    // The frame is set at paint time so the overlay follows the blended box; setFrame relayouts
    // only when the size changes.
    gridOverlayView_->setFrame(shown.box);
    gridOverlayView_->paint(painter, overlayAlpha_ * turnContentAlpha_);
  }

  if (!turnSnapshot_.isNull() && turnSnapshotAlpha_ > 0) {
    painter.save();
    painter.setOpacity(turnSnapshotAlpha_);
    // The snapshot turns about the widget's centre, not the box's.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(turnAngle_);
    painter.scale(turnScale_, turnScale_);
    painter.drawImage(QRectF(-turnSnapshotSize_.width() / 2, -turnSnapshotSize_.height() / 2,
                             turnSnapshotSize_.width(), turnSnapshotSize_.height()),
                      turnSnapshot_);
    painter.restore();
  }
}

// ---------------------------------------------------------------------------------------------
// Input

void KZCropView::updateHoverCursor(const QPointF &point) {
  if (dragMode_ == DragMode::pan) {
    // While panning the hand stays closed wherever the pointer is.
    setCursor(Qt::ClosedHandCursor);
    return;
  }
  KZCropEdge edge = KZCropEdge::none;
  // An edge is looked up only where a box drag could start; elsewhere the open hand shows.
  if (geometry_.boxDragShouldBegin(point)) {
    edge = geometry_.cropEdgeForPoint(point);
  }
  switch (edge) {
    case KZCropEdge::topLeft:
    case KZCropEdge::bottomRight:
      setCursor(Qt::SizeFDiagCursor);
      break;
    case KZCropEdge::topRight:
    case KZCropEdge::bottomLeft:
      setCursor(Qt::SizeBDiagCursor);
      break;
    case KZCropEdge::top:
    case KZCropEdge::bottom:
      setCursor(Qt::SizeVerCursor);
      break;
    case KZCropEdge::left:
    case KZCropEdge::right:
      setCursor(Qt::SizeHorCursor);
      break;
    case KZCropEdge::none:
      setCursor(Qt::OpenHandCursor);
      break;
  }
}

bool KZCropView::gestureRecognizerShouldBegin(platform::ui::GestureRecognizer *recognizer) {
  // No gesture starts during a quarter turn or before the first layout.
  if (rotateAnimationInProgress_ || !geometry_.hasSuperview()) {
    return false;
  }
  if (recognizer == gridPanGestureRecognizer_) {
    return geometry_.boxDragShouldBegin(recognizer->locationInView(this));
  }
  return true;
}

bool KZCropView::gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer *, QPointF) {
  // While a box drag is under way no recogniser takes new touches, so the same drag cannot also
  // pan or pinch.
  return gridPanGestureRecognizer_->state() != platform::ui::GestureState::Changed;
}

void KZCropView::gridPanGestureRecognized(platform::ui::GestureRecognizer *recognizer) {
  using platform::ui::GestureState;
  const QPointF point = recognizer->locationInView(this);
  switch (recognizer->state()) {
    case GestureState::Began:
      stopShownAnimation();
      startEditing();
      geometry_.beginBoxDrag(point);
      dragMode_ = DragMode::box;
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
      startResetTimer();
      dragMode_ = DragMode::none;
      break;
    default:
      break;
  }
  // Runs for every state, after the switch, so beginBoxDrag has set the start before the first
  // update.
  geometry_.updateCropBoxFrameWithGesturePoint(point);
  updateHoverCursor(point);
  update();
}

void KZCropView::scrollPanGestureRecognized(platform::ui::GestureRecognizer *recognizer) {
  using platform::ui::GestureState;
  const QPointF translation = scrollPanGestureRecognizer_->translationInView(this);
  switch (recognizer->state()) {
    case GestureState::Began:
      stopShownAnimation();
      startEditing();
      geometry_.setCanBeReset(true);
      dragMode_ = DragMode::pan;
      lastTranslation_ = translation;
      break;
    case GestureState::Changed:
      // The recogniser's translation is cumulative, so the difference is this event's step: going
      // from (0, 0) to (10, 0) scrolls by (-10, 0).
      geometry_.userScrollBy(lastTranslation_ - translation);  // the picture follows the pointer
      lastTranslation_ = translation;
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
      geometry_.userScrollBy(lastTranslation_ - translation);
      dragMode_ = DragMode::none;
      startResetTimer();
      break;
    default:
      break;
  }
  updateHoverCursor(recognizer->locationInView(this));
  update();
}

void KZCropView::pinchGestureRecognized(platform::ui::GestureRecognizer *recognizer) {
  using platform::ui::GestureState;
  // The pinch scale is cumulative, so dividing by the last one gives this event's step: 1.0, 1.1,
  // 1.21 zoom by 1.1 each time.
  const double scale = pinchGestureRecognizer_->scale();
  switch (recognizer->state()) {
    case GestureState::Began:
      beginUserZoom();
      lastPinchScale_ = 1;
      // Began applies its first step too, measured from a scale of 1.
      [[fallthrough]];
    case GestureState::Changed:
      // A zero scale would divide by zero or collapse the zoom, so that step is skipped.
      if (lastPinchScale_ > 0 && scale > 0) {
        geometry_.userZoomAboutPoint(scale / lastPinchScale_, recognizer->locationInView(this));
      }
      lastPinchScale_ = scale;
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
      startResetTimer();
      geometry_.checkForCanReset();
      break;
    default:
      break;
  }
  update();
}

// A press anywhere on the canvas starts the editing look, as touching it does; the recognisers
// take the press after this.
bool KZCropView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == this && event->type() == QEvent::MouseButtonPress && geometry_.hasSuperview() &&
      !rotateAnimationInProgress_) {
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Only the left button starts editing, and only after layout and outside a quarter turn.
    if (mouse->button() == Qt::LeftButton) {
      stopShownAnimation();
      startEditing();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void KZCropView::mouseMoveEvent(QMouseEvent *event) {
  // During a drag the cursor chosen by the gesture is left as it is.
  if (dragMode_ == DragMode::none) {
    updateHoverCursor(event->position());
  }
}

void KZCropView::beginUserZoom() {
  stopShownAnimation();
  startEditing();
  // Marks the layout resettable at once, before geometry_ rechecks it when the gesture ends.
  geometry_.setCanBeReset(true);
}

void KZCropView::endWheelGesture() {
  // Only a wheel gesture that started arms the reset timer.
  if (wheelScrolling_) {
    startResetTimer();
    geometry_.checkForCanReset();
  }
  wheelScrolling_ = false;
}

// A plain wheel (or two fingers on a trackpad) moves the picture.
void KZCropView::wheelEvent(QWheelEvent *event) {
  if (rotateAnimationInProgress_ || !geometry_.hasSuperview() || dragMode_ != DragMode::none ||
      (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
    event->ignore();
    return;
  }
  if (!wheelScrolling_) {
    wheelScrolling_ = true;
    // The first event of a wheel gesture starts editing, as a pinch does.
    beginUserZoom();
  }
  QPointF delta = event->pixelDelta();
  if (delta.isNull()) {
    // Without pixel deltas a notch of 120 moves 40 points.
    delta = QPointF(event->angleDelta()) / 120.0 * 40.0;
  }
  // Scrolls by the opposite of the delta, as the pan does with the pointer's movement.
  geometry_.userScrollBy(-delta);
  // Each event restarts the idle timer, so the gesture ends 250 ms after the last one.
  wheelIdleTimer_.start();
  event->accept();
  update();
}
