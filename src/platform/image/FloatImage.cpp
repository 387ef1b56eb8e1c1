#include "platform/image/FloatImage.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/EncodeSteps.h"
#include "platform/image/PixelLanes.h"
#include "platform/image/VectorWidth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <immintrin.h>

namespace platform {

namespace {

// Process-wide pool of large buffers. A released buffer is kept for the next picture of a similar
// size, so that renders of the same size never touch fresh memory after the first one.
//
// Buffers are mapped from the system directly, so that a buffer given back is really returned
// (the allocator would keep it in a thread's heap). Idle buffers are kept up to a quarter of
// physical memory, for the working set of one render of the largest photos, and given back when
// they have lain unused for a few minutes or when the system runs short of memory.
class BufferPool {
 public:
  static BufferPool &shared() {
    static BufferPool *pool = new BufferPool;  // lives until exit; no destruction-order trouble
    return *pool;
  }

  void *acquire(std::size_t bytes, std::size_t *capacity, bool *fresh = nullptr) {
    if (fresh) *fresh = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Best fit among buffers not more than twice as large as needed (plus a little slack for
      // small pictures), so a thumbnail does not take the buffer of a full-size photo.
      auto best = idle_.end();
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->capacity < bytes || it->capacity > bytes * 2 + (std::size_t(1) << 20)) continue;
        if (best == idle_.end() || it->capacity < best->capacity) best = it;
      }
      if (best != idle_.end()) {
        Block block = *best;
        idle_.erase(best);
        idleBytes_ -= block.capacity;
        *capacity = block.capacity;
        return block.data;
      }
    }
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + kPage - 1) / kPage * kPage;
    void *data = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
      *capacity = 0;
      return nullptr;
    }
    *capacity = rounded;
    if (fresh) *fresh = true;
    return data;
  }

  void release(void *data, std::size_t capacity) {
    std::vector<Block> freed;
    const bool low = capacity >= kLargeFrom && memoryIsLow();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (low) {
        // The system needs the memory more than the next render does.
        freed.swap(idle_);
        idleBytes_ = 0;
        freed.push_back({data, capacity, Clock::now()});
      } else {
        idle_.push_back({data, capacity, Clock::now()});
        idleBytes_ += capacity;
        // Keep at most the limit idle; the oldest buffers go first.
        while (idleBytes_ > idleLimit_ && !idle_.empty()) {
          idleBytes_ -= idle_.front().capacity;
          freed.push_back(idle_.front());
          idle_.erase(idle_.begin());
        }
      }
    }
    for (const Block &b : freed) munmap(b.data, b.capacity);
    startTrimmer();
  }

  std::size_t idleBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idleBytes_;
  }

  void trim() { trimOlderThan(Clock::duration::zero()); }

  std::size_t idleLimit() const { return idleLimit_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Block {
    void *data;
    std::size_t capacity;
    Clock::time_point released;
  };
  static constexpr std::size_t kPage = 4096;
  // Buffers from this size on are worth a look at the system's free memory when released.
  static constexpr std::size_t kLargeFrom = std::size_t(4) << 20;
  // How long an unused buffer is kept.
  static constexpr std::chrono::minutes kIdleAge{5};

  BufferPool() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    physical_ = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
    // Without a figure for physical memory, enough for a 12-megapixel render.
    idleLimit_ = physical_ ? physical_ / 4 : std::size_t(1600) << 20;
  }

  void trimOlderThan(Clock::duration age) {
    std::vector<Block> freed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto before = Clock::now() - age;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->released <= before) {
          idleBytes_ -= it->capacity;
          freed.push_back(*it);
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Block &b : freed) munmap(b.data, b.capacity);
  }

  // A thread of its own gives back buffers unused for a while, also when nothing else happens.
  void startTrimmer() {
    if (trimmerStarted_.exchange(true)) return;
    try {
      std::thread([this] {
        for (;;) {
          std::this_thread::sleep_for(std::chrono::seconds(30));
          trimOlderThan(kIdleAge);
        }
      }).detach();
    } catch (const std::system_error &) {
      trimmerStarted_ = false;  // no thread now (memory is short); tried again on a later release
    }
  }

  // Less than an eighth of physical memory is available to new work.
  bool memoryIsLow() const {
    if (!physical_) return false;
    FILE *file = std::fopen("/proc/meminfo", "r");
    if (!file) return false;
    char line[128];
    unsigned long long availableKb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &availableKb) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(file);
    return found && availableKb * 1024 < physical_ / 8;
  }

  std::mutex mutex_;
  std::vector<Block> idle_;
  std::size_t idleBytes_ = 0;
  std::size_t physical_ = 0;
  std::size_t idleLimit_ = 0;
  std::atomic<bool> trimmerStarted_{false};
};

