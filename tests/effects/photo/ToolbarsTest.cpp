/*
 * Tests the miniature toolbar's three sliders, shape tabs and press callbacks, and the look
 * toolbar's intensity slider and thumbnail strip. Each fixture builds a new toolbar with
 * animations off, records every callback into its own vector, shows it at a fixed size and lays it
 * out before the test runs. TearDown destroys the toolbar first and only then turns animations
 * back on. Tests act through drags, clicks and wheel events, then read the recorded vectors,
 * waiting with waitUntil where reports pass through the slider throttle.
 */
#include "PhotoTestSupport.h"

#include "effects/ColorLookupFilter.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/ParvolensFilterToolbar.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "support/TestSupport.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using platform::ui::Slider;
using testing_support::waitUntil;

namespace {

// The angle that snapping aims for; 0.78 lies close enough to be caught and 0.70 does not.
constexpr float kQuarterPi = 0.7853981f;

class ParvolensToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    toolbar = std::make_unique<ParvolensFilterToolbar>();
    toolbar->onBlurChange = [this](float v) { blur.push_back(v); };
    toolbar->onWidthChange = [this](float v) { widths.push_back(v); };
    toolbar->onAngleChange = [this](float v) { angles.push_back(v); };
    toolbar->onTypeChange = [this](ParvolensType t) { types.push_back(t); };
    toolbar->onValueChangeStart = [this](bool b) { starts.push_back(b); };
    toolbar->onValueChangeEnd = [this](bool b) { ends.push_back(b); };
    // At 1000 px wide each slider should take a fifth of the width, 200 px.
    toolbar->resize(1000, int(ParvolensFilterToolbar::kContentHeight));
    toolbar->show();
    // An assertion in SetUp stops the test before it runs over a toolbar that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar.get()));
    toolbar->layoutIfNeeded();
  }
  void TearDown() override {
    toolbar.reset();
    platform::ui::setAnimationsEnabled(true);
  }

  std::unique_ptr<ParvolensFilterToolbar> toolbar;
  std::vector<float> blur, widths, angles;
  std::vector<ParvolensType> types;
  std::vector<bool> starts, ends;
};

TEST_F(ParvolensToolbarTest, SlidersStartAtTheFilterDefaultsWithTheirRanges) {
  struct Case {
    Slider *slider;
    float value, minimum, maximum;
  };
  // Blur starts at 6 within 1 to 18, size at 0.5 within 0.1 to 1, and angle at 0 within plus or
  // minus a quarter turn.
  const std::vector<Case> cases{
      {toolbar->blurSlider, 6.0f, 1.0f, 18.0f},
      {toolbar->widthSlider, 0.5f, 0.1f, 1.0f},
      {toolbar->angleSlider, 0.0f, -1.5707963f, 1.5707963f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slider->objectName().toStdString());
    EXPECT_FLOAT_EQ(c.slider->value(), c.value);
    EXPECT_FLOAT_EQ(c.slider->minimumValue(), c.minimum);
    EXPECT_FLOAT_EQ(c.slider->maximumValue(), c.maximum);
    EXPECT_TRUE(c.slider->isContinuous());
    EXPECT_FALSE(c.slider->thumbImage().isNull());
    // A fifth of the bar's width, in the first row.
    EXPECT_NEAR(c.slider->width(), 200, 1);
    EXPECT_LT(c.slider->mapTo(toolbar.get(), QPoint(0, 0)).y(), 44);
  }
  EXPECT_EQ(toolbar->typeToolbar->selectedIndex(), 0);
  // The tabs take the second row: from y 44, 49 px high, the full width of the bar.
  EXPECT_EQ(platform::ui::frame(toolbar->typeToolbar), QRectF(0, 44, 1000, 49));
  EXPECT_EQ(toolbar->blurLabel->text(), "Blur");
  EXPECT_EQ(toolbar->widthLabel->text(), "Size");
  EXPECT_EQ(toolbar->angleLabel->text(), "Angle");
}

TEST_F(ParvolensToolbarTest, AngleSnapsToQuarterTurnsOnlyWithinTheCatchDistance) {
  photo_test::dragSliderTo(toolbar->angleSlider, 0.78f);
  // The drag ends near the quarter turn, and the last report must be exactly the snapped value.
  ASSERT_TRUE(waitUntil([&] { return !angles.empty() && std::abs(angles.back() - kQuarterPi) < 1e-6f; }, 30000));
  EXPECT_FLOAT_EQ(toolbar->angleSlider->value(), kQuarterPi);

  angles.clear();
  photo_test::dragSliderTo(toolbar->angleSlider, 0.70f);
  // The last value of a drag always arrives, within 200 ms of the one before.
  ASSERT_TRUE(waitUntil([&] { return !angles.empty() && std::abs(angles.back() - 0.70f) < 0.02f; }, 30000));
  // 0.70 is outside the catch distance, so the slider keeps the dragged value.
  EXPECT_NE(angles.back(), kQuarterPi);
  EXPECT_FLOAT_EQ(toolbar->angleSlider->value(), angles.back());

  angles.clear();
  photo_test::dragSliderTo(toolbar->angleSlider, 1.5707963f);
  // The end of the range is exact, so it is compared with == rather than a tolerance.
  ASSERT_TRUE(waitUntil([&] { return !angles.empty() && angles.back() == 1.5707963f; }, 30000));
}

