#include "video/VideoCrop.h"

#include "platform/media/FrameConvert.h"
#include "platform/ui/Icons.h"

#include <algorithm>
#include <cmath>

namespace {

// The nearest even number not above v.
int evenDown(int v) { return v - (v & 1); }

}  // namespace

QRect VideoCrop::pixelRect(const QRectF &r, const QSize &picture) {
  const int W = picture.width(), H = picture.height();
  if (W < kMinimumSide || H < kMinimumSide) return {};
  if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
    return {};
  // Edges in pixels, bottom-left origin, clamped to the picture.
  const auto clampX = [&](double v) { return std::clamp(v, 0.0, double(W)); };
  const auto clampY = [&](double v) { return std::clamp(v, 0.0, double(H)); };
  const double left = clampX(r.x() * W), right = clampX((r.x() + r.width()) * W);
  const double bottom = clampY((1.0 - r.y() - r.height()) * H), top = clampY((1.0 - r.y()) * H);
  const int x = int(std::lround(std::min(left, right)));
  const int y = int(std::lround(std::min(bottom, top)));
  const int w = evenDown(std::min(int(std::lround(std::abs(right - left))), W - x));
  const int h = evenDown(std::min(int(std::lround(std::abs(top - bottom))), H - y));
  if (w < kMinimumSide || h < kMinimumSide) return {};
  return QRect(x, y, w, h);
}

QImage VideoCrop::cropFrame(const QImage &frame, const QRect &pixelRect, const QSize &fullSize) {
  if (frame.isNull() || pixelRect.isEmpty() || fullSize.isEmpty()) return {};
  QRectF rect(pixelRect);
  if (frame.size() != fullSize) {
    const double sx = double(frame.width()) / fullSize.width();
    const double sy = double(frame.height()) / fullSize.height();
    rect = QRectF(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
  }
  return platform::media::cropBottomLeft(frame, rect);
}

std::shared_ptr<platform::media::VideoComposition> VideoCrop::buildVideoComposition(
    const platform::media::AssetPtr &asset) const {
  if (!asset) return nullptr;
  const platform::media::AssetTrack *track = asset->firstTrack(platform::media::MediaType::Video);
  if (!track) return nullptr;
  // The picture as the handler sees its frames: upright, so a track stored turned a quarter
  // (a portrait phone movie) is cropped as the portrait picture it shows.
  const QSize full = asset->uprightVideoSize();
  const QRect rect = pixelRect(cropRect, full);
  if (rect.isEmpty()) return nullptr;
  auto composition = platform::media::VideoComposition::withAsset(
      asset, [rect, full](const platform::media::VideoFrameRequest &request) {
        return cropFrame(request.sourceImage, rect, full);
      });
  // The same cut as data, so that an export can make it on the stored pixels.
  composition->geometry = [rect] { return platform::media::VideoGeometry{rect, {}}; };
  composition->renderSize = QSizeF(rect.size());
  return composition;
}

platform::Image verticalFlipIcon() {
  if (platform::ui::hasSymbol(QStringLiteral("trapezoid.and.line.horizontal")))
    return platform::ui::symbolImage(QStringLiteral("trapezoid.and.line.horizontal"));
  const platform::Image flip = platform::ui::symbolImage(QStringLiteral("flip.horizontal"));
  return platform::Image(flip.pixels(), platform::ImageOrientation::Right, flip.scale());
}
