#pragma once

#include "effects/ParvolensFilter.h"
#include "video/VideoEditorCommonViewController.h"

#include <QPointF>

#include <memory>

class ParvolensFilterToolbar;
class RotateResizeMoveGestureControl;

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

// The miniature tool for movies: one miniature filter on every frame of the preview and of the
// export; the miniature tool bar below; on the picture, dragging moves the sharp zone, rotating
// turns it and pinching sizes it (the player's drag-to-seek is off here); a preview of where the
// blur falls while the size, the angle or a gesture is being adjusted; and a hint when the screen
// opens. Parameter changes reach the frames through the filter, never through a new composition.
class VideoEditorParvolensViewController : public VideoEditorCommonViewController {
  Q_OBJECT

 public:
  explicit VideoEditorParvolensViewController(const QUrl &url, QObject *parent = nullptr);

  static constexpr double MASKING_ALPHA = 1.0;

  const std::shared_ptr<ParvolensFilter> filter;
  QPointer<platform::ui::ImageView> maskingView;
  QPointer<platform::ui::Label> guideLabel;
  QPointer<RotateResizeMoveGestureControl> gestureControl;

  double BOTTOM_HEIGHT() const override { return 93; }
  QString navigationTitle() const override { return QStringLiteral("Parvo Lens"); }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void createBottomToolbar() override;
  platform::media::VideoCompositionPtr buildVideoComposition() override;

  ParvolensFilterToolbar *toolbarControl() const;

  void createGestureControl();
  // Renders the filter's mask at the size the picture is shown and puts it in the preview.
  void updateMaskingImage();
  void createGuideLabel();
  void showGuideLabel();

  // The handlers of the tool bar and of the gestures.
  void typeDidChange(ParvolensType type);
  void blurDidChange(float value);
  void widthDidChange(float value);
  void angleDidChange(float value);
  void valueChangeDidStart(bool isBlur);
  void valueChangeDidEnd(bool isBlur);
  void gestureDidStart();
  void gestureDidEnd();
  void gestureDidChange(QPointF center, double scale, double angle, bool isFinal);

  // Whether the mask preview is shown or fading in.
  bool isMaskShown() const { return maskShown_; }

 protected:
  bool settingsChanged() const override;

 private:
  void parametersChanged(bool restart);
  void showMask();
  void hideMask();
  bool maskShown_ = false;
  ParvolensParameters openingParameters_;
};
