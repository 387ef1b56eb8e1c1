#include "shell/DataManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <mutex>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

std::unique_ptr<DataManager> &slot() {
  static std::unique_ptr<DataManager> instance;
  return instance;
}

// A state is a regular file with something in it; a folder or an empty file is not.
bool holdsState(const QString &path) {
  const QFileInfo info(path);
  return info.isFile() && info.size() > 0;
}

// Deletes a file or a folder with everything in it, quietly; a link goes itself, never what it
// points to.
void removeAll(const QString &path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}

// Deletes a file of the history, but only when it lives in the temporary folder: a movie the
// user opened from elsewhere is never touched.
void deleteOwnedFile(const QString &path) { platform::removeIfTemporary(path); }

}  // namespace

// The snapshot writes under way. A snapshot's path is listed from its push until its write has
// ended well (or, after a failure, until the failure has been applied on the main thread).
struct DataManager::Writes {
  enum class State { Writing, Failed };
  struct Entry {
    State state = State::Writing;
    bool discarded = false;  // the entry left the history meanwhile: delete the file once written
  };
  std::mutex mutex;
  std::condition_variable ended;
  QHash<QString, Entry> entries;

  bool anyWriting() const {
    for (const Entry &entry : entries)
      if (entry.state == State::Writing) return true;
    return false;
  }
};

DataManager::DataManager()
    : writes_(std::make_shared<Writes>()),
      writer_(std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("snapshots"))) {
  // The worker uses the temporary folder's process-wide state: that is made first, and the
  // worker is stopped at exit before it goes (exit handlers and static objects end in the
  // reverse order of their making).
  platform::prepareTemporaryDirectory();
  std::atexit([] {
    if (hasInstance()) instance().writer_.reset();
  });
}

DataManager::~DataManager() = default;

std::optional<DataManager::ImageSizeType> DataManager::imageSizeTypeFromRaw(int raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return ImageSizeType(raw);
}

DataManager &DataManager::instance() {
  auto &s = slot();
  if (!s) s.reset(new DataManager());
  return *s;
}

bool DataManager::hasInstance() { return slot() != nullptr; }

UndoState DataManager::readEntry(const QString &path) {
  if (path.toLower().endsWith(QLatin1String("jpg"))) {
    platform::Image image = platform::Image::fromFile(path);
    if (image.isNull()) return std::monostate{};
    return image;
  }
  if (!holdsState(path)) return std::monostate{};
  return QUrl::fromLocalFile(path);
}

void DataManager::pushUndoFile(const UndoState &value) {
  QString path;
  if (const auto *image = std::get_if<platform::Image>(&value)) {
    if (image->isNull() || !writer_) return;
    path = temporaryFilePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".JPG");
    if (path.isEmpty()) return;
    {
      std::lock_guard<std::mutex> lock(writes_->mutex);
      writes_->entries.insert(path, Writes::Entry{});
    }
    // The picture enters the history now; the worker encodes and writes its file. A snapshot
    // cut short (a full disk) must never stay in the history: undoing to it would show and save
    // a damaged picture. The file appears only once completely written; otherwise the entry
    // leaves the list again on the main thread.
    std::weak_ptr<Writes> weak = writes_;
    writer_->async([weak, path, picture = *image] {
      bool written = false;
      try {
        const QByteArray jpeg = picture.jpegData(1.0);
        QString ignored;
        written = !jpeg.isEmpty() && platform::files::replaceFile(path, jpeg, &ignored);
      } catch (const std::bad_alloc &) {
        // Out of memory while encoding: the snapshot is lost like any other failed write.
        written = false;
      }
      const std::shared_ptr<Writes> writes = weak.lock();
      if (!writes) return;
      bool failed = false;
      {
        std::lock_guard<std::mutex> lock(writes->mutex);
        auto it = writes->entries.find(path);
        if (it != writes->entries.end() && it->discarded) {
          deleteOwnedFile(path);
          writes->entries.erase(it);
        } else if (it != writes->entries.end() && !written) {
          it->state = Writes::State::Failed;
          failed = true;
        } else if (it != writes->entries.end()) {
          writes->entries.erase(it);
        }
      }
      writes->ended.notify_all();
      if (failed) {
        platform::dispatch::async(nullptr, [] {
          if (DataManager::hasInstance()) DataManager::instance().settleWrites();
        });
      }
    });
    memory_.insert(path, *image);
    undoFileList.append(path);
    keepRecentInMemory();
    return;
  }
  if (const auto *url = std::get_if<QUrl>(&value)) {
    if (!url->isLocalFile()) return;
    path = url->toLocalFile();
  } else {
    return;
  }
  if (!path.isEmpty() && holdsState(path)) undoFileList.append(path);
}

UndoState DataManager::popUndoFile() {
  if (undoFileList.size() <= 1) return std::monostate{};
  const QString last = undoFileList.takeLast();
  memory_.remove(last);
  discardFile(last);
  return stateAt(undoFileList.size() - 1);
}

UndoState DataManager::currentUndoFile() const {
  if (undoFileList.isEmpty()) return std::monostate{};
  const QString &first = undoFileList.first();
  if (const auto kept = memory_.constFind(first); kept != memory_.constEnd()) return *kept;
  waitForWrite(first);
  return readEntry(first);
}

