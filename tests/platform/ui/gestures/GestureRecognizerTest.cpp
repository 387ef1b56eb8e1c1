/*
 * Drives tap, pan, pinch and rotation recognisers on a child widget with synthetic mouse, wheel
 * and native gesture events, and checks the states each one reports through its triggered signal.
 * Each test attaches recognisers to the fixture's view and wraps each in a Recorder, which
 * snapshots the state, location and the type-specific value at every emission. The tests then
 * compare those snapshots. Delegates that allow simultaneous recognition, refuse to begin or
 * filter presses show how competing recognisers decide between themselves. A parameterised suite
 * checks that losing the pointer cancels a running pan.
 */
#include "platform/ui/gestures/GestureRecognizer.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using platform::ui::GestureRecognizer;
using platform::ui::GestureRecognizerDelegate;
using platform::ui::GestureState;
using platform::ui::PanGestureRecognizer;
using platform::ui::PinchGestureRecognizer;
using platform::ui::RotationGestureRecognizer;
using platform::ui::TapGestureRecognizer;
using testing_support::drag;

namespace {

// What a recogniser reported: each state with the location and the value of the moment.
struct Report {
  GestureState state;
  QPointF location;
  QPointF translation;
  double value = 0;
};

// The snapshot has to be taken inside the slot, because a recogniser's state moves on after the
// event is handled; a tap is back to Possible once the click is done.
class Recorder {
 public:
  explicit Recorder(GestureRecognizer *r) {
    // The recogniser is the connection's context, so the connection ends when the recogniser is
    // destroyed.
    QObject::connect(r, &GestureRecognizer::triggered, r, [this](GestureRecognizer *g) {
      Report rep{g->state(), g->locationInView(), {}, 0};
      // Translation is filled only for pans, and value only for pinch scale or rotation; any other
      // recogniser leaves both at zero.
      if (auto *pan = qobject_cast<PanGestureRecognizer *>(g)) rep.translation = pan->translationInView();
      if (auto *pinch = qobject_cast<PinchGestureRecognizer *>(g)) rep.value = pinch->scale();
      if (auto *rot = qobject_cast<RotationGestureRecognizer *>(g)) rep.value = rot->rotation();
      reports.push_back(rep);
    });
  }
  // Reduces the reports to their states so that a whole sequence can be compared in one assertion.
  std::vector<GestureState> states() const {
    std::vector<GestureState> out;
    for (const auto &r : reports) out.push_back(r.state);
    return out;
  }
  std::vector<Report> reports;
};

// The window is 400 by 300, and the view sits at (50, 50) with size 200 by 100; all recognisers
// and events in the tests use view-local coordinates.
class Gestures : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    view = new QWidget(window.get());
    view->setGeometry(50, 50, 200, 100);
    window->show();
    // An ASSERT in SetUp stops the test early, so no events are sent to a window that is not
    // mapped yet.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void wheel(QWidget *target, QPoint pos, int delta, Qt::KeyboardModifiers mods,
             Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    // Keeps whether the wheel event was accepted, so a test can see whether recognisers claimed it
    // or left it to the widgets.
    lastWheelAccepted = testing_support::sendWheel(target, pos, delta, mods, phase);
  }
  void native(QWidget *target, Qt::NativeGestureType type, double value, QPoint pos = {100, 50}) {
    testing_support::sendNativeGesture(target, type, value, pos);
  }

  std::unique_ptr<QWidget> window;
  QWidget *view = nullptr;
  bool lastWheelAccepted = false;
};

// Allows any pair of recognisers to run together; the tests install it on one of the two
// recognisers involved.
struct Simultaneous : GestureRecognizerDelegate {
  bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer *, GestureRecognizer *) override {
    return true;
  }
};

