#pragma once
// A transparent layer over the picture of a miniature screen that turns the pointer into the
// three geometric parameters of the effect: dragging moves the focus point, rotating turns the
// band, pinching resizes the sharp region. It keeps a normalised centre, a scale and an angle
// and reports them through three closures; while dragging it also sends, at most about five times
// a second, a settled report meant for the expensive full render.

#include "platform/rx/Rx.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QPointF>
#include <QTransform>
#include <QWidget>

#include <functional>

class RotateResizeMoveGestureControl : public QWidget, public platform::ui::GestureRecognizerDelegate {
  Q_OBJECT
 public:
  // Starts with a zero frame; the owner sets the frame and adds the control to its view. The
  // settled reports run on the given scheduler (the main thread's in the program).
  explicit RotateResizeMoveGestureControl(platform::rx::Scheduler &scheduler = platform::rx::Scheduler::main());

  // Pointer location at the previous drag step, in the control's coordinates.
  QPointF panPrevPoint;
  // Number of touches when the current drag began.
  int panStartTouchCount = 0;
  double rotatePrevAngle = 0;
  // Focus point normalised to the control's bounds, origin bottom-left, y upward.
  QPointF currentCenter{0.5, 0.5};
  // Size factor of the sharp region.
  double currentScale = 1.0;
  // Radians, counter-clockwise with y upward.
  double currentAngle = 0;
  // Accumulated rotation of all rotation gestures.
  QTransform storedTransform;

  std::function<void()> onStartChange = [] {};
  std::function<void()> onEndChange = [] {};
  // (centre, scale, angle, settled): settled is true only for the throttled reports.
  std::function<void(QPointF, double, double, bool)> onChange = [](QPointF, double, double, bool) {};

  // Ticks once per drag step and feeds the settled reports.
  platform::rx::BehaviorSubject<int> gestureSubject{0};
  platform::rx::DisposeBag disposeBag;

  void pan(platform::ui::PanGestureRecognizer *recognizer);
  void rotate(platform::ui::RotationGestureRecognizer *recognizer);
  void pinch(platform::ui::PinchGestureRecognizer *recognizer);

  // Dragging, rotating and pinching may all run together.
  bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer *,
                                                      platform::ui::GestureRecognizer *) override {
    return true;
  }

 private:
  // Tells the owner when a gesture starts and ends; returns whether the gesture moved.
  bool changed(platform::ui::GestureRecognizer *recognizer);
  void report(bool settled);
};
