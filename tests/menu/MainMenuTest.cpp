#include "menu/MainMenuViewController.h"
#include "app/AppDelegate.h"
#include "effects/PhotoParvolensViewController.h"
#include "crop/KZCropViewController.h"
#include "import/FileImport.h"
#include "import/ImportPhotoViewController.h"
#include "import/ImportVideoViewController.h"
#include "shell/SettingsViewController.h"
#include "video/VideoEditorParvolensViewController.h"
#include "platform/system/System.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/photos/support/LibraryFolders.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform::ui;
using testing_support::waitUntil;

namespace {

void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Notes, at the moment each road's last step runs, whether the picker was already gone.
class RecordingMenu : public MainMenuViewController {
 public:
  QPointer<ViewController> picker;
  bool pickerGoneAtTool = false;
  int photoTools = 0;
  QList<QUrl> movies;

  void presentPhotoMiniatureTool(const platform::Image &image) override {
    ++photoTools;
    pickerGoneAtTool = presentedViewController() == nullptr &&
                       (!picker || picker->appearanceState() == AppearanceState::Disappeared);
    MainMenuViewController::presentPhotoMiniatureTool(image);
  }
  void presentVideoMiniatureTool(const QUrl &movie) override {
    movies << movie;
    pickerGoneAtTool = presentedViewController() == nullptr &&
                       (!picker || picker->appearanceState() == AppearanceState::Disappeared);
    MainMenuViewController::presentVideoMiniatureTool(movie);
  }
};

class MainMenuTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    host->resize(1000, 700);
    library.install();
    menu = new RecordingMenu;
    showRoot(new NavigationController(menu));
    menu->view()->layoutIfNeeded();
  }
  void TearDown() override {
    runDeferredDeletes();
    WindowHostTest::TearDown();
  }
  void clickEntry(int section) {
    TableView *table = menu->tableView();
    const QRectF rect = table->rectForRow({section, 0}).translated(0, -table->contentOffset());
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, table->viewport()->mapTo(host.get(), rect.center().toPoint()));
  }
  template <typename Picker>
  Picker *openedPicker() {
    Picker *picker = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
      picker = nav ? qobject_cast<Picker *>(nav->topViewController()) : nullptr;
      return picker && picker->appearanceState() == AppearanceState::Appeared;
    }));
    menu->picker = picker;
    return picker;
  }
  // The user picks a 120 x 90 photo in the picker, which opens the crop editor over it; null
  // when the editor did not appear.
  KZCropViewController *openedCropEditor(ImportPhotoViewController *picker) {
    QImage pixels(120, 90, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    picker->presentCropEditor(platform::Image(pixels));
    KZCropViewController *crop = nullptr;
    const bool appeared = waitUntil([&] {
      auto *nav = qobject_cast<NavigationController *>(picker->presentedViewController());
      crop = nav ? qobject_cast<KZCropViewController *>(nav->topViewController()) : nullptr;
      return crop && crop->appearanceState() == AppearanceState::Appeared;
    });
    return appeared ? crop : nullptr;
  }

  // The user chooses "Import Photo", picks a photo and confirms its crop: the miniature tool
  // that then covers the window, once it has appeared; null when it did not.
  PhotoParvolensViewController *openedPhotoTool() {
    clickEntry(0);
    auto *picker = openedPicker<ImportPhotoViewController>();
    KZCropViewController *crop = picker ? openedCropEditor(picker) : nullptr;
    if (!crop) return nullptr;
    crop->doneButtonTapped();
    PhotoParvolensViewController *tool = nullptr;
    const bool appeared = waitUntil([&] {
      auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
      tool = nav ? qobject_cast<PhotoParvolensViewController *>(nav->topViewController()) : nullptr;
      return tool && tool->appearanceState() == AppearanceState::Appeared;
    });
    return appeared ? tool : nullptr;
  }
  // The save dialog offers the file (in the temporary folder) that no other screen holds. Its
  // first save hits a full disk: the menu says why and keeps the file, then offers it again; the
  // second save writes the same bytes, and only then does the file go.
  void expectOfferedAgainWhenTheSaveFails(const QString &offered, const QString &name) {
    QFile source(offered);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray content = source.readAll();
    source.close();
    ASSERT_GT(content.size(), 1);
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(name);
    // Saves with the dialog that offers the file; the picker's screen once it has been shown.
    auto save = [&]() -> bool {
      DocumentPickerViewController *offer = nullptr;
      if (!waitUntil([&] {
            offer = qobject_cast<DocumentPickerViewController *>(menu->presentedViewController());
            return offer && offer->dialog();
          }))
        return false;
      EXPECT_EQ(offer->exportedUrls(), QList<QUrl>{QUrl::fromLocalFile(offered)});
      offer->dialog()->setOption(QFileDialog::DontConfirmOverwrite);
      offer->dialog()->selectFile(target);
      static_cast<QDialog *>(offer->dialog())->accept();
      runDeferredDeletes();
      return true;
    };
    {
      testing_support::FileSizeLimit disk(content.size() / 2);
      ASSERT_TRUE(save());
    }
    AlertController *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<AlertController *>(menu->presentedViewController())) != nullptr; }));
    EXPECT_EQ(alert->alertTitle(), "Could not save the file");
    EXPECT_TRUE(alert->message().contains("larger than the disk")) << alert->message().toStdString();
    EXPECT_TRUE(QFileInfo::exists(offered)) << "the file is kept while the user reads why";
    EXPECT_FALSE(QFileInfo(target).size() > 0);

    alert->choose(0);
    ASSERT_TRUE(save()) << "the dialog offers the file again";
    ASSERT_TRUE(waitUntil([&] {
      runDeferredDeletes();
      return menu->presentedViewController() == nullptr && !QFileInfo::exists(offered);
    })) << "once saved, the file goes";
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), content);
  }

  testing_support::LibraryFolders library;
  RecordingMenu *menu = nullptr;
};

