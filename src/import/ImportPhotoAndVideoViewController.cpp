/*
 * Builds the combined picker. viewDidLoad sets up the navigation bar, the grid, the media-kind
 * toolbar, the drop target and the guide label, then asks for library access; the answer does the
 * first fetch and reload. fetchResult is the shared state: makeFetchOptions turns
 * currentMediaSourceType into a filter, fetchAll or fetchShown fill it, and the data source,
 * selection and preview read rows from it. A click goes by kind to the photo editor, or writes the
 * movie to a temporary file for the video editor. Album choices and refreshes meet through
 * shownAlbum_ and albumChoices_. Callbacks that may outlive the controller or a HUD check
 * QPointers first.
 */
#include "import/ImportPhotoAndVideoViewController.h"

#include "effects/PhotoEditorMainViewController.h"
#include "import/FileImport.h"
#include "import/ImportPickerSupport.h"
#include "import/LivePhotoViewController.h"
#include "import/MoviePlayerViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/photos/AssetResource.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "shell/Common.h"
#include "shell/SettingsViewController.h"

#include <QFile>
#include <QFileInfo>

using namespace platform::ui;
using namespace platform::photos;

namespace {

// Thin wrapper, so that bar titles, tooltips and segment titles are written as plain literals and
// looked up through the platform's localized strings.
QString localized(const char *text) { return platform::localizedString(text); }

}  // namespace

ImportPhotoAndVideoViewController::ImportPhotoAndVideoViewController(QObject *parent) : CommonViewController(parent) {}

ImportPhotoAndVideoViewController::~ImportPhotoAndVideoViewController() = default;

double ImportPhotoAndVideoViewController::CELL_COLUMN_COUNT() const {
  // view() is not const, hence the const_cast. Before the view is loaded, view() is never called:
  // an empty size goes to assetgrid::columnCount instead.
  return assetgrid::columnCount(isViewLoaded() ? QSizeF(const_cast<ImportPhotoAndVideoViewController *>(this)->view()->size())
                                               : QSizeF());
}

// ---------------------------------------------------------------------------------------------
// Building the screen

void ImportPhotoAndVideoViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  initNavigationBar();
  createCollectionView();
  createMediaSourceToolbar();
  // Access is asked for only after the grid exists, so an answer that comes at once still finds a
  // grid to fill.
  requestAuthorization();
  QPointer<ImportPhotoAndVideoViewController> self(this);
  // The handler holds only a guarded pointer. A drop that lands after the controller is gone still
  // has its temporary copy discarded rather than opened, and a drop with no file does nothing.
  dropTarget_ = new import_picker::FileDropTarget(view(), supportedTypes(), [self](std::optional<QUrl> file) {
    if (!file) return;
    // A copy that opens nothing is removed again.
    if (self) openTemporaryCopy(*file, self->navigationController());
    else discardTemporaryCopy(*file);
  });
  createGuideLabel();
}

void ImportPhotoAndVideoViewController::initNavigationBar() {
  navigationItem()->setTitle(QString());
  QList<BarButtonItem *> left;
  // The Preferences and Refresh key sequences reach settings and refresh from the keyboard. Each
  // button's action calls back into this controller.
  auto *gear = BarButtonItem::withSymbol(QStringLiteral("gear"), BarButtonItem::Style::Plain, [this] { settings(); }, this);
  gear->setShortcut(QKeySequence::Preferences);
  gear->setToolTip(localized("Settings"));
  left << gear;
  auto *reload = BarButtonItem::withSymbol(QStringLiteral("arrow.clockwise"), BarButtonItem::Style::Plain, [this] { refresh(); }, this);
  reload->setShortcut(QKeySequence::Refresh);
  reload->setToolTip(localized("Refresh (F5)"));
  left << reload;
  navigationItem()->setLeftBarButtonItems(left);

  // The right side holds the album chooser and the file picker. Only the file button carries a
  // shortcut, the standard Open sequence.
  auto *albums = BarButtonItem::withSymbol(QStringLiteral("rectangle.stack"), BarButtonItem::Style::Plain, [this] { album(); }, this);
  albums->setToolTip(localized("Albums"));
  auto *files = BarButtonItem::withTitle(localized("Open From Files..."), BarButtonItem::Style::Plain, [this] { loadFromFiles(); }, this);
  files->setShortcut(QKeySequence::Open);
  navigationItem()->setRightBarButtonItems({albums, files});
}