// sRGB 8-bit to linear light.
const std::array<float, 256> &decodeTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(float(i) / 255.0f);
    return t;
  }();
  return table;
}

}  // namespace

const float *srgbToLinearTable() { return decodeTable().data(); }

namespace {

// Linear light to sRGB 8-bit, indexed by the square root of the linear value in 1/4095 steps:
// small enough to stay in the fastest cache, and fine enough everywhere (under 0.06 of an 8-bit
// step) that every 8-bit value survives a round trip through linear light.
constexpr int kEncodeSteps = 4095;
const std::array<std::uint8_t, kEncodeSteps + 1> &encodeTable() {
  static const std::array<std::uint8_t, kEncodeSteps + 1> table = [] {
    std::array<std::uint8_t, kEncodeSteps + 1> t{};
    for (int i = 0; i <= kEncodeSteps; ++i) {
      const double q = double(i) / kEncodeSteps;
      const double v = double(linearToSrgb(float(q * q))) * 255.0;
      t[i] = std::uint8_t(std::clamp(int(v + 0.5), 0, 255));
    }
    return t;
  }();
  return table;
}

// The table indices of a pixel's red, green and blue (alpha lane ignored), values clamped to 0..1
// (NaN to 0).
inline void encodeIndices(const float *rgb, float scale, int index[4]) {
#if defined(__SSE2__)
  __m128 v = _mm_mul_ps(_mm_loadu_ps(rgb), _mm_set1_ps(scale));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));  // maxps turns NaN into 0
  v = _mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(v), _mm_set1_ps(float(kEncodeSteps))), _mm_set1_ps(0.5f));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(index), _mm_cvttps_epi32(v));
#else
  for (int c = 0; c < 3; ++c) {
    float f = rgb[c] * scale;
    f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
    index[c] = int(std::sqrt(f) * float(kEncodeSteps) + 0.5f);
  }
#endif
}

constexpr int kRowGrain = 16;

}  // namespace

FloatImage::FloatImage(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4 * sizeof(float);
  data_ = static_cast<float *>(BufferPool::shared().acquire(bytes, &capacity_));
  if (!data_) return;  // out of memory: a null picture, which every caller handles
  width_ = width;
  height_ = height;
}

FloatImage::~FloatImage() {
  if (data_) BufferPool::shared().release(data_, capacity_);
}

FloatImage::FloatImage(FloatImage &&other) noexcept
    : data_(other.data_), capacity_(other.capacity_), width_(other.width_), height_(other.height_) {
  other.data_ = nullptr;
  other.capacity_ = 0;
  other.width_ = other.height_ = 0;
}

FloatImage &FloatImage::operator=(FloatImage &&other) noexcept {
  if (this != &other) {
    if (data_) BufferPool::shared().release(data_, capacity_);
    data_ = other.data_;
    capacity_ = other.capacity_;
    width_ = other.width_;
    height_ = other.height_;
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.width_ = other.height_ = 0;
  }
  return *this;
}

FloatImage FloatImage::copy() const {
  FloatImage result(width_, height_);
  if (isNull() || result.isNull()) return result;
  const std::size_t rowBytes = std::size_t(stride()) * sizeof(float);
  dispatch::parallelFor(
      0, height_,
      [&](int b, int e) { std::memcpy(result.row(b), row(b), rowBytes * std::size_t(e - b)); },
      kRowGrain);
  return result;
}

