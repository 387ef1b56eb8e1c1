#include "platform/media/VideoComposition.h"

#include <cmath>

namespace platform::media {

std::shared_ptr<VideoComposition> VideoComposition::withAsset(const AssetPtr &asset, Handler handler) {
  auto composition = std::make_shared<VideoComposition>();
  if (asset) {
    composition->renderSize = QSizeF(asset->uprightVideoSize());
    composition->frameDuration = asset->nominalFrameDuration();
  }
  composition->handler = std::move(handler);
  return composition;
}

QSize VideoComposition::renderPixelSize() const {
  return QSize(int(std::lround(renderSize.width())), int(std::lround(renderSize.height())));
}

QImage VideoComposition::render(const QImage &source, Time compositionTime) const {
  if (!handler) return source;
  return handler(VideoFrameRequest{source, compositionTime, renderPixelSize()});
}

}  // namespace platform::media
