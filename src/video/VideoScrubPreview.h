#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

class PDVideoPlayer;

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::ui {
class View;
}

// Seeks a paused player for a drag (a trim handle) so that the picture follows the drag at once:
// the player's seek is frame-exact and may have to decode a long key-frame interval, so the key
// frame just before the time is decoded on a thread of its own and shown over the player first;
// it goes away as soon as the player shows the exact frame of the latest seek.
class VideoScrubPreview : public QObject {
  Q_OBJECT

 public:
  explicit VideoScrubPreview(PDVideoPlayer *player);
  ~VideoScrubPreview() override;

  // Seeks to `time` less a tenth of a second (as the seek bars do), inside the movie.
  void seek(double time);
  // Seeks to show the frame on screen at `time` itself (inside the movie): the frame under a
  // trim handle.
  void seekToFrameAt(double time);
  // Whether the nearby key frame is shown over the player right now.
  bool isShowingKeyFrame() const;
  // The key frame shown (null when none is).
  QImage keyFrame() const;
  // Whether a key frame is being decoded or is on its way to the screen.
  bool isDecodingKeyFrame() const;

 private:
  struct Worker;
  void seekToTarget(double target);
  void showKeyFrame(quint64 generation, const QImage &image);
  void hideKeyFrame();

  QPointer<PDVideoPlayer> player_;
  QPointer<platform::ui::View> overlay_;
  QImage shown_;
  quint64 generation_ = 0;
  // Key frames of this seek and earlier ones are no longer shown: the player shows the exact
  // frame of this seek or of a later one, or has started or stopped playing since.
  quint64 settled_ = 0;
  QMetaObject::Connection rateConnection_;
  std::shared_ptr<Worker> worker_;
  std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};