TEST_F(MainMenuTest, ShowsTitleSettingsButtonAndTwoEntries) {
  EXPECT_EQ(menu->navigationItem()->title(), "Parvo Lens");
  ASSERT_EQ(menu->navigationItem()->leftBarButtonItems().size(), 1);
  EXPECT_EQ(menu->navigationItem()->leftBarButtonItems()[0]->symbolName(), "gear");
  EXPECT_TRUE(menu->navigationItem()->rightBarButtonItems().isEmpty());
  TableView *table = menu->tableView();
  EXPECT_EQ(table->style(), TableView::Style::InsetGrouped);
  EXPECT_EQ(frame(table), menu->view()->bounds());
  const char *titles[] = {"Import Photo", "Import Video"};
  for (int section = 0; section < 2; ++section) {
    EXPECT_EQ(table->numberOfRows(section), 1);
    TableViewCell *cell = table->cellForRow({section, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), titles[section]);
    EXPECT_EQ(cell->textLabel()->textColor(), QColor(Qt::white));
    EXPECT_TRUE(cell->textLabel()->font().bold());
    // Drawn in that colour: a list's viewport must not turn its labels' text dark.
    const QImage text = cell->textLabel()->grab().toImage();
    int bright = 0;
    for (int y = 0; y < text.height(); ++y)
      for (int x = 0; x < text.width(); ++x) bright += qGray(text.pixel(x, y)) > 200;
    EXPECT_GT(bright, 20);
    EXPECT_EQ(cell->imageView()->image().size(), QSizeF(50, 50));
    EXPECT_DOUBLE_EQ(table->rectForRow({section, 0}).height(), 100);
  }
}

