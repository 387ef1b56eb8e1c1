/*
 * Runs the video picker screen: viewDidLoad builds the grid, the bottom bar and the drop target,
 * fills fetchResult for the current kind, and asks for library access, whose answer fetches again.
 * fetchResult is the shared state: fetchAll and fetchAlbum replace it, and numberOfItems,
 * cellForItem and the selection paths read it backwards through assetAtRow. A chosen library video
 * is written to a temporary file under a progress HUD. A live photo is loaded first, and then its
 * paired video resource is written the same way. Library movies, dropped files and copies of
 * picked files all end in handOn, which checks the movie before calling onVideoSelect.
 */
#include "import/ImportVideoViewController.h"

#include "import/FileImport.h"
#include "shell/Common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ProgressHUD.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>

using namespace platform::ui;
using platform::photos::Asset;
using platform::photos::AssetMediaType;
using platform::photos::PhotoLibrary;

namespace {

QString localized(const char *text) { return platform::localizedString(text); }

}  // namespace

ImportVideoViewController::ImportVideoViewController(QObject *parent) : CommonViewController(parent) {}

int ImportVideoViewController::CELL_COLUMN_COUNT() { return import_picker::columnCount(view()->size()); }

Asset ImportVideoViewController::assetAtRow(int row) const {
  // Rows run backwards over fetchResult: with 10 assets, row 0 reads index 9 and row 9 reads index
  // 0.
  return fetchResult.objectAtIndex(fetchResult.count() - 1 - row);
}

void ImportVideoViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  initNavigationBar();
  assetCollectionView = import_picker::createGrid(view(), this, [] { return new PhotoCell; });
  createMediaSourceToolbar();
  // The grid gets data before the authorization request, and the answer to that request fetches
  // again.
  fetchAll();
  reloadAssets();
  requestAuthorization();
  // Callbacks hold a QPointer rather than this, so one that fires after the controller is
  // destroyed does nothing.
  QPointer<ImportVideoViewController> self(this);
  dropTarget_ = new import_picker::FileDropTarget(view(), supportedTypes(), [self](std::optional<QUrl> file) {
    // A drop that yields no URL is ignored.
    if (self && file) self->handOn(*file);
  });
  // The hint stays until it is clicked.
  macOSGuideLabel = import_picker::createGuideLabel(view(), [self] {
    if (self) self->hideGuideLabel();
  });
}

void ImportVideoViewController::initNavigationBar() {
  import_picker::setPickerBarItems(
      this, localized("Select Video"), [this] { close(); }, [this] { refresh(); }, [this] { album(); }, [this] { loadFromFiles(); });
}

void ImportVideoViewController::createMediaSourceToolbar() {
  bottomToolbar = createToolbar();
  bottomToolbar->setParent(view());
  segments_ = new SegmentedControl({localized("Video"), localized("Live Photo")});
  segments_->setObjectName(QStringLiteral("mediaSourceControl"));
  // The bar starts on the current kind; this relies on MediaSourceType's values 0 and 1 matching
  // the segment order.
  segments_->setSelectedSegmentIndex(int(currentMediaSourceType));
  segments_->resize(200, 30);
  QPointer<ImportVideoViewController> self(this);
  // The handler reads the index back from the control and leaves range checking and the refetch to
  // changeMediaSourceType.
  QObject::connect(segments_, &SegmentedControl::valueChanged, this, [this] { changeMediaSourceType(segments_->selectedSegmentIndex()); });
  bottomToolbar->setItems({BarButtonItem::flexibleSpace(), BarButtonItem::withCustomView(segments_), BarButtonItem::flexibleSpace()});
  bottomToolbar->show();
}

void ImportVideoViewController::requestAuthorization() {
  import_picker::requestLibraryAccess(this, [this] {
    // What the grid shows now stays: an album chosen before the answer, or the whole library a
    // refresh showed after that choice.
    if (showsAlbum_) fetchShown();
    else fetchAll();
    reloadAssets();
  });
}

void ImportVideoViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const QRectF bounds = view()->bounds();
  const EdgeInsets safe = safeAreaInsets();
  const double W = bounds.width(), H = bounds.height();
  if (assetCollectionView) {
    // The grid fills the view and ends above the media-source bar.
    setFrame(assetCollectionView, QRectF(0, safe.top, W, std::max(0.0, H - safe.top - safe.bottom - 44)));
    import_picker::layoutGrid(assetCollectionView, bounds.size());
  }
  // The bar is 44 high and sits just above the bottom inset: with H 800 and a bottom inset of 34,
  // its top is at 722.
  if (bottomToolbar) setFrame(bottomToolbar, QRectF(0, H - 44 - safe.bottom, W, 44));
  if (macOSGuideLabel) {
    setFrame(macOSGuideLabel, QRectF(0, safe.top, W, 60));
    // It is raised on every layout, so the label stays above the grid and the bar.
    macOSGuideLabel->raise();
  }
}

platform::photos::FetchOptions ImportVideoViewController::makeFetchOptions() const {
  using platform::photos::FetchOptions;
  if (currentMediaSourceType == MediaSourceType::video) return FetchOptions::withMediaType(AssetMediaType::Video);
  // Any kind other than video means live photos, which are images with the live-photo subtype.
  return FetchOptions::withMediaTypeAndSubtype(AssetMediaType::Image, platform::photos::AssetMediaSubtypePhotoLive);
}

void ImportVideoViewController::fetchAll() {
  // Each fetch path sets showsAlbum_, so the authorization answer knows which fetch to repeat.
  showsAlbum_ = false;
  fetchResult = PhotoLibrary::shared().fetchAssets(makeFetchOptions());
}

void ImportVideoViewController::reloadAssets() {
  // The callback lets the helper set synchronousImageFetch, which cellForItem passes on to each
  // thumbnail request.
  import_picker::reloadWithSynchronousThumbnails(this, assetCollectionView, [this](bool on) { synchronousImageFetch = on; });
}

void ImportVideoViewController::scrollToFirstItem() {
  // With an empty fetch the offset is left as it is.
  if (assetCollectionView && fetchResult.count() > 0) assetCollectionView->setContentOffset(0);
}

void ImportVideoViewController::fetchShown() {
  // Index 0 of the album chooser stands for the whole library, so any other index refetches the
  // stored album.
  if (selectedAlbumIndex != 0) fetchAlbum(currentAssetCollection);
  else fetchAll();
}

void ImportVideoViewController::fetchAlbum(const platform::photos::AssetCollection &album) {
  showsAlbum_ = true;
  fetchResult = PhotoLibrary::shared().fetchAssets(album, makeFetchOptions());
}

void ImportVideoViewController::refetchAssets() {
  fetchShown();
  if (assetCollectionView) assetCollectionView->reloadData();
  QPointer<ImportVideoViewController> self(this);
  // The scroll waits 0.01 s, until after the reload, and runs only if the controller still exists.
  platform::dispatch::asyncAfter(0.01, this, [self] {
    if (self) self->scrollToFirstItem();
  });
}

void ImportVideoViewController::close() { dismiss(true); }

void ImportVideoViewController::refresh() {
  // The counter feeds isRefreshing; the album-choice count captured next lets the completion see
  // whether an album was chosen meanwhile.
  ++refreshesRunning_;
  const int choices = albumChoices_;
  import_picker::reloadLibrary(this, [this, choices] {
    --refreshesRunning_;
    // An album chosen while the scan ran is what the user asked for last: it stays, with what the
    // scan found in it.
    if (choices != albumChoices_) fetchShown();
    else fetchAll();
    reloadAssets();
  });
}

void ImportVideoViewController::refreshControlAction() {
  ++refreshesRunning_;
  import_picker::reloadLibrary(this, [this] {
    --refreshesRunning_;
    refetchAssets();
  });
}

void ImportVideoViewController::changeMediaSourceType(int segment) {
  // Anything outside 0 and 1 is ignored, with no refetch.
  if (segment < 0 || segment > 1) return;
  currentMediaSourceType = MediaSourceType(segment);
  // The control is set only when it differs, so a call that came from the control itself leaves it
  // alone.
  if (segments_ && segments_->selectedSegmentIndex() != segment) segments_->setSelectedSegmentIndex(segment);
  refetchAssets();
}

