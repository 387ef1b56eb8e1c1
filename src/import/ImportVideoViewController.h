#pragma once

#include "shell/CommonViewController.h"
#include "import/ImportAlbumViewController.h"
#include "import/AssetGrid.h"
#include "import/ImportPickerSupport.h"
#include "platform/photos/AssetResource.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"

#include <QPointer>
#include <QUrl>

#include <functional>

namespace platform::ui {
class ProgressHUD;
}

// The video picker: the videos or the live photos of the user's photo library as a grid, newest
// first, optionally narrowed to one album, with the kind chosen in a bar at the bottom; also a
// movie from "Open From Files..." or dropped on the window. Its result is the file URL of a movie
// handed to onVideoSelect: a library video, or a live photo's movie, written to "temp.mov" in the
// temporary folder; a chosen or dropped file copied into the temporary folder. The picker never
// closes itself after a choice: its presenter does that in onVideoSelect.
class ImportVideoViewController : public CommonViewController,
                                  public ImportAlbumViewControllerDelegate,
                                  private platform::ui::CollectionViewDataSource,
                                  public platform::ui::DocumentPickerDelegate {
  Q_OBJECT

 public:
  // The kinds the grid shows, in the order of the bar's segments.
  enum class MediaSourceType { video = 0, livePhoto = 1 };

  // A grid cell: the thumbnail with the movie's duration or a "Live" badge, and a play button
  // that previews the asset.
  class PhotoCell : public AssetGridCell {
   public:
    MediaSourceType sourceType() const {
      return AssetGridCell::sourceType() == AssetCellOverlay::LivePhoto ? MediaSourceType::livePhoto : MediaSourceType::video;
    }
    void setSourceType(MediaSourceType type) {
      AssetGridCell::setSourceType(type == MediaSourceType::video ? AssetCellOverlay::Video : AssetCellOverlay::LivePhoto);
    }
  };

  explicit ImportVideoViewController(QObject *parent = nullptr);

  static constexpr double CELL_MARGIN = import_picker::CELL_MARGIN;

  platform::photos::FetchResult fetchResult;
  QPointer<platform::ui::CollectionView> assetCollectionView;
  platform::photos::AssetCollection currentAssetCollection;
  bool synchronousImageFetch = false;
  QPointer<platform::ui::Toolbar> bottomToolbar;
  MediaSourceType currentMediaSourceType = MediaSourceType::video;
  int selectedAlbumIndex = 0;
  QPointer<platform::ui::Label> macOSGuideLabel;
  // The result, called on the main thread with the chosen movie.
  std::function<void(const QUrl &)> onVideoSelect = [](const QUrl &) {};

  // 5 columns in a view wider than high, else 3.
  int CELL_COLUMN_COUNT();
  platform::photos::Asset assetAtRow(int row) const;
  QStringList supportedTypes() const { return {QStringLiteral("public.movie")}; }
  import_picker::FileDropTarget *dropTarget() const { return dropTarget_; }
  platform::ui::SegmentedControl *mediaSourceControl() const { return segments_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  platform::photos::FetchOptions makeFetchOptions() const;
  // fetchResult = every asset of the current kind in the library.
  void fetchAll();
  // The chosen album, or the whole library when none is chosen.
  void fetchShown();
  // fetchResult = the assets of the current kind in that album.
  void fetchAlbum(const platform::photos::AssetCollection &album);
  void reloadAssets();
  // The current kind within the chosen album (or the whole library).
  void refetchAssets();
  void close();
  // The refresh button: the whole library of the current kind.
  void refresh();
  // Pulling the grid: the chosen album again. Both scan the library off the main thread first.
  void refreshControlAction();
  // Whether a refresh or a pull is still waiting for its scan.
  bool isRefreshing() const { return refreshesRunning_ > 0; }
  void changeMediaSourceType(int segment);
  void album();
  void albumDidSelect(ImportAlbumViewController *chooser, int albumIndex,
                      const platform::photos::AssetCollection &assetCollection) override;
  void hideGuideLabel();
  void loadFromFiles();
  void selectItem(int row);
  // The play button of a row: plays a video, or shows a live photo.
  void previewVideo(int row);

 private:
  int numberOfItems(platform::ui::CollectionView *collectionView) override;
  platform::ui::CollectionViewCell *cellForItem(platform::ui::CollectionView *collectionView,
                                                platform::ui::IndexPath indexPath) override;
  void didSelectItem(platform::ui::CollectionView *collectionView, platform::ui::IndexPath indexPath) override;
  void documentPickerDidPickDocuments(platform::ui::DocumentPickerViewController *picker, const QList<QUrl> &urls) override;

  void initNavigationBar();
  void createMediaSourceToolbar();
  void requestAuthorization();
  void scrollToFirstItem();
  void selectAsset(const platform::photos::Asset &asset);
  void selectVideo(const platform::photos::Asset &asset);
  void selectLivePhoto(const platform::photos::Asset &asset);
  // Writes a movie resource to "temp.mov" with the HUD's ring filling, then hands it on.
  void writeMovie(const platform::photos::AssetResource &resource, QPointer<platform::ui::ProgressHUD> hud);
  // Hands a movie on through onVideoSelect, or tells the user why it cannot be opened. Whether it
  // was handed on.
  bool handOn(const QUrl &movie);

  int refreshesRunning_ = 0;
  // How many albums were chosen so far: a refresh that ends after a choice shows the chosen album,
  // not the whole library.
  int albumChoices_ = 0;
  // Whether the grid shows an album rather than the whole library: the refresh button shows the
  // whole library while the chooser still marks the album chosen last.
  bool showsAlbum_ = false;
  QPointer<import_picker::FileDropTarget> dropTarget_;
  QPointer<platform::ui::SegmentedControl> segments_;
};
