#pragma once
// The drawn pieces of the trim strip: the yellow handles at both ends of the kept range and the
// time bubble above it. They hold no state and take no input; each draws a fixed picture into
// its bounds on every repaint.

#include "platform/ui/View.h"

#include <QPainterPath>

// The yellow of the handles' lower part and of the strip's bottom border, and the pale yellow of
// their top.
QColor rangeSliderStrongYellow();
QColor rangeSliderPaleYellow();

// The left handle: rounded on its outer (left) corners, a yellow gradient body and two grip bars.
class QZSliderLeft : public platform::ui::View {
  Q_OBJECT
 public:
  explicit QZSliderLeft(QWidget *parent = nullptr);
  // The outline in the given bounds.
  static QPainterPath outline(const QRectF &bounds, bool roundLeft);
  // The two grip bars in the given bounds.
  static QList<QRectF> gripBars(const QRectF &bounds);

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// The right handle: as the left one, rounded on its right corners.
class QZSliderRight : public platform::ui::View {
  Q_OBJECT
 public:
  explicit QZSliderRight(QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// The time bubble: a yellow rounded box with fixed insets and a downward arrow at the bottom
// centre; wider or taller bubbles only lengthen its straight edges.
class QZResizibleBubble : public platform::ui::View {
  Q_OBJECT
 public:
  explicit QZResizibleBubble(QWidget *parent = nullptr);
  static QPainterPath outline(const QRectF &bounds);

 protected:
  void paintEvent(QPaintEvent *event) override;
};
