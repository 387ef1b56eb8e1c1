/*
 * Routes presses, wheel steps and trackpad gestures that reach a view's recognisers into one
 * shared arena. The arena keeps at most one pointer sequence and one wheel sequence open at a
 * time. handlePress, handleWheel and handleNativeGesture collect the usable recognisers of the
 * view and its ancestors and feed them steps through deliver, while an application-wide event
 * filter follows the pointer until the button goes up. Recognisers ask mayBegin before they begin
 * and report back through didBegin and didFail, so a winner fails its rivals and a recogniser
 * waiting on another's failure is retried. Each sequence closes through endAll or cancelAll, whose
 * settle returns every participant to Possible.
 */
#include "platform/ui/gestures/GestureArena.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace platform::ui::detail {

namespace {
// A wheel or trackpad sequence that gets no further step within this many milliseconds is finished
// by wheelIdle_. The same value is returned by wheelGestureIdleMilliseconds.
constexpr int kWheelIdleMs = 300;
constexpr double kPi = 3.14159265358979323846;

// Only Began and Changed count as running, meaning the gesture has won and still follows input;
// Possible, Ended, Cancelled and Failed do not.
bool isRunning(const GestureRecognizer *r) {
  return r->state() == GestureState::Began || r->state() == GestureState::Changed;
}
}  // namespace

GestureArena &GestureArena::instance() {
  // Allocated once and never deleted, so recognisers destroyed while the application shuts down
  // can still call withdraw on it.
  static GestureArena *arena = new GestureArena;  // lives as long as the application
  return *arena;
}

GestureArena::GestureArena() {
  wheelIdle_.setSingleShot(true);
  wheelIdle_.setInterval(kWheelIdleMs);
  connect(&wheelIdle_, &QTimer::timeout, this, [this] { finishWheel(); });
  // The filter is application-wide so that moves and releases are seen after the pointer leaves
  // the pressed view. Without an application at construction, no pointer is followed.
  if (qApp) qApp->installEventFilter(this);
}

bool GestureArena::usable(const GestureRecognizer *r) {
  // A recogniser takes part only while it is enabled and attached to a view that is both visible
  // and enabled.
  return r && r->isEnabled() && r->view() && r->view()->isVisible() && r->view()->isEnabled();
}

GestureArena::Recognizers GestureArena::collect(QWidget *host, QPointF global,
                                                std::initializer_list<Kind> kinds) const {
  // The view under the pointer and every view that contains it, deepest first: each one's
  // recognisers see the input, as a press on a child is also a press on its parent.
  Recognizers found;
  // The walk includes the window widget and stops there, so recognisers in an outer window never
  // see input from a dialog or popup.
  for (QWidget *w = host; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    const auto children = w->findChildren<GestureRecognizer *>(Qt::FindDirectChildrenOnly);
    for (GestureRecognizer *r : children) {
      // attach makes the view the recogniser's parent, so a direct child counts only when it is
      // attached to this very widget.
      if (r->view() != w || !usable(r)) continue;
      if (std::find(kinds.begin(), kinds.end(), r->kind()) == kinds.end()) continue;
      // The delegate gets the press point in this widget's coordinates and can keep the recogniser
      // out of this sequence only.
      if (r->delegate() &&
          !r->delegate()->gestureRecognizerShouldReceiveTouch(r, w->mapFromGlobal(global))) {
        continue;
      }
      found.append(r);
    }
  }
  return found;
}

// The check is symmetric: either delegate allowing the pair is enough for both to run together.
bool GestureArena::simultaneous(GestureRecognizer *a, GestureRecognizer *b) {
  return (a->delegate() && a->delegate()->gestureRecognizerShouldRecognizeSimultaneously(a, b)) ||
         (b->delegate() && b->delegate()->gestureRecognizerShouldRecognizeSimultaneously(b, a));
}

bool GestureArena::participates(const GestureRecognizer *r) const {
  auto in = [r](const Recognizers &list, bool active) {
    return active && std::any_of(list.begin(), list.end(), [r](const auto &p) { return p == r; });
  };
  return in(pointer_, pointerActive_) || in(wheel_, wheelActive_);
}

GestureArena::Recognizers GestureArena::everyone() const {
  Recognizers all;
  if (pointerActive_) all += pointer_;
  if (wheelActive_) all += wheel_;
  return all;
}

