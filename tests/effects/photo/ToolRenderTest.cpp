// Done of the photo tools renders on a worker while the window keeps painting: what the user can
// and cannot do meanwhile, and what reaches the presenter.

#include "PhotoTestSupport.h"

#include "effects/ParvolensFilter.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/ToolRender.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"
#include "platform/image/VariableBlur.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Slider.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

using testing_support::waitUntil;

namespace {

// Keeps the render worker busy until released, so that a test acts while Done's work waits.
class WorkerHold {
 public:
  WorkerHold() {
    tool_render::queue().async([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return released_; });
    });
  }
  ~WorkerHold() {
    release();
    tool_render::waitUntilIdle();
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
};

bool busyPointerShown() {
  const QCursor *cursor = QApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

platform::ui::BarButton *barButton(platform::ui::ViewController *screen, const QString &title) {
  for (platform::ui::BarButton *button : screen->navigationController()->navigationBar()->buttons())
    if (button->item() && button->item()->title() == title) return button;
  return nullptr;
}

// Both tools behind one face: how to make one with a change worth rendering, and its Done.
struct Tool {
  const char *name;
  std::function<CommonViewController *(const platform::Image &)> make;
  std::function<bool(CommonViewController *)> isRendering;
  std::function<platform::Image(CommonViewController *)> renderFullSize;
};

std::vector<Tool> tools() {
  return {
      {"miniature",
       [](const platform::Image &photo) {
         auto *tool = new PhotoParvolensViewController(photo);
         tool->filter.setBlurRadius(14.0f);
         return tool;
       },
       [](CommonViewController *t) { return static_cast<PhotoParvolensViewController *>(t)->isRendering(); },
       [](CommonViewController *t) { return static_cast<PhotoParvolensViewController *>(t)->renderFullSize(); }},
      {"colour look",
       [](const platform::Image &photo) {
         auto *tool = new PhotoFilterViewController(photo);
         tool->filter.setCurrentFilterIndex(9);
         tool->filter.setIntensity(0.7f);
         return tool;
       },
       [](CommonViewController *t) { return static_cast<PhotoFilterViewController *>(t)->isRendering(); },
       [](CommonViewController *t) { return static_cast<PhotoFilterViewController *>(t)->renderFullSize(); }},
  };
}

class ToolRenderTest : public ::testing::Test {
 protected:
  void open(const Tool &kind) {
    results.clear();
    tool = kind.make(photo);
    tool->onComplete = [this](const platform::Image &image) { results.push_back(image); };
    screens.presentInNavigation(tool);
  }
  void TearDown() override { tool_render::waitUntilIdle(); }

  photo_test::ScreenHost screens;
  platform::Image photo = photo_test::makePhoto(1200, 900);
  QPointer<CommonViewController> tool;
  std::vector<platform::Image> results;
};

// Done, then Cancel or Esc before the render has come back: the tool goes, nothing is handed
// over, and the pointer and the input come back.
TEST_F(ToolRenderTest, CancelOrEscWhileDoneRendersHandsBackNothing) {
  for (const Tool &kind : tools()) {
    for (const bool esc : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (esc ? ", Esc" : ", Cancel"));
      open(kind);
      {
        WorkerHold hold;
        QTest::keyClick(tool->view(), Qt::Key_Return);
        ASSERT_TRUE(kind.isRendering(tool));
        EXPECT_TRUE(busyPointerShown());
        if (esc) {
          QTest::keyClick(tool->view(), Qt::Key_Escape);
        } else {
          // The tool's bar stays live while everything else waits.
          photo_test::click(barButton(tool, platform::localizedString("Cancel")));
        }
        ASSERT_TRUE(waitUntil([&] { return !tool || !kind.isRendering(tool); }));
      }
      ASSERT_TRUE(screens.waitForDismissal());
      tool_render::waitUntilIdle();
      platform::dispatch::drainMainQueue(100);
      EXPECT_TRUE(results.empty()) << "the result of a dismissed tool is dropped";
      EXPECT_FALSE(busyPointerShown());
    }
  }
}

// While Done renders, a second Done and other input are ignored; exactly one result comes, the
// same pixels as a render on the spot.
TEST_F(ToolRenderTest, ASecondDoneIsIgnoredAndTheResultEqualsARenderOnTheSpot) {
  for (const Tool &kind : tools()) {
    SCOPED_TRACE(kind.name);
    open(kind);
    const platform::Image expected = kind.renderFullSize(tool);
    {
      WorkerHold hold;
      photo_test::click(barButton(tool, platform::localizedString("Done")));
      ASSERT_TRUE(kind.isRendering(tool));
      QTest::keyClick(tool->view(), Qt::Key_Return);
      photo_test::click(barButton(tool, platform::localizedString("Done")));
    }
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    ASSERT_TRUE(screens.waitForDismissal());
    tool_render::waitUntilIdle();
    platform::dispatch::drainMainQueue(100);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(photo_test::differingShare(results.front().uprightPixels(), expected.uprightPixels(), 0), 0.0);
    EXPECT_GT(photo_test::differingShare(results.front().uprightPixels(), photo.uprightPixels()), 0.1);
    EXPECT_FALSE(busyPointerShown());
  }
}

