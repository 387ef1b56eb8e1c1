#include "video/PDVideoPlayer.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <algorithm>
#include <cmath>

using platform::media::AssetPtr;
using platform::media::MediaType;
using platform::media::Player;
using platform::media::PlayerItem;
using platform::media::Time;
using platform::media::VideoCompositionPtr;
using platform::ui::GestureState;

namespace {

// Times handed to the player are made at this timescale, and seeks land a tenth of a second
// (60 units) before the time asked, as the seek bars expect.
constexpr double kTimescale = 600.0;
constexpr double kSeekLead = 60.0;
constexpr double kFade = 0.2;
constexpr int kStartButtonSize = 70;

double atTimescale(double seconds) { return std::llround(seconds * kTimescale) / kTimescale; }

// The composition's per-frame work for the player. The player decodes at display size, so the
// handler is told a render size in the same proportion to the full one as the frame it gets.
platform::media::PlayerFrameRenderer rendererFor(const VideoCompositionPtr &composition, const AssetPtr &asset) {
  if (!composition || !composition->handler) return {};
  const QSize upright = asset ? asset->uprightVideoSize() : QSize();
  return [composition, upright](const QImage &source, double time) -> QImage {
    QSize render = composition->renderPixelSize();
    if (upright.width() > 0 && source.width() != upright.width()) {
      const double scale = double(source.width()) / upright.width();
      render = QSize(std::max(1, int(std::lround(render.width() * scale))),
                     std::max(1, int(std::lround(render.height() * scale))));
    }
    platform::media::VideoFrameRequest request{source, Time::fromSeconds(time, 90000), render};
    return composition->handler(request);
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PDVideoPlayerStartButton::PDVideoPlayerStartButton(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(0, 0, 0, 0);
  platform::ui::setAlpha(this, 0);
}

void PDVideoPlayerStartButton::paintEvent(QPaintEvent *) {
  const double s = std::min(width(), height());
  if (s <= 0) return;
  // Drawn off screen first, so the triangle can be cut out of the disc.
  const qreal ratio = devicePixelRatioF();
  QImage image(QSize(int(std::ceil(s * ratio)), int(std::ceil(s * ratio))), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.9));
    p.drawEllipse(QRectF(0, 0, s, s));
    QPainterPath triangle;
    triangle.moveTo(s / 2 - s / 6, s / 4);
    triangle.lineTo(3 * s / 4, s / 2);
    triangle.lineTo(s / 2 - s / 6, 3 * s / 4);
    triangle.closeSubpath();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(triangle, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillPath(triangle, QColor::fromRgbF(0, 0, 0, 0.4));
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), image);
}

PDVideoPlayerProgressView::PDVideoPlayerProgressView(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PDVideoPlayerProgressView::setProgress(float progress) {
  if (std::isnan(progress)) progress = 0;
  progress = std::clamp(progress, 0.0f, 1.0f);
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

void PDVideoPlayerProgressView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.fillRect(QRectF(0, 0, width() * double(progress_), height()), QColor(0, 122, 255));
}

// ---------------------------------------------------------------------------------------------

PDVideoPlayer::PDVideoPlayer(AssetPtr asset, bool showProgress, bool enableAction, VideoCompositionPtr videoComposition,
                             QWidget *parent)
    : platform::ui::View(parent) {
  platform::consoleLine(QStringLiteral("init"));
  startButton = new PDVideoPlayerStartButton(this);
  startButton->hide();
  progressView = new PDVideoPlayerProgressView(this);
  progressView->hide();
  videoAsset = std::move(asset);
  this->showProgress = showProgress;
  this->enableAction = enableAction;
  videoComposition_ = std::move(videoComposition);
  observeComposition();

  pan = new platform::ui::PanGestureRecognizer(enableAction ? this : nullptr);
  if (!enableAction) pan->setParent(this);
  connect(pan, &platform::ui::GestureRecognizer::triggered, this, [this] { panControl(pan); });

  // Loads once the creator has placed the player, after the current turn of the event loop.
  platform::dispatch::async(this, [this] { loadAsset(); });
}

PDVideoPlayer::~PDVideoPlayer() {
  compositionObservation_.reset();
  terminate();
}

QList<PDVideoPlayer *> &PDVideoPlayer::activeVideoPlayers() {
  static QList<PDVideoPlayer *> players;
  return players;
}

void PDVideoPlayer::terminateAllVideoPlayers() {
  const QList<PDVideoPlayer *> snapshot = activeVideoPlayers();
  for (PDVideoPlayer *player : snapshot) {
    player->terminate();
    activeVideoPlayers().removeAll(player);
  }
  platform::consoleLine(QStringLiteral("All player removed = %1").arg(snapshot.size()));
}

std::shared_ptr<PlayerItem> PDVideoPlayer::makeItem(const AssetPtr &asset) const {
  auto item = std::make_shared<PlayerItem>(asset);
  item->setForwardPlaybackEndTime(asset ? asset->duration().seconds() : 0.0);
  item->setVideoComposition(rendererFor(videoComposition_, asset));
  return item;
}

void PDVideoPlayer::loadAsset() {
  if (!activeVideoPlayers().contains(this)) activeVideoPlayers().append(this);
  duration = videoAsset ? videoAsset->duration() : Time::zero();
  playStartTime = 0.0;
  playEndTime = duration.seconds();

  playerItem = makeItem(videoAsset);
  player = std::make_shared<Player>(playerItem);
  pictureConnection_ = connect(player.get(), &Player::pictureChanged, this, [this] { update(); });
  rateConnection_ = connect(player.get(), &Player::rateChanged, this, [this] {
    // Paused before the next frame came, the picture left on screen (the one Done exports) would
    // keep the look it had before the change. Checked a moment later, so that the pause of a
    // restart, played again at once, does not draw the frames waiting to be shown a second time.
    if (!player || player->rate() != 0 || !compositionChangedWhilePlaying_) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!player || player->rate() != 0 || !compositionChangedWhilePlaying_) return;
          compositionChangedWhilePlaying_ = false;
          refreshVideoComposition();
        },
        Qt::QueuedConnection);
  });
  hasPlayerLayer_ = true;
  updateFrameSize();
  update();

  if (showStartButton) {
    startButton->raise();
    platform::ui::setAlpha(startButton, platform::ui::alpha(startButton));
  }
  if (showProgress) {
    progressView->show();
    progressView->raise();
  }
  if (isReload_ && showStartButton) platform::ui::setAlpha(startButton, 1.0);

  if (gesture) {
    // The old recogniser may be the one reporting right now: let it go once it has finished.
    gesture->setEnabled(false);
    gesture->deleteLater();
  }
  gesture = new platform::ui::TapGestureRecognizer(enableAction ? this : nullptr);
  if (!enableAction) gesture->setParent(this);
  gesture->requireToFail(pan);
  connect(gesture, &platform::ui::GestureRecognizer::triggered, this,
          [this](platform::ui::GestureRecognizer *recognizer) { tap(recognizer); });
  layoutSubviews();
  loadTracksLater();
}

