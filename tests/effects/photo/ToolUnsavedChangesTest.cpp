// Closing the window over a photo tool asks first only when the user has changed something in it.

#include "PhotoTestSupport.h"

#include "crop/KZCropViewController.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/ParvolensFilterToolbar.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/ToolRender.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/NavigationController.h"
#include "shell/DataManager.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "support/TestSupport.h"

#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

using testing_support::waitUntil;

namespace {

// A slider step as the user's: the value, then its report through the throttle.
void stepSlider(platform::ui::Slider *slider, float value) {
  // Writing a value in code reports nothing to the tool, as the toolbar tests check, so the signal
  // is emitted by hand to make the tool see the step as it would see the user's.
  slider->setValue(value);
  Q_EMIT slider->valueChanged(value);
}

// The strip is scrolled first so that the cell to be clicked is on screen; index 0 is the Original
// entry that leaves the photo as it was.
void chooseLook(PhotoFilterViewController *screen, int index) {
  auto *strip = screen->toolbarControl->collectionView;
  strip->scrollToItem(index);
  photo_test::click(strip->cellForItem(index));
}

// Clicks the centre of the tab at the index; in the toolbar tests index 0 sends the rectangular
// shape and 1 the angular one.
void chooseShape(PhotoParvolensViewController *screen, int index) {
  auto *tabs = screen->toolbarControl->typeToolbar;
  photo_test::click(tabs, tabs->itemRect(index).center().toPoint());
}

// One row of the table: make builds a new tool over the photo, change and done act on it, and
// changeBack may be null, in which case the test skips the back-and-forth check.
struct ToolCase {
  const char *name;
  std::function<platform::ui::ViewController *(const platform::Image &)> make;
  // A change of the user's, and (where the tool has one) the way back to the opening state.
  std::function<void(platform::ui::ViewController *)> change;
  std::function<void(platform::ui::ViewController *)> changeBack;
  std::function<void(platform::ui::ViewController *)> done;
};

// Unchecked cast: the caller must only pass a screen built by the miniature's make.
PhotoParvolensViewController *miniature(platform::ui::ViewController *vc) {
  return static_cast<PhotoParvolensViewController *>(vc);
}
PhotoFilterViewController *look(platform::ui::ViewController *vc) {
  return static_cast<PhotoFilterViewController *>(vc);
}

// Built anew at each call, so every test gets its own set of functions; five rows, four over the
// miniature and one over the look tool.
std::vector<ToolCase> toolCases() {
  const auto makeMiniature = [](const platform::Image &photo) -> platform::ui::ViewController * {
    return new PhotoParvolensViewController(photo);
  };
  const auto makeLook = [](const platform::Image &photo) -> platform::ui::ViewController * {
    return new PhotoFilterViewController(photo);
  };
  const auto miniatureDone = [](platform::ui::ViewController *vc) { miniature(vc)->done(); };
  const auto lookDone = [](platform::ui::ViewController *vc) { look(vc)->done(); };
  return {
      {"miniature: focus dragged", makeMiniature,
       [](platform::ui::ViewController *vc) {
         // Drags from the overlay's centre a fifth of its width to the right in 4 steps, e.g. 160
         // px on an overlay 800 px wide.
         QWidget *overlay = miniature(vc)->gestureControl;
         const QPoint start = overlay->rect().center();
         testing_support::drag(overlay, start, start + QPoint(overlay->width() / 5, 0), 4);
       },
       nullptr, miniatureDone},
      {"miniature: band pinched", makeMiniature,
       [](platform::ui::ViewController *vc) { photo_test::pinch(miniature(vc)->gestureControl, 1.5); }, nullptr,
       miniatureDone},
      {"miniature: blur slider step and back", makeMiniature,
       [](platform::ui::ViewController *vc) { stepSlider(miniature(vc)->toolbarControl->blurSlider, 12.0f); },
       [](platform::ui::ViewController *vc) {
         // Back to the blur the parameters start with, which is the value the tool opens with.
         stepSlider(miniature(vc)->toolbarControl->blurSlider, ParvolensParameters{}.blurRadius);
       },
       miniatureDone},
      {"miniature: shape chosen and back", makeMiniature,
       [](platform::ui::ViewController *vc) { chooseShape(miniature(vc), 1); },
       [](platform::ui::ViewController *vc) { chooseShape(miniature(vc), 0); }, miniatureDone},
      {"look: chosen and back to Original", makeLook,
       [](platform::ui::ViewController *vc) { chooseLook(look(vc), 4); },
       [](platform::ui::ViewController *vc) { chooseLook(look(vc), 0); }, lookDone},
  };
}

// Each test presents its screens in this host and reads unsaved changes from its window.
class PhotoToolUnsavedChangesTest : public ::testing::Test {
 protected:
  photo_test::ScreenHost screens;
};

TEST_F(PhotoToolUnsavedChangesTest, AChangedToolAsksBeforeTheWindowClosesUntilDone) {
  const platform::Image photo = photo_test::makePhoto(800, 600);
  platform::ui::WindowHost *window = screens.host();
  for (const ToolCase &c : toolCases()) {
    SCOPED_TRACE(c.name);
    // QPointer turns null once the tool is deleted, so the later checks catch a tool that went
    // away instead of touching freed memory.
    QPointer<platform::ui::ViewController> tool(c.make(photo));
    bool delivered = false;
    // The flag lives in this pass of the loop only; the tool is deleted before the pass ends, so
    // the reference is never used later.
    static_cast<CommonViewController *>(tool.data())->onComplete = [&](const platform::Image &) { delivered = true; };
    screens.presentInNavigation(tool);
    EXPECT_FALSE(window->hasUnsavedChanges()) << "a tool just opened";
    // The miniature's first preview, made shortly after it opens, is not a change either.
    if (auto *screen = qobject_cast<PhotoParvolensViewController *>(tool.data())) {
      // Waits up to 30 s for the first preview; only after it can the test tell that a render
      // alone does not count as a change.
      ASSERT_TRUE(waitUntil([&] { return screen->previewRenderCount() > 0; }, 30000));
      EXPECT_FALSE(window->hasUnsavedChanges());
    }

    c.change(tool);
    // The change may reach the tool later, through the slider throttle or a render, so the test
    // waits for it rather than checking at once.
    ASSERT_TRUE(waitUntil([&] { return window->hasUnsavedChanges(); }, 30000));
    {
      // Ctrl+Q over the changed tool asks; "Cancel" keeps the window and the tool.
      testing_support::MessageBoxAnswer keep(QMessageBox::Cancel);
      QTest::keyClick(tool->view(), Qt::Key_Q, Qt::ControlModifier);
      EXPECT_EQ(keep.answered(), 1);
    }
    // Cancel must leave both the window shown and the tool alive.
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(tool.isNull());

    // Returning to the opening state must clear the unsaved mark; the change is then made again so
    // that Done has something to deliver.
    if (c.changeBack) {
      c.changeBack(tool);
      EXPECT_TRUE(waitUntil([&] { return !window->hasUnsavedChanges(); }, 30000)) << "back at the opening state";
      c.change(tool);
      ASSERT_TRUE(waitUntil([&] { return window->hasUnsavedChanges(); }, 30000));
    }

    c.done(tool);
    // Right after Done the tool still reports unsaved, because its result is not delivered yet.
    EXPECT_TRUE(tool->hasUnsavedChanges()) << "Done's result is still rendering";
    ASSERT_TRUE(waitUntil([&] { return delivered; }, 30000));
    ASSERT_TRUE(screens.waitForDismissal());
    EXPECT_FALSE(window->hasUnsavedChanges()) << "the screen below has nothing unsaved";
    // Runs the tool's pending deletion so that the next case starts over an empty navigation
    // stack.
    photo_test::runDeferredDeletes();
  }
}

// Holds the photo tools' render worker until opened, so that a test acts while Done renders.
class RenderGate {
 public:
  // The queued block holds its own copy of the shared future, so it can still wait safely after
  // the gate has been destroyed.
  RenderGate() {
    tool_render::queue().async([opened = opened_] { opened.wait(); });
  }
  // Opening on destruction means a failing test never leaves the worker blocked for later tests.
  ~RenderGate() { open(); }
  void open() {
    // A promise may be fulfilled only once; a second set_value would throw std::future_error.
    if (open_) return;
    open_ = true;
    opening_.set_value();
  }