void ImportVideoViewController::album() { import_picker::presentAlbumChooser(this, selectedAlbumIndex, this); }

void ImportVideoViewController::albumDidSelect(ImportAlbumViewController *, int albumIndex,
                                               const platform::photos::AssetCollection &assetCollection) {
  selectedAlbumIndex = albumIndex;
  // This counts even a repeat of the same album, so a refresh in flight keeps that choice.
  ++albumChoices_;
  currentAssetCollection = assetCollection;
  // Index 0 shows the whole library. Any other index fetches the given collection, which was
  // stored above for fetchShown.
  if (albumIndex == 0) fetchAll();
  else fetchAlbum(assetCollection);
  if (assetCollectionView) assetCollectionView->reloadData();
  scrollToFirstItem();
  // The chooser is dismissed only if something is still presented.
  if (presentedViewController()) dismiss(true);
}

void ImportVideoViewController::hideGuideLabel() { import_picker::hideGuideLabel(macOSGuideLabel); }

int ImportVideoViewController::numberOfItems(CollectionView *) { return fetchResult.count(); }

CollectionViewCell *ImportVideoViewController::cellForItem(CollectionView *collectionView, IndexPath indexPath) {
  auto *cell = static_cast<PhotoCell *>(collectionView->dequeueReusableCell(QStringLiteral("Cell"), indexPath));
  const Asset asset = assetAtRow(indexPath.row);
  cell->requestThumbnail(asset, collectionView->itemSize().width(), synchronousImageFetch);
  // The badge follows the asset's own type rather than currentMediaSourceType: anything that is
  // not a video shows as a live photo.
  cell->setSourceType(asset.mediaType() == AssetMediaType::Video ? MediaSourceType::video : MediaSourceType::livePhoto);
  cell->durationLabel->setText(formatDuration(float(asset.duration())));
  // A reused cell carries exactly one preview action, for its current row.
  QObject::disconnect(cell->playButton, &QAbstractButton::clicked, this, nullptr);
  const int row = indexPath.row;
  // The row is captured by value, and previewVideo checks again that the cell still shows that
  // row's asset.
  QObject::connect(cell->playButton, &QAbstractButton::clicked, this, [this, row] { previewVideo(row); });
  return cell;
}

void ImportVideoViewController::didSelectItem(CollectionView *, IndexPath indexPath) { selectItem(indexPath.row); }

void ImportVideoViewController::selectItem(int row) {
  const Asset asset = assetAtRow(row);
  // A null asset, or one that no longer matches the cell at that row, ends the selection with no
  // bounce.
  if (asset.isNull() || import_picker::showsAnotherAsset(assetCollectionView, row, asset)) return;
  import_picker::bounceItem(assetCollectionView, row);
  selectAsset(asset);
}

void ImportVideoViewController::selectAsset(const Asset &asset) {
  // Any non-video asset takes the live-photo path.
  if (asset.mediaType() == AssetMediaType::Video) selectVideo(asset);
  else selectLivePhoto(asset);
}

void ImportVideoViewController::selectVideo(const Asset &asset) {
  QPointer<ProgressHUD> hud = ProgressHUD::showHUD(view(), true);
  hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
  const QList<platform::photos::AssetResource> resources = platform::photos::AssetResource::assetResources(asset);
  // An asset with no resources closes the HUD and hands nothing on.
  if (resources.isEmpty()) {
    hud->hideHUD(true);
    return;
  }
  // Only the first resource is written.
  writeMovie(resources.first(), hud);
}

