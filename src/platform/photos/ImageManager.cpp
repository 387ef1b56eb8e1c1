#include "platform/photos/ImageManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/system/Files.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QStandardPaths>
#include <QThread>

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform::photos {

QSize scaledPictureSize(QSize pictureSize, QSize targetSize, ContentMode contentMode) {
  if (pictureSize.isEmpty() || targetSize.width() <= 0 || targetSize.height() <= 0) return pictureSize;
  const double sx = double(targetSize.width()) / pictureSize.width();
  const double sy = double(targetSize.height()) / pictureSize.height();
  const double scale = std::min(1.0, contentMode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy));
  return QSize(std::max(1, int(std::lround(pictureSize.width() * scale))),
               std::max(1, int(std::lround(pictureSize.height() * scale))));
}

namespace {

bool isMaximum(QSize size) { return size.width() <= 0 || size.height() <= 0; }

bool isHeif(const QString &path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
}

QImage toDisplayFormat(QImage image) {
  if (image.isNull()) return image;
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

// Decodes one HEIF picture (the primary one or a stored thumbnail), upright.
QImage decodeHeif(heif_image_handle *handle) {
  heif_image *raw = nullptr;
  if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok) {
    return {};
  }
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw, &heif_image_release);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t *data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!data || w <= 0 || h <= 0) return {};
  QImage view(data, w, h, stride, QImage::Format_RGBA8888);
  return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);  // a deep copy
}

// A picture that is decoded whole before it is scaled holds its whole size in memory for a
// moment. Past this size such decodes are made one at a time: a folder of large pictures, or a
// small file that unpacks into a huge one, must not have every worker hold one at once.
constexpr qint64 kLargeDecodeBytes = qint64(128) << 20;

std::mutex &largeDecodeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Waits for the turn of a whole decode of a picture of that many pixels, when it is large.
std::unique_lock<std::mutex> largeDecodeTurn(qint64 pixels) {
  std::unique_lock<std::mutex> turn(largeDecodeMutex(), std::defer_lock);
  if (pixels * 4 > kLargeDecodeBytes) turn.lock();
  return turn;
}

