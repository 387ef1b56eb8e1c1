#pragma once

#include "platform/image/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

// One entry of a tab bar: a title and an icon (by symbol name or as a picture), with another icon
// while selected.
struct TabBarItem {
  QString title;
  QString symbolName;
  QString selectedSymbolName;
  platform::Image image;
  platform::Image selectedImage;
  int tag = 0;
};

// A bar of tabs, one selected. A click on a tab selects it and emits didSelectItem with its
// index (also when it was already selected); selecting in code emits nothing. Tab reaches the bar
// like any control, and the left and right arrow keys then select the neighbouring tab as a click
// does. Black with white selected tabs unless told otherwise.
class TabBar : public View {
  Q_OBJECT

 public:
  static constexpr double kHeight = 49;
  explicit TabBar(QWidget *parent = nullptr);

  QList<TabBarItem> items() const { return items_; }
  void setItems(const QList<TabBarItem> &items);
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  void setUnselectedItemTintColor(const QColor &color);

  QRectF itemRect(int index) const;

 Q_SIGNALS:
  void didSelectItem(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  QList<TabBarItem> items_;
  int selected_ = -1;
  QColor unselected_ = QColor(153, 153, 153);
};

}  // namespace platform::ui
