/*
 * Shows a scrolling column of cells while keeping widgets only for the visible ones. Geometry
 * comes from cellCount, cellRect and firstCellReaching; widgets come from makeCell; background
 * drawing comes from paintContent. placeCells recycles cells that left the view into a pool keyed
 * by reuse identifier. dequeueReusableCell hands those cells back. The native scroll bars are
 * hidden: the vertical bar still holds the offset, and a styled overlay bar mirrors it both ways.
 * Left clicks on the viewport are mapped to cells, highlighted while pressed, and reported through
 * didClickCell.
 */
#include "platform/ui/ReusableCells.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace platform::ui {

ReusableCell::ReusableCell(const QString &reuseIdentifier, QWidget *parent)
    : View(parent), reuseIdentifier_(reuseIdentifier) {}

void ReusableCell::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  update();
}

ReusingScrollView::ReusingScrollView(QWidget *parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(40);
  // The overlay is a child of the area, not the viewport, so it does not scroll; resizeEvent
  // places it.
  indicator_ = new QScrollBar(Qt::Vertical, this);
  indicator_->setObjectName(QStringLiteral("scrollIndicator"));
  indicator_->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 120); border-radius: 3px;"
      " min-height: 32px; margin: 2px; }"
      "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 190); }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  QScrollBar *bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, indicator_, [this](int minimum, int maximum) {
    indicator_->setRange(minimum, maximum);
    indicator_->setPageStep(verticalScrollBar()->pageStep());
    indicator_->setSingleStep(verticalScrollBar()->singleStep());
    // It is shown only when there is something to scroll.
    indicator_->setVisible(maximum > minimum);
  });
  connect(bar, &QScrollBar::valueChanged, indicator_, &QScrollBar::setValue);
  // The two-way link does not loop, because setValue emits only when the value changes.
  connect(indicator_, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
  indicator_->hide();
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setBackgroundColor(Qt::transparent);
}

void ReusingScrollView::setBackgroundColor(const QColor &color) {
  QPalette p = viewport()->palette();
  p.setColor(QPalette::Window, color);
  viewport()->setPalette(p);
  // A fully transparent colour turns the fill off, so whatever is behind shows through.
  viewport()->setAutoFillBackground(color.alpha() > 0);
}

void ReusingScrollView::reloadData() {
  // Keys are copied first because recycle removes entries.
  const QList<int> shown = visible_.keys();
  for (int index : shown) recycle(index);
  relayout();
}

void ReusingScrollView::relayout() {
  computeLayout(viewport()->width());
  placeCells();
  viewport()->update();
}

void ReusingScrollView::recycle(int index) {
  ReusableCell *cell = visible_.take(index);
  if (!cell) return;
  cell->hide();
  cell->setHighlighted(false);
  pool_.insert(cell->reuseIdentifier(), cell);
}

ReusableCell *ReusingScrollView::dequeueReusableCell(const QString &reuseIdentifier) {
  auto it = pool_.find(reuseIdentifier);
  if (it == pool_.end()) return nullptr;
  ReusableCell *cell = it.value();
  pool_.erase(it);
  // Returns null when nothing is pooled under that identifier; the caller then builds a new cell.
  cell->prepareForReuse();
  return cell;
}

QList<ReusableCell *> ReusingScrollView::visibleCells() const { return visible_.values(); }

double ReusingScrollView::contentOffset() const { return verticalScrollBar()->value(); }

void ReusingScrollView::setContentOffset(double y) { verticalScrollBar()->setValue(int(std::lround(y))); }

void ReusingScrollView::setContentHeight(double height) {
  contentHeight_ = height;
  QScrollBar *bar = verticalScrollBar();
  // For example, a content height of 1000.4 in a 600 px viewport gives a maximum offset of 401;
  // the range never goes below zero.
  bar->setRange(0, std::max(0, int(std::ceil(height)) - viewport()->height()));
  bar->setPageStep(viewport()->height());
}

void ReusingScrollView::scrollToRect(const QRectF &rect) {
  const double top = contentOffset();
  const double bottom = top + viewport()->height();
  // Scrolls only as far as needed: a rect above the view goes to the top, and one below goes to
  // the bottom.
  if (rect.top() < top) setContentOffset(rect.top());
  else if (rect.bottom() > bottom) setContentOffset(rect.bottom() - viewport()->height());
}

void ReusingScrollView::placeCells() {
  // A nested call made while cells are being placed returns at once.
  if (placing_) return;
  placing_ = true;
  const double top = contentOffset();
  const QRectF visible(0, top, viewport()->width(), viewport()->height());
  const QList<int> shown = visible_.keys();
  for (int index : shown) {
    // Indexes past cellCount, after the data shrank, are recycled as well.
    if (index >= cellCount() || !cellRect(index).intersects(visible)) recycle(index);
  }
  // Cells are few per screen; the layouts are regular, so a linear pass is cheap enough.
  for (int i = std::max(0, firstCellReaching(visible.top())); i < cellCount(); ++i) {
    const QRectF rect = cellRect(i);
    // The loop stops at the first cell whose top is below the view; cells that miss the view
    // before that point are skipped.
    if (rect.top() > visible.bottom()) break;
    if (!rect.intersects(visible)) continue;
    ReusableCell *cell = visible_.value(i);
    if (!cell) {
      cell = makeCell(i);
      // A null cell leaves the index empty until the next pass.
      if (!cell) continue;
      cell->setParent(viewport());
      visible_.insert(i, cell);
    }
    // Content coordinates become viewport coordinates: a cell at y 900 with offset 800 is placed
    // at y 100.
    setFrame(cell, rect.translated(0, -top));
    cell->show();
  }
  placing_ = false;
}

int ReusingScrollView::cellAt(const QPointF &point) const {
  // Only visible cells are tested; -1 means none.
  const QPointF content = point + QPointF(0, contentOffset());
  for (auto it = visible_.constBegin(); it != visible_.constEnd(); ++it) {
    if (cellRect(it.key()).contains(content)) return it.key();
  }
  return -1;
}

void ReusingScrollView::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  indicator_->setGeometry(width() - 10, 0, 10, height());
  indicator_->raise();
  relayout();
}

// The deltas are ignored; every cell is placed again from the current offset.
void ReusingScrollView::scrollContentsBy(int, int) {
  placeCells();
  viewport()->update();
}

bool ReusingScrollView::viewportEvent(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // A press that misses every cell leaves pressed_ at -1 but is still consumed.
      pressed_ = cellAt(viewport()->mapFrom(viewport()->window(), mouse->scenePosition().toPoint()));
      pressPoint_ = mouse->globalPosition();
      if (ReusableCell *cell = visible_.value(pressed_)) cell->setHighlighted(true);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (mouse->button() != Qt::LeftButton || pressed_ < 0) break;
      const int index = pressed_;
      pressed_ = -1;
      if (ReusableCell *cell = visible_.value(index)) cell->setHighlighted(false);
      const QPointF point = viewport()->mapFrom(viewport()->window(), mouse->scenePosition().toPoint());
      // A release over a different cell, or over none, cancels the click.
      if (cellAt(point) == index) didClickCell(index);
      return true;
    }
    case QEvent::Paint: {
      QPainter painter(viewport());
      const double top = contentOffset();
      // paintContent draws in content coordinates and gets the visible content rect.
      painter.translate(0, -top);
      paintContent(painter, QRectF(0, top, viewport()->width(), viewport()->height()));
      return true;
    }
    default: break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace platform::ui
