#pragma once

#include "platform/ui/View.h"

#include <functional>

namespace platform::ui {
class Label;
class Slider;
}  // namespace platform::ui

// The title place of a video screen's navigation bar: the screen's title above, and below it a
// seek bar with the current time at the left, a slider in the middle and the duration at the
// right. It only shows what it is given and reports the slider's gestures through three
// callbacks; it holds no player and keeps no time of its own.
class VideoTitleView : public platform::ui::View {
  Q_OBJECT

 public:
  VideoTitleView();

  platform::ui::Label *titleLabel = nullptr;
  platform::ui::Slider *timeSlider = nullptr;
  platform::ui::Label *currentTimeLabel = nullptr;
  platform::ui::Label *totalTimeLabel = nullptr;

  // Called with the slider's value (0 to 1) while the user drags it.
  std::function<void(float)> onSeekChange = [](float) {};
  // Called when a press goes down on the slider, and when it is released (inside or outside).
  std::function<void()> onSeekStart = [] {};
  std::function<void()> onSeekEnd = [] {};

  bool isDarkMode() const { return isDarkMode_; }
  // White labels when true, black when false; recolours on every assignment.
  void setIsDarkMode(bool dark);

  void setTitle(const QString &title);
  // Both time texts and the slider position; a duration of 0 or less shows empty texts and
  // puts the slider at its start. Reports nothing.
  void setDuration(double duration, double currentTime);

  void sliderChange(platform::ui::Slider *sender);
  void sliderStart(platform::ui::Slider *sender);
  void sliderEnd(platform::ui::Slider *sender);

  QSize sizeHint() const override { return QSize(280, 44); }

 protected:
  void layoutSubviews() override;

 private:
  double timeLabelWidth() const;

  bool isDarkMode_ = false;
  double laidOutTimeWidth_ = 40;
};
