#pragma once

#include "shell/CommonControl.h"
#include "effects/ParvolensFilter.h"

#include <functional>

namespace platform::ui {
class Label;
class Slider;
class TabBar;
class Toolbar;
}  // namespace platform::ui

// The bottom control of the miniature screens: the three numbers of the effect as sliders in one
// row (Blur, Size, Angle) and below them a tab bar that switches the sharp region between a band
// and a disc. It holds no filter: it reports values through its closures, and its owner writes
// slider values back when the on-picture gestures change them (writing a value reports nothing).
class ParvolensFilterToolbar : public CommonControl {
  Q_OBJECT

 public:
  explicit ParvolensFilterToolbar(QWidget *parent = nullptr);

  platform::ui::Label *blurLabel = nullptr;
  platform::ui::Slider *blurSlider = nullptr;
  platform::ui::Label *widthLabel = nullptr;
  platform::ui::Slider *widthSlider = nullptr;
  platform::ui::Label *angleLabel = nullptr;
  platform::ui::Slider *angleSlider = nullptr;
  platform::ui::Toolbar *valueToolbar = nullptr;
  platform::ui::TabBar *typeToolbar = nullptr;

  std::function<void(float)> onBlurChange = [](float) {};
  std::function<void(float)> onWidthChange = [](float) {};
  // The angle after snapping to the nearest multiple of a quarter of pi.
  std::function<void(float)> onAngleChange = [](float) {};
  std::function<void(ParvolensType)> onTypeChange = [](ParvolensType) {};
  // A slider was pressed or released; true for the blur slider.
  std::function<void(bool)> onValueChangeStart = [](bool) {};
  std::function<void(bool)> onValueChangeEnd = [](bool) {};

  // The height of the content; owners add the bottom inset.
  static constexpr double kContentHeight = 93;

  void startValueChange(platform::ui::Slider *sender);
  void endValueChange(platform::ui::Slider *sender);
  void changeWidth(platform::ui::Slider *sender);
  void changeAngle(platform::ui::Slider *sender);
  void tabBarDidSelectItem(int index);

 protected:
  void layoutSubviews() override;
};
