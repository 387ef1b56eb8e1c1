#pragma once

// Shared pieces of the fuzz targets: a Qt application object (image plugins and file access need
// one) and a private file that each input is written to, for readers that take a path.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

inline void startApplication() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = new QCoreApplication(argc, argv);
  (void)app;
}

// The input as a file of the given name in a private folder; the same path for every input.
inline QString writeInput(const uint8_t *data, size_t size, const QString &name) {
  static QTemporaryDir *dir = new QTemporaryDir;
  const QString path = QDir(dir->path()).filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("fuzz: cannot write %s", qPrintable(path));
  file.write(reinterpret_cast<const char *>(data), qint64(size));
  file.close();
  return path;
}

}  // namespace fuzz_support