// The tracks are taken up on the next turn of the event loop, unless another load came first.
void PDVideoPlayer::loadTracksLater() {
  const quint64 generation = ++loadGeneration_;
  platform::dispatch::async(this, [this, generation] {
    if (generation == loadGeneration_) tracksLoaded();
  });
}

void PDVideoPlayer::removeObservers() {
  disconnect(statusConnection_);
  disconnect(endConnection_);
  if (timeObserver) {
    if (player) player->removeTimeObserver(*timeObserver);
    timeObserver.reset();
  }
}

void PDVideoPlayer::tracksLoaded() {
  if (!player || !playerItem) return;  // terminated meanwhile
  if (!videoAsset || !videoAsset->isReadable()) return;
  removeObservers();
  statusConnection_ = connect(playerItem.get(), &PlayerItem::statusChanged, this, &PDVideoPlayer::statusChanged);
  isObserverAdded = true;
  endConnection_ = connect(playerItem.get(), &PlayerItem::didPlayToEndTime, this, &PDVideoPlayer::playerItemDidReachEnd);
  timeObserver = player->addPeriodicTimeObserver(kSeekLead / kTimescale, [this](double time) { timeChanged(time); });
  platform::consoleLine(QStringLiteral("Video loaded successfully"));
  // An item that became ready before anyone listened is reported all the same.
  if (playerItem->status() == PlayerItem::Status::ReadyToPlay) statusChanged();
}

