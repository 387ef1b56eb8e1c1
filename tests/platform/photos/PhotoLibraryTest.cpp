#include "platform/photos/AssetResource.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/MediaMetadata.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/support/LibraryFolders.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::photos;
using testing_support::LibraryFolders;
using testing_support::writeMovie;
using testing_support::writePicture;

namespace {

QStringList names(const FetchResult &result) {
  QStringList list;
  for (int i = 0; i < result.count(); ++i) list << QFileInfo(result.objectAtIndex(i).path()).fileName();
  return list;
}

QStringList titles(const QList<AssetCollection> &albums) {
  QStringList list;
  for (const AssetCollection &album : albums) list << album.localizedTitle;
  return list;
}

// A library with a picture in each of two folders of the same name, a live photo, a movie, and
// files the library must pass over.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writePicture(folders.pictures + "/Holidays/beach.jpg", LibraryFolders::day(3));
    writePicture(folders.pictures + "/2020/Holidays/snow.JPEG", LibraryFolders::day(1));
    writePicture(folders.pictures + "/Phone/IMG_0042.JPG", LibraryFolders::day(2));
    writeMovie(folders.pictures + "/Phone/IMG_0042.MOV", LibraryFolders::day(2));
    writeMovie(folders.videos + "/clip.mp4", LibraryFolders::day(4));
    writePicture(folders.pictures + "/.hidden/secret.jpg", LibraryFolders::day(5));
    testing_support::writeFile(folders.pictures + "/notes.txt", "not a picture");
    library.setFolders({folders.pictures, folders.videos});
  }

  LibraryFolders folders;
  PhotoLibrary library;
};

TEST_F(PhotoLibraryTest, FindsKindsAndPairsLivePhotos) {
  const FetchResult all = library.fetchAssets();
  EXPECT_EQ(names(all), (QStringList{"snow.JPEG", "IMG_0042.JPG", "beach.jpg", "clip.mp4"}));

  const FetchResult live = library.fetchAssets(FetchOptions::withMediaTypeAndSubtype(AssetMediaType::Image, AssetMediaSubtypePhotoLive));
  ASSERT_EQ(live.count(), 1);
  const Asset pair = live.firstObject();
  EXPECT_EQ(pair.mediaType(), AssetMediaType::Image);
  EXPECT_TRUE(pair.isLivePhoto());
  EXPECT_EQ(QFileInfo(pair.pairedVideoPath()).fileName(), "IMG_0042.MOV");

  // The paired movie is no asset of its own.
  const FetchResult videos = library.fetchAssets(FetchOptions::withMediaType(AssetMediaType::Video));
  EXPECT_EQ(names(videos), QStringList{"clip.mp4"});
  EXPECT_NEAR(videos.firstObject().duration(), 12.0 / 30.0, 0.05);
  EXPECT_EQ(library.fetchAssets(FetchOptions::withMediaType(AssetMediaType::Image)).count(), 3);
}

TEST_F(PhotoLibraryTest, OrdersByTheExifDateBeforeTheFileTime) {
  // Taken long before it was copied here: the EXIF date puts it first.
  writePicture(folders.pictures + "/old.jpg", LibraryFolders::day(10), Qt::blue, QSize(64, 48),
               QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)));
  library.reload();
  const FetchResult all = library.fetchAssets();
  ASSERT_EQ(all.firstObject().path(), folders.pictures + "/old.jpg");
  EXPECT_EQ(all.firstObject().creationDate(), QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)));
  EXPECT_EQ(all.objectAtIndex(1).creationDate(), LibraryFolders::day(1));
}

TEST_F(PhotoLibraryTest, ListsTheLibraryThenSmartAlbumsThenFolders) {
  const QList<AssetCollection> albums = library.albums();
  // No file is recent, so "Recently Added" is left out; the two "Holidays" folders name their
  // parents.
  EXPECT_EQ(titles(albums), (QStringList{"Library", "Videos", "Live Photos", "2020/Holidays",
                                         "Phone", "Pictures/Holidays", "Videos"}));
  EXPECT_EQ(albums[0].subtype, AssetCollectionSubtype::SmartAlbumUserLibrary);
  const QList<int> counts = [&] {
    QList<int> list;
    for (const AssetCollection &album : albums) list << library.fetchAssets(album).count();
    return list;
  }();
  EXPECT_EQ(counts, (QList<int>{4, 1, 1, 1, 1, 1, 1}));
  // An album narrowed by kind.
  EXPECT_EQ(library.fetchAssets(albums[4], FetchOptions::withMediaType(AssetMediaType::Video)).count(), 0);
}

TEST_F(PhotoLibraryTest, RecentlyAddedHoldsTheLastThirtyDays) {
  writePicture(folders.pictures + "/new.jpg", QDateTime::currentDateTime().addDays(-2));
  library.reload();
  const QList<AssetCollection> smart = library.fetchAssetCollections(AssetCollectionType::SmartAlbum, AssetCollectionSubtype::SmartAlbumRecentlyAdded);
  ASSERT_EQ(smart.size(), 1);
  EXPECT_EQ(names(library.fetchAssets(smart.first())), QStringList{"new.jpg"});
  EXPECT_TRUE(titles(library.albums()).contains("Recently Added"));
}

