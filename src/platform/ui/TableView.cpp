/*
 * Builds a table of rows grouped in sections on top of the reusing scroll view. computeLayout asks
 * the data source for sections, header titles, row counts and heights, and records each row's
 * index path and rectangle, along with the header rectangles, in order. A row's position in rows_
 * is the index the scroll view uses. makeCell obtains cells from the data source and sets their
 * corner and separator flags, and clicks go back to the data source as didSelectRow. TableViewCell
 * lays out an optional image, a title and, in the subtitle style, a detail line, and paints its
 * own background, corners, separator and accessory.
 */
#include "platform/ui/TableView.h"

#include "platform/ui/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace platform::ui {

namespace {
constexpr double kInsetMargin = 20;
constexpr double kSectionGap = 35;
constexpr double kCornerRadius = 10;
}  // namespace

TableViewCell::TableViewCell(Style style, const QString &reuseIdentifier, QWidget *parent)
    : ReusableCell(reuseIdentifier, parent), style_(style) {
  imageView_ = new ImageView({}, this);
  imageView_->setContentMode(ContentMode::AspectFit);
  textLabel_ = new Label({}, this);
  detailTextLabel_ = new Label({}, this);
  detailTextLabel_->setFontSize(12);
  detailTextLabel_->setTextColor(QColor(235, 235, 245, 153));
  // Only the subtitle style ever shows the detail line.
  detailTextLabel_->setVisible(style == Style::Subtitle);
}

void TableViewCell::setImage(const platform::Image &image) {
  imageView_->setImage(image);
  setNeedsLayout();
}

void TableViewCell::setAccessoryType(Accessory accessory) {
  accessory_ = accessory;
  setNeedsLayout();
  update();
}

void TableViewCell::setCellBackgroundColor(const QColor &color) {
  cellBackground_ = color;
  update();
}

void TableViewCell::layoutSubviews() {
  const double h = height();
  double x = 16;
  if (!imageView_->image().isNull()) {
    // Each side of the image is capped at the row height less 8 and is never enlarged: a 60 by 60
    // picture in a 44-pixel row becomes 36 by 36, centred vertically, and the text then starts
    // after it plus 16 pixels.
    const QSizeF size = imageView_->image().size().boundedTo(QSizeF(h - 8, h - 8));
    setFrame(imageView_, QRectF(x, (h - size.height()) / 2, size.width(), size.height()));
    imageView_->show();
    x += size.width() + 16;
  } else {
    imageView_->hide();
  }
  // The text stops 16 pixels from the right edge, or 44 when an accessory mark occupies that
  // space.
  const double right = width() - (accessory_ == Accessory::None ? 16 : 44);
  const double w = std::max(0.0, right - x);
  if (style_ == Style::Subtitle && !detailTextLabel_->text().isEmpty()) {
    const double th = textLabel_->sizeThatFits(0).height();
    const double dh = detailTextLabel_->sizeThatFits(0).height();
    // Title and detail are stacked with a 2-pixel gap and centred as a pair: heights 17 and 14 in
    // a 60-pixel row put the title's top at (60 − 17 − 14 − 2) / 2 = 13.5.
    const double top = (h - th - dh - 2) / 2;
    setFrame(textLabel_, QRectF(x, top, w, th));
    setFrame(detailTextLabel_, QRectF(x, top + th + 2, w, dh));
  } else {
    // Without a detail text, the title gets the row's full height.
    setFrame(textLabel_, QRectF(x, 0, w, h));
  }
}