void PDVideoPlayer::statusChanged() {
  if (!playerItem || playerItem->status() != PlayerItem::Status::ReadyToPlay) return;
  platform::consoleLine(QStringLiteral("Video ready to play"));
  platform::dispatch::async(this, [this] {
    if (isFirstLoad) return;
    isFirstLoad = true;
    if (PDVideoPlayerDelegate *d = delegate()) d->videoPlayerDidLoadAsset(this);
  });
}

void PDVideoPlayer::timeChanged(double time) {
  currentTime = time;
  const double start = playStartTime.value_or(0);
  const double span = playEndTime.value_or(0) - start;
  progressView->setProgress(span > 0 ? float((time - start) / span) : 0.0f);
  if (monitorsTime) {
    if (PDVideoPlayerDelegate *d = delegate()) d->videoPlayerDidChangeTime(this, time);
  }
}

void PDVideoPlayer::playerItemDidReachEnd() {
  if (!player || !playerItem) return;
  isPlayFinished = true;
  fadeStartButton(1.0);
  player->pause();
  if (PDVideoPlayerDelegate *d = delegate()) d->videoPlayerDidReachEnd(this);
}

void PDVideoPlayer::play() {
  if (player && hasPlayerLayer_) {
    player->play();
    fadeStartButton(0.0);
  } else {
    reloadAsset();
  }
}

void PDVideoPlayer::pause() {
  ++replayGeneration_;
  if (player) player->pause();
  fadeStartButton(1.0);
}

void PDVideoPlayer::seekToStartTime() {
  isPlayFinished = false;
  if (player) player->seek(seekTarget(playStartTime.value_or(0)));
  progressView->setProgress(0);
}

double PDVideoPlayer::seekTarget(double seconds) {
  return std::max(0.0, (double(std::llround(seconds * kTimescale)) - kSeekLead) / kTimescale);
}

void PDVideoPlayer::seekToTime(double time) {
  isPlayFinished = false;
  if (player) player->seek(seekTarget(time));
}

void PDVideoPlayer::applyTrimStartTime(double start, double end) {
  if ((!playEndTime || *playEndTime != end) && playerItem) playerItem->setForwardPlaybackEndTime(atTimescale(end));
  playStartTime = start;
  playEndTime = end;
  if (!playerItem || !player) return;
  const double now = playerItem->currentTime();
  if (now < start) {
    seekToStartTime();
  } else if (now > atTimescale(end) && player->rate() == 0) {
    // A paused playhead left beyond the new end moves to the end, showing the frame there, as
    // playing into it would. (While playing, the player reaches the new end on its next step.)
    player->moveToEnd();
    isPlayFinished = true;
  }
}

void PDVideoPlayer::tap(platform::ui::GestureRecognizer *) {
  if (!player || !playerItem) return;
  if (!isPlayFinished) {
    if (player->rate() == 0) {
      play();
    } else {
      player->pause();
      fadeStartButton(1.0);
    }
    return;
  }
  fadeStartButton(0.0);
  isPlayFinished = false;
  // A pause in the meantime (a tool opened, Done, a drag, the player terminated) wins over the
  // replay.
  const quint64 replay = ++replayGeneration_;
  platform::dispatch::asyncAfter(kFade, this, [this, replay] {
    if (replay != replayGeneration_) return;
    seekToStartTime();
    play();
  });
}

