#pragma once
// Gesture recognisers for the pointer, the wheel and the trackpad.
//
// A recogniser is attached to a widget (its view), which then owns it. It turns the input that
// reaches the view, or that a child of the view lets through, into a gesture with a state:
//   - a click is a tap;
//   - a drag with the left button is a pan;
//   - a trackpad pinch, or Ctrl+wheel, is a pinch;
//   - a trackpad rotation, or Shift+wheel, is a rotation.
// Each change of state that matters (began, changed, ended, cancelled; ended alone for a tap)
// emits triggered(); the handler reads the state and the values from the recogniser.
//
// Wheel gestures have no natural end, so they end after a short idle time. Losing the pointer
// (another window or popup takes it, the view is hidden or disabled, the recogniser is disabled)
// cancels a running gesture.
//
// Only one gesture runs at a time unless both sides agree through their delegates that they may
// run together; a recogniser can also be told to wait until another one has failed.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <deque>

namespace platform::ui {

enum class GestureState {
  Possible,   // waiting for input
  Began,      // a continuous gesture started
  Changed,    // a continuous gesture moved on
  Ended,      // a continuous gesture ended, or a discrete one (a tap) was recognised
  Cancelled,  // a running gesture was interrupted
  Failed,     // the input turned out not to be this gesture
};

class GestureRecognizer;

// Optional questions a recogniser asks its delegate. The defaults answer as if there were none.
class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  // Asked when the recogniser is about to begin (or to recognise a tap); no makes it fail.
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer *recognizer);
  // Asked when a press or a wheel step arrives, with its location in the view; no lets the
  // input pass on as if the recogniser were not there.
  virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer *recognizer, QPointF location);
  // Whether two recognisers may run at the same time; one yes from either side is enough.
  virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer *recognizer,
                                                              GestureRecognizer *other);
};

namespace detail {
class GestureArena;
}

class GestureRecognizer : public QObject {
  Q_OBJECT
 public:
  ~GestureRecognizer() override;

  // Adds the recogniser to view, which owns it from then on. A recogniser has one view.
  void attach(QWidget *view);
  QWidget *view() const { return view_; }

  GestureState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  // Disabling cancels a running gesture.
  void setEnabled(bool enabled);

  GestureRecognizerDelegate *delegate() const { return delegate_; }
  // The delegate is not owned; it must outlive the recogniser or be unset first.
  void setDelegate(GestureRecognizerDelegate *delegate) { delegate_ = delegate; }

  // Where the gesture is, in the coordinates of the given widget (the own view when null).
  QPointF locationInView(const QWidget *widget = nullptr) const;
  // Fingers on the device: one for the mouse, two for trackpad and wheel pinches and rotations.
  int numberOfTouches() const { return touches_; }

  // This recogniser does not begin until other has failed; if other begins, this one fails.
  void requireToFail(GestureRecognizer *other);

 Q_SIGNALS:
  void triggered(platform::ui::GestureRecognizer *recognizer);

 protected:
  explicit GestureRecognizer(QObject *parent = nullptr);

  enum class Kind { Tap, Pan, Pinch, Rotation };
  virtual Kind kind() const = 0;

  // Input of a pointer sequence (left button down, moves, up), in global coordinates with the
  // event's timestamp in milliseconds.
  virtual void pointerPressed(QPointF, quint64) {}
  virtual void pointerMoved(QPointF, quint64) {}
  virtual void pointerReleased(QPointF, quint64) {}
  // A step of a wheel or trackpad gesture: a scale factor for pinches, radians (clockwise) for
  // rotations.
  virtual void wheelStep(double, QPointF) {}
  virtual void wheelEnded() {}
  // Called when the recogniser returns to Possible, to forget the last gesture.
  virtual void reset() {}

  // Asks to begin (continuous) or to be recognised (discrete, state Ended). Returns whether it
  // happened now; a recogniser waiting for another to fail begins later by itself.
  bool tryBegin();
  // Moves a running gesture on (Changed), ends it (Ended) or cancels it (Cancelled).
  void change();
  void end();
  void cancel();
  void fail();

  // Called right after the gesture began, for the first values that came with it.
  virtual void didBegin() {}

  void setLocation(QPointF global) { locationGlobal_ = global; }
  void setTouches(int touches) { touches_ = touches; }

 private:
  friend class detail::GestureArena;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void setStateAndEmit(GestureState state);
  void returnToPossible();

