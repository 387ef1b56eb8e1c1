#include "effects/PhotoFilterViewController.h"

#include "shell/CenteredScrollView.h"
#include "shell/Common.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/EffectScreenLabels.h"
#include "effects/PhotoScreenSupport.h"
#include "effects/ToolRender.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>
#include <cstddef>

using platform::ui::setFrame;

PhotoFilterViewController::PhotoFilterViewController(const platform::Image &image, QObject *parent)
    : CommonViewController(parent), originalImage(flattenedImage(image)) {
  // A picture the editor opened is flattened already; one handed over directly (the main menu's
  // photo road) is flattened here, so that the preview and the result agree.
  toolbarHeight = 150;
  imageForBackground = photo_screen::backgroundImage(originalImage);
}

PhotoFilterViewController::~PhotoFilterViewController() = default;

void PhotoFilterViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  openingParameters_ = filter.parameters();
  initNavigationBar();
  createScrollView();
  createToolbarControl();
  createOriginalImageView();
  createFilterLabel();
  QPointer<PhotoFilterViewController> self(this);
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->showFilterLabel(ColorLookupFilter::displayName(QString()));
  });
  // The full-size result's memory, made and touched on the worker while the user chooses.
  prewarm_ = tool_render::queueUnlessClosed([bytes = lookResultBytes()] { platform::prewarmPoolBuffers({bytes}); });
}

std::size_t PhotoFilterViewController::lookResultBytes() const {
  const QSize size = photo_screen::uprightPixelSize(originalImage);
  return std::size_t(std::max(0, size.width())) * std::size_t(std::max(0, size.height())) * 4;
}

void PhotoFilterViewController::initNavigationBar() {
  QPointer<PhotoFilterViewController> self(this);
  photo_screen::setToolNavigationItems(
      navigationItem(), platform::localizedString("Filter"),
      [self] {
        if (self) self->cancel();
      },
      [self] {
        if (self) self->done();
      });
}

void PhotoFilterViewController::createScrollView() {
  imageView = new platform::ui::ImageView(originalImage);
  imageView->setObjectName("imageView");
  scrollView = photo_screen::makeScrollView(view(), imageView, true);
  QPointer<PhotoFilterViewController> self(this);
  scrollView->scrollViewDidZoom = [self] {
    if (self) self->renderAgainForNewSize();
  };
}

void PhotoFilterViewController::createToolbarControl() {
  toolbarControl = new ColorLookupFilterToolbar(view());
  QPointer<PhotoFilterViewController> self(this);
  toolbarControl->onIntensityChange = [self](float value) {
    if (self) self->intensityDidChange(value);
  };
  toolbarControl->onFilterChange = [self](int index) {
    if (self) self->filterDidChange(index);
  };
}

void PhotoFilterViewController::createFilterLabel() {
  filterLabel = effect_labels::makeLookNameLabel(view(), ColorLookupFilter::displayName(QString()));
  filterLabelHost_ = filterLabel->parentWidget();
}

void PhotoFilterViewController::showFilterLabel(const QString &text) { effect_labels::flashLookName(filterLabel, text); }

void PhotoFilterViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  const auto insets = safeAreaInsets();
  toolbarHeight = 150;
  setFrame(scrollView, QRectF(8, insets.top + 8, b.width() - 16, b.height() - insets.top - toolbarHeight - 16));
  layoutImage();
  toolbarControl->bottomPadding = insets.bottom;
  setFrame(toolbarControl, QRectF(0, b.height() - 150, b.width(), 150));
  effect_labels::layoutLookName(filterLabel, b.width(), b.height() - 150);
  renderAgainForNewSize();
}

void PhotoFilterViewController::renderAgainForNewSize() {
  // Without a look the photo itself is shown, at any size.
  if (!isViewLoaded() || finished_ || filter.currentFilterIndex() == 0 || previewSource_.isNull()) return;
  if (previewSource_.pixelSize() == wantedPreviewSize()) return;
  photo_screen::renderOnceSettled(this, resizeRender_, [this] { updatePreview(); });
}

void PhotoFilterViewController::layoutImage() {
  photo_screen::layoutImage(scrollView, imageView, originalImage.size());
}

