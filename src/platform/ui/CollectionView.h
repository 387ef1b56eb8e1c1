#pragma once

#include "platform/ui/ReusableCells.h"

#include <QScrollBar>

namespace platform::ui {

class CollectionView;

// A cell of a grid; screens derive their cells from it.
class CollectionViewCell : public ReusableCell {
  Q_OBJECT

 public:
  explicit CollectionViewCell(const QString &reuseIdentifier, QWidget *parent = nullptr)
      : ReusableCell(reuseIdentifier, parent) {}
};

// What a grid asks of its owner. Only the item count and the cells are required.
class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfItems(CollectionView *collectionView) = 0;
  virtual CollectionViewCell *cellForItem(CollectionView *collectionView, IndexPath indexPath) = 0;
  virtual void didSelectItem(CollectionView *collectionView, IndexPath indexPath);
};

// A grid of equal cells in rows from the top-left, scrolling vertically (one section).
class CollectionView : public ReusingScrollView {
  Q_OBJECT

 public:
  explicit CollectionView(QWidget *parent = nullptr);

  // The source is not owned.
  void setDataSource(CollectionViewDataSource *source);
  QSizeF itemSize() const { return itemSize_; }
  void setItemSize(const QSizeF &size);
  void setMinimumLineSpacing(double spacing);
  void setMinimumInteritemSpacing(double spacing);
  void setSectionInset(const EdgeInsets &insets);

  // Makes a cell for the identifier when no kept cell can be reused.
  void registerCell(const QString &reuseIdentifier, std::function<CollectionViewCell *()> make);
  CollectionViewCell *dequeueReusableCell(const QString &reuseIdentifier, IndexPath indexPath);
  CollectionViewCell *cellForItem(IndexPath indexPath) const;
  QList<IndexPath> indexPathsForVisibleItems() const;
  QRectF rectForItem(IndexPath indexPath) const;
  void scrollToItem(IndexPath indexPath);
  int numberOfItems() const { return count_; }
  // Pulling the grid down past its top (wheel or trackpad steps upward while at the top, three
  // notches' worth within a moment) calls this, as a refresh control does; empty: no pulling.
  std::function<void()> onPullToRefresh;

 protected:
  void wheelEvent(QWheelEvent *event) override;
  void computeLayout(double width) override;
  int cellCount() const override { return count_; }
  QRectF cellRect(int index) const override;
  int firstCellReaching(double y) const override;
  ReusableCell *makeCell(int index) override;
  void didClickCell(int index) override;

 private:
  CollectionViewDataSource *source_ = nullptr;
  QHash<QString, std::function<CollectionViewCell *()>> factories_;
  QSizeF itemSize_ = QSizeF(50, 50);
  double lineSpacing_ = 10;
  double interitemSpacing_ = 10;
  EdgeInsets inset_;
  int pull_ = 0;  // upward wheel steps at the top, in eighths of a degree
  qint64 pullStartMs_ = 0;
  int count_ = 0;
  int columns_ = 1;
  double columnStep_ = 0;
};

}  // namespace platform::ui
