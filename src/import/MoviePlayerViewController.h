#pragma once
// The player screen of the pickers' video preview: the movie fitted into a black screen, and
// under it a play/pause button, a seek bar with the time played and the time left, and "Done"
// that closes the screen. Space plays and pauses, Esc closes. The presenter starts playback when
// the presentation has finished.

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace platform::media {
class Player;
class PlayerItem;
}  // namespace platform::media

namespace platform::ui {
class Button;
class Slider;
}  // namespace platform::ui

// Draws a player's current picture fitted into its bounds on black, or a still picture while the
// player has none.
class PlayerPictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerPictureView(QWidget *parent = nullptr);
  void setPlayer(platform::media::Player *player);
  void setStill(const QImage &still);
  // Whether the player's picture is drawn (otherwise the still).
  void setShowsPlayer(bool shows);
  bool showsPlayer() const { return showsPlayer_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QPointer<platform::media::Player> player_;
  QImage still_;
  bool showsPlayer_ = true;
};

class MoviePlayerViewController : public platform::ui::ViewController {
  Q_OBJECT

 public:
  explicit MoviePlayerViewController(std::shared_ptr<platform::media::PlayerItem> item, QObject *parent = nullptr);
  ~MoviePlayerViewController() override;

  platform::media::Player *player() const { return player_; }
  platform::ui::Button *playPauseButton() const { return playPause_; }
  platform::ui::Slider *seekBar() const { return seekBar_; }
  platform::ui::Button *doneButton() const { return done_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillDisappear(bool animated) override;

  void togglePlayback();
  void close();

 private:
  void updateControls(double time);

  platform::media::Player *player_ = nullptr;
  PlayerPictureView *pictureView_ = nullptr;
  platform::ui::View *bar_ = nullptr;
  platform::ui::Button *playPause_ = nullptr;
  platform::ui::Slider *seekBar_ = nullptr;
  QLabel *elapsed_ = nullptr;
  QLabel *remaining_ = nullptr;
  platform::ui::Button *done_ = nullptr;
  bool scrubbing_ = false;
  bool wasPlaying_ = false;
};
