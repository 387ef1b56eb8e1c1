/*
 * A photo-only picker whose chosen picture goes through a crop editor to onComplete. The grid
 * reads fetchResult backwards through assetAtRow. Library access, refresh and album picks refill
 * it, with shownAlbum_ and albumChoices_ deciding whether an album survives a refresh. A click, a
 * file pick and a drop all end in openImageFile, which reads the whole picture and presents
 * KZCropViewController with it. A crop dismisses the editor and then hands the image to
 * onComplete; a cancel reloads the grid and dismisses.
 */
#include "import/ImportPhotoViewController.h"
#include "import/FileImport.h"

#include "effects/PhotoLoad.h"
#include "effects/PhotoScreenSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"

#include <limits>
#include <memory>

using namespace platform::ui;
using platform::photos::Asset;
using platform::photos::AssetMediaType;
using platform::photos::PhotoLibrary;

namespace {
QString localized(const char *text) { return platform::localizedString(text); }
}  // namespace

ImportPhotoViewController::ImportPhotoViewController(QObject *parent) : CommonViewController(parent) {}

int ImportPhotoViewController::CELL_COLUMN_COUNT() { return import_picker::columnCount(view()->size()); }

Asset ImportPhotoViewController::assetAtRow(int row) const {
  // Rows run from the end of fetchResult: with 10 assets, row 0 is index 9 and row 3 is index 6.
  // Every row lookup, for cells and for clicks, goes through here.
  return fetchResult.objectAtIndex(fetchResult.count() - 1 - row);
}

void ImportPhotoViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  initNavigationBar();
  createCollectionView();
  requestAuthorization();
  QPointer<ImportPhotoViewController> self(this);
  // Dropped files are read like picked ones. A drop after the controller is gone only discards its
  // copy.
  dropTarget_ = new import_picker::FileDropTarget(view(), supportedTypes(), [self](std::optional<QUrl> file) {
    if (!file) return;
    if (!self) {
      discardTemporaryCopy(*file);
      return;
    }
    // A copy that gives no picture, or whose picture no screen is left to take, is removed again.
    self->openImageFile(file->toLocalFile(), [self, copy = *file](const platform::Image &image) {
      if (image.isNull() || !self) discardTemporaryCopy(copy);
    });
  });
  macOSGuideLabel = import_picker::createGuideLabel(view(), [self] {
    if (self) self->hideGuideLabel();
  });
  // The label is hidden after 5 seconds, through a guarded pointer, so a closed picker is not
  // touched.
  platform::dispatch::asyncAfter(5.0, this, [self] {
    if (self) self->hideGuideLabel();
  });
}

void ImportPhotoViewController::initNavigationBar() {
  // The actions are given in this order: close, refresh, album chooser, file picker.
  import_picker::setPickerBarItems(
      this, localized("Select Photo"), [this] { close(); }, [this] { refresh(); }, [this] { album(); }, [this] { loadFromFiles(); });
}

void ImportPhotoViewController::createCollectionView() {
  assetCollectionView = import_picker::createGrid(view(), this, [] { return new PhotoCell; });
}

void ImportPhotoViewController::requestAuthorization() {
  import_picker::requestLibraryAccess(this, [this] {
    // fetchShown keeps an album chosen before access was granted.
    fetchShown();
    reloadAssets();
  });
}

void ImportPhotoViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const QRectF bounds = view()->bounds();
  const double top = safeAreaInsets().top;
  if (assetCollectionView) {
    setFrame(assetCollectionView, QRectF(0, top, bounds.width(), bounds.height() - top));
    // There is no toolbar here: the grid starts at the safe-area top and the guide label covers
    // its top 60 points.
    import_picker::layoutGrid(assetCollectionView, bounds.size());
  }
  if (macOSGuideLabel) setFrame(macOSGuideLabel, QRectF(0, top, bounds.width(), 60));
}

platform::photos::FetchOptions ImportPhotoViewController::makeFetchOptions() const {
  return platform::photos::FetchOptions::withMediaType(AssetMediaType::Image);
}

void ImportPhotoViewController::fetchAll() { fetchResult = PhotoLibrary::shared().fetchAssets(makeFetchOptions()); }

void ImportPhotoViewController::reloadAssets() {
  import_picker::reloadWithSynchronousThumbnails(this, assetCollectionView, [this](bool on) { synchronousImageFetch = on; });
}

void ImportPhotoViewController::close() { dismiss(true); }

