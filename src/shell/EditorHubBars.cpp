#include "shell/EditorHubBars.h"

#include "platform/system/System.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Icons.h"

#include <QKeySequence>

using platform::ui::BarButtonItem;

EditorHubBarItems makeEditorHubBarItems(std::function<void()> close, std::function<void()> undo, bool canUndo,
                                        std::function<void()> share) {
  EditorHubBarItems items;
  items.close = BarButtonItem::withSymbol("xmark.circle", BarButtonItem::Style::Plain, std::move(close));
  items.close->setToolTip(platform::localizedString("Close"));
  items.close->setShortcut(QKeySequence::Close);
  items.undo = BarButtonItem::withSymbol("arrow.uturn.left", BarButtonItem::Style::Plain, std::move(undo));
  items.undo->setToolTip(platform::localizedString("Undo"));
  items.undo->setShortcut(QKeySequence::Undo);
  items.undo->setEnabled(canUndo);
  items.share = BarButtonItem::withSymbol("square.and.arrow.down", BarButtonItem::Style::Done, std::move(share));
  items.share->setToolTip(platform::localizedString("Save"));
  items.share->setShortcut(QKeySequence::Save);
  return items;
}

QToolButton *makeMiniatureButton(QObject *context, std::function<void()> action) {
  auto *button = new QToolButton;
  button->setObjectName("miniatureButton");
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(platform::ui::symbolIcon("drop.fill", Qt::white, platform::ui::SymbolWeight::Bold));
  button->setIconSize(QSize(int(platform::ui::symbolSide(30)), int(platform::ui::symbolSide(30))));
  button->setToolTip(platform::localizedString("Miniature effect"));
  button->setStyleSheet("QToolButton { border: none; background: transparent; }");
  platform::ui::setFrame(button, QRectF(0, 0, 50, 50));
  QObject::connect(button, &QToolButton::clicked, context, std::move(action));
  return button;
}