// Opening the miniature tool prepares the full-size render's memory on the worker, so that the
// first Done meets no fresh memory; a tool closed before that work starts leaves it undone.
TEST_F(ToolRenderTest, OpeningTheMiniaturePreparesTheRendersMemoryUnlessClosedFirst) {
  const int w = 2400, h = 1800;
  photo = photo_test::makePhoto(w, h);
  // The render's largest buffers: its 8-bit result and, where the blur makes its levels in full
  // on this many threads, the first of them (the opaque photo at half size in floats). The
  // previews are far smaller.
  const std::vector<std::size_t> levels = platform::maskedVariableBlurBufferBytes(
      w, h, ParvolensFilter::blurSigma(ParvolensParameters{}, QSizeF(w, h)));
  const std::size_t renders = std::size_t(w) * h * 4 + (levels.empty() ? 0 : levels.front());
  tool_render::waitUntilIdle();
  platform::floatImagePoolTrim();
  open(tools().front());
  tool_render::waitUntilIdle();
  EXPECT_GE(platform::floatImagePoolIdleBytes(), renders);
  static_cast<PhotoParvolensViewController *>(tool.data())->cancel();
  ASSERT_TRUE(screens.waitForDismissal());
  photo_test::runDeferredDeletes();

  platform::floatImagePoolTrim();
  {
    WorkerHold hold;
    open(tools().front());
    static_cast<PhotoParvolensViewController *>(tool.data())->cancel();
    ASSERT_TRUE(screens.waitForDismissal());
    photo_test::runDeferredDeletes();
    ASSERT_TRUE(tool.isNull());
  }
  EXPECT_LT(platform::floatImagePoolIdleBytes(), renders);
}

// A render that fails once the tool has gone (memory taken by something else in between, seen
// as a null result or as an allocation that throws) tells the user over the screen below and
// hands back nothing.
TEST_F(ToolRenderTest, ARenderThatFailsAfterTheToolLeftShowsTheAlertOverThePresenter) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "null result");
    results.clear();
    tool = new CommonViewController;
    tool->onComplete = [this](const platform::Image &image) { results.push_back(image); };
    screens.presentInNavigation(tool);
    bool failedCalled = false;
    tool_render::Job job;
    job.reserve = [] { return true; };
    job.render = [throws]() -> platform::Image {
      if (throws) throw std::bad_alloc();
      return {};
    };
    auto render = tool_render::DoneRender::start(tool, std::move(job), [&] { failedCalled = true; });
    ASSERT_TRUE(waitUntil([&] { return !render->isActive(); }));
    EXPECT_TRUE(render->isLeaving());
    platform::ui::AlertController *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      alert = qobject_cast<platform::ui::AlertController *>(screens.rootScreen()->presentedViewController());
      return alert != nullptr;
    }));
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(failedCalled) << "the tool had already gone";
    EXPECT_FALSE(busyPointerShown());
    alert->choose(0);
    ASSERT_TRUE(screens.waitForDismissal());
  }
}

// Memory that runs out while the render's memory is put in place, also by an allocation that
// throws, keeps the tool open with "Oops!" over it and hands back nothing.
TEST_F(ToolRenderTest, AReservationThatThrowsKeepsTheToolWithTheAlert) {
  tool = new CommonViewController;
  tool->onComplete = [this](const platform::Image &image) { results.push_back(image); };
  screens.presentInNavigation(tool);
  bool failedCalled = false, rendered = false;
  tool_render::Job job;
  job.reserve = []() -> bool { throw std::bad_alloc(); };
  job.render = [&rendered] {
    rendered = true;
    return platform::Image();
  };
  auto render = tool_render::DoneRender::start(tool, std::move(job), [&] { failedCalled = true; });
  ASSERT_TRUE(waitUntil([&] { return !render->isActive(); }));
  EXPECT_TRUE(failedCalled);
  EXPECT_FALSE(render->isLeaving());
  ASSERT_TRUE(waitUntil([&] { return tool && tool->navigationController()->presentedViewController() != nullptr; }));
  auto *alert = qobject_cast<platform::ui::AlertController *>(tool->navigationController()->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  tool_render::waitUntilIdle();
  EXPECT_FALSE(rendered);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(busyPointerShown());
  EXPECT_EQ(screens.rootScreen()->presentedViewController(), tool->navigationController()) << "the tool stays";
}

// A slider held down when Done starts rendering ends its touch then, as a release far away would:
// the release is taken while the render runs, and the pointer moving meanwhile changes nothing.
// Once a render that failed has left the tool open, the slider is not stuck in its touch.
TEST_F(ToolRenderTest, ASliderHeldThroughDoneEndsItsTouchWhenTheRenderStarts) {
  tool = new CommonViewController;
  screens.presentInNavigation(tool);
  auto *slider = new platform::ui::Slider(tool->view());
  slider->setGeometry(40, 200, 200, 34);
  slider->setValue(0.5f);
  slider->show();
  QSignalSpy downs(slider, &platform::ui::Slider::touchDown), insides(slider, &platform::ui::Slider::touchUpInside),
      outsides(slider, &platform::ui::Slider::touchUpOutside);
  QWidget *window = tool->view()->window();
  const QPoint press = slider->mapTo(window, slider->thumbCenter().toPoint());
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, press);
  QTest::mouseMove(window->windowHandle(), press + QPoint(20, 0));
  ASSERT_TRUE(slider->isTracking());
  const float held = slider->value();
  std::shared_ptr<tool_render::DoneRender> render;
  {
    WorkerHold hold;
    tool_render::Job job;
    job.reserve = [] { return false; };
    render = tool_render::DoneRender::start(tool, std::move(job), [] {});
    EXPECT_FALSE(slider->isTracking());
    EXPECT_EQ(outsides.count(), 1);
    QTest::mouseMove(window->windowHandle(), press + QPoint(60, 0));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, press + QPoint(60, 0));
  }
  ASSERT_TRUE(waitUntil([&] { return !render->isActive(); }));
  EXPECT_FALSE(slider->isTracking());
  EXPECT_EQ(slider->value(), held);
  EXPECT_EQ(downs.count(), 1);
  EXPECT_EQ(insides.count(), 0);
  EXPECT_EQ(outsides.count(), 1);
}

}  // namespace
