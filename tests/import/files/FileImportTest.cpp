#include "shell/DataManager.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoScreenSupport.h"
#include "import/FileImport.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/dispatch/Dispatch.h"
#include "support/FullDisk.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"
#include "video/PDVideoPlayer.h"
#include "video/VideoEditorMainViewController.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::waitUntil;

namespace {

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FileImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);
    host = std::make_unique<platform::ui::WindowHost>();
    navigation = new platform::ui::NavigationController(new platform::ui::ViewController);
    host->setRootViewController(navigation);
    host->resize(900, 700);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  void TearDown() override {
    host.reset();
    DataManager::instance().clearUndoFiles(false);
    DataManager::removeTemporaryFiles();
    platform::ui::setAnimationsEnabled(true);
  }
  // A picture file of the user's, outside the temporary folder.
  QString userPicture(const QString &name, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    const QString path = userFolder.filePath(name);
    EXPECT_TRUE(image.save(path, "JPG"));
    return path;
  }
  int pushedEditors() const { return int(navigation->viewControllers().size()) - 1; }
  // Waits for the "Oops!" alert saying why a movie cannot be opened, checks it and closes it.
  void expectUnopenableMovieAlert(const QString &reason) {
    platform::ui::AlertController *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      return (alert = qobject_cast<platform::ui::AlertController *>(navigation->screenInFront())) != nullptr;
    }));
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), QStringLiteral("The movie cannot be opened: %1.").arg(reason));
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
  }
  // Runs an opening that reports its outcome and waits for it: whether an editor opened.
  static bool outcomeOf(const std::function<void(std::function<void(bool)>)> &open) {
    const auto outcome = std::make_shared<std::optional<bool>>();
    open([outcome](bool opened) { *outcome = opened; });
    EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    return outcome->value_or(false);
  }

  QTemporaryDir userFolder;
  std::unique_ptr<platform::ui::WindowHost> host;
  platform::ui::NavigationController *navigation = nullptr;
};

TEST_F(FileImportTest, CopiesUnderItsOwnNameBesideAnOlderFileOfThatName) {
  const QDir temporary(platform::temporaryDirectory());
  const QString older = testing_support::writeFile(temporary.filePath("holiday.jpg"), "an older file of that name");
  const QString source = userPicture("holiday.jpg");
  const auto copy = copyToTemporaryDirectory(QUrl::fromLocalFile(source));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->toLocalFile(), temporary.filePath("holiday-2.jpg"));
  EXPECT_EQ(contents(copy->toLocalFile()), contents(source));
  EXPECT_EQ(contents(older), "an older file of that name") << "a file already there is never replaced";
  EXPECT_TRUE(QFileInfo::exists(source)) << "the user's file stays where it is";
  EXPECT_EQ(QFileInfo(copy->toLocalFile()).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
      << "the copy is the program's own";

  // Copying the copy itself, by its path or through a hard link of that name elsewhere, uses it as
  // it is.
  ASSERT_TRUE(QDir().mkpath(userFolder.filePath("linked")));
  const QString link = userFolder.filePath("linked/holiday-2.jpg");
  ASSERT_EQ(::link(QFile::encodeName(copy->toLocalFile()).constData(), QFile::encodeName(link).constData()), 0);
  for (const QString &path : {copy->toLocalFile(), link}) {
    SCOPED_TRACE(path.toStdString());
    const auto again = copyToTemporaryDirectory(QUrl::fromLocalFile(path));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->toLocalFile(), copy->toLocalFile());
  }
  EXPECT_FALSE(QFileInfo::exists(temporary.filePath("holiday-3.jpg"))) << "no second copy of the same file";
  // A copy used as it was is never removed for an opening that failed.
  discardTemporaryCopy(*copy);
  EXPECT_TRUE(QFileInfo::exists(copy->toLocalFile()));

  EXPECT_FALSE(copyToTemporaryDirectory(QUrl::fromLocalFile(userFolder.filePath("missing.jpg"))).has_value());
}

