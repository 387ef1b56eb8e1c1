/*
 * Tests check DataManager's shared undo history. pushUndoFile adds a path to undoFileList, writing
 * a picture as a JPEG snapshot in the platform temporary folder in the background, or recording a
 * movie URL. popUndoFile drops the last entry and returns the state that is now last, and
 * currentUndoFile reads the first entry. Because writes run in the background, tests call
 * waitForWrites before checking files. The fixture empties the singleton's history before and
 * after each test and captures stdout around it. Further tests cover temporary path checks, folder
 * removal, image size rules, and snapshots cut short by a file size limit.
 */
#include "shell/DataManager.h"
#include "platform/system/System.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::writeFile;

namespace {

// Joins a name onto the folder that snapshots and temporary files live in.
QString tempPath(const QString &name) { return QDir(platform::temporaryDirectory()).filePath(name); }

// A 40 x 30 picture of one colour, small enough to write quickly, and red unless told otherwise.
platform::Image picture(QColor color = Qt::red) {
  QImage pixels(40, 30, QImage::Format_RGB32);
  pixels.fill(color);
  return platform::Image(pixels);
}

class UndoStore : public ::testing::Test {
 protected:
  // The history is a singleton that outlives each test, so it is emptied on both sides. Each
  // CaptureStdout is matched by a GetCapturedStdout in TearDown.
  void SetUp() override {
    DataManager::instance().clearUndoFiles(true);
    testing::internal::CaptureStdout();  // keep the removal lines out of the report
  }
  void TearDown() override {
    DataManager::instance().clearUndoFiles(true);
    testing::internal::GetCapturedStdout();
  }
  DataManager &store = DataManager::instance();
};

}  // namespace

TEST_F(UndoStore, PushedPicturesBecomeDistinctUpperCaseSnapshots) {
  const platform::Image image = picture();
  store.pushUndoFile(image);
  store.pushUndoFile(image);
  store.waitForWrites();
  ASSERT_EQ(store.undoFileList.size(), 2);
  EXPECT_NE(store.undoFileList[0], store.undoFileList[1]);
  const QRegularExpression name("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.JPG$");
  for (const QString &path : std::as_const(store.undoFileList)) {
    EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), platform::temporaryDirectory());
    EXPECT_GT(QFileInfo(path).size(), 0);
  }
}

// A missing file, an empty file, a directory, a remote URL, an empty variant and a null picture
// are each refused, leaving the list empty.
TEST_F(UndoStore, PushOfSomethingThatIsNotAStateChangesNothing) {
  QTemporaryDir outside;
  const QString empty = writeFile(outside.filePath("empty.mov"), {});
  QDir().mkpath(outside.filePath("folder.mov"));
  for (const UndoState &value : {UndoState{QUrl::fromLocalFile(outside.filePath("missing.mov"))},
                                 UndoState{QUrl::fromLocalFile(empty)},
                                 UndoState{QUrl::fromLocalFile(outside.filePath("folder.mov"))},
                                 UndoState{QUrl("https://example.org/a.mov")}, UndoState{std::monostate{}},
                                 UndoState{platform::Image()}}) {
    store.pushUndoFile(value);
    EXPECT_TRUE(store.undoFileList.isEmpty());
  }
}

// With one entry there is nothing to go back to: pop returns an empty state and keeps both the
// entry and its file.
TEST_F(UndoStore, PopOnOneEntryReturnsNothingAndDeletesNothing) {
  store.pushUndoFile(picture());
  const QString first = store.undoFileList.first();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store.popUndoFile()));
  store.waitForWrites();
  EXPECT_EQ(store.undoFileList, QStringList{first});
  EXPECT_TRUE(QFile::exists(first));
}

// The second file is deleted and the first, red picture is returned. The pixel bounds allow for
// JPEG being lossy.
TEST_F(UndoStore, PopOnTwoDeletesTheLastAndReturnsTheFirstPicture) {
  store.pushUndoFile(picture(Qt::red));
  store.pushUndoFile(picture(Qt::blue));
  const QString second = store.undoFileList.last();
  const UndoState state = store.popUndoFile();
  store.waitForWrites();
  EXPECT_FALSE(QFile::exists(second));
  EXPECT_EQ(store.undoFileList.size(), 1);
  ASSERT_TRUE(std::holds_alternative<platform::Image>(state));
  const QColor shown = std::get<platform::Image>(state).pixels().pixelColor(20, 15);
  EXPECT_GT(shown.red(), 200);
  EXPECT_LT(shown.blue(), 50);
}