// A HEIF picture's stored thumbnail when it is large enough for the target, else the picture.
QImage heifThumbnail(const QString &path, QSize targetSize, ContentMode contentMode, QString *error) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok) {
    if (error) *error = QStringLiteral("not a readable HEIF file");
    return {};
  }
  heif_image_handle *rawPrimary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawPrimary).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> primary(rawPrimary, &heif_image_handle_release);
  const QSize full(heif_image_handle_get_width(primary.get()), heif_image_handle_get_height(primary.get()));
  const QSize wanted = scaledPictureSize(full, targetSize, contentMode);
  const int count = heif_image_handle_get_number_of_thumbnails(primary.get());
  if (count > 0 && !isMaximum(targetSize)) {
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), count);
    for (heif_item_id id : ids) {
      heif_image_handle *rawThumb = nullptr;
      if (heif_image_handle_get_thumbnail(primary.get(), id, &rawThumb).code != heif_error_Ok) continue;
      std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> thumb(rawThumb, &heif_image_handle_release);
      const QSize size(heif_image_handle_get_width(thumb.get()), heif_image_handle_get_height(thumb.get()));
      if (size.width() < wanted.width() || size.height() < wanted.height()) continue;
      QImage image = decodeHeif(thumb.get());
      if (!image.isNull()) return image.scaled(scaledPictureSize(image.size(), targetSize, contentMode),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  const std::unique_lock<std::mutex> turn = largeDecodeTurn(qint64(full.width()) * full.height());
  QImage image = decodeHeif(primary.get());
  if (image.isNull()) {
    if (error) *error = QStringLiteral("the HEIF picture could not be decoded");
    return {};
  }
  if (image.size() == wanted) return image;
  return image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage pictureThumbnail(const QString &path, QSize targetSize, ContentMode contentMode, QString *error) {
  if (isHeif(path)) return heifThumbnail(path, targetSize, contentMode, error);
  if (isMaximum(targetSize)) {
    const platform::Image image = platform::Image::fromFile(path, error);
    return image.isNull() ? QImage() : image.uprightPixels();
  }
  if (QImageReader::allocationLimit() < 2048) QImageReader::setAllocationLimit(2048);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid()) {
    if (error) *error = reader.errorString();
    return {};
  }
  // Qt turns a JPEG or TIFF upright as it reads it, but not a PNG or WebP by the EXIF orientation
  // it holds: that turn is made here.
  platform::ImageOrientation exifTurn = platform::ImageOrientation::Up;
  if (reader.transformation() == QImageIOHandler::TransformationNone &&
      (reader.format() == "png" || reader.format() == "webp")) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) exifTurn = platform::containerExifOrientation(&file);
  }
  const bool sideways = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ||
                        platform::orientationSwapsSides(exifTurn);
  const QSize upright = sideways ? stored.transposed() : stored;
  const QSize wanted = scaledPictureSize(upright, targetSize, contentMode);
  // JPEG and PNG pictures decode at a reduced scale straight away; others (TIFF, GIF, BMP...) are
  // read whole, then scaled.
  reader.setScaledSize(sideways ? wanted.transposed() : wanted);
  const bool decodedWhole = !reader.supportsOption(QImageIOHandler::ScaledSize);
  const std::unique_lock<std::mutex> turn = largeDecodeTurn(decodedWhole ? qint64(stored.width()) * stored.height() : 0);
  QImage image = reader.read();
  if (image.isNull()) {
    if (error) *error = reader.errorString();
    return {};
  }
  image = platform::applyOrientation(image, exifTurn);
  if (image.size() != wanted) image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QImage movieThumbnail(const QString &path, QSize targetSize, ContentMode contentMode, QString *error) {
  const media::AssetPtr asset = media::Asset::load(path);
  if (!asset->isReadable()) {
    if (error) *error = asset->error();
    return {};
  }
  media::AssetImageGenerator generator(asset);
  generator.appliesPreferredTrackTransform = true;
  if (!isMaximum(targetSize)) generator.maximumSize = scaledPictureSize(asset->uprightVideoSize(), targetSize, contentMode);
  return generator.copyImage(media::Time::zero(), nullptr, error);
}

bool fileReadable(const QString &path) {
  const QFileInfo info(path);
  return info.isFile() && info.isReadable();
}

// Worker threads taking the newest request first, so that the cells in sight are served before
// the ones scrolled past.
class WorkerPool {
 public:
  explicit WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  ~WorkerPool() { stop(); }
  // Drops the waiting tasks and joins the workers; later posts are dropped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
      if (worker.joinable()) worker.join();
  }
  void post(int id, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      tasks_.push_back({id, std::move(fn)});
    }
    wake_.notify_one();
  }
 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        fn = std::move(tasks_.back().second);
        tasks_.pop_back();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<int, std::function<void()>>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

