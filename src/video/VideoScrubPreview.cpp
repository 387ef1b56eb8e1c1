#include "video/VideoScrubPreview.h"

#include "video/PDVideoPlayer.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/player/Player.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

using platform::media::Time;

namespace {

// The key frame over the player, drawn where the player draws its pictures.
class KeyFrameView : public platform::ui::View {
 public:
  using View::View;
  QImage image;

 protected:
  void paintEvent(QPaintEvent *) override {
    if (image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(platform::ui::aspectFitRect(QSizeF(image.size()), QRectF(rect())), image);
  }
};

}  // namespace

// The decoding side: one generator, fed with the newest request only.
struct VideoScrubPreview::Worker {
  std::mutex mutex;
  std::optional<std::pair<double, quint64>> pending;
  bool busy = false;
  bool stopped = false;
  int delivering = 0;  // key frames handed to the main thread, not yet taken up there
  std::unique_ptr<platform::media::AssetImageGenerator> generator;
};

VideoScrubPreview::VideoScrubPreview(PDVideoPlayer *player) : QObject(player), player_(player) {
  worker_ = std::make_shared<Worker>();
  queue_ = std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("scrub"));
  if (player && player->videoAsset) {
    worker_->generator = std::make_unique<platform::media::AssetImageGenerator>(player->videoAsset);
    worker_->generator->appliesPreferredTrackTransform = true;
    // Any frame before the time will do: the first one a seek reaches is the key frame.
    worker_->generator->requestedTimeToleranceBefore = Time(3600, 1);
  }
}

VideoScrubPreview::~VideoScrubPreview() {
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    worker_->stopped = true;
    worker_->pending.reset();
  }
  queue_.reset();  // waits for a key frame being decoded
}

void VideoScrubPreview::seek(double time) {
  if (!player_ || !player_->player || !std::isfinite(time)) return;
  const double duration = player_->videoAsset ? player_->videoAsset->duration().seconds() : 0;
  seekToTarget(PDVideoPlayer::seekTarget(std::clamp(time, 0.0, std::max(0.0, duration))));
}

void VideoScrubPreview::seekToFrameAt(double time) {
  if (!player_ || !player_->player || !std::isfinite(time)) return;
  const double duration = player_->videoAsset ? player_->videoAsset->duration().seconds() : 0;
  seekToTarget(std::clamp(time, 0.0, std::max(0.0, duration)));
}

void VideoScrubPreview::seekToTarget(double target) {
  const quint64 generation = ++generation_;
  player_->isPlayFinished = false;
  QPointer<VideoScrubPreview> self(this);
  player_->player->seek(target, [self, generation](bool finished) {
    if (!self) return;
    // The exact frame of this seek is on screen, or a seek of someone else's (the end of the
    // gesture moving the playhead to the range's start) overtook it and shows its own exact
    // frame: a key frame of this seek or an earlier one that is still on its way comes too late.
    if (finished || generation == self->generation_) self->settled_ = std::max(self->settled_, generation);
    if (generation == self->generation_) self->hideKeyFrame();
  });
  if (!rateConnection_) {
    rateConnection_ = connect(player_->player.get(), &platform::media::Player::rateChanged, this, [this] {
      // Playing or paused, the player's own pictures lead: no key frame asked for so far is wanted.
      settled_ = generation_;
      hideKeyFrame();
    });
  }

  if (!worker_->generator) return;
  const QSize viewSize = (player_->size() * player_->devicePixelRatioF());
  std::shared_ptr<Worker> worker = worker_;
  std::lock_guard<std::mutex> lock(worker->mutex);
  worker->pending = std::make_pair(target, generation);
  if (worker->busy) return;
  worker->busy = true;
  queue_->async([worker, self, viewSize] {
    for (;;) {
      std::pair<double, quint64> request;
      {
        std::lock_guard<std::mutex> lock(worker->mutex);
        if (!worker->pending || worker->stopped) {
          worker->busy = false;
          return;
        }
        request = *worker->pending;
        worker->pending.reset();
      }
      worker->generator->maximumSize = viewSize;
      const QImage image = worker->generator->copyImage(Time::fromSeconds(request.first));
      if (image.isNull()) continue;
      {
        std::lock_guard<std::mutex> lock(worker->mutex);
        ++worker->delivering;
      }
      platform::dispatch::async(self.data(), [worker, self, generation = request.second, image] {
        {
          std::lock_guard<std::mutex> lock(worker->mutex);
          --worker->delivering;
        }
        if (self) self->showKeyFrame(generation, image);
      });
    }
  });
}

void VideoScrubPreview::showKeyFrame(quint64 generation, const QImage &image) {
  // Too late: the player already shows the exact frame of this seek or of a later one.
  if (generation <= settled_ || !player_) return;
  if (!overlay_) {
    auto *view = new KeyFrameView(player_);
    view->setObjectName(QStringLiteral("scrubKeyFrame"));
    view->setUserInteractionEnabled(false);
    overlay_ = view;
  }
  auto *view = static_cast<KeyFrameView *>(overlay_.data());
  view->image = image;
  shown_ = image;
  platform::ui::setFrame(view, QRectF(QPointF(0, 0), QSizeF(player_->size())));
  view->show();
  view->raise();
  if (player_->startButton) player_->startButton->raise();
  view->update();
}

void VideoScrubPreview::hideKeyFrame() {
  shown_ = QImage();
  if (overlay_) overlay_->hide();
}

bool VideoScrubPreview::isShowingKeyFrame() const { return overlay_ && overlay_->isVisible() && !shown_.isNull(); }

QImage VideoScrubPreview::keyFrame() const { return shown_; }

bool VideoScrubPreview::isDecodingKeyFrame() const {
  std::lock_guard<std::mutex> lock(worker_->mutex);
  return worker_->busy || worker_->delivering > 0;
}
