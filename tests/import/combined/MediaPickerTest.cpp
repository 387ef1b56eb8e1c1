#include "import/ImportAlbumViewController.h"
#include "import/ImportPhotoAndVideoViewController.h"
#include "import/LivePhotoViewController.h"
#include "import/MoviePlayerViewController.h"
#include "import/support/PickerFixture.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/player/Player.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>

using namespace platform::photos;
using namespace platform::ui;
using testing_support::LibraryFolders;
using testing_support::StandInVideoEditor;
using testing_support::waitUntil;
using Picker = ImportPhotoAndVideoViewController;

namespace {

QColor centreColour(const AssetGridCell *cell) {
  const QImage pixels = cell->imageView->image().uprightPixels();
  return pixels.isNull() ? QColor() : pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
}

bool near(const QColor &a, const QColor &b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString tempMov() { return QDir(platform::temporaryDirectory()).filePath("temp.mov"); }

class MediaPickerTest : public testing_support::PickerFixture<Picker> {
 protected:
  AssetGridCell *cell(int row) {
    return static_cast<AssetGridCell *>(picker->assetCollectionView->cellForItem({0, row}));
  }
  void chooseKind(Picker::MediaSourceType kind, int expectedCount) {
    picker->mediaSourceControl()->setSelectedSegmentIndex(int(kind));
    Q_EMIT picker->mediaSourceControl()->valueChanged();
    ASSERT_TRUE(waitForAssets(expectedCount));
  }
};

TEST_F(MediaPickerTest, ShowsEachKindNewestFirstWithItsOverlays) {
  show();
  ASSERT_TRUE(waitForAssets(4));  // three photos and the live photo's picture
  // Newest first: the live photo (day 6), blue (5), green (2), red (1).
  const QList<QColor> expected{Qt::yellow, Qt::blue, Qt::green, Qt::red};
  for (int row = 0; row < 4; ++row) {
    ASSERT_NE(cell(row), nullptr);
    EXPECT_TRUE(near(centreColour(cell(row)), expected[row])) << row << " " << centreColour(cell(row)).name().toStdString();
    EXPECT_TRUE(cell(row)->playButton->isHidden());
    EXPECT_TRUE(cell(row)->durationLabel->isHidden());
  }

  chooseKind(Picker::MediaSourceType::video, 2);
  EXPECT_EQ(QFileInfo(assetgrid::assetForRow(picker->fetchResult, 0).path()).fileName(), "second.mp4");
  ASSERT_NE(cell(0), nullptr);
  EXPECT_FALSE(cell(0)->playButton->isHidden());
  EXPECT_FALSE(cell(0)->durationLabel->isHidden());
  EXPECT_EQ(cell(0)->durationLabel->text(), "00:01");  // 0.6 s
  EXPECT_TRUE(cell(0)->livePhotoLabel->isHidden());
  EXPECT_EQ(cell(1)->playTag(), 2);

  chooseKind(Picker::MediaSourceType::livePhoto, 1);
  EXPECT_FALSE(cell(0)->livePhotoLabel->isHidden());
  EXPECT_EQ(cell(0)->livePhotoLabel->text(), "Live");
  EXPECT_FALSE(cell(0)->playButton->isHidden());
}

TEST_F(MediaPickerTest, TheFirstScreenfulHasItsThumbnailsWhenItAppears) {
  show();
  // The cells made by the reload answer synchronously: once the fetch is there, the cells in
  // sight hold their pictures without waiting for the worker threads.
  ASSERT_TRUE(waitUntil([&] { return picker->fetchResult.count() == 4 && cell(0) != nullptr; }, 30000));
  for (int row = 0; row < 4; ++row) EXPECT_FALSE(cell(row)->imageView->image().isNull()) << row;
}

struct GridCase {
  QSize view;
  int columns;
  double side;
};

class GridSizes : public testing_support::PickerFixture<Picker>, public ::testing::WithParamInterface<GridCase> {};

TEST_P(GridSizes, ColumnsAndItemSideFollowTheView) {
  const GridCase c = GetParam();
  show(c.view);
  ASSERT_TRUE(waitForAssets(4));
  EXPECT_EQ(picker->CELL_COLUMN_COUNT(), c.columns);
  EXPECT_NEAR(picker->assetCollectionView->itemSize().width(), c.side, 1e-6);
  EXPECT_NEAR(picker->assetCollectionView->itemSize().height(), c.side, 1e-6);
  // Four items in the columns: the second row starts at item n.
  const QRectF first = picker->assetCollectionView->rectForItem({0, 0});
  const QRectF second = picker->assetCollectionView->rectForItem({0, 1});
  EXPECT_NEAR(second.left() - first.right(), 2.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Portrait, GridSizes,
                         ::testing::Values(GridCase{QSize(600, 1000), 4, (600 - 6) / 4.0},
                                           GridCase{QSize(1000, 600), 5, (1000 - 8) / 5.0},
                                           GridCase{QSize(700, 700), 4, (700 - 6) / 4.0}));

TEST_F(MediaPickerTest, ResizingInSmallStepsRecomputesTheGrid) {
  show(QSize(600, 1000));
  ASSERT_TRUE(waitForAssets(4));
  for (int width = 600; width <= 1200; width += 37) {
    host->resize(width, 844);
    QCoreApplication::processEvents();
  }
  host->resize(1200, 844);
  ASSERT_TRUE(waitUntil([&] { return std::abs(picker->assetCollectionView->itemSize().width() - (1200 - 8) / 5.0) < 1e-6; }));
  EXPECT_EQ(picker->CELL_COLUMN_COUNT(), 5);
}

TEST_F(MediaPickerTest, AReusedCellNeverShowsTheOldAssetsThumbnail) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  ImageManager::defaultManager().clearMemoryCache();
  AssetGridCell *reused = cell(0);
  const Asset red = assetgrid::assetForRow(picker->fetchResult, 3);
  const Asset green = assetgrid::assetForRow(picker->fetchResult, 2);
  // An asynchronous request for red at a size nobody asked for yet, then the cell is reused for
  // green before red's answer arrives.
  assetgrid::configureCell(reused, red, 61, AssetCellOverlay::Photo, false);
  assetgrid::configureCell(reused, green, 67, AssetCellOverlay::Photo, true);
  EXPECT_TRUE(near(centreColour(reused), Qt::green));
  ASSERT_TRUE(waitUntil([] { return ImageManager::defaultManager().pendingRequestCount() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(near(centreColour(reused), Qt::green));
  EXPECT_TRUE(reused->tempAsset == green);
}

TEST_F(MediaPickerTest, ACellShowsTheMiddleOfAWidePictureUnscaled) {
  // Red, green and blue thirds: a square cell filled with it shows green from edge to edge.
  QImage bands(600, 200, QImage::Format_RGB32);
  bands.fill(Qt::green);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) bands.setPixelColor(x, y, Qt::red), bands.setPixelColor(x + 400, y, Qt::blue);
  ASSERT_TRUE(bands.save(folders.pictures + "/bands.png"));
  testing_support::setModified(folders.pictures + "/bands.png", LibraryFolders::day(20));
  PhotoLibrary::shared().reload();
  show(QSize(600, 1000));
  ASSERT_TRUE(waitForAssets(5));
  AssetGridCell *newest = cell(0);
  ASSERT_NE(newest, nullptr);
  // The thumbnail covers the cell at the cell's pixel size.
  const QImage thumbnail = newest->imageView->image().uprightPixels();
  EXPECT_EQ(thumbnail.height(), std::lround(newest->height() * newest->devicePixelRatioF()));
  const QImage shown = newest->grab().toImage();
  for (const QPoint at : {QPoint(2, shown.height() / 2), QPoint(shown.width() / 2, shown.height() / 2),
                          QPoint(shown.width() - 3, 4)}) {
    EXPECT_TRUE(near(shown.pixelColor(at), Qt::green)) << at.x() << "," << at.y();
  }
}

TEST_F(MediaPickerTest, PullingTheGridDownAtItsTopScansTheFoldersAgain) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  testing_support::writePicture(folders.pictures + "/later.jpg", LibraryFolders::day(30), Qt::white);
  QWidget *viewport = picker->assetCollectionView->viewport();
  // Two notches are not yet a pull.
  for (int notch = 0; notch < 2; ++notch) testing_support::sendWheel(viewport, QPointF(50, 50), 120, Qt::NoModifier);
  QTest::qWait(50);
  EXPECT_EQ(picker->fetchResult.count(), 4);
  testing_support::sendWheel(viewport, QPointF(50, 50), 120, Qt::NoModifier);
  ASSERT_TRUE(waitForAssets(5));
}

TEST_F(MediaPickerTest, AlbumChoiceNarrowsTheGridUntilTheKindChanges) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  picker->album();
  auto *chooserNavigation = presented<NavigationController>();
  ASSERT_NE(chooserNavigation, nullptr);
  auto *chooser = qobject_cast<ImportAlbumViewController *>(chooserNavigation->topViewController());
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(waitUntil([&] { return chooser->tableView && chooser->tableView->cellForRow({0, 0}); }));
  QStringList titles;
  QStringList counts;
  for (int row = 0; row < chooser->fetchArray.size(); ++row) {
    chooser->tableView->scrollToRow({0, row});
    TableViewCell *rowCell = chooser->tableView->cellForRow({0, row});
    ASSERT_NE(rowCell, nullptr);
    titles << rowCell->textLabel()->text();
    counts << rowCell->detailTextLabel()->text();
    EXPECT_FALSE(rowCell->imageView()->image().isNull());
    EXPECT_EQ(rowCell->accessoryType() == TableViewCell::Accessory::Checkmark, row == 0);
  }
  EXPECT_EQ(titles, (QStringList{"Library", "Videos", "Live Photos", "Phone", "Pictures", "Trip", "Videos"}));
  EXPECT_EQ(counts, (QStringList{"6", "2", "1", "1", "1", "2", "2"}));

  // "Trip": its two photos.
  const int trip = int(titles.indexOf("Trip"));
  chooser->selectRow(trip);
  ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
  EXPECT_EQ(picker->selectedAlbumIndex, trip);
  EXPECT_EQ(picker->fetchResult.count(), 2);

  // Another kind shows the whole library of that kind; the chooser still marks "Trip".
  picker->mediaSourceControl()->setSelectedSegmentIndex(1);
  Q_EMIT picker->mediaSourceControl()->valueChanged();
  ASSERT_TRUE(waitForAssets(2));
  picker->album();
  chooser = qobject_cast<ImportAlbumViewController *>(presented<NavigationController>()->topViewController());
  ASSERT_NE(chooser, nullptr);
  chooser->loadViewIfNeeded();
  EXPECT_EQ(chooser->albumIndex, trip);
  // Cancelling keeps the choice.
  chooser->cancel();
  ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
  EXPECT_EQ(picker->selectedAlbumIndex, trip);
}

TEST_F(MediaPickerTest, AnUnreadableLibraryFolderShowsTheDisabledAccessAlert) {
  // A file where the Videos folder should be: the folder cannot be read, whoever runs the test.
  testing_support::writeFile(folders.root.filePath("NotAFolder"), "x");
  PhotoLibrary::shared().setFolders({folders.pictures, folders.root.filePath("NotAFolder")});
  show();
  ASSERT_TRUE(waitUntil([&] { return presented<AlertController>() != nullptr; }));
  auto *alert = presented<AlertController>();
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  EXPECT_EQ(alert->message(), "You have disabled access to your photos for the app. Open [Settings] app and grant access!");
  ASSERT_EQ(alert->actions().size(), 1);
  EXPECT_EQ(alert->actions().first().title, "OK");
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 0);
  alert->choose(0);
  ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
  EXPECT_EQ(picker->fetchResult.count(), 0);

  // Once the folder is back, a refresh shows the library.
  QFile::remove(folders.root.filePath("NotAFolder"));
  folders.install();
  picker->refresh();
  ASSERT_TRUE(waitForAssets(4));
}

TEST_F(MediaPickerTest, LimitedAccessFillsTheGridOnlyAfterOk) {
  PhotoLibrary::shared().setAuthorizationOverride(AuthorizationStatus::Limited);
  show();
  ASSERT_TRUE(waitUntil([&] { return presented<AlertController>() != nullptr; }));
  auto *alert = presented<AlertController>();
  EXPECT_TRUE(alert->message().startsWith("You have restricted access to your photos for the app."));
  EXPECT_EQ(picker->fetchResult.count(), 0);
  alert->choose(0);
  ASSERT_TRUE(waitForAssets(4));
}

// The answer to the picker's request for library access can come after the user has opened the
// album sheet: its alert goes over the sheet instead of being lost, and after limited access its
// OK still fills the grid.
TEST_F(MediaPickerTest, AnAccessAlertArrivingOverTheAlbumSheetIsShown) {
  struct Case {
    const char *name;
    AuthorizationStatus status;
    const char *message;
    int assetsAfterOk;
  };
  const Case cases[] = {
      {"limited", AuthorizationStatus::Limited,
       "You have restricted access to your photos for the app. To grant full access, 1) Open [Settings] app. "
       "2) Scroll down till you locate the app. 3) Grant access to all photos.",
       4},
      {"denied", AuthorizationStatus::Denied,
       "You have disabled access to your photos for the app. Open [Settings] app and grant access!", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PhotoLibrary::shared().setAuthorizationOverride(c.status);
    host = std::make_unique<WindowHost>();
    {
      // The answer waits while the sheet is opened. Nothing is painted meanwhile: painting a
      // scaled picture needs the shared pool too.
      testing_support::HeldSharedPool held;
      picker = new Picker;
      navigation = new NavigationController(picker);
      host->setRootViewController(navigation);
      host->resize(600, 1044);
      picker->album();
      ASSERT_TRUE(qobject_cast<NavigationController *>(picker->screenInFront()));
    }
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    AlertController *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<AlertController *>(picker->screenInFront())) != nullptr; }))
        << "the alert is shown";
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), c.message);
    auto *sheet = qobject_cast<NavigationController *>(alert->presentingViewController());
    ASSERT_NE(sheet, nullptr) << "over the album sheet, which stays";
    EXPECT_TRUE(qobject_cast<ImportAlbumViewController *>(sheet->topViewController()));
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return picker->screenInFront() == sheet; }));
    qobject_cast<ImportAlbumViewController *>(sheet->topViewController())->cancel();
    ASSERT_TRUE(waitUntil([&] { return picker->screenInFront() == picker; }));
    EXPECT_TRUE(waitForAssets(c.assetsAfterOk));
    host.reset();
  }
}

