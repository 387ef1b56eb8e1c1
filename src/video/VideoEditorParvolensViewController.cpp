/*
 * Builds the Parvolens tool on the common video screen. One shared ParvolensFilter holds the type,
 * blur, width, angle and centre. Both the bottom bar's sliders and a gesture overlay on the
 * picture change it, and each change redraws the preview, rebuilds a see-through mask image over
 * the picture and, when the change is final, restarts playback. The mask fades in and the sound is
 * muted while a width or angle slider or a gesture is held, and both are undone on release. Width
 * and angle are kept in step between the gesture and the sliders, with a factor of 2 and a sign
 * flip.
 */
#include "video/VideoEditorParvolensViewController.h"

#include "video/VideoEditorTools.h"

#include "effects/EffectScreenLabels.h"
#include "effects/ParvolensFilterToolbar.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "video/VideoToolPlayback.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QPainter>

#include <cmath>

using platform::ui::animateAlpha;
using platform::ui::setFrame;

VideoEditorParvolensViewController::VideoEditorParvolensViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent), filter(std::make_shared<ParvolensFilter>()) {}

ParvolensFilterToolbar *VideoEditorParvolensViewController::toolbarControl() const {
  return qobject_cast<ParvolensFilterToolbar *>(bottomToolbar.data());
}

void VideoEditorParvolensViewController::viewDidLoad() {
  VideoEditorCommonViewController::viewDidLoad();
  // This is the baseline for settingsChanged, recorded before any bar or gesture callback can
  // change the filter.
  openingParameters_ = filter->parameters();
  maskingView = new platform::ui::ImageView({}, view());
  maskingView->setObjectName(QStringLiteral("maskingView"));
  // The mask never takes mouse events, so drags reach the gesture control below it. It starts
  // fully transparent.
  maskingView->setAttribute(Qt::WA_TransparentForMouseEvents);
  platform::ui::setAlpha(maskingView, 0);
  QPointer<VideoEditorParvolensViewController> self(this);
  // The mask is built 0.1 s later. If the picture rectangle is still empty then,
  // updateMaskingImage leaves without an image, and the next parameter change builds it.
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->updateMaskingImage();
  });
  // This needs the player, so it runs after the base load; when there is no player, no gesture
  // control is made.
  createGestureControl();
  createGuideLabel();
  // A drag on the picture moves the sharp zone; it must not seek.
  if (videoPlayer && videoPlayer->pan) videoPlayer->pan->setEnabled(false);
}

