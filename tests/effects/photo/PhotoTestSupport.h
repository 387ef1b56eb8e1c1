#pragma once
// A window to show photo screens in, test photos and synthetic input.

#include "platform/image/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

#include <QPoint>
#include <QWidget>

#include <memory>

namespace photo_test {

// A photo with colour ramps and fine stripes, so that blurs and looks change its pixels.
platform::Image makePhoto(int width, int height);

// The share of pixels of two equally sized pictures that differ by more than tolerance in some
// channel; 1 when the sizes differ.
double differingShare(const QImage &a, const QImage &b, int tolerance = 3);

// A window host whose root is a navigation controller over an empty screen; tools are presented
// from that screen, editors pushed onto the navigation controller.
class ScreenHost {
 public:
  ScreenHost(int width = 1000, int height = 720);
  ~ScreenHost();

  platform::ui::WindowHost *host() const { return host_.get(); }
  platform::ui::NavigationController *navigation() const { return navigation_; }
  platform::ui::ViewController *rootScreen() const { return root_; }

  // Presents the screen inside a navigation controller of its own, as the editor does, and
  // waits until it is shown.
  void presentInNavigation(platform::ui::ViewController *screen);
  // Pushes a screen and waits until it is shown.
  void push(platform::ui::ViewController *screen);
  // Waits up to three seconds for the screen presented over the root screen to be dismissed;
  // whether it was.
  bool waitForDismissal() const;

 private:
  std::unique_ptr<platform::ui::WindowHost> host_;
  platform::ui::NavigationController *navigation_;
  platform::ui::ViewController *root_;
};

// Whether AddressSpaceLimit can be used: under AddressSanitizer the sanitizer's own allocator and
// its reports need room such a limit takes away, and a worker meeting it can hang the test
// instead of failing its allocation.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

// While it lives, the process may map at most `headroom` bytes more than it has mapped now, so
// that a large render runs out of memory the way it does on a full machine.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(long long headroom);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit &) = delete;
  AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

 private:
  unsigned long long savedSoft_ = 0;
  bool set_ = false;
};

// Runs the deletions the event loop has queued (waiting alone does not run them).
void runDeferredDeletes();

// Makes a window larger in 20 small steps, as its edge is dragged, letting each step be laid out.
void growInSmallSteps(QWidget *window);
// The width in device pixels at which a view shows its picture.
int shownPixelWidth(const QWidget *view);

// Synthetic input (plain drags and single events come from testing_support).
// A full pinch or rotation: begin, one step of the value, end.
void pinch(QWidget *target, double scaleStep);
void rotate(QWidget *target, double degreesClockwise);
// Drags a slider's thumb from where it is to the place of a value.
void dragSliderTo(QWidget *slider, float value);
void click(QWidget *target, QPoint at = QPoint(-1, -1));

}  // namespace photo_test
