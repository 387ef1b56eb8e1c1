#pragma once

#include <QPointer>

#include <memory>

class QMainWindow;
class QWidget;

// Prepares the process-wide services at launch: starts the look-up-table preload, makes sure the
// undo store exists and empties the temporary folder left by earlier runs.
class AppDelegate {
 public:
  bool didFinishLaunching();
};

// Holds the window. The window opens at a sensible size and remembers its geometry between runs.
class SceneDelegate {
 public:
  SceneDelegate();
  ~SceneDelegate();
  QMainWindow *window() const { return window_.get(); }

 private:
  std::unique_ptr<QMainWindow> window_;
};

// The first screen of the window.
QWidget *makeFirstScreen();