// The verdict is Fail when the delegate refuses, when a required-to-fail recogniser in an open
// sequence has already begun, ended or been cancelled, or when another participant is running and
// the two may not run together. It is Wait while a required one is still Possible. Example: a tap
// that requires a pan to fail waits while the pan is Possible, and begins from didFail once the
// pan fails.
GestureArena::Verdict GestureArena::mayBegin(GestureRecognizer *r) {
  if (r->delegate() && !r->delegate()->gestureRecognizerShouldBegin(r)) return Verdict::Fail;
  bool wait = false;
  for (const auto &other : r->mustFail_) {
    // A required recogniser that is gone, or that takes part in no open sequence, counts as
    // failed.
    if (!other || !participates(other)) continue;
    if (other->state() == GestureState::Possible) {
      wait = true;
    } else if (other->state() != GestureState::Failed) {
      return Verdict::Fail;
    }
  }
  for (const auto &other : everyone()) {
    if (other && other != r && isRunning(other) && !simultaneous(r, other)) return Verdict::Fail;
  }
  return wait ? Verdict::Wait : Verdict::Begin;
}

void GestureArena::didBegin(GestureRecognizer *r) {
  // A gesture that won makes the others that wait for the same input fail, unless they may run
  // together with it.
  for (const auto &other : everyone()) {
    if (!other || other == r || other->state() != GestureState::Possible) continue;
    // A recogniser waiting for the winner to fail fails even when simultaneous recognition is
    // allowed, since the winner can no longer fail.
    const bool waitsForIt = other->mustFail_.contains(QPointer<GestureRecognizer>(r));
    if (waitsForIt || !simultaneous(r, other)) other->fail();
  }
}

// Retries each recogniser waiting on this one. tryBegin asks mayBegin again, which can still
// answer Wait while another required recogniser is undecided.
void GestureArena::didFail(GestureRecognizer *r) {
  for (const auto &other : everyone()) {
    if (other && other->waitingToBegin_ && other->mustFail_.contains(QPointer<GestureRecognizer>(r))) {
      other->tryBegin();
    }
  }
}

// Removes the recogniser from both participant lists, leaving its state and the open flags as they
// are.
void GestureArena::withdraw(GestureRecognizer *r) {
  pointer_.removeAll(QPointer<GestureRecognizer>(r));
  wheel_.removeAll(QPointer<GestureRecognizer>(r));
}

// Pointer sequences ----------------------------------------------------------------------------

bool GestureArena::handlePress(QWidget *host, QMouseEvent *event) {
  // Only the left button opens a pointer sequence; other buttons reach the widget untouched.
  if (event->button() != Qt::LeftButton) return false;
  if (pointerActive_) cancelPointer();  // the release of the last press never came
  // A wheel gesture waiting for its idle end is over once the button goes down, so that it does
  // not hold off a drag that follows at once.
  if (wheelActive_ && !wheelNative_) finishWheel();
  const QPointF global = event->globalPosition();
  Recognizers participants = collect(host, global, {Kind::Tap, Kind::Pan});
  // With no recogniser under the press, the event is not taken and no sequence opens.
  if (participants.isEmpty()) return false;
  pointerActive_ = true;
  pointerButton_ = event->button();
  // The filter uses pointerWindow_ to tell the window holding the press from other windows when
  // grabs or activation change.
  pointerWindow_ = host->window();
  pointer_ = participants;
  const quint64 time = event->timestamp();
  // Iterates over a copy and stops handing out the press once a recogniser's reaction has closed
  // the sequence.
  for (const auto &r : Recognizers(pointer_)) {
    if (r && pointerActive_) r->pointerPressed(global, time);
  }
  // Returning true keeps the press from the widget itself.
  return true;
}

void GestureArena::feedMove(QPointF global, quint64 time) {
  deliver(pointer_, pointerActive_, [&](GestureRecognizer *r) { r->pointerMoved(global, time); });
}

void GestureArena::finishPointer(QPointF global, quint64 time) {
  deliver(pointer_, pointerActive_, [&](GestureRecognizer *r) { r->pointerReleased(global, time); });
  // The list is copied before it is cleared so that settle can still reset those participants.
  const Recognizers done = pointer_;
  pointerActive_ = false;
  pointer_.clear();
  settle(done);
}

void GestureArena::endPointer(QWidget *window) {
  // Does nothing unless a pointer sequence is open and the given widget lies in the window holding
  // the press.
  if (!pointerActive_ || !window || window->window() != pointerWindow_) return;
  // As a release where the pointer last was, except that nothing is recognised any more: a tap
  // still possible would be a click the user never finished.
  endAll(pointer_, pointerActive_, [](GestureRecognizer *r) { r->end(); });
}

void GestureArena::cancelPointer() {
  if (pointerActive_) cancelAll(pointer_, pointerActive_);
}