  QPointer<QWidget> view_;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool waitingToBegin_ = false;
  GestureRecognizerDelegate *delegate_ = nullptr;
  QPointF locationGlobal_;
  int touches_ = 1;
  QList<QPointer<GestureRecognizer>> mustFail_;
};

// A click: press and release of the left button without moving more than a few points.
class TapGestureRecognizer : public GestureRecognizer {
  Q_OBJECT
 public:
  explicit TapGestureRecognizer(QWidget *view = nullptr);
  // How far the pointer may move between press and release.
  static constexpr double allowableMovement = 10.0;

 protected:
  Kind kind() const override { return Kind::Tap; }
  void pointerPressed(QPointF global, quint64 time) override;
  void pointerMoved(QPointF global, quint64 time) override;
  void pointerReleased(QPointF global, quint64 time) override;

 private:
  QPointF start_;
};

// A drag with the left button. It begins once the pointer has moved a few points: the began
// report carries the location where the button went down and a zero translation, and a changed
// report with the current location follows at once, so no part of the drag is lost.
class PanGestureRecognizer : public GestureRecognizer {
  Q_OBJECT
 public:
  explicit PanGestureRecognizer(QWidget *view = nullptr);
  static constexpr double beginDistance = 4.0;

  // Movement since the drag began (plus whatever setTranslation set), in points.
  QPointF translationInView(const QWidget *widget = nullptr) const;
  void setTranslation(QPointF translation, const QWidget *widget = nullptr);
  // Points per second over the last tenth of a second; zero once the pointer rests.
  QPointF velocityInView(const QWidget *widget = nullptr) const;

  int minimumNumberOfTouches() const { return minimumTouches_; }
  void setMinimumNumberOfTouches(int n) { minimumTouches_ = n; }
  int maximumNumberOfTouches() const { return maximumTouches_; }
  void setMaximumNumberOfTouches(int n) { maximumTouches_ = n; }

 protected:
  Kind kind() const override { return Kind::Pan; }
  void pointerPressed(QPointF global, quint64 time) override;
  void pointerMoved(QPointF global, quint64 time) override;
  void pointerReleased(QPointF global, quint64 time) override;
  void didBegin() override;
  void reset() override;

 private:
  void addSample(QPointF global, quint64 time);
  bool tooShort(QPointF global) const;
  struct Sample {
    QPointF position;
    quint64 time;
  };
  QPointF start_;
  QPointF current_;  // as reported so far
  QPointF latest_;   // where the pointer is
  QPointF translationBase_;
  std::deque<Sample> samples_;
  int minimumTouches_ = 1;
  int maximumTouches_ = 1000;
};

// A pinch: scale() is the product of the steps since the gesture began (1 at the start).
// One wheel notch with Ctrl held scales by wheelNotchScale, upward (away from the user) growing.
class PinchGestureRecognizer : public GestureRecognizer {
  Q_OBJECT
 public:
  explicit PinchGestureRecognizer(QWidget *view = nullptr);
  static constexpr double wheelNotchScale = 1.1;

  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }

 protected:
  Kind kind() const override { return Kind::Pinch; }
  void wheelStep(double factor, QPointF global) override;
  void wheelEnded() override;
  void didBegin() override;
  void reset() override;

 private:
  double scale_ = 1.0;
  double pendingFactor_ = 1.0;
};

// A rotation: rotation() is the sum of the steps since the gesture began, in radians, positive
// clockwise on screen. One wheel notch with Shift held turns by wheelNotchRadians, upward
// turning clockwise.
class RotationGestureRecognizer : public GestureRecognizer {
  Q_OBJECT
 public:
  explicit RotationGestureRecognizer(QWidget *view = nullptr);
  static constexpr double wheelNotchRadians = 3.14159265358979323846 / 24;  // 7.5 degrees

  double rotation() const { return rotation_; }
  void setRotation(double radians) { rotation_ = radians; }

 protected:
  Kind kind() const override { return Kind::Rotation; }
  void wheelStep(double radians, QPointF global) override;
  void wheelEnded() override;
  void didBegin() override;
  void reset() override;

 private:
  double rotation_ = 0.0;
  double pendingRadians_ = 0.0;
};

// How long a wheel gesture waits for its next step before it ends, in milliseconds.
int wheelGestureIdleMilliseconds();

// Ends the drag held in the window of the given widget where it got to, as a release there
// would, but lets no tap be recognised: for input taken away from the window while the button
// is down, whose release then never comes.
void endPointerGestures(QWidget *widget);

}  // namespace platform::ui
