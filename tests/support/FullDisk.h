#pragma once

#include <QString>

#include <functional>

#include <sys/resource.h>

namespace testing_support {

// While alive, no file this process writes can grow past bytes: a write beyond fails with EFBIG
// (SIGXFSZ is ignored meanwhile), as on a disk that has run out of room. Restores the limit and
// the signal's handler when destroyed.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// Exit status of runWithSmallDisk when no disk could be mounted here (the test should skip).
constexpr int kNoSmallDisk = 77;

// Runs body in a forked child process in which a fresh tmpfs of the given size is mounted on
// folder (created if needed), seen by that child and the programs it starts only. With fill,
// the disk is filled up to its last byte first. Returns the body's result (the child's exit
// status), kNoSmallDisk when mounting is not possible, or 125 when the child died otherwise.
// The body runs in a copy of this process with only one thread: keep it to plain calls, or
// start a program.
int runWithSmallDisk(const QString &folder, long long bytes, bool fill, const std::function<int()> &body);

// Runs a program with arguments and waits for it; returns its exit status, or 125 when a signal
// ended it. Standard output and error are collected into output when given.
int runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr);

}  // namespace testing_support
