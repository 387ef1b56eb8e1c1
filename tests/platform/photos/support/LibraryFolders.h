#pragma once
// A photo library made at run time: Pictures and Videos folders in a temporary folder, filled
// with small JPEG pictures (optionally with an EXIF date and orientation) and movies, each with a
// chosen modification time. Tests that include this link media_test_support.

#include "platform/photos/PhotoLibrary.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace testing_support {

// A TIFF block (little-endian) with an orientation tag and an EXIF directory holding the
// original date.
inline QByteArray exifTiff(std::optional<QDateTime> original, int orientation) {
  auto u16 = [](QByteArray &b, int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto u32 = [&](QByteArray &b, quint32 v) { u16(b, int(v & 0xffff)), u16(b, int(v >> 16)); };
  QByteArray t("II\x2a\0\x08\0\0\0", 8);
  const int entries = (orientation ? 1 : 0) + (original ? 1 : 0);
  const quint32 exifAt = 8 + 2 + 12 * quint32(entries) + 4;
  u16(t, entries);
  if (orientation) u16(t, 0x0112), u16(t, 3), u32(t, 1), u16(t, orientation), u16(t, 0);
  if (original) u16(t, 0x8769), u16(t, 4), u32(t, 1), u32(t, exifAt);
  u32(t, 0);
  if (original) {
    u16(t, 1);
    u16(t, 0x9003), u16(t, 2), u32(t, 20), u32(t, exifAt + 2 + 12 + 4);
    u32(t, 0);
    t.append(original->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1()).append('\0');
  }
  return t;
}

// JPEG bytes of a plain picture, with an EXIF block when a date or an orientation is given.
inline QByteArray jpegBytes(QSize size, QColor color, std::optional<QDateTime> original = {}, int orientation = 0) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "jpeg", 95);
  if (!original && !orientation) return jpeg;
  const QByteArray payload = QByteArray("Exif\0\0", 6) + exifTiff(original, orientation);
  const int length = int(payload.size()) + 2;
  QByteArray segment("\xff\xe1", 2);
  segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

inline void setModified(const QString &path, const QDateTime &when) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  EXPECT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime)) << path.toStdString();
}

inline QString writePicture(const QString &path, const QDateTime &modified, QColor color = Qt::red,
                            QSize size = QSize(64, 48), std::optional<QDateTime> original = {}, int orientation = 0) {
  QDir().mkpath(QFileInfo(path).path());
  writeFile(path, jpegBytes(size, color, original, orientation));
  setModified(path, modified);
  return path;
}

// A copy of a small movie (64 x 48, 12 frames at 30 per second unless told otherwise, with sound).
inline QString writeMovie(const QString &path, const QDateTime &modified, int frames = 12) {
  movies::MovieRecipe recipe;
  recipe.size = QSize(64, 48);
  recipe.frames = frames;
  const QString made = moviePath(QStringLiteral("library-movie-%1").arg(frames), recipe);
  QDir().mkpath(QFileInfo(path).path());
  QFile::remove(path);
  EXPECT_TRUE(QFile::copy(made, path)) << path.toStdString();
  setModified(path, modified);
  return path;
}

// The Pictures and Videos folders of a test, made empty; the shared library reads them.
struct LibraryFolders {
  QTemporaryDir root;
  QString pictures = root.filePath(QStringLiteral("Pictures"));
  QString videos = root.filePath(QStringLiteral("Videos"));

  LibraryFolders() {
    QDir().mkpath(pictures);
    QDir().mkpath(videos);
  }
  void install(platform::photos::PhotoLibrary &library = platform::photos::PhotoLibrary::shared()) const {
    library.setAuthorizationOverride(std::nullopt);
    library.setFolders({pictures, videos});
  }
  static QDateTime day(int n) { return QDateTime(QDate(2021, 1, 1).addDays(n), QTime(12, 0)); }
};

// Keeps every thread of Qt's shared pool busy while it lives, so that the library's scans in the
// background wait for its end: what happens meanwhile shows what waits for them and what does not.
class HeldSharedPool {
 public:
  HeldSharedPool() : state_(std::make_shared<State>()) {
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      pool->start([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->held;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->held == threads; });
  }
  ~HeldSharedPool() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  HeldSharedPool(const HeldSharedPool &) = delete;
  HeldSharedPool &operator=(const HeldSharedPool &) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
