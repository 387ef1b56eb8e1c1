#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
  // Every test program gets its own home for the cache and settings, so tests never touch the
  // user's files or each other's.
  static QTemporaryDir home;
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationName(QStringLiteral("parvolens-tests"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Parvo Lens"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