QSize PhotoFilterViewController::wantedPreviewSize() const {
  const QSize pixels = photo_screen::uprightPixelSize(originalImage);
  const double ratio = scrollView->devicePixelRatioF();
  const QSizeF area = platform::ui::frame(scrollView).size();
  const QSize fitted = photo_screen::displayPixelSize(pixels, area.isEmpty() ? originalImage.size() : area, ratio);
  // Zoomed in, the photo is shown larger than fitted: it is rendered at the size shown, at most
  // its own, so that the look can be seen in detail.
  const QSizeF shown = imageView ? QSizeF(imageView->size()) : QSizeF();
  if (shown.width() * ratio <= fitted.width() + 1 || shown.height() * ratio <= fitted.height() + 1) return fitted;
  return photo_screen::displayPixelSize(pixels, shown, ratio);
}

const platform::Image &PhotoFilterViewController::previewSource() {
  const QSize wanted = wantedPreviewSize();
  if (previewSource_.isNull() || previewSource_.pixelSize() != wanted) {
    QImage upright = originalImage.uprightPixels();
    if (upright.size() != wanted) upright = upright.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    previewSource_ = platform::Image(upright);
  }
  return previewSource_;
}

void PhotoFilterViewController::updatePreview() {
  if (!isViewLoaded() || finished_ || originalImage.isNull()) return;
  if (filter.currentFilterIndex() == 0) {
    imageView->setImage(originalImage);
  } else {
    imageView->setImage(filter.filterImage(previewSource()));
  }
  ++previewRenders_;
}

namespace {

// The full-size photo with the named look. A look whose table is missing or unusable leaves the
// photo as it is, as the screen shows it. Every step that needs memory for the full-size photo
// may fail; the result is then null, never the photo without a look it could have had.
platform::Image lookedPhoto(const platform::Image &image, const QString &name, double intensity) {
  if (!ColorLookupFilter::fetchCube(name)) return image;
  return ColorLookupFilter::lookedImage(image, name, intensity);
}

}  // namespace

platform::Image PhotoFilterViewController::renderFullSize() const {
  const ColorLookupFilter::Parameters p = filter.parameters();
  if (p.currentFilterIndex <= 0 || originalImage.isNull()) return originalImage;
  return lookedPhoto(originalImage, ColorLookupFilter::cubeNames().at(p.currentFilterIndex), p.intensity);
}

void PhotoFilterViewController::intensityDidChange(float value) {
  filter.setIntensity(value);
  updatePreview();
}

void PhotoFilterViewController::filterDidChange(int index) {
  filter.setCurrentFilterIndex(index);
  showFilterLabel(ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().value(index)));
  updatePreview();
}

bool PhotoFilterViewController::hasUnsavedChanges() const {
  // Once Done is pressed the result is on its way: closing now would lose it.
  return isViewLoaded() && (isRendering() || (!finished_ && ColorLookupFilter::looksDiffer(filter.parameters(), openingParameters_)));
}

std::optional<platform::ui::ViewController::PendingResult> PhotoFilterViewController::pendingResult() const {
  if (!doneRender_) return std::nullopt;
  return PendingResult::of(doneRender_);
}

bool PhotoFilterViewController::isRendering() const { return doneRender_ && doneRender_->isActive(); }

void PhotoFilterViewController::cancel() {
  if (isRendering()) {
    doneRender_->abandon();  // the result is dropped when it comes
    return;
  }
  if (finished_) return;
  finished_ = true;
  dismiss(true);
}

void PhotoFilterViewController::done() {
  if (finished_) return;
  // A slider value still held back by the throttle is what the slider shows: take it now.
  if (toolbarControl) toolbarControl->deliverPendingSliderValues();
  finished_ = true;
  QPointer<PhotoFilterViewController> self(this);
  const ColorLookupFilter::Parameters p = filter.parameters();
  if (p.currentFilterIndex <= 0 || originalImage.isNull()) {
    // No look: the photo itself, nothing to render.
    dismiss(true, [self, image = originalImage] {
      if (self && self->onComplete) self->onComplete(image);
    });
    return;
  }
  tool_render::Job job;
  job.reserve = [bytes = lookResultBytes()] { return platform::prewarmPoolBuffers({bytes}); };
  job.render = [image = originalImage, name = ColorLookupFilter::cubeNames().at(p.currentFilterIndex),
                intensity = p.intensity] { return lookedPhoto(image, name, intensity); };
  // Not enough memory for the full-size render: the screen stays, with its settings.
  doneRender_ = tool_render::DoneRender::start(this, std::move(job), [self] {
    if (self) self->finished_ = false;
  });
}
