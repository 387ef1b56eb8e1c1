#include "app/AppDelegate.h"
#include "import/FileImport.h"
#include "platform/photos/AssetResource.h"
#include "shell/DataManager.h"
#include "platform/system/System.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines about the temporary folder: the look-up-table preload that launch starts prints
// lines of its own from another thread, at a time of its own.
std::string removalLines(const std::string &printed) {
  std::istringstream lines(printed);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("removing temp file = ", 0) == 0) out += line + "\n";
  return out;
}

}  // namespace

TEST(Launch, EmptiesTheTemporaryFolderAndStartsWithAnEmptyHistory) {
  const QDir folder(platform::temporaryDirectory());
  testing_support::writeFile(folder.filePath("old.JPG"), "x");
  testing_support::writeFile(folder.filePath("sub/inner.mov"), "y");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(AppDelegate().didFinishLaunching());
  const std::string printed = removalLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(printed, "removing temp file = old.JPG\nremoving temp file = sub\n");
  EXPECT_TRUE(folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  EXPECT_TRUE(DataManager::hasInstance());
  EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty());

  testing::internal::CaptureStdout();
  AppDelegate().didFinishLaunching();
  EXPECT_EQ(removalLines(testing::internal::GetCapturedStdout()), "") << "an empty folder prints nothing";
}

// A pipe where the settings file or its lock file belongs would stop the program for good the
// first time the settings are read or written (as the window opens, at a coach mark, when
// quitting): opening a pipe waits for a writer that never comes. Launch names the file instead.
// A folder there is harmless (the settings are simply not kept) and lets launch go on.
TEST(Launch, ASettingsFileThatIsAPipeIsNamedInsteadOfWaitedFor) {
  // The very file the settings are read from.
  const QString settingsFile =
      QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("parvolens"), QStringLiteral("parvolens"))
          .fileName();
  ASSERT_FALSE(settingsFile.isEmpty());
  QDir().mkpath(QFileInfo(settingsFile).absolutePath());
  const QString lockFile = settingsFile + ".lock";
  const QString elsewhere = QDir(QDir::tempPath()).filePath("parvolens-launch-pipe");

  enum class Kind { Pipe, LinkToPipe, Folder };
  struct Case {
    const char *name;
    QString path;
    Kind kind;
    bool refused;
  };
  const Case cases[] = {
      {"settings file is a pipe", settingsFile, Kind::Pipe, true},
      {"settings file is a link to a pipe", settingsFile, Kind::LinkToPipe, true},
      {"lock file is a pipe", lockFile, Kind::Pipe, true},
      {"settings file is a folder", settingsFile, Kind::Folder, false},
  };
  // Whatever a case leaves goes when it ends, also when it stops early: a pipe left behind would
  // stop the next test that reads the settings.
  struct Cleanup {
    QStringList paths;
    ~Cleanup() {
      for (const QString &path : paths) {
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) QDir(path).removeRecursively();
        else ::unlink(QFile::encodeName(path).constData());
      }
    }
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Cleanup cleanup{{c.path, elsewhere}};
    const QByteArray path = QFile::encodeName(c.path);
    switch (c.kind) {
      case Kind::Pipe: ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); break;
      case Kind::LinkToPipe:
        ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
        break;
      case Kind::Folder: ASSERT_TRUE(QDir().mkpath(c.path)); break;
    }
    const QString problem = AppDelegate::launchError();
    if (c.refused) {
      EXPECT_TRUE(problem.contains(c.path)) << problem.toStdString();
      EXPECT_TRUE(problem.contains("remove it")) << problem.toStdString();
    } else {
      EXPECT_EQ(problem, QString());
    }
  }
  EXPECT_EQ(AppDelegate::launchError(), QString()) << "nothing in the way: launch goes on";
}

TEST(Launch, WindowOpensWithTheFirstScreen) {
  SceneDelegate scene;
  ASSERT_TRUE(scene.window());
  EXPECT_TRUE(scene.window()->centralWidget());
  EXPECT_GE(scene.window()->width(), 640);
  // The first window fits the screen's free area (the test screen is smaller than the window's
  // usual size), so that no bar of the editors lies beyond the screen's edge.
  const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
  ASSERT_LT(room.height(), 820) << "the test needs a screen lower than the window's usual size";
  EXPECT_LE(scene.window()->height(), room.height());
  EXPECT_LE(scene.window()->width(), room.width());
}

TEST(Launch, QuittingEmptiesTheTemporaryFolderEvenWhileASnapshotIsBeingWritten) {
  AppDelegate().didFinishLaunching();
  const QDir folder(platform::temporaryDirectory());
  testing_support::writeFile(folder.filePath("20261214190000.MOV"), "export");
  QImage pixels(1600, 1200, QImage::Format_RGB32);
  quint32 seed = 11;
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x) pixels.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
  DataManager::instance().pushUndoFile(platform::Image(pixels));
  testing::internal::CaptureStdout();
  AppDelegate::applicationWillTerminate();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty());
  DataManager::instance().waitForWrites();
  EXPECT_TRUE(folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      << folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
}

// Quitting also stops the copies of library movies: one finished after the emptying would stay in
// the temporary folder.
TEST(Launch, QuittingStopsTheCopiesOfLibraryMovies) {
  AppDelegate().didFinishLaunching();
  auto &manager = platform::photos::AssetResourceManager::defaultManager();
  testing::internal::CaptureStdout();
  AppDelegate::applicationWillTerminate();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(manager.writesStopped());
  const QDir folder(platform::temporaryDirectory());
  platform::photos::AssetResource resource;
  resource.type = platform::photos::AssetResourceType::Video;
  resource.path = testing_support::writeFile(QDir(QDir::tempPath()).filePath("parvolens-launch-movie.mov"), "movie");
  std::atomic<bool> answered{false};
  manager.writeData(resource, folder.filePath("temp.mov"), {}, [&](const std::optional<QString> &error) {
    EXPECT_NE(error, std::nullopt);
    answered = true;
  });
  EXPECT_TRUE(testing_support::waitUntil([&] { return answered.load(); }));
  EXPECT_FALSE(QFileInfo::exists(folder.filePath("temp.mov")));
  QFile::remove(resource.path);
}

// Quitting stops the copies of opened and dropped files too: a drop still being answered would put
// its copies into the emptied temporary folder.
TEST(Launch, QuittingStopsTheCopiesOfOpenedFiles) {
  AppDelegate().didFinishLaunching();
  const QString source = testing_support::writeFile(QDir(QDir::tempPath()).filePath("parvolens-launch-drop.jpg"), "picture");
  testing::internal::CaptureStdout();
  AppDelegate::applicationWillTerminate();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(copyToTemporaryDirectory(QUrl::fromLocalFile(source)), std::nullopt);
  EXPECT_TRUE(QDir(platform::temporaryDirectory()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  QFile::remove(source);
}
