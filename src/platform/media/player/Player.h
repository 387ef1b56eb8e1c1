#pragma once

#include "platform/media/player/PlayerItem.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace platform::media {

class AudioOutput;

// Plays one PlayerItem at a time: keeps the clock (the sound heard when there is an audio
// device, a monotonic clock otherwise), shows each decoded frame when its time comes (late frames
// are skipped, never shown behind time), stops at the item's forward end, seeks to the exact
// frame and calls periodic time observers. Main thread only.
class Player : public QObject {
  Q_OBJECT
 public:
  // At the end of a range the picture is the last frame that starts before the end: the frame on
  // screen this long before it (the exported cut of a range ends on the same frame).
  static constexpr double kRangeEndLead = 1e-4;

  explicit Player(std::shared_ptr<PlayerItem> item = nullptr, QObject *parent = nullptr);
  ~Player() override;

  const std::shared_ptr<PlayerItem> &currentItem() const { return item_; }
  // The new item starts at its beginning; the rate is kept.
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

  void play();
  void pause();
  // 1 while playing (or waiting to play once the item is ready), 0 when paused.
  double rate() const { return playing_ ? 1.0 : 0.0; }

  // Seeks with zero tolerance: the frame shown is the one on screen at `seconds` (times beyond the
  // item are held to it). The completion, if any, is told whether the seek finished (true) or gave
  // way to a later seek (false).
  void seek(double seconds, std::function<void(bool)> completion = nullptr);

  // Stops at the item's forward end as playing there would: the time reads the end and the
  // picture is the last frame that starts before it. For a playhead left beyond a shortened range.
  void moveToEnd();

  // Decodes the picture on screen again, at the size now asked for, without moving the time (as
  // after the view grew while paused). At the forward end it stays the last frame that starts
  // before the end. Does nothing while the clock runs: the next frames come at the new size.
  void redecodePicture();

  // Movie time now, in seconds.
  double currentTime() const;

  bool isMuted() const { return muted_; }
  void setMuted(bool muted);

  // Calls fn with the current time every `interval` seconds of playing, and also after each
  // seek, play, pause and at the end of playback. Returns a token for removeTimeObserver.
  int addPeriodicTimeObserver(double interval, std::function<void(double)> fn);
  void removeTimeObserver(int token);
  // When an observer called every `interval` seconds that has been called at `time` is due next:
  // the start of the following interval. A time less than a microsecond before an interval's
  // start counts as in that interval, as times that close count as equal everywhere here.
  static double nextObserverTime(double time, double interval);

  // The picture now on screen (null before the first frame).
  const QImage &currentPicture() const { return picture_; }
  // Frames are decoded at most this size (in pixels); the view passes its own size.
  void setMaximumFrameSize(QSize size);

  // Whether the clock follows the sound (an audio device plays the item's sound).
  bool usesAudioClock() const { return audio_ != nullptr; }
  // Frames shown and frames skipped as late since the player was made.
  qint64 presentedFrameCount() const { return presented_; }
  qint64 droppedFrameCount() const { return dropped_ + (item_ ? item_->skippedFrameCount() : 0); }

 Q_SIGNALS:
  void pictureChanged();
  void rateChanged();

 private:
  friend class PlayerItem;
  struct Observer {
    double interval;
    std::function<void(double)> fn;
    double nextFire;
  };

  void itemDelivered(PlayerItem *item, quint64 seekGeneration, std::optional<PlayerItem::Frame> frame, bool refresh);
  void itemCompositionChanged(PlayerItem *item);
  void itemStatusChanged();

  void startClock();
  void stopClock();
  double clockTime() const;
  void tick();
  void scheduleTick(double now);
  void reachEnd(double end);
  void present(PlayerItem::Frame frame);
  bool showsLastFrameBefore(double end) const;
  // Fetches the last frame before `end` without moving the time.
  void requestFrameBefore(double end);
  // Calls the time observers at time: all of them, or with dueOnly those whose next time has
  // come while the clock runs. Returns false once the player is gone or, with dueOnly, its clock
  // has stopped.
  bool fireObservers(double time, bool dueOnly = false);
  void fireObserversLater();
  void setUpAudio();

  std::shared_ptr<PlayerItem> item_;
  std::unique_ptr<AudioOutput> audio_;
  bool playing_ = false;
  bool clockRunning_ = false;
  bool muted_ = false;
  double position_ = 0;  // movie time when the clock is stopped
  QElapsedTimer monotonic_;
  double clockBase_ = 0;           // movie time when the monotonic clock started
  mutable double lastClock_ = 0;   // the clock never runs backwards while playing
  bool audioClock_ = false;        // the running clock follows the sound

  quint64 seekGeneration_ = 0;
  bool awaitingSeek_ = true;
  std::map<quint64, std::function<void(bool)>> seekCompletions_;

  std::optional<PlayerItem::Frame> shown_;
  QImage picture_;
  QSize maxFrameSize_;
  QTimer timer_;

  std::map<int, Observer> observers_;
  int nextObserver_ = 1;

  qint64 presented_ = 0;
  qint64 dropped_ = 0;
};

}  // namespace platform::media
