#include "platform/image/VariableBlur.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/Kernels.h"
#include "platform/image/VectorWidth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <immintrin.h>

namespace platform {

namespace {

std::atomic<bool> workingPicturesFail{false};

// A working picture of the blur (a level, a halved copy, the source in linear light): null when
// memory runs out, or always while a test makes it so.
FloatImage workingPicture(int width, int height) {
  if (workingPicturesFail.load(std::memory_order_relaxed)) return {};
  return FloatImage(width, height);
}

// One pixel, four floats, in one SIMD register.
typedef float v4 __attribute__((vector_size(16)));

inline v4 load4(const float *p) {
  v4 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void store4(float *p, v4 v) { std::memcpy(p, &v, 16); }
inline v4 splat(float f) { return v4{f, f, f, f}; }
inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr int kRowGrain = 4;

// Rows per chunk for the loops whose chunks each start with empty rings of rows, and so redo a
// few rows at their ends: about two chunks per thread (enough to even out the threads' loads),
// and at least minimum rows.
int ringGrain(int rows, int minimum) {
  const int chunks = 2 * dispatch::concurrency();
  return std::max(minimum, (rows + chunks - 1) / chunks);
}

// Smallest sigma (in full-size pixels) of a pre-blurred level; below it the source is mixed
// with the first level.
constexpr float kSmallestLevelSigma = 1.6f;
// Smallest Gaussian worth blurring on a downsampled copy, in pixels of that copy: finer ones
// would not be smooth enough to interpolate back up.
constexpr float kSmallestCoarseSigma = 0.65f;
// Variance (in pixels of the finer picture) added by the [1 3 3 1] / 8 downsampling filter.
constexpr float kDownsampleVariance = 0.75f;

// Symmetric blur kernel: weights[0] is the centre, weights[i] the taps at +-i.
struct Kernel {
  std::vector<float> weights;
  int radius() const { return int(weights.size()) - 1; }
};

// A kernel whose variance is sigma^2. Small sigmas use three taps (a, 1 - 2a, a), whose variance
// is exact; larger ones a normalised sampled Gaussian out to three sigma.
Kernel gaussianKernel(float sigma) {
  Kernel k;
  const float variance = sigma * sigma;
  if (variance <= 0.5f) {
    k.weights = {1.0f - variance, variance * 0.5f};
    return k;
  }
  const int radius = int(std::ceil(3.0f * sigma));
  k.weights.resize(size_t(radius) + 1);
  double sum = 0;
  for (int i = 0; i <= radius; ++i) {
    const double w = std::exp(-double(i) * i / (2.0 * variance));
    k.weights[size_t(i)] = float(w);
    sum += i == 0 ? w : 2 * w;
  }
  for (float &w : k.weights) w = float(w / sum);
  return k;
}

// Kernels up to this radius get loops of their own, unrolled with the weights in registers;
// wider ones share a loop over the radius. Both add the taps in the same order, so they give
// the same floats.
constexpr int kUnrolledRadiusMax = 8;

// One row blurred horizontally, edges clamped. R is the kernel's radius when known at compile
// time, else 0 and r gives it.
template <int R>
void blurRowHorizontally(const float *s, float *d, int w, const float *k, int r) {
  if constexpr (R > 0) r = R;
  constexpr int kHeld = R > 0 ? R + 1 : 1;
  v4 kw[kHeld];
  for (int i = 0; i < kHeld; ++i) kw[i] = splat(k[i]);
  const int inner0 = std::min(r, w), inner1 = std::max(inner0, w - r);
  auto edgePixel = [&](int x) {
    v4 acc = splat(k[0]) * load4(s + 4 * x);
    for (int i = 1; i <= r; ++i)
      acc += splat(k[i]) * (load4(s + 4 * clampInt(x - i, 0, w - 1)) + load4(s + 4 * clampInt(x + i, 0, w - 1)));
    store4(d + 4 * x, acc);
  };
  for (int x = 0; x < inner0; ++x) edgePixel(x);
  for (int x = inner0; x < inner1; ++x) {
    const float *c = s + 4 * x;
    if constexpr (R > 0) {
      v4 acc = kw[0] * load4(c);
      for (int i = 1; i <= R; ++i) acc += kw[i] * (load4(c - 4 * i) + load4(c + 4 * i));
      store4(d + 4 * x, acc);
    } else {
      v4 acc = splat(k[0]) * load4(c);
      for (int i = 1; i <= r; ++i) acc += splat(k[i]) * (load4(c - 4 * i) + load4(c + 4 * i));
      store4(d + 4 * x, acc);
    }
  }
  for (int x = std::max(inner1, inner0); x < w; ++x) edgePixel(x);
}

// One output row of the vertical pass: p[-t] and p[t] are the rows t above and below, already
// blurred horizontally; n floats. R as above.
template <int R>
void combineRows(const float *const *p, float *d, size_t n, const float *k, int r) {
  if constexpr (R > 0) {
    v4 kw[R + 1];
    const float *up[R + 1], *down[R + 1];
    for (int t = 0; t <= R; ++t) {
      kw[t] = splat(k[t]);
      up[t] = p[-t];
      down[t] = p[t];
    }
    for (size_t x = 0; x < n; x += 8) {
      v4 a = kw[0] * load4(down[0] + x);
      v4 b = kw[0] * load4(down[0] + x + 4);
      for (int t = 1; t <= R; ++t) {
        a += kw[t] * (load4(up[t] + x) + load4(down[t] + x));
        b += kw[t] * (load4(up[t] + x + 4) + load4(down[t] + x + 4));
      }
      store4(d + x, a);
      if (x + 4 < n) store4(d + x + 4, b);
    }
  } else {
    for (size_t x = 0; x < n; x += 8) {
      v4 a = splat(k[0]) * load4(p[0] + x);
      v4 b = splat(k[0]) * load4(p[0] + x + 4);
      for (int t = 1; t <= r; ++t) {
        a += splat(k[t]) * (load4(p[-t] + x) + load4(p[t] + x));
        b += splat(k[t]) * (load4(p[-t] + x + 4) + load4(p[t] + x + 4));
      }
      store4(d + x, a);
      if (x + 4 < n) store4(d + x + 4, b);
    }
  }
}

// The same two passes two pixels at a time, for processors with 256-bit vectors. Each lane
// sees the very operations of the loops above, in the same order, so the results are equal
// (which is why the target leaves out fused multiply-add: it would round differently).
#define PARVO_WIDE __attribute__((target("avx2")))
typedef float v8 __attribute__((vector_size(32)));
PARVO_WIDE inline v8 load8(const float *p) {
  v8 v;
  std::memcpy(&v, p, 32);
  return v;
}
PARVO_WIDE inline void store8(float *p, v8 v) { std::memcpy(p, &v, 32); }
PARVO_WIDE inline v8 splat8(float f) { return v8{f, f, f, f, f, f, f, f}; }

// One pixel of the horizontal pass near the row's ends, its taps clamped to the row.
inline void blurPixelClamped(const float *s, float *d, int w, const float *k, int r, int x) {
  v4 acc = splat(k[0]) * load4(s + 4 * x);
  for (int i = 1; i <= r; ++i)
    acc += splat(k[i]) * (load4(s + 4 * clampInt(x - i, 0, w - 1)) + load4(s + 4 * clampInt(x + i, 0, w - 1)));
  store4(d + 4 * x, acc);
}

// Two pixels of the horizontal pass starting at c, none of their taps clamped.
template <int R>
PARVO_WIDE inline void blurPairInside(const float *c, float *d, const v8 *kw) {
  v8 acc = kw[0] * load8(c);
  for (int i = 1; i <= R; ++i) acc += kw[i] * (load8(c - 4 * i) + load8(c + 4 * i));
  store8(d, acc);
}

template <int R>
PARVO_WIDE void blurRowHorizontallyWide(const float *s, float *d, int w, const float *k, int) {
  v8 kw[R + 1];
  for (int i = 0; i <= R; ++i) kw[i] = splat8(k[i]);
  const int inner0 = std::min(R, w), inner1 = std::max(inner0, w - R);
  for (int x = 0; x < inner0; ++x) blurPixelClamped(s, d, w, k, R, x);
  int x = inner0;
  for (; x + 1 < inner1; x += 2) blurPairInside<R>(s + 4 * x, d + 4 * x, kw);
  for (; x < w; ++x) blurPixelClamped(s, d, w, k, R, x);
}

template <int R>
PARVO_WIDE void combineRowsWide(const float *const *p, float *d, size_t n, const float *k, int) {
  v8 kw[R + 1];
  const float *up[R + 1], *down[R + 1];
  for (int t = 0; t <= R; ++t) {
    kw[t] = splat8(k[t]);
    up[t] = p[-t];
    down[t] = p[t];
  }
  for (size_t x = 0; x < n; x += 8) {
    v8 a = kw[0] * load8(down[0] + x);
    for (int t = 1; t <= R; ++t) a += kw[t] * (load8(up[t] + x) + load8(down[t] + x));
    if (x + 8 <= n) {
      store8(d + x, a);
    } else {
      std::memcpy(d + x, &a, 16);  // an odd width: the last pixel alone
    }
  }
}

// And four pixels at a time for processors with 512-bit vectors, lane by lane the same again.
#define PARVO_WIDEST __attribute__((target("avx512f")))
typedef float v16 __attribute__((vector_size(64)));
PARVO_WIDEST inline v16 load16(const float *p) {
  v16 v;
  std::memcpy(&v, p, 64);
  return v;
}
PARVO_WIDEST inline void store16(float *p, v16 v) { std::memcpy(p, &v, 64); }
PARVO_WIDEST inline v16 splat16(float f) { return v16{f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f}; }

template <int R>
PARVO_WIDEST void blurRowHorizontallyWidest(const float *s, float *d, int w, const float *k, int) {
  v16 kw[R + 1];
  v8 kw8[R + 1];
  for (int i = 0; i <= R; ++i) {
    kw[i] = splat16(k[i]);
    kw8[i] = splat8(k[i]);
  }
  const int inner0 = std::min(R, w), inner1 = std::max(inner0, w - R);
  for (int x = 0; x < inner0; ++x) blurPixelClamped(s, d, w, k, R, x);
  int x = inner0;
  for (; x + 3 < inner1; x += 4) {
    const float *c = s + 4 * x;
    v16 acc = kw[0] * load16(c);
    for (int i = 1; i <= R; ++i) acc += kw[i] * (load16(c - 4 * i) + load16(c + 4 * i));
    store16(d + 4 * x, acc);
  }
  for (; x + 1 < inner1; x += 2) blurPairInside<R>(s + 4 * x, d + 4 * x, kw8);
  for (; x < w; ++x) blurPixelClamped(s, d, w, k, R, x);
}

template <int R>
PARVO_WIDEST void combineRowsWidest(const float *const *p, float *d, size_t n, const float *k, int) {
  v16 kw[R + 1];
  const float *up[R + 1], *down[R + 1];
  for (int t = 0; t <= R; ++t) {
    kw[t] = splat16(k[t]);
    up[t] = p[-t];
    down[t] = p[t];
  }
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    v16 a = kw[0] * load16(down[0] + x);
    for (int t = 1; t <= R; ++t) a += kw[t] * (load16(up[t] + x) + load16(down[t] + x));
    store16(d + x, a);
  }
  for (; x < n; x += 4) {  // the last few pixels one at a time
    v4 a = splat(k[0]) * load4(down[0] + x);
    for (int t = 1; t <= R; ++t) a += splat(k[t]) * (load4(up[t] + x) + load4(down[t] + x));
    store4(d + x, a);
  }
}

// The two passes' row functions for a radius.
struct BlurPasses {
  void (*horizontal)(const float *, float *, int, const float *, int);
  void (*vertical)(const float *const *, float *, size_t, const float *, int);
};

template <int R>
constexpr BlurPasses blurPasses() {
  return {&blurRowHorizontally<R>, &combineRows<R>};
}
template <int R>
constexpr BlurPasses wideBlurPasses() {
  return {&blurRowHorizontallyWide<R>, &combineRowsWide<R>};
}
template <int R>
constexpr BlurPasses widestBlurPasses() {
  return {&blurRowHorizontallyWidest<R>, &combineRowsWidest<R>};
}

BlurPasses blurPassesFor(int r) {
  static constexpr BlurPasses table[kUnrolledRadiusMax + 1] = {
      blurPasses<0>(), blurPasses<1>(), blurPasses<2>(), blurPasses<3>(), blurPasses<4>(),
      blurPasses<5>(), blurPasses<6>(), blurPasses<7>(), blurPasses<8>()};
  static constexpr BlurPasses wide[kUnrolledRadiusMax + 1] = {
      blurPasses<0>(),     wideBlurPasses<1>(), wideBlurPasses<2>(), wideBlurPasses<3>(), wideBlurPasses<4>(),
      wideBlurPasses<5>(), wideBlurPasses<6>(), wideBlurPasses<7>(), wideBlurPasses<8>()};
  static constexpr BlurPasses widest[kUnrolledRadiusMax + 1] = {
      blurPasses<0>(),        widestBlurPasses<1>(), widestBlurPasses<2>(), widestBlurPasses<3>(),
      widestBlurPasses<4>(),  widestBlurPasses<5>(), widestBlurPasses<6>(), widestBlurPasses<7>(),
      widestBlurPasses<8>()};
  if (r < 1 || r > kUnrolledRadiusMax) return table[0];
  const int bits = vectorBits();
  return bits >= 512 ? widest[r] : bits >= 256 ? wide[r] : table[r];
}

// The workers' rings of rows, kept between renders: fresh memory is slow to touch (every page
// faults), and each frame of a movie wants the same rings as the last. A ring taken is one kept
// idle of about the size asked for, or a new one; at most kIdleRingBytes lie idle, beyond which
// a ring given back is freed.
constexpr std::size_t kIdleRingBytes = std::size_t(48) << 20;

// Rings start on a cache line, so that the rows of a ring whose width is a multiple of four
// pixels do too (vector loads that straddle two lines are slow).
struct AlignedFree {
  void operator()(float *p) const { ::operator delete[](p, std::align_val_t(64)); }
};
using RingFloats = std::unique_ptr<float[], AlignedFree>;

class RingStore {
 public:
  static RingStore &shared() {
    static RingStore *store = new RingStore;  // lives until exit; no destruction-order trouble
    return *store;
  }
  RingFloats take(std::size_t floats, std::size_t &capacity) {
    {
      std::lock_guard lock(mutex_);
      auto best = idle_.end();
      for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (it->floats >= floats && it->floats <= 2 * floats + 65536 && (best == idle_.end() || it->floats < best->floats))
          best = it;
      if (best != idle_.end()) {
        capacity = best->floats;
        RingFloats data = std::move(best->data);
        idleBytes_ -= best->floats * sizeof(float);
        idle_.erase(best);
        return data;
      }
    }
    capacity = floats;
    return RingFloats(static_cast<float *>(::operator new[](floats * sizeof(float), std::align_val_t(64))));
  }
  void give(RingFloats data, std::size_t floats) {
    std::lock_guard lock(mutex_);
    if (idleBytes_ + floats * sizeof(float) > kIdleRingBytes) return;  // freed
    idle_.push_back({floats, std::move(data)});
    idleBytes_ += floats * sizeof(float);
  }

