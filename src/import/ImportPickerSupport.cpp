/*
 * Gives the photo and movie pickers their shared machinery: square-cell grids whose item size
 * follows the viewport, thumbnail cells that drop stale answers, the guide label and bar items,
 * library access and reload, previews and alerts, and a drop target for files from the desktop. A
 * grid from createGrid owns a hidden width watcher, which layoutGrid later finds among its
 * children and feeds the view's size, so the pair must be used together. Answers from the photo
 * library and from dropped items come on other threads and are sent to the main thread before any
 * screen is touched. Screens are held through QPointer, so an answer that arrives after its screen
 * is gone does nothing.
 */
#include "import/ImportPickerSupport.h"

#include "import/FileImport.h"
#include "import/ImportAlbumViewController.h"
#include "import/LivePhotoViewController.h"
#include "import/MoviePlayerViewController.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "shell/Common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QThreadPool>

#include <cmath>

using namespace platform::ui;

namespace import_picker {
namespace {

QString localized(const char *text) { return platform::localizedString(text); }

// Keeps a grid's items sized for its width when its scroll bar comes or goes.
class GridWidthWatcher : public QObject {
 public:
  // The watcher is the grid's child, so it lives and dies with the grid. It filters the viewport,
  // whose width is the space the cells actually share.
  GridWidthWatcher(CollectionView *grid) : QObject(grid), grid_(grid) { grid->viewport()->installEventFilter(this); }
  // Empty until layoutGrid first sets it, so resizes before the first layout change nothing.
  QSizeF viewSize;
  int columns = 0;  // 0: the pickers' rule

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    // Returning false lets the viewport handle the resize as usual; the watcher only follows it.
    if (event->type() == QEvent::Resize && !viewSize.isEmpty()) apply();
    return false;
  }

 public:
  // Worked example: a viewport 400 wide in a portrait view gives 3 columns of (400 - 2*2) / 3 =
  // 132; 800 wide in landscape gives 5 of (800 - 4*2) / 5 = 158.4.
  void apply() {
    const int n = columns > 0 ? columns : columnCount(viewSize);
    const double s = itemSide(grid_->viewport()->width(), n);
    // The item size is set only on a real change, so repeated resizes to the same width cause no
    // extra layout passes.
    if (std::abs(grid_->itemSize().width() - s) > 1e-9) grid_->setItemSize(QSizeF(s, s));
  }

 private:
  CollectionView *grid_;
};

// The preview screens: a movie in the player screen, which starts playing once it is shown; a
// live photo in the live-photo viewer, a sheet.
// A second click on a play button, made before the first preview came up, brings a second answer:
// the screen already shows the first preview then, and the second is dropped rather than made
// into a player that could never be shown (and would stay, decoding, as long as the screen).
bool showsAnotherScreen(ViewController *screen) { return screen->presentedViewController() != nullptr; }

// The completion runs after the presentation animation; the QPointer keeps it from playing a
// player that was destroyed in the meantime.
void presentMoviePreview(ViewController *screen, std::shared_ptr<platform::media::PlayerItem> item) {
  if (showsAnotherScreen(screen)) return;
  auto *player = new MoviePlayerViewController(std::move(item));
  QPointer<MoviePlayerViewController> shown(player);
  screen->present(player, true, [shown] {
    if (shown) shown->player()->play();
  });
}
void presentLivePhotoPreview(ViewController *screen, const platform::photos::LivePhoto &livePhoto) {
  if (showsAnotherScreen(screen)) return;
  // The viewer is a navigation stack with the internal controller as its root, presented as a form
  // sheet.
  auto *viewer = new LivePhotoViewController;
  auto *internal = new LivePhotoViewControllerInternal;
  internal->livePhoto = livePhoto;
  viewer->pushViewController(internal, true);
  viewer->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  screen->present(viewer, true);
}

}  // namespace

// A square view counts as high: 600 by 600 gives 3 columns.
int columnCount(const QSizeF &viewSize) { return viewSize.width() > viewSize.height() ? 5 : 3; }