void ImportPhotoAndVideoViewController::createCollectionView() {
  // The helper gets this controller as the grid's data source and a factory that makes PhotoCell
  // (AssetGridCell) cells. Pull-to-refresh goes through refreshControlAction into the same refresh
  // as the toolbar button.
  assetCollectionView = import_picker::createGrid(view(), this, [] { return new PhotoCell; });
  QPointer<ImportPhotoAndVideoViewController> self(this);
  assetCollectionView->onPullToRefresh = [self] {
    if (self) self->refreshControlAction();
  };
}

void ImportPhotoAndVideoViewController::createMediaSourceToolbar() {
  bottomToolbar = createToolbar();
  bottomToolbar->setParent(view());
  bottomToolbar->setObjectName(QStringLiteral("mediaSourceToolbar"));
  segmented_ = new SegmentedControl({localized("Photo"), localized("Video"), localized("Live Photo")});
  segmented_->setObjectName(QStringLiteral("mediaSourceControl"));
  // The segment index is the enum's integer value. This works because the segments are listed in
  // the enum's order: Photo 0, Video 1, Live Photo 2.
  segmented_->setSelectedSegmentIndex(int(currentMediaSourceType));
  // 200 points wide, or wider when the titles need it in this font.
  segmented_->resize(std::max(200, segmented_->sizeHint().width()), 30);
  QObject::connect(segmented_, &SegmentedControl::valueChanged, this, [this] { changeMediaSourceType(); });
  auto *space = BarButtonItem::flexibleSpace(bottomToolbar);
  // The same flexible space sits on both sides of the control, which centres it in the toolbar.
  bottomToolbar->setItems({space, BarButtonItem::withCustomView(segmented_, bottomToolbar), space});
  bottomToolbar->show();
}

void ImportPhotoAndVideoViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const double w = view()->width();
  const double h = view()->height();
  const double top = safeAreaInsets().top;
  if (assetCollectionView) {
    // The toolbar takes the 44-point strip below the safe-area top and the grid fills the rest.
    // For example, with a 24-point inset in an 800-high view, the toolbar spans 24 to 68 and the
    // grid starts at 68 with height 708. Columns are recomputed from the current size on every
    // layout.
    setFrame(assetCollectionView, QRectF(0, top + 44, w, h - top - 44));
    import_picker::layoutGrid(assetCollectionView, view()->size(), int(CELL_COLUMN_COUNT()));
  }
  if (bottomToolbar) setFrame(bottomToolbar, QRectF(0, top, w, 44));
  // The guide label lies over the first 60 points of the grid, not beside it.
  if (macOSGuideLabel) setFrame(macOSGuideLabel, QRectF(0, top + 44, w, 60));
}

void ImportPhotoAndVideoViewController::createGuideLabel() {
  QPointer<ImportPhotoAndVideoViewController> self(this);
  macOSGuideLabel = import_picker::createGuideLabel(view(), [self] {
    if (self) self->hideGuideLabel();
  });
  QPointer<Label> label = macOSGuideLabel;
  // The timer holds a guarded pointer to the label, not to the controller, and hides the label
  // after 5 seconds whether or not it was hidden earlier through its own callback.
  platform::dispatch::asyncAfter(5.0, this, [label] { import_picker::hideGuideLabel(label); });
}

void ImportPhotoAndVideoViewController::hideGuideLabel() { import_picker::hideGuideLabel(macOSGuideLabel); }

// ---------------------------------------------------------------------------------------------
// The library

void ImportPhotoAndVideoViewController::requestAuthorization() {
  QPointer<ImportPhotoAndVideoViewController> self(this);
  import_picker::requestLibraryAccess(this, [self] {
    if (!self) return;
    // Order matters. The fetch comes first because the prefetch reads fetchResult's count and
    // rows, and the prefetch comes before the reload so the reload's thumbnails are already being
    // made. fetchShown keeps an album chosen before access was granted.
    self->fetchShown();
    self->prefetchFirstScreenful();
    self->reloadAssets();
  });
}

FetchOptions ImportPhotoAndVideoViewController::makeFetchOptions() const {
  switch (currentMediaSourceType) {
    case MediaSourceType::video: return FetchOptions::withMediaType(AssetMediaType::Video);
    case MediaSourceType::livePhoto:
      return FetchOptions::withMediaTypeAndSubtype(AssetMediaType::Image, AssetMediaSubtypePhotoLive);
    default: return FetchOptions::withMediaType(AssetMediaType::Image);
  }
}

void ImportPhotoAndVideoViewController::fetchAll() { fetchResult = PhotoLibrary::shared().fetchAssets(makeFetchOptions()); }

