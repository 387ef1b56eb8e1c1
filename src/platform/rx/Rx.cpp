/*
 * Implements the subscription handle, the bag that ends handles together, and two schedulers.
 * Copies of a Disposable share one State, so disposing any copy runs the callback at most once.
 * The main scheduler makes each call a single-shot QTimer on the application's thread. The
 * virtual-time scheduler keeps calls in a list and runs them only when its clock is advanced.
 */
#include "platform/rx/Rx.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace platform::rx {

Disposable::Disposable(std::function<void()> onDispose)
    : state_(std::make_shared<State>(State{std::move(onDispose), false})) {}

void Disposable::dispose() const {
  // The flag is set before the callback runs, so a dispose re-entered from inside it returns at
  // once.
  if (!state_ || state_->disposed) return;
  state_->disposed = true;
  // Released before running, so whatever the call captured goes away with it.
  auto fn = std::move(state_->onDispose);
  state_->onDispose = nullptr;
  if (fn) fn();
}

bool Disposable::isDisposed() const { return !state_ || state_->disposed; }

void Disposable::disposed(DisposeBag &bag) const { bag.insert(*this); }

DisposeBag::~DisposeBag() { dispose(); }

void DisposeBag::insert(Disposable disposable) { items_.push_back(std::move(disposable)); }

void DisposeBag::dispose() {
  // Taken out first: ending a subscription may run code that touches the bag.
  auto items = std::move(items_);
  // Cleared explicitly because a moved-from vector's contents are unspecified.
  items_.clear();
  for (const auto &item : items) item.dispose();
}

namespace {

class MainScheduler : public Scheduler {
 public:
  MainScheduler() { clock_.start(); }
  Duration now() const override { return Duration(clock_.elapsed()); }
  Disposable schedule(Duration delay, std::function<void()> fn) override {
    // The timer lives on the main thread; deleting it cancels the call.
    auto *timer = new QTimer;
    if (QCoreApplication::instance()) timer->moveToThread(QCoreApplication::instance()->thread());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    // The timer is the connection's context; deleteLater only defers deletion, so fn still runs
    // with its captures alive.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
      timer->deleteLater();
      fn();
    });
    timer->start(static_cast<int>(std::max<qint64>(0, delay.count())));
    return Disposable([guard] {
      if (!guard) return;
      guard->stop();
      guard->deleteLater();
    });
  }

 private:
  QElapsedTimer clock_;
};

}  // namespace

Scheduler &Scheduler::main() {
  static MainScheduler scheduler;
  return scheduler;
}

Disposable VirtualTimeScheduler::schedule(Duration delay, std::function<void()> fn) {
  auto cancelled = std::make_shared<bool>(false);
  // Negative delays count as zero: at now_ 100, a delay of -20 gives when 100; order breaks ties
  // between equal times.
  items_.push_back(Item{now_ + std::max(delay, Duration(0)), nextOrder_++, std::move(fn), cancelled});
  return Disposable([cancelled] { *cancelled = true; });
}

void VirtualTimeScheduler::advanceBy(Duration delta) { advanceTo(now_ + delta); }

void VirtualTimeScheduler::advanceTo(Duration time) {
  for (;;) {
    std::erase_if(items_, [](const Item &item) { return *item.cancelled; });
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item &a, const Item &b) {
      return a.when != b.when ? a.when < b.when : a.order < b.order;
    });
    if (next == items_.end() || next->when > time) break;
    // Moved out and erased before running, since fn may schedule more calls and reallocate items_.
    Item item = std::move(*next);
    items_.erase(next);
    now_ = std::max(now_, item.when);
    item.fn();
  }
  // The clock ends at time even when nothing was due, and never moves back when time is earlier.
  now_ = std::max(now_, time);
}

std::size_t VirtualTimeScheduler::pendingCount() const {
  return std::count_if(items_.begin(), items_.end(), [](const Item &item) { return !*item.cancelled; });
}

}  // namespace platform::rx