TEST_F(MainMenuTest, PhotoRoadClosesThePickerFirstThenCoversTheWindowWithTheMiniatureTool) {
  clickEntry(0);
  auto *picker = openedPicker<ImportPhotoViewController>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->navigationController()->modalPresentationStyle(), ModalPresentationStyle::PageSheet);
  // The user picks a photo, which opens the crop editor, and confirms the crop.
  KZCropViewController *crop = openedCropEditor(picker);
  ASSERT_TRUE(crop);
  crop->doneButtonTapped();
  PhotoParvolensViewController *tool = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
    tool = nav ? qobject_cast<PhotoParvolensViewController *>(nav->topViewController()) : nullptr;
    return tool != nullptr;
  }));
  EXPECT_EQ(menu->photoTools, 1);
  EXPECT_TRUE(menu->pickerGoneAtTool) << "the picker is dismissed before the tool is presented";
  EXPECT_EQ(tool->navigationController()->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
  EXPECT_EQ(tool->originalImage.pixels().size(), QSize(120, 90));
  runDeferredDeletes();
  EXPECT_TRUE(menu->picker.isNull());

  // Done: no screen takes the result over, so the menu offers it for saving.
  ASSERT_TRUE(waitUntil([&] { return tool->appearanceState() == AppearanceState::Appeared; }));
  tool->done();
  DocumentPickerViewController *save = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (save = qobject_cast<DocumentPickerViewController *>(menu->presentedViewController())) != nullptr; }));
  EXPECT_EQ(save->mode(), DocumentPickerViewController::Mode::ExportToService);
  ASSERT_EQ(save->exportedUrls().size(), 1);
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(save->exportedUrls()[0].toLocalFile()));
  EXPECT_EQ(QImage(save->exportedUrls()[0].toLocalFile()).size(), QSize(120, 90));
  save->dismiss(false);
}

// The miniature tool of the photo road has closed when its result is offered for saving: when
// the disk is full the result cannot be written for the save dialog, and the user is told so
// instead of the photo vanishing without a word.
TEST_F(MainMenuTest, PhotoRoadWhoseResultCannotBeWrittenSaysSo) {
  PhotoParvolensViewController *tool = openedPhotoTool();
  ASSERT_TRUE(tool);
  const QDir temporary(platform::temporaryDirectory());
  const QStringList before = temporary.entryList(QDir::Files);
  AlertController *alert = nullptr;
  {
    testing_support::FileSizeLimit full(64);
    tool->done();
    ASSERT_TRUE(waitUntil([&] {
      return (alert = qobject_cast<AlertController *>(menu->presentedViewController())) != nullptr;
    }, 30000));
  }
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  EXPECT_EQ(alert->message(),
            "The photo could not be saved: the temporary folder cannot be written (the file is larger than the disk or the system allows).");
  EXPECT_EQ(temporary.entryList(QDir::Files), before) << "no file is left";
  alert->choose(0);
  ASSERT_TRUE(waitUntil([&] { return menu->presentedViewController() == nullptr; }));
  runDeferredDeletes();
}

// The photo tool of this road has closed when its result is offered for saving, and no other
// screen holds the photo: a save that fails (here a full disk) says why and offers the photo
// again, instead of deleting it with the dialog.
TEST_F(MainMenuTest, PhotoRoadOffersThePhotoAgainWhenItsSaveFails) {
  PhotoParvolensViewController *tool = openedPhotoTool();
  ASSERT_TRUE(tool);
  tool->done();
  DocumentPickerViewController *offer = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (offer = qobject_cast<DocumentPickerViewController *>(menu->presentedViewController())) != nullptr; }));
  ASSERT_EQ(offer->exportedUrls().size(), 1);
  expectOfferedAgainWhenTheSaveFails(offer->exportedUrls()[0].toLocalFile(), "edited.jpg");
}