TEST_F(ParvolensToolbarTest, SliderValuesAreReportedAndThrottled) {
  photo_test::dragSliderTo(toolbar->blurSlider, 18.0f);
  ASSERT_TRUE(waitUntil([&] { return !blur.empty() && blur.back() == 18.0f; }, 30000));
  // A quick drag of several steps is delivered at once and then once more with the last value.
  EXPECT_LE(blur.size(), 2u);

  photo_test::dragSliderTo(toolbar->widthSlider, 0.1f);
  ASSERT_TRUE(waitUntil([&] { return !widths.empty() && std::abs(widths.back() - 0.1f) < 1e-6f; }, 30000));
}

TEST_F(ParvolensToolbarTest, PressAndReleaseTellWhetherItIsTheBlurSlider) {
  struct Case {
    Slider *slider;
    bool isBlur;
  };
  for (const Case &c : {Case{toolbar->blurSlider, true}, Case{toolbar->widthSlider, false},
                        Case{toolbar->angleSlider, false}}) {
    starts.clear();
    ends.clear();
    // A 10 px drag from the thumb in 6 steps: every drag must give exactly one start and one end
    // report.
    testing_support::drag(c.slider, c.slider->thumbCenter().toPoint(), c.slider->thumbCenter().toPoint() + QPoint(10, 0),
                          6);
    EXPECT_EQ(starts, std::vector<bool>{c.isBlur});
    EXPECT_EQ(ends, std::vector<bool>{c.isBlur});
  }
}

TEST_F(ParvolensToolbarTest, TabsSendTheMaskShape) {
  photo_test::click(toolbar->typeToolbar, toolbar->typeToolbar->itemRect(1).center().toPoint());
  photo_test::click(toolbar->typeToolbar, toolbar->typeToolbar->itemRect(0).center().toPoint());
  // Tab 1 sends angular and tab 0 rectangular, the shape of the tab selected at start.
  EXPECT_EQ(types, (std::vector<ParvolensType>{ParvolensType::angular, ParvolensType::rectangular}));
}

TEST_F(ParvolensToolbarTest, WritingSliderValuesInCodeReportsNothing) {
  toolbar->widthSlider->setValue(0.9f);
  toolbar->angleSlider->setValue(-0.3f);
  // 300 ms is longer than the 200 ms throttle window, so a delayed report would have arrived by
  // now.
  platform::dispatch::drainMainQueue(300);
  EXPECT_TRUE(widths.empty());
  EXPECT_TRUE(angles.empty());
}

class LookToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    toolbar = std::make_unique<ColorLookupFilterToolbar>();
    toolbar->onFilterChange = [this](int i) { filters.push_back(i); };
    toolbar->onIntensityChange = [this](float v) { intensities.push_back(v); };
    // The strip below takes 44 to 150 in height, so this height fills it exactly.
    toolbar->resize(900, 150);
    toolbar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar.get()));
    toolbar->layoutIfNeeded();
    toolbar->collectionView->layoutIfNeeded();
  }
  void TearDown() override {
    toolbar.reset();
    platform::ui::setAnimationsEnabled(true);
  }
  // Scrolls the item into view before clicking, so the click lands on a visible cell.
  void clickCell(int index) {
    ColorLookupFilterCell *cell = toolbar->collectionView->cellForItem(index);
    toolbar->collectionView->scrollToItem(index);
    photo_test::click(cell);
  }

  std::unique_ptr<ColorLookupFilterToolbar> toolbar;
  std::vector<int> filters;
  std::vector<float> intensities;
};

