/*
 * Tests the tool whose toolbar sliders, gesture control and masking view all edit one filter over
 * a playing preview. The fixture's openTool opens a movie, keeps the toolbar and the player item
 * and composition present at opening, and expectSameItemAndComposition later confirms that edits
 * reused both instead of rebuilding the player. The tests check that slider and gesture values are
 * written into each other with their scale and sign conversions, that the mask shows and the sound
 * is off while a control is held, that mask and gesture area track the picture on resize, that the
 * hint appears once, and that Done exports a frame blurred outside a sharp band.
 */
#include "EffectToolTestSupport.h"

#include "effects/ParvolensFilterToolbar.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "video/VideoEditorParvolensViewController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

using namespace effect_tool_test;

namespace {

class ParvolensTool : public EffectToolTest {
 protected:
  // The item and composition are read right after opening, before any edit, so later comparisons
  // show whether an edit replaced them.
  VideoEditorParvolensViewController *openTool(int frames = 300) {
    tool = open<VideoEditorParvolensViewController>(copyOfMovie("miniature", recipe(frames)));
    bar = tool->toolbarControl();
    EXPECT_TRUE(bar && tool->gestureControl && tool->maskingView);
    item = tool->videoPlayer->playerItem;
    composition = tool->videoPlayer->videoComposition();
    return tool;
  }
  void expectSameItemAndComposition() {
    EXPECT_EQ(tool->videoPlayer->playerItem, item) << "no new player item";
    EXPECT_EQ(tool->videoPlayer->videoComposition(), composition) << "no new composition";
  }
  bool muted() const { return tool->videoPlayer->player->isMuted(); }

  VideoEditorParvolensViewController *tool = nullptr;
  ParvolensFilterToolbar *bar = nullptr;
  // Kept by identity only: expectSameItemAndComposition compares these pointers, not the contents.
  std::shared_ptr<platform::media::PlayerItem> item;
  platform::media::VideoCompositionPtr composition;
};

TEST_F(ParvolensTool, SlidersAndGesturesWriteIntoEachOther) {
  openTool();
  ASSERT_TRUE(composition);
  // Dragging on the picture belongs to the gesture control, so the player's seeking pan is off in
  // this tool.
  EXPECT_FALSE(tool->videoPlayer->pan->isEnabled()) << "a drag on the picture never seeks";

  // The size slider: the gesture's scale is twice the width.
  bar->onWidthChange(0.3f);
  EXPECT_FLOAT_EQ(tool->filter->width(), 0.3f);
  EXPECT_NEAR(tool->gestureControl->currentScale, 0.6, 1e-6);
  // The angle slider shows the negative of the filter's angle.
  bar->onAngleChange(0.5f);
  // The slider value 0.5 is stored negated as the filter angle, and the gesture's angle matches
  // the filter.
  EXPECT_FLOAT_EQ(tool->filter->angle(), -0.5f);
  EXPECT_NEAR(tool->gestureControl->currentAngle, -0.5, 1e-6);
  bar->onBlurChange(9.0f);
  EXPECT_FLOAT_EQ(tool->filter->blurRadius(), 9.0f);

  // A pinch to 1.6 and a turn to 0.25: width 0.8, the sliders follow.
  tool->videoPlayer->pause();
  // Paused first, so the check after the intermediate update can tell whether that update
  // restarted playback.
  ASSERT_FALSE(playing(tool));
  // Scale 1.6 halves to width 0.8, angle 0.25 is stored as is, and the sliders show 0.8 and the
  // negated -0.25; false marks an intermediate update.
  tool->gestureControl->onChange(QPointF(0.3, 0.7), 1.6, 0.25, false);
  EXPECT_FLOAT_EQ(tool->filter->width(), 0.8f);
  EXPECT_FLOAT_EQ(tool->filter->angle(), 0.25f);
  EXPECT_EQ(tool->filter->center(), QPointF(0.3, 0.7));
  EXPECT_FLOAT_EQ(bar->widthSlider->value(), 0.8f);
  EXPECT_FLOAT_EQ(bar->angleSlider->value(), -0.25f);
  EXPECT_FALSE(playing(tool)) << "an intermediate update leaves playback alone";
  // The same values sent again as the final update.
  tool->gestureControl->onChange(QPointF(0.3, 0.7), 1.6, 0.25, true);
  EXPECT_TRUE(playing(tool)) << "the final update restarts playback";
  expectSameItemAndComposition();
}

TEST_F(ParvolensTool, TheMaskShowsForSizeAngleAndGesturesAndTheSoundIsOffWhileHeld) {
  openTool();
  QWidget *mask = tool->maskingView;
  EXPECT_EQ(platform::ui::alpha(mask), 0);
  ASSERT_TRUE(waitUntil([&] { return !tool->maskingView->image().isNull(); })) << "the mask is drawn after loading";
  // The mask is placed exactly over the picture's rectangle in the view.
  EXPECT_EQ(platform::ui::frame(mask), tool->videoPlayer->videoRect());

  struct Case {
    const char *name;
    std::function<void()> start, end;
    bool showsMask;
  };
  // The blur slider passes true to its start and end and mutes without showing the mask; the size
  // and angle sliders pass false and do show it, as does a gesture.
  const Case cases[] = {
      {"blur slider", [&] { bar->onValueChangeStart(true); }, [&] { bar->onValueChangeEnd(true); }, false},
      {"size or angle slider", [&] { bar->onValueChangeStart(false); }, [&] { bar->onValueChangeEnd(false); }, true},
      {"gesture", [&] { tool->gestureControl->onStartChange(); }, [&] { tool->gestureControl->onEndChange(); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    EXPECT_TRUE(muted());
    EXPECT_EQ(tool->isMaskShown(), c.showsMask);
    if (c.showsMask) {
      // The mask fades, so its alpha is awaited rather than read at once.
      EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(mask) == 1.0; }));
    }
    c.end();
    EXPECT_FALSE(muted());
    EXPECT_FALSE(tool->isMaskShown());
    // Each case ends with the mask fully hidden, so the next case's alpha check cannot be met by
    // the one before.
    EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(mask) == 0; }));
  }
  // A new shape flashes: fully shown at once, then fading out.
  RealAnimations animations;
  // With animations running for real, the flash can be seen at once above 0.9 and then seen
  // falling to 0; the band's pixels are kept to prove the new shape was drawn.
  const QImage band = tool->maskingView->image().pixels();
  bar->onTypeChange(ParvolensType::angular);
  EXPECT_EQ(tool->filter->type(), ParvolensType::angular);
  EXPECT_GT(platform::ui::alpha(mask), 0.9);
  EXPECT_NE(tool->maskingView->image().pixels(), band) << "the mask shows the new shape";
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(mask) == 0; }));
  expectSameItemAndComposition();
}