void FloatImage::fill(float r, float g, float b, float a) {
  if (isNull()) return;
  dispatch::parallelFor(
      0, height_,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          float *p = row(y);
          for (int x = 0; x < width_; ++x, p += 4) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
          }
        }
      },
      kRowGrain);
}

std::size_t floatImagePoolIdleBytes() { return BufferPool::shared().idleBytes(); }
std::size_t floatImagePoolIdleLimit() { return BufferPool::shared().idleLimit(); }

bool prewarmPoolBuffers(const std::vector<std::size_t> &bytes) {
  struct Held {
    void *data;
    std::size_t capacity;
    bool fresh;
  };
  std::vector<Held> held;
  held.reserve(bytes.size());
  bool ok = true;
  // All held at once, as one render holds them, so that each size gets a buffer of its own.
  for (const std::size_t size : bytes) {
    Held h{nullptr, 0, false};
    h.data = BufferPool::shared().acquire(size, &h.capacity, &h.fresh);
    if (!h.data) {
      ok = false;
      break;
    }
    held.push_back(h);
  }
  constexpr std::size_t kPage = 4096, kChunk = std::size_t(1) << 21;
  for (const Held &h : held) {
    if (!h.fresh) continue;
    const int chunks = int((h.capacity + kChunk - 1) / kChunk);
    dispatch::parallelFor(
        0, chunks,
        [&](int begin, int end) {
          auto *bytes = static_cast<volatile unsigned char *>(h.data);
          const std::size_t to = std::min(h.capacity, std::size_t(end) * kChunk);
          for (std::size_t i = std::size_t(begin) * kChunk; i < to; i += kPage) bytes[i] = 0;
        },
        1);
  }
  for (const Held &h : held) BufferPool::shared().release(h.data, h.capacity);
  return ok;
}
void floatImagePoolTrim() { BufferPool::shared().trim(); }

UprightWalk uprightWalk(const QImage &pixels, ImageOrientation orientation) {
  const int sw = pixels.width(), sh = pixels.height();
  const bool swaps = orientationSwapsSides(orientation);
  UprightWalk walk;
  walk.width = swaps ? sh : sw;
  walk.height = swaps ? sw : sh;
  const std::ptrdiff_t line = pixels.bytesPerLine() / 4;
  auto at = [&](std::ptrdiff_t sx, std::ptrdiff_t sy) { return sx + sy * line; };
  std::ptrdiff_t origin = 0, dx = 1, dy = line;
  switch (orientation) {
    case ImageOrientation::Up: origin = 0; dx = 1; dy = line; break;
    case ImageOrientation::Down: origin = at(sw - 1, sh - 1); dx = -1; dy = -line; break;
    case ImageOrientation::UpMirrored: origin = at(sw - 1, 0); dx = -1; dy = line; break;
    case ImageOrientation::DownMirrored: origin = at(0, sh - 1); dx = 1; dy = -line; break;
    // Turned clockwise: sx = uy, sy = sh - 1 - ux.
    case ImageOrientation::Right: origin = at(0, sh - 1); dx = -line; dy = 1; break;
    // Turned counter-clockwise: sx = sw - 1 - uy, sy = ux.
    case ImageOrientation::Left: origin = at(sw - 1, 0); dx = line; dy = -1; break;
    // Mirrored, then turned counter-clockwise: sx = uy, sy = ux.
    case ImageOrientation::LeftMirrored: origin = 0; dx = line; dy = 1; break;
    // Mirrored, then turned clockwise: sx = sw - 1 - uy, sy = sh - 1 - ux.
    case ImageOrientation::RightMirrored: origin = at(sw - 1, sh - 1); dx = -line; dy = -1; break;
  }
  walk.origin = origin;
  walk.dx = dx;
  walk.dy = dy;
  return walk;
}

