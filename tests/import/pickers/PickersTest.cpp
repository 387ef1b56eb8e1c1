/*
 * Tests of the photo, video and combined import pickers, driven through the same calls a user's
 * taps, drops and file choices reach. Each test writes a small picture and movie library with
 * LibraryFolders, then present() shows a picker in its own navigation controller over a plain root
 * screen and waits until it has appeared. From there a test waits for the grid to fill and selects
 * an item, drops files, answers the file chooser or picks an album. It then checks what was handed
 * on, which copies stay in the temporary folder, and which HUDs and "Oops!" alerts appear. Three
 * template fixtures hold the shared pool to fix the order of album choice, refresh and access
 * answer, and repeat that check for each picker type.
 */
#include "import/ImportPhotoAndVideoViewController.h"
#include "import/ImportPhotoViewController.h"
#include "import/ImportVideoViewController.h"
#include "platform/photos/support/LibraryFolders.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/support/WindowHostTest.h"
#include "shell/DataManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace platform::ui;
using testing_support::LibraryFolders;
using testing_support::waitUntil;

namespace {

// Delivers pending deleteLater events, so dismissed pickers and their controllers are destroyed
// before the next step or before TearDown decides whether it still owns the root.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A library of three pictures (days 1, 3, 5), a movie (day 2), a long movie (day 4) and a live
// photo (a picture and a movie of the same name, day 6).
struct SampleLibrary : LibraryFolders {
  // install() comes after every file is written, so the installed library holds them all. Newest
  // first, the photo picker shows four items: IMG_0042.JPG (day 6), c.jpg (5), b.jpg (3), a.jpg
  // (1). The video picker shows two movies, other.mov (4) before clip.mp4 (2), plus one live photo
  // made of IMG_0042.JPG and IMG_0042.MOV.
  SampleLibrary() {
    testing_support::writePicture(QDir(pictures).filePath("a.jpg"), day(1), Qt::red);
    testing_support::writePicture(QDir(pictures).filePath("b.jpg"), day(3), Qt::green);
    testing_support::writePicture(QDir(pictures).filePath("Trip/c.jpg"), day(5), Qt::blue, QSize(80, 40));
    movie = testing_support::writeMovie(QDir(videos).filePath("clip.mp4"), day(2));
    testing_support::writeMovie(QDir(videos).filePath("Later/other.mov"), day(4));
    livePicture = testing_support::writePicture(QDir(pictures).filePath("IMG_0042.JPG"), day(6), Qt::yellow);
    testing_support::writeMovie(QDir(pictures).filePath("IMG_0042.MOV"), day(6));
    install();
  }
  // Path of clip.mp4, kept so tests can remove it, cut it short or compare a copy's size with it.
  QString movie;
  // Path of the live photo's still, which the crop test opens directly without going through the
  // grid.
  QString livePicture;
};

// A window whose root is a plain screen that presents a picker in a navigation controller of its
// own, as the main menu does.
class PickerTest : public testing_support::WindowHostTest {
 protected:
  // The root is made here but shown only by present(), so a test that never presents leaves it
  // without a parent.
  void SetUp() override {
    WindowHostTest::SetUp();
    root = new ViewController;
  }
  // Deferred deletes run first, so objects already queued for deletion are gone before the parent
  // check below.
  void TearDown() override {
    runDeferredDeletes();
    // A root never shown belongs to no window: the test owns it.
    if (root && !root->parent()) delete root;
    // Cleared so no later step can reach a deleted root.
    root = nullptr;
    // The base teardown runs before the temporary files are removed, so the window and everything
    // it shows are gone first.
    WindowHostTest::TearDown();
    // Each test starts with an empty temporary folder, as the program does: a copy handed on
    // keeps its file's name only while no earlier copy has it.
    DataManager::removeTemporaryFiles();
  }
  // Shows the picker full screen in a window of the given size; its view is then the window
  // minus the navigation bar.
  void present(ViewController *picker, QSize viewSize = QSize(800, 556)) {
    // The window is taller than the wanted view by the navigation bar. With the default 800 by
    // 556, the window becomes 800 by 556 plus NavigationBar::kHeight.
    host->resize(viewSize + QSize(0, int(NavigationBar::kHeight)));
    showRoot(root);
    auto *nav = new NavigationController(picker);
    root->present(nav, false);
    // Waiting for Appeared means the presentation has finished, so tests can read the picker's
    // controllers and grid.
    ASSERT_TRUE(waitUntil([&] { return picker->appearanceState() == AppearanceState::Appeared; }));
    // Lays out the view at once so the grid has its final width before item sizes or columns are
    // read.
    picker->view()->layoutIfNeeded();
  }
  // Waits for the grid to be filled with n items (the reload runs 0.01 s after the fetch).
  static bool waitForItems(CollectionView *grid, int n) {
    // For n above zero, visible cells are also required, so the grid has placed cells and not just
    // updated its count. With n equal to zero no cell can ever appear, so the count alone decides.
    return waitUntil([&] { return grid->numberOfItems() == n && (n == 0 || !grid->visibleCells().isEmpty()); });
  }
  // Counts the items whose top matches the first item's, which is the number of columns in use.
  // The grid needs at least one item, because item zero is read without a check.
  static int columnsOf(CollectionView *grid) {
    const double top = grid->rectForItem({0, 0}).top();
    int n = 0;
    while (n < grid->numberOfItems() && std::abs(grid->rectForItem({0, n}).top() - top) < 1e-6) ++n;
    return n;
  }

