#pragma once
// The files behind an asset, and writing one of them into a file of the program's choosing.

#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace platform::photos {

enum class AssetResourceType { Photo = 1, Video = 2, Audio = 3, PairedVideo = 9 };

struct AssetResource {
  AssetResourceType type = AssetResourceType::Photo;
  QString assetIdentifier;
  QString originalFilename;
  QString path;  // the file it is read from

  // The resources of an asset: a picture's file, a movie's file; a live photo has its picture and
  // its paired movie.
  static QList<AssetResource> assetResources(const Asset &asset);
  static QList<AssetResource> assetResources(const LivePhoto &livePhoto);
};

struct AssetResourceRequestOptions {
  bool networkAccessAllowed = false;
  // 0 to 1, called on the writing thread.
  std::function<void(double)> progressHandler;
};

class AssetResourceManager {
 public:
  static AssetResourceManager &defaultManager();

  AssetResourceManager();
  ~AssetResourceManager();

  // Copies the resource's data into the file, in chunks, reporting progress from 0 to 1. The
  // completion runs on the writing thread with nothing on success or a reason; a failed write
  // leaves no file behind, and a file already at the destination is an error (it is not touched).
  void writeData(const AssetResource &resource, const QString &toFile, const AssetResourceRequestOptions &options,
                 std::function<void(const std::optional<QString> &error)> completion);

  // The same, in the caller's thread.
  static std::optional<QString> writeDataNow(const AssetResource &resource, const QString &toFile,
                                             const AssetResourceRequestOptions &options);

  // Bytes per chunk (for tests of the progress).
  static void setChunkSize(qint64 bytes);

  // Ends this manager's writes for good (the program is quitting): the running one stops at its
  // next chunk and leaves no file, waiting and later ones fail at once. Returns when none runs.
  // Not to be called from a completion or a progress handler.
  void stopWrites();
  bool writesStopped() const;

 private:
  static std::optional<QString> writeDataNow(const AssetResource &resource, const QString &toFile,
                                             const AssetResourceRequestOptions &options, const std::atomic<bool> *stop);
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform::photos
