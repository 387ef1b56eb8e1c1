/*
 * Implements the recogniser state machine and the input handling of tap, pan, pinch and rotation
 * recognisers. A recogniser attached to a view filters that view's presses, wheel and native
 * gesture events into the arena, which then feeds it pointer or wheel steps. From those steps each
 * kind decides when to call tryBegin, change, end or fail, and tryBegin asks the arena for its
 * verdict. A pan, pinch or rotation that wins reports Began with no movement, then replays any
 * movement that came before as its first change through didBegin. After each sequence the arena
 * calls returnToPossible, which clears per-gesture data through reset.
 */
#include "platform/ui/gestures/GestureRecognizer.h"

#include "platform/ui/gestures/GestureArena.h"

#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace platform::ui {

using detail::GestureArena;

// By default every recogniser may begin and receive every press, and none runs alongside another.
bool GestureRecognizerDelegate::gestureRecognizerShouldBegin(GestureRecognizer *) { return true; }
bool GestureRecognizerDelegate::gestureRecognizerShouldReceiveTouch(GestureRecognizer *, QPointF) {
  return true;
}
bool GestureRecognizerDelegate::gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer *,
                                                                               GestureRecognizer *) {
  return false;
}

GestureRecognizer::GestureRecognizer(QObject *parent) : QObject(parent) {}

// Leaves both arena sequences so that a destroyed recogniser is no longer a participant.
GestureRecognizer::~GestureRecognizer() { GestureArena::instance().withdraw(this); }

void GestureRecognizer::attach(QWidget *view) {
  Q_ASSERT(view);
  if (view_ == view) return;
  // Moving to another view first leaves any open sequence and resets the gesture.
  if (view_) {
    view_->removeEventFilter(this);
    GestureArena::instance().withdraw(this);
    returnToPossible();
  }
  view_ = view;
  // The view becomes the parent, so the recogniser is deleted with its view and found by the
  // arena's direct-child search.
  setParent(view);
  view->installEventFilter(this);
}

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  if (!enabled) {
    // cancel can emit triggered, whose handler may delete this recogniser; the guard stops before
    // any member is touched.
    QPointer<GestureRecognizer> self(this);
    cancel();
    if (!self) return;
    GestureArena::instance().withdraw(this);
    returnToPossible();
  }
  enabled_ = enabled;
}

QPointF GestureRecognizer::locationInView(const QWidget *widget) const {
  const QWidget *w = widget ? widget : view_.data();
  // Without a widget or view, the global point itself is returned.
  return w ? w->mapFromGlobal(locationGlobal_) : locationGlobal_;
}

void GestureRecognizer::requireToFail(GestureRecognizer *other) {
  if (other && other != this) mustFail_.append(other);
}

bool GestureRecognizer::eventFilter(QObject *watched, QEvent *event) {
  // Only events of its own view count, and only while the recogniser is enabled. Returning the
  // arena's answer swallows input that a recogniser took.
  if (watched != view_ || !enabled_) return false;
  auto &arena = GestureArena::instance();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // A double click also goes through handlePress, so the second click starts a new sequence.
      return arena.handlePress(view_, static_cast<QMouseEvent *>(event));
    case QEvent::Wheel:
      return arena.handleWheel(view_, static_cast<QWheelEvent *>(event));
    case QEvent::NativeGesture:
      return arena.handleNativeGesture(view_, static_cast<QNativeGestureEvent *>(event));
    default:
      return false;
  }
}

void GestureRecognizer::setStateAndEmit(GestureState state) {
  state_ = state;
  Q_EMIT triggered(this);
}

