#pragma once

#include "shell/CommonViewController.h"
#include "platform/ui/TableView.h"

#include <QPointer>
#include <QUrl>

class ImportPhotoViewController;
class ImportVideoViewController;

// A start screen with two large entries, "Import Photo" and "Import Video", and a settings
// button. "Import Photo" opens the photo picker, whose cropped photo goes straight to the photo
// miniature tool; "Import Video" opens the video picker, whose movie goes straight to the video
// miniature tool. Each picker is closed first, then the tool covers the window. No screen takes
// a tool's result over: the menu offers it for saving where the user chooses.
//
// It stands as the root of a navigation controller, since its title and settings button live in
// the navigation bar.
class MainMenuViewController : public CommonViewController, private platform::ui::TableViewDataSource {
  Q_OBJECT

 public:
  explicit MainMenuViewController(QObject *parent = nullptr);

  // How long a chosen entry stays highlighted, in seconds.
  static constexpr double kDeselectDelay = 2.0;

  platform::ui::TableView *tableView() const { return tableView_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // The settings button: the settings screen in a navigation controller of its own.
  void settings();
  // The entries, as a click on their row chooses them (0 "Import Photo", 1 "Import Video").
  void selectEntry(int section);

 protected:
  // The last step of each road: the tool covers the window in a navigation controller of its own.
  virtual void presentPhotoMiniatureTool(const platform::Image &image);
  virtual void presentVideoMiniatureTool(const QUrl &movie);

 private:
  int numberOfSections(platform::ui::TableView *tableView) override;
  int numberOfRows(platform::ui::TableView *tableView, int section) override;
  platform::ui::TableViewCell *cellForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  double heightForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  void didSelectRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;

  // Presents a picker in a navigation controller of its own, as a sheet over the menu.
  void presentPicker(platform::ui::ViewController *picker);

  QPointer<platform::ui::TableView> tableView_;
};
