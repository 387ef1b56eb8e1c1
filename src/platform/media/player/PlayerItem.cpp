#include "platform/media/player/PlayerItem.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/media/player/AssetPlayerSource.h"
#include "platform/media/player/AudioOutput.h"
#include "platform/media/player/Player.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace platform::media {

namespace {
// Frames decoded ahead of the one shown; enough to ride out an uneven frame or two.
constexpr size_t kFramesAhead = 4;
// More frames may be decoded ahead when the sound needs feeding; never more than this.
constexpr size_t kFramesAheadMost = 12;
// Sound kept decoded ahead while playing.
constexpr double kAudioAhead = 0.3;
// Sound the ring can hold.
constexpr double kAudioCapacity = 1.0;
}  // namespace

struct PlayerItem::Pipeline {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  // Requests from the main thread.
  bool seekPending = true;  // the first request: show the frame at 0
  double seekTarget = 0;
  quint64 seekGeneration = 0;
  quint64 sourceEpoch = 0;  // counts the times the source was repositioned
  PlayerFrameRenderer renderer;
  quint64 renderGeneration = 0;
  std::optional<Frame> recomposeRequest;
  QSize maxSize;
  bool maxSizeChanged = false;
  bool audioWanted = true;

  // What the decoding thread hands over.
  std::deque<Frame> frames;
  // A frame decoded ahead and handed to the drawing thread, which runs the composition on it
  // while the decoding thread decodes the next one, then appends it to frames. One at a time,
  // so frames stay in order; drawn for the source epoch it was decoded in, else dropped.
  std::optional<Frame> toDraw;
  PlayerFrameRenderer toDrawRenderer;
  quint64 toDrawEpoch = 0;
  bool drawing = false;  // a frame is with the drawing thread (waiting or being drawn)
  bool eof = false;
  std::shared_ptr<AudioRing> ring;

  // Set by the player while its clock runs: frames ending before this time are late.
  std::atomic<double> lateBefore{-1.0};
  std::atomic<qint64> skipped{0};

  std::thread thread;
  std::thread drawer;

  bool hasStaleFrame() const {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Frame &f) { return f.renderGeneration != renderGeneration; });
  }
  bool wantsMore() const {
    if (eof) return false;
    const size_t ahead = frames.size() + (drawing ? 1 : 0);
    if (ahead < kFramesAhead) return true;
    return audioWanted && ring && ahead < kFramesAheadMost && ring->bufferedSeconds() < kAudioAhead;
  }
};

namespace {

QImage render(const PlayerFrameRenderer &renderer, const QImage &source, double time) {
  if (!renderer || source.isNull()) return source;
  QImage picture;
  try {
    picture = renderer(source, time);
  } catch (const std::bad_alloc &) {
    // Memory ran out while drawing, on a player thread where the exception would end the
    // program: the frame is shown as decoded, as for a composition that gives nothing.
  }
  // A composition that gives nothing leaves the frame as decoded.
  return picture.isNull() ? source : picture;
}

// Puts decoded sound into the ring, with `wait` waiting while it is full. Gives up when a seek,
// the end of the item or a change of mind about sound makes the rest useless. Returns the movie
// time of the first sample left out for want of room (only without `wait`), else nothing.
std::optional<double> appendAudio(PlayerItem::Pipeline *, const std::shared_ptr<AudioRing> &, quint64,
                                  const PlayerSourceAudio &, bool wait = true);

}  // namespace