// A click gives exactly one Ended tap at the click point and no pan. A drag from (20, 20) to (120,
// 60) gives a pan that begins at the press point with zero translation and ends with translation
// (100, 40), while the tap stays at one report.
TEST_F(Gestures, ClickIsATapAndADragIsAPanNotATap) {
  auto *tap = new TapGestureRecognizer(view);
  auto *pan = new PanGestureRecognizer(view);
  Recorder taps(tap), pans(pan);

  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(30, 40));
  ASSERT_EQ(taps.states(), std::vector<GestureState>{GestureState::Ended});
  EXPECT_EQ(taps.reports[0].location, QPointF(30, 40));
  EXPECT_TRUE(pans.reports.empty());
  EXPECT_EQ(tap->state(), GestureState::Possible);  // ready for the next click

  drag(view, {20, 20}, {120, 60});
  EXPECT_EQ(taps.reports.size(), 1u);
  ASSERT_GE(pans.reports.size(), 3u);
  EXPECT_EQ(pans.reports.front().state, GestureState::Began);
  EXPECT_EQ(pans.reports.front().location, QPointF(20, 20));  // where the button went down
  EXPECT_EQ(pans.reports.front().translation, QPointF(0, 0));
  EXPECT_EQ(pans.reports.back().state, GestureState::Ended);
  EXPECT_EQ(pans.reports.back().translation, QPointF(100, 40));
  EXPECT_EQ(pans.reports.back().location, QPointF(120, 60));
}

TEST_F(Gestures, SingleLongMoveStillReportsTheWholeDrag) {
  auto *pan = new PanGestureRecognizer(view);
  Recorder pans(pan);
  drag(view, {0, 10}, {200, 10}, 1);
  // Even when the whole drag comes in one move, the pan reports Began, then a Changed that already
  // carries the full 200-point translation, then Ended.
  ASSERT_EQ(pans.states(), (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Ended}));
  EXPECT_EQ(pans.reports[1].translation, QPointF(200, 0));
}

// A 2 by 1 point wobble is too small to start the pan, so the press and release still count as a
// tap.
TEST_F(Gestures, SmallJitterStaysATap) {
  auto *tap = new TapGestureRecognizer(view);
  auto *pan = new PanGestureRecognizer(view);
  Recorder taps(tap), pans(pan);
  drag(view, {50, 50}, {52, 51}, 2);
  EXPECT_EQ(taps.states(), std::vector<GestureState>{GestureState::Ended});
  EXPECT_TRUE(pans.reports.empty());
}

// 80 points in about 80 ms is roughly 1000 points per second, well above the 500 asserted. Resting
// 150 ms at the same point before release must bring the reported velocity to exactly zero.
TEST_F(Gestures, ReleaseVelocityTellsAFlickFromARestingRelease) {
  auto *pan = new PanGestureRecognizer(view);
  QPointF velocityAtEnd;
  QObject::connect(pan, &GestureRecognizer::triggered, view, [&] {
    if (pan->state() == GestureState::Ended) velocityAtEnd = pan->velocityInView();
  });
  drag(view, {10, 10}, {10, 90}, 8, 10);  // 80 points in about 80 ms
  EXPECT_GT(velocityAtEnd.y(), 500);
  EXPECT_NEAR(velocityAtEnd.x(), 0, 1e-9);

  QTest::mousePress(view, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(view, {10, 60}, 10);
  QTest::mouseMove(view, {10, 60}, 150);  // rests before letting go
  QTest::mouseRelease(view, Qt::LeftButton, {}, {10, 60});
  EXPECT_EQ(velocityAtEnd, QPointF(0, 0));
}

// Resetting the translation to zero in every Changed makes each report relative to the previous
// one. So a 60-point drag in three steps reports 20, 20, 20 rather than 20, 40, 60.
TEST_F(Gestures, SetTranslationRebasesTheDrag) {
  auto *pan = new PanGestureRecognizer(view);
  std::vector<double> steps;
  QObject::connect(pan, &GestureRecognizer::triggered, view, [&] {
    if (pan->state() != GestureState::Changed) return;
    steps.push_back(pan->translationInView().x());
    pan->setTranslation({0, 0});
  });
  drag(view, {10, 10}, {70, 10}, 3);
  EXPECT_EQ(steps, (std::vector<double>{20, 20, 20}));
}

// Each Ctrl+wheel notch of 120 multiplies the scale by 1.1: Began at 1.0, then 1.1, then 1.21. A
// -120 notch gives 1/1.1.
TEST_F(Gestures, CtrlWheelPinchesAndEndsWhenIdle) {
  auto *pinch = new PinchGestureRecognizer(view);
  Recorder pinches(pinch);
  wheel(view, {100, 50}, 120, Qt::ControlModifier);
  wheel(view, {100, 50}, 120, Qt::ControlModifier);
  ASSERT_EQ(pinches.states(),
            (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Changed}));
  EXPECT_DOUBLE_EQ(pinches.reports[0].value, 1.0);
  EXPECT_DOUBLE_EQ(pinches.reports[1].value, 1.1);
  EXPECT_NEAR(pinches.reports[2].value, 1.21, 1e-12);
  EXPECT_EQ(pinches.reports[0].location, QPointF(100, 50));
  EXPECT_EQ(pinch->numberOfTouches(), 2);
  // Without scroll phases the pinch only ends after an idle period, so this waits up to 30 s for
  // the fourth report, an Ended.
  ASSERT_TRUE(testing_support::waitUntil([&] { return pinches.reports.size() == 4; }, 30000));
  EXPECT_EQ(pinches.reports.back().state, GestureState::Ended);
  EXPECT_EQ(pinch->state(), GestureState::Possible);

  // With phased events the gesture starts again, and ScrollEnd ends it at once without waiting for
  // the idle period.
  wheel(view, {100, 50}, -120, Qt::ControlModifier, Qt::ScrollUpdate);
  wheel(view, {100, 50}, 0, Qt::ControlModifier, Qt::ScrollEnd);  // a trackpad says when it ends
  EXPECT_EQ(pinches.reports.back().state, GestureState::Ended);
  EXPECT_NEAR(pinches.reports[pinches.reports.size() - 2].value, 1 / 1.1, 1e-12);
}