// Files of one name from different folders, copied at the same moment on several threads (as the
// answers of one drop are) and one after the other: each copy holds its own file's content, and
// no later copy changes an earlier one.
TEST_F(FileImportTest, FilesOfOneNameEachGetACopyOfTheirOwn) {
  constexpr int kFiles = 6;
  std::vector<QString> sources;
  for (int i = 0; i < kFiles; ++i) {
    const QString folder = userFolder.filePath(QString::number(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    sources.push_back(testing_support::writeFile(folder + "/IMG_0001.JPG", QByteArray(1000 + i * 37, char('a' + i))));
  }
  const auto first = copyToTemporaryDirectory(QUrl::fromLocalFile(sources[0]));
  ASSERT_TRUE(first.has_value());
  std::vector<std::optional<QUrl>> copies(kFiles);
  copies[0] = first;
  std::vector<std::thread> threads;
  for (int i = 1; i < kFiles; ++i)
    threads.emplace_back([&, i] { copies[i] = copyToTemporaryDirectory(QUrl::fromLocalFile(sources[i])); });
  for (std::thread &thread : threads) thread.join();
  QSet<QString> paths;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(copies[i].has_value()) << i;
    EXPECT_EQ(contents(copies[i]->toLocalFile()), contents(sources[i])) << i;
    EXPECT_TRUE(QFileInfo(copies[i]->toLocalFile()).fileName().endsWith(".JPG"));
    paths.insert(copies[i]->toLocalFile());
  }
  EXPECT_EQ(paths.size(), kFiles);
  EXPECT_EQ(copies[0]->toLocalFile(), QDir(platform::temporaryDirectory()).filePath("IMG_0001.JPG"));
}

// Names as users give them: a name already taken gets a number before its extension, which stays
// last (it tells what the file is), whatever else the name holds.
TEST_F(FileImportTest, ACopyOfATakenNameKeepsTheNameAndItsExtension) {
  const QDir temporary(platform::temporaryDirectory());
  struct Case {
    const char *name;
    const char *copied;
  };
  const Case cases[] = {
      {"my holiday photo.jpg", "my holiday photo-2.jpg"},
      {"Urlaub \u00fcber den Wolken \u6771\u4eac.jpeg", "Urlaub \u00fcber den Wolken \u6771\u4eac-2.jpeg"},
      {"README", "README-2"},
      {".hidden.jpg", ".hidden-2.jpg"},
      {".profile", ".profile-2"},
      {"archive.tar.gz", "archive.tar-2.gz"},
      {"50%1 off.jpg", "50%1 off-2.jpg"},
      {"a%2b%3.png", "a%2b%3-2.png"},
      {"100%", "100%-2"},
      {"%1", "%1-2"},
  };
  for (const Case &c : cases) {
    const QString name = QString::fromUtf8(c.name);
    SCOPED_TRACE(name.toStdString());
    testing_support::writeFile(temporary.filePath(name), "taken");
    const QString source = testing_support::writeFile(userFolder.filePath(name), "the user's own");
    const auto copy = copyToTemporaryDirectory(QUrl::fromLocalFile(source));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(QFileInfo(copy->toLocalFile()).absolutePath(), temporary.path());
    EXPECT_EQ(QFileInfo(copy->toLocalFile()).fileName().toStdString(), c.copied);
    EXPECT_EQ(contents(copy->toLocalFile()), "the user's own");
    EXPECT_EQ(contents(temporary.filePath(name)), "taken");
    // Given back by its path, as a failed opening gives it, the copy goes, and only the copy.
    discardTemporaryCopy(QUrl::fromLocalFile(copy->toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(copy->toLocalFile()));
    EXPECT_EQ(contents(temporary.filePath(name)), "taken");
    EXPECT_EQ(contents(source), "the user's own");
  }

  // A name taken a hundred times over.
  testing_support::writeFile(temporary.filePath("IMG_0042.JPG"), "taken");
  for (int n = 2; n <= 100; ++n) testing_support::writeFile(temporary.filePath(QStringLiteral("IMG_0042-%1.JPG").arg(n)), "taken");
  const auto copy = copyToTemporaryDirectory(QUrl::fromLocalFile(userPicture("IMG_0042.JPG")));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(QFileInfo(copy->toLocalFile()).fileName(), "IMG_0042-101.JPG");
}

// A copy that cannot be written whole (the disk full) leaves nothing behind.
TEST_F(FileImportTest, ACopyThatDoesNotFitLeavesNothingBehind) {
  const QString source = testing_support::writeFile(userFolder.filePath("big.jpg"), QByteArray(64 * 1024, 'x'));
  std::optional<QUrl> copy;
  {
    testing_support::FileSizeLimit limit(4096);
    copy = copyToTemporaryDirectory(QUrl::fromLocalFile(source));
  }
  EXPECT_FALSE(copy.has_value());
  EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("big.jpg")));
}

