#include "PhotoTestSupport.h"

#include "effects/ParvolensFilterToolbar.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/RotateResizeMoveGestureControl.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include <optional>

using testing_support::waitUntil;

namespace {

class PhotoParvolensTest : public ::testing::Test {
 protected:
  void open(const platform::Image &image = photo_test::makePhoto(1600, 1200)) {
    photo = image;
    screen = new PhotoParvolensViewController(photo);
    screen->onComplete = [this](const platform::Image &image) { result = image; };
    screens.presentInNavigation(screen);
  }
  // Waits for the first render, 0.1 s after the screen loaded.
  void waitForFirstRender() {
    ASSERT_TRUE(waitUntil([&] { return screen->previewRenderCount() > 0; }, 30000));
  }

  photo_test::ScreenHost screens;
  platform::Image photo;
  QPointer<PhotoParvolensViewController> screen;
  std::optional<platform::Image> result;
};

TEST_F(PhotoParvolensTest, RendersAtTheShownSizeAndTheOverlayCoversThePhoto) {
  open();
  waitForFirstRender();
  const QSize preview = screen->previewPixelSize();
  EXPECT_LT(preview.width(), 1600) << "the picture is rendered at display size while adjusting";
  EXPECT_NEAR(double(preview.width()) / preview.height(), 4.0 / 3.0, 0.01);
  EXPECT_EQ(screen->imageView->image().pixelSize(), preview);
  EXPECT_EQ(screen->navigationItem()->title(), "Parvo Lens");
  EXPECT_EQ(screen->toolbarHeight, ParvolensFilterToolbar::kContentHeight);
  // The gesture overlay lies exactly over the photo as shown.
  const QRect overlay = screen->gestureControl->geometry();
  const QRect shown(screen->imageView->mapTo(screen->view(), QPoint(0, 0)), screen->imageView->size());
  EXPECT_LE(std::abs(overlay.left() - shown.left()), 1);
  EXPECT_LE(std::abs(overlay.width() - shown.width()), 1);
  EXPECT_LE(std::abs(overlay.height() - shown.height()), 1);
}

// A window made larger in small steps, as its edge is dragged, shows the photo larger: the
// preview is rendered again at the size now shown instead of the small one staying stretched.
TEST_F(PhotoParvolensTest, AGrownWindowGetsAPreviewOfTheSizeShown) {
  open();
  waitForFirstRender();
  const int before = screen->imageView->image().pixelSize().width();
  photo_test::growInSmallSteps(screens.host());
  const auto shownWidth = [&] { return photo_test::shownPixelWidth(screen->imageView); };
  ASSERT_GT(shownWidth(), before + 100);
  EXPECT_TRUE(waitUntil([&] { return std::abs(screen->imageView->image().pixelSize().width() - shownWidth()) <= 1; },
                        30000))
      << screen->imageView->image().pixelSize().width() << " pixels rendered for " << shownWidth() << " shown";
  EXPECT_EQ(screen->imageView->image().pixelSize(), screen->previewPixelSize());
}

TEST_F(PhotoParvolensTest, AThinPictureStillHasAnOverlayToGrab) {
  for (const QSize size : {QSize(4000, 20), QSize(20, 4000), QSize(4000, 4)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    open(photo_test::makePhoto(size.width(), size.height()));
    waitForFirstRender();
    const QRect overlay = screen->gestureControl->geometry();
    const QRect shown(screen->imageView->mapTo(screen->view(), QPoint(0, 0)), screen->imageView->size());
    EXPECT_GE(overlay.height(), PhotoParvolensViewController::kMinimumGestureSide);
    EXPECT_GE(overlay.width(), PhotoParvolensViewController::kMinimumGestureSide);
    EXPECT_LE((QRectF(overlay).center() - QRectF(shown).center()).manhattanLength(), 2.0) << "centred on the picture";
    // Where the picture is large enough, the overlay still covers exactly it.
    if (size.width() > size.height()) EXPECT_LE(std::abs(overlay.width() - shown.width()), 1);
    else EXPECT_LE(std::abs(overlay.height() - shown.height()), 1);

    const QPointF before = screen->filter.center();
    const QPoint start = screen->gestureControl->rect().center();
    testing_support::drag(screen->gestureControl, start, start + QPoint(overlay.width() / 4, overlay.height() / 4), 4);
    EXPECT_GT(screen->filter.center().x(), before.x() + 0.1);
    EXPECT_LT(screen->filter.center().y(), before.y() - 0.1);
    screen->cancel();
    ASSERT_TRUE(screens.waitForDismissal());
  }
}

TEST_F(PhotoParvolensTest, PinchingToDoubleScaleGivesFullWidthAndMovesTheSizeSlider) {
  open();
  waitForFirstRender();
  photo_test::pinch(screen->gestureControl, 2.0);
  EXPECT_FLOAT_EQ(screen->filter.width(), 1.0f);
  EXPECT_FLOAT_EQ(screen->toolbarControl->widthSlider->value(), 1.0f);
  ASSERT_TRUE(waitUntil([&] { return screen->gestureControl->currentScale == 2.0; }, 30000));
}

TEST_F(PhotoParvolensTest, PinchingDownStopsAtAWidthWhereTheMaskIsDefined) {
  open();
  waitForFirstRender();
  for (int i = 0; i < 6; ++i) photo_test::pinch(screen->gestureControl, 0.2);
  EXPECT_FLOAT_EQ(screen->filter.width(), PhotoParvolensViewController::kMinimumWidth);
  EXPECT_FLOAT_EQ(screen->toolbarControl->widthSlider->value(), 0.1f) << "the slider shows its end";
  // Pinching out again answers at once.
  photo_test::pinch(screen->gestureControl, 2.0);
  EXPECT_FLOAT_EQ(screen->filter.width(), 2 * PhotoParvolensViewController::kMinimumWidth);
}

TEST_F(PhotoParvolensTest, RotatingCounterClockwiseShowsANegativeAngleOnTheSlider) {
  open();
  waitForFirstRender();
  photo_test::rotate(screen->gestureControl, -30);
  EXPECT_NEAR(screen->toolbarControl->angleSlider->value(), -0.5236f, 1e-4);
  EXPECT_NEAR(screen->filter.angle(), 0.5236f, 1e-4);
}

TEST_F(PhotoParvolensTest, AQuickClickDoesNotLeaveTheMaskShown) {
  open();
  waitForFirstRender();
  // With animations running, as for the user: the press starts fading the mask in and the
  // release comes before the fade has begun to show.
  platform::ui::setAnimationsEnabled(true);
  struct Case {
    const char *what;
    QWidget *target;
    QPoint at;
  };
  auto *toolbar = screen->toolbarControl;
  const std::vector<Case> cases = {
      {"size slider thumb", toolbar->widthSlider, toolbar->widthSlider->thumbCenter().toPoint()},
      {"angle slider thumb", toolbar->angleSlider, toolbar->angleSlider->thumbCenter().toPoint()},
      {"picture", screen->gestureControl, screen->gestureControl->rect().center()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(platform::ui::alpha(screen->maskingView), 0);
    QTest::mousePress(c.target, Qt::LeftButton, {}, c.at);
    QTest::mouseRelease(c.target, Qt::LeftButton, {}, c.at);
    QTest::qWait(500);
    EXPECT_EQ(platform::ui::alpha(screen->maskingView), 0);
    platform::ui::setAlpha(screen->maskingView, 0);
  }
  platform::ui::setAnimationsEnabled(false);
}

TEST_F(PhotoParvolensTest, SlidersDriveTheFilterAndTheGestureControl) {
  open();
  waitForFirstRender();
  auto *toolbar = screen->toolbarControl;
  photo_test::dragSliderTo(toolbar->widthSlider, 0.8f);
  ASSERT_TRUE(waitUntil([&] { return std::abs(screen->filter.width() - toolbar->widthSlider->value()) < 1e-6f &&
                                     screen->filter.width() > 0.75f; },
                        30000));
  EXPECT_DOUBLE_EQ(screen->gestureControl->currentScale, 2.0 * toolbar->widthSlider->value());

  photo_test::dragSliderTo(toolbar->angleSlider, 0.4f);
  ASSERT_TRUE(waitUntil([&] { return std::abs(screen->filter.angle() + toolbar->angleSlider->value()) < 1e-6f &&
                                     screen->filter.angle() < -0.3f; },
                        30000));
  EXPECT_DOUBLE_EQ(screen->gestureControl->currentAngle, double(screen->filter.angle()));

  photo_test::dragSliderTo(toolbar->blurSlider, 12.0f);
  ASSERT_TRUE(waitUntil([&] { return std::abs(screen->filter.blurRadius() - 12.0f) < 0.2f; }, 30000));
}

TEST_F(PhotoParvolensTest, MaskPreviewShowsForGeometryButNotForBlur) {
  open();
  waitForFirstRender();
  auto *toolbar = screen->toolbarControl;
  auto *mask = screen->maskingView;
  // Pressing the Blur slider leaves the mask hidden; Size shows it while held.
  QTest::mousePress(toolbar->blurSlider, Qt::LeftButton, {}, toolbar->blurSlider->thumbCenter().toPoint());
  EXPECT_EQ(platform::ui::alpha(mask), 0);
  QTest::mouseRelease(toolbar->blurSlider, Qt::LeftButton, {}, toolbar->blurSlider->thumbCenter().toPoint());
  QTest::mousePress(toolbar->widthSlider, Qt::LeftButton, {}, toolbar->widthSlider->thumbCenter().toPoint());
  EXPECT_EQ(platform::ui::alpha(mask), PhotoParvolensViewController::MASKING_ALPHA);
  EXPECT_FALSE(mask->image().isNull());
  QTest::mouseRelease(toolbar->widthSlider, Qt::LeftButton, {}, toolbar->widthSlider->thumbCenter().toPoint());
  EXPECT_EQ(platform::ui::alpha(mask), 0);

  // Choosing Angular switches the filter and flashes the mask (instant without animations).
  photo_test::click(toolbar->typeToolbar, toolbar->typeToolbar->itemRect(1).center().toPoint());
  EXPECT_EQ(screen->filter.type(), ParvolensType::angular);
}

TEST_F(PhotoParvolensTest, DraggingMovesTheFocusOneToOneAndRendersAgain) {
  open();
  waitForFirstRender();
  QWidget *overlay = screen->gestureControl;
  const int rendersBefore = screen->previewRenderCount();
  const QPoint start = overlay->rect().center();
  const QPoint end = start + QPoint(overlay->width() / 4, -overlay->height() / 4);
  testing_support::drag(overlay, start, end, 8);
  EXPECT_NEAR(screen->filter.center().x(), 0.75, 0.02);
  EXPECT_NEAR(screen->filter.center().y(), 0.75, 0.02) << "up on screen is up in the picture";
  EXPECT_GT(screen->previewRenderCount(), rendersBefore);
  EXPECT_EQ(platform::ui::alpha(screen->maskingView), 0) << "the mask hides when the drag ends";
}

TEST_F(PhotoParvolensTest, DoneReturnsTheFullSizeRenderAndCancelNothing) {
  open();
  waitForFirstRender();
  photo_test::dragSliderTo(screen->toolbarControl->blurSlider, 18.0f);
  ASSERT_TRUE(waitUntil([&] { return screen->filter.blurRadius() == 18.0f; }, 30000));
  const platform::Image expected = screen->renderFullSize();
  screen->done();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  EXPECT_EQ(result->pixelSize(), QSize(1600, 1200));
  EXPECT_EQ(photo_test::differingShare(result->uprightPixels(), expected.uprightPixels(), 0), 0.0);
  EXPECT_GT(photo_test::differingShare(result->uprightPixels(), photo.uprightPixels()), 0.1);
  ASSERT_TRUE(screens.waitForDismissal());
  photo_test::runDeferredDeletes();
  EXPECT_TRUE(screen.isNull()) << "the screen is freed once dismissed";
}

// A gesture writes the Size and Angle sliders in code (clamped to their ranges). Done must render
// the parameters the preview shows, not the clamped slider values or a snapped angle.
TEST_F(PhotoParvolensTest, DoneAfterASliderAndAGestureRendersWhatThePreviewShows) {
  struct Case {
    const char *name;
    bool size;  // the Size slider, else the Angle slider
    float sliderValue;
    std::function<void(QWidget *)> gesture;
    float width, angle;  // what the filter holds after the gesture
  };
  const std::vector<Case> cases{
      {"size 0.8, pinch x2", true, 0.8f, [](QWidget *w) { photo_test::pinch(w, 2.0); }, 1.6f, 0.0f},
      {"angle, turn 120 degrees", false, 0.4f, [](QWidget *w) { photo_test::rotate(w, -120); }, 0.5f, 2.0944f},
      {"angle, turn 44 degrees", false, 0.4f, [](QWidget *w) { photo_test::rotate(w, -44); }, 0.5f, 0.7679f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    open(photo_test::makePhoto(800, 600));
    waitForFirstRender();
    auto *toolbar = screen->toolbarControl;
    platform::ui::Slider *slider = c.size ? toolbar->widthSlider : toolbar->angleSlider;
    photo_test::dragSliderTo(slider, c.sliderValue);
    ASSERT_TRUE(waitUntil(
        [&] {
          return c.size ? std::abs(screen->filter.width() - slider->value()) < 1e-6f
                        : std::abs(screen->filter.angle() + slider->value()) < 1e-6f && slider->value() > 0.3f;
        },
        30000));
    c.gesture(screen->gestureControl);
    ASSERT_NEAR(screen->filter.width(), c.width, 0.01f);
    ASSERT_NEAR(screen->filter.angle(), c.angle, 0.001f);
    QTest::qWait(300);  // whatever the throttle held has been delivered
    const ParvolensParameters shown = screen->filter.parameters();
    const platform::Image expected = screen->renderFullSize();
    screen->done();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(photo_test::differingShare(result->uprightPixels(), expected.uprightPixels(), 0), 0.0);
    ASSERT_TRUE(screens.waitForDismissal());
    if (screen) {
      EXPECT_TRUE(screen->filter.parameters() == shown);
    }
  }
}

// A click on the Size track at the value it last reported, after a pinch moved the slider away
// in code, is a change like any other.
TEST_F(PhotoParvolensTest, AClickAtTheLastReportedValueAfterAPinchReachesTheFilter) {
  open(photo_test::makePhoto(800, 600));
  waitForFirstRender();
  auto *slider = screen->toolbarControl->widthSlider;
  photo_test::dragSliderTo(slider, 1.0f);
  ASSERT_TRUE(waitUntil([&] { return screen->filter.width() == 1.0f; }, 30000));
  QTest::qWait(300);
  photo_test::pinch(screen->gestureControl, 0.3);
  ASSERT_NEAR(screen->filter.width(), 0.3f, 0.001f);
  ASSERT_NEAR(slider->value(), 0.3f, 0.001f);
  photo_test::click(slider, slider->thumbCenter(1.0f).toPoint() + QPoint(20, 0));
  ASSERT_EQ(slider->value(), 1.0f);
  EXPECT_TRUE(waitUntil([&] { return screen->filter.width() == 1.0f; }, 30000));
  EXPECT_EQ(screen->gestureControl->currentScale, 2.0);
  const platform::Image expected = screen->renderFullSize();
  screen->done();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  EXPECT_EQ(photo_test::differingShare(result->uprightPixels(), expected.uprightPixels(), 0), 0.0);
}

TEST_F(PhotoParvolensTest, DoneBeforeTheFirstRenderStillReturnsTheEffect) {
  open();
  ASSERT_EQ(screen->previewRenderCount(), 0);
  screen->done();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  EXPECT_EQ(result->pixelSize(), QSize(1600, 1200));
  EXPECT_GT(photo_test::differingShare(result->uprightPixels(), photo.uprightPixels()), 0.1);
}

TEST_F(PhotoParvolensTest, CancelReturnsNothing) {
  open();
  waitForFirstRender();
  screen->cancel();
  ASSERT_TRUE(screens.waitForDismissal());
  photo_test::runDeferredDeletes();
  EXPECT_TRUE(screen.isNull());
  EXPECT_FALSE(result.has_value());
}

}  // namespace

namespace {

TEST_F(PhotoParvolensTest, ChoosingAngularFlashesTheDiscMaskForASecond) {
  open();
  waitForFirstRender();
  platform::ui::setAnimationsEnabled(true);
  auto *tabs = screen->toolbarControl->typeToolbar;
  photo_test::click(tabs, tabs->itemRect(1).center().toPoint());
  EXPECT_EQ(screen->filter.type(), ParvolensType::angular);
  EXPECT_GT(platform::ui::alpha(screen->maskingView), 0.8) << "shown at once";
  EXPECT_TRUE(platform::ui::isAnimating(screen->maskingView)) << "and fading out";
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(screen->maskingView) == 0; }, 30000));
  // The disc: clear at the focus point, covered in the corners.
  const QImage mask = screen->maskingView->image().uprightPixels();
  EXPECT_EQ(qAlpha(mask.pixel(mask.width() / 2, mask.height() / 2)), 0);
  EXPECT_GT(qAlpha(mask.pixel(2, 2)), 100);
  platform::ui::setAnimationsEnabled(false);
}

}  // namespace

