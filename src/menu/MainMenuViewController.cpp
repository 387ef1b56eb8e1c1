#include "menu/MainMenuViewController.h"

#include "shell/Common.h"
#include "shell/SettingsViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/PhotoScreenSupport.h"
#include "import/FileImport.h"
#include "import/ImportPhotoViewController.h"
#include "import/ImportVideoViewController.h"
#include "video/VideoEditorParvolensViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Icons.h"
#include "platform/ui/NavigationController.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

using namespace platform::ui;

namespace {

QString localized(const char *text) { return platform::localizedString(text); }

struct Entry {
  const char *title;
  const char *symbol;
};
constexpr Entry kEntries[] = {{"Import Photo", "photo.fill"}, {"Import Video", "video.fill"}};

double screenScale() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

// The entry's symbol, bold at 40 points, centred on a clear 50 x 50 point square, in white.
platform::Image entryImage(const QString &symbol) {
  const double scale = screenScale();
  const platform::Image glyph = symbolImage(symbol, 40, SymbolWeight::Bold, Qt::black, scale);
  const int side = int(std::lround(50 * scale));
  QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = glyph.size();
    const QRectF target((50 - size.width()) / 2 * scale, (50 - size.height()) / 2 * scale, size.width() * scale,
                        size.height() * scale);
    painter.drawImage(target, glyph.pixels());
  }
  return tinted(platform::Image(canvas, platform::ImageOrientation::Up, scale), Qt::white, true);
}

}  // namespace

MainMenuViewController::MainMenuViewController(QObject *parent) : CommonViewController(parent) {}

void MainMenuViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  navigationItem()->setTitle(localized("Parvo Lens"));
  auto *gear = BarButtonItem::withSymbol(QStringLiteral("gear"), BarButtonItem::Style::Plain, [this] { settings(); });
  gear->setShortcut(QKeySequence::Preferences);
  navigationItem()->setLeftBarButtonItem(gear);

  tableView_ = new TableView(TableView::Style::InsetGrouped, view());
  tableView_->setObjectName(QStringLiteral("mainMenuTable"));
  tableView_->setBackgroundColor(Qt::transparent);
  tableView_->setDataSource(this);
  tableView_->show();
}

void MainMenuViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  if (tableView_) setFrame(tableView_, view()->bounds());
}

void MainMenuViewController::settings() {
  auto *navigation = new NavigationController(new SettingsViewController);
  navigation->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
  present(navigation, true);
}

void MainMenuViewController::presentPicker(ViewController *picker) {
  auto *navigation = new NavigationController(picker);
  navigation->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
  present(navigation, true);
}

void MainMenuViewController::selectEntry(int section) {
  QPointer<MainMenuViewController> self(this);
  if (section == 0) {
    auto *picker = new ImportPhotoViewController;
    picker->onComplete = [self](const platform::Image &image) {
      if (!self) return;
      self->dismiss(true, [self, image] {
        if (!self) return;
        // A crop that could not be made (memory ran out while cutting) leaves nothing to blur:
        // the menu says so and stays.
        if (image.isNull())
          photo_screen::showRenderFailure(self);
        else
          self->presentPhotoMiniatureTool(image);
      });
    };
    presentPicker(picker);
  } else if (section == 1) {
    auto *picker = new ImportVideoViewController;
    picker->onVideoSelect = [self](const QUrl &movie) {
      if (!self) return;
      self->dismiss(true, [self, movie] {
        if (self) self->presentVideoMiniatureTool(movie);
      });
    };
    presentPicker(picker);
  }
}

void MainMenuViewController::presentPhotoMiniatureTool(const platform::Image &image) {
  auto *tool = new PhotoParvolensViewController(image);
  // No screen on this road takes the result over, so it is offered for saving rather than lost.
  // The tool has closed by then: when the result cannot even be offered, the user is told why.
  QPointer<MainMenuViewController> self(this);
  tool->onComplete = [self](const platform::Image &result) {
    if (!self) return;
    self->saveImageToFiles(result, {}, [self](const QString &message) {
      if (self) self->presentMessage(makeOkAlert(platform::localizedString("Oops!"), message), true);
    });
  };
  auto *navigation = new NavigationController(tool);
  navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
  present(navigation, true);
}

void MainMenuViewController::presentVideoMiniatureTool(const QUrl &movie) {
  auto *tool = new VideoEditorParvolensViewController(movie);
  // Nothing on this road needs the movie once the tool has gone: a copy made of the user's file
  // goes with it (any other file is left alone), so that movie after movie does not pile up.
  QObject::connect(tool, &QObject::destroyed, [movie] { discardTemporaryCopy(movie); });
  QPointer<MainMenuViewController> self(this);
  tool->onCompleteVideoEdit = [self](const QUrl &result) {
    // No other screen holds the movie: a save that fails offers it again.
    if (self) self->offerFileForSaving(result, {}, true);
  };
  auto *navigation = new NavigationController(tool);
  navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
  present(navigation, true);
}

int MainMenuViewController::numberOfSections(TableView *) { return int(std::size(kEntries)); }

int MainMenuViewController::numberOfRows(TableView *, int) { return 1; }

double MainMenuViewController::heightForRow(TableView *, IndexPath) { return 100; }

TableViewCell *MainMenuViewController::cellForRow(TableView *tableView, IndexPath indexPath) {
  auto *cell = static_cast<TableViewCell *>(tableView->dequeueReusableCell(QStringLiteral("Cell")));
  if (!cell) {
    cell = new TableViewCell(TableViewCell::Style::Default, QStringLiteral("Cell"));
    cell->textLabel()->setTextColor(Qt::white);
    cell->setCellBackgroundColor(withAlphaKeepingClear(QColor(85, 85, 85), 0.2));
    QFont font = cell->textLabel()->font();
    font.setPixelSize(18);
    font.setBold(true);
    cell->textLabel()->setFont(font);
  }
  const Entry &entry = kEntries[indexPath.section];
  cell->setImage(entryImage(QString::fromLatin1(entry.symbol)));
  cell->textLabel()->setText(localized(entry.title));
  return cell;
}

void MainMenuViewController::didSelectRow(TableView *tableView, IndexPath indexPath) {
  // The chosen row stays highlighted for a while, also while the picker is open.
  if (TableViewCell *cell = tableView->cellForRow(indexPath)) cell->setHighlighted(true);
  QPointer<TableView> table(tableView);
  platform::dispatch::asyncAfter(kDeselectDelay, this, [table, indexPath] {
    if (!table) return;
    if (TableViewCell *cell = table->cellForRow(indexPath)) cell->setHighlighted(false);
  });
  selectEntry(indexPath.section);
}
