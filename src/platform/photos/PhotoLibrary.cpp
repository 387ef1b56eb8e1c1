#include "platform/photos/PhotoLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/MediaMetadata.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <deque>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::photos {

const QStringList &pictureExtensions() {
  static const QStringList extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "gif", "bmp"};
  return extensions;
}

const QStringList &movieExtensions() {
  static const QStringList extensions{"mov", "mp4", "m4v", "mkv", "webm", "avi"};
  return extensions;
}

bool FetchOptions::matches(const Asset &asset) const {
  if (mediaType && asset.mediaType() != *mediaType) return false;
  if (mediaSubtype && (asset.mediaSubtypes() & *mediaSubtype) != *mediaSubtype) return false;
  return true;
}

Asset FetchResult::objectAtIndex(int i) const {
  if (!assets_ || i < 0 || i >= int(assets_->size())) return {};
  return (*assets_)[size_t(i)];
}

int FetchResult::indexOfObject(const Asset &asset) const {
  if (!assets_) return -1;
  const auto it = std::find(assets_->begin(), assets_->end(), asset);
  return it == assets_->end() ? -1 : int(it - assets_->begin());
}

namespace {

constexpr int kRecentDays = 30;

const char *kUserLibraryId = "library://all";
const char *kVideosId = "library://videos";
const char *kLivePhotosId = "library://live-photos";
const char *kRecentId = "library://recently-added";

QString translate(const char *text) { return QCoreApplication::translate("Photos", text); }

AssetCollection smartAlbum(AssetCollectionSubtype subtype) {
  AssetCollection album;
  album.type = AssetCollectionType::SmartAlbum;
  album.subtype = subtype;
  switch (subtype) {
    case AssetCollectionSubtype::SmartAlbumVideos:
      album.localIdentifier = QString::fromLatin1(kVideosId);
      album.localizedTitle = translate("Videos");
      break;
    case AssetCollectionSubtype::SmartAlbumLivePhotos:
      album.localIdentifier = QString::fromLatin1(kLivePhotosId);
      album.localizedTitle = translate("Live Photos");
      break;
    case AssetCollectionSubtype::SmartAlbumRecentlyAdded:
      album.localIdentifier = QString::fromLatin1(kRecentId);
      album.localizedTitle = translate("Recently Added");
      break;
    default:
      album.subtype = AssetCollectionSubtype::SmartAlbumUserLibrary;
      album.localIdentifier = QString::fromLatin1(kUserLibraryId);
      album.localizedTitle = translate("Library");
      break;
  }
  return album;
}

bool folderReadable(const QString &path) {
  return ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

// A file found by the scan, before its dates are read.
struct Candidate {
  QString path;
  QString paired;
  QString folder;
  AssetMediaType type = AssetMediaType::Unknown;
  qint64 size = 0;
  qint64 modifiedMs = 0;  // milliseconds since the epoch
};

// The suffix of a file name, lower-cased ("" when there is none).
QString lowerSuffix(const QString &name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

}  // namespace

bool AssetCollection::contains(const Asset &asset, const QDateTime &now) const {
  if (asset.isNull()) return false;
  if (type == AssetCollectionType::Album) return asset.folder() == folder;
  switch (subtype) {
    case AssetCollectionSubtype::SmartAlbumVideos: return asset.mediaType() == AssetMediaType::Video;
    case AssetCollectionSubtype::SmartAlbumLivePhotos: return asset.isLivePhoto();
    case AssetCollectionSubtype::SmartAlbumRecentlyAdded:
      return asset.record().addedDate.isValid() && asset.record().addedDate.daysTo(now) < kRecentDays &&
             asset.record().addedDate <= now.addSecs(60);
    default: return true;
  }
}

// What a scan found: every asset in the library's order, and the folder albums.
struct PhotoLibrary::Snapshot {
  std::vector<Asset> assets;
  QList<AssetCollection> folderAlbums;
  QDateTime scannedAt;
};

// The dates and durations read from the files' headers, kept by path with the size and time
// they were read at, in memory and on disk, so that a rescan or the next launch reads only the
// files that are new or changed.
struct PhotoLibrary::MetadataCache {
  struct Entry {
    qint64 size = 0;
    qint64 modifiedMs = 0;
    qint64 dateMs = 0;  // 0: no date in the file
    double duration = -1;
  };
  QHash<QString, Entry> entries;
  bool loaded = false;
  bool dirty = false;

  static QString filePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("photos/library-index"));
  }
  void load() {
    if (loaded) return;
    loaded = true;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    QDataStream in(&file);
    quint32 magic = 0, version = 0;
    in >> magic >> version;
    if (magic != 0x5056494Cu || version != 1) return;
    qint64 count = 0;
    in >> count;
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
      QString path;
      Entry entry;
      in >> path >> entry.size >> entry.modifiedMs >> entry.dateMs >> entry.duration;
      if (in.status() == QDataStream::Ok) entries.insert(path, entry);
    }
  }
  void save() {
    if (!dirty) return;
    dirty = false;
    QDir().mkpath(QFileInfo(filePath()).path());
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) return;
    QDataStream out(&file);
    out << quint32(0x5056494Cu) << quint32(1) << qint64(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
      out << it.key() << it->size << it->modifiedMs << it->dateMs << it->duration;
    }
    file.commit();  // a failed write leaves the older index, which is only a speed-up
  }
};

