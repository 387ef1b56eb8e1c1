#include "platform/system/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// Why an existing entry of this kind cannot be read or written as a file.
QString kindReason(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("it is a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("it is a pipe, not a file");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a file");
  if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file");
  return QStringLiteral("it is not a regular file");
}

}  // namespace

QString errorText(int errorNumber) {
  switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("the disk is full");
    case EFBIG:
      return QStringLiteral("the file is larger than the disk or the system allows");
    case EACCES:
    case EPERM:
      return QStringLiteral("permission denied");
    case EROFS:
      return QStringLiteral("the disk is read-only");
    case ENOENT:
      return QStringLiteral("the folder or file does not exist");
    case ENOTDIR:
      return QStringLiteral("a part of the path is not a folder");
    case EISDIR:
      return QStringLiteral("it is a folder");
    case ENAMETOOLONG:
      return QStringLiteral("the name is too long");
    case EIO:
      return QStringLiteral("the disk reported an input/output error");
    default:
      return QString::fromLocal8Bit(std::strerror(errorNumber));
  }
}

bool sameFile(const QString &a, const QString &b) {
  struct stat sa {}, sb {};
  if (::stat(encoded(a).constData(), &sa) != 0 || ::stat(encoded(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString openablePath(const QByteArray &systemPath) {
  const QString text = QFile::decodeName(systemPath);
  if (QFile::encodeName(text) == systemPath) return text;
  if (!systemPath.startsWith('/') || systemPath.contains('\0')) return {};
  // Named by the path's hash, so that the same file always gets the same link, with the file's
  // extension when it is plain letters and digits, as readers tell some kinds by it.
  QByteArray name = QCryptographicHash::hash(systemPath, QCryptographicHash::Sha1).toHex();
  const qsizetype slash = systemPath.lastIndexOf('/');
  const qsizetype dot = systemPath.lastIndexOf('.');
  if (dot > slash + 1) {
    const QByteArray extension = systemPath.mid(dot + 1);
    const bool plain = !extension.isEmpty() && extension.size() <= 8 &&
                       std::all_of(extension.begin(), extension.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    if (plain) name += '.' + extension;
  }
  const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("links"));
  if (!QDir().mkpath(folder)) return {};
  const QString link = folder + QLatin1Char('/') + QString::fromLatin1(name);
  const QByteArray linkBytes = encoded(link);
  // A link made before for this path is used as it is.
  char target[PATH_MAX];
  const ssize_t length = ::readlink(linkBytes.constData(), target, sizeof target);
  if (length == systemPath.size() && std::memcmp(target, systemPath.constData(), size_t(length)) == 0) return link;
  // Made under a name of its own and renamed into place, so that nobody meets a half-made link
  // and two threads making it at once both end with the right one.
  const QByteArray fresh = linkBytes + ".new" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
  if (::symlink(systemPath.constData(), fresh.constData()) != 0) return {};
  if (::rename(fresh.constData(), linkBytes.constData()) != 0) {
    ::unlink(fresh.constData());
    return {};
  }
  return link;
}

QString localFilePath(const QUrl &url) {
  if (!url.isLocalFile()) return {};
  const QString text = url.toLocalFile();
  if (!url.host().isEmpty()) return text;
  // Bytes of a name that are not UTF-8 stay percent-encoded in the URL.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return openablePath(bytes);
}

QString notReadableReason(const QString &path) {
  struct stat st {};
  if (::stat(encoded(path).constData(), &st) != 0)
    return errno == ENOENT ? QStringLiteral("the file does not exist") : errorText(errno);
  if (!S_ISREG(st.st_mode)) return kindReason(st.st_mode);
  return {};
}

int openRegularFile(const QString &path, QString *reason) {
  // Opening a FIFO for reading waits for a writer unless it is opened without blocking.
  const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = errno == ENOENT ? QStringLiteral("the file does not exist") : errorText(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = kindReason(st.st_mode);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool readRegularFile(const QString &path, QByteArray *bytes, QString *reason) {
  const int fd = openRegularFile(path, reason);
  if (fd < 0) return false;
  QByteArray out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = errorText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, qsizetype(n));
  }
  ::close(fd);
  *bytes = std::move(out);
  return true;
}

bool writeAll(int descriptor, const QByteArray &bytes, QString *reason) {
  const char *data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(descriptor, data, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error means there is no room left.
      *reason = errorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}

int createExclusive(const QString &path, int mode) {
  return ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
}

int writeNewFile(const QString &path, const QByteArray &bytes, QString *reason) {
  const int fd = createExclusive(path);
  if (fd < 0) {
    const int error = errno != 0 ? errno : EIO;
    *reason = errorText(error);
    return error;
  }
  // The first failing step's error is the one reported; never EEXIST, which means a name taken.
  int error = 0;
  errno = 0;
  if (!writeAll(fd, bytes, reason)) error = errno != 0 && errno != EEXIST ? errno : EIO;
  if (!error && ::fsync(fd) != 0) *reason = errorText(error = errno);
  if (::close(fd) != 0 && !error) *reason = errorText(error = errno);
  if (!error) return 0;
  ::unlink(encoded(path).constData());
  return error;
}

NewFile::NewFile(QString target, QString path, int descriptor, int mode)
    : target_(std::move(target)), path_(std::move(path)), descriptor_(descriptor), mode_(mode) {}

NewFile::~NewFile() {
  if (!committed_) discard();
}

std::unique_ptr<NewFile> NewFile::create(const QString &target, QString *reason) {
  const QFileInfo info(target);
  if (info.fileName().isEmpty()) {
    *reason = QStringLiteral("the path names no file");
    return nullptr;
  }
  int mode = -1;
  struct stat st {};
  if (::stat(encoded(target).constData(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *reason = kindReason(st.st_mode);
      return nullptr;
    }
    mode = int(st.st_mode & 07777);
  }
  // Hidden, beside the target (a rename stays on one disk), and short enough for any name: the
  // name's first 180 bytes on the disk at most, letters of several bytes counted as such.
  QString start = info.fileName().left(180);
  while (QFile::encodeName(start).size() > 180) {
    start.chop(1);
    if (!start.isEmpty() && start.back().isHighSurrogate()) start.chop(1);
  }
  const QString stem = QStringLiteral(".") + start;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = info.absoluteDir().filePath(
        QStringLiteral("%1.%2.part").arg(stem).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    const int fd = createExclusive(path, 0666);
    if (fd >= 0) return std::unique_ptr<NewFile>(new NewFile(target, path, fd, mode));
    if (errno != EEXIST) {
      *reason = errorText(errno);
      return nullptr;
    }
  }
  *reason = QStringLiteral("no new file could be created beside it");
  return nullptr;
}

void NewFile::discard() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!path_.isEmpty() && !committed_) ::unlink(encoded(path_).constData());
}

bool NewFile::commit(QString *reason) {
  if (descriptor_ < 0) {
    *reason = QStringLiteral("the file was not written");
    return false;
  }
  // The first failing step's error is the one reported.
  int error = 0;
  if (mode_ >= 0 && ::fchmod(descriptor_, mode_t(mode_)) != 0) error = errno;
  if (!error && ::fsync(descriptor_) != 0) error = errno;
  const int fd = descriptor_;
  descriptor_ = -1;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(encoded(path_).constData(), encoded(target_).constData()) != 0) error = errno;
  if (error) {
    *reason = errorText(error);
    discard();
    return false;
  }
  committed_ = true;
  // The new name itself is made durable too; a folder that cannot be synced changes nothing.
  const int folder = ::open(encoded(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool replaceFile(const QString &target, const QByteArray &bytes, QString *reason) {
  std::unique_ptr<NewFile> file = NewFile::create(target, reason);
  return file && file->write(bytes, reason) && file->commit(reason);
}

}  // namespace platform::files