void VideoEditorParvolensViewController::createBottomToolbar() {
  auto *toolbar = new ParvolensFilterToolbar(view());
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  QPointer<VideoEditorParvolensViewController> self(this);
  toolbar->onTypeChange = [self](ParvolensType type) {
    if (self) self->typeDidChange(type);
  };
  toolbar->onBlurChange = [self](float value) {
    if (self) self->blurDidChange(value);
  };
  toolbar->onWidthChange = [self](float value) {
    if (self) self->widthDidChange(value);
  };
  toolbar->onAngleChange = [self](float value) {
    if (self) self->angleDidChange(value);
  };
  // isBlur tells which slider is held. Only width and angle drags show the mask, but every drag
  // mutes the sound.
  toolbar->onValueChangeStart = [self](bool isBlur) {
    if (self) self->valueChangeDidStart(isBlur);
  };
  toolbar->onValueChangeEnd = [self](bool isBlur) {
    if (self) self->valueChangeDidEnd(isBlur);
  };
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorParvolensViewController::createGestureControl() {
  if (!videoPlayer) return;
  auto *control = new RotateResizeMoveGestureControl;
  // As a child of the player, the control's frame is in the player's coordinates, which the layout
  // pass accounts for.
  control->setParent(videoPlayer);
  control->setObjectName(QStringLiteral("gestureControl"));
  QPointer<VideoEditorParvolensViewController> self(this);
  control->onStartChange = [self] {
    if (self) self->gestureDidStart();
  };
  control->onEndChange = [self] {
    if (self) self->gestureDidEnd();
  };
  control->onChange = [self](QPointF center, double scale, double angle, bool isFinal) {
    if (self) self->gestureDidChange(center, scale, angle, isFinal);
  };
  control->setCursor(Qt::OpenHandCursor);
  control->setToolTip(platform::localizedString(
      "Drag to move the focus. Ctrl+wheel or pinch to resize it, Shift+wheel or rotate to turn it."));
  control->show();
  // The start button stays above the gestures.
  if (videoPlayer->startButton) control->stackUnder(videoPlayer->startButton);
  gestureControl = control;
}

void VideoEditorParvolensViewController::createGuideLabel() {
  guideLabel = effect_labels::makeGuideLabel(view());
  showGuideLabel();
}

void VideoEditorParvolensViewController::showGuideLabel() {
  effect_labels::showGuide(guideLabel, platform::localizedString("Click and move pointer to change the focus position"));
}

void VideoEditorParvolensViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  if (videoPlayer) {
    const QRectF picture = videoPlayer->videoRect();
    if (maskingView) {
      setFrame(maskingView, picture);
      maskingView->raise();
    }
    // The picture rectangle is in view coordinates, and subtracting the player's origin gives it
    // in player coordinates. For example, a picture at (20, 100, 360, 200) in a player at (0, 60)
    // becomes (20, 40, 360, 200).
    if (gestureControl) setFrame(gestureControl, picture.translated(-platform::ui::frame(videoPlayer).topLeft()));
  }
  if (guideLabel) {
    // The guide takes an 88-point strip just under the top safe inset and is raised above the
    // other views.
    setFrame(guideLabel, QRectF(0, safeAreaInsets().top, b.width(), 88));
    guideLabel->raise();
  }
}

platform::media::VideoCompositionPtr VideoEditorParvolensViewController::buildVideoComposition() {
  // A slider value the throttle still holds is the one the user sees: it counts for Done.
  if (ParvolensFilterToolbar *toolbar = toolbarControl()) toolbar->deliverPendingSliderValues();
  return ParvolensFilter::filterVideo(filter, videoAsset());
}