 private:
  struct Idle {
    std::size_t floats;
    RingFloats data;
  };
  std::mutex mutex_;
  std::vector<Idle> idle_;
  std::size_t idleBytes_ = 0;
};

// A worker's ring of floats from the RingStore, given back when done with.
class RingBuffer {
 public:
  RingBuffer() = default;
  explicit RingBuffer(std::size_t floats) { data_ = RingStore::shared().take(floats, capacity_); }
  RingBuffer(RingBuffer &&other) noexcept = default;
  RingBuffer &operator=(RingBuffer &&other) noexcept {
    release();
    data_ = std::move(other.data_);
    capacity_ = other.capacity_;
    return *this;
  }
  ~RingBuffer() { release(); }
  float *get() const { return data_.get(); }
  explicit operator bool() const { return bool(data_); }

 private:
  void release() {
    if (data_) RingStore::shared().give(std::move(data_), capacity_);
  }
  RingFloats data_;
  std::size_t capacity_ = 0;
};

// The blur's source, read row by row through a cursor that each worker makes for itself: a
// float picture, or an opaque 8-bit one taken into linear light one row at a time.
struct FloatRows {
  const FloatImage &image;
  int width() const { return image.width(); }
  int height() const { return image.height(); }
  struct Cursor {
    const FloatImage *image;
    const float *row(int y) { return image->row(y); }
  };
  Cursor cursor() const { return {&image}; }
};

struct Rgb32Rows {
  const uchar *bits;  // top row first, as Qt stores pictures
  qsizetype stride;
  int w, h;
  int width() const { return w; }
  int height() const { return h; }
  // Keeps the last rows it converted: every read of one output row (at most 2 x
  // kSmallRadiusMax + 1 rows around it) finds its rows still there.
  struct Cursor {
    static constexpr int kSlots = 16;
    const Rgb32Rows *source;
    const float *table;
    RingBuffer ring;  // made on first use, not cleared
    int held[kSlots];
    explicit Cursor(const Rgb32Rows *s) : source(s), table(srgbToLinearTable()) { std::fill(held, held + kSlots, -1); }
    const float *row(int y) {
      if (!ring) ring = RingBuffer(size_t(kSlots) * 4 * size_t(source->w) + 4);
      const int slot = y & (kSlots - 1);
      float *out = ring.get() + size_t(slot) * 4 * size_t(source->w);
      if (held[slot] != y) {
        source->decodeRow(y, table, out);
        held[slot] = y;
      }
      return out;
    }
  };
  Cursor cursor() const { return Cursor(this); }
  // Row y (0 = the bottom) in linear light, opaque.
  void decodeRow(int y, const float *table, float *out) const;
  void decodeRowPlain(const std::uint32_t *in, const float *table, float *out) const {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = in[x];
      store4(out + 4 * x, v4{table[(p >> 16) & 0xff], table[(p >> 8) & 0xff], table[p & 0xff], 1.0f});
    }
  }
};

PARVO_WIDE void decodeRowWide(const std::uint32_t *in, int w, const float *table, float *out);

void Rgb32Rows::decodeRow(int y, const float *table, float *out) const {
  const auto *in = reinterpret_cast<const std::uint32_t *>(bits + qsizetype(h - 1 - y) * stride);
  if (vectorBits() >= 256)
    decodeRowWide(in, w, table, out);
  else
    decodeRowPlain(in, table, out);
}

// Halves the picture with the [1 3 3 1] / 8 filter in both directions; edges clamped. Pixel i
// of the result is centred between pixels 2i and 2i + 1 of the input. Each input row is halved
// once, into a ring of four half rows, and output rows combine four of them.
void halveRow(const float *in, int w, float *out) {
  const int ow = (w + 1) / 2;
  auto tap = [&](int x) { return load4(in + 4 * clampInt(x, 0, w - 1)); };
  int x = 0;
  for (; x < ow && 2 * x - 1 < 0; ++x)
    store4(out + 4 * x, splat(0.125f) * (tap(2 * x - 1) + tap(2 * x + 2)) + splat(0.375f) * (tap(2 * x) + tap(2 * x + 1)));
  for (; x < ow && 2 * x + 2 <= w - 1; ++x) {
    const float *c = in + 8 * x;
    store4(out + 4 * x, splat(0.125f) * (load4(c - 4) + load4(c + 8)) + splat(0.375f) * (load4(c) + load4(c + 4)));
  }
  for (; x < ow; ++x)
    store4(out + 4 * x, splat(0.125f) * (tap(2 * x - 1) + tap(2 * x + 2)) + splat(0.375f) * (tap(2 * x) + tap(2 * x + 1)));
}

// The first halving of an opaque 8-bit picture on processors with 256-bit vectors: the same
// floats as taking its rows into linear light and halving them as above, eight pixels per step.
// The rows are decoded into one array per channel (alpha is 1 throughout, and the filter keeps it
// 1 exactly, so it is not carried), halved along the row in those arrays, and the four half rows
// of an output row combined and put back together as pixels. The arrays carry the clamped edge
// pixels around the row (one before, several after), so every output pixel takes the same path.
constexpr int kPlanarPadBefore = 8;  // floats before a channel's first pixel (one is used)
constexpr int kPlanarPadAfter = 24;  // floats after its last (at most 18 are read)

// Eight pixels from one register per channel (red, green, blue, alpha) to o, as RGBA floats.
PARVO_WIDE inline void storePixels8(float *o, const __m256 (&c)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
  const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
  const __m256 p04 = _mm256_shuffle_ps(t0, t2, 0x44), p15 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 p26 = _mm256_shuffle_ps(t1, t3, 0x44), p37 = _mm256_shuffle_ps(t1, t3, 0xEE);
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p04, p15, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// The red, green and blue of eight 8-bit pixels in linear light.
PARVO_WIDE inline void decodePixels8(const std::uint32_t *in, const float *table, __m256 (&c)[4]) {
  const __m256i byte = _mm256_set1_epi32(0xff);
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
  c[0] = _mm256_i32gather_ps(table, _mm256_and_si256(_mm256_srli_epi32(p, 16), byte), 4);
  c[1] = _mm256_i32gather_ps(table, _mm256_and_si256(_mm256_srli_epi32(p, 8), byte), 4);
  c[2] = _mm256_i32gather_ps(table, _mm256_and_si256(p, byte), 4);
}

// On processors with byte permutes over 512-bit vectors, the table is read sixteen pixels at a
// time without gathers: each byte of the 256 floats is a 256-byte table of its own (four
// registers), looked up for 64 bytes at once by two two-register permutes and a blend on the
// index's top bit; the four looked-up bytes of a value are then put back together as its float.
// The same floats as the table, so the same rows.
#define PARVO_BYTES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool hasByteLookups() {
  static const bool vbmi = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  }();
  return vbmi && vectorBits() >= 512;
}

