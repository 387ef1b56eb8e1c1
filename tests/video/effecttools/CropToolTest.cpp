#include "EffectToolTestSupport.h"

#include "video/VideoCropControl.h"
#include "video/VideoEditorCropViewController.h"

#include "platform/ui/Geometry.h"
#include "platform/ui/SegmentedControl.h"

using namespace effect_tool_test;

namespace {

class CropTool : public EffectToolTest {};

TEST_F(CropTool, TheOverlayLiesOverTheUncroppedPictureAndTheRatiosReshapeIt) {
  auto *tool = open<VideoEditorCropViewController>(copyOfMovie("overlay", recipe(60)));
  EXPECT_FALSE(tool->videoPlayer->videoComposition()) << "the preview is not cropped";
  ASSERT_TRUE(tool->cropControl && tool->segControl);
  const QRectF picture = tool->videoPlayer->videoRect();
  EXPECT_EQ(tool->cropControl->geometry(), platform::ui::pixelRect(picture));
  EXPECT_NEAR(picture.width() / picture.height(), 160.0 / 96.0, 0.02);
  EXPECT_EQ(tool->filter.cropRect, QRectF(0.2, 0.2, 0.6, 0.6));
  QStringList titles;
  for (int i = 0; i < tool->segControl->numberOfSegments(); ++i) titles << tool->segControl->titleForSegment(i);
  EXPECT_EQ(titles, QStringList({"Free", "1:1", "2:3", "3:2", "3:4", "4:3"}));
  EXPECT_EQ(tool->segControl->selectedSegmentIndex(), 0);
  // On screen the movie shows through the rectangle, and dimmed around it.
  const QImage shot = host->grab().toImage();
  // (Grey parts of the test picture: above the row of frame-number cells.)
  const QPoint inside = tool->cropControl->geometry().center() - QPoint(0, tool->cropControl->height() / 6);
  const QPoint outside = tool->cropControl->geometry().topLeft() + QPoint(6, tool->cropControl->height() / 3);
  const auto brightness = [&](QPoint p) { return qGray(shot.pixel(tool->view()->mapTo(host.get(), p))); };
  EXPECT_GT(brightness(inside), 60);
  EXPECT_LT(brightness(outside), brightness(inside) / 2);
  EXPECT_GT(brightness(outside), 5);

  // A click on "1:1" makes the rectangle square on the picture, and the builder follows.
  QTest::mouseClick(tool->segControl, Qt::LeftButton, {}, tool->segControl->segmentRect(1).center().toPoint());
  EXPECT_EQ(tool->cropControl->selectedRatioIndex, 1);
  EXPECT_EQ(tool->filter.cropRect, tool->cropControl->cropRect);
  const QRect pixels = VideoCrop::pixelRect(tool->filter.cropRect, QSize(160, 96));
  EXPECT_NEAR(double(pixels.width()) / pixels.height(), 1.0, 0.05);
  // "Free" afterwards leaves it as it is.
  const QRectF square = tool->filter.cropRect;
  QTest::mouseClick(tool->segControl, Qt::LeftButton, {}, tool->segControl->segmentRect(0).center().toPoint());
  EXPECT_EQ(tool->filter.cropRect, square);
  // The overlay follows the picture while the window changes size in many small steps, and the
  // rectangle stays the same part of the picture.
  for (int step = 0; step < 24; ++step) {
    host->resize(host->width() + (step < 12 ? -9 : 7), host->height() + (step % 2 ? -5 : 4));
    ASSERT_TRUE(waitUntil(
        [&] { return tool->cropControl->geometry() == platform::ui::pixelRect(tool->videoPlayer->videoRect()); }))
        << "step " << step;
  }
  EXPECT_EQ(tool->filter.cropRect, square);
  EXPECT_EQ(tool->cropControl->cropRect, square);
}

TEST_F(CropTool, AClickInsideTheRectanglePausesAndPlaysAndOutsideTheClickReachesThePlayer) {
  auto *tool = open<VideoEditorCropViewController>(copyOfMovie("taps", recipe(300)));
  VideoCropControl *control = tool->cropControl;
  const QPoint inside = control->pointRect().center().toPoint() + QPoint(0, 20);
  QTest::mouseClick(control, Qt::LeftButton, {}, inside);
  EXPECT_TRUE(waitUntil([&] { return !playing(tool); }));
  QTest::mouseClick(control, Qt::LeftButton, {}, inside);
  EXPECT_TRUE(waitUntil([&] { return playing(tool); }));
  // Outside the rectangle and its corners the window hands the pointer to the player.
  const QPoint outside = control->geometry().topLeft() + QPoint(4, control->height() / 2);
  EXPECT_EQ(tool->view()->childAt(outside), tool->videoPlayer.data());
  EXPECT_TRUE(tool->videoPlayer->pan->isEnabled()) << "dragging outside seeks";
}

TEST_F(CropTool, DoneWithoutTouchingAnythingCropsToTheMiddleRectangle) {
  for (const MovieShape &c : kShapes) {
    SCOPED_TRACE(c.name);
    result = {};
    auto *tool = open<VideoEditorCropViewController>(copyOfMovie(QString("done-") + c.name, recipe(20, c.upright, c.layout)));
    ASSERT_NO_FATAL_FAILURE(doneAndWait(tool));
    const QRect expected = VideoCrop::pixelRect(QRectF(0.2, 0.2, 0.6, 0.6), c.upright);
    EXPECT_EQ(resultSize(), expected.size());
    EXPECT_EQ(expected.width() % 2 + expected.height() % 2, 0);
    // The picture's top-left corner lies inside the red mark.
    const QColor corner = firstFrame().pixelColor(1, 1);
    EXPECT_GT(corner.red(), 150);
    EXPECT_LT(corner.green(), 100);
  }
}

TEST_F(CropTool, ACropOfLessThanTwoPixelsIsRefusedWithoutAFile) {
  auto *tool = open<VideoEditorCropViewController>(copyOfMovie("tiny", recipe(30, QSize(16, 12))));
  tool->cropControl->cropRect = QRectF(0.45, 0.45, 0.1, 0.1);
  tool->cropControl->onChange();
  const QStringList before = temporaryMovies();
  tool->doneItem->trigger();
  ASSERT_TRUE(hudGone());
  ASSERT_TRUE(waitUntil([&] { return !tool->isExporting(); }));
  waitUntil([] { return false; }, 200);
  EXPECT_EQ(result.calls, 0);
  EXPECT_EQ(temporaryMovies(), before);
  EXPECT_EQ(root->presentedViewController() != nullptr, true) << "the tool stays open";
  // A rectangle that gives a picture works afterwards.
  tool->cropControl->cropRect = QRectF(0, 0, 0.5, 0.5);
  tool->cropControl->onChange();
  ASSERT_NO_FATAL_FAILURE(doneAndWait(tool));
  EXPECT_EQ(resultSize(), QSize(8, 6));
}

}  // namespace
