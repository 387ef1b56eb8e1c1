#pragma once
// A desktop of the test's own making: the XDG data and configuration folders point into a
// temporary folder for the fixture's lifetime, so tests decide which programs are registered for
// which links; and a recorder takes the links the program hands to the desktop, so nothing is
// really opened. List this header among a test's sources (it holds a Qt class).

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QDir>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

namespace testing_support {

class LinkRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
  Q_INVOKABLE void open(const QUrl &url) { urls << url; }
};

class FakeDesktop {
 public:
  FakeDesktop() {
    for (const char *name : kVariables) saved_ << qgetenv(name);
    qputenv("XDG_DATA_HOME", QDir(root_.path()).filePath("data-home").toUtf8());
    qputenv("XDG_DATA_DIRS", QDir(root_.path()).filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root_.path()).filePath("config-home").toUtf8());
    qputenv("XDG_CONFIG_DIRS", QDir(root_.path()).filePath("config").toUtf8());
    for (const char *scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &recorder, "open");
  }
  ~FakeDesktop() {
    for (const char *scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    for (int i = 0; i < int(std::size(kVariables)); ++i) qputenv(kVariables[i], saved_[i]);
  }
  FakeDesktop(const FakeDesktop &) = delete;
  FakeDesktop &operator=(const FakeDesktop &) = delete;

  // Installs a program entry in the system's applications folder (or the user's) that handles
  // the given link schemes.
  void installProgram(const QString &id, const QStringList &schemes, bool user = false, bool hidden = false) {
    QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=true %u\nMimeType=";
    for (const QString &scheme : schemes) entry += "x-scheme-handler/" + scheme.toUtf8() + ";";
    entry += "\n";
    if (hidden) entry += "Hidden=true\n";
    writeFile(applicationsFolder(user) + "/" + id, entry);
  }
  QString applicationsFolder(bool user = false) const {
    return QDir(root_.path()).filePath(user ? "data-home/applications" : "data/applications");
  }
  // Writes the user's mimeapps.list.
  void writeUserMimeapps(const QByteArray &text) { writeFile(QDir(root_.path()).filePath("config-home/mimeapps.list"), text); }

  LinkRecorder recorder;

 private:
  static constexpr const char *kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
  static constexpr const char *kSchemes[] = {"mailto", "appstream"};
  QTemporaryDir root_;
  QList<QByteArray> saved_;
};

}  // namespace testing_support