TEST_F(ParvolensTool, TheMaskAndTheGesturesFollowThePictureWhileTheWindowChangesSize) {
  openTool();
  for (int step = 0; step < 20; ++step) {
    host->resize(host->width() + (step < 10 ? -11 : 9), host->height() + (step % 2 ? -6 : 5));
    // Both the mask and the gesture area must match the picture rounded to whole pixels at every
    // step, not only once the resizing stops.
    ASSERT_TRUE(waitUntil([&] {
      const QRectF picture = tool->videoPlayer->videoRect();
      return platform::ui::pixelRect(platform::ui::frame(tool->maskingView)) == platform::ui::pixelRect(picture) &&
             tool->gestureControl->geometry().size() == platform::ui::pixelRect(picture).size();
    })) << "step " << step;
  }
  // The mask drawn for the last size covers the picture at the screen's pixels.
  tool->updateMaskingImage();
  // The mask image has one pixel per screen pixel of the area it covers.
  EXPECT_EQ(tool->maskingView->image().size().toSize(), platform::ui::frame(tool->maskingView).size().toSize());
}

TEST_F(ParvolensTool, AClickOnThePicturePausesAndPlays) {
  openTool();
  const QPoint middle = tool->gestureControl->rect().center() + QPoint(0, tool->gestureControl->height() / 4);
  QTest::mouseClick(tool->gestureControl, Qt::LeftButton, {}, middle);
  EXPECT_TRUE(waitUntil([&] { return !playing(tool); }));
  QTest::mouseClick(tool->gestureControl, Qt::LeftButton, {}, middle);
  EXPECT_TRUE(waitUntil([&] { return playing(tool); }));
}

TEST_F(ParvolensTool, TheHintIsShownOnceWhenTheScreenOpens) {
  RealAnimations animations;
  openTool();
  ASSERT_TRUE(tool->guideLabel);
  EXPECT_EQ(tool->guideLabel->text(), "Click and move pointer to change the focus position");
  // The hint spans the full width at the top of the view, 88 points high.
  EXPECT_EQ(platform::ui::frame(tool->guideLabel), QRectF(0, 0, tool->view()->width(), 88));
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(tool->guideLabel) == 1.0; }));
  // The long timeout leaves room for the hint's time on screen before it fades out.
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(tool->guideLabel) == 0; }, 30000));
}

TEST_F(ParvolensTool, DoneExportsTheMovieWithTheEffect) {
  openTool(20);
  // A blur radius of 30 makes the change outside the band easy to count.
  bar->onBlurChange(30.0f);
  ASSERT_NO_FATAL_FAILURE(doneAndWait(tool));
  EXPECT_EQ(resultSize(), QSize(160, 96));
  const QImage frame = firstFrame();
  ASSERT_FALSE(frame.isNull());
  // The band in the middle stays sharp (the frame number reads); above it, the picture is
  // blurred: the edges of the red mark spread.
  EXPECT_EQ(movies::readFrameNumber(frame), 0);
  // The unfiltered frame 0, drawn afresh, is the reference for counting changes.
  const QImage source = movies::drawFrame(QSize(160, 96), 0);
  const auto changedPixels = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 160; ++x) {
        const QColor a = frame.pixelColor(x, y), b = source.pixelColor(x, y);
        // A pixel counts as changed when its channel differences sum above 60; for example 30, 20
        // and 15 give 65 and count.
        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60) ++n;
      }
    return n;
  };
  // (The encoder's own small errors change a few pixels everywhere: 10 or so in these rows.)
  EXPECT_GT(changedPixels(0, 24), 100) << "blurred above the band";
}

}  // namespace