// A crop that could not be made (memory ran out while cutting: no picture, or an allocation that
// throws on the crop editor's worker) closes the picker and says so on the menu; no tool opens on
// an empty picture.
TEST_F(MainMenuTest, PhotoRoadWhoseCropCouldNotBeMadeShowsTheAlertAndOpensNoTool) {
  struct CutterReset {
    ~CutterReset() { KZCropViewController::setCutterForTesting({}); }
  } reset;
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the cut throws" : "no picture handed over");
    KZCropViewController::setCutterForTesting(
        [throws](const platform::Image &, const QRectF &, int, bool) -> platform::Image {
          if (throws) throw std::bad_alloc();
          return {};
        });
    clickEntry(0);
    auto *picker = openedPicker<ImportPhotoViewController>();
    ASSERT_TRUE(picker);
    KZCropViewController *crop = openedCropEditor(picker);
    ASSERT_TRUE(crop);
    // Turned, so that Done cuts a new picture rather than handing the photo back as it was.
    crop->rotateCropViewClockwise();
    ASSERT_TRUE(waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    crop->doneButtonTapped();
    AlertController *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<AlertController *>(menu->presentedViewController())) != nullptr; }, 30000));
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(menu->photoTools, 0);
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return menu->presentedViewController() == nullptr; }));
    runDeferredDeletes();
  }
}

TEST_F(MainMenuTest, VideoRoadClosesThePickerFirstThenHandsTheMovieToTheVideoTool) {
  clickEntry(1);
  auto *picker = openedPicker<ImportVideoViewController>();
  ASSERT_TRUE(picker);
  const QUrl movie = QUrl::fromLocalFile(
      testing_support::writeMovie(QDir(platform::temporaryDirectory()).filePath("temp.mov"), testing_support::LibraryFolders::day(1)));
  picker->onVideoSelect(movie);
  ASSERT_TRUE(waitUntil([&] { return !menu->movies.isEmpty(); }));
  EXPECT_EQ(menu->movies, QList<QUrl>{movie});
  EXPECT_TRUE(menu->pickerGoneAtTool);
  VideoEditorParvolensViewController *tool = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
    tool = nav ? qobject_cast<VideoEditorParvolensViewController *>(nav->topViewController()) : nullptr;
    return tool && tool->appearanceState() == AppearanceState::Appeared;
  }));
  EXPECT_EQ(tool->navigationController()->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
  // Its result is offered for saving.
  const QUrl result = QUrl::fromLocalFile(QDir(platform::temporaryDirectory()).filePath("20240101120000.MOV"));
  tool->dismiss(false);
  tool->onCompleteVideoEdit(result);
  DocumentPickerViewController *save = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (save = qobject_cast<DocumentPickerViewController *>(menu->presentedViewController())) != nullptr; }));
  EXPECT_EQ(save->exportedUrls(), QList<QUrl>{result});
  save->dismiss(false);
}

// Movie after movie on this road leaves nothing in the temporary folder: the result goes once its
// save dialog has closed, and a copy made of the user's movie once the tool has gone; the user's
// own movie stays.
TEST_F(MainMenuTest, VideoRoadLeavesNoMovieInTheTemporaryFolder) {
  QTemporaryDir userFolder;
  const QString own =
      testing_support::writeMovie(QDir(userFolder.path()).filePath("holiday.mov"), testing_support::LibraryFolders::day(1));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clickEntry(1);
    auto *picker = openedPicker<ImportVideoViewController>();
    ASSERT_TRUE(picker);
    const std::optional<QUrl> copy = copyToTemporaryDirectory(QUrl::fromLocalFile(own));
    ASSERT_TRUE(copy);
    picker->onVideoSelect(*copy);
    QPointer<VideoEditorParvolensViewController> tool;
    ASSERT_TRUE(waitUntil([&] {
      auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
      tool = nav ? qobject_cast<VideoEditorParvolensViewController *>(nav->topViewController()) : nullptr;
      return tool && tool->appearanceState() == AppearanceState::Appeared;
    }));
    const QString result = testing_support::writeFile(QDir(platform::temporaryDirectory()).filePath("20240101120000.MOV"), "movie");
    tool->dismiss(false);
    tool->onCompleteVideoEdit(QUrl::fromLocalFile(result));
    DocumentPickerViewController *save = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (save = qobject_cast<DocumentPickerViewController *>(menu->presentedViewController())) != nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(result)) << "the result is there while the dialog offers it";
    save->dismiss(false);
    ASSERT_TRUE(waitUntil([&] {
      runDeferredDeletes();
      return menu->presentedViewController() == nullptr && !tool;
    }));
    EXPECT_FALSE(QFileInfo::exists(result));
    EXPECT_FALSE(QFileInfo::exists(copy->toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(own));
  }
}

