#pragma once

#include "shell/CommonViewController.h"
#include "shell/SpotlightView.h"
#include "crop/KZCropViewController.h"
#include "platform/image/Image.h"

#include <QPointer>
#include <QRectF>

class CenteredScrollView;
class QAbstractButton;
class QTimer;

namespace platform::ui {
class BarButtonItem;
class ImageView;
class Toolbar;
}  // namespace platform::ui

// The photo editor's central screen: the current state of the photo (zoomable), three tools in
// a bottom bar (colour look, miniature effect, crop and rotate), undo of the last step, saving
// the photo as a JPEG file, and closing. Every tool result becomes a new entry of the undo store;
// undo goes back one entry; closing throws the history away. The first time an editor opens, a
// coach mark points at the miniature button.
//
// The photo shown is always the last entry of the history: a result the store cannot keep is not
// shown (the user is told), and an undo whose entry cannot be read changes nothing.
class PhotoEditorMainViewController : public CommonViewController,
                                      public KZCropViewControllerDelegate,
                                      public SpotlightViewDelegate {
  Q_OBJECT

 public:
  // The setting that records that the coach mark has been shown.
  static constexpr const char *kHelpShownKey = "add_photo_miniature_help_shown";

  explicit PhotoEditorMainViewController(const platform::Image &image, QObject *parent = nullptr);
  ~PhotoEditorMainViewController() override;

  QRectF imageFrame;
  CenteredScrollView *scrollView = nullptr;
  platform::ui::ImageView *imageView = nullptr;
  platform::ui::Toolbar *bottomToolbar = nullptr;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // Actions.
  void close();
  void undo();
  void share();
  void editFilter();
  void editParvolens();
  void editCrop();

  void layoutImage();
  void initNavigationBar();
  void createScrollView();
  void createBottomToolbar();

  // The crop editor's answers.
  void cropViewControllerDidCropToImage(KZCropViewController *cropViewController, const platform::Image &image,
                                        const QRectF &rect, int angle) override;
  void cropViewControllerDidFinishCancelled(KZCropViewController *cropViewController, bool cancelled) override;

  // The photo shown (the last state of the history).
  platform::Image currentImage() const { return currentImage_; }
  platform::ui::BarButtonItem *undoItem() const { return undoItem_; }
  QAbstractButton *miniatureButton() const { return miniatureButton_; }

  // The coach mark is going away: it is no longer kept on the button.
  void spotlightViewWillCleanup(SpotlightView *spotlightView, int index) override;

  // Takes a tool's result: a new entry of the history, shown.
  void applyEditedImage(const platform::Image &image);

  // True when the photo shown is an edited state that has not been saved to a file.
  bool hasUnsavedChanges() const override;

 private:
  void showMiniatureHelp();
  // Where the coach mark lights the miniature button, in the view's coordinates.
  QRectF miniatureHelpRect();
  // Shows the coach mark again around the button after the window has been resized.
  void keepCoachMarkOnButton();
  void presentEditor(CommonViewController *editor);
  void showImage(const platform::Image &image);
  void showError(const QString &message);
  // The history lost a snapshot whose file could not be written.
  void snapshotLost();
  static QString keepFailureMessage();

  platform::Image currentImage_;
  // The history entry that was shown when the photo was last saved.
  QString savedEntry_;
  platform::ui::BarButtonItem *undoItem_ = nullptr;
  QAbstractButton *miniatureButton_ = nullptr;
  QPointer<SpotlightView> coachMark_;
  QTimer *coachMarkRelayout_ = nullptr;
};
