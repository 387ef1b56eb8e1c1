#include "EffectToolTestSupport.h"

#include "effects/ColorLookupFilterToolbar.h"
#include "video/VideoEditorFilterViewController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QTemporaryDir>

using namespace effect_tool_test;

namespace {

// Look 1 is a table that inverts colours, so that its effect on a frame is known.
class FilterTool : public EffectToolTest {
 protected:
  void SetUp() override {
    EffectToolTest::SetUp();
    previousFolder_ = ColorLookupFilter::tableFolder();
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r) text += QByteArray::number(1 - r) + " " + QByteArray::number(1 - g) + " " +
                                          QByteArray::number(1 - b) + "\n";
    testing_support::writeFile(tables_.filePath(ColorLookupFilter::cubeNames().at(1) + ".cube"), text);
    ColorLookupFilter::setTableFolder(tables_.path());
    // The cache is process-wide: look 1 read earlier from the real folder (by a tool another
    // test opened) would hide this table.
    ColorLookupFilter::clearCacheForTesting();
  }
  void TearDown() override {
    EffectToolTest::TearDown();
    ColorLookupFilter::setTableFolder(previousFolder_);
    ColorLookupFilter::clearCacheForTesting();
  }
  QTemporaryDir tables_;
  QString previousFolder_;
};

TEST_F(FilterTool, TheLookNameFlashesAboveTheBar) {
  auto *tool = new VideoEditorFilterViewController(copyOfMovie("names", recipe(60)));
  tool->loadViewIfNeeded();
  ASSERT_TRUE(tool->filterLabel);
  QWidget *host = tool->filterLabel->parentWidget();
  AlphaRecorder flash(host);
  open(tool);
  EXPECT_EQ(tool->filterLabel->text(), "Original");
  EXPECT_TRUE(waitUntil([&] { return flash.highest == 1.0; })) << "\"Original\" flashes on opening";
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(host) == 0; })) << "and fades out";

  const auto item = tool->videoPlayer->playerItem;
  const auto composition = tool->videoPlayer->videoComposition();
  const int crossProcess = int(ColorLookupFilter::cubeNames().indexOf("cross_process"));
  ASSERT_GT(crossProcess, 0);
  struct Case {
    int index;
    const char *text;
  };
  for (const Case &c : {Case{crossProcess, "Cross Process"}, Case{0, "Original"}, Case{1, nullptr}}) {
    flash.reset();
    tool->filterDidChange(c.index);
    EXPECT_EQ(flash.highest, 1.0);
    EXPECT_EQ(tool->filter->currentFilterIndex(), c.index);
    const QString expected = c.text ? QString(c.text) : ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().at(1));
    EXPECT_EQ(tool->filterLabel->text(), expected);
    EXPECT_EQ(tool->videoPlayer->videoComposition(), composition) << "a look makes no new composition";
  }
  EXPECT_EQ(tool->videoPlayer->playerItem, item) << "nor a new player item";
  // The label sits 16 points above the 150-point bar, across the whole width.
  const QRectF bar = platform::ui::frame(tool->toolbarControl());
  EXPECT_EQ(bar.height(), 150);
  const QRect label = tool->filterLabel->geometry().translated(host->pos());
  EXPECT_EQ(label.width(), tool->view()->width());
  EXPECT_NEAR(label.bottom() + 1, bar.top() - 16, 1);
  // The new look shows in the preview: the red mark comes out inverted.
  EXPECT_TRUE(waitUntil([&] {
    const QImage picture = tool->videoPlayer->player->currentPicture();
    return !picture.isNull() && picture.pixelColor(4, 4).green() > 150 && picture.pixelColor(4, 4).red() < 100;
  }));
}

