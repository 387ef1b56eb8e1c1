/*
 * Trim tool: a range slider is the bottom bar, and the chosen range lives in trimStartTime and
 * trimEndTime. While a handle is dragged, the slider's delegate calls seek a scrub preview to the
 * frame under that handle. When the gesture ends, the range is stored and the player is told to
 * play it. Done builds the target asset with VideoTrim::trim over the range, and when the export
 * gives no asset for a range with only sound, the user is told why. The range noted once the
 * player is made is what settingsChanged compares against.
 */
#include "video/VideoEditorTrimViewController.h"

#include "video/VideoEditorTools.h"
#include "video/VideoScrubPreview.h"
#include "video/VideoTrim.h"

#include "platform/media/player/Player.h"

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
  // Null before createBottomToolbar has run, since qobject_cast gives null for a missing bar or
  // one of another type.
  return qobject_cast<QZVideoRangeSlider *>(bottomToolbar.data());
}

void VideoEditorTrimViewController::createVideoPlayer() {
  VideoEditorCommonViewController::createVideoPlayer();
  trimStartTime = 0;
  // createBottomToolbar uses trimEndTime as the slider's largest gap, so it needs this to have run
  // first; otherwise the gap would be -1.
  trimEndTime = videoAsset()->duration().seconds();
  // The tool opens with the whole movie kept.
  openingStartTime_ = trimStartTime;
  openingEndTime_ = trimEndTime;
}

void VideoEditorTrimViewController::createBottomToolbar() {
  // This first frame is only provisional; viewDidLayoutSubviews centres the slider above the safe
  // inset.
  auto *slider = new QZVideoRangeSlider(QRectF(0, view()->height() - kSliderHeight, kSliderWidth, kSliderHeight),
                                        videoAsset());
  bottomToolbar = slider;
  // The largest gap is the movie's length in seconds, so the smallest gap of 1 is in the same
  // unit: the handles can be neither closer than that nor farther apart than the whole movie.
  slider->setMinGap(1);
  slider->setMaxGap(trimEndTime);
  slider->setPopoverBubbleSize(150, 80);
  slider->setDelegate(this);
  slider->setShowProgress(true);
  auto *shadow = new QGraphicsDropShadowEffect(slider);
  // Black at alpha 153 of 255 (60%), with no offset, gives a halo on every side rather than a cast
  // shadow.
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
  // For example, in a 1024 by 768 view with a bottom inset of 20, the centre is (512, 723), so the
  // slider spans x 312 to 712 and y 698 to 748.
  frame.moveCenter(QPointF(view()->width() / 2, view()->height() - kSliderHeight / 2 - bottom));
  platform::ui::setFrame(slider, frame);
}

void VideoEditorTrimViewController::viewDidAppear(bool animated) {
  VideoEditorCommonViewController::viewDidAppear(animated);
  // When the player is reloaded on return, it is given the kept range again so that it plays only
  // that part.
  if (shouldReloadPlayer && videoPlayer) videoPlayer->applyTrimStartTime(trimStartTime, trimEndTime);
}

void VideoEditorTrimViewController::videoPlayerDidChangeTime(PDVideoPlayer *player, double time) {
  VideoEditorCommonViewController::videoPlayerDidChangeTime(player, time);
  // Keeps the slider's progress mark on the playing time.
  if (QZVideoRangeSlider *slider = rangeSlider()) slider->setCurrentTime(time);
}

VideoScrubPreview *VideoEditorTrimViewController::scrubber() {
  if (!videoPlayer || !videoPlayer->player) return nullptr;
  // A new preview is made when none exists or when the stored one belongs to an earlier player;
  // the QPointer turns null if that preview is destroyed.
  if (!scrubPreview_ || scrubPreview_->parent() != videoPlayer) scrubPreview_ = new VideoScrubPreview(videoPlayer);
  return scrubPreview_;
}

void VideoEditorTrimViewController::seekTo(double t) {
  if (VideoScrubPreview *scrub = scrubber()) scrub->seek(t);
}

