/*
 * Base view for control panels: a toolbar behind the content fills the bounds, and factory methods
 * build sliders, tab bars and labels. bindSlider passes throttled slider values to a handler until
 * the slider is deleted or the dispose bag ends the subscription.
 */
#include "app/CommonControl.h"

#include "app/CommonViewController.h"

#include <chrono>

using namespace platform::ui;

CommonControl::CommonControl() : View(nullptr) {
  backgroundView = new Toolbar(this);
  backgroundView->setBarTintColor(isDarkAppearance ? Qt::black : Qt::white);
  // Lowered so that the panel's own subviews are drawn above it.
  backgroundView->lower();
}

void CommonControl::layoutSubviews() {
  if (backgroundView) setFrame(backgroundView, bounds());
}

void CommonControl::bindSlider(Slider *slider, std::function<void(Slider *, float)> handler) {
  QPointer<Slider> guard(slider);
  // Once the slider is deleted the guard turns null: the value then reads as 0, and the handler is
  // skipped. The throttle passes at most one value per 200 ms.
  platform::rx::fromSignal<float>(slider, &Slider::valueChanged, [guard] { return guard ? guard->value() : 0.0f; })
      .throttle(std::chrono::milliseconds(200), *scheduler_)
      .subscribe([guard, handler](const float &value) {
        if (guard && handler) handler(guard, value);
      })
      .disposed(disposeBag);
}

Slider *CommonControl::makeSlider(float value, float minimum, float maximum, bool continuous,
                                  std::function<void(Slider *)> action) {
  auto *slider = new Slider;
  slider->setMinimumValue(minimum);
  slider->setMaximumValue(maximum);
  slider->setValue(value);
  slider->setContinuous(continuous);
  if (action) {
    // Using the slider as the context object ends the connection when the slider is deleted.
    QObject::connect(slider, &Slider::valueChanged, slider, [slider, action](float) { action(slider); });
  }
  setFrame(slider, QRectF(0, 0, width() / 2.0, rowHeight));
  return slider;
}

Toolbar *CommonControl::makeToolbar() { return createToolbar(); }

TabBar *CommonControl::makeTabBar() {
  auto *bar = new TabBar;
  bar->setBackgroundColor(Qt::black);
  setTintColor(bar, Qt::white);
  return bar;
}

Label *CommonControl::makeLabel(const QString &text, double fontSize) {
  auto *label = new Label(text);
  label->setAlignment(Qt::AlignCenter);
  label->setNumberOfLines(0);
  if (fontSize > 0) label->setFontSize(fontSize);
  label->sizeToFit();
  return label;
}
