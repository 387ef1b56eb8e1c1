/*
 * Helpers for driving the Qt program from tests. waitUntil polls a condition while pumping events,
 * and drag and the send functions deliver synthetic input straight to a widget. MessageBoxAnswer
 * polls every 20 ms for a visible modal QMessageBox and clicks the chosen button.
 */
#include "support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QAbstractButton>
#include <QNativeGestureEvent>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

namespace testing_support {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    // Events are pumped for up to 5 ms and then the loop sleeps 1 ms, so pred is rechecked often
    // without spinning the processor.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

QString writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return path;
}

void drag(QWidget *target, QPoint from, QPoint to, int steps, int delayMs) {
  QTest::mousePress(target, Qt::LeftButton, {}, from);
  // The steps land evenly and the last one lands on to: going from (0,0) to (40,20) in 4 steps
  // moves to (10,5), (20,10), (30,15) and (40,20).
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(target, from + (to - from) * i / steps, delayMs);
  QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

bool sendWheel(QWidget *target, QPointF pos, int delta, Qt::KeyboardModifiers modifiers, Qt::ScrollPhase phase) {
  QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, phase, false);
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

void sendNativeGesture(QWidget *target, Qt::NativeGestureType type, double value, QPointF pos) {
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, pos, pos, target->mapToGlobal(pos),
                            value, QPointF());
  QApplication::sendEvent(target, &event);
}

MessageBoxAnswer::MessageBoxAnswer(int standardButton)
    : answered_(std::make_shared<int>(0)), text_(std::make_shared<QString>()) {
  auto *timer = new QTimer;
  timer_ = timer;
  timer->setInterval(20);
  // The handler captures only the shared counter, the shared text and the button, never this
  // object.
  QObject::connect(timer, &QTimer::timeout, [answered = answered_, text = text_, standardButton] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    QAbstractButton *button = box->button(QMessageBox::StandardButton(standardButton));
    if (!button) return;
    *text = box->text();
    // The text and the count are set before the click closes the box, so a test that reads them
    // right afterwards sees this box.
    ++*answered;
    button->click();
  });
  timer->start();
}

MessageBoxAnswer::~MessageBoxAnswer() { delete timer_; }

}  // namespace testing_support
