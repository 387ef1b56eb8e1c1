#pragma once

#include "platform/ui/View.h"

#include <QStringList>

namespace platform::ui {

// A row of segments of which one is selected. A click on another segment selects it and emits
// valueChanged; selecting in code emits nothing. Tab reaches the control like any other, and the
// left and right arrow keys then select the neighbouring enabled segment as a click does.
class SegmentedControl : public View {
  Q_OBJECT

 public:
  explicit SegmentedControl(const QStringList &titles = {}, QWidget *parent = nullptr);

  int numberOfSegments() const { return int(titles_.size()); }
  QString titleForSegment(int index) const { return titles_.value(index); }
  void setTitles(const QStringList &titles);
  // -1 when none is selected.
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int index);
  void setSegmentEnabled(int index, bool enabled);
  bool isSegmentEnabled(int index) const;

  QRectF segmentRect(int index) const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void valueChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  QStringList titles_;
  QList<bool> enabled_;
  int selected_ = -1;
};

}  // namespace platform::ui
