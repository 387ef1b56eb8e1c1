#include "effects/ParvolensFilter.h"

#include "platform/media/FloatFrame.h"

QImage ParvolensFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const ParvolensParameters p = parameters();  // one consistent set for the whole frame
  if (request.sourceImage.isNull() || !(p.blurRadius > 0.0f)) return request.sourceImage;
  // Straight from the decoded frame into the filter's linear picture and back, all pooled.
  const platform::FloatImage linear = platform::media::frameToLinear(request.sourceImage);
  if (linear.isNull()) return request.sourceImage;
  const platform::FloatImage filtered = apply(p, linear);
  if (filtered.isNull()) return request.sourceImage;
  return platform::media::linearToFrame(filtered);
}

std::shared_ptr<platform::media::VideoComposition> ParvolensFilter::filterVideo(
    std::shared_ptr<const ParvolensFilter> filter, const platform::media::AssetPtr &asset) {
  return platform::media::VideoComposition::withAsset(
      asset, [filter = std::move(filter)](const platform::media::VideoFrameRequest &request) {
        return filter->filterVideoFrame(request);
      });
}
