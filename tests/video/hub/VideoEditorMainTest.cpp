/*
 * Exercises the video editor's hub screen. Each test pushes a VideoEditorMainViewController onto
 * the fixture's navigation stack and waits for its player to show a picture. It then feeds the hub
 * tool results, undos, key presses and closes, and checks the DataManager undo history, the files
 * on disk, the player's rate and any alerts or questions shown. The undo history is the
 * DataManager singleton's undoFileList, so it outlives any one hub. Tests that keep going after a
 * hub goes away pump DeferredDelete events until a QPointer guard turns null, so the next hub
 * starts on an empty stack.
 */
#include "video/VideoEditorMainViewController.h"

#include "shell/DataManager.h"
#include "video/VideoTitleView.h"
#include "../tools/VideoToolTestSupport.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toolbar.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <utility>

using namespace video_tool_test;
using platform::ui::frame;
using testing_support::waitUntil;

namespace {

// Adds two helpers to VideoHubTest: opening a hub with its movie loaded, and reading which file
// its player shows.
class VideoEditorMainTest : public VideoHubTest {
 protected:
  // Pushes without animation and blocks for up to 30 s until the player has a non-null current
  // picture, so callers can use player and asset at once. EXPECT rather than ASSERT is used
  // because a fatal GoogleTest assertion needs a void function; on timeout the hub is still
  // returned.
  VideoEditorMainViewController *openHub(const QUrl &url) {
    auto *hub = new VideoEditorMainViewController(url);
    navigation->pushViewController(hub, false);
    EXPECT_TRUE(waitUntil(
        [&] { return hub->videoPlayer && hub->videoPlayer->player && !hub->videoPlayer->player->currentPicture().isNull(); },
        30000));
    return hub;
  }
  // Yields an empty string when the player or its asset is absent, so the comparison with an
  // expected path fails instead of dereferencing null.
  static QString shownPath(VideoEditorMainViewController *hub) {
    return hub->videoPlayer && hub->videoPlayer->videoAsset ? hub->videoPlayer->videoAsset->path() : QString();
  }
};

}  // namespace

// History trace: [original] grows to four entries after three results. Two undos shrink it to
// [original, results[0]] and delete the undone files. A third undo returns to the original and
// disables undo.
TEST_F(VideoEditorMainTest, UndoFollowsTheHistoryOfToolResults) {
  const QUrl original = copyOfMovie("hub-original", recipe(30));
  VideoEditorMainViewController *hub = openHub(original);
  DataManager &store = DataManager::instance();
  // With a single entry there is nothing to undo, which the next check sees as a disabled undo
  // item.
  EXPECT_EQ(store.undoFileList, QStringList{original.toLocalFile()});
  EXPECT_FALSE(hub->undoItem->isEnabled());
  EXPECT_EQ(hub->titleView->titleLabel->text(), "Edit");
  EXPECT_EQ(hub->titleView->totalTimeLabel->text(), "00:01");

  // As when a tool has been opened: the hub's player is paused and stays so.
  hub->videoPlayer->pause();
  // Three lengths keep the results apart, so the title's total time shows which movie is loaded.
  std::vector<QUrl> results;
  const int lengths[] = {45, 60, 90};
  // Each result is appended and shown synchronously: the checks follow without any wait.
  for (int frames : lengths) {
    results.push_back(copyOfMovie(QString("hub-result-%1").arg(frames), recipe(frames)));
    hub->addUndoAndReload(results.back());
    EXPECT_EQ(hub->videoURL, results.back());
    EXPECT_EQ(shownPath(hub), results.back().toLocalFile());
    EXPECT_TRUE(hub->undoItem->isEnabled());
  }
  // One opened entry plus three results.
  EXPECT_EQ(store.undoFileList.size(), 4);
  EXPECT_EQ(hub->titleView->totalTimeLabel->text(), "00:03");

  // Undo drops results[2], then results[1]; the hub shows the new last entry.
  hub->undo();
  hub->undo();
  EXPECT_EQ(store.undoFileList.size(), 2);
  EXPECT_EQ(hub->videoURL, results[0]);
  EXPECT_EQ(shownPath(hub), results[0].toLocalFile());
  EXPECT_EQ(hub->titleView->totalTimeLabel->text(), "00:02");
  EXPECT_TRUE(hub->undoItem->isEnabled());
  EXPECT_FALSE(QFile::exists(results[1].toLocalFile())) << "an undone result's file is deleted";
  EXPECT_FALSE(QFile::exists(results[2].toLocalFile()));
  // The pause made before the first reload still holds after several reloads and undos.
  EXPECT_FALSE(hub->videoPlayer->player->rate() != 0) << "the hub does not start playing on its own";

  hub->undo();
  EXPECT_EQ(hub->videoURL, original);
  EXPECT_FALSE(hub->undoItem->isEnabled());
  hub->undo();  // a single entry: nothing happens
  // Neither the history nor the opened file is touched by the extra undo.
  EXPECT_EQ(store.undoFileList, QStringList{original.toLocalFile()});
  EXPECT_TRUE(QFile::exists(original.toLocalFile()));
}

