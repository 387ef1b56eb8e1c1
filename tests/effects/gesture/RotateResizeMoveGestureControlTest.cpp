/*
 * Drives RotateResizeMoveGestureControl with mouse drags, trackpad native gestures and modified
 * wheel events, and records what it reports. A fixture places a 200 x 100 control in a shown
 * window and counts start and end callbacks. It also stores every onChange report, stamped with
 * the virtual clock's time. The clock is a VirtualTimeScheduler, so time moves only when a test
 * calls advanceBy. This lets the tests check the timing of settled reports exactly, along with how
 * those reports behave when a gesture is cancelled or the control is destroyed.
 */
#include "effects/RotateResizeMoveGestureControl.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using platform::rx::VirtualTimeScheduler;

namespace {

// One onChange report: the centre, scale and angle passed to the callback, whether it was a
// settled report, and the virtual time in milliseconds when it arrived.
struct Change {
  QPointF center;
  double scale;
  double angle;
  bool settled;
  long at;
};

class GestureControl : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(300, 200);
    // The control takes the fixture's clock, so any delayed reports it schedules run only when the
    // test advances that clock.
    control = new RotateResizeMoveGestureControl(clock);
    // The window owns the control through Qt parenting and deletes it, so the fixture keeps only a
    // raw pointer.
    control->setParent(window.get());
    control->setGeometry(0, 0, 200, 100);
    control->onStartChange = [this] { ++starts; };
    control->onEndChange = [this] { ++ends; };
    control->onChange = [this](QPointF c, double s, double a, bool settled) {
      // The time is read when the report arrives, which lets the timing tests compare settled
      // reports against each other.
      changes.push_back({c, s, a, settled, long(clock.now().count())});
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Filters the recorded reports down to the settled ones, keeping their order.
  std::vector<Change> settled() const {
    std::vector<Change> out;
    for (const auto &c : changes)
      if (c.settled) out.push_back(c);
    return out;
  }
  // Trackpad and wheel input lands in the middle of the control.
  void native(Qt::NativeGestureType type, double value) {
    testing_support::sendNativeGesture(control, type, value, QPointF(100, 50));
  }
  void wheel(int delta, Qt::KeyboardModifiers mods) {
    testing_support::sendWheel(control, QPointF(100, 50), delta, mods, Qt::ScrollUpdate);
  }
  void endWheel(Qt::KeyboardModifiers mods) { testing_support::sendWheel(control, QPointF(100, 50), 0, mods, Qt::ScrollEnd); }
  void drag(QPoint from, QPoint to, int steps = 4) { testing_support::drag(control, from, to, steps); }

  // Members are destroyed in reverse order, so the window (and with it the control) goes before
  // the clock the control was built with.
  VirtualTimeScheduler clock;
  std::unique_ptr<QWidget> window;
  RotateResizeMoveGestureControl *control = nullptr;
  int starts = 0;
  int ends = 0;
  std::vector<Change> changes;
};

TEST_F(GestureControl, StartsWithTheFilterDefaults) {
  // A control made without a parent has empty geometry and starts at the centre (0.5, 0.5), scale
  // 1, angle 0 and an identity transform.
  RotateResizeMoveGestureControl fresh(clock);
  EXPECT_EQ(fresh.geometry(), QRect(0, 0, 0, 0));
  EXPECT_EQ(fresh.currentCenter, QPointF(0.5, 0.5));
  EXPECT_EQ(fresh.currentScale, 1.0);
  EXPECT_EQ(fresh.currentAngle, 0.0);
  EXPECT_TRUE(fresh.storedTransform.isIdentity());
}

TEST_F(GestureControl, DraggingTheFullWidthRightAddsOneAndDraggingDownLowersTheCentre) {
  // The centre is measured in control widths: a drag of 200 px across a 200 px control adds 1, so
  // x goes from 0.5 to 1.5.
  drag({0, 50}, {200, 50});
  EXPECT_DOUBLE_EQ(control->currentCenter.x(), 1.5);
  EXPECT_DOUBLE_EQ(control->currentCenter.y(), 0.5);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().center, QPointF(1.5, 0.5));
  // A drag's own step reports are not settled; only the timed reports are.
  EXPECT_FALSE(changes.back().settled);

