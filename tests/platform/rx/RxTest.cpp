/*
 * Checks the reactive helpers in `platform::rx`: how throttle times its output, how subjects hand
 * out values, what disposing does, how Qt signals become streams, and what the main-thread
 * scheduler does. Most throttle checks go through runThrottle. It pushes values into a
 * PublishSubject at chosen times on a VirtualTimeScheduler and records the virtual time of each
 * delivery, so the timings come out exact and need no real waiting. Only the last two tests use
 * the real main scheduler, and they wait on the event loop with a long timeout.
 */
#include "platform/rx/Rx.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSlider>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using platform::rx::BehaviorSubject;
using platform::rx::DisposeBag;
using platform::rx::Observable;
using platform::rx::PublishSubject;
using platform::rx::Scheduler;
using platform::rx::VirtualTimeScheduler;

namespace {

// One value that came out of the throttle and the virtual time it came out at. The defaulted ==
// lets whole vectors of deliveries be compared with EXPECT_EQ.
struct Delivery {
  long at;  // milliseconds on the virtual clock
  int value;
  bool operator==(const Delivery &) const = default;
};

// Lets gtest print a failing vector as value@time, for example "4@200" for value 4 at 200 ms.
std::ostream &operator<<(std::ostream &out, const Delivery &d) { return out << d.value << "@" << d.at; }

// Sends value v at each given time through a 200 ms throttle on a virtual clock and records
// what comes out until the clock reaches `until`.
std::vector<Delivery> runThrottle(const std::vector<std::pair<long, int>> &inputs, long until) {
  // The clock is local, so every timer the throttle schedules lives and dies inside this call.
  VirtualTimeScheduler clock;
  PublishSubject<int> source;
  std::vector<Delivery> out;
  DisposeBag bag;
  source.asObservable()
      .throttle(200ms, clock)
      .subscribe([&](const int &v) { out.push_back({static_cast<long>(clock.now().count()), v}); })
      .disposed(bag);
  // The clock is moved to each input's time before that input is sent. A held value whose 200 ms
  // ran out earlier is therefore delivered first, at its own due time, and only then does the next
  // input arrive.
  for (const auto &[at, value] : inputs) {
    clock.advanceTo(std::chrono::milliseconds(at));
    source.onNext(value);
  }
  // Without this last advance, a value still held after the final input would never be delivered
  // or recorded.
  clock.advanceTo(std::chrono::milliseconds(until));
  return out;
}

// One row of the throttle table: a name for the generated test, the (time, value) inputs, and the
// deliveries expected.
struct ThrottleCase {
  const char *name;
  std::vector<std::pair<long, int>> inputs;
  std::vector<Delivery> expected;
};

class ThrottleTimings : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottleTimings, DeliversFirstAtOnceThenNewestHeld) {
  const auto &c = GetParam();
  // 2000 ms lies well past every case's last input plus the 200 ms interval, so every held value
  // has had time to come out.
  EXPECT_EQ(runThrottle(c.inputs, 2000), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rx, ThrottleTimings,
    ::testing::Values(
        // The drag of four quick steps: the first at once, the newest held one at 200 ms.
        ThrottleCase{"burst", {{0, 1}, {50, 2}, {100, 3}, {150, 4}}, {{0, 1}, {200, 4}}},
        ThrottleCase{"single", {{30, 7}}, {{30, 7}}},
        // Values spaced by the interval or more each pass at once.
        ThrottleCase{"spaced", {{0, 1}, {200, 2}, {450, 3}}, {{0, 1}, {200, 2}, {450, 3}}},
        // A value after the timer delivered waits for 200 ms after that delivery.
        ThrottleCase{"after timer", {{0, 1}, {100, 2}, {250, 3}}, {{0, 1}, {200, 2}, {400, 3}}},
        // A value just before the interval ends is held for the few remaining milliseconds.
        ThrottleCase{"edge", {{0, 1}, {199, 2}}, {{0, 1}, {200, 2}}}),
    [](const auto &info) {
      // gtest test names may not contain spaces, so a case named "after timer" is reported as
      // after_timer.
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(Rx, ThrottleOfAContinuousDragDeliversAboutFivePerSecond) {
  std::vector<std::pair<long, int>> inputs;
  // One input every 16 ms from 0 to 992, which makes 63 values; the last value sent is 992. Over
  // about one second with at most one delivery per 200 ms, five to seven outputs are allowed.
  for (int i = 0; i <= 1000; i += 16) inputs.push_back({i, i});
  const auto out = runThrottle(inputs, 3000);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out.front(), (Delivery{0, 0}));
  // Consecutive deliveries must lie at least one interval apart on the virtual clock.
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i].at - out[i - 1].at, 200);
  EXPECT_EQ(out.back().value, inputs.back().second);  // the last value of the drag always arrives
  EXPECT_LE(out.size(), 7u);
}