// For 2 columns in 100 points: (100 - 2) / 2 = 49. A width below (columns - 1) * CELL_MARGIN gives
// a negative side.
double itemSide(double width, int columns) { return (width - (columns - 1) * CELL_MARGIN) / columns; }

CollectionView *createGrid(QWidget *parent, CollectionViewDataSource *source, std::function<CollectionViewCell *()> makeCell) {
  auto *grid = new CollectionView(parent);
  grid->setObjectName(QStringLiteral("assetCollectionView"));
  grid->setMinimumLineSpacing(CELL_MARGIN);
  grid->setMinimumInteritemSpacing(0);
  grid->setSectionInset({});
  grid->setBackgroundColor(Qt::transparent);
  grid->registerCell(QStringLiteral("Cell"), std::move(makeCell));
  // Without this watcher layoutGrid has nothing to configure, and the items would keep a fixed
  // size.
  new GridWidthWatcher(grid);
  grid->setDataSource(source);
  grid->show();
  return grid;
}

void layoutGrid(CollectionView *grid, const QSizeF &viewSize, int columns) {
  GridWidthWatcher *watcher = nullptr;
  // The watcher is found by type among the grid's children; a grid not made by createGrid is left
  // alone.
  for (QObject *child : grid->children())
    if ((watcher = dynamic_cast<GridWidthWatcher *>(child))) break;
  if (!watcher) return;
  watcher->viewSize = viewSize;
  watcher->columns = columns;
  // Applied at once, as well as on every later viewport resize.
  watcher->apply();
}

ThumbnailCell::ThumbnailCell() : CollectionViewCell(QStringLiteral("Cell")) {
  imageView = new ImageView({}, this);
  imageView->setContentMode(ContentMode::AspectFill);
  imageView->show();
}

void ThumbnailCell::layoutSubviews() {
  // The image view covers the whole cell at every layout, so aspect-fill crops to the square.
  if (imageView) setFrame(imageView, bounds());
}

QSize ThumbnailCell::thumbnailPixelSize(double side) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  // Points become device pixels: side 132 at ratio 2 gives 264. A tiny side that rounds to 0 still
  // asks for one pixel.
  const int pixels = std::max(1, int(std::lround(side * scale)));
  return QSize(pixels, pixels);
}

ThumbnailCell::~ThumbnailCell() {
  // A cell destroyed with its thumbnail still on the way cancels the request.
  if (pendingRequest_) platform::photos::ImageManager::defaultManager().cancelImageRequest(pendingRequest_);
}

void ThumbnailCell::requestThumbnail(const platform::photos::Asset &asset, double side, bool synchronous) {
  auto &manager = platform::photos::ImageManager::defaultManager();
  // A request for the asset the cell showed before is of no use any more.
  if (pendingRequest_) manager.cancelImageRequest(pendingRequest_);
  pendingRequest_ = 0;
  // Set before the request, so a synchronous answer already compares against the new asset.
  tempAsset = asset;
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  const int pixels = thumbnailPixelSize(side).width();
  platform::photos::ImageRequestOptions options;
  options.synchronous = synchronous;
  options.deliveryMode = platform::photos::DeliveryMode::HighQualityFormat;
  options.resizeMode = platform::photos::ResizeMode::Exact;
  options.networkAccessAllowed = true;
  QPointer<ThumbnailCell> self(this);
  // Shared with the callback, which may run inside requestImage itself; pendingRequest_ is then
  // left at 0 instead of holding an id that has already answered.
  auto answered = std::make_shared<bool>(false);
  // The cell fills its square with the picture, so the thumbnail is made to cover the square: a
  // picture fitted into it would be enlarged and blurred.
  const platform::photos::ImageRequestID id = manager.requestImage(
      asset, QSize(pixels, pixels), kThumbnailContentMode, options, this,
      [self, asset, scale, answered](const QImage &image, const platform::photos::ImageResultInfo &) {
        *answered = true;
        // A cell freed before the answer ignores it.
        if (!self) return;
        self->pendingRequest_ = 0;
        // The stale-cell check: a cell reused for another asset keeps the newer one's picture.
        if (!(self->tempAsset == asset) || !self->imageView) return;
        // Made to cover the cell at its own pixel size, the picture is drawn without scaling.
        self->imageView->setImage(image.isNull() ? platform::Image() : platform::Image(image, platform::ImageOrientation::Up, scale));
      });
  // The answer may have come already (synchronous, or a thumbnail held in memory).
  if (!*answered) pendingRequest_ = id;
}