  // A drag of 50 px down a 100 px control is half its height, and y decreases as the drag goes
  // down, so it ends at 0.0.
  drag({100, 0}, {100, 50}, 5);  // half the height down
  EXPECT_NEAR(control->currentCenter.y(), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(control->currentCenter.x(), 1.5);
  EXPECT_EQ(ends, 2);
}

TEST_F(GestureControl, RotationStepsAccumulateCounterClockwise) {
  // Two steps of 0.1 rad clockwise on screen leave the angle at -0.2.
  native(Qt::BeginNativeGesture, 0);
  // The rotate gesture value is in degrees, so 0.1 rad is converted here. A positive (clockwise on
  // screen) step lowers the angle.
  native(Qt::RotateNativeGesture, 0.1 * 180 / M_PI);
  native(Qt::RotateNativeGesture, 0.1 * 180 / M_PI);
  native(Qt::EndNativeGesture, 0);
  EXPECT_NEAR(control->currentAngle, -0.2, 1e-12);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  // Begin and end give no reports: only the two rotate steps do.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NEAR(changes[1].angle, -0.2, 1e-12);

  // An angle written by the owner is replaced by the accumulated one on the next rotation step.
  control->currentAngle = 1.0;
  // Shift with the wheel rotates. One notch of 120 is one wheelNotchRadians step clockwise, added
  // to the -0.2 accumulated before, not to the 1.0 written by the owner.
  wheel(120, Qt::ShiftModifier);  // one notch clockwise
  endWheel(Qt::ShiftModifier);
  EXPECT_NEAR(control->currentAngle, -0.2 - platform::ui::RotationGestureRecognizer::wheelNotchRadians, 1e-12);
}

TEST_F(GestureControl, PinchStepsMultiplyTheScale) {
  native(Qt::BeginNativeGesture, 0);
  // Each zoom value v multiplies the scale by 1 + v: 1 × 2 × 1.5 = 3.
  native(Qt::ZoomNativeGesture, 1.0);  // x2
  native(Qt::ZoomNativeGesture, 0.5);  // x1.5
  native(Qt::EndNativeGesture, 0);
  EXPECT_DOUBLE_EQ(control->currentScale, 3.0);
  EXPECT_EQ(ends, 1);

  // Control with the wheel zooms by 1.1 per notch: one notch up and two down give 3 × 1.1 / 1.1 /
  // 1.1 = 3 / 1.1.
  wheel(120, Qt::ControlModifier);
  wheel(-120, Qt::ControlModifier);
  wheel(-120, Qt::ControlModifier);
  endWheel(Qt::ControlModifier);
  EXPECT_NEAR(control->currentScale, 3.0 / 1.1, 1e-12);
  EXPECT_EQ(ends, 2);
  EXPECT_TRUE(settled().empty());  // only drags send settled reports
}

TEST_F(GestureControl, DragAndPinchRunTogether) {
  // The drag and the wheel zoom overlap, yet each counts as its own gesture with its own start and
  // end, hence two of each.
  QTest::mousePress(control, Qt::LeftButton, {}, {50, 50});
  QTest::mouseMove(control, {70, 50});
  wheel(120, Qt::ControlModifier);
  QTest::mouseMove(control, {90, 50});
  QTest::mouseRelease(control, Qt::LeftButton, {}, {90, 50});
  endWheel(Qt::ControlModifier);
  // The drag moved 40 px of 200, adding 0.2 to the centre, and the single wheel notch gave a scale
  // of 1.1.
  EXPECT_DOUBLE_EQ(control->currentCenter.x(), 0.7);
  EXPECT_DOUBLE_EQ(control->currentScale, 1.1);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
}

TEST_F(GestureControl, OwnerWritesAreCarriedByTheNextReport) {
  // Values the owner writes directly are carried unchanged in the next report, even when it comes
  // from a drag that changes only the centre.
  control->currentScale = 0.6;
  control->currentAngle = 0.3;
  drag({10, 10}, {30, 10}, 1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().scale, 0.6);
  EXPECT_EQ(changes.back().angle, 0.3);
}

TEST_F(GestureControl, ContinuousDragGivesASettledReportAboutEveryFifthOfASecond) {
  // Moving the clock forward first means the drag does not start at time zero, when a settled
  // report might otherwise be held back.
  clock.advanceBy(1s);  // long after the control was made
  QTest::mousePress(control, Qt::LeftButton, {}, {0, 50});
  // 62 moves of 1 px, each 16 ms apart, make 992 ms of dragging. At one settled report at most
  // every 200 ms, that allows 5 to 7 reports.
  for (int i = 1; i <= 62; ++i) {  // one second of steps every 16 ms
    QTest::mouseMove(control, {i, 50});
    clock.advanceBy(16ms);
  }
  QTest::mouseRelease(control, Qt::LeftButton, {}, {62, 50});
  // Advancing the clock after release lets a held settled report be delivered.
  clock.advanceBy(1s);
  const auto reports = settled();
  ASSERT_GE(reports.size(), 5u);
  EXPECT_LE(reports.size(), 7u);
  // The first drag step is settled at once.
  EXPECT_EQ(reports.front().at, changes.front().at);
  EXPECT_FALSE(changes.front().settled);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].at - reports[i - 1].at, 200);
  // The last settled report carries where the drag ended.
  EXPECT_DOUBLE_EQ(reports.back().center.x(), 0.5 + 62 / 200.0);
  EXPECT_EQ(ends, 1);
}

TEST_F(GestureControl, CancelledDragReportsNothingMore) {
  QTest::mousePress(control, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(control, {40, 10});
  const auto before = changes.size();
  QEvent ungrab(QEvent::UngrabMouse);
  // Losing the mouse grab cancels the drag: the later move and release produce no report and no
  // end callback.
  QApplication::sendEvent(control, &ungrab);
  QTest::mouseMove(control, {80, 10});
  QTest::mouseRelease(control, Qt::LeftButton, {}, {80, 10});
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(changes.size(), before);
  // The centre keeps the 30 px moved before the cancel: 0.5 + 30/200 = 0.65.
  EXPECT_DOUBLE_EQ(control->currentCenter.x(), 0.5 + 30 / 200.0);
}

TEST_F(GestureControl, SettledReportHeldWhenTheControlGoesAwayIsNeverDelivered) {
  clock.advanceBy(1s);
  // The second step falls within the interval after the first settled report, so its settled
  // report is scheduled rather than sent.
  drag({0, 50}, {20, 50}, 2);  // first tick delivered at once, the second held
  const auto reportsBefore = settled().size();
  EXPECT_EQ(reportsBefore, 1u);
  // The control is deleted by hand and the pointer nulled so that the fixture's window does not
  // delete it again.
  delete control;
  control = nullptr;
  clock.advanceBy(1s);
  EXPECT_EQ(settled().size(), reportsBefore);
  // A pending count of zero shows that destroying the control also removed its scheduled delivery
  // from the clock.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