// The linear values of the 256 codes, byte j of each in plane j.
struct DecodePlanes {
  alignas(64) std::uint8_t plane[4][256];
};
const DecodePlanes &decodePlanes() {
  static const DecodePlanes planes = [] {
    DecodePlanes p{};
    const float *table = srgbToLinearTable();
    for (int i = 0; i < 256; ++i) {
      std::uint8_t bytes[4];
      std::memcpy(bytes, table + i, 4);
      for (int j = 0; j < 4; ++j) p.plane[j][i] = bytes[j];
    }
    return p;
  }();
  return planes;
}

// GCC 12 takes the undefined upper lanes inside its 512-bit intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The planes in registers.
struct PlaneRegisters {
  __m512i r[4][4];
};
PARVO_BYTES __attribute__((always_inline)) inline void loadPlanes(PlaneRegisters &p) {
  const DecodePlanes &planes = decodePlanes();
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j)
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) p.r[j][q] = _mm512_load_si512(planes.plane[j] + 64 * q);
}

// One byte plane looked up for 64 indices.
PARVO_BYTES __attribute__((always_inline)) inline __m512i lookUpPlane(__m512i index, __mmask64 high, const __m512i (&r)[4]) {
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(r[0], index, r[1]),
                                _mm512_permutex2var_epi8(r[2], index, r[3]));
}

// Sixteen pixels' bytes (as arranged by the caller) looked up: within each 128-bit lane, bytes 0
// to 15 become the floats of four registers (bytes 0 - 3 in the first, 4 - 7 in the second, and
// so on), lane by lane.
PARVO_BYTES __attribute__((always_inline)) inline void lookUp16(__m512i index, const PlaneRegisters &p, __m512i &f0,
                                                               __m512i &f1, __m512i &f2, __m512i &f3) {
  const __mmask64 high = _mm512_movepi8_mask(index);
  const __m512i b0 = lookUpPlane(index, high, p.r[0]), b1 = lookUpPlane(index, high, p.r[1]);
  const __m512i b2 = lookUpPlane(index, high, p.r[2]), b3 = lookUpPlane(index, high, p.r[3]);
  const __m512i lo01 = _mm512_unpacklo_epi8(b0, b1), lo23 = _mm512_unpacklo_epi8(b2, b3);
  const __m512i hi01 = _mm512_unpackhi_epi8(b0, b1), hi23 = _mm512_unpackhi_epi8(b2, b3);
  f0 = _mm512_unpacklo_epi16(lo01, lo23);
  f1 = _mm512_unpackhi_epi16(lo01, lo23);
  f2 = _mm512_unpacklo_epi16(hi01, hi23);
  f3 = _mm512_unpackhi_epi16(hi01, hi23);
}

// A row to RGBA floats, sixteen pixels per step: the bytes are arranged so that register m holds
// pixels 4m .. 4m + 3 whole, alpha then set to 1. Returns the pixels done.
PARVO_BYTES int decodeRowBytes(const std::uint32_t *in, int w, float *out) {
  PlaneRegisters p;
  loadPlanes(p);
  // Byte 16L + 4m + c of the index: channel c (red, green, blue, alpha) of pixel 4m + L, whose
  // bytes lie at 4 (4m + L) + {2, 1, 0, 3}.
  alignas(64) std::uint8_t order[64];
  for (int lane = 0; lane < 4; ++lane)
    for (int m = 0; m < 4; ++m)
      for (int c = 0; c < 4; ++c) order[16 * lane + 4 * m + c] = std::uint8_t(4 * (4 * m + lane) + (c == 3 ? 3 : 2 - c));
  const __m512i arrange = _mm512_load_si512(order);
  const __m512 one = _mm512_set1_ps(1.0f);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    __m512i f0, f1, f2, f3;
    lookUp16(_mm512_permutexvar_epi8(arrange, _mm512_loadu_si512(in + x)), p, f0, f1, f2, f3);
    float *o = out + 4 * x;
    _mm512_storeu_ps(o, _mm512_mask_mov_ps(_mm512_castsi512_ps(f0), 0x8888, one));
    _mm512_storeu_ps(o + 16, _mm512_mask_mov_ps(_mm512_castsi512_ps(f1), 0x8888, one));
    _mm512_storeu_ps(o + 32, _mm512_mask_mov_ps(_mm512_castsi512_ps(f2), 0x8888, one));
    _mm512_storeu_ps(o + 48, _mm512_mask_mov_ps(_mm512_castsi512_ps(f3), 0x8888, one));
  }
  return x;
}

// A row to one array per channel, sixteen pixels per step: the bytes are arranged within each
// lane so that the registers come out as the red, green and blue of pixels 0 .. 15 in order.
// Returns the pixels done. Each step fetches the matching line of the row ahead into the cache.
PARVO_BYTES int decodePlanarRowBytes(const std::uint32_t *in, int w, float *const *channel, const std::uint32_t *ahead) {
  PlaneRegisters p;
  loadPlanes(p);
  // Byte 4c + i of each lane: channel c (red, green, blue, alpha) of the lane's pixel i.
  const __m512i arrange =
      _mm512_broadcast_i32x4(_mm_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12, 3, 7, 11, 15));
  int x = 0;
  float *red = channel[0], *green = channel[1], *blue = channel[2];
  for (; x + 16 <= w; x += 16) {
    _mm_prefetch(reinterpret_cast<const char *>(ahead + x), _MM_HINT_T0);
    __m512i f0, f1, f2, f3;
    lookUp16(_mm512_shuffle_epi8(_mm512_loadu_si512(in + x), arrange), p, f0, f1, f2, f3);
    _mm512_storeu_si512(red + x, f0);
    _mm512_storeu_si512(green + x, f1);
    _mm512_storeu_si512(blue + x, f2);
  }
  return x;
}
#pragma GCC diagnostic pop

// A row of opaque 8-bit pixels to linear light RGBA, as Rgb32Rows::decodeRow does.
PARVO_WIDE void decodeRowWide(const std::uint32_t *in, int w, const float *table, float *out) {
  int x = hasByteLookups() ? decodeRowBytes(in, w, out) : 0;
  for (; x + 8 <= w; x += 8) {
    __m256 c[4];
    decodePixels8(in + x, table, c);
    c[3] = _mm256_set1_ps(1.0f);
    storePixels8(out + 4 * x, c);
  }
  for (; x < w; ++x) {
    const std::uint32_t p = in[x];
    store4(out + 4 * x, v4{table[(p >> 16) & 0xff], table[(p >> 8) & 0xff], table[p & 0xff], 1.0f});
  }
}

// Row of 8-bit pixels to linear light, one array per channel (red, green, blue), pads filled;
// meanwhile the row ahead (the next the caller will ask for) is fetched into the cache, a line
// per step, so that its reads meet no wait for memory.
PARVO_WIDE void decodePlanarRow(const std::uint32_t *in, int w, const float *table, float *const *channel,
                                const std::uint32_t *ahead) {
  int x = hasByteLookups() ? decodePlanarRowBytes(in, w, channel, ahead) : 0;
  for (; x + 8 <= w; x += 8) {
    _mm_prefetch(reinterpret_cast<const char *>(ahead + x), _MM_HINT_T0);
    __m256 c[4];
    decodePixels8(in + x, table, c);
    for (int k = 0; k < 3; ++k) _mm256_storeu_ps(channel[k] + x, c[k]);
  }
  for (; x < w; ++x) {
    const std::uint32_t p = in[x];
    channel[0][x] = table[(p >> 16) & 0xff];
    channel[1][x] = table[(p >> 8) & 0xff];
    channel[2][x] = table[p & 0xff];
  }
  for (int c = 0; c < 3; ++c) {
    float *v = channel[c];
    v[-1] = v[0];
    std::fill(v + w, v + w + kPlanarPadAfter, v[w - 1]);
  }
}

// The even and the odd floats of p[0 .. 16), each in the lane order 0 1 4 5 2 3 6 7.
PARVO_WIDE inline v8 evens(const float *p) {
  return v8(_mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), 0x88));
}
PARVO_WIDE inline v8 odds(const float *p) {
  return v8(_mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), 0xDD));
}

// One channel's row halved with the [1 3 3 1] / 8 filter: out[x] from in[2x - 1 .. 2x + 2],
// the pads standing in for the clamped edge pixels.
PARVO_WIDE void halvePlanarRow(const float *in, int ow, float *out) {
  int x = 0;
  for (; x + 8 <= ow; x += 8) {
    const float *c = in + 2 * x;
    const v8 v = splat8(0.125f) * (odds(c - 2) + evens(c + 2)) + splat8(0.375f) * (evens(c) + odds(c));
    _mm256_storeu_ps(out + x, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(__m256(v)), 0xD8)));
  }
  for (; x < ow; ++x) {
    const float *c = in + 2 * x;
    out[x] = 0.125f * (c[-1] + c[2]) + 0.375f * (c[0] + c[1]);
  }
}