 private:
  std::promise<void> opening_;
  // Declared after opening_ so it is initialised from an already-built promise; get_future may be
  // called only once, hence the shared copy.
  std::shared_future<void> opened_ = opening_.get_future().share();
  bool open_ = false;
};

// Closing the window while Done's result renders (the tool still shown, or already gone), by its
// close button or by Ctrl+Q, waits for the result, which lands in the editor as usual, and then
// asks: "Cancel" keeps the window with the new entry, "Discard" closes it.
TEST_F(PhotoToolUnsavedChangesTest, ClosingWhileDoneRendersWaitsForTheResultThenAsks) {
  struct HubCase {
    const char *name;
    std::function<void(PhotoEditorMainViewController *)> open;
    std::function<void(platform::ui::ViewController *)> change;
    std::function<void(platform::ui::ViewController *)> done;
  };
  const HubCase cases[] = {
      {"miniature", [](PhotoEditorMainViewController *hub) { hub->editParvolens(); },
       [](platform::ui::ViewController *vc) { stepSlider(miniature(vc)->toolbarControl->blurSlider, 12.0f); },
       [](platform::ui::ViewController *vc) { miniature(vc)->done(); }},
      {"look", [](PhotoEditorMainViewController *hub) { hub->editFilter(); },
       [](platform::ui::ViewController *vc) { chooseLook(look(vc), 4); },
       [](platform::ui::ViewController *vc) { look(vc)->done(); }},
      // The crop is cut on a worker and joins the history once the editor has gone; the close
      // comes before the main loop could hand it over.
      {"crop", [](PhotoEditorMainViewController *hub) { hub->editCrop(); },
       [](platform::ui::ViewController *vc) { static_cast<KZCropViewController *>(vc)->rotateCropViewClockwise(); },
       [](platform::ui::ViewController *vc) { static_cast<KZCropViewController *>(vc)->doneButtonTapped(); }},
  };
  const platform::Image photo = photo_test::makePhoto(800, 600);
  QStringList &history = DataManager::instance().undoFileList;
  for (const HubCase &c : cases) {
    // Every tool is run with both ways of closing and both answers: 3 × 2 × 2 = 12 runs.
    for (const bool quitKey : {false, true}) {
      for (const int answer : {int(QMessageBox::Cancel), int(QMessageBox::Discard)}) {
        SCOPED_TRACE(std::string(c.name) + (quitKey ? ", Ctrl+Q" : ", the window's close") +
                     (answer == QMessageBox::Cancel ? ", Cancel" : ", Discard"));
        // A new window for every run, so one run's window state cannot carry into the next.
        photo_test::ScreenHost window;
        // The undo list belongs to a shared singleton; clearing it makes the entry count below
        // depend on this run alone.
        DataManager::instance().clearUndoFiles(false);
        QPointer<PhotoEditorMainViewController> hub(new PhotoEditorMainViewController(photo));
        window.push(hub);
        c.open(hub);
        ASSERT_TRUE(waitUntil([&] { return hub->presentedViewController() != nullptr; }));
        // The tool is the top screen of the navigation that the editor presents.
        QPointer<platform::ui::ViewController> tool =
            static_cast<platform::ui::NavigationController *>(hub->presentedViewController())->topViewController();
        ASSERT_TRUE(waitUntil([&] { return tool->appearanceState() == platform::ui::AppearanceState::Appeared; }));
        c.change(tool);
        // Made outside the gate's block so that its count can still be read after the gate has let
        // the render go.
        testing_support::MessageBoxAnswer reply(answer);
        {
          // Set up before Done so the render cannot finish before the close is attempted.
          RenderGate gate;
          c.done(tool);
          ASSERT_TRUE(window.host()->hasUnsavedChanges()) << "the result is on its way";
          if (quitKey)
            QTest::keyClick(tool->view(), Qt::Key_Q, Qt::ControlModifier);
          else
            window.host()->close();
          // While the render is held the close is only put off; no box may be shown yet.
          EXPECT_EQ(reply.answered(), 0) << "no question while the input is held for the render";
          EXPECT_TRUE(window.host()->isVisible());
        }
        ASSERT_TRUE(waitUntil([&] { return reply.answered() == 1; }, 30000)) << "asked once the result has landed";
        EXPECT_EQ(history.size(), 2) << "the result is the editor's new entry";
        // The window stays only when the answer was Cancel.
        EXPECT_EQ(window.host()->isVisible(), answer == QMessageBox::Cancel);
        photo_test::runDeferredDeletes();
        DataManager::instance().clearUndoFiles(false);
      }
    }
  }
}

// A tool that has already gone while its render goes on: the window still waits for its result.
class RenderingTool : public CommonViewController {
 public:
  // The render blocks until the test fulfils the future and then returns a 40 × 30 picture;
  // reserve always succeeds.
  void done(std::shared_future<void> rendered) {
    tool_render::Job job;
    job.reserve = [] { return true; };
    job.render = [rendered, image = photo_test::makePhoto(40, 30)] {
      rendered.wait();
      return image;
    };
    render_ = tool_render::DoneRender::start(this, std::move(job), {});
  }
  // The window finds the pending result through this override, which reads it from the running
  // render.
  std::optional<PendingResult> pendingResult() const override { return PendingResult::of(render_); }

