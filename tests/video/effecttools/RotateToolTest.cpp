/*
 * Tests the rotate tool on the landscape and the portrait movie shapes and on one default movie.
 * The tests check that a quarter turn gives the player a new composition with width and height
 * swapped while mirrors keep the composition, and that neither kind of change replaces the player
 * item. Other tests check that mirrors move the corner mark in the live preview, that a change
 * followed at once by a pause still shows the changed picture, and that a change after the end
 * restarts playback. The last test checks that Done exports what was previewed. Tests that open a
 * tool in a loop cancel it and wait until nothing is presented before the next one.
 */
#include "EffectToolTestSupport.h"

#include "video/VideoEditorRotateViewController.h"

#include <numbers>

using namespace effect_tool_test;

namespace {

// The expected filter angles are multiples of a half pi, compared exactly.
constexpr double kPi = std::numbers::pi;

class RotateTool : public EffectToolTest {};

TEST_F(RotateTool, TurnsRebuildTheCompositionWithTheTurnedSizeAndMirrorsDoNot) {
  for (const MovieShape &c : kShapes) {
    SCOPED_TRACE(c.name);
    auto *tool = open<VideoEditorRotateViewController>(copyOfMovie(c.name, recipe(30, c.upright, c.layout)));
    PDVideoPlayer *player = tool->videoPlayer;
    const auto item = player->playerItem;
    auto composition = player->videoComposition();
    ASSERT_TRUE(composition);
    // Even the portrait movie, stored turned, renders at its upright size before any change.
    EXPECT_EQ(composition->renderPixelSize(), c.upright);

    tool->flipHorizontalItem->trigger();
    tool->flipVerticalItem->trigger();
    EXPECT_TRUE(tool->filter->horizontallyFlipped());
    EXPECT_TRUE(tool->filter->verticallyFlipped());
    // Both mirrors are set on the filter while the composition stays the same object.
    EXPECT_EQ(player->videoComposition(), composition) << "a mirror makes no new composition";

    // Angles expected after each of four left turns from 0: the third is pi over 2 rather than
    // minus three halves pi, and the fourth is back at 0.
    const double left[] = {-kPi / 2, -kPi, kPi / 2, 0};
    for (int i = 0; i < 4; ++i) {
      tool->rotateLeftItem->trigger();
      EXPECT_EQ(tool->filter->radian(), left[i]);
      ASSERT_TRUE(player->videoComposition());
      EXPECT_NE(player->videoComposition(), composition) << "a turn makes a new composition";
      composition = player->videoComposition();
      // After the first and third turns (i = 0 and 2) width and height swap, so 160 by 96 renders
      // as 96 by 160.
      EXPECT_EQ(composition->renderPixelSize(), i % 2 == 0 ? c.upright.transposed() : c.upright);
    }
    // From 0 two right turns reach pi, a half turn, so the render size is upright again.
    tool->rotateRightItem->trigger();
    tool->rotateRightItem->trigger();
    EXPECT_EQ(tool->filter->radian(), kPi);
    EXPECT_EQ(player->videoComposition()->renderPixelSize(), c.upright);
    EXPECT_EQ(player->playerItem, item) << "no new player item for any change";
    tool->cancelItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }));
  }
}

TEST_F(RotateTool, MirrorsShowInThePreviewAtOnce) {
  auto *tool = open<VideoEditorRotateViewController>(copyOfMovie("paused", recipe(90)));
  PDVideoPlayer *player = tool->videoPlayer;
  player->pause();
  // The mark starts in the top-left corner of the paused picture.
  ASSERT_TRUE(waitUntil([&] { return movies::markCorner(player->player->currentPicture()) == movies::Corner::TopLeft; }));
  tool->flipHorizontal();
  // The horizontal mirror moves it to the top right, and the vertical one then to the bottom
  // right.
  EXPECT_TRUE(waitUntil([&] { return movies::markCorner(player->player->currentPicture()) == movies::Corner::TopRight; }));
  tool->flipVertical();
  EXPECT_TRUE(waitUntil([&] { return movies::markCorner(player->player->currentPicture()) == movies::Corner::BottomRight; }));
}

TEST_F(RotateTool, ATurnOrMirrorFollowedAtOnceByAPauseShowsTheChangedPicture) {
  // The change restarts playback and the user pauses at once, before the next frame is due: the
  // paused picture is the one Done exports, so it must show the change.
  struct Case {
    const char *name;
    // A member pointer, so turn and mirror share one loop.
    void (VideoEditorRotateViewController::*change)();
    movies::Corner mark;
    bool turned;
  };
  const Case cases[] = {{"turn right", &VideoEditorRotateViewController::rotateRight, movies::Corner::TopRight, true},
                        {"mirror", &VideoEditorRotateViewController::flipHorizontal, movies::Corner::TopRight, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *tool = open<VideoEditorRotateViewController>(copyOfMovie(c.name, recipe(90)));
    PDVideoPlayer *player = tool->videoPlayer;
    (tool->*c.change)();
    // Tapping the player right after the change pauses it before the next frame would have been
    // shown.
    player->tap(nullptr);
    ASSERT_FALSE(playing(tool));
    const auto changed = [&] {
      const QImage &picture = player->player->currentPicture();
      // A right turn moves the top-left mark to the top right and makes the picture taller than
      // wide; the mirror moves it there too without turning.
      return !picture.isNull() && (picture.width() < picture.height()) == c.turned && movies::markCorner(picture) == c.mark;
    };
    EXPECT_TRUE(waitUntil(changed, 5000)) << "the paused picture stays the one before the change";
    tool->cancelItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }));
  }
}

TEST_F(RotateTool, AChangeAfterTheEndPlaysAgainFromTheStart) {
  auto *tool = open<VideoEditorRotateViewController>(copyOfMovie("short", recipe(15)));
  PDVideoPlayer *player = tool->videoPlayer;
  // The 15-frame movie is left to play to its end first.
  ASSERT_TRUE(waitUntil([&] { return player->isPlayFinished; }, 30000));
  ASSERT_FALSE(playing(tool));
  tool->flipHorizontalItem->trigger();
  EXPECT_TRUE(playing(tool));
  // A current time under 0.3 seconds shows that playback restarted near the start.
  EXPECT_LT(player->player->currentTime(), 0.3);
}

TEST_F(RotateTool, DoneExportsTheMovieTurnedAndMirroredAsPreviewed) {
  auto *tool = open<VideoEditorRotateViewController>(copyOfMovie("done", recipe(20)));
  tool->rotateLeftItem->trigger();
  tool->flipVerticalItem->trigger();
  ASSERT_NO_FATAL_FAILURE(doneAndWait(tool));
  // Turned left, the 160 by 96 movie exports at 96 by 160.
  EXPECT_EQ(resultSize(), QSize(96, 160));
  // Mirrored top to bottom the mark is bottom-left; turned left it ends bottom-right.
  EXPECT_EQ(movies::markCorner(firstFrame()), movies::Corner::BottomRight);
}

}  // namespace
