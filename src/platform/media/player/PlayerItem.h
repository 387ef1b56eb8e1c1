#pragma once

#include "platform/media/Asset.h"
#include "platform/media/player/PlayerSource.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::media {

class AudioRing;
class Player;

// One movie prepared for playing: it opens the movie and decodes it on a thread of its own,
// a few frames ahead of the picture shown, running each frame through the video composition on
// the way. Made and used on the main thread; a Player plays it.
class PlayerItem : public QObject {
  Q_OBJECT
 public:
  enum class Status { Unknown, ReadyToPlay, Failed };

  // Starts opening the movie at once. The factory is called on the decoding thread.
  explicit PlayerItem(PlayerSourceFactory factory, QObject *parent = nullptr);
  // Plays an asset (a movie file or a composition) through the media layer's decoders.
  explicit PlayerItem(AssetPtr asset, QObject *parent = nullptr);
  ~PlayerItem() override;

  Status status() const { return status_; }
  // The asset played; null for an item made from a source factory.
  const AssetPtr &asset() const { return asset_; }
  // Known once ready; 0 before.
  double duration() const { return duration_; }
  double frameDuration() const { return frameDuration_; }
  bool hasVideo() const { return hasVideo_; }
  bool hasAudio() const { return hasAudio_; }

  // Playing forward stops here. Negative means the end of the movie.
  double forwardPlaybackEndTime() const { return forwardEnd_; }
  void setForwardPlaybackEndTime(double seconds) { forwardEnd_ = seconds; }
  // The forward end in effect: the one set, within the movie, else the movie's duration.
  double effectiveEndTime() const;

  // The video composition's per-frame work; empty shows the frames as decoded. Setting it
  // re-renders the frame on screen (also while paused) and the frames decoded ahead.
  void setVideoComposition(PlayerFrameRenderer renderer);
  const PlayerFrameRenderer &videoComposition() const { return renderer_; }
  // What the composition reads has changed (same renderer, new parameters): renders again the
  // frame on screen (also while paused) and every frame decoded ahead, nearest first, so the
  // next frame shown carries the change. Cheap on the calling thread (main thread).
  void refreshVideoComposition();

  // The time of the player playing this item; 0 when none does.
  double currentTime() const;

  // What the decoding thread and the main thread share (internal to the engine).
  struct Pipeline;

 Q_SIGNALS:
  void statusChanged();
  // Playback reached the forward end (or the end of the movie).
  void didPlayToEndTime();

 private:
  friend class Player;

  struct Frame {
    double time = 0;
    double duration = 0;
    QImage source;   // as decoded, upright
    QImage picture;  // after the video composition
    quint64 seekGeneration = 0;
    quint64 renderGeneration = 0;
  };

  // The part the Player drives.
  quint64 requestSeek(double time);
  // Pops the frames due at `clock`: returns the latest one, counting the others in `dropped`.
  std::optional<Frame> popDueFrame(double clock, int &dropped);
  // Start time of the next frame decoded ahead, if any.
  std::optional<double> nextFrameTime() const;
  // Nothing more will be decoded and nothing is waiting.
  bool exhausted() const;
  void setAudioWanted(bool wanted);
  // Frames ending before `time` are dropped undrawn by the decoding thread; negative: none.
  void setLateBefore(double time);
  qint64 skippedFrameCount() const;
  void setMaximumFrameSize(QSize size);
  std::shared_ptr<AudioRing> audioRing() const;
  void recompose(const Frame &shown);
  // Whether the frame was drawn with the composition as it is now.
  bool isCurrentRendering(const Frame &frame) const;
  void attach(Player *player) { player_ = player; }

  void deliver(quint64 seekGeneration, std::optional<Frame> frame, bool refresh);
  void opened(bool ok, double duration, double frameDuration, bool video, bool audio, int rate, int channels);

  AssetPtr asset_;
  std::shared_ptr<Pipeline> pipeline_;
  QPointer<Player> player_;
  Status status_ = Status::Unknown;
  double duration_ = 0;
  double frameDuration_ = 1.0 / 30.0;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  double forwardEnd_ = -1;
  PlayerFrameRenderer renderer_;
};

}  // namespace platform::media