TEST_F(PhotoLibraryTest, SeesNewFilesOnlyAfterARescan) {
  EXPECT_EQ(library.fetchAssets().count(), 4);
  writePicture(folders.videos + "/later.jpg", LibraryFolders::day(20));
  EXPECT_EQ(library.fetchAssets().count(), 4);
  library.reload();
  EXPECT_EQ(library.fetchAssets().count(), 5);
  // The dates of unchanged files come from the index, a changed file is read again.
  writePicture(folders.videos + "/later.jpg", LibraryFolders::day(20), Qt::green, QSize(64, 48),
               QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
  library.reload();
  EXPECT_EQ(names(library.fetchAssets()).first(), "later.jpg");
}

// The index of dates and durations is kept from launch to launch: files that have gone from the
// folders scanned leave it, so that it does not grow with every file a day brings and takes away,
// while what it holds of a folder not there now (a drive not mounted) stays.
TEST_F(PhotoLibraryTest, TheIndexForgetsFilesThatAreGoneAndKeepsFoldersNotThere) {
  const QString index =
      QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("photos/library-index"));
  const auto indexSize = [&] { return QFileInfo(index).size(); };
  library.reload();
  const qint64 base = indexSize();
  ASSERT_GT(base, 0);

  LibraryFolders drive;
  QStringList shot;
  for (int i = 0; i < 40; ++i) shot << writePicture(drive.pictures + QString("/Import/IMG_%1.jpg").arg(i), LibraryFolders::day(i));
  library.setFolders({folders.pictures, folders.videos, drive.pictures});
  library.reload();
  const qint64 full = indexSize();
  ASSERT_GT(full, base);

  // The drive is away: its files are not taken for gone.
  ASSERT_TRUE(QDir().rename(drive.pictures, drive.pictures + ".away"));
  writePicture(folders.videos + "/new.jpg", LibraryFolders::day(30));
  library.reload();
  EXPECT_EQ(library.fetchAssets().count(), 5);
  EXPECT_GT(indexSize(), full);
  ASSERT_TRUE(QDir().rename(drive.pictures + ".away", drive.pictures));

  for (int i = 1; i < shot.size(); ++i) ASSERT_TRUE(QFile::remove(shot[i]));
  library.reload();
  EXPECT_EQ(library.fetchAssets().count(), 6);
  EXPECT_LT(indexSize() - base, (full - base) / 4) << "the gone files' entries have left the index";
}

// Names written in Latin-1 rather than UTF-8, as older cameras and archives have them, are bytes
// that do not survive a trip through text. Such files, and the files of a folder named so, are
// listed one asset each, and their pictures and movies open.
TEST_F(PhotoLibraryTest, FilesNamedInAnotherEncodingAreListedAndOpen) {
  const QByteArray pictures = QFile::encodeName(folders.pictures);
  ASSERT_EQ(::mkdir(pictures + "/\xe9t\xe9", 0755), 0);
  // Written under a plain name, then renamed to the raw bytes.
  const auto place = [&](const QString &made, const QByteArray &name, int day) {
    testing_support::setModified(made, LibraryFolders::day(day));
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), (pictures + "/" + name).constData()), 0) << name.toStdString();
  };
  struct Case {
    QByteArray name;
    QColor colour;
  };
  // "café" and "cafè" in Latin-1: two files whose names read the same once decoded.
  const QList<Case> cases{{"caf\xe9.jpg", Qt::magenta}, {"caf\xe8.jpg", Qt::cyan}, {"\xe9t\xe9/plage.jpg", Qt::blue},
                          {"f\xeate.jpg", Qt::yellow}};
  for (int i = 0; i < cases.size(); ++i) {
    place(writePicture(folders.root.filePath("made.jpg"), LibraryFolders::day(0), cases[i].colour, QSize(40, 30)), cases[i].name, 10 + i);
  }
  place(writeMovie(folders.root.filePath("made.mov"), LibraryFolders::day(0)), "f\xeate.MOV", 13);
  library.reload();
  const FetchResult all = library.fetchAssets();
  ASSERT_EQ(all.count(), 4 + cases.size());
  QSet<QString> identifiers;
  for (int i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name.toStdString());
    // Days 10 to 13 come after the fixture's files.
    const Asset asset = all.objectAtIndex(4 + i);
    identifiers.insert(asset.localIdentifier());
    const QImage thumbnail = ImageManager::makeThumbnail(asset, QSize(20, 20), ContentMode::AspectFit);
    ASSERT_FALSE(thumbnail.isNull());
    const QColor centre = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
    EXPECT_LT(std::abs(centre.hue() - cases[i].colour.hue()) % 360, 20);
  }
  EXPECT_EQ(identifiers.size(), cases.size()) << "each file is an asset of its own";
  const Asset live = all.objectAtIndex(7);
  ASSERT_TRUE(live.isLivePhoto());
  QTemporaryDir out;
  const QString copy = out.filePath("live.mov");
  EXPECT_EQ(AssetResourceManager::writeDataNow(AssetResource::assetResources(live).last(), copy, {}), std::nullopt);
  EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(live.pairedVideoPath()).size());
  EXPECT_GT(QFileInfo(copy).size(), 0);
  // The folder named in Latin-1 is an album holding its picture.
  int inFolder = -1;
  for (const AssetCollection &album : library.fetchAssetCollections(AssetCollectionType::Album)) {
    if (album.folder == all.objectAtIndex(6).folder()) inFolder = library.fetchAssets(album).count();
  }
  EXPECT_EQ(inFolder, 1);
}

