#include "VideoToolTestSupport.h"

#include "video/PDVideoExporter.h"
#include "support/FullDisk.h"
#include "video/VideoTitleView.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cmath>

using namespace video_tool_test;
using platform::media::Asset;
using platform::media::AssetPtr;
using platform::media::VideoCompositionPtr;
using testing_support::waitUntil;

namespace {

// A tool whose export composition can be made slow, so that a click lands while it runs, and
// whose target can be made unreadable.
class ProbeTool : public VideoEditorCommonViewController {
 public:
  using VideoEditorCommonViewController::VideoEditorCommonViewController;
  double bottomHeight = 50;
  std::shared_ptr<std::atomic<bool>> slow = std::make_shared<std::atomic<bool>>(false);
  bool unreadableTarget = false;
  // The tool builds no target at all, as a crop or trim of a movie gone from under it does.
  bool noTarget = false;
  // The export is over at once, as a short movie's can be on a fast machine: the result is a
  // copy of the movie, handed on as a finished export's is.
  bool instantExport = false;

  double BOTTOM_HEIGHT() const override { return bottomHeight; }
  QString navigationTitle() const override { return QStringLiteral("Trim"); }
  AssetPtr buildTargetAsset() override {
    if (unreadableTarget) return Asset::load(videoURL.toLocalFile() + QStringLiteral(".missing"));
    if (noTarget) return nullptr;
    return VideoEditorCommonViewController::buildTargetAsset();
  }
  void exportVideo(AssetPtr target, platform::ui::ProgressHUD *hud) override {
    if (!instantExport) return VideoEditorCommonViewController::exportVideo(std::move(target), hud);
    const QString path = VideoEditorSession::getInstance()->reserveRandomFilePath(QStringLiteral("MOV"));
    QFile::remove(path);
    QFile::copy(videoURL.toLocalFile(), path);
    exportDidFinish(QUrl::fromLocalFile(path), hud);
  }
  VideoCompositionPtr buildVideoComposition() override { return slowComposition(videoAsset(), slow); }
};

struct Outcome {
  int calls = 0;
  QUrl url;
  bool presentedAtCall = true;
};

class VideoEditorCommonTest : public VideoToolTest {
 protected:
  ProbeTool *openTool(const QUrl &url, Outcome *outcome) {
    auto *tool = new ProbeTool(url);
    tool->onCompleteVideoEdit = [this, outcome](const QUrl &result) {
      ++outcome->calls;
      outcome->url = result;
      outcome->presentedAtCall = root->presentedViewController() != nullptr;
    };
    return present(tool);
  }
  bool toolOpen() const { return root->presentedViewController() != nullptr; }
  // Presses Done with frames drawn slowly and waits until the export runs: it is still running
  // when the test acts.
  static bool startSlowExport(ProbeTool *tool) {
    *tool->slow = true;
    tool->done();
    return waitUntil([&] { return tool->exporter && tool->exporter->exportSession; });
  }
  // The "Oops!" alert shown over the tool, if any.
  static platform::ui::AlertController *alertOver(ProbeTool *tool) {
    return qobject_cast<platform::ui::AlertController *>(tool->presentedViewController());
  }
  // Checks that the tool tells its failed export once, with the reason, and closes the alert.
  static void expectToldAndClose(ProbeTool *tool, const QString &reason) {
    QCoreApplication::processEvents();
    platform::ui::AlertController *alert = alertOver(tool);
    ASSERT_NE(alert, nullptr) << "the failure is told";
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_TRUE(alert->message().startsWith("The edited movie could not be made: ")) << alert->message().toStdString();
    EXPECT_TRUE(alert->message().contains(reason)) << alert->message().toStdString();
    EXPECT_TRUE(alert->message().endsWith('.') && !alert->message().endsWith("..")) << alert->message().toStdString();
    EXPECT_EQ(alert->presentedViewController(), nullptr) << "told once";
    alert->choose(0);
    EXPECT_TRUE(waitUntil([&] { return tool->presentedViewController() == nullptr; }));
  }
};

}  // namespace

