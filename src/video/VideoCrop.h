#pragma once

#include "platform/image/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"

#include <QRect>
#include <QRectF>

#include <memory>

// Cuts a movie to a rectangle of its picture. The rectangle is kept normalised to the upright
// picture (0...1 on both axes, origin at the top-left, y downwards, as the crop overlay keeps it)
// and turned into whole pixels when a composition is built.
class VideoCrop {
 public:
  QRectF cropRect;  // all zero until the screen sets it

  // The smallest picture a crop may give, in pixels on either side (encoders need even sizes).
  static constexpr int kMinimumSide = 2;

  // The crop rectangle in pixels of a picture of the given upright size, origin at the
  // bottom-left as frame handlers see their pictures: rounded to whole pixels, kept inside the
  // picture, its width and height made even (rounded down). Empty when the picture is empty, the
  // rectangle is not a number, or the result would be smaller than kMinimumSide on a side.
  static QRect pixelRect(const QRectF &normalised, const QSize &pictureSize);

  // The composition that cuts every frame of the asset's first video track to the rectangle as it
  // is now (later changes of cropRect do not reach it); its render size is the pixel rectangle's.
  // Null for an asset without a video track or a rectangle that gives no picture (see pixelRect).
  std::shared_ptr<platform::media::VideoComposition> buildVideoComposition(const platform::media::AssetPtr &asset) const;

  // The per-frame work: the part of an upright frame inside the pixel rectangle (bottom-left
  // origin) of a picture of fullSize, moved to the origin. A frame smaller than fullSize (the
  // player decodes at display size) is cut at the same place in proportion. Null when nothing is
  // left of the frame.
  static QImage cropFrame(const QImage &frame, const QRect &pixelRect, const QSize &fullSize);
};

// The picture of the mirror top-bottom button: the icon "trapezoid.and.line.horizontal", or where
// there is none, "flip.horizontal" shown turned a quarter.
platform::Image verticalFlipIcon();
