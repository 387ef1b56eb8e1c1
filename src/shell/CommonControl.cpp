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
  auto binding = std::make_shared<Binding>();
  binding->slider = slider;
  binding->handler = std::move(handler);
  bindings_.push_back(binding);
  std::weak_ptr<Binding> weak = binding;
  // A value the program writes into the slider (a gesture keeping it in step) is newer than any
  // change of the user's still waiting in the throttle: that change must not overwrite it later.
  QObject::connect(slider, &Slider::valueSetInCode, this, [weak] {
    if (const auto b = weak.lock()) b->settled = b->userChanges;
  });
  platform::rx::fromSignal<Change>(slider, &Slider::valueChanged, [weak] {
    const auto b = weak.lock();
    if (!b || !b->slider) return Change{0.0f, 0};
    b->newest = b->slider->value();
    return Change{b->newest, ++b->userChanges};
  })
      .throttle(std::chrono::milliseconds(200), *scheduler_)
      .subscribe([weak](const Change &change) {
        if (const auto b = weak.lock()) deliver(*b, change);
      })
      .disposed(disposeBag);
}

void CommonControl::deliver(Binding &binding, const Change &change) {
  // Every change the user makes is delivered, also one equal to the value delivered before it (a
  // code write may have moved the slider away in between).
  if (!binding.slider || !binding.handler || change.serial <= binding.settled) return;
  binding.settled = change.serial;
  binding.handler(binding.slider, change.value);
}

void CommonControl::deliverPendingSliderValues() {
  for (const auto &binding : bindings_) deliver(*binding, Change{binding->newest, binding->userChanges});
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
