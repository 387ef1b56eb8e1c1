#include "platform/media/FramePool.h"

#include "platform/dispatch/Dispatch.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace platform::media {

namespace {

constexpr std::size_t kMaxIdleBytes = std::size_t(512) << 20;

// Idle frames of a size nobody has asked for in this long are given back to the system: the
// movie that used them has been closed. A movie being played or exported asks for its sizes many
// times a second, so its frames always stay.
constexpr std::chrono::seconds kUnusedAge{30};
constexpr std::chrono::seconds kSweepPeriod{10};

// Frames are mapped from the system directly, so that a frame given back is really returned
// (the allocator would keep a freed frame in its heap for the rest of the session).
void *mapFrame(std::size_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmapFrames(const std::vector<std::pair<std::size_t, void *>> &frames) {
  for (const auto &[bytes, p] : frames) munmap(p, bytes);
}

struct Pool {
  std::mutex mutex;
  std::multimap<std::size_t, void *> idle;  // by capacity
  std::size_t idleBytes = 0;
  std::map<std::size_t, FramePoolClock::time_point> lastAsked;  // by capacity
  std::atomic<bool> sweeperStarted{false};

  void *take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex);
      lastAsked[bytes] = FramePoolClock::now();
      auto it = idle.find(bytes);
      if (it != idle.end()) {
        void *p = it->second;
        idle.erase(it);
        idleBytes -= bytes;
        return p;
      }
    }
    return mapFrame(bytes);
  }
  // Throws (memory is short) only before anything has changed.
  void give(void *p, std::size_t bytes) {
    std::multimap<std::size_t, void *> entry;
    entry.emplace(bytes, p);
    std::vector<std::pair<std::size_t, void *>> freed;
    {
      std::lock_guard lock(mutex);
      freed.reserve(idle.size());
      // Make room by dropping the largest idle buffers first.
      while (!idle.empty() && idleBytes + bytes > kMaxIdleBytes) {
        auto last = std::prev(idle.end());
        idleBytes -= last->first;
        freed.emplace_back(*last);
        idle.erase(last);
      }
      idle.insert(entry.extract(entry.begin()));
      idleBytes += bytes;
    }
    unmapFrames(freed);
    startSweeper();
  }
  // Gives back the idle frames of sizes last asked for before the time point, and forgets
  // those sizes.
  void releaseNotAskedSince(FramePoolClock::time_point time) {
    std::vector<std::pair<std::size_t, void *>> freed;
    {
      std::lock_guard lock(mutex);
      for (auto it = lastAsked.begin(); it != lastAsked.end();) {
        if (it->second >= time) {
          ++it;
          continue;
        }
        const auto [first, last] = idle.equal_range(it->first);
        for (auto frame = first; frame != last; ++frame) {
          freed.emplace_back(*frame);
          idleBytes -= frame->first;
        }
        idle.erase(first, last);
        it = lastAsked.erase(it);
      }
      // A frame of a forgotten size, handed back since, was not asked for either.
      for (auto it = idle.begin(); it != idle.end();) {
        if (lastAsked.count(it->first)) {
          ++it;
          continue;
        }
        freed.emplace_back(*it);
        idleBytes -= it->first;
        it = idle.erase(it);
      }
    }
    unmapFrames(freed);
  }
  void trim() {
    std::vector<std::pair<std::size_t, void *>> freed;
    {
      std::lock_guard lock(mutex);
      freed.assign(idle.begin(), idle.end());
      idle.clear();
      idleBytes = 0;
    }
    unmapFrames(freed);
  }

  // A thread of its own gives back frames of sizes no longer used, also when nothing else
  // happens (the user went back to photos).
  void startSweeper() {
    if (sweeperStarted.exchange(true)) return;
    try {
      std::thread([this] {
        for (;;) {
          std::this_thread::sleep_for(kSweepPeriod);
          releaseNotAskedSince(FramePoolClock::now() - kUnusedAge);
        }
      }).detach();
    } catch (...) {
      sweeperStarted = false;  // no thread now (memory is short); tried again on a later return
    }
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

// Hands a buffer back from a destructor, where nothing may throw: when the pool cannot even
// note it (memory is short), it goes straight back to the system.
void release(void *memory, std::size_t bytes) noexcept {
  try {
    pool().give(memory, bytes);
  } catch (...) {
    munmap(memory, bytes);
  }
}

void giveBack(void *info) {
  auto *lease = static_cast<Lease *>(info);
  release(lease->memory, lease->bytes);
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
  // Until a picture owns the buffer it goes back to the pool on every way out: the lease or the
  // picture's own record may not be allocated (memory is short, and that throws), and a picture
  // that is not made never calls giveBack.
  struct Unclaimed {
    void *memory;
    std::size_t bytes;
    Lease *lease = nullptr;
    bool claimed = false;
    ~Unclaimed() {
      if (claimed) return;
      delete lease;
      release(memory, bytes);
    }
  } buffer{memory, bytes};
  buffer.lease = new Lease{memory, bytes};
  QImage image(static_cast<uchar *>(memory), size.width(), size.height(), rowBytes, format, giveBack, buffer.lease);
  buffer.claimed = !image.isNull();
  return image;
}

std::size_t framePoolIdleBytes() {
  std::lock_guard lock(pool().mutex);
  return pool().idleBytes;
}

void framePoolTrim() { pool().trim(); }

void framePoolReleaseNotAskedSince(FramePoolClock::time_point time) { pool().releaseNotAskedSince(time); }

void giveBackFreeMemory() {
  // After the event, so that what the closing screens free on their way out goes too.
  dispatch::async(nullptr, [] {
    try {
      std::thread([] {
        framePoolTrim();
        malloc_trim(0);
      }).detach();
    } catch (const std::system_error &) {
      // No thread now: the memory stays free for the allocator's own use.
    }
  });
}

}  // namespace platform::media
