#include "effects/RotateResizeMoveGestureControl.h"

#include <cmath>

using platform::ui::GestureRecognizer;
using platform::ui::GestureState;
using platform::ui::PanGestureRecognizer;
using platform::ui::PinchGestureRecognizer;
using platform::ui::RotationGestureRecognizer;

RotateResizeMoveGestureControl::RotateResizeMoveGestureControl(platform::rx::Scheduler &scheduler) {
  setGeometry(0, 0, 0, 0);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);

  auto *panRecognizer = new PanGestureRecognizer(this);
  auto *rotationRecognizer = new RotationGestureRecognizer(this);
  auto *pinchRecognizer = new PinchGestureRecognizer(this);
  panRecognizer->setDelegate(this);
  rotationRecognizer->setDelegate(this);
  pinchRecognizer->setDelegate(this);
  connect(panRecognizer, &GestureRecognizer::triggered, this, [this, panRecognizer] { pan(panRecognizer); });
  connect(rotationRecognizer, &GestureRecognizer::triggered, this,
          [this, rotationRecognizer] { rotate(rotationRecognizer); });
  connect(pinchRecognizer, &GestureRecognizer::triggered, this, [this, pinchRecognizer] { pinch(pinchRecognizer); });

  // Settled reports: drag ticks, at most one per 200 ms, always ending with the newest. The
  // subscription lives in the control's bag, so it ends with the control.
  using namespace std::chrono_literals;
  gestureSubject.asObservable().throttle(200ms, scheduler).subscribe([this](const int &) { report(true); }).disposed(disposeBag);
}

void RotateResizeMoveGestureControl::report(bool settled) {
  if (onChange) onChange(currentCenter, currentScale, currentAngle, settled);
}

bool RotateResizeMoveGestureControl::changed(GestureRecognizer *recognizer) {
  switch (recognizer->state()) {
    case GestureState::Began:
      if (onStartChange) onStartChange();
      return false;
    case GestureState::Changed:
      return true;
    case GestureState::Ended:
      if (onEndChange) onEndChange();
      return false;
    default:
      return false;
  }
}

void RotateResizeMoveGestureControl::pan(PanGestureRecognizer *recognizer) {
  if (!changed(recognizer)) {
    if (recognizer->state() == GestureState::Began) {
      panStartTouchCount = recognizer->numberOfTouches();
      panPrevPoint = recognizer->locationInView(this);
    }
    return;
  }
  // A drag that gains or loses a finger does not move the focus.
  if (recognizer->numberOfTouches() != panStartTouchCount) return;
  const QPointF p = recognizer->locationInView(this);
  const QPointF d = p - panPrevPoint;
  if (width() > 0 && height() > 0) {
    currentCenter.rx() += d.x() / width();
    currentCenter.ry() -= d.y() / height();  // the view's y runs downward, the centre's upward
  }
  panPrevPoint = p;
  report(false);
  gestureSubject.onNext(0);
}

void RotateResizeMoveGestureControl::rotate(RotationGestureRecognizer *recognizer) {
  if (!changed(recognizer)) return;
  // The recogniser turns clockwise on screen for positive values; the angle is counted
  // counter-clockwise.
  storedTransform.rotateRadians(-recognizer->rotation());
  currentAngle = std::atan2(storedTransform.m12(), storedTransform.m11());
  recognizer->setRotation(0);
  report(false);
}

void RotateResizeMoveGestureControl::pinch(PinchGestureRecognizer *recognizer) {
  if (!changed(recognizer)) return;
  currentScale *= recognizer->scale();
  recognizer->setScale(1);
  report(false);
}