// One output row of the halving: the four half rows (each three channel arrays) combined with
// the [1 3 3 1] / 8 filter and put back together as opaque pixels.
PARVO_WIDE void combinePlanarRows(const float *const *r0, const float *const *r1, const float *const *r2,
                                  const float *const *r3, int ow, float *d) {
  int x = 0;
  const v8 eighth = splat8(0.125f), threeEighths = splat8(0.375f);
  for (; x + 8 <= ow; x += 8) {
    __m256 c[4];
    for (int k = 0; k < 3; ++k)
      c[k] = __m256(eighth * (load8(r0[k] + x) + load8(r3[k] + x)) + threeEighths * (load8(r1[k] + x) + load8(r2[k] + x)));
    c[3] = _mm256_set1_ps(1.0f);
    storePixels8(d + 4 * x, c);
  }
  for (; x < ow; ++x) {
    for (int k = 0; k < 3; ++k)
      d[4 * x + k] = 0.125f * (r0[k][x] + r3[k][x]) + 0.375f * (r1[k][x] + r2[k][x]);
    d[4 * x + 3] = 1.0f;
  }
}

// The four half rows an output row of the halving combines: input rows 2y - 1 .. 2y + 2, clamped.
// Each input row is halved once as long as the rows are asked for in order.
struct HalfRowRing {
  int held[4] = {-2, -2, -2, -2};  // input row in each slot
  int height;
  template <class Make>
  int slotFor(int inputRow, Make make) {
    const int r = clampInt(inputRow, 0, height - 1);
    const int slot = (r + 4) % 4;
    if (held[slot] != r) {
      make(r, slot);
      held[slot] = r;
    }
    return slot;
  }
};

// Reads the rows of a picture halved with the [1 3 3 1] / 8 filter in both directions, edges
// clamped (the rows of downsample's result, made one at a time as a reader asks for them).
// Pixel i of the result is centred between pixels 2i and 2i + 1 of the input.
template <class Rows>
class HalvingCursor {
 public:
  explicit HalvingCursor(const Rows &in)
      : rows_(in.cursor()), w_(in.width()), n_(4 * size_t((in.width() + 1) / 2)),
        buffer_(5 * n_) {
    ring_.height = in.height();
  }
  // Writes row y of the halved picture into d.
  void rowInto(int y, float *d) {
    const float *r[4];
    for (int t = 0; t < 4; ++t)
      r[t] = buffer_.get() + n_ * size_t(ring_.slotFor(2 * y - 1 + t, [&](int row, int slot) {
                                  halveRow(rows_.row(row), w_, buffer_.get() + n_ * size_t(slot));
                                }));
    for (size_t i = 0; i < n_; i += 4)
      store4(d + i, splat(0.125f) * (load4(r[0] + i) + load4(r[3] + i)) + splat(0.375f) * (load4(r[1] + i) + load4(r[2] + i)));
  }
  // Row y, valid until the next call.
  const float *row(int y) {
    float *d = buffer_.get() + 4 * n_;
    rowInto(y, d);
    return d;
  }

 private:
  typename Rows::Cursor rows_;
  int w_;
  size_t n_;                         // floats in a halved row
  RingBuffer buffer_;  // four half rows, then a halved row
  HalfRowRing ring_;
};

// A row source (see FloatRows) for a picture halved as above.
template <class Rows>
struct HalvedRows {
  Rows in;
  int width() const { return (in.width() + 1) / 2; }
  int height() const { return (in.height() + 1) / 2; }
  using Cursor = HalvingCursor<Rows>;
  Cursor cursor() const { return Cursor(in); }
};

// The same for an opaque 8-bit picture, through one array per channel on processors with
// 256-bit vectors (see decodePlanarRow), else as above.
template <>
struct HalvedRows<Rgb32Rows> {
  Rgb32Rows in;
  int width() const { return (in.width() + 1) / 2; }
  int height() const { return (in.height() + 1) / 2; }

  class Cursor {
   public:
    explicit Cursor(const Rgb32Rows &in) : in_(in), ow_((in.width() + 1) / 2) {
      if (vectorBits() < 256) {
        plain_.emplace(in);
        return;
      }
      table_ = srgbToLinearTable();
      ring_.height = in.height();
      decodedFloats_ = size_t(kPlanarPadBefore + in.width() + kPlanarPadAfter);
      halfFloats_ = size_t(ow_) + 8;
      buffer_ = RingBuffer(3 * decodedFloats_ + 4 * 3 * halfFloats_ + 4 * size_t(ow_));
      for (int c = 0; c < 3; ++c) decoded_[c] = buffer_.get() + size_t(c) * decodedFloats_ + kPlanarPadBefore;
      for (int slot = 0; slot < 4; ++slot)
        for (int c = 0; c < 3; ++c)
          half_[slot][c] = buffer_.get() + 3 * decodedFloats_ + size_t(slot * 3 + c) * halfFloats_;
    }
    void rowInto(int y, float *d) {
      if (plain_) return plain_->rowInto(y, d);
      const float *const *r[4];
      for (int t = 0; t < 4; ++t)
        r[t] = half_[ring_.slotFor(2 * y - 1 + t, [&](int row, int slot) {
          // The rows are read in order: the one after next is fetched into the cache meanwhile.
          auto line = [&](int r) {
            return reinterpret_cast<const std::uint32_t *>(in_.bits + qsizetype(in_.h - 1 - r) * in_.stride);
          };
          decodePlanarRow(line(row), in_.w, table_, decoded_, line(std::min(row + 2, in_.h - 1)));
          for (int c = 0; c < 3; ++c) halvePlanarRow(decoded_[c], ow_, half_[slot][c]);
        })];
      combinePlanarRows(r[0], r[1], r[2], r[3], ow_, d);
    }
    const float *row(int y) {
      if (plain_) return plain_->row(y);
      float *d = buffer_.get() + 3 * decodedFloats_ + 4 * 3 * halfFloats_;
      rowInto(y, d);
      return d;
    }

   private:
    Rgb32Rows in_;
    int ow_;
    std::optional<HalvingCursor<Rgb32Rows>> plain_;
    const float *table_ = nullptr;
    size_t decodedFloats_ = 0, halfFloats_ = 0;
    RingBuffer buffer_;  // the decoded row, four halved rows, an output row
    float *decoded_[3] = {};
    float *half_[4][3] = {};
    HalfRowRing ring_;
  };
  Cursor cursor() const { return Cursor(in); }
};

// The halved picture, made in full.
template <class Rows>
FloatImage downsample(const Rows &in) {
  const HalvedRows<Rows> halved{in};
  const int oh = halved.height();
  FloatImage out = workingPicture(halved.width(), oh);
  if (out.isNull() || in.width() <= 0 || in.height() <= 0) return out;
  dispatch::parallelFor(
      0, oh,
      [&](int y0, int y1) {
        auto rows = halved.cursor();
        for (int y = y0; y < y1; ++y) rows.rowInto(y, out.row(y));
      },
      ringGrain(oh, kRowGrain));
  return out;
}

// Separable Gaussian blur with clamped edges, from in (a row source, see FloatRows) to out (same
// size). Both passes in one sweep: rows are blurred horizontally into a small ring, and each
// output row combines the ring's rows while they are still in cache, so no full intermediate
// picture is written.
template <class Rows>
void blur(const Rows &in, FloatImage &out, const Kernel &kernel) {
  const int w = in.width(), h = in.height(), r = kernel.radius();
  if (w <= 0 || h <= 0 || out.isNull()) return;
  const float *k = kernel.weights.data();
  const int span = 2 * r + 1;
  // The ring holds the rows one output row needs at once; a kernel taller than the picture
  // needs each of the picture's rows at most once, so the ring never holds more than those.
  const int ringRows = std::min(span, h);
  const size_t rowFloats = 4 * size_t(w);
  // Each chunk recomputes 2r rows at its ends; big enough chunks keep that small.
  const int grain = ringGrain(h, std::max(16, 8 * r));
  const BlurPasses passes = blurPassesFor(r);
  dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        auto rows = in.cursor();
        // Four floats of padding: an odd width reads one pixel past the last row's end.
        RingBuffer ring(size_t(ringRows) * rowFloats + 4);
        std::fill(ring.get() + size_t(ringRows) * rowFloats, ring.get() + size_t(ringRows) * rowFloats + 4, 0.0f);
        std::vector<int> ringRow(static_cast<size_t>(ringRows), -1);
        std::vector<const float *> taps(static_cast<size_t>(span));
        auto blurredRow = [&](int wanted) -> const float * {
          const int y = clampInt(wanted, 0, h - 1);
          const size_t slot = size_t(y % ringRows);
          float *row = ring.get() + slot * rowFloats;
          if (ringRow[slot] != y) {
            passes.horizontal(rows.row(y), row, w, k, r);
            ringRow[slot] = y;
          }
          return row;
        };
        for (int y = y0; y < y1; ++y) {
          for (int t = 0; t < span; ++t) taps[size_t(t)] = blurredRow(y + t - r);
          passes.vertical(taps.data() + r, out.row(y), rowFloats, k, r);
        }
      },
      grain);
}

// Per-pixel kernel for sigmas below the first level: fills weights[0 .. r] and returns r.
constexpr int kSmallRadiusMax = 5;
// The 8-bit source's cursor must hold every row one output row reads, or a read would overwrite a
// row still in use.
static_assert(2 * kSmallRadiusMax + 1 <= Rgb32Rows::Cursor::kSlots);
inline int smallKernel(float sigma, float *weights) {
  const float variance = sigma * sigma;
  if (variance <= 0.5f) {
    weights[0] = 1.0f - variance;
    weights[1] = variance * 0.5f;
    return 1;
  }
  const int r = std::min(kSmallRadiusMax, int(std::ceil(3.0f * sigma)));
  const float scale = -0.5f / variance;
  float sum = weights[0] = 1.0f;
  for (int i = 1; i <= r; ++i) {
    weights[i] = std::exp(scale * float(i * i));
    sum += 2 * weights[i];
  }
  const float inv = 1.0f / sum;
  for (int i = 0; i <= r; ++i) weights[i] *= inv;
  return r;
}