TEST_F(MediaPickerTest, APhotoOpensFullSizeAndUprightInThePhotoEditor) {
  // Stored 160 x 80 and turned right by its EXIF orientation.
  testing_support::writePicture(folders.pictures + "/turned.jpg", LibraryFolders::day(9), Qt::magenta, QSize(160, 80),
                                std::nullopt, 6);
  PhotoLibrary::shared().reload();
  show();
  ASSERT_TRUE(waitForAssets(5));
  picker->selectItem(0);
  EXPECT_EQ(ProgressHUD::hudsForWindow(picker->view()).size(), 1);
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1; }));
  auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currentImage().size(), QSizeF(80, 160));
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
}

// A click that reaches the grid after a refresh has fetched the library again, but before the
// grid shows the new fetch, is not taken for the asset that now has the clicked row: a new photo
// would open in place of the one the user saw there.
TEST_F(MediaPickerTest, AClickBeforeTheGridShowsARefreshOpensNothingUnseen) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  const Asset shown = assetgrid::assetForRow(picker->fetchResult, 0);
  testing_support::writePicture(folders.pictures + "/new.jpg", LibraryFolders::day(9), Qt::magenta, QSize(90, 60));
  // A refresh's scan and fetch, before its reload of the grid.
  PhotoLibrary::shared().reload();
  picker->fetchAll();
  ASSERT_EQ(picker->fetchResult.count(), 5);
  ASSERT_EQ(cell(0)->tempAsset, shown) << "the grid has not caught up yet";
  picker->selectItem(0);
  EXPECT_TRUE(ProgressHUD::hudsForWindow(picker->view()).isEmpty());
  picker->reloadAssets();
  ASSERT_TRUE(waitForAssets(5));
  platform::dispatch::drainMainQueue(100);
  EXPECT_EQ(pushed(), 0);

  // Once it shows the new photo there, a click opens it.
  picker->selectItem(0);
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1; }));
  auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currentImage().size(), QSizeF(90, 60));
}

