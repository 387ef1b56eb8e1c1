#pragma once
// Pieces the pickers share: the grid's geometry and set-up, the drag
// and drop hint, the temporary movie file, the library alerts and the drop of files from the
// desktop's file manager.

#include "import/DropImport.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ImportAlbumViewControllerDelegate;

namespace platform::ui {
class DocumentPickerDelegate;
class ProgressHUD;
}

namespace import_picker {

// The gap between cells, in points.
constexpr double CELL_MARGIN = 2.0;

// Columns of the pickers' grids: 5 in a view wider than high, else 3 (a square counts as high).
int columnCount(const QSizeF &viewSize);
// The side of a square item when n of them fill the width with CELL_MARGIN between them.
double itemSide(double width, int columns);

// A grid with the pickers' settings: vertical, 2 points between rows, no gap between items but
// the one the item width leaves, clear background. The cell factory is registered for "Cell".
platform::ui::CollectionView *createGrid(QWidget *parent, platform::ui::CollectionViewDataSource *source,
                                         std::function<platform::ui::CollectionViewCell *()> makeCell);

// Sizes the grid's items for its current width and the view's shape (or the given column count).
// The width the cells share is the grid's own, so the columns always fit.
void layoutGrid(platform::ui::CollectionView *grid, const QSizeF &viewSize, int columns = 0);

// A grid cell with a thumbnail filling it.
class ThumbnailCell : public platform::ui::CollectionViewCell {
  Q_OBJECT

 public:
  ThumbnailCell();
  ~ThumbnailCell() override;
  QPointer<platform::ui::ImageView> imageView;
  // The asset the cell was last configured for.
  platform::photos::Asset tempAsset;

  // Shows the asset's thumbnail for a cell of side points. The thumbnail arrives at once when
  // synchronous, else later on the main thread; one that arrives after the cell was configured
  // for another asset is dropped. The former picture stays until the new one is there.
  void requestThumbnail(const platform::photos::Asset &asset, double side, bool synchronous);
  // The thumbnail request a cell of that side makes (pixels and content mode), so that others can
  // prepare it.
  static QSize thumbnailPixelSize(double side);
  static constexpr platform::photos::ContentMode kThumbnailContentMode = platform::photos::ContentMode::AspectFill;
  // Whether the thumbnail asked for last has not arrived yet.
  bool hasPendingThumbnail() const { return pendingRequest_ != 0; }

 protected:
  void layoutSubviews() override;