TEST_F(FileImportTest, APipeOrDeviceChosenAsAFileIsRefusedWithoutWaiting) {
  const QString fifo = userFolder.filePath("pipe.jpg"), device = userFolder.filePath("device.mov");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
  for (const QString &path : {fifo, device}) {
    EXPECT_FALSE(copyToTemporaryDirectory(QUrl::fromLocalFile(path)).has_value()) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath(QFileInfo(path).fileName())));
  }
}

TEST_F(FileImportTest, OpensPicturesByTheirExtensionInAnyCase) {
  struct Case {
    const char *name;
    bool opens;
  };
  const Case cases[] = {{"upper.JPG", true}, {"lower.jpeg", true}, {"picture.png", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = userFolder.filePath(c.name);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, QString(c.name).endsWith("png") ? "PNG" : "JPG"));
    const int before = pushedEditors();
    EXPECT_EQ(outcomeOf([&](auto opened) { openFile(QUrl::fromLocalFile(path), navigation, opened); }), c.opens);
    EXPECT_EQ(pushedEditors(), before + (c.opens ? 1 : 0));
  }
}

TEST_F(FileImportTest, AnUnreadablePictureOpensNothing) {
  const QString path = testing_support::writeFile(userFolder.filePath("broken.jpg"), "not a jpeg at all");
  EXPECT_FALSE(outcomeOf([&](auto opened) { openChosenFiles({QUrl::fromLocalFile(path)}, navigation, opened); }));
  EXPECT_EQ(pushedEditors(), 0);
  EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("broken.jpg"))) << "no copy is kept";
  EXPECT_FALSE(openChosenFiles({}, navigation));
}

TEST_F(FileImportTest, AChosenMovieIsCopiedThenOpenedInTheVideoHubWhichNeverDeletesTheUsersFile) {
  platform::settings::setBool(VideoEditorMainViewController::kHelpShownKey, true);
  struct Case {
    const char *name;
  };
  const Case cases[] = {{"Holiday.MOV"}, {"clip.mp4"}, {"noextension"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString made = testing_support::moviePath("import-movie", {});
    const QString source = userFolder.filePath(c.name);
    QFile::remove(source);
    ASSERT_TRUE(QFile::copy(made, source));
    ASSERT_TRUE(openChosenFiles({QUrl::fromLocalFile(source)}, navigation));
    ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 1; }));
    auto *hub = qobject_cast<VideoEditorMainViewController *>(navigation->topViewController());
    ASSERT_NE(hub, nullptr);
    const QString copy = QDir(platform::temporaryDirectory()).filePath(c.name);
    EXPECT_EQ(hub->videoURL.toLocalFile(), copy);
    EXPECT_EQ(DataManager::instance().undoFileList, QStringList{copy});
    hub->close();
    ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(source)) << "the user's own movie stays";
    EXPECT_TRUE(PDVideoPlayer::activeVideoPlayers().isEmpty());
  }
}