// Both movies sit in the temporary folder. Popping deletes the exported one and returns the picked
// one, whose file stays because it is still listed.
TEST_F(UndoStore, MovieHistoryPopsBackToThePickedMovie) {
  const QString picked = writeFile(tempPath("temp.mov"), "movie");
  const QString exported = writeFile(tempPath("20261214190000.MOV"), "edited");
  store.pushUndoFile(QUrl::fromLocalFile(picked));
  store.pushUndoFile(QUrl::fromLocalFile(exported));
  const UndoState state = store.popUndoFile();
  ASSERT_TRUE(std::holds_alternative<QUrl>(state));
  EXPECT_EQ(std::get<QUrl>(state).toLocalFile(), picked);
  EXPECT_FALSE(QFile::exists(exported));
  EXPECT_TRUE(QFile::exists(picked));
}

// Files outside the temporary folder survive both pop and clear, while the list itself is still
// emptied.
TEST_F(UndoStore, FilesOutsideTheTemporaryFolderAreNeverDeleted) {
  QTemporaryDir outside;
  const QString mine = writeFile(outside.filePath("holiday.mov"), "user's movie");
  const QString other = writeFile(outside.filePath("other.mov"), "user's other movie");
  store.pushUndoFile(QUrl::fromLocalFile(mine));
  store.pushUndoFile(QUrl::fromLocalFile(other));
  store.popUndoFile();
  EXPECT_TRUE(QFile::exists(other));
  store.clearUndoFiles(false);
  EXPECT_TRUE(QFile::exists(mine));
  EXPECT_TRUE(store.undoFileList.isEmpty());
}

// Reading as a picture goes by the ending "jpg" in any case, even with no dot. A .jpg file that
// does not decode reads as an empty state.
TEST_F(UndoStore, EntriesEndingInJpgInAnyCaseReadBackAsPictures) {
  const QByteArray jpeg = picture().jpegData(1.0);
  for (const QString name : {"a.jpg", "b.JPG", "c.JpG", "dotlessjpg"}) {
    store.undoFileList = {writeFile(tempPath(name), jpeg)};
    EXPECT_TRUE(std::holds_alternative<platform::Image>(store.currentUndoFile())) << name.toStdString();
  }
  store.undoFileList = {writeFile(tempPath("broken.jpg"), "not a picture")};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store.currentUndoFile()));
}

TEST_F(UndoStore, CurrentReadsTheFirstEntry) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store.currentUndoFile()));
  const QString first = writeFile(tempPath("first.mov"), "1");
  store.pushUndoFile(QUrl::fromLocalFile(first));
  store.pushUndoFile(QUrl::fromLocalFile(writeFile(tempPath("second.mov"), "2")));
  EXPECT_EQ(std::get<QUrl>(store.currentUndoFile()).toLocalFile(), first);
  EXPECT_EQ(store.undoFileList.size(), 2);
}

// Only files in the list are deleted; an unlisted file in the same folder stays.
TEST_F(UndoStore, ClearDeletesExactlyTheListedFiles) {
  store.pushUndoFile(picture());
  store.pushUndoFile(picture());
  const QStringList listed = store.undoFileList;
  const QString bystander = writeFile(tempPath("temp.mov"), "picked");
  store.clearUndoFiles(false);
  EXPECT_TRUE(store.undoFileList.isEmpty());
  // A snapshot still being written when the history is cleared is removed as its write ends.
  store.waitForWrites();
  for (const QString &path : listed) EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(QFile::exists(bystander));
}

// Empty names, dot names, names with a slash and absolute paths all give an empty path. A plain
// name gives its path in the folder, with any older file there removed.
TEST_F(UndoStore, TemporaryFilePathRefusesNamesThatLeaveTheFolder) {
  for (const QString bad : {"", ".", "..", "../escape.jpg", "a/b.jpg", "/etc/passwd"})
    EXPECT_TRUE(DataManager::temporaryFilePath(bad).isEmpty()) << bad.toStdString();
  const QString existing = writeFile(tempPath("export.jpg"), "old");
  EXPECT_EQ(DataManager::temporaryFilePath("export.jpg"), existing);
  EXPECT_FALSE(QFile::exists(existing)) << "an older file of that name is removed";
}