// No other screen holds the video tool's movie on this road: a save that fails (here a full disk)
// says why and then offers the movie again, instead of deleting it with the dialog; it goes only
// once a save has worked or the user has cancelled the dialog.
TEST_F(MainMenuTest, VideoRoadOffersTheMovieAgainWhenItsSaveFails) {
  clickEntry(1);
  auto *picker = openedPicker<ImportVideoViewController>();
  ASSERT_TRUE(picker);
  picker->onVideoSelect(QUrl::fromLocalFile(
      testing_support::writeMovie(QDir(platform::temporaryDirectory()).filePath("temp.mov"), testing_support::LibraryFolders::day(1))));
  QPointer<VideoEditorParvolensViewController> tool;
  ASSERT_TRUE(waitUntil([&] {
    auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
    tool = nav ? qobject_cast<VideoEditorParvolensViewController *>(nav->topViewController()) : nullptr;
    return tool && tool->appearanceState() == AppearanceState::Appeared;
  }));
  const QByteArray content(64 * 1024, 'm');
  const QString result = testing_support::writeFile(QDir(platform::temporaryDirectory()).filePath("20240101120000.MOV"), content);
  tool->dismiss(false);
  tool->onCompleteVideoEdit(QUrl::fromLocalFile(result));

  expectOfferedAgainWhenTheSaveFails(result, "edited.mov");
}

TEST_F(MainMenuTest, ClosingAPickerReturnsToTheMenuAndTheHighlightGoesAfterTwoSeconds) {
  clickEntry(1);
  auto *picker = openedPicker<ImportVideoViewController>();
  ASSERT_TRUE(picker);
  TableViewCell *cell = menu->tableView()->cellForRow({1, 0});
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->isHighlighted()) << "the chosen entry stays lit while the picker is open";
  picker->close();
  ASSERT_TRUE(waitUntil([&] { return menu->presentedViewController() == nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return !cell->isHighlighted(); }, 30000));
  EXPECT_TRUE(menu->movies.isEmpty());
  EXPECT_EQ(menu->photoTools, 0);
}

TEST_F(MainMenuTest, SettingsButtonOpensTheSettingsInTheirOwnNavigation) {
  menu->navigationItem()->leftBarButtonItems()[0]->trigger();
  SettingsViewController *settings = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto *nav = qobject_cast<NavigationController *>(menu->presentedViewController());
    settings = nav ? qobject_cast<SettingsViewController *>(nav->topViewController()) : nullptr;
    return settings && settings->appearanceState() == AppearanceState::Appeared;
  }));
  settings->close();
  ASSERT_TRUE(waitUntil([&] { return menu->presentedViewController() == nullptr; }));
  EXPECT_EQ(menu->appearanceState(), AppearanceState::Appeared);
}

TEST(FirstScreen, MenuArgumentChoosesTheMainMenu) {
  EXPECT_EQ(firstScreenFromArguments({"parvolens", "--menu"}), FirstScreen::MainMenu);
  EXPECT_EQ(firstScreenFromArguments({"parvolens"}), FirstScreen::Default);
  EXPECT_EQ(firstScreenFromArguments({"--menu"}), FirstScreen::Default) << "the program's own name is no option";
  EXPECT_EQ(firstScreenFromArguments({"parvolens", "--menus"}), FirstScreen::Default);

  for (FirstScreen first : {FirstScreen::MainMenu, FirstScreen::Default}) {
    SceneDelegate scene(first);
    auto *window = qobject_cast<WindowHost *>(scene.window()->centralWidget());
    ASSERT_TRUE(window);
    auto *nav = qobject_cast<NavigationController *>(window->rootViewController());
    ASSERT_TRUE(nav);
    const bool isMenu = qobject_cast<MainMenuViewController *>(nav->topViewController()) != nullptr;
    EXPECT_EQ(isMenu, first == FirstScreen::MainMenu);
  }
}

}  // namespace