  // The row of the album with that title in the album list, or -1.
  static int albumRow(const QString &title) {
    // Takes the first album whose localized title matches. Tests then assert the row is above 0
    // before using it.
    const QList<platform::photos::AssetCollection> albums = platform::photos::PhotoLibrary::shared().albums();
    for (int i = 0; i < albums.size(); ++i)
      if (albums[i].localizedTitle == title) return i;
    return -1;
  }
  // QList::value returns a default AssetCollection for a row out of range, instead of reading past
  // the list.
  static platform::photos::AssetCollection albumAt(int row) { return platform::photos::PhotoLibrary::shared().albums().value(row); }
  // The crop editor the screen presents, once it is there (waiting up to waitMs for it).
  static KZCropViewController *presentedCropEditor(ViewController *screen, int waitMs = 30000) {
    // The result of waitUntil is ignored. A timeout leaves crop null, or returns an editor that
    // has not finished appearing, and callers assert on it. A short waitMs, such as 500, lets a
    // test check that no editor comes.
    KZCropViewController *crop = nullptr;
    waitUntil([&] {
      auto *nav = qobject_cast<NavigationController *>(screen->presentedViewController());
      crop = nav ? qobject_cast<KZCropViewController *>(nav->topViewController()) : nullptr;
      return crop && crop->appearanceState() == AppearanceState::Appeared;
    }, waitMs);
    return crop;
  }

