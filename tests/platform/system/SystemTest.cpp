#include "platform/system/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::TemporaryFolder;

TEST(TemporaryFolder, IsPrivateAndEachHolderGetsItsOwn) {
  QTemporaryDir root;
  auto first = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(QFileInfo(first->path()).permissions() & 0x0077, QFileDevice::Permissions())
      << "group and others must have no access";
  EXPECT_TRUE(QFileInfo(first->path()).permissions().testFlag(QFileDevice::WriteOwner));

  auto second = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(second);
  EXPECT_NE(first->path(), second->path()) << "a second holder must not share the first one's folder";

  const QString firstPath = first->path();
  first.reset();
  auto third = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->path(), firstPath) << "a released folder is taken again";
}

TEST(TemporaryFolder, LockLivesBesideTheFolderNotInIt) {
  QTemporaryDir root;
  auto folder = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(QDir(folder->path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(TemporaryFolder, ProcessFolderContainsItsOwnFilesOnly) {
  const QString dir = platform::temporaryDirectory();
  ASSERT_FALSE(dir.isEmpty());
  EXPECT_TRUE(QFileInfo(dir).isDir());
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(dir + "/a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory(dir + "/../a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory("/tmp/a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory(""));
}

TEST(Settings, FlagsPersist) {
  EXPECT_FALSE(platform::settings::boolValue("add_photo_miniature_help_shown"));
  platform::settings::setBool("add_photo_miniature_help_shown", true);
  EXPECT_TRUE(platform::settings::boolValue("add_photo_miniature_help_shown"));
}