// The movie as opened lives outside the program's folder and is moved away by the user after an
// edit: undo cannot go back to it, and must not delete the edited movie shown either.
TEST_F(VideoEditorMainTest, AnUndoWhoseMovieIsGoneKeepsTheEditedMovie) {
  // A folder outside the program's temporary folder, removed with its contents when the test ends.
  QTemporaryDir outside;
  const QString opened = QDir(outside.path()).filePath("holiday.mov");
  ASSERT_TRUE(QFile::copy(copyOfMovie("hub-gone-original", recipe(30)).toLocalFile(), opened));
  VideoEditorMainViewController *hub = openHub(QUrl::fromLocalFile(opened));
  hub->videoPlayer->pause();
  const QUrl result = copyOfMovie("hub-gone-result", recipe(45));
  hub->addUndoAndReload(result);
  ASSERT_EQ(DataManager::instance().undoFileList.size(), 2);
  // Moves the undo target away, so the next undo has nothing to read.
  ASSERT_TRUE(QFile::rename(opened, opened + ".moved"));

  // The failed undo keeps both entries, the shown result and its file, and the host still reports
  // unsaved changes.
  hub->undo();
  EXPECT_EQ(DataManager::instance().undoFileList,
            (QStringList{opened, result.toLocalFile()})) << "the history is kept";
  EXPECT_TRUE(QFile::exists(result.toLocalFile())) << "the edited movie is not deleted";
  EXPECT_EQ(hub->videoURL, result);
  EXPECT_EQ(shownPath(hub), result.toLocalFile());
  EXPECT_TRUE(host->hasUnsavedChanges()) << "the edit still asks before closing";

  // Back in place, the same undo goes through.
  ASSERT_TRUE(QFile::rename(opened + ".moved", opened));
  // The same undo now succeeds and deletes the result it leaves.
  hub->undo();
  EXPECT_EQ(hub->videoURL, QUrl::fromLocalFile(opened));
  EXPECT_FALSE(QFile::exists(result.toLocalFile()));
}

// An empty file and a path that does not exist are both refused. Since both run on one hub, the
// second case also proves the first left the history at one entry.
TEST_F(VideoEditorMainTest, AResultTheHistoryRefusesChangesNothing) {
  const QUrl original = copyOfMovie("hub-refused", recipe(30));
  VideoEditorMainViewController *hub = openHub(original);
  const QString empty = VideoEditorSession::getInstance()->generateRandomFilePath("MOV");
  testing_support::writeFile(empty, QByteArray());
  for (const QUrl &bad : {QUrl::fromLocalFile(empty), QUrl::fromLocalFile(empty + ".missing")}) {
    hub->addUndoAndReload(bad);
    EXPECT_EQ(hub->videoURL, original);
    EXPECT_EQ(shownPath(hub), original.toLocalFile());
    EXPECT_EQ(DataManager::instance().undoFileList.size(), 1);
    EXPECT_FALSE(hub->undoItem->isEnabled());
  }
}