PlayerItem::PlayerItem(PlayerSourceFactory factory, QObject *parent)
    : QObject(parent), pipeline_(std::make_shared<Pipeline>()) {
  auto p = pipeline_;
  PlayerItem *owner = this;
  p->drawer = std::thread([p] {
    std::unique_lock lock(p->mutex);
    for (;;) {
      p->wake.wait(lock, [&] { return p->stopping || p->toDraw; });
      if (p->stopping) break;
      Frame frame = std::move(*p->toDraw);
      p->toDraw.reset();
      const PlayerFrameRenderer renderer = std::move(p->toDrawRenderer);
      const quint64 epoch = p->toDrawEpoch;
      lock.unlock();
      frame.picture = render(renderer, frame.source, frame.time);
      lock.lock();
      p->drawing = false;
      if (epoch == p->sourceEpoch) {
        frame.seekGeneration = p->seekGeneration;
        p->frames.push_back(std::move(frame));
      }
      p->wake.notify_all();
    }
  });
  p->thread = std::thread([p, owner, factory = std::move(factory)] {
    std::unique_ptr<PlayerSource> source = factory ? factory() : nullptr;
    if (!source || !source->open()) {
      dispatch::async(owner, [owner] { owner->opened(false, 0, 0, false, false, 0, 0); });
      return;
    }
    const double duration = source->duration();
    const double frameDuration = source->frameDuration() > 0 ? source->frameDuration() : 1.0 / 30.0;
    const bool video = source->hasVideo();
    const bool audio = source->hasAudio() && source->audioSampleRate() > 0 && source->audioChannels() > 0;
    const int rate = source->audioSampleRate();
    const int channels = source->audioChannels();
    std::shared_ptr<AudioRing> ring;
    if (audio) ring = std::make_shared<AudioRing>(rate, channels, kAudioCapacity);
    {
      std::lock_guard lock(p->mutex);
      p->ring = ring;
      if (ring) ring->flush(p->seekGeneration, p->seekTarget);
    }
    dispatch::async(owner, [=] { owner->opened(true, duration, frameDuration, video, audio, rate, channels); });

    PlayerSourceFrame decoded;
    // A frame of what the source has just decoded, its picture moved out of decoded.
    auto takeDecoded = [&decoded, frameDuration] {
      Frame frame;
      frame.time = decoded.time;
      frame.duration = decoded.duration > 0 ? decoded.duration : frameDuration;
      frame.source = std::move(decoded.image);
      return frame;
    };
    PlayerSourceAudio sound;
    std::unique_lock lock(p->mutex);
    for (;;) {
      p->wake.wait(lock, [&] {
        return p->stopping || p->seekPending || p->recomposeRequest || p->maxSizeChanged || p->hasStaleFrame() ||
               p->wantsMore();
      });
      if (p->stopping) break;

      if (p->maxSizeChanged) {
        p->maxSizeChanged = false;
        QSize size = p->maxSize;
        lock.unlock();
        source->setMaximumFrameSize(size);
        lock.lock();
        continue;
      }

      if (p->seekPending) {
        p->seekPending = false;
        const double target = p->seekTarget;
        const quint64 generation = p->seekGeneration;
        const PlayerFrameRenderer renderer = p->renderer;
        const quint64 renderGeneration = p->renderGeneration;
        if (ring) ring->flush(generation, target);
        p->eof = false;

        // A frame already decoded ahead (a short step forward, as when dragging through the
        // movie) is taken from the queue: only the sound has to be found again.
        // Frames decoded larger than the size now asked for do not count.
        const QSize maxSize = p->maxSize;
        auto hit = std::find_if(p->frames.begin(), p->frames.end(), [&](const Frame &f) {
          return f.time <= target + 1e-6 && target + 1e-6 < f.time + f.duration;
        });
        if (hit != p->frames.end() && !maxSize.isEmpty() &&
            (hit->source.width() > maxSize.width() || hit->source.height() > maxSize.height())) {
          hit = p->frames.end();
        }
        if (hit != p->frames.end()) {
          Frame frame = std::move(*hit);
          p->frames.erase(p->frames.begin(), hit + 1);
          frame.seekGeneration = generation;
          for (Frame &f : p->frames) f.seekGeneration = generation;
          lock.unlock();
          source->seekAudio(target);
          if (frame.renderGeneration != renderGeneration) {
            frame.picture = render(renderer, frame.source, frame.time);
            frame.renderGeneration = renderGeneration;
          }
          lock.lock();
          // Delivered even when a later seek is waiting (the player shows it meanwhile).
          dispatch::async(owner, [owner, generation, frame = std::move(frame)]() mutable {
            owner->deliver(generation, std::move(frame), false);
          });
          continue;
        }

        p->frames.clear();
        ++p->sourceEpoch;
        if (p->toDraw) {  // not taken yet: nothing to draw any more
          p->toDraw.reset();
          p->drawing = false;
        }
        lock.unlock();
        std::optional<Frame> shown;
        bool ended = !source->seek(target);
        // Sound that comes before the picture (pictures starting later than the sound) goes into
        // the ring while it has room; the rest is read again once the picture is found. Nothing
        // drains the ring before the player has its picture, so waiting for room would never end.
        std::optional<double> soundLeftOut;
        while (!ended && video) {
          PlayerSource::Read read = source->readNext(decoded, sound);
          if (read == PlayerSource::Read::Video) {
            Frame frame = takeDecoded();
            frame.picture = render(renderer, frame.source, frame.time);
            frame.seekGeneration = generation;
            frame.renderGeneration = renderGeneration;
            shown = std::move(frame);
            break;
          }
          if (read == PlayerSource::Read::Audio) {
            if (!soundLeftOut) soundLeftOut = appendAudio(p.get(), ring, generation, sound, false);
            continue;
          }
          ended = true;
        }
        if (soundLeftOut && shown) source->seekAudio(*soundLeftOut);
        lock.lock();
        const bool latest = generation == p->seekGeneration && !p->seekPending;
        if (latest && ended) {
          p->eof = true;
          if (ring) ring->markEnded();
        }
        // When a later seek is waiting, this frame is still shown meanwhile, so that dragging
        // through a movie shows where it passes even when each seek takes longer than the drag
        // between them.
        if (latest || shown) {
          dispatch::async(owner, [owner, generation, shown = std::move(shown)]() mutable {
            owner->deliver(generation, std::move(shown), false);
          });
        }
        continue;
      }

      if (p->recomposeRequest) {
        Frame frame = std::move(*p->recomposeRequest);
        p->recomposeRequest.reset();
        const PlayerFrameRenderer renderer = p->renderer;
        frame.renderGeneration = p->renderGeneration;
        lock.unlock();
        frame.picture = render(renderer, frame.source, frame.time);
        lock.lock();
        if (frame.seekGeneration == p->seekGeneration && frame.renderGeneration == p->renderGeneration) {
          const quint64 generation = frame.seekGeneration;
          dispatch::async(owner, [owner, generation, frame = std::move(frame)]() mutable {
            owner->deliver(generation, std::move(frame), true);
          });
        }
        continue;
      }

      if (p->hasStaleFrame()) {
        auto it = std::find_if(p->frames.begin(), p->frames.end(),
                               [&](const Frame &f) { return f.renderGeneration != p->renderGeneration; });
        const double time = it->time;
        const quint64 generation = it->seekGeneration;
        const QImage source = it->source;
        const PlayerFrameRenderer renderer = p->renderer;
        const quint64 renderGeneration = p->renderGeneration;
        lock.unlock();
        QImage picture = render(renderer, source, time);
        lock.lock();
        for (Frame &f : p->frames) {
          if (f.time == time && f.seekGeneration == generation && renderGeneration == p->renderGeneration) {
            f.picture = std::move(picture);
            f.renderGeneration = renderGeneration;
            break;
          }
        }
        continue;
      }

      // Decode ahead. What is read continues the queue unless the source is repositioned
      // meanwhile (a seek that the queue could serve does not reposition it).
      const quint64 epoch = p->sourceEpoch;
      const quint64 generation = p->seekGeneration;
      const PlayerFrameRenderer renderer = p->renderer;
      const quint64 renderGeneration = p->renderGeneration;
      lock.unlock();
      PlayerSource::Read read = source->readNext(decoded, sound);
      if (read == PlayerSource::Read::Video) {
        Frame frame = takeDecoded();
        // A frame whose time has already passed on the playing clock is dropped before the
        // composition runs, so that slow frames make playback skip, never fall behind.
        if (frame.time + frame.duration < p->lateBefore.load(std::memory_order_relaxed)) {
          p->skipped.fetch_add(1, std::memory_order_relaxed);
          lock.lock();
          continue;
        }
        frame.seekGeneration = generation;
        frame.renderGeneration = renderGeneration;
        lock.lock();
        // Drawn on the drawing thread while this one goes on decoding; it takes one frame at a
        // time, so this waits at most for the frame before to be drawn.
        p->wake.wait(lock, [&] { return p->stopping || !p->drawing; });
        if (p->stopping) break;
        if (epoch == p->sourceEpoch) {
          p->toDraw = std::move(frame);
          p->toDrawRenderer = renderer;
          p->toDrawEpoch = epoch;
          p->drawing = true;
          p->wake.notify_all();
        }
      } else if (read == PlayerSource::Read::Audio) {
        appendAudio(p.get(), ring, generation, sound);
        lock.lock();
      } else {
        lock.lock();
        if (epoch == p->sourceEpoch) {
          p->eof = true;
          if (ring) ring->markEnded();
        }
      }
    }
  });
}

