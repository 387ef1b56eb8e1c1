/*
 * Lists the files behind an asset and copies one of them into a new file. Each manager runs its
 * copies one after another on a serial queue. Each copy reads the source in chunks whose size is
 * shared by every manager, and writes through a save file that is renamed into place only when the
 * byte count matches the source's size. A per-manager stop flag is checked before the copy,
 * between chunks and before the commit; stopWrites sets it and then drains the queue.
 */
#include "platform/photos/AssetResource.h"

#include "platform/dispatch/Dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>

namespace platform::photos {

namespace {

// Shared by every manager and read once at the start of each copy, so a new size applies only to
// copies started after it is set.
std::atomic<qint64> chunkBytes{4 * 1024 * 1024};

AssetResource resource(AssetResourceType type, const QString &identifier, const QString &path) {
  AssetResource r;
  r.type = type;
  r.assetIdentifier = identifier;
  r.path = path;
  // The last part of the path, e.g. "/lib/IMG_1.HEIC" gives "IMG_1.HEIC"; it is used in the error
  // messages.
  r.originalFilename = QFileInfo(path).fileName();
  return r;
}

}  // namespace

// A null asset gives an empty list. A movie gives one Video resource. A picture gives its Photo,
// followed by PairedVideo when it is a live photo.
QList<AssetResource> AssetResource::assetResources(const Asset &asset) {
  if (asset.isNull()) return {};
  if (asset.mediaType() == AssetMediaType::Video) return {resource(AssetResourceType::Video, asset.localIdentifier(), asset.path())};
  QList<AssetResource> list{resource(AssetResourceType::Photo, asset.localIdentifier(), asset.path())};
  if (asset.isLivePhoto()) list << resource(AssetResourceType::PairedVideo, asset.localIdentifier(), asset.pairedVideoPath());
  return list;
}

QList<AssetResource> AssetResource::assetResources(const LivePhoto &livePhoto) {
  return {resource(AssetResourceType::Photo, livePhoto.assetIdentifier, livePhoto.picturePath),
          resource(AssetResourceType::PairedVideo, livePhoto.assetIdentifier, livePhoto.pairedVideoPath)};
}

struct AssetResourceManager::Private {
  std::atomic<bool> stopped{false};
  dispatch::SerialQueue queue{QStringLiteral("photos.resources")};
};

AssetResourceManager &AssetResourceManager::defaultManager() {
  static AssetResourceManager manager;
  return manager;
}

AssetResourceManager::AssetResourceManager() : d(std::make_unique<Private>()) {}
AssetResourceManager::~AssetResourceManager() = default;

void AssetResourceManager::setChunkSize(qint64 bytes) { chunkBytes = std::max<qint64>(1, bytes); }

void AssetResourceManager::writeData(const AssetResource &resource, const QString &toFile,
                                     const AssetResourceRequestOptions &options,
                                     std::function<void(const std::optional<QString> &)> completion) {
  const std::atomic<bool> *stop = &d->stopped;
  d->queue.async([resource, toFile, options, stop, completion = std::move(completion)] {
    const std::optional<QString> error = writeDataNow(resource, toFile, options, stop);
    if (completion) completion(error);
  });
}

// The flag is set before the empty sync block is queued, so every task already waiting ahead of
// that block sees it at its first check.
void AssetResourceManager::stopWrites() {
  d->stopped = true;
  // Waits for the write under way (it ends at its next chunk) and lets the waiting ones fail.
  d->queue.sync([] {});
}

bool AssetResourceManager::writesStopped() const { return d->stopped; }

std::optional<QString> AssetResourceManager::writeDataNow(const AssetResource &resource, const QString &toFile,
                                                          const AssetResourceRequestOptions &options) {
  return writeDataNow(resource, toFile, options, nullptr);
}

std::optional<QString> AssetResourceManager::writeDataNow(const AssetResource &resource, const QString &toFile,
                                                          const AssetResourceRequestOptions &options,
                                                          const std::atomic<bool> *stop) {
  // The public overload passes null, so a copy made in the caller's thread can never be stopped.
  const auto stopped = [stop] { return stop && stop->load(); };
  const QString stoppedReason = QStringLiteral("The copy of \"%1\" was stopped.").arg(resource.originalFilename);
  if (stopped()) return stoppedReason;
  QFile source(resource.path);
  const QFileInfo info(resource.path);
  if (!info.isFile() || !source.open(QIODevice::ReadOnly)) {
    return QStringLiteral("The file \"%1\" is gone or cannot be read.").arg(resource.originalFilename);
  }
  // This is checked before the target is opened, so an existing file is left as it is. A link is
  // refused even when it points nowhere, because exists() follows links.
  if (QFileInfo::exists(toFile) || QFileInfo(toFile).isSymLink()) {
    return QStringLiteral("A file already exists at \"%1\".").arg(toFile);
  }
  // The data goes into a hidden file beside the destination, renamed into place once complete.
  QSaveFile target(toFile);
  // Without the fallback, a folder where no temporary file can be made fails the open instead of
  // writing straight into the destination.
  target.setDirectWriteFallback(false);
  // Unbuffered, so that a short write (a full disk) shows in the count written here rather than
  // vanishing inside a later flush.
  if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return target.errorString();
  const qint64 total = source.size();
  const qint64 chunk = chunkBytes.load();
  // The buffer never exceeds the file, and it holds at least one byte. For example, a 4 MiB chunk
  // and a 10 KB file give a 10 KB buffer. An empty file gives 1 byte, whose first read returns 0.
  QByteArray buffer(qsizetype(std::min<qint64>(chunk, std::max<qint64>(total, 1))), Qt::Uninitialized);
  qint64 done = 0;
  if (options.progressHandler) options.progressHandler(0.0);
  for (;;) {
    // The program is quitting: a copy finished after the temporary folder was emptied would stay
    // there, and the program would not end until it is done.
    if (stopped()) {
      target.cancelWriting();
      return stoppedReason;
    }
    const qint64 got = source.read(buffer.data(), buffer.size());
    if (got < 0) {
      target.cancelWriting();
      return source.errorString();
    }
    if (got == 0) break;
    if (target.write(buffer.constData(), got) != got) {
      const QString reason = target.errorString();
      target.cancelWriting();
      return reason;
    }
    done += got;
    // The ratio is capped at 1 in case the file grew. An empty source reports only 0 and then 1.
    if (options.progressHandler && total > 0) options.progressHandler(std::min(1.0, double(done) / double(total)));
  }
  // A source that grew or shrank during the read fails here. The byte count on the target catches
  // writes that the target did not keep.
  if (done != total || target.size() != total) {
    target.cancelWriting();
    return QStringLiteral("The file \"%1\" changed while it was copied.").arg(resource.originalFilename);
  }
  // A stop arriving after the last chunk still leaves no file behind.
  if (stopped()) {
    target.cancelWriting();
    return stoppedReason;
  }
  if (!target.commit()) return target.errorString();
  if (options.progressHandler) options.progressHandler(1.0);
  return std::nullopt;
}

}  // namespace platform::photos
