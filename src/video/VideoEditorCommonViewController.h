#pragma once

#include "shell/CommonViewController.h"
#include "video/PDVideoPlayer.h"
#include "video/VideoTitleView.h"

#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/ProgressHUD.h"

#include <QPointer>
#include <QUrl>

#include <functional>

class PDVideoExporter;

// The base of every video screen (the hub and the tools): a navigation bar with the title and a
// seek bar, "Cancel" and "Done"; the player between the bar and a bottom bar; the bottom bar.
// It plays the movie once it is ready, keeps the seek bar in step, and does Done for every tool:
// it exports the tool's target asset with the tool's video composition behind a progress ring
// that a click (or Esc) cancels, and on success closes the tool, then hands the new movie to
// onCompleteVideoEdit. A failed or cancelled export leaves the tool open, paused and usable.
//
// A tool is a subclass that replaces some of the virtual members below; it sets its own fields
// in its constructor (the view and the player are made later, when the view loads).
class VideoEditorCommonViewController : public CommonViewController, public PDVideoPlayerDelegate {
  Q_OBJECT

 public:
  explicit VideoEditorCommonViewController(const QUrl &url, QObject *parent = nullptr);
  // The player goes with the screen (terminated first); a running export is cancelled.
  ~VideoEditorCommonViewController() override;

  // The exporter of the last Done (owned by the screen).
  QPointer<PDVideoExporter> exporter;
  // The screen's player, made in createVideoPlayer.
  QPointer<PDVideoPlayer> videoPlayer;
  // Set by Done: the next appearance reloads the player, and the next load keeps it paused.
  bool shouldReloadPlayer = false;
  // The bottom bar, made in createBottomToolbar.
  QPointer<QWidget> bottomToolbar;
  // The movie being edited.
  QUrl videoURL;
  // The result, called once after a successful export when the screen has been dismissed.
  std::function<void(const QUrl &)> onCompleteVideoEdit = [](const QUrl &) {};
  // Whether the player was playing when a seek on the title bar began.
  bool isCurrentlyPlaying = true;

  // The title view of the navigation bar and the bar buttons of initNavigationBar.
  QPointer<VideoTitleView> titleView;
  QPointer<platform::ui::BarButtonItem> cancelItem;
  QPointer<platform::ui::BarButtonItem> doneItem;

  // Height of the bottom bar in points, above the bottom safe area.
  virtual double BOTTOM_HEIGHT() const { return 50; }
  // A new asset for videoURL on every call.
  platform::media::AssetPtr videoAsset() const;
  // The screen's title (before localisation).
  virtual QString navigationTitle() const { return QString(); }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  virtual void initNavigationBar();
  virtual void createVideoPlayer();
  virtual void createBottomToolbar();
  // The title view's times for the movie's duration and time t.
  void setDurationLabel(double t);
  // Seeks to a fraction (0 to 1) of the movie, clamped into it.
  void seekToFraction(double fraction);

  // The player's reports.
  void videoPlayerDidLoadAsset(PDVideoPlayer *player) override;
  void videoPlayerDidReachEnd(PDVideoPlayer *player) override;
  void videoPlayerDidChangeTime(PDVideoPlayer *player, double time) override;

  // Cancel: stops the player and closes the screen without a result. Ignored while exporting.
  void cancel();
  // Done: exports the tool's result (see the class comment). Ignored while an export runs.
  void done();
  // A click on the progress ring (or Esc): cancels the export about to start or running.
  void cancelTrim();

  // What Done exports: the player's movie. Null when the tool cannot build one, which counts as
  // a failed export.
  virtual platform::media::AssetPtr buildTargetAsset();
  // The composition Done exports with (none by default).
  virtual platform::media::VideoCompositionPtr buildVideoComposition();
  // The composition the player shows (the export's by default).
  virtual platform::media::VideoCompositionPtr buildVideoCompositionForScreen();

  // Whether Done is busy: between the press and the outcome of its export.
  bool isExporting() const { return exporting_; }
  // A tool's answer: whether its settings differ from those it opened with (see
  // settingsChanged), while it is open and neither Done nor Cancel is under way.
  bool hasUnsavedChanges() const override;
  // From the end of Done's export until its movie has been handed over, once the screen has gone.
  std::optional<PendingResult> pendingResult() const override;
  // The progress ring of the running Done.
  platform::ui::ProgressHUD *progressHUD() const { return hud_; }

 protected:
  // Whether the user has changed the tool's settings since it opened; none by default.
  virtual bool settingsChanged() const { return false; }
  virtual void exportVideo(platform::media::AssetPtr targetAsset, platform::ui::ProgressHUD *hud);
  virtual void exportDidFinish(const QUrl &url, platform::ui::ProgressHUD *hud);
  // Hides the ring and makes the screen usable again after a failed or cancelled export.
  void exportEnded(platform::ui::ProgressHUD *hud);
  // Closes the screen and hands Done's movie on, once no question of the window is open.
  void handOver(const QUrl &url, platform::ui::ProgressHUD *hud);
  // Tells the user in an "Oops!" alert that Done's movie could not be made, and why.
  void exportFailed(const QString &why);
  // Lays the player out for the view's size: between the navigation bar and the bottom bar.
  void layoutPlayer();

 private:
  bool exporting_ = false;
  bool exportStarted_ = false;
  bool finishing_ = false;
  // Done's movie is made and not yet handed over (or dropped).
  bool handingOver_ = false;
  bool cancelled_ = false;
  QPointer<platform::ui::ProgressHUD> hud_;
};