 private:
  platform::photos::ImageRequestID pendingRequest_ = 0;
};

// Whether the grid's cell for the row is in sight and shows another asset than the given one: the
// grid has not caught up yet with a new fetch (a refresh or a change of kind reloads it a moment
// later). A click then is not taken for the asset that now has that row, which the user never saw.
bool showsAnotherAsset(platform::ui::CollectionView *grid, int row, const platform::photos::Asset &asset);

// The bounce of a chosen cell: up to 1.1 times its size in 0.1 s and back in 0.1 s; nothing
// when the row's cell is out of sight.
void bounceItem(platform::ui::CollectionView *grid, int row);

// The hint over the grid, "You can also drag & drop files below."; a click on it calls onTap.
platform::ui::Label *createGuideLabel(QWidget *parent, std::function<void()> onTap);
// Fades the hint out in 0.2 s.
void hideGuideLabel(platform::ui::Label *label);

// "temp.mov" in the temporary folder, an older file of that name removed first.
QString temporaryVideoPath();

// The bar items of a picker: close (Esc) and refresh (F5) on the left, the album chooser and
// "Open From Files..." (Ctrl+O) on the right, under the given title.
void setPickerBarItems(platform::ui::ViewController *screen, const QString &title, std::function<void()> close,
                       std::function<void()> refresh, std::function<void()> album, std::function<void()> files);

// Presents the album chooser as a page sheet, the given album marked, its choice told to delegate.
void presentAlbumChooser(platform::ui::ViewController *screen, int selectedAlbumIndex,
                         ImportAlbumViewControllerDelegate *delegate);
// Presents the document picker for one file of the given types, its answer told to delegate.
void presentFilePicker(platform::ui::ViewController *screen, const QStringList &contentTypes,
                       platform::ui::DocumentPickerDelegate *delegate);

// Asks for access to the photo library. The answer is handled on the main thread 0.01 s later:
// authorised calls fetchAndReload, limited shows its alert whose "OK" calls fetchAndReload, any
// other answer shows the disabled-access alert.
void requestLibraryAccess(platform::ui::ViewController *screen, std::function<void()> fetchAndReload);

// Scans the library again on a worker, so that a large library or a slow disk never stops the
// window, then calls done on the main thread while the screen lives; until then the grid shows
// what it showed. Refreshes asked for while a scan runs share the next one.
void reloadLibrary(platform::ui::ViewController *screen, std::function<void()> done);

// Reloads the grid 0.01 s from now with thumbnails made at once, and 0.3 s later lets later
// cells load theirs in the background: setSynchronous tells the screen which is wanted.
void reloadWithSynchronousThumbnails(platform::ui::ViewController *screen, platform::ui::CollectionView *grid,
                                     std::function<void(bool)> setSynchronous);

// The console line of files chosen in the document picker.
void logPickedFiles(const QList<QUrl> &urls);

// The library alerts ("Oops!" with one "OK"), presented by the screen.
void showRestrictedAccessAlert(platform::ui::ViewController *screen, std::function<void()> onOk);
void showDisabledAccessAlert(platform::ui::ViewController *screen);
void showVideoInCloudAlert(platform::ui::ViewController *screen);
void showLivePhotoInCloudAlert(platform::ui::ViewController *screen);

// The preview of a grid's asset: a movie plays in the player screen, a live photo shows in the
// live-photo viewer; media that cannot be had show the matching alert.
void previewAsset(platform::ui::ViewController *screen, const platform::photos::Asset &asset);

// Whether a local file is of a kind ("public.image" or "public.movie"), by its content type.
bool fileConformsTo(const QString &path, const QString &contentType);

// A drop of files from the file manager onto a view. It accepts drags that bring at least one
// local file of an accepted type; on a drop it shows a HUD over the window and asks each item for
// a file of each accepted type; the answers copy their files into the temporary folder on worker
// threads. onDropped is called once on the main thread: with the copy that finished first, as
// soon as every item has delivered a file or, failing that, once every request has answered; or
// with nothing when no copy could be made. The HUD is hidden then. A drop that arrives while one
// runs is refused.
class FileDropTarget : public QObject {
  Q_OBJECT

 public:
  FileDropTarget(QWidget *view, QStringList contentTypes, std::function<void(std::optional<QUrl>)> onDropped);
  ~FileDropTarget() override;

  // Whether the drop can be taken: local files of which at least one has an accepted type.
  bool canHandle(const QList<QUrl> &urls) const;
  // Runs a drop of these URLs, as a drop on the view does. Returns false when it is refused.
  bool performDrop(const QList<QUrl> &urls);
  // Runs a drop of items that answer on threads of their own.
  bool performDrop(const QList<DropItem> &items);
  bool isDropRunning() const;

  // The files copied in the current or last drop, in the order their copies finished.
  QList<QUrl> dropList() const;
  // The files received in the current or last drop.
  int dropCount() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QWidget> view_;
  QStringList contentTypes_;
  std::function<void(std::optional<QUrl>)> onDropped_;
  QPointer<platform::ui::ProgressHUD> hud_;
  std::shared_ptr<DropBookkeeping> drop_;
  bool running_ = false;  // main thread only
  // Whether the drag over the view brings a file of an accepted type, decided when it enters: a
  // drag of thousands of files is examined once, not again at every move of the pointer.
  bool dragHandled_ = false;
};

}  // namespace import_picker