// Leaving the scope destroys the bag, which ends the subscription while value 2 is still held. The
// pendingCount of zero shows that the throttle's timer was cancelled rather than left waiting on
// the clock.
TEST(Rx, EndingASubscriptionDropsTheHeldValue) {
  VirtualTimeScheduler clock;
  PublishSubject<int> source;
  std::vector<int> out;
  {
    DisposeBag bag;
    source.asObservable().throttle(200ms, clock).subscribe([&](const int &v) { out.push_back(v); }).disposed(bag);
    source.onNext(1);
    clock.advanceBy(50ms);
    source.onNext(2);  // held
  }
  clock.advanceBy(1s);
  source.onNext(3);
  EXPECT_EQ(out, std::vector<int>{1});
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// The subscriber gets the subject's current value 5 at virtual time 0, because the throttle passes
// a first value at once. Value 6, sent at 100 ms, is then held until that interval ends at 200 ms.
TEST(Rx, BehaviorSubjectGivesItsLatestValueToNewObserversAndThrottleDeliversIt) {
  VirtualTimeScheduler clock;
  BehaviorSubject<int> subject(0);
  std::vector<Delivery> out;
  DisposeBag bag;
  subject.onNext(5);
  subject.asObservable()
      .throttle(200ms, clock)
      .subscribe([&](const int &v) { out.push_back({static_cast<long>(clock.now().count()), v}); })
      .disposed(bag);
  EXPECT_EQ(out, (std::vector<Delivery>{{0, 5}}));  // the held value, at once
  clock.advanceBy(100ms);
  subject.onNext(6);
  clock.advanceBy(500ms);
  EXPECT_EQ(out, (std::vector<Delivery>{{0, 5}, {200, 6}}));
  EXPECT_EQ(subject.value(), 6);
}

// The first observer was subscribed first, so on each value it runs first and disposes the second.
// The second is never called, not even for value 1, so a removal made during a delivery takes
// effect within that same delivery.
TEST(Rx, ObserverRemovedDuringDeliveryIsNotCalledAgain) {
  PublishSubject<int> source;
  std::vector<std::string> calls;
  platform::rx::Disposable second;
  DisposeBag bag;
  source.subscribe([&](const int &) {
    calls.push_back("first");
    second.dispose();
  }).disposed(bag);
  second = source.subscribe([&](const int &) { calls.push_back("second"); });
  source.onNext(1);
  source.onNext(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
}

// The subject is destroyed while the bag still holds its subscription. The only value recorded is
// the BehaviorSubject's initial 1, given at subscription.
TEST(Rx, SubjectMayDieBeforeItsSubscriptions) {
  DisposeBag bag;
  std::vector<int> out;
  {
    auto subject = std::make_unique<BehaviorSubject<int>>(1);
    subject->subscribe([&](const int &v) { out.push_back(v); }).disposed(bag);
  }
  bag.dispose();  // must not touch the dead subject
  EXPECT_EQ(out, std::vector<int>{1});
}

// The getter provides the slider's current value, yet subscribing delivers nothing; only later
// changes (20, 30) arrive. Once the bag is disposed, the change to 40 goes unseen.
TEST(Rx, SignalStreamLeavesOutTheCurrentValueAndEndsWithTheSender) {
  auto *slider = new QSlider;
  slider->setRange(0, 100);
  slider->setValue(10);
  std::vector<int> out;
  DisposeBag bag;
  auto stream = platform::rx::fromSignal<int>(slider, &QSlider::valueChanged, [slider] { return slider->value(); });
  stream.subscribe([&](const int &v) { out.push_back(v); }).disposed(bag);
  EXPECT_TRUE(out.empty());
  slider->setValue(20);
  slider->setValue(30);
  EXPECT_EQ(out, (std::vector<int>{20, 30}));
  bag.dispose();
  slider->setValue(40);
  EXPECT_EQ(out, (std::vector<int>{20, 30}));

  // This subscription sees no change before the slider is deleted, so the output keeps its two
  // values.
  stream.subscribe([&](const int &v) { out.push_back(v); }).disposed(bag);
  delete slider;  // the connection goes with it; disposing later is harmless
  bag.dispose();
  EXPECT_EQ(out.size(), 2u);
}

// A throttle given no scheduler uses the main one. Value 1 passes at once, value 3 replaces value
// 2 as the held value, and 3 arrives later through the event loop. The subscriber notes whether
// every call ran on the application's thread.
TEST(Rx, MainSchedulerThrottleDeliversHeldValueOnTheMainThread) {
  PublishSubject<int> source;
  std::vector<int> out;
  bool onMain = true;
  DisposeBag bag;
  source.asObservable()
      .throttle(200ms)
      .subscribe([&](const int &v) {
        out.push_back(v);
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
      })
      .disposed(bag);
  source.onNext(1);
  source.onNext(2);
  source.onNext(3);
  EXPECT_EQ(out, std::vector<int>{1});
  ASSERT_TRUE(testing_support::waitUntil([&] { return out.size() == 2; }, 30000));
  EXPECT_EQ(out, (std::vector<int>{1, 3}));
  EXPECT_TRUE(onMain);
}

TEST(Rx, MainSchedulerCancelledCallNeverRuns) {
  bool ran = false;
  // Disposing the 10 ms call must stop it from ever running.
  auto d = Scheduler::main().schedule(10ms, [&] { ran = true; });
  d.dispose();
  bool marker = false;
  // This marker is due after the cancelled call would have been, so once the marker has run, the
  // cancelled call has had its chance and must still not have run.
  Scheduler::main().schedule(50ms, [&] { marker = true; });
  ASSERT_TRUE(testing_support::waitUntil([&] { return marker; }, 30000));
  EXPECT_FALSE(ran);
}

}  // namespace