namespace {

struct CachedFile {
  QString path;
  qint64 size = 0;
  qint64 usedMs = 0;  // the file's modification time, renewed whenever it is read
};

// The files of the cache's folder; an empty list when stopped on the way.
std::vector<CachedFile> cachedFiles(const QString &folder, const std::atomic<bool> &stop) {
  std::vector<CachedFile> files;
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
    if (stop) return {};
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    files.push_back({it.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
  }
  return files;
}

// Past the limit, removes the files used least recently until the folder is three quarters
// full. Returns what the folder holds then.
qint64 pruneCachedFiles(std::vector<CachedFile> files, qint64 limit, const std::atomic<bool> &stop) {
  qint64 total = 0;
  for (const CachedFile &file : files) total += file.size;
  if (total <= limit) return total;
  std::sort(files.begin(), files.end(), [](const CachedFile &a, const CachedFile &b) { return a.usedMs < b.usedMs; });
  const qint64 target = limit / 4 * 3;
  for (const CachedFile &file : files) {
    if (total <= target || stop) break;
    if (QFile::remove(file.path)) total -= file.size;
  }
  return total;
}

// Thumbnails waiting for the disk hold at most this many bytes of pixels; past it a new one is
// left out (it is made again when next asked for), so that scrolling through a huge library on a
// slow disk does not pile up pictures in memory.
constexpr qint64 kMaxQueuedWriteBytes = qint64(64) << 20;

// Writes a thumbnail file whole before it takes the name, so that a reader (or the next
// session, after a crash) never finds part of a picture. The picture is encoded first, so that a
// write that fails (a full disk) is seen as failing whatever the encoder does with its errors.
// Returns the file's size, or -1 when it could not be written: it is kept only as a speed-up, so
// a full disk or a read-only cache just leaves it out.
qint64 writeThumbnailFile(const QString &path, const QImage &image) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return -1;
    const bool alpha = image.hasAlphaChannel();
    if (!image.save(&buffer, alpha ? "PNG" : "JPEG", alpha ? -1 : 90)) return -1;
  }
  QDir().mkpath(QFileInfo(path).path());
  QString reason;
  const std::unique_ptr<files::NewFile> file = files::NewFile::create(path, &reason);
  if (!file || !file->write(bytes, &reason) || !file->commit(&reason)) return -1;
  return bytes.size();
}

// What the disk cache's folder holds, for every manager of the process: they share the folder.
// Thumbnails are written on a thread of the cache's own, one after another, so that the thread
// that asked (the main thread, for a grid's cells) neither encodes nor waits for the disk.
// Counting a full folder (some ten thousand files) and removing a quarter of it takes far longer
// than a frame, so it runs on another thread while thumbnails go on being written.
struct DiskCacheUse {
  std::mutex mutex;
  std::condition_variable counted;  // a count or a write has ended
  qint64 limit = qint64(256) << 20;
  qint64 bytes = -1;  // unknown until the first write counts the folder
  bool counting = false;
  qint64 writtenWhileCounting = 0;
  int generation = 0;  // a new limit makes a running count's result stale
  std::thread counter;
  std::atomic<bool> stopping{false};

  // Thumbnails waiting to be written, oldest first, and the paths among them or being written.
  std::deque<std::pair<QString, QImage>> writes;
  std::set<QString> writePaths;
  qint64 queuedBytes = 0;
  std::condition_variable wakeWriter;
  std::thread writer;

  ~DiskCacheUse() { stop(); }

  // Hands a thumbnail to the writer; nothing when the same file is already on its way, the
  // queue is full or the application is ending.
  void queueWrite(const QString &path, const QImage &image) {
    std::lock_guard lock(mutex);
    if (stopping || writePaths.count(path) || queuedBytes + image.sizeInBytes() > kMaxQueuedWriteBytes) return;
    if (!writer.joinable()) {
      try {
        writer = std::thread(&DiskCacheUse::writeQueued, this);
      } catch (const std::system_error &) {
        return;  // no thread now (memory is short); tried again at the next thumbnail
      }
    }
    writes.emplace_back(path, image);
    writePaths.insert(path);
    queuedBytes += image.sizeInBytes();
    wakeWriter.notify_one();
  }

  void writeQueued() {
    std::unique_lock lock(mutex);
    for (;;) {
      wakeWriter.wait(lock, [this] { return stopping || !writes.empty(); });
      // Ending, those still waiting are left out; the one being written is finished (or left
      // out whole), never cut.
      if (stopping) return;
      const auto [path, image] = std::move(writes.front());
      writes.pop_front();
      lock.unlock();
      const qint64 size = writeThumbnailFile(path, image);
      if (size >= 0) noteWrite(size);
      lock.lock();
      writePaths.erase(path);
      queuedBytes -= image.sizeInBytes();
      counted.notify_all();
    }
  }