// A step the hub cannot take (a tool's movie the history cannot keep, or an undo whose movie is
// gone) is told in one "Oops!" alert, even when the undo is pressed again while it shows, and the
// movie shown and the history stay as they were.
TEST_F(VideoEditorMainTest, AStepTheHubCannotTakeIsToldOnceAndChangesNothing) {
  // Three ways to fail, run through the same checks below.
  enum class Step { EmptyResult, MissingResult, UndoToAMovieGone };
  struct Case {
    const char *name;
    Step step;
    const char *message;
  };
  // Both refused results share one message; the failed undo has its own.
  const Case cases[] = {
      {"a tool's empty movie", Step::EmptyResult,
       "The edited movie could not be kept: the temporary folder cannot be written."},
      {"a tool's movie gone", Step::MissingResult,
       "The edited movie could not be kept: the temporary folder cannot be written."},
      {"an undo whose movie is gone", Step::UndoToAMovieGone,
       "The previous step cannot be restored: its file could not be read."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so removing the opened movie in one case cannot affect the next.
    QTemporaryDir outside;
    const QString opened = QDir(outside.path()).filePath("holiday.mov");
    ASSERT_TRUE(QFile::copy(copyOfMovie("hub-told-original", recipe(30)).toLocalFile(), opened));
    VideoEditorMainViewController *hub = openHub(QUrl::fromLocalFile(opened));
    // Turns null once the hub is deleted; the end of each case waits on it.
    QPointer<VideoEditorMainViewController> guard(hub);
    hub->videoPlayer->pause();
    const QUrl result = copyOfMovie("hub-told-result", recipe(45));
    hub->addUndoAndReload(result);
    // Snapshot compared with the history after the failed step.
    const QStringList history = DataManager::instance().undoFileList;
    ASSERT_EQ(history.size(), 2);

    switch (c.step) {
      case Step::EmptyResult: {
        const QString empty = VideoEditorSession::getInstance()->generateRandomFilePath("MOV");
        testing_support::writeFile(empty, QByteArray());
        hub->addUndoAndReload(QUrl::fromLocalFile(empty));
        break;
      }
      case Step::MissingResult:
        hub->addUndoAndReload(
            QUrl::fromLocalFile(VideoEditorSession::getInstance()->generateRandomFilePath("MOV")));
        break;
      case Step::UndoToAMovieGone:
        // With the only undo target gone, two Ctrl+Z presses and a direct undo() make three
        // attempts. The later ones may land while the first alert shows, and the checks below
        // expect a single alert.
        ASSERT_TRUE(QFile::remove(opened));
        QTest::keyClick(host.get(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(host.get(), Qt::Key_Z, Qt::ControlModifier);
        hub->undo();
        break;
    }
    // Lets a queued presentation of the alert happen before it is looked up.
    QCoreApplication::processEvents();
    auto *alert = qobject_cast<platform::ui::AlertController *>(hub->presentedViewController());
    ASSERT_NE(alert, nullptr) << "the user is told";
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), c.message);
    // Nothing stacked on the alert means no second alert was presented over it.
    EXPECT_EQ(alert->presentedViewController(), nullptr) << "told once";
    EXPECT_EQ(DataManager::instance().undoFileList, history) << "the history is kept";
    EXPECT_EQ(hub->videoURL, result);
    EXPECT_EQ(shownPath(hub), result.toLocalFile());
    EXPECT_TRUE(QFile::exists(result.toLocalFile()));
    EXPECT_TRUE(hub->undoItem->isEnabled());

    // Dismisses with the first button and waits for the hub to be free before closing it.
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return hub->presentedViewController() == nullptr; }));
    // Closes and pumps deferred deletes until the guard is null, so the next case starts without
    // this hub.
    hub->close();
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !guard;
    }));
  }
}

