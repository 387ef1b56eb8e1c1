#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QMainWindow;

namespace platform::ui {
class ViewController;
}

// Prepares the process-wide services at launch: starts the look-up-table preload, makes sure the
// undo store exists and empties the temporary folder left by earlier runs.
class AppDelegate {
 public:
  // What keeps the program from starting (the cache disk is full, the cache folder cannot be
  // written, every temporary folder is taken by other running copies, a pipe stands where the
  // settings file belongs), as a message for the
  // user; empty when launch can go on. main shows it in a dialog and ends with an error code.
  static QString launchError();
  bool didFinishLaunching();
  // The program is quitting normally: stops the copies of library movies and empties the
  // temporary folder (connected to the
  // application's aboutToQuit by didFinishLaunching).
  static void applicationWillTerminate();
};

// Shows a launch error: on standard error always, and in a dialog when there is a screen to show
// it on (not on the offscreen or minimal platforms used by tests and scripts).
void showLaunchError(const QString &message);

// The screen the window starts with: the usual one, or the main menu ("--menu").
enum class FirstScreen { Default, MainMenu };
FirstScreen firstScreenFromArguments(const QStringList &arguments);

// Holds the window. The window opens at a sensible size and remembers its geometry between runs.
class SceneDelegate {
 public:
  explicit SceneDelegate(FirstScreen first = FirstScreen::Default);
  ~SceneDelegate();
  QMainWindow *window() const { return window_.get(); }

 private:
  std::unique_ptr<QMainWindow> window_;
};

// The first screen of the window, the root of its navigation controller: the combined media
// picker.
platform::ui::ViewController *makeFirstScreen();
