/*
 * Answers whether a desktop program is registered for a URL scheme by reading .desktop entries and
 * mimeapps.list files, and opens a link only when one is. The environment-based overload builds
 * the XDG folder lists, user folders first, for the explicit overload. That one maps each
 * installed entry id to whether it is hidden, notes entries declaring the scheme's type, gathers
 * removed associations from all lists, then checks defaults and added associations file by file,
 * and declared types last.
 */
#include "platform/system/ExternalLinks.h"

#include "platform/system/Files.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QSet>

namespace platform {
namespace {

QStringList envFolders(const char *name, const QString &fallback) {
  QString value = qEnvironmentVariable(name);
  if (value.isEmpty()) value = fallback;
  QStringList folders;
  for (const QString &folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(folder)) folders << QDir::cleanPath(folder);
  return folders;
}

QString homeFolder(const char *name, const QString &underHome) {
  const QString value = qEnvironmentVariable(name);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  return QDir::home().filePath(underHome);
}

// The "key=value" lines of one group of a desktop-style file. Only regular files are read, so a
// FIFO or a device in a file's place never blocks.
QHash<QString, QString> readGroup(const QString &path, const QString &group) {
  QHash<QString, QString> values;
  QByteArray bytes;
  QString reason;  // not shown: an unreadable file counts as missing
  if (!platform::files::readRegularFile(path, &bytes, &reason)) return values;
  bool inGroup = false;
  const QString header = QLatin1Char('[') + group + QLatin1Char(']');
  const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (const QString &raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Any later header ends the group; a repeated header enters it again.
      inGroup = line == header;
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Skips lines without '=' and lines whose '=' comes first, which have no key.
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // The first value of a key wins, also across a repeated group.
    if (!values.contains(key)) values.insert(key, line.mid(eq + 1).trimmed());
  }
  return values;
}

QStringList listValue(const QString &value) {
  return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// The desktop-file id of a file below an applications folder: its relative path with '/' as '-'.
QString desktopId(const QString &folder, const QString &path) {
  // For example "kde/org.foo.desktop" below the folder gives the id "kde-org.foo.desktop".
  return QDir(folder).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
}

}  // namespace

bool hasUrlHandler(const QString &scheme, const QStringList &applicationFolders, const QStringList &mimeappsFiles) {
  if (scheme.isEmpty()) return false;
  // The scheme is lowercased: "MailTo" looks for x-scheme-handler/mailto.
  const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();

  // Installed entries by id, true for a program and false for a hidden entry; the first folder
  // that has an id wins, so a hidden entry of the user's shadows the system's.
  QHash<QString, bool> installed;
  QSet<QString> declaring;
  for (const QString &folder : applicationFolders) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString id = desktopId(folder, path);
      // An id met in an earlier folder, or earlier in the same walk, keeps its first reading.
      if (installed.contains(id)) continue;
      const QHash<QString, QString> entry = readGroup(path, QStringLiteral("Desktop Entry"));
      const bool hidden = entry.value(QStringLiteral("Hidden")) == QLatin1String("true");
      installed.insert(id, !hidden);
      if (!hidden && listValue(entry.value(QStringLiteral("MimeType"))).contains(type)) declaring.insert(id);
    }
  }
  // An id with no installed entry, or with a hidden one, is not a program.
  auto isProgram = [&](const QString &id) { return installed.value(id, false); };

  QSet<QString> removed;
  // Removals from every list are gathered before any list is checked, so a removal in a less
  // important file still blocks an added association in another.
  for (const QString &file : mimeappsFiles) {
    for (const QString &id : listValue(readGroup(file, QStringLiteral("Removed Associations")).value(type)))
      removed.insert(id);
  }
  for (const QString &file : mimeappsFiles) {
    // A default is accepted even when some list removes it.
    for (const QString &id : listValue(readGroup(file, QStringLiteral("Default Applications")).value(type)))
      if (isProgram(id)) return true;
    for (const QString &id : listValue(readGroup(file, QStringLiteral("Added Associations")).value(type)))
      if (isProgram(id) && !removed.contains(id)) return true;
  }
  // A declared type counts only when no list removed the entry.
  for (const QString &id : declaring)
    if (!removed.contains(id)) return true;
  return false;
}

bool hasUrlHandler(const QString &scheme) {
  const QString configHome = homeFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
  const QString dataHome = homeFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
  const QStringList configDirs = envFolders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
  const QStringList dataDirs = envFolders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));

  QStringList applications{QDir(dataHome).filePath(QStringLiteral("applications"))};
  for (const QString &dir : dataDirs) applications << QDir(dir).filePath(QStringLiteral("applications"));

  const QString list = QStringLiteral("mimeapps.list");
  QStringList mimeapps{QDir(configHome).filePath(list)};
  for (const QString &dir : configDirs) mimeapps << QDir(dir).filePath(list);
  for (const QString &dir : applications) mimeapps << QDir(dir).filePath(list);
  return hasUrlHandler(scheme, applications, mimeapps);
}

bool openWithRegisteredHandler(const QUrl &url) {
  if (!url.isValid() || !hasUrlHandler(url.scheme())) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace platform