TEST_F(UndoStore, RemoveTemporaryFilesEmptiesTheFolderWithoutFollowingLinks) {
  QTemporaryDir outside;
  const QString precious = writeFile(outside.filePath("keep/photo.jpg"), "user's");
  writeFile(tempPath("b.JPG"), "snapshot");
  writeFile(tempPath("a/nested/deep.mov"), "movie");
  QFile::link(outside.filePath("keep"), tempPath("c-link"));
  // Ends the fixture's capture and starts a new one, so only the removal lines are read.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  DataManager::removeTemporaryFiles();
  const std::string printed = testing::internal::GetCapturedStdout();
  // Restarted so TearDown's GetCapturedStdout has a capture to end.
  testing::internal::CaptureStdout();
  // One line per top-level entry in name order: the directory a is reported once for its nested
  // file, and the link is removed itself.
  EXPECT_EQ(printed, "removing temp file = a\nremoving temp file = b.JPG\nremoving temp file = c-link\n");
  EXPECT_TRUE(QDir(platform::temporaryDirectory()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  EXPECT_TRUE(QFile::exists(precious));
}

// Type 2 caps the short side at 1000: 4000 x 3000 becomes 1333.33 x 1000. Type 1 caps it at 200:
// 3000 x 4000 becomes 200 x 266.67. Sizes already within the cap, types 0 and 7, and zero sides
// are returned unchanged; the flag makes no difference.
TEST(ImageSize, OptimalSizeFollowsTheShortSideRule) {
  struct Case { QSizeF in; int type; QSizeF out; };
  const Case cases[] = {
      {{4000, 3000}, 2, {4000.0 * 1000 / 3000, 1000}},
      {{3000, 4000}, 1, {200, 4000.0 * 200 / 3000}},
      {{800, 600}, 2, {800, 600}},
      {{1000, 1000}, 2, {1000, 1000}},
      {{999, 2000}, 2, {999, 2000}},
      {{4000, 3000}, 0, {4000, 3000}},
      {{4000, 3000}, 7, {4000, 3000}},
      {{0, 3000}, 2, {0, 3000}},
      {{4000, 0}, 2, {4000, 0}},
  };
  for (const Case &c : cases) {
    const QSizeF out = DataManager::getOptimalImageSize(c.in, c.type, false);
    EXPECT_NEAR(out.width(), c.out.width(), 1e-9) << c.in.width() << "x" << c.in.height() << " type " << c.type;
    EXPECT_NEAR(out.height(), c.out.height(), 1e-9) << c.in.width() << "x" << c.in.height() << " type " << c.type;
    EXPECT_EQ(DataManager::getOptimalImageSize(c.in, c.type, true), out) << "the flag has no effect";
  }
  EXPECT_FALSE(DataManager::imageSizeTypeFromRaw(3));
  EXPECT_FALSE(DataManager::imageSizeTypeFromRaw(-1));
  EXPECT_EQ(DataManager::imageSizeTypeFromRaw(2), DataManager::ImageSizeType::large);
}

TEST(ImageSize, ResizeRedrawsAtTheOptimalSize) {
  QImage pixels(3000, 2000, QImage::Format_RGB32);
  pixels.fill(Qt::green);
  // Type 2 caps 3000 x 2000 at a short side of 1000, giving 1500 x 1000; the 3.0 argument does not
  // change the pixel size.
  const platform::Image large = DataManager::resizeImage(platform::Image(pixels), 2, 3.0, false);
  EXPECT_EQ(large.pixelSize(), QSize(1500, 1000));
  // With the flag set, a Right-oriented picture keeps its full pixels, turned upright to 2000 x
  // 3000, at scale 1.0.
  const platform::Image full = DataManager::resizeImage(platform::Image(pixels, platform::ImageOrientation::Right, 2.0), 2, 1.0, true);
  EXPECT_EQ(full.pixelSize(), QSize(2000, 3000)) << "full pixel size, upright";
  EXPECT_EQ(full.scale(), 1.0);
}

// The pixels come from a linear congruential sequence, so the JPEG cannot shrink below the
// 4096-byte limit. Inside the limit's scope the write is cut short: the entry is dropped,
// onSnapshotLost is called once, and no partial file remains.
TEST_F(UndoStore, ASnapshotThatCannotBeWrittenWholeIsRefused) {
  QImage noise(200, 200, QImage::Format_RGB32);
  quint32 state = 7;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, (state = state * 1664525u + 1013904223u) >> 8);
  store.pushUndoFile(picture());
  ASSERT_EQ(store.undoFileList.size(), 1);
  int told = 0;
  // Cleared after the scope, since the callback captures a local of this test.
  store.onSnapshotLost = [&told] { ++told; };
  {
    // As on a full disk: the write stops after the first few kilobytes.
    testing_support::FileSizeLimit limit(4096);
    store.pushUndoFile(platform::Image(noise));
    store.waitForWrites();
  }
  store.onSnapshotLost = nullptr;
  EXPECT_EQ(store.undoFileList.size(), 1) << "a cut-short snapshot must not stay in the history";
  EXPECT_EQ(told, 1) << "the loss is told";
  const QStringList left = QDir(platform::temporaryDirectory()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QFileInfo(store.undoFileList[0]).fileName()}) << "nothing of it is left behind";

  // Once the limit's scope ends, the same picture writes whole and decodes at 200 x 200.
  store.pushUndoFile(platform::Image(noise));
  store.waitForWrites();
  ASSERT_EQ(store.undoFileList.size(), 2) << "with room again the same push is taken";
  EXPECT_EQ(platform::Image::fromFile(store.undoFileList[1]).pixelSize(), QSize(200, 200));
}