TEST_F(VideoEditorCommonTest, DoneExportsBehindTheRingThenClosesAndHandsOnTheMovieOnce) {
  struct Case {
    const char *name;
    QSize size;
    movies::Layout layout;
    QSize upright;
  };
  const Case cases[] = {
      {"landscape", {160, 96}, movies::Layout::Landscape, {160, 96}},
      {"portrait", {96, 160}, movies::Layout::Portrait, {96, 160}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl source = copyOfMovie(QString("done-%1").arg(c.name), recipe(45, c.size, c.layout));
    Outcome outcome;
    ProbeTool *tool = openTool(source, &outcome);
    ASSERT_TRUE(waitUntil([&] { return playing(tool); })) << "a tool plays as soon as it opens";
    QPointer<PDVideoPlayer> player = tool->videoPlayer;

    tool->doneItem->trigger();
    EXPECT_FALSE(playing(tool)) << "Done pauses";
    platform::ui::ProgressHUD *ring = hud();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->mode(), platform::ui::ProgressHUD::Mode::AnnularDeterminate);
    EXPECT_EQ(ring->detailsText(), "Tap to Cancel");
    EXPECT_EQ(ring->detailsLabel()->textColor(), QColor(Qt::red));

    ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }, 60000));
    EXPECT_FALSE(outcome.presentedAtCall) << "the result comes after the tool has gone";
    EXPECT_TRUE(hudGone());
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(player && PDVideoPlayer::activeVideoPlayers().contains(player.data()));

    const AssetPtr result = Asset::load(outcome.url.toLocalFile());
    ASSERT_TRUE(result->isReadable()) << result->error().toStdString();
    EXPECT_NEAR(result->duration().seconds(), 1.5, 0.05);
    EXPECT_EQ(result->uprightVideoSize(), c.upright);
  }
}

// A short movie can export before the tool has finished sliding in: Done pressed at once
// (Return right after the tool opens) still closes the tool and hands the movie on, instead of
// deleting it and leaving the tool open with Done and Cancel both dead.
TEST_F(VideoEditorCommonTest, DoneWhileTheToolIsStillSlidingInHandsOnTheMovie) {
  // Screens slide in for real here.
  struct RealAnimations {
    bool before = platform::ui::animationsEnabled();
    RealAnimations() { platform::ui::setAnimationsEnabled(true); }
    ~RealAnimations() { platform::ui::setAnimationsEnabled(before); }
  } animations;
  const QUrl source = copyOfMovie("done-at-once", recipe(2, {32, 32}));
  Outcome outcome;
  auto *tool = new ProbeTool(source);
  tool->instantExport = true;
  tool->onCompleteVideoEdit = [&](const QUrl &result) {
    ++outcome.calls;
    outcome.url = result;
  };
  auto *navigation = new platform::ui::NavigationController(tool);
  navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
  root->present(navigation, true);
  ASSERT_EQ(tool->appearanceState(), platform::ui::AppearanceState::Appearing);
  QTest::keyClick(host.get(), Qt::Key_Return);
  ASSERT_TRUE(tool->isExporting()) << "Return is Done";
  QPointer<ProbeTool> guard(tool);
  ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isExporting(); }));
  EXPECT_TRUE(!guard || guard->appearanceState() != platform::ui::AppearanceState::Appeared)
      << "the export ended while the tool was still sliding in";

  EXPECT_TRUE(waitUntil([&] { return outcome.calls > 0; }, 30000)) << "the movie never came back";
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(Asset::load(outcome.url.toLocalFile())->isReadable());
  EXPECT_TRUE(waitUntil([&] { return !toolOpen(); }));
  if (guard && toolOpen()) {
    guard->cancelItem->trigger();
    EXPECT_FALSE(toolOpen()) << "Cancel closes the tool";
  }
}