// A refresh scans the library off the main thread: while its scan cannot run, the window goes on
// and the grid shows what it showed; then the grid shows the new photo. Refreshes asked for
// before the scan starts share it.
TEST_F(MediaPickerTest, ARefreshScansTheLibraryWithoutStoppingTheWindow) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  testing_support::writePicture(folders.pictures + "/new.jpg", LibraryFolders::day(9), Qt::magenta, QSize(90, 60));
  const int scans = PhotoLibrary::shared().scanCount();
  // Nothing is painted while the shared pool is held: Qt paints large areas on that pool too, and
  // a thumbnail or the guide label's fade arriving meanwhile would wait for it for ever.
  host->setUpdatesEnabled(false);
  {
    testing_support::HeldSharedPool held;
    picker->refresh();
    picker->refreshControlAction();
    EXPECT_EQ(PhotoLibrary::shared().scanCount(), scans) << "the refresh returned before its scan";
    EXPECT_TRUE(picker->isRefreshing());
    platform::dispatch::drainMainQueue(50);
    EXPECT_EQ(picker->fetchResult.count(), 4);
    EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 4);
  }
  host->setUpdatesEnabled(true);
  ASSERT_TRUE(waitForAssets(5));
  EXPECT_TRUE(waitUntil([&] { return !picker->isRefreshing(); }));
  EXPECT_EQ(PhotoLibrary::shared().scanCount(), scans + 1) << "one scan for both";
  EXPECT_TRUE(near(centreColour(cell(0)), Qt::magenta));
}