bool showsAnotherAsset(CollectionView *grid, int row, const platform::photos::Asset &asset) {
  // Only a cell in sight is found; an out-of-sight row gives no cell and so false.
  const auto *cell = grid ? dynamic_cast<const ThumbnailCell *>(grid->cellForItem({0, row})) : nullptr;
  // A cell never configured (null asset) does not count as showing another asset.
  return cell && !cell->tempAsset.isNull() && !(cell->tempAsset == asset);
}

void bounceItem(CollectionView *grid, int row) {
  CollectionViewCell *cell = grid ? grid->cellForItem({0, row}) : nullptr;
  if (!cell) return;
  // The second stage of the bounce checks the QPointer, because the cell can be freed during the
  // first 0.1 s.
  QPointer<QWidget> target(cell);
  animateScale(cell, 1.1, 0.1, [target](bool) {
    if (target) animateToIdentity(target, 0.1);
  });
}

Label *createGuideLabel(QWidget *parent, std::function<void()> onTap) {
  auto *label = new Label(localized("You can also drag & drop files below."), parent);
  label->setObjectName(QStringLiteral("macOSGuideLabel"));
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, withAlphaKeepingClear(Qt::black, 0.6));
  label->setPalette(palette);
  label->setTextColor(Qt::white);
  label->setAlignment(Qt::AlignCenter);
  label->setUserInteractionEnabled(true);
  auto *tap = new TapGestureRecognizer;
  tap->attach(label);
  QObject::connect(tap, &GestureRecognizer::triggered, label, [onTap = std::move(onTap)](GestureRecognizer *recognizer) {
    // Only a finished tap calls onTap, not every change of the recogniser's state.
    if (recognizer->state() == GestureState::Ended && onTap) onTap();
  });
  label->show();
  // Raised above its siblings so the grid, made earlier, does not cover it.
  label->raise();
  return label;
}

void hideGuideLabel(Label *label) {
  // Only faded to transparent, not removed; the label stays in the view.
  if (label) animateAlpha(label, 0, 0.2);
}

QString temporaryVideoPath() {
  const QString path = QDir(platform::temporaryDirectory()).filePath(QStringLiteral("temp.mov"));
  QFile::remove(path);  // a failure (there is none) is of no interest
  return path;
}

void presentAlbumChooser(ViewController *screen, int selectedAlbumIndex, ImportAlbumViewControllerDelegate *delegate) {
  auto *chooser = new ImportAlbumViewController(selectedAlbumIndex, delegate);
  auto *navigation = new NavigationController(chooser);
  navigation->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
  screen->present(navigation, true);
}

void presentFilePicker(ViewController *screen, const QStringList &contentTypes, DocumentPickerDelegate *delegate) {
  auto *picker = new DocumentPickerViewController(contentTypes, DocumentPickerViewController::Mode::Import);
  picker->setDelegate(delegate);
  // One file only; the delegate receives a list anyway.
  picker->setAllowsMultipleSelection(false);
  screen->present(picker, true);
}

void setPickerBarItems(ViewController *screen, const QString &title, std::function<void()> close,
                       std::function<void()> refresh, std::function<void()> album, std::function<void()> files) {
  NavigationItem *item = screen->navigationItem();
  item->setTitle(title);
  auto *closeItem = BarButtonItem::withSymbol(QStringLiteral("xmark.circle"), BarButtonItem::Style::Plain, std::move(close));
  // Esc closes; Refresh and Open use the platform's standard keys.
  closeItem->setShortcut(QKeySequence(Qt::Key_Escape));
  auto *refreshItem = BarButtonItem::withSymbol(QStringLiteral("arrow.clockwise"), BarButtonItem::Style::Plain, std::move(refresh));
  refreshItem->setShortcut(QKeySequence::Refresh);
  item->setLeftBarButtonItems({closeItem, refreshItem});
  auto *albumItem = BarButtonItem::withSymbol(QStringLiteral("rectangle.stack"), BarButtonItem::Style::Plain, std::move(album));
  auto *filesItem = BarButtonItem::withTitle(localized("Open From Files..."), BarButtonItem::Style::Plain, std::move(files));
  filesItem->setShortcut(QKeySequence::Open);
  item->setRightBarButtonItems({albumItem, filesItem});
}