  // Created fresh in every SetUp. TearDown deletes it only while no window has taken it as a
  // child.
  ViewController *root = nullptr;
};

// One row of the column table: the view size, the expected column count and the expected side of
// each square cell.
struct ColumnCase {
  QSize viewSize;
  int columns;
  double side;
};

// Uses PickerTest's window and helpers, with one ColumnCase per instantiation.
class PickerColumns : public PickerTest, public testing::WithParamInterface<ColumnCase> {};

TEST_P(PickerColumns, PhotoAndVideoPickersShareTheColumnRule) {
  // Six pictures are enough to fill a row even at five columns, so the placed items show the
  // column count.
  LibraryFolders empty;
  // Enough items to fill a row, so the placed items show the columns.
  for (int i = 0; i < 6; ++i) testing_support::writePicture(QDir(empty.pictures).filePath(QString("p%1.jpg").arg(i)), LibraryFolders::day(i));
  empty.install();
  const ColumnCase c = GetParam();
  for (bool video : {false, true}) {
    SCOPED_TRACE(video ? "video picker" : "photo picker");
    // Both pickers run in one test against the same case, so both must follow the same rule.
    ViewController *picker = video ? static_cast<ViewController *>(new ImportVideoViewController)
                                   : new ImportPhotoViewController;
    present(picker, c.viewSize);
    // Confirms present() sized the window so the view gets exactly the case's size, before any
    // item sizes depending on it are compared.
    ASSERT_EQ(picker->view()->size(), c.viewSize);
    CollectionView *grid = video ? static_cast<ImportVideoViewController *>(picker)->assetCollectionView.data()
                                 : static_cast<ImportPhotoViewController *>(picker)->assetCollectionView.data();
    ASSERT_TRUE(grid);
    if (video) {
      auto *screen = static_cast<ImportVideoViewController *>(picker);
      screen->changeMediaSourceType(1);  // live photos: none here, the layout still follows the view
      screen->changeMediaSourceType(0);
      // The video branch does not wait for items. It checks only the column count and the cell
      // size, which follow from the view width.
      EXPECT_EQ(screen->CELL_COLUMN_COUNT(), c.columns);
    } else {
      auto *screen = static_cast<ImportPhotoViewController *>(picker);
      ASSERT_TRUE(waitForItems(grid, 6));
      EXPECT_EQ(screen->CELL_COLUMN_COUNT(), c.columns);
      // When there are fewer items than columns, only the six items can show, so the placed row
      // holds min(6, columns).
      EXPECT_EQ(columnsOf(grid), std::min(6, c.columns));
    }
    // Width and height are both compared with the same side, so each cell is square.
    EXPECT_NEAR(grid->itemSize().width(), c.side, 1e-9);
    EXPECT_NEAR(grid->itemSize().height(), c.side, 1e-9);
    // Dismissed and deleted before the other picker is presented on the same root.
    root->dismiss(false);
    runDeferredDeletes();
  }
}

// In each case the side is the view width, less the gaps, divided by the columns. The amount
// subtracted is 2 per gap between columns: 4 for three columns, 8 for five. For example, (1000 -
// 8) / 5 = 198.4. The square case expects three columns, like the tall one.
INSTANTIATE_TEST_SUITE_P(Pickers, PickerColumns,
                         testing::Values(ColumnCase{QSize(600, 1000), 3, (600 - 4) / 3.0},
                                         ColumnCase{QSize(1000, 600), 5, (1000 - 8) / 5.0},
                                         ColumnCase{QSize(700, 700), 3, (700 - 4) / 3.0}));

TEST_F(PickerTest, ResizingInSmallStepsKeepsTheColumnsFitting) {
  LibraryFolders many;
  // Forty pictures are more than fit on screen, so the grid scrolls and may show a scroll bar.
  for (int i = 0; i < 40; ++i) testing_support::writePicture(QDir(many.pictures).filePath(QString("p%1.jpg").arg(i)), LibraryFolders::day(i));
  many.install();
  auto *picker = new ImportPhotoViewController;
  present(picker, QSize(1000, 600));
  auto *grid = picker->assetCollectionView.data();
  ASSERT_TRUE(waitForItems(grid, 40));
  // Goes from 1000 down to 560 in steps of 20, at a fixed view height of 600. The column count is
  // expected to switch only between 620 (5 columns) and 600 (3 columns).
  for (int w = 1000; w >= 560; w -= 20) {
    host->resize(w, 600 + int(NavigationBar::kHeight));
    picker->view()->layoutIfNeeded();
    const int n = picker->CELL_COLUMN_COUNT();
    EXPECT_EQ(n, w > 600 ? 5 : 3) << w;
    // Every column fits beside the scroll bar, if there is one.
    EXPECT_EQ(columnsOf(grid), n) << w;
    // The last column's right edge must stay within the viewport width, so a scroll bar never
    // covers a column.
    EXPECT_LE(grid->rectForItem({0, n - 1}).right(), grid->viewport()->width() + 1e-6) << w;
  }
}

TEST_F(PickerTest, PhotoPickerShowsImagesNewestFirstWithTheirThumbnails) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  present(picker);
  EXPECT_EQ(picker->navigationItem()->title(), "Select Photo");
  auto *grid = picker->assetCollectionView.data();
  // Only pictures count. The live photo's movie and the two movies in the videos folder are left
  // out, leaving four.
  ASSERT_TRUE(waitForItems(grid, 4)) << "three pictures and the live photo, no movie";
  // Newest first: the day 6 live photo leads and the day 1 a.jpg is last.
  EXPECT_EQ(QFileInfo(picker->assetAtRow(0).path()).fileName(), "IMG_0042.JPG");
  EXPECT_EQ(QFileInfo(picker->assetAtRow(3).path()).fileName(), "a.jpg");
  // Row 1 is c.jpg (day 5). Its thumbnail is loaded after the cell is made, hence the wait that
  // follows.
  auto *cell = static_cast<ImportPhotoViewController::PhotoCell *>(grid->cellForItem({0, 1}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(QFileInfo(cell->tempAsset.path()).fileName(), "c.jpg");
  ASSERT_TRUE(waitUntil([&] { return !cell->imageView->image().isNull(); }))
      << "cells made just after the reload get their thumbnail";
}

TEST_F(PickerTest, PhotoPickerCropsTheChosenImageAndHandsItOnAfterTheCropEditorIsGone) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  int calls = 0;
  QSize delivered;
  bool cropGoneAtDelivery = false;
  // Records how many times the result is delivered, its size, and whether the crop editor was
  // already dismissed at that moment.
  picker->onComplete = [&](const platform::Image &image) {
    ++calls;
    delivered = image.pixels().size();
    cropGoneAtDelivery = picker->presentedViewController() == nullptr;
  };
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 4));
  // Row 1 is c.jpg, whose 80 by 40 size sets it apart from the default-sized pictures.
  picker->selectItem(1);  // c.jpg, 80 x 40
  KZCropViewController *crop = presentedCropEditor(picker);
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->image().pixels().size(), QSize(80, 40));
  EXPECT_FALSE(crop->showCircle());
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); })) << "the HUD goes";
  crop->doneButtonTapped();
  ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
  // Waits a moment after the first delivery so that a second, late one would still be counted.
  QTest::qWait(100);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(cropGoneAtDelivery);
  EXPECT_EQ(delivered, QSize(80, 40));
  EXPECT_EQ(root->presentedViewController(), picker->navigationController()) << "the picker never closes itself";
}

TEST_F(PickerTest, CancellingTheCropReturnsToTheGridWithNoResult) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  int calls = 0;
  picker->onComplete = [&](const platform::Image &) { ++calls; };
  present(picker);
  // Opens the crop editor directly with a picture read from disk, without going through the grid.
  picker->presentCropEditor(platform::Image::fromFile(library.livePicture));
  auto *nav = qobject_cast<NavigationController *>(picker->presentedViewController());
  ASSERT_TRUE(nav);
  auto *crop = qobject_cast<KZCropViewController *>(nav->topViewController());
  ASSERT_TRUE(waitUntil([&] { return crop->appearanceState() == AppearanceState::Appeared; }));
  crop->cancelButtonTapped();
  ASSERT_TRUE(waitUntil([&] { return picker->presentedViewController() == nullptr; }));
  QTest::qWait(100);
  EXPECT_EQ(calls, 0);
  // After the cancel, the picker is back on screen with no result delivered.
  EXPECT_EQ(picker->appearanceState(), AppearanceState::Appeared);
}