struct Level {
  FloatImage image;
  int scale = 0;        // the image is the picture reduced 2^scale times
  float sigma = 0;      // in full-size pixels
};

// How the pre-blurred levels are made, step by step: either a downsampled copy of the latest
// picture, or a level blurred from it. Sizes follow the source's; sigma_k = sigma_1 *
// sqrt(2)^(k - 1), the last one equal to radius.
struct LevelStep {
  bool downsample = false;
  int width = 0, height = 0;  // of the picture this step makes
  int scale = 0;              // a level's reduction, 2^scale times
  float sigma = 0;            // a level's sigma, in full-size pixels
  float extra = 0;            // a level's blur on top of the latest picture, in its own pixels
};

std::vector<LevelStep> levelPlan(int width, int height, float radius) {
  int count = 1;
  if (radius > kSmallestLevelSigma)
    count = 1 + int(std::floor(std::log(radius / kSmallestLevelSigma) / std::log(std::sqrt(2.0f))));
  std::vector<LevelStep> plan;
  int w = width, h = height;  // latest picture at the current scale
  float currentVariance = 0;  // its blur, in full-size pixels squared
  int scale = 0;
  for (int k = 0; k < count; ++k) {
    const float sigma = radius / std::pow(std::sqrt(2.0f), float(count - 1 - k));
    const float variance = sigma * sigma;
    // Go down in size while the level can still be computed smoothly at the smaller size.
    for (;;) {
      const float step = float(1 << scale);
      const float nextVariance = currentVariance + kDownsampleVariance * step * step;
      const float nextStep = 2 * step;
      const bool tooSmall = std::min(w, h) <= 8;
      if (tooSmall ||
          nextVariance + kSmallestCoarseSigma * kSmallestCoarseSigma * nextStep * nextStep > variance)
        break;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      plan.push_back({true, w, h, 0, 0, 0});
      currentVariance = nextVariance;
      ++scale;
    }
    const float step = float(1 << scale);
    const float extra = std::max(0.0f, variance - currentVariance) / (step * step);
    plan.push_back({false, w, h, scale, sigma, std::sqrt(extra)});
    currentVariance = variance;
  }
  return plan;
}

// The float picture behind a source, if it has one.
const FloatImage *floatImageOf(const FloatRows &rows) { return &rows.image; }
const FloatImage *floatImageOf(const Rgb32Rows &) { return nullptr; }

// The pre-blurred levels, made as levelPlan says. A source without a float picture must start
// with a downsampling step (an empty result otherwise). A downsampled copy made only to be
// blurred into the next level is not kept: the level's blur reads its rows as they are made.
template <class Rows>
std::vector<Level> buildLevels(const Rows &source, float radius) {
  const std::vector<LevelStep> plan = levelPlan(source.width(), source.height(), radius);
  std::vector<Level> levels;
  // Reserved in full: current points into it.
  levels.reserve(size_t(std::count_if(plan.begin(), plan.end(), [](const LevelStep &s) { return !s.downsample; })));
  FloatImage reduced;  // the latest downsampled copy, when it is not itself a level
  const FloatImage *current = floatImageOf(source);  // latest picture at the current scale
  bool atSource = true;
  for (size_t i = 0; i < plan.size(); ++i) {
    const LevelStep &step = plan[i];
    const bool halvesIntoLevel = step.downsample && i + 1 < plan.size() && !plan[i + 1].downsample;
    if (step.downsample && !halvesIntoLevel) {
      FloatImage next = atSource ? downsample(source) : downsample(FloatRows{*current});
      atSource = false;
      if (next.isNull()) return {};  // out of memory
      reduced = std::move(next);
      current = &reduced;
      continue;
    }
    if (!step.downsample && !current) return {};
    const LevelStep &made = halvesIntoLevel ? plan[++i] : step;
    Level level;
    level.scale = made.scale;
    level.sigma = made.sigma;
    level.image = workingPicture(made.width, made.height);
    if (level.image.isNull()) return {};
    const Kernel kernel = gaussianKernel(made.extra);
    if (!halvesIntoLevel)
      blur(FloatRows{*current}, level.image, kernel);
    else if (atSource)
      blur(HalvedRows<Rows>{source}, level.image, kernel);
    else
      blur(HalvedRows<FloatRows>{FloatRows{*current}}, level.image, kernel);
    atSource = false;
    levels.push_back(std::move(level));
    current = &levels.back().image;
  }
  return levels;
}

// The levels made row by row as the rows being rendered need them, instead of in full: each
// step of the plan is a stage that keeps its latest rows in a small ring and makes a missing row
// from the rows of the stage before it. Every row is made by the very functions that make the
// full levels, so the floats are the same; the working set stays small enough for the caches.
class LevelStage {
 public:
  LevelStage(int w, int h) : w_(w), h_(h) {}
  virtual ~LevelStage() = default;
  int width() const { return w_; }
  int height() const { return h_; }
  // Row y (clamped); valid until this stage has made kStageRows more rows.
  virtual const float *row(int y) = 0;

 protected:
  int w_, h_;
};

// Threads up to which, and rows per thread from which, the levels are made row by row (see
// blurRows).
constexpr int kStreamedThreadsMax = 2;
constexpr int kStreamedRowsMin = 256;

// Whether a render of this many rows on the threads at hand makes its levels row by row (in the
// threads' rings) rather than in full (in pool buffers).
bool levelsStreamed(int rows) {
  const int threads = dispatch::concurrency();
  return threads <= kStreamedThreadsMax && rows / threads >= kStreamedRowsMin;
}

// How many rows a blurred stage keeps: more than the furthest a later stage reads ahead of the
// rows being rendered (a few dozen rows at most for the largest kernels), so a row is made once.
constexpr int kStageRows = 48;

// A stage's rows as a row source (see FloatRows), for HalvingCursor.
struct StageRows {
  LevelStage *stage;
  int width() const { return stage->width(); }
  int height() const { return stage->height(); }
  struct Cursor {
    LevelStage *stage;
    const float *row(int y) { return stage->row(y); }
  };
  Cursor cursor() const { return {stage}; }
};

// The rows of a float picture, as they are.
class ImageStage : public LevelStage {
 public:
  explicit ImageStage(const FloatImage &image) : LevelStage(image.width(), image.height()), image_(image) {}
  const float *row(int y) override { return image_.row(clampInt(y, 0, h_ - 1)); }

 private:
  const FloatImage &image_;
};

// A halved picture: its rows made when asked for (the stage after it asks for each row once).
// The stage keeps the source its cursor reads, so it must stay where it was made.
template <class Rows>
class HalvedStage : public LevelStage {
 public:
  explicit HalvedStage(const Rows &in)
      : LevelStage((in.width() + 1) / 2, (in.height() + 1) / 2), halved_{in}, cursor_(halved_.in) {}
  const float *row(int y) override { return cursor_.row(clampInt(y, 0, h_ - 1)); }

 private:
  HalvedRows<Rows> halved_;
  typename HalvedRows<Rows>::Cursor cursor_;
};

// A level blurred from the stage before it, as blur() makes it: input rows blurred along the row
// into a ring, output rows combined from the ring's rows.
class BlurredStage : public LevelStage {
 public:
  BlurredStage(LevelStage &in, const Kernel &kernel)
      : LevelStage(in.width(), in.height()), in_(in), kernel_(kernel), r_(kernel.radius()),
        span_(2 * kernel.radius() + 1), ringRows_(std::min(span_, in.height())), rowFloats_(4 * size_t(w_)),
        passes_(blurPassesFor(r_)),
        // Four floats of padding: an odd width reads one pixel past the last row's end.
        ring_(size_t(ringRows_) * rowFloats_ + 4), out_(size_t(kStageRows) * rowFloats_),
        ringRow_(size_t(ringRows_), -1), outRow_(size_t(kStageRows), -1), taps_(size_t(span_)) {
    std::fill(ring_.get() + size_t(ringRows_) * rowFloats_, ring_.get() + size_t(ringRows_) * rowFloats_ + 4, 0.0f);
  }
  const float *row(int wanted) override {
    const int y = clampInt(wanted, 0, h_ - 1);
    float *d = out_.get() + size_t(y % kStageRows) * rowFloats_;
    if (outRow_[size_t(y % kStageRows)] == y) return d;
    for (int t = 0; t < span_; ++t) taps_[size_t(t)] = blurredRow(y + t - r_);
    passes_.vertical(taps_.data() + r_, d, rowFloats_, kernel_.weights.data(), r_);
    outRow_[size_t(y % kStageRows)] = y;
    return d;
  }

 private:
  const float *blurredRow(int wanted) {
    const int y = clampInt(wanted, 0, h_ - 1);
    const size_t slot = size_t(y % ringRows_);
    float *row = ring_.get() + slot * rowFloats_;
    if (ringRow_[slot] != y) {
      passes_.horizontal(in_.row(y), row, w_, kernel_.weights.data(), r_);
      ringRow_[slot] = y;
    }
    return row;
  }
  LevelStage &in_;
  Kernel kernel_;
  int r_, span_, ringRows_;
  size_t rowFloats_;
  BlurPasses passes_;
  RingBuffer ring_, out_;
  std::vector<int> ringRow_, outRow_;
  std::vector<const float *> taps_;
};

// The stages of a plan for one worker; levels()[k] is level k. A source without a float picture
// must start with a downsampling step (no stages otherwise).
template <class Rows>
class LevelStages {
 public:
  LevelStages(const Rows &source, const std::vector<LevelStep> &plan) {
    LevelStage *current = nullptr;
    if (const FloatImage *image = floatImageOf(source)) current = add(std::make_unique<ImageStage>(*image));
    bool atSource = true;
    for (const LevelStep &step : plan) {
      if (step.downsample) {
        if (atSource)
          current = add(std::make_unique<HalvedStage<Rows>>(source));
        else
          current = add(std::make_unique<HalvedStage<StageRows>>(StageRows{current}));
      } else {
        if (!current) {
          levels_.clear();
          return;
        }
        current = add(std::make_unique<BlurredStage>(*current, gaussianKernel(step.extra)));
        levels_.push_back(current);
      }
      atSource = false;
    }
  }
  const std::vector<LevelStage *> &levels() const { return levels_; }

