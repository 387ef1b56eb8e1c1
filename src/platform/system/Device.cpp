/*
 * Builds the machine description from firmware text files, uname and the os-release file, falling
 * back to QSysInfo and fixed words where these give nothing. current() calls the other functions
 * and fills each field through its own fallback chain. Every file read goes through
 * readRegularFile, so a missing, unreadable or non-regular file yields empty text.
 */
#include "platform/system/Device.h"

#include "platform/system/Files.h"

#include <QDir>
#include <QSysInfo>

#include <sys/utsname.h>

namespace platform::device {
namespace {

// The first line of a small text file, without trailing NULs and blanks; empty when it is no
// readable regular file.
QString firstLine(const QString &path) {
  QByteArray bytes;
  QString reason;  // not shown: an unreadable file counts as missing
  if (!platform::files::readRegularFile(path, &bytes, &reason)) return {};
  // Only the first 256 bytes are kept, so a longer first line is cut.
  bytes.truncate(256);
  const qsizetype end = bytes.indexOf('\n');
  if (end >= 0) bytes.truncate(end);
  // A device-tree model ends in a NUL, which becomes a blank and is trimmed: "Board X" followed by
  // a NUL gives "Board X".
  bytes.replace('\0', ' ');
  return QString::fromUtf8(bytes).trimmed();
}

QString readOsRelease() {
  // The second file is read only when the first cannot be; the whole text is returned for
  // osReleaseValue to parse.
  for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QByteArray bytes;
    QString reason;  // not shown: an unreadable file counts as missing
    if (platform::files::readRegularFile(QString::fromLatin1(path), &bytes, &reason)) return QString::fromUtf8(bytes);
  }
  return {};
}

QString capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

QString hardwarePlatform() {
  utsname info{};
  if (uname(&info) != 0) return QSysInfo::currentCpuArchitecture();
  return QString::fromUtf8(info.machine);
}

QString productName(const QString &root) {
  const QDir base(root);
  const QString dmi = firstLine(base.filePath(QStringLiteral("sys/class/dmi/id/product_name")));
  if (!dmi.isEmpty()) return dmi;
  return firstLine(base.filePath(QStringLiteral("sys/firmware/devicetree/base/model")));
}

QString osReleaseValue(const QString &osRelease, const QString &key) {
  const QString prefix = key + QLatin1Char('=');
  const QStringList lines = osRelease.split(QLatin1Char('\n'));
  for (const QString &raw : lines) {
    const QString line = raw.trimmed();
    // Matching on "KEY=" keeps NAME from matching a PRETTY_NAME line; the first matching line
    // wins.
    if (!line.startsWith(prefix)) continue;
    QString value = line.mid(prefix.size());
    // Quotes are removed only when both ends hold the same mark, so a lone opening quote stays;
    // escaped double quotes are then unescaped.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return value;
  }
  return {};
}

Description current() {
  Description d;
  d.model = productName();
  if (d.model.isEmpty()) d.model = QStringLiteral("Computer");
  d.hardware = hardwarePlatform();
  d.systemFamily = capitalised(QSysInfo::kernelType());
  if (d.systemFamily.isEmpty()) d.systemFamily = QStringLiteral("Linux");
  const QString osRelease = readOsRelease();
  d.systemName = osReleaseValue(osRelease, QStringLiteral("NAME"));
  if (d.systemName.isEmpty()) d.systemName = capitalised(QSysInfo::productType());
  d.systemVersion = osReleaseValue(osRelease, QStringLiteral("VERSION_ID"));
  if (d.systemVersion.isEmpty()) d.systemVersion = QSysInfo::productVersion();
  // Qt's product version can be "unknown", so the kernel version is the last resort.
  if (d.systemVersion.isEmpty() || d.systemVersion == QLatin1String("unknown")) d.systemVersion = QSysInfo::kernelVersion();
  return d;
}

}  // namespace platform::device
