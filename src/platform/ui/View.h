#pragma once

#include "platform/ui/Geometry.h"

#include <QColor>
#include <QWidget>

namespace platform::ui {

// The base of our views: a widget with a background colour (translucent colours blend over what
// lies below), and a layout pass, layoutSubviews, run when its size changes and after
// setNeedsLayout. Subclasses place their subviews there with setFrame.
class View : public QWidget {
  Q_OBJECT

 public:
  explicit View(QWidget *parent = nullptr);

  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor &color);

  // Asks for a layout pass soon (once, however often it is asked); layoutIfNeeded runs a pending
  // one now.
  void setNeedsLayout();
  void layoutIfNeeded();

  // Whether the view takes mouse input itself; when off, clicks fall through to what lies below.
  void setUserInteractionEnabled(bool enabled);
  bool isUserInteractionEnabled() const;

  QRectF bounds() const { return QRectF(QPointF(0, 0), QSizeF(size())); }

 protected:
  virtual void layoutSubviews() {}
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  void runLayout();

  QColor backgroundColor_ = Qt::transparent;
  bool layoutPending_ = false;
};

// A background colour for any widget (views of ours or plain Qt widgets).
void setBackgroundColor(QWidget *widget, const QColor &color);

// The colour controls draw their active parts in. A widget without a tint of its own takes the
// tint of the nearest parent that has one; the default is the system blue.
QColor tintColor(const QWidget *widget);
void setTintColor(QWidget *widget, const QColor &color);
const QColor &systemBlue();

}  // namespace platform::ui