// Close is checked synchronously: players stopped, history emptied and the result deleted, all
// before any event is pumped. A copy in the temporary folder goes with the history; a file moved
// into the user's folder stays.
TEST_F(VideoEditorMainTest, ClosingStopsEveryPlayerAndDeletesTheHistoryButNeverTheUsersOwnFile) {
  struct Case {
    const char *name;
    bool insideTemporaryFolder;
  };
  const Case cases[] = {{"copy", true}, {"users-own", false}};
  QTemporaryDir userFolder;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QUrl opened = copyOfMovie(QString("hub-close-%1").arg(c.name), recipe(30));
    if (!c.insideTemporaryFolder) {
      const QString own = userFolder.filePath("holiday.mov");
      ASSERT_TRUE(QFile::rename(opened.toLocalFile(), own));
      opened = QUrl::fromLocalFile(own);
    }
    VideoEditorMainViewController *hub = openHub(opened);
    QPointer<VideoEditorMainViewController> guard(hub);
    const QUrl result = copyOfMovie("hub-close-result", recipe(45));
    hub->addUndoAndReload(result);

    hub->close();
    EXPECT_TRUE(PDVideoPlayer::activeVideoPlayers().isEmpty());
    EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty());
    EXPECT_FALSE(QFile::exists(result.toLocalFile()));
    // Exists exactly when the opened file lies outside the temporary folder.
    EXPECT_EQ(QFile::exists(opened.toLocalFile()), !c.insideTemporaryFolder);
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !guard;
    }));
    EXPECT_EQ(navigation->viewControllers().size(), 1);
  }
}

// The window's bar outlives every hub a day of movies opens on it: a closed hub leaves none of its
// widgets there, whether it closes itself or is taken off the stack another way.
TEST_F(VideoEditorMainTest, AClosedHubLeavesNothingInTheWindowsBar) {
  // The bar belongs to the navigation controller and is reused by every hub pushed below.
  platform::ui::NavigationBar *bar = navigation->navigationBar();
  // Baseline widget count. Any widget a hub left behind would raise the count checked after its
  // deletion.
  const int widgetsBefore = int(bar->findChildren<QWidget *>().size());
  // One way uses the hub's own close(). The other tears down from outside, the way other tests
  // clean up: stop players, clear the history, pop.
  const std::function<void(VideoEditorMainViewController *)> closings[] = {
      [](VideoEditorMainViewController *hub) { hub->close(); },
      [this](VideoEditorMainViewController *) {
        PDVideoPlayer::terminateAllVideoPlayers();
        DataManager::instance().clearUndoFiles(false);
        navigation->popViewController(false);
      },
  };
  // Three rounds of both closings put six hubs on the same bar, so a widget left per hub adds up.
  for (int round = 0; round < 3; ++round) {
    for (const auto &closing : closings) {
      SCOPED_TRACE(round);
      VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-bar-rounds", recipe(30)));
      QPointer<VideoEditorMainViewController> guard(hub);
      // Exactly one title view while the hub is open, so a leftover from an earlier hub would show
      // here too.
      ASSERT_EQ(bar->findChildren<VideoTitleView *>().size(), 1) << "the hub's title shows in the bar";
      closing(hub);
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guard;
      }));
      EXPECT_TRUE(bar->findChildren<VideoTitleView *>().isEmpty());
      EXPECT_EQ(bar->findChildren<QWidget *>().size(), widgetsBefore);
    }
  }
}

TEST_F(VideoEditorMainTest, TheMiniatureButtonSitsLargeInTheMiddleAndTheCoachMarkShowsOnce) {
  // Cleared so that this first open shows the coach mark and sets the setting.
  platform::settings::setBool(VideoEditorMainViewController::kHelpShownKey, false);
  VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-bar", recipe(30)));
  auto *toolbar = qobject_cast<platform::ui::Toolbar *>(hub->bottomToolbar.data());
  ASSERT_TRUE(toolbar);
  // Thirteen items, and a bar 44 high spanning the bottom of the hub's view.
  EXPECT_EQ(toolbar->items().size(), 13);
  EXPECT_EQ(frame(toolbar), QRectF(0, hub->view()->height() - 44, hub->view()->width(), 44));
  QAbstractButton *button = hub->miniatureButton();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->size(), QSize(50, 50));
  // The button's centre in the hub view's coordinates must be within 2 px of the horizontal
  // middle.
  const QPoint centre = button->mapTo(hub->view(), button->rect().center());
  EXPECT_NEAR(centre.x(), hub->view()->width() / 2.0, 2);

  // The spotlight appears asynchronously; by then the shown flag has been stored.
  ASSERT_TRUE(waitUntil([&] { return hub->view()->findChild<SpotlightView *>("spotlightView") != nullptr; }));
  EXPECT_TRUE(platform::settings::boolValue(VideoEditorMainViewController::kHelpShownKey));
  const QRectF light = hub->view()->findChild<SpotlightView *>("spotlightView")->spotlightsArray.front().rect;
  // The first spotlight must cover the miniature button's centre.
  EXPECT_TRUE(light.contains(QPointF(centre)));
  hub->close();

  VideoEditorMainViewController *again = openHub(copyOfMovie("hub-bar-again", recipe(30)));
  // The predicate never holds, so this just runs events for 300 ms, long enough for a coach mark
  // to have appeared.
  waitUntil([] { return false; }, 300);
  EXPECT_EQ(again->view()->findChild<SpotlightView *>("spotlightView"), nullptr);
}