// The look bar is taller than the room the base screen keeps below the player; the whole picture
// still shows above it, in wide and tall windows and while the window changes size in small steps.
TEST_F(FilterTool, TheBarHidesNoPartOfThePicture) {
  auto *tool = open<VideoEditorFilterViewController>(copyOfMovie("room", recipe(120)));
  const auto pictureClearOfBar = [&] {
    const QRectF picture = tool->videoPlayer->videoRect();
    const QRectF bar = platform::ui::frame(tool->toolbarControl());
    return !picture.isEmpty() && picture.bottom() <= bar.top() + 0.5 && picture.top() >= 0;
  };
  for (const QSize size : {QSize(800, 600), QSize(1200, 520), QSize(600, 340), QSize(420, 700)}) {
    host->resize(size);
    EXPECT_TRUE(waitUntil(pictureClearOfBar)) << size.width() << "x" << size.height();
  }
  for (int step = 0; step < 20; ++step) {
    host->resize(host->width() + (step < 10 ? 13 : -7), host->height() + (step % 2 ? -9 : 4));
    ASSERT_TRUE(waitUntil(pictureClearOfBar)) << "step " << step;
  }
}

TEST_F(FilterTool, TheSoundIsOffWhileTheIntensitySliderIsHeld) {
  auto *tool = open<VideoEditorFilterViewController>(copyOfMovie("mute", recipe(90)));
  ColorLookupFilterToolbar *bar = tool->toolbarControl();
  ASSERT_TRUE(bar);
  // The slider works once a look is chosen.
  bar->collectionView->selectItem(1);
  platform::ui::Slider *slider = bar->intensitySlider();
  ASSERT_TRUE(slider->isEnabled());
  const auto &player = tool->videoPlayer->player;
  EXPECT_FALSE(player->isMuted());
  const QPoint middle = slider->rect().center();
  QTest::mousePress(slider, Qt::LeftButton, {}, middle);
  EXPECT_TRUE(player->isMuted());
  QTest::mouseMove(slider, middle - QPoint(slider->width() / 4, 0));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, middle - QPoint(slider->width() / 4, 0));
  EXPECT_FALSE(player->isMuted());
  EXPECT_TRUE(waitUntil([&] { return tool->filter->intensity() < 0.9; })) << "the intensity reached the filter";
}

TEST_F(FilterTool, DoneRightAfterASliderDragExportsTheLastValueWithThePlayerPaused) {
  auto *tool = open<VideoEditorFilterViewController>(copyOfMovie("late-value", recipe(90)));
  ColorLookupFilterToolbar *bar = tool->toolbarControl();
  bar->collectionView->selectItem(1);
  platform::ui::Slider *slider = bar->intensitySlider();
  // A quick drag: the first value goes through at once, the last is still held back by the
  // throttle when Done is pressed.
  const int y = slider->height() / 2;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, y));
  QTest::mouseMove(slider, QPoint(slider->width() / 2, y));
  QTest::mouseMove(slider, QPoint(slider->width() / 5, y));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 5, y));
  const float shown = slider->value();
  // The tool is gone once its movie is handed on: keep what the checks read.
  const std::shared_ptr<ColorLookupFilter> filter = tool->filter;
  QPointer<PDVideoPlayer> player = tool->videoPlayer;
  tool->doneItem->trigger();
  bool playedDuringExport = false;
  ASSERT_TRUE(waitUntil([&] {
    if (result.calls == 0 && player && player->player && player->player->rate() != 0) playedDuringExport = true;
    return result.calls > 0;
  }, 60000));
  EXPECT_FALSE(playedDuringExport);
  EXPECT_FLOAT_EQ(float(filter->intensity()), shown);
}

TEST_F(FilterTool, DoneExportsTheMovieWithTheLook) {
  auto *tool = open<VideoEditorFilterViewController>(copyOfMovie("done", recipe(20)));
  tool->filterDidChange(1);
  ASSERT_NO_FATAL_FAILURE(doneAndWait(tool));
  EXPECT_EQ(resultSize(), QSize(160, 96));
  const QColor mark = firstFrame().pixelColor(8, 8);  // the red mark, inverted: cyan
  EXPECT_LT(mark.red(), 80);
  EXPECT_GT(mark.green(), 180);
  EXPECT_GT(mark.blue(), 180);
}

}  // namespace