  // Counts a thumbnail just written; past the limit, or when the folder was never counted, the
  // folder is counted (and pruned) again, so that files another instance wrote or removed
  // meanwhile are taken into account.
  void noteWrite(qint64 size) {
    std::lock_guard lock(mutex);
    if (counting) {
      writtenWhileCounting += size;
      return;
    }
    if (bytes >= 0) {
      bytes += size;
      if (bytes <= limit) return;
    }
    if (stopping) return;
    if (counter.joinable()) counter.join();  // it has ended: counting is false
    counting = true;
    writtenWhileCounting = 0;
    try {
      counter = std::thread(&DiskCacheUse::count, this, ImageManager::diskCacheDirectory(), limit, generation);
    } catch (const std::system_error &) {
      counting = false;  // no thread now (memory is short); tried again at the next write
    }
  }

  void count(const QString &folder, qint64 countedLimit, int countedGeneration) {
    const qint64 total = pruneCachedFiles(cachedFiles(folder, stopping), countedLimit, stopping);
    std::lock_guard lock(mutex);
    // The thumbnails written meanwhile may have been counted already; counting them twice only
    // prunes a little sooner.
    if (!stopping && generation == countedGeneration) bytes = total + writtenWhileCounting;
    counting = false;
    counted.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex);
    counted.wait(lock, [this] { return !counting && (writePaths.empty() || stopping); });
  }

  void stop() {
    std::thread endingCount, endingWrites;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      endingCount.swap(counter);
      endingWrites.swap(writer);
    }
    wakeWriter.notify_all();
    counted.notify_all();
    if (endingWrites.joinable()) endingWrites.join();
    if (endingCount.joinable()) endingCount.join();
  }
};

DiskCacheUse &diskCacheUse() {
  static DiskCacheUse use;
  return use;
}

void queueDiskWrite(const QString &path, const QImage &image) { diskCacheUse().queueWrite(path, image); }

// A thumbnail read from the disk is in use: it goes after those not read for longer.
void noteDiskRead(const QString &path) { ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0); }

}  // namespace

struct ImageManager::Private {
  mutable std::mutex cacheMutex;
  QCache<QString, QImage> memory{96 * 1024};  // cost in KB
  // Thumbnails that could not be made from files that are there (a damaged movie, a picture the
  // decoder refuses), by cache key, with the reason and the file's size and time then: a file
  // that takes seconds to fail is not tried again at every reload of a grid, until it changes (a
  // download that has finished, say).
  struct Failure {
    QString error;
    qint64 size = 0;
    qint64 modifiedMs = 0;
  };
  QHash<QString, Failure> failed;
  std::atomic<int> made{0};  // thumbnails made from files, for tests
  std::mutex requestMutex;
  std::set<int> live;  // requests that have not answered
  std::atomic<int> nextId{1};
  std::unique_ptr<WorkerPool> pool;

  static QString cacheKey(const Asset &asset, QSize size, ContentMode mode) {
    return QStringLiteral("%1|%2|%3|%4x%5|%6")
        .arg(asset.path())
        .arg(asset.record().fileSize)
        .arg(asset.modificationDate().toMSecsSinceEpoch())
        .arg(size.width())
        .arg(size.height())
        .arg(mode == ContentMode::AspectFit ? 0 : 1);
  }
  static QString diskPath(const QString &key) {
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(diskCacheDirectory()).filePath(QString::fromLatin1(hash.left(2)) + QLatin1Char('/') +
                                               QString::fromLatin1(hash) + QStringLiteral(".thumb"));
  }

