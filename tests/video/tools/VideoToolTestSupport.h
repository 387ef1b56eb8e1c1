#pragma once
// Shared pieces of the video screen tests: a window whose root screen presents a video screen
// inside a navigation controller (as the hub does), small movies, and waits on the player.

#include "video/PDVideoPlayer.h"
#include "video/VideoEditorCommonViewController.h"
#include "video/VideoEditorMainViewController.h"
#include "video/VideoEditorSession.h"

#include "shell/DataManager.h"

#include "platform/media/Asset.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"
#include "support/UndoStoreAtExit.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace video_tool_test {

namespace movies = testing_support::movies;

// A copy of a movie made at test time in the program's temporary folder, as the editor works on.
inline QUrl copyOfMovie(const QString &name, const movies::MovieRecipe &recipe) {
  const QString source = testing_support::moviePath(name, recipe);
  const QString target = VideoEditorSession::getInstance()->generateRandomFilePath(QStringLiteral("mov"));
  QFile::remove(target);
  EXPECT_TRUE(QFile::copy(source, target));
  return QUrl::fromLocalFile(target);
}

inline movies::MovieRecipe recipe(int frames, QSize size = {160, 96}, movies::Layout layout = movies::Layout::Landscape) {
  movies::MovieRecipe r;
  r.frames = frames;
  r.size = size;
  r.layout = layout;
  return r;
}

// The movie as it is, each frame taking a quarter of a second while slow is set: long enough that
// an export of it is still running when the test acts, even with several frames in flight at once.
inline platform::media::VideoCompositionPtr slowComposition(const platform::media::AssetPtr &asset,
                                                            std::shared_ptr<std::atomic<bool>> slow) {
  return platform::media::VideoComposition::withAsset(asset, [slow](const platform::media::VideoFrameRequest &request) {
    if (*slow) QThread::msleep(250);
    return request.sourceImage;
  });
}

// The movie files (".mov"/".MOV") of the temporary folder.
inline QStringList temporaryMovies() {
  return QDir(platform::temporaryDirectory()).entryList({"*.mov", "*.MOV"}, QDir::Files);
}

class VideoToolTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    root = new platform::ui::ViewController;
    showRoot(root);
  }
  void TearDown() override {
    PDVideoPlayer::terminateAllVideoPlayers();
    WindowHostTest::TearDown();
    VideoEditorSession::getInstance()->removeTemporaryFiles();
  }

  // Presents the screen as the hub does and waits until its player has shown a picture and has
  // reported the movie loaded (the screen starts playing then), so that nothing the load starts
  // comes after the test's own steps.
  template <typename Screen>
  Screen *present(Screen *screen) {
    auto *navigation = new platform::ui::NavigationController(screen);
    navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
    root->present(navigation, false);
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
          return screen->videoPlayer && screen->videoPlayer->player && !screen->videoPlayer->player->currentPicture().isNull() &&
                 screen->videoPlayer->isFirstLoad;
        },
        30000));
    return screen;
  }
  static bool playing(VideoEditorCommonViewController *screen) {
    return screen->videoPlayer && screen->videoPlayer->player && screen->videoPlayer->player->rate() != 0;
  }
  platform::ui::ProgressHUD *hud() {
    const auto huds = platform::ui::ProgressHUD::hudsForWindow(host.get());
    return huds.isEmpty() ? nullptr : huds.last();
  }
  bool hudGone() {
    return testing_support::waitUntil([&] { return platform::ui::ProgressHUD::hudsForWindow(host.get()).isEmpty(); }, 30000);
  }
  void clickBezel() {
    platform::ui::ProgressHUD *h = hud();
    ASSERT_TRUE(h);
    QTest::mouseClick(h, Qt::LeftButton, {}, h->bezelRect().center().toPoint());
  }

  platform::ui::ViewController *root = nullptr;
};

// The hub pushed on a navigation stack, as the pickers open it; the coach mark counts as shown.
class VideoHubTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    platform::settings::setBool(VideoEditorMainViewController::kHelpShownKey, true);
    navigation = new platform::ui::NavigationController(new platform::ui::ViewController);
    showRoot(navigation);
  }
  void TearDown() override {
    PDVideoPlayer::terminateAllVideoPlayers();
    DataManager::instance().clearUndoFiles(false);
    WindowHostTest::TearDown();
    VideoEditorSession::getInstance()->removeTemporaryFiles();
  }

  platform::ui::NavigationController *navigation = nullptr;
};

}  // namespace video_tool_test
