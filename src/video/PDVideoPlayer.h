#pragma once

#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class PDVideoPlayer;

// What a player tells the screen that shows it. All calls come on the main thread.
class PDVideoPlayerDelegate {
 public:
  virtual ~PDVideoPlayerDelegate() = default;
  // Once per load, when the movie is first ready to play.
  virtual void videoPlayerDidLoadAsset(PDVideoPlayer *player) = 0;
  // Playback reached the end of the movie or of the play range.
  virtual void videoPlayerDidReachEnd(PDVideoPlayer *player) = 0;
  // Ten times a second while playing, and on seeks, play and pause (while monitorsTime is set).
  virtual void videoPlayerDidChangeTime(PDVideoPlayer *player, double time) = 0;
};

// The round play button over the picture, drawn in code: a white disc with the play triangle cut
// out of it. Its alpha is set with platform::ui::setAlpha / animateAlpha (0 hides it).
class PDVideoPlayerStartButton : public QWidget {
  Q_OBJECT
 public:
  explicit PDVideoPlayerStartButton(QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// The thin playback progress bar along the top edge of the player.
class PDVideoPlayerProgressView : public QWidget {
  Q_OBJECT
 public:
  explicit PDVideoPlayerProgressView(QWidget *parent = nullptr);
  float progress() const { return progress_; }
  void setProgress(float progress);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  float progress_ = 0;
};

// The view in which every video screen previews its movie: the picture (aspect fit), the start
// button, an optional progress bar; a click plays or pauses, a horizontal drag seeks; it reports
// to its delegate when the movie is ready, when playback reached the end, and the time ten times
// a second. Players holding a loaded movie are listed in activeVideoPlayers until terminated.
class PDVideoPlayer : public platform::ui::View {
  Q_OBJECT
 public:
  PDVideoPlayer(platform::media::AssetPtr asset, bool showProgress, bool enableAction,
                platform::media::VideoCompositionPtr videoComposition, QWidget *parent = nullptr);
  // A player that goes away is terminated first.
  ~PDVideoPlayer() override;

  void loadAsset();
  // Throws the playback objects away and loads the movie again; the delegate is told again.
  void reloadAsset();
  // Shows another movie in the same player, keeping the play range; the delegate is not told.
  void replaceAsset(platform::media::AssetPtr asset);
  // Stops and lets go of the playback objects (only for a registered player).
  void terminate();

  void play();
  void pause();
  void seekToStartTime();
  // Seeks to `time` less a tenth of a second, frame-exact (as the seek bars do).
  void seekToTime(double time);
  // The time seekToTime lands on for `seconds`: at the movies' timescale, a tenth of a second
  // before it, never before the start.
  static double seekTarget(double seconds);
  // Restricts playback to [start, end] seconds. A playhead before the start goes to the start; one
  // beyond the end stops at the end showing the frame there.
  void applyTrimStartTime(double start, double end);

  // Gesture actions.
  void tap(platform::ui::GestureRecognizer *recognizer);
  void panControl(platform::ui::PanGestureRecognizer *recognizer);
  void playerItemDidReachEnd();

  // The picture's size: the video composition's render size, else the first video track's natural
  // size turned by its transform (signs kept); (0, 0) without video.
  QSizeF naturalSize() const;
  // Where the picture lies, in the coordinates of the player's parent.
  QRectF videoRect() const;

  const platform::media::VideoCompositionPtr &videoComposition() const { return videoComposition_; }
  // Stores the composition and sets it on the current item at once (re-rendering the frame shown).
  void setVideoComposition(platform::media::VideoCompositionPtr composition);
  // Live parameter changes. The player follows its composition: after storing new values that
  // the composition's handler reads (a slider step, another look), call
  // `composition->parametersChanged()` (any thread, cheap) and every player showing that
  // composition draws its frame on screen again when paused, and the frames it decoded ahead when
  // playing, so the change shows on the next frame. refreshVideoComposition() does the same for
  // this player alone (main thread).
  void refreshVideoComposition();

  PDVideoPlayerDelegate *delegate() const;
  // The player does not own its delegate; a delegate that is a QObject is never called once gone.
  void setDelegate(PDVideoPlayerDelegate *delegate);

  bool isReload() const { return isReload_; }
  // Setting it also clears isFirstLoad.
  void setIsReload(bool reload);

  // The players that hold a loaded movie, in the order they loaded.
  static QList<PDVideoPlayer *> &activeVideoPlayers();
  static void terminateAllVideoPlayers();

  // Fields the screens use directly.
  bool isObserverAdded = false;
  platform::media::AssetPtr videoAsset;
  std::shared_ptr<platform::media::PlayerItem> playerItem;
  std::shared_ptr<platform::media::Player> player;
  PDVideoPlayerStartButton *startButton = nullptr;
  PDVideoPlayerProgressView *progressView = nullptr;
  std::optional<double> playStartTime;
  std::optional<double> playEndTime;
  bool showProgress = false;
  bool showStartButton = true;
  std::optional<int> timeObserver;
  platform::ui::TapGestureRecognizer *gesture = nullptr;
  bool isPlayFinished = false;
  platform::ui::PanGestureRecognizer *pan = nullptr;
  platform::media::Time duration;
  double currentTime = 0;
  bool isFirstLoad = false;
  bool monitorsTime = true;
  std::optional<double> panStartX;
  std::optional<double> panStartTime;
  bool restartAfterPanningEnded = false;
  bool enableAction = false;

 protected:
  void layoutSubviews() override;
  void paintEvent(QPaintEvent *event) override;

 private:
  std::shared_ptr<platform::media::PlayerItem> makeItem(const platform::media::AssetPtr &asset) const;
  void loadTracksLater();
  void tracksLoaded();
  void removeObservers();
  void statusChanged();
  void timeChanged(double time);
  void updateFrameSize();
  // The movie's picture size as shown: the stored size, turned as the track's matrix says.
  QSizeF uprightVideoSize() const;
  // A paused picture decoded for a smaller view is decoded again at the view's size once a resize
  // has settled, instead of staying enlarged until the next play or seek.
  void redecodeIfEnlarged();
  void fadeStartButton(double alpha);
  void observeComposition();

  platform::media::VideoCompositionPtr videoComposition_;
  std::shared_ptr<void> compositionObservation_;
  PDVideoPlayerDelegate *delegate_ = nullptr;
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
  bool isReload_ = false;
  bool hasPlayerLayer_ = false;
  QMetaObject::Connection statusConnection_;
  QMetaObject::Connection endConnection_;
  QMetaObject::Connection pictureConnection_;
  QMetaObject::Connection rateConnection_;
  // The composition changed while the movie played: the picture on screen may still be drawn the
  // old way (the next frame was to replace it), so a pause draws it again.
  bool compositionChangedWhilePlaying_ = false;
  quint64 loadGeneration_ = 0;
  // Counts pauses, so that the replay a click on a finished movie starts a moment later knows
  // when one came in between.
  quint64 replayGeneration_ = 0;
  QTimer *resizeSettled_ = nullptr;
};