TEST_F(VideoEditorCommonTest, CancellingTheExportLeavesTheToolOpenPausedAndWithoutAFile) {
  // The window's close key closes what is in front as Esc does: here, the export.
  enum class How { ClickBeforeStart, ClickWhileRunning, EscWhileRunning, CloseKeyWhileRunning };
  const How hows[] = {How::ClickBeforeStart, How::ClickWhileRunning, How::EscWhileRunning, How::CloseKeyWhileRunning};
  const QUrl source = copyOfMovie("cancel", recipe(60));
  for (How how : hows) {
    SCOPED_TRACE(int(how));
    Outcome outcome;
    ProbeTool *tool = openTool(source, &outcome);
    ASSERT_TRUE(waitUntil([&] { return playing(tool); }));
    const QStringList before = temporaryMovies();
    *tool->slow = true;

    tool->done();
    if (how == How::ClickBeforeStart) {
      clickBezel();
      EXPECT_FALSE(tool->exporter) << "the export never starts";
    } else {
      ASSERT_TRUE(waitUntil([&] { return tool->exporter && tool->exporter->exportSession; }));
      if (how == How::ClickWhileRunning) {
        clickBezel();
      } else if (how == How::EscWhileRunning) {
        QTest::keyClick(host.get(), Qt::Key_Escape);
      } else {
        QTest::keyClick(host.get(), Qt::Key_W, Qt::ControlModifier);
      }
    }
    ASSERT_TRUE(hudGone());
    ASSERT_TRUE(waitUntil([&] { return !tool->isExporting(); }, 30000));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(toolOpen());
    EXPECT_FALSE(playing(tool));
    EXPECT_EQ(temporaryMovies(), before) << "a cancelled export leaves no file";
    EXPECT_EQ(alertOver(tool), nullptr) << "a cancel is no failure to tell";

    // The tool is still usable: Done works now.
    *tool->slow = false;
    tool->done();
    ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }, 60000));
    EXPECT_FALSE(toolOpen());
    EXPECT_TRUE(Asset::load(outcome.url.toLocalFile())->isReadable());
  }
}

// The window is closed while Done's export runs, and the export ends while the window asks
// whether to discard it. The movie waits behind the ring for the answer: it never comes up over
// the question (on the main menu's road a save dialog would open over it and leave the question
// behind). Kept, it is handed on once; discarded, the window closes and no movie is left.
TEST_F(VideoEditorCommonTest, AMovieMadeWhileTheWindowAsksToCloseWaitsForTheAnswer) {
  struct Case {
    const char *name;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {{"kept", QMessageBox::Cancel}, {"discarded", QMessageBox::Discard}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    Outcome outcome;
    ProbeTool *tool = openTool(copyOfMovie("asked-while-done", recipe(30)), &outcome);
    const QStringList before = temporaryMovies();
    QPointer<ProbeTool> guard(tool);
    ASSERT_TRUE(startSlowExport(tool));

    // Answers the question only once the export has ended and the event loop has run a while.
    struct Seen {
      int ticksAfterExport = 0;
      bool answered = false, toolOpen = false, ringShown = false;
      int calls = -1;
    } seen;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || seen.answered) return;
      *tool->slow = false;
      if (guard && guard->isExporting()) return;
      if (++seen.ticksAfterExport < 15) return;
      seen.calls = outcome.calls;
      seen.toolOpen = toolOpen();
      seen.ringShown = hud() != nullptr;
      seen.answered = true;
      box->button(c.answer)->click();
    });
    answerer.start();
    host->close();
    answerer.stop();
    ASSERT_TRUE(seen.answered);
    EXPECT_EQ(seen.calls, 0) << "the movie waited for the answer";
    EXPECT_TRUE(seen.toolOpen);
    EXPECT_TRUE(seen.ringShown);

    if (c.answer == QMessageBox::Cancel) {
      EXPECT_TRUE(host->isVisible());
      ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }, 30000)) << "then it is handed on";
      EXPECT_FALSE(toolOpen());
      EXPECT_TRUE(hudGone());
      EXPECT_TRUE(Asset::load(outcome.url.toLocalFile())->isReadable());
      QFile::remove(outcome.url.toLocalFile());
    } else {
      EXPECT_FALSE(host->isVisible());
      ASSERT_TRUE(waitUntil([&] { return guard && !guard->pendingResult(); }, 30000));
      EXPECT_EQ(outcome.calls, 0);
      root->dismiss(false);
    }
    ASSERT_TRUE(waitUntil([&] { return !toolOpen(); }));
    EXPECT_TRUE(waitUntil([&] { return temporaryMovies() == before; })) << temporaryMovies().join(", ").toStdString();
  }
}

