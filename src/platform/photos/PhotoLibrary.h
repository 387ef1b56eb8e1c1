#pragma once
// The photo library: the pictures and movies in the user's own folders (Pictures and Videos by
// default), seen as assets with dates, kinds and albums. A picture and a movie of the same name in
// one folder, as phones export live photos, are one live-photo asset. The library is scanned when
// it is first asked for assets and again on reload().
//
// Thread safety: every call may come from any thread. Assets, collections and fetch results are
// immutable values that share their data.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::photos {

enum class AssetMediaType { Unknown = 0, Image = 1, Video = 2, Audio = 3 };

// Bits of an asset's subtypes.
enum AssetMediaSubtype : int { AssetMediaSubtypeNone = 0, AssetMediaSubtypePhotoLive = 8 };

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3, Limited = 4 };
enum class AccessLevel { AddOnly = 1, ReadWrite = 2 };

enum class AssetCollectionType { Album = 1, SmartAlbum = 2 };
enum class AssetCollectionSubtype {
  AlbumRegular = 2,
  SmartAlbumVideos = 202,
  SmartAlbumRecentlyAdded = 206,
  SmartAlbumUserLibrary = 209,
  SmartAlbumLivePhotos = 213,
  Any = 0x7fffffff,
};

// The known file kinds, by lower-cased extension.
const QStringList &pictureExtensions();  // jpg jpeg png heic heif tif tiff webp gif bmp
const QStringList &movieExtensions();    // mov mp4 m4v mkv webm avi

// What the library knows of one asset.
struct AssetRecord {
  QString identifier;       // the main file's absolute path
  QString path;             // the picture (images, live photos) or the movie
  QString pairedVideoPath;  // a live photo's movie; empty otherwise
  QString folder;           // absolute path of the folder holding the files
  AssetMediaType mediaType = AssetMediaType::Unknown;
  int mediaSubtypes = AssetMediaSubtypeNone;
  QDateTime creationDate;      // EXIF original date or movie creation time, else the file's time
  QDateTime modificationDate;  // the main file's modification time
  QDateTime addedDate;         // when the file arrived in the library (its modification time)
  qint64 fileSize = 0;
  double duration = 0;  // seconds; movies only
};

// One asset of the library. A null asset (default-made) stands for none: it reads as an asset of
// unknown kind with no file, so a row a grid asks for before it catches up with a smaller fetch
// shows nothing.
class Asset {
 public:
  Asset() = default;
  explicit Asset(std::shared_ptr<const AssetRecord> record) : d_(std::move(record)) {}

  bool isNull() const { return !d_; }
  const QString &localIdentifier() const { return record().identifier; }
  AssetMediaType mediaType() const { return record().mediaType; }
  int mediaSubtypes() const { return record().mediaSubtypes; }
  bool isLivePhoto() const { return record().mediaSubtypes & AssetMediaSubtypePhotoLive; }
  QDateTime creationDate() const { return record().creationDate; }
  QDateTime modificationDate() const { return record().modificationDate; }
  double duration() const { return record().duration; }
  const QString &path() const { return record().path; }
  const QString &pairedVideoPath() const { return record().pairedVideoPath; }
  const QString &folder() const { return record().folder; }
  const AssetRecord &record() const { return d_ ? *d_ : none(); }

  friend bool operator==(const Asset &a, const Asset &b) {
    if (a.d_ == b.d_) return true;
    return a.d_ && b.d_ && a.d_->identifier == b.d_->identifier;
  }

 private:
  static const AssetRecord &none() {
    static const AssetRecord record;
    return record;
  }
  std::shared_ptr<const AssetRecord> d_;
};

// The filter of a fetch: by media type, and optionally by a subtype bit as well.
struct FetchOptions {
  std::optional<AssetMediaType> mediaType;
  std::optional<int> mediaSubtype;

  static FetchOptions withMediaType(AssetMediaType type) { return {type, std::nullopt}; }
  static FetchOptions withMediaTypeAndSubtype(AssetMediaType type, int subtype) { return {type, subtype}; }
  bool matches(const Asset &asset) const;
};

// Assets in the library's order (oldest first).
class FetchResult {
 public:
  FetchResult() = default;
  explicit FetchResult(std::vector<Asset> assets) : assets_(std::make_shared<const std::vector<Asset>>(std::move(assets))) {}

