#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

// Safe reading and writing of files the user named: only regular files are read or written, a
// write never touches the file already at its path until the new content is complete, and errors
// are plain sentences that never name an internal file.
namespace platform::files {

// The end of an error sentence for a system error number ("the disk is full",
// "permission denied", ...).
QString errorText(int errorNumber);

// Whether two paths name the same file (same device and inode; links are followed, so a hard
// link or a symbolic link to a file is that file). False when either cannot be examined.
bool sameFile(const QString &a, const QString &b);

// A path as text by which this program can open a file whose path, as the system gives it, is
// not valid UTF-8 (a name written in Latin-1 by an older camera or archive, say): such bytes do
// not survive a trip through text. When they do, that text; otherwise a symbolic link to the file
// in a folder under the program's cache location, named by a hash of the path and keeping the
// file's extension, made or renewed here. Empty when no such link can be made. systemPath is
// absolute.
QString openablePath(const QByteArray &systemPath);

// The local file a file URL names, through openablePath: the bytes of its path are the system's
// name of the file, whatever their encoding. Empty for other URLs.
QString localFilePath(const QUrl &url);

// Why path cannot be read as a regular file, or an empty string when it can be. Links are
// followed; a folder, a FIFO or a device is refused without being opened.
QString notReadableReason(const QString &path);

// Opens a regular file for reading. A FIFO or a device never blocks: the file is opened without
// waiting and refused unless it is a regular file. Returns a blocking descriptor, or -1 with a
// reason.
int openRegularFile(const QString &path, QString *reason);

// Reads a whole regular file, opened as openRegularFile does. On failure returns false with a reason.
bool readRegularFile(const QString &path, QByteArray *bytes, QString *reason);

// Writes all bytes to an open descriptor, resuming after short writes and interruptions.
bool writeAll(int descriptor, const QByteArray &bytes, QString *reason);

// Creates path exclusively (never through a link, never over an existing entry) with the given
// permission bits. Returns the descriptor, or -1 with errno set.
int createExclusive(const QString &path, int mode = 0600);

// Creates path as createExclusive does and writes bytes into it, flushed to the disk. Returns 0,
// or the errno of the failure (EEXIST when the name is taken) with a reason; whatever it created
// is then removed again.
int writeNewFile(const QString &path, const QByteArray &bytes, QString *reason);

// A new file beside a target, renamed over it once complete. The target, if it exists, must be a
// regular file (or a link to one; the link itself is replaced, its target is left alone). Until
// commit() the target is untouched; a NewFile that is destroyed without a successful commit
// removes its own file and nothing else.
class NewFile {
 public:
  // Creates the new file in the target's folder, under a hidden unique name. Null with a reason
  // when the target is not a regular file or the folder cannot be written.
  static std::unique_ptr<NewFile> create(const QString &target, QString *reason);
  ~NewFile();
  NewFile(const NewFile &) = delete;
  NewFile &operator=(const NewFile &) = delete;

  const QString &target() const { return target_; }
  // The new file's own path, for writers that open files by name.
  const QString &path() const { return path_; }
  int descriptor() const { return descriptor_; }

  bool write(const QByteArray &bytes, QString *reason) { return writeAll(descriptor_, bytes, reason); }
  // Flushes the content to the disk, gives it the permissions of the file it replaces and
  // renames it over the target. On failure the new file is removed and the target is unchanged.
  bool commit(QString *reason);
  // Removes the new file now.
  void discard();

 private:
  NewFile(QString target, QString path, int descriptor, int mode);
  QString target_;
  QString path_;
  int descriptor_ = -1;
  int mode_ = -1;  // the replaced file's permission bits, or -1 to keep the new file's
  bool committed_ = false;
};

// Writes bytes to target through a NewFile. On failure returns false with a reason; the target is
// then unchanged.
bool replaceFile(const QString &target, const QByteArray &bytes, QString *reason);

}  // namespace platform::files
