#pragma once
// Value streams, kept to what the program needs: a stream fed by a Qt signal or by hand, a subject
// that holds its latest value, a throttle that keeps the newest value, and a bag that ends
// subscriptions together with its owner.
//
// Everything here is used from the main thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::rx {

class DisposeBag;

// A handle that ends a subscription (or cancels a scheduled call). Copies share the same
// subscription. Dropping the handle does not end it: dispose() does, or the bag that holds it.
class Disposable {
 public:
  Disposable() = default;
  explicit Disposable(std::function<void()> onDispose);

  // Ends the subscription; calling it again does nothing.
  void dispose() const;
  bool isDisposed() const;
  // Hands the subscription to a bag, which ends it when the bag is destroyed.
  void disposed(DisposeBag &bag) const;

 private:
  struct State {
    std::function<void()> onDispose;
    bool disposed = false;
  };
  std::shared_ptr<State> state_;
};

// Owns subscriptions and ends all of them when destroyed (so an owner that keeps a bag as a
// member ends its subscriptions when it goes away). A subscription added after dispose() is
// ended at once.
class DisposeBag {
 public:
  DisposeBag() = default;
  ~DisposeBag();
  DisposeBag(const DisposeBag &) = delete;
  DisposeBag &operator=(const DisposeBag &) = delete;

  void insert(Disposable disposable);
  // Ends every subscription now; the bag stays usable.
  void dispose();
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Disposable> items_;
};

// The clock and timers a time-based operator runs on.
class Scheduler {
 public:
  using Duration = std::chrono::milliseconds;
  virtual ~Scheduler() = default;
  // Milliseconds on a monotonic clock.
  virtual Duration now() const = 0;
  // Runs fn once after delay; disposing the result before then cancels it.
  virtual Disposable schedule(Duration delay, std::function<void()> fn) = 0;

  // The main thread's event loop and a monotonic clock.
  static Scheduler &main();
};

// A scheduler whose clock moves only when told to: time-based behaviour can be checked exactly,
// without waiting.
class VirtualTimeScheduler : public Scheduler {
 public:
  Duration now() const override { return now_; }
  Disposable schedule(Duration delay, std::function<void()> fn) override;
  // Moves the clock forward by delta, running every call that falls due on the way, in order
  // of due time (and of scheduling for equal times), with the clock set to each call's time.
  void advanceBy(Duration delta);
  void advanceTo(Duration time);
  std::size_t pendingCount() const;

 private:
  struct Item {
    Duration when;
    quint64 order;
    std::function<void()> fn;
    std::shared_ptr<bool> cancelled;
  };
  Duration now_{0};
  quint64 nextOrder_ = 0;
  std::vector<Item> items_;
};

template <typename T>
using Observer = std::function<void(const T &)>;

// A stream of values. Subscribing connects an observer to the source; the returned handle ends
// the subscription.
template <typename T>
class Observable {
 public:
  using SubscribeFn = std::function<Disposable(Observer<T>)>;

  Observable() = default;
  explicit Observable(SubscribeFn subscribe) : subscribe_(std::move(subscribe)) {}

  Disposable subscribe(Observer<T> onNext) const {
    if (!subscribe_) return Disposable();
    return subscribe_(std::move(onNext));
  }

  // Delivers at most one value per interval and never drops the newest: a value that comes
  // when nothing has been delivered yet, or at least interval after the last delivery, is
  // delivered at once; a sooner one is held (a newer one replaces it) and delivered by a timer
  // when interval has passed since the last delivery. Ending the subscription drops a held value.
  Observable<T> throttle(Scheduler::Duration interval, Scheduler &scheduler = Scheduler::main()) const;

 private:
  SubscribeFn subscribe_;
};

namespace detail {

// Observers of a subject. Each entry carries a flag so that an observer removed while values
// are being delivered is not called afterwards.
template <typename T>
class ObserverList {
 public:
  Disposable add(Observer<T> observer) {
    auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
    entries_.push_back(entry);
    std::weak_ptr<Entry> weakEntry = entry;
    return Disposable([this, weakEntry, alive = alive_] {
      auto e = weakEntry.lock();
      if (!e) return;
      e->active = false;
      if (!*alive) return;
      std::erase(entries_, e);
    });
  }
  void send(const T &value) {
    auto snapshot = entries_;
    for (const auto &e : snapshot) {
      if (e->active) e->observer(value);
    }
  }
  ~ObserverList() {
    *alive_ = false;
    for (auto &e : entries_) e->active = false;
  }

