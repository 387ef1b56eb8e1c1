#pragma once

#include "crop/KZCropToolbar.h"
#include "crop/KZCropView.h"
#include "platform/image/Image.h"
#include "platform/ui/ViewController.h"

#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class KZCropViewController;
namespace platform::ui {
class BarButtonItem;
class ImageView;
}  // namespace platform::ui

// The fixed ratios of the aspect-ratio menu (width : height).
enum class KZAspectRatioPreset {
  original = 0,  // the picture's own ratio, free box
  square = 1,
  ratio3x2 = 2,
  ratio5x3 = 3,
  ratio4x3 = 4,
  ratio5x4 = 5,
  ratio7x5 = 6,
  ratio16x9 = 7,
  custom = 8,  // customAspectRatio
};

// What the crop editor hands back. Every method is optional: override the ones you need. The
// rectangle is in points of the picture as turned by the angle; the angle is the quarter turn
// in degrees (0, +-90, +-180, +-270; positive is clockwise).
//
// The editor never dismisses itself when the delegate answers: the presenter dismisses it
// (the navigation controller it was presented in) on either of the result methods.
class KZCropViewControllerDelegate {
 public:
  virtual ~KZCropViewControllerDelegate() = default;
  // At once on Done: the crop rectangle and angle only.
  virtual void cropViewControllerDidCropImageToRect(KZCropViewController *controller, const QRectF &rect, int angle);
  // 0.03 s after Done: the cropped (and turned, and mirrored if mirrored) picture.
  virtual void cropViewControllerDidCropToImage(KZCropViewController *controller, const platform::Image &image,
                                                const QRectF &rect, int angle);
  // Circular style only, 0.03 s after Done: the picture clipped to the inscribed ellipse.
  virtual void cropViewControllerDidCropToCircularImage(KZCropViewController *controller,
                                                        const platform::Image &image, const QRectF &rect, int angle);
  // The user cancelled (cancelled is always true).
  virtual void cropViewControllerDidFinishCancelled(KZCropViewController *controller, bool cancelled);
};

// The crop editor screen: the photo on the crop canvas with the tool bar beside or under it;
// quarter turns, mirroring, fixed aspect ratios; Done and Cancel in the navigation bar.
//
// To use it, make it the root of a new navigation controller, set the delegate, present the
// navigation controller, and dismiss it from the delegate methods:
//
//   auto *crop = new KZCropViewController(KZCroppingStyle::standard, image);
//   crop->setDelegate(this);
//   present(new platform::ui::NavigationController(crop), true);
//
// Exactly one result comes per presentation: after the first Done or Cancel every further
// press is ignored.
class KZCropViewController : public platform::ui::ViewController, private KZCropViewDelegate {
  Q_OBJECT

 public:
  KZCropViewController(KZCroppingStyle croppingStyle, const platform::Image &image, QObject *parent = nullptr);
  explicit KZCropViewController(const platform::Image &image, QObject *parent = nullptr);
  KZCropViewController(const platform::Image &image, KZAspectRatioPreset aspectRatioPreset, QObject *parent = nullptr);
  ~KZCropViewController() override;

  const platform::Image &image() const { return image_; }
  KZCroppingStyle croppingStyle() const { return croppingStyle_; }
  // Not owned: it must outlive the editor or be unset. Delegates that are QObjects are also
  // tracked, so a deleted one is never called.
  KZCropViewControllerDelegate *delegate() const;
  void setDelegate(KZCropViewControllerDelegate *delegate);

  KZAspectRatioPreset aspectRatioPreset() const { return aspectRatioPreset_; }
  // The preset applied when the screen appears.
  void setAspectRatioPreset(KZAspectRatioPreset preset) { aspectRatioPreset_ = preset; }
  void setAspectRatioPreset(KZAspectRatioPreset preset, bool animated);
  QSizeF customAspectRatio() const { return customAspectRatio_; }
  void setCustomAspectRatio(const QSizeF &ratio);
  int toolbarPosition() const { return toolbarPosition_; }  // 1 bottom
  bool rotateClockwiseButtonHidden() const { return rotateClockwiseButtonHidden_; }
  void setRotateClockwiseButtonHidden(bool hidden);
  bool rotateButtonsHidden() const;
  void setRotateButtonsHidden(bool hidden);
  bool aspectRatioPickerButtonHidden() const;
  void setAspectRatioPickerButtonHidden(bool hidden);
  bool aspectRatioLockEnabled() const;
  void setAspectRatioLockEnabled(bool enabled);
  bool resetAspectRatioEnabled() const;
  void setResetAspectRatioEnabled(bool enabled);
  int angle() const;
  QRectF imageCropFrame() const;
  void setImageCropFrame(const QRectF &frame);

  // A guide picture over the crop box ("face_outline" unless named).
  bool showCircle() const { return showCircle_; }
  void setShowCircle(bool show) { showCircle_ = show; }
  QString circleImageName() const { return circleImageName_; }
  void setCircleImageName(const QString &name) { circleImageName_ = name; }

