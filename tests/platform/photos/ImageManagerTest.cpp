#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/photos/AssetResource.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/support/LibraryFolders.h"
#include "platform/system/System.h"
#include "support/ExifFiles.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QImageWriter>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <set>
#include <thread>
#include <mutex>

#include <sys/resource.h>

using namespace platform::photos;
using testing_support::LibraryFolders;
using testing_support::waitUntil;
using testing_support::writeMovie;
using testing_support::writePicture;

namespace {

class ImageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A picture stored sideways (EXIF orientation 6: turned right to be upright), a live photo and
    // a movie.
    writePicture(folders.pictures + "/side.jpg", LibraryFolders::day(1), Qt::red, QSize(400, 200), std::nullopt, 6);
    writePicture(folders.pictures + "/IMG_1.jpg", LibraryFolders::day(2), Qt::green, QSize(300, 300));
    writeMovie(folders.pictures + "/IMG_1.mov", LibraryFolders::day(2));
    writeMovie(folders.videos + "/clip.mov", LibraryFolders::day(3));
    library.setFolders({folders.pictures, folders.videos});
    const FetchResult all = library.fetchAssets();
    ASSERT_EQ(all.count(), 3);
    side = all.objectAtIndex(0);
    live = all.objectAtIndex(1);
    movie = all.objectAtIndex(2);
    manager.clearMemoryCache();
  }

  QImage syncImage(const Asset &asset, QSize size, ContentMode mode, ImageResultInfo *info = nullptr) {
    ImageRequestOptions options;
    options.synchronous = true;
    QImage result;
    manager.requestImage(asset, size, mode, options, nullptr, [&](const QImage &image, const ImageResultInfo &i) {
      result = image;
      if (info) *info = i;
    });
    return result;
  }

  LibraryFolders folders;
  PhotoLibrary library;
  ImageManager manager;
  Asset side, live, movie;
};

TEST(ScaledPictureSize, FitsOrCoversWithoutEnlarging) {
  struct Case { QSize picture, target; ContentMode mode; QSize expected; };
  const Case cases[] = {
      {{400, 200}, {100, 100}, ContentMode::AspectFit, {100, 50}},
      {{400, 200}, {100, 100}, ContentMode::AspectFill, {200, 100}},
      {{200, 400}, {100, 100}, ContentMode::AspectFit, {50, 100}},
      {{50, 40}, {100, 100}, ContentMode::AspectFit, {50, 40}},
      {{400, 200}, kImageManagerMaximumSize, ContentMode::AspectFit, {400, 200}},
      {{4000, 1}, {100, 100}, ContentMode::AspectFit, {100, 1}},
  };
  for (const Case &c : cases) EXPECT_EQ(scaledPictureSize(c.picture, c.target, c.mode), c.expected) << c.picture.width();
}

TEST_F(ImageManagerTest, ThumbnailsAreUprightAtTheRequestedSize) {
  // Stored 400 x 200, shown 200 x 400.
  EXPECT_EQ(syncImage(side, QSize(100, 100), ContentMode::AspectFit).size(), QSize(50, 100));
  EXPECT_EQ(syncImage(side, QSize(100, 100), ContentMode::AspectFill).size(), QSize(100, 200));
  EXPECT_EQ(syncImage(side, kImageManagerMaximumSize, ContentMode::AspectFit).size(), QSize(200, 400));
  // A movie gives its first frame.
  const QImage frame = syncImage(movie, QSize(32, 32), ContentMode::AspectFit);
  EXPECT_EQ(frame.size(), QSize(32, 24));
}

