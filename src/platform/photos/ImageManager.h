#pragma once
// Pictures of the library's assets: thumbnails of any pixel size, the full-size picture (upright),
// live photos and movies for playing. Requests run on worker threads and answer on the main
// thread, or run at once in the caller's thread when asked to be synchronous. Thumbnails are kept
// in a memory cache with a size limit and in a disk cache under the program's cache location,
// keyed by the file's path, size and modification time and the requested size, so that a second
// opening of a large library shows its thumbnails at once.

#include "platform/photos/PhotoLibrary.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform::media {
class PlayerItem;
}

namespace platform::photos {

enum class ContentMode { AspectFit, AspectFill };
enum class DeliveryMode { Opportunistic, HighQualityFormat, FastFormat };
enum class ResizeMode { None, Fast, Exact };

// The size asking for the whole picture.
inline const QSize kImageManagerMaximumSize(-1, -1);

struct ImageRequestOptions {
  bool synchronous = false;
  DeliveryMode deliveryMode = DeliveryMode::Opportunistic;
  ResizeMode resizeMode = ResizeMode::Fast;
  bool networkAccessAllowed = false;
};

struct ImageResultInfo {
  // A quick, smaller result; a final one follows.
  bool degraded = false;
  bool cancelled = false;
  // The file has gone or cannot be read (what the platform calls media kept in the cloud).
  bool unavailable = false;
  QString error;
};

// A live photo: its picture and its paired movie.
struct LivePhoto {
  QString assetIdentifier;
  QString picturePath;
  QString pairedVideoPath;
  QImage image;  // upright, at the requested size
  QSize pixelSize;
};

using ImageRequestID = int;

class ImageManager {
 public:
  static ImageManager &defaultManager();

  ImageManager();
  ~ImageManager();
  ImageManager(const ImageManager &) = delete;
  ImageManager &operator=(const ImageManager &) = delete;

  // A picture of the asset fitting (aspect fit) or covering (aspect fill) the target size in
  // pixels, upright; kImageManagerMaximumSize gives the whole picture. A movie gives its first
  // frame. Never larger than the picture itself. The handler runs on the main thread while the
  // receiver lives (asynchronous requests), or before this returns (synchronous ones). An
  // opportunistic asynchronous request may first answer with a degraded result from the cache.
  ImageRequestID requestImage(const Asset &asset, QSize targetSize, ContentMode contentMode,
                              const ImageRequestOptions &options, QObject *receiver,
                              std::function<void(const QImage &, const ImageResultInfo &)> handler);

  // The live photo of an asset (none when it is not one, or its files are gone), its picture at
  // the target size. Opportunistic delivery answers first with a small degraded picture.
  ImageRequestID requestLivePhoto(const Asset &asset, QSize targetSize, ContentMode contentMode,
                                  const ImageRequestOptions &options, QObject *receiver,
                                  std::function<void(const std::optional<LivePhoto> &, const ImageResultInfo &)> handler);

  // A player item for a movie asset (null when the movie cannot be read). The item is made on the
  // main thread, where the handler runs.
  ImageRequestID requestPlayerItem(const Asset &asset, QObject *receiver,
                                   std::function<void(std::shared_ptr<media::PlayerItem>, const ImageResultInfo &)> handler);

  // Makes the thumbnails of these assets now, several at a time on all cores, into the caches;
  // returns when they are done. Meant for the first screenful of a grid, whose cells then ask
  // for them synchronously and find them ready.
  void prefetchImages(const std::vector<Asset> &assets, QSize targetSize, ContentMode contentMode);

  // A request not yet started answers nothing more; one running finishes but is not delivered.
  void cancelImageRequest(ImageRequestID request);

  // The memory cache's limit in bytes (the oldest thumbnails go first) and what it holds now.
  void setMemoryCacheLimit(qint64 bytes);
  qint64 memoryCacheLimit() const;
  qint64 memoryCacheCost() const;
  // Empties the memory cache, and forgets the thumbnails that could not be made (a file whose
  // thumbnail failed is not tried again while it stays as it was).
  void clearMemoryCache();
  // How many thumbnails were made from their files so far (not taken from a cache), for tests.
  int thumbnailsMade() const;
  // The disk cache's folder (under the cache location; never the temporary folder).
  static QString diskCacheDirectory();
  // The disk cache's limit in bytes, for every manager of the process (they share the folder).
  // A write that takes the folder past it removes the thumbnails used least recently until it is
  // three quarters full; a thumbnail read from the disk counts as used then.
  // The folder is counted, and pruned, on a thread of its own at the session's first write and
  // whenever a write takes it past the limit. Thumbnails are written on the cache's own thread,
  // after the request has answered.
  static void setDiskCacheLimit(qint64 bytes);
  static qint64 diskCacheLimit();
  // Waits until the thumbnails handed to the disk cache are written and a count of it that is
  // running has ended.
  static void waitForDiskCache();
  // Requests that have not answered yet.
  int pendingRequestCount() const;

  // Stops the worker threads (the application is ending): waiting requests are dropped.
  void stopWorkers();

  // The thumbnail of a file directly, as the requests make it (no caching).
  static QImage makeThumbnail(const Asset &asset, QSize targetSize, ContentMode contentMode, QString *error = nullptr);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

// The size of a picture of the given size fitted into (or covering) the target, never larger than
// the picture; an empty or maximum target gives the picture's size.
QSize scaledPictureSize(QSize pictureSize, QSize targetSize, ContentMode contentMode);

}  // namespace platform::photos
