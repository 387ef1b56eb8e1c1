#include "platform/media/player/Player.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/media/player/AudioOutput.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::media {

namespace {
// Times closer than this count as equal (far below a frame at any rate a movie uses).
constexpr double kEpsilon = 1e-6;
constexpr double kEndLead = Player::kRangeEndLead;
}  // namespace

Player::Player(std::shared_ptr<PlayerItem> item, QObject *parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Player::tick);
  replaceCurrentItem(std::move(item));
}

Player::~Player() {
  timer_.stop();
  audio_.reset();
  if (item_) item_->attach(nullptr);
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  if (item == item_) return;
  stopClock();
  audio_.reset();
  if (item_) {
    disconnect(item_.get(), nullptr, this, nullptr);
    item_->attach(nullptr);
  }
  for (auto &[generation, completion] : seekCompletions_) {
    if (completion) dispatch::async(this, [completion = completion] { completion(false); });
  }
  seekCompletions_.clear();
  item_ = std::move(item);
  shown_.reset();
  picture_ = QImage();
  position_ = 0;
  lastClock_ = 0;
  awaitingSeek_ = true;
  if (item_) {
    item_->attach(this);
    connect(item_.get(), &PlayerItem::statusChanged, this, &Player::itemStatusChanged);
    if (!maxFrameSize_.isEmpty()) item_->setMaximumFrameSize(maxFrameSize_);
    seekGeneration_ = item_->requestSeek(0);
  }
  Q_EMIT pictureChanged();
}

void Player::play() {
  if (playing_) return;
  playing_ = true;
  if (item_ && !awaitingSeek_) startClock();
  Q_EMIT rateChanged();
  fireObserversLater();
}

void Player::pause() {
  if (!playing_) return;
  stopClock();
  playing_ = false;
  Q_EMIT rateChanged();
  fireObserversLater();
}

void Player::seek(double seconds, std::function<void(bool)> completion) {
  if (!item_) {
    if (completion) dispatch::async(this, [completion] { completion(false); });
    return;
  }
  for (auto &[generation, pending] : seekCompletions_) {
    if (pending) dispatch::async(this, [pending = pending] { pending(false); });
  }
  seekCompletions_.clear();
  double target = std::max(0.0, seconds);
  if (item_->duration() > 0) target = std::min(target, item_->duration());
  stopClock();
  if (audio_) audio_->stop();
  position_ = target;
  lastClock_ = target;
  seekGeneration_ = item_->requestSeek(target);
  awaitingSeek_ = true;
  if (completion) seekCompletions_[seekGeneration_] = std::move(completion);
}

double Player::currentTime() const {
  if (!clockRunning_) return position_;
  double t = clockTime();
  if (item_ && item_->effectiveEndTime() > 0) t = std::min(t, item_->effectiveEndTime());
  return t;
}

void Player::setMuted(bool muted) {
  muted_ = muted;
  if (audio_) audio_->setMuted(muted);
}

int Player::addPeriodicTimeObserver(double interval, std::function<void(double)> fn) {
  const int token = nextObserver_++;
  interval = std::max(interval, 0.001);
  const double now = currentTime();
  observers_[token] = Observer{interval, std::move(fn), nextObserverTime(now, interval)};
  if (clockRunning_) scheduleTick(now);
  return token;
}

void Player::removeTimeObserver(int token) { observers_.erase(token); }

double Player::nextObserverTime(double time, double interval) {
  // The tolerance is the one of the test for a due observer, in seconds: a time it counts as
  // having reached an interval's start must lie in that interval here too, or the observer would
  // be called again in the same interval.
  double next = (std::floor((time + kEpsilon) / interval) + 1) * interval;
  if (time + kEpsilon >= next) next += interval;  // the division rounded down across a start
  return next;
}

void Player::setMaximumFrameSize(QSize size) {
  maxFrameSize_ = size;
  if (item_) item_->setMaximumFrameSize(size);
}

