/*
 * Checks the platform's temporary folders, settings flag and file-writing helpers.
 * TemporaryFolder::acquire returns a unique_ptr that keeps a folder below the given root. The
 * pointer is null on failure, and the optional QString receives the reason. Resetting the pointer
 * gives the folder back, and a later acquire can take it again. The process-wide
 * temporaryDirectory is checked for path containment. replaceFile and writeNewFile are checked for
 * long names, failed writes, names already taken and leftovers. The full and read-only disk cases
 * run inside runWithSmallDisk and report through numeric result codes.
 */
#include "platform/system/System.h"
#include "platform/system/Files.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/mount.h>

using platform::TemporaryFolder;

TEST(TemporaryFolder, IsPrivateAndEachHolderGetsItsOwn) {
  QTemporaryDir root;
  auto first = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(first);
  // In QFileDevice::Permissions, 0x0070 holds the group bits and 0x0007 the bits for others, so
  // masking with 0x0077 must leave nothing.
  EXPECT_EQ(QFileInfo(first->path()).permissions() & 0x0077, QFileDevice::Permissions())
      << "group and others must have no access";
  EXPECT_TRUE(QFileInfo(first->path()).permissions().testFlag(QFileDevice::WriteOwner));

  auto second = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(second);
  EXPECT_NE(first->path(), second->path()) << "a second holder must not share the first one's folder";

  const QString firstPath = first->path();
  // Resetting the pointer releases the first holder's folder, so the third holder gets that same
  // path back instead of a new one.
  first.reset();
  auto third = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->path(), firstPath) << "a released folder is taken again";
}

