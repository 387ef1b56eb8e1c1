#pragma once
// The live-photo viewer: a navigation controller whose root screen shows a live photo's picture
// and plays its motion once, with sound, right after it is shown; "Done" or a quick downward drag
// closes it.

#include "platform/photos/ImageManager.h"
#include "platform/ui/NavigationController.h"
#include "shell/PanToCloseViewController.h"

#include <optional>

namespace platform::media {
class Player;
}

class PlayerPictureView;

// Shows a live photo: its picture, or its movie while that plays. Playback runs the whole movie
// once and then shows the picture again.
class LivePhotoView : public platform::ui::View {
  Q_OBJECT

 public:
  explicit LivePhotoView(QWidget *parent = nullptr);
  ~LivePhotoView() override;

  void setLivePhoto(const std::optional<platform::photos::LivePhoto> &livePhoto);
  // Plays the motion once (nothing without a readable movie).
  void startPlayback();
  bool isPlaying() const { return playing_; }
  // How many times the motion has played to its end.
  int completedPlaybacks() const { return completed_; }

 Q_SIGNALS:
  void playbackEnded();

 protected:
  void layoutSubviews() override;

 private:
  void stopPlayback();

  std::optional<platform::photos::LivePhoto> livePhoto_;
  PlayerPictureView *picture_ = nullptr;
  platform::media::Player *player_ = nullptr;
  bool playing_ = false;
  int completed_ = 0;
};

class LivePhotoViewControllerInternal : public PanToCloseViewController {
  Q_OBJECT

 public:
  explicit LivePhotoViewControllerInternal(QObject *parent = nullptr);

  QPointer<LivePhotoView> livePhotoView;
  std::optional<platform::photos::LivePhoto> livePhoto;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void initNavigationBar();
  void done();
};

class LivePhotoViewController : public platform::ui::NavigationController {
  Q_OBJECT

 public:
  explicit LivePhotoViewController(QObject *parent = nullptr);
};
