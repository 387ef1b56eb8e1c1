#pragma once
// The shared referee of all gesture recognisers: it decides which recognisers see a press or a
// wheel step, follows the pointer until the button goes up, lets one gesture win over the others
// unless they may run together, and cancels gestures when the pointer is lost.

#include "platform/ui/gestures/GestureRecognizer.h"

#include <QTimer>

#include <functional>

class QMouseEvent;
class QNativeGestureEvent;
class QWheelEvent;

namespace platform::ui::detail {

class GestureArena : public QObject {
 public:
  static GestureArena &instance();

  // Input reaching a view with recognisers (through the recognisers' event filter). Returns
  // whether the input was taken.
  bool handlePress(QWidget *host, QMouseEvent *event);
  bool handleWheel(QWidget *host, QWheelEvent *event);
  bool handleNativeGesture(QWidget *host, QNativeGestureEvent *event);

  enum class Verdict { Begin, Wait, Fail };
  Verdict mayBegin(GestureRecognizer *recognizer);
  void didBegin(GestureRecognizer *recognizer);
  void didFail(GestureRecognizer *recognizer);
  // A recogniser was disabled or is going away: it takes part in nothing any more.
  void withdraw(GestureRecognizer *recognizer);
  // The pointer held in the window is taken away: running gestures end where they got to, the
  // others fail.
  void endPointer(QWidget *window);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  GestureArena();
  using Recognizers = QList<QPointer<GestureRecognizer>>;
  using Kind = GestureRecognizer::Kind;

  Recognizers collect(QWidget *host, QPointF global, std::initializer_list<Kind> kinds) const;
  static bool simultaneous(GestureRecognizer *a, GestureRecognizer *b);
  static bool usable(const GestureRecognizer *recognizer);
  bool participates(const GestureRecognizer *recognizer) const;
  Recognizers everyone() const;

  void feedMove(QPointF global, quint64 time);
  void finishPointer(QPointF global, quint64 time);
  void cancelPointer();
  void startWheel(Recognizers participants, bool native);
  void wheelStep(Kind kind, double amount, QPointF global);
  void finishWheel();
  void cancelWheel();
  // Hands one input step to each participant still following the input; one whose view went
  // away or was disabled is cancelled instead. Stops once the gesture is no longer active.
  static void deliver(const Recognizers &participants, const bool &active,
                      const std::function<void(GestureRecognizer *)> &step);
  // Cancels every participant and closes the gesture.
  static void cancelAll(Recognizers &participants, bool &active);
  // Ends each running participant by the given step (cancels one that can no longer be used),
  // makes the undecided ones fail and closes the gesture.
  static void endAll(Recognizers &participants, bool &active,
                     const std::function<void(GestureRecognizer *)> &end);
  static void settle(const Recognizers &participants);

  bool pointerActive_ = false;
  Qt::MouseButton pointerButton_ = Qt::NoButton;
  QPointer<QWidget> pointerWindow_;
  Recognizers pointer_;

  bool wheelActive_ = false;
  bool wheelNative_ = false;
  Kind wheelKind_ = Kind::Pinch;
  Recognizers wheel_;
  QTimer wheelIdle_;
};

}  // namespace platform::ui::detail