 private:
  struct Entry {
    Observer<T> observer;
    bool active;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <typename T>
struct ThrottleState {
  Observer<T> downstream;
  Scheduler *scheduler = nullptr;
  Scheduler::Duration interval{0};
  std::optional<Scheduler::Duration> lastDelivery;
  std::optional<T> held;
  Disposable timer;
  bool timerPending = false;
  bool disposed = false;

  void deliver(const T &value) {
    lastDelivery = scheduler->now();
    downstream(value);
  }

  void onNext(const T &value, const std::shared_ptr<ThrottleState> &self) {
    if (disposed) return;
    const auto now = scheduler->now();
    if (!lastDelivery || now - *lastDelivery >= interval) {
      // A late timer's held value is older than this one, so it is dropped.
      held.reset();
      if (timerPending) {
        timer.dispose();
        timerPending = false;
      }
      deliver(value);
      return;
    }
    held = value;
    if (timerPending) return;
    timerPending = true;
    const auto remaining = interval - (now - *lastDelivery);
    std::weak_ptr<ThrottleState> weak = self;
    timer = scheduler->schedule(remaining, [weak] {
      auto state = weak.lock();
      if (!state || state->disposed) return;
      state->timerPending = false;
      if (!state->held) return;
      T value = std::move(*state->held);
      state->held.reset();
      state->deliver(value);
    });
  }
};

}  // namespace detail

template <typename T>
Observable<T> Observable<T>::throttle(Scheduler::Duration interval, Scheduler &scheduler) const {
  Observable<T> upstream = *this;
  Scheduler *sched = &scheduler;
  return Observable<T>([upstream, sched, interval](Observer<T> downstream) {
    auto state = std::make_shared<detail::ThrottleState<T>>();
    state->downstream = std::move(downstream);
    state->scheduler = sched;
    state->interval = interval;
    Disposable source = upstream.subscribe([state](const T &value) { state->onNext(value, state); });
    return Disposable([state, source] {
      state->disposed = true;
      state->held.reset();
      state->timer.dispose();
      source.dispose();
    });
  });
}

// A stream fed by hand: every onNext goes to the current observers. Holds no value, so a new
// observer hears only later values (as a control's value stream should).
template <typename T>
class PublishSubject {
 public:
  void onNext(const T &value) { observers_->send(value); }
  Disposable subscribe(Observer<T> observer) { return observers_->add(std::move(observer)); }
  Observable<T> asObservable() const {
    std::weak_ptr<detail::ObserverList<T>> weak = observers_;
    return Observable<T>([weak](Observer<T> observer) {
      auto list = weak.lock();
      return list ? list->add(std::move(observer)) : Disposable();
    });
  }

 private:
  std::shared_ptr<detail::ObserverList<T>> observers_ = std::make_shared<detail::ObserverList<T>>();
};

// A subject holding its latest value: a new observer gets the current value at once, then every
// later one.
template <typename T>
class BehaviorSubject {
 public:
  explicit BehaviorSubject(T initial) : state_(std::make_shared<State>(State{std::move(initial), {}})) {}

  const T &value() const { return state_->value; }
  void onNext(const T &value) {
    state_->value = value;
    state_->observers.send(value);
  }
  Disposable subscribe(Observer<T> observer) { return subscribeTo(state_, std::move(observer)); }
  Observable<T> asObservable() const {
    std::weak_ptr<State> weak = state_;
    return Observable<T>([weak](Observer<T> observer) {
      auto state = weak.lock();
      return state ? subscribeTo(state, std::move(observer)) : Disposable();
    });
  }

 private:
  struct State {
    T value;
    detail::ObserverList<T> observers;
  };
  static Disposable subscribeTo(const std::shared_ptr<State> &state, Observer<T> observer) {
    Observer<T> first = observer;
    Disposable d = state->observers.add(std::move(observer));
    first(state->value);
    return d;
  }
  std::shared_ptr<State> state_;
};

// The stream of a Qt object's values: each time sender emits signal, read() is called and its
// result delivered. The value the object holds when subscribing is not delivered. The
// subscription ends when disposed or when sender is destroyed.
template <typename T, typename Sender, typename Signal, typename Read>
Observable<T> fromSignal(Sender *sender, Signal signal, Read read) {
  QPointer<Sender> guard(sender);
  return Observable<T>([guard, signal, read](Observer<T> observer) {
    if (!guard) return Disposable();
    auto connection = QObject::connect(guard.data(), signal, guard.data(),
                                       [observer, read] { observer(static_cast<T>(read())); });
    return Disposable([connection] { QObject::disconnect(connection); });
  });
}

}  // namespace platform::rx
