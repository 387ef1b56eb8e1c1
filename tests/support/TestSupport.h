#pragma once

#include <QPoint>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QWidget;

namespace testing_support {

// Runs the event loop until pred holds or the timeout (in milliseconds) passes. Timeouts are
// generous: a loaded machine may take many times as long as a quiet one, and a wait that ends
// early costs nothing.
// Returns whether pred held.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 30000);

// Writes bytes to a file, creating folders on the way. Returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);

// Synthetic input, in target's coordinates.
// A left-button press at from, moves in steps (each after delayMs; -1 is QTest's default) and a
// release at to.
void drag(QWidget *target, QPoint from, QPoint to, int steps = 4, int delayMs = -1);
// One vertical wheel step of delta (120 a notch) with those keys held. Returns whether the
// target took it.
bool sendWheel(QWidget *target, QPointF pos, int delta, Qt::KeyboardModifiers modifiers,
               Qt::ScrollPhase phase = Qt::NoScrollPhase);
// One event of a two-finger trackpad gesture.
void sendNativeGesture(QWidget *target, Qt::NativeGestureType type, double value, QPointF pos);

// Answers the next modal message box (a question the program asks and waits for) with the button
// of that role, once it shows; the returned object counts the boxes answered and stops looking
// when destroyed.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(int standardButton);
  ~MessageBoxAnswer();
  int answered() const { return *answered_; }
  // The text of the last box answered.
  QString lastText() const { return *text_; }

 private:
  std::shared_ptr<int> answered_;
  std::shared_ptr<QString> text_;
  QObject *timer_;
};

}  // namespace testing_support
