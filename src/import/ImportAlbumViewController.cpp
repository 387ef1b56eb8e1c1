/*
 * Lists the photo library's non-empty albums in a table and marks the current albumIndex with a
 * checkmark. Picking a row moves the mark and then tells the delegate shortly afterwards. When the
 * delegate is a QObject, a guarded pointer tracks it so a destroyed delegate is never called. Each
 * cell fetches its album's assets and reads one thumbnail synchronously while the cell is built.
 */
#include "import/ImportAlbumViewController.h"

#include "shell/Common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/ImageManager.h"
#include "platform/system/System.h"
#include "platform/ui/BarItems.h"

#include <QGuiApplication>
#include <QScreen>

using namespace platform::ui;
using platform::photos::AssetCollection;
using platform::photos::PhotoLibrary;

namespace {
QString localized(const char *text) { return platform::localizedString(text); }
}  // namespace

ImportAlbumViewController::ImportAlbumViewController(int albumIndex, ImportAlbumViewControllerDelegate *delegate,
                                                     QObject *parent)
    : CommonViewController(parent), albumIndex(albumIndex), delegate_(delegate) {
  // Only a delegate that is a QObject can be watched for deletion; any other kind is kept as a
  // plain pointer.
  if (auto *object = dynamic_cast<QObject *>(delegate)) {
    delegateObject_ = object;
    delegateIsObject_ = true;
  }
}

ImportAlbumViewControllerDelegate *ImportAlbumViewController::delegate() const {
  // A QObject delegate that has been destroyed reads as null. Any other delegate is returned as it
  // is.
  if (delegateIsObject_ && !delegateObject_) return nullptr;
  return delegate_;
}

void ImportAlbumViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  navigationItem()->setTitle(localized("Select Album"));
  auto *cancel = BarButtonItem::withSymbol(QStringLiteral("xmark.circle"), BarButtonItem::Style::Plain, [this] { this->cancel(); });
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  navigationItem()->setLeftBarButtonItem(cancel);
  // The albums are loaded before the table gets its data source, so its first row count already
  // sees them.
  loadAlbums();
  tableView = new TableView(TableView::Style::Plain, view());
  tableView->setObjectName(QStringLiteral("albumTable"));
  tableView->setDataSource(this);
  tableView->show();
}

void ImportAlbumViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  const double top = safeAreaInsets().top;
  // The table fills the view below the top safe-area inset.
  if (tableView) setFrame(tableView, QRectF(0, top, view()->width(), view()->height() - top));
}

void ImportAlbumViewController::loadAlbums() {
  // Cleared first so a second load does not append the albums twice.
  fetchArray.clear();
  PhotoLibrary &library = PhotoLibrary::shared();
  // The whole library first, which the pickers take for no album at all; then the smart albums
  // and the folders, each only when it holds something.
  for (const AssetCollection &album : library.albums())
    if (library.fetchAssets(album).count() > 0) fetchArray.append(album);
}

void ImportAlbumViewController::cancel() { dismiss(true); }

int ImportAlbumViewController::numberOfRows(TableView *, int) { return int(fetchArray.size()); }

double ImportAlbumViewController::heightForRow(TableView *, IndexPath) { return ROW_HEIGHT; }

TableViewCell *ImportAlbumViewController::cellForRow(TableView *table, IndexPath indexPath) {
  auto *cell = static_cast<TableViewCell *>(table->dequeueReusableCell(QStringLiteral("Cell")));
  if (!cell) cell = new TableViewCell(TableViewCell::Style::Subtitle, QStringLiteral("Cell"));
  const AssetCollection &album = fetchArray[indexPath.row];
  const platform::photos::FetchResult assets = PhotoLibrary::shared().fetchAssets(album);
  // The checkmark is set even for an album found empty now, before the early return below.
  cell->setAccessoryType(indexPath.row == albumIndex ? TableViewCell::Accessory::Checkmark : TableViewCell::Accessory::None);
  // An album emptied since loading gets a cell with no title, count or picture.
  if (assets.count() == 0) return cell;
  cell->textLabel()->setText(album.localizedTitle);
  cell->detailTextLabel()->setText(QString::number(assets.count()));
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  // The thumbnail is asked for in pixels; for example, a scale of 2 doubles the row height.
  const int pixels = int(std::lround(ROW_HEIGHT * scale));
  platform::photos::ImageRequestOptions options;
  // Synchronous delivery runs the callback before requestImage returns, which is what makes
  // capturing the local thumbnail by reference work.
  options.synchronous = true;
  options.deliveryMode = platform::photos::DeliveryMode::HighQualityFormat;
  options.resizeMode = platform::photos::ResizeMode::Exact;
  options.networkAccessAllowed = true;
  platform::Image thumbnail;
  platform::photos::ImageManager::defaultManager().requestImage(
      assets.lastObject(), QSize(pixels, pixels), platform::photos::ContentMode::AspectFill, options, this,
      [&thumbnail, scale](const QImage &image, const platform::photos::ImageResultInfo &) {
        // A failed request leaves thumbnail empty; a successful one is cropped to a square for the
        // row.
        if (!image.isNull()) thumbnail = squareCropped(platform::Image(image, platform::ImageOrientation::Up, scale));
      });
  cell->setImage(thumbnail);
  return cell;
}

void ImportAlbumViewController::didSelectRow(TableView *, IndexPath indexPath) { selectRow(indexPath.row); }

void ImportAlbumViewController::selectRow(int row) {
  // An out-of-range row changes nothing and tells nobody.
  if (row < 0 || row >= fetchArray.size()) return;
  if (tableView) {
    // The old mark is cleared through the previous albumIndex before it is replaced. Only a row
    // that currently has a cell is touched.
    if (TableViewCell *old = tableView->cellForRow({0, albumIndex})) old->setAccessoryType(TableViewCell::Accessory::None);
  }
  albumIndex = row;
  if (tableView) {
    if (TableViewCell *cell = tableView->cellForRow({0, row})) cell->setAccessoryType(TableViewCell::Accessory::Checkmark);
  }
  QPointer<ImportAlbumViewController> self(this);
  // The delegate hears after a 0.01 s delay, once the mark has moved. The guarded pointer drops
  // the call if the controller is gone by then.
  platform::dispatch::asyncAfter(0.01, this, [self] {
    if (self) self->notifyDelegate();
  });
}

void ImportAlbumViewController::notifyDelegate() {
  ImportAlbumViewControllerDelegate *target = delegate();
  // The index is checked again here because the albums may have been reloaded during the delay.
  if (!target || albumIndex < 0 || albumIndex >= fetchArray.size()) return;
  target->albumDidSelect(this, albumIndex, fetchArray[albumIndex]);
}
