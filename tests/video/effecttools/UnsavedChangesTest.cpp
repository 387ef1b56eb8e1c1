// Closing the window over a video tool asks first when the user has changed something in it, or
// while its Done is exporting.

#include "EffectToolTestSupport.h"

#include "effects/ColorLookupFilterToolbar.h"
#include "effects/ParvolensFilterToolbar.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "video/QZVideoRangeSlider.h"
#include "video/VideoEditorCropViewController.h"
#include "video/VideoEditorFilterViewController.h"
#include "video/VideoEditorParvolensViewController.h"
#include "video/VideoEditorRotateViewController.h"
#include "video/VideoEditorTrimViewController.h"

#include <QMessageBox>

#include <functional>
#include <vector>

using namespace effect_tool_test;
using platform::ui::GestureState;

namespace {

using Tool = VideoEditorCommonViewController;

template <typename T>
T *as(Tool *tool) {
  return static_cast<T *>(tool);
}

void chooseLook(Tool *tool, int index) {
  auto *strip = as<VideoEditorFilterViewController>(tool)->toolbarControl()->collectionView;
  strip->scrollToItem(index);
  QWidget *cell = strip->cellForItem(index);
  QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
}

// A slider step as the user's: the value, then its report through the throttle.
void stepBlur(Tool *tool, float value) {
  platform::ui::Slider *slider = as<VideoEditorParvolensViewController>(tool)->toolbarControl()->blurSlider;
  slider->setValue(value);
  Q_EMIT slider->valueChanged(value);
}

void moveLeftTrimHandle(Tool *tool, double points) {
  QZVideoRangeSlider *slider = as<VideoEditorTrimViewController>(tool)->rangeSlider();
  slider->handleLeftPan(GestureState::Began, points);
  slider->handleLeftPan(GestureState::Ended, 0);
}

struct ToolCase {
  const char *name;
  std::function<Tool *(const QUrl &)> make;
  std::function<void(Tool *)> change;
  // The way back to the opening state, where the tool has a natural one.
  std::function<void(Tool *)> changeBack;
};

std::vector<ToolCase> toolCases() {
  const auto look = [](const QUrl &url) -> Tool * { return new VideoEditorFilterViewController(url); };
  const auto miniature = [](const QUrl &url) -> Tool * { return new VideoEditorParvolensViewController(url); };
  const auto crop = [](const QUrl &url) -> Tool * { return new VideoEditorCropViewController(url); };
  const auto rotate = [](const QUrl &url) -> Tool * { return new VideoEditorRotateViewController(url); };
  const auto trim = [](const QUrl &url) -> Tool * { return new VideoEditorTrimViewController(url); };
  return {
      {"look chosen, then Original", look, [](Tool *t) { chooseLook(t, 4); }, [](Tool *t) { chooseLook(t, 0); }},
      {"miniature focus dragged", miniature,
       [](Tool *t) {
         QWidget *overlay = as<VideoEditorParvolensViewController>(t)->gestureControl;
         const QPoint start = overlay->rect().center();
         testing_support::drag(overlay, start, start + QPoint(overlay->width() / 5, 0), 4);
       },
       nullptr},
      {"miniature blur step and back", miniature, [](Tool *t) { stepBlur(t, 14.0f); },
       [](Tool *t) { stepBlur(t, ParvolensParameters{}.blurRadius); }},
      {"crop ratio chosen", crop,
       [](Tool *t) {
         platform::ui::SegmentedControl *segments = as<VideoEditorCropViewController>(t)->segControl;
         QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(1).center().toPoint());
       },
       nullptr},
      {"turned left, then right", rotate,
       [](Tool *t) { as<VideoEditorRotateViewController>(t)->rotateLeftItem->trigger(); },
       [](Tool *t) { as<VideoEditorRotateViewController>(t)->rotateRightItem->trigger(); }},
      {"mirrored, and again", rotate,
       [](Tool *t) { as<VideoEditorRotateViewController>(t)->flipVerticalItem->trigger(); },
       [](Tool *t) { as<VideoEditorRotateViewController>(t)->flipVerticalItem->trigger(); }},
      // 100 points of a 400-point slider over a 4-second movie: the start moves to 1 s and back.
      {"trim start moved, and back", trim, [](Tool *t) { moveLeftTrimHandle(t, 100); },
       [](Tool *t) { moveLeftTrimHandle(t, -100); }},
  };
}

class VideoToolUnsavedChanges : public EffectToolTest {
 protected:
  // Ctrl+Q over the tool asks once; "Cancel" keeps the window and the tool.
  void quitAsksAndCancelKeeps(Tool *tool) {
    testing_support::MessageBoxAnswer keep(QMessageBox::Cancel);
    QTest::keyClick(tool->view(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(keep.answered(), 1);
    EXPECT_TRUE(host->isVisible());
  }
  // Done's movie comes back and the tool leaves, with nothing unsaved below it.
  void expectTheMovieBack() {
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }, 60000)) << "no movie came back";
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 30000));
    EXPECT_FALSE(host->hasUnsavedChanges()) << "the screen below has nothing unsaved";
  }
};

TEST_F(VideoToolUnsavedChanges, AChangedToolAsksBeforeTheWindowClosesUntilDone) {
  for (const ToolCase &c : toolCases()) {
    SCOPED_TRACE(c.name);
    result = {};
    Tool *tool = open(c.make(copyOfMovie("unsaved", recipe(120))));
    EXPECT_FALSE(host->hasUnsavedChanges()) << "a tool just opened";

    c.change(tool);
    ASSERT_TRUE(waitUntil([&] { return host->hasUnsavedChanges(); }, 30000));
    quitAsksAndCancelKeeps(tool);
    ASSERT_NE(root->presentedViewController(), nullptr);

    if (c.changeBack) {
      c.changeBack(tool);
      EXPECT_TRUE(waitUntil([&] { return !host->hasUnsavedChanges(); }, 30000)) << "back at the opening state";
      c.change(tool);
      ASSERT_TRUE(waitUntil([&] { return host->hasUnsavedChanges(); }, 30000));
    }

    tool->doneItem->trigger();
    EXPECT_TRUE(tool->hasUnsavedChanges()) << "closing now would cancel the export and lose the edits";
    // Ctrl+Q during the export is not held back by its progress ring: it asks as well.
    quitAsksAndCancelKeeps(tool);
    expectTheMovieBack();
  }
}

// Done on a tool as it opened still makes a new movie (the miniature's opening settings blur it):
// while that export runs, closing the window would lose it, so Ctrl+Q asks.
TEST_F(VideoToolUnsavedChanges, AnUnchangedToolAsksWhileItsDoneExports) {
  auto *tool = open<VideoEditorParvolensViewController>(copyOfMovie("unsaved-done", recipe(120)));
  EXPECT_FALSE(host->hasUnsavedChanges());
  tool->doneItem->trigger();
  EXPECT_TRUE(host->hasUnsavedChanges());
  quitAsksAndCancelKeeps(tool);
  expectTheMovieBack();
}

// Esc leaves a changed tool as before: without a question.
TEST_F(VideoToolUnsavedChanges, EscLeavesAChangedToolWithoutAsking) {
  auto *tool = open<VideoEditorRotateViewController>(copyOfMovie("unsaved-esc", recipe(60)));
  tool->rotateRightItem->trigger();
  ASSERT_TRUE(host->hasUnsavedChanges());
  testing_support::MessageBoxAnswer answer(QMessageBox::Cancel);
  QTest::keyClick(tool->view(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 30000));
  EXPECT_EQ(answer.answered(), 0);
  EXPECT_FALSE(host->hasUnsavedChanges());
}

}  // namespace