TEST_F(PickerTest, PhotoPickerIgnoresAnUnreadableChoiceAndAVanishedPhoto) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 4));
  // A photo whose file went away after the scan: the HUD goes and nothing opens.
  QFile::remove(QDir(library.pictures).filePath("b.jpg"));
  picker->selectItem(2);
  QTest::qWait(150);
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
  EXPECT_EQ(picker->presentedViewController(), nullptr);
  // A dropped file that is no picture, with a picture's name.
  const QString fake = testing_support::writeFile(QDir(library.root.path()).filePath("fake.jpg"), "not a picture");
  // performDrop returns true when the drop starts. The wait that follows covers the copy and the
  // reading of it.
  ASSERT_TRUE(picker->dropTarget()->performDrop({QUrl::fromLocalFile(fake)}));
  EXPECT_TRUE(waitUntil([&] { return !picker->dropTarget()->isDropRunning(); }));
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); })) << "the drop ends";
  EXPECT_EQ(picker->presentedViewController(), nullptr);
}

TEST_F(PickerTest, AlbumChoiceNarrowsTheGridUntilTheRefreshButton) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 4));
  // "Trip" is the folder that holds only c.jpg, so choosing it narrows the grid to one item.
  const int trip = albumRow("Trip");
  ASSERT_GT(trip, 0);
  picker->albumDidSelect(nullptr, trip, albumAt(trip));
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 1);
  EXPECT_EQ(picker->selectedAlbumIndex, trip);
  // The refresh shows the whole library again, while the album chooser's marked row stays on the
  // album.
  picker->refresh();
  EXPECT_TRUE(waitForItems(picker->assetCollectionView, 4));
  EXPECT_EQ(picker->selectedAlbumIndex, trip) << "the chooser still marks the album chosen last";
}

TEST_F(PickerTest, VideoPickerShowsVideosOrLivePhotosWithTheirOverlays) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  present(picker);
  EXPECT_EQ(picker->navigationItem()->title(), "Select Video");
  auto *grid = picker->assetCollectionView.data();
  // The two movies: clip.mp4 and other.mov. The live photo's movie is left out in video mode.
  ASSERT_TRUE(waitForItems(grid, 2));
  for (int row = 0; row < 2; ++row) {
    auto *cell = static_cast<ImportVideoViewController::PhotoCell *>(grid->cellForItem({0, row}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->sourceType(), ImportVideoViewController::MediaSourceType::video);
    EXPECT_DOUBLE_EQ(alpha(cell->durationLabel), 1);
    EXPECT_DOUBLE_EQ(alpha(cell->livePhotoLabel), 0);
    EXPECT_DOUBLE_EQ(alpha(cell->playButton), 1);
    // The sample movies last half a second, which the label shows as "00:00".
    EXPECT_EQ(cell->durationLabel->text(), "00:00") << "a half-second movie";
  }
  EXPECT_EQ(QFileInfo(picker->assetAtRow(0).path()).fileName(), "other.mov") << "newest first";

  picker->mediaSourceControl()->setSelectedSegmentIndex(1);
  // After the index is set, the signal is emitted by hand, so the picker runs its change of source
  // as it would for a tap.
  Q_EMIT picker->mediaSourceControl()->valueChanged();
  ASSERT_TRUE(waitForItems(grid, 1));
  auto *live = static_cast<ImportVideoViewController::PhotoCell *>(grid->cellForItem({0, 0}));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->sourceType(), ImportVideoViewController::MediaSourceType::livePhoto);
  EXPECT_DOUBLE_EQ(alpha(live->durationLabel), 0);
  EXPECT_DOUBLE_EQ(alpha(live->livePhotoLabel), 1);
  EXPECT_EQ(live->livePhotoLabel->text(), "Live");
  EXPECT_DOUBLE_EQ(alpha(live->playButton), 1);
}

TEST_F(PickerTest, ChoosingAVideoWritesTempMovAndHandsItOnOnce) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  QList<QUrl> handed;
  picker->onVideoSelect = [&](const QUrl &url) { handed << url; };
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 2));
  // Every choice from the library is written to this one name in the temporary folder.
  const QString temp = QDir(platform::temporaryDirectory()).filePath("temp.mov");
  // Row 1 is clip.mp4. Row 0 is other.mov, which is newer.
  picker->selectItem(1);  // clip.mp4
  ASSERT_TRUE(waitUntil([&] { return !handed.isEmpty(); }, 30000));
  EXPECT_EQ(handed[0], QUrl::fromLocalFile(temp));
  EXPECT_EQ(QFileInfo(temp).size(), QFileInfo(library.movie).size());
  EXPECT_TRUE(QFileInfo::exists(library.movie)) << "the user's movie stays";
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));

  // The next choice, a live photo's movie, replaces temp.mov.
  picker->changeMediaSourceType(1);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 1));
  picker->selectItem(0);
  // The live photo's movie is written to the same temp.mov, which the size check below confirms.
  ASSERT_TRUE(waitUntil([&] { return handed.size() == 2; }, 30000));
  EXPECT_EQ(handed[1], QUrl::fromLocalFile(temp));
  // Waits so that a late second hand-on for the same choice would show in the count.
  QTest::qWait(200);
  EXPECT_EQ(handed.size(), 2) << "one hand-on per choice";
  EXPECT_EQ(QFileInfo(temp).size(), QFileInfo(QDir(library.pictures).filePath("IMG_0042.MOV")).size());
}

