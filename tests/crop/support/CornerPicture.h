#pragma once
// A picture whose quarters tell where each corner went after cropping, turning or mirroring.

#include <QImage>

namespace testing_support {

// Red, green, blue and white quarters: top-left, top-right, bottom-left, bottom-right.
inline QImage cornerPicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      line[x] = !bottom ? (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)) : (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255));
    }
  }
  return image;
}

}  // namespace testing_support
