/*
 * Shows one live photo. LivePhotoView draws the still through a PlayerPictureView. On
 * startPlayback it loads the paired video into a new player and switches the picture view to that
 * player until the movie ends. At the end it returns to the still, counts the run and emits
 * playbackEnded. The controller creates the view on load, gives it the live photo and starts
 * playback after a short delay.
 */
#include "import/LivePhotoViewController.h"

#include "import/MoviePlayerViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/Asset.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/system/System.h"
#include "platform/ui/BarItems.h"

using namespace platform::ui;

LivePhotoView::LivePhotoView(QWidget *parent) : View(parent) {
  setBackgroundColor(Qt::black);
  picture_ = new PlayerPictureView(this);
  picture_->setShowsPlayer(false);
}

LivePhotoView::~LivePhotoView() = default;

void LivePhotoView::setLivePhoto(const std::optional<platform::photos::LivePhoto> &livePhoto) {
  // Any running motion stops first, so a new photo never appears under the old movie.
  stopPlayback();
  livePhoto_ = livePhoto;
  picture_->setStill(livePhoto ? livePhoto->image : QImage());
}

void LivePhotoView::startPlayback() {
  if (!livePhoto_ || playing_) return;
  const platform::media::AssetPtr movie = platform::media::Asset::load(livePhoto_->pairedVideoPath);
  // With an unreadable movie the still stays on screen and playing_ stays false.
  if (!movie->isReadable()) return;
  auto item = std::make_shared<platform::media::PlayerItem>(movie);
  // A previous player is deleted before the new one takes its place.
  delete player_;
  player_ = new platform::media::Player(item, this);
  connect(item.get(), &platform::media::PlayerItem::didPlayToEndTime, this, [this] {
    ++completed_;
    // At the end of the movie a completed run is counted and the still comes back before the
    // signal goes out, so the motion plays once.
    stopPlayback();
    Q_EMIT playbackEnded();
  });
  picture_->setPlayer(player_);
  picture_->setShowsPlayer(true);
  playing_ = true;
  player_->play();
}

void LivePhotoView::stopPlayback() {
  playing_ = false;
  if (player_) player_->pause();
  picture_->setShowsPlayer(false);
}

void LivePhotoView::layoutSubviews() { setFrame(picture_, bounds()); }

LivePhotoViewControllerInternal::LivePhotoViewControllerInternal(QObject *parent) : PanToCloseViewController(parent) {}

void LivePhotoViewControllerInternal::viewDidLoad() {
  PanToCloseViewController::viewDidLoad();
  initNavigationBar();
  livePhotoView = new LivePhotoView(view());
  livePhotoView->setObjectName(QStringLiteral("livePhotoView"));
  livePhotoView->setLivePhoto(livePhoto);
  livePhotoView->show();
  QPointer<LivePhotoView> target = livePhotoView;
  // Playback starts 0.01 s after load, and only if the view still exists.
  platform::dispatch::asyncAfter(0.01, this, [target] {
    if (target) target->startPlayback();
  });
}

void LivePhotoViewControllerInternal::initNavigationBar() {
  auto *done = BarButtonItem::withTitle(platform::localizedString("Done"), BarButtonItem::Style::Done, [this] { this->done(); }, this);
  // Escape also triggers Done.
  done->setShortcut(QKeySequence(Qt::Key_Escape));
  navigationItem()->setRightBarButtonItem(done);
}

void LivePhotoViewControllerInternal::viewDidLayoutSubviews() {
  PanToCloseViewController::viewDidLayoutSubviews();
  const EdgeInsets insets = safeAreaInsets();
  const double w = view()->width();
  const double h = view()->height();
  if (livePhotoView) setFrame(livePhotoView, QRectF(0, insets.top, w, h - insets.top - insets.bottom));
}

void LivePhotoViewControllerInternal::done() { dismiss(true); }

LivePhotoViewController::LivePhotoViewController(QObject *parent) : NavigationController(nullptr, parent) {}
