/*
 * Holds a frame handler and the size it renders to, taken from an asset by withAsset. render and
 * renderRows pass each source picture, with its time and the rounded pixel size, to the handler or
 * the row handler; without a handler, pictures go through unchanged. parametersChanged raises a
 * generation counter and calls the observers registered through observeParameters under one shared
 * mutex, and each registration returns a token whose release clears its callback.
 */
#include "platform/media/VideoComposition.h"

#include <algorithm>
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
  // lround rounds halves away from zero, so a width of 1919.5 gives 1920.
  return QSize(int(std::lround(renderSize.width())), int(std::lround(renderSize.height())));
}

QSize VideoGeometry::outputSize(QSize upright) const {
  // With a cut of 1080 x 1920 and an orientation that swaps sides, the output is 1920 x 1080.
  const QSize cut = crop.isEmpty() ? upright : crop.size();
  return orientation.uprightSize(cut);
}

std::optional<VideoGeometry> VideoComposition::frameGeometry() const {
  // Without a handler, pictures pass through as they are, so the default geometry holds; with a
  // handler but no geometry function, the geometry is unknown.
  if (!handler) return VideoGeometry{};
  if (!geometry) return std::nullopt;
  return geometry();
}

QImage VideoComposition::render(const QImage &source, Time compositionTime) const {
  if (!handler) return source;
  return handler(VideoFrameRequest{source, compositionTime, renderPixelSize()});
}

bool VideoComposition::renderRows(const QImage &source, Time compositionTime, const RowSink &sink) const {
  if (!handler || !rowHandler) return false;
  return rowHandler(VideoFrameRequest{source, compositionTime, renderPixelSize()}, sink);
}

void VideoComposition::parametersChanged() const {
  // The counter rises before any observer runs, so an observer that reads it from its callback
  // sees the new generation.
  parameterGeneration_.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(observers_->mutex);
  auto &list = observers_->list;
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto &weak) { return weak.expired(); }), list.end());
  for (const auto &weak : list) {
    // Callbacks run under the mutex, so a callback that registers or releases an observer of this
    // composition would block forever. The test of *fn skips callbacks cleared by released tokens.
    if (auto fn = weak.lock(); fn && *fn) (*fn)();
  }
}

std::shared_ptr<void> VideoComposition::observeParameters(std::function<void()> fn) const {
  auto callback = std::make_shared<std::function<void()>>(std::move(fn));
  // A weak pointer, so a token that outlives the composition keeps nothing alive and then clears
  // nothing.
  std::weak_ptr<Observers> observers = observers_;
  {
    std::lock_guard lock(observers_->mutex);
    observers_->list.push_back(callback);
  }
  // The token keeps the callback alive; letting it go takes the lock, so it waits for a call
  // under way and no call starts after it.
  return std::shared_ptr<void>(new int(0), [callback, observers](int *token) mutable {
    delete token;
    if (auto o = observers.lock()) {
      std::lock_guard lock(o->mutex);
      *callback = nullptr;
    }
  });
}

}  // namespace platform::media
