/*
 * Screens load their view on first use, form a tree through parent_ links and move through
 * appearance states; WindowHost, the view at a window's root, shows one root screen and stacks
 * presented screens over it as layers. Present and dismiss start from the outermost screen of a
 * tree and go to the host of its window, which links presenter and presented, adds or removes the
 * layer, begins appearance transitions before any animation and ends them when it finishes. The
 * host also filters application events for shortcuts and for the window's close, which waits for
 * coming results and asks before unsaved edits are lost.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace platform::ui {

namespace {
// Length of every present and dismiss animation, in the unit the animation helpers take.
constexpr double kPresentDuration = 0.3;
}

// The view a screen loads by default: its layout passes run the screen's layout hooks.
class RootView : public View {
 public:
  // The view can outlive a layout of its screen; the guarded pointer then turns null and the pass
  // does nothing.
  RootView(ViewController *controller) : controller_(controller) {}
  void layoutSubviews() override {
    if (controller_) controller_->runLayoutPass();
  }

 private:
  QPointer<ViewController> controller_;
};

ViewController::ViewController(QObject *parent) : QObject(parent) {}

ViewController::~ViewController() {
  // Both directions of the screen tree are unlinked, so neither the parent nor the children keep a
  // pointer to this screen.
  if (parent_) parent_->children_.removeAll(this);
  for (ViewController *child : children_) child->parent_ = nullptr;
  // The view belongs to the screen, wherever a container placed it.
  delete view_.data();
}

View *ViewController::view() {
  if (!view_) {
    // loading_ catches a loadView that asks for view() again, which would otherwise recurse.
    Q_ASSERT_X(!loading_, "ViewController::view", "the view was asked for while it was being loaded");
    loading_ = true;
    loadView();
    // A loadView override that sets no view still leaves the screen with a root view.
    if (!view_) setView(new RootView(this));
    loading_ = false;
    // Runs after loading_ is cleared, so viewDidLoad may use view().
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() { setView(new RootView(this)); }

void ViewController::setView(View *view) {
  view_ = view;
  // A new view has no size yet: the next setViewFrame sets one without calling
  // viewWillTransitionToSize.
  lastSize_ = QSizeF();
}

// Hooks run in this order on every layout pass of the root view: before, the children's frames,
// after.
void ViewController::runLayoutPass() {
  viewWillLayoutSubviews();
  layoutChildViews();
  viewDidLayoutSubviews();
}

void ViewController::setTitle(const QString &title) {
  title_ = title;
  // An item made later by navigationItem() takes the title then, so only an existing one needs
  // updating here.
  if (navigationItem_) navigationItem_->setTitle(title);
}

NavigationItem *ViewController::navigationItem() {
  if (!navigationItem_) {
    navigationItem_ = new NavigationItem(this);
    navigationItem_->setTitle(title_);
  }
  return navigationItem_;
}

NavigationController *ViewController::navigationController() const {
  // Walks the screen tree through parent_, not the QObject parents.
  for (ViewController *p = parent_; p; p = p->parent_) {
    if (auto *nav = qobject_cast<NavigationController *>(p)) return nav;
  }
  return nullptr;
}

QList<ViewController *> ViewController::childViewControllers() const { return children_; }

void ViewController::addChildViewController(ViewController *child) {
  // Adding a child twice does nothing; otherwise it leaves its old parent first, so it is in one
  // children_ list only, and it becomes a QObject child, deleted with this screen.
  if (child->parent_ == this) return;
  child->removeFromParentViewController();
  child->parent_ = this;
  child->setParent(this);
  children_.append(child);
}

void ViewController::removeFromParentViewController() {
  if (!parent_) return;
  parent_->children_.removeAll(this);
  // The QObject parent stays; only the screen link goes.
  parent_ = nullptr;
}

ViewController *ViewController::outermost() {
  ViewController *vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc;
}

ViewController *ViewController::presentingViewController() const {
  // A child of a presented screen finds its presenter on the nearest ancestor that has one.
  for (const ViewController *vc = this; vc; vc = vc->parent_) {
    if (vc->presenting_) return vc->presenting_;
  }
  return nullptr;
}

// Presentations are recorded only on the outermost screen of a tree, so this always asks there.
ViewController *ViewController::presentedViewController() const {
  const ViewController *vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc->presented_;
}

WindowHost *ViewController::windowHost() const { return view_ ? WindowHost::of(view_) : nullptr; }

void ViewController::present(ViewController *vc, bool animated, std::function<void()> completion) {
  Q_ASSERT(vc && vc != this);
  // The outermost screen presents, whichever screen of the tree asked; qFatal aborts when it has
  // no window.
  ViewController *presenter = outermost();
  WindowHost *host = presenter->windowHost();
  if (!host) qFatal("present: the presenting screen is not shown in a window");
  host->present(presenter, vc, animated, std::move(completion));
}

// Follows the chain of presented screens up to the one shown at the front.
ViewController *ViewController::screenInFront() {
  ViewController *front = this;
  while (ViewController *next = front->presentedViewController()) {
    // A screen being dismissed has already let go of what it presented and is disappearing; a
    // screen merely covered by another still presents it. A dialog in its own window never
    // appears inside the window and is in front for as long as it is presented.
    const AppearanceState state = next->appearanceState();
    const bool leaving = !next->presentsInOwnWindow() && !next->presentedViewController() &&
                         (state == AppearanceState::Disappearing || state == AppearanceState::Disappeared);
    if (leaving) break;
    front = next;
  }
  return front;
}

void ViewController::presentMessage(ViewController *message, bool animated) {
  Q_ASSERT(message && message != this);
  ViewController *front = screenInFront();
  // A screen in the window can present the message itself.
  if (!front->presentsInOwnWindow()) {
    front->present(message, animated);
    return;
  }
  // Nothing can be shown over a dialog in its own window, and a screen presented by it would go
  // when it closes: the message waits for the dialog, held by this screen meanwhile. The dialog's
  // screen is deleted once its presentation has ended; the message is tried again after that,
  // from the event loop rather than from inside the deletion.
  message->setParent(this);
  QPointer<ViewController> self(this);
  // The message is the context, so if it is deleted first the connection goes with it.
  connect(
      front, &QObject::destroyed, message,
      [self, message, animated] {
        if (self) self->presentMessage(message, animated);
      },
      Qt::QueuedConnection);
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  ViewController *self = outermost();
  // A presenter dismisses what it presents; a presented screen asks its presenter.
  ViewController *presenter = self->presented_ ? self : self->presenting_.data();
  // Neither presenting nor presented: there is nothing to dismiss.
  if (!presenter) {
    qWarning("dismiss: nothing is presented");
    return;
  }
  WindowHost *host = presenter->windowHost();
  if (!host) qFatal("dismiss: the presenting screen is not shown in a window");
  host->dismiss(presenter, animated, std::move(completion));
}

void ViewController::endOwnPresentation() {
  if (presenting_) {
    // The presenter's link is cleared only if it still points here, so a newer presentation is
    // kept.
    if (presenting_->presented_ == this) presenting_->presented_ = nullptr;
    presenting_ = nullptr;
  }
  // Deleted later, not at once, as this can run from inside its own calls.
  deleteLater();
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  const AppearanceState target = appearing ? AppearanceState::Appearing : AppearanceState::Disappearing;
  // Repeats and moves into a state already reached are ignored: appearing while Appeared does
  // nothing.
  if (appearance_ == target) return;
  if (appearing && appearance_ == AppearanceState::Appeared) return;
  if (!appearing && appearance_ == AppearanceState::Disappeared) return;
  appearance_ = target;
  appearanceAnimated_ = animated;
  // The view is loaded before the hooks, so viewWillAppear can use it; children follow their
  // parent.
  view();
  if (appearing) viewWillAppear(animated);
  else viewWillDisappear(animated);
  for (ViewController *child : appearanceChildren()) child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  // Only a transition that was begun completes; otherwise children are left untouched too.
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    viewDidDisappear(appearanceAnimated_);
  } else {
    return;
  }
  for (ViewController *child : appearanceChildren()) child->endAppearanceTransition();
}

void ViewController::setViewFrame(const QRectF &rect) {
  View *v = view();
  // Example: the first frame 800x600 only records the size (a default QSizeF is empty); a later
  // 1024x600 calls viewWillTransitionToSize.
  if (rect.size() != lastSize_) {
    if (!lastSize_.isEmpty()) viewWillTransitionToSize(rect.size());
    lastSize_ = rect.size();
  }
  setFrame(v, rect);
}

// ---- WindowHost ----

WindowHost::WindowHost(QWidget *parent) : View(parent) {
  setObjectName(QStringLiteral("windowHost"));
  // Application-wide, so key presses of any widget and the window's close reach eventFilter;
  // removed in the destructor.
  qApp->installEventFilter(this);
}

WindowHost::~WindowHost() {
  qApp->removeEventFilter(this);
  // Presented screens first, top first, then the root; each deletes its view.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    delete it->presented.data();
    delete it->backdrop.data();
  }
  delete root_.data();
}

// Walks up the parent widgets to the nearest host.
WindowHost *WindowHost::of(const QWidget *widget) {
  for (const QWidget *w = widget; w; w = w->parentWidget()) {
    if (auto *host = qobject_cast<const WindowHost *>(w)) return const_cast<WindowHost *>(host);
  }
  return nullptr;
}

void WindowHost::setRootViewController(ViewController *root) {
  // An old root disappears (if the window has been shown) and is deleted later.
  if (root_ == root) return;
  if (root_) {
    if (appeared_) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    root_->deleteLater();
  }
  root_ = root;
  if (!root) return;
  root->setParent(this);
  View *v = root->view();
  v->setParent(this);
  root->setViewFrame(bounds());
  v->show();
  // Lowered so presented layers stay above the new root.
  v->lower();
  // Before the window is first shown, showEvent makes the root appear instead.
  if (appeared_) {
    root->beginAppearanceTransition(true, false);
    root->endAppearanceTransition();
  }
}

// The topmost layer whose screen still exists, else the root.
ViewController *WindowHost::frontViewController() const {
  for (auto it = layers_.crbegin(); it != layers_.crend(); ++it) {
    if (it->presented) return it->presented;
  }
  return root_;
}

void WindowHost::showEvent(QShowEvent *event) {
  View::showEvent(event);
  // appeared_ makes the root appear once, on the first show only.
  if (appeared_ || !root_) return;
  appeared_ = true;
  root_->beginAppearanceTransition(true, false);
  root_->endAppearanceTransition();
}

// Layers without a backdrop fill the window. A sheet takes its preferred size, else 540x620 for a
// form sheet or 720 by the window height less 60, bounded to the window less 40 each way and
// centred. Example: window 1000x700, form sheet: 540x620 fits within 960x660, so the origin is
// (230, 40).
QRectF WindowHost::presentedFrame(const Layer &layer) const {
  const QRectF all = bounds();
  if (!layer.backdrop) return all;
  QSizeF size = layer.presented ? layer.presented->preferredContentSize() : QSizeF();
  if (size.isEmpty()) {
    const bool form = layer.presented && layer.presented->modalPresentationStyle() == ModalPresentationStyle::FormSheet;
    size = form ? QSizeF(540, 620) : QSizeF(720, all.height() - 60);
  }
  size = size.boundedTo(QSizeF(std::max(0.0, all.width() - 40), std::max(0.0, all.height() - 40)));
  QRectF rect(QPointF(0, 0), size);
  rect.moveCenter(all.center());
  return QRectF(QPointF(std::round(rect.x()), std::round(rect.y())), size);
}

void WindowHost::layoutSubviews() {
  // A root whose view has not been loaded yet is left alone.
  if (root_ && root_->isViewLoaded()) root_->setViewFrame(bounds());
  for (const Layer &layer : layers_) {
    if (layer.backdrop) setFrame(layer.backdrop, bounds());
    if (!layer.presented || !layer.presented->isViewLoaded()) continue;
    const QRectF rect = presentedFrame(layer);
    layer.presented->setViewFrame(layer.backdrop ? rect : rect);
  }
}

// Held by QPointer, so a widget deleted meanwhile is skipped.
void WindowHost::trackTransition(QWidget *widget) { transitioning_.append(widget); }

void WindowHost::finishRunningTransitions() {
  // A new transition never waits for the last one: the running one jumps to its end.
  const auto running = transitioning_;
  transitioning_.clear();
  for (const QPointer<QWidget> &widget : running) {
    if (widget) finishAnimations(widget);
  }
}

void WindowHost::present(ViewController *presenter, ViewController *vc, bool animated,
                         std::function<void()> completion) {
  // Earlier transitions end first, so links and layers are in their final state before this one
  // starts.
  finishRunningTransitions();
  if (presenter->presented_) {
    qWarning("present: the screen already presents another screen; dismiss it first");
    // The refused screen is still given to the presenter, so it is deleted with it.
    vc->setParent(presenter);
    return;
  }
  // Leaves any screen parent; the presenter becomes its QObject parent.
  vc->removeFromParentViewController();
  vc->setParent(presenter);
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  // A screen in its own window gets no layer and no appearance transition here; the completion
  // runs at once.
  if (vc->presentsInOwnWindow()) {
    vc->showOwnWindow(window());
    if (completion) completion();
    return;
  }

  // Every style but FullScreen is a sheet: it gets a dimming backdrop raised over earlier layers
  // and leaves the presenter visible.
  const bool sheet = vc->modalPresentationStyle() != ModalPresentationStyle::FullScreen;
  Layer layer{presenter, vc, nullptr};
  View *view = vc->view();
  if (sheet) {
    layer.backdrop = new View(this);
    layer.backdrop->setObjectName(QStringLiteral("sheetBackdrop"));
    layer.backdrop->setBackgroundColor(QColor(0, 0, 0, 102));
    setFrame(layer.backdrop, bounds());
    layer.backdrop->show();
    layer.backdrop->raise();
  }
  // Reparented to the host and raised, so it lies over the backdrop.
  view->setParent(this);
  layers_.append(layer);
  const QRectF target = presentedFrame(layer);
  vc->setViewFrame(target);
  view->show();
  view->raise();
  view->setFocus(Qt::OtherFocusReason);

  // The covered screen disappears only under a full-screen presentation.
  ViewController *covered = sheet ? nullptr : presenter;
  // Transitions begin now and end in finish, when the animation is done.
  if (covered) covered->beginAppearanceTransition(false, animated);
  vc->beginAppearanceTransition(true, animated);

  // Guarded, as either screen may be deleted while the animation runs.
  QPointer<ViewController> coveredGuard(covered);
  QPointer<ViewController> guard(vc);
  auto finish = [this, coveredGuard, guard, completion = std::move(completion)](bool) {
    if (coveredGuard) {
      coveredGuard->endAppearanceTransition();
      // The covered view is hidden only once it has fully disappeared.
      if (coveredGuard->isViewLoaded()) coveredGuard->view()->hide();
    }
    if (guard) guard->endAppearanceTransition();
    if (completion) completion();
  };

  // Without animation finish runs before present returns.
  if (!animated || !animationsEnabled()) {
    finish(true);
    return;
  }
  if (sheet) {
    // The backdrop fades in without a callback; the view's animation carries finish.
    setAlpha(layer.backdrop, 0);
    animateAlpha(layer.backdrop, 1, kPresentDuration);
    trackTransition(layer.backdrop);
  }
  // Cross-dissolve applies to full-screen presentations only; sheets always slide up.
  if (!sheet && vc->modalTransitionStyle() == ModalTransitionStyle::CrossDissolve) {
    setAlpha(view, 0);
    animateAlpha(view, 1, kPresentDuration, std::move(finish));
  } else {
    // Starts with its top at the host's bottom: host height 700, target top 40, moved down by 660
    // to 700.
    setFrame(view, target.translated(0, height() - target.top()));
    animateFrame(view, target, kPresentDuration, std::move(finish), AnimationCurve::EaseOut);
  }
  // Tracked so the next present or dismiss can jump it to its end.
  trackTransition(view);
}

void WindowHost::dismiss(ViewController *presenter, bool animated, std::function<void()> completion) {
  finishRunningTransitions();
  ViewController *vc = presenter->presented_;
  if (!vc) return;
  // Whatever the dismissed screen presents itself goes with it, without animation.
  if (vc->presented_) dismiss(vc, false, {});
  if (vc->presentsInOwnWindow()) {
    vc->closeOwnWindow();
    // Clears both links and deletes the screen later.
    vc->endOwnPresentation();
    if (completion) completion();
    return;
  }

  qsizetype index = -1;
  // Takes the last layer showing this screen.
  for (qsizetype i = 0; i < layers_.size(); ++i) {
    if (layers_[i].presented == vc) index = i;
  }
  Q_ASSERT(index >= 0);
  const Layer layer = layers_[index];
  const bool sheet = !layer.backdrop.isNull();
  ViewController *uncovered = sheet ? nullptr : presenter;
  // Shown again before the animation, so it lies visible under the leaving view.
  if (uncovered && uncovered->isViewLoaded()) uncovered->view()->show();
  vc->beginAppearanceTransition(false, animated);
  if (uncovered) uncovered->beginAppearanceTransition(true, animated);

  QPointer<ViewController> presenterGuard(presenter);
  QPointer<ViewController> uncoveredGuard(uncovered);
  QPointer<ViewController> guard(vc);
  QPointer<View> backdrop = layer.backdrop;
  // Ends the transitions, hides the view, drops its layer and backdrop, unlinks the presenter and
  // gives it focus, runs the completion, then keeps the screen tree's coming results before
  // deleting it, while the tree still exists.
  auto finish = [this, presenterGuard, uncoveredGuard, guard, backdrop, completion = std::move(completion)](bool) {
    if (guard) {
      guard->endAppearanceTransition();
      if (guard->isViewLoaded()) guard->view()->hide();
    }
    if (uncoveredGuard) uncoveredGuard->endAppearanceTransition();
    for (qsizetype i = 0; i < layers_.size(); ++i) {
      if (layers_[i].presented == guard) {
        layers_.removeAt(i);
        break;
      }
    }
    if (backdrop) {
      backdrop->hide();
      backdrop->deleteLater();
    }
    if (presenterGuard) {
      presenterGuard->presented_ = nullptr;
      if (presenterGuard->isViewLoaded() && !presenterGuard->presented_) presenterGuard->view()->setFocus();
    }
    if (completion) completion();
    if (guard) {
      keepPendingResults(guard);
      guard->presenting_ = nullptr;
      guard->deleteLater();
    }
  };

  View *view = vc->view();
  if (!animated || !animationsEnabled()) {
    finish(true);
    return;
  }
  if (sheet) {
    animateAlpha(backdrop, 0, kPresentDuration);
    trackTransition(backdrop);
  }
  if (!sheet && vc->modalTransitionStyle() == ModalTransitionStyle::CrossDissolve) {
    animateAlpha(view, 0, kPresentDuration, std::move(finish));
  } else {
    // Slides down from where it is now until its top reaches the host's bottom.
    const QRectF from = frame(view);
    animateFrame(view, from.translated(0, height() - from.top()), kPresentDuration, std::move(finish),
                 AnimationCurve::EaseIn);
  }
  trackTransition(view);
}

namespace {

// While one of these has focus, keys other than Escape are left to it.
bool isTextInput(const QWidget *widget) {
  return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
         qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

}  // namespace

bool WindowHost::isQuitKey(const QKeyEvent *event) {
  // The keypad modifier is dropped, so keypad keys match the same shortcuts.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  // Ctrl+Q on every desktop, whatever else the platform's key scheme adds.
  return QKeySequence(QKeyCombination(modifiers, Qt::Key(event->key()))) == QKeySequence(Qt::CTRL | Qt::Key_Q) ||
         event->matches(QKeySequence::Quit);
}

bool WindowHost::isCloseKey(const QKeyEvent *event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  return QKeySequence(QKeyCombination(modifiers, Qt::Key(event->key()))) == QKeySequence(Qt::CTRL | Qt::Key_W) ||
         event->matches(QKeySequence::Close);
}

// Keys go to bar buttons of the front screen only; Enter is treated as Return, so one shortcut
// serves both keys. The first visible, enabled button whose item's shortcut equals the key is
// triggered.
bool WindowHost::handleKey(QKeyEvent *event) {
  ViewController *front = frontViewController();
  if (!front || !front->isViewLoaded()) return false;
  int key = event->key();
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const QKeySequence pressed(QKeyCombination(modifiers, Qt::Key(key)));
  if (isTextInput(QApplication::focusWidget()) && key != Qt::Key_Escape) return false;
  const QList<BarButton *> buttons = front->view()->findChildren<BarButton *>();
  auto trigger = [&](const QKeySequence &shortcut) {
    for (BarButton *button : buttons) {
      BarButtonItem *item = button->item();
      if (!item || item->shortcut().isEmpty() || item->shortcut() != shortcut) continue;
      if (!button->isVisibleTo(front->view()) || !button->isEnabled()) continue;
      item->trigger();
      return true;
    }
    return false;
  };
  // Button shortcuts come before quit and close, so a screen can claim those keys.
  if (trigger(pressed)) return true;
  if (isQuitKey(event)) {
    window()->close();
    return true;
  }
  // The window's close key (Ctrl+W on every desktop too) closes what is in front: a screen
  // presented over the window without a close button of its own is left as Esc leaves it. The
  // screen below never sees the key.
  if (front != root_ && isCloseKey(event)) {
    trigger(QKeySequence(Qt::Key_Escape));
    return true;
  }
  return false;
}

// Collects the root, the presented screens and all their descendants, using pending as a stack.
QList<ViewController *> WindowHost::allViewControllers() const {
  QList<ViewController *> pending;
  if (root_) pending.append(root_);
  for (const Layer &layer : layers_) {
    if (layer.presented) pending.append(layer.presented);
  }
  QList<ViewController *> all;
  while (!pending.isEmpty()) {
    ViewController *vc = pending.takeLast();
    all.append(vc);
    pending.append(vc->childViewControllers());
  }
  return all;
}

void WindowHost::keepPendingResults(ViewController *dismissed) {
  // Results that arrive later than their screen leaves are gone from the screens' tree: they are
  // kept here for as long as they are still coming.
  pendingResults_.erase(std::remove_if(pendingResults_.begin(), pendingResults_.end(),
                                       [](const ViewController::PendingResult &result) { return !result.isComing(); }),
                        pendingResults_.end());
  // Walks the dismissed screen's whole subtree, after results no longer coming have been dropped.
  QList<ViewController *> screens{dismissed};
  while (!screens.isEmpty()) {
    ViewController *vc = screens.takeLast();
    screens.append(vc->childViewControllers());
    if (std::optional<ViewController::PendingResult> result = vc->pendingResult(); result && result->isComing())
      pendingResults_.append(*result);
  }
}

// Counts results kept from dismissed screens and those of screens still in the window.
bool WindowHost::resultsComing() const {
  for (const ViewController::PendingResult &result : pendingResults_) {
    if (result.isComing()) return true;
  }
  for (ViewController *vc : allViewControllers()) {
    if (const std::optional<ViewController::PendingResult> result = vc->pendingResult(); result && result->isComing())
      return true;
  }
  return false;
}

bool WindowHost::hasUnsavedChanges() const {
  if (resultsComing()) return true;
  const QList<ViewController *> screens = allViewControllers();
  return std::any_of(screens.begin(), screens.end(), [](ViewController *vc) { return vc->hasUnsavedChanges(); });
}

// Cancel is the default and the escape button, so Enter or Esc keeps the edits; exec blocks in its
// own event loop, and only Discard returns true.
bool askToDiscardEdits(QWidget *parent, const QString &informativeText) {
  const QString title = QCoreApplication::translate("Localizable", "Discard your edits?");
  QMessageBox box(QMessageBox::Question, title, title, QMessageBox::Discard | QMessageBox::Cancel,
                  parent ? parent->window() : nullptr);
  box.setInformativeText(informativeText);
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  box.setWindowModality(Qt::WindowModal);
  return box.exec() == QMessageBox::Discard;
}

bool WindowHost::confirmClose() {
  if (!hasUnsavedChanges()) return true;
  // askingToClose_ counts open questions; closeQuestionEnded follows each one.
  ++askingToClose_;
  const QPointer<WindowHost> self(this);
  const bool discard = askToDiscardEdits(window(), QCoreApplication::translate(
      "Localizable", "Your edits have not been saved. If you close the window now, they are lost."));
  // The host may be deleted during the question; its members are then left untouched.
  if (!self) return discard;
  --askingToClose_;
  Q_EMIT closeQuestionEnded();
  return discard;
}

void WindowHost::closeOnceResultsHaveCome() {
  // At most one timer waits.
  if (closeAfterResults_) return;
  // The work holds the input back while it runs (a question shown now could not be answered), and
  // it takes well under a second: the window closes, or asks first, as soon as it has landed.
  closeAfterResults_ = new QTimer(this);
  // Polls every 20 ms; once no result is coming, the timer goes and close is tried again, which
  // passes through eventFilter and may ask about unsaved edits.
  closeAfterResults_->setInterval(20);
  QPointer<QTimer> timer = closeAfterResults_;
  connect(closeAfterResults_, &QTimer::timeout, this, [this, timer] {
    if (resultsComing()) return;
    if (timer) timer->deleteLater();
    closeAfterResults_ = nullptr;
    window()->close();
  });
  closeAfterResults_->start();
}

bool WindowHost::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Close && watched == window()) {
    // Closing the window with work not yet saved asks first; a "Cancel" keeps it open. A result
    // still on its way is waited for first.
    if (resultsComing()) {
      closeOnceResultsHaveCome();
      // An ignored close event returning true keeps the window open.
      event->ignore();
      return true;
    }
    if (confirmClose()) return false;
    event->ignore();
    return true;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto *widget = static_cast<QWidget *>(watched);
  // Key presses from other windows are not handled here.
  if (widget->window() != window()) return false;
  return handleKey(static_cast<QKeyEvent *>(event));
}

}  // namespace platform::ui
