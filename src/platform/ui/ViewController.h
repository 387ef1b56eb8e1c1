#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace platform::ui {

class NavigationController;
class NavigationItem;
class WindowHost;

// Asks "Discard your edits?" over parent's window, with informativeText below the title; Cancel
// is the default and Esc's answer. Whether the user chose Discard.
bool askToDiscardEdits(QWidget *parent, const QString &informativeText);

// How a presented screen is shown inside the window: full screen covers the whole window (the
// screen below is hidden once the presentation has ended); a sheet is a panel centred over a
// dimmed backdrop, with the screen below still visible but unreachable.
enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet };
// How a full-screen presentation moves in: up from the bottom edge, or fading in.
enum class ModalTransitionStyle { CoverVertical, CrossDissolve };
enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

// A screen: it owns a view (loaded on first use, then viewDidLoad), is told when it appears and
// disappears and when its view is laid out, can sit inside a navigation controller and can present
// another screen over the window. Frames are in points from the top-left.
//
// Ownership: a container owns the screens it holds (a navigation controller its stack, a presenter
// the screen it presents, the window host its root). A popped or dismissed screen is deleted
// after its transition has ended and the completion has run.
class ViewController : public QObject {
  Q_OBJECT

 public:
  explicit ViewController(QObject *parent = nullptr);
  ~ViewController() override;

  // The view, loaded on first use: loadView, then viewDidLoad.
  View *view();
  bool isViewLoaded() const { return !view_.isNull(); }
  void loadViewIfNeeded() { view(); }

  QString title() const { return title_; }
  void setTitle(const QString &title);
  NavigationItem *navigationItem();
  // The navigation controller this screen sits in (directly or through other containers).
  NavigationController *navigationController() const;

  ViewController *parentViewController() const { return parent_; }
  QList<ViewController *> childViewControllers() const;
  void addChildViewController(ViewController *child);
  void removeFromParentViewController();

  // Presentation. present shows vc over the window, animated or not, and calls completion after
  // the transition has ended (and after vc's viewDidAppear). The presenter, or the presented screen
  // itself, ends it with dismiss, whose completion runs after the presented screen's
  // viewDidDisappear; then the presented screen is deleted. Presenting is done by the outermost
  // container of the presenter (a screen inside a navigation controller presents through it).
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
  // The size a sheet asks for; empty for the standard size of its style.
  QSizeF preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(const QSizeF &size) { preferredContentSize_ = size; }

  ViewController *presentingViewController() const;
  ViewController *presentedViewController() const;
  // A screen that already presents another cannot present a second one: the call is refused with
  // a console warning. Messages go through presentMessage instead.
  void present(ViewController *vc, bool animated, std::function<void()> completion = {});
  void dismiss(bool animated, std::function<void()> completion = {});
  // The screen the user has in front of this one: the last of the screens presented one over
  // another from this screen on (a dialog in a window of its own included), leaving out one that
  // is on its way out; this screen itself when nothing is presented over it.
  ViewController *screenInFront();
  // Tells the user something (an alert) over the screen in front of this one, so that it is never
  // lost for another screen being up, and nothing the user is looking at is closed or hidden for
  // it. While a dialog in a window of its own is in front, the message waits until that dialog has
  // closed, then goes over whatever is in front then. A message still waiting when this screen is
  // deleted goes with it.
  void presentMessage(ViewController *message, bool animated = true);

  // Insets of the area free of bars and window decorations; zero on a desktop window.
  EdgeInsets safeAreaInsets() const { return {}; }

  AppearanceState appearanceState() const { return appearance_; }
  // The window host the view is in, or null.
  WindowHost *windowHost() const;

  // Life cycle, overridden by screens; overrides call the base first.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Called before the view takes a new size (not for its first size).
  virtual void viewWillTransitionToSize(const QSizeF &size) { (void)size; }
  // Whether the screen holds work the user has not saved; closing the window asks first.
  virtual bool hasUnsavedChanges() const { return false; }
  // Work a screen has started whose result reaches the screen below only after this one has gone
  // (a photo tool's full-size render after Done). Closing the window waits for it, even once the
  // screen itself has gone, and then asks as for any unsaved work.
  struct PendingResult {
    std::function<bool()> isComing;
    // For work that tells whether it is still under way (isActive).
    template <typename Work>
    static PendingResult of(const std::shared_ptr<Work> &work) {
      const std::weak_ptr<Work> weak = work;
      return {[weak] {
        const std::shared_ptr<Work> alive = weak.lock();
        return alive && alive->isActive();
      }};
    }
  };
  // The screen's pending result, if it has one under way.
  virtual std::optional<PendingResult> pendingResult() const { return std::nullopt; }

