#include "effects/ColorLookupFilter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

// A table that is a pipe or a device, not a file, is refused at once instead of blocking the
// screen (or the preload) that asked for it.
TEST(CubeFiles, SpecialFilesInPlaceOfATableAreRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QString previous = ColorLookupFilter::tableFolder();
  ColorLookupFilter::setTableFolder(dir.path());
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe_table.cube")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("device_table.cube")));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ColorLookupFilter::fetchCube(QStringLiteral("pipe_table")), nullptr);
  EXPECT_EQ(ColorLookupFilter::fetchCube(QStringLiteral("device_table")), nullptr);
  testing::internal::GetCapturedStdout();
  ColorLookupFilter::setTableFolder(previous);
}
