#pragma once

#include "shell/CommonViewController.h"
#include "effects/ParvolensFilter.h"
#include "platform/image/FloatImage.h"
#include "platform/image/Image.h"

#include <QRectF>
#include <QTimer>

#include <memory>

class CenteredScrollView;
class ParvolensFilterToolbar;
class RotateResizeMoveGestureControl;
namespace tool_render {
class DoneRender;
}

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

// The screen on which the user gives a photo the miniature effect: the photo with a gesture
// overlay on it (drag moves the focus, rotate turns the band, pinch resizes it), a translucent
// preview of where the blur falls while something is being adjusted, a hint, and the miniature
// tool bar. Gestures and sliders write into one filter and into each other.
//
// While the user adjusts, the photo is rendered at the size it is shown, so that it follows the
// pointer; "Done" renders the full-size photo on a worker, dismisses the screen meanwhile, and
// hands the result to onComplete once both have ended. "Cancel" (also while Done renders) hands
// back nothing. The render's memory is prepared on the worker when the screen opens.
class PhotoParvolensViewController : public CommonViewController {
  Q_OBJECT

 public:
  explicit PhotoParvolensViewController(const platform::Image &image, QObject *parent = nullptr);
  ~PhotoParvolensViewController() override;

  static constexpr double MASKING_ALPHA = 1.0;
  // How strongly the mask preview covers the photo where the blur is strongest.
  static constexpr double kMaskPreviewOpacity = 0.55;
  // The smallest band width a pinch can reach: below it the mask would collapse.
  static constexpr float kMinimumWidth = 0.02f;
  // The smallest height and width of the gesture overlay, in points, however thin the picture.
  static constexpr double kMinimumGestureSide = 44;
  // The overlay's frame for a picture shown in `shown` inside the photo area `area`: the picture
  // itself, grown about its centre to the smallest size above where it is thinner.
  static QRectF gestureArea(const QRectF &shown, const QRectF &area);

  QRectF imageFrame;
  CenteredScrollView *scrollView = nullptr;
  platform::ui::ImageView *imageView = nullptr;
  platform::ui::ImageView *maskingView = nullptr;
  ParvolensFilterToolbar *toolbarControl = nullptr;
  platform::Image originalImage;
  platform::ui::Label *guideLabel = nullptr;
  ParvolensFilter filter;
  RotateResizeMoveGestureControl *gestureControl = nullptr;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  // Whether the miniature differs from the one the screen opened with, or Done's result is still
  // rendering; false after Cancel.
  bool hasUnsavedChanges() const override;
  // The result of Done while it renders, also once the screen has gone.
  std::optional<PendingResult> pendingResult() const override;

  void done();
  void cancel();

  void layoutImage();
  void initNavigationBar();
  void createScrollView();
  void createGestureControl();
  void createToolbarControl();
  void createGuideLabel();
  void showGuideLabel();
  // Renders the photo at the shown size and the mask preview.
  void updateFilter();
  // The effect on the full-size photo with the current parameters.
  platform::Image renderFullSize() const;

  // From Done until its result has been handed over, dropped or has failed.
  bool isRendering() const;

  // How many display-size renders of the photo have run (for tests and diagnostics).
  int previewRenderCount() const { return previewRenders_; }
  // The pixel size the photo is rendered at while adjusting.
  QSize previewPixelSize() const { return previewSize_; }

 private:
  void gestureDidStart();
  void gestureDidEnd();
  void gestureDidChange(QPointF center, double scale, double angle, bool settled);
  void typeDidChange(ParvolensType type);
  void valueChangeDidStart(bool isBlur);
  void valueChangeDidEnd(bool isBlur);
  void updateMask();
  void showMask();
  void hideMask();
  // The photo scaled to the shown size, in linear light, averaged as the screen averages it and
  // as light averages; rebuilt when the shown size changes.
  bool preparePreviewSource();
  QSize wantedPreviewSize() const;
  // Renders the preview again, once the window has stopped changing size, when the photo is
  // now shown at another size than it was rendered at.
  void renderAgainForNewSize();

  platform::FloatImage previewSource_;
  // Null while the photo is shown at its own size, where both averages are the photo itself.
  platform::FloatImage previewLightSource_;
  QSize previewSize_;
  ParvolensParameters openingParameters_;
  int previewRenders_ = 0;
  bool finished_ = false;
  std::shared_ptr<tool_render::DoneRender> doneRender_;
  std::shared_ptr<void> prewarm_;
  // Whether the mask preview is shown or fading in (false while hidden or fading out).
  bool maskShown_ = false;
  QTimer *resizeRender_ = nullptr;
};
