#include "video/VideoEditorTrimViewController.h"

#include "video/VideoEditorTools.h"
#include "video/VideoScrubPreview.h"
#include "video/VideoTrim.h"

#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Geometry.h"

#include <QGraphicsDropShadowEffect>

#include <algorithm>
#include <cmath>

using platform::media::AssetPtr;

VideoEditorCommonViewController *makeVideoTrimTool(const QUrl &url) { return new VideoEditorTrimViewController(url); }

VideoEditorTrimViewController::VideoEditorTrimViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent) {}

QZVideoRangeSlider *VideoEditorTrimViewController::rangeSlider() const {
  return qobject_cast<QZVideoRangeSlider *>(bottomToolbar.data());
}

void VideoEditorTrimViewController::createVideoPlayer() {
  VideoEditorCommonViewController::createVideoPlayer();
  trimStartTime = 0;
  trimEndTime = videoAsset()->duration().seconds();
  // The tool opens with the whole movie kept.
  openingStartTime_ = trimStartTime;
  openingEndTime_ = trimEndTime;
}

void VideoEditorTrimViewController::createBottomToolbar() {
  auto *slider = new QZVideoRangeSlider(QRectF(0, view()->height() - kSliderHeight, kSliderWidth, kSliderHeight),
                                        videoAsset());
  bottomToolbar = slider;
  slider->setMinGap(1);
  slider->setMaxGap(trimEndTime);
  slider->setPopoverBubbleSize(150, 80);
  slider->setDelegate(this);
  slider->setShowProgress(true);
  auto *shadow = new QGraphicsDropShadowEffect(slider);
  shadow->setColor(QColor(0, 0, 0, 153));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 0);
  slider->setGraphicsEffect(shadow);
  slider->setParent(view());
  slider->show();
}

void VideoEditorTrimViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  QZVideoRangeSlider *slider = rangeSlider();
  if (!slider) return;
  const double bottom = safeAreaInsets().bottom;
  QRectF frame(0, 0, kSliderWidth, kSliderHeight);
  frame.moveCenter(QPointF(view()->width() / 2, view()->height() - kSliderHeight / 2 - bottom));
  platform::ui::setFrame(slider, frame);
}

void VideoEditorTrimViewController::viewDidAppear(bool animated) {
  VideoEditorCommonViewController::viewDidAppear(animated);
  if (shouldReloadPlayer && videoPlayer) videoPlayer->applyTrimStartTime(trimStartTime, trimEndTime);
}

void VideoEditorTrimViewController::videoPlayerDidChangeTime(PDVideoPlayer *player, double time) {
  VideoEditorCommonViewController::videoPlayerDidChangeTime(player, time);
  if (QZVideoRangeSlider *slider = rangeSlider()) slider->setCurrentTime(time);
}

void VideoEditorTrimViewController::seekTo(double t) {
  if (!videoPlayer || !videoPlayer->player) return;
  if (!scrubPreview_ || scrubPreview_->parent() != videoPlayer) scrubPreview_ = new VideoScrubPreview(videoPlayer);
  scrubPreview_->seek(t);
}

void VideoEditorTrimViewController::videoRangeDidChangeLeftPosition(QZVideoRangeSlider *slider, double left,
                                                                    double right) {
  if (!videoPlayer) return;
  if (slider->trimDirection == 0) seekTo(left);
  if (slider->trimDirection == 1) seekTo(right);
}

void VideoEditorTrimViewController::videoRangeDidGestureStateEndedLeftPosition(QZVideoRangeSlider *slider, double left,
                                                                               double right) {
  if (!videoPlayer) return;
  trimStartTime = left;
  trimEndTime = right;
  videoPlayer->applyTrimStartTime(trimStartTime, trimEndTime);
  if (slider->trimDirection == 1) seekTo((trimStartTime + trimEndTime) / 2);
}

bool VideoEditorTrimViewController::settingsChanged() const {
  return trimStartTime != openingStartTime_ || trimEndTime != openingEndTime_;
}

bool VideoEditorTrimViewController::rangeHasNoPicture() const {
  const AssetPtr asset = videoAsset();
  const platform::media::AssetTrack *video = asset ? asset->firstTrack(platform::media::MediaType::Video) : nullptr;
  if (!video) return false;
  using platform::media::Time;
  const platform::media::TimeRange range{Time::fromSeconds(trimStartTime),
                                         Time::fromSeconds(trimEndTime - trimStartTime)};
  return range.end() <= video->timeRange.start || range.start >= video->timeRange.end();
}

void VideoEditorTrimViewController::exportVideo(AssetPtr targetAsset, platform::ui::ProgressHUD *hud) {
  VideoEditorCommonViewController::exportVideo(targetAsset, hud);
  if (targetAsset || !rangeHasNoPicture()) return;
  present(platform::ui::makeOkAlert(platform::localizedString("Oops!"),
                                    platform::localizedString("The part you chose has no picture, only sound. Move it "
                                                              "to where the movie shows a picture and try again.")),
          true);
}

AssetPtr VideoEditorTrimViewController::buildTargetAsset() {
  return VideoTrim::trim(videoAsset(), trimStartTime, trimEndTime);
}
