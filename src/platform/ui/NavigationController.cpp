/*
 * Implements a stack of screens with a bar above them that shows the top screen's title, its
 * buttons and a back button. NavigationController owns the stack and makes each screen a child
 * controller. It shows only the top view, in the area below the bar, and moves between screens
 * through transition. transition slides the views, brackets both ends with appearance calls while
 * on screen, and deletes removed screens afterwards. NavigationBar rebuilds its widgets from the
 * current NavigationItem whenever that item signals a change, and lays out buttons from both edges
 * with the title centred between them.
 */
#include "platform/ui/NavigationController.h"

#include "platform/system/System.h"
#include "platform/ui/Animation.h"

#include <QCoreApplication>

namespace platform::ui {

namespace {
constexpr double kPushDuration = 0.3;
const QColor kSystemBlue(10, 132, 255);
}  // namespace

// ---- NavigationBar ----

NavigationBar::NavigationBar(QWidget *parent) : View(parent), tint_(kSystemBlue) {
  setObjectName(QStringLiteral("navigationBar"));
  setBackgroundColor(Qt::black);
  titleLabel_ = new QLabel(this);
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = titleLabel_->font();
  font.setPixelSize(17);
  font.setBold(true);
  titleLabel_->setFont(font);
  setTitleColor(Qt::white);
}

void NavigationBar::setBarTintColor(const QColor &color) { setBackgroundColor(color); }

void NavigationBar::setTintColor(const QColor &color) {
  tint_ = color;
  rebuild();
}

void NavigationBar::setTitleColor(const QColor &color) {
  QPalette palette = titleLabel_->palette();
  palette.setColor(QPalette::WindowText, color);
  titleLabel_->setPalette(palette);
}

void NavigationBar::show(NavigationItem *item, const QString &backTitle, std::function<void()> back) {
  // The connection is swapped only when the item changes, so repeated calls for the same item
  // never connect rebuild twice.
  if (item_ != item) {
    if (item_) disconnect(item_, nullptr, this, nullptr);
    item_ = item;
    if (item) connect(item, &NavigationItem::changed, this, &NavigationBar::rebuild);
  }
  backTitle_ = backTitle;
  back_ = std::move(back);
  rebuild();
}

QList<BarButton *> NavigationBar::buttons() const { return findChildren<BarButton *>(); }

void NavigationBar::rebuild() {
  // Buttons are made anew; custom views belong to their items and are only taken out.
  for (const auto &w : left_ + right_) {
    // Entries are guarded pointers; a custom view that was deleted elsewhere shows up as null and
    // is skipped.
    if (!w) continue;
    if (qobject_cast<BarButton *>(w)) delete w.data();
    else w->hide();
  }
  left_.clear();
  right_.clear();
  // The old title view is hidden only if it is still in this bar and the current item no longer
  // uses it; otherwise it is picked up again below.
  if (titleView_ && titleView_->parentWidget() == this && (!item_ || item_->titleView() != titleView_)) {
    titleView_->hide();
  }
  titleView_ = nullptr;
  // The back item is owned by the bar and is made anew on each rebuild.
  delete backItem_;
  backItem_ = nullptr;

  auto makeWidget = [this](BarButtonItem *item) -> QWidget * {
    if (item->kind() == BarButtonItem::Kind::Custom) {
      QWidget *custom = item->customView();
      if (!custom) return nullptr;
      custom->setParent(this);
      custom->show();
      return custom;
    }
    // Items of other kinds get no widget and take no room.
    if (item->kind() != BarButtonItem::Kind::Button) return nullptr;
    auto *button = new BarButton(item, tint_, this);
    button->show();
    return button;
  };

  if (item_) {
    QList<BarButtonItem *> left = item_->leftBarButtonItems();
    // A back button is added only when the item has no left items of its own, a back action was
    // given, and the item does not hide the button.
    if (left.isEmpty() && back_ && !item_->hidesBackButton()) {
      const QString title = backTitle_.isEmpty()
                                ? QCoreApplication::translate("Localizable", "Back")
                                : backTitle_;
      backItem_ = BarButtonItem::withTitle(QStringLiteral("\u2039 ") + title, BarButtonItem::Style::Plain, back_, this);
      // Alt+Left triggers the same back action.
      backItem_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
      left.append(backItem_);
    }
    for (BarButtonItem *item : left) {
      if (QWidget *w = makeWidget(item)) left_.append(w);
    }
    for (BarButtonItem *item : item_->rightBarButtonItems()) {
      if (QWidget *w = makeWidget(item)) right_.append(w);
    }
    titleLabel_->setText(item_->title());
    if (QWidget *view = item_->titleView()) {
      titleView_ = view;
      view->setParent(this);
      view->show();
    }
  } else {
    titleLabel_->clear();
  }
  // The text title is hidden while a custom title view stands in for it.
  titleLabel_->setVisible(!titleView_);
  layoutSubviews();
}

namespace {

// Buttons take their natural size, custom views the size of their frame (or their own hint when
// they have none yet).
QSizeF itemSize(QWidget *w) {
  if (qobject_cast<BarButton *>(w)) return QSizeF(w->sizeHint());
  const QSizeF size = frame(w).size();
  return size.isEmpty() ? QSizeF(w->sizeHint()).expandedTo(QSizeF(0, 0)) : size;
}

}  // namespace

void NavigationBar::layoutSubviews() {
  const double h = height();
  // Left items run rightwards from 8 points in, and right items run leftwards from 8 points before
  // the right edge, each centred vertically with no gap between them.
  double x = 8;
  for (const auto &w : left_) {
    if (!w) continue;
    const QSizeF size = itemSize(w);
    setFrame(w, QRectF(x, (h - size.height()) / 2, size.width(), size.height()));
    x += size.width();
  }
  const double leftEdge = x;
  x = width() - 8;
  for (const auto &w : right_) {
    if (!w) continue;
    const QSizeF size = itemSize(w);
    x -= size.width();
    setFrame(w, QRectF(x, (h - size.height()) / 2, size.width(), size.height()));
  }
  const double rightEdge = x;
  // The title sits in the middle of the bar, narrowed symmetrically so it never runs under a button.
  const double side = std::max(leftEdge, width() - rightEdge) + 4;
  const QRectF middle(side, 0, std::max(0.0, width() - 2 * side), h);
  setFrame(titleLabel_, middle);
  if (titleView_) {
    QSizeF size = frame(titleView_).size();
    if (size.isEmpty()) size = QSizeF(titleView_->sizeHint());
    // A title view is capped to the space between the buttons, centred on the bar, and then pushed
    // sideways wherever centring would overlap a button.
    size = size.boundedTo(QSizeF(std::max(0.0, rightEdge - leftEdge), h));
    QRectF rect(QPointF(0, 0), size);
    rect.moveCenter(QPointF(width() / 2, h / 2));
    if (rect.left() < leftEdge) rect.moveLeft(leftEdge);
    if (rect.right() > rightEdge) rect.moveRight(rightEdge);
    setFrame(titleView_, rect);
  }
}

// ---- NavigationController ----

NavigationController::NavigationController(ViewController *root, QObject *parent) : ViewController(parent) {
  // A null root leaves the stack empty; the bar then shows nothing.
  if (root) {
    addChildViewController(root);
    stack_.append(root);
  }
}

void NavigationController::loadView() {
  ViewController::loadView();
  view()->setBackgroundColor(Qt::black);
  bar_ = new NavigationBar(view());
  // Only the top screen's view is put in at load time; other screens are parented by transition
  // when they reach the top.
  if (ViewController *top = topViewController()) {
    top->view()->setParent(view());
    top->view()->show();
  }
  updateBar();
}

NavigationBar *NavigationController::navigationBar() {
  // view() is called only so the view is loaded and bar_, made in loadView, exists.
  view();
  return bar_;
}

ViewController *NavigationController::visibleViewController() const {
  ViewController *top = topViewController();
  if (!top) return nullptr;
  // A screen presented over the top screen counts as the visible one instead of it.
  return top->presentedViewController() ? top->presentedViewController() : top;
}

QRectF NavigationController::contentFrame() const {
  const QRectF all(QPointF(0, 0), QSizeF(const_cast<NavigationController *>(this)->view()->size()));
  if (barHidden_) return all;
  // The bar's height is taken off the top unless the bar is hidden.
  return all.adjusted(0, NavigationBar::kHeight, 0, 0);
}

void NavigationController::layoutChildViews() {
  if (!bar_) return;
  setFrame(bar_, QRectF(0, 0, view()->width(), NavigationBar::kHeight));
  bar_->setVisible(!barHidden_);
  const QRectF content = contentFrame();
  for (ViewController *vc : stack_) {
    // Hidden views (the screens below the top) and views in the middle of a slide are skipped, so
    // a layout pass does not snap a moving view back into place.
    if (!vc->isViewLoaded() || !vc->view()->isVisibleTo(view())) continue;
    if (isAnimating(vc->view())) continue;
    vc->setViewFrame(content);
  }
}

QList<ViewController *> NavigationController::appearanceChildren() const {
  if (ViewController *top = topViewController()) return {top};
  return {};
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  (void)animated;
  barHidden_ = hidden;
  if (isViewLoaded()) runLayoutPass();
}

void NavigationController::updateBar() {
  if (!bar_) return;
  ViewController *top = topViewController();
  if (!top) {
    bar_->show(nullptr, QString(), {});
    return;
  }
  std::function<void()> back;
  QString backTitle;
  // Back is offered only when a screen lies below the top; the back button takes that screen's
  // title.
  if (stack_.size() > 1) {
    backTitle = stack_[stack_.size() - 2]->navigationItem()->title();
    // Through the guard, a back press after this controller has been destroyed does nothing.
    QPointer<NavigationController> self(this);
    back = [self] {
      if (self) self->popViewController(true);
    };
  }
  bar_->show(top->navigationItem(), backTitle, std::move(back));
}

void NavigationController::transition(ViewController *from, ViewController *to, bool push, bool animated,
                                      QList<ViewController *> removed, std::function<void()> completion) {
  const bool onScreen = appearanceState() == AppearanceState::Appeared ||
                        appearanceState() == AppearanceState::Appearing;
  // With no loaded view there is nothing to show: removed screens are deleted and completion runs
  // at once, with no appearance calls.
  if (!isViewLoaded()) {
    for (ViewController *vc : removed) vc->deleteLater();
    if (completion) completion();
    return;
  }
  // A slide needs both ends, the controller on screen and animations enabled; otherwise finish
  // runs straight away.
  animated = animated && onScreen && animationsEnabled() && from && to;
  const QRectF content = contentFrame();
  if (to) {
    View *v = to->view();
    v->setParent(view());
    to->setViewFrame(content);
    v->show();
    // A pushed screen goes above the old one and a revealed screen below it; the bar is raised
    // over both.
    if (push) v->raise();
    else v->lower();
    bar_->raise();
  }
  if (onScreen) {
    if (from) from->beginAppearanceTransition(false, animated);
    if (to) to->beginAppearanceTransition(true, animated);
  }
  updateBar();

  QPointer<ViewController> fromGuard(from);
  QPointer<ViewController> toGuard(to);
  QList<QPointer<ViewController>> removedGuards;
  for (ViewController *vc : removed) removedGuards.append(vc);
  // finish holds guards rather than raw pointers, since any screen may be deleted before the slide
  // ends. It hides the old view and resets it to the content frame so it is in place when shown
  // again, ends the appearance calls, runs completion, and only then deletes removed screens.
  auto finish = [fromGuard, toGuard, removedGuards, onScreen, content, completion = std::move(completion)](bool) {
    if (fromGuard && fromGuard->isViewLoaded()) {
      fromGuard->view()->hide();
      setFrame(fromGuard->view(), content);
    }
    if (onScreen) {
      if (fromGuard) fromGuard->endAppearanceTransition();
      if (toGuard) toGuard->endAppearanceTransition();
    }
    if (completion) completion();
    for (const auto &vc : removedGuards) {
      if (vc) vc->deleteLater();
    }
  };
  if (!animated) {
    finish(true);
    return;
  }
  // A push starts the new view one width to the right and moves the old one left by 30% of the
  // width, so with width 400 they start at 400 and end at -120; a pop does the reverse. finish
  // rides on the view that travels the full width.
  const double w = content.width();
  View *toView = to->view();
  View *fromView = from->view();
  if (push) {
    setFrame(toView, content.translated(w, 0));
    animateFrame(toView, content, kPushDuration, std::move(finish), AnimationCurve::EaseOut);
    animateFrame(fromView, content.translated(-w * 0.3, 0), kPushDuration, {}, AnimationCurve::EaseOut);
  } else {
    setFrame(toView, content.translated(-w * 0.3, 0));
    animateFrame(toView, content, kPushDuration, {}, AnimationCurve::EaseOut);
    animateFrame(fromView, content.translated(w, 0), kPushDuration, std::move(finish), AnimationCurve::EaseOut);
  }
  // Both views are registered with the host, whose finishRunningTransitions is called before every
  // later stack change.
  if (WindowHost *host = windowHost()) {
    host->trackTransition(toView);
    host->trackTransition(fromView);
  }
}

void NavigationController::pushViewController(ViewController *vc, bool animated, std::function<void()> completion) {
  Q_ASSERT(vc);
  // Pushing a screen that is already on the stack only warns and changes nothing.
  if (stack_.contains(vc)) {
    qWarning("pushViewController: the screen is already on the stack");
    return;
  }
  // Slides still running are ended before the stack changes.
  if (WindowHost *host = windowHost()) host->finishRunningTransitions();
  ViewController *from = topViewController();
  addChildViewController(vc);
  stack_.append(vc);
  transition(from, vc, true, animated, {}, std::move(completion));
}

ViewController *NavigationController::popViewController(bool animated, std::function<void()> completion) {
  // The root is never popped; with one screen or none, nothing happens and null is returned.
  if (stack_.size() <= 1) return nullptr;
  if (WindowHost *host = windowHost()) host->finishRunningTransitions();
  ViewController *from = stack_.takeLast();
  from->removeFromParentViewController();
  from->setParent(this);  // still owned until it is deleted after the transition
  // The popped screen is passed as removed, so it is deleted after the slide; the returned pointer
  // is valid only until then.
  transition(from, topViewController(), false, animated, {from}, std::move(completion));
  return from;
}

QList<ViewController *> NavigationController::popToRootViewController(bool animated, std::function<void()> completion) {
  if (stack_.size() <= 1) return {};
  if (WindowHost *host = windowHost()) host->finishRunningTransitions();
  QList<ViewController *> popped = stack_.mid(1);
  stack_ = stack_.mid(0, 1);
  for (ViewController *vc : popped) {
    vc->removeFromParentViewController();
    vc->setParent(this);
  }
  // Only the top screen is seen leaving; the ones between go without appearance calls.
  for (qsizetype i = 0; i + 1 < popped.size(); ++i) {
    if (popped[i]->isViewLoaded()) popped[i]->view()->hide();
  }
  // popped.last() is the former top, which slides out; every popped screen is deleted once it
  // finishes.
  transition(popped.last(), topViewController(), false, animated, popped, std::move(completion));
  return popped;
}

void NavigationController::setViewControllers(const QList<ViewController *> &controllers, bool animated) {
  ViewController *from = topViewController();
  QList<ViewController *> removed;
  // Screens missing from the new list are dropped, and addChildViewController is then called for
  // every entry of the new list, including the ones kept.
  for (ViewController *vc : stack_) {
    if (!controllers.contains(vc)) removed.append(vc);
  }
  for (ViewController *vc : removed) {
    vc->removeFromParentViewController();
    vc->setParent(this);
    // The old top stays visible so that it can slide out.
    if (vc != from && vc->isViewLoaded()) vc->view()->hide();
  }
  stack_ = controllers;
  for (ViewController *vc : controllers) addChildViewController(vc);
  ViewController *to = topViewController();
  // When the top does not change, there is no transition: the bar is refreshed and the dropped
  // screens are deleted.
  if (to == from) {
    updateBar();
    for (ViewController *vc : removed) vc->deleteLater();
    return;
  }
  for (ViewController *vc : stack_) {
    if (vc != to && vc != from && vc->isViewLoaded()) vc->view()->hide();
  }
  // A change of top is always shown as a push, even when the new top was below the old one.
  transition(from, to, true, animated, removed, {});
}

}  // namespace platform::ui