TEST_F(PickerTest, AVanishedMovieHandsNothingOnAndHidesTheHud) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  int calls = 0;
  picker->onVideoSelect = [&](const QUrl &) { ++calls; };
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 2));
  // The file is removed after the grid has listed it, so the copy has nothing to read.
  QFile::remove(library.movie);
  picker->selectItem(1);
  QTest::qWait(100);
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }, 30000));
  QTest::qWait(100);
  EXPECT_EQ(calls, 0);
}

TEST_F(PickerTest, DroppedMoviesHandOnTheFirstCopyOnceAndLeaveTheOriginals) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  QList<QUrl> handed;
  picker->onVideoSelect = [&](const QUrl &url) { handed << url; };
  present(picker);
  const QString other = QDir(library.videos).filePath("Later/other.mov");
  const QString text = testing_support::writeFile(QDir(library.root.path()).filePath("notes.txt"), "hello");
  import_picker::FileDropTarget *drop = picker->dropTarget();
  // canHandle turns down a drag that holds no movie, and any URL that is not a local file.
  EXPECT_FALSE(drop->canHandle({QUrl::fromLocalFile(text)})) << "no movie in the drag";
  EXPECT_FALSE(drop->canHandle({QUrl("https://example.org/movie.mp4")})) << "only local files";
  // A drop of two movies with a text file between them. Only the movies are counted and copied, as
  // dropCount and dropList show.
  ASSERT_TRUE(drop->performDrop({QUrl::fromLocalFile(library.movie), QUrl::fromLocalFile(text), QUrl::fromLocalFile(other)}));
  EXPECT_FALSE(drop->performDrop({QUrl::fromLocalFile(library.movie)})) << "a second drop while one runs is refused";
  ASSERT_TRUE(waitUntil([&] { return !drop->isDropRunning(); }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !handed.isEmpty(); }));
  QTest::qWait(100);
  ASSERT_EQ(handed.size(), 1);
  // Two movies were dropped, and both are counted and copied, yet only the first copy in dropList
  // is handed on.
  EXPECT_EQ(drop->dropCount(), 2);
  EXPECT_EQ(drop->dropList().size(), 2);
  EXPECT_EQ(handed[0], drop->dropList().first());
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(handed[0].toLocalFile())) << "the tool gets a copy";
  EXPECT_TRUE(QFileInfo::exists(library.movie));
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
}

TEST_F(PickerTest, AMovieFromFilesIsHandedOnAsACopy) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  QList<QUrl> handed;
  picker->onVideoSelect = [&](const QUrl &url) { handed << url; };
  present(picker);
  picker->loadFromFiles();
  // loadFromFiles presents a document picker limited to movies, allowing one file at a time.
  auto *files = qobject_cast<DocumentPickerViewController *>(picker->presentedViewController());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->contentTypes(), QStringList{"public.movie"});
  EXPECT_FALSE(files->allowsMultipleSelection());
  // The file has an unusual extension; the picker does not look at it.
  const QString odd = QDir(library.root.path()).filePath("holiday.video");
  ASSERT_TRUE(QFile::copy(library.movie, odd));
  // Calls the delegate method directly with the chosen file, as the document picker would.
  static_cast<DocumentPickerDelegate *>(picker)->documentPickerDidPickDocuments(files, {QUrl::fromLocalFile(odd)});
  ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }));
  EXPECT_EQ(QFileInfo(handed[0].toLocalFile()).fileName(), "holiday.video");
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(handed[0].toLocalFile()));
  EXPECT_TRUE(QFileInfo::exists(odd));
  // An empty choice hands nothing on.
  static_cast<DocumentPickerDelegate *>(picker)->documentPickerDidPickDocuments(files, {});
  EXPECT_EQ(handed.size(), 1) << "no file, no hand-on";
}