 private:
  // The render is started with the tool itself; the test below shows its result is still delivered
  // after the tool has been deleted.
  std::shared_ptr<tool_render::DoneRender> render_;
};

TEST_F(PhotoToolUnsavedChangesTest, AResultStillRenderingAfterItsToolHasGoneIsWaitedFor) {
  photo_test::ScreenHost window;
  QPointer<RenderingTool> tool(new RenderingTool);
  int delivered = 0;
  tool->onComplete = [&](const platform::Image &) { ++delivered; };
  window.presentInNavigation(tool);
  // Held unfulfilled until after the close, so the result is still pending while the tool is gone.
  std::promise<void> rendering;
  tool->done(rendering.get_future().share());
  ASSERT_TRUE(window.waitForDismissal());
  photo_test::runDeferredDeletes();
  ASSERT_TRUE(tool.isNull()) << "the tool has gone; its result has not come yet";
  EXPECT_TRUE(window.host()->hasUnsavedChanges());
  testing_support::MessageBoxAnswer reply(QMessageBox::Cancel);
  window.host()->close();
  // Gives the main queue 100 ms, enough for a close that was not put off to have taken effect.
  platform::dispatch::drainMainQueue(100);
  EXPECT_TRUE(window.host()->isVisible()) << "the window waits for the result";
  rendering.set_value();
  ASSERT_TRUE(waitUntil([&] { return delivered == 1; }, 30000));
  // Nothing below the tool keeps the result here, so nothing is left to ask about.
  EXPECT_TRUE(waitUntil([&] { return !window.host()->isVisible(); }));
  EXPECT_EQ(reply.answered(), 0);
}

// Esc leaves a changed tool as before: without a question.
TEST_F(PhotoToolUnsavedChangesTest, EscLeavesAChangedToolWithoutAsking) {
  const platform::Image photo = photo_test::makePhoto(800, 600);
  for (const ToolCase &c : toolCases()) {
    SCOPED_TRACE(c.name);
    QPointer<platform::ui::ViewController> tool(c.make(photo));
    screens.presentInNavigation(tool);
    c.change(tool);
    ASSERT_TRUE(waitUntil([&] { return screens.host()->hasUnsavedChanges(); }, 30000));
    testing_support::MessageBoxAnswer answer(QMessageBox::Cancel);
    // Esc dismisses the tool and drops its change, so afterwards nothing is left unsaved.
    QTest::keyClick(tool->view(), Qt::Key_Escape);
    ASSERT_TRUE(screens.waitForDismissal());
    EXPECT_EQ(answer.answered(), 0);
    EXPECT_FALSE(screens.host()->hasUnsavedChanges());
    photo_test::runDeferredDeletes();
  }
}

}  // namespace