  std::optional<QImage> fromMemory(const QString &key) {
    std::lock_guard lock(cacheMutex);
    if (QImage *image = memory.object(key)) return *image;
    return std::nullopt;
  }
  static std::pair<qint64, qint64> sizeAndTime(const QString &path) {
    const QFileInfo info(path);
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
  }
  // Why the thumbnail could not be made, when the file is still as it was then.
  std::optional<QString> knownFailure(const QString &key, const QString &path) {
    {
      std::lock_guard lock(cacheMutex);
      if (!failed.contains(key)) return std::nullopt;
    }
    const auto [size, modifiedMs] = sizeAndTime(path);
    std::lock_guard lock(cacheMutex);
    const auto found = failed.find(key);
    if (found == failed.end()) return std::nullopt;
    if (found->size == size && found->modifiedMs == modifiedMs) return found->error;
    failed.erase(found);
    return std::nullopt;
  }
  // stamp: the file's size and time from before it was read, so that a change made meanwhile is
  // read again next time.
  void rememberFailure(const QString &key, std::pair<qint64, qint64> stamp, const QString &error) {
    const auto [size, modifiedMs] = stamp;
    std::lock_guard lock(cacheMutex);
    failed.insert(key, Failure{error, size, modifiedMs});
  }
  void toMemory(const QString &key, const QImage &image) {
    std::lock_guard lock(cacheMutex);
    const qsizetype kb = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    memory.insert(key, new QImage(image), int(std::min<qsizetype>(kb, memory.maxCost())));
  }

  // The thumbnail: from memory, from disk, or made and then kept in both.
  QImage thumbnail(const Asset &asset, QSize size, ContentMode mode, ImageResultInfo *info) {
    if (isMaximum(size)) return makeFull(asset, info);
    const QString key = cacheKey(asset, size, mode);
    if (std::optional<QImage> cached = fromMemory(key)) return *cached;
    if (std::optional<QString> error = knownFailure(key, asset.path())) {
      info->error = *error;
      return {};
    }
    const QString path = diskPath(key);
    QImageReader disk(path);
    QImage image = disk.read();
    if (!image.isNull()) noteDiskRead(path);
    if (image.isNull()) {
      QString error;
      ++made;
      const std::pair<qint64, qint64> stamp = sizeAndTime(asset.path());
      image = toDisplayFormat(makeThumbnail(asset, size, mode, &error));
      if (image.isNull()) {
        info->error = error;
        info->unavailable = !fileReadable(asset.path());
        // A file that is gone or cannot be read may come back as it was: only a file that was
        // read and refused is remembered.
        if (!info->unavailable) rememberFailure(key, stamp, error);
        return {};
      }
      queueDiskWrite(path, image);
    } else {
      image = toDisplayFormat(std::move(image));
    }
    toMemory(key, image);
    return image;
  }
  static QImage makeFull(const Asset &asset, ImageResultInfo *info) {
    QString error;
    QImage image = makeThumbnail(asset, kImageManagerMaximumSize, ContentMode::AspectFit, &error);
    if (image.isNull()) {
      info->error = error;
      info->unavailable = !fileReadable(asset.path());
    }
    return image;
  }

  int begin() {
    const int id = nextId++;
    std::lock_guard lock(requestMutex);
    live.insert(id);
    return id;
  }
  // Ends a request; false when it was cancelled (or already ended).
  bool finish(int id) {
    std::lock_guard lock(requestMutex);
    return live.erase(id) > 0;
  }
  bool isLive(int id) {
    std::lock_guard lock(requestMutex);
    return live.count(id) > 0;
  }
};

namespace {

ImageManager *defaultInstance = nullptr;

// The default manager's workers stop while the application ends, before the statics their work
// uses are gone: requests not started are dropped, running ones finish.
void stopDefaultManager() {
  if (defaultInstance) defaultInstance->stopWorkers();
  diskCacheUse().stop();
}

}  // namespace

ImageManager &ImageManager::defaultManager() {
  static ImageManager manager;
  static const bool registered = [] {
    defaultInstance = &manager;
    if (QCoreApplication::instance()) qAddPostRoutine(stopDefaultManager);
    return true;
  }();
  (void)registered;
  return manager;
}

ImageManager::ImageManager() : d(std::make_unique<Private>()) {
  d->pool = std::make_unique<WorkerPool>(std::max(2, QThread::idealThreadCount()));
}

void ImageManager::stopWorkers() { d->pool->stop(); }

ImageManager::~ImageManager() { d->pool.reset(); }

QString ImageManager::diskCacheDirectory() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("thumbnails"));
}