// A chosen movie is copied on a worker under a HUD: the window goes on drawing while a large file
// is copied, and the hub opens once the copy is complete.
TEST_F(FileImportTest, AChosenMovieIsCopiedWhileTheWindowGoesOn) {
  platform::settings::setBool(VideoEditorMainViewController::kHelpShownKey, true);
  setMovieEditorFactory([](const QUrl &) { return new platform::ui::ViewController; });
  const QString source = userFolder.filePath("holiday.mov");
  ASSERT_TRUE(QFile::copy(testing_support::moviePath("import-movie", {}), source));
  ASSERT_TRUE(openChosenFiles({QUrl::fromLocalFile(source)}, navigation));
  EXPECT_EQ(pushedEditors(), 0) << "nothing is opened before the copy is made";
  EXPECT_EQ(platform::ui::ProgressHUD::hudsForWindow(navigation->view()).size(), 1);
  EXPECT_TRUE(waitUntil([&] { return pushedEditors() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return platform::ui::ProgressHUD::hudsForWindow(navigation->view()).isEmpty(); }));
  EXPECT_TRUE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("holiday.mov")));

  // The screen goes before the copy is done: the copy goes too.
  ASSERT_TRUE(openChosenFiles({QUrl::fromLocalFile(source)}, navigation));
  host.reset();
  platform::dispatch::drainMainQueue(50);
  EXPECT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
  platform::dispatch::drainMainQueue(100);
  EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("holiday-2.mov")));
  setMovieEditorFactory({});
}

// A movie that cannot be edited opens nothing, and the user is told why in an "Oops!" alert that
// never names the internal copy, instead of the choice seeming ignored.
TEST_F(FileImportTest, AMovieThatCannotBeReadOpensNoHubLeavesNoCopyAndSaysWhy) {
  const QString made = testing_support::moviePath("import-movie", {});
  QFile whole(made);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray pictureBytes;
  {
    QBuffer buffer(&pictureBytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
  }
  struct Case {
    const char *name;
    QByteArray content;
    const char *reason;
  };
  const Case cases[] = {{"garbage.mov", "not a movie at all", "the file is damaged or is not a movie"},
                        {"cut-short.mov", bytes.left(bytes.size() / 10), "the file is damaged or is not a movie"},
                        {"empty.mp4", QByteArray(), "the file is damaged or is not a movie"},
                        {"renamed-picture.mp4", pictureBytes, "the file is a still picture"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = testing_support::writeFile(userFolder.filePath(c.name), c.content);
    EXPECT_FALSE(outcomeOf([&](auto opened) { openChosenFiles({QUrl::fromLocalFile(path)}, navigation, opened); }));
    EXPECT_EQ(pushedEditors(), 0);
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath(c.name)));
    EXPECT_TRUE(QFileInfo::exists(path));
    expectUnopenableMovieAlert(c.reason);
  }
}

// A picture whose name is no picture's (a ".jfif" download, no extension at all) opens in the photo
// editor as the picture it is, instead of being refused as a movie. One named as a movie does not.
TEST_F(FileImportTest, AChosenPictureUnderAnotherNameOpensInThePhotoEditor) {
  struct Case {
    const char *name;
    bool photoEditor;
  };
  const Case cases[] = {{"download.jfif", true}, {"scan", true}, {"still.mov", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = userPicture(c.name);
    EXPECT_EQ(outcomeOf([&](auto opened) { openChosenFiles({QUrl::fromLocalFile(source)}, navigation, opened); }),
              c.photoEditor);
    if (c.photoEditor) {
      ASSERT_NE(qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController()), nullptr);
      navigation->popViewController(false);
    } else {
      EXPECT_EQ(pushedEditors(), 0);
      expectUnopenableMovieAlert("the file is a still picture");
    }
    ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 0; }));
  }
}

TEST_F(FileImportTest, AChosenPictureIsCopiedThenOpenedInThePhotoEditor) {
  const QString source = userPicture("Beach.JPG", QSize(120, 80));
  ASSERT_TRUE(openChosenFiles({QUrl::fromLocalFile(source)}, navigation));
  ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 1; }));
  auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(120, 80));
  EXPECT_TRUE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("Beach.JPG")));
  EXPECT_EQ(DataManager::instance().undoFileList.size(), 1);
}

