#pragma once

#include <QObject>
#include <QRectF>
#include <QVector>

#include <functional>

class QPainter;
class QVariantAnimation;

// The frame of the crop box: a thin white border, thick L-shaped handles just outside the
// corners and a 3 x 3 grid that fades in while the user edits. It holds no geometry of its own:
// the canvas gives it the box's frame and paints it on top of the picture. Line rectangles are
// in the overlay's own coordinates (the box's top-left is the origin); the handles stand outside
// its bounds.
class KZCropOverlayView : public QObject {
  Q_OBJECT

 public:
  explicit KZCropOverlayView(QObject *parent = nullptr);

  QRectF frame() const { return frame_; }
  void setFrame(const QRectF &frame);

  // Pixels per point of the screen; grid lines are one device pixel thick.
  void setScreenScale(double scale);
  double screenScale() const { return screenScale_; }

  bool gridHidden() const { return gridHidden_; }
  void setGridHidden(bool hidden, bool animated);
  void setGridHidden(bool hidden) { setGridHidden(hidden, false); }
  // The grid lines' opacity, 0 hidden to 1 shown (it moves while a fade runs).
  double gridAlpha() const { return gridAlpha_; }

  bool displayHorizontalGridLines() const { return displayHorizontalGridLines_; }
  void setDisplayHorizontalGridLines(bool display);
  bool displayVerticalGridLines() const { return displayVerticalGridLines_; }
  void setDisplayVerticalGridLines(bool display);

  // The lines as laid out for the current frame's size.
  const QVector<QRectF> &outerLineViews() const { return outerLineViews_; }  // top, right, bottom, left
  // Element 0 the vertical bar, element 1 the horizontal bar.
  const QVector<QRectF> &topLeftLineViews() const { return topLeftLineViews_; }
  const QVector<QRectF> &topRightLineViews() const { return topRightLineViews_; }
  const QVector<QRectF> &bottomRightLineViews() const { return bottomRightLineViews_; }
  const QVector<QRectF> &bottomLeftLineViews() const { return bottomLeftLineViews_; }
  const QVector<QRectF> &horizontalGridLines() const { return horizontalGridLines_; }
  const QVector<QRectF> &verticalGridLines() const { return verticalGridLines_; }

  // Draws the lines at the frame, with the whole overlay at the given opacity.
  void paint(QPainter &painter, double opacity = 1.0) const;

  // Called whenever something visible changed (a fade step), so the owner repaints.
  std::function<void()> needsDisplay;

 private:
  void layoutLines();
  void setGridAlpha(double alpha);

  QRectF frame_;
  double screenScale_ = 1.0;
  bool gridHidden_ = false;
  double gridAlpha_ = 1.0;
  bool displayHorizontalGridLines_ = true;
  bool displayVerticalGridLines_ = true;
  QVector<QRectF> outerLineViews_;
  QVector<QRectF> topLeftLineViews_;
  QVector<QRectF> topRightLineViews_;
  QVector<QRectF> bottomRightLineViews_;
  QVector<QRectF> bottomLeftLineViews_;
  QVector<QRectF> horizontalGridLines_;
  QVector<QRectF> verticalGridLines_;
  QVariantAnimation *fade_ = nullptr;
};