TEST(TemporaryFolder, LockLivesBesideTheFolderNotInIt) {
  QTemporaryDir root;
  auto folder = TemporaryFolder::acquire(root.path());
  ASSERT_TRUE(folder);
  // Right after acquire, the folder holds no entry at all, hidden or system ones included, so the
  // lock cannot be a file inside it.
  EXPECT_TRUE(QDir(folder->path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(TemporaryFolder, ProcessFolderContainsItsOwnFilesOnly) {
  const QString dir = platform::temporaryDirectory();
  ASSERT_FALSE(dir.isEmpty());
  EXPECT_TRUE(QFileInfo(dir).isDir());
  // Only paths that really resolve inside the folder count: ".." that climbs out, a path
  // elsewhere, and the empty string are all rejected.
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(dir + "/a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory(dir + "/../a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory("/tmp/a.JPG"));
  EXPECT_FALSE(platform::isInsideTemporaryDirectory(""));
}

TEST(Settings, FlagsPersist) {
  // The flag reads false before it is set and true after setBool.
  EXPECT_FALSE(platform::settings::boolValue("add_photo_miniature_help_shown"));
  platform::settings::setBool("add_photo_miniature_help_shown", true);
  EXPECT_TRUE(platform::settings::boolValue("add_photo_miniature_help_shown"));
}

TEST(TemporaryFolder, ACacheFolderThatCannotBeMadeIsExplained) {
  QTemporaryDir home;
  // A regular file named "cache" stands where a folder must be made, so no folder below it can be
  // created.
  testing_support::writeFile(home.filePath("cache"), "a file where the cache folder should be");
  QString error;
  EXPECT_FALSE(TemporaryFolder::acquire(home.filePath("cache/parvolens/tmp"), &error));
  // The reason must state the cause and the full path that could not be made.
  EXPECT_TRUE(error.contains("cannot be created")) << error.toStdString();
  EXPECT_TRUE(error.contains(home.filePath("cache/parvolens/tmp"))) << error.toStdString();
}

TEST(TemporaryFolder, EveryFolderTakenIsExplained) {
  QTemporaryDir root;
  std::vector<std::unique_ptr<TemporaryFolder>> held;
  // Takes folders until acquire fails. The 1000 cap turns a missing limit into a failed test
  // instead of an endless loop.
  for (;;) {
    auto folder = TemporaryFolder::acquire(root.path());
    if (!folder) break;
    held.push_back(std::move(folder));
    ASSERT_LE(held.size(), 1000u) << "there must be a limit";
  }
  QString error;
  EXPECT_FALSE(TemporaryFolder::acquire(root.path(), &error));
  EXPECT_TRUE(error.contains("in use")) << error.toStdString();
  // Giving back the last folder taken must make exactly one free again.
  held.pop_back();
  EXPECT_TRUE(TemporaryFolder::acquire(root.path(), &error)) << "a folder given back is free again";
}

TEST(TemporaryFolder, AFullOrReadOnlyCacheDiskIsExplained) {
  QTemporaryDir home;
  const QString disk = home.filePath("disk");
  const struct {
    bool fill, readOnly;
    const char *reason;
  } cases[] = {{true, false, "the disk is full"}, {false, true, "the disk is read-only"}};
  for (const auto &c : cases) {
    // The lambda's int becomes the result: 0 passes, kNoSmallDisk means no disk could be mounted,
    // and the other codes are decoded in the message below.
    const int result = testing_support::runWithSmallDisk(disk, 64 * 1024, c.fill, [&] {
      const QString root = QDir(disk).filePath("parvolens/tmp");
      // The folder is made before the disk is remounted read-only, so acquire finds an existing
      // folder and must fail on writing into it.
      if (!QDir().mkpath(root)) return 10;
      if (c.readOnly && ::mount(nullptr, QFile::encodeName(disk).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return testing_support::kNoSmallDisk;
      QString error;
      if (TemporaryFolder::acquire(root, &error)) return 11;
      // The reason is printed so that a wrong message can be seen in the test log.
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return error.contains("cannot be written") && error.contains(QString::fromLatin1(c.reason)) ? 0 : 12;
    });
    if (result == testing_support::kNoSmallDisk) GTEST_SKIP() << "no small disk can be mounted here";
    EXPECT_EQ(result, 0) << c.reason << ": 10 no folder, 11 acquired anyway, 12 wrong message";
  }
}

// Any name the disk takes can be written and replaced, also one near the longest a name may be
// (255 bytes) in letters that take several bytes each.
TEST(Files, ReplacingAFileWithALongNameWorks) {
  QTemporaryDir folder;
  // Encoded byte lengths: 80 three-byte characters plus ".jpg" make 244; 251 letters plus ".jpg"
  // make 255; 63 two-byte characters, 125 letters and ".jpg" make 255.
  const QString names[] = {QString(80, QChar(0x5199)) + ".jpg", QString(251, QLatin1Char('n')) + ".jpg",
                           QString(63, QChar(0x00e9)) + QString(125, QLatin1Char('e')) + ".jpg"};
  for (const QString &name : names) {
    ASSERT_LE(QFile::encodeName(name).size(), 255);
    const QString path = folder.filePath(name);
    QString reason;
    // The first call creates the file, and the second replaces an existing one; both must succeed.
    EXPECT_TRUE(platform::files::replaceFile(path, "first", &reason)) << reason.toStdString();
    EXPECT_TRUE(platform::files::replaceFile(path, "second", &reason)) << reason.toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("second"));
  }
  // Exactly the three files remain, so replaceFile leaves no working copy, hidden or not, beside
  // them.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "nothing else is left";
}

TEST(Files, WriteNewFileLeavesNothingBehindWhenItFails) {
  QTemporaryDir folder;
  const QString path = folder.filePath("new.jpg");
  const QByteArray bytes(256 * 1024, 'p');
  QString reason;
  {
    // A file that cannot grow to its size: the part written is removed again.
    testing_support::FileSizeLimit limit(4096);
    // writeNewFile returns an errno value: EFBIG when the 256 KiB write runs past the 4096-byte
    // limit.
    EXPECT_EQ(platform::files::writeNewFile(path, bytes, &reason), EFBIG);
  }
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(reason.isEmpty());

  // A name already taken is reported as such and its file is left as it was.
  QFile taken(path);
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.write("user's file");
  taken.close();
  // EEXIST here, and the existing file's contents stay as they were.
  EXPECT_EQ(platform::files::writeNewFile(path, bytes, &reason), EEXIST);
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
  EXPECT_EQ(taken.readAll(), QByteArray("user's file"));
  taken.close();

  ASSERT_TRUE(QFile::remove(path));
  // 0 on success, and the whole 256 KiB arrive.
  EXPECT_EQ(platform::files::writeNewFile(path, bytes, &reason), 0);
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), bytes);
}
