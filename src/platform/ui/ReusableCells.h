#pragma once

#include "platform/ui/View.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QMultiHash>
#include <QPointer>
#include <QScrollBar>

#include <functional>

namespace platform::ui {

// A place in a table or a grid.
struct IndexPath {
  int section = 0;
  int row = 0;  // the item, in a grid
  int item() const { return row; }
  bool operator==(const IndexPath &) const = default;
};

// A cell of a table or a grid. Cells scrolled out of sight are kept and handed out again by
// dequeueReusableCell, so a data source fills in every part of a cell it takes.
class ReusableCell : public View {
  Q_OBJECT

 public:
  explicit ReusableCell(const QString &reuseIdentifier, QWidget *parent = nullptr);
  QString reuseIdentifier() const { return reuseIdentifier_; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // Called before the cell is handed out again.
  virtual void prepareForReuse() {}

 private:
  QString reuseIdentifier_;
  bool highlighted_ = false;
};

// The scrolling part shared by tables and grids: it shows only the cells in sight, keeps the
// others for reuse, scrolls with the wheel and the scroll bar, and reports a click on a cell.
class ReusingScrollView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ReusingScrollView(QWidget *parent = nullptr);

  void reloadData();
  // A kept cell with the identifier, or null; the data source makes a new one then.
  ReusableCell *dequeueReusableCell(const QString &reuseIdentifier);
  QList<ReusableCell *> visibleCells() const;

  double contentOffset() const;
  void setContentOffset(double y);
  double contentHeight() const { return contentHeight_; }
  void setBackgroundColor(const QColor &color);
  // The scroll indicator: a thin bar floating over the content's right edge, shown only while the
  // content is taller than the view, so the cells keep the whole width the layout gives them.
  QScrollBar *scrollIndicator() const { return indicator_; }

 protected:
  // The layout: the number of cells and where each lies in the content.
  virtual void computeLayout(double width) = 0;
  virtual int cellCount() const = 0;
  virtual QRectF cellRect(int index) const = 0;
  virtual ReusableCell *makeCell(int index) = 0;
  virtual void didClickCell(int index) = 0;
  // Extra painting of the content (section headers), in content coordinates.
  virtual void paintContent(QPainter &painter, const QRectF &visible) { (void)painter, (void)visible; }

  ReusableCell *visibleCell(int index) const { return visible_.value(index); }
  // The indexes of the cells in sight, in no particular order.
  QList<int> visibleIndexes() const { return visible_.keys(); }
  // The first cell that may reach down to the content height y; layouts with regular rows
  // answer directly, so that placing cells far down a long list costs no walk from the top.
  virtual int firstCellReaching(double y) const { (void)y; return 0; }
  void setContentHeight(double height);
  void scrollToRect(const QRectF &rect);
  void relayout();

  void resizeEvent(QResizeEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent *event) override;

 private:
  int cellAt(const QPointF &viewportPoint) const;
  void placeCells();
  void recycle(int index);

  double contentHeight_ = 0;
  QHash<int, ReusableCell *> visible_;
  QMultiHash<QString, ReusableCell *> pool_;
  int pressed_ = -1;
  QPointF pressPoint_;
  bool placing_ = false;
  QScrollBar *indicator_ = nullptr;
};

}  // namespace platform::ui
