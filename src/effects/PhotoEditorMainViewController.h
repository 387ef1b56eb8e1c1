#pragma once

#include "shell/CommonViewController.h"
#include "shell/SpotlightView.h"
#include "crop/KZCropViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoScreenSupport.h"
#include "platform/image/Image.h"

#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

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
  // Opens the editor on a photo whose file is still being read: the preview (already upright and
  // flattened) is shown at once, at the whole picture's size, and the whole picture arrives from
  // load. It becomes the first entry of the history when it arrives; the tools and saving wait
  // for it with the busy pointer, so nothing is ever edited or saved from the preview. A whole
  // picture that cannot be read is reported and the editor closes.
  PhotoEditorMainViewController(const PhotoLoad::Preview &preview, std::shared_ptr<PhotoLoad> load,
                                QObject *parent = nullptr);
  ~PhotoEditorMainViewController() override;

  QRectF imageFrame;
  CenteredScrollView *scrollView = nullptr;
  platform::ui::ImageView *imageView = nullptr;
  platform::ui::Toolbar *bottomToolbar = nullptr;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // Actions. close() throws the history away at once; the close button and Ctrl+W ask first
  // when the photo shown has edits that were never saved (editorHubMayClose).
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

  // The photo shown (the last state of the history); the preview while the whole picture is
  // still being read.
  platform::Image currentImage() const { return currentImage_.isNull() ? displayCopy_ : currentImage_; }
  // Whether the whole picture is still being read.
  bool isLoadingWholePicture() const { return load_ != nullptr; }
  // The message shown when the whole picture cannot be read.
  static QString wholePictureFailureMessage();
  platform::ui::BarButtonItem *undoItem() const { return undoItem_; }
  QAbstractButton *miniatureButton() const { return miniatureButton_; }

  // The coach mark is going away: it is no longer kept on the button.
  void spotlightViewWillCleanup(SpotlightView *spotlightView, int index) override;

  // Takes a tool's result: a new entry of the history, shown.
  void applyEditedImage(const platform::Image &image);

  // True when the photo shown is an edited state that has not been saved to a file.
  bool hasUnsavedChanges() const override;
  // A crop result taken but not yet in the history (it joins once the crop editor has gone).
  std::optional<PendingResult> pendingResult() const override;

 private:
  void showMiniatureHelp();
  // Where the coach mark lights the miniature button, in the view's coordinates.
  QRectF miniatureHelpRect();
  // Shows the coach mark again around the button after the window has been resized.
  void keepCoachMarkOnButton();
  void presentEditor(CommonViewController *editor);
  void showImage(const platform::Image &image);
  // The photo's size in points: the whole picture's, also while only the preview is there.
  QSizeF shownSize() const;
  // Draws from the screen-size copy while it is detailed enough for the size shown, and from the
  // whole picture when zoomed in beyond it.
  void updateShownPixels();
  // Runs fn once the whole picture is there: at once, or when it arrives (with the busy pointer
  // meanwhile; a later request replaces an earlier one).
  void whenWholePicture(std::function<void()> fn);
  void wholePictureArrived(const platform::Image &whole, const QString &error);
  // Pushes the photo as opened as the first state of the history and remembers its entry.
  void pushOpenedPhoto(const platform::Image &image);
  void showError(const QString &message);
  // Brings the photo shown back in step when the history loses a snapshot.
  void watchSnapshots();
  // The history lost a snapshot whose file could not be written.
  void snapshotLost();
  static QString keepFailureMessage();
  // Why a picture of this size can be neither kept in the history nor saved, when it is too
  // large for a JPEG file; empty otherwise.
  static QString tooLargeForJpegMessage(const platform::Image &image);

  platform::Image currentImage_;
  bool applyingCrop_ = false;
  // Set by close(): the history has been thrown away and takes no more results.
  bool closed_ = false;
  // A screen-size copy of the photo drawn in its place while it shows enough detail; null when
  // the image view draws the photo itself.
  platform::Image displayCopy_;
  QSizeF wholeSize_;
  std::shared_ptr<PhotoLoad> load_;
  std::function<void()> pendingAction_;
  std::unique_ptr<photo_screen::BusyCursor> busy_;
  // The history entry that was shown when the photo was last saved.
  QString savedEntry_;
  // The history entry of the photo as it was opened; it stays set when that snapshot is lost, so
  // that a later edit, which then becomes the history's first entry, still counts as unsaved.
  QString openedEntry_;
  // The pixels of the photo as opened and of the picture last saved, for when the history has
  // lost every entry and only the picture shown is left.
  qint64 openedPixels_ = 0;
  qint64 savedPixels_ = 0;
  platform::ui::BarButtonItem *undoItem_ = nullptr;
  QAbstractButton *miniatureButton_ = nullptr;
  QPointer<SpotlightView> coachMark_;
  QTimer *coachMarkRelayout_ = nullptr;
};
