#pragma once

#include "shell/CommonViewController.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/TableView.h"

#include <QList>
#include <QPointer>

class ImportAlbumViewController;

// Told which album the user chose in the album chooser. Dismissing the chooser is the
// delegate's job.
class ImportAlbumViewControllerDelegate {
 public:
  virtual ~ImportAlbumViewControllerDelegate() = default;
  virtual void albumDidSelect(ImportAlbumViewController *chooser, int albumIndex,
                              const platform::photos::AssetCollection &assetCollection) = 0;
};

// The albums of the photo library that hold at least one asset, each with its title, its number
// of assets and a square thumbnail of its newest asset; the album chosen last carries a
// checkmark. Row 0 is the whole library. A click on a row tells the delegate.
class ImportAlbumViewController : public CommonViewController, private platform::ui::TableViewDataSource {
  Q_OBJECT

 public:
  // The delegate is not owned; when it is a QObject that goes away, it is no longer told.
  ImportAlbumViewController(int albumIndex, ImportAlbumViewControllerDelegate *delegate, QObject *parent = nullptr);

  static constexpr double ROW_HEIGHT = 90.0;

  QPointer<platform::ui::TableView> tableView;
  int albumIndex;
  QList<platform::photos::AssetCollection> fetchArray;

  ImportAlbumViewControllerDelegate *delegate() const;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  void loadAlbums();
  void cancel();
  // Chooses a row as a click does.
  void selectRow(int row);

 private:
  int numberOfRows(platform::ui::TableView *tableView, int section) override;
  platform::ui::TableViewCell *cellForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  double heightForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  void didSelectRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  void notifyDelegate();

  ImportAlbumViewControllerDelegate *delegate_;
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
};
