#include "effects/PhotoEditorMainViewController.h"

#include "shell/CenteredScrollView.h"
#include "shell/Common.h"
#include "shell/DataManager.h"
#include "shell/EditorHubBars.h"
#include "shell/Spotlight.h"
#include "shell/SpotlightView.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/PhotoScreenSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/JpegWriter.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Icons.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"

#include <QTimer>
#include <QToolButton>

using platform::ui::BarButtonItem;
using platform::ui::setFrame;

PhotoEditorMainViewController::PhotoEditorMainViewController(const platform::Image &image, QObject *parent)
    : CommonViewController(parent) {
  // Pictures enter the editor here: upright, and with any transparency flattened once, so that
  // the screen, the snapshots and the saved file agree.
  const platform::Image upright = editorImage(image);
  watchSnapshots();
  pushOpenedPhoto(upright);
  // The photo shown is the state just pushed.
  currentImage_ = upright;
  imageForBackground = photo_screen::backgroundImage(upright);
}

PhotoEditorMainViewController::PhotoEditorMainViewController(const PhotoLoad::Preview &preview,
                                                             std::shared_ptr<PhotoLoad> load, QObject *parent)
    : CommonViewController(parent) {
  watchSnapshots();
  // The preview was made upright and flattened where it was read.
  imageForBackground = photo_screen::backgroundImage(preview.image);
  if (preview.whole || !load) {
    pushOpenedPhoto(preview.image);
    currentImage_ = preview.image;
    return;
  }
  displayCopy_ = preview.image;
  wholeSize_ = preview.wholeSize;
  load_ = std::move(load);
  QPointer<PhotoEditorMainViewController> self(this);
  load_->whenWhole([self](const platform::Image &whole, const QString &error) {
    if (self) self->wholePictureArrived(whole, error);
  });
}

void PhotoEditorMainViewController::pushOpenedPhoto(const platform::Image &image) {
  DataManager &store = DataManager::instance();
  const qsizetype before = store.undoFileList.size();
  store.pushUndoFile(image);
  // A push refused at once leaves no entry: any entry the history holds later is an edit.
  openedEntry_ = store.undoFileList.size() > before ? store.undoFileList.last() : QString();
  openedPixels_ = image.pixels().cacheKey();
}

void PhotoEditorMainViewController::watchSnapshots() {
  QPointer<PhotoEditorMainViewController> self(this);
  DataManager::instance().onSnapshotLost = [self] {
    if (self) self->snapshotLost();
  };
}

PhotoEditorMainViewController::~PhotoEditorMainViewController() {
  if (coachMark_) coachMark_->delegate = nullptr;
  if (load_) load_->cancel();
}

void PhotoEditorMainViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  initNavigationBar();
  createScrollView();
  createBottomToolbar();
  createOriginalImageView();
  QPointer<PhotoEditorMainViewController> self(this);
  showOnceLater(this, kHelpShownKey, [self] {
    if (self) self->showMiniatureHelp();
  });
}

void PhotoEditorMainViewController::initNavigationBar() {
  const EditorHubBarItems items = makeEditorHubBarItems(
      this, DataManager::instance().undoFileList.size() > 1,
      platform::localizedString("Your edits have not been saved. If you close the photo now, they are lost."));
  undoItem_ = items.undo;
  navigationItem()->setTitle(QString());
  navigationItem()->setLeftBarButtonItems({items.close, items.undo});
  navigationItem()->setRightBarButtonItem(items.share);
}

void PhotoEditorMainViewController::createScrollView() {
  imageView = new platform::ui::ImageView(currentImage());
  imageView->setObjectName("imageView");
  imageView->setContentMode(platform::ui::ContentMode::AspectFit);
  scrollView = photo_screen::makeScrollView(view(), imageView, true);
  QPointer<PhotoEditorMainViewController> self(this);
  scrollView->scrollViewDidZoom = [self] {
    if (self) self->updateShownPixels();
  };
}

void PhotoEditorMainViewController::createBottomToolbar() {
  bottomToolbar = createToolbar();
  bottomToolbar->setParent(view());
  bottomToolbar->setObjectName("bottomToolbar");
  QPointer<PhotoEditorMainViewController> self(this);

  auto *filterItem = BarButtonItem::withSymbol("wand.and.rays", BarButtonItem::Style::Done, [self] {
    if (self) self->editFilter();
  });
  filterItem->setToolTip(platform::localizedString("Colour look"));

  auto *button = makeMiniatureButton(this, [self] {
    if (self) self->editParvolens();
  });
  miniatureButton_ = button;

  auto *cropItem = BarButtonItem::withSymbol("crop.rotate", BarButtonItem::Style::Done, [self] {
    if (self) self->editCrop();
  });
  cropItem->setToolTip(platform::localizedString("Crop and rotate"));

  bottomToolbar->setItems({BarButtonItem::flexibleSpace(), filterItem, BarButtonItem::flexibleSpace(),
                           BarButtonItem::fixedSpace(20), BarButtonItem::withCustomView(button),
                           BarButtonItem::fixedSpace(20), BarButtonItem::flexibleSpace(), cropItem,
                           BarButtonItem::flexibleSpace()});
  bottomToolbar->show();
}

void PhotoEditorMainViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  const auto insets = safeAreaInsets();
  toolbarHeight = insets.bottom + 44;
  setFrame(scrollView, QRectF(8, insets.top + 8, b.width() - 16, b.height() - insets.top - toolbarHeight - 16));
  layoutImage();
  setFrame(bottomToolbar, QRectF(0, b.height() - toolbarHeight, b.width(), toolbarHeight - insets.bottom));
  keepCoachMarkOnButton();
}

void PhotoEditorMainViewController::layoutImage() {
  photo_screen::layoutImage(scrollView, imageView, shownSize());
  updateShownPixels();
}

QSizeF PhotoEditorMainViewController::shownSize() const {
  return currentImage_.isNull() ? wholeSize_ : currentImage_.size();
}

void PhotoEditorMainViewController::updateShownPixels() {
  if (!imageView || displayCopy_.isNull()) return;
  // A copy a tenth short of the size shown still looks the same; beyond that the whole picture
  // shows the detail, once it is there.
  const double shownWidth = imageView->width() * imageView->devicePixelRatioF();
  const bool copyIsEnough =
      currentImage_.isNull() || shownWidth <= photo_screen::uprightPixelSize(displayCopy_).width() * 1.1;
  const platform::Image &wanted = copyIsEnough ? displayCopy_ : currentImage_;
  if (imageView->image().pixels().cacheKey() != wanted.pixels().cacheKey()) imageView->setImage(wanted);
}

void PhotoEditorMainViewController::whenWholePicture(std::function<void()> fn) {
  if (!load_) {
    fn();
    return;
  }
  pendingAction_ = std::move(fn);
  if (!busy_) busy_ = std::make_unique<photo_screen::BusyCursor>();
}

void PhotoEditorMainViewController::wholePictureArrived(const platform::Image &whole, const QString &error) {
  load_.reset();
  if (whole.isNull()) {
    // The preview alone cannot be edited or saved: the user is told and the editor closes.
    pendingAction_ = {};
    busy_.reset();
    platform::consoleLine(error);
    auto *alert = new platform::ui::AlertController(platform::localizedString("Oops!"), wholePictureFailureMessage());
    QPointer<PhotoEditorMainViewController> self(this);
    alert->addAction({platform::localizedString("OK"), platform::ui::AlertAction::Style::Cancel, [self] {
                        if (self) self->close();
                      }});
    present(alert, true);
    return;
  }
  currentImage_ = whole;
  // The photo as opened is the first state of the history.
  pushOpenedPhoto(whole);
  if (scrollView && currentImage_.size() != wholeSize_) {
    layoutImage();
  } else {
    updateShownPixels();
  }
  busy_.reset();
  if (pendingAction_) {
    const std::function<void()> action = std::move(pendingAction_);
    pendingAction_ = {};
    action();
  }
}

QString PhotoEditorMainViewController::wholePictureFailureMessage() {
  return platform::localizedString(
      "The photo could not be read at full size, so it cannot be edited. Close other programs to free memory and "
      "try again.");
}

void PhotoEditorMainViewController::showImage(const platform::Image &image) {
  currentImage_ = image;
  displayCopy_ = {};
  imageView->setImage(image);
  initNavigationBar();
  viewDidLayoutSubviews();
}

void PhotoEditorMainViewController::presentEditor(CommonViewController *editor) {
  auto *navigation = new platform::ui::NavigationController(editor);
  navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
  QPointer<PhotoEditorMainViewController> self(this);
  editor->onComplete = [self](const platform::Image &image) {
    if (self) self->applyEditedImage(image);
  };
  present(navigation, true);
}

void PhotoEditorMainViewController::editParvolens() {
  QPointer<PhotoEditorMainViewController> self(this);
  whenWholePicture([self] {
    if (self) self->presentEditor(new PhotoParvolensViewController(self->currentImage_));
  });
}