void ImageManager::setDiskCacheLimit(qint64 bytes) {
  DiskCacheUse &use = diskCacheUse();
  std::lock_guard lock(use.mutex);
  use.limit = std::max<qint64>(0, bytes);
  use.bytes = -1;  // counted again at the next write
  ++use.generation;
}

void ImageManager::waitForDiskCache() { diskCacheUse().wait(); }

qint64 ImageManager::diskCacheLimit() {
  DiskCacheUse &use = diskCacheUse();
  std::lock_guard lock(use.mutex);
  return use.limit;
}

QImage ImageManager::makeThumbnail(const Asset &asset, QSize targetSize, ContentMode contentMode, QString *error) {
  if (asset.isNull()) return {};
  if (!fileReadable(asset.path())) {
    if (error) *error = QStringLiteral("the file is gone or cannot be read");
    return {};
  }
  if (asset.mediaType() == AssetMediaType::Video) return movieThumbnail(asset.path(), targetSize, contentMode, error);
  return pictureThumbnail(asset.path(), targetSize, contentMode, error);
}

ImageRequestID ImageManager::requestImage(const Asset &asset, QSize targetSize, ContentMode contentMode,
                                          const ImageRequestOptions &options, QObject *receiver,
                                          std::function<void(const QImage &, const ImageResultInfo &)> handler) {
  const int id = d->begin();
  if (options.synchronous) {
    ImageResultInfo info;
    const QImage image = d->thumbnail(asset, targetSize, contentMode, &info);
    d->finish(id);
    if (handler) handler(image, info);
    return id;
  }
  // A thumbnail already in memory answers at once, so cells scrolled back into sight never flash.
  if (!isMaximum(targetSize) && QThread::currentThread() == qApp->thread()) {
    if (std::optional<QImage> cached = d->fromMemory(Private::cacheKey(asset, targetSize, contentMode))) {
      d->finish(id);
      if (handler) handler(*cached, {});
      return id;
    }
  }
  QPointer<QObject> target(receiver);
  const bool hadReceiver = receiver != nullptr;
  Private *p = d.get();
  d->pool->post(id, [p, id, asset, targetSize, contentMode, target, hadReceiver, handler = std::move(handler)] {
    if (!p->isLive(id)) return;
    ImageResultInfo info;
    QImage image = p->thumbnail(asset, targetSize, contentMode, &info);
    QObject *context = hadReceiver ? target.data() : nullptr;
    if (hadReceiver && !context) {
      p->finish(id);
      return;
    }
    dispatch::async(context, [p, id, image = std::move(image), info, handler] {
      if (p->finish(id) && handler) handler(image, info);
    });
  });
  return id;
}

ImageRequestID ImageManager::requestLivePhoto(const Asset &asset, QSize targetSize, ContentMode contentMode,
                                              const ImageRequestOptions &options, QObject *receiver,
                                              std::function<void(const std::optional<LivePhoto> &, const ImageResultInfo &)> handler) {
  const int id = d->begin();
  Private *p = d.get();
  // Everything but the picture: whether the asset is a live photo with both files in place.
  const auto make = [p, asset, contentMode](QSize size, ImageResultInfo *info) -> std::optional<LivePhoto> {
    if (!asset.isLivePhoto() || !fileReadable(asset.path()) || !fileReadable(asset.pairedVideoPath())) {
      info->unavailable = true;
      return std::nullopt;
    }
    LivePhoto live;
    live.assetIdentifier = asset.localIdentifier();
    live.picturePath = asset.path();
    live.pairedVideoPath = asset.pairedVideoPath();
    live.image = p->thumbnail(asset, size, contentMode, info);
    if (live.image.isNull()) return std::nullopt;
    live.pixelSize = live.image.size();
    return live;
  };
  if (options.synchronous) {
    ImageResultInfo info;
    const std::optional<LivePhoto> live = make(targetSize, &info);
    d->finish(id);
    if (handler) handler(live, info);
    return id;
  }
  QPointer<QObject> target(receiver);
  const bool hadReceiver = receiver != nullptr;
  const bool degradedFirst = options.deliveryMode == DeliveryMode::Opportunistic;
  d->pool->post(id, [p, id, make, targetSize, degradedFirst, target, hadReceiver, handler = std::move(handler)] {
    const auto deliver = [&](std::optional<LivePhoto> live, ImageResultInfo info, bool last) {
      if (hadReceiver && !target) return;
      dispatch::async(hadReceiver ? target.data() : nullptr, [p, id, live = std::move(live), info, last, handler] {
        if (!(last ? p->finish(id) : p->isLive(id))) return;
        if (handler) handler(live, info);
      });
    };
    if (!p->isLive(id)) return;
    if (degradedFirst) {
      ImageResultInfo info;
      info.degraded = true;
      std::optional<LivePhoto> small = make(QSize(160, 160), &info);
      if (small) deliver(std::move(small), info, false);
    }
    ImageResultInfo info;
    std::optional<LivePhoto> live = make(targetSize, &info);
    deliver(std::move(live), info, true);
    if (hadReceiver && !target) p->finish(id);
  });
  return id;
}

