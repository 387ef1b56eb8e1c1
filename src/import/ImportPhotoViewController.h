#pragma once

#include "shell/CommonViewController.h"
#include "crop/KZCropViewController.h"
#include "import/ImportAlbumViewController.h"
#include "import/ImportPickerSupport.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/Label.h"

#include <QPointer>

#include <functional>

// The photo picker: the images of the user's photo library as a grid, newest first, optionally
// narrowed to one album; also an image file from "Open From Files..." or dropped on the window.
// The chosen image opens in the crop editor over the picker; the cropped image goes to
// onComplete once the crop editor is gone. Cancelling the crop returns to the grid. The picker
// never closes itself after a choice: its presenter does that in onComplete.
class ImportPhotoViewController : public CommonViewController,
                                  public KZCropViewControllerDelegate,
                                  public ImportAlbumViewControllerDelegate,
                                  private platform::ui::CollectionViewDataSource,
                                  public platform::ui::DocumentPickerDelegate {
  Q_OBJECT

 public:
  // A grid cell: the thumbnail only.
  using PhotoCell = import_picker::ThumbnailCell;

  explicit ImportPhotoViewController(QObject *parent = nullptr);

  static constexpr double CELL_MARGIN = import_picker::CELL_MARGIN;

  platform::photos::FetchResult fetchResult;
  QPointer<platform::ui::CollectionView> assetCollectionView;
  // Thumbnails are made at once while true (just after a reload), later in the background.
  bool synchronousImageFetch = false;
  int selectedAlbumIndex = 0;
  QPointer<platform::ui::Label> macOSGuideLabel;
  // Crop with the face-outline guide; a presenter may set these before a photo is chosen.
  bool showsCircleCrop = false;
  QString circleImageName = QStringLiteral("face_outline");

  // 5 columns in a view wider than high, else 3.
  int CELL_COLUMN_COUNT();
  // The asset a grid row shows (the newest first).
  platform::photos::Asset assetAtRow(int row) const;
  // The document picker's type and the drop's.
  QStringList supportedTypes() const { return {QStringLiteral("public.image")}; }
  import_picker::FileDropTarget *dropTarget() const { return dropTarget_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  platform::photos::FetchOptions makeFetchOptions() const;
  // fetchResult = every image of the library.
  void fetchAll();
  // The chosen album, or the whole library when none is chosen.
  void fetchShown();
  // Reloads the grid with thumbnails made at once for the first 0.3 s.
  void reloadAssets();
  void close();
  // Scan the library again off the main thread, then show every image.
  void refresh();
  void refreshControlAction();
  // Whether a refresh is still waiting for its scan.
  bool isRefreshing() const { return refreshesRunning_ > 0; }
  void album();
  void albumDidSelect(ImportAlbumViewController *chooser, int albumIndex,
                      const platform::photos::AssetCollection &assetCollection) override;
  void hideGuideLabel();
  void loadFromFiles();
  // A grid row chosen: the cell bounces and the full-size image goes to the crop editor.
  void selectItem(int row);
  void presentCropEditor(const platform::Image &image);

  void cropViewControllerDidCropToImage(KZCropViewController *controller, const platform::Image &image,
                                        const QRectF &rect, int angle) override;
  void cropViewControllerDidFinishCancelled(KZCropViewController *controller, bool cancelled) override;

 private:
  int numberOfItems(platform::ui::CollectionView *collectionView) override;
  platform::ui::CollectionViewCell *cellForItem(platform::ui::CollectionView *collectionView,
                                                platform::ui::IndexPath indexPath) override;
  void didSelectItem(platform::ui::CollectionView *collectionView, platform::ui::IndexPath indexPath) override;
  void documentPickerDidPickDocuments(platform::ui::DocumentPickerViewController *picker, const QList<QUrl> &urls) override;

  void initNavigationBar();
  void createCollectionView();
  void requestAuthorization();
  void selectAsset(const platform::photos::Asset &asset);
  // Reads the file as an image on a worker and crops it; nothing happens when it is no image.
  // read (if given) then receives the picture, or a null one.
  void openImageFile(const QString &path, std::function<void(const platform::Image &)> read = {});

  int refreshesRunning_ = 0;
  // The album the grid shows (null for the whole library), and how many albums were chosen so
  // far: a refresh that ends after a choice shows the chosen album, not the whole library.
  platform::photos::AssetCollection shownAlbum_;
  int albumChoices_ = 0;
  QPointer<import_picker::FileDropTarget> dropTarget_;
};
