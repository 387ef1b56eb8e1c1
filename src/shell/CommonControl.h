#pragma once

#include "platform/rx/Rx.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <cstdint>
#include <vector>

// The base of the effect tool bars: a bar background, the row height of their sliders, the
// bottom padding the screens set, factories for their controls, and the slider binding that
// reports a slider's values at most once per 200 ms, always ending with the newest.
class CommonControl : public platform::ui::View {
  Q_OBJECT

 public:
  CommonControl();

  double rowHeight = 50;
  double bottomPadding = 0;
  QPointer<platform::ui::Toolbar> backgroundView;
  platform::rx::DisposeBag disposeBag;

  // Calls handler with the slider and its value for the slider's later changes (not the value it
  // holds now), on the main thread, throttled to 200 ms keeping the newest value. The binding
  // ends when this control goes away; a value held at that moment is dropped.
  virtual void bindSlider(platform::ui::Slider *slider,
                          std::function<void(platform::ui::Slider *, float)> handler);
  // A slider with its range and value; action, when given, runs at each value change. Its bounds
  // are half this control's width by rowHeight.
  virtual platform::ui::Slider *makeSlider(float value, float minimum, float maximum, bool continuous,
                                           std::function<void(platform::ui::Slider *)> action = {});
  platform::ui::Toolbar *makeToolbar();
  platform::ui::TabBar *makeTabBar();
  // A centred label of any number of lines, sized to fit; fontSize 0 keeps the default font.
  platform::ui::Label *makeLabel(const QString &text, double fontSize);

  // Hands each bound slider's value that the user set and the throttle still holds to its handler
  // now, so that an action taken right after a slider moved (Done) works with that value. A value
  // written into the slider in code after the user's change replaces what the throttle holds:
  // the held value is then dropped, by this call and by the throttle alike.
  void deliverPendingSliderValues();

  // The clock of the throttle; tests give one whose time they move themselves.
  void setThrottleScheduler(platform::rx::Scheduler &scheduler) { scheduler_ = &scheduler; }

 protected:
  void layoutSubviews() override;

 private:
  platform::rx::Scheduler *scheduler_ = &platform::rx::Scheduler::main();

  // The user's changes of one slider are numbered; a change is delivered once, and only while no
  // later change or code write has replaced it.
  struct Binding {
    QPointer<platform::ui::Slider> slider;
    std::function<void(platform::ui::Slider *, float)> handler;
    std::uint64_t userChanges = 0;  // number of the newest change the user made
    std::uint64_t settled = 0;      // changes up to this number are delivered or replaced
    float newest = 0;               // the value of the newest change
  };
  struct Change {
    float value;
    std::uint64_t serial;
  };
  static void deliver(Binding &binding, const Change &change);
  std::vector<std::shared_ptr<Binding>> bindings_;
};