FloatImage toLinear(const Image &image) {
  if (image.isNull()) return {};
  QImage pixels = image.pixels();
  if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32)
    pixels = pixels.convertToFormat(QImage::Format_ARGB32);
  if (pixels.isNull()) return {};

  const UprightWalk walk = uprightWalk(pixels, image.orientation());
  const int w = walk.width, h = walk.height;
  const std::ptrdiff_t origin = walk.origin, dx = walk.dx, dy = walk.dy;

  FloatImage result(w, h);
  if (result.isNull()) return result;
  const auto *source = reinterpret_cast<const std::uint32_t *>(pixels.constBits());
  const float *table = decodeTable().data();
  const bool opaque = pixels.format() == QImage::Format_RGB32;
  dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        for (int uy = y0; uy < y1; ++uy) {
          const std::uint32_t *s = source + origin + std::ptrdiff_t(uy) * dy;
          float *out = result.row(h - 1 - uy);
          for (int x = 0; x < w; ++x, s += dx, out += 4) {
            const std::uint32_t v = *s;
            const float a = opaque ? 1.0f : float(v >> 24) * (1.0f / 255.0f);
            out[0] = table[(v >> 16) & 0xff] * a;
            out[1] = table[(v >> 8) & 0xff] * a;
            out[2] = table[v & 0xff] * a;
            out[3] = a;
          }
        }
      },
      kRowGrain);
  return result;
}

namespace {

bool encodeSrgbRowPlain(const float *in, int width, std::uint32_t *out);

// The code of the plain row for one channel value of a pixel with this alpha.
int plainCode(float value, float alpha) {
  const float pixel[4] = {value, value, value, alpha};
  std::uint32_t out = 0;
  encodeSrgbRowPlain(pixel, 1, &out);
  return int((out >> 16) & 0xff);
}

EncodeSteps &pictureSteps() {
  static auto *steps = new EncodeSteps(&plainCode);  // lives until exit, as its tables
  return *steps;
}

// Eight pixels at a time giving the plain row's bytes: the colours of a pixel whose alpha is
// below 1 are scaled by its inverse, then clamped and encoded. Where the eight pixels are all
// opaque, or share an alpha a rounding step or a few below 1 (almost everywhere in a blurred
// opaque picture), the step table of that alpha (see EncodeSteps) takes the colours as they are;
// others are scaled and read from alpha 1's table. The pixels left at the end go through the
// plain row.
__attribute__((target("avx2"))) bool encodeSrgbRowAvx2(const float *in, int width, std::uint32_t *out) {
  EncodeSteps &steps = pictureSteps();
  const std::int32_t *unit = steps.forAlpha(EncodeSteps::kAlpha1);
  if (!unit) return encodeSrgbRowPlain(in, width, out);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f), full = _mm256_set1_ps(255.0f);
  // The channels come out in pixel order 0 2 4 6 1 3 5 7; this puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256i seen = _mm256_setzero_si256();
  std::uint32_t lastAlpha = EncodeSteps::kAlpha1;  // the alpha of the table last looked up
  const std::int32_t *lastTable = unit;
  int x = 0;
  for (; x + 8 <= width; x += 8, in += 32) {
    __m256 channel[4];
    splitChannels8(in, channel);
    const __m256 alpha = channel[3];
    const __m256 opaque = _mm256_cmp_ps(alpha, one, _CMP_GE_OQ);
    const __m256 visible = _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ);
    const __m256i alpha8 = _mm256_blendv_epi8(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(alpha, full), half)),
                                              _mm256_set1_epi32(255), _mm256_castps_si256(opaque));
    const std::int32_t *table = nullptr;
    if (_mm256_movemask_ps(opaque) == 0xff) {
      table = unit;
    } else {
      const __m256i alphaBits = _mm256_castps_si256(alpha);
      const std::uint32_t first = std::uint32_t(_mm256_cvtsi256_si32(alphaBits));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphaBits, _mm256_set1_epi32(std::int32_t(first)))) == -1) {
        if (first != lastAlpha) {
          lastAlpha = first;
          lastTable = steps.forAlpha(first);
        }
        table = lastTable;
      }
    }
    if (!table) {
      const __m256 scale = _mm256_blendv_ps(_mm256_div_ps(one, alpha), one, opaque);
      for (int c = 0; c < 3; ++c) channel[c] = _mm256_mul_ps(channel[c], scale);
      table = unit;
    }
    __m256i pixel = _mm256_slli_epi32(alpha8, 24);
    for (int c = 0; c < 3; ++c) {
      const __m256 v = _mm256_min_ps(_mm256_max_ps(channel[c], zero), one);  // max turns NaN into 0
      const __m256i code = EncodeSteps::codes(table, v);
      pixel = _mm256_or_si256(pixel, c == 0 ? code : _mm256_srli_epi32(code, 8 * c));
    }
    pixel = _mm256_and_si256(pixel, _mm256_castps_si256(visible));  // fully transparent: 0
    // Translucent where alpha8 < 255 or the pixel is not visible.
    seen = _mm256_or_si256(seen, _mm256_andnot_si256(_mm256_castps_si256(visible), _mm256_set1_epi32(-1)));
    seen = _mm256_or_si256(seen, _mm256_cmpgt_epi32(_mm256_set1_epi32(255), alpha8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(pixel, order));
  }
  const bool translucent = !_mm256_testz_si256(seen, seen);
  return encodeSrgbRowPlain(in, width - x, out + x) || translucent;
}

}  // namespace