// A pinch that is still waiting for its idle end is ended by a mouse press, so the pan that
// follows can run to Ended.
TEST_F(Gestures, PressEndsAnIdleWheelGestureSoADragCanFollow) {
  auto *pinch = new PinchGestureRecognizer(view);
  auto *pan = new PanGestureRecognizer(view);
  Recorder pinches(pinch), pans(pan);
  wheel(view, {100, 50}, 120, Qt::ControlModifier);
  drag(view, {10, 10}, {60, 10});
  EXPECT_EQ(pinches.reports.back().state, GestureState::Ended);
  ASSERT_FALSE(pans.reports.empty());
  EXPECT_EQ(pans.reports.back().state, GestureState::Ended);
}

// A Shift+wheel notch of 120 goes through Began, then a Changed whose rotation equals
// wheelNotchRadians, then Ended on ScrollEnd.
TEST_F(Gestures, ShiftWheelRotatesClockwiseForWheelUp) {
  auto *rotation = new RotationGestureRecognizer(view);
  Recorder rotations(rotation);
  wheel(view, {100, 50}, 120, Qt::ShiftModifier, Qt::ScrollUpdate);
  wheel(view, {100, 50}, 0, Qt::ShiftModifier, Qt::ScrollEnd);
  ASSERT_EQ(rotations.states(),
            (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Ended}));
  EXPECT_DOUBLE_EQ(rotations.reports[1].value, RotationGestureRecognizer::wheelNotchRadians);
}

// Without Ctrl or Shift, neither recogniser accepts the wheel event, so it stays available to the
// widgets.
TEST_F(Gestures, PlainWheelIsLeftToTheWidgets) {
  new PinchGestureRecognizer(view);
  new RotationGestureRecognizer(view);
  wheel(view, {100, 50}, 120, Qt::NoModifier);
  EXPECT_FALSE(lastWheelAccepted);
}