void ImportPhotoAndVideoViewController::prefetchFirstScreenful() {
  if (!assetCollectionView || fetchResult.count() == 0) return;
  const double side = assetCollectionView->itemSize().width();
  const int columns = int(CELL_COLUMN_COUNT());
  // One row more than the viewport holds covers a partly visible row. For example, a 600-point
  // viewport with 110-point rows (side plus CELL_MARGIN) gives ceil(5.45) + 1 = 7 rows; with 4
  // columns, up to 28 assets are prefetched, or fewer when fetchResult is smaller.
  const int rows = int(std::ceil(assetCollectionView->viewport()->height() / (side + CELL_MARGIN))) + 1;
  std::vector<Asset> first;
  for (int row = 0; row < std::min(fetchResult.count(), rows * columns); ++row) {
    first.push_back(assetgrid::assetForRow(fetchResult, row));
  }
  // The reload then asks for these synchronously, one after the other; made here all at once,
  // they cost the slowest of them rather than their sum.
  ImageManager::defaultManager().prefetchImages(first, PhotoCell::thumbnailPixelSize(side), PhotoCell::kThumbnailContentMode);
}

void ImportPhotoAndVideoViewController::reloadAssets() {
  QPointer<ImportPhotoAndVideoViewController> self(this);
  // The helper reloads the grid and switches synchronousImageFetch through this callback.
  // cellForItem passes the flag to configureCell, so thumbnails asked for during that reload come
  // synchronously. The guard covers a callback that runs after the controller is gone.
  import_picker::reloadWithSynchronousThumbnails(this, assetCollectionView, [self](bool synchronous) {
    if (self) self->synchronousImageFetch = synchronous;
  });
}

void ImportPhotoAndVideoViewController::settings() { present(new NavigationController(new SettingsViewController), true); }

void ImportPhotoAndVideoViewController::refresh() {
  // refreshesRunning_ counts overlapping refreshes for isRefreshing, and each finished scan takes
  // one off. choices snapshots albumChoices_: if it was 2 when the refresh started and a pick
  // during the scan makes it 3, then 2 != 3 and the album stays.
  ++refreshesRunning_;
  const int choices = albumChoices_;
  import_picker::reloadLibrary(this, [this, choices] {
    --refreshesRunning_;
    // An album chosen while the scan ran is what the user asked for last: it stays, with what the
    // scan found in it.
    if (choices != albumChoices_) {
      fetchShown();
    } else {
      // The whole library is what the grid shows now (the chooser still marks the album chosen
      // last), also for the answer to the request for access if that comes later still.
      shownAlbum_ = {};
      fetchAll();
    }
    reloadAssets();
  });
}

// What the grid shows, fetched again: the album chosen, or the whole library. So an album chosen
// before the library answers, or the whole library a refresh showed after that, stays when the
// answer comes.
void ImportPhotoAndVideoViewController::fetchShown() {
  // shownAlbum_ keeps the chosen album until one of three things clears it: a media-kind change, a
  // refresh that saw no pick, or a pick of row 0.
  if (!shownAlbum_.isNull()) fetchResult = PhotoLibrary::shared().fetchAssets(shownAlbum_, makeFetchOptions());
  else fetchAll();
}

void ImportPhotoAndVideoViewController::refreshControlAction() { refresh(); }

void ImportPhotoAndVideoViewController::changeMediaSourceType() {
  // The index is clamped into 0..2, so any value the control reports maps to a valid kind; -1
  // becomes photo.
  currentMediaSourceType = MediaSourceType(std::clamp(segmented_->selectedSegmentIndex(), 0, 2));
  shownAlbum_ = {};  // a new kind shows the whole library
  fetchAll();
  reloadAssets();
  scrollToTop();
}

void ImportPhotoAndVideoViewController::scrollToTop() {
  if (assetCollectionView) assetCollectionView->setContentOffset(0);
}

void ImportPhotoAndVideoViewController::album() { import_picker::presentAlbumChooser(this, selectedAlbumIndex, this); }

void ImportPhotoAndVideoViewController::albumDidSelect(ImportAlbumViewController *, int albumIndex,
                                                       const AssetCollection &assetCollection) {
  // selectedAlbumIndex is what the chooser marks the next time it opens. albumChoices_ grows on
  // every pick, even of the same album, and a running refresh compares against it.
  selectedAlbumIndex = albumIndex;
  ++albumChoices_;
  // Row 0 of the chooser is the whole library. It is kept as a null shownAlbum_, so that
  // fetchShown falls back to fetchAll.
  shownAlbum_ = albumIndex == 0 ? AssetCollection() : assetCollection;
  if (albumIndex == 0) fetchAll();
  else fetchResult = PhotoLibrary::shared().fetchAssets(assetCollection, makeFetchOptions());
  if (assetCollectionView) assetCollectionView->reloadData();
  scrollToTop();
  // The chooser leaves its dismissal to this delegate. The dismissal is only done while something
  // is presented.
  if (presentedViewController()) dismiss(true);
}