 private:
  LevelStage *add(std::unique_ptr<LevelStage> stage) {
    stages_.push_back(std::move(stage));
    return stages_.back().get();
  }
  std::vector<std::unique_ptr<LevelStage>> stages_;
  std::vector<LevelStage *> levels_;
};

// Where a full-size column or row falls in a picture reduced 2^scale times: the two neighbours
// and the weight of the second.
struct Tap {
  int i0;
  float f;
};
inline Tap tapAt(int full, int scale, int size) {
  const float step = float(1 << scale);
  const float u = (float(full) - (step - 1) * 0.5f) / step;
  int i0 = int(std::floor(u));
  float f = u - float(i0);
  if (i0 < 0) {
    i0 = 0;
    f = 0;
  } else if (i0 >= size - 1) {
    i0 = size - 1;
    f = 0;
  }
  return {i0, f};
}

// The two levels a variance factor v >= 1 falls between and the weight of the upper one:
// v = (1 + t) * 2^k with t in [0, 1) gives levels k and k + 1, t being the weight that matches
// the variance. Read straight from the float's exponent and mantissa.
struct LevelBlend {
  int k;
  float t;
};
inline LevelBlend levelBlend(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  const std::uint32_t mantissa = (bits & 0x7fffffu) | 0x3f800000u;
  float t;
  std::memcpy(&t, &mantissa, 4);
  return {int(bits >> 23) - 127, t - 1.0f};
}

// Pixels x0 .. x1 of a row sampled from a level's row r (prepared as levelRow does, with room for
// eight pixels past its end) at the columns' taps: d[x] = a + f x (b - a) from the tap's two
// neighbours. Four pixels per step on processors with 512-bit vectors, their neighbours picked
// out of eight pixels read at once (the pixels of an enlarged level lie close together), lane by
// lane with the same arithmetic.
inline v4 sampleAt(const float *r, const Tap &t) {
  const v4 a = load4(r + 4 * t.i0);
  const v4 b = load4(r + 4 * t.i0 + 4);
  return a + splat(t.f) * (b - a);
}

// GCC 12 takes the undefined upper lanes inside its 512-bit intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
PARVO_WIDEST void sampleRunWidest(const float *r, const Tap *taps, int x0, int x1, float *d) {
  static_assert(sizeof(Tap) == 8);
  const __m512i channel = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  const __m512i firsts = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i weights = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
  const __m512i nextPixel = _mm512_set1_epi32(4);
  int x = x0;
  while (x + 4 <= x1) {
    const int base = taps[x].i0, last = taps[x + 3].i0;
    if (last < base || last - base > 6) {  // taps too far apart for one read: one at a time
      for (const int end = x + 4; x < end; ++x) store4(d + 4 * x, sampleAt(r, taps[x]));
      continue;
    }
    const __m512i pairs = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(taps + x)));
    const __m512i first = _mm512_permutexvar_epi32(firsts, pairs);
    const __m512 f = _mm512_castsi512_ps(_mm512_permutexvar_epi32(weights, pairs));
    const __m512i ia = _mm512_add_epi32(_mm512_slli_epi32(_mm512_sub_epi32(first, _mm512_set1_epi32(base)), 2), channel);
    const __m512i ib = _mm512_add_epi32(ia, nextPixel);
    const __m512 lo = _mm512_loadu_ps(r + 4 * base), hi = _mm512_loadu_ps(r + 4 * base + 16);
    const __m512 a = _mm512_permutex2var_ps(lo, ia, hi), b = _mm512_permutex2var_ps(lo, ib, hi);
    _mm512_storeu_ps(d + 4 * x, _mm512_add_ps(a, _mm512_mul_ps(f, _mm512_sub_ps(b, a))));
    x += 4;
  }
  for (; x < x1; ++x) store4(d + 4 * x, sampleAt(r, taps[x]));
}
#pragma GCC diagnostic pop

void sampleRun(const float *r, const Tap *taps, int x0, int x1, float *d) {
  if (vectorBits() >= 512) return sampleRunWidest(r, taps, x0, x1, d);
  for (int x = x0; x < x1; ++x) store4(d + 4 * x, sampleAt(r, taps[x]));
}

// out[i] = a[i] + f x (b[i] - a[i]) for i < n (a multiple of four): rows of two levels, or two
// rows of one, mixed. Sixteen or eight floats per step where the processor has the vectors, lane by
// lane the arithmetic of the four-float loop (out may be a).
template <class V>
__attribute__((always_inline)) inline void mixRowsIn(const float *a, const float *b, float f, float *out, int n) {
  constexpr int kLanes = int(sizeof(V) / sizeof(float));
  const V vf = V{} + f;
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    V va, vb;
    std::memcpy(&va, a + i, sizeof va);
    std::memcpy(&vb, b + i, sizeof vb);
    const V mixed = va + vf * (vb - va);
    std::memcpy(out + i, &mixed, sizeof mixed);
  }
  for (; i < n; i += 4) {
    const v4 va = load4(a + i);
    store4(out + i, va + splat(f) * (load4(b + i) - va));
  }
}
void mixRows(const float *a, const float *b, float f, float *out, int n) { mixRowsIn<v4>(a, b, f, out, n); }
PARVO_WIDE void mixRowsWide(const float *a, const float *b, float f, float *out, int n) {
  mixRowsIn<v8>(a, b, f, out, n);
}
PARVO_WIDEST void mixRowsWidest(const float *a, const float *b, float f, float *out, int n) {
  mixRowsIn<v16>(a, b, f, out, n);
}
// Of a loop's versions for 128-, 256- and 512-bit vectors, the one for the widest the processor has.
template <class F>
F forVectorWidth(F plain, F wide, F widest) {
  const int bits = vectorBits();
  return bits >= 512 ? widest : bits >= 256 ? wide : plain;
}

void mixLevelRows(const float *a, const float *b, float f, float *out, int n) {
  forVectorWidth(&mixRows, &mixRowsWide, &mixRowsWidest)(a, b, f, out, n);
}

// Pixels x0 .. x1 of d mixed with those of b, each by the weight of the upper level its u gives
// (levelBlend): d = d + t x (b - d). Four or two pixels per step where the processor has the
// vectors, the weights worked out as levelBlend does, lane by lane the same arithmetic.
void mixPixels(const float *u, const float *b, float *d, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const float t = levelBlend(u[x]).t;
    const v4 a = load4(d + 4 * x);
    store4(d + 4 * x, a + splat(t) * (load4(b + 4 * x) - a));
  }
}
// The weights of four values of u, as levelBlend gives them.
PARVO_WIDE inline __m128 blendWeights4(const float *u) {
  const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u));
  const __m128i mantissa = _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000));
  return _mm_sub_ps(_mm_castsi128_ps(mantissa), _mm_set1_ps(1.0f));
}
PARVO_WIDE void mixPixelsWide(const float *u, const float *b, float *d, int x0, int x1) {
  int x = x0;
  for (; x + 4 <= x1; x += 4) {
    const __m128 t = blendWeights4(u + x);
    for (int p = 0; p < 4; p += 2) {
      const __m128 pair = _mm_shuffle_ps(t, t, p == 0 ? 0x50 : 0xFA);  // t0 t0 t1 t1, or t2 t2 t3 t3
      const v8 tv = v8(_mm256_permutevar8x32_ps(_mm256_zextps128_ps256(pair), _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)));
      const v8 a = load8(d + 4 * (x + p));
      store8(d + 4 * (x + p), a + tv * (load8(b + 4 * (x + p)) - a));
    }
  }
  mixPixels(u, b, d, x, x1);
}
// GCC 12 takes the undefined upper lanes inside its 512-bit intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
PARVO_WIDEST void mixPixelsWidest(const float *u, const float *b, float *d, int x0, int x1) {
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  int x = x0;
  for (; x + 4 <= x1; x += 4) {
    const v16 t = v16(_mm512_permutexvar_ps(spread, _mm512_zextps128_ps512(blendWeights4(u + x))));
    const v16 a = load16(d + 4 * x);
    store16(d + 4 * x, a + t * (load16(b + 4 * x) - a));
  }
  mixPixels(u, b, d, x, x1);
}
#pragma GCC diagnostic pop
void mixLevelPixels(const float *u, const float *b, float *d, int x0, int x1) {
  forVectorWidth(&mixPixels, &mixPixelsWide, &mixPixelsWidest)(u, b, d, x0, x1);
}

// Padding a level's row needs after its last pixel for sampleRun, in pixels.
constexpr int kSampledRowPadding = 8;

// The mask row made into u = (mask x radius / sigma_1)^2 = mask^2 x scale, the mask clamped to
// 0..1 (NaN counts as 0), with the lowest and highest u (lowest starting from top).
struct MaskRange {
  float lowest, highest;
};
MaskRange maskRowTail(float *u, int x, int n, float scale, MaskRange range) {
  for (; x < n; ++x) {
    float mv = u[x];
    mv = mv > 0.0f ? (mv < 1.0f ? mv : 1.0f) : 0.0f;
    const float v = mv * mv * scale;
    u[x] = v;
    range.lowest = v < range.lowest ? v : range.lowest;
    range.highest = v > range.highest ? v : range.highest;
  }
  return range;
}

// The same, V (a vector of floats) at a time, then the rest one by one.
template <class V>
__attribute__((always_inline)) inline MaskRange clampMaskRowIn(float *u, int n, float scale, float top) {
  constexpr int kLanes = int(sizeof(V) / sizeof(float));
  const V zero = {}, one = zero + 1.0f, vscale = zero + scale;
  V low = zero + top, high = zero;
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    V mv;
    std::memcpy(&mv, u + x, sizeof mv);
    mv = mv > zero ? mv : zero;
    mv = mv < one ? mv : one;
    const V v = mv * mv * vscale;
    std::memcpy(u + x, &v, sizeof v);
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
  MaskRange range{top, 0.0f};
  for (int i = 0; i < kLanes; ++i) {
    range.lowest = std::min(range.lowest, low[i]);
    range.highest = std::max(range.highest, high[i]);
  }
  return maskRowTail(u, x, n, scale, range);
}

MaskRange maskRowPlain(float *u, int n, float scale, float top) { return clampMaskRowIn<v4>(u, n, scale, top); }
PARVO_WIDE MaskRange maskRowWide(float *u, int n, float scale, float top) { return clampMaskRowIn<v8>(u, n, scale, top); }

