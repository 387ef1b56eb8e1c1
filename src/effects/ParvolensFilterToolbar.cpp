/*
 * Builds the miniature effect's control: three label-and-slider rows in a 44-point value toolbar,
 * with a two-item tab bar beneath. Slider presses and releases report whether the blur slider was
 * touched. Value changes reach the owner's closures through handlers that hold the control weakly.
 * The angle is snapped before it is reported, and a tab index becomes a ParvolensType.
 * layoutSubviews sizes both bars to the control's width and gives each slider a fifth of it.
 */
#include "effects/ParvolensFilterToolbar.h"

#include "effects/EffectToolbarSupport.h"
#include "platform/system/System.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"

#include <array>

using platform::ui::BarButtonItem;
using platform::ui::Slider;

ParvolensFilterToolbar::ParvolensFilterToolbar(QWidget *parent) {
  if (parent) setParent(parent);
  valueToolbar = makeToolbar();

  struct Row {
    const char *title;
    float value, minimum, maximum;
  };
  // Each slider starts at the filter's default for its field; the angle range runs from minus to
  // plus half pi radians.
  const std::array<Row, 3> rows{{
      {"Blur", ParvolensFilter::DEFAULT_BLUR, 1.0f, 18.0f},
      {"Size", ParvolensFilter::DEFAULT_WIDTH, 0.1f, 1.0f},
      {"Angle", ParvolensFilter::DEFAULT_ANGLE, -1.5707963f, 1.5707963f},
  }};
  std::array<platform::ui::Label *, 3> labels{};
  std::array<Slider *, 3> sliders{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    labels[i] = makeLabel(platform::localizedString(rows[i].title), 12);
    Slider *slider = makeSlider(rows[i].value, rows[i].minimum, rows[i].maximum, true);
    slider->setThumbImage(effect_toolbar::thumbImage());
    // Both touch-up events are connected, so every press gets an end however the finger leaves the
    // slider.
    connect(slider, &Slider::touchDown, this, [this, slider] { startValueChange(slider); });
    connect(slider, &Slider::touchUpInside, this, [this, slider] { endValueChange(slider); });
    connect(slider, &Slider::touchUpOutside, this, [this, slider] { endValueChange(slider); });
    sliders[i] = slider;
  }
  blurLabel = labels[0];
  widthLabel = labels[1];
  angleLabel = labels[2];
  blurSlider = sliders[0];
  widthSlider = sliders[1];
  angleSlider = sliders[2];
  blurSlider->setObjectName("blurSlider");
  widthSlider->setObjectName("widthSlider");
  angleSlider->setObjectName("angleSlider");

  // The handlers hold the control weakly: a value delivered after it is gone is dropped.
  QPointer<ParvolensFilterToolbar> self(this);
  // Blur passes on the value delivered, while width and angle read the slider itself, which lets
  // changeAngle move it before reporting.
  bindSlider(blurSlider, [self](Slider *, float value) {
    if (self) self->onBlurChange(value);
  });
  bindSlider(widthSlider, [self](Slider *slider, float) {
    if (self) self->changeWidth(slider);
  });
  bindSlider(angleSlider, [self](Slider *slider, float) {
    if (self) self->changeAngle(slider);
  });

  QList<BarButtonItem *> items;
  items << BarButtonItem::flexibleSpace();
  // Every group is label, a 4-point gap, then slider, and flexible spaces on both sides of each
  // group share the leftover width.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    items << BarButtonItem::withCustomView(labels[i]) << BarButtonItem::fixedSpace(4)
          << BarButtonItem::withCustomView(sliders[i]) << BarButtonItem::flexibleSpace();
  }
  valueToolbar->setItems(items);

  typeToolbar = makeTabBar();
  // The tags 0 and 1 are the raw values that parvolensTypeFromRawValue turns into rectangular and
  // angular.
  typeToolbar->setItems({
      {platform::localizedString("Rectangular"), "rectangle.split.1x2", "rectangle.bottomhalf.filled", {}, {}, 0},
      {platform::localizedString("Angular"), "circle", "circle.fill", {}, {}, 1},
  });
  typeToolbar->setSelectedIndex(0);
  connect(typeToolbar, &platform::ui::TabBar::didSelectItem, this, &ParvolensFilterToolbar::tabBarDidSelectItem);

  valueToolbar->setParent(this);
  typeToolbar->setParent(this);
}

void ParvolensFilterToolbar::layoutSubviews() {
  CommonControl::layoutSubviews();
  const double w = width();
  // The value bar takes y 0 to 44 and the tab bar y 44 to 93, which together make kContentHeight.
  platform::ui::setFrame(valueToolbar, QRectF(0, 0, w, 44));
  for (auto *label : {blurLabel, widthLabel, angleLabel}) label->sizeToFit();
  for (auto *slider : {blurSlider, widthSlider, angleSlider}) {
    const QRectF f = platform::ui::frame(slider);
    // Only the size is set, and the origin stays where the toolbar put it; setNeedsLayout then
    // lets the toolbar place the resized sliders again.
    platform::ui::setFrame(slider, QRectF(f.topLeft(), QSizeF(w * 0.2, 44)));
  }
  valueToolbar->setNeedsLayout();
  platform::ui::setFrame(typeToolbar, QRectF(0, 44, w, 49));
}

void ParvolensFilterToolbar::startValueChange(Slider *sender) { onValueChangeStart(sender == blurSlider); }

void ParvolensFilterToolbar::endValueChange(Slider *sender) { onValueChangeEnd(sender == blurSlider); }

void ParvolensFilterToolbar::changeWidth(Slider *sender) { onWidthChange(sender->value()); }

void ParvolensFilterToolbar::changeAngle(Slider *sender) {
  // Values close to a multiple of a quarter turn snap onto it, so that straight and diagonal
  // bands are easy to reach.
  constexpr float kQuarter = 0.7853981f;
  constexpr float kHalf = 1.5707963f;
  const std::array<float, 5> snaps{-kHalf, -kQuarter, 0.0f, kQuarter, kHalf};
  const float value = sender->value();
  for (float snap : snaps) {
    // The window is open at both ends and 0.05 wide on each side. For example, 0.76 lies within
    // 0.05 of 0.7853981 and snaps to it, while 0.73 stays as it is.
    if (value > snap - 0.05f && value < snap + 0.05f) {
      sender->setValue(snap);
      break;
    }
  }
  // The value is read back after any setValue, so the snapped angle is what gets reported.
  onAngleChange(sender->value());
}

void ParvolensFilterToolbar::tabBarDidSelectItem(int index) {
  // An index outside the tab bar's items is ignored.
  if (index < 0 || index >= typeToolbar->items().size()) return;
  if (auto type = parvolensTypeFromRawValue(index)) onTypeChange(*type);
}
