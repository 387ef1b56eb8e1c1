#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ReusableCells.h"

namespace platform::ui {

class TableView;

// A row of a table: an optional picture at the left, a title, an optional detail line under it
// (subtitle style) and an optional checkmark or disclosure chevron at the right.
class TableViewCell : public ReusableCell {
  Q_OBJECT

 public:
  enum class Style { Default, Subtitle };
  enum class Accessory { None, Checkmark, DisclosureIndicator };
  enum class SelectionStyle { None, Default };

  TableViewCell(Style style, const QString &reuseIdentifier, QWidget *parent = nullptr);

  Label *textLabel() const { return textLabel_; }
  Label *detailTextLabel() const { return detailTextLabel_; }
  ImageView *imageView() const { return imageView_; }
  void setImage(const platform::Image &image);
  Accessory accessoryType() const { return accessory_; }
  void setAccessoryType(Accessory accessory);
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
  void setCellBackgroundColor(const QColor &color);

 protected:
  void layoutSubviews() override;
  void paintEvent(QPaintEvent *event) override;

 private:
  friend class TableView;
  Style style_;
  Label *textLabel_;
  Label *detailTextLabel_;
  ImageView *imageView_;
  Accessory accessory_ = Accessory::None;
  SelectionStyle selectionStyle_ = SelectionStyle::Default;
  QColor cellBackground_ = QColor(44, 44, 46);
  // Rounded corners of the first and last rows of a section, in the inset-grouped style.
  bool roundTop_ = false;
  bool roundBottom_ = false;
  bool separator_ = false;
};

// What a table asks of its owner. Only the row count and the cells are required.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView *tableView);
  virtual int numberOfRows(TableView *tableView, int section) = 0;
  virtual TableViewCell *cellForRow(TableView *tableView, IndexPath indexPath) = 0;
  virtual double heightForRow(TableView *tableView, IndexPath indexPath);
  virtual QString titleForHeader(TableView *tableView, int section);
  virtual void didSelectRow(TableView *tableView, IndexPath indexPath);
};

// A vertical list of rows in sections. The inset-grouped style shows each section as a rounded
// card with margins, the plain style rows edge to edge.
class TableView : public ReusingScrollView {
  Q_OBJECT

 public:
  enum class Style { Plain, InsetGrouped };
  explicit TableView(Style style = Style::Plain, QWidget *parent = nullptr);

  Style style() const { return style_; }
  // The source is not owned.
  void setDataSource(TableViewDataSource *source);
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height) { rowHeight_ = height; }

  TableViewCell *dequeueReusableCell(const QString &reuseIdentifier);
  // The cell of a row in sight, or null.
  TableViewCell *cellForRow(IndexPath indexPath) const;
  QRectF rectForRow(IndexPath indexPath) const;
  void scrollToRow(IndexPath indexPath);
  int numberOfRows(int section) const;

 protected:
  void computeLayout(double width) override;
  int cellCount() const override { return int(rows_.size()); }
  QRectF cellRect(int index) const override { return rows_[index].rect; }
  ReusableCell *makeCell(int index) override;
  void didClickCell(int index) override;
  void paintContent(QPainter &painter, const QRectF &visible) override;

 private:
  struct Row {
    IndexPath path;
    QRectF rect;
    bool first = false;
    bool last = false;
  };
  struct Header {
    QString title;
    QRectF rect;
  };
  Style style_;
  TableViewDataSource *source_ = nullptr;
  double rowHeight_ = 44;
  QList<Row> rows_;
  QList<Header> headers_;
};

}  // namespace platform::ui
