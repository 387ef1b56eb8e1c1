#include "shell/DataManager.h"

#include "platform/system/Files.h"
#include "platform/system/System.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QUuid>

#include <algorithm>
#include <cmath>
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
void deleteOwnedFile(const QString &path) {
  if (platform::isInsideTemporaryDirectory(path)) removeAll(path);
}

}  // namespace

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
    path = temporaryFilePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".JPG");
    const QByteArray jpeg = image->jpegData(1.0);
    // A snapshot cut short (a full disk) must never enter the history: undoing to it would show
    // and save a damaged picture. The file appears only once completely written; otherwise the
    // push is refused like any other and the list stays as it was.
    QString ignored;
    if (path.isEmpty() || jpeg.isEmpty() || !platform::files::replaceFile(path, jpeg, &ignored)) return;
  } else if (const auto *url = std::get_if<QUrl>(&value)) {
    if (!url->isLocalFile()) return;
    path = url->toLocalFile();
  } else {
    return;
  }
  if (!path.isEmpty() && holdsState(path)) undoFileList.append(path);
}

UndoState DataManager::popUndoFile() {
  if (undoFileList.size() <= 1) return std::monostate{};
  deleteOwnedFile(undoFileList.last());
  undoFileList.removeLast();
  return readEntry(undoFileList.last());
}

UndoState DataManager::currentUndoFile() const {
  if (undoFileList.isEmpty()) return std::monostate{};
  return readEntry(undoFileList.first());
}

void DataManager::clearUndoFiles(bool removeAllTemporaryFiles) {
  if (removeAllTemporaryFiles) {
    removeTemporaryFiles();
  } else {
    for (const QString &path : std::as_const(undoFileList)) deleteOwnedFile(path);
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