// Three reloads set up the bar four times. Only the last set-up's three buttons may remain, and
// one Ctrl+Z takes four entries to three.
TEST_F(VideoEditorMainTest, CtrlZUndoesOneStepHoweverOftenTheBarWasSetUp) {
  VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-keys", recipe(30)));
  for (int frames : {40, 50, 60}) hub->addUndoAndReload(copyOfMovie(QString("hub-keys-%1").arg(frames), recipe(frames)));
  // Buttons of earlier set-ups go through deferred deletion, which only happens when these events
  // are sent.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(hub->navigationItem()->leftBarButtonItems().size(), 2);
  EXPECT_EQ(hub->navigationItem()->rightBarButtonItems().size(), 1);
  EXPECT_EQ(hub->navigationItem()->findChildren<platform::ui::BarButtonItem *>().size(), 3)
      << "the buttons of earlier set-ups are gone";
  QTest::keyClick(host.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(DataManager::instance().undoFileList.size(), 3);
}

// The rotate tool opens before the hub has loaded. Once both players report their first load and
// 100 ms have passed, the hub must be paused and the tool playing.
TEST_F(VideoEditorMainTest, AToolOpenedBeforeTheMovieHasLoadedKeepsTheHubPaused) {
  const QUrl original = copyOfMovie("hub-early-tool", recipe(60));
  // Not openHub, which would wait for the hub's picture first.
  auto *hub = new VideoEditorMainViewController(original);
  navigation->pushViewController(hub, false);
  // At once, before the hub's player has reported its movie loaded.
  hub->editRotate();
  VideoEditorCommonViewController *tool = hub->presentedTool();
  ASSERT_TRUE(tool);
  ASSERT_TRUE(waitUntil(
      [&] {
        return hub->videoPlayer && hub->videoPlayer->isFirstLoad && tool->videoPlayer && tool->videoPlayer->isFirstLoad;
      },
      30000));
  // Gives a late start of the hub's player time to show in its rate.
  QTest::qWait(100);
  EXPECT_FALSE(hub->videoPlayer->player && hub->videoPlayer->player->rate() != 0)
      << "the hub's movie does not play behind the tool";
  EXPECT_TRUE(tool->videoPlayer->player && tool->videoPlayer->player->rate() != 0) << "the tool plays";
}

// A click on a movie that has played to its end plays it again a moment later; a tool opened in
// that moment (or Done pressed on a tool) pauses the player, and the replay must not start it
// again behind the tool or under the export's ring.
TEST_F(VideoEditorMainTest, AReplayClickFollowedAtOnceByAToolLeavesTheHubPaused) {
  // A short movie, so it reaches its end quickly.
  auto *hub = openHub(copyOfMovie("hub-replay", recipe(12)));
  PDVideoPlayer *player = hub->videoPlayer;
  ASSERT_TRUE(waitUntil([&] { return player->isPlayFinished; }, 30000)) << "the short movie plays to its end";
  // A click on a finished player schedules a replay; editTrim follows at once and must keep the
  // hub paused.
  QTest::mouseClick(player, Qt::LeftButton, {}, player->rect().center());
  hub->editTrim();
  VideoEditorCommonViewController *tool = hub->presentedTool();
  ASSERT_TRUE(tool);
  ASSERT_TRUE(waitUntil([&] { return tool->videoPlayer && tool->videoPlayer->isFirstLoad; }, 30000));
  // Leaves time for the click's delayed replay to fire before the rate is read.
  QTest::qWait(400);
  EXPECT_EQ(player->player->rate(), 0) << "the hub's movie does not play behind the tool";

  // The same on the tool: its movie ends, a click replays it, Done follows at once.
  ASSERT_TRUE(waitUntil([&] { return tool->videoPlayer->isPlayFinished; }, 30000));
  QTest::mouseClick(tool->videoPlayer, Qt::LeftButton, {}, tool->videoPlayer->rect().center());
  // Guards, because done() may delete the tool and its player while the loop below polls.
  QPointer<PDVideoPlayer> toolPlayer = tool->videoPlayer;
  QPointer<VideoEditorCommonViewController> exporting(tool);
  tool->done();
  bool playedUnderTheRing = false;
  // Polls for the full 400 ms, returning false each time, and records whether the tool's player
  // ever ran while exporting.
  waitUntil(
      [&] {
        if (exporting && exporting->isExporting() && toolPlayer && toolPlayer->player && toolPlayer->player->rate() != 0)
          playedUnderTheRing = true;
        return false;
      },
      400);
  EXPECT_FALSE(playedUnderTheRing) << "the tool's movie does not play under the export's ring";
}

// Arrow keys on the hub's seek bar pause the movie and resume it once they have been idle a
// moment; a tool or the save dialog opened in that moment pauses the hub, and that resume must
// not start the hub's movie behind them.
TEST_F(VideoEditorMainTest, SeekingWithTheKeysThenOpeningAToolOrTheSaveDialogLeavesTheHubPaused) {
  // One run opens the rotate tool, the other the save dialog; each starts from a fresh hub.
  for (const char *what : {"tool", "save"}) {
    SCOPED_TRACE(what);
    auto *hub = openHub(copyOfMovie("hub-seek-keys", recipe(90)));
    PDVideoPlayer *player = hub->videoPlayer;
    // The movie must be playing, so the arrow key's pause and pending resume matter.
    ASSERT_TRUE(waitUntil([&] { return player->player->rate() != 0; }, 30000));
    platform::ui::Slider *bar = hub->titleView->timeSlider;
    bar->setFocus();
    // A key seek on the focused slider pauses and schedules the resume tested below.
    QTest::keyClick(bar, Qt::Key_Right);
    if (std::string(what) == "tool") {
      hub->editRotate();
    } else {
      hub->share();
    }
    ASSERT_TRUE(hub->presentedViewController());
    // Long enough for that resume to have fired.
    QTest::qWait(500);
    EXPECT_EQ(player->player->rate(), 0) << "the hub's movie does not play behind it";

    if (std::string(what) == "save") {
      // Rejects every file dialog under the host to end the save.
      for (QFileDialog *dialog : host->findChildren<QFileDialog *>()) dialog->reject();
      ASSERT_TRUE(waitUntil([&] { return !hub->presentedViewController(); }));
    } else {
      hub->presentedTool()->cancelItem->trigger();
      ASSERT_TRUE(waitUntil([&] { return !hub->presentedViewController(); }));
    }
    // Same outside teardown as the bar test, leaving only the root for the next run.
    PDVideoPlayer::terminateAllVideoPlayers();
    DataManager::instance().clearUndoFiles(false);
    navigation->popToRootViewController(false);
  }
}

// Closing the window with an edited movie that was never saved asks first, as the photo editor
// does; saving the movie through the save dialog, or undoing back to the movie as opened, makes
// the question unnecessary.
TEST_F(VideoEditorMainTest, ClosingTheWindowWithAnUnsavedEditedMovieAsksFirst) {
  // Unsaved changes follow the shown movie: none as opened, some after a result.
  VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-unsaved", recipe(30)));
  hub->videoPlayer->pause();
  platform::ui::WindowHost *window = host.get();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "the movie as opened needs no saving";
  hub->addUndoAndReload(copyOfMovie("hub-unsaved-result", recipe(45)));
  EXPECT_TRUE(window->hasUnsavedChanges());
  {
    // Answers the question with Cancel while in scope. Exactly one answer means the close asked
    // once, and Cancel keeps the window.
    testing_support::MessageBoxAnswer keep(QMessageBox::Cancel);
    window->close();
    EXPECT_EQ(keep.answered(), 1);
  }
  EXPECT_TRUE(window->isVisible());

  QTemporaryDir folder;
  hub->share();
  QFileDialog *dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QFileDialog *open : window->findChildren<QFileDialog *>())
      if (open->isVisible()) dialog = open;
    return dialog != nullptr;
  }, 30000));
  // No overwrite question can block the save; the dialog is accepted through its QDialog base.
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->selectFile(QDir(folder.path()).filePath("edited.mov"));
  static_cast<QDialog *>(dialog)->accept();
  // Saving runs in the background, so the test waits up to 30 s for the file.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(folder.path()).filePath("edited.mov")); }, 30000));
  EXPECT_FALSE(window->hasUnsavedChanges());

  // The history is now opened, saved result, second result. Each undo lands on a movie needing no
  // save.
  hub->addUndoAndReload(copyOfMovie("hub-unsaved-second", recipe(60)));
  EXPECT_TRUE(window->hasUnsavedChanges());
  hub->undo();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "back at the movie that was saved";
  hub->undo();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "back at the movie as opened";
}

