#include "import/ImportPickerSupport.h"

#include "import/FileImport.h"
#include "shell/Common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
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
  GridWidthWatcher(CollectionView *grid) : QObject(grid), grid_(grid) { grid->viewport()->installEventFilter(this); }
  QSizeF viewSize;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Resize && !viewSize.isEmpty()) apply();
    return false;
  }

 public:
  void apply() {
    const int n = columnCount(viewSize);
    const double s = itemSide(grid_->viewport()->width(), n);
    if (std::abs(grid_->itemSize().width() - s) > 1e-9) grid_->setItemSize(QSizeF(s, s));
  }

 private:
  CollectionView *grid_;
};

// The preview screens for a movie and a live photo.
void presentMoviePreview(ViewController *screen, std::shared_ptr<platform::media::PlayerItem> item) {
  (void)screen, (void)item;
}
void presentLivePhotoPreview(ViewController *screen, const platform::photos::LivePhoto &livePhoto) {
  (void)screen, (void)livePhoto;
}

}  // namespace

int columnCount(const QSizeF &viewSize) { return viewSize.width() > viewSize.height() ? 5 : 3; }

double itemSide(double width, int columns) { return (width - (columns - 1) * CELL_MARGIN) / columns; }

CollectionView *createGrid(QWidget *parent, CollectionViewDataSource *source, std::function<CollectionViewCell *()> makeCell) {
  auto *grid = new CollectionView(parent);
  grid->setObjectName(QStringLiteral("assetCollectionView"));
  grid->setMinimumLineSpacing(CELL_MARGIN);
  grid->setMinimumInteritemSpacing(0);
  grid->setSectionInset({});
  grid->setBackgroundColor(Qt::transparent);
  grid->registerCell(QStringLiteral("Cell"), std::move(makeCell));
  new GridWidthWatcher(grid);
  grid->setDataSource(source);
  grid->show();
  return grid;
}

void layoutGrid(CollectionView *grid, const QSizeF &viewSize) {
  GridWidthWatcher *watcher = nullptr;
  for (QObject *child : grid->children())
    if ((watcher = dynamic_cast<GridWidthWatcher *>(child))) break;
  if (!watcher) return;
  watcher->viewSize = viewSize;
  watcher->apply();
}

ThumbnailCell::ThumbnailCell() : CollectionViewCell(QStringLiteral("Cell")) {
  imageView = new ImageView({}, this);
  imageView->setContentMode(ContentMode::AspectFill);
  imageView->show();
}

void ThumbnailCell::layoutSubviews() {
  if (imageView) setFrame(imageView, bounds());
}

void ThumbnailCell::requestThumbnail(const platform::photos::Asset &asset, double side, bool synchronous) {
  tempAsset = asset;
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  const int pixels = std::max(1, int(std::lround(side * scale)));
  platform::photos::ImageRequestOptions options;
  options.synchronous = synchronous;
  options.deliveryMode = platform::photos::DeliveryMode::HighQualityFormat;
  options.resizeMode = platform::photos::ResizeMode::Exact;
  options.networkAccessAllowed = true;
  QPointer<ThumbnailCell> self(this);
  platform::photos::ImageManager::defaultManager().requestImage(
      asset, QSize(pixels, pixels), platform::photos::ContentMode::AspectFit, options, this,
      [self, asset, scale](const QImage &image, const platform::photos::ImageResultInfo &) {
        if (!self || !(self->tempAsset == asset) || !self->imageView) return;
        self->imageView->setImage(image.isNull() ? platform::Image() : platform::Image(image, platform::ImageOrientation::Up, scale));
      });
}

void bounceItem(CollectionView *grid, int row) {
  CollectionViewCell *cell = grid ? grid->cellForItem({0, row}) : nullptr;
  if (!cell) return;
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
    if (recognizer->state() == GestureState::Ended && onTap) onTap();
  });
  label->show();
  label->raise();
  return label;
}

void hideGuideLabel(Label *label) {
  if (label) animateAlpha(label, 0, 0.2);
}

QString temporaryVideoPath() {
  const QString path = QDir(platform::temporaryDirectory()).filePath(QStringLiteral("temp.mov"));
  QFile::remove(path);  // a failure (there is none) is of no interest
  return path;
}

void setPickerBarItems(ViewController *screen, const QString &title, std::function<void()> close,
                       std::function<void()> refresh, std::function<void()> album, std::function<void()> files) {
  NavigationItem *item = screen->navigationItem();
  item->setTitle(title);
  auto *closeItem = BarButtonItem::withSymbol(QStringLiteral("xmark.circle"), BarButtonItem::Style::Plain, std::move(close));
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
        // The answer comes on a worker thread; the screen is only touched on the main thread.
        platform::dispatch::asyncAfter(0.01, nullptr, [self, status, fetchAndReload] {
          if (!self) return;
          using platform::photos::AuthorizationStatus;
          if (status == AuthorizationStatus::Authorized) {
            fetchAndReload();
          } else if (status == AuthorizationStatus::Limited) {
            showRestrictedAccessAlert(self, [self, fetchAndReload] {
              if (self) fetchAndReload();
            });
          } else {
            showDisabledAccessAlert(self);
          }
        });
      });
}