// Qt's readers do not turn PNG and WebP pictures by the EXIF orientation they hold: the
// thumbnails and the whole picture are turned all the same, as the editor shows them.
TEST(PictureThumbnails, PngAndWebpAreTurnedByTheirExifOrientation) {
  LibraryFolders folders;
  QImage stored(400, 200, QImage::Format_RGB32);
  stored.fill(Qt::blue);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) stored.setPixel(x, y, qRgb(255, 0, 0));  // the stored top-left
  testing_support::writeFile(folders.pictures + "/side.png", exif_files::pngWithExif(stored, exif_files::orientationBlock(6)));
  const QByteArray webp = exif_files::webpWithExif(stored, exif_files::orientationBlock(6));
  if (!webp.isEmpty()) testing_support::writeFile(folders.pictures + "/side.webp", webp);
  PhotoLibrary library;
  library.setFolders({folders.pictures});
  const FetchResult all = library.fetchAssets();
  ASSERT_EQ(all.count(), webp.isEmpty() ? 1 : 2);
  ImageManager manager;
  for (int i = 0; i < all.count(); ++i) {
    const Asset asset = all.objectAtIndex(i);
    SCOPED_TRACE(asset.path().toStdString());
    for (const QSize &size : {QSize(100, 100), kImageManagerMaximumSize}) {
      ImageRequestOptions options;
      options.synchronous = true;
      QImage result;
      manager.requestImage(asset, size, ContentMode::AspectFit, options, nullptr,
                           [&](const QImage &image, const ImageResultInfo &) { result = image; });
      const QSize expected = size == kImageManagerMaximumSize ? QSize(200, 400) : QSize(50, 100);
      ASSERT_EQ(result.size(), expected);
      // Turned clockwise, the stored top-left corner is at the top-right.
      EXPECT_GT(qRed(result.pixel(expected.width() - 2, 1)), 200);
      EXPECT_GT(qBlue(result.pixel(1, 1)), 200);
    }
  }
}

