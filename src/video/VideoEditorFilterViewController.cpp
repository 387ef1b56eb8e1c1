/*
 * Builds the colour-look tool on the common video screen. One shared ColorLookupFilter holds the
 * chosen look and intensity, and the bottom bar's callbacks change it; after each change the
 * player redraws with the new parameters and playback restarts. Done's composition applies that
 * same filter to a fresh asset, so the export matches the preview. The look-name label is made at
 * load, flashed 0.1 s later with the default name, and flashed again on each look change. The
 * filter's parameters at load are kept so that settingsChanged can tell whether anything moved.
 */
#include "video/VideoEditorFilterViewController.h"

#include "video/VideoEditorTools.h"

#include "effects/ColorLookupFilterToolbar.h"
#include "effects/EffectScreenLabels.h"
#include "video/VideoToolPlayback.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"

#include <algorithm>

using platform::ui::setFrame;

VideoEditorFilterViewController::VideoEditorFilterViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent), filter(std::make_shared<ColorLookupFilter>()) {}

ColorLookupFilterToolbar *VideoEditorFilterViewController::toolbarControl() const {
  return qobject_cast<ColorLookupFilterToolbar *>(bottomToolbar.data());
}

void VideoEditorFilterViewController::viewDidLoad() {
  VideoEditorCommonViewController::viewDidLoad();
  // This is recorded after the base load and before any bar callback can change the filter, and it
  // is the baseline for settingsChanged.
  openingParameters_ = filter->parameters();
  createFilterLabel();
  QPointer<VideoEditorFilterViewController> self(this);
  // The first flash of the default name runs 0.1 s later; the QPointer makes it a no-op if the
  // screen has been destroyed by then.
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->showFilterLabel(ColorLookupFilter::displayName(QString()));
  });
}

void VideoEditorFilterViewController::createBottomToolbar() {
  auto *toolbar = new ColorLookupFilterToolbar(view());
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  QPointer<VideoEditorFilterViewController> self(this);
  toolbar->onFilterChange = [self](int index) {
    if (self) self->filterDidChange(index);
  };
  toolbar->onIntensityChange = [self](float value) {
    if (self) self->intensityDidChange(value);
  };
  toolbar->onIntensityChangeStart = [self] {
    // Sound is muted for the length of an intensity drag and is turned back on when the drag ends.
    if (self) video_tool::setMuted(self->videoPlayer, true);
  };
  toolbar->onIntensityChangeEnd = [self] {
    if (self) video_tool::setMuted(self->videoPlayer, false);
  };
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorFilterViewController::createFilterLabel() {
  filterLabel = effect_labels::makeLookNameLabel(view(), ColorLookupFilter::displayName(QString()));
}

void VideoEditorFilterViewController::showFilterLabel(const QString &text) {
  if (!filterLabel) return;
  effect_labels::flashLookName(filterLabel, text);
  // The text's height may differ: the label is placed again.
  if (isViewLoaded()) viewDidLayoutSubviews();
}

void VideoEditorFilterViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  ColorLookupFilterToolbar *toolbar = toolbarControl();
  if (toolbar) {
    // The bar reaches into the bottom safe area, pads its content by that inset, and takes the
    // bottom toolbarHeight of the view.
    toolbar->bottomPadding = safeAreaInsets().bottom;
    setFrame(toolbar, QRectF(0, b.height() - toolbarHeight, b.width(), toolbarHeight));
  }
  // The bar is taller than the room the base screen keeps for it; the player stops at the bar so
  // that the bar hides no part of the picture.
  if (videoPlayer) {
    QRectF player = platform::ui::frame(videoPlayer);
    const double barTop = b.height() - toolbarHeight;
    // The player is only ever shrunk. For example, in an 800-high view with toolbarHeight 160,
    // barTop is 640, and a player running from 60 to 700 becomes 580 high. The height is clamped
    // at zero if the player starts below the bar.
    if (player.bottom() > barTop) {
      player.setHeight(std::max(0.0, barTop - player.top()));
      setFrame(videoPlayer, player);
    }
  }
  // The name label is laid out within the view's width and the height above the bar.
  effect_labels::layoutLookName(filterLabel, b.width(), b.height() - toolbarHeight);
}

platform::media::VideoCompositionPtr VideoEditorFilterViewController::buildVideoComposition() {
  // A slider value the throttle still holds is the one the user sees: it counts for Done.
  if (ColorLookupFilterToolbar *toolbar = toolbarControl()) toolbar->deliverPendingSliderValues();
  return ColorLookupFilter::filterVideo(filter, videoAsset());
}

void VideoEditorFilterViewController::filterDidChange(int index) {
  // An out-of-range index from the strip is ignored, and the current look stays.
  if (index < 0 || index >= ColorLookupFilter::cubeNames().size()) return;
  filter->setCurrentFilterIndex(index);
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(this);
  // The label shows the display name of the cube name at that index.
  showFilterLabel(ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().at(index)));
}

void VideoEditorFilterViewController::intensityDidChange(float value) {
  // Every value the bar delivers redraws and restarts the preview. Because the filter is shared,
  // Done's export uses the same intensity.
  filter->setIntensity(value);
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(this);
}

bool VideoEditorFilterViewController::settingsChanged() const {
  // The comparison is left to looksDiffer rather than comparing each parameter here.
  return ColorLookupFilter::looksDiffer(filter->parameters(), openingParameters_);
}

VideoEditorCommonViewController *makeVideoFilterTool(const QUrl &url) { return new VideoEditorFilterViewController(url); }
