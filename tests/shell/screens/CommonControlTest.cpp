/*
 * Tests CommonControl, the bar that holds the editors' sliders, labels and tab bars. Its
 * background follows a global appearance flag, its factories build controls that are ready-sized,
 * and bindSlider throttles user changes before they reach the slider's callback. The throttle
 * cases swap in a virtual clock, so time moves only when the test advances it, and each delivery
 * is recorded with its clock time. deliverPendingSliderValues hands over a held value early; a
 * code write to a slider replaces any held value and is never reported itself.
 */
#include "shell/CommonControl.h"
#include "shell/CommonViewController.h"
#include "platform/ui/Animation.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::ui;
using std::chrono::milliseconds;

namespace {

// One callback as the test sees it: the virtual time it arrived and its value; the defaulted ==
// lets whole vectors be compared at once.
struct Delivery {
  milliseconds at;
  float value;
  bool operator==(const Delivery &) const = default;
};

class CommonControlTest : public ::testing::Test {
 protected:
  // Animations are switched off so that frames and values settle at once; TearDown switches them
  // back on for later tests.
  void SetUp() override { setAnimationsEnabled(false); }
  void TearDown() override { setAnimationsEnabled(true); }
};

TEST_F(CommonControlTest, BarBackgroundFollowsTheAppearanceFlag) {
  // isDarkAppearance is a process-wide flag read when a control is built, so the test saves it and
  // restores it.
  const bool saved = isDarkAppearance;
  isDarkAppearance = false;
  CommonControl light;
  EXPECT_EQ(light.backgroundView->barTintColor(), QColor(Qt::white));
  isDarkAppearance = true;
  CommonControl dark;
  EXPECT_EQ(dark.backgroundView->barTintColor(), QColor(Qt::black));
  dark.resize(320, 93);
  dark.show();
  // Once the control is shown, the bar background is stretched to its whole size.
  EXPECT_EQ(frame(dark.backgroundView), QRectF(0, 0, 320, 93));
  isDarkAppearance = saved;
}

TEST_F(CommonControlTest, FactoriesBuildWhatTheToolBarsNeed) {
  CommonControl control;
  control.resize(400, 100);
  // The expectations below read the arguments as value, minimum and maximum; the created controls
  // have no parent, so unique_ptr frees them.
  std::unique_ptr<Slider> slider(control.makeSlider(6, 1, 18, true));
  EXPECT_FLOAT_EQ(slider->minimumValue(), 1);
  EXPECT_FLOAT_EQ(slider->maximumValue(), 18);
  EXPECT_FLOAT_EQ(slider->value(), 6);
  EXPECT_EQ(frame(slider.get()).size(), QSizeF(200, 50));

  std::unique_ptr<Label> plain(control.makeLabel("Blur", 0));
  std::unique_ptr<Label> small(control.makeLabel("Blur", 12));
  // The size is compared with a fresh default Label, so the check does not depend on the
  // platform's font size.
  EXPECT_EQ(plain->font().pixelSize(), Label().font().pixelSize()) << "size 0 keeps the default font";
  EXPECT_EQ(small->font().pixelSize(), 12);
  EXPECT_GT(frame(small.get()).width(), 0) << "sized to fit";
  EXPECT_EQ(plain->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

  std::unique_ptr<TabBar> tabs(control.makeTabBar());
  EXPECT_EQ(tabs->backgroundColor(), QColor(Qt::black));
  std::unique_ptr<Toolbar> bar(control.makeToolbar());
  EXPECT_EQ(bar->barTintColor(), QColor(Qt::black));
}

TEST_F(CommonControlTest, SliderBindingThrottlesTo200MsKeepingTheNewestValue) {
  platform::rx::VirtualTimeScheduler clock;
  CommonControl control;
  // Set before bindSlider so that the binding's throttle runs on this clock.
  control.setThrottleScheduler(clock);
  Slider *slider = control.makeSlider(0.5, 0, 1, true);
  slider->setParent(&control);
  std::vector<Delivery> delivered;
  control.bindSlider(slider, [&](Slider *sender, float value) {
    EXPECT_EQ(sender, slider);
    delivered.push_back({clock.now(), value});
  });
  clock.advanceBy(milliseconds(300));
  // Binding alone must not report the starting value 0.5, even once a whole throttle window has
  // passed.
  EXPECT_TRUE(delivered.empty()) << "the value held when binding is not reported";

  const milliseconds start = clock.now();
  auto changeAt = [&](int ms, float value) {
    clock.advanceTo(start + milliseconds(ms));
    slider->setValue(value);
    // setValue on its own counts as a code write, so the signal is raised by hand to stand for a
    // user change.
    Q_EMIT slider->valueChanged(value);  // as a drag would report it
  };
  changeAt(0, 0.1f);
  changeAt(50, 0.2f);
  changeAt(100, 0.3f);
  changeAt(150, 0.4f);
  clock.advanceTo(start + milliseconds(400));
  changeAt(420, 0.9f);
  // Trace: 0.1 at 0 opens a 200 ms window and is delivered at once; 0.2, 0.3 and 0.4 are held,
  // each replacing the last, so only 0.4 goes out at 200; nothing happens until 400, so 0.9 at 420
  // opens a new window and is delivered at once.
  EXPECT_EQ(delivered, (std::vector<Delivery>{{start, 0.1f}, {start + milliseconds(200), 0.4f},
                                              {start + milliseconds(420), 0.9f}}));
}

TEST_F(CommonControlTest, PendingValuesAreHandedOverOnRequestAndOnlyOnce) {
  platform::rx::VirtualTimeScheduler clock;
  CommonControl control;
  control.setThrottleScheduler(clock);
  Slider *moved = control.makeSlider(0, 0, 1, true);
  Slider *untouched = control.makeSlider(0.5, 0, 1, true);
  std::vector<std::pair<Slider *, float>> delivered;
  for (Slider *slider : {moved, untouched}) {
    slider->setParent(&control);
    control.bindSlider(slider, [&](Slider *sender, float value) { delivered.push_back({sender, value}); });
  }
  // Called with nothing held, it must report nothing; the untouched slider is never reported at
  // all.
  control.deliverPendingSliderValues();
  EXPECT_TRUE(delivered.empty()) << "nothing moved yet";

  moved->setValue(0.1f);
  Q_EMIT moved->valueChanged(0.1f);
  clock.advanceBy(milliseconds(50));
  moved->setValue(0.7f);
  Q_EMIT moved->valueChanged(0.7f);  // held by the throttle
  // 0.1 went out at once; 0.7 came 50 ms later, inside the window, and is held, so this call hands
  // it over immediately.
  control.deliverPendingSliderValues();
  EXPECT_EQ(delivered, (std::vector<std::pair<Slider *, float>>{{moved, 0.1f}, {moved, 0.7f}}));

  // The window has long ended, when the throttle would normally release 0.7; it must know that
  // value was already handed over.
  clock.advanceBy(milliseconds(500));
  control.deliverPendingSliderValues();
  EXPECT_EQ(delivered.size(), 2u) << "the value handed over early is not reported again";
}

// A gesture keeps the sliders in step by writing them in code. A change of the user's still held
// by the throttle is then out of date: neither the throttle nor Done may apply it over the newer
// value. A later change of the user's is delivered even when it equals the last delivered value.
TEST_F(CommonControlTest, ACodeWriteReplacesAHeldValueAndEveryLaterUserValueIsDelivered) {
  platform::rx::VirtualTimeScheduler clock;
  CommonControl control;
  control.setThrottleScheduler(clock);
  Slider *slider = control.makeSlider(0.5, 0, 1, true);
  slider->setParent(&control);
  std::vector<float> delivered;
  control.bindSlider(slider, [&](Slider *, float value) { delivered.push_back(value); });
  auto userSets = [&](float value) {
    slider->setValue(value);
    Q_EMIT slider->valueChanged(value);
  };

  userSets(0.3f);  // delivered at once
  clock.advanceBy(milliseconds(50));
  userSets(0.4f);  // held
  slider->setValue(0.9f);  // the program's write
  control.deliverPendingSliderValues();
  clock.advanceBy(milliseconds(500));
  EXPECT_EQ(delivered, std::vector<float>{0.3f}) << "the held 0.4 was replaced by the write";

  // A code write with nothing held changes nothing either.
  slider->setValue(0.2f);
  control.deliverPendingSliderValues();
  clock.advanceBy(milliseconds(500));
  EXPECT_EQ(delivered, std::vector<float>{0.3f}) << "a code write is never reported";

  userSets(0.3f);  // the same value as delivered before, after the slider was moved in code
  EXPECT_EQ(delivered, (std::vector<float>{0.3f, 0.3f}));
  clock.advanceBy(milliseconds(50));
  // Trace: the 0.3 just above opened a new window, so these three changes land inside it; each one
  // replaces the held value, and the final 0.3 is handed over below even though it equals the last
  // delivered value.
  userSets(0.3f);
  userSets(0.6f);
  userSets(0.3f);  // held; handed over by Done
  control.deliverPendingSliderValues();
  EXPECT_EQ(delivered, (std::vector<float>{0.3f, 0.3f, 0.3f}));
  clock.advanceBy(milliseconds(500));
  EXPECT_EQ(delivered.size(), 3u);
}

TEST_F(CommonControlTest, ADraggedSliderDeliversOnTheMainThreadAndEndsWithTheLastValue) {
  QWidget window;
  window.resize(400, 100);
  auto *control = new CommonControl;
  control->setParent(&window);
  control->setGeometry(0, 0, 400, 100);
  Slider *slider = control->makeSlider(0, 0, 10, true);
  slider->setParent(control);
  // No virtual clock is set here, so the throttle runs in real time and the last value is awaited
  // with a long timeout.
  setFrame(slider, QRectF(0, 0, 228, 50));
  std::vector<float> delivered;
  control->bindSlider(slider, [&](Slider *, float value) { delivered.push_back(value); });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint thumb = slider->thumbCenter().toPoint();
  QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
  // Twenty moves of 10 pixels each within one press, as a drag produces them.
  for (int dx = 10; dx <= 200; dx += 10) QTest::mouseMove(slider, thumb + QPoint(dx, 0));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(200, 0));
  ASSERT_FALSE(delivered.empty());
  EXPECT_FLOAT_EQ(delivered.front(), 0.5f) << "the first change arrives at once";
  ASSERT_TRUE(testing_support::waitUntil([&] { return delivered.back() == 10.0f; }, 30000));
  // The throttle folds the twenty moves into at most three callbacks, whatever the machine's
  // speed.
  EXPECT_LE(delivered.size(), 3u);
}

TEST_F(CommonControlTest, AHeldValueIsDroppedWhenTheControlGoes) {
  platform::rx::VirtualTimeScheduler clock;
  auto control = std::make_unique<CommonControl>();
  control->setThrottleScheduler(clock);
  Slider *slider = control->makeSlider(0, 0, 1, true);
  slider->setParent(control.get());
  int deliveries = 0;
  control->bindSlider(slider, [&](Slider *, float) { ++deliveries; });
  // Direct emits without setValue: 0.1 is delivered at once and 0.2 is held by the throttle.
  Q_EMIT slider->valueChanged(0.1f);
  clock.advanceBy(milliseconds(50));
  Q_EMIT slider->valueChanged(0.2f);
  // Destroying the control also destroys the slider it parents; the held 0.2 must never reach the
  // callback after that.
  control.reset();
  clock.advanceBy(milliseconds(500));
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