void ImportPhotoViewController::refresh() {
  // A pick during the scan moves albumChoices_ away from the snapshot and keeps the album;
  // otherwise the whole library comes back.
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
void ImportPhotoViewController::fetchShown() {
  if (!shownAlbum_.isNull()) fetchResult = PhotoLibrary::shared().fetchAssets(shownAlbum_, makeFetchOptions());
  else fetchAll();
}

void ImportPhotoViewController::refreshControlAction() { refresh(); }

void ImportPhotoViewController::album() { import_picker::presentAlbumChooser(this, selectedAlbumIndex, this); }

void ImportPhotoViewController::albumDidSelect(ImportAlbumViewController *, int albumIndex,
                                               const platform::photos::AssetCollection &assetCollection) {
  selectedAlbumIndex = albumIndex;
  ++albumChoices_;
  // Row 0 is the whole library, stored as a null shownAlbum_. An empty result skips the scroll to
  // the top.
  shownAlbum_ = albumIndex == 0 ? platform::photos::AssetCollection() : assetCollection;
  if (albumIndex == 0) fetchAll();
  else fetchResult = PhotoLibrary::shared().fetchAssets(assetCollection, makeFetchOptions());
  if (assetCollectionView) {
    assetCollectionView->reloadData();
    if (fetchResult.count() > 0) assetCollectionView->setContentOffset(0);
  }
  if (presentedViewController()) dismiss(true);
}

void ImportPhotoViewController::hideGuideLabel() { import_picker::hideGuideLabel(macOSGuideLabel); }

int ImportPhotoViewController::numberOfItems(CollectionView *) { return fetchResult.count(); }

CollectionViewCell *ImportPhotoViewController::cellForItem(CollectionView *collectionView, IndexPath indexPath) {
  // Cells are dequeued under "Cell". The thumbnail is asked for synchronously while reloadAssets
  // has the flag set.
  auto *cell = static_cast<PhotoCell *>(collectionView->dequeueReusableCell(QStringLiteral("Cell"), indexPath));
  cell->requestThumbnail(assetAtRow(indexPath.row), collectionView->itemSize().width(), synchronousImageFetch);
  return cell;
}

void ImportPhotoViewController::didSelectItem(CollectionView *, IndexPath indexPath) { selectItem(indexPath.row); }

void ImportPhotoViewController::selectItem(int row) {
  const Asset asset = assetAtRow(row);
  if (asset.isNull() || import_picker::showsAnotherAsset(assetCollectionView, row, asset)) return;
  import_picker::bounceItem(assetCollectionView, row);
  selectAsset(asset);
}

void ImportPhotoViewController::selectAsset(const Asset &asset) {
  QPointer<ProgressHUD> hud = ProgressHUD::showHUD(view(), true);
  QPointer<ImportPhotoViewController> self(this);
  // The 0.1-second delay lets the HUD appear first. The HUD is hidden once the whole picture is
  // read or has failed, and only a real picture's size is logged.
  platform::dispatch::asyncAfter(0.1, this, [self, hud, asset] {
    if (!self) {
      if (hud) hud->hideHUD(true);
      return;
    }
    self->openImageFile(asset.path(), [hud](const platform::Image &image) {
      if (!image.isNull()) {
        platform::consoleLine(QStringLiteral("Got image = %1x%2").arg(image.pixelSize().width()).arg(image.pixelSize().height()));
      }
      if (hud) hud->hideHUD(true);
    });
  });
}

void ImportPhotoViewController::presentCropEditor(const platform::Image &image) {
  // With showsCircleCrop, the editor starts with the square preset; otherwise it uses the standard
  // style. The circle flag and circleImageName are set either way.
  KZCropViewController *crop = showsCircleCrop ? new KZCropViewController(image, KZAspectRatioPreset::square)
                                               : new KZCropViewController(KZCroppingStyle::standard, image);
  crop->setDelegate(this);
  crop->setShowCircle(showsCircleCrop);
  crop->setCircleImageName(circleImageName);
  present(new NavigationController(crop), true);
}

void ImportPhotoViewController::cropViewControllerDidCropToImage(KZCropViewController *, const platform::Image &image,
                                                                 const QRectF &, int) {
  QPointer<ImportPhotoViewController> self(this);
  // onComplete runs only once the dismissal has finished, and only if the picker still exists.
  dismiss(true, [self, image] {
    if (self && self->onComplete) self->onComplete(image);
  });
}

void ImportPhotoViewController::cropViewControllerDidFinishCancelled(KZCropViewController *, bool) {
  if (assetCollectionView) assetCollectionView->reloadData();
  dismiss(true);
}

void ImportPhotoViewController::loadFromFiles() { import_picker::presentFilePicker(this, supportedTypes(), this); }

void ImportPhotoViewController::documentPickerDidPickDocuments(DocumentPickerViewController *, const QList<QUrl> &urls) {
  if (urls.isEmpty()) return;
  // Every picked URL is logged, but only the first one is opened.
  import_picker::logPickedFiles(urls);
  openImageFile(urls.first().toLocalFile());
}

void ImportPhotoViewController::openImageFile(const QString &path, std::function<void(const platform::Image &)> read) {
  // The crop editor needs the whole picture: it is read whole, on a worker, so that the window
  // keeps drawing meanwhile; the busy pointer shows until it is there.
  auto busy = std::make_shared<photo_screen::BusyCursor>();
  QPointer<ImportPhotoViewController> self(this);
  PhotoLoad::start(path, std::numeric_limits<int>::max(),
                   [self, busy, read](const PhotoLoad::Preview &whole, const std::shared_ptr<PhotoLoad> &) {
                     // A failed read puts its error on the console. read gets the image, null on
                     // failure, even when the picker is gone; only a living picker shows the crop
                     // editor.
                     if (whole.image.isNull()) platform::consoleLine(whole.error);
                     if (self && !whole.image.isNull()) self->presentCropEditor(whole.image);
                     if (read) read(whole.image);
                   });
}
