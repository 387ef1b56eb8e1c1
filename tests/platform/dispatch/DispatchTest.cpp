/*
 * Tests the dispatch layer: a main queue reached through async and asyncAfter bound to a QObject
 * receiver, serial queues that run calls off the main thread, and parallelFor, which hands out
 * index ranges in chunks. Main-queue calls run only when the event loop turns, so these tests wait
 * with waitUntil or drainMainQueue. Delays are given in seconds: 0.05 is checked against 50
 * milliseconds.
 */
#include "platform/dispatch/Dispatch.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::dispatch;
using testing_support::waitUntil;

TEST(MainQueue, RunsLaterInOrderOnTheMainThread) {
  std::vector<int> seen;
  QObject receiver;
  async(&receiver, [&] { seen.push_back(1); });
  async(&receiver, [&] { seen.push_back(2); });
  // Checked before any event loop turn, so a call run in place would already have pushed its
  // number here.
  EXPECT_TRUE(seen.empty()) << "async must not run the call in place";
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MainQueue, DestroyedReceiverIsNeverCalled) {
  bool called = false;
  auto receiver = std::make_unique<QObject>();
  async(receiver.get(), [&] { called = true; });
  asyncAfter(0.02, receiver.get(), [&] { called = true; });
  // The receiver is gone before either call can come due, so drainMainQueue must let both pass
  // without running them.
  receiver.reset();
  drainMainQueue(80);
  EXPECT_FALSE(called);
}

// Times are taken around each call rather than assumed, so that a loaded machine pausing the test
// between two lines cannot make a correct queue look wrong.
using Clock = std::chrono::steady_clock;

TEST(MainQueue, DelayedCallWaitsItsDelayAndHopsToTheMainThread) {
  QObject receiver;
  std::atomic<bool> called = false;
  std::atomic<QThread *> ranOn = nullptr;
  Clock::time_point posted, ran;
  // The call is posted from another thread that is joined first, so it can only run by way of the
  // main thread's event loop.
  std::thread worker([&] {
    posted = Clock::now();
    asyncAfter(0.05, &receiver, [&] {
      ran = Clock::now();
      ranOn = QThread::currentThread();
      called = true;
    });
  });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return called.load(); }));
  EXPECT_GE(ran - posted, std::chrono::milliseconds(50)) << "ran before its delay";
  EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());
}

TEST(SerialQueue, RunsOneAtATimeInOrderOffTheMainThread) {
  SerialQueue queue("background");
  EXPECT_EQ(queue.label(), "background");
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false, onMain = false;
  for (int i = 0; i < 20; ++i) {
    queue.async([&, i] {
      // fetch_add returns the count from before the increment, so a nonzero value means another
      // call was still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMain = true;
      QThread::usleep(200);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  // The test relies on this empty sync call returning only after the twenty earlier calls have
  // finished, so the results are read without the mutex.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onMain);
}

TEST(SerialQueue, DelayedCallsRunByTheirTime) {
  SerialQueue queue("timed");
  std::mutex mutex;
  struct Run {
    int call;
    Clock::time_point due, ran;
  };
  std::vector<Run> runs;
  const auto post = [&](int call, double delay) {
    // The call is due no sooner than its delay after this moment.
    const Clock::time_point due =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    // call and due are captured by value because post returns long before the queue runs the call.
    const auto record = [&, call, due] {
      std::lock_guard l(mutex);
      runs.push_back({call, due, Clock::now()});
    };
    if (delay > 0) {
      queue.asyncAfter(delay, record);
    } else {
      queue.async(record);
    }
  };
  // Posted in reverse order of their times: 60 ms, 10 ms, then at once, so a queue running by time
  // gives calls 0, 1, 2.
  post(2, 0.06);
  post(1, 0.01);
  post(0, 0.0);
  ASSERT_TRUE(waitUntil([&] { std::lock_guard l(mutex); return runs.size() == 3; }));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].call);
    EXPECT_GE(runs[i].ran, runs[i].due) << "ran before its time";
    if (i > 0) {
      EXPECT_GE(runs[i].due, runs[i - 1].due) << "ran ahead of a call due sooner";
    }
  }
  EXPECT_EQ(runs.back().call, 2);
}

TEST(SerialQueue, DestroyingDropsPendingCalls) {
  std::atomic<bool> called = false;
  {
    SerialQueue queue("dropped");
    // Five seconds outlasts the scope, so the call is still pending when the queue is destroyed.
    queue.asyncAfter(5.0, [&] { called = true; });
  }
  EXPECT_FALSE(called);
}

TEST(ParallelFor, CoversEveryIndexExactlyOnce) {
  struct Case { int begin, end, grain; };
  for (const Case c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{3, 1000, 7}, Case{0, 100000, 64}, Case{5, 6, 100}}) {
    // max(end, 1) keeps the vector non-empty for the empty range {0, 0}; indices below begin must
    // stay at zero hits.
    std::vector<std::atomic<int>> hits(size_t(std::max(c.end, 1)));
    parallelFor(c.begin, c.end, [&](int b, int e) {
      for (int i = b; i < e; ++i) hits[size_t(i)].fetch_add(1);
    }, c.grain);
    for (int i = 0; i < c.end; ++i) EXPECT_EQ(hits[size_t(i)].load(), i >= c.begin ? 1 : 0) << "index " << i;
  }
}
