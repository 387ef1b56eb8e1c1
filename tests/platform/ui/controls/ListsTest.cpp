/*
 * Checks the table and collection views against small data sources defined here. The tests confirm
 * that only rows or items in sight get cells, that cells scrolled away are dequeued and reused
 * rather than built again, and that clicks reach the source's select callback. They also check
 * that both views scroll with a floating indicator instead of the system scroll bar. Each view is
 * shown at a fixed size before its source is set, and the expected counts and rectangles rest on
 * that size.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"
#include "support/TestSupport.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Two sections, one row and then 30, so the content is far taller than a 300-point view.
// `requested` counts every cell asked for, while `made` counts only the cells built new.
class Rows : public TableViewDataSource {
 public:
  int numberOfSections(TableView *) override { return 2; }
  int numberOfRows(TableView *, int section) override { return section == 0 ? 1 : 30; }
  // A new cell is built only when the dequeue returns none. The accessory is set on every call, so
  // a reused cell that once held the checkmark loses it.
  TableViewCell *cellForRow(TableView *table, IndexPath path) override {
    ++requested;
    TableViewCell *cell = table->dequeueReusableCell("Cell");
    if (!cell) {
      cell = new TableViewCell(TableViewCell::Style::Subtitle, "Cell");
      ++made;
    }
    cell->textLabel()->setText(QStringLiteral("%1-%2").arg(path.section).arg(path.row));
    cell->setAccessoryType(path == checked ? TableViewCell::Accessory::Checkmark : TableViewCell::Accessory::None);
    return cell;
  }
  void didSelectRow(TableView *, IndexPath path) override { selected.push_back(path); }
  int requested = 0;
  int made = 0;
  IndexPath checked{1, 2};
  std::vector<IndexPath> selected;
};

TEST(Lists, TableShowsRowsInSightReusesCellsAndReportsClicks) {
  QWidget window;
  window.resize(400, 300);
  TableView table(TableView::Style::InsetGrouped, &window);
  table.setGeometry(0, 0, 400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Rows rows;
  table.setDataSource(&rows);
  // Only a handful of the 31 rows fit in 300 points, so the cell count must stay well below the
  // row count.
  const int shown = int(table.visibleCells().size());
  EXPECT_GT(shown, 3);
  EXPECT_LT(shown, 12) << "only the rows in sight get cells";
  TableViewCell *checkedCell = table.cellForRow({1, 2});
  ASSERT_TRUE(checkedCell);
  EXPECT_EQ(checkedCell->accessoryType(), TableViewCell::Accessory::Checkmark);
  EXPECT_NEAR(table.rectForRow({0, 0}).left(), 20, 0.1) << "inset-grouped rows keep a margin";

  const QRectF target = table.rectForRow({1, 1});
  // rectForRow is in content coordinates. Subtracting the content offset turns it into viewport
  // coordinates, though at offset 0 nothing changes.
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                    (target.center() - QPointF(0, table.contentOffset())).toPoint());
  ASSERT_EQ(rows.selected.size(), 1u);
  EXPECT_EQ(rows.selected[0], (IndexPath{1, 1}));

  const int madeBefore = rows.made;
  // Scrolling to the content height shows the last rows and puts row {0, 0} out of sight.
  table.setContentOffset(table.contentHeight());
  EXPECT_EQ(table.cellForRow({0, 0}), nullptr);
  EXPECT_TRUE(table.cellForRow({1, 29}));
  // At most two new cells are allowed; the rest of the rows now in sight must reuse cells from
  // rows scrolled away.
  EXPECT_LE(rows.made, madeBefore + 2) << "cells scrolled away are handed out again";
  EXPECT_EQ(table.cellForRow({1, 29})->textLabel()->text(), "1-29");
}

// cellForItem relies on the factory registered for "Cell", so the dequeue always yields a cell.
// The item number is stored on it so a reused cell can be checked against the item it now shows.
class Grid : public CollectionViewDataSource {
 public:
  int numberOfItems(CollectionView *) override { return count; }
  CollectionViewCell *cellForItem(CollectionView *view, IndexPath path) override {
    CollectionViewCell *cell = view->dequeueReusableCell("Cell", path);
    cell->setProperty("item", path.item());
    return cell;
  }
  void didSelectItem(CollectionView *, IndexPath path) override { selected.push_back(path.item()); }
  int count = 100;
  std::vector<int> selected;
};

TEST(Lists, GridLaysOutColumnsAndScrollsWithTheWheel) {
  QWidget window;
  window.resize(302, 300);
  CollectionView grid(&window);
  grid.setGeometry(0, 0, 302, 300);
  int made = 0;
  grid.registerCell("Cell", [&] {
    ++made;
    return new CollectionViewCell("Cell");
  });
  grid.setItemSize(QSizeF(100, 100));
  grid.setMinimumLineSpacing(2);
  grid.setMinimumInteritemSpacing(0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Grid source;
  grid.setDataSource(&source);
  // Three columns of 100 in 302 points: the 2 spare points become the gaps.
  EXPECT_EQ(grid.rectForItem({0, 1}), QRectF(101, 0, 100, 100));
  // Item 3 starts the second row at y = 100 + 2 (line spacing) = 102.
  EXPECT_EQ(grid.rectForItem({0, 3}), QRectF(0, 102, 100, 100));
  // Rows start at y 0, 102 and 204, so they meet the 300-point view, while a fourth row at 306
  // does not. That gives 3 rows of 3 items.
  EXPECT_EQ(grid.indexPathsForVisibleItems().size(), 9);

  // x 250 lies in column 2 (202 to 302) and y 150 in row 1 (102 to 202), so the item is 1 × 3 + 2
  // = 5.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(250, 150));
  ASSERT_EQ(source.selected.size(), 1u);
  EXPECT_EQ(source.selected[0], 5);

  const int madeBefore = made;
  for (int i = 0; i < 10; ++i) testing_support::sendWheel(grid.viewport(), QPointF(150, 150), -120, Qt::NoModifier);
  EXPECT_GT(grid.contentOffset(), 0);
  const auto visible = grid.indexPathsForVisibleItems();
  ASSERT_FALSE(visible.isEmpty());
  // The first visible item past 2 means the whole first row has scrolled out.
  EXPECT_GT(visible.first().item(), 2);
  // At most three new cells (one row) may be built; the other rows coming into sight reuse cells.
  EXPECT_LE(made, madeBefore + 3);
  EXPECT_EQ(grid.cellForItem(visible.first())->property("item").toInt(), visible.first().item());
  source.count = 2;
  grid.reloadData();
  EXPECT_LE(grid.indexPathsForVisibleItems().size(), 2);
}

}  // namespace

namespace {

// Tables and grids scroll with a thin dark-theme indicator floating over their right edge, never
// the system's light scroll bar, so the rows keep the whole width and the colours stay those of
// the screens around them.
TEST(Lists, TablesAndGridsShowTheFloatingScrollIndicator) {
  QWidget window;
  window.resize(400, 300);
  TableView table(TableView::Style::InsetGrouped, &window);
  table.setGeometry(0, 0, 200, 300);
  CollectionView grid(&window);
  grid.setGeometry(200, 0, 200, 300);
  grid.registerCell("Cell", [] { return new CollectionViewCell("Cell"); });
  grid.setItemSize(QSizeF(60, 60));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Rows rows;
  table.setDataSource(&rows);
  Grid items;
  grid.setDataSource(&items);
  // Scroll areas show or hide their bars on a later layout pass.
  QCoreApplication::processEvents();
  // Both views share the ReusingScrollView base, so the same checks run on each.
  for (ReusingScrollView *view : {static_cast<ReusingScrollView *>(&table), static_cast<ReusingScrollView *>(&grid)}) {
    SCOPED_TRACE(view == &table ? "table" : "grid");
    EXPECT_FALSE(view->verticalScrollBar()->isVisible()) << "no system scroll bar";
    EXPECT_EQ(view->viewport()->width(), view->width()) << "the content keeps the whole width";
    QScrollBar *indicator = view->scrollIndicator();
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(indicator->isVisible()) << "the content is taller than the view";
    // A 10-point strip along the right edge over the full height, drawn over the content rather
    // than taking width from it.
    EXPECT_EQ(indicator->geometry(), QRect(view->width() - 10, 0, 10, view->height()));
    view->setContentOffset(view->contentHeight());
    EXPECT_EQ(indicator->value(), indicator->maximum()) << "the indicator follows the content";
    // Setting the indicator's value moves the content, the reverse of the check above.
    indicator->setValue(0);
    EXPECT_EQ(view->contentOffset(), 0) << "and dragging it scrolls the content";
  }
  // Short content: no indicator.
  items.count = 2;
  grid.reloadData();
  EXPECT_FALSE(grid.scrollIndicator()->isVisible());
}

}  // namespace