void GestureArena::deliver(const Recognizers &participants, const bool &active,
                           const std::function<void(GestureRecognizer *)> &step) {
  // A copy, as a step may end the gesture or withdraw a participant.
  for (const auto &r : Recognizers(participants)) {
    if (!r || !active) continue;
    if (!usable(r)) {
      r->cancel();
      continue;
    }
    // Recognisers that have ended, failed or been cancelled get no more steps, while the rest of
    // the list still does.
    if (r->state() == GestureState::Possible || isRunning(r)) step(r);
  }
}

void GestureArena::cancelAll(Recognizers &participants, bool &active) {
  const Recognizers done = participants;
  for (const auto &r : done) {
    if (r) r->cancel();
  }
  active = false;
  participants.clear();
  settle(done);
}

void GestureArena::endAll(Recognizers &participants, bool &active,
                          const std::function<void(GestureRecognizer *)> &end) {
  for (const auto &r : Recognizers(participants)) {
    if (!r || !active) continue;
    // A running, usable participant takes the end step and a running, unusable one is cancelled.
    // One still Possible fails, which can let a waiting recogniser begin through didFail.
    if (isRunning(r)) {
      if (usable(r)) {
        end(r);
      } else {
        r->cancel();
      }
    } else if (r->state() == GestureState::Possible) {
      r->fail();
    }
  }
  const Recognizers done = participants;
  active = false;
  participants.clear();
  settle(done);
}

// Runs after the sequence flag is cleared. A waiter that is still undecided fails, then every
// participant returns to Possible and clears its per-gesture data, whatever state it finished in.
void GestureArena::settle(const Recognizers &participants) {
  // Whatever did not reach a decision fails; everyone is ready for the next gesture.
  for (const auto &r : participants) {
    if (r && r->state() == GestureState::Possible && r->waitingToBegin_) r->fail();
  }
  for (const auto &r : participants) {
    if (r) r->returnToPossible();
  }
}

// Wheel and trackpad gestures ------------------------------------------------------------------

void GestureArena::startWheel(Recognizers participants, bool native) {
  // native marks a system trackpad gesture. A mouse wheel event ends it, while a button press does
  // not.
  wheelActive_ = true;
  wheelNative_ = native;
  wheel_ = std::move(participants);
}

bool GestureArena::handleWheel(QWidget *host, QWheelEvent *event) {
  Kind kind;
  // Only Ctrl (pinch) or Shift (rotation) turns the wheel into a gesture, and Ctrl wins when both
  // are held; a plain wheel scrolls as usual.
  if (event->modifiers() & Qt::ControlModifier) {
    kind = Kind::Pinch;
  } else if (event->modifiers() & Qt::ShiftModifier) {
    kind = Kind::Rotation;
  } else {
    return false;
  }
  QPoint delta = event->angleDelta();
  if (delta.isNull()) delta = event->pixelDelta();
  // One notch is 120 units, so an angleDelta of 240 gives 2 steps and -120 gives -1. The vertical
  // delta is used unless it is zero, and the pixel delta is used when there is no angle delta.
  const double steps = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
  const QPointF global = event->globalPosition();

  // A native sequence, or a wheel sequence of the other kind, is closed first, so changing the
  // modifier mid-scroll starts a new gesture.
  if (wheelActive_ && (wheelNative_ || wheelKind_ != kind)) finishWheel();
  if (!wheelActive_) {
    Recognizers participants = collect(host, global, {kind});
    if (participants.isEmpty()) return false;
    wheelKind_ = kind;
    startWheel(std::move(participants), false);
  }
  if (steps != 0) {
    if (kind == Kind::Pinch) {
      // Pinch steps compound: each notch multiplies by wheelNotchScale, so two notches give its
      // square and one reverse notch gives its reciprocal.
      wheelStep(kind, std::pow(PinchGestureRecognizer::wheelNotchScale, steps), global);
    } else {
      wheelStep(kind, steps * RotationGestureRecognizer::wheelNotchRadians, global);
    }
  }
  // Each step restarts the idle timer, so the sequence ends at ScrollEnd or after kWheelIdleMs
  // without a step.
  if (event->phase() == Qt::ScrollEnd) {
    finishWheel();
  } else if (wheelActive_) {
    wheelIdle_.start();
  }
  return true;
}