  // For containers: appearance calls, forwarded to the children that are on screen.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  // For containers: sets the view's frame, telling the screen of a size change first.
  void setViewFrame(const QRectF &frame);

 protected:
  // Replaces the view; meant for loadView overrides.
  void setView(View *view);
  // A screen that shows itself in a window of its own (a file dialog) rather than inside the main
  // window overrides these: showOwnWindow opens it when the screen is presented, closeOwnWindow
  // closes it when the presenter dismisses it, and the screen calls endOwnPresentation when the
  // user has closed it, which ends the presentation and deletes the screen.
  virtual bool presentsInOwnWindow() const { return false; }
  virtual void showOwnWindow(QWidget *mainWindow) { (void)mainWindow; }
  virtual void closeOwnWindow() {}
  void endOwnPresentation();
  // Containers place their children's views here; runs inside each layout pass of the view.
  virtual void layoutChildViews() {}
  // The children whose views are on screen and who share this screen's appearance.
  virtual QList<ViewController *> appearanceChildren() const { return {}; }

 private:
  friend class RootView;
  friend class WindowHost;
  friend class NavigationController;
  void runLayoutPass();
  ViewController *outermost();

  QPointer<View> view_;
  bool loading_ = false;
  QString title_;
  NavigationItem *navigationItem_ = nullptr;
  ViewController *parent_ = nullptr;
  QList<ViewController *> children_;
  QPointer<ViewController> presented_;
  QPointer<ViewController> presenting_;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
  QSizeF preferredContentSize_;
  AppearanceState appearance_ = AppearanceState::Disappeared;
  bool appearanceAnimated_ = false;
  QSizeF lastSize_;
};

// The content of a window: it shows the root screen and, above it, the screens presented over the
// window. A window's central widget.
class WindowHost : public View {
  Q_OBJECT

 public:
  explicit WindowHost(QWidget *parent = nullptr);
  ~WindowHost() override;

  ViewController *rootViewController() const { return root_; }
  // Takes ownership of the root; a former root is deleted.
  void setRootViewController(ViewController *root);

  // The host a widget is shown in, or null.
  static WindowHost *of(const QWidget *widget);
  // Whether a key press is the quit key (Ctrl+Q, or the platform's own), which closes the window.
  static bool isQuitKey(const QKeyEvent *event);
  // Whether a key press is the window's close key (Ctrl+W, or the platform's own), which closes
  // what is in front as Esc does.
  static bool isCloseKey(const QKeyEvent *event);

  // The screen in front: the last presented one, or the root. Keyboard shortcuts of bar buttons
  // go to the bars of this screen only; the window's close key (Ctrl+W) closes a presented screen
  // as Esc does, and the quit key (Ctrl+Q) closes the window.
  ViewController *frontViewController() const;
  // Whether a screen of the window holds work not yet saved, or the result of a screen that has
  // gone is still on its way.
  bool hasUnsavedChanges() const;
  // Whether the window is asking, before it closes, if unsaved work may be discarded. Work that
  // ends meanwhile waits for the answer before it shows anything new (closeQuestionEnded).
  bool isAskingToClose() const { return askingToClose_ > 0; }

 Q_SIGNALS:
  // The question of isAskingToClose has been answered; the window may be closing now.
  void closeQuestionEnded();

 protected:
  void layoutSubviews() override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  friend class ViewController;
  friend class NavigationController;
  struct Layer {
    QPointer<ViewController> presenter;
    QPointer<ViewController> presented;
    QPointer<View> backdrop;  // sheets only
  };
  QRectF presentedFrame(const Layer &layer) const;
  void present(ViewController *presenter, ViewController *vc, bool animated, std::function<void()> completion);
  void dismiss(ViewController *presenter, bool animated, std::function<void()> completion);
  void finishRunningTransitions();
  void trackTransition(QWidget *widget);
  bool handleKey(QKeyEvent *event);
  // Asks whether unsaved work may be discarded, when there is any; whether the window may close.
  bool confirmClose();
  // Whether a screen's pending result is still on its way.
  bool resultsComing() const;
  // Closes the window again once no result is on its way any more.
  void closeOnceResultsHaveCome();
  // The screens of the window: the root, the presented ones and their children.
  QList<ViewController *> allViewControllers() const;
  // Keeps the pending results of a screen being dismissed (and of its children) while they come.
  void keepPendingResults(ViewController *dismissed);

  QPointer<ViewController> root_;
  QList<Layer> layers_;
  QList<QPointer<QWidget>> transitioning_;
  // Results of dismissed screens still on their way.
  QList<ViewController::PendingResult> pendingResults_;
  QPointer<QTimer> closeAfterResults_;
  int askingToClose_ = 0;
  bool appeared_ = false;
};

}  // namespace platform::ui
