#include "platform/dispatch/Dispatch.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace platform::dispatch;
using testing_support::waitUntil;

TEST(MainQueue, RunsLaterInOrderOnTheMainThread) {
  std::vector<int> seen;
  QObject receiver;
  async(&receiver, [&] { seen.push_back(1); });
  async(&receiver, [&] { seen.push_back(2); });
  EXPECT_TRUE(seen.empty()) << "async must not run the call in place";
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MainQueue, DestroyedReceiverIsNeverCalled) {
  bool called = false;
  auto receiver = std::make_unique<QObject>();
  async(receiver.get(), [&] { called = true; });
  asyncAfter(0.02, receiver.get(), [&] { called = true; });
  receiver.reset();
  drainMainQueue(80);
  EXPECT_FALSE(called);
}

TEST(MainQueue, DelayedCallWaitsItsDelayAndHopsToTheMainThread) {
  QObject receiver;
  std::atomic<bool> called = false;
  std::atomic<QThread *> ranOn = nullptr;
  std::thread worker([&] {
    asyncAfter(0.05, &receiver, [&] {
      ranOn = QThread::currentThread();
      called = true;
    });
  });
  worker.join();
  drainMainQueue(10);
  EXPECT_FALSE(called) << "ran before its delay";
  ASSERT_TRUE(waitUntil([&] { return called.load(); }));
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
  queue.sync([] {});
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onMain);
}

TEST(SerialQueue, DelayedCallsRunByTheirTime) {
  SerialQueue queue("timed");
  std::mutex mutex;
  std::vector<int> order;
  queue.asyncAfter(0.06, [&] { std::lock_guard l(mutex); order.push_back(2); });
  queue.asyncAfter(0.01, [&] { std::lock_guard l(mutex); order.push_back(1); });
  queue.async([&] { std::lock_guard l(mutex); order.push_back(0); });
  ASSERT_TRUE(waitUntil([&] { std::lock_guard l(mutex); return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(SerialQueue, DestroyingDropsPendingCalls) {
  std::atomic<bool> called = false;
  {
    SerialQueue queue("dropped");
    queue.asyncAfter(5.0, [&] { called = true; });
  }
  EXPECT_FALSE(called);
}

TEST(ParallelFor, CoversEveryIndexExactlyOnce) {
  struct Case { int begin, end, grain; };
  for (const Case c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{3, 1000, 7}, Case{0, 100000, 64}, Case{5, 6, 100}}) {
    std::vector<std::atomic<int>> hits(size_t(std::max(c.end, 1)));
    parallelFor(c.begin, c.end, [&](int b, int e) {
      for (int i = b; i < e; ++i) hits[size_t(i)].fetch_add(1);
    }, c.grain);
    for (int i = 0; i < c.end; ++i) EXPECT_EQ(hits[size_t(i)].load(), i >= c.begin ? 1 : 0) << "index " << i;
  }
}