bool GestureArena::handleNativeGesture(QWidget *host, QNativeGestureEvent *event) {
  const QPointF global = event->globalPosition();
  const auto type = event->gestureType();
  // Any other native gesture type is left to the widget.
  if (type != Qt::BeginNativeGesture && type != Qt::EndNativeGesture && type != Qt::ZoomNativeGesture &&
      type != Qt::RotateNativeGesture) {
    return false;
  }
  if (type == Qt::EndNativeGesture) {
    // An end event closes only a native sequence; during a wheel-started sequence it is not taken.
    if (!wheelActive_ || !wheelNative_) return false;
    finishWheel();
    return true;
  }
  // A Begin event, or any native event during a wheel-started sequence, closes the open sequence
  // first, so each native gesture is a sequence of its own.
  if (wheelActive_ && (!wheelNative_ || type == Qt::BeginNativeGesture)) finishWheel();
  if (!wheelActive_) {
    // Pinch and rotation recognisers are collected together, since one native sequence can carry
    // both zoom and rotate events.
    Recognizers participants = collect(host, global, {Kind::Pinch, Kind::Rotation});
    if (participants.isEmpty()) return false;
    startWheel(std::move(participants), true);
  }
  if (type == Qt::ZoomNativeGesture) {
    // Zoom values are relative: a value of 0.1 scales this step by 1.1.
    wheelStep(Kind::Pinch, 1.0 + event->value(), global);
  } else if (type == Qt::RotateNativeGesture) {
    // Degrees, clockwise on screen.
    wheelStep(Kind::Rotation, event->value() * kPi / 180.0, global);
  }
  // Without an end event from the system, the gesture still ends once it rests.
  if (wheelActive_) wheelIdle_.start();
  return true;
}

void GestureArena::wheelStep(Kind kind, double amount, QPointF global) {
  Recognizers ofKind;
  // Only recognisers of the stepped kind receive it, while all of them stay in the sequence.
  for (const auto &r : wheel_) {
    if (r && r->kind() == kind) ofKind.append(r);
  }
  deliver(ofKind, wheelActive_, [&](GestureRecognizer *r) { r->wheelStep(amount, global); });
}

void GestureArena::finishWheel() {
  wheelIdle_.stop();
  if (wheelActive_) endAll(wheel_, wheelActive_, [](GestureRecognizer *r) { r->wheelEnded(); });
}

void GestureArena::cancelWheel() {
  wheelIdle_.stop();
  if (wheelActive_) cancelAll(wheel_, wheelActive_);
}

// Following the pointer ------------------------------------------------------------------------

bool GestureArena::eventFilter(QObject *watched, QEvent *event) {
  const auto type = event->type();
  // Losing application focus cancels both sequences, since their release or end event may never
  // arrive.
  if (type == QEvent::ApplicationStateChange) {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
      cancelPointer();
      cancelWheel();
    }
    return false;
  }
  // Apart from activation changes, the filter acts only on widget events while a pointer sequence
  // is open.
  if (!pointerActive_ || !watched->isWidgetType()) return false;
  switch (type) {
    case QEvent::MouseMove: {
      auto *me = static_cast<QMouseEvent *>(event);
      // An active popup other than the pressed window has taken the mouse, so the drag is
      // cancelled and the move passes on.
      if (QWidget *popup = QApplication::activePopupWidget(); popup && popup != pointerWindow_) {
        cancelPointer();  // a menu took the pointer
        return false;
      }
      if (!(me->buttons() & pointerButton_)) return false;
      // A move with the button held is taken, so no widget under the pointer reacts to a drag the
      // recognisers follow.
      feedMove(me->globalPosition(), me->timestamp());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto *me = static_cast<QMouseEvent *>(event);
      // A release of another button is swallowed and leaves the sequence open.
      if (me->button() != pointerButton_) return true;
      finishPointer(me->globalPosition(), me->timestamp());
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto *me = static_cast<QMouseEvent *>(event);
      // Another button during the drag is swallowed; a new press of the same button means the
      // release was lost, and starts over.
      if (me->button() != pointerButton_) return true;
      cancelPointer();
      return false;
    }
    case QEvent::UngrabMouse:
      // Only the window that holds the press loses it.
      if (static_cast<QWidget *>(watched)->window() == pointerWindow_) cancelPointer();
      return false;
    case QEvent::WindowDeactivate:
      // Only deactivation of the window holding the press cancels anything, and it cancels the
      // wheel sequence as well.
      if (watched == pointerWindow_) {
        cancelPointer();
        cancelWheel();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace platform::ui::detail

namespace platform::ui {
// Gives other code the same idle delay that finishes wheel gestures.
int wheelGestureIdleMilliseconds() { return detail::kWheelIdleMs; }
}  // namespace platform::ui
