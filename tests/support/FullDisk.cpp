/*
 * Lets tests run out of disk room. FileSizeLimit lowers the soft file-size limit and ignores
 * SIGXFSZ, so a write past the limit fails instead of ending the process; the destructor restores
 * both. runWithSmallDisk forks a child with its own mount namespace, mounts a tmpfs of the given
 * size on the folder, optionally fills it, and exits with the body's result, which the parent
 * returns. runProgram maps a failed start or a crash to fixed statuses.
 */
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &previous_);
  // The signal is ignored before the limit drops, so no write meets the small limit while SIGXFSZ
  // could still end the process.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous_;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_);
}

namespace {

bool writeText(const char *path, const QByteArray &text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
  ::close(fd);
  return ok;
}

// A mount namespace of the child's own: as root directly, otherwise inside a user namespace in
// which this user is root.
bool ownMountNamespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  writeText("/proc/self/setgroups", "deny");
  // Maps id 0 inside the namespace to this user's own id, one id long: uid 1000 gives "0 1000 1".
  return writeText("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") &&
         writeText("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
}

void fillDisk(const QByteArray &folder) {
  const QByteArray path = folder + "/.filler";
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char block[4096];
  std::memset(block, 0xee, sizeof block);
  // Block sizes halve from 4096 down to 1, and each size repeats until a write comes up short, so
  // the tail that no longer fits a whole block is filled too.
  for (size_t size = sizeof block; size > 0; size /= 2)
    while (::write(fd, block, size) == ssize_t(size)) {
    }
  ::close(fd);
}

}  // namespace

int runWithSmallDisk(const QString &folder, long long bytes, bool fill, const std::function<int()> &body) {
  QDir().mkpath(folder);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return kNoSmallDisk;
  if (child == 0) {
    const QByteArray where = QFile::encodeName(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // Every mount is made private first, so the tmpfs never shows up in the parent's namespace.
    if (!ownMountNamespace() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0)
      ::_exit(kNoSmallDisk);
    if (fill) fillDisk(where);
    const int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

int runProgram(const QString &program, const QStringList &arguments, QString *output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(60000)) return 127;
  process.waitForFinished(-1);
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  if (process.exitStatus() == QProcess::CrashExit) return 125;
  return process.exitCode();
}

}  // namespace testing_support
