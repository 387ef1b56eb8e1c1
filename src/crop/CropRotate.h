#pragma once

#include "platform/image/Image.h"

#include <QRectF>

// Turning the crop editor's geometry into pixels.

// Whether the picture's pixels carry an alpha channel.
bool hasAlpha(const platform::Image &image);

// The part of the picture that frame covers, where frame is given in points of the picture
// turned clockwise by angle degrees (a multiple of 90; negative angles turn counter-clockwise),
// as the crop canvas reports it. The result is upright, at scale 1, and measures the frame's
// size times the picture's scale in pixels. The frame is cut to the turned picture first.
// With circularClip the corners outside the inscribed ellipse are transparent. A frame that
// misses the picture gives a null image.
platform::Image croppedImageWithFrame(const platform::Image &image, const QRectF &frame, int angle,
                                      bool circularClip);

// The picture mirrored left to right, or top to bottom, as it is shown (its orientation is
// applied first, so the result is upright and the same size in points).
platform::Image horizontalFlipImage(const platform::Image &image);
platform::Image verticalFlipImage(const platform::Image &image);