  QColor barTintColor() const { return barTintColor_; }
  void setBarTintColor(const QColor &color) { barTintColor_ = color; }
  QColor tintColor() const { return tintColor_; }
  void setTintColor(const QColor &color) { tintColor_ = color; }

  // Result blocks, called after the delegate.
  std::function<void(bool cancelled)> onDidFinishCancelled;
  std::function<void(const QRectF &rect, int angle)> onDidCropImageToRect;
  std::function<void(const platform::Image &image, const QRectF &rect, int angle)> onDidCropToRect;
  std::function<void(const platform::Image &image, const QRectF &rect, int angle)> onDidCropToCircleImage;

  // Created on first use.
  KZCropView *cropView();
  KZCropToolbar *toolbar();

  // Layout.
  QRectF frameForToolBarWithVerticalLayout(bool verticalLayout);
  QRectF frameForCropViewWithVerticalLayout(bool verticalLayout);
  double bottomPadding() const;

  // Actions.
  void doneButtonTapped();
  void cancelButtonTapped();
  void showAspectRatioDialog();
  void rotateCropViewClockwise();
  void rotateCropViewCounterclockwise();
  void flipHorizontally();
  void flipVertically();
  void resetCropViewLayout();
  static platform::Image horizontalFlipImage(const platform::Image &image);
  static platform::Image verticalFlipImage(const platform::Image &image);

  // The aspect-ratio menu while it is open.
  QMenu *aspectRatioMenu() const { return aspectRatioMenu_; }
  // Whether Done or Cancel has been pressed.
  bool isFinished() const { return finished_; }
  // Whether the crop, the turn, the mirroring or the ratio differs from what the editor showed
  // when it appeared; false before that and once Done or Cancel has been pressed.
  bool hasUnsavedChanges() const override;
  // From Done until its results have been handed over (they are cut on a worker).
  std::optional<PendingResult> pendingResult() const override;

  // Only for the delegate's default methods: tells the editor the delegate did not answer.
  void delegateDidNotAnswer() { delegateAnswered_ = false; }

  // Cuts the results of Done on the worker in place of croppedImageWithFrame (for tests: a cut
  // that fails or throws); taken when Done is pressed. Empty restores the real cut.
  using Cutter =
      std::function<platform::Image(const platform::Image &image, const QRectF &frame, int angle, bool circularClip)>;
  static void setCutterForTesting(Cutter cutter);
  // Mirrors the stored picture (left to right, or top to bottom) in place of the real mirroring
  // (for tests: a mirror that runs out of memory). Empty restores the real one.
  using Mirror = std::function<platform::Image(const platform::Image &image, bool leftRight)>;
  static void setMirrorForTesting(Mirror mirror);

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(const QSizeF &size) override;

 private:
  void cropViewDidBecomeResettable(KZCropView *cropView) override;
  void cropViewDidBecomeNonResettable(KZCropView *cropView) override;
  // Ends editing once, for Done or Cancel: every control goes inactive. Returns false when
  // editing had already ended.
  bool finish();
  // Mirrors the picture left to right or top to bottom as seen on screen.
  void flip(bool leftRightOnScreen);
  void deliverImage(const platform::Image &image, const QRectF &rect, int angle, bool circular);
  // The results of Done, each to whoever wants it.
  void deliverResults(const std::optional<platform::Image> &circular, const std::optional<platform::Image> &image,
                      const QRectF &rect, int angle);
  void leave();
  bool verticalLayout() const;
  // Puts a buffer for Done's result into the pool ahead of time, on the worker.
  void prepareResultMemory();

  platform::Image image_;
  KZCroppingStyle croppingStyle_;
  KZCropViewControllerDelegate *delegate_ = nullptr;
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
  bool delegateAnswered_ = true;
  bool resultTaken_ = false;  // someone answered the result of Done
  bool resultsComing_ = false;  // Done's results are being made and not yet handed over
  KZAspectRatioPreset aspectRatioPreset_ = KZAspectRatioPreset::original;
  QSizeF customAspectRatio_;
  int toolbarPosition_ = 1;
  bool rotateClockwiseButtonHidden_ = false;
  bool showCircle_ = false;
  QString circleImageName_;
  QColor barTintColor_;
  QColor tintColor_;
  QPointer<KZCropView> cropView_;
  QPointer<KZCropToolbar> toolbar_;
  QPointer<platform::ui::ImageView> circleView_;
  QPointer<QMenu> aspectRatioMenu_;
  QPointer<platform::ui::BarButtonItem> doneItem_;
  QPointer<platform::ui::BarButtonItem> cancelItem_;
  bool finished_ = false;
  // What a Done makes depends on these (a ratio chosen shows in the crop); they are taken when
  // the editor appears.
  struct Settings {
    QRectF crop;
    int angle = 0;
    bool mirroredLeftRight = false;  // of the stored (unturned) picture
    bool mirroredTopBottom = false;
  };
  Settings currentSettings() const;
  std::optional<Settings> openingSettings_;
  bool mirroredLeftRight_ = false;
  bool mirroredTopBottom_ = false;
  // Work queued for the editor checks this is still there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