MaskRange clampMaskRow(float *u, int n, float scale, float top) {
  return vectorBits() >= 256 ? maskRowWide(u, n, scale, top) : maskRowPlain(u, n, scale, top);
}

// Four neighbouring pixels of the small Gaussian straight from the source, for processors with
// 512-bit vectors: each pixel with its own weights w[p][0 .. r] (the same r for all four), none
// of their taps past the row's ends; rows[j + r] is the source row j rows away. Lane by lane the
// arithmetic of the one-pixel loop.
PARVO_WIDEST void smallGaussianFour(const float *const *rows, int fullX, int r, const float (*w)[kSmallRadiusMax + 1],
                                    float *d) {
  v16 wv[kSmallRadiusMax + 1];
  for (int i = 0; i <= r; ++i)
    wv[i] = v16{w[0][i], w[0][i], w[0][i], w[0][i], w[1][i], w[1][i], w[1][i], w[1][i],
                w[2][i], w[2][i], w[2][i], w[2][i], w[3][i], w[3][i], w[3][i], w[3][i]};
  v16 acc = splat16(0.0f);
  for (int j = -r; j <= r; ++j) {
    const float *c = rows[j + r] + 4 * fullX;
    v16 line = wv[0] * load16(c);
    for (int i = 1; i <= r; ++i) line += wv[i] * (load16(c - 4 * i) + load16(c + 4 * i));
    acc += wv[j < 0 ? -j : j] * line;
  }
  store16(d, acc);
}

// The blur, each finished row either written into out or handed to sink.
// Returns false when memory ran out for the levels (the rows' own small allocations throw).
template <class Rows>
bool blurRows(const Rows &source, const MaskRows &mask, float radius, const QRect &rect,
              FloatImage *out, const RowSink *sink) {

  const std::vector<LevelStep> plan = levelPlan(source.width(), source.height(), radius);
  // On one or two threads, each thread's share of the rows makes the levels row by row as its
  // rows need them (LevelStages), which keeps them in the caches. A share starts by making the
  // rows around its first row, and shares cannot even out their loads, so on more threads (or
  // short shares) the levels are made in full first instead.
  const int threads = dispatch::concurrency();
  const bool streamed = levelsStreamed(rect.height());
  const int grain = streamed ? (rect.height() + threads - 1) / threads : ringGrain(rect.height(), kRowGrain);
  std::vector<Level> levels;  // the levels in full, when not streamed
  struct LevelShape {
    int w, h, scale;
    float sigma;
  };
  std::vector<LevelShape> shapes;
  if (!streamed) {
    levels = buildLevels(source, radius);
    for (const Level &l : levels) shapes.push_back({l.image.width(), l.image.height(), l.scale, l.sigma});
  } else if (floatImageOf(source) || (!plan.empty() && plan.front().downsample)) {
    for (const LevelStep &step : plan)
      if (!step.downsample) shapes.push_back({step.width, step.height, step.scale, step.sigma});
  }
  if (shapes.empty()) return false;
  const int count = int(shapes.size());
  const float sigma1 = shapes.front().sigma;
  // u = (mask x radius / sigma_1)^2 = mask^2 x 2^(count - 1), exactly uTop at mask 1.
  const float uTop = std::ldexp(1.0f, count - 1);
  const float uScale = uTop;
  const int sw = source.width(), sh = source.height();
  const int outW = rect.width();

  // Column taps of each scale in use, shared by all rows.
  int maxScale = 0;
  for (const LevelShape &l : shapes) maxScale = std::max(maxScale, l.scale);
  std::vector<std::vector<Tap>> columns(static_cast<size_t>(maxScale) + 1);
  for (const LevelShape &l : shapes) {
    auto &c = columns[size_t(l.scale)];
    if (!c.empty()) continue;
    c.resize(size_t(outW));
    for (int x = 0; x < outW; ++x) c[size_t(x)] = tapAt(rect.x() + x, l.scale, l.w);
  }
  std::vector<int> sourceColumns(static_cast<size_t>(outW));
  for (int x = 0; x < outW; ++x) sourceColumns[size_t(x)] = clampInt(rect.x() + x, 0, sw - 1);

  dispatch::parallelFor(
      0, rect.height(),
      [&](int y0, int y1) {
        auto sourceRows = source.cursor();
        std::optional<LevelStages<Rows>> stages;
        if (streamed) stages.emplace(source, plan);
        auto levelImageRow = [&](int k, int i) -> const float * {
          return streamed ? stages->levels()[size_t(k)]->row(i) : levels[size_t(k)].image.row(i);
        };
        std::vector<float> scratch(sink ? 4 * static_cast<size_t>(outW) : 0);
        std::vector<float> maskRow(static_cast<size_t>(outW));
        std::vector<std::vector<float>> rows(static_cast<size_t>(count));
        std::vector<char> ready(static_cast<size_t>(count));
        // For rows of one mask value: two levels mixed at their own size, or the source rows
        // combined vertically.
        size_t widest = 0;
        for (const LevelShape &l : shapes) widest = std::max(widest, size_t(l.w));
        // (or a sampled row of the output's width).
        std::vector<float> mixed(4 * (std::max({widest, size_t(sw), size_t(outW)}) + kSampledRowPadding));
        for (int k = 0; k < count; ++k)
          rows[size_t(k)].resize(4 * (size_t(shapes[size_t(k)].w) + kSampledRowPadding));

        auto renderRow = [&](int y, float *d) {
          const int fullY = rect.y() + y;
          float *u = maskRow.data();
          // A row of one value takes one of the paths for whole rows below, which read only the
          // row's lowest and highest value.
          const int asked = mask.uniformRows ? 1 : outW;
          mask.values(fullY, rect.x(), asked, u);
          const auto [lowest, highest] = clampMaskRow(u, asked, uScale, uTop);
          // The source row, read only when a pixel of it is kept sharp.
          const float *src = nullptr;
          auto sourceRow = [&] {
            if (!src) src = sourceRows.row(clampInt(fullY, 0, sh - 1));
            return src;
          };
          std::fill(ready.begin(), ready.end(), 0);

          // The row of a level, interpolated vertically, prepared on first use in this row.
          auto levelRow = [&](int k) -> const float * {
            float *buffer = rows[size_t(k)].data();
            if (ready[size_t(k)]) return buffer;
            const LevelShape &l = shapes[size_t(k)];
            const int lw = l.w;
            const Tap t = tapAt(fullY, l.scale, l.h);
            const float *a = levelImageRow(k, t.i0);
            const float *b = levelImageRow(k, std::min(t.i0 + 1, l.h - 1));
            const float f = t.f;
            if (f == 0.0f) {
              std::memcpy(buffer, a, size_t(lw) * 16);
            } else {
              mixLevelRows(a, b, f, buffer, 4 * lw);
            }
            std::memcpy(buffer + 4 * lw, buffer + 4 * (lw - 1), 16);  // padding for the last tap
            ready[size_t(k)] = 1;
            return buffer;
          };
          auto copySource = [&](int x) { std::memcpy(d + 4 * x, sourceRow() + 4 * sourceColumns[size_t(x)], 16); };

          if (highest <= 0.0f) {  // all sharp: the source row
            copyClampedRow(sourceRow(), sw, rect.x(), outW, d);
            return;
          }
          if (lowest >= uTop) {  // all at full strength: the last level
            sampleRun(levelRow(count - 1), columns[size_t(shapes.back().scale)].data(), 0, outW, d);
            return;
          }
          if (lowest == highest && lowest >= 1.0f) {
            // One blend for the whole row (a band parallel to the rows).
            const auto [k, t] = levelBlend(lowest);
            const LevelShape &la = shapes[size_t(k)], &lb = shapes[size_t(k + 1)];
            const float *ra = levelRow(k), *rb = levelRow(k + 1);
            const Tap *ta = columns[size_t(la.scale)].data(), *tb = columns[size_t(lb.scale)].data();
            if (la.scale == lb.scale) {
              float *mx = mixed.data();
              mixLevelRows(ra, rb, t, mx, 4 * (la.w + 1));
              sampleRun(mx, ta, 0, outW, d);
            } else {
              float *b = mixed.data();
              sampleRun(ra, ta, 0, outW, d);
              sampleRun(rb, tb, 0, outW, b);
              mixLevelRows(d, b, t, d, 4 * outW);
            }
            return;
          }
          if (lowest == highest) {
            // One small Gaussian for the whole row: the source rows combined vertically, then
            // blurred along the row.
            float w[kSmallRadiusMax + 1];
            const int r = smallKernel(std::sqrt(lowest) * sigma1, w);
            float *column = mixed.data();
            const int n = 4 * sw;
            if (vectorBits() >= 512 && rect.x() == 0 && outW == sw) {
              // The whole width: the blur's own passes (their widest loops read no further than
              // the rows' ends), which add the same taps in the same order.
              const float *taps[2 * kSmallRadiusMax + 1];
              for (int t = -r; t <= r; ++t) taps[t + r] = sourceRows.row(clampInt(fullY + t, 0, sh - 1));
              const BlurPasses passes = blurPassesFor(r);
              passes.vertical(taps + r, column, size_t(n), w, r);
              passes.horizontal(column, d, sw, w, r);
              return;
            }
            const float *centre = sourceRows.row(clampInt(fullY, 0, sh - 1));
            for (int i = 0; i < n; i += 4) store4(column + i, splat(w[0]) * load4(centre + i));
            for (int j = 1; j <= r; ++j) {
              const float *a = sourceRows.row(clampInt(fullY - j, 0, sh - 1));
              const float *b = sourceRows.row(clampInt(fullY + j, 0, sh - 1));
              const v4 wj = splat(w[j]);
              for (int i = 0; i < n; i += 4) store4(column + i, load4(column + i) + wj * (load4(a + i) + load4(b + i)));
            }
            // Output columns whose taps all lie inside the row need no clamping.
            const int inner0 = clampInt(r - rect.x(), 0, outW), inner1 = clampInt(sw - r - rect.x(), inner0, outW);
            auto clampedPixel = [&](int x) {
              const int fx = rect.x() + x;
              v4 acc = splat(w[0]) * load4(column + 4 * clampInt(fx, 0, sw - 1));
              for (int i = 1; i <= r; ++i)
                acc += splat(w[i]) * (load4(column + 4 * clampInt(fx - i, 0, sw - 1)) +
                                      load4(column + 4 * clampInt(fx + i, 0, sw - 1)));
              store4(d + 4 * x, acc);
            };
            for (int x = 0; x < inner0; ++x) clampedPixel(x);
            v4 wv[kSmallRadiusMax + 1];
            for (int i = 0; i <= r; ++i) wv[i] = splat(w[i]);
            for (int x = inner0; x < inner1; ++x) {
              const float *c = column + 4 * (rect.x() + x);
              v4 acc = wv[0] * load4(c);
              for (int i = 1; i <= r; ++i) acc += wv[i] * (load4(c - 4 * i) + load4(c + 4 * i));
              store4(d + 4 * x, acc);
            }
            for (int x = inner1; x < outW; ++x) clampedPixel(x);
            return;
          }

          // Below the first level's sigma: a Gaussian straight from the source, with weights
          // made for this pixel.
          float weights[kSmallRadiusMax + 1];
          float weightsSigma = -1.0f;
          int r = 0;
          auto smallGaussian = [&](float sigma, int fullX) -> v4 {
            if (sigma != weightsSigma) {  // rows of one mask value share the weights
              r = smallKernel(sigma, weights);
              weightsSigma = sigma;
            }
            v4 acc = splat(0.0f);
            for (int j = -r; j <= r; ++j) {
              const float *row = sourceRows.row(clampInt(fullY + j, 0, sh - 1));
              v4 line = splat(weights[0]) * load4(row + 4 * clampInt(fullX, 0, sw - 1));
              for (int i = 1; i <= r; ++i)
                line += splat(weights[i]) * (load4(row + 4 * clampInt(fullX - i, 0, sw - 1)) +
                                             load4(row + 4 * clampInt(fullX + i, 0, sw - 1)));
              acc += splat(weights[j < 0 ? -j : j]) * line;
            }
            return acc;
          };
          // Four pixels at x of the small Gaussian at once, when they all are below the first
          // level, have kernels of one radius and taps inside the row. False otherwise.
          const bool wide = vectorBits() >= 512;
          auto smallGaussianFourAt = [&](int x) -> bool {
            const int fullX = rect.x() + x;
            float four[4][kSmallRadiusMax + 1];
            int fourR = 0;
            for (int p = 0; p < 4; ++p) {
              const float up = u[x + p];
              if (!(up > 0.0f && up < 1.0f)) return false;
              const float sigma = std::sqrt(up) * sigma1;
              if (sigma != weightsSigma) {
                r = smallKernel(sigma, weights);
                weightsSigma = sigma;
              }
              if (p > 0 && r != fourR) return false;
              fourR = r;
              std::copy(weights, weights + r + 1, four[p]);
            }
            if (fullX - fourR < 0 || fullX + 3 + fourR > sw - 1) return false;
            const float *rowsAt[2 * kSmallRadiusMax + 1];
            for (int j = -fourR; j <= fourR; ++j) rowsAt[j + fourR] = sourceRows.row(clampInt(fullY + j, 0, sh - 1));
            smallGaussianFour(rowsAt, fullX, fourR, four, d + 4 * x);
            return true;
          };

          for (int x = 0; x < outW; ++x) {
            const float v = u[x];
            if (v <= 0.0f) {
              copySource(x);
            } else if (v < 1.0f) {
              if (wide && x + 4 <= outW && smallGaussianFourAt(x)) {
                x += 3;
                continue;
              }
              store4(d + 4 * x, smallGaussian(std::sqrt(v) * sigma1, rect.x() + x));
            } else if (v >= uTop) {
              // A run of pixels at full strength (around a disc, most of the row): one tight loop.
              int end = x;
              while (end < outW && u[end] >= uTop) ++end;
              sampleRun(levelRow(count - 1), columns[size_t(shapes.back().scale)].data(), x, end, d);
              x = end - 1;
            } else {
              // A run of pixels between the same two levels: both sampled along the run, then
              // mixed pixel by pixel.
              const int k = levelBlend(v).k;
              int end = x + 1;
              while (end < outW && u[end] >= 1.0f && u[end] < uTop && levelBlend(u[end]).k == k) ++end;
              float *b = mixed.data();
              sampleRun(levelRow(k), columns[size_t(shapes[size_t(k)].scale)].data(), x, end, d);
              sampleRun(levelRow(k + 1), columns[size_t(shapes[size_t(k + 1)].scale)].data(), x, end, b);
              mixLevelPixels(u, b, d, x, end);
              x = end - 1;
            }
          }
        };

        for (int y = y0; y < y1; ++y) {
          float *d = sink ? scratch.data() : out->row(y);
          renderRow(y, d);
          if (sink) (*sink)(y, d);
        }
      },
      grain);
  return true;
}

}  // namespace