void PhotoEditorMainViewController::editFilter() {
  QPointer<PhotoEditorMainViewController> self(this);
  whenWholePicture([self] {
    if (self) self->presentEditor(new PhotoFilterViewController(self->currentImage_));
  });
}

void PhotoEditorMainViewController::editCrop() {
  QPointer<PhotoEditorMainViewController> self(this);
  whenWholePicture([self] {
    if (!self) return;
    auto *crop = new KZCropViewController(KZCroppingStyle::standard, self->currentImage_);
    crop->setDelegate(self.data());
    self->present(new platform::ui::NavigationController(crop), true);
  });
}

void PhotoEditorMainViewController::cropViewControllerDidCropToImage(KZCropViewController *, const platform::Image &image,
                                                                     const QRectF &, int) {
  QPointer<PhotoEditorMainViewController> self(this);
  applyingCrop_ = true;
  dismiss(true, [self, image] {
    if (!self) return;
    self->applyingCrop_ = false;
    // No picture: the crop could not be made (memory ran out); the photo stays as it was.
    if (image.isNull()) {
      photo_screen::showRenderFailure(self);
      return;
    }
    self->applyEditedImage(image);
  });
}

std::optional<platform::ui::ViewController::PendingResult> PhotoEditorMainViewController::pendingResult() const {
  if (!applyingCrop_) return std::nullopt;
  const QPointer<const PhotoEditorMainViewController> self(this);
  return PendingResult{[self] { return self && self->applyingCrop_; }};
}

void PhotoEditorMainViewController::cropViewControllerDidFinishCancelled(KZCropViewController *, bool) {
  dismiss(true);
}

void PhotoEditorMainViewController::applyEditedImage(const platform::Image &image) {
  // A result that comes after the history was thrown away has no history to join.
  if (image.isNull() || closed_) return;
  DataManager &store = DataManager::instance();
  const qsizetype before = store.undoFileList.size();
  store.pushUndoFile(image);
  if (store.undoFileList.size() != before + 1) {
    // Showing a result the history does not hold would make the next undo drop the state
    // before it; the photo stays as it was.
    showError(keepFailureMessage());
    initNavigationBar();
    return;
  }
  showImage(image);
}

QString PhotoEditorMainViewController::keepFailureMessage() {
  return platform::localizedString("The edited photo could not be kept: the temporary folder cannot be written.");
}

QString PhotoEditorMainViewController::tooLargeForJpegMessage(const platform::Image &image) {
  const QSize pixels = photo_screen::uprightPixelSize(image);
  if (image.isNull() || platform::jpegCanHold(pixels)) return {};
  return platform::localizedString(
             "The photo cannot be kept or saved: at %1 x %2 pixels it is larger than a JPEG file can hold (%3 "
             "pixels a side at most). Crop it to a smaller size first.")
      .arg(pixels.width())
      .arg(pixels.height())
      .arg(platform::jpegMaximumSide());
}

void PhotoEditorMainViewController::snapshotLost() {
  // A snapshot could not be written after all and its entry has left the history: the photo
  // shown goes back to the last state the history holds. A photo too large for a JPEG file can
  // never be written, wherever there is room: the user is told that, not that the disk failed.
  const QString tooLarge = tooLargeForJpegMessage(currentImage_);
  showError(tooLarge.isEmpty() ? keepFailureMessage() : tooLarge);
  DataManager &store = DataManager::instance();
  const UndoState last = store.stateAt(store.undoFileList.size() - 1);
  const auto *image = std::get_if<platform::Image>(&last);
  if (image && image->pixels().cacheKey() != currentImage_.pixels().cacheKey()) {
    showImage(*image);
  } else {
    initNavigationBar();
  }
}

void PhotoEditorMainViewController::undo() {
  DataManager &store = DataManager::instance();
  if (store.undoFileList.size() <= 1) return;
  // Reading the state to go back to before anything is deleted keeps the history and the photo
  // shown in step when that state cannot be read. Recent states come from memory; an older one
  // is read from its file once here and kept, so the pop below finds it without reading again.
  const UndoState state = store.stateAt(store.undoFileList.size() - 2);
  const auto *kept = std::get_if<platform::Image>(&state);
  const platform::Image previous = kept ? *kept : platform::Image();
  if (previous.isNull()) {
    showError(platform::localizedString("The previous step cannot be restored: its file could not be read."));
    initNavigationBar();
    return;
  }
  const UndoState popped = store.popUndoFile();
  if (const auto *image = std::get_if<platform::Image>(&popped)) {
    showImage(*image);
  } else {
    showImage(previous);
  }
}