ImageRequestID ImageManager::requestPlayerItem(const Asset &asset, QObject *receiver,
                                               std::function<void(std::shared_ptr<media::PlayerItem>, const ImageResultInfo &)> handler) {
  const int id = d->begin();
  Private *p = d.get();
  QPointer<QObject> target(receiver);
  const bool hadReceiver = receiver != nullptr;
  d->pool->post(id, [p, id, asset, target, hadReceiver, handler = std::move(handler)] {
    if (!p->isLive(id)) return;
    const QString path = asset.mediaType() == AssetMediaType::Video ? asset.path() : asset.pairedVideoPath();
    ImageResultInfo info;
    media::AssetPtr movie;
    if (path.isEmpty() || !fileReadable(path)) {
      info.unavailable = true;
    } else {
      movie = media::Asset::load(path);
      if (!movie->isReadable()) info.error = movie->error(), movie.reset();
    }
    if (hadReceiver && !target) {
      p->finish(id);
      return;
    }
    dispatch::async(hadReceiver ? target.data() : nullptr, [p, id, movie, info, handler] {
      if (!p->finish(id)) return;
      std::shared_ptr<media::PlayerItem> item;
      if (movie) item = std::make_shared<media::PlayerItem>(movie);
      if (handler) handler(item, info);
    });
  });
  return id;
}

void ImageManager::prefetchImages(const std::vector<Asset> &assets, QSize targetSize, ContentMode contentMode) {
  Private *p = d.get();
  dispatch::parallelFor(0, int(assets.size()), [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      ImageResultInfo info;
      p->thumbnail(assets[size_t(i)], targetSize, contentMode, &info);
    }
  });
}

void ImageManager::cancelImageRequest(ImageRequestID request) {
  // The request's task stays queued and returns at once when its turn comes: taking it out of a
  // long queue would cost the caller (the main thread, while scrolling) far more.
  d->finish(request);
}

void ImageManager::setMemoryCacheLimit(qint64 bytes) {
  std::lock_guard lock(d->cacheMutex);
  d->memory.setMaxCost(int(std::clamp<qint64>(bytes / 1024, 1, std::numeric_limits<int>::max())));
}

qint64 ImageManager::memoryCacheLimit() const {
  std::lock_guard lock(d->cacheMutex);
  return qint64(d->memory.maxCost()) * 1024;
}

qint64 ImageManager::memoryCacheCost() const {
  std::lock_guard lock(d->cacheMutex);
  return qint64(d->memory.totalCost()) * 1024;
}

void ImageManager::clearMemoryCache() {
  std::lock_guard lock(d->cacheMutex);
  d->memory.clear();
  d->failed.clear();
}

int ImageManager::thumbnailsMade() const { return d->made; }

int ImageManager::pendingRequestCount() const {
  std::lock_guard lock(d->requestMutex);
  return int(d->live.size());
}

}  // namespace platform::photos