// Begins only from Possible. On Wait the recogniser stays Possible with waitingToBegin_ set, and
// the arena's didFail calls it again once the awaited recogniser fails.
bool GestureRecognizer::tryBegin() {
  if (state_ != GestureState::Possible) return false;
  auto &arena = GestureArena::instance();
  switch (arena.mayBegin(this)) {
    case GestureArena::Verdict::Fail:
      fail();
      return false;
    case GestureArena::Verdict::Wait:
      waitingToBegin_ = true;
      return false;
    case GestureArena::Verdict::Begin:
      break;
  }
  waitingToBegin_ = false;
  QPointer<GestureRecognizer> self(this);
  // A tap is discrete: it goes straight to Ended and fires once, with no Began.
  if (kind() == Kind::Tap) {
    state_ = GestureState::Ended;
    // Rivals are failed before handlers see the win.
    arena.didBegin(this);
    if (self) Q_EMIT triggered(this);
    return true;
  }
  state_ = GestureState::Began;
  arena.didBegin(this);
  // A handler of triggered may delete or end the recogniser, so didBegin runs only if it still
  // exists and is still Began.
  if (!self) return true;
  Q_EMIT triggered(this);
  if (self && state_ == GestureState::Began) didBegin();
  return true;
}

void GestureRecognizer::change() {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) setStateAndEmit(GestureState::Changed);
}

void GestureRecognizer::end() {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) setStateAndEmit(GestureState::Ended);
}

// Cancelling an undecided recogniser fails it instead, which also releases any recognisers waiting
// on it.
void GestureRecognizer::cancel() {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) {
    setStateAndEmit(GestureState::Cancelled);
  } else if (state_ == GestureState::Possible) {
    fail();
  }
}

void GestureRecognizer::fail() {
  // Only an undecided recogniser can fail, and failing emits no triggered signal.
  if (state_ != GestureState::Possible) return;
  state_ = GestureState::Failed;
  waitingToBegin_ = false;
  GestureArena::instance().didFail(this);
}

void GestureRecognizer::returnToPossible() {
  state_ = GestureState::Possible;
  waitingToBegin_ = false;
  reset();
}

// Tap ------------------------------------------------------------------------------------------

TapGestureRecognizer::TapGestureRecognizer(QWidget *view) {
  if (view) attach(view);
}

void TapGestureRecognizer::pointerPressed(QPointF global, quint64) {
  start_ = global;
  setLocation(global);
  setTouches(1);
}

void TapGestureRecognizer::pointerMoved(QPointF global, quint64) {
  // Moving farther than allowableMovement from the press, measured in global coordinates, fails
  // the tap at once.
  if (QLineF(start_, global).length() > allowableMovement) fail();
}

void TapGestureRecognizer::pointerReleased(QPointF global, quint64) {
  if (QLineF(start_, global).length() > allowableMovement) {
    fail();
    return;
  }
  setLocation(global);
  // The tap is decided only at release, and tryBegin may still wait for a required failure.
  tryBegin();
}

// Pan ------------------------------------------------------------------------------------------

PanGestureRecognizer::PanGestureRecognizer(QWidget *view) {
  if (view) attach(view);
}

// Translation is the global movement from the press plus translationBase_, whatever widget is
// passed.
QPointF PanGestureRecognizer::translationInView(const QWidget *) const { return current_ - start_ + translationBase_; }

void PanGestureRecognizer::setTranslation(QPointF translation, const QWidget *) {
  // The base is chosen so that translationInView now returns exactly the given value. Example:
  // after moving (30,0), setting (0,0) gives a base of (-30,0). Velocity samples are dropped at
  // the same time.
  translationBase_ = translation - (current_ - start_);
  samples_.clear();
}

QPointF PanGestureRecognizer::velocityInView(const QWidget *) const {
  if (samples_.size() < 2) return {};
  const Sample &first = samples_.front();
  const Sample &last = samples_.back();
  if (last.time <= first.time) return {};
  // Gives pixels per second from the oldest and newest samples; for example, 50 px over 25 ms
  // gives 2000 px/s.
  return (last.position - first.position) * (1000.0 / double(last.time - first.time));
}

void PanGestureRecognizer::addSample(QPointF global, quint64 time) {
  // Keeps the samples from the last 100 ms of timestamps, and always at least the newest one.
  constexpr quint64 window = 100;
  samples_.push_back({global, time});
  while (samples_.size() > 1 && samples_.front().time + window < time) samples_.pop_front();
}

