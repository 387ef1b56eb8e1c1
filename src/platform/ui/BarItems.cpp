/*
 * BarButtonItem holds the model of one bar entry (its kind, title, symbol, image, width or custom
 * view, enabled state, shortcut, tool tip and action) and emits changed when a setter alters it.
 * BarButton is the widget drawn for a button item: it re-reads the item on every changed signal
 * and turns clicks into trigger, which runs the action only for enabled buttons. NavigationItem
 * keeps a screen's title and its left and right item lists, takes ownership of items that have no
 * parent, and drops items from its lists when they are destroyed, emitting its own changed.
 */
#include "platform/ui/BarItems.h"

#include "platform/ui/Icons.h"

#include <QPainter>

namespace platform::ui {

// The kind is fixed here; each factory then sets only the fields its kind uses, leaving the rest
// at their defaults (Plain style, enabled, width 0).
BarButtonItem::BarButtonItem(Kind kind, QObject *parent) : QObject(parent), kind_(kind) {}

BarButtonItem *BarButtonItem::withTitle(const QString &title, Style style, std::function<void()> action,
                                        QObject *parent) {
  auto *item = new BarButtonItem(Kind::Button, parent);
  item->title_ = title;
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

BarButtonItem *BarButtonItem::withSymbol(const QString &symbolName, Style style, std::function<void()> action,
                                         QObject *parent) {
  auto *item = new BarButtonItem(Kind::Button, parent);
  symbolIcon(symbolName);  // a missing icon is found here, not at the first paint
  item->symbolName_ = symbolName;
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

BarButtonItem *BarButtonItem::withImage(const platform::Image &image, Style style, std::function<void()> action,
                                        QObject *parent) {
  auto *item = new BarButtonItem(Kind::Button, parent);
  item->image_ = image;
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

BarButtonItem *BarButtonItem::flexibleSpace(QObject *parent) { return new BarButtonItem(Kind::FlexibleSpace, parent); }

BarButtonItem *BarButtonItem::fixedSpace(double width, QObject *parent) {
  auto *item = new BarButtonItem(Kind::FixedSpace, parent);
  item->width_ = width;
  return item;
}

BarButtonItem *BarButtonItem::withCustomView(QWidget *view, QObject *parent) {
  auto *item = new BarButtonItem(Kind::Custom, parent);
  // customView_ is a QPointer, so if the view is deleted elsewhere customView() returns null
  // rather than a dangling pointer.
  item->customView_ = view;
  return item;
}

void BarButtonItem::setTitle(const QString &title) {
  // An equal title returns early, so no changed signal reaches the bound BarButton and it does not
  // lay itself out again.
  if (title_ == title) return;
  title_ = title;
  Q_EMIT changed();
}

void BarButtonItem::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // A custom view is disabled directly, so the caller's widget greys out together with the item.
  if (customView_) customView_->setEnabled(enabled);
  Q_EMIT changed();
}

// No equality check here or in setToolTip: every call emits changed, even with the same value.
void BarButtonItem::setShortcut(const QKeySequence &shortcut) {
  shortcut_ = shortcut;
  Q_EMIT changed();
}

void BarButtonItem::setToolTip(const QString &text) {
  toolTip_ = text;
  Q_EMIT changed();
}

QString BarButtonItem::toolTip() const {
  // Example: tool tip "Delete" with a Ctrl+D shortcut gives "Delete (Ctrl+D)" in the platform's
  // native key text; an empty tool tip gives just the keys; with no shortcut the plain text comes
  // back, possibly empty.
  if (shortcut_.isEmpty()) return toolTip_;
  const QString keys = shortcut_.toString(QKeySequence::NativeText);
  return toolTip_.isEmpty() ? keys : QStringLiteral("%1 (%2)").arg(toolTip_, keys);
}

void BarButtonItem::trigger() {
  // Spaces and custom views never fire, nor does a disabled button; triggered is emitted before
  // the action runs.
  if (kind_ != Kind::Button || !enabled_) return;
  Q_EMIT triggered();
  if (action_) action_();
}

BarButton::BarButton(BarButtonItem *item, const QColor &tint, QWidget *parent)
    : QAbstractButton(parent), item_(item), tint_(tint) {
  // NoFocus keeps a click on the bar from taking keyboard focus away from the screen's content.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  connect(item, &BarButtonItem::changed, this, &BarButton::sync);
  // item_ is a QPointer: once the item is deleted, clicks do nothing, sync returns early, sizeHint
  // is zero and nothing is painted.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (item_) item_->trigger();
  });
  sync();
}

void BarButton::sync() {
  if (!item_) return;
  setEnabled(item_->isEnabled());
  setToolTip(item_->toolTip());
  // An untitled item falls back to its symbol name; an image-only item gets an empty accessible
  // name.
  setAccessibleName(item_->title().isEmpty() ? item_->symbolName() : item_->title());
  updateGeometry();
  update();
}

// Uses the same 17-px font (bold for Done) as paintEvent, which must stay in step. Example: a
// title 40 px wide gives 56×44. An image gives its width plus 16, and symbols fall to a 44×44
// square.
QSize BarButton::sizeHint() const {
  if (!item_) return QSize(0, 0);
  if (!item_->title().isEmpty()) {
    QFont f = font();
    f.setPixelSize(17);
    f.setBold(item_->style() == BarButtonItem::Style::Done);
    return QSize(QFontMetrics(f).horizontalAdvance(item_->title()) + 16, 44);
  }
  if (!item_->image().isNull()) return QSize(int(item_->image().size().width()) + 16, 44);
  return QSize(44, 44);
}

void BarButton::paintEvent(QPaintEvent *) {
  if (!item_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Disabled is checked first, so a disabled button never shows the pressed (50% alpha) or hover
  // (25% lighter) colour.
  QColor color = tint_;
  if (!isEnabled()) color.setAlphaF(0.35);
  else if (isDown()) color.setAlphaF(0.5);
  else if (underMouse()) color = color.lighter(125);
  // Only one thing is drawn: a title wins over a symbol, and a symbol over an image.
  if (!item_->title().isEmpty()) {
    QFont f = font();
    f.setPixelSize(17);
    f.setBold(item_->style() == BarButtonItem::Style::Done);
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, item_->title());
    return;
  }
  if (!item_->symbolName().isEmpty()) {
    const double side = symbolSide(17);
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    symbolIcon(item_->symbolName(), color).paint(&painter, target.toRect());
    return;
  }
  // The image is centred at its own size, not scaled to the button, and passed through tintedImage
  // with the state colour.
  if (!item_->image().isNull()) {
    const QSizeF size = item_->image().size();
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.drawImage(target, tintedImage(item_->image().uprightPixels(), color));
  }
}

NavigationItem::NavigationItem(QObject *parent) : QObject(parent) {}

void NavigationItem::setTitle(const QString &title) {
  if (title_ == title) return;
  title_ = title;
  Q_EMIT changed();
}

void NavigationItem::setTitleView(QWidget *view) {
  titleView_ = view;
  Q_EMIT changed();
}

void NavigationItem::adopt(const QList<BarButtonItem *> &items) {
  for (BarButtonItem *item : items) {
    // An item that already has a parent keeps its owner. UniqueConnection stops an item that is
    // set again from connecting twice.
    if (!item->parent()) item->setParent(this);
    // An item deleted by its owner leaves the bar.
    connect(item, &QObject::destroyed, this, &NavigationItem::forget, Qt::UniqueConnection);
  }
}

void NavigationItem::forget(QObject *gone) {
  // forget is also connected for items no longer in either list, so the sizes are compared and
  // changed is emitted only when something was actually removed.
  const auto before = left_.size() + right_.size();
  left_.removeIf([gone](BarButtonItem *i) { return i == gone; });
  right_.removeIf([gone](BarButtonItem *i) { return i == gone; });
  if (left_.size() + right_.size() != before) Q_EMIT changed();
}

void NavigationItem::setLeftBarButtonItems(const QList<BarButtonItem *> &items) {
  adopt(items);
  // The previous items are replaced in the list but stay children of this object.
  left_ = items;
  Q_EMIT changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItem *item) {
  // A null item clears that side of the bar.
  setLeftBarButtonItems(item ? QList<BarButtonItem *>{item} : QList<BarButtonItem *>{});
}

void NavigationItem::setRightBarButtonItems(const QList<BarButtonItem *> &items) {
  adopt(items);
  right_ = items;
  Q_EMIT changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItem *item) {
  setRightBarButtonItems(item ? QList<BarButtonItem *>{item} : QList<BarButtonItem *>{});
}

void NavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  Q_EMIT changed();
}

}  // namespace platform::ui