TEST_F(LookToolbarTest, IntensityIsDisabledAtOriginalAndEnabledForALook) {
  Slider *slider = toolbar->intensitySlider();
  ASSERT_NE(slider, nullptr);
  EXPECT_FLOAT_EQ(slider->minimumValue(), 0.5f);
  EXPECT_FLOAT_EQ(slider->maximumValue(), 1.0f);
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
  // At Original the slider is drawn half transparent as well as disabled.
  EXPECT_DOUBLE_EQ(platform::ui::alpha(slider), 0.5);
  // The slider is disabled only after a delay, so the test waits rather than checking at once.
  ASSERT_TRUE(waitUntil([&] { return !slider->isEnabled(); }, 30000)) << "disabled 0.1 s after creation";

  clickCell(1);
  EXPECT_EQ(filters, std::vector<int>{1});
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_DOUBLE_EQ(platform::ui::alpha(slider), 1.0);

  // Drags to the slider's minimum, 0.5, which must be reported exactly.
  photo_test::dragSliderTo(slider, 0.5f);
  ASSERT_TRUE(waitUntil([&] { return !intensities.empty() && intensities.back() == 0.5f; }, 30000));

  clickCell(0);
  EXPECT_EQ(filters, (std::vector<int>{1, 0}));
  EXPECT_FALSE(slider->isEnabled());
  EXPECT_DOUBLE_EQ(platform::ui::alpha(slider), 0.5);
}

TEST_F(LookToolbarTest, StripShowsEveryLookWithTheChosenOneFramed) {
  ColorLookupFilterCollectionView *strip = toolbar->collectionView;
  // 28 entries: Original at index 0 and the looks after it.
  EXPECT_EQ(strip->numberOfItems(), 28);
  EXPECT_EQ(platform::ui::frame(strip), QRectF(0, 44, 900, 106));
  EXPECT_DOUBLE_EQ(strip->itemSide(), 98);
  EXPECT_DOUBLE_EQ(strip->rectForItem(1).left() - strip->rectForItem(0).right(), 4);
  // A 4 px border in the tint colour marks the chosen entry; at the start that is Original.
  EXPECT_EQ(strip->cellForItem(0)->borderWidth(), 4);
  EXPECT_EQ(strip->cellForItem(0)->controlTintColor, QColor(35, 176, 255));

  clickCell(4);
  EXPECT_EQ(strip->currentFilterIndex, 4);
  EXPECT_EQ(strip->cellForItem(0)->borderWidth(), 0);
  EXPECT_EQ(strip->cellForItem(4)->borderWidth(), 4);
  EXPECT_TRUE(strip->cellForItem(4)->isSelectedEffect);

  // Entry 0 shows the sample unchanged; the looks change it.
  const QImage original = strip->cellForItem(0)->imageView->image().uprightPixels();
  const QImage crossProcess = strip->cellForItem(4)->imageView->image().uprightPixels();
  // More than a fifth of the pixels must differ between the unchanged sample and the look.
  EXPECT_GT(photo_test::differingShare(original, crossProcess), 0.2);
}

TEST_F(LookToolbarTest, ThumbnailsAreMadeOncePerSizeNotPerScroll) {
  ColorLookupFilterCollectionView *strip = toolbar->collectionView;
  // The render counter is shared by all strips, so the test compares against its value at the
  // start.
  const int made = ColorLookupFilterCollectionView::thumbnailRenderCount();
  const platform::Image before = strip->cellForItem(3)->imageView->image();
  // Scrolling to the end and back, and choosing looks, renders nothing again.
  strip->scrollToItem(27);
  strip->scrollToItem(0);
  // Two notches of a vertical wheel; the strip must turn them into sideways scrolling.
  QWheelEvent wheel(QPointF(50, 50), strip->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip->effectCollection->viewport(), &wheel);
  EXPECT_GT(strip->effectCollection->horizontalScrollBar()->value(), 0) << "the wheel scrolls sideways";
  clickCell(2);
  clickCell(0);
  EXPECT_EQ(ColorLookupFilterCollectionView::thumbnailRenderCount(), made);
  // The same cache key shows the cell still holds the very same pixel data, not a new render.
  EXPECT_EQ(strip->cellForItem(3)->imageView->image().pixels().cacheKey(), before.pixels().cacheKey());

  // Another strip of the same height shares the same thumbnails.
  ColorLookupFilterToolbar second;
  second.resize(600, 150);
  second.show();
  second.layoutIfNeeded();
  second.collectionView->layoutIfNeeded();
  EXPECT_EQ(ColorLookupFilterCollectionView::thumbnailRenderCount(), made);
}

TEST_F(LookToolbarTest, DraggingTheStripScrollsWithoutChoosing) {
  ColorLookupFilterCollectionView *strip = toolbar->collectionView;
  ColorLookupFilterCell *cell = strip->cellForItem(2);
  // A 200 px drag to the left that starts on a cell must scroll the strip and choose nothing.
  testing_support::drag(cell, QPoint(60, 40), QPoint(-140, 40), 6);
  EXPECT_GT(strip->effectCollection->horizontalScrollBar()->value(), 100);
  EXPECT_TRUE(filters.empty());
}

}  // namespace
