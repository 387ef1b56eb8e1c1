#include "shell/CommonControl.h"

#include "shell/CommonViewController.h"

#include <chrono>

using namespace platform::ui;

CommonControl::CommonControl() : View(nullptr) {
  backgroundView = new Toolbar(this);
  backgroundView->setBarTintColor(isDarkAppearance ? Qt::black : Qt::white);
  backgroundView->lower();
}

void CommonControl::layoutSubviews() {
  if (backgroundView) setFrame(backgroundView, bounds());
}

void CommonControl::bindSlider(Slider *slider, std::function<void(Slider *, float)> handler) {
  auto binding = std::make_shared<Binding>(Binding{slider, std::move(handler), std::nullopt});
  bindings_.push_back(binding);
  std::weak_ptr<Binding> weak = binding;
  platform::rx::fromSignal<float>(slider, &Slider::valueChanged, [weak] {
    const auto b = weak.lock();
    return b && b->slider ? b->slider->value() : 0.0f;
  })
      .throttle(std::chrono::milliseconds(200), *scheduler_)
      .subscribe([weak](const float &value) {
        const auto b = weak.lock();
        if (!b || !b->slider || !b->handler || b->reported == value) return;
        b->reported = value;
        b->handler(b->slider, value);
      })
      .disposed(disposeBag);
}

void CommonControl::deliverPendingSliderValues() {
  for (const auto &binding : bindings_) {
    // Only a slider the user moved since the binding was made has anything to report.
    if (!binding->slider || !binding->handler || !binding->reported) continue;
    const float value = binding->slider->value();
    if (binding->reported == value) continue;
    binding->reported = value;
    binding->handler(binding->slider, value);
  }
}

Slider *CommonControl::makeSlider(float value, float minimum, float maximum, bool continuous,
                                  std::function<void(Slider *)> action) {
  auto *slider = new Slider;
  slider->setMinimumValue(minimum);
  slider->setMaximumValue(maximum);
  slider->setValue(value);
  slider->setContinuous(continuous);
  if (action) {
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
