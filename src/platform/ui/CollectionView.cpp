/*
 * Lays out a single-section grid for ReusingScrollView. computeLayout counts the items and derives
 * the columns, the column step and the content height. cellRect and firstCellReaching map indexes
 * to frames and scroll positions back to indexes, and makeCell and didClickCell forward to the
 * data source. Cells come from registered factories when the base class has none to reuse, and
 * upward wheel steps at the top are taken over by a pull-to-refresh gesture.
 */
#include "platform/ui/CollectionView.h"

#include <QDateTime>
#include <QWheelEvent>

#include <cmath>

namespace platform::ui {

// Empty by default, so a data source need not handle selection.
void CollectionViewDataSource::didSelectItem(CollectionView *, IndexPath) {}

CollectionView::CollectionView(QWidget *parent) : ReusingScrollView(parent) {}

void CollectionView::wheelEvent(QWheelEvent *event) {
  // angleDelta is used when it has a vertical part, else pixelDelta; the two are in different
  // units, yet both add to the same pull.
  const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
  if (onPullToRefresh && dy > 0 && contentOffset() <= 0) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A pull is a burst of upward steps; a pause starts a new one.
    if (now - pullStartMs_ > 800) pull_ = 0, pullStartMs_ = now;
    pull_ += dy;
    // Example: three upward notches of 120 within 800 ms reach 360 and fire on the third. Both
    // counters reset, so the next pull starts from zero. The event is accepted either way, so the
    // grid does not scroll.
    if (pull_ >= 3 * 120) {
      pull_ = 0;
      pullStartMs_ = 0;
      onPullToRefresh();
    }
    event->accept();
    return;
  }
  // A downward step cancels a pull partway through.
  if (dy < 0) pull_ = 0;
  ReusingScrollView::wheelEvent(event);
}

void CollectionView::setDataSource(CollectionViewDataSource *source) {
  source_ = source;
  reloadData();
}

void CollectionView::setItemSize(const QSizeF &size) {
  itemSize_ = size;
  relayout();
}

void CollectionView::setMinimumLineSpacing(double spacing) {
  lineSpacing_ = spacing;
  relayout();
}

void CollectionView::setMinimumInteritemSpacing(double spacing) {
  interitemSpacing_ = spacing;
  relayout();
}

void CollectionView::setSectionInset(const EdgeInsets &insets) {
  inset_ = insets;
  relayout();
}

void CollectionView::registerCell(const QString &reuseIdentifier, std::function<CollectionViewCell *()> make) {
  factories_.insert(reuseIdentifier, std::move(make));
}

CollectionViewCell *CollectionView::dequeueReusableCell(const QString &reuseIdentifier, IndexPath) {
  if (ReusableCell *cell = ReusingScrollView::dequeueReusableCell(reuseIdentifier)) {
    return static_cast<CollectionViewCell *>(cell);
  }
  const auto make = factories_.value(reuseIdentifier);
  // An identifier with no registered factory stops the program instead of returning null.
  if (!make) qFatal("no cell registered for \"%s\"", qPrintable(reuseIdentifier));
  return make();
}

CollectionViewCell *CollectionView::cellForItem(IndexPath indexPath) const {
  return static_cast<CollectionViewCell *>(visibleCell(indexPath.row));
}

QList<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  QList<IndexPath> result;
  for (int index : visibleIndexes()) result.append({0, index});
  // Sorted by row, so callers get the top-left item first whatever order visibleIndexes returns.
  std::sort(result.begin(), result.end(), [](IndexPath a, IndexPath b) { return a.row < b.row; });
  return result;
}

QRectF CollectionView::rectForItem(IndexPath indexPath) const { return cellRect(indexPath.row); }

void CollectionView::scrollToItem(IndexPath indexPath) { scrollToRect(cellRect(indexPath.row)); }

void CollectionView::computeLayout(double width) {
  count_ = source_ ? source_->numberOfItems(this) : 0;
  const double usable = width - inset_.left - inset_.right;
  // As many columns as fit with at least the minimum spacing; the spare width widens the gaps.
  const double w = std::max(1.0, itemSize_.width());
  // Example: usable 320, items 50 wide, spacing 10 gives floor(330 / 60) = 5 columns and a step of
  // (320 − 50) / 4 = 67.5. The 1e-6 keeps an exact fit from losing a column to rounding, and the
  // width floor of 1 avoids dividing by zero.
  columns_ = std::max(1, int(std::floor((usable + interitemSpacing_ + 1e-6) / (w + interitemSpacing_))));
  columnStep_ = columns_ > 1 ? (usable - w) / (columns_ - 1) : 0;
  // Rows round up: 12 items in 5 columns make 3 rows, and the height is top + bottom + 3 item
  // heights + 2 line spacings. An empty grid gets no height at all, even with insets.
  const int rows = (count_ + columns_ - 1) / columns_;
  const double height = inset_.top + inset_.bottom + rows * itemSize_.height() + std::max(0, rows - 1) * lineSpacing_;
  setContentHeight(count_ > 0 ? height : 0);
}

QRectF CollectionView::cellRect(int index) const {
  const int row = index / columns_;
  const int column = index % columns_;
  return QRectF(inset_.left + column * columnStep_, inset_.top + row * (itemSize_.height() + lineSpacing_),
                itemSize_.width(), itemSize_.height());
}

int CollectionView::firstCellReaching(double y) const {
  const double rowStep = itemSize_.height() + lineSpacing_;
  if (rowStep <= 0) return 0;
  // The row whose bottom is at or below y; its first cell.
  const int row = std::max(0, int(std::floor((y - inset_.top - itemSize_.height()) / rowStep)));
  return std::min(count_, row * columns_);
}

// Without a data source no cell is made.
ReusableCell *CollectionView::makeCell(int index) { return source_ ? source_->cellForItem(this, {0, index}) : nullptr; }

void CollectionView::didClickCell(int index) {
  if (source_) source_->didSelectItem(this, {0, index});
}

}  // namespace platform::ui
