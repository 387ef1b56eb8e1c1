#include "effects/ColorLookupFilter.h"

#include "platform/image/ColorCube.h"
#include "platform/media/FramePool.h"

// Movie frames arrive as 8-bit sRGB pictures: the look goes straight from 8-bit to 8-bit in one
// fused parallel pass, the same pass the photo path uses, with no float picture in between. The
// table's prepared form and the mix for the intensity are made once and shared by every frame.

platform::media::VideoComposition::Recolor ColorLookupFilter::videoRecolor() const {
  const Parameters p = parameters();  // one consistent set for the whole frame
  if (p.currentFilterIndex <= 0) return {};
  CubePtr cube = fetchCube(cubeNames().at(p.currentFilterIndex));
  if (!cube) return {};
  return [cube = std::move(cube), amount = float(usableIntensity(p.intensity))](QImage &rows) {
    return platform::applyColorCube(rows, rows, *cube->prepared, amount);
  };
}

QImage ColorLookupFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const Parameters p = parameters();  // one consistent set for the whole frame
  if (p.currentFilterIndex <= 0 || request.sourceImage.isNull()) return request.sourceImage;
  const CubePtr cube = fetchCube(cubeNames().at(p.currentFilterIndex));
  if (!cube) return request.sourceImage;
  QImage source = request.sourceImage;
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32)
    source = source.convertToFormat(QImage::Format_RGB32);
  QImage target = platform::media::pooledImage(source.size(), QImage::Format_RGB32);
  if (target.isNull() || source.isNull()) return request.sourceImage;
  if (!platform::applyColorCube(source, target, *cube->prepared, float(usableIntensity(p.intensity))))
    return request.sourceImage;
  return target;
}

std::shared_ptr<platform::media::VideoComposition> ColorLookupFilter::filterVideo(
    std::shared_ptr<const ColorLookupFilter> filter, const platform::media::AssetPtr &asset) {
  auto composition = platform::media::VideoComposition::withAsset(
      asset, [filter](const platform::media::VideoFrameRequest &request) { return filter->filterVideoFrame(request); });
  composition->colorChange = [filter = std::move(filter)] { return filter->videoRecolor(); };
  return composition;
}
