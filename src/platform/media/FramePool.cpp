#include "platform/media/FramePool.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform::media {

namespace {

constexpr std::size_t kMaxIdleBytes = std::size_t(512) << 20;

struct Pool {
  std::mutex mutex;
  std::multimap<std::size_t, void *> idle;  // by capacity
  std::size_t idleBytes = 0;

  void *take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(bytes);
      if (it != idle.end()) {
        void *p = it->second;
        idle.erase(it);
        idleBytes -= bytes;
        return p;
      }
    }
    return std::aligned_alloc(64, bytes);
  }
  void give(void *p, std::size_t bytes) {
    std::lock_guard lock(mutex);
    if (idleBytes + bytes > kMaxIdleBytes) {
      // Make room by dropping the largest idle buffers first.
      while (!idle.empty() && idleBytes + bytes > kMaxIdleBytes) {
        auto last = std::prev(idle.end());
        idleBytes -= last->first;
        std::free(last->second);
        idle.erase(last);
      }
    }
    idle.emplace(bytes, p);
    idleBytes += bytes;
  }
};

Pool &pool() {
  static Pool *p = new Pool;  // lives to the end of the process: frames may outlive statics
  return *p;
}

struct Lease {
  void *memory;
  std::size_t bytes;
};

void giveBack(void *info) {
  auto *lease = static_cast<Lease *>(info);
  pool().give(lease->memory, lease->bytes);
  delete lease;
}

}  // namespace

QImage pooledImage(QSize size, QImage::Format format) {
  if (size.isEmpty()) return {};
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  const qsizetype rowBytes = ((qsizetype(size.width()) * depth / 8) + 63) / 64 * 64;
  const std::size_t bytes = std::size_t(rowBytes) * size.height();
  void *memory = pool().take(bytes);
  if (!memory) return {};
  auto *lease = new Lease{memory, bytes};
  return QImage(static_cast<uchar *>(memory), size.width(), size.height(), rowBytes, format, giveBack, lease);
}

std::size_t framePoolIdleBytes() {
  std::lock_guard lock(pool().mutex);
  return pool().idleBytes;
}

void framePoolTrim() {
  std::lock_guard lock(pool().mutex);
  for (auto &[bytes, p] : pool().idle) std::free(p);
  pool().idle.clear();
  pool().idleBytes = 0;
}

}  // namespace platform::media
