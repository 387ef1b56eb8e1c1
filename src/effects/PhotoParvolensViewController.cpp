#include "effects/PhotoParvolensViewController.h"

#include "shell/CenteredScrollView.h"
#include "shell/Common.h"
#include "effects/EffectScreenLabels.h"
#include "effects/ParvolensFilterToolbar.h"
#include "effects/PhotoScreenSupport.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "effects/ToolRender.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QPainter>

#include <algorithm>
#include <vector>

using platform::ui::animateAlpha;
using platform::ui::setFrame;

PhotoParvolensViewController::PhotoParvolensViewController(const platform::Image &image, QObject *parent)
    : CommonViewController(parent), originalImage(flattenedImage(image)) {
  // A picture the editor opened is flattened already; one handed over directly (the main menu's
  // photo road) is flattened here, so that the preview and the result agree.
  imageForBackground = photo_screen::backgroundImage(originalImage);
}

PhotoParvolensViewController::~PhotoParvolensViewController() = default;

void PhotoParvolensViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  openingParameters_ = filter.parameters();
  initNavigationBar();
  createScrollView();
  createToolbarControl();
  createGestureControl();
  createOriginalImageView();
  createGuideLabel();
  QPointer<PhotoParvolensViewController> self(this);
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->updateFilter();
  });
  // The full-size render's memory, made and touched on the worker while the user adjusts, so that
  // the first Done is as quick as the next ones. Skipped when the screen has closed first.
  prewarm_ = tool_render::queueUnlessClosed(
      [p = filter.parameters(), image = originalImage] { ParvolensFilter::prewarm(p, image); });
}

void PhotoParvolensViewController::initNavigationBar() {
  QPointer<PhotoParvolensViewController> self(this);
  photo_screen::setToolNavigationItems(
      navigationItem(), platform::localizedString("Parvo Lens"),
      [self] {
        if (self) self->cancel();
      },
      [self] {
        if (self) self->done();
      });
}

void PhotoParvolensViewController::createScrollView() {
  imageView = new platform::ui::ImageView(originalImage);
  imageView->setObjectName("imageView");
  maskingView = new platform::ui::ImageView({}, imageView);
  maskingView->setObjectName("maskingView");
  platform::ui::setAlpha(maskingView, 0);
  scrollView = photo_screen::makeScrollView(view(), imageView, false);
}

void PhotoParvolensViewController::createToolbarControl() {
  toolbarControl = new ParvolensFilterToolbar(view());
  QPointer<PhotoParvolensViewController> self(this);
  toolbarControl->onTypeChange = [self](ParvolensType type) {
    if (self) self->typeDidChange(type);
  };
  toolbarControl->onBlurChange = [self](float value) {
    if (!self) return;
    self->filter.setBlurRadius(value);
    self->updateFilter();
  };
  toolbarControl->onWidthChange = [self](float value) {
    if (!self) return;
    self->filter.setWidth(value);
    self->updateFilter();
    self->gestureControl->currentScale = 2.0 * value;
  };
  toolbarControl->onAngleChange = [self](float value) {
    if (!self) return;
    self->filter.setAngle(-value);
    self->updateFilter();
    self->gestureControl->currentAngle = -value;
  };
  toolbarControl->onValueChangeStart = [self](bool isBlur) {
    if (self) self->valueChangeDidStart(isBlur);
  };
  toolbarControl->onValueChangeEnd = [self](bool isBlur) {
    if (self) self->valueChangeDidEnd(isBlur);
  };
}

void PhotoParvolensViewController::createGestureControl() {
  gestureControl = new RotateResizeMoveGestureControl;
  gestureControl->setParent(view());
  gestureControl->setObjectName("gestureControl");
  QPointer<PhotoParvolensViewController> self(this);
  gestureControl->onStartChange = [self] {
    if (self) self->gestureDidStart();
  };
  gestureControl->onEndChange = [self] {
    if (self) self->gestureDidEnd();
  };
  gestureControl->onChange = [self](QPointF center, double scale, double angle, bool settled) {
    if (self) self->gestureDidChange(center, scale, angle, settled);
  };
  // On a desktop the pinch and the rotation are also Ctrl+wheel and Shift+wheel; the tip says so.
  gestureControl->setCursor(Qt::OpenHandCursor);
  gestureControl->setToolTip(platform::localizedString(
      "Drag to move the focus. Ctrl+wheel or pinch to resize it, Shift+wheel or rotate to turn it."));
  gestureControl->show();
  gestureControl->raise();
}

void PhotoParvolensViewController::createGuideLabel() {
  guideLabel = effect_labels::makeGuideLabel(view());
  showGuideLabel();
}

void PhotoParvolensViewController::showGuideLabel() {
  effect_labels::showGuide(guideLabel, platform::localizedString("Click and move pointer to change focus position"));
}

void PhotoParvolensViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  const auto insets = safeAreaInsets();
  toolbarHeight = insets.bottom + ParvolensFilterToolbar::kContentHeight;
  setFrame(scrollView, QRectF(8, insets.top + 8, b.width() - 16, b.height() - insets.top - toolbarHeight - 16));
  layoutImage();
  // The overlay covers the photo as shown, so that the focus follows the pointer one to one.
  // The photo is not zoomed here: it is shown fitted and centred in the scroll view.
  const QRectF area = platform::ui::frame(scrollView);
  setFrame(gestureControl, gestureArea(platform::ui::aspectFitRect(originalImage.size(), area), area));
  toolbarControl->bottomPadding = insets.bottom;
  setFrame(toolbarControl, QRectF(0, b.height() - toolbarHeight, b.width(), toolbarHeight));
  setFrame(guideLabel, QRectF(0, insets.top, b.width(), 88));
  guideLabel->raise();
  renderAgainForNewSize();
}

void PhotoParvolensViewController::renderAgainForNewSize() {
  // Before the first render there is nothing to replace; that render takes the size of its time.
  if (!isViewLoaded() || finished_ || previewRenders_ == 0) return;
  if (imageView->image().pixelSize() == wantedPreviewSize()) return;
  photo_screen::renderOnceSettled(this, resizeRender_, [this] { updateFilter(); });
}

QRectF PhotoParvolensViewController::gestureArea(const QRectF &shown, const QRectF &area) {
  // A very thin picture (a panorama strip, a line) is shown only a few points high or wide; the
  // overlay keeps a size that a pointer can grab and turn the wheel on, centred on the picture.
  QRectF overlay = shown.intersected(area);
  const QPointF centre = shown.center();
  if (overlay.height() < kMinimumGestureSide) {
    const double h = std::min(kMinimumGestureSide, area.height());
    overlay.setTop(std::clamp(centre.y() - h / 2, area.top(), area.bottom() - h));
    overlay.setHeight(h);
  }
  if (overlay.width() < kMinimumGestureSide) {
    const double w = std::min(kMinimumGestureSide, area.width());
    overlay.setLeft(std::clamp(centre.x() - w / 2, area.left(), area.right() - w));
    overlay.setWidth(w);
  }
  return overlay;
}

void PhotoParvolensViewController::layoutImage() {
  photo_screen::layoutImage(scrollView, imageView, originalImage.size());
  setFrame(maskingView, imageView->bounds());
}

QSize PhotoParvolensViewController::wantedPreviewSize() const {
  const QSizeF area = scrollView ? QSizeF(platform::ui::frame(scrollView).size()) : QSizeF();
  const double ratio = scrollView ? scrollView->devicePixelRatioF() : 1.0;
  return photo_screen::displayPixelSize(photo_screen::uprightPixelSize(originalImage),
                                        area.isEmpty() ? originalImage.size() : area, ratio);
}

bool PhotoParvolensViewController::preparePreviewSource() {
  if (originalImage.isNull()) return false;
  const QSize wanted = wantedPreviewSize();
  if (wanted.isEmpty()) return false;
  if (!previewSource_.isNull() && wanted == previewSize_) return true;
  // A turned photo is turned upright once for both copies.
  const platform::Image upright(originalImage.uprightPixels());
  previewSource_ = photo_screen::linearCopy(upright, wanted);
  previewLightSource_ =
      wanted == upright.pixelSize() ? platform::FloatImage() : photo_screen::linearAverageCopy(upright, wanted);
  previewSize_ = wanted;
  return !previewSource_.isNull();
}

namespace {

// The picture the preview blurs. The full-size result is shown scaled down, and scaling down
// averages the sRGB values of its pixels: where the result stays sharp, that is the photo scaled
// down as the screen does it (shown). Where the blur reaches across a shown pixel or more, the
// result is smooth at that scale, and the average is the blur's own, of light (light): the sRGB
// average of fine detail with strong contrast (windows, leaves, print) would make the preview's
// blurred parts darker than the result. Each pixel takes the one or the other by how far the
// blur reaches there, so the preview looks as the result does once shown.
platform::FloatImage previewBlurSource(const platform::FloatImage &shown, const platform::FloatImage &light,
                                       const ParvolensParameters &p) {
  const int w = shown.width(), h = shown.height();
  const QSizeF size(w, h);
  const float sigma = ParvolensFilter::blurSigma(p, size);
  if (light.isNull() || !(sigma > 0)) return {};
  platform::FloatImage source(w, h);
  if (source.isNull()) return {};
  const ParvolensMask mask = ParvolensFilter::mask(p, size);
  platform::dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        std::vector<float> values(static_cast<std::size_t>(w));
        for (int y = y0; y < y1; ++y) {
          mask.values(y, 0, w, values.data());
          const float *a = shown.row(y);
          const float *b = light.row(y);
          float *out = source.row(y);
          for (int x = 0; x < w; ++x) {
            // The blur's reach here in shown pixels, as the blur takes the mask: clamped to 0..1.
            const float v = values[std::size_t(x)];
            const float reach = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * sigma;
            const float t = reach < 1.0f ? reach : 1.0f;
            for (int k = 0; k < 4; ++k) out[x * 4 + k] = a[x * 4 + k] + t * (b[x * 4 + k] - a[x * 4 + k]);
          }
        }
      },
      16);
  return source;
}

}  // namespace