void PanGestureRecognizer::pointerPressed(QPointF global, quint64 time) {
  start_ = current_ = latest_ = global;
  translationBase_ = {};
  samples_.clear();
  addSample(global, time);
  setLocation(global);
  setTouches(1);
}

void PanGestureRecognizer::pointerMoved(QPointF global, quint64 time) {
  latest_ = global;
  addSample(global, time);
  if (state() == GestureState::Possible) {
    // The pan stays Possible until the pointer is beginDistance from the press with an allowed
    // touch count.
    if (tooShort(global)) return;
    // The gesture begins where the button went down, with no translation yet; the movement so
    // far follows at once as the first change.
    current_ = start_;
    setLocation(start_);
    tryBegin();
    return;
  }
  current_ = global;
  setLocation(global);
  change();
}

bool PanGestureRecognizer::tooShort(QPointF global) const {
  // A touch count outside the allowed range counts as too short, so the pan never begins.
  if (numberOfTouches() < minimumTouches_ || numberOfTouches() > maximumTouches_) return true;
  return QLineF(start_, global).length() < beginDistance;
}

void PanGestureRecognizer::didBegin() {
  // Nothing is replayed when the pointer has not moved since the begin point.
  if (latest_ == current_) return;
  current_ = latest_;
  setLocation(current_);
  change();
}

void PanGestureRecognizer::pointerReleased(QPointF global, quint64 time) {
  addSample(global, time);
  // A pan released before it began fails rather than ending.
  if (state() == GestureState::Possible) {
    fail();
    return;
  }
  latest_ = global;
  if (global != current_) {
    current_ = global;
    setLocation(global);
    change();
    // A handler of the change may have ended or cancelled the pan, in which case end is not
    // called.
    if (state() != GestureState::Changed) return;
  }
  end();
}

void PanGestureRecognizer::reset() {
  translationBase_ = {};
  start_ = current_ = latest_ = {};
  samples_.clear();
}

// Pinch ----------------------------------------------------------------------------------------

PinchGestureRecognizer::PinchGestureRecognizer(QWidget *view) {
  if (view) attach(view);
}

void PinchGestureRecognizer::wheelStep(double factor, QPointF global) {
  setLocation(global);
  setTouches(2);
  if (state() == GestureState::Possible) {
    // Began reports the scale before this step; the step follows as the first change.
    pendingFactor_ *= factor;
    scale_ = 1.0;
    tryBegin();
    return;
  }
  scale_ *= factor;
  change();
}

void PinchGestureRecognizer::didBegin() {
  scale_ *= pendingFactor_;
  pendingFactor_ = 1.0;
  change();
}

// The end of a wheel or native sequence ends a running pinch; the arena fails one that is still
// undecided.
void PinchGestureRecognizer::wheelEnded() { end(); }

void PinchGestureRecognizer::reset() {
  scale_ = 1.0;
  pendingFactor_ = 1.0;
}

// Rotation -------------------------------------------------------------------------------------

RotationGestureRecognizer::RotationGestureRecognizer(QWidget *view) {
  if (view) attach(view);
}

void RotationGestureRecognizer::wheelStep(double radians, QPointF global) {
  setLocation(global);
  setTouches(2);
  if (state() == GestureState::Possible) {
    // Angles that arrive while the rotation waits add up: steps of 0.1 and 0.2 rad wait as 0.3.
    pendingRadians_ += radians;
    rotation_ = 0.0;
    tryBegin();
    return;
  }
  rotation_ += radians;
  change();
}

void RotationGestureRecognizer::didBegin() {
  rotation_ += pendingRadians_;
  pendingRadians_ = 0.0;
  change();
}

void RotationGestureRecognizer::wheelEnded() { end(); }

void RotationGestureRecognizer::reset() {
  rotation_ = 0.0;
  pendingRadians_ = 0.0;
}

// Lets code outside the arena end the pointer sequence held in the widget's window, if there is
// one.
void endPointerGestures(QWidget *widget) {
  if (widget) GestureArena::instance().endPointer(widget->window());
}

}  // namespace platform::ui
