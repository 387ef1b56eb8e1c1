/*
 * Drives view controllers through the window-host fixture (800 x 600, animations off unless a test
 * turns them on) and checks what users would see. A shared log, written by Recorder, gives the
 * order of life-cycle calls for push, pop, present and dismiss. Further tests check the frames of
 * pushed, presented and sheet screens, which bar buttons are shown, where key shortcuts go and
 * when a queued message is shown. showWithRoot clears the log after the root appears, so each
 * expected sequence holds only the calls caused by the test's own steps. Deletion is seen through
 * Recorder's destructor, so tests send posted DeferredDelete events before checking for it.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"
#include "platform/dispatch/Dispatch.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

// A screen that writes each life-cycle call into a shared log.
class Recorder : public ViewController {
 public:
  // The log is borrowed, not owned, and every entry reads "name:event", so one log can hold the
  // interleaved calls of several screens in order.
  Recorder(std::string name, Log *log) : name_(std::move(name)), log_(log) {}
  ~Recorder() override { note("deleted"); }
  void viewDidLoad() override { note("didLoad"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
  // Layout passes are counted rather than logged, so however many of them happen they never upset
  // the exact sequences compared elsewhere.
  void viewDidLayoutSubviews() override { ++layouts; }
  void viewWillTransitionToSize(const QSizeF &size) override {
    note("willTransition");
    // The view's size is read inside the callback, so a test can tell whether the callback ran
    // before or after the view took its new size.
    sizeBefore = view()->size();
    sizeAfter = size;
  }
  int layouts = 0;
  QSize sizeBefore;
  QSizeF sizeAfter;

 private:
  void note(const char *what) { log_->push_back(name_ + ":" + what); }
  std::string name_;
  Log *log_;
};

// A screen shown in a window of its own, as a file dialog is; close() is the user closing it.
class OwnWindowScreen : public ViewController {
 public:
  // Ends the presentation from the presented side, which is the path a user closing the separate
  // window would take.
  void close() { endOwnPresentation(); }

 protected:
  // Returning true here is the only difference from a plain ViewController, and it is what makes
  // the message test wait for this screen to close.
  bool presentsInOwnWindow() const override { return true; }
};

class ScreensTest : public testing_support::WindowHostTest {
 protected:
  // The root's own load and appear calls land in the log during showRoot and are cleared here.
  void showWithRoot(ViewController *root) {
    showRoot(root);
    log.clear();
  }
  Log log;
};

TEST_F(ScreensTest, ViewLoadsOnceOnFirstUseAndLaysOutOnResize) {
  auto *a = new Recorder("a", &log);
  EXPECT_FALSE(a->isViewLoaded());
  showWithRoot(a);
  // 800 x 600 is the size the fixture gives the host, so the root view fills the whole window.
  EXPECT_EQ(a->view()->size(), QSize(800, 600));
  const int layoutsBefore = a->layouts;
  host->resize(640, 480);
  // A resize logs only willTransition: no appear or disappear calls.
  EXPECT_EQ((Log{"a:willTransition"}), log);
  EXPECT_EQ(a->sizeBefore, QSize(800, 600)) << "told before the view takes its new size";
  EXPECT_EQ(a->sizeAfter, QSizeF(640, 480));
  EXPECT_GT(a->layouts, layoutsBefore);
}

TEST_F(ScreensTest, PushAndPopCallTheLifeCycleInOrderAndFreeThePoppedScreen) {
  auto *a = new Recorder("a", &log);
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  auto *b = new Recorder("b", &log);
  nav->pushViewController(b, true);
  // With animations off the new screen loads first, then both will-calls run before both
  // did-calls.
  EXPECT_EQ((Log{"b:didLoad", "a:willDisappear", "b:willAppear", "a:didDisappear", "b:didAppear"}), log);
  EXPECT_EQ(b->navigationController(), nav);
  // The bar takes the top 44 points, leaving 600 - 44 = 556 for the pushed screen.
  EXPECT_EQ(frame(b->view()), QRectF(0, 44, 800, 556)) << "the screen fills the area below the bar";
  log.clear();
  nav->popViewController(true);
  EXPECT_EQ((Log{"b:willDisappear", "a:willAppear", "b:didDisappear", "a:didAppear"}), log);
  log.clear();
  // The popped screen is not deleted at once; its destructor only runs once the posted deferred
  // deletes are sent.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ((Log{"b:deleted"}), log);
}

TEST_F(ScreensTest, PopToRootSkipsTheScreensBetween) {
  auto *a = new Recorder("a", &log);
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  nav->pushViewController(new Recorder("b", &log), false);
  nav->pushViewController(new Recorder("c", &log), false);
  log.clear();
  // Both b and c are returned as popped, but only c, the top screen, gets disappear calls; b never
  // appeared, so it logs nothing.
  const auto popped = nav->popToRootViewController(false);
  EXPECT_EQ(popped.size(), 2);
  EXPECT_EQ((Log{"c:willDisappear", "a:willAppear", "c:didDisappear", "a:didAppear"}), log);
  EXPECT_EQ(nav->viewControllers(), QList<ViewController *>{a});
}

TEST_F(ScreensTest, AnimatedPresentAndDismissRunTheirCompletionsAfterTheAnimation) {
  // With animations on, completions and did-calls wait for the animation, which is what this test
  // checks.
  setAnimationsEnabled(true);
  auto *a = new Recorder("a", &log);
  showWithRoot(a);
  auto *b = new Recorder("b", &log);
  bool presented = false;
  a->present(b, true, [&] {
    log.push_back("presented");
    presented = true;
  });
  EXPECT_FALSE(presented);
  // Before the animation ends, only the load and will-calls have run.
  EXPECT_EQ((Log{"b:didLoad", "a:willDisappear", "b:willAppear"}), log);
  ASSERT_TRUE(testing_support::waitUntil([&] { return presented; }));
  EXPECT_EQ((Log{"b:didLoad", "a:willDisappear", "b:willAppear", "a:didDisappear", "b:didAppear", "presented"}), log);
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(b->presentingViewController(), a);
  EXPECT_EQ(frame(b->view()), QRectF(0, 0, 800, 600)) << "full screen covers the window";
  // a is not a navigation controller, so full screen here means the whole 800 x 600 window.
  EXPECT_TRUE(a->view()->isHidden()) << "the covered screen is hidden once covered";

  log.clear();
  bool dismissed = false;
  a->dismiss(true, [&] {
    log.push_back("dismissed");
    dismissed = true;
  });
  EXPECT_FALSE(dismissed);
  ASSERT_TRUE(testing_support::waitUntil([&] { return dismissed; }));
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ((Log{"b:willDisappear", "a:willAppear", "b:didDisappear", "a:didAppear", "dismissed"}),
            Log(log.begin(), log.begin() + 5));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  ASSERT_TRUE(testing_support::waitUntil([&] { return log.back() == "b:deleted"; }));
}

TEST_F(ScreensTest, AScreenInsideANavigationControllerPresentsThroughIt) {
  auto *a = new Recorder("a", &log);
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  auto *tool = new Recorder("tool", &log);
  auto *toolNav = new NavigationController(tool);
  a->present(toolNav, false);
  // a sits inside nav, so the presentation is made by nav, yet a still reports toolNav as what it
  // presented.
  EXPECT_EQ(toolNav->presentingViewController(), nav);
  EXPECT_EQ(a->presentedViewController(), toolNav);
  // A screen inside the presented navigation controller reports the same presenter as its
  // container.
  EXPECT_EQ(tool->presentingViewController(), nav);
  log.clear();
  // The presented screen may ask to be dismissed itself; its presenter does the work.
  tool->dismiss(false);
  EXPECT_EQ((Log{"tool:willDisappear", "a:willAppear", "tool:didDisappear", "a:didAppear"}), log);
}

TEST_F(ScreensTest, SheetIsACentredPanelOverADimmedBackdropThatTakesTheClicks) {
  auto *a = new Recorder("a", &log);
  showWithRoot(a);
  int clicks = 0;
  // The button sits in a's view at (0, 0, 100, 44); the clicks at (50, 22) hit its centre.
  auto *button = new BarButton(BarButtonItem::withTitle("Tap", BarButtonItem::Style::Plain, [&] { ++clicks; }, a),
                               Qt::white, a->view());
  button->setGeometry(0, 0, 100, 44);
  button->show();
  auto *sheet = new Recorder("sheet", &log);
  sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  a->present(sheet, true);
  // A form sheet leaves a on screen, so a gets no disappear calls.
  EXPECT_EQ((Log{"sheet:didLoad", "sheet:willAppear", "sheet:didAppear"}), log)
      << "a sheet leaves the screen below on screen";
  // The panel is 540 wide, centred in 800 at x = 130, and inset 20 at top and bottom, which gives
  // (130, 20, 540, 560).
  EXPECT_EQ(frame(sheet->view()), QRectF(130, 0, 540, 600).adjusted(0, 20, 0, -20).intersected(QRectF(130, 20, 540, 560)));
  EXPECT_FALSE(a->view()->isHidden());
  // With the sheet up, the click lands on the backdrop, not the button below.
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, QPoint(50, 22));
  EXPECT_EQ(clicks, 0) << "the backdrop keeps clicks from the screen below";
  a->dismiss(false);
  // Once the sheet is dismissed, the same click reaches the button.
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, QPoint(50, 22));
  EXPECT_EQ(clicks, 1);
}

TEST_F(ScreensTest, NavigationBarShowsTitleButtonsAndABackButton) {
  auto *a = new Recorder("a", &log);
  a->setTitle("Albums");
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "Albums");
  // The bar's tint when nothing sets one.
  EXPECT_EQ(nav->navigationBar()->barTintColor(), QColor(Qt::black));
  auto *b = new Recorder("b", &log);
  b->navigationItem()->setTitle("Detail");
  nav->pushViewController(b, false);
  const auto buttons = nav->navigationBar()->buttons();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_TRUE(buttons[0]->item()->title().contains("Albums")) << "the back button names the screen below";
  // Clicking the back button pops b, leaving a on top.
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(nav->topViewController(), a);

  int closes = 0;
  auto *c = new Recorder("c", &log);
  c->navigationItem()->setLeftBarButtonItem(
      BarButtonItem::withSymbol("xmark.circle", BarButtonItem::Style::Plain, [&] { ++closes; }));
  nav->pushViewController(c, false);
  // c's own left item is the only button, so no back button is added beside it.
  ASSERT_EQ(nav->navigationBar()->buttons().size(), 1) << "own left buttons replace the back button";
  QTest::mouseClick(nav->navigationBar()->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

TEST_F(ScreensTest, BarsKeepCustomViewsAndDropDeletedItems) {
  auto *a = new Recorder("a", &log);
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  auto *titleView = new QWidget;
  titleView->resize(120, 30);
  auto *custom = new QWidget;
  custom->resize(60, 30);
  auto *undo = BarButtonItem::withSymbol("arrow.uturn.left", BarButtonItem::Style::Plain, [] {}, a);
  a->navigationItem()->setTitleView(titleView);
  a->navigationItem()->setLeftBarButtonItems({BarButtonItem::withCustomView(custom), undo});
  // The title change forces the bar to rebuild; the checks below show what survives that rebuild.
  a->navigationItem()->setTitle("changes trigger a rebuild");
  // The guard goes null if the rebuild deletes the custom view.
  QPointer<QWidget> customGuard(custom);
  ASSERT_TRUE(customGuard) << "a custom view belongs to its item, not to the bar";
  EXPECT_EQ(custom->parentWidget(), nav->navigationBar());
  EXPECT_TRUE(titleView->isVisibleTo(nav->navigationBar()));
  // Only the symbol item counts as a button; the custom view is placed in the bar but not listed
  // here.
  EXPECT_EQ(nav->navigationBar()->buttons().size(), 1);
  // Deleting an item removes it from both the bar and the navigation item's list, leaving only the
  // custom item.
  delete undo;
  EXPECT_TRUE(nav->navigationBar()->buttons().isEmpty());
  EXPECT_EQ(a->navigationItem()->leftBarButtonItems().size(), 1);
}

TEST_F(ScreensTest, ShortcutsReachOnlyTheScreenInFront) {
  auto *a = new Recorder("a", &log);
  auto *nav = new NavigationController(a);
  showWithRoot(nav);
  int belowCancels = 0;
  int frontCancels = 0;
  int undos = 0;
  auto *cancelBelow = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Plain, [&] { ++belowCancels; });
  cancelBelow->setShortcut(QKeySequence(Qt::Key_Escape));
  a->navigationItem()->setLeftBarButtonItem(cancelBelow);

  auto *tool = new Recorder("tool", &log);
  auto *cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Plain, [&] { ++frontCancels; });
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  auto *undo = BarButtonItem::withSymbol("arrow.uturn.left", BarButtonItem::Style::Plain, [&] { ++undos; });
  undo->setShortcut(QKeySequence::Undo);
  tool->navigationItem()->setLeftBarButtonItems({cancel, undo});
  auto *toolNav = new NavigationController(tool);
  toolNav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  // As a form sheet, toolNav leaves a on screen, so a's Escape item is still visible but must not
  // fire.
  a->present(toolNav, false);

  // Keys go to the host window, not to a button, so the routing under test decides which item
  // fires.
  QTest::keyClick(host.get(), Qt::Key_Escape);
  EXPECT_EQ(frontCancels, 1);
  EXPECT_EQ(belowCancels, 0);
  QTest::keyClick(host.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(undos, 1);
  undo->setEnabled(false);
  QTest::keyClick(host.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(undos, 1) << "a disabled button ignores its key";
  a->dismiss(false);
  // With the sheet gone, a is in front again and its Escape item fires.
  QTest::keyClick(host.get(), Qt::Key_Escape);
  EXPECT_EQ(belowCancels, 1);
}

// A message goes over whatever the user has in front, never in its place: nothing in front is
// dismissed or hidden for it, and a dialog in a window of its own is waited for. Presenting a
// second screen over a presenting one stays refused.
TEST_F(ScreensTest, AMessageGoesOverTheScreenInFrontAndWaitsForADialogInItsOwnWindow) {
  // Each case builds a different front screen over a; the same message checks then run against
  // each one.
  struct Case {
    const char *name;
    // Sets up what is shown over a (inside nav); returns the screen the user has in front.
    std::function<ViewController *(NavigationController *nav, ViewController *a)> setUp;
    // A dialog in its own window to close before the message can show.
    bool waits = false;
  };
  // These guards are shared by the cases and go null when their screen is deleted; leaving stays
  // null until the fourth case sets it.
  QPointer<OwnWindowScreen> dialog;
  QPointer<ViewController> leaving;
  // Makes a form-sheet Recorder that writes to the test's log.
  const auto sheet = [this](const char *name) {
    auto *screen = new Recorder(name, &log);
    screen->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    return screen;
  };
  const std::vector<Case> cases{
      {"nothing over the screen", [](NavigationController *nav, ViewController *) { return nav; }},
      {"a sheet",
       [&](NavigationController *, ViewController *a) {
         ViewController *over = sheet("sheet");
         a->present(over, false);
         return over;
       }},
      {"a sheet over a full-screen tool",
       [&](NavigationController *, ViewController *a) {
         auto *tool = new Recorder("tool", &log);
         a->present(new NavigationController(tool), false);
         ViewController *over = sheet("sheet");
         tool->present(over, false);
         return over;
       }},
      {"a tool on its way out",
       [&](NavigationController *nav, ViewController *a) {
         leaving = new Recorder("tool", &log);
         a->present(leaving, false);
         // Animations are switched on just for this dismissal, so the tool is still in the middle
         // of disappearing when the message is presented.
         setAnimationsEnabled(true);
         a->dismiss(true);
         EXPECT_EQ(leaving->appearanceState(), AppearanceState::Disappearing);
         return nav;
       }},
      {"a dialog in its own window",
       [&](NavigationController *, ViewController *a) {
         dialog = new OwnWindowScreen;
         a->present(dialog, false);
         return dialog.data();
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *a = new Recorder("a", &log);
    auto *nav = new NavigationController(a);
    showWithRoot(nav);
    ViewController *front = c.setUp(nav, a);
    // Maps the "nothing presented" answer (nav) to a, since a is the screen the user sees then.
    EXPECT_EQ(a->screenInFront(), front == nav ? static_cast<ViewController *>(a) : front);
    // Skipped while a screen is on its way out, because a presentation that is ending is not what
    // this step tests.
    if (ViewController *presented = a->presentedViewController(); presented && !leaving) {
      QPointer<ViewController> refused = new Recorder("refused", &log);
      a->present(refused, false);
      EXPECT_EQ(a->presentedViewController(), presented) << "a presenting screen presents no second screen";
      EXPECT_NE(refused->presentingViewController(), a);
    }

    QPointer<ViewController> message = sheet("message");
    a->presentMessage(message, false);
    // Turned off again after the message call, so everything that follows happens immediately, in
    // this case and in later ones.
    setAnimationsEnabled(false);
    if (c.waits) {
      // Runs queued main-queue work, so a message that was not going to wait would have been shown
      // by now.
      platform::dispatch::drainMainQueue(50);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->presentingViewController(), nullptr) << "nothing shows while the dialog is up";
      EXPECT_EQ(a->presentedViewController(), front) << "the dialog stays";
      // Closing the dialog and sending deferred deletes removes it. Nothing is presented over a
      // any more, so the message is expected from nav.
      dialog->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      front = nav;
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return message && message->presentingViewController(); }));
    // For cases where nothing stays in front, nav is the presenter, because a presents through its
    // navigation controller.
    EXPECT_EQ(message->presentingViewController(), front);
    EXPECT_EQ(message->appearanceState(), AppearanceState::Appeared);
    if (front != nav) {
      EXPECT_EQ(front->appearanceState(), AppearanceState::Appeared) << "still shown under it";
    }
    // Sends the deferred delete of the tool that was leaving, so the next line can check that it
    // has gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(leaving) << "the screen on its way out has gone as it would have";
    message->dismiss(false);
    EXPECT_EQ(a->screenInFront(), front == nav ? static_cast<ViewController *>(a) : front)
        << "what was in front is in front again";
    // Removes what a still presents, so the next case's root starts clean.
    if (a->presentedViewController()) a->dismiss(false);
  }

  // A message waiting for a dialog goes with the screen that asked for it.
  auto *a = new Recorder("a", &log);
  showWithRoot(new NavigationController(a));
  dialog = new OwnWindowScreen;
  a->present(dialog, false);
  QPointer<ViewController> message = sheet("message");
  a->presentMessage(message, false);
  // Replacing the root while the message waits for the dialog must not leave the message queued
  // with nothing to show it on.
  host->setRootViewController(new Recorder("other", &log));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(message);
  EXPECT_FALSE(dialog);
}

}  // namespace