void Player::itemDelivered(PlayerItem *item, quint64 seekGeneration, std::optional<PlayerItem::Frame> frame,
                           bool refresh) {
  if (!item_ || item != item_.get()) return;
  if (seekGeneration != seekGeneration_) {
    // The frame of a seek that a later one overtook: shown while the later one is under way.
    if (!refresh && frame && awaitingSeek_ && seekGeneration < seekGeneration_ &&
        (!shown_ || shown_->seekGeneration <= seekGeneration)) {
      present(std::move(*frame));
    }
    return;
  }
  if (refresh) {
    // The composition changed: the frame on screen comes back rendered anew.
    if (frame && shown_ && shown_->seekGeneration == frame->seekGeneration &&
        std::abs(shown_->time - frame->time) < kEpsilon) {
      picture_ = frame->picture;
      shown_ = std::move(*frame);
      Q_EMIT pictureChanged();
    }
    return;
  }
  setUpAudio();
  awaitingSeek_ = false;
  if (frame) present(std::move(*frame));
  QPointer<Player> self(this);
  auto completion = seekCompletions_.find(seekGeneration);
  if (completion != seekCompletions_.end()) {
    auto fn = std::move(completion->second);
    seekCompletions_.erase(completion);
    if (fn) fn(true);
    if (!self) return;
  }
  if (seekGeneration != seekGeneration_) return;  // the completion started another seek
  fireObservers(position_);
  if (!self || seekGeneration != seekGeneration_) return;
  if (playing_) startClock();
}

void Player::itemCompositionChanged(PlayerItem *item) {
  if (item != item_.get() || !shown_) return;
  // While playing, the next frame (already being drawn anew) replaces the one on screen within a
  // frame's time; drawing the shown one again as well would only delay it.
  if (clockRunning_ && item_->nextFrameTime()) return;
  item_->recompose(*shown_);
}

void Player::itemStatusChanged() {
  if (item_ && item_->status() == PlayerItem::Status::ReadyToPlay) setUpAudio();
}

void Player::setUpAudio() {
  if (!item_ || audio_ || !item_->hasAudio()) return;
  if (item_->status() == PlayerItem::Status::Failed) return;
  audio_ = AudioOutput::create(item_->audioRing());
  if (audio_) {
    audio_->setMuted(muted_);
  } else {
    // No device to play on: the monotonic clock leads and the sound is not kept.
    item_->setAudioWanted(false);
  }
}

void Player::startClock() {
  if (clockRunning_ || !item_) return;
  clockRunning_ = true;
  lastClock_ = position_;
  clockBase_ = position_;
  monotonic_.start();
  audioClock_ = false;
  if (audio_ && !audio_->failed() && !audio_->ring()->drained()) {
    audio_->start();
    audioClock_ = true;
  }
  timer_.start(0);
}

void Player::stopClock() {
  if (!clockRunning_) return;
  position_ = currentTime();
  clockRunning_ = false;
  if (item_) item_->setLateBefore(-1);
  timer_.stop();
  if (audio_) audio_->pause();
}

double Player::clockTime() const {
  double t = audioClock_ && audio_ ? audio_->clock() : clockBase_ + double(monotonic_.nsecsElapsed()) / 1e9;
  t = std::max(t, lastClock_);
  lastClock_ = t;
  return t;
}

void Player::tick() {
  if (!clockRunning_ || !item_) return;
  if (audioClock_ && (!audio_ || audio_->failed() || audio_->ring()->drained())) {
    // The sound has ended (or the device went away): time runs on from where the sound left it.
    clockBase_ = lastClock_;
    monotonic_.start();
    audioClock_ = false;
  }
  const double now = clockTime();
  item_->setLateBefore(now);
  const double end = item_->effectiveEndTime();
  if (end > 0 && now >= end - kEpsilon) {
    reachEnd(end);
    return;
  }
  int dropped = 0;
  if (auto frame = item_->popDueFrame(now, dropped)) present(std::move(*frame));
  dropped_ += dropped;
  // Pictures that run out before the end stop a silent movie there. A movie with sound plays on
  // to its end holding the last picture, heard or not, as its sound lasts that long.
  if (item_->hasVideo() && item_->exhausted() && !audioClock_ && (!item_->hasAudio() || end <= 0) &&
      (!shown_ || now >= shown_->time + shown_->duration - kEpsilon)) {
    reachEnd(std::min(now, end > 0 ? end : now));
    return;
  }
  if (!fireObservers(now, true)) return;
  scheduleTick(now);
}