void VideoEditorParvolensViewController::updateMaskingImage() {
  if (!maskingView || !videoPlayer) return;
  // The mask is sized in device pixels: a 400 x 225 point picture at a ratio of 2 gives 800 x 450
  // pixels. lround rounds a half pixel such as 224.5 up rather than cutting it off.
  const QSizeF size = videoPlayer->videoRect().size();
  const double ratio = maskingView->devicePixelRatioF();
  const QSize pixels(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
  // Before the player has a picture, nothing is drawn and the previous image stays.
  if (pixels.isEmpty()) return;
  const ParvolensParameters p = filter->parameters();
  const platform::Image mask = ParvolensFilter::mask(p, QSizeF(pixels)).previewImage(pixels);
  if (mask.isNull()) return;
  // Drawn see-through, as on the photo screen, so the movie stays visible under the blurred parts.
  QImage shown(pixels, QImage::Format_ARGB32_Premultiplied);
  // The canvas starts fully transparent, so any part the mask leaves empty stays see-through, and
  // the mask is painted at the photo screen's preview opacity.
  shown.fill(Qt::transparent);
  QPainter painter(&shown);
  painter.setOpacity(PhotoParvolensViewController::kMaskPreviewOpacity);
  painter.drawImage(QPoint(0, 0), mask.pixels());
  painter.end();
  // The pixel ratio is passed on so that the image shows at the picture's size in points.
  maskingView->setImage(platform::Image(shown, platform::ImageOrientation::Up, ratio));
}

void VideoEditorParvolensViewController::showMask() {
  // maskShown_ stops repeated starts from restarting the fade-in, and hideMask only acts after a
  // showMask.
  if (!maskingView || maskShown_) return;
  maskShown_ = true;
  animateAlpha(maskingView, MASKING_ALPHA, 0.2);
}

void VideoEditorParvolensViewController::hideMask() {
  if (!maskingView || !maskShown_) return;
  maskShown_ = false;
  animateAlpha(maskingView, 0, 0.2);
}

void VideoEditorParvolensViewController::parametersChanged(bool restart) {
  updateMaskingImage();
  video_tool::redrawWithNewParameters(videoPlayer);
  if (restart) video_tool::restartPlayback(this);
}

void VideoEditorParvolensViewController::typeDidChange(ParvolensType type) {
  filter->setType(type);
  parametersChanged(true);
  if (!maskingView) return;
  // The new shape flashes: at once fully shown, then fading out.
  platform::ui::setAlpha(maskingView, MASKING_ALPHA);
  animateAlpha(maskingView, 0, 1.0);
  maskShown_ = false;
}

void VideoEditorParvolensViewController::blurDidChange(float value) {
  filter->setBlurRadius(value);
  parametersChanged(true);
}

void VideoEditorParvolensViewController::widthDidChange(float value) {
  filter->setWidth(value);
  parametersChanged(true);
  // The gesture's scale is twice the width, since gestureDidChange halves it; a slider width of
  // 0.3 sets the scale to 0.6.
  if (gestureControl) gestureControl->currentScale = 2.0 * value;
}

void VideoEditorParvolensViewController::angleDidChange(float value) {
  // The slider angle and the filter angle have opposite signs, and the gesture uses the filter's
  // sign, so the next turn starts from the slider's position.
  filter->setAngle(-value);
  parametersChanged(true);
  if (gestureControl) gestureControl->currentAngle = -value;
}

void VideoEditorParvolensViewController::valueChangeDidStart(bool isBlur) {
  if (!isBlur) showMask();
  video_tool::setMuted(videoPlayer, true);
}

void VideoEditorParvolensViewController::valueChangeDidEnd(bool isBlur) {
  if (!isBlur) hideMask();
  video_tool::setMuted(videoPlayer, false);
}

void VideoEditorParvolensViewController::gestureDidStart() {
  showMask();
  video_tool::setMuted(videoPlayer, true);
}

void VideoEditorParvolensViewController::gestureDidEnd() {
  hideMask();
  video_tool::setMuted(videoPlayer, false);
  // Playback restarts only at the end of a gesture; steps during it restart only when marked
  // final.
  video_tool::restartPlayback(this);
}

void VideoEditorParvolensViewController::gestureDidChange(QPointF center, double scale, double angle, bool isFinal) {
  // A pinch may shrink the band without limit; below the floor the mask would collapse, so the
  // width (and the gesture's scale, so that pinching out again answers at once) stops there.
  if (scale * 0.5 < PhotoParvolensViewController::kMinimumWidth) {
    scale = 2.0 * PhotoParvolensViewController::kMinimumWidth;
    if (gestureControl) gestureControl->currentScale = scale;
  }
  filter->setCenter(center);
  // The width is half the gesture's scale, the inverse of widthDidChange.
  filter->setWidth(float(scale * 0.5));
  filter->setAngle(float(angle));
  // Only a final step restarts playback; the steps before it only redraw the preview and rebuild
  // the mask.
  parametersChanged(isFinal);
  if (ParvolensFilterToolbar *toolbar = toolbarControl()) {
    // The sliders follow the gesture: the width as stored after the floor, and the angle with its
    // sign flipped back to the slider's convention.
    toolbar->widthSlider->setValue(filter->width());
    toolbar->angleSlider->setValue(float(-angle));
  }
}

// The whole parameter set is compared, including the centre that only the gesture moves.
bool VideoEditorParvolensViewController::settingsChanged() const { return filter->parameters() != openingParameters_; }

VideoEditorCommonViewController *makeVideoParvolensTool(const QUrl &url) { return new VideoEditorParvolensViewController(url); }