void PDVideoPlayer::panControl(platform::ui::PanGestureRecognizer *recognizer) {
  if (!player || !playerItem || !recognizer) return;
  switch (recognizer->state()) {
    case GestureState::Began:
      ++replayGeneration_;
      restartAfterPanningEnded = player->rate() > 0;
      panStartX = recognizer->locationInView(this).x();
      panStartTime = player->currentTime();
      player->pause();
      fadeStartButton(1.0);
      break;
    case GestureState::Changed: {
      const double end = playerItem->effectiveEndTime();
      const double w = width();
      if (w <= 0) break;
      // A drag across the whole width moves by twice the length of the movie.
      const double t = recognizer->translationInView(this).x() * end * 2 / w + panStartTime.value_or(0);
      if (t >= playStartTime.value_or(0) && t <= playEndTime.value_or(end)) {
        isPlayFinished = false;
        player->seek(seekTarget(t));
      }
      break;
    }
    case GestureState::Ended:
      if (restartAfterPanningEnded) play();
      break;
    default:
      break;
  }
}

void PDVideoPlayer::reloadAsset() {
  if (hasPlayerLayer_) {
    hasPlayerLayer_ = false;
    update();
  }
  startButton->hide();
  terminate();
  setIsReload(true);
  loadAsset();
}

void PDVideoPlayer::replaceAsset(AssetPtr asset) {
  videoAsset = std::move(asset);
  duration = videoAsset ? videoAsset->duration() : Time::zero();
  playerItem = makeItem(videoAsset);
  if (player) player->replaceCurrentItem(playerItem);
  updateFrameSize();
  loadTracksLater();
}

void PDVideoPlayer::terminate() {
  ++replayGeneration_;
  if (!activeVideoPlayers().contains(this)) return;
  if (player) player->pause();
  fadeStartButton(1.0);
  removeObservers();
  disconnect(pictureConnection_);
  disconnect(rateConnection_);
  compositionChangedWhilePlaying_ = false;
  player.reset();
  playerItem.reset();
  hasPlayerLayer_ = false;
  update();
  activeVideoPlayers().removeAll(this);
  isObserverAdded = false;
  platform::consoleLine(QStringLiteral("terminate"));
}

void PDVideoPlayer::setVideoComposition(VideoCompositionPtr composition) {
  videoComposition_ = std::move(composition);
  observeComposition();
  if (player && player->rate() != 0) compositionChangedWhilePlaying_ = true;
  if (playerItem) playerItem->setVideoComposition(rendererFor(videoComposition_, videoAsset));
}

void PDVideoPlayer::refreshVideoComposition() {
  if (player && player->rate() != 0) compositionChangedWhilePlaying_ = true;
  if (playerItem) playerItem->refreshVideoComposition();
}

void PDVideoPlayer::observeComposition() {
  compositionObservation_.reset();
  if (!videoComposition_) return;
  // Released in the destructor before the widget goes, which waits for a call under way; a call
  // from another thread is handed to the main thread through this object's event queue.
  compositionObservation_ = videoComposition_->observeParameters([this] {
    if (QThread::currentThread() == thread()) {
      refreshVideoComposition();
    } else {
      QMetaObject::invokeMethod(this, [this] { refreshVideoComposition(); }, Qt::QueuedConnection);
    }
  });
}

PDVideoPlayerDelegate *PDVideoPlayer::delegate() const {
  if (delegateIsObject_ && !delegateObject_) return nullptr;
  return delegate_;
}

void PDVideoPlayer::setDelegate(PDVideoPlayerDelegate *delegate) {
  delegate_ = delegate;
  delegateObject_ = dynamic_cast<QObject *>(delegate);
  delegateIsObject_ = delegateObject_ != nullptr;
}

