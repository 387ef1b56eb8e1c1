#pragma once

#include "platform/ui/scroll/ScrollZoomModel.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

// Which part of the crop box a drag grabbed.
enum class KZCropEdge {
  none = 0,
  topLeft = 1,
  top = 2,
  topRight = 3,
  right = 4,
  bottomRight = 5,
  bottom = 6,
  bottomLeft = 7,
  left = 8,
};

enum class KZCroppingStyle { standard = 0, circular = 1 };

// The geometry of the crop canvas, without any widget: the crop box in canvas coordinates, the
// picture panned and zoomed under it (a scroll-and-zoom model whose zooming view is the picture
// as currently turned), the quarter-turn angle, and the crop rectangle in picture units that
// follows from them. The canvas widget paints from it and feeds it input; every operation here
// is immediate (the widget animates between the states).
//
// Sizes are in points. Floors and ceilings are taken in single precision, as the box and the
// offsets have always been computed that way; it keeps results such as 225 x (3000 / 225) at
// exactly 3000.
class KZCropGeometry {
 public:
  static constexpr double kEpsilon = 1.1920929e-7;  // single-precision epsilon, the tolerance
  static constexpr double kContentMargin = 14;      // free space around the usable area
  static constexpr double kMinimumBoxSide = 42;
  static constexpr double kMaximumZoom = 15;

  KZCropGeometry(const QSizeF &imageSize, KZCroppingStyle style = KZCroppingStyle::standard);

  // Told when canBeReset changes.
  std::function<void(bool)> canBeResetChanged;

  // --- The canvas and its first layout.
  QSizeF boundsSize() const { return scroll_.boundsSize(); }
  // Changes the canvas size without re-laying out the box (see layoutForPictureCropRect).
  void setBoundsSize(const QSizeF &size) { scroll_.setBoundsSize(size); }
  bool hasSuperview() const { return hasSuperview_; }
  // The first layout, once the canvas has its size: fits picture and box, then applies an angle
  // or crop frame given before.
  void didMoveToSuperview();

  // --- Geometry.
  KZCroppingStyle croppingStyle() const { return style_; }
  QSizeF originalImageSize() const { return imageSize_; }  // unturned
  QSizeF imageSize() const;                                 // as currently turned
  QRectF contentBounds() const;
  QMarginsF cropRegionInsets() const { return cropRegionInsets_; }
  void setCropRegionInsets(const QMarginsF &insets) { cropRegionInsets_ = insets; }
  bool hasAspectRatio() const;
  bool cropBoxAspectRatioIsPortrait() const { return cropBoxFrame_.height() > cropBoxFrame_.width(); }
  // Where the whole zoomed picture lies in canvas coordinates.
  QRectF imageViewFrame() const { return scroll_.contentFrame(); }
  const platform::ui::ScrollZoomModel &scrollView() const { return scroll_; }
  platform::ui::ScrollZoomModel &scrollView() { return scroll_; }

  QRectF cropBoxFrame() const { return cropBoxFrame_; }
  void setCropBoxFrame(const QRectF &frame);
  // The crop in whole pixels of the picture as turned: what the box frames. While the box shows
  // the chosen ratio, the rectangle has that ratio (or its inverse after a quarter turn) to
  // within a pixel; the box's whole points frame it to within a point.
  QRectF imageCropFrame() const { return imageCropFrameFor(pictureCropRect()); }
  // The same rounding for a rectangle of the picture as pictureCropRect gives it.
  QRectF imageCropFrameFor(const QRectF &exact) const;
  void setImageCropFrame(const QRectF &frame);
  // The crop in the picture as turned, unrounded: what the box frames now.
  QRectF pictureCropRect() const;
  // Lays the box out for the canvas's present size so that it frames `rect` of the picture (as
  // pictureCropRect gives it), as large as the usable area allows and centred, zooming the
  // picture to match. Used on every size change with the rectangle the size change started
  // from, so that the crop survives any number of steps without rounding creeping in.
  void layoutForPictureCropRect(const QRectF &rect);

