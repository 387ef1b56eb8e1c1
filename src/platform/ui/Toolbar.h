#pragma once

#include "platform/ui/BarItems.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A bar of items laid out in a row: buttons at their natural width, custom views at the size of
// their frame, fixed spaces at their width and the rest of the width shared by the flexible
// spaces. Items are centred vertically. The bar takes over items that have no owner.
class Toolbar : public View {
  Q_OBJECT

 public:
  explicit Toolbar(QWidget *parent = nullptr);
  ~Toolbar() override;

  QList<BarButtonItem *> items() const { return items_; }
  void setItems(const QList<BarButtonItem *> &items);
  // The bar's colour (black by default); the items' colour is the tint (white by default).
  void setBarTintColor(const QColor &color) { setBackgroundColor(color); }
  QColor barTintColor() const { return backgroundColor(); }

  // The widget showing an item (its button or custom view), or null for spaces.
  QWidget *widgetForItem(const BarButtonItem *item) const;

 protected:
  void layoutSubviews() override;

 private:
  void forget(QObject *item);
  QList<BarButtonItem *> items_;
  QList<QPointer<QWidget>> widgets_;
};

}  // namespace platform::ui