void requestLibraryAccess(ViewController *screen, std::function<void()> fetchAndReload) {
  QPointer<ViewController> self(screen);
  platform::photos::PhotoLibrary::shared().requestAuthorization(
      platform::photos::AccessLevel::ReadWrite, [self, fetchAndReload](platform::photos::AuthorizationStatus status) {
        // The answer comes on a worker thread; the screen is only touched on the main thread. The
        // first scan of the folders runs here, so the screen's first fetch finds it done.
        if (status == platform::photos::AuthorizationStatus::Authorized) platform::photos::PhotoLibrary::shared().fetchAssets();
        // Context nullptr: the QPointer check below, not the dispatch, guards against a screen
        // already gone.
        platform::dispatch::asyncAfter(0.01, nullptr, [self, status, fetchAndReload] {
          if (!self) return;
          using platform::photos::AuthorizationStatus;
          if (status == AuthorizationStatus::Authorized) {
            fetchAndReload();
          } else if (status == AuthorizationStatus::Limited) {
            // With limited access the fetch waits for the alert's OK, and runs only if the screen
            // still lives then.
            showRestrictedAccessAlert(self, [self, fetchAndReload] {
              if (self) fetchAndReload();
            });
          } else {
            showDisabledAccessAlert(self);
          }
        });
      });
}

void reloadLibrary(ViewController *screen, std::function<void()> done) {
  QPointer<ViewController> self(screen);
  platform::photos::PhotoLibrary::shared().reloadInBackground([self, done = std::move(done)] {
    // The screen is looked at on the main thread only.
    platform::dispatch::async(nullptr, [self, done] {
      // A screen closed while its scan ran never gets done called.
      if (self && done) done();
    });
  });
}

void reloadWithSynchronousThumbnails(ViewController *screen, CollectionView *grid, std::function<void(bool)> setSynchronous) {
  QPointer<ViewController> self(screen);
  QPointer<CollectionView> target(grid);
  // Dispatched with the screen as context, the second step with the same pointer, so neither runs
  // for a freed screen.
  platform::dispatch::asyncAfter(0.01, screen, [self, target, setSynchronous] {
    if (!self) return;
    // Turned on before reloadData, so every cell configured by this reload fetches its thumbnail
    // at once.
    setSynchronous(true);
    if (target) target->reloadData();
    // setSynchronous is captured by value; it can still run after the grid is gone, since only the
    // screen is checked.
    platform::dispatch::asyncAfter(0.3, self, [self, setSynchronous] {
      if (self) setSynchronous(false);
    });
  });
}

