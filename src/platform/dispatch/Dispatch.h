#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

// Runs fn on the main thread's event loop, after the current event has been handled.
// The call is tied to receiver: if receiver is destroyed before the call runs, fn never runs.
// A null receiver ties the call to the application object. Safe to call from any thread.
void async(QObject *receiver, std::function<void()> fn);

// As async, but after the given delay in seconds (measured from this call).
void asyncAfter(double seconds, QObject *receiver, std::function<void()> fn);

// Runs every call queued on the main thread so far (and those they queue, up to the deadline).
// Meant for tests that need delayed main-queue work to happen.
void drainMainQueue(int milliseconds);

// A serial queue: calls run one after another, in order, on a worker thread of its own.
class SerialQueue {
 public:
  explicit SerialQueue(QString label);
  ~SerialQueue();  // runs nothing more once destroyed; waits for the running call to end
  SerialQueue(const SerialQueue &) = delete;
  SerialQueue &operator=(const SerialQueue &) = delete;

  const QString &label() const { return label_; }
  void async(std::function<void()> fn);
  void asyncAfter(double seconds, std::function<void()> fn);
  // Queues fn and waits for it to run; must not be called from this queue's own thread.
  void sync(std::function<void()> fn);

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    Clock::time_point when;
    quint64 order;
    std::function<void()> fn;
  };
  void run();

  QString label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Item> items_;  // a heap ordered by (when, order)
  quint64 nextOrder_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Splits [begin, end) into chunks and runs body(chunkBegin, chunkEnd) on them in parallel.
// grain is the smallest chunk worth a task of its own. Returns when every chunk is done.
void parallelFor(int begin, int end, const std::function<void(int, int)> &body, int grain = 1);

// How many threads a parallelFor started from the calling thread may run on at once.
int concurrency();

// Runs fn with the parallelFor calls made inside it spread over at most threads threads (and
// never more than concurrency() gives).
void withConcurrency(int threads, const std::function<void()> &fn);

}  // namespace platform::dispatch
