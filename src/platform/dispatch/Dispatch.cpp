/*
 * Schedules work in three ways. Calls can be queued on the main event loop through queued
 * invocations tied to a context object. Calls can go to a SerialQueue, which runs them on its own
 * worker thread in time order. Loops can run in parallel on TBB, optionally limited by a task
 * arena. A SerialQueue's heap, counter and stop flag are shared between callers and the worker
 * under one mutex, and every change to them is followed by waking the worker.
 */
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace platform::dispatch {

namespace {

// With no receiver and no QCoreApplication, this is null, and async and asyncAfter then drop the
// call silently.
QObject *contextFor(QObject *receiver) {
  return receiver ? receiver : QCoreApplication::instance();
}

}  // namespace

void async(QObject *receiver, std::function<void()> fn) {
  QObject *context = contextFor(receiver);
  if (!context) return;
  // A queued call is dropped by Qt when its context object is destroyed first.
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void asyncAfter(double seconds, QObject *receiver, std::function<void()> fn) {
  QObject *context = contextFor(receiver);
  if (!context) return;
  // The start time is taken before the hop, so time spent waiting in the event queue is
  // subtracted. For example, with a 0.5 s delay and a 0.1 s hop, the timer gets 400 ms.
  const auto start = std::chrono::steady_clock::now();
  // Hop to the main thread first, then start a timer there; the delay counts from this call.
  QMetaObject::invokeMethod(
      context,
      [context, start, seconds, fn = std::move(fn)]() mutable {
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Rounded up: the timer counts whole milliseconds, and a call never runs before its delay.
        const int remainingMs = std::max(0, int(std::ceil((seconds - elapsed) * 1000.0)));
        // If the hop took longer than the delay, the remaining time is clamped to 0 and the call
        // runs on a following turn of the loop.
        QTimer::singleShot(remainingMs, Qt::PreciseTimer, context, std::move(fn));
      },
      Qt::QueuedConnection);
}

// Each round delivers posted events and handles events for up to 5 ms, then sleeps 1 ms so that
// timers can come due. A final pass after the deadline catches anything posted during the last
// round.
void drainMainQueue(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

namespace {
// This is a "greater" comparator, so the std heap keeps the earliest time at the front. Equal
// times fall back to order, so items due together run in the order they were queued.
bool later(const auto &a, const auto &b) {
  return a.when != b.when ? a.when > b.when : a.order > b.order;
}
}  // namespace

// worker_ is declared after the mutex, heap and flag, so the thread starts only after they are
// constructed.
SerialQueue::SerialQueue(QString label) : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock, so the worker cannot check it and then sleep past the
    // notify. Items still queued are never run.
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> fn) { asyncAfter(0, std::move(fn)); }

void SerialQueue::asyncAfter(double seconds, std::function<void()> fn) {
  // Negative delays count as zero.
  const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{when, nextOrder_++, std::move(fn)});
    std::push_heap(items_.begin(), items_.end(), [](const Item &a, const Item &b) { return later(a, b); });
  }
  wake_.notify_all();
}

void SerialQueue::sync(std::function<void()> fn) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  async([&] {
    fn();
    std::lock_guard lock(doneMutex);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (items_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto when = items_.front().when;
    if (Clock::now() < when) {
      // A new item pushed while waiting wakes the worker, which then re-reads the front in case
      // the new item is due earlier.
      wake_.wait_until(lock, when);
      continue;
    }
    std::pop_heap(items_.begin(), items_.end(), [](const Item &a, const Item &b) { return later(a, b); });
    Item item = std::move(items_.back());
    items_.pop_back();
    // The lock is released while fn runs, so fn and other threads can queue more work without
    // blocking.
    lock.unlock();
    item.fn();
    lock.lock();
  }
}

// Short ranges run on the calling thread with no task. For example, 0..10 with grain 16 calls
// body(0, 10) once, and an empty or reversed range calls nothing.
void parallelFor(int begin, int end, const std::function<void(int, int)> &body, int grain) {
  if (end <= begin) return;
  grain = std::max(1, grain);
  if (end - begin <= grain) {
    body(begin, end);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(begin, end, size_t(grain)),
                    [&body](const tbb::blocked_range<int> &r) { body(r.begin(), r.end()); });
}

int concurrency() { return std::max(1, tbb::this_task_arena::max_concurrency()); }

void withConcurrency(int threads, const std::function<void()> &fn) {
  // Never more than the threads there are (asking for more only makes the scheduler complain).
  tbb::task_arena arena(std::clamp(threads, 1, std::max(1, tbb::this_task_arena::max_concurrency())));
  arena.execute(fn);
}

}  // namespace platform::dispatch