void ImportPhotoAndVideoViewController::close() { dismiss(true); }

// ---------------------------------------------------------------------------------------------
// The grid

int ImportPhotoAndVideoViewController::numberOfItems(CollectionView *) { return fetchResult.count(); }

CollectionViewCell *ImportPhotoAndVideoViewController::cellForItem(CollectionView *grid, IndexPath indexPath) {
  auto *cell = static_cast<PhotoCell *>(grid->dequeueReusableCell(QString::fromLatin1(PhotoCell::kReuseIdentifier), indexPath));
  const Asset asset = assetgrid::assetForRow(fetchResult, indexPath.row);
  assetgrid::configureCell(cell, asset, grid->itemSize().width(), overlay(), synchronousImageFetch);
  // The play tag is the row plus one, and previewVideo subtracts the one again: row 0 gets tag 1
  // and maps back to row 0.
  cell->setPlayAction(indexPath.row + 1, [this](int tag) { previewVideo(tag); });
  return cell;
}

void ImportPhotoAndVideoViewController::didSelectItem(CollectionView *, IndexPath indexPath) { selectItem(indexPath.row); }

void ImportPhotoAndVideoViewController::selectItem(int row) {
  const Asset asset = assetgrid::assetForRow(fetchResult, row);
  // A click acts only when the row yields an asset and showsAnotherAsset does not report a
  // different asset in that row's cell. Otherwise nothing happens, not even the bounce.
  if (asset.isNull() || import_picker::showsAnotherAsset(assetCollectionView, row, asset)) return;
  import_picker::bounceItem(assetCollectionView, row);
  switch (currentMediaSourceType) {
    case MediaSourceType::photo: photoSelection(asset); break;
    case MediaSourceType::video: videoSelection(asset); break;
    case MediaSourceType::livePhoto: livePhotoSelection(asset); break;
  }
}

void ImportPhotoAndVideoViewController::photoSelection(const Asset &asset) {
  QPointer<ProgressHUD> progress = ProgressHUD::showHUD(view(), true);
  QPointer<ImportPhotoAndVideoViewController> self(this);
  // The 0.1-second delay gives the HUD a chance to appear before opening starts. If the controller
  // or its navigation controller is gone by then, the HUD is hidden and nothing opens.
  platform::dispatch::asyncAfter(0.1, this, [self, progress, asset] {
    NavigationController *navigation = self ? self->navigationController() : nullptr;
    if (!navigation) {
      if (progress) progress->hideHUD(true);
      return;
    }
    // The picture is read on a worker: the editor opens with a screen-size version while the
    // whole picture follows, and the window keeps drawing meanwhile.
    const QString name = QFileInfo(asset.path()).fileName();
    openPhotoFile(asset.path(), navigation, [progress, name](bool opened) {
      // The HUD is hidden whether the open succeeded or not; only a success is logged.
      if (opened) platform::consoleLine(QStringLiteral("Got image = <Image %1>").arg(name));
      if (progress) progress->hideHUD(true);
    });
  });
}

void ImportPhotoAndVideoViewController::writeMovie(const AssetResource &resource, ProgressHUD *ring, bool delayedHide) {
  QPointer<ProgressHUD> progress(ring);
  QPointer<ImportPhotoAndVideoViewController> self(this);
  AssetResourceRequestOptions options;
  options.networkAccessAllowed = true;
  // Progress reports go through dispatch::async with the controller as context before the HUD is
  // touched. Both pointers are checked because the write may outlive either.
  options.progressHandler = [self, progress](double value) {
    platform::dispatch::async(self.data(), [progress, value] {
      if (progress) progress->setProgress(float(value));
    });
  };
  const QUrl url = QUrl::fromLocalFile(import_picker::temporaryVideoPath());
  AssetResourceManager::defaultManager().writeData(
      resource, url.toLocalFile(), options, [self, progress, url, delayedHide](const std::optional<QString> &error) {
        // With delayedHide (the live-photo path), hiding the HUD and pushing the editor happen in
        // one step 0.01 seconds later. Otherwise the editor is pushed after 0.01 seconds and the
        // HUD is hidden through a separate async call. On an error, only the HUD is hidden.
        if (delayedHide) {
          platform::dispatch::asyncAfter(0.01, self.data(), [self, progress, url, error] {
            if (progress) progress->hideHUD(true);
            if (!error && self) self->pushVideoEditor(url);
          });
          return;
        }
        if (!error) {
          platform::dispatch::asyncAfter(0.01, self.data(), [self, url] {
            if (self) self->pushVideoEditor(url);
          });
        }
        platform::dispatch::async(self.data(), [progress] {
          if (progress) progress->hideHUD(true);
        });
      });
}

