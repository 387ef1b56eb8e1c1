#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

namespace platform::media {

// One decoded picture of a movie, upright (the track's transform applied), with its place on
// the movie's timeline in seconds.
struct PlayerSourceFrame {
  double time = 0;
  double duration = 0;
  QImage image;
};

// A run of decoded sound: interleaved 32-bit float samples in the source's audio format,
// starting at `time` seconds on the movie's timeline.
struct PlayerSourceAudio {
  double time = 0;
  QByteArray samples;
};

// What the player needs of a movie decoder. One source is used by one decoding thread at a time,
// so implementations need no locking of their own.
class PlayerSource {
 public:
  enum class Read { Video, Audio, End, Error };

  virtual ~PlayerSource() = default;

  // Opens the movie. False when it cannot be played; the player then reports failure.
  virtual bool open() = 0;

  virtual double duration() const = 0;
  // The nominal time a frame is shown (1 / frame rate); 1/30 when the movie does not say.
  virtual double frameDuration() const = 0;
  virtual bool hasVideo() const = 0;
  virtual bool hasAudio() const = 0;
  virtual int audioSampleRate() const = 0;
  virtual int audioChannels() const = 0;

  // Frames are scaled down (never up) to fit within this size, keeping their aspect ratio.
  // An empty size means the movie's own size.
  virtual void setMaximumFrameSize(QSize size) = 0;

  // Repositions the movie so that the next video frame read is the one shown at `time` (the last
  // frame that starts at or before it) and the next sound read starts at `time`.
  virtual bool seek(double time) = 0;
  // Repositions the sound alone: the next sound read starts at `time`, while pictures go on from
  // where they were (the player already holds the frames up to there).
  virtual void seekAudio(double time) = 0;

  // Reads the next decoded item in the order of the file: a frame into `frame` or sound into
  // `audio`, or tells that the movie has ended or cannot be decoded further.
  virtual Read readNext(PlayerSourceFrame &frame, PlayerSourceAudio &audio) = 0;
};

using PlayerSourceFactory = std::function<std::unique_ptr<PlayerSource>()>;

// Renders one upright movie frame into the picture shown (the per-frame work of a video
// composition). Called on the decoding thread; must be safe to call from any thread.
using PlayerFrameRenderer = std::function<QImage(const QImage &source, double time)>;

}  // namespace platform::media
