/*
 * Draws a row of equal-width tabs, each an icon beside its title centred in its slot. It changes
 * the selected tab on left-button releases and on plain Left and Right arrow keys, emitting
 * didSelectItem. The selected index is shared by painting, the focus ring and input, and setItems
 * keeps it only while it is still in range. Each tab's icon comes from its symbol name when one is
 * set; otherwise it is the picture tinted with the tab's colour.
 */
#include "platform/ui/TabBar.h"

#include "platform/ui/Icons.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

TabBar::TabBar(QWidget *parent) : View(parent) {
  setBackgroundColor(Qt::black);
  setTintColor(this, Qt::white);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void TabBar::setItems(const QList<TabBarItem> &items) {
  items_ = items;
  // A selection past the new item count is cleared; a smaller index is kept, even if it now points
  // at a different item.
  if (selected_ >= items_.size()) selected_ = -1;
  update();
}

void TabBar::setSelectedIndex(int index) {
  selected_ = (index >= 0 && index < items_.size()) ? index : -1;
  update();
}

void TabBar::setUnselectedItemTintColor(const QColor &color) {
  unselected_ = color;
  update();
}

QRectF TabBar::itemRect(int index) const {
  if (items_.isEmpty()) return {};
  const double w = double(width()) / items_.size();
  // Tabs occupy only the top kHeight (49) pixels, so a release below them in a taller bar selects
  // nothing; a 390-pixel bar with 5 items gives 78-pixel tabs.
  return QRectF(index * w, 0, w, std::min<double>(height(), kHeight));
}

void TabBar::paintEvent(QPaintEvent *event) {
  View::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  painter.setFont(f);
  const QFontMetrics metrics(f);
  constexpr double icon = 25;
  constexpr double gap = 6;
  for (int i = 0; i < items_.size(); ++i) {
    const TabBarItem &item = items_[i];
    const bool selected = i == selected_;
    QColor color = selected ? tintColor(this) : unselected_;
    if (!isEnabled()) color.setAlphaF(0.35);
    const QRectF cell = itemRect(i);
    // Icon beside the title, the pair centred in the tab.
    const double textWidth = metrics.horizontalAdvance(item.title);
    // Without a title the icon alone is centred. With one, the pair is the icon, a 6-pixel gap and
    // the title, so a 40-pixel title gives a 71-pixel pair that starts 35.5 pixels left of the
    // centre.
    const double total = icon + (item.title.isEmpty() ? 0 : gap + textWidth);
    double x = cell.center().x() - total / 2;
    const QRectF iconRect(x, cell.center().y() - icon / 2, icon, icon);
    // The selected variants apply only while selected and are set; otherwise the plain symbol and
    // picture are used.
    const QString symbol = selected && !item.selectedSymbolName.isEmpty() ? item.selectedSymbolName : item.symbolName;
    const platform::Image picture = selected && !item.selectedImage.isNull() ? item.selectedImage : item.image;
    // A symbol name takes precedence over a picture; with neither, only the title is drawn.
    if (!symbol.isEmpty()) {
      symbolIcon(symbol, color).paint(&painter, iconRect.toRect());
    } else if (!picture.isNull()) {
      painter.drawImage(iconRect, tintedImage(picture.uprightPixels(), color));
    }
    painter.setPen(color);
    painter.drawText(QRectF(x + icon + gap, cell.top(), textWidth + 2, cell.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     item.title);
  }
  // The ring is drawn only while the bar has focus and a tab is selected.
  if (hasFocus() && selected_ >= 0) {
    // The arrow keys act on this bar: a ring around the selected tab says so.
    painter.setPen(QPen(tintColor(this), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(itemRect(selected_).adjusted(4, 4, -4, -4), 6, 6);
  }
}

// Accepting the press keeps the matching release coming to the bar, where selection happens.
void TabBar::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TabBar::keyPressEvent(QKeyEvent *event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // Keypad arrows count as plain; any other modifier, or any other key, is passed on.
  const int step = !plain ? 0 : event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
  if (step == 0 || items_.isEmpty()) {
    View::keyPressEvent(event);
    return;
  }
  event->accept();
  // With nothing selected, either arrow selects the first tab. Otherwise the selection stops at
  // the ends without wrapping, and the key stays accepted.
  const int next = selected_ < 0 ? 0 : selected_ + step;
  if (next < 0 || next >= items_.size() || next == selected_) return;
  selected_ = next;
  update();
  Q_EMIT didSelectItem(next);
}

void TabBar::focusInEvent(QFocusEvent *event) {
  View::focusInEvent(event);
  update();
}

void TabBar::focusOutEvent(QFocusEvent *event) {
  View::focusOutEvent(event);
  update();
}

void TabBar::mouseReleaseEvent(QMouseEvent *event) {
  // A release on the tab that is already selected selects it again and still emits didSelectItem.
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < items_.size(); ++i) {
    if (!itemRect(i).contains(event->position())) continue;
    selected_ = i;
    update();
    Q_EMIT didSelectItem(i);
    return;
  }
}

}  // namespace platform::ui