void PhotoEditorMainViewController::close() {
  closed_ = true;
  if (load_) load_->cancel();
  load_.reset();
  pendingAction_ = {};
  busy_.reset();
  DataManager::instance().clearUndoFiles(false);
  if (auto *navigation = navigationController()) navigation->popToRootViewController(true);
}

void PhotoEditorMainViewController::share() {
  QPointer<PhotoEditorMainViewController> self(this);
  whenWholePicture([self] {
    if (!self) return;
    // Saving writes a JPEG file, which such a photo cannot be: said, instead of nothing happening.
    if (const QString tooLarge = tooLargeForJpegMessage(self->currentImage_); !tooLarge.isEmpty()) {
      self->showError(tooLarge);
      return;
    }
    const QStringList &history = DataManager::instance().undoFileList;
    const QString entry = history.isEmpty() ? QString() : history.last();
    const qint64 pixels = self->currentImage_.pixels().cacheKey();
    self->saveImageToFiles(self->currentImage_, [self, entry, pixels] {
      if (!self) return;
      self->savedEntry_ = entry;
      self->savedPixels_ = pixels;
    });
  });
}

bool PhotoEditorMainViewController::hasUnsavedChanges() const {
  // The photo as it was opened needs no saving. Its entry is normally the history's first, but
  // when its snapshot could not be written it has left the history, and an edit shown then may
  // be the only entry.
  const QStringList &history = DataManager::instance().undoFileList;
  if (history.isEmpty()) {
    // Every snapshot was lost, the opening one too: the picture shown is all there is of an edit.
    const qint64 shown = currentImage_.pixels().cacheKey();
    return !currentImage_.isNull() && shown != openedPixels_ && shown != savedPixels_;
  }
  return history.last() != savedEntry_ && history.last() != openedEntry_;
}

QRectF PhotoEditorMainViewController::miniatureHelpRect() {
  const double w = view()->bounds().width();
  const QRectF inToolbar(w / 2 - 22, 0, 44, 44);
  const QPointF topLeft = bottomToolbar->mapTo(view(), inToolbar.topLeft().toPoint());
  return QRectF(topLeft, inToolbar.size());
}

void PhotoEditorMainViewController::keepCoachMarkOnButton() {
  if (!coachMark_ || !coachMark_->isVisible() || coachMark_->spotlightsArray.empty()) return;
  if (coachMark_->spotlightsArray.front().rect == miniatureHelpRect()) return;
  // The coach mark's light stays where the button was when it started; once the window has
  // settled at its new size it is shown again around the button. Until then it is hidden, so
  // that it never lights an empty place.
  coachMark_->hide();
  if (!coachMarkRelayout_) {
    coachMarkRelayout_ = new QTimer(this);
    coachMarkRelayout_->setSingleShot(true);
    coachMarkRelayout_->setInterval(250);
    QObject::connect(coachMarkRelayout_, &QTimer::timeout, this, [this] {
      if (!coachMark_) return;
      coachMark_->deleteLater();
      coachMark_ = nullptr;
      showMiniatureHelp();
    });
  }
  coachMarkRelayout_->start();
}

void PhotoEditorMainViewController::spotlightViewWillCleanup(SpotlightView *spotlightView, int) {
  if (spotlightView == coachMark_) coachMark_ = nullptr;
}

void PhotoEditorMainViewController::showMiniatureHelp() {
  if (!miniatureButton_ || !bottomToolbar) return;
  coachMark_ = showMiniatureCoachMark(view(), miniatureHelpRect(), this);
}

void PhotoEditorMainViewController::showError(const QString &message) {
  // A tool leaving with its result (its Done still rendering) goes with whatever is shown over
  // it: the message waits until the result has landed, and is then told over the screen in front.
  if (resultComingTo(this)) {
    QPointer<PhotoEditorMainViewController> self(this);
    afterResultsHaveLanded(this, message, [self, message] {
      if (self) self->showError(message);
    });
    return;
  }
  // A snapshot may be found unwritable after a tool or the save dialog has opened on its photo:
  // the message goes over the screen in front, or waits for the save dialog to close.
  // Several snapshots lost at once tell the same: one message is enough, shown or waiting.
  using platform::ui::AlertController;
  const auto tells = [&message](const AlertController *alert) { return alert && alert->message() == message; };
  if (tells(qobject_cast<AlertController *>(screenInFront()))) return;
  for (const AlertController *waiting : findChildren<AlertController *>(Qt::FindDirectChildrenOnly)) {
    if (!waiting->isViewLoaded() && tells(waiting)) return;  // not shown yet
  }
  presentMessage(platform::ui::makeOkAlert(platform::localizedString("Oops!"), message), true);
}
