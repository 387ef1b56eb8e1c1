#include "shell/EditorHubBars.h"

#include "shell/Common.h"
#include "shell/Spotlight.h"
#include "shell/SpotlightView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Icons.h"

#include <QKeySequence>
#include <QTimer>

using platform::ui::BarButtonItem;

EditorHubBarItems makeEditorHubBarItems(std::function<void()> close, std::function<void()> undo, bool canUndo,
                                        std::function<void()> share) {
  EditorHubBarItems items;
  items.close = BarButtonItem::withSymbol("xmark.circle", BarButtonItem::Style::Plain, std::move(close));
  items.close->setToolTip(platform::localizedString("Close"));
  // Ctrl+W on every desktop (the platform's close key may be another one first).
  items.close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  items.undo = BarButtonItem::withSymbol("arrow.uturn.left", BarButtonItem::Style::Plain, std::move(undo));
  items.undo->setToolTip(platform::localizedString("Undo"));
  items.undo->setShortcut(QKeySequence::Undo);
  items.undo->setEnabled(canUndo);
  items.share = BarButtonItem::withSymbol("square.and.arrow.down", BarButtonItem::Style::Done, std::move(share));
  items.share->setToolTip(platform::localizedString("Save"));
  items.share->setShortcut(QKeySequence::Save);
  return items;
}

bool editorHubMayClose(platform::ui::ViewController *hub, const QString &informativeText) {
  // Closing throws the history away: edits never saved would be lost with one click or Ctrl+W,
  // so the user is asked first, as when the window closes.
  return !hub->hasUnsavedChanges() || platform::ui::askToDiscardEdits(hub->view(), informativeText);
}

bool resultComingTo(platform::ui::ViewController *hub) {
  QList<platform::ui::ViewController *> screens{hub};
  if (platform::ui::ViewController *presented = hub->presentedViewController()) screens.append(presented);
  while (!screens.isEmpty()) {
    platform::ui::ViewController *vc = screens.takeLast();
    if (const auto result = vc->pendingResult(); result && result->isComing()) return true;
    if (vc == hub) continue;
    screens.append(vc->childViewControllers());
    if (platform::ui::ViewController *presented = vc->presentedViewController(); presented && presented != vc)
      screens.append(presented);
  }
  return false;
}

void afterResultsHaveLanded(platform::ui::ViewController *hub, const QString &name, std::function<void()> fn) {
  if (!resultComingTo(hub)) {
    fn();
    return;
  }
  const QString timerName = QStringLiteral("afterResultsHaveLanded:") + name;
  if (hub->findChild<QTimer *>(timerName, Qt::FindDirectChildrenOnly)) return;
  // The result lands once its screen has slid away and its work has ended, well under a second
  // from now for a crop or a movie, as long as a full-size render takes for a photo tool.
  auto *timer = new QTimer(hub);
  timer->setObjectName(timerName);
  timer->setInterval(20);
  QPointer<platform::ui::ViewController> guard(hub);
  QObject::connect(timer, &QTimer::timeout, hub, [guard, timer, fn = std::move(fn)] {
    if (!guard || resultComingTo(guard)) return;
    timer->stop();
    timer->deleteLater();
    const std::function<void()> run = fn;
    run();
  });
  timer->start();
}

QToolButton *makeMiniatureButton(QObject *context, std::function<void()> action) {
  auto *button = new QToolButton;
  button->setObjectName("miniatureButton");
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(platform::ui::symbolIcon("drop.fill", Qt::white, platform::ui::SymbolWeight::Bold));
  button->setIconSize(QSize(int(platform::ui::symbolSide(30)), int(platform::ui::symbolSide(30))));
  button->setToolTip(platform::localizedString("Miniature effect"));
  // Tab reaches the button (a click does not focus it): a faint frame, inside the bar's height,
  // shows where the keys act.
  button->setFocusPolicy(Qt::TabFocus);
  button->setStyleSheet(
      "QToolButton { border: none; background: transparent; }"
      "QToolButton:focus { border: 1px solid rgba(255, 255, 255, 90); border-radius: 6px; margin: 4px; }");
  platform::ui::setFrame(button, QRectF(0, 0, 50, 50));
  QObject::connect(button, &QToolButton::clicked, context, std::move(action));
  return button;
}

void showOnceLater(QObject *context, const char *key, std::function<void()> show) {
  if (platform::settings::boolValue(key, false)) return;
  const QString name = QString::fromUtf8(key);
  QPointer<QObject> guard(context);
  platform::dispatch::asyncAfter(0.1, context, [guard, name, show = std::move(show)] {
    if (!guard) return;
    show();
    platform::settings::setBool(name, true);
  });
}

SpotlightView *showMiniatureCoachMark(QWidget *view, const QRectF &rect, SpotlightViewDelegate *delegate) {
  Spotlight spotlight(rect, SpotlightShape::roundedRectangle,
                      platform::localizedString("Click here to add miniature effect"));
  auto *overlay = new SpotlightView(QRectF(QPointF(0, 0), QSizeF(view->size())));
  overlay->setObjectName("spotlightView");
  overlay->delegate = delegate;
  overlay->spotlightsArray = {spotlight};
  overlay->setup();
  overlay->setSpotlightMaskColor(withAlphaKeepingClear(Qt::black, 0.8));
  overlay->setParent(view);
  // The button moves whenever the window is resized: the light and its text go with it.
  for (QToolButton *button : view->findChildren<QToolButton *>(QStringLiteral("miniatureButton"))) {
    if (QRectF(QPointF(button->mapTo(view, QPoint(0, 0))), QSizeF(button->size())).contains(rect.center())) {
      overlay->followWidget(0, button);
      break;
    }
  }
  overlay->raise();
  overlay->start();
  return overlay;
}