TEST_F(PhotoLibraryTest, MissingFoldersGiveAnEmptyAuthorisedLibrary) {
  PhotoLibrary empty;
  empty.setFolders({folders.root.filePath("none"), folders.root.filePath("neither")});
  EXPECT_EQ(empty.authorizationStatus(), AuthorizationStatus::Authorized);
  EXPECT_EQ(empty.fetchAssets().count(), 0);
  EXPECT_EQ(titles(empty.albums()), QStringList{});
}

// Something that is no readable folder where a library folder should be: access is denied and
// nothing is listed.
TEST_F(PhotoLibraryTest, AFileOrBrokenLinkInPlaceOfAFolderDeniesAccess) {
  for (const QString &kind : {QStringLiteral("file"), QStringLiteral("link")}) {
    const QString path = folders.root.filePath("blocked-" + kind);
    if (kind == "file") testing_support::writeFile(path, "x");
    else ASSERT_TRUE(QFile::link(folders.root.filePath("nowhere"), path));
    library.setFolders({folders.pictures, path});
    EXPECT_EQ(library.authorizationStatus(), AuthorizationStatus::Denied) << kind.toStdString();
    EXPECT_EQ(library.fetchAssets().count(), 0);
    EXPECT_TRUE(library.fetchAssetCollections(AssetCollectionType::Album).isEmpty());
  }
}

// A folder without read permission: checked as an ordinary user (root reads everything).
TEST_F(PhotoLibraryTest, AnUnreadableFolderDeniesAccess) {
  QFile::setPermissions(folders.root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
  QFile::setPermissions(folders.pictures, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
  QFile::setPermissions(folders.videos, QFileDevice::WriteOwner);
  const auto status = [&] {
    PhotoLibrary fresh;
    fresh.setFolders({folders.pictures, folders.videos});
    return fresh.authorizationStatus();
  };
  if (geteuid() != 0) {
    EXPECT_EQ(status(), AuthorizationStatus::Denied);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(status() == AuthorizationStatus::Denied ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  }
  QFile::setPermissions(folders.videos, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(PhotoLibraryTest, AStandInAnswerReplacesTheFolders) {
  library.setAuthorizationOverride(AuthorizationStatus::Limited);
  EXPECT_EQ(library.authorizationStatus(), AuthorizationStatus::Limited);
  std::atomic<int> answered{-1};
  library.requestAuthorization(AccessLevel::ReadWrite, [&](AuthorizationStatus s) { answered = int(s); });
  EXPECT_TRUE(testing_support::waitUntil([&] { return answered == int(AuthorizationStatus::Limited); }));
}

TEST(MediaMetadata, ReadsExifDatesAndMovieHeaders) {
  const QDateTime when(QDate(2018, 2, 3), QTime(4, 5, 6));
  QTemporaryDir dir;
  EXPECT_EQ(platform::photos::exifOriginalDateFromTiff(testing_support::exifTiff(when, 6)), when);
  EXPECT_EQ(platform::photos::exifOriginalDateFromTiff(testing_support::exifTiff(std::nullopt, 6)), std::nullopt);
  // Cut short or not TIFF at all: no date, no crash.
  const QByteArray tiff = testing_support::exifTiff(when, 0);
  for (int cut = 0; cut < tiff.size(); ++cut) {
    EXPECT_EQ(platform::photos::exifOriginalDateFromTiff(tiff.left(cut)), std::nullopt) << cut;
  }
  const QString picture = writePicture(dir.filePath("p.jpg"), LibraryFolders::day(0), Qt::red, QSize(16, 16), when);
  EXPECT_EQ(platform::photos::pictureOriginalDate(picture), when);
  // A movie cut short has no header to read.
  const QString movie = writeMovie(dir.filePath("m.mov"), LibraryFolders::day(0));
  EXPECT_GT(platform::photos::readMovieHeader(movie).duration, 0.3);
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.resize(40));
  file.close();
  EXPECT_LT(platform::photos::readMovieHeader(movie).duration, 0);
}

}  // namespace