PhotoLibrary &PhotoLibrary::shared() {
  static PhotoLibrary library;
  return library;
}

PhotoLibrary::PhotoLibrary() : metadata_(std::make_unique<MetadataCache>()) {}
PhotoLibrary::~PhotoLibrary() = default;

QStringList PhotoLibrary::defaultFolders() {
  return {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
          QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)};
}

void PhotoLibrary::setFolders(const QStringList &folders) {
  std::lock_guard lock(mutex_);
  folders_ = folders;
  customFolders_ = true;
  snapshot_.reset();
  ++foldersGeneration_;
}

QStringList PhotoLibrary::folders() const { return foldersToScan(); }

QStringList PhotoLibrary::foldersToScan(quint64 *generation) const {
  std::lock_guard lock(mutex_);
  if (generation) *generation = foldersGeneration_;
  return customFolders_ ? folders_ : defaultFolders();
}

AuthorizationStatus PhotoLibrary::authorizationStatus(AccessLevel level) const {
  (void)level;
  {
    std::lock_guard lock(mutex_);
    if (override_) return *override_;
  }
  for (const QString &folder : folders()) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || (!info.exists() && !info.isSymLink())) continue;
    // Something is there but cannot be read as a folder: no permission, a file, a broken link.
    if (!info.isDir() || !folderReadable(folder)) return AuthorizationStatus::Denied;
  }
  return AuthorizationStatus::Authorized;
}

void PhotoLibrary::requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler) {
  // On Qt's shared pool, which the application waits for when it ends, so no answer runs while
  // the program is being torn down.
  QThreadPool::globalInstance()->start([this, level, handler = std::move(handler)] { handler(authorizationStatus(level)); });
}

void PhotoLibrary::setAuthorizationOverride(std::optional<AuthorizationStatus> status) {
  std::lock_guard lock(mutex_);
  override_ = status;
}

bool PhotoLibrary::accessGranted() const {
  const AuthorizationStatus status = authorizationStatus();
  return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Limited;
}

void PhotoLibrary::reload() {
  quint64 generation = 0;
  std::shared_ptr<const Snapshot> fresh = scan(foldersToScan(&generation));
  std::lock_guard lock(mutex_);
  // Folders set while the scan ran are scanned by the next fetch instead.
  if (generation == foldersGeneration_) snapshot_ = std::move(fresh);
}

void PhotoLibrary::reloadInBackground(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    reloadWaiting_.push_back(std::move(done));
    if (reloading_) return;
    reloading_ = true;
  }
  // On Qt's shared pool, which the application waits for when it ends.
  QThreadPool::globalInstance()->start([this] {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(reloadWaiting_);
        if (batch.empty()) {
          reloading_ = false;
          return;
        }
      }
      reload();
      for (const std::function<void()> &call : batch)
        if (call) call();
    }
  });
}

int PhotoLibrary::scanCount() const {
  std::lock_guard lock(mutex_);
  return scans_;
}