// A movie the video tool could not play, whichever way it comes (the library, the file chooser, a
// drop), is not handed on, and a copy made for it goes again.
TEST_F(PickerTest, AMovieThatCannotBePlayedIsNotHandedOn) {
  SampleLibrary library;
  QFile source(library.movie);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray whole = source.readAll();
  // An eighth of clip.mp4, dated day 7 so that the rescanned library holds three movies.
  const QString cut = testing_support::writeFile(QDir(library.videos).filePath("cut.mp4"), whole.left(whole.size() / 8));
  testing_support::setModified(cut, LibraryFolders::day(7));
  // Text with a movie's extension, and a picture with a movie's extension, for the file chooser
  // cases below.
  const QString text = testing_support::writeFile(QDir(library.root.path()).filePath("notes.mov"), "not a movie");
  const QString still = testing_support::writePicture(QDir(library.root.path()).filePath("still.mp4"), LibraryFolders::day(1));
  // The library is reloaded after the new files are written, so the picker presented next lists
  // the cut movie too.
  platform::photos::PhotoLibrary::shared().reload();

  auto *picker = new ImportVideoViewController;
  QList<QUrl> handed;
  picker->onVideoSelect = [&](const QUrl &url) { handed << url; };
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 3));
  // Lists the files left in the temporary folder. Each refusal is checked against it so that no
  // copy remains.
  const auto copies = [] { return QDir(platform::temporaryDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot); };
  // Each refusal is told in an "Oops!" alert that says why; OK puts it away.
  const auto toldWhy = [&](const QString &reason) {
    AlertController *alert = nullptr;
    if (!waitUntil([&] { return (alert = qobject_cast<AlertController *>(picker->screenInFront())) != nullptr; })) {
      ADD_FAILURE() << "no alert";
      return;
    }
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), QStringLiteral("The movie cannot be opened: %1.").arg(reason));
    alert->choose(0);
    // The alert is gone once the picker itself is again the screen in front.
    EXPECT_TRUE(waitUntil([&] { return picker->screenInFront() == picker; }));
  };
  const QString damaged = QStringLiteral("the file is damaged or is not a movie");

  // The movie of the library that is cut short.
  int row = -1;
  // Finds the cut movie's row by path instead of assuming its position in the grid.
  for (int i = 0; i < 3; ++i)
    if (picker->assetAtRow(i).path() == cut) row = i;
  ASSERT_GE(row, 0);
  picker->selectItem(row);
  ASSERT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }, 30000));
  QTest::qWait(100);
  EXPECT_TRUE(handed.isEmpty()) << "a cut movie from the library";
  toldWhy(damaged);
  // A choice from the library is written to temp.mov, so that is the name that must be gone.
  EXPECT_FALSE(copies().contains("temp.mov")) << "the copy of a movie not handed on goes at once";

  auto *chooser = static_cast<DocumentPickerDelegate *>(picker);
  // Each file chosen is paired with the reason its alert must give. The picture named still.mp4
  // gets its own reason.
  const std::pair<QString, QString> chosen[] = {{cut, damaged}, {text, damaged}, {still, "the file is a still picture"}};
  for (const auto &[file, reason] : chosen) {
    chooser->documentPickerDidPickDocuments(nullptr, {QUrl::fromLocalFile(file)});
    // The copy is made under a HUD; the decision follows on the main thread.
    ASSERT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }, 30000));
    // Runs the main thread's queue for a while, so the decision queued after the copy has been
    // made.
    platform::dispatch::drainMainQueue(100);
    EXPECT_TRUE(handed.isEmpty()) << "chosen: " << file.toStdString();
    EXPECT_FALSE(copies().contains(QFileInfo(file).fileName())) << "no copy left of " << file.toStdString();
    toldWhy(reason);
  }

  import_picker::FileDropTarget *drop = picker->dropTarget();
  // The same cut movie, now dropped. A copy made for the drop must not remain either.
  ASSERT_TRUE(drop->performDrop(QList<QUrl>{QUrl::fromLocalFile(cut)}));
  ASSERT_TRUE(waitUntil([&] { return !drop->isDropRunning(); }, 30000));
  QTest::qWait(100);
  EXPECT_TRUE(handed.isEmpty()) << "a dropped cut movie";
  EXPECT_FALSE(copies().contains("cut.mp4"));
  toldWhy(damaged);

  // A good movie still goes through.
  chooser->documentPickerDidPickDocuments(nullptr, {QUrl::fromLocalFile(library.movie)});
  ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }));
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(handed[0].toLocalFile()));
}

TEST_F(PickerTest, DroppingTwoImagesOpensTheCropEditorOnceWithACopy) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  present(picker);
  const QString a = QDir(library.pictures).filePath("a.jpg");
  const QString c = QDir(library.pictures).filePath("Trip/c.jpg");
  import_picker::FileDropTarget *drop = picker->dropTarget();
  // Two pictures of different sizes (a.jpg and the 80 by 40 c.jpg). Either copy may finish first.
  ASSERT_TRUE(drop->performDrop(QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(c)}));
  ASSERT_TRUE(waitUntil([&] { return !drop->isDropRunning(); }, 30000));
  KZCropViewController *crop = presentedCropEditor(picker);
  ASSERT_TRUE(crop);
  ASSERT_EQ(drop->dropList().size(), 2);
  const QSize first = QImage(drop->dropList().first().toLocalFile()).size();
  // The editor's picture is compared with the first copy in dropList, so the check holds whichever
  // copy finished first.
  EXPECT_EQ(crop->image().pixels().size(), first) << "the copy that finished first";
  for (const QUrl &copy : drop->dropList()) EXPECT_TRUE(platform::isInsideTemporaryDirectory(copy.toLocalFile()));
  EXPECT_TRUE(waitUntil([&] { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }));
  QTest::qWait(100);
  // Only the crop editor is on the presented navigation stack, so the second copy opened no editor
  // of its own.
  EXPECT_EQ(qobject_cast<NavigationController *>(picker->presentedViewController())->topViewController(), crop)
      << "one crop editor per drop";
}

TEST_F(PickerTest, ADroppedFileThatGivesNoPictureLeavesNoCopy) {
  SampleLibrary library;
  auto *picker = new ImportPhotoViewController;
  present(picker);
  const QString broken = testing_support::writeFile(QDir(library.root.path()).filePath("broken.jpg"), "no picture");
  import_picker::FileDropTarget *drop = picker->dropTarget();
  ASSERT_TRUE(drop->performDrop(QList<QUrl>{QUrl::fromLocalFile(broken)}));
  ASSERT_TRUE(waitUntil([&] { return !drop->isDropRunning(); }, 30000));
  // A copy is made even for a file that gives no picture. It is then expected to be removed.
  ASSERT_EQ(drop->dropList().size(), 1);
  const QString copy = drop->dropList().first().toLocalFile();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy); })) << copy.toStdString();
  // A short wait is enough here, since no editor is expected.
  EXPECT_EQ(presentedCropEditor(picker, 500), nullptr);
  EXPECT_TRUE(QFileInfo::exists(broken));
}

