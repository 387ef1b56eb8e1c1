#pragma once

#include <QLockFile>
#include <QString>
#include <QVariant>

#include <memory>

namespace platform {

// The program's private temporary folder: a 0700 folder under the user's cache location.
// Each running instance holds a lock on its own folder, so a second instance started while
// the first runs takes the next free folder and never empties or shares the first one's.
class TemporaryFolder {
 public:
  // Acquires the first free folder "<root>/0", "<root>/1", ... with its lock "<root>/N.lock"
  // beside it (not inside, so emptying the folder never touches the lock).
  // Returns null when no folder can be created or locked, with a message for the user in error:
  // the cache folder cannot be created or written (the reason names a full disk), or every
  // folder is in use by another running instance.
  static std::unique_ptr<TemporaryFolder> acquire(const QString &root, QString *error = nullptr);

  const QString &path() const { return path_; }
  ~TemporaryFolder();

 private:
  TemporaryFolder(QString path, std::unique_ptr<QLockFile> lock);
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

// Acquires the process's temporary folder under "<cache location>/tmp" if that has not been
// done. Returns an empty string on success, else the message to show the user (launch shows it
// and ends the program: nothing the editors do can work without the folder).
QString prepareTemporaryDirectory();

// The process's temporary folder, acquired on first use as prepareTemporaryDirectory() does.
// Never empty: using it when it could not be had is a programming error that stops the program
// (launch checks it first).
QString temporaryDirectory();

// Whether path names something inside the temporary folder (after resolving "..").
bool isInsideTemporaryDirectory(const QString &path);

// Deletes path, quietly, when it lies inside the temporary folder: a file, a folder with all it
// holds, or a link (the link itself, never what it points to). Anything else is left alone, so a
// file the user opened from elsewhere is never touched.
void removeIfTemporary(const QString &path);

// Persistent flags and values of the program (user defaults).
namespace settings {
bool boolValue(const QString &key, bool defaultValue = false);
void setBool(const QString &key, bool value);
QVariant value(const QString &key, const QVariant &defaultValue = {});
void setValue(const QString &key, const QVariant &value);
}  // namespace settings

// Looks up a visible text in the given strings table, with the English text as key.
QString localizedString(const char *text, const char *table = "Localizable");

// The path of a resource file of the program (look-up tables, pictures, icons), given relative to
// the resources folder: "<folder of the executable>/resources/<relative>" when it exists there
// (resources made at build time), else the source tree's "resources/<relative>".
// Returns the first candidate even when it does not exist, so errors name a real place.
QString resourcePath(const QString &relative);

// Prints one line on standard output and flushes it. Safe from any thread.
void consoleLine(const QString &line);

}  // namespace platform