std::shared_ptr<const PhotoLibrary::Snapshot> PhotoLibrary::snapshot() {
  {
    std::lock_guard lock(mutex_);
    if (snapshot_) return snapshot_;
  }
  std::lock_guard scanning(scanMutex_);
  {
    // Another caller may have scanned while this one waited.
    std::lock_guard lock(mutex_);
    if (snapshot_) return snapshot_;
  }
  quint64 generation = 0;
  std::shared_ptr<const Snapshot> fresh = scan(foldersToScan(&generation));
  std::lock_guard lock(mutex_);
  // Folders set while the scan ran are scanned by the next fetch; this one gets what it asked for.
  if (generation != foldersGeneration_) return fresh;
  if (!snapshot_) snapshot_ = fresh;
  return snapshot_;
}

std::shared_ptr<const PhotoLibrary::Snapshot> PhotoLibrary::scan(const QStringList &roots) {
  // 1. The folders, below the roots, hidden ones skipped; links to folders are not followed, so a
  //    loop of links cannot trap the walk, and a folder reached twice (roots inside each other)
  //    is read once. The walk goes by the names as the system gives them, bytes that need not be
  //    UTF-8: files and folders named in another encoding are found too, and such a file is
  //    opened through files::openablePath. The walk uses the system's directory calls directly:
  //    a library of ten thousand files is listed in a few tens of milliseconds.
  std::vector<Candidate> candidates;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::deque<QByteArray> pending;
  QStringList scannedRoots;  // each with a slash at its end
  for (const QString &root : roots) {
    if (root.isEmpty()) continue;
    const QFileInfo info(root);
    if (info.isDir() && folderReadable(root)) {
      const QString clean = QDir::cleanPath(info.absoluteFilePath());
      pending.push_back(QFile::encodeName(clean));
      scannedRoots << (clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/'));
    }
  }
  while (!pending.empty()) {
    const QByteArray folderBytes = std::move(pending.front());
    pending.pop_front();
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir) continue;
    struct stat self {};
    if (::fstat(::dirfd(dir), &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
      ::closedir(dir);
      continue;
    }
    // The folder as text, for its album; letters of another encoding show as replacement marks.
    const QString folder = QFile::decodeName(folderBytes);
    const QByteArray prefix = folderBytes.endsWith('/') ? folderBytes : folderBytes + '/';
    // Pictures and movies of the same name pair up as live photos.
    QHash<QString, int> pictureByName;
    QHash<QString, int> movieByName;
    std::vector<Candidate> here;
    std::vector<QByteArray> subfolders;
    while (const dirent *entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
      struct stat status {};
      if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(status.st_mode)) {
        if (::faccessat(::dirfd(dir), entry->d_name, R_OK | X_OK, 0) == 0) subfolders.push_back(prefix + entry->d_name);
        continue;
      }
      // A link to a file counts as the file; a link to a folder is not followed.
      if (S_ISLNK(status.st_mode) && (::fstatat(::dirfd(dir), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))) {
        continue;
      }
      if (!S_ISREG(status.st_mode) || ::faccessat(::dirfd(dir), entry->d_name, R_OK, 0) != 0) continue;
      const QString name = QFile::decodeName(entry->d_name);
      const QString suffix = lowerSuffix(name);
      Candidate candidate;
      if (pictureExtensions().contains(suffix)) candidate.type = AssetMediaType::Image;
      else if (movieExtensions().contains(suffix)) candidate.type = AssetMediaType::Video;
      else continue;
      candidate.path = files::openablePath(prefix + entry->d_name);
      if (candidate.path.isEmpty()) continue;  // no way to open it
      candidate.folder = folder;
      candidate.size = qint64(status.st_size);
      candidate.modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
      const QString base = (suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1)).toLower();
      auto &byName = candidate.type == AssetMediaType::Image ? pictureByName : movieByName;
      if (!byName.contains(base)) byName.insert(base, int(here.size()));
      here.push_back(std::move(candidate));
    }
    ::closedir(dir);
    std::sort(subfolders.begin(), subfolders.end());
    for (QByteArray &subfolder : subfolders) pending.push_back(std::move(subfolder));
    std::vector<bool> absorbed(here.size(), false);
    for (auto it = pictureByName.cbegin(); it != pictureByName.cend(); ++it) {
      const auto movie = movieByName.constFind(it.key());
      if (movie == movieByName.cend()) continue;
      here[size_t(it.value())].paired = here[size_t(movie.value())].path;
      absorbed[size_t(movie.value())] = true;
    }
    for (size_t i = 0; i < here.size(); ++i) {
      if (!absorbed[i]) candidates.push_back(std::move(here[i]));
    }
  }

  // 2. Dates and durations: from the index where the file is unchanged, else from its header,
  //    several files at once.
  std::vector<MetadataCache::Entry> read(candidates.size());
  std::vector<int> missing;
  {
    std::lock_guard lock(mutex_);
    metadata_->load();
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Candidate &c = candidates[i];
      const auto found = metadata_->entries.constFind(c.path);
      if (found != metadata_->entries.cend() && found->size == c.size && found->modifiedMs == c.modifiedMs) {
        read[i] = *found;
      } else {
        missing.push_back(int(i));
      }
    }
  }
  dispatch::parallelFor(0, int(missing.size()), [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      const Candidate &c = candidates[size_t(missing[size_t(k)])];
      MetadataCache::Entry &entry = read[size_t(missing[size_t(k)])];
      entry.size = c.size;
      entry.modifiedMs = c.modifiedMs;
      if (c.type == AssetMediaType::Image) {
        if (std::optional<QDateTime> date = pictureOriginalDate(c.path)) entry.dateMs = date->toMSecsSinceEpoch();
      } else {
        const MovieHeader header = readMovieHeader(c.path);
        if (header.creationDate) entry.dateMs = header.creationDate->toMSecsSinceEpoch();
        entry.duration = header.duration;
      }
    }
  }, 16);

  // 3. The assets in the library's order: by date, oldest first; the path settles ties. Dates
  //    are kept in UTC, which compares without time-zone work.
  auto fresh = std::make_shared<Snapshot>();
  fresh->scannedAt = QDateTime::currentDateTime();
  std::vector<std::pair<qint64, size_t>> order(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    order[i] = {read[i].dateMs != 0 ? read[i].dateMs : candidates[i].modifiedMs, i};
  }
  std::sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
    if (a.first != b.first) return a.first < b.first;
    return candidates[a.second].path < candidates[b.second].path;
  });
  fresh->assets.reserve(candidates.size());
  for (const auto &[dateMs, i] : order) {
    Candidate &c = candidates[i];
    auto record = std::make_shared<AssetRecord>();
    record->identifier = c.path;
    record->path = c.path;
    record->pairedVideoPath = c.paired;
    record->folder = c.folder;
    record->mediaType = c.type;
    record->mediaSubtypes = c.paired.isEmpty() ? AssetMediaSubtypeNone : AssetMediaSubtypePhotoLive;
    record->creationDate = QDateTime::fromMSecsSinceEpoch(dateMs, QTimeZone::utc());
    record->modificationDate = QDateTime::fromMSecsSinceEpoch(c.modifiedMs, QTimeZone::utc());
    // When the file arrived: its modification time (copies made without keeping times get the
    // time of the copy).
    record->addedDate = record->modificationDate;
    record->fileSize = c.size;
    record->duration = c.type == AssetMediaType::Video ? std::max(0.0, read[i].duration) : 0.0;
    fresh->assets.emplace_back(std::move(record));
  }

  // 4. One album per folder that holds assets directly, titled with the folder's name, with its
  //    parent's name too when two folders share a name.
  QStringList folders;
  QSet<QString> seen;
  for (const Asset &asset : fresh->assets) {
    if (!seen.contains(asset.folder())) seen.insert(asset.folder()), folders << asset.folder();
  }
  QHash<QString, int> nameCount;
  for (const QString &folder : folders) ++nameCount[QFileInfo(folder).fileName()];
  for (const QString &folder : folders) {
    const QFileInfo info(folder);
    AssetCollection album;
    album.type = AssetCollectionType::Album;
    album.subtype = AssetCollectionSubtype::AlbumRegular;
    album.folder = folder;
    album.localIdentifier = QStringLiteral("folder://") + folder;
    album.localizedTitle = nameCount.value(info.fileName()) > 1
                               ? QFileInfo(info.path()).fileName() + QLatin1Char('/') + info.fileName()
                               : info.fileName();
    fresh->folderAlbums << album;
  }
  std::sort(fresh->folderAlbums.begin(), fresh->folderAlbums.end(), [](const AssetCollection &a, const AssetCollection &b) {
    const int order = QString::localeAwareCompare(a.localizedTitle, b.localizedTitle);
    return order != 0 ? order < 0 : a.folder < b.folder;
  });

  // 5. The index keeps what was read, for the next scan and the next launch.
  {
    std::lock_guard lock(mutex_);
    ++scans_;
    if (!missing.empty()) {
      for (int index : missing) metadata_->entries.insert(candidates[size_t(index)].path, read[size_t(index)]);
      metadata_->dirty = true;
    }
    // Files below the folders just scanned that were not found have gone (deleted, moved,
    // renamed): they leave the index, which would otherwise grow with every file ever seen.
    // Folders not scanned now (not there, not readable) keep theirs.
    QSet<QString> found;
    found.reserve(qsizetype(candidates.size()));
    for (const Candidate &c : candidates) found.insert(c.path);
    for (auto it = metadata_->entries.begin(); it != metadata_->entries.end();) {
      const QString &path = it.key();
      const bool below = std::any_of(scannedRoots.cbegin(), scannedRoots.cend(),
                                     [&](const QString &root) { return path.startsWith(root); });
      if (below && !found.contains(path)) {
        it = metadata_->entries.erase(it);
        metadata_->dirty = true;
      } else {
        ++it;
      }
    }
    metadata_->save();
  }
  return fresh;
}

