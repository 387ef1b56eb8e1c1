#include "platform/system/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <mutex>

namespace platform {

TemporaryFolder::TemporaryFolder(QString path, std::unique_ptr<QLockFile> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

TemporaryFolder::~TemporaryFolder() {
  if (lock_) lock_->unlock();
}

std::unique_ptr<TemporaryFolder> TemporaryFolder::acquire(const QString &root) {
  if (!QDir().mkpath(root)) return nullptr;
  QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  for (int n = 0; n < 64; ++n) {
    const QString folder = QDir(root).filePath(QString::number(n));
    auto lock = std::make_unique<QLockFile>(folder + ".lock");
    lock->setStaleLockTime(0);  // only a dead owner's lock is stale, never a slow one
    if (!lock->tryLock(0)) continue;
    QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir())) continue;
    if (!info.exists() && !QDir().mkdir(folder)) continue;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return std::unique_ptr<TemporaryFolder>(new TemporaryFolder(QDir(folder).canonicalPath(), std::move(lock)));
  }
  return nullptr;
}

QString temporaryDirectory() {
  static std::once_flag once;
  static std::unique_ptr<TemporaryFolder> folder;
  std::call_once(once, [] {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    folder = TemporaryFolder::acquire(QDir(cache).filePath("tmp"));
  });
  if (!folder) qFatal("Parvo Lens: no private temporary folder could be created under the cache location");
  return folder->path();
}

bool isInsideTemporaryDirectory(const QString &path) {
  if (path.isEmpty()) return false;
  const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
  const QString root = temporaryDirectory();
  return parent == root || parent.startsWith(root + '/');
}

namespace settings {
namespace {
QSettings &store() {
  static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("parvolens"), QStringLiteral("parvolens"));
  return s;
}
}  // namespace

bool boolValue(const QString &key, bool defaultValue) { return store().value(key, defaultValue).toBool(); }
void setBool(const QString &key, bool value) { setValue(key, value); }
QVariant value(const QString &key, const QVariant &defaultValue) { return store().value(key, defaultValue); }
void setValue(const QString &key, const QVariant &value) {
  store().setValue(key, value);
  store().sync();
}
}  // namespace settings

QString resourcePath(const QString &relative) {
  const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources/") + relative);
  if (QFileInfo::exists(built)) return built;
  const QString source = QDir(QStringLiteral(PARVO_SOURCE_RESOURCES)).filePath(relative);
  if (QFileInfo::exists(source)) return source;
  return built;
}

QString localizedString(const char *text, const char *table) { return QCoreApplication::translate(table, text); }

void consoleLine(const QString &line) {
  static std::mutex mutex;
  const QByteArray bytes = line.toUtf8();
  std::lock_guard lock(mutex);
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace platform