// The grid catches up with a new fetch a moment after it. Scrolled down among many photos, a
// change to a kind with fewer assets scrolls to the top at once: the cells made there for rows
// the new fetch does not have show nothing until the grid catches up, and nothing breaks.
TEST_F(MediaPickerTest, ScrolledDownAChangeToAKindWithFewerAssetsShowsItWhole) {
  for (int i = 0; i < 60; ++i) {
    testing_support::writePicture(folders.pictures + QStringLiteral("/many/%1.jpg").arg(i), LibraryFolders::day(10 + i),
                                  Qt::gray, QSize(16, 16));
  }
  PhotoLibrary::shared().reload();
  show();
  ASSERT_TRUE(waitForAssets(64));
  CollectionView *grid = picker->assetCollectionView;
  grid->setContentOffset(grid->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  ASSERT_EQ(cell(0), nullptr) << "the top row is out of sight";
  picker->mediaSourceControl()->setSelectedSegmentIndex(int(Picker::MediaSourceType::livePhoto));
  Q_EMIT picker->mediaSourceControl()->valueChanged();
  ASSERT_TRUE(waitForAssets(1));
  EXPECT_FALSE(cell(0)->livePhotoLabel->isHidden());
  EXPECT_TRUE(near(centreColour(cell(0)), Qt::yellow));
}

TEST_F(MediaPickerTest, EachVideoSelectionReplacesTheTemporaryMovie) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  chooseKind(Picker::MediaSourceType::video, 2);
  // The two movies differ, so the second selection shows in the file.
  for (int row : {0, 1}) {
    const QString source = assetgrid::assetForRow(picker->fetchResult, row).path();
    picker->selectItem(row);
    ASSERT_TRUE(waitUntil([&] { return pushed() == 1; }));
    auto *editor = dynamic_cast<StandInVideoEditor *>(navigation->topViewController());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->movie.toLocalFile(), tempMov());
    EXPECT_EQ(contents(tempMov()), contents(source));
    EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
    navigation->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return pushed() == 0; }));
  }
}