TEST_F(VideoEditorCommonTest, ASecondDoneAndCancelDuringTheExportAreIgnored) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("twice", recipe(30)), &outcome);
  ASSERT_TRUE(startSlowExport(tool));
  QPointer<PDVideoExporter> first = tool->exporter;
  tool->done();
  tool->cancel();
  EXPECT_EQ(tool->exporter, first);
  EXPECT_TRUE(toolOpen());
  *tool->slow = false;
  ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }, 60000));
  waitUntil([] { return false; }, 200);
  EXPECT_EQ(outcome.calls, 1);
}

TEST_F(VideoEditorCommonTest, AFailedExportHidesTheRingAndDoneCanBeTriedAgain) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("fails", recipe(30)), &outcome);
  const QStringList before = temporaryMovies();
  tool->unreadableTarget = true;
  tool->done();
  ASSERT_TRUE(hudGone());
  EXPECT_FALSE(tool->isExporting());
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_TRUE(toolOpen());
  EXPECT_EQ(temporaryMovies(), before);
  expectToldAndClose(tool, "No such file");

  // A tool that builds nothing because its movie has gone names the movie's own trouble.
  tool->unreadableTarget = false;
  tool->noTarget = true;
  const QString movie = tool->videoURL.toLocalFile();
  ASSERT_TRUE(QFile::rename(movie, movie + ".away"));
  tool->done();
  ASSERT_TRUE(hudGone());
  expectToldAndClose(tool, "No such file");
  ASSERT_TRUE(QFile::rename(movie + ".away", movie));

  tool->noTarget = false;
  tool->done();
  ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }, 60000));
}

TEST_F(VideoEditorCommonTest, AFullDiskFailsDoneAndLeavesTheToolUsableWithoutAFile) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("full-disk", recipe(45, {320, 192})), &outcome);
  const QStringList before = temporaryMovies();
  {
    testing_support::FileSizeLimit disk(4096);
    tool->done();
    ASSERT_TRUE(hudGone());
    ASSERT_TRUE(waitUntil([&] { return !tool->isExporting(); }, 30000));
  }
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_TRUE(toolOpen());
  EXPECT_FALSE(playing(tool));
  EXPECT_EQ(temporaryMovies(), before) << "nothing half-written is left";
  expectToldAndClose(tool, "larger than the disk");
  tool->done();
  ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }, 60000));
}

TEST_F(VideoEditorCommonTest, AToolClosedDuringItsExportGetsNoLateCallbackAndLeavesNoFile) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("closed", recipe(60)), &outcome);
  const QStringList before = temporaryMovies();
  QPointer<ProbeTool> guard(tool);
  ASSERT_TRUE(startSlowExport(tool));
  QPointer<PDVideoExporter> exporter = tool->exporter;
  QPointer<PDVideoPlayer> player = tool->videoPlayer;
  root->dismiss(false);
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !guard;
  }));
  EXPECT_FALSE(exporter);
  EXPECT_FALSE(player);
  ASSERT_TRUE(waitUntil([&] { return temporaryMovies() == before; }, 30000));
  waitUntil([] { return false; }, 300);
  EXPECT_EQ(outcome.calls, 0);
}