  int count() const { return assets_ ? int(assets_->size()) : 0; }
  bool isEmpty() const { return count() == 0; }
  // The asset at index i; a null asset when i is out of range.
  Asset objectAtIndex(int i) const;
  Asset firstObject() const { return objectAtIndex(0); }
  Asset lastObject() const { return objectAtIndex(count() - 1); }
  int indexOfObject(const Asset &asset) const;  // -1 when absent

 private:
  std::shared_ptr<const std::vector<Asset>> assets_;
};

// An album: the whole library, a smart album (by kind or by date) or a folder.
struct AssetCollection {
  QString localIdentifier;
  QString localizedTitle;
  AssetCollectionType type = AssetCollectionType::SmartAlbum;
  AssetCollectionSubtype subtype = AssetCollectionSubtype::SmartAlbumUserLibrary;
  QString folder;  // folder albums: the folder's absolute path

  bool isNull() const { return localIdentifier.isEmpty(); }
  bool operator==(const AssetCollection &other) const { return localIdentifier == other.localIdentifier; }
  // Whether the album holds the asset.
  bool contains(const Asset &asset, const QDateTime &now) const;
};

class PhotoLibrary {
 public:
  // The library of the running program.
  static PhotoLibrary &shared();

  PhotoLibrary();
  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary &) = delete;
  PhotoLibrary &operator=(const PhotoLibrary &) = delete;

  // The user's Pictures and Videos folders.
  static QStringList defaultFolders();
  // The folders searched (below them too, hidden folders skipped); the next fetch rescans.
  void setFolders(const QStringList &folders);
  QStringList folders() const;

  // Authorised when every existing library folder can be read, denied when one cannot (no
  // permission, or a file or a broken link where the folder should be). Missing folders count as
  // empty.
  AuthorizationStatus authorizationStatus(AccessLevel level = AccessLevel::ReadWrite) const;
  // Answers on a worker thread.
  void requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler);
  // A fixed answer in place of the folders' (for trying the other answers); nullopt restores them.
  void setAuthorizationOverride(std::optional<AuthorizationStatus> status);

  // Scans the folders again now.
  void reload();
  // Scans the folders again on a worker thread (Qt's shared pool) and then calls done there.
  // Calls made before a scan starts share it; a call made while one runs gets the next one, so
  // that it sees what changed after it was made.
  void reloadInBackground(std::function<void()> done);
  // How many scans have run (each fetch after setFolders or reload counts one at most).
  int scanCount() const;

  // The assets of the library matching the options, in the library's order. Empty without access.
  FetchResult fetchAssets(const FetchOptions &options = {});
  FetchResult fetchAssets(const AssetCollection &collection, const FetchOptions &options = {});
  // The albums of a type: for smart albums of subtype Any, the user library, then "Videos", "Live
  // Photos" and "Recently Added"; for albums, one per folder that holds assets directly, ordered
  // by title. Empty albums are included (callers check the counts).
  QList<AssetCollection> fetchAssetCollections(AssetCollectionType type,
                                               AssetCollectionSubtype subtype = AssetCollectionSubtype::Any);
  // The whole library first, then the non-empty smart albums, then the folder albums that hold
  // assets.
  QList<AssetCollection> albums();
  // The asset with that identifier in the current scan, or a null asset.
  Asset assetWithIdentifier(const QString &identifier);

 private:
  struct Snapshot;
  std::shared_ptr<const Snapshot> snapshot();
  std::shared_ptr<const Snapshot> scan(const QStringList &folders);
  // The folders to scan now and, where asked, the count of folder changes they belong to, read
  // together so that a scan can tell whether the folders changed while it ran.
  QStringList foldersToScan(quint64 *generation = nullptr) const;
  bool accessGranted() const;

  mutable std::mutex mutex_;
  QStringList folders_;
  bool customFolders_ = false;
  quint64 foldersGeneration_ = 0;  // counts the changes of folders
  std::optional<AuthorizationStatus> override_;
  std::shared_ptr<const Snapshot> snapshot_;
  int scans_ = 0;
  std::mutex scanMutex_;
  // The background reloads: whether a worker is scanning, and the calls waiting for the next scan.
  bool reloading_ = false;
  std::vector<std::function<void()>> reloadWaiting_;
  struct MetadataCache;
  std::unique_ptr<MetadataCache> metadata_;
};

}  // namespace platform::photos

Q_DECLARE_METATYPE(platform::photos::Asset)