void PhotoParvolensViewController::updateFilter() {
  if (!isViewLoaded() || finished_ || !preparePreviewSource()) return;
  const ParvolensParameters parameters = filter.parameters();
  const platform::FloatImage mixed = previewBlurSource(previewSource_, previewLightSource_, parameters);
  imageView->setImage(
      platform::fromLinear(ParvolensFilter::apply(parameters, mixed.isNull() ? previewSource_ : mixed)));
  ++previewRenders_;
  updateMask();
}

void PhotoParvolensViewController::updateMask() {
  if (!preparePreviewSource()) return;
  const ParvolensParameters parameters = filter.parameters();
  const platform::Image mask = ParvolensFilter::mask(parameters, QSizeF(previewSize_)).previewImage(previewSize_);
  // Drawn see-through, so that the photo stays visible under the blurred parts while adjusting.
  QImage shown(previewSize_, QImage::Format_ARGB32_Premultiplied);
  shown.fill(Qt::transparent);
  QPainter painter(&shown);
  painter.setOpacity(kMaskPreviewOpacity);
  painter.drawImage(QPoint(0, 0), mask.uprightPixels());
  painter.end();
  maskingView->setImage(platform::Image(shown));
}

platform::Image PhotoParvolensViewController::renderFullSize() const { return filter.filterImage(originalImage); }

// Showing and hiding go by where the mask is heading, not by the opacity it has reached: a
// quick click ends before the fade-in has changed the opacity at all, and must still hide it.
void PhotoParvolensViewController::showMask() {
  if (maskShown_) return;
  maskShown_ = true;
  animateAlpha(maskingView, MASKING_ALPHA, 0.2);
}

void PhotoParvolensViewController::hideMask() {
  if (!maskShown_) return;
  maskShown_ = false;
  animateAlpha(maskingView, 0, 0.2);
}

void PhotoParvolensViewController::gestureDidStart() { showMask(); }

void PhotoParvolensViewController::gestureDidEnd() {
  hideMask();
  updateFilter();
}

void PhotoParvolensViewController::gestureDidChange(QPointF center, double scale, double angle, bool settled) {
  // A pinch may shrink the band without limit; below the floor the mask would collapse, so the
  // width (and the gesture's scale, so that pinching out again answers at once) stops there.
  if (scale * 0.5 < kMinimumWidth) {
    scale = 2.0 * kMinimumWidth;
    gestureControl->currentScale = scale;
  }
  filter.setCenter(center);
  filter.setWidth(float(scale) * 0.5f);
  filter.setAngle(float(angle));
  updateMask();
  if (settled) updateFilter();
  toolbarControl->widthSlider->setValue(filter.width());
  toolbarControl->angleSlider->setValue(float(-angle));
}

void PhotoParvolensViewController::typeDidChange(ParvolensType type) {
  filter.setType(type);
  updateFilter();
  platform::ui::setAlpha(maskingView, 1.0);
  animateAlpha(maskingView, 0, 1.0);
  maskShown_ = false;
}

void PhotoParvolensViewController::valueChangeDidStart(bool isBlur) {
  if (!isBlur) showMask();
}

void PhotoParvolensViewController::valueChangeDidEnd(bool isBlur) {
  if (!isBlur) hideMask();
}

bool PhotoParvolensViewController::hasUnsavedChanges() const {
  // Once Done is pressed the result is on its way: closing now would lose it.
  return isViewLoaded() && (isRendering() || (!finished_ && filter.parameters() != openingParameters_));
}

std::optional<platform::ui::ViewController::PendingResult> PhotoParvolensViewController::pendingResult() const {
  if (!doneRender_) return std::nullopt;
  return PendingResult::of(doneRender_);
}

bool PhotoParvolensViewController::isRendering() const { return doneRender_ && doneRender_->isActive(); }

void PhotoParvolensViewController::cancel() {
  if (isRendering()) {
    doneRender_->abandon();  // the result is dropped when it comes
    return;
  }
  if (finished_) return;
  finished_ = true;
  dismiss(true);
}

void PhotoParvolensViewController::done() {
  if (finished_) return;
  // A slider value still held back by the throttle is what the slider shows: take it now.
  if (toolbarControl) toolbarControl->deliverPendingSliderValues();
  finished_ = true;
  QPointer<PhotoParvolensViewController> self(this);
  if (originalImage.isNull()) {
    dismiss(true, [self] {
      if (self && self->onComplete) self->onComplete({});
    });
    return;
  }
  // The result is always the full-size render of the parameters chosen, also when Done comes
  // before the first preview render.
  const ParvolensParameters p = filter.parameters();
  tool_render::Job job;
  job.reserve = [p, image = originalImage] { return ParvolensFilter::prewarm(p, image); };
  job.render = [p, image = originalImage] { return ParvolensFilter::filterImage(p, image); };
  // Not enough memory for the full-size render: the screen stays, with its settings.
  doneRender_ = tool_render::DoneRender::start(this, std::move(job), [self] {
    if (self) self->finished_ = false;
  });
}
