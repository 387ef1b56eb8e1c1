#pragma once

#include <QWidget>

namespace platform::ui {
class NavigationController;
}

// The first screen until the media library lands: the program's name, a short hint and a button
// "Open From Files..." (also in the navigation bar, Ctrl+O) that picks a picture or a movie
// through the file dialog, copies it into the temporary folder and opens it in the photo editor
// or the video editor.
class OpenFromFilesScreen : public QWidget {
  Q_OBJECT

 public:
  explicit OpenFromFilesScreen(QWidget *parent = nullptr);

  // Shows the file dialog for pictures and movies.
  void loadFromFiles();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  platform::ui::NavigationController *navigation() const;
  void installBarButton();

  bool barButtonInstalled_ = false;
};