// A refresh takes a moment to scan the library. An album chosen meanwhile is what the grid shows
// when the scan ends, with what the scan found in it, in each picker.
class AlbumChosenDuringARefresh : public PickerTest {
 protected:
  // Parameterized by picker type. The album must be one whose folder can take a new file of that
  // picker's kind.
  template <typename Picker>
  void check(const QString &albumTitle, bool movie) {
    SampleLibrary library;
    auto *picker = new Picker;
    present(picker);
    // Waits until the first load has filled the grid and its synchronous thumbnail fetch is over,
    // so that the count read next is the whole library.
    ASSERT_TRUE(waitUntil([&] { return picker->assetCollectionView->numberOfItems() > 1 && !picker->synchronousImageFetch; }));
    const int all = picker->fetchResult.count();
    const int row = albumRow(albumTitle);
    ASSERT_GT(row, 0);
    int inAlbum = 0;
    {
      // While this object lives, the refresh's scan cannot run. The album is chosen and the new
      // file written before the scan starts.
      testing_support::HeldSharedPool held;  // the refresh's scan waits
      picker->refresh();
      ASSERT_TRUE(picker->isRefreshing());
      picker->albumDidSelect(nullptr, row, albumAt(row));
      // Counted from the album choice made during the refresh. For "Trip" in the photo picker,
      // that is 1 out of 4.
      inAlbum = picker->fetchResult.count();
      ASSERT_GT(inAlbum, 0);
      ASSERT_LT(inAlbum, all);
      // Made before the refresh's scan begins, so that scan finds it.
      if (movie) testing_support::writeMovie(QDir(library.videos).filePath(albumTitle + "/another.mov"), LibraryFolders::day(9));
      else testing_support::writePicture(QDir(library.pictures).filePath(albumTitle + "/d.jpg"), LibraryFolders::day(9), Qt::cyan);
    }
    ASSERT_TRUE(waitUntil([&] { return !picker->isRefreshing(); }, 30000));
    // The grid must show the album with the file the scan found: for "Trip" that is 1 + 1 = 2
    // items, not the 5 of the whole library.
    EXPECT_TRUE(waitUntil([&] { return picker->assetCollectionView->numberOfItems() == inAlbum + 1; }))
        << "the album with the new file, not " << picker->assetCollectionView->numberOfItems() << " items";
    QTest::qWait(100);
    EXPECT_EQ(picker->fetchResult.count(), inAlbum + 1);
    EXPECT_EQ(picker->assetCollectionView->numberOfItems(), inAlbum + 1);
    // The album chooser's marked row still matches what the grid shows.
    EXPECT_EQ(picker->selectedAlbumIndex, row);
  }
};

// The library answers the picker's request for access on a worker, just after the picker opens.
// An album chosen before that answer is still what the grid shows after it.
class AlbumChosenBeforeAccessIsAnswered : public PickerTest {
 protected:
  template <typename Picker>
  void check(const QString &albumTitle) {
    SampleLibrary library;
    auto *picker = new Picker;
    int inAlbum = 0;
    const int row = albumRow(albumTitle);
    ASSERT_GT(row, 0);
    // The picker is never presented, so nothing else owns it. The unique_ptr deletes it at the end
    // of the check, including after a failed ASSERT.
    std::unique_ptr<Picker> owner(picker);
    {
      // The answer waits. Nothing is painted meanwhile (the picker is not shown): painting a
      // scaled picture needs the shared pool too.
      testing_support::HeldSharedPool held;
      // Loading the view starts the picker's request for access, whose answer waits for the held
      // pool.
      picker->view();
      // The video picker fills its grid at once, without waiting for the answer; that reload,
      // which turns synchronous thumbnails on for a moment, is over first. The others wait.
      if constexpr (std::is_same_v<Picker, ImportVideoViewController>) {
        // Waiting for the flag to turn on and then off means that first reload has ended before
        // the album is chosen.
        ASSERT_TRUE(waitUntil([&] { return picker->synchronousImageFetch; }));
        ASSERT_TRUE(waitUntil([&] { return !picker->synchronousImageFetch; }));
      }
      ASSERT_FALSE(picker->synchronousImageFetch);
      picker->albumDidSelect(nullptr, row, albumAt(row));
      inAlbum = picker->fetchResult.count();
      ASSERT_GT(inAlbum, 0);
    }
    // The answer fetches and reloads the grid again.
    ASSERT_TRUE(waitUntil([&] { return picker->synchronousImageFetch; }));
    ASSERT_TRUE(waitUntil([&] { return !picker->synchronousImageFetch; }));
    // The album's count survives the answer, which does not put the whole library back.
    EXPECT_EQ(picker->fetchResult.count(), inAlbum);
    EXPECT_EQ(picker->assetCollectionView->numberOfItems(), inAlbum);
    EXPECT_EQ(picker->selectedAlbumIndex, row);
  }
};