TEST_F(VideoEditorCommonTest, TheTitleSeekBarPausesWhileHeldAndResumesOnlyWhatWasPlaying) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("seekbar", recipe(90)), &outcome);
  ASSERT_TRUE(waitUntil([&] { return playing(tool); }));
  VideoTitleView *title = tool->titleView;
  ASSERT_TRUE(title);
  EXPECT_EQ(title->titleLabel->text(), "Trim");
  EXPECT_TRUE(title->isDarkMode());

  title->onSeekStart();
  EXPECT_FALSE(playing(tool));
  title->onSeekChange(0.5f);
  title->onSeekEnd();
  EXPECT_TRUE(playing(tool)) << "held while playing: resumes";

  tool->videoPlayer->pause();
  title->onSeekStart();
  title->onSeekChange(0.25f);
  title->onSeekEnd();
  EXPECT_FALSE(playing(tool)) << "held while paused: stays paused";

  // Out-of-range and invalid fractions stay inside the movie.
  for (double fraction : {1.5, -2.0, std::nan(""), 1.0, 0.0}) {
    tool->seekToFraction(fraction);
    ASSERT_TRUE(waitUntil([&] {
      const double t = tool->videoPlayer->player->currentTime();
      return t >= 0 && t <= 3.0;
    }));
  }
}

// Arrow keys on the title's seek bar pause the movie and resume it once the keys have been idle
// a moment; Return (Done) in that moment pauses for the export, and the resume that follows must
// not start the movie under the ring, nor after a cancelled export.
TEST_F(VideoEditorCommonTest, DoneRightAfterSeekingWithTheKeysKeepsThePlayerPaused) {
  Outcome outcome;
  ProbeTool *tool = openTool(copyOfMovie("seek-keys", recipe(90)), &outcome);
  ASSERT_TRUE(waitUntil([&] { return playing(tool); }));
  *tool->slow = true;
  platform::ui::Slider *bar = tool->titleView->timeSlider;
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_FALSE(playing(tool)) << "the keys pause while they seek";
  QTest::keyClick(host.get(), Qt::Key_Return);
  ASSERT_TRUE(tool->isExporting()) << "Return is Done";
  bool playedUnderTheRing = false;
  waitUntil(
      [&] {
        if (playing(tool)) playedUnderTheRing = true;
        return false;
      },
      600);
  EXPECT_FALSE(playedUnderTheRing) << "the movie does not play on under the export's ring";
  clickBezel();
  ASSERT_TRUE(waitUntil([&] { return !tool->isExporting(); }, 30000));
  QTest::qWait(100);
  EXPECT_FALSE(playing(tool)) << "after the cancel the tool stays paused";
  EXPECT_EQ(outcome.calls, 0);
}

TEST_F(VideoEditorCommonTest, ThePlayerSitsBetweenTheBarsAndPortraitMoviesGetMoreRoom) {
  struct Case {
    const char *name;
    movies::Layout layout;
    QSize size;
    double inset;
  };
  const Case cases[] = {{"landscape", movies::Layout::Landscape, {160, 96}, 0},
                        {"portrait", movies::Layout::Portrait, {96, 160}, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *tool = new ProbeTool(copyOfMovie(QString("layout-%1").arg(c.name), recipe(15, c.size, c.layout)));
    tool->bottomHeight = 120;
    present(tool);
    const QRectF b = tool->view()->bounds();
    EXPECT_EQ(platform::ui::frame(tool->bottomToolbar), QRectF(0, b.height() - 120, b.width(), 120));
    EXPECT_EQ(platform::ui::frame(tool->videoPlayer),
              QRectF(10, 0, b.width() - 20, b.height() - 120).adjusted(c.inset, c.inset, -c.inset, -c.inset));
    tool->cancel();
    ASSERT_TRUE(waitUntil([&] { return !toolOpen(); }));
  }
}