// The close button and Ctrl+W throw the history away: an edited movie never saved is not lost
// without a question, as it is not when the window closes; with nothing to lose the hub closes at
// once, and a "Cancel" keeps the hub, its history and its movie.
TEST_F(VideoEditorMainTest, ClosingTheHubWithAnUnsavedEditedMovieAsksFirst) {
  // Each case gives the button chosen, whether a question is expected, and whether the hub closes.
  struct Case {
    const char *name;
    bool edit;
    int answer;  // the button chosen when asked
    bool asked, closes;
  };
  const Case cases[] = {
      {"as opened", false, QMessageBox::Cancel, false, true},
      {"edited, kept", true, QMessageBox::Cancel, true, false},
      {"edited, discarded", true, QMessageBox::Discard, true, true},
  };
  // Both ways run every case: six hubs in all.
  const std::pair<const char *, std::function<void(VideoEditorMainViewController *)>> ways[] = {
      {"close button",
       [](VideoEditorMainViewController *hub) {
         // Found first: closing takes the bar's buttons with the hub.
         QAbstractButton *close = nullptr;
         // Matched by tooltip prefix; if several match, the last wins.
         for (platform::ui::BarButton *button : hub->navigationController()->navigationBar()->buttons())
           if (button->item() && button->item()->toolTip().startsWith("Close")) close = button;
         ASSERT_NE(close, nullptr);
         close->click();
       }},
      {"Ctrl+W", [](VideoEditorMainViewController *hub) { QTest::keyClick(hub->view(), Qt::Key_W, Qt::ControlModifier); }},
  };
  for (const auto &[way, closeHub] : ways) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << way << ", " << c.name);
      VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-close-ask", recipe(30)));
      QPointer<VideoEditorMainViewController> guard(hub);
      hub->videoPlayer->pause();
      QUrl result;
      if (c.edit) {
        result = copyOfMovie("hub-close-ask-result", recipe(45));
        hub->addUndoAndReload(result);
      }
      // When the hub closes, every file in it, the opened copy included, must be gone.
      const QStringList files = DataManager::instance().undoFileList;
      {
        testing_support::MessageBoxAnswer answer(c.answer);
        closeHub(hub);
        EXPECT_EQ(answer.answered(), c.asked ? 1 : 0);
      }
      if (c.closes) {
        EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty());
        // Each missing file is named on failure.
        for (const QString &file : files) EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
      } else {
        EXPECT_EQ(DataManager::instance().undoFileList, files) << "the edits stay";
        EXPECT_EQ(hub->videoURL, result);
        EXPECT_TRUE(QFile::exists(result.toLocalFile()));
        // Closed directly once Cancel kept it, so the wait below sees it go.
        hub->close();
      }
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guard;
      }));
      EXPECT_EQ(navigation->viewControllers().size(), 1);
    }
  }
}

