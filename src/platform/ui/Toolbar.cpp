/*
 * Lays out bar items in a row: setItems builds one widget slot per item (a new button for Button
 * items, the item's own view for Custom items, null for spaces), layoutSubviews measures every
 * item and then places the widgets, and forget keeps items_ and widgets_ in step when an item is
 * destroyed. Index i of widgets_ always belongs to index i of items_.
 */
#include "platform/ui/Toolbar.h"

namespace platform::ui {

namespace {
// Kept clear at both ends: placing starts at x = 8, and the width left for flexible spaces loses
// 16.
constexpr double kEdgeMargin = 8;
}

Toolbar::Toolbar(QWidget *parent) : View(parent) {
  setBackgroundColor(Qt::black);
  setTintColor(this, Qt::white);
}

Toolbar::~Toolbar() {
  // Items owned by the bar die with its child widgets, after this part of it is gone.
  for (BarButtonItem *item : items_) disconnect(item, nullptr, this, nullptr);
}

void Toolbar::setItems(const QList<BarButtonItem *> &items) {
  // Buttons the bar made are deleted, since new ones are built below; custom views that are not in
  // the new list are only hidden, as the bar does not own them.
  for (qsizetype i = 0; i < widgets_.size(); ++i) {
    QWidget *w = widgets_[i];
    if (!w) continue;
    if (qobject_cast<BarButton *>(w)) delete w;
    else if (!items.contains(items_[i])) w->hide();
  }
  items_ = items;
  widgets_.clear();
  for (BarButtonItem *item : items) {
    // Items that have no owner are adopted, so they live as long as the bar.
    if (!item->parent()) item->setParent(this);
    // UniqueConnection stops a second connection when the same item is set again.
    connect(item, &QObject::destroyed, this, &Toolbar::forget, Qt::UniqueConnection);
    QWidget *w = nullptr;
    if (item->kind() == BarButtonItem::Kind::Button) {
      w = new BarButton(item, tintColor(this), this);
    } else if (item->kind() == BarButtonItem::Kind::Custom && item->customView()) {
      w = item->customView();
      w->setParent(this);
    }
    if (w) w->show();
    widgets_.append(w);
  }
  layoutSubviews();
}

void Toolbar::forget(QObject *item) {
  const qsizetype index = items_.indexOf(static_cast<BarButtonItem *>(item));
  if (index < 0) return;
  items_.removeAt(index);
  // Only buttons the bar made are deleted (later, as this runs from the item's destroyed signal);
  // a custom view is left to its owner.
  if (QWidget *w = widgets_.takeAt(index); w && qobject_cast<BarButton *>(w)) w->deleteLater();
  layoutSubviews();
}

QWidget *Toolbar::widgetForItem(const BarButtonItem *item) const {
  const qsizetype index = items_.indexOf(const_cast<BarButtonItem *>(item));
  // The QPointer slot is null if the widget has been deleted elsewhere.
  return index >= 0 ? widgets_[index].data() : nullptr;
}

void Toolbar::layoutSubviews() {
  QList<double> widths;
  double fixed = 0;
  int flexible = 0;
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const BarButtonItem *item = items_[i];
    double w = 0;
    switch (item->kind()) {
      case BarButtonItem::Kind::FlexibleSpace: ++flexible; break;
      case BarButtonItem::Kind::FixedSpace: w = item->width(); break;
      case BarButtonItem::Kind::Button: w = widgets_[i] ? widgets_[i]->sizeHint().width() : 0; break;
      case BarButtonItem::Kind::Custom: w = widgets_[i] ? frame(widgets_[i]).width() : 0; break;
    }
    widths.append(w);
    fixed += w;
  }
  // Clamped at zero, so flexible spaces never get a negative width when the other items overflow.
  // Example: bar width 300, fixed widths 120, two flexible spaces: free = 300 - 16 - 120 = 164, so
  // each space gets 82.
  const double free = std::max(0.0, width() - 2 * kEdgeMargin - fixed);
  const double share = flexible > 0 ? free / flexible : 0;
  double x = kEdgeMargin;
  // The bar's own height, or 44 at most, holds the items: a taller bar keeps them at its top,
  // over the space it leaves below for the window's edge.
  const double rowHeight = std::min<double>(height(), 44);
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const BarButtonItem *item = items_[i];
    const double w = item->kind() == BarButtonItem::Kind::FlexibleSpace ? share : widths[i];
    if (QWidget *widget = widgets_[i]) {
      // Custom views keep their own height; others fill the row. Both are centred in it: with a 44
      // row, a 30 high view gets y = 7.
      const double h = item->kind() == BarButtonItem::Kind::Custom ? frame(widget).height() : rowHeight;
      setFrame(widget, QRectF(x, (rowHeight - h) / 2, w, h));
    }
    x += w;
  }
}

}  // namespace platform::ui