FetchResult PhotoLibrary::fetchAssets(const FetchOptions &options) {
  if (!accessGranted()) return {};
  const std::shared_ptr<const Snapshot> current = snapshot();
  std::vector<Asset> matching;
  for (const Asset &asset : current->assets) {
    if (options.matches(asset)) matching.push_back(asset);
  }
  return FetchResult(std::move(matching));
}

FetchResult PhotoLibrary::fetchAssets(const AssetCollection &collection, const FetchOptions &options) {
  if (!accessGranted() || collection.isNull()) return {};
  const std::shared_ptr<const Snapshot> current = snapshot();
  std::vector<Asset> matching;
  for (const Asset &asset : current->assets) {
    if (options.matches(asset) && collection.contains(asset, current->scannedAt)) matching.push_back(asset);
  }
  return FetchResult(std::move(matching));
}

QList<AssetCollection> PhotoLibrary::fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype) {
  if (!accessGranted()) return {};
  if (type == AssetCollectionType::Album) {
    if (subtype != AssetCollectionSubtype::Any && subtype != AssetCollectionSubtype::AlbumRegular) return {};
    return snapshot()->folderAlbums;
  }
  const QList<AssetCollectionSubtype> smart{AssetCollectionSubtype::SmartAlbumUserLibrary,
                                            AssetCollectionSubtype::SmartAlbumVideos,
                                            AssetCollectionSubtype::SmartAlbumLivePhotos,
                                            AssetCollectionSubtype::SmartAlbumRecentlyAdded};
  QList<AssetCollection> albums;
  for (AssetCollectionSubtype kind : smart) {
    if (subtype == AssetCollectionSubtype::Any || subtype == kind) albums << smartAlbum(kind);
  }
  return albums;
}

QList<AssetCollection> PhotoLibrary::albums() {
  QList<AssetCollection> result;
  const auto addNonEmpty = [&](const QList<AssetCollection> &albums, bool skipLibrary) {
    for (const AssetCollection &album : albums) {
      if (skipLibrary && album.subtype == AssetCollectionSubtype::SmartAlbumUserLibrary) continue;
      if (fetchAssets(album).count() > 0) result << album;
    }
  };
  addNonEmpty(fetchAssetCollections(AssetCollectionType::SmartAlbum, AssetCollectionSubtype::SmartAlbumUserLibrary), false);
  addNonEmpty(fetchAssetCollections(AssetCollectionType::SmartAlbum), true);
  addNonEmpty(fetchAssetCollections(AssetCollectionType::Album), true);
  return result;
}

Asset PhotoLibrary::assetWithIdentifier(const QString &identifier) {
  if (!accessGranted()) return {};
  for (const Asset &asset : snapshot()->assets) {
    if (asset.localIdentifier() == identifier) return asset;
  }
  return {};
}

}  // namespace platform::photos