  int angle() const { return angle_; }
  // Whether the picture lies on its side (a quarter or three quarters turned).
  bool isSideways() const { return angle_ % 180 != 0; }
  // Turns counter-clockwise by quarter turns until |angle| equals |value|; a value that is not
  // a multiple of 90 becomes 0. Before the first layout the value is kept for it.
  void setAngle(int value);

  // --- Layout.
  void layoutInitialImage();
  void moveCroppedContentToCenter();
  bool internalLayoutDisabled() const { return internalLayoutDisabled_; }
  void setInternalLayoutDisabled(bool disabled) { internalLayoutDisabled_ = disabled; }

  // --- Dragging the box.
  KZCropEdge cropEdgeForPoint(const QPointF &point) const;
  // Whether a drag starting at point grabs the box (within 22 points of its border).
  bool boxDragShouldBegin(const QPointF &point) const;
  void beginBoxDrag(const QPointF &point);
  void updateCropBoxFrameWithGesturePoint(const QPointF &point);
  KZCropEdge tappedEdge() const { return tappedEdge_; }
  bool cropBoxResizeEnabled() const { return cropBoxResizeEnabled_; }
  void setCropBoxResizeEnabled(bool enabled) { cropBoxResizeEnabled_ = enabled; }

  // --- Aspect ratio.
  QSizeF aspectRatio() const { return aspectRatio_; }
  void setAspectRatio(const QSizeF &ratio);
  bool aspectRatioLockEnabled() const { return aspectRatioLockEnabled_; }
  void setAspectRatioLockEnabled(bool enabled) { aspectRatioLockEnabled_ = enabled; }
  bool resetAspectRatioEnabled() const { return resetAspectRatioEnabled_; }
  void setResetAspectRatioEnabled(bool enabled) { resetAspectRatioEnabled_ = enabled; }

  // --- Quarter turns. Returns the scale by which the box content grows on screen (for the
  // turning animation), or 0 when nothing happened.
  double rotateImageNinetyDegrees(bool clockwise);
  void captureStateForImageRotation();
  void setCropBoxLastEditedAngle(int angle) { cropBoxLastEditedAngle_ = angle; }
  // What ending an edit does to the geometry: the box is enlarged and centred, and the state a
  // quarter turn returns to is captured.
  void finishEditing();
  // Returns everything to the first layout (and the image's own ratio when allowed).
  void resetLayoutToDefault();

  // --- The user moving and zooming the picture.
  void userScrollBy(const QPointF &delta);
  void userZoomAboutPoint(double factor, const QPointF &point);

  // --- Resettable state.
  bool canBeReset() const { return canBeReset_; }
  void setCanBeReset(bool value);
  void checkForCanReset();

 private:
  bool boxHasTheRatio() const;
  QRectF withLockedRatio(const QRectF &rect, const QSizeF &size) const;
  static double minimumZoomFor(const QSizeF &box, const QSizeF &zooming, const QRectF &usable);

  KZCroppingStyle style_;
  QSizeF imageSize_;
  platform::ui::ScrollZoomModel scroll_;
  QMarginsF cropRegionInsets_;
  QRectF cropBoxFrame_;
  int angle_ = 0;
  QSizeF aspectRatio_;
  bool aspectRatioLockEnabled_ = false;
  bool resetAspectRatioEnabled_ = true;
  bool cropBoxResizeEnabled_ = true;
  bool canBeReset_ = false;
  bool hasSuperview_ = false;
  bool internalLayoutDisabled_ = false;

  KZCropEdge tappedEdge_ = KZCropEdge::none;
  QRectF cropOriginFrame_;
  QPointF panOriginPoint_;

  QSizeF cropBoxLastEditedSize_;
  int cropBoxLastEditedAngle_ = 0;
  double cropBoxLastEditedZoomScale_ = 1;
  double cropBoxLastEditedMinZoomScale_ = 1;
  QSizeF originalCropBoxSize_;
  QPointF originalContentOffset_;

  int restoreAngle_ = 0;
  QRectF restoreImageCropFrame_;
};
