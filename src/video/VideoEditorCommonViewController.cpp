#include "video/VideoEditorCommonViewController.h"

#include "shell/CommonControl.h"
#include "video/PDVideoExporter.h"
#include "video/VideoEditorSession.h"
#include "video/VideoTitleView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressHUD.h"

#include <QFile>
#include <QKeySequence>

#include <algorithm>
#include <cmath>

using platform::media::AssetPtr;
using platform::media::VideoCompositionPtr;
using platform::ui::BarButtonItem;
using platform::ui::ProgressHUD;
using platform::ui::setFrame;

namespace {

// Height of the navigation bar and status area the player is first placed below, before the
// first layout pass gives it its real frame.
constexpr double kInitialTopInset = 64;

}  // namespace

VideoEditorCommonViewController::VideoEditorCommonViewController(const QUrl &url, QObject *parent)
    : CommonViewController(parent), videoURL(url) {}

VideoEditorCommonViewController::~VideoEditorCommonViewController() {
  if (exporter) {
    // A running export is cancelled and nothing of it reaches this screen any more.
    exporter->cancel();
    delete exporter.data();
  }
  if (videoPlayer) videoPlayer->terminate();
  // The title view is this screen's own even while the window's bar shows it: the bar outlives
  // the screen (a hub pushed on the picker's stack) and would otherwise keep it for good.
  delete titleView.data();
}

AssetPtr VideoEditorCommonViewController::videoAsset() const {
  return platform::media::Asset::load(videoURL.toLocalFile());
}

void VideoEditorCommonViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  initNavigationBar();
  createVideoPlayer();
  createBottomToolbar();
}

void VideoEditorCommonViewController::viewDidAppear(bool animated) {
  CommonViewController::viewDidAppear(animated);
  if (shouldReloadPlayer && videoPlayer) videoPlayer->reloadAsset();
}

void VideoEditorCommonViewController::initNavigationBar() {
  // The title view is kept when the bar is set up again, so that a drag on its slider survives.
  if (!titleView) titleView = new VideoTitleView;
  const QString title = navigationTitle();
  titleView->setTitle(title.isEmpty() ? QString() : platform::localizedString(title.toUtf8().constData()));
  titleView->setDuration(videoAsset()->duration().seconds(), 0);

  QPointer<VideoEditorCommonViewController> self(this);
  titleView->onSeekChange = [self](float value) {
    if (self) self->seekToFraction(value);
  };
  titleView->onSeekStart = [self] {
    if (!self || !self->videoPlayer) return;
    const auto &player = self->videoPlayer->player;
    self->isCurrentlyPlaying = player && player->rate() != 0;
    self->videoPlayer->pause();
  };
  titleView->onSeekEnd = [self] {
    if (self && self->videoPlayer && self->isCurrentlyPlaying) self->videoPlayer->play();
  };
  titleView->setIsDarkMode(true);
  navigationItem()->setTitleView(titleView);

  // Set up again (after a change of the movie), the bar gets new buttons; the old ones go.
  if (cancelItem) cancelItem->deleteLater();
  if (doneItem) doneItem->deleteLater();
  cancelItem = BarButtonItem::withTitle(platform::localizedString("Cancel"), BarButtonItem::Style::Plain, [self] {
    if (self) self->cancel();
  });
  cancelItem->setShortcut(QKeySequence(Qt::Key_Escape));
  doneItem = BarButtonItem::withTitle(platform::localizedString("Done"), BarButtonItem::Style::Done, [self] {
    if (self) self->done();
  });
  doneItem->setShortcut(QKeySequence(Qt::Key_Return));
  navigationItem()->setLeftBarButtonItem(cancelItem);
  navigationItem()->setRightBarButtonItem(doneItem);
}

void VideoEditorCommonViewController::seekToFraction(double fraction) {
  if (!videoPlayer) return;
  const double duration = videoAsset()->duration().seconds();
  if (!std::isfinite(fraction)) return;
  const double target = std::clamp(fraction, 0.0, 1.0) * std::max(0.0, duration);
  videoPlayer->isPlayFinished = false;
  // seekToTime starts a tenth of a second earlier and never before the start.
  if (videoPlayer->player) videoPlayer->seekToTime(platform::media::Time::fromSeconds(target).seconds());
}

void VideoEditorCommonViewController::createVideoPlayer() {
  auto *player = new PDVideoPlayer(videoAsset(), false, true, buildVideoCompositionForScreen(), view());
  player->setObjectName(QStringLiteral("videoPlayer"));
  player->setDelegate(this);
  player->show();
  const double w = view()->width();
  const double h = std::max(0.0, view()->height() - kInitialTopInset - BOTTOM_HEIGHT());
  setFrame(player, QRectF(0, kInitialTopInset, w, h));
  videoPlayer = player;
  VideoEditorSession::getInstance()->addVideoPlayer(player);
}

