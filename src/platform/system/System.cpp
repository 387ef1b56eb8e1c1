/*
 * Gives the process a private temporary folder, a settings store, resource lookup and a console
 * printer. acquire makes the cache root, proves it writable with a real write, then takes the
 * first of kFolderSlots numbered folders whose lock it can hold. processFolder runs this once per
 * process and keeps either the folder or the error. prepareTemporaryDirectory reports that error,
 * and temporaryDirectory treats it as fatal. The path checks compare canonical paths against the
 * acquired folder, so acquisition must succeed before they are used.
 */
#include "platform/system/System.h"

#include "platform/system/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

TemporaryFolder::TemporaryFolder(QString path, std::unique_ptr<QLockFile> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

// Releasing the lock frees this slot for another instance; the folder and its contents stay on
// disk.
TemporaryFolder::~TemporaryFolder() {
  if (lock_) lock_->unlock();
}

namespace {

constexpr int kFolderSlots = 64;

// Whether a file can be written in folder, by writing a small one there and removing it: a full
// disk or a folder without write permission shows here with its reason.
bool canWriteIn(const QString &folder, QString *reason) {
  // The random 64-bit suffix is written as 16 hex digits. writeNewFile refuses a name that is
  // taken instead of overwriting it.
  const QString probe = QDir(folder).filePath(
      QStringLiteral(".write-test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
  // Real bytes are written and flushed, so a full disk fails here and not only a folder without
  // write permission.
  if (files::writeNewFile(probe, QByteArray(512, 'x'), reason) != 0) return false;
  ::unlink(QFile::encodeName(probe).constData());
  return true;
}

}  // namespace

std::unique_ptr<TemporaryFolder> TemporaryFolder::acquire(const QString &root, QString *error) {
  QString ignored;
  QString &message = error ? *error : ignored;
  std::error_code made;
  // A root that exists but is not a folder is caught by the isDir check, whatever
  // create_directories reported.
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(root).toStdString()), made);
  if (made || !QFileInfo(root).isDir()) {
    message = QStringLiteral("The cache folder \"%1\" cannot be created: %2")
                  .arg(root, made ? files::errorText(made.value()) : QStringLiteral("it is not a folder"));
    return nullptr;
  }
  // The root is restricted to its owner (0700) before anything is made inside it.
  QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QString reason;
  if (!canWriteIn(root, &reason)) {
    message = QStringLiteral("The cache folder \"%1\" cannot be written: %2").arg(root, reason);
    return nullptr;
  }
  for (int n = 0; n < kFolderSlots; ++n) {
    const QString folder = QDir(root).filePath(QString::number(n));
    auto lock = std::make_unique<QLockFile>(folder + ".lock");
    lock->setStaleLockTime(0);  // only a dead owner's lock is stale, never a slow one
    // tryLock(0) returns at once. LockFailedError means a live process holds this slot, so the
    // next number is tried. Any other error concerns the root itself and ends the search.
    if (!lock->tryLock(0)) {
      if (lock->error() == QLockFile::LockFailedError) continue;  // another instance runs there
      message = QStringLiteral("The cache folder \"%1\" cannot be written: %2")
                    .arg(root, lock->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                            : QStringLiteral("the lock file could not be made"));
      return nullptr;
    }
    QFileInfo info(folder);
    // A slot name that is a symbolic link or not a folder is skipped. Its QLockFile is destroyed
    // at continue, which releases the lock.
    if (info.isSymLink() || (info.exists() && !info.isDir())) continue;
    if (!info.exists() && ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
      message = QStringLiteral("The cache folder \"%1\" cannot be written: %2").arg(root, files::errorText(errno));
      return nullptr;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The canonical path is stored so that isInsideTemporaryDirectory can compare canonical paths.
    // The lock moves into the object and is held as long as it lives.
    return std::unique_ptr<TemporaryFolder>(new TemporaryFolder(QDir(folder).canonicalPath(), std::move(lock)));
  }
  message = QStringLiteral("All %1 temporary folders under \"%2\" are in use by other running copies of Parvo Lens. "
                           "Close one of them and start again.")
                .arg(kFolderSlots)
                .arg(root);
  return nullptr;
}

namespace {

struct ProcessFolder {
  std::once_flag once;
  std::unique_ptr<TemporaryFolder> folder;
  QString error;
};

// call_once makes the acquisition happen once even when several threads ask together. A failure is
// kept as well, so later calls get the same message without retrying.
ProcessFolder &processFolder() {
  static ProcessFolder state;
  std::call_once(state.once, [] {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    state.folder = TemporaryFolder::acquire(QDir(cache).filePath("tmp"), &state.error);
  });
  return state;
}

}  // namespace

QString prepareTemporaryDirectory() {
  const ProcessFolder &state = processFolder();
  return state.folder ? QString() : state.error;
}

QString temporaryDirectory() {
  const ProcessFolder &state = processFolder();
  // qFatal ends the program, so the dereference below only runs when a folder was acquired.
  if (!state.folder) qFatal("Parvo Lens: %s", qPrintable(state.error));
  return state.folder->path();
}

bool isInsideTemporaryDirectory(const QString &path) {
  if (path.isEmpty()) return false;
  // Only the parent folder is made canonical, not the path itself. A link inside the folder
  // therefore counts as inside wherever it points, and a file not yet created resolves as long as
  // its folder exists. For example, root /c/tmp/3 and path /c/tmp/3/a/../b.jpg give parent
  // /c/tmp/3.
  const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
  const QString root = temporaryDirectory();
  // The trailing '/' keeps a sibling such as /c/tmp/30 from matching the root /c/tmp/3.
  return parent == root || parent.startsWith(root + '/');
}

void removeIfTemporary(const QString &path) {
  if (!isInsideTemporaryDirectory(path)) return;
  std::error_code ignored;
  // remove_all removes a symbolic link itself rather than its target, and removes folders with
  // their contents. Errors go into ignored instead of being thrown.
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

namespace settings {
namespace {
// One store shared by all the settings functions, opened on first use in the native format for the
// current user.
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
  // sync() after every write puts each value on disk at once.
  store().sync();
}
}  // namespace settings

QString resourcePath(const QString &relative) {
  const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources/") + relative);
  if (QFileInfo::exists(built)) return built;
  const QString source = QDir(QStringLiteral(PARVO_SOURCE_RESOURCES)).filePath(relative);
  if (QFileInfo::exists(source)) return source;
  // Neither candidate exists, so the build location is returned.
  return built;
}

QString localizedString(const char *text, const char *table) { return QCoreApplication::translate(table, text); }

void consoleLine(const QString &line) {
  // The mutex keeps lines written from different threads from interleaving. The text is encoded
  // before the lock is taken, so the locked part only writes and flushes.
  static std::mutex mutex;
  const QByteArray bytes = line.toUtf8();
  std::lock_guard lock(mutex);
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace platform
