#pragma once

#include "video/QZVideoRangeSlider.h"
#include "video/VideoEditorCommonViewController.h"
#include "video/VideoScrubPreview.h"

// The trim tool: the movie plays in the range chosen on the range slider (its bottom bar), in a
// loop; Done exports that range.
class VideoEditorTrimViewController : public VideoEditorCommonViewController, public QZVideoRangeSliderDelegate {
  Q_OBJECT

 public:
  // Width and height of the range slider, the same in every window.
  static constexpr double kSliderWidth = 400;
  static constexpr double kSliderHeight = 50;

  explicit VideoEditorTrimViewController(const QUrl &url, QObject *parent = nullptr);

  // The kept range in seconds (-1 until the player exists); follows every gesture end.
  double trimStartTime = -1;
  double trimEndTime = -1;

  QString navigationTitle() const override { return QStringLiteral("Trim"); }
  void createVideoPlayer() override;
  void createBottomToolbar() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  void videoPlayerDidChangeTime(PDVideoPlayer *player, double time) override;
  platform::media::AssetPtr buildTargetAsset() override;

  void videoRangeDidChangeLeftPosition(QZVideoRangeSlider *slider, double left, double right) override;
  void videoRangeDidGestureStateEndedLeftPosition(QZVideoRangeSlider *slider, double left, double right) override;

  QZVideoRangeSlider *rangeSlider() const;
  // Shows the frame under a dragged handle: the nearby key frame first, then the exact one.
  VideoScrubPreview *scrubPreview() const { return scrubPreview_; }

 protected:
  bool settingsChanged() const override;
  // A range that holds only sound (after the last picture, or before the first) gives no movie
  // to export: the user is told, and the tool stays open with its range.
  void exportVideo(platform::media::AssetPtr targetAsset, platform::ui::ProgressHUD *hud) override;

 private:
  // Seeks the preview to t seconds (less a tenth, as the seek bar does), inside the movie.
  void seekTo(double t);
  VideoScrubPreview *scrubber();
  // Whether the kept range lies wholly outside the movie's pictures.
  bool rangeHasNoPicture() const;

  QPointer<VideoScrubPreview> scrubPreview_;
  double openingStartTime_ = -1;
  double openingEndTime_ = -1;
};