// A tool's movie is handed to the hub only once the tool has slid away. Closing in that moment
// (the close button, or the window) asks about the movie as about any unsaved edit, and a close
// that goes ahead, asked or not, leaves nothing behind: the movie never lands in the emptied
// history nor stays in the temporary folder.
TEST_F(VideoEditorMainTest, ClosingWhileAToolsMovieLandsAsksAboutItAndLeavesNothingBehind) {
  // The close button and the window ask; a program's direct close() does not.
  enum class Way { CloseButton, Window, Directly };
  struct Case {
    const char *name;
    Way way;
    int answer;  // the button chosen when asked
    bool asked, closes;
  };
  const Case cases[] = {
      {"close button, kept", Way::CloseButton, QMessageBox::Cancel, true, false},
      {"close button, discarded", Way::CloseButton, QMessageBox::Discard, true, true},
      {"window, kept", Way::Window, QMessageBox::Cancel, true, false},
      {"closed by the program", Way::Directly, QMessageBox::Cancel, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary folder must hold the same movies afterwards, so neither the tool's movie nor
    // any history file may linger.
    const QStringList before = temporaryMovies();
    VideoEditorMainViewController *hub = openHub(copyOfMovie("hub-close-landing", recipe(30)));
    QPointer<VideoEditorMainViewController> guard(hub);
    hub->editRotate();
    QPointer<VideoEditorCommonViewController> tool = hub->presentedTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(waitUntil([&] { return tool->videoPlayer && tool->videoPlayer->isFirstLoad; }, 30000));
    // With animations on, the tool's slide-away takes time. That gives a moment when its movie is
    // made but not yet in the history; animations are off again after the case.
    platform::ui::setAnimationsEnabled(true);
    tool->done();
    // The movie has been made and the tool is on its way out.
    ASSERT_TRUE(waitUntil(
        [&] { return tool && tool->appearanceState() == platform::ui::AppearanceState::Disappearing; }, 60000));
    // Still only the opened movie: the tool's movie has not landed.
    ASSERT_EQ(DataManager::instance().undoFileList.size(), 1);
    {
      testing_support::MessageBoxAnswer answer(c.answer);
      switch (c.way) {
        case Way::CloseButton: {
          QAbstractButton *close = nullptr;
          for (platform::ui::BarButton *button : hub->navigationController()->navigationBar()->buttons())
            if (button->item() && button->item()->toolTip().startsWith("Close")) close = button;
          ASSERT_NE(close, nullptr);
          close->click();
          break;
        }
        case Way::Window:
          host->close();
          break;
        case Way::Directly:
          hub->close();
          break;
      }
      // When a question is expected, the test waits until it has been answered; either way, the
      // tool must then be deleted.
      if (c.asked) {
        ASSERT_TRUE(waitUntil([&] { return answer.answered() == 1; }, 30000)) << "the question is asked";
      }
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !tool;
      }, 30000));
      EXPECT_EQ(answer.answered(), c.asked ? 1 : 0);
    }
    platform::ui::setAnimationsEnabled(false);
    // A close that went ahead leaves an empty history, even though the tool's movie was on its
    // way.
    if (c.closes) {
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guard;
      }, 30000));
      EXPECT_TRUE(DataManager::instance().undoFileList.isEmpty()) << "nothing lands in the closed hub's history";
    } else {
      // Kept: the hub survives and its history gains the tool's movie, which is also what it
      // shows.
      ASSERT_TRUE(guard);
      EXPECT_TRUE(host->isVisible());
      ASSERT_EQ(DataManager::instance().undoFileList.size(), 2) << "the movie has landed";
      EXPECT_EQ(hub->videoURL.toLocalFile(), DataManager::instance().undoFileList.last());
      hub->close();
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guard;
      }, 30000));
    }
    // The listing is printed on failure, to name any leftover file.
    EXPECT_EQ(temporaryMovies(), before) << temporaryMovies().join(", ").toStdString();
  }
}
