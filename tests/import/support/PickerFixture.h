#pragma once
// A picker in a window over a library made at run time: three photos, two movies and a live photo
// (a JPEG and a MOV of the same name), each with its own day. Movies open in a stand-in video
// editor that only remembers its file, so the tests see what the picker hands over.

#include "effects/PhotoEditorMainViewController.h"
#include "import/AssetGrid.h"
#include "import/FileImport.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/support/LibraryFolders.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "shell/DataManager.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace testing_support {

// What the picker pushes for a movie.
class StandInVideoEditor : public platform::ui::ViewController {
 public:
  explicit StandInVideoEditor(const QUrl &movie) : movie(movie) {}
  QUrl movie;
};

template <typename Picker>
class PickerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);
    setMovieEditorFactory([](const QUrl &url) { return new StandInVideoEditor(url); });
    makeLibrary();
    folders.install();
    platform::photos::ImageManager::defaultManager().clearMemoryCache();
  }
  void TearDown() override {
    host.reset();
    setMovieEditorFactory({});
    platform::photos::PhotoLibrary::shared().setAuthorizationOverride(std::nullopt);
    DataManager::instance().clearUndoFiles(false);
    // Each test starts with an empty temporary folder, as the program does.
    DataManager::removeTemporaryFiles();
    platform::ui::setAnimationsEnabled(true);
  }

  virtual void makeLibrary() {
    writePicture(folders.pictures + "/Trip/red.jpg", LibraryFolders::day(1), Qt::red, QSize(120, 90));
    writePicture(folders.pictures + "/Trip/green.jpg", LibraryFolders::day(2), Qt::green, QSize(90, 120));
    writePicture(folders.pictures + "/blue.jpg", LibraryFolders::day(5), Qt::blue, QSize(100, 100));
    writeMovie(folders.videos + "/first.mov", LibraryFolders::day(3));
    writeMovie(folders.videos + "/second.mp4", LibraryFolders::day(4), 18);
    writePicture(folders.pictures + "/Phone/IMG_0042.JPG", LibraryFolders::day(6), Qt::yellow, QSize(80, 60));
    writeMovie(folders.pictures + "/Phone/IMG_0042.MOV", LibraryFolders::day(6));
  }

  // Shows the picker with a view of the given size (the bar above it is 44 high).
  Picker *show(QSize viewSize = QSize(600, 1000)) {
    host = std::make_unique<platform::ui::WindowHost>();
    picker = new Picker;
    navigation = new platform::ui::NavigationController(picker);
    host->setRootViewController(navigation);
    host->resize(viewSize + QSize(0, 44));
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    return picker;
  }
  // Waits for the grid's first fill after the library's answer.
  bool waitForAssets(int count) {
    return waitUntil(
        [&] {
          if (picker->fetchResult.count() != count || picker->synchronousImageFetch) return false;
          if (picker->assetCollectionView->numberOfItems() != count) return false;
          if (count == 0) return true;
          // The grid shows the current fetch: its first cell holds the newest asset.
          auto *first = static_cast<AssetGridCell *>(picker->assetCollectionView->cellForItem({0, 0}));
          return first && first->tempAsset == assetgrid::assetForRow(picker->fetchResult, 0);
        },
        30000);
  }
  int pushed() const { return int(navigation->viewControllers().size()) - 1; }
  template <typename T>
  T *presented() const {
    return qobject_cast<T *>(navigation->presentedViewController());
  }

  LibraryFolders folders;
  std::unique_ptr<platform::ui::WindowHost> host;
  platform::ui::NavigationController *navigation = nullptr;
  Picker *picker = nullptr;
};

}  // namespace testing_support