PlayerItem::PlayerItem(AssetPtr asset, QObject *parent)
    : PlayerItem(AssetPlayerSource::factory(asset), parent) {
  asset_ = std::move(asset);
}

namespace {

std::optional<double> appendAudio(PlayerItem::Pipeline *p, const std::shared_ptr<AudioRing> &ring,
                                  quint64 generation, const PlayerSourceAudio &sound, bool wait) {
  if (!ring || sound.samples.isEmpty()) return std::nullopt;
  const double bytesPerSecond = double(ring->sampleRate()) * ring->channels() * 4;
  qint64 offset = 0;
  const qint64 size = sound.samples.size();
  for (;;) {
    {
      std::lock_guard lock(p->mutex);
      if (!p->audioWanted) return std::nullopt;
    }
    offset += ring->append(generation, sound.time + double(offset) / bytesPerSecond,
                           sound.samples.constData() + offset, size - offset);
    if (offset >= size) return std::nullopt;
    if (!wait) return sound.time + double(offset) / bytesPerSecond;
    std::unique_lock lock(p->mutex);
    if (p->wake.wait_for(lock, std::chrono::milliseconds(10), [&] {
          return p->stopping || p->seekPending || !p->audioWanted || generation != p->seekGeneration;
        })) {
      return std::nullopt;
    }
  }
}

}  // namespace

