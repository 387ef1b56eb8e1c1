/*
 * Starts the program: it names the application for settings and dialogs and picks the dark
 * appearance. If a launch check fails, it shows the reason and exits with code 1; otherwise it
 * prepares the shared services and shows the window.
 */
#include "app/AppDelegate.h"

#include "platform/ui/Appearance.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Parvo Lens"));
  platform::ui::useDarkAppearance();

  // Without its temporary folder no editor can work: say why and end, rather than stop abruptly.
  if (const QString problem = AppDelegate::launchError(); !problem.isEmpty()) {
    showLaunchError(problem);
    return 1;
  }
  AppDelegate appDelegate;
  appDelegate.didFinishLaunching();

  // A "--menu" argument after the program name opens the window on the main menu.
  SceneDelegate scene(firstScreenFromArguments(QCoreApplication::arguments()));
  scene.window()->show();
  return QApplication::exec();
}