void VideoEditorTrimViewController::videoRangeDidChangeLeftPosition(QZVideoRangeSlider *slider, double left,
                                                                    double right) {
  if (!videoPlayer) return;
  VideoScrubPreview *scrub = scrubber();
  if (!scrub) return;
  // The preview shows the frame under the handle: for the left one the range's first frame (the
  // one on screen at its start), for the right one its last (the last that starts before its
  // end), the frames the exported movie starts and ends with. The ends are taken on the
  // timescale the cut is made on.
  using platform::media::Time;
  // trimDirection 0 is the left handle and 1 the right. Passing through Time rounds each end to
  // the timescale of the cut, and the lead subtracted on the right lands on the last frame that
  // starts before the end.
  if (slider->trimDirection == 0) scrub->seekToFrameAt(Time::fromSeconds(left).seconds());
  if (slider->trimDirection == 1)
    scrub->seekToFrameAt(Time::fromSeconds(right).seconds() - platform::media::Player::kRangeEndLead);
}

void VideoEditorTrimViewController::videoRangeDidGestureStateEndedLeftPosition(QZVideoRangeSlider *slider, double left,
                                                                               double right) {
  if (!videoPlayer) return;
  trimStartTime = left;
  trimEndTime = right;
  videoPlayer->applyTrimStartTime(trimStartTime, trimEndTime);
  // After the right handle is let go, the preview moves to the middle of the range: for 2 to 10
  // seconds, it moves to 6.
  if (slider->trimDirection == 1) seekTo((trimStartTime + trimEndTime) / 2);
  // A left handle let go near the start snaps to it after its last step was shown: the preview
  // then moves to the frame the range now starts with.
  const double start = platform::media::Time::fromSeconds(trimStartTime).seconds();
  // The 1e-9 tolerance absorbs rounding in the doubles, so only a real difference from the rounded
  // start causes the seek.
  if (slider->trimDirection == 0 && videoPlayer->player && std::abs(videoPlayer->player->currentTime() - start) > 1e-9)
    if (VideoScrubPreview *scrub = scrubber()) scrub->seekToFrameAt(start);
}

bool VideoEditorTrimViewController::settingsChanged() const {
  // Exact comparison: a handle dragged away and then let go exactly where it began counts as no
  // change.
  return trimStartTime != openingStartTime_ || trimEndTime != openingEndTime_;
}

bool VideoEditorTrimViewController::rangeHasNoPicture() const {
  const AssetPtr asset = videoAsset();
  const platform::media::AssetTrack *video = asset ? asset->firstTrack(platform::media::MediaType::Video) : nullptr;
  // An asset with no video track is not reported here as a range without a picture.
  if (!video) return false;
  using platform::media::Time;
  // A TimeRange takes a start and a duration. With a kept range of 12 to 15 seconds and video from
  // 0 to 10, the start of 12 is at or after 10, so the result is true.
  const platform::media::TimeRange range{Time::fromSeconds(trimStartTime),
                                         Time::fromSeconds(trimEndTime - trimStartTime)};
  return range.end() <= video->timeRange.start || range.start >= video->timeRange.end();
}

void VideoEditorTrimViewController::exportVideo(AssetPtr targetAsset, platform::ui::ProgressHUD *hud) {
  VideoEditorCommonViewController::exportVideo(targetAsset, hud);
  // The alert is shown only when the export gave no asset and the range holds no picture; a
  // success or any other failure returns here.
  if (targetAsset || !rangeHasNoPicture()) return;
  present(platform::ui::makeOkAlert(platform::localizedString("Oops!"),
                                    platform::localizedString("The part you chose has no picture, only sound. Move it "
                                                              "to where the movie shows a picture and try again.")),
          true);
}

AssetPtr VideoEditorTrimViewController::buildTargetAsset() {
  return VideoTrim::trim(videoAsset(), trimStartTime, trimEndTime);
}