void Player::scheduleTick(double now) {
  double wait = 0.010;
  if (auto next = item_ ? item_->nextFrameTime() : std::nullopt) wait = std::min(wait, *next - now);
  for (const auto &[token, observer] : observers_) wait = std::min(wait, observer.nextFire - now);
  if (item_ && item_->effectiveEndTime() > 0) wait = std::min(wait, item_->effectiveEndTime() - now);
  timer_.start(std::clamp(int(std::ceil(wait * 1000.0)), 1, 10));
}

void Player::reachEnd(double end) {
  int dropped = 0;
  if (auto frame = item_->popDueFrame(end - 2 * kEpsilon, dropped)) present(std::move(*frame));
  dropped_ += dropped;
  clockRunning_ = false;
  item_->setLateBefore(-1);
  timer_.stop();
  if (audio_) audio_->pause();
  position_ = end;
  lastClock_ = end;
  playing_ = false;
  // The end may have been moved behind the frame on screen (or that frame was not decoded in
  // time): the picture is fetched to match the time reported.
  if (item_->hasVideo() && !showsLastFrameBefore(end)) requestFrameBefore(end);
  QPointer<Player> self(this);
  std::shared_ptr<PlayerItem> item = item_;
  Q_EMIT rateChanged();
  if (!self) return;
  fireObservers(end);
  if (!self || item != item_) return;
  Q_EMIT item->didPlayToEndTime();
}

void Player::present(PlayerItem::Frame frame) {
  picture_ = frame.picture;
  shown_ = std::move(frame);
  ++presented_;
  // A frame drawn before the composition last changed, which no later frame will replace soon.
  if (!clockRunning_ && !item_->isCurrentRendering(*shown_)) item_->recompose(*shown_);
  Q_EMIT pictureChanged();
}

bool Player::showsLastFrameBefore(double end) const {
  if (!shown_) return false;
  const double t = end - kEndLead;
  return shown_->time <= t + kEpsilon && t < shown_->time + shown_->duration + kEpsilon;
}

void Player::requestFrameBefore(double end) {
  for (auto &[generation, pending] : seekCompletions_) {
    if (pending) dispatch::async(this, [pending = pending] { pending(false); });
  }
  seekCompletions_.clear();
  seekGeneration_ = item_->requestSeek(std::max(0.0, end - kEndLead));
  awaitingSeek_ = true;
}

void Player::moveToEnd() {
  if (!item_) return;
  const double end = item_->effectiveEndTime();
  if (end <= 0) return;
  stopClock();
  if (audio_) audio_->stop();
  position_ = end;
  lastClock_ = end;
  if (item_->hasVideo() && !showsLastFrameBefore(end)) {
    requestFrameBefore(end);
  } else {
    fireObserversLater();
  }
}

void Player::redecodePicture() {
  if (!item_ || clockRunning_) return;
  const double end = item_->effectiveEndTime();
  if (item_->hasVideo() && end > 0 && position_ >= end - kEpsilon) {
    // The frame at the end itself lies beyond the range (and may wait decoded ahead at the old
    // size): the one before it is fetched anew.
    requestFrameBefore(end);
    return;
  }
  seek(position_);
}

bool Player::fireObservers(double time, bool dueOnly) {
  QPointer<Player> self(this);
  // By token, as an observer may remove others (or itself) while it runs.
  std::vector<int> tokens;
  for (const auto &[token, observer] : observers_) tokens.push_back(token);
  for (int token : tokens) {
    auto it = observers_.find(token);
    if (it == observers_.end() || (dueOnly && time + kEpsilon < it->second.nextFire)) continue;
    it->second.nextFire = nextObserverTime(time, it->second.interval);
    auto fn = it->second.fn;
    if (fn) fn(time);
    if (!self || (dueOnly && !clockRunning_)) return false;
  }
  return true;
}

void Player::fireObserversLater() {
  dispatch::async(this, [this] { fireObservers(currentTime()); });
}

}  // namespace platform::media
