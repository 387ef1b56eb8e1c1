/*
 * Plays a single movie with a control bar. PlayerPictureView paints the player's current frame, or
 * its still when the player is hidden or has no frame yet, fitted and centred on black.
 * MoviePlayerViewController owns the Player and builds the picture and a bar with play/pause, a
 * seek slider, elapsed and remaining times, and Done. A 0.1 s time observer, the end-of-item
 * signal and rate changes keep these controls in step with playback. Space toggles playback and
 * Escape closes, both while focus is within the view.
 */
#include "import/MoviePlayerViewController.h"

#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/system/System.h"
#include "platform/ui/Button.h"
#include "platform/ui/Slider.h"
#include "shell/Common.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

using namespace platform::ui;

PlayerPictureView::PlayerPictureView(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlayerPictureView::setPlayer(platform::media::Player *player) {
  // Connections from the old player are dropped, so its frames no longer repaint this view.
  if (player_) disconnect(player_, nullptr, this, nullptr);
  player_ = player;
  if (player_) {
    connect(player_, &platform::media::Player::pictureChanged, this, qOverload<>(&QWidget::update));
    // The frame cap is in device pixels: a 400×300 view at ratio 2 asks for at most 800×600.
    player_->setMaximumFrameSize(size() * devicePixelRatioF());
  }
  update();
}

void PlayerPictureView::setStill(const QImage &still) {
  still_ = still;
  update();
}

void PlayerPictureView::setShowsPlayer(bool shows) {
  showsPlayer_ = shows;
  update();
}

void PlayerPictureView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (player_) player_->setMaximumFrameSize(size() * devicePixelRatioF());
}

void PlayerPictureView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // The player's frame is used only while shown and not null, so a player with no frame yet still
  // shows the still.
  const QImage &picture = showsPlayer_ && player_ && !player_->currentPicture().isNull() ? player_->currentPicture() : still_;
  if (picture.isNull()) return;
  // The picture is scaled to fit and centred: a 1920×1080 picture in a 400×400 view becomes
  // 400×225 at y 87.5.
  QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, picture);
}

namespace {

QString localized(const char *text) { return platform::localizedString(text); }

// A play or pause sign drawn in code, white.
platform::Image playPauseImage(bool playing) {
  // The sign is drawn on a 44-pixel canvas and tagged with scale 2.
  const double scale = 2.0;
  QImage image(QSize(44, 44), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  if (playing) {
    painter.drawRoundedRect(QRectF(12, 10, 7, 24), 2, 2);
    painter.drawRoundedRect(QRectF(25, 10, 7, 24), 2, 2);
  } else {
    const QPointF triangle[3] = {QPointF(14, 9), QPointF(35, 22), QPointF(14, 35)};
    painter.drawPolygon(triangle, 3);
  }
  painter.end();
  return platform::Image(image, platform::ImageOrientation::Up, scale);
}

QLabel *timeLabel(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

MoviePlayerViewController::MoviePlayerViewController(std::shared_ptr<platform::media::PlayerItem> item, QObject *parent)
    : ViewController(parent) {
  // The player is created before the view loads, with the controller as its parent.
  player_ = new platform::media::Player(std::move(item), this);
}

MoviePlayerViewController::~MoviePlayerViewController() = default;

void MoviePlayerViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Qt::black);
  pictureView_ = new PlayerPictureView(view());
  pictureView_->setObjectName(QStringLiteral("playerPictureView"));
  pictureView_->setPlayer(player_);
  pictureView_->show();

  bar_ = new View(view());
  bar_->setBackgroundColor(QColor(28, 28, 30));
  playPause_ = new Button(bar_);
  playPause_->setObjectName(QStringLiteral("playPauseButton"));
  playPause_->setImage(playPauseImage(false));
  playPause_->setToolTip(localized("Play or pause (Space)"));
  QObject::connect(playPause_, &QAbstractButton::clicked, this, &MoviePlayerViewController::togglePlayback);
  seekBar_ = new Slider(bar_);
  seekBar_->setObjectName(QStringLiteral("seekBar"));
  seekBar_->setMinimumValue(0);
  seekBar_->setMaximumValue(1);
  seekBar_->setMinimumTrackTintColor(Qt::white);
  // Pressing the slider pauses and records whether the movie was playing, so the release can
  // resume it.
  QObject::connect(seekBar_, &Slider::touchDown, this, [this] {
    scrubbing_ = true;
    wasPlaying_ = player_->rate() > 0;
    player_->pause();
  });
  QObject::connect(seekBar_, &Slider::valueChanged, this, [this](float value) {
    const std::shared_ptr<platform::media::PlayerItem> &item = player_->currentItem();
    if (!item) return;
    // Slider values run from 0 to 1 and are scaled to seconds: 0.5 of a 30 s movie seeks to 15 s.
    // Outside a drag, the controls follow the new time at once.
    player_->seek(double(value) * item->duration());
    if (!scrubbing_) updateControls(double(value) * item->duration());
  });
  QObject::connect(seekBar_, &Slider::touchUpInside, this, [this] {
    scrubbing_ = false;
    // Playback resumes only if it was running when the drag began.
    if (wasPlaying_) player_->play();
  });
  elapsed_ = timeLabel(bar_);
  remaining_ = timeLabel(bar_);
  done_ = new Button(bar_);
  done_->setObjectName(QStringLiteral("doneButton"));
  done_->setTitle(localized("Done"));
  done_->setToolTip(localized("Close (Esc)"));
  QObject::connect(done_, &QAbstractButton::clicked, this, &MoviePlayerViewController::close);
  bar_->show();

  auto *space = new QShortcut(QKeySequence(Qt::Key_Space), view());
  // The shortcuts fire only while focus is within this view, which is why layout gives the view
  // focus.
  space->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(space, &QShortcut::activated, this, &MoviePlayerViewController::togglePlayback);
  auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), view());
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, this, &MoviePlayerViewController::close);

  // Every 0.1 s the slider and labels follow the player's time.
  player_->addPeriodicTimeObserver(0.1, [this](double time) { updateControls(time); });
  if (const std::shared_ptr<platform::media::PlayerItem> &item = player_->currentItem()) {
    // At the end the player stops and the controls show the whole movie played.
    QObject::connect(item.get(), &platform::media::PlayerItem::didPlayToEndTime, this, [this] {
      player_->pause();
      const std::shared_ptr<platform::media::PlayerItem> &ended = player_->currentItem();
      // With no item left, the controls show zero.
      updateControls(ended ? ended->duration() : 0);
    });
  }
  QObject::connect(player_, &platform::media::Player::rateChanged, this,
                   [this] { playPause_->setImage(playPauseImage(player_->rate() > 0)); });
  updateControls(0);
}