// The delegate is set on the pinch only, which is enough for both recognisers to run. Zoom values
// compound as (1 + 1.0) × (1 + 0.5) = 3.0, and the 90-degree rotate becomes π/2 radians.
TEST_F(Gestures, TrackpadPinchAndRotationRunTogether) {
  auto *pinch = new PinchGestureRecognizer(view);
  auto *rotation = new RotationGestureRecognizer(view);
  Simultaneous both;
  pinch->setDelegate(&both);
  Recorder pinches(pinch), rotations(rotation);
  native(view, Qt::BeginNativeGesture, 0);
  native(view, Qt::ZoomNativeGesture, 1.0);   // x2
  native(view, Qt::RotateNativeGesture, 90);  // a quarter turn clockwise
  native(view, Qt::ZoomNativeGesture, 0.5);   // x1.5
  native(view, Qt::EndNativeGesture, 0);
  ASSERT_FALSE(pinches.reports.empty());
  EXPECT_EQ(pinches.reports.back().state, GestureState::Ended);
  EXPECT_DOUBLE_EQ(pinches.reports.back().value, 3.0);
  EXPECT_EQ(pinch->state(), GestureState::Possible);
  ASSERT_FALSE(rotations.reports.empty());
  EXPECT_EQ(rotations.reports.back().state, GestureState::Ended);
  EXPECT_NEAR(rotations.reports.back().value, M_PI / 2, 1e-12);
}

// While a pan is running, a Ctrl+wheel pinch is blocked. Once the pan's delegate allows
// simultaneous recognition, the pinch runs through Began, Changed and Ended.
TEST_F(Gestures, OnlyOneGestureAtATimeUnlessTheDelegateAllows) {
  auto *pan = new PanGestureRecognizer(view);
  auto *pinch = new PinchGestureRecognizer(view);
  Recorder pans(pan), pinches(pinch);

  QTest::mousePress(view, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(view, {40, 10});
  wheel(view, {40, 10}, 120, Qt::ControlModifier, Qt::ScrollUpdate);
  wheel(view, {40, 10}, 0, Qt::ControlModifier, Qt::ScrollEnd);
  QTest::mouseRelease(view, Qt::LeftButton, {}, {40, 10});
  EXPECT_TRUE(pinches.reports.empty());
  EXPECT_EQ(pans.reports.back().state, GestureState::Ended);

  Simultaneous both;
  pan->setDelegate(&both);
  QTest::mousePress(view, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(view, {40, 10});
  wheel(view, {40, 10}, 120, Qt::ControlModifier, Qt::ScrollUpdate);
  wheel(view, {40, 10}, 0, Qt::ControlModifier, Qt::ScrollEnd);
  QTest::mouseRelease(view, Qt::LeftButton, {}, {40, 10});
  EXPECT_EQ(pinches.states(), (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Ended}));
  // Clears the delegate before the stack object it points to goes out of scope.
  pan->setDelegate(nullptr);
}

// The child and the button sit at the view's top-left area, so the child-local point (10, 10) is
// also (10, 10) in view coordinates. A click on a plain child reaches the view's tap; a click on
// the button is taken by the button and produces no tap.
TEST_F(Gestures, ParentsRecognisersSeeClicksOnPlainChildrenButNotOnButtons) {
  auto *child = new QWidget(view);
  child->setGeometry(0, 0, 50, 50);
  auto *button = new QPushButton("B", view);
  button->setGeometry(100, 0, 50, 50);
  child->show();
  button->show();
  auto *tap = new TapGestureRecognizer(view);
  Recorder taps(tap);
  int buttonClicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++buttonClicks; });

  QTest::mouseClick(child, Qt::LeftButton, {}, {10, 10});
  ASSERT_EQ(taps.reports.size(), 1u);
  EXPECT_EQ(taps.reports[0].location, QPointF(10, 10));
  QTest::mouseClick(button, Qt::LeftButton, {}, {10, 10});
  EXPECT_EQ(taps.reports.size(), 1u);
  EXPECT_EQ(buttonClicks, 1);
}

// With no delegate, the pan on the deeper child takes the drag and the view's pan stays silent.
TEST_F(Gestures, DeeperRecogniserWinsAndTheWaitingOneBeginsWhenItFails) {
  auto *child = new QWidget(view);
  child->setGeometry(0, 0, 100, 100);
  child->show();
  auto *inner = new PanGestureRecognizer(child);
  auto *outer = new PanGestureRecognizer(view);
  Recorder inners(inner), outers(outer);

  drag(child, {10, 10}, {60, 10});
  EXPECT_EQ(inners.reports.back().state, GestureState::Ended);
  EXPECT_TRUE(outers.reports.empty());

  // The inner one refuses drags; the outer one was told to wait for it and then takes over.
  struct Refuse : GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(GestureRecognizer *) override { return false; }
  } refuse;
  inner->setDelegate(&refuse);
  // Because the inner pan refuses to begin and the outer one must wait for it to fail, the outer
  // pan begins and ends with the full (50, 0) translation.
  outer->requireToFail(inner);
  inners.reports.clear();
  drag(child, {10, 10}, {60, 10});
  EXPECT_TRUE(inners.reports.empty());
  ASSERT_FALSE(outers.reports.empty());
  EXPECT_EQ(outers.reports.front().state, GestureState::Began);
  EXPECT_EQ(outers.reports.back().translation, QPointF(50, 0));
  inner->setDelegate(nullptr);
}