void ImportVideoViewController::selectLivePhoto(const Asset &asset) {
  QPointer<ProgressHUD> hud = ProgressHUD::showHUD(view(), true);
  hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
  platform::photos::ImageRequestOptions options;
  options.networkAccessAllowed = true;
  QPointer<ImportVideoViewController> self(this);
  // This flag is shared by every call of the handler, so at most one non-degraded result starts a
  // write.
  auto written = std::make_shared<bool>(false);
  platform::photos::ImageManager::defaultManager().requestLivePhoto(
      asset, platform::photos::kImageManagerMaximumSize, platform::photos::ContentMode::AspectFit, options, this,
      [self, hud, written](const std::optional<platform::photos::LivePhoto> &livePhoto,
                           const platform::photos::ImageResultInfo &info) {
        if (!self) return;
        if (!livePhoto) {
          if (hud) hud->hideHUD(true);
          // When no live photo is returned, the HUD closes and an alert follows 0.01 s later, if
          // the controller still exists.
          platform::dispatch::asyncAfter(0.01, self, [self] { import_picker::showLivePhotoInCloudAlert(self); });
          return;
        }
        // Degraded results are skipped. The flag is set before writing, so a later full result is
        // ignored.
        if (info.degraded || *written) return;
        *written = true;
        bool found = false;
        for (const platform::photos::AssetResource &resource : platform::photos::AssetResource::assetResources(*livePhoto)) {
          if (resource.type != platform::photos::AssetResourceType::PairedVideo) continue;
          self->writeMovie(resource, hud);
          found = true;
          break;
        }
        // A live photo without a paired-video resource closes the HUD and hands nothing on.
        if (!found && hud) hud->hideHUD(true);
      });
}

void ImportVideoViewController::writeMovie(const platform::photos::AssetResource &resource, QPointer<ProgressHUD> hud) {
  platform::photos::AssetResourceRequestOptions options;
  options.networkAccessAllowed = true;
  QPointer<ImportVideoViewController> self(this);
  options.progressHandler = [self, hud](double progress) {
    // Progress is passed on through a dispatch rather than set directly, and a HUD that is already
    // gone is skipped.
    platform::dispatch::async(nullptr, [hud, progress] {
      if (hud) hud->setProgress(float(progress));
    });
  };
  const QString path = import_picker::temporaryVideoPath();
  platform::photos::AssetResourceManager::defaultManager().writeData(
      resource, path, options, [self, hud, path](const std::optional<QString> &error) {
        // The HUD closes whether or not the write failed.
        platform::dispatch::async(nullptr, [hud] {
          if (hud) hud->hideHUD(true);
        });
        // A failed write stops here and nothing is handed on.
        if (error) return;
        platform::dispatch::asyncAfter(0.01, nullptr, [self, path] {
          // "temp.mov" of a movie that is not handed on is of no use to anyone: it goes at once
          // rather than holding a copy of the whole movie until the next choice or launch.
          if (self && !self->handOn(QUrl::fromLocalFile(path))) QFile::remove(path);
        });
      });
}

bool ImportVideoViewController::handOn(const QUrl &movie) {
  // A movie the tool could not play (cut short, not a movie at all) is not handed on: the tool
  // would open on an empty picture and fail at "Done". A copy made for it goes again, and the
  // user is told why nothing opened.
  QString reason;
  if (!isEditableMovie(movie.toLocalFile(), &reason)) {
    platform::consoleLine(QStringLiteral("Cannot open the movie: ") + reason);
    discardTemporaryCopy(movie);
    showUnopenableMovie(this, reason);
    return false;
  }
  // A null onVideoSelect is skipped, yet the movie still counts as handed on, so writeMovie keeps
  // the file.
  if (onVideoSelect) onVideoSelect(movie);
  return true;
}

void ImportVideoViewController::previewVideo(int row) {
  const Asset asset = assetAtRow(row);
  if (asset.isNull() || import_picker::showsAnotherAsset(assetCollectionView, row, asset)) return;
  import_picker::previewAsset(this, asset);
}

void ImportVideoViewController::loadFromFiles() { import_picker::presentFilePicker(this, supportedTypes(), this); }

void ImportVideoViewController::documentPickerDidPickDocuments(DocumentPickerViewController *, const QList<QUrl> &urls) {
  // Only the first picked URL is used; an empty pick does nothing.
  if (urls.isEmpty()) return;
  import_picker::logPickedFiles(urls);
  // The tool that takes the movie may delete it when it closes, so it gets a copy, never the
  // user's own file. A large movie takes a while to copy: that happens on a worker, under a HUD.
  QPointer<ImportVideoViewController> self(this);
  copyInBackground(urls.first(), view(), this, [self](const std::optional<QUrl> &copy) {
    // A failed copy or a destroyed controller ends here without a message.
    if (self && copy) self->handOn(*copy);
  });
}