UndoState DataManager::stateAt(qsizetype index) {
  if (index < 0 || index >= undoFileList.size()) return std::monostate{};
  const QString path = undoFileList[index];
  if (const auto kept = memory_.constFind(path); kept != memory_.constEnd()) return *kept;
  waitForWrite(path);
  UndoState state = readEntry(path);
  if (const auto *image = std::get_if<platform::Image>(&state)) {
    memory_.insert(path, *image);
    keepRecentInMemory();
  }
  return state;
}

QString DataManager::completedSnapshotFile(const platform::Image &image) {
  if (image.isNull()) return {};
  for (auto it = memory_.constBegin(); it != memory_.constEnd(); ++it) {
    if (it->pixels().cacheKey() != image.pixels().cacheKey() || it->orientation() != image.orientation()) continue;
    waitForWrite(it.key());
    if (holdsState(it.key())) return it.key();
  }
  return {};
}

void DataManager::waitForWrite(const QString &path) const {
  std::unique_lock<std::mutex> lock(writes_->mutex);
  writes_->ended.wait(lock, [&] {
    const auto it = writes_->entries.constFind(path);
    return it == writes_->entries.constEnd() || it->state != Writes::State::Writing;
  });
}

void DataManager::waitForWrites() {
  {
    std::unique_lock<std::mutex> lock(writes_->mutex);
    writes_->ended.wait(lock, [&] { return !writes_->anyWriting(); });
  }
  settleWrites();
}

void DataManager::discardFile(const QString &path) {
  {
    std::lock_guard<std::mutex> lock(writes_->mutex);
    auto it = writes_->entries.find(path);
    if (it != writes_->entries.end() && it->state == Writes::State::Writing) {
      it->discarded = true;
      return;
    }
    if (it != writes_->entries.end()) writes_->entries.erase(it);
  }
  deleteOwnedFile(path);
}

void DataManager::settleWrites() {
  QStringList failed;
  {
    std::lock_guard<std::mutex> lock(writes_->mutex);
    for (auto it = writes_->entries.begin(); it != writes_->entries.end();) {
      if (it->state == Writes::State::Failed) {
        failed.append(it.key());
        it = writes_->entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool lost = false;
  for (const QString &path : std::as_const(failed)) {
    memory_.remove(path);
    deleteOwnedFile(path);
    lost = undoFileList.removeAll(path) > 0 || lost;
  }
  if (lost && onSnapshotLost) onSnapshotLost();
}

void DataManager::keepRecentInMemory() {
  const qsizetype firstKept = std::max<qsizetype>(0, undoFileList.size() - kStatesKeptInMemory);
  for (auto it = memory_.begin(); it != memory_.end();) {
    if (undoFileList.indexOf(it.key(), firstKept) < 0) {
      it = memory_.erase(it);
    } else {
      ++it;
    }
  }
}

void DataManager::clearUndoFiles(bool removeAllTemporaryFiles) {
  memory_.clear();
  if (removeAllTemporaryFiles) {
    // Writes still under way would put their files back after the folder has been emptied.
    {
      std::lock_guard<std::mutex> lock(writes_->mutex);
      for (auto &entry : writes_->entries) entry.discarded = true;
    }
    {
      std::unique_lock<std::mutex> lock(writes_->mutex);
      writes_->ended.wait(lock, [&] { return !writes_->anyWriting(); });
      writes_->entries.clear();
    }
    removeTemporaryFiles();
  } else {
    for (const QString &path : std::as_const(undoFileList)) discardFile(path);
  }
  undoFileList.clear();
}

QString DataManager::temporaryFilePath(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains('/')) return {};
  const QString path = QDir(platform::temporaryDirectory()).filePath(name);
  removeAll(path);
  return path;
}

void DataManager::removeTemporaryFiles() {
  const QDir folder(platform::temporaryDirectory());
  if (!folder.exists()) return;
  const QStringList names =
      folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &name : names) {
    platform::consoleLine(QStringLiteral("removing temp file = ") + name);
    removeAll(folder.filePath(name));
  }
}

QSizeF DataManager::getOptimalImageSize(QSizeF size, int sizeType, bool /*shouldLimitOriginalSize*/) {
  const double w = size.width();
  const double h = size.height();
  double target = 0;
  if (sizeType == int(ImageSizeType::small)) {
    target = 200;
  } else if (sizeType == int(ImageSizeType::large)) {
    target = 1000;
  } else {
    return size;
  }
  if (w <= 0 || h <= 0) return size;
  const QSizeF scaled = w > h ? QSizeF(target * w / h, target) : QSizeF(target, target * h / w);
  if (w < scaled.width()) return size;  // never enlarged
  return scaled;
}

platform::Image DataManager::resizeImage(const platform::Image &image, int sizeType, double /*scale*/,
                                         bool shouldLimitOriginalSize) {
  if (image.isNull()) return image;
  const QImage upright = image.uprightPixels();
  if (shouldLimitOriginalSize) return platform::Image(upright, platform::ImageOrientation::Up, 1.0);
  const QSizeF target = getOptimalImageSize(image.size(), sizeType, false);
  const QSize pixels(std::max(1, int(std::lround(target.width() * image.scale()))),
                     std::max(1, int(std::lround(target.height() * image.scale()))));
  return platform::Image(upright.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                         platform::ImageOrientation::Up, image.scale());
}
