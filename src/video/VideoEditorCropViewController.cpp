/*
 * Builds the crop tool on the common video screen. Once the base has loaded the view, it lays a
 * crop overlay over the player's picture and copies the overlay's rectangle into filter.cropRect
 * on every change. A segmented control in the bottom bar picks the overlay's ratio. Each layout
 * pass moves the overlay onto the player's picture rectangle. For Done, filter builds a
 * composition from the current rectangle; when it gives none, the target asset is null and the
 * export counts as failed. Unsaved changes compare the rectangle with the one recorded when the
 * overlay was made.
 */
#include "video/VideoEditorCropViewController.h"

#include "video/VideoEditorTools.h"

#include "video/VideoCropControl.h"

#include "platform/system/System.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"

using platform::ui::BarButtonItem;

VideoEditorCropViewController::VideoEditorCropViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent) {}

QStringList VideoEditorCropViewController::ratioTitles() {
  QStringList titles;
  for (const auto &[a, b] : VideoCropControl::ratios())
    titles << (a == 0 ? QStringLiteral("Free") : QStringLiteral("%1:%2").arg(a).arg(b));
  return titles;
}

void VideoEditorCropViewController::viewDidLoad() {
  VideoEditorCommonViewController::viewDidLoad();
  // This runs after the base's load, which makes the view the overlay is parented to; raise() then
  // puts the overlay above the player it covers.
  createCropControl();
}

void VideoEditorCropViewController::createCropControl() {
  auto *control = new VideoCropControl;
  control->setParent(view());
  control->show();
  control->raise();
  cropControl = control;
  filter.cropRect = control->cropRect;
  // The baseline for settingsChanged is the overlay's initial rectangle, so an overlay left
  // untouched reports no unsaved changes.
  openingCropRect_ = filter.cropRect;
  QPointer<VideoEditorCropViewController> self(this);
  // The callbacks capture a QPointer rather than this, so one that fires after the screen is
  // destroyed does nothing.
  control->onChange = [self] {
    if (self && self->cropControl) self->filter.cropRect = self->cropControl->cropRect;
  };
  control->onTap = [self](platform::ui::GestureRecognizer *recognizer) {
    // The overlay sits above the player, so its taps are passed on to the player's own tap
    // handling.
    if (self && self->videoPlayer) self->videoPlayer->tap(recognizer);
  };
}

void VideoEditorCropViewController::createBottomToolbar() {
  auto *toolbar = createToolbar();
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  auto *segments = new platform::ui::SegmentedControl(ratioTitles());
  segments->setObjectName(QStringLiteral("ratioControl"));
  segments->setSelectedSegmentIndex(0);
  QPointer<VideoEditorCropViewController> self(this);
  QObject::connect(segments, &platform::ui::SegmentedControl::valueChanged, this, [self] {
    if (self) self->changeRatio();
  });
  segControl = segments;
  toolbar->setItems({BarButtonItem::flexibleSpace(), BarButtonItem::withCustomView(segments),
                     BarButtonItem::flexibleSpace()});
  toolbar->setParent(view());
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorCropViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  if (cropControl && videoPlayer) {
    // The overlay lies exactly over the picture, so its rectangle is one of the picture.
    platform::ui::setFrame(cropControl, videoPlayer->videoRect());
    cropControl->raise();
  }
  if (segControl) {
    const QRectF old = platform::ui::frame(segControl);
    // The control keeps its origin and becomes 90% of the view's width and 30 points high; for
    // example, it is 360 x 30 in a 400-wide view. The toolbar is then asked to lay its items out
    // again around the new width.
    platform::ui::setFrame(segControl, QRectF(old.topLeft(), QSizeF(0.9 * view()->width(), 30)));
    if (auto *toolbar = qobject_cast<platform::ui::Toolbar *>(bottomToolbar.data())) toolbar->setNeedsLayout();
  }
}

void VideoEditorCropViewController::changeRatio() {
  // Either pointer is null before createCropControl or createBottomToolbar has run, or after its
  // widget has been destroyed.
  if (!cropControl || !segControl) return;
  cropControl->selectedRatioIndex = segControl->selectedSegmentIndex();
  cropControl->applySelectedRatio();
}

platform::media::AssetPtr VideoEditorCropViewController::buildTargetAsset() {
  // A null composition means the rectangle leaves no picture. Returning a null asset makes the
  // base treat Done as a failed export, so the tool stays open.
  if (!buildVideoComposition()) {
    platform::consoleLine(QStringLiteral("error = the crop rectangle leaves no picture"));
    return nullptr;
  }
  return VideoEditorCommonViewController::buildTargetAsset();
}

platform::media::VideoCompositionPtr VideoEditorCropViewController::buildVideoComposition() {
  // Each call uses a fresh asset from videoAsset() and the current filter.cropRect, which the
  // overlay's onChange keeps up to date.
  return filter.buildVideoComposition(videoAsset());
}

// The rectangles are compared exactly, so a rectangle dragged away and back to the same place
// counts as unchanged.
bool VideoEditorCropViewController::settingsChanged() const { return filter.cropRect != openingCropRect_; }

VideoEditorCommonViewController *makeVideoCropTool(const QUrl &url) { return new VideoEditorCropViewController(url); }