// The answer to the picker's request for access can come later still: after an album was chosen
// and the refresh button then showed the whole library. The whole library stays.
class AccessAnsweredAfterTheRefreshButton : public PickerTest {
 protected:
  template <typename Picker>
  void check(const QString &albumTitle, int wholeLibrary) {
    SampleLibrary library;
    auto *picker = new Picker;
    std::unique_ptr<Picker> owner(picker);
    const int row = albumRow(albumTitle);
    ASSERT_GT(row, 0);
    {
      // Both scans wait while the album is chosen and the refresh button pressed. Nothing is
      // painted meanwhile (the picker is not shown).
      testing_support::HeldSharedPool held;
      // The view is loaded so the access request starts. It stays held, like the refresh's scan
      // started below.
      picker->view();
      picker->albumDidSelect(nullptr, row, albumAt(row));
      ASSERT_LT(picker->fetchResult.count(), wholeLibrary);
      picker->refresh();
    }
    // Both answers are on their way before the main thread looks at either: the refresh's is
    // taken at once, the access answer's only after its short delay, so it always comes last.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    ASSERT_TRUE(waitUntil([&] { return !picker->isRefreshing(); }));
    // The access answer's reload turns synchronous thumbnails on and off again after the refresh's.
    ASSERT_TRUE(waitUntil([&] { return picker->synchronousImageFetch; }));
    ASSERT_TRUE(waitUntil([&] { return !picker->synchronousImageFetch; }));
    // wholeLibrary is the count with no album chosen: 4 for the photo and combined pickers here, 2
    // for the video picker.
    EXPECT_EQ(picker->fetchResult.count(), wholeLibrary);
    EXPECT_EQ(picker->assetCollectionView->numberOfItems(), wholeLibrary);
    EXPECT_EQ(picker->selectedAlbumIndex, row) << "the chooser still marks the album chosen last";
  }
};

// "Trip" holds a picture and "Later" holds a movie, so each picker type gets an album with
// something in it.
TEST_F(AccessAnsweredAfterTheRefreshButton, PhotoPicker) { check<ImportPhotoViewController>("Trip", 4); }
TEST_F(AccessAnsweredAfterTheRefreshButton, VideoPicker) { check<ImportVideoViewController>("Later", 2); }
TEST_F(AccessAnsweredAfterTheRefreshButton, CombinedPicker) { check<ImportPhotoAndVideoViewController>("Trip", 4); }

TEST_F(AlbumChosenBeforeAccessIsAnswered, PhotoPicker) { check<ImportPhotoViewController>("Trip"); }
TEST_F(AlbumChosenBeforeAccessIsAnswered, VideoPicker) { check<ImportVideoViewController>("Later"); }
TEST_F(AlbumChosenBeforeAccessIsAnswered, CombinedPicker) { check<ImportPhotoAndVideoViewController>("Trip"); }

TEST_F(AlbumChosenDuringARefresh, PhotoPicker) { check<ImportPhotoViewController>("Trip", false); }
TEST_F(AlbumChosenDuringARefresh, VideoPicker) { check<ImportVideoViewController>("Later", true); }
TEST_F(AlbumChosenDuringARefresh, CombinedPicker) { check<ImportPhotoAndVideoViewController>("Trip", false); }

TEST_F(PickerTest, VideoPickerPullShowsTheAlbumAgainAfterTheRefreshButton) {
  SampleLibrary library;
  auto *picker = new ImportVideoViewController;
  present(picker);
  ASSERT_TRUE(waitForItems(picker->assetCollectionView, 2));
  const int later = albumRow("Later");
  ASSERT_GT(later, 0);
  picker->albumDidSelect(nullptr, later, albumAt(later));
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 1);
  // A pull refresh keeps the album chosen.
  picker->refreshControlAction();
  ASSERT_TRUE(waitUntil([&] { return !picker->isRefreshing(); }));
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 1) << "a pull keeps the album";
  // The refresh button shows the whole library, yet the next pull goes back to the album chosen
  // before it.
  picker->refresh();
  EXPECT_TRUE(waitForItems(picker->assetCollectionView, 2)) << "the refresh button shows the whole library";
  picker->refreshControlAction();
  ASSERT_TRUE(waitUntil([&] { return !picker->isRefreshing(); }));
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 1) << "the next pull shows the album again";
  picker->changeMediaSourceType(1);
  // With the album kept, switching to live photos leaves the grid empty, since "Later" holds no
  // live photo.
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 0) << "no live photo in that album";
}

TEST_F(PickerTest, DeniedLibraryShowsTheAlertAndAnEmptyGrid) {
  SampleLibrary library;
  // Overrides the library's access status for this test only. The last line sets it back to
  // nullopt so later tests use the real status.
  platform::photos::PhotoLibrary::shared().setAuthorizationOverride(platform::photos::AuthorizationStatus::Denied);
  auto *picker = new ImportPhotoViewController;
  present(picker);
  AlertController *alert = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<AlertController *>(picker->presentedViewController())) != nullptr; }));
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  // With access denied, the picker shows this alert and leaves the grid with no items.
  EXPECT_EQ(alert->message(), "You have disabled access to your photos for the app. Open [Settings] app and grant access!");
  EXPECT_EQ(picker->assetCollectionView->numberOfItems(), 0);
  platform::photos::PhotoLibrary::shared().setAuthorizationOverride(std::nullopt);
}

}  // namespace