void PDVideoPlayer::setIsReload(bool reload) {
  isReload_ = reload;
  if (reload) isFirstLoad = false;
}

QSizeF PDVideoPlayer::naturalSize() const {
  if (videoComposition_) return videoComposition_->renderSize;
  const platform::media::AssetTrack *track = videoAsset ? videoAsset->firstTrack(MediaType::Video) : nullptr;
  if (!track) return QSizeF(0, 0);
  return track->preferredTransform.mapSize(QSizeF(track->naturalSize));
}

QSizeF PDVideoPlayer::uprightVideoSize() const { return videoAsset ? QSizeF(videoAsset->uprightVideoSize()) : QSizeF(); }

QRectF PDVideoPlayer::videoRect() const {
  const QSizeF upright = uprightVideoSize();
  if (upright.isNull()) return QRectF();
  const double w = upright.width();
  const double h = upright.height();
  const double bw = width();
  const double bh = height();
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return QRectF(QPointF(x(), y()), QSizeF(0, 0));
  return platform::ui::aspectFitRect(QSizeF(w, h), QRectF(0, 0, bw, bh)).translated(x(), y());
}

void PDVideoPlayer::layoutSubviews() {
  if (showStartButton) {
    startButton->setGeometry(int(std::lround(width() / 2.0 - kStartButtonSize / 2.0)),
                             int(std::lround(height() / 2.0 - kStartButtonSize / 2.0)), kStartButtonSize,
                             kStartButtonSize);
  }
  progressView->setGeometry(0, 0, width(), 2);
  updateFrameSize();
}

void PDVideoPlayer::updateFrameSize() {
  if (!player || width() <= 0 || height() <= 0) return;
  // Frames are decoded at the size the view shows them, in device pixels: the decoder's scaler
  // takes any size, and a new size costs it nothing but the next frame's conversion.
  const qreal ratio = devicePixelRatioF();
  player->setMaximumFrameSize(QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))));
  if (!resizeSettled_) {
    resizeSettled_ = new QTimer(this);
    resizeSettled_->setSingleShot(true);
    resizeSettled_->setInterval(150);
    connect(resizeSettled_, &QTimer::timeout, this, [this] { redecodeIfEnlarged(); });
  }
  resizeSettled_->start();
}

void PDVideoPlayer::redecodeIfEnlarged() {
  // While playing, the next frames come at the new size by themselves.
  if (!player || !hasPlayerLayer_ || player->rate() != 0.0) return;
  const QImage &picture = player->currentPicture();
  if (picture.isNull() || width() <= 0 || height() <= 0) return;
  // Frames are never decoded larger than the movie's own pictures.
  const QSizeF shown = platform::ui::aspectFitRect(QSizeF(picture.size()), QRectF(rect())).size() * devicePixelRatioF();
  const QSizeF wanted = shown.boundedTo(uprightVideoSize());
  if (picture.width() + 1 >= wanted.width() && picture.height() + 1 >= wanted.height()) return;
  player->redecodePicture();
}

void PDVideoPlayer::fadeStartButton(double alpha) {
  if (!showStartButton) return;
  platform::ui::animateAlpha(startButton, alpha, kFade);
}

void PDVideoPlayer::paintEvent(QPaintEvent *event) {
  platform::ui::View::paintEvent(event);
  if (!hasPlayerLayer_ || !player) return;
  const QImage &picture = player->currentPicture();
  if (picture.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF target = platform::ui::aspectFitRect(QSizeF(picture.size()), QRectF(rect()));
  QPainter p(this);
  // A soft shadow around the picture, where there is room for it.
  p.setPen(Qt::NoPen);
  for (int i = 10; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, int(0.3 * 255 * (11 - i) / 10.0 / 10.0)));
    p.drawRoundedRect(target.adjusted(-i, -i, i, i), i, i);
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, target.size().toSize() != picture.size());
  p.drawImage(target, picture);
}
