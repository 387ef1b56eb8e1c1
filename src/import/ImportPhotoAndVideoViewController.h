#pragma once
// The combined media picker, the window's first screen: the photo library as a grid of square
// thumbnails, newest first, of one media kind ("Photo", "Video", "Live Photo"), optionally of one
// album. A click on a cell opens the photo in the photo editor, or a video or a live photo's movie
// (copied to "temp.mov") in the video editor; the play button previews a video or a live photo.
// Files come in through "Open From Files..." and by dropping them onto the window.

#include "import/AssetGrid.h"
#include "import/DropImport.h"
#include "import/ImportPickerSupport.h"
#include "import/ImportAlbumViewController.h"
#include "platform/photos/AssetResource.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/DocumentPicker.h"
#include "shell/CommonViewController.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace platform::ui {
class Label;
class ProgressHUD;
class SegmentedControl;
class Toolbar;
}  // namespace platform::ui

class ImportPhotoAndVideoViewController : public CommonViewController,
                                          public ImportAlbumViewControllerDelegate,
                                          public platform::ui::CollectionViewDataSource,
                                          public platform::ui::DocumentPickerDelegate {
  Q_OBJECT

 public:
  enum class MediaSourceType { photo = 0, video = 1, livePhoto = 2 };
  using PhotoCell = AssetGridCell;

  explicit ImportPhotoAndVideoViewController(QObject *parent = nullptr);
  ~ImportPhotoAndVideoViewController() override;

  platform::photos::FetchResult fetchResult;
  QPointer<platform::ui::CollectionView> assetCollectionView;
  bool synchronousImageFetch = false;
  static constexpr double CELL_MARGIN = import_picker::CELL_MARGIN;
  int selectedAlbumIndex = 0;
  QPointer<platform::ui::Toolbar> bottomToolbar;
  QPointer<platform::ui::Label> macOSGuideLabel;
  QPointer<platform::ui::ProgressHUD> hud;
  MediaSourceType currentMediaSourceType = MediaSourceType::photo;

  // The drop of files onto the screen's view.
  import_picker::FileDropTarget *dropTarget() const { return dropTarget_; }

  double CELL_COLUMN_COUNT() const;
  QStringList supportedTypes() const { return {importtypes::kImage, importtypes::kMovie}; }
  platform::ui::SegmentedControl *mediaSourceControl() const { return segmented_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void initNavigationBar();
  void createCollectionView();
  void createMediaSourceToolbar();
  void requestAuthorization();
  void createGuideLabel();
  void hideGuideLabel();

  platform::photos::FetchOptions makeFetchOptions() const;
  void fetchAll();
  // The chosen album, or the whole library when none is chosen.
  void fetchShown();
  void reloadAssets();
  // Makes the thumbnails of the first screenful at once, on all cores.
  void prefetchFirstScreenful();

  void settings();
  // Scan the library again off the main thread, then show the whole library of the current kind.
  void refresh();
  void refreshControlAction();
  // Whether a refresh is still waiting for its scan.
  bool isRefreshing() const { return refreshesRunning_ > 0; }
  void changeMediaSourceType();
  void album();
  void close();
  void albumDidSelect(ImportAlbumViewController *chooser, int albumIndex,
                      const platform::photos::AssetCollection &assetCollection) override;

  // Selection and preview.
  void selectItem(int row);
  void previewVideo(int tag);

  // Files and drops.
  void loadFromFiles();
  void documentPickerDidPickDocuments(platform::ui::DocumentPickerViewController *picker,
                                      const QList<QUrl> &urls) override;
  // Opens a file as the editors take it: a copy in the temporary folder, by its kind. As
  // ::openFile: false when it is clear at once that nothing opens; opened is told the outcome.
  bool openFile(const QUrl &url, std::function<void(bool opened)> opened = {});

  // Grid data source.
  int numberOfItems(platform::ui::CollectionView *collectionView) override;
  platform::ui::CollectionViewCell *cellForItem(platform::ui::CollectionView *collectionView,
                                                platform::ui::IndexPath indexPath) override;
  void didSelectItem(platform::ui::CollectionView *collectionView, platform::ui::IndexPath indexPath) override;

 private:
  void photoSelection(const platform::photos::Asset &asset);
  void videoSelection(const platform::photos::Asset &asset);
  void livePhotoSelection(const platform::photos::Asset &asset);
  void writeMovie(const platform::photos::AssetResource &resource, platform::ui::ProgressHUD *hud, bool delayedHide);
  void pushVideoEditor(const QUrl &url);
  void scrollToTop();
  AssetCellOverlay overlay() const { return AssetCellOverlay(int(currentMediaSourceType)); }

  platform::ui::SegmentedControl *segmented_ = nullptr;
  int refreshesRunning_ = 0;
  // The album the grid shows (null for the whole library of the kind), and how many albums were
  // chosen so far: a refresh that ends after a choice shows the chosen album, not the whole library.
  platform::photos::AssetCollection shownAlbum_;
  int albumChoices_ = 0;
  QPointer<import_picker::FileDropTarget> dropTarget_;
};
