#include "effects/ToolRender.h"

#include "shell/CommonViewController.h"
#include "effects/PhotoScreenSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"

#include <QApplication>
#include <QKeyEvent>

#include <new>

namespace tool_render {

platform::dispatch::SerialQueue &queue() {
  static platform::dispatch::SerialQueue renders(QStringLiteral("photo renders"));
  return renders;
}

void waitUntilIdle() {
  queue().sync([] {});
}

std::shared_ptr<void> queueUnlessClosed(std::function<void()> work) {
  auto token = std::make_shared<int>(0);
  queue().async([alive = std::weak_ptr<int>(token), work = std::move(work)] {
    if (alive.expired()) return;
    work();
  });
  return token;
}

std::shared_ptr<DoneRender> DoneRender::start(CommonViewController *tool, Job job, std::function<void()> failed) {
  std::shared_ptr<DoneRender> self(new DoneRender(tool, std::move(failed)));
  queue().async([job = std::move(job), self]() mutable {
    // Memory that runs out may also show as an allocation that throws: the same failure as a
    // reservation refused or a null result.
    bool ok = false;
    try {
      ok = !job.reserve || job.reserve();
    } catch (const std::bad_alloc &) {
      ok = false;
    }
    platform::dispatch::async(nullptr, [self, ok] { self->reserved(ok); });
    platform::Image image;
    try {
      if (ok && job.render) image = job.render();
    } catch (const std::bad_alloc &) {
      image = platform::Image();
    }
    // The last reference travels with the call to the main thread, so that the object (a QObject
    // that restores the pointer) always ends there.
    platform::dispatch::async(nullptr, [self = std::move(self), image]() mutable { self->rendered(image); });
  });
  return self;
}

DoneRender::DoneRender(CommonViewController *tool, std::function<void()> failed)
    : tool_(tool), failed_(std::move(failed)) {
  if (platform::ui::NavigationController *navigation = tool->navigationController())
    toolBar_ = navigation->navigationBar();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  cursorShown_ = true;
  qApp->installEventFilter(this);
  // A slider or drag held through Done would wait for a release that is now taken: it ends here.
  if (tool->isViewLoaded()) platform::ui::ProgressHUD::endHeldTouches(tool->view());
}

DoneRender::~DoneRender() { end(); }

void DoneRender::end() {
  active_ = false;
  if (qApp) qApp->removeEventFilter(this);
  if (cursorShown_) {
    cursorShown_ = false;
    QApplication::restoreOverrideCursor();
  }
}

void DoneRender::abandon() {
  if (!active_) return;
  end();
  if (!leaving_ && tool_) {
    leaving_ = true;
    tool_->dismiss(true);
  }
}

void DoneRender::reserved(bool ok) {
  if (!active_) return;
  if (!tool_) {
    end();  // the tool is gone: nobody waits for the result
    return;
  }
  if (!ok) {
    end();
    if (failed_) failed_();
    photo_screen::showRenderFailure(tool_);
    return;
  }
  onComplete_ = tool_->onComplete;
  presenter_ = tool_->presentingViewController();
  leaving_ = true;
  std::weak_ptr<DoneRender> weak = weak_from_this();
  tool_->dismiss(true, [weak] {
    if (const auto self = weak.lock()) {
      self->dismissed_ = true;
      self->deliverWhenBothEnded();
    }
  });
}

void DoneRender::rendered(const platform::Image &image) {
  if (!active_) return;
  result_ = image;
  renderEnded_ = true;
  deliverWhenBothEnded();
}

void DoneRender::deliverWhenBothEnded() {
  if (!active_ || !dismissed_ || !renderEnded_) return;
  end();
  if (result_.isNull()) {
    if (presenter_) photo_screen::showRenderFailure(presenter_);
    return;
  }
  if (onComplete_) onComplete_(result_);
}

bool DoneRender::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      // Esc abandons the work, as Cancel does; the quit key goes on to the window, whose close
      // waits for the result and then asks about the edits, as its close button's does; every
      // other key waits, shortcuts included.
      const auto *key = static_cast<QKeyEvent *>(event);
      if (platform::ui::WindowHost::isQuitKey(key)) return false;
      event->accept();
      if (key->key() == Qt::Key_Escape) {
        std::weak_ptr<DoneRender> weak = weak_from_this();
        platform::dispatch::async(nullptr, [weak] {
          if (const auto self = weak.lock()) self->abandon();
        });
      }
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      // The tool's own bar stays live while the tool is shown, so that Cancel can be clicked.
      auto *widget = qobject_cast<QWidget *>(watched);
      if (!leaving_ && toolBar_ && widget && (widget == toolBar_ || toolBar_->isAncestorOf(widget))) return false;
      return true;
    }
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace tool_render