TEST_F(ImageManagerTest, AsynchronousRequestsAnswerOnTheMainThreadOnlyWhileTheReceiverLives) {
  QObject receiver;
  QImage result;
  QThread *thread = nullptr;
  manager.requestImage(live, QSize(64, 64), ContentMode::AspectFit, {}, &receiver,
                       [&](const QImage &image, const ImageResultInfo &) { result = image, thread = QThread::currentThread(); });
  ASSERT_TRUE(waitUntil([&] { return !result.isNull(); }));
  EXPECT_EQ(thread, qApp->thread());
  EXPECT_EQ(result.size(), QSize(64, 64));

  // A receiver gone before the answer gets nothing.
  bool called = false;
  {
    QObject shortLived;
    manager.requestImage(side, QSize(90, 90), ContentMode::AspectFit, {}, &shortLived,
                         [&](const QImage &, const ImageResultInfo &) { called = true; });
  }
  EXPECT_TRUE(waitUntil([&] { return manager.pendingRequestCount() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);

  // A cancelled request gets nothing either.
  const ImageRequestID id = manager.requestImage(movie, QSize(20, 20), ContentMode::AspectFit, {}, &receiver,
                                                 [&](const QImage &, const ImageResultInfo &) { called = true; });
  manager.cancelImageRequest(id);
  EXPECT_TRUE(waitUntil([&] { return manager.pendingRequestCount() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST_F(ImageManagerTest, DiskCacheKeepsThumbnailsAcrossManagersAndNoticesChangedFiles) {
  EXPECT_GT(syncImage(live, QSize(40, 40), ContentMode::AspectFit).pixelColor(20, 20).green(), 200);
  ImageManager::waitForDiskCache();
  QStringList cached;
  for (QDirIterator it(ImageManager::diskCacheDirectory(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) cached << it.next();
  EXPECT_FALSE(cached.isEmpty());
  EXPECT_FALSE(cached.first().startsWith(platform::temporaryDirectory()));

  // The picture is replaced by a blue one with another modification time: the old thumbnail is
  // not used.
  writePicture(live.path(), LibraryFolders::day(9), Qt::blue, QSize(300, 300));
  library.reload();
  const Asset changed = library.assetWithIdentifier(live.localIdentifier());
  ImageManager second;
  const QImage fresh = [&] {
    ImageRequestOptions options;
    options.synchronous = true;
    QImage result;
    second.requestImage(changed, QSize(40, 40), ContentMode::AspectFit, options, nullptr,
                        [&](const QImage &image, const ImageResultInfo &) { result = image; });
    return result;
  }();
  EXPECT_GT(fresh.pixelColor(20, 20).blue(), 200);
}

TEST_F(ImageManagerTest, MemoryCacheStaysWithinItsLimit) {
  manager.setMemoryCacheLimit(100 * 1024);
  for (int side = 20; side < 200; side += 10) syncImage(live, QSize(side, side), ContentMode::AspectFit);
  EXPECT_LE(manager.memoryCacheCost(), 100 * 1024);
  EXPECT_GT(manager.memoryCacheCost(), 0);
}

// The thumbnail files of the disk cache, with their sizes.
std::map<QString, qint64> diskThumbnails() {
  std::map<QString, qint64> files;
  for (QDirIterator it(ImageManager::diskCacheDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();) {
    it.next();
    files[it.filePath()] = it.fileInfo().size();
  }
  return files;
}

qint64 totalSize(const std::map<QString, qint64> &files) {
  qint64 total = 0;
  for (const auto &file : files) total += file.second;
  return total;
}

// Bytes this thread has written to files since it started; nothing when the system does not say.
std::optional<qint64> bytesWrittenByThisThread() {
  QFile io(QStringLiteral("/proc/thread-self/io"));
  if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray &line : io.readAll().split('\n'))
    if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
  return std::nullopt;
}

// The thread that asks for a thumbnail (the main thread, for a grid's cells) neither encodes it
// for the disk nor waits for the disk: the cache's own thread writes it afterwards, whole before
// it takes its name. On a full disk it is just left out, with nothing half-written left behind.
TEST_F(ImageManagerTest, ThumbnailsGoToTheDiskOnTheCachesOwnThread) {
  if (!bytesWrittenByThisThread()) GTEST_SKIP() << "the system does not count a thread's writes";
  struct Case {
    const char *name;
    bool fullDisk;
  };
  const Case cases[] = {{"room on the disk", false}, {"a full disk", true}};
  int side = 41;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageManager::waitForDiskCache();
    const std::map<QString, qint64> before = diskThumbnails();
    std::map<QString, qint64> after;
    {
      std::optional<testing_support::FileSizeLimit> full;
      if (c.fullDisk) full.emplace(64);
      const std::optional<qint64> written = bytesWrittenByThisThread();
      ASSERT_EQ(syncImage(live, QSize(side, side), ContentMode::AspectFit).size(), QSize(side, side));
      EXPECT_EQ(bytesWrittenByThisThread(), written) << "the thread that asked wrote the thumbnail";
      ImageManager::waitForDiskCache();
      after = diskThumbnails();
    }
    std::vector<QString> added;
    for (const auto &file : after)
      if (!before.count(file.first)) added.push_back(file.first);
    if (c.fullDisk) {
      EXPECT_TRUE(added.empty()) << "left: " << added.front().toStdString();
    } else {
      ASSERT_EQ(added.size(), 1u);
      EXPECT_EQ(QImage(added.front()).size(), QSize(side, side));
    }
    ++side;
  }
}

// Run by the test below as a program of its own, and left out of ordinary runs: asks the
// application's manager for thumbnails of many sizes of a picture, one after another as a
// grid's first screenful does, then quits at once, with writes still waiting for the disk.
TEST(DiskCacheAtQuit, DISABLED_AsksForThumbnailsThenQuits) {
  const QByteArray cache = qgetenv("PARVO_QUIT_CACHE");
  if (cache.isEmpty()) GTEST_SKIP() << "run by LeavesOnlyWholeThumbnails";
  qputenv("XDG_CACHE_HOME", cache);
  QTemporaryDir folder;
  QImage noise(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x ^ y) & 255));
  const QString path = folder.filePath("noise.jpg");
  ASSERT_TRUE(noise.save(path, "JPG", 95));
  auto record = std::make_shared<AssetRecord>();
  record->identifier = record->path = path;
  record->mediaType = AssetMediaType::Image;
  const Asset asset(std::move(record));
  ImageRequestOptions options;
  options.synchronous = true;
  for (int side = 100; side < 180; ++side) {
    QImage result;
    ImageManager::defaultManager().requestImage(asset, QSize(side, side), ContentMode::AspectFill, options, nullptr,
                                                [&](const QImage &image, const ImageResultInfo &) { result = image; });
    ASSERT_FALSE(result.isNull());
  }
}

// The application quits while thumbnails wait for the disk: it ends without waiting for them
// all, and what is in the cache afterwards is whole thumbnails only (the one being written is
// finished or left out, never cut short).
TEST(DiskCacheAtQuit, LeavesOnlyWholeThumbnails) {
  QTemporaryDir cache;
  qputenv("PARVO_QUIT_CACHE", cache.path().toUtf8());
  QString output;
  const int status = testing_support::runProgram(
      QCoreApplication::applicationFilePath(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=DiskCacheAtQuit.DISABLED_AsksForThumbnailsThenQuits"}, &output);
  qunsetenv("PARVO_QUIT_CACHE");
  ASSERT_EQ(status, 0) << output.toStdString();
  ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  int files = 0;
  for (QDirIterator it(cache.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
    const QString file = it.next();
    SCOPED_TRACE(file.toStdString());
    ++files;
    EXPECT_TRUE(file.endsWith(".thumb") && !it.fileName().startsWith('.')) << "a file left by a write";
    const QImage thumbnail(file);
    EXPECT_GE(thumbnail.height(), 100);
    EXPECT_LT(thumbnail.height(), 180);
    // A cut JPEG still decodes, its missing rows grey: the last row holds the picture's noise.
    const int last = thumbnail.height() - 1;
    std::set<QRgb> colours;
    for (int x = 0; x < thumbnail.width(); ++x) colours.insert(thumbnail.pixel(x, last));
    EXPECT_GT(colours.size(), 10u) << "the file was cut short";
  }
  std::printf("%d of 80 thumbnails were on the disk when the program had ended\n", files);
}

// A window resized in small steps asks for every thumbnail in sight at each new size, all day: the
// disk cache keeps within its limit, and what was used last stays while what was never used
// again goes first.
TEST_F(ImageManagerTest, DiskCacheStaysWithinItsLimitKeepingWhatWasUsedLast) {
  struct LimitReset {
    qint64 saved = ImageManager::diskCacheLimit();
    ~LimitReset() { ImageManager::setDiskCacheLimit(saved); }
  } reset;
  // Fine noise, so that every thumbnail is a file of some size.
  QImage noise(600, 400, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x ^ y) & 255));
  ASSERT_TRUE(noise.save(folders.pictures + "/noise.jpg", "JPG", 95));
  library.reload();
  Asset picture;
  const FetchResult all = library.fetchAssets();
  for (int i = 0; i < all.count(); ++i)
    if (all.objectAtIndex(i).path().endsWith("noise.jpg")) picture = all.objectAtIndex(i);
  ASSERT_FALSE(picture.isNull());

  QDir(ImageManager::diskCacheDirectory()).removeRecursively();
  const qint64 limit = 200 * 1024;
  ImageManager::setDiskCacheLimit(limit);
  // The thumbnail the user keeps coming back to, and one never asked for again.
  const auto made = [&](int side) {
    const std::map<QString, qint64> before = diskThumbnails();
    syncImage(picture, QSize(side, side), ContentMode::AspectFill);
    ImageManager::waitForDiskCache();
    for (const auto &file : diskThumbnails())
      if (!before.count(file.first)) return file.first;
    return QString();
  };
  const QString kept = made(100);
  const QString forgotten = made(101);
  ASSERT_FALSE(kept.isEmpty());
  ASSERT_FALSE(forgotten.isEmpty());
  qint64 written = 0;
  for (int side = 102; side < 240; ++side) {
    written += QFileInfo(made(side)).size();
    ASSERT_LE(totalSize(diskThumbnails()), limit) << side;
    ASSERT_TRUE(QFileInfo::exists(kept)) << "a thumbnail in use stays " << side;
    // Read again from the disk, not from memory.
    manager.clearMemoryCache();
    ASSERT_FALSE(syncImage(picture, QSize(100, 100), ContentMode::AspectFill).isNull());
  }
  ASSERT_GT(written, 2 * limit) << "the cache was filled past its limit several times";
  EXPECT_FALSE(QFileInfo::exists(forgotten)) << "the least recently used goes first";
  EXPECT_GT(totalSize(diskThumbnails()), limit / 2) << "the cache is trimmed, not emptied";
}

// The first thumbnail a session writes counts the cache left by earlier sessions, thousands of
// small files, on a thread of its own: a full cache, or one left far over the limit, is cut to
// three quarters of it, the files used longest ago first; one with room is left alone.
TEST_F(ImageManagerTest, TheFirstWriteCountsACacheLeftByEarlierSessions) {
  struct LimitReset {
    qint64 saved = ImageManager::diskCacheLimit();
    ~LimitReset() { ImageManager::setDiskCacheLimit(saved); }
  } reset;
  struct Case {
    int files;
    qint64 limit;
    bool pruned;
  };
  const qint64 fileBytes = 1024;
  const Case cases[] = {
      {3000, 3000 * fileBytes, true},   // full: the new thumbnail takes it over
      {6000, 3000 * fileBytes, true},   // left far over the limit
      {1500, 3000 * fileBytes, false},  // half full
  };
  int thumbnailSide = 70;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files);
    ImageManager::waitForDiskCache();
    const QDir cache(ImageManager::diskCacheDirectory());
    ASSERT_TRUE(QDir(cache).removeRecursively());
    // Spread over 256 folders as thumbnails are; file i was last used i minutes after file 0.
    const QByteArray content(int(fileBytes), 'x');
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    std::map<QString, int> age;
    for (int i = 0; i < c.files; ++i) {
      const QString folder = cache.filePath(QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0')));
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString path = folder + QStringLiteral("/%1.thumb").arg(i);
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_EQ(file.write(content), content.size());
      ASSERT_TRUE(file.flush());  // or closing would write, and renew the time set here
      ASSERT_TRUE(file.setFileTime(start.addSecs(60 * i), QFileDevice::FileModificationTime));
      age[path] = i;
    }
    ImageManager::setDiskCacheLimit(c.limit);  // as at a session's start: the folder is not counted yet

    manager.clearMemoryCache();
    ASSERT_FALSE(syncImage(live, QSize(thumbnailSide, thumbnailSide), ContentMode::AspectFill).isNull());
    ++thumbnailSide;
    ImageManager::waitForDiskCache();

    const std::map<QString, qint64> left = diskThumbnails();
    int newest = -1, oldestKept = c.files;
    bool thumbnailKept = false;
    for (const auto &file : left) {
      if (!age.count(file.first)) thumbnailKept = true;
      else oldestKept = std::min(oldestKept, age[file.first]);
    }
    for (const auto &file : age)
      if (!left.count(file.first)) newest = std::max(newest, file.second);
    EXPECT_TRUE(thumbnailKept) << "the thumbnail just written stays";
    if (c.pruned) {
      EXPECT_LE(totalSize(left), c.limit / 4 * 3);
      EXPECT_GT(totalSize(left), c.limit / 2) << "trimmed, not emptied";
      EXPECT_LT(newest, oldestKept) << "those used longest ago go first";
    } else {
      EXPECT_EQ(newest, -1) << "nothing goes while there is room";
      EXPECT_EQ(left.size(), age.size() + 1);
    }
  }
}

TEST_F(ImageManagerTest, AVanishedFileGivesNoPictureAndSaysSo) {
  ASSERT_TRUE(QFile::remove(side.path()));
  ImageResultInfo info;
  EXPECT_TRUE(syncImage(side, QSize(50, 50), ContentMode::AspectFit, &info).isNull());
  EXPECT_TRUE(info.unavailable);
  // A file cut short is no picture either, but is there.
  QFile file(live.path());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.resize(30));
  file.close();
  EXPECT_TRUE(syncImage(library.assetWithIdentifier(live.localIdentifier()), QSize(50, 50), ContentMode::AspectFit, &info).isNull());
}

// A grid asks again for every thumbnail it shows at each reload. One that cannot be made from a
// file that is there (a damaged movie or picture, which can take seconds to fail) is not tried
// again until the file changes; a file that has gone is looked for again, as it may come back.
TEST_F(ImageManagerTest, AThumbnailThatCannotBeMadeIsNotTriedAgainUntilTheFileChanges) {
  const auto assetAt = [&](const QString &path) {
    const FetchResult all = library.fetchAssets();
    for (int i = 0; i < all.count(); ++i)
      if (all.objectAtIndex(i).path() == path) return all.objectAtIndex(i);
    return Asset();
  };
  struct Case {
    QString path;
    std::function<void()> mend;  // makes the file whole again, with a new time
  };
  const Case cases[] = {
      {folders.videos + "/damaged.mov", [&] { writeMovie(folders.videos + "/damaged.mov", LibraryFolders::day(8)); }},
      {folders.pictures + "/damaged.jpg",
       [&] { writePicture(folders.pictures + "/damaged.jpg", LibraryFolders::day(8), Qt::blue, QSize(64, 48)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    testing_support::writeFile(c.path, "neither a picture nor a movie");
    library.reload();
    const Asset damaged = assetAt(c.path);
    ASSERT_FALSE(damaged.isNull());
    const int before = manager.thumbnailsMade();
    for (int reload = 0; reload < 3; ++reload) {
      ImageResultInfo info;
      EXPECT_TRUE(syncImage(damaged, QSize(50, 50), ContentMode::AspectFill, &info).isNull());
      EXPECT_FALSE(info.unavailable);
      EXPECT_FALSE(info.error.isEmpty());
    }
    EXPECT_EQ(manager.thumbnailsMade(), before + 1);
    // The file becomes whole (a download that has finished): its thumbnail is made, also for the
    // library's record of it from before the change.
    c.mend();
    EXPECT_FALSE(syncImage(damaged, QSize(50, 50), ContentMode::AspectFill).isNull());
    EXPECT_EQ(manager.thumbnailsMade(), before + 2);
  }
  const QString gone = side.path();
  ASSERT_TRUE(QFile::remove(gone));
  const int before = manager.thumbnailsMade();
  for (int reload = 0; reload < 2; ++reload) EXPECT_TRUE(syncImage(side, QSize(50, 50), ContentMode::AspectFill).isNull());
  EXPECT_EQ(manager.thumbnailsMade(), before + 2);
  writePicture(gone, LibraryFolders::day(1), Qt::red, QSize(400, 200));
  EXPECT_FALSE(syncImage(side, QSize(50, 50), ContentMode::AspectFill).isNull()) << "the file is back as it was";
}

TEST_F(ImageManagerTest, LivePhotosComeDegradedFirstThenFinal) {
  QObject receiver;
  std::vector<std::pair<bool, QSize>> answers;
  ImageRequestOptions options;  // opportunistic
  manager.requestLivePhoto(live, QSize(300, 300), ContentMode::AspectFit, options, &receiver,
                           [&](const std::optional<LivePhoto> &photo, const ImageResultInfo &info) {
                             ASSERT_TRUE(photo.has_value());
                             answers.emplace_back(info.degraded, photo->image.size());
                           });
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
  EXPECT_TRUE(answers[0].first);
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, QSize(300, 300));
  EXPECT_EQ(AssetResource::assetResources(live).size(), 2);
  EXPECT_EQ(AssetResource::assetResources(live)[1].type, AssetResourceType::PairedVideo);

  // Without its movie a live photo cannot be had; a movie asset is no live photo at all.
  ASSERT_TRUE(QFile::remove(live.pairedVideoPath()));
  for (const Asset &asset : {live, movie}) {
    options.synchronous = true;
    bool answered = false;
    manager.requestLivePhoto(asset, QSize(100, 100), ContentMode::AspectFit, options, nullptr,
                             [&](const std::optional<LivePhoto> &photo, const ImageResultInfo &info) {
                               answered = true;
                               EXPECT_FALSE(photo.has_value());
                               EXPECT_TRUE(info.unavailable);
                             });
    EXPECT_TRUE(answered);
  }
}

TEST_F(ImageManagerTest, PlayerItemsAreMadeForReadableMovies) {
  QObject receiver;
  std::optional<bool> got;
  manager.requestPlayerItem(movie, &receiver, [&](std::shared_ptr<platform::media::PlayerItem> item, const ImageResultInfo &) {
    got = item != nullptr;
  });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(*got);
  ASSERT_TRUE(QFile::remove(movie.path()));
  got.reset();
  manager.requestPlayerItem(movie, &receiver, [&](std::shared_ptr<platform::media::PlayerItem> item, const ImageResultInfo &info) {
    got = item != nullptr;
    EXPECT_TRUE(info.unavailable);
  });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  EXPECT_FALSE(*got);
}

// The process's peak of resident memory in bytes, from the kernel's count; -1 when unknown.
qint64 peakResidentBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// Large pictures that are decoded whole before they are scaled (a TIFF here; a small file can
// unpack into a huge picture) are made one at a time: thumbnails of several at once never hold
// more than about one of them in memory.
TEST(PictureThumbnails, LargeWholeDecodesTakeTurns) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine for a while, so a picture already done
  // still counts in the peak.
  GTEST_SKIP() << "the peak holds freed pictures under AddressSanitizer";
#endif
  QTemporaryDir folder;
  const QSize size(8000, 8000);
  const qint64 decoded = qint64(size.width()) * size.height() * 4;
  {
    QImage big(size, QImage::Format_RGB32);
    big.fill(QColor(40, 120, 60));
    QImageWriter writer(folder.filePath("0.tif"), "tiff");
    writer.setCompression(1);
    ASSERT_TRUE(writer.write(big)) << writer.errorString().toStdString();
  }
  std::vector<Asset> assets;
  for (int i = 0; i < 4; ++i) {
    const QString path = folder.filePath(QStringLiteral("%1.tif").arg(i));
    if (i > 0) {
      ASSERT_TRUE(QFile::copy(folder.filePath("0.tif"), path));
    }
    auto record = std::make_shared<AssetRecord>();
    record->identifier = record->path = path;
    record->mediaType = AssetMediaType::Image;
    assets.emplace_back(std::move(record));
  }
  // The peak starts again from what the process holds now.
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
    GTEST_SKIP() << "the peak cannot be reset here";
  }
  clear.close();
  const qint64 before = peakResidentBytes();
  ASSERT_GT(before, 0);
  std::vector<QImage> thumbnails(assets.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < assets.size(); ++i) {
    workers.emplace_back([&, i] { thumbnails[i] = ImageManager::makeThumbnail(assets[i], QSize(64, 64), ContentMode::AspectFit); });
  }
  for (std::thread &worker : workers) worker.join();
  const qint64 grown = peakResidentBytes() - before;
  for (const QImage &thumbnail : thumbnails) EXPECT_EQ(thumbnail.size(), QSize(64, 64));
  EXPECT_LT(grown, decoded * 7 / 4) << "grew by " << grown / (1 << 20) << " MB for pictures of " << decoded / (1 << 20)
                                    << " MB each";
}

class ResourceWriteTest : public ImageManagerTest {
 protected:
  std::optional<QString> write(const AssetResource &resource, const QString &to, std::vector<double> *progress = nullptr) {
    std::mutex mutex;
    std::optional<std::optional<QString>> result;
    AssetResourceRequestOptions options;
    options.progressHandler = [&](double p) {
      std::lock_guard lock(mutex);
      if (progress) progress->push_back(p);
    };
    AssetResourceManager::defaultManager().writeData(resource, to, options, [&](const std::optional<QString> &error) {
      std::lock_guard lock(mutex);
      result = error;
    });
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return result.has_value();
    }));
    return result ? *result : QStringLiteral("no answer");
  }
  QTemporaryDir out;
};

TEST_F(ResourceWriteTest, CopiesInChunksWithProgressFromZeroToOne) {
  AssetResourceManager::setChunkSize(1024);
  const AssetResource resource = AssetResource::assetResources(movie).first();
  std::vector<double> progress;
  EXPECT_EQ(write(resource, out.filePath("temp.mov"), &progress), std::nullopt);
  AssetResourceManager::setChunkSize(4 * 1024 * 1024);
  ASSERT_GT(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  QFile a(movie.path()), b(out.filePath("temp.mov"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
  // A file already there is not touched.
  EXPECT_NE(write(resource, out.filePath("temp.mov")), std::nullopt);
}

TEST_F(ResourceWriteTest, AFailedWriteLeavesNoFile) {
  const AssetResource resource = AssetResource::assetResources(movie).first();
  // The source has gone.
  AssetResource gone = resource;
  gone.path = folders.videos + "/gone.mov";
  EXPECT_NE(write(gone, out.filePath("a.mov")), std::nullopt);
  // The destination folder does not exist.
  EXPECT_NE(write(resource, out.filePath("none/a.mov")), std::nullopt);
  // The disk fills up half-way: files may grow to half the movie only.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = QFileInfo(resource.path).size() / 2;
  setrlimit(RLIMIT_FSIZE, &small);
  AssetResourceManager::setChunkSize(512);
  const std::optional<QString> error = AssetResourceManager::writeDataNow(resource, out.filePath("full.mov"), {});
  setrlimit(RLIMIT_FSIZE, &old);
  AssetResourceManager::setChunkSize(4 * 1024 * 1024);
  EXPECT_NE(error, std::nullopt);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

}  // namespace

// Quitting stops a copy under way at its next chunk: it leaves no file, and the copies still
// waiting fail at once.
TEST_F(ResourceWriteTest, StoppedWritesEndTheRunningCopyAndLeaveNoFile) {
  const AssetResource resource = AssetResource::assetResources(movie).first();
  ASSERT_GT(QFileInfo(resource.path).size(), 4 * 512);
  AssetResourceManager::setChunkSize(512);
  AssetResourceManager manager;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false;
  QList<std::optional<QString>> results;
  AssetResourceRequestOptions options;
  options.progressHandler = [&](double) {
    // The first chunk waits until the stop has been asked for.
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  const auto record = [&](const std::optional<QString> &error) {
    std::lock_guard lock(mutex);
    results << error;
  };
  manager.writeData(resource, out.filePath("running.mov"), options, record);
  manager.writeData(resource, out.filePath("waiting.mov"), {}, record);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }
  std::thread quitting([&] { manager.stopWrites(); });
  ASSERT_TRUE(waitUntil([&] { return manager.writesStopped(); }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  quitting.join();
  AssetResourceManager::setChunkSize(4 * 1024 * 1024);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 2) << "both have answered when the stop returns";
    EXPECT_NE(results[0], std::nullopt);
    EXPECT_NE(results[1], std::nullopt);
  }
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
  std::atomic<bool> answered{false};
  manager.writeData(resource, out.filePath("later.mov"), {}, [&](const std::optional<QString> &error) {
    EXPECT_NE(error, std::nullopt);
    answered = true;
  });
  EXPECT_TRUE(waitUntil([&] { return answered.load(); }));
  EXPECT_FALSE(QFileInfo::exists(out.filePath("later.mov")));
}
