#pragma once

#include <QLabel>

namespace platform::ui {

// A text label: white system text of 17 points by default on a clear ground, one line unless told
// otherwise. It lets clicks through to what lies below unless user interaction is switched on.
class Label : public QLabel {
  Q_OBJECT

 public:
  explicit Label(const QString &text = {}, QWidget *parent = nullptr);

  void setTextColor(const QColor &color);
  QColor textColor() const;
  void setFontSize(double points);
  // 0 for any number of lines (wrapping at the width), 1 for a single line.
  void setNumberOfLines(int lines);
  int numberOfLines() const { return lines_; }
  void setUserInteractionEnabled(bool enabled);
  // Resizes the label to fit its text, keeping its position. Wrapping labels keep their width
  // when they have one.
  void sizeToFit();
  QSizeF sizeThatFits(double maxWidth) const;

 private:
  int lines_ = 1;
};

}  // namespace platform::ui