void VideoEditorCommonViewController::createBottomToolbar() {
  auto *toolbar = createToolbar();
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  toolbar->setParent(view());
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorCommonViewController::viewDidLayoutSubviews() {
  CommonViewController::viewDidLayoutSubviews();
  layoutPlayer();
}

void VideoEditorCommonViewController::layoutPlayer() {
  if (!videoPlayer) return;
  const double W = view()->width();
  const double H = view()->height();
  const auto insets = safeAreaInsets();
  const double T = insets.top;
  const double B = insets.bottom;
  const double h = BOTTOM_HEIGHT();
  const double playerHeight = std::max(0.0, H - T - B - h);
  QRectF playerFrame(10, T, std::max(0.0, W - 20), playerHeight);
  const QSizeF natural = videoPlayer->naturalSize();
  // Portrait pictures get more room around them.
  if (natural.width() < natural.height()) playerFrame = playerFrame.adjusted(10, 10, -10, -10);
  if (playerFrame.width() < 0) playerFrame.setWidth(0);
  if (playerFrame.height() < 0) playerFrame.setHeight(0);
  setFrame(videoPlayer, playerFrame);
  if (!bottomToolbar) return;
  if (auto *control = qobject_cast<CommonControl *>(bottomToolbar.data())) control->bottomPadding = B;
  setFrame(bottomToolbar, QRectF(0, H - h - B, W, h + B));
}

void VideoEditorCommonViewController::setDurationLabel(double t) {
  if (!titleView) return;
  const AssetPtr asset = videoPlayer && videoPlayer->videoAsset ? videoPlayer->videoAsset : videoAsset();
  titleView->setDuration(asset->duration().seconds(), t);
}

void VideoEditorCommonViewController::videoPlayerDidLoadAsset(PDVideoPlayer *player) {
  if (!shouldReloadPlayer) {
    // A screen opened over this one before its movie finished loading keeps it paused: the
    // movie must not play (and be heard) behind a tool.
    if (presentedViewController()) {
      player->pause();
      return;
    }
    player->play();
    return;
  }
  player->pause();
  shouldReloadPlayer = false;
}

void VideoEditorCommonViewController::videoPlayerDidReachEnd(PDVideoPlayer *) {}

void VideoEditorCommonViewController::videoPlayerDidChangeTime(PDVideoPlayer *, double time) { setDurationLabel(time); }

void VideoEditorCommonViewController::cancel() {
  // While Done is busy only the progress ring decides; once it has succeeded the screen is
  // already closing with its result.
  if (exporting_ || finishing_) return;
  cancelled_ = true;
  if (videoPlayer) videoPlayer->terminate();
  dismiss(true);
}

bool VideoEditorCommonViewController::hasUnsavedChanges() const {
  // While Done's export runs its result is not in the editor yet: closing the window would cancel
  // the export and lose it, so the question applies, also when Done takes the tool's opening
  // settings (the miniature's are an effect of their own). Once the movie is handed over, or after
  // Cancel, there is nothing of this screen's own to lose.
  return isViewLoaded() && !finishing_ && !cancelled_ && (exporting_ || settingsChanged());
}

std::optional<platform::ui::ViewController::PendingResult> VideoEditorCommonViewController::pendingResult() const {
  // Closing the window or the editor in that moment waits for the movie to land, then asks.
  if (!handingOver_) return std::nullopt;
  const QPointer<const VideoEditorCommonViewController> self(this);
  return PendingResult{[self] { return self && self->handingOver_; }};
}

void VideoEditorCommonViewController::done() {
  if (!videoPlayer || exporting_ || finishing_) return;
  exporting_ = true;
  exportStarted_ = false;
  shouldReloadPlayer = true;
  videoPlayer->pause();
  // A seek on the title's bar that ends after this (its keys or wheel go idle a moment later)
  // must not resume the movie under the ring or after a cancelled export.
  isCurrentlyPlaying = false;
  const AssetPtr target = buildTargetAsset();

  ProgressHUD *hud = ProgressHUD::showHUD(view(), true);
  hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
  hud->setDetailsText(platform::localizedString("Tap to Cancel"));
  hud->setDetailsColor(Qt::red);
  hud_ = hud;
  QPointer<VideoEditorCommonViewController> self(this);
  QObject::connect(hud, &ProgressHUD::bezelTapped, this, [self] {
    if (self) self->cancelTrim();
  });
  QPointer<ProgressHUD> guardedHud(hud);
  platform::dispatch::asyncAfter(0.01, this, [self, target, guardedHud] {
    // A click on the ring in the meantime has already ended this Done.
    if (!self || !self->exporting_ || self->hud_ != guardedHud || !guardedHud) return;
    self->exportVideo(target, guardedHud);
  });
}

void VideoEditorCommonViewController::exportVideo(AssetPtr targetAsset, ProgressHUD *hud) {
  exportStarted_ = true;
  if (!targetAsset || !targetAsset->isReadable() || targetAsset->tracks().empty()) {
    platform::consoleLine(QStringLiteral("error = the edited movie could not be built"));
    exportEnded(hud);
    // A tool that could build nothing says no more; the usual cause then is the movie itself,
    // gone or cut short under the editor, which the user can do something about.
    QString why = targetAsset ? targetAsset->error() : QString();
    if (why.isEmpty()) {
      const AssetPtr source = videoAsset();
      why = source->isReadable() ? platform::localizedString("the movie has no picture to export") : source->error();
    }
    exportFailed(why);
    return;
  }
  if (exporter) delete exporter.data();
  auto *newExporter = new PDVideoExporter(targetAsset, this);
  newExporter->videoCompostion = buildVideoComposition();
  exporter = newExporter;

  QPointer<VideoEditorCommonViewController> self(this);
  QPointer<ProgressHUD> guardedHud(hud);
  newExporter->export_(
      [self, guardedHud](const QUrl &url) {
        if (self) self->exportDidFinish(url, guardedHud);
      },
      [self, guardedHud] {
        platform::dispatch::async(self.data(), [self, guardedHud] {
          if (!self) return;
          self->exportEnded(guardedHud);
          // A cancel that met a failing export needs no message: the user ended it anyway.
          const PDVideoExporter *ended = self->exporter;
          if (!ended || !ended->cancelRequsted) self->exportFailed(ended ? ended->error : QString());
        });
      },
      [guardedHud](float progress) {
        if (guardedHud) guardedHud->setProgress(progress);
      },
      [self, guardedHud] {
        platform::dispatch::async(self.data(), [self, guardedHud] {
          if (self) self->exportEnded(guardedHud);
        });
      });
}

void VideoEditorCommonViewController::exportEnded(ProgressHUD *hud) {
  if (hud) hud->hideHUD(true);
  exporting_ = false;
  hud_ = nullptr;
}

void VideoEditorCommonViewController::exportFailed(const QString &why) {
  // The tool stays open with its settings, so Done can be tried again once the cause is gone;
  // the user is told what went wrong instead of seeing the ring vanish without a word.
  if (!isViewLoaded() || !view()->isVisible()) return;
  QString reason = why.trimmed();
  while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  const QString message = reason.isEmpty()
                              ? platform::localizedString("The edited movie could not be made.")
                              : platform::localizedString("The edited movie could not be made: %1.").arg(reason);
  presentMessage(platform::ui::makeOkAlert(platform::localizedString("Oops!"), message), true);
}

void VideoEditorCommonViewController::exportDidFinish(const QUrl &url, ProgressHUD *hud) {
  platform::consoleLine(QStringLiteral("trimmed video url = ") + url.toString());
  // From here on neither Cancel nor another Done can act.
  finishing_ = true;
  exporting_ = false;
  handingOver_ = true;
  QPointer<VideoEditorCommonViewController> self(this);
  QPointer<ProgressHUD> guardedHud(hud);
  platform::dispatch::async(this, [self, guardedHud, url] {
    if (self) self->handOver(url, guardedHud);
  });
}

void VideoEditorCommonViewController::handOver(const QUrl &url, ProgressHUD *hud) {
  QPointer<VideoEditorCommonViewController> self(this);
  QPointer<ProgressHUD> guardedHud(hud);
  platform::ui::WindowHost *host = windowHost();
  if (host && host->isAskingToClose()) {
    // The window asks whether to close: the movie (and whatever takes it, such as a save dialog)
    // waits behind the ring for the answer instead of coming up over the question.
    connect(
        host, &platform::ui::WindowHost::closeQuestionEnded, this,
        [self, guardedHud, url] {
          if (self) self->handOver(url, guardedHud);
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    return;
  }
  if (guardedHud) guardedHud->hideHUD(true);
  hud_ = nullptr;
  const platform::ui::AppearanceState state = appearanceState();
  // A short movie may be done before the screen has finished sliding in: the screen is still
  // being shown then, and closing it finishes the slide first.
  const bool shown = state == platform::ui::AppearanceState::Appeared || state == platform::ui::AppearanceState::Appearing;
  if (!shown || !view()->window()->isVisible()) {
    // The screen, or the whole window, was closed meanwhile: nobody takes the movie any more.
    handingOver_ = false;
    QFile::remove(url.toLocalFile());
    return;
  }
  if (videoPlayer) videoPlayer->terminate();
  // The result is handed on once the screen is gone; the callback is taken now because the
  // screen itself is deleted right after the dismissal.
  std::function<void(const QUrl &)> complete = onCompleteVideoEdit;
  dismiss(true, [self, complete, url] {
    if (self) self->handingOver_ = false;
    if (complete) complete(url);
  });
}

void VideoEditorCommonViewController::cancelTrim() {
  if (!exporting_ || finishing_) return;
  if (exporter && exporter->exportSession) {
    // The export ends through its cancelled (or, when it was just finishing, its own) path.
    exporter->cancel();
    return;
  }
  // Before the export has started this Done ends here; once it has finished, its outcome is
  // already on its way and the click does nothing.
  if (!exportStarted_) exportEnded(hud_);
}

AssetPtr VideoEditorCommonViewController::buildTargetAsset() {
  return videoPlayer ? videoPlayer->videoAsset : AssetPtr();
}

VideoCompositionPtr VideoEditorCommonViewController::buildVideoComposition() { return nullptr; }

VideoCompositionPtr VideoEditorCommonViewController::buildVideoCompositionForScreen() { return buildVideoComposition(); }