void reloadWithSynchronousThumbnails(ViewController *screen, CollectionView *grid, std::function<void(bool)> setSynchronous) {
  QPointer<ViewController> self(screen);
  QPointer<CollectionView> target(grid);
  platform::dispatch::asyncAfter(0.01, screen, [self, target, setSynchronous] {
    if (!self) return;
    setSynchronous(true);
    if (target) target->reloadData();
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
  if (!screen) return;
  auto *alert = new AlertController(localized("Oops!"), localized(message));
  alert->addAction({localized("OK"), AlertAction::Style::Cancel, std::move(onOk)});
  screen->present(alert, true);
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
  showOops(screen, "Video is in iCloud. You must download it to your device");
}

void showLivePhotoInCloudAlert(ViewController *screen) {
  showOops(screen, "Live photo is in iCloud. You must download it to your device");
}

void previewAsset(ViewController *screen, const platform::photos::Asset &asset) {
  QPointer<ViewController> target(screen);
  auto &manager = platform::photos::ImageManager::defaultManager();
  if (asset.mediaType() == platform::photos::AssetMediaType::Video) {
    manager.requestPlayerItem(asset, screen,
                              [target](std::shared_ptr<platform::media::PlayerItem> item, const platform::photos::ImageResultInfo &) {
                                platform::dispatch::asyncAfter(0.01, target, [target, item] {
                                  if (!target) return;
                                  if (!item) showVideoInCloudAlert(target);
                                  else presentMoviePreview(target, item);
                                });
                              });
    return;
  }
  platform::photos::ImageRequestOptions options;
  options.deliveryMode = platform::photos::DeliveryMode::HighQualityFormat;
  options.networkAccessAllowed = true;
  const QSize size = screen->view()->size();
  manager.requestLivePhoto(asset, size, platform::photos::ContentMode::AspectFit, options, screen,
                           [target](const std::optional<platform::photos::LivePhoto> &live, const platform::photos::ImageResultInfo &info) {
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
  if (!info.isFile()) return false;
  const QString suffix = info.suffix().toLower();
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
  if (contentType == QLatin1String("public.image"))
    return platform::photos::pictureExtensions().contains(suffix) || mime.name().startsWith(QLatin1String("image/"));
  if (contentType == QLatin1String("public.movie"))
    return platform::photos::movieExtensions().contains(suffix) || mime.name().startsWith(QLatin1String("video/"));
  return false;
}

FileDropTarget::FileDropTarget(QWidget *view, QStringList contentTypes, std::function<void(std::optional<QUrl>)> onDropped)
    : QObject(view), view_(view), contentTypes_(std::move(contentTypes)), onDropped_(std::move(onDropped)) {
  view->setAcceptDrops(true);
  view->installEventFilter(this);
}

FileDropTarget::~FileDropTarget() {
  if (hud_) hud_->hideHUD(false);
}

bool FileDropTarget::canHandle(const QList<QUrl> &urls) const {
  for (const QUrl &url : urls) {
    if (!url.isLocalFile()) continue;
    for (const QString &type : contentTypes_)
      if (fileConformsTo(url.toLocalFile(), type)) return true;
  }
  return false;
}

bool FileDropTarget::isDropRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

QList<QUrl> FileDropTarget::dropList() const {
  std::lock_guard lock(mutex_);
  return dropList_;
}

int FileDropTarget::dropCount() const {
  std::lock_guard lock(mutex_);
  return dropCount_;
}

bool FileDropTarget::performDrop(const QList<QUrl> &urls) {
  if (!canHandle(urls)) return false;
  int id;
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    running_ = true;
    id = ++dropId_;
    dropList_.clear();
    dropCount_ = 0;
    answered_ = 0;
    expected_ = int(urls.size() * contentTypes_.size());
  }
  if (view_) hud_ = ProgressHUD::showHUD(view_, true);
  QPointer<FileDropTarget> self(this);
  for (const QUrl &url : urls) {
    for (const QString &type : contentTypes_) {
      // One request per item and type; an item of another type answers without a file.
      QThreadPool::globalInstance()->start([self, id, url, type] {
        std::optional<QUrl> copy;
        bool received = false;
        if (url.isLocalFile() && fileConformsTo(url.toLocalFile(), type)) {
          received = true;
          platform::consoleLine(QStringLiteral("drop url = ") + url.toString());
          copy = copyToTemporaryDirectory(url);
        }
        // The bookkeeping runs on the main thread, where the target is known to live or not.
        platform::dispatch::async(nullptr, [self, id, copy, received] {
          if (self) self->answer(id, copy, received);
        });
      });
    }
  }
  return true;
}

void FileDropTarget::answer(int dropId, std::optional<QUrl> copy, bool received) {
  bool finished = false;
  int count = 0, max = 0;
  std::optional<QUrl> first;
  {
    std::lock_guard lock(mutex_);
    if (dropId != dropId_ || !running_) return;
    if (received) ++dropCount_;
    if (copy) dropList_.append(*copy);
    ++answered_;
    count = dropCount_;
    max = expected_ / std::max<qsizetype>(1, contentTypes_.size());
    finished = answered_ == expected_;
    if (finished) {
      running_ = false;
      if (!dropList_.isEmpty()) first = dropList_.first();
    }
  }
  platform::consoleLine(QStringLiteral("on drop url = ") + (copy ? copy->toString() : QStringLiteral("nil")) +
                        QStringLiteral(", drop count = ") + QString::number(count) + QStringLiteral(", max count = ") +
                        QString::number(max));
  if (!finished) return;
  if (onDropped_) onDropped_(first);
  if (hud_) hud_->hideHUD(true);
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto *drag = static_cast<QDragMoveEvent *>(event);
      const bool ok = drag->mimeData()->hasUrls() && canHandle(drag->mimeData()->urls()) && !isDropRunning();
      if (ok) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto *drop = static_cast<QDropEvent *>(event);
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