void TableViewCell::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = cellBackground_;
  // Highlighting lightens the fill only in the default selection style.
  if (isHighlighted() && selectionStyle_ == SelectionStyle::Default) fill = fill.lighter(160);
  const QRectF r = QRectF(rect());
  QPainterPath path;
  const double top = roundTop_ ? kCornerRadius : 0;
  const double bottom = roundBottom_ ? kCornerRadius : 0;
  path.moveTo(r.left(), r.top() + top);
  // Each corner is a quarter arc of radius 10 when rounded, or a square corner otherwise, so that
  // consecutive cells in an inset section join into one block rounded only at its ends.
  if (top > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
  path.lineTo(r.right() - top, r.top());
  if (top > 0) path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
  path.lineTo(r.right(), r.bottom() - bottom);
  if (bottom > 0) path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  path.lineTo(r.left() + bottom, r.bottom());
  if (bottom > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  path.closeSubpath();
  painter.fillPath(path, fill);
  if (separator_) {
    painter.setPen(QPen(QColor(84, 84, 88, 150), 1));
    // The separator starts at the title's left edge, so it is indented past any image.
    painter.drawLine(QPointF(textLabel_->x(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
  }
  // The accessory sits in a 20-pixel box, 16 pixels in from the right edge and centred vertically.
  const QRectF mark(width() - 36, (height() - 20) / 2, 20, 20);
  if (accessory_ == Accessory::Checkmark) {
    symbolIcon(QStringLiteral("checkmark"), tintColor(this)).paint(&painter, mark.toRect());
  } else if (accessory_ == Accessory::DisclosureIndicator) {
    painter.setPen(QPen(QColor(235, 235, 245, 76), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = mark.center();
    painter.drawPolyline(QPolygonF({c + QPointF(-3, -6), c + QPointF(3, 0), c + QPointF(-3, 6)}));
  }
}

// Defaults for the optional data source calls: one section, the table's rowHeight, no header
// titles, and nothing done on selection.
int TableViewDataSource::numberOfSections(TableView *) { return 1; }
double TableViewDataSource::heightForRow(TableView *tableView, IndexPath) { return tableView->rowHeight(); }
QString TableViewDataSource::titleForHeader(TableView *, int) { return {}; }
void TableViewDataSource::didSelectRow(TableView *, IndexPath) {}

TableView::TableView(Style style, QWidget *parent) : ReusingScrollView(parent), style_(style) {}

void TableView::setDataSource(TableViewDataSource *source) {
  source_ = source;
  // Setting a data source rebuilds the layout and cells at once.
  reloadData();
}

TableViewCell *TableView::dequeueReusableCell(const QString &reuseIdentifier) {
  return static_cast<TableViewCell *>(ReusingScrollView::dequeueReusableCell(reuseIdentifier));
}

TableViewCell *TableView::cellForRow(IndexPath indexPath) const {
  // A linear search through the layout; it gives a cell only while that row is in sight, and null
  // otherwise.
  for (int i = 0; i < rows_.size(); ++i) {
    if (rows_[i].path == indexPath) return static_cast<TableViewCell *>(visibleCell(i));
  }
  return nullptr;
}

QRectF TableView::rectForRow(IndexPath indexPath) const {
  for (const Row &row : rows_) {
    if (row.path == indexPath) return row.rect;
  }
  // An index path not in the current layout gives an empty rect.
  return {};
}

void TableView::scrollToRow(IndexPath indexPath) { scrollToRect(rectForRow(indexPath)); }

int TableView::numberOfRows(int section) const {
  int count = 0;
  // Counts come from the last computed layout, not from the data source.
  for (const Row &row : rows_) count += row.path.section == section;
  return count;
}

void TableView::computeLayout(double width) {
  rows_.clear();
  headers_.clear();
  if (!source_) {
    setContentHeight(0);
    return;
  }
  const bool inset = style_ == Style::InsetGrouped;
  const double margin = inset ? kInsetMargin : 0;
  // The inset-grouped style starts 18 pixels down and insets rows by 20 pixels from each side; the
  // plain style uses the full width from the top.
  double y = inset ? 18 : 0;
  const int sections = source_->numberOfSections(this);
  for (int s = 0; s < sections; ++s) {
    const QString title = source_->titleForHeader(this, s);
    if (!title.isEmpty()) {
      // A header takes 32 pixels above its section and only when its title is non-empty; its text
      // is inset 16 pixels further than the rows.
      headers_.append({title, QRectF(margin + 16, y, width - 2 * margin - 32, 32)});
      y += 32;
    }
    const int count = source_->numberOfRows(this, s);
    for (int r = 0; r < count; ++r) {
      const double h = source_->heightForRow(this, {s, r});
      // Each row records whether it is first or last in its section, for corners and separators.
      rows_.append({{s, r}, QRectF(margin, y, std::max(0.0, width - 2 * margin), h), r == 0, r == count - 1});
      y += h;
    }
    if (inset) y += kSectionGap;
  }
  // For example, an inset table whose one section has a header and two 44-pixel rows is 18 + 32 +
  // 88 + 35 = 173 high.
  setContentHeight(y);
}

ReusableCell *TableView::makeCell(int index) {
  const Row &row = rows_[index];
  TableViewCell *cell = source_->cellForRow(this, row.path);
  // A null from the data source is returned unchanged, with no flags set.
  if (!cell) return nullptr;
  const bool inset = style_ == Style::InsetGrouped;
  cell->roundTop_ = inset && row.first;
  cell->roundBottom_ = inset && row.last;
  // Every row except the last of its section draws a separator, and only inset tables round the
  // corners of the first and last rows.
  cell->separator_ = !row.last;
  return cell;
}

void TableView::didClickCell(int index) {
  // The click index is a position in rows_, so it is translated back to an index path.
  if (source_) source_->didSelectRow(this, rows_[index].path);
}

void TableView::paintContent(QPainter &painter, const QRectF &) {
  QFont f = font();
  f.setPixelSize(13);
  painter.setFont(f);
  painter.setPen(QColor(235, 235, 245, 153));
  // Header titles are drawn upper-cased within their recorded rects.
  for (const Header &header : headers_) painter.drawText(header.rect, Qt::AlignLeft | Qt::AlignVCenter, header.title.toUpper());
}

}  // namespace platform::ui