void ImportPhotoAndVideoViewController::pushVideoEditor(const QUrl &url) {
  NavigationController *navigation = navigationController();
  if (!navigation) return;
  // The movie is already the picker's own copy in the temporary folder. One the editor cannot open
  // goes at once, rather than holding a copy of the whole movie until the next choice or launch.
  if (!::openFile(url, navigation)) QFile::remove(url.toLocalFile());
}

void ImportPhotoAndVideoViewController::videoSelection(const Asset &asset) {
  // The ring fills with the write's progress. An asset with no resources hides it at once and
  // opens nothing; otherwise only the first resource is written.
  ProgressHUD *ring = ProgressHUD::showHUD(view(), true);
  ring->setMode(ProgressHUD::Mode::AnnularDeterminate);
  const QList<AssetResource> resources = AssetResource::assetResources(asset);
  if (resources.isEmpty()) {
    ring->hideHUD(true);
    return;
  }
  writeMovie(resources.first(), ring, false);
}

void ImportPhotoAndVideoViewController::livePhotoSelection(const Asset &asset) {
  ProgressHUD *ring = ProgressHUD::showHUD(view(), true);
  ring->setMode(ProgressHUD::Mode::AnnularDeterminate);
  QPointer<ProgressHUD> progress(ring);
  QPointer<ImportPhotoAndVideoViewController> self(this);
  ImageRequestOptions options;
  options.networkAccessAllowed = true;
  // Network access is allowed, so a live photo not held locally can still arrive. With no live
  // photo at all, the HUD is hidden and, 0.01 seconds later, the alert about live photos in the
  // cloud is shown.
  ImageManager::defaultManager().requestLivePhoto(
      asset, kImageManagerMaximumSize, platform::photos::ContentMode::AspectFit, options, this,
      [self, progress](const std::optional<LivePhoto> &livePhoto, const ImageResultInfo &info) {
        if (!self) return;
        if (!livePhoto) {
          if (progress) progress->hideHUD(true);
          platform::dispatch::asyncAfter(0.01, self.data(), [self] {
            if (self) import_picker::showLivePhotoInCloudAlert(self);
          });
          return;
        }
        // A degraded result is skipped, with the HUD left up, until a non-degraded one arrives.
        if (info.degraded) return;
        bool paired = false;
        for (const AssetResource &resource : AssetResource::assetResources(*livePhoto)) {
          // Only paired-video resources are written; each one's movie goes to the video editor,
          // with the HUD hidden in writeMovie's delayed step. With no paired video, the HUD is
          // simply hidden.
          if (resource.type != AssetResourceType::PairedVideo) continue;
          paired = true;
          self->writeMovie(resource, progress, true);
        }
        if (!paired && progress) progress->hideHUD(true);
      });
}

void ImportPhotoAndVideoViewController::previewVideo(int tag) {
  // tag comes from cellForItem as row + 1, so tag 1 is row 0. The same null and showsAnotherAsset
  // checks as in selectItem apply before any preview.
  const Asset asset = assetgrid::assetForRow(fetchResult, tag - 1);
  if (asset.isNull() || import_picker::showsAnotherAsset(assetCollectionView, tag - 1, asset)) return;
  import_picker::previewAsset(this, asset);
}

// ---------------------------------------------------------------------------------------------
// Files and drops

void ImportPhotoAndVideoViewController::loadFromFiles() {
  // The file picker offers only images here, though a drop also accepts movies.
  import_picker::presentFilePicker(this, QStringList{importtypes::kImage}, this);
}

void ImportPhotoAndVideoViewController::documentPickerDidPickDocuments(DocumentPickerViewController *,
                                                                       const QList<QUrl> &urls) {
  // A pick with no URLs opens nothing; otherwise openChosenFiles gets every URL.
  if (urls.isEmpty()) return;
  openChosenFiles(urls, navigationController());
}

bool ImportPhotoAndVideoViewController::openFile(const QUrl &url, std::function<void(bool opened)> opened) {
  // Whatever the source, the editor gets a copy in the temporary folder.
  const std::optional<QUrl> copy = copyToTemporaryDirectory(url);
  // A failed copy reports false both through opened and the return value. Otherwise
  // openTemporaryCopy decides, with opened moved into it.
  if (!copy) {
    if (opened) opened(false);
    return false;
  }
  return openTemporaryCopy(*copy, navigationController(), std::move(opened));
}
