/*
 * Drives a hub pushed on a navigation stack through the rotate, crop, miniature and look tools in
 * turn, checking that each result reaches the shared undo history and the shown movie. openTool
 * calls a hub action, checks that the presented tool edits the hub's movie and waits for it to
 * play. finish presses Done and waits until the history has a given length and the hub presents
 * nothing. The steps depend on each other's order: each expected size is derived from the result
 * of the step before, and the final undos walk back over those results.
 */
#include "EffectToolTestSupport.h"

#include "shell/DataManager.h"
#include "video/VideoEditorCropViewController.h"
#include "video/VideoEditorFilterViewController.h"
#include "video/VideoEditorMainViewController.h"
#include "video/VideoEditorParvolensViewController.h"
#include "video/VideoEditorRotateViewController.h"

#include "effects/ParvolensFilterToolbar.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "video/VideoCropControl.h"

using namespace effect_tool_test;

namespace {

// The hub pushed on a navigation stack, as the pickers open it.
class HubRoad : public VideoHubTest {
 protected:
  // Takes a pointer to a hub member so one helper serves every tool; the dynamic_cast gives null
  // when the hub presented another type, and the early return keeps the later checks from reading
  // through it.
  template <typename Tool>
  Tool *openTool(void (VideoEditorMainViewController::*action)()) {
    (hub->*action)();
    auto *tool = dynamic_cast<Tool *>(hub->presentedTool());
    EXPECT_TRUE(tool) << "the hub opened the wrong tool";
    if (!tool) return nullptr;
    EXPECT_EQ(tool->videoURL, hub->videoURL);
    // Playing is judged by a non-zero player rate, with a long timeout since the tool first has to
    // load the movie.
    EXPECT_TRUE(waitUntil([&] { return tool->videoPlayer && tool->videoPlayer->player && tool->videoPlayer->player->rate() != 0; },
                          30000));
    return tool;
  }
  // Done, then the hub takes the result.
  void finish(VideoEditorCommonViewController *tool, int historyAfter) {
    tool->doneItem->trigger();
    // The hub, not the test, takes the result here, so success is read from the length of the
    // process-wide undo list rather than from a callback count.
    ASSERT_TRUE(waitUntil([&] { return int(DataManager::instance().undoFileList.size()) == historyAfter; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return hub->presentedViewController() == nullptr; }));
  }
  // The upright size of whatever asset the hub's player holds now, so it follows the latest
  // history entry or undo.
  QSize shownSize() const { return hub->videoPlayer->videoAsset->uprightVideoSize(); }

  VideoEditorMainViewController *hub = nullptr;
};

TEST_F(HubRoad, EachEffectToolOpensFromTheHubAndItsResultJoinsTheHistory) {
  // The first finish waits for two entries, so the history holds one entry for the opened movie
  // before any tool runs.
  hub = new VideoEditorMainViewController(copyOfMovie("hub", recipe(20)));
  navigation->pushViewController(hub, false);
  ASSERT_TRUE(waitUntil([&] { return hub->videoPlayer && hub->videoPlayer->player; }, 30000));

  auto *rotate = openTool<VideoEditorRotateViewController>(&VideoEditorMainViewController::editRotate);
  ASSERT_TRUE(rotate);
  rotate->rotateRightItem->trigger();
  ASSERT_NO_FATAL_FAILURE(finish(rotate, 2));
  // A quarter turn of the 160 by 96 picture gives 96 by 160.
  EXPECT_EQ(shownSize(), QSize(96, 160));

  auto *crop = openTool<VideoEditorCropViewController>(&VideoEditorMainViewController::editCrop);
  ASSERT_TRUE(crop);
  crop->cropControl->cropRect = QRectF(0, 0, 0.5, 0.5);
  crop->cropControl->onChange();
  ASSERT_NO_FATAL_FAILURE(finish(crop, 3));
  // Half of each side of 96 by 160 gives 48 by 80.
  EXPECT_EQ(shownSize(), QSize(48, 80));

  // A gesture, then a slider, then Done: the miniature of the last values.
  auto *miniature = openTool<VideoEditorParvolensViewController>(&VideoEditorMainViewController::editParvolens);
  ASSERT_TRUE(miniature);
  // The last argument marks the gesture's final update; the blur value set after it must also
  // reach the export.
  miniature->gestureControl->onChange(QPointF(0.5, 0.6), 0.8, 0.1, true);
  miniature->toolbarControl()->onBlurChange(12.0f);
  ASSERT_NO_FATAL_FAILURE(finish(miniature, 4));
  EXPECT_EQ(shownSize(), QSize(48, 80));

  auto *look = openTool<VideoEditorFilterViewController>(&VideoEditorMainViewController::editFilter);
  ASSERT_TRUE(look);
  look->cancelItem->trigger();
  ASSERT_TRUE(waitUntil([&] { return hub->presentedViewController() == nullptr; }));
  // Still four entries: Cancel presents nothing and adds no history.
  EXPECT_EQ(DataManager::instance().undoFileList.size(), 4) << "a cancelled tool adds nothing";

  // From four entries, two undos drop the miniature and crop results and leave the turned movie.
  hub->undo();
  hub->undo();
  EXPECT_EQ(shownSize(), QSize(96, 160)) << "two undos show the turned movie";
}

}  // namespace
