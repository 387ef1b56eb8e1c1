#include "app/AppDelegate.h"

#include "shell/DataManager.h"
#include "effects/ColorLookupFilter.h"
#include "import/FileImport.h"
#include "import/ImportPhotoAndVideoViewController.h"
#include "menu/MainMenuViewController.h"
#include "platform/photos/AssetResource.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstdio>

#include <sys/stat.h>

namespace {

// The settings file, where the settings store reads and writes it (the user's configuration
// folder, then the organisation and the application), and the lock file written beside it.
QStringList settingsFiles() {
  const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/parvolens/parvolens.conf");
  return {file, file + QStringLiteral(".lock")};
}

// A pipe where a settings file belongs: opening it waits for a writer that never comes, so the
// first read or write of the settings would stop the program for good. Links are followed.
QString settingsFileProblem() {
  for (const QString &path : settingsFiles()) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
      return QStringLiteral("The settings file \"%1\" is a pipe, not a file: remove it and start again.").arg(path);
  }
  return {};
}

}  // namespace

QString AppDelegate::launchError() {
  if (QString problem = settingsFileProblem(); !problem.isEmpty()) return problem;
  return platform::prepareTemporaryDirectory();
}

void showLaunchError(const QString &message) {
  std::fprintf(stderr, "parvolens: %s\n", qPrintable(message));
  const QString platformName = QGuiApplication::platformName();
  if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return;
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                  platform::localizedString("Parvo Lens cannot start."), QMessageBox::Ok);
  box.setInformativeText(message);
  box.exec();
}

bool AppDelegate::didFinishLaunching() {
  ColorLookupFilter::cacheCubes();
  DataManager::instance();
  DataManager::removeTemporaryFiles();
  // A normal quit leaves nothing behind either: snapshots, copies and exports go with the run.
  static bool watchingQuit = false;
  if (!watchingQuit && QCoreApplication::instance()) {
    watchingQuit = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { AppDelegate::applicationWillTerminate(); });
  }
  return true;
}

void AppDelegate::applicationWillTerminate() {
  // A movie being copied from the library stops now and leaves nothing: finished later, it would
  // land after the emptying and hold the program's end until then.
  platform::photos::AssetResourceManager::defaultManager().stopWrites();
  // So do the copies of opened and dropped files.
  stopTemporaryCopies();
  // Snapshot writes still under way are waited for, so that none lands after the emptying.
  DataManager::instance().clearUndoFiles(true);
}

namespace {

const char *kGeometryKey = "window/geometry";

class MainWindow : public QMainWindow {
 public:
  MainWindow() {
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setMinimumSize(640, 480);
    const QByteArray saved = platform::settings::value(kGeometryKey).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
      // The first window is as large as the editors are laid out for, but never larger than the
      // screen's free area with room for the window's frame: on a laptop screen its bottom bars
      // would be out of reach.
      QSize size(1200, 820);
      if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
      }
      resize(size.expandedTo(minimumSize()));
    }
  }

 protected:
  void closeEvent(QCloseEvent *event) override {
    platform::settings::setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
  }
};

}  // namespace

FirstScreen firstScreenFromArguments(const QStringList &arguments) {
  return arguments.mid(1).contains(QStringLiteral("--menu")) ? FirstScreen::MainMenu : FirstScreen::Default;
}

SceneDelegate::SceneDelegate(FirstScreen first) : window_(std::make_unique<MainWindow>()) {
  auto *host = new platform::ui::WindowHost;
  platform::ui::ViewController *root = first == FirstScreen::MainMenu
                                           ? static_cast<platform::ui::ViewController *>(new MainMenuViewController)
                                           : makeFirstScreen();
  host->setRootViewController(new platform::ui::NavigationController(root));
  window_->setCentralWidget(host);
}

SceneDelegate::~SceneDelegate() = default;

platform::ui::ViewController *makeFirstScreen() { return new ImportPhotoAndVideoViewController; }