bool encodeSrgbRow(const float *in, int width, std::uint32_t *out) {
  return vectorBits() >= 256 ? encodeSrgbRowAvx2(in, width, out) : encodeSrgbRowPlain(in, width, out);
}

namespace {

bool encodeSrgbRowPlain(const float *in, int width, std::uint32_t *out) {
  const std::uint8_t *table = encodeTable().data();
  bool translucent = false;
  alignas(16) int index[4];
  for (int x = 0; x < width; ++x, in += 4) {
    const float a = in[3];
    std::uint32_t alpha = 255;
    float scale = 1.0f;
    if (!(a >= 1.0f)) {
      if (!(a > 0.0f)) {
        translucent = true;
        out[x] = 0;
        continue;
      }
      scale = 1.0f / a;
      alpha = std::uint32_t(a * 255.0f + 0.5f);
      translucent = translucent || alpha < 255;
    }
    encodeIndices(in, scale, index);
    out[x] = alpha << 24 | std::uint32_t(table[index[0]]) << 16 | std::uint32_t(table[index[1]]) << 8 |
             table[index[2]];
  }
  return translucent;
}

}  // namespace

namespace {

struct PooledBytes {
  void *data;
  std::size_t capacity;
};

void releasePooledBytes(void *info) {
  auto *lease = static_cast<PooledBytes *>(info);
  BufferPool::shared().release(lease->data, lease->capacity);
  delete lease;
}

}  // namespace

QImage pooledArgb32(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
  auto *lease = new PooledBytes{nullptr, 0};
  lease->data = BufferPool::shared().acquire(bytes, &lease->capacity);
  if (!lease->data) {
    delete lease;
    return {};
  }
  return QImage(static_cast<uchar *>(lease->data), width, height, qsizetype(width) * 4, QImage::Format_ARGB32,
                &releasePooledBytes, lease);
}

Image fromLinear(const FloatImage &image) {
  if (image.isNull()) return {};
  const int w = image.width(), h = image.height();
  QImage pixels = pooledArgb32(w, h);
  if (pixels.isNull()) return {};
  std::atomic<bool> translucent{false};
  std::uint8_t *bits = pixels.bits();
  const std::ptrdiff_t line = pixels.bytesPerLine();
  dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        bool seen = false;
        for (int y = y0; y < y1; ++y)
          seen = encodeSrgbRow(image.row(h - 1 - y), w, reinterpret_cast<std::uint32_t *>(bits + std::ptrdiff_t(y) * line)) || seen;
        if (seen) translucent.store(true, std::memory_order_relaxed);
      },
      kRowGrain);
  if (!translucent.load()) pixels.reinterpretAsFormat(QImage::Format_RGB32);
  return Image(std::move(pixels));
}

}  // namespace platform