// A photo large enough to be shown first from a reduced reading opens at once and gets its whole
// picture a moment later; damaged files behave as a whole reading of them does.
TEST_F(FileImportTest, ALargePhotoOpensFromAQuickReadingAndBecomesWhole) {
  // Large enough that a half-size reading still fills any screen's shorter side.
  const int shortSide = 2 * photo_screen::previewShortSide();
  const QSize whole(shortSide * 4 / 3, shortSide);
  const QString path = userPicture("Large.jpg", whole);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  struct Case {
    const char *name;
    QByteArray content;
    bool opens;
  };
  const Case cases[] = {
      {"whole.jpg", bytes, true},
      // Cut short after its header: the missing part reads as grey, as a whole reading gives it.
      {"cut-in-half.jpg", bytes.left(bytes.size() / 2), true},
      {"cut-in-header.jpg", bytes.left(30), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = testing_support::writeFile(userFolder.filePath(c.name), c.content);
    EXPECT_EQ(outcomeOf([&](auto opened) { openChosenFiles({QUrl::fromLocalFile(source)}, navigation, opened); }),
              c.opens);
    EXPECT_EQ(platform::Image::fromFile(source).isNull(), !c.opens) << "as a whole reading";
    if (!c.opens) {
      EXPECT_EQ(pushedEditors(), 0);
      continue;
    }
    ASSERT_EQ(pushedEditors(), 1);
    auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoadingWholePicture(); }, 30000));
    EXPECT_EQ(editor->currentImage().pixelSize(), whole);
    EXPECT_EQ(DataManager::instance().undoFileList.size(), 1);
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 0; }));
  }
}

// A photo whose screen-size reading opens the editor but whose whole picture cannot be read: the
// editor closes again, and the copy made for it goes at once.
TEST_F(FileImportTest, ACopyWhoseWholePictureCannotBeReadIsRemoved) {
  const int shortSide = 2 * photo_screen::previewShortSide();
  const QString source = userPicture("Large.jpg", QSize(shortSide * 4 / 3, shortSide));
  PhotoLoad::setWholeReaderForTesting([](const QString &, QString *error) {
    *error = QStringLiteral("no memory for it");
    return platform::Image();
  });
  EXPECT_TRUE(outcomeOf([&](auto opened) { openChosenFiles({QUrl::fromLocalFile(source)}, navigation, opened); }));
  const QString copy = QDir(platform::temporaryDirectory()).filePath("Large.jpg");
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy); }));
  PhotoLoad::setWholeReaderForTesting({});
  EXPECT_TRUE(QFileInfo::exists(source));
}

// A day of photos opened from files must not fill the cache folder: the copy a photo editor was
// opened from goes when that editor closes, however it came, while a file the user keeps is
// never touched.
TEST_F(FileImportTest, ClosingThePhotoEditorRemovesTheCopyItWasOpenedFrom) {
  struct Case {
    const char *name;
    std::function<void(const QString &source)> open;
    bool copied;
  };
  const Case cases[] = {
      {"Chosen.jpg", [&](const QString &source) { openChosenFiles({QUrl::fromLocalFile(source)}, navigation); }, true},
      {"Dropped.png",
       [&](const QString &source) {
         const std::optional<QUrl> copy = copyToTemporaryDirectory(QUrl::fromLocalFile(source));
         ASSERT_TRUE(copy);
         openTemporaryCopy(*copy, navigation);
       },
       true},
      {"Kept.jpg", [&](const QString &source) { openFile(QUrl::fromLocalFile(source), navigation); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = userPicture(c.name, QSize(120, 80));
    c.open(source);
    ASSERT_TRUE(waitUntil([&] { return pushedEditors() == 1; }));
    auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoadingWholePicture(); }, 30000));
    const QString copy = QDir(platform::temporaryDirectory()).filePath(c.name);
    EXPECT_EQ(QFileInfo::exists(copy), c.copied);
    QPointer<PhotoEditorMainViewController> guard(editor);
    editor->close();
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return pushedEditors() == 0 && !guard;
    }));
    DataManager::instance().waitForWrites();
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the copy goes with its editor";
    EXPECT_TRUE(QFileInfo::exists(source)) << "the user's own file stays";
    const QStringList left = QDir(platform::temporaryDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
  }
}

}  // namespace