// A movie of the library that is cut short opens no editor: the user is told why, and its copy
// "temp.mov" goes at once instead of taking the movie's room on the disk until the next launch.
TEST_F(MediaPickerTest, ADamagedLibraryMovieOpensNothingSaysWhyAndLeavesNoTemporaryMovie) {
  const QByteArray whole = contents(folders.videos + "/first.mov");
  ASSERT_FALSE(whole.isEmpty());
  const QString cut = testing_support::writeFile(folders.videos + "/cut.mov", whole.left(whole.size() / 8));
  testing_support::setModified(cut, LibraryFolders::day(9));
  platform::photos::PhotoLibrary::shared().reload();
  show();
  ASSERT_TRUE(waitForAssets(4));
  chooseKind(Picker::MediaSourceType::video, 3);
  ASSERT_EQ(assetgrid::assetForRow(picker->fetchResult, 0).path(), cut) << "the newest movie comes first";
  picker->selectItem(0);
  AlertController *alert = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<AlertController *>(picker->screenInFront())) != nullptr; }, 30000));
  EXPECT_EQ(alert->message(), "The movie cannot be opened: the file is damaged or is not a movie.");
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
  EXPECT_EQ(pushed(), 0);
  EXPECT_FALSE(QFileInfo::exists(tempMov()));
  EXPECT_TRUE(QFileInfo::exists(cut)) << "the user's own file stays";
}