void MoviePlayerViewController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  const double w = view()->width();
  const double h = view()->height();
  const double barHeight = 56;
  setFrame(pictureView_, QRectF(0, 0, w, h - barHeight));
  setFrame(bar_, QRectF(0, h - barHeight, w, barHeight));
  setFrame(playPause_, QRectF(12, 6, 44, 44));
  const double doneWidth = 64;
  setFrame(done_, QRectF(w - doneWidth - 12, 6, doneWidth, 44));
  const double labelWidth = 64;
  setFrame(elapsed_, QRectF(60, 6, labelWidth, 44));
  setFrame(remaining_, QRectF(w - doneWidth - 16 - labelWidth, 6, labelWidth, 44));
  const double seekLeft = 60 + labelWidth;
  // The seek bar fills the space between the elapsed and remaining labels, and is never narrower
  // than 40: with w 400 it is 400 - 64 - 16 - 64 - 124 = 132 wide.
  setFrame(seekBar_, QRectF(seekLeft, 11, std::max(40.0, w - doneWidth - 16 - labelWidth - seekLeft), 34));
  // Focus is reset on each layout so the Space and Escape shortcuts stay live.
  view()->setFocus();
}

void MoviePlayerViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  // Playback stops whenever the screen goes away.
  player_->pause();
}

void MoviePlayerViewController::togglePlayback() {
  if (player_->rate() > 0) {
    player_->pause();
    return;
  }
  // At the end, playing again starts from the beginning.
  const std::shared_ptr<platform::media::PlayerItem> &item = player_->currentItem();
  // Anything within 0.05 s of the end counts as the end: at 29.97 s of a 30 s movie, play seeks to
  // 0 first.
  if (item && item->duration() > 0 && player_->currentTime() >= item->duration() - 0.05) player_->seek(0);
  player_->play();
}

void MoviePlayerViewController::close() { dismiss(true); }

void MoviePlayerViewController::updateControls(double time) {
  const std::shared_ptr<platform::media::PlayerItem> &item = player_->currentItem();
  const double duration = item ? std::max(0.0, item->duration()) : 0;
  if (!scrubbing_ && duration > 0) {
    // The blocker keeps setValue from emitting valueChanged, which would seek the player to the
    // time it just reported.
    const QSignalBlocker block(seekBar_);
    // The ratio is clamped: 15 s of 30 s puts the slider at 0.5, and a time past the end stays at
    // 1.
    seekBar_->setValue(float(std::clamp(time / duration, 0.0, 1.0)));
  }
  elapsed_->setText(formatDuration(float(time)));
  // The remaining time never goes negative: at 31 s of a 30 s movie it is formatted as 0.
  remaining_->setText(QStringLiteral("-") + formatDuration(float(std::max(0.0, duration - time))));
}
