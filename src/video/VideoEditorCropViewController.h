#pragma once

#include "video/VideoCrop.h"
#include "video/VideoEditorCommonViewController.h"

class VideoCropControl;

namespace platform::ui {
class SegmentedControl;
}

// The crop tool: the movie plays uncropped with the crop rectangle laid over its picture; the
// bottom bar offers the ratios ("Free", "1:1", ...). Done exports the movie cut to the rectangle
// shown, in even pixel sizes; a rectangle that would leave less than 2 x 2 pixels is refused.
class VideoEditorCropViewController : public VideoEditorCommonViewController {
  Q_OBJECT

 public:
  explicit VideoEditorCropViewController(const QUrl &url, QObject *parent = nullptr);

  VideoCrop filter;
  QPointer<VideoCropControl> cropControl;
  QPointer<platform::ui::SegmentedControl> segControl;

  QString navigationTitle() const override { return QStringLiteral("Crop"); }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void createBottomToolbar() override;
  // No target when the rectangle gives no picture: Done then ends without a file.
  platform::media::AssetPtr buildTargetAsset() override;
  platform::media::VideoCompositionPtr buildVideoComposition() override;
  // The preview stays uncropped.
  platform::media::VideoCompositionPtr buildVideoCompositionForScreen() override { return nullptr; }

  void createCropControl();
  void changeRatio();
  // The segment titles: "Free", then "w:h" for each ratio of the overlay.
  static QStringList ratioTitles();

 protected:
  bool settingsChanged() const override;

 private:
  QRectF openingCropRect_;
};