TEST_F(MediaPickerTest, ALivePhotoOpensItsPairedMovieAndAVanishedOneOpensNothing) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  chooseKind(Picker::MediaSourceType::livePhoto, 1);
  picker->selectItem(0);
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1; }));
  EXPECT_EQ(contents(tempMov()), contents(folders.pictures + "/Phone/IMG_0042.MOV"));
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
  navigation->popViewController(false);
  ASSERT_TRUE(waitUntil([&] { return pushed() == 0; }));

  // The movie has gone since the scan: the cloud alert, no editor, the HUD hidden.
  ASSERT_TRUE(QFile::remove(folders.pictures + "/Phone/IMG_0042.MOV"));
  picker->selectItem(0);
  ASSERT_TRUE(waitUntil([&] { return presented<AlertController>() != nullptr; }));
  EXPECT_EQ(presented<AlertController>()->message(), "Live photo is in the cloud. You must download it to your device");
  EXPECT_EQ(pushed(), 0);
  EXPECT_TRUE(ProgressHUD::hudsForWindow(picker->view()).isEmpty());
}

TEST_F(MediaPickerTest, PreviewsPlayAMovieOrALivePhotoWithoutOpeningAnEditor) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  chooseKind(Picker::MediaSourceType::video, 2);
  cell(0)->playButton->click();
  ASSERT_TRUE(waitUntil([&] { return presented<MoviePlayerViewController>() != nullptr; }));
  auto *player = presented<MoviePlayerViewController>();
  ASSERT_TRUE(waitUntil([&] { return player->player()->rate() > 0; }));
  EXPECT_EQ(pushed(), 0);
  player->doneButton()->click();
  ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));

  chooseKind(Picker::MediaSourceType::livePhoto, 1);
  cell(0)->playButton->click();
  ASSERT_TRUE(waitUntil([&] { return presented<LivePhotoViewController>() != nullptr; }));
  auto *viewer = presented<LivePhotoViewController>();
  EXPECT_EQ(viewer->modalPresentationStyle(), ModalPresentationStyle::FormSheet);
  auto *internal = qobject_cast<LivePhotoViewControllerInternal *>(viewer->topViewController());
  ASSERT_NE(internal, nullptr);
  ASSERT_TRUE(internal->livePhoto.has_value());
  EXPECT_TRUE(internal->livePhoto->pairedVideoPath.endsWith("IMG_0042.MOV"));
  // The motion plays once by itself, then the picture shows again.
  ASSERT_TRUE(waitUntil([&] { return internal->livePhotoView && internal->livePhotoView->completedPlaybacks() == 1; }, 30000));
  EXPECT_FALSE(internal->livePhotoView->isPlaying());
  internal->done();
  ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
  EXPECT_EQ(pushed(), 0);
}

// A double click on a play button asks twice; the one preview shows, and no second player is
// made behind it to stay alive with the picker.
TEST_F(MediaPickerTest, ADoubleClickOnAPlayButtonMakesOnePreview) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  // Double-clicks the play button of the newest asset of a kind; gives how many previews exist
  // once both answers are in.
  const auto doubleClick = [&](Picker::MediaSourceType kind, int count, auto *previewType) {
    using Preview = std::remove_pointer_t<decltype(previewType)>;
    chooseKind(kind, count);
    cell(0)->playButton->click();
    cell(0)->playButton->click();
    EXPECT_TRUE(waitUntil([&] { return presented<Preview>() != nullptr; }));
    EXPECT_TRUE(waitUntil([] { return ImageManager::defaultManager().pendingRequestCount() == 0; }));
    platform::dispatch::drainMainQueue(200);
    const qsizetype previews = navigation->findChildren<Preview *>().size();
    navigation->dismiss(false);
    return previews;
  };
  EXPECT_EQ(doubleClick(Picker::MediaSourceType::video, 2, static_cast<MoviePlayerViewController *>(nullptr)), 1);
  EXPECT_EQ(doubleClick(Picker::MediaSourceType::livePhoto, 1, static_cast<LivePhotoViewController *>(nullptr)), 1);
}

TEST_F(MediaPickerTest, TheGuideLabelHidesWhenClicked) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  ASSERT_TRUE(picker->macOSGuideLabel);
  EXPECT_EQ(picker->macOSGuideLabel->text(), "You can also drag & drop files below.");
  EXPECT_GT(alpha(picker->macOSGuideLabel), 0.5);
  QTest::mouseClick(picker->macOSGuideLabel, Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(waitUntil([&] { return alpha(picker->macOSGuideLabel) == 0; }));
  EXPECT_TRUE(picker->macOSGuideLabel->parent() != nullptr) << "it stays, invisible";
}

}  // namespace