// The inner tap accepts presses only where x < 50. A click at x = 80 passes to the outer tap,
// while a click at x = 10 goes to the inner tap and the outer count stays at one.
TEST_F(Gestures, DeclinedPressGoesOnToTheParent) {
  auto *child = new QWidget(view);
  child->setGeometry(0, 0, 100, 100);
  child->show();
  auto *inner = new TapGestureRecognizer(child);
  auto *outer = new TapGestureRecognizer(view);
  struct OnlyLeftHalf : GestureRecognizerDelegate {
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer *, QPointF p) override { return p.x() < 50; }
  } leftHalf;
  inner->setDelegate(&leftHalf);
  Recorder inners(inner), outers(outer);
  QTest::mouseClick(child, Qt::LeftButton, {}, {80, 10});
  EXPECT_TRUE(inners.reports.empty());
  EXPECT_EQ(outers.reports.size(), 1u);
  // Both saw the click on the left half; the inner one was first and made the outer fail.
  QTest::mouseClick(child, Qt::LeftButton, {}, {10, 10});
  EXPECT_EQ(inners.reports.size(), 1u);
  EXPECT_EQ(outers.reports.size(), 1u);
}

// The three ways a running pan loses its pointer, each run by the parameterised suite below.
enum class LoseBy { UngrabMouse, HideView, DisableRecognizer };

class LosingThePointer : public Gestures, public ::testing::WithParamInterface<LoseBy> {};

// Whichever way the pointer is lost, the pan's last report becomes Cancelled. The move and release
// sent afterwards must add no reports.
TEST_P(LosingThePointer, CancelsTheRunningPan) {
  auto *pan = new PanGestureRecognizer(view);
  Recorder pans(pan);
  QTest::mousePress(view, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(view, {40, 10});
  ASSERT_EQ(pans.reports.back().state, GestureState::Changed);
  switch (GetParam()) {
    case LoseBy::UngrabMouse: {
      // Sent straight to the view, as if the widget had lost its mouse grab.
      QEvent ungrab(QEvent::UngrabMouse);
      QApplication::sendEvent(view, &ungrab);
      break;
    }
    case LoseBy::HideView:
      view->hide();
      QTest::mouseMove(window.get(), {100, 60});
      break;
    case LoseBy::DisableRecognizer:
      pan->setEnabled(false);
      break;
  }
  EXPECT_EQ(pans.reports.back().state, GestureState::Cancelled);
  const auto count = pans.reports.size();
  QTest::mouseMove(window.get(), {150, 60});
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {150, 60});
  EXPECT_EQ(pans.reports.size(), count);  // no end after the cancel
}

INSTANTIATE_TEST_SUITE_P(Gestures, LosingThePointer,
                         ::testing::Values(LoseBy::UngrabMouse, LoseBy::HideView, LoseBy::DisableRecognizer));

// The tap's slot deletes the view together with the pan on it while the click is being delivered.
// The second click, sent to the window, must find nothing left to call.
TEST_F(Gestures, ActionMayDeleteTheViewMidGesture) {
  auto *tap = new TapGestureRecognizer(view);
  auto *pan = new PanGestureRecognizer(view);
  // The window is the connection's context because it outlives the view that the slot deletes.
  QObject::connect(tap, &GestureRecognizer::triggered, window.get(), [this] {
    delete view;
    view = nullptr;
  });
  Q_UNUSED(pan);
  QTest::mouseClick(view, Qt::LeftButton, {}, {10, 10});
  EXPECT_EQ(view, nullptr);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, {10, 10});  // nothing left to call
}

}  // namespace