PlayerItem::~PlayerItem() {
  {
    std::lock_guard lock(pipeline_->mutex);
    pipeline_->stopping = true;
  }
  pipeline_->wake.notify_all();
  if (pipeline_->thread.joinable()) pipeline_->thread.join();
  if (pipeline_->drawer.joinable()) pipeline_->drawer.join();
}

double PlayerItem::effectiveEndTime() const {
  if (forwardEnd_ >= 0 && (duration_ <= 0 || forwardEnd_ < duration_)) return forwardEnd_;
  return duration_;
}

void PlayerItem::setVideoComposition(PlayerFrameRenderer renderer) {
  renderer_ = renderer;
  {
    std::lock_guard lock(pipeline_->mutex);
    pipeline_->renderer = std::move(renderer);
    ++pipeline_->renderGeneration;
  }
  pipeline_->wake.notify_all();
  if (player_) player_->itemCompositionChanged(this);
}

void PlayerItem::refreshVideoComposition() {
  {
    std::lock_guard lock(pipeline_->mutex);
    ++pipeline_->renderGeneration;
  }
  pipeline_->wake.notify_all();
  if (player_) player_->itemCompositionChanged(this);
}

bool PlayerItem::isCurrentRendering(const Frame &frame) const {
  std::lock_guard lock(pipeline_->mutex);
  return frame.renderGeneration == pipeline_->renderGeneration;
}

double PlayerItem::currentTime() const { return player_ ? player_->currentTime() : 0.0; }

quint64 PlayerItem::requestSeek(double time) {
  quint64 generation;
  {
    std::lock_guard lock(pipeline_->mutex);
    generation = ++pipeline_->seekGeneration;
    pipeline_->seekPending = true;
    pipeline_->seekTarget = time;
    pipeline_->recomposeRequest.reset();
    if (pipeline_->ring) pipeline_->ring->flush(generation, time);
  }
  pipeline_->wake.notify_all();
  return generation;
}

std::optional<PlayerItem::Frame> PlayerItem::popDueFrame(double clock, int &dropped) {
  std::optional<Frame> due;
  {
    std::lock_guard lock(pipeline_->mutex);
    auto &frames = pipeline_->frames;
    while (!frames.empty() && frames.front().time <= clock + 1e-6) {
      if (due) ++dropped;
      due = std::move(frames.front());
      frames.pop_front();
    }
  }
  if (due) pipeline_->wake.notify_all();
  return due;
}

std::optional<double> PlayerItem::nextFrameTime() const {
  std::lock_guard lock(pipeline_->mutex);
  if (pipeline_->frames.empty()) return std::nullopt;
  return pipeline_->frames.front().time;
}

bool PlayerItem::exhausted() const {
  std::lock_guard lock(pipeline_->mutex);
  return pipeline_->eof && pipeline_->frames.empty() && !pipeline_->drawing && !pipeline_->seekPending;
}

void PlayerItem::setAudioWanted(bool wanted) {
  {
    std::lock_guard lock(pipeline_->mutex);
    if (pipeline_->audioWanted == wanted) return;
    pipeline_->audioWanted = wanted;
  }
  pipeline_->wake.notify_all();
}

void PlayerItem::setMaximumFrameSize(QSize size) {
  {
    std::lock_guard lock(pipeline_->mutex);
    if (pipeline_->maxSize == size) return;
    pipeline_->maxSize = size;
    pipeline_->maxSizeChanged = true;
  }
  pipeline_->wake.notify_all();
}

void PlayerItem::setLateBefore(double time) { pipeline_->lateBefore.store(time, std::memory_order_relaxed); }

qint64 PlayerItem::skippedFrameCount() const { return pipeline_->skipped.load(std::memory_order_relaxed); }

std::shared_ptr<AudioRing> PlayerItem::audioRing() const {
  std::lock_guard lock(pipeline_->mutex);
  return pipeline_->ring;
}

void PlayerItem::recompose(const Frame &shown) {
  {
    std::lock_guard lock(pipeline_->mutex);
    pipeline_->recomposeRequest = shown;
  }
  pipeline_->wake.notify_all();
}

void PlayerItem::opened(bool ok, double duration, double frameDuration, bool video, bool audio, int, int) {
  if (!ok) {
    status_ = Status::Failed;
    Q_EMIT statusChanged();
    return;
  }
  duration_ = duration;
  frameDuration_ = frameDuration;
  hasVideo_ = video;
  hasAudio_ = audio;
}

void PlayerItem::deliver(quint64 seekGeneration, std::optional<Frame> frame, bool refresh) {
  if (player_) player_->itemDelivered(this, seekGeneration, std::move(frame), refresh);
  if (status_ == Status::Unknown) {
    status_ = Status::ReadyToPlay;
    Q_EMIT statusChanged();
  }
}

}  // namespace platform::media