void logPickedFiles(const QList<QUrl> &urls) {
  QStringList described;
  for (const QUrl &url : urls) described << url.toString();
  platform::consoleLine(QStringLiteral("assets files = [") + described.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

namespace {
void showOops(ViewController *screen, const char *message, std::function<void()> onOk = {}) {
  // A null screen shows nothing, and onOk is then never called.
  if (!screen) return;
  auto *alert = new AlertController(localized("Oops!"), localized(message));
  // The single action is of cancel style, so dismissing the alert also runs onOk.
  alert->addAction({localized("OK"), AlertAction::Style::Cancel, std::move(onOk)});
  // The answer may come while the picker already shows a sheet (the album list, a preview, the
  // file dialog): the alert goes over it, or waits for the dialog, instead of being dropped.
  screen->presentMessage(alert, true);
}
}  // namespace

void showRestrictedAccessAlert(ViewController *screen, std::function<void()> onOk) {
  showOops(screen,
           "You have restricted access to your photos for the app. To grant full access, 1) Open [Settings] app. "
           "2) Scroll down till you locate the app. 3) Grant access to all photos.",
           std::move(onOk));
}

void showDisabledAccessAlert(ViewController *screen) {
  showOops(screen, "You have disabled access to your photos for the app. Open [Settings] app and grant access!");
}

void showVideoInCloudAlert(ViewController *screen) {
  showOops(screen, "Video is in the cloud. You must download it to your device");
}

void showLivePhotoInCloudAlert(ViewController *screen) {
  showOops(screen, "Live photo is in the cloud. You must download it to your device");
}

void previewAsset(ViewController *screen, const platform::photos::Asset &asset) {
  QPointer<ViewController> target(screen);
  auto &manager = platform::photos::ImageManager::defaultManager();
  if (asset.mediaType() == platform::photos::AssetMediaType::Video) {
    // The player item comes on another thread; a null item stands for a video that could not be
    // loaded and brings the cloud alert.
    manager.requestPlayerItem(asset, screen,
                              [target](std::shared_ptr<platform::media::PlayerItem> item, const platform::photos::ImageResultInfo &) {
                                platform::dispatch::asyncAfter(0.01, target, [target, item] {
                                  if (!target) return;
                                  if (!item) showVideoInCloudAlert(target);
                                  else presentMoviePreview(target, item);
                                });
                              });
    // A video never falls through to the live-photo request below.
    return;
  }
  platform::photos::ImageRequestOptions options;
  options.deliveryMode = platform::photos::DeliveryMode::HighQualityFormat;
  options.networkAccessAllowed = true;
  // The live photo is asked for at the screen's view size, fitted without cropping.
  const QSize size = screen->view()->size();
  manager.requestLivePhoto(asset, size, platform::photos::ContentMode::AspectFit, options, screen,
                           [target](const std::optional<platform::photos::LivePhoto> &live, const platform::photos::ImageResultInfo &info) {
                             // Degraded first answers are skipped, so only the final answer
                             // presents a viewer or an alert.
                             if (info.degraded) return;
                             platform::dispatch::asyncAfter(0.01, target, [target, live] {
                               if (!target) return;
                               if (!live) showLivePhotoInCloudAlert(target);
                               else presentLivePhotoPreview(target, *live);
                             });
                           });
}

bool fileConformsTo(const QString &path, const QString &contentType) {
  const QFileInfo info(path);
  // Directories and missing paths are never a match.
  if (!info.isFile()) return false;
  // Lower-cased, so "Photo.JPG" matches by "jpg".
  const QString suffix = info.suffix().toLower();
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
  // Either the extension list or the detected MIME type suffices, so a file with a wrong suffix
  // but image content still passes.
  if (contentType == QLatin1String("public.image"))
    return platform::photos::pictureExtensions().contains(suffix) || mime.name().startsWith(QLatin1String("image/"));
  if (contentType == QLatin1String("public.movie"))
    return platform::photos::movieExtensions().contains(suffix) || mime.name().startsWith(QLatin1String("video/"));
  // Types other than the two known ones never match.
  return false;
}

FileDropTarget::FileDropTarget(QWidget *view, QStringList contentTypes, std::function<void(std::optional<QUrl>)> onDropped)
    : QObject(view), view_(view), contentTypes_(std::move(contentTypes)), onDropped_(std::move(onDropped)) {
  view->setAcceptDrops(true);
  view->installEventFilter(this);
}

FileDropTarget::~FileDropTarget() {
  // A target destroyed mid-drop hides its HUD at once, without animation.
  if (hud_) hud_->hideHUD(false);
}

bool FileDropTarget::canHandle(const QList<QUrl> &urls) const {
  for (const QUrl &url : urls) {
    // Remote URLs are skipped rather than refusing the whole list.
    if (!url.isLocalFile()) continue;
    const QString path = platform::files::localFilePath(url);
    // One conforming file is enough for the whole list to be accepted.
    for (const QString &type : contentTypes_)
      if (fileConformsTo(path, type)) return true;
  }
  return false;
}

bool FileDropTarget::isDropRunning() const { return running_; }

QList<QUrl> FileDropTarget::dropList() const { return drop_ ? drop_->dropList() : QList<QUrl>(); }

int FileDropTarget::dropCount() const { return drop_ ? drop_->dropCount() : 0; }

bool FileDropTarget::performDrop(const QList<QUrl> &urls) {
  // Refused while a drop runs, and when no local file has an accepted type.
  if (running_ || !canHandle(urls)) return false;
  QList<QUrl> local;
  // Only local files go on; local files of other types stay in and answer without a file.
  for (const QUrl &url : urls)
    if (url.isLocalFile()) local << url;
  return performDrop(dropItemsForFiles(local));
}

bool FileDropTarget::performDrop(const QList<DropItem> &items) {
  if (running_ || items.isEmpty()) return false;
  running_ = true;
  // The session counts items and requests: 3 items and 2 types make 6 requests, each of which
  // answers once.
  auto session = std::make_shared<DropBookkeeping>(int(items.size()), int(items.size() * contentTypes_.size()));
  // drop_ now names the newest session; dropList and dropCount read from it.
  drop_ = session;
  if (view_) hud_ = ProgressHUD::showHUD(view_, true);
  QPointer<FileDropTarget> self(this);
  // Captured as a QPointer, so a HUD already gone is not touched from the callbacks.
  QPointer<ProgressHUD> hud = hud_;
  for (const DropItem &item : items) {
    for (const QString &type : contentTypes_) {
      // One request per item and type; an item of another type answers without a file. The
      // answer comes on the item's thread, where the file is copied before the item may remove
      // it; the bookkeeping is under the drop's lock, the opening and the HUD on the main thread.
      item.loadFileRepresentation(type, [self, session, hud](const std::optional<QUrl> &file) {
        std::optional<QUrl> copy;
        if (file) {
          platform::consoleLine(QStringLiteral("drop url = ") + file->toString());
          // Counted as delivered before the copy is made, whether or not the copy then succeeds.
          session->fileDelivered();
          copy = copyToTemporaryDirectory(*file);
        }
        // The session decides under its lock whether this answer opens a file and whether the drop
        // has finished.
        const DropBookkeeping::Decision decision = session->record(copy);
        if (decision.open) {
          const QUrl open = *decision.open;
          platform::dispatch::async(nullptr, [self, hud, open] {
            if (self && self->onDropped_) self->onDropped_(open);
            else discardTemporaryCopy(open);  // the screen has gone: nothing will open it
            // The HUD is hidden once a file is handed over, before the remaining requests have
            // answered.
            if (hud) hud->hideHUD(true);
          });
        }
        if (decision.finished) {
          platform::dispatch::async(nullptr, [self, hud, session] {
            if (hud) hud->hideHUD(true);
            // Only the current session clears running_; a finish of an older session leaves a
            // newer drop running.
            if (!self || self->drop_ != session) return;
            self->running_ = false;
            // Nothing could be opened: the screen hears of it once.
            if (session->dropList().isEmpty() && self->onDropped_) self->onDropped_(std::nullopt);
          });
        }
      });
    }
  }
  return true;
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event) {
  // Events of other objects pass through untouched.
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // A DragEnter event is also a QDragMoveEvent, so one cast serves both.
      auto *drag = static_cast<QDragMoveEvent *>(event);
      // Decided on entry only; moves reuse dragHandled_.
      if (event->type() == QEvent::DragEnter) dragHandled_ = drag->mimeData()->hasUrls() && canHandle(drag->mimeData()->urls());
      // While a drop runs, new drags are shown as refused even if their files would fit.
      const bool ok = dragHandled_ && !isDropRunning();
      if (ok) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      // Drag events are consumed here so the view's own handling never sees them.
      return true;
    }
    case QEvent::Drop: {
      auto *drop = static_cast<QDropEvent *>(event);
      // A drop refused by performDrop, for instance one made while another runs, is ignored and
      // the files stay where they were.
      if (drop->mimeData()->hasUrls() && performDrop(drop->mimeData()->urls())) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
      } else {
        drop->ignore();
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace import_picker