namespace {

// A slider clicked (or reached with Tab) takes the arrow keys; each step reaches the filter.
TEST_F(PhotoParvolensTest, AFocusedSliderTakesTheArrowKeys) {
  open();
  waitForFirstRender();
  auto *slider = screen->toolbarControl->widthSlider;
  photo_test::click(slider, slider->thumbCenter().toPoint());
  ASSERT_TRUE(slider->hasFocus());
  const float before = slider->value();
  for (int i = 0; i < 3; ++i) QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_NEAR(slider->value(), before + 0.027f, 1e-4f);
  EXPECT_TRUE(waitUntil([&] { return screen->filter.width() == slider->value(); }, 30000));
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_TRUE(waitUntil([&] { return screen->filter.width() == 1.0f; }, 30000));
  EXPECT_DOUBLE_EQ(screen->gestureControl->currentScale, 2.0);
}

}  // namespace

namespace {

// The mean difference, in 8-bit levels over the three channels, between two pictures of one size
// in the rows [top, bottom).
double meanDifferenceInRows(const QImage &a, const QImage &b, int top, int bottom) {
  double sum = 0;
  qint64 count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      count += 3;
    }
  }
  return count ? sum / double(count) : 0.0;
}

// Fine detail of strong contrast (windows seen from above, leaves against the sky, print) is
// averaged when the photo is scaled down to the size shown. The blur averages light, so once the
// result is shown at that size its blurred parts are as bright as the light's average; the
// preview's blurred parts must be too, not darker, while its sharp band still shows the detail
// as the screen scales it.
TEST_F(PhotoParvolensTest, ThePreviewOfFineDetailIsAsBrightAsTheResultShownAtItsSize) {
  struct Case {
    const char *name;
    std::function<QRgb(int x, int y)> pixel;
  };
  const std::vector<Case> cases{
      {"black and white pixels in turn", [](int x, int y) { return (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); }},
      {"lit windows two pixels wide on a dark front",
       [](int x, int y) { return x % 3 < 2 && y % 4 < 2 ? qRgb(240, 220, 160) : qRgb(20, 24, 30); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QImage pixels(1800, 1200, QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) pixels.setPixel(x, y, c.pixel(x, y));
    result.reset();
    open(platform::Image(pixels));
    waitForFirstRender();
    const QImage preview = screen->imageView->image().uprightPixels();
    ASSERT_LT(preview.width(), 1800 / 2) << "the photo is shown scaled down";
    screen->done();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(screens.waitForDismissal());
    const QImage shown =
        result->uprightPixels().scaled(preview.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The band lies across the middle; a quarter of the height above and below it the blur is
    // at its strongest.
    const int h = preview.height();
    EXPECT_LT(meanDifferenceInRows(preview, shown, 0, h / 5), 3.0) << "blurred, above the band";
    EXPECT_LT(meanDifferenceInRows(preview, shown, h - h / 5, h), 3.0) << "blurred, below the band";
    EXPECT_LT(meanDifferenceInRows(preview, shown, h / 2 - 1, h / 2 + 1), 6.0) << "sharp, on the band's middle";
  }
}

}  // namespace
