#include "app/AppDelegate.h"
#include "app/DataManager.h"
#include "platform/system/System.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QMainWindow>

#include <gtest/gtest.h>

TEST(Launch, EmptiesTheTemporaryFolderAndStartsWithAnEmptyHistory) {
  const QDir folder(platform::temporaryDirectory());
  testing_support::writeFile(folder.filePath("old.JPG"), "x");
  testing_support::writeFile(folder.filePath("sub/inner.mov"), "y");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(AppDelegate().didFinishLaunching());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "removing temp file = old.JPG\nremoving temp file = sub\n");
  EXPECT_TRUE(folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  EXPECT_TRUE(DataManager::hasInstance());
  EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty());

  testing::internal::CaptureStdout();
  AppDelegate().didFinishLaunching();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an empty folder prints nothing";
}

TEST(Launch, WindowOpensWithTheFirstScreen) {
  SceneDelegate scene;
  ASSERT_TRUE(scene.window());
  EXPECT_TRUE(scene.window()->centralWidget());
  EXPECT_GE(scene.window()->width(), 640);
}
