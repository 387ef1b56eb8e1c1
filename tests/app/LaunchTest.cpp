#include "app/AppDelegate.h"
#include "import/FileImport.h"
#include "platform/photos/AssetResource.h"
#include "shell/DataManager.h"
#include "platform/system/System.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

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

TEST(Launch, WindowOpensWithTheFirstScreen) {
  SceneDelegate scene;
  ASSERT_TRUE(scene.window());
  EXPECT_TRUE(scene.window()->centralWidget());
  EXPECT_GE(scene.window()->width(), 640);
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