namespace {

// A picture large enough that encoding it takes a while, different for every seed.
platform::Image noisePicture(quint32 seed, QSize size = QSize(1200, 800)) {
  QImage pixels(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto *row = reinterpret_cast<quint32 *>(pixels.scanLine(y));
    // The top byte is forced to 0xff so every pixel is opaque. The RGB comes from the high bits of
    // the advancing seed, so each pixel differs.
    for (int x = 0; x < size.width(); ++x) row[x] = 0xff000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  }
  return platform::Image(pixels);
}

bool decodesTo(const QString &path, QSize size) {
  return platform::Image::fromFile(path).pixelSize() == size;
}

QStringList temporaryFiles() {
  // Sorted by name, so the result can be compared with a fixed list.
  return QDir(platform::temporaryDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

// Five pushes, then four pops: pop i returns the picture of state i, sizes[i], read complete even
// when it comes from its file. Afterwards only the first snapshot's file is left.
TEST_F(UndoStore, UndoingRightAfterPushesReadsCompleteFilesAndLeavesOnlyTheFirst) {
  // More states than are kept in memory, pushed and undone at once: the older ones come back
  // from their files, which must be complete when read.
  const QSize sizes[] = {{1200, 800}, {800, 1200}, {1000, 1000}, {640, 480}, {480, 640}};
  for (int i = 0; i < 5; ++i) store.pushUndoFile(noisePicture(quint32(i + 1), sizes[i]));
  ASSERT_EQ(store.undoFileList.size(), 5);
  const QString first = store.undoFileList.first();
  for (int i = 3; i >= 0; --i) {
    const UndoState state = store.popUndoFile();
    ASSERT_TRUE(std::holds_alternative<platform::Image>(state)) << "undo to state " << i;
    EXPECT_EQ(std::get<platform::Image>(state).pixelSize(), sizes[i]) << "undo to state " << i;
  }
  store.waitForWrites();
  EXPECT_EQ(temporaryFiles(), QStringList{QFileInfo(first).fileName()}) << "undone snapshots and no partial files";
  EXPECT_TRUE(decodesTo(first, sizes[0]));
}

TEST_F(UndoStore, ASnapshotAskedForRightAfterItsPushIsComplete) {
  const platform::Image first = noisePicture(3);
  const platform::Image second = noisePicture(4, QSize(900, 600));
  store.pushUndoFile(first);
  store.pushUndoFile(second);
  // What saving does: the file of the picture shown, asked for before its write can have ended.
  const QString file = store.completedSnapshotFile(second);
  ASSERT_EQ(file, store.undoFileList.last());
  EXPECT_TRUE(decodesTo(file, QSize(900, 600)));
  EXPECT_TRUE(decodesTo(store.completedSnapshotFile(first), QSize(1200, 800))) << "the earlier push's file too";
  // A picture never pushed gives an empty path.
  EXPECT_TRUE(store.completedSnapshotFile(noisePicture(5, QSize(10, 10))).isEmpty()) << "a picture not in the history";
}

// The clear comes while all three writes may still run. Each write ending later deletes its own
// file, leaving only the bystander.
TEST_F(UndoStore, ClearingWhileWritingLeavesNoSnapshotBehind) {
  const QString bystander = writeFile(tempPath("temp.mov"), "picked");
  for (quint32 seed = 1; seed <= 3; ++seed) store.pushUndoFile(noisePicture(seed));
  store.clearUndoFiles(false);
  EXPECT_TRUE(store.undoFileList.isEmpty());
  store.waitForWrites();
  EXPECT_EQ(temporaryFiles(), QStringList{"temp.mov"}) << "snapshots written after the clear are removed too";
}

// Under the limit the large noise picture fails, while the blue 40 x 30 one pushed after it fits.
// The list keeps the red and blue entries in their order.
TEST_F(UndoStore, AFailedWriteInTheMiddleLeavesTheOtherEntriesInOrder) {
  store.pushUndoFile(picture());
  {
    // The large picture's write runs past the limit; the small one pushed after it fits.
    testing_support::FileSizeLimit limit(4096);
    store.pushUndoFile(noisePicture(9));
    store.pushUndoFile(picture(Qt::blue));
    store.waitForWrites();
  }
  ASSERT_EQ(store.undoFileList.size(), 2);
  EXPECT_TRUE(decodesTo(store.undoFileList.last(), QSize(40, 30)));
  const UndoState state = store.popUndoFile();
  ASSERT_TRUE(std::holds_alternative<platform::Image>(state));
  // Pop skips the lost state and returns the first red picture, 40 x 30 with red above 200.
  EXPECT_EQ(std::get<platform::Image>(state).pixelSize(), QSize(40, 30)) << "undo skips the lost state";
  EXPECT_GT(std::get<platform::Image>(state).pixels().pixelColor(20, 15).red(), 200);
}
