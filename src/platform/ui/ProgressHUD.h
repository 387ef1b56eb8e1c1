#pragma once

#include "platform/ui/View.h"

#include <QTimer>

namespace platform::ui {

class Label;

// A progress indicator over a whole window: a dark rounded bezel in the middle with a spinning
// indicator or a ring that fills with the progress, and an optional detail line. While it is
// shown it takes every click, wheel step and key of the window, so nothing below can be used;
// Esc counts as a tap on the bezel when someone listens for that. Hiding removes and deletes it.
class ProgressHUD : public View {
  Q_OBJECT

 public:
  enum class Mode { Indeterminate, AnnularDeterminate };

  // Shows a new HUD over the window of the given widget.
  static ProgressHUD *showHUD(QWidget *widget, bool animated);
  // The HUDs shown over the window of the given widget, the newest last.
  static QList<ProgressHUD *> hudsForWindow(QWidget *widget);
  // Ends the presses held in the window of the given widget as if the pointer had been let go
  // far away: sliders end their touch, drags on views end where they got to. Whatever starts taking the
  // window's input calls it, since the release that would end them is taken too.
  static void endHeldTouches(QWidget *widget);

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  // 0 to 1.
  float progress() const { return progress_; }
  void setProgress(float progress);
  void setDetailsText(const QString &text);
  QString detailsText() const;
  void setDetailsColor(const QColor &color);
  Label *detailsLabel() const { return details_; }
  // The rounded panel in the middle, in the HUD's coordinates.
  QRectF bezelRect() const;
  // Fades out (when animated) and deletes itself. Safe to call more than once.
  void hideHUD(bool animated);
  bool isHiding() const { return hiding_; }

 Q_SIGNALS:
  // A click on the bezel (or Esc).
  void bezelTapped();

 protected:
  void layoutSubviews() override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit ProgressHUD(QWidget *window);

  Mode mode_ = Mode::Indeterminate;
  float progress_ = 0;
  Label *details_ = nullptr;
  QTimer spin_;
  int spinStep_ = 0;
  bool hiding_ = false;
  bool pressedOnBezel_ = false;
};

}  // namespace platform::ui
