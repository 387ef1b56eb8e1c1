#pragma once
// The full-size work of the photo tools, off the main thread: the prewarm of a render's memory
// when a tool opens, and the render of its "Done" while the window keeps painting.

#include "platform/image/Image.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CommonViewController;

namespace platform::dispatch {
class SerialQueue;
}
namespace platform::ui {
class ViewController;
}

namespace tool_render {

// The worker the photo tools' full-size work runs on, one job after another: a prewarm queued
// when a tool opens runs before the render its Done queues.
platform::dispatch::SerialQueue &queue();

// Waits until every job queued so far has run (for tests, and before memory is measured).
void waitUntilIdle();

// Queues work for the worker; it is skipped when the returned token is gone before it starts
// (the tool closed). Keep the token for as long as the work is still worth doing.
std::shared_ptr<void> queueUnlessClosed(std::function<void()> work);

// What Done needs done on the worker.
struct Job {
  // Puts the memory the render needs in place; false when there is not enough.
  std::function<bool()> reserve;
  // The result; null when memory ran out after all.
  std::function<platform::Image()> render;
};

// One Done of a photo tool, from the click to the result handed to the presenter:
// 1. the worker reserves the render's memory; when there is not enough the tool stays open with
//    its settings and "Oops!" tells the user (failed is called first, so the tool can take input
//    again);
// 2. otherwise the tool is dismissed while the worker renders, and once both have ended the
//    tool's onComplete receives the result. A render that fails after all shows "Oops!" over the
//    presenter and hands back nothing.
// Meanwhile the busy pointer shows and input is held back, except for the tool's navigation bar,
// Esc and the quit key: Cancel or Esc abandons the work, dismisses the tool if it is still shown,
// and the result is dropped when it comes; the quit key closes the window as its close button
// does (the close waits for the result, then asks about the edits).
class DoneRender : public QObject, public std::enable_shared_from_this<DoneRender> {
  Q_OBJECT

 public:
  static std::shared_ptr<DoneRender> start(CommonViewController *tool, Job job, std::function<void()> failed);
  ~DoneRender() override;

  // From Done until the result is delivered, dropped or has failed.
  bool isActive() const { return active_; }
  // Whether the tool has been asked to go away (abandoned or dismissed with its render running).
  bool isLeaving() const { return leaving_; }
  // Cancel or Esc: the result is dropped; the tool is dismissed if it has not been yet.
  void abandon();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  DoneRender(CommonViewController *tool, std::function<void()> failed);
  void reserved(bool ok);
  void rendered(const platform::Image &image);
  void deliverWhenBothEnded();
  // Ends the waiting: the pointer and the input come back.
  void end();

  QPointer<CommonViewController> tool_;
  QPointer<QWidget> toolBar_;
  QPointer<platform::ui::ViewController> presenter_;
  std::function<void(const platform::Image &)> onComplete_;
  std::function<void()> failed_;
  platform::Image result_;
  bool active_ = true;
  bool leaving_ = false;
  bool dismissed_ = false;
  bool renderEnded_ = false;
  bool cursorShown_ = false;
};

}  // namespace tool_render
