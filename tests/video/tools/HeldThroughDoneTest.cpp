// A slider or a drag on the picture held down when Done is pressed: the ring that covers the
// export takes the release, so the touch ends when the ring appears. After a cancelled or failed
// export the miniature tool's mask is gone and the sound is back, and the band stays where the
// pointer left it.

#include "VideoToolTestSupport.h"

#include "effects/ParvolensFilterToolbar.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "video/PDVideoExporter.h"
#include "video/VideoEditorParvolensViewController.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/Slider.h"

using namespace video_tool_test;
using testing_support::waitUntil;

namespace {

// The miniature tool with an export that can be made slow (so that the test acts while it runs)
// or made to fail.
class ProbeMiniature : public VideoEditorParvolensViewController {
 public:
  using VideoEditorParvolensViewController::VideoEditorParvolensViewController;
  std::shared_ptr<std::atomic<bool>> slow = std::make_shared<std::atomic<bool>>(true);
  bool unreadableTarget = false;

  platform::media::AssetPtr buildTargetAsset() override {
    if (unreadableTarget) return platform::media::Asset::load(videoURL.toLocalFile() + QStringLiteral(".missing"));
    return VideoEditorParvolensViewController::buildTargetAsset();
  }
  platform::media::VideoCompositionPtr buildVideoComposition() override {
    VideoEditorParvolensViewController::buildVideoComposition();  // takes the slider values held back
    return slowComposition(videoAsset(), slow);
  }
};

class HeldThroughDone : public VideoToolTest {};

TEST_F(HeldThroughDone, TheMaskGoesAndTheSoundComesBackAfterACancelledOrFailedExport) {
  enum class Held { SizeSlider, DragOnThePicture };
  enum class Ends { Cancelled, Failed };
  struct Case {
    const char *name;
    Held held;
    Ends ends;
  };
  const Case cases[] = {
      {"size slider, cancelled", Held::SizeSlider, Ends::Cancelled},
      {"drag on the picture, cancelled", Held::DragOnThePicture, Ends::Cancelled},
      {"size slider, failed", Held::SizeSlider, Ends::Failed},
      {"drag on the picture, failed", Held::DragOnThePicture, Ends::Failed},
  };
  const QUrl source = copyOfMovie("held", recipe(60));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *tool = present(new ProbeMiniature(source));
    tool->unreadableTarget = c.ends == Ends::Failed;
    QWindow *window = host->windowHandle();
    platform::ui::Slider *slider = tool->toolbarControl()->widthSlider;
    QWidget *picture = tool->gestureControl;
    const QPoint press = c.held == Held::SizeSlider ? slider->mapTo(host.get(), slider->thumbCenter().toPoint())
                                                    : picture->mapTo(host.get(), picture->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    QTest::mouseMove(window, press + QPoint(6, 0));
    QTest::mouseMove(window, press + QPoint(20, 0));
    ASSERT_TRUE(tool->isMaskShown());
    ASSERT_TRUE(tool->videoPlayer->player->isMuted());
    const QPointF center = tool->filter->center();
    const float shownWidth = slider->value();

    QTest::keyClick(host.get(), Qt::Key_Return);
    ASSERT_TRUE(tool->isExporting()) << "Return is Done";
    if (c.ends == Ends::Cancelled) {
      ASSERT_TRUE(waitUntil([&] { return tool->exporter && tool->exporter->exportSession; }));
      // Released while the ring is up, away from where it was held; then the export is cancelled.
      QTest::mouseMove(window, press + QPoint(60, -40));
      QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(60, -40));
      QTest::keyClick(host.get(), Qt::Key_Escape);
      ASSERT_TRUE(hudGone());
    } else {
      ASSERT_TRUE(hudGone());
      QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(60, -40));
      ASSERT_TRUE(waitUntil([&] { return qobject_cast<platform::ui::AlertController *>(tool->presentedViewController()); }));
      qobject_cast<platform::ui::AlertController *>(tool->presentedViewController())->choose(0);
      ASSERT_TRUE(waitUntil([&] { return tool->presentedViewController() == nullptr; }));
    }
    ASSERT_TRUE(waitUntil([&] { return !tool->isExporting(); }, 30000));
    EXPECT_FALSE(tool->isMaskShown()) << "the mask is gone";
    EXPECT_FALSE(tool->videoPlayer->player->isMuted()) << "the sound is back";
    EXPECT_FALSE(slider->isTracking());
    EXPECT_EQ(tool->filter->center(), center) << "the band stays where the pointer left it";
    EXPECT_EQ(slider->value(), shownWidth) << "the thumb stays where the pointer left it";
    EXPECT_TRUE(waitUntil([&] { return tool->filter->width() == shownWidth; })) << "the size shown is the size used";
    EXPECT_NE(root->presentedViewController(), nullptr) << "the tool stays open";

    root->dismiss(false);
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }));
  }
}

}  // namespace