float largestBlurRadius(const FloatImage &source) { return float(std::max(source.width(), source.height())); }

std::vector<std::size_t> maskedVariableBlurBufferBytes(int width, int height, float radius) {
  std::vector<std::size_t> bytes;
  // Levels made row by row live in the threads' rings: nothing to prepare in the pool.
  if (width <= 0 || height <= 0 || !(radius > 0) || levelsStreamed(height)) return bytes;
  const std::vector<LevelStep> plan = levelPlan(width, height, std::min(radius, float(std::max(width, height))));
  for (size_t i = 0; i < plan.size(); ++i) {
    // As buildLevels does: a halving blurred straight into the next level keeps no picture.
    if (plan[i].downsample && i + 1 < plan.size() && !plan[i + 1].downsample) continue;
    bytes.push_back(std::size_t(plan[i].width) * std::size_t(plan[i].height) * 4 * sizeof(float));
  }
  return bytes;
}

bool maskedVariableBlurConvertsWhole(int width, int height, float radius) {
  if (width <= 0 || height <= 0 || !(radius > 0)) return false;
  const std::vector<LevelStep> plan = levelPlan(width, height, std::min(radius, float(std::max(width, height))));
  return !plan.empty() && !plan.front().downsample;
}

FloatImage maskedVariableBlur(const FloatImage &source, const MaskRows &mask, float radius,
                              const QRect &rect) {
  if (source.isNull() || rect.isEmpty()) return {};
  if (!(radius > 0)) return clampedExtent(source, rect);
  radius = std::min(radius, largestBlurRadius(source));
  FloatImage out(rect.width(), rect.height());
  if (out.isNull() || !blurRows(FloatRows{source}, mask, radius, rect, &out, nullptr)) return {};
  return out;
}

bool maskedVariableBlur(const FloatImage &source, const MaskRows &mask, float radius, const QRect &rect,
                        const RowSink &sink) {
  if (source.isNull() || rect.isEmpty()) return false;
  if (!(radius > 0)) {
    // The source rows themselves (clamped at the edges).
    dispatch::parallelFor(
        0, rect.height(),
        [&](int y0, int y1) {
          std::vector<float> scratch(4 * static_cast<size_t>(rect.width()));
          const float *r = nullptr;
          for (int y = y0; y < y1; ++y) {
            const float *row = source.row(clampInt(rect.y() + y, 0, source.height() - 1));
            if (rect.x() >= 0 && rect.right() < source.width()) {
              r = row + 4 * rect.x();
            } else {
              copyClampedRow(row, source.width(), rect.x(), rect.width(), scratch.data());
              r = scratch.data();
            }
            sink(y, r);
          }
        },
        kRowGrain);
    return true;
  }
  if (!blurRows(FloatRows{source}, mask, std::min(radius, largestBlurRadius(source)), rect, nullptr, &sink))
    throw std::bad_alloc();
  return true;
}

bool maskedVariableBlur(const QImage &opaque, const MaskRows &mask, float radius, const QRect &rect,
                        const RowSink &sink) {
  if (opaque.isNull() || opaque.depth() != 32 || rect.isEmpty() || !(radius > 0)) return false;
  const Rgb32Rows rows{opaque.constBits(), opaque.bytesPerLine(), opaque.width(), opaque.height()};
  radius = std::min(radius, float(std::max(rows.w, rows.h)));
  const std::vector<LevelStep> plan = levelPlan(rows.w, rows.h, radius);
  if (!plan.empty() && plan.front().downsample) {
    if (!blurRows(rows, mask, radius, rect, nullptr, &sink)) throw std::bad_alloc();
    return true;
  }
  // A blur fine enough to start at full size reads the whole picture in floats anyway.
  FloatImage linear = workingPicture(rows.w, rows.h);
  if (linear.isNull()) throw std::bad_alloc();
  const float *table = srgbToLinearTable();
  dispatch::parallelFor(
      0, rows.h,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) rows.decodeRow(y, table, linear.row(y));
      },
      8);
  if (!blurRows(FloatRows{linear}, mask, radius, rect, nullptr, &sink)) throw std::bad_alloc();
  return true;
}

void opaqueRowsInLinearLight(const QImage &opaque, const RowSink &sink) {
  if (opaque.isNull() || opaque.depth() != 32) return;
  const Rgb32Rows rows{opaque.constBits(), opaque.bytesPerLine(), opaque.width(), opaque.height()};
  const float *table = srgbToLinearTable();
  dispatch::parallelFor(
      0, rows.h,
      [&](int y0, int y1) {
        std::vector<float> row(4 * static_cast<size_t>(rows.w));
        for (int y = y0; y < y1; ++y) {
          rows.decodeRow(y, table, row.data());
          sink(y, row.data());
        }
      },
      kRowGrain);
}

FloatImage maskedVariableBlur(const FloatImage &source, const FloatImage &mask, float radius,
                              const QRect &rect) {
  const int mw = mask.width(), mh = mask.height();
  return maskedVariableBlur(
      source,
      [&mask, mw, mh](int y, int x0, int count, float *values) {
        if (y < 0 || y >= mh) {
          std::fill(values, values + count, 0.0f);
          return;
        }
        const float *row = mask.row(y);
        for (int i = 0; i < count; ++i) {
          const int x = x0 + i;
          values[i] = x >= 0 && x < mw ? row[4 * x + 1] : 0.0f;
        }
      },
      radius, rect);
}

void setBlurWorkingPicturesFailForTesting(bool fail) { workingPicturesFail.store(fail); }

}  // namespace platform
