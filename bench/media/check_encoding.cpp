// Checks that the vector loops of the two encoders (movie frames, and pictures), at the widest
// vectors and at 256 bits, give the bytes of their one-pixel loops for every float a blurred
// opaque picture can hand them: every value from 0 to 1 (each bit pattern), for alpha 1 and for
// each alpha up to 32 rounding steps either side of it, in rows of one alpha; then values past both ends, NaN, infinities
// and random bit patterns, with alphas mixed within a run. Prints the first difference and exits
// with 1, or says how much it checked.
//
//   taskset -c 0-3 build/check_encoding [THREADS]

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/image/FloatImage.h"
#include "platform/image/VectorWidth.h"
#include "platform/media/FloatFrame.h"

namespace {

float fromBits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

constexpr int kWidth = 4096;  // pixels per row: three values each

// The two encoders, as one kind of function.
void encodeFrame(const float *in, int width, std::uint32_t *out) { platform::media::encodeFrameRow(in, width, out); }
void encodePicture(const float *in, int width, std::uint32_t *out) { platform::encodeSrgbRow(in, width, out); }
using Encoder = void (*)(const float *, int, std::uint32_t *);

// Encodes the row at the widest vectors, at 256 bits where those are wider, and one pixel at a
// time; false (with the first difference printed) when they differ.
bool sameBytes(Encoder encode, const std::vector<float> &row, std::vector<std::uint32_t> &wide,
               std::vector<std::uint32_t> &plain) {
  const int width = int(row.size() / 4);
  platform::limitVectorBits(128);
  encode(row.data(), width, plain.data());
  platform::limitVectorBits(0);
  const bool widest = platform::vectorBits() > 256;
  for (const int bits : {0, 256}) {
    if (bits == 256 && !widest) break;
    platform::limitVectorBits(bits);
    encode(row.data(), width, wide.data());
    platform::limitVectorBits(0);
    for (int x = 0; x < width; ++x)
      if (wide[size_t(x)] != plain[size_t(x)]) {
        const float *p = row.data() + 4 * x;
        std::printf("differs at pixel (%.9g %.9g %.9g alpha %.9g) with vectors of %d bits: %08x against %08x\n",
                    double(p[0]), double(p[1]), double(p[2]), double(p[3]), bits == 0 ? platform::vectorBits() : bits,
                    wide[size_t(x)], plain[size_t(x)]);
        return false;
      }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : int(std::thread::hardware_concurrency());
  if (platform::vectorBits() < 256) {
    std::printf("this processor has no 256-bit vectors: only the one-pixel loop runs here\n");
    return 0;
  }
  // Alpha 1 first, then the others around it.
  std::vector<std::uint32_t> alphas{0x3f800000u};
  for (std::uint32_t a = 0x3f800000u - 32; a < 0x3f800000u + 32; ++a)
    if (a != 0x3f800000u) alphas.push_back(a);
  constexpr std::uint32_t kOne = 0x3f800000u;
  const Encoder encoders[] = {&encodeFrame, &encodePicture};
  std::atomic<size_t> nextAlpha{0};
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> checked{0};
  auto work = [&] {
    std::vector<float> row(4 * size_t(kWidth));
    std::vector<std::uint32_t> wide(kWidth), plain(kWidth);
    for (size_t i; !failed && (i = nextAlpha++) < 2 * alphas.size();) {
      const Encoder encode = encoders[i / alphas.size()];
      const float alpha = fromBits(alphas[i % alphas.size()]);
      for (std::uint64_t start = 0; start <= kOne && !failed; start += 3 * std::uint64_t(kWidth)) {
        for (int x = 0; x < kWidth; ++x) {
          for (int c = 0; c < 3; ++c) {
            const std::uint64_t b = std::min<std::uint64_t>(start + 3 * std::uint64_t(x) + std::uint64_t(c), kOne);
            row[4 * size_t(x) + size_t(c)] = fromBits(std::uint32_t(b));
          }
          row[4 * size_t(x) + 3] = alpha;
        }
        if (!sameBytes(encode, row, wide, plain)) failed = true;
        checked += 3 * std::uint64_t(kWidth);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread &t : pool) t.join();
  if (failed) return 1;
  // Everything else, with alphas mixed within runs: random bit patterns (negative values, values
  // past 1, NaN, infinities among them), near 1 and near 0.
  std::vector<float> row(4 * size_t(kWidth));
  std::vector<std::uint32_t> wide(kWidth), plain(kWidth);
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return std::uint32_t(state);
  };
  const float specials[] = {0.0f, -0.0f, 1.0f, 1.0000001f, 2.0f, -1.0f, fromBits(0x7fc00000u), fromBits(0xffc00000u),
                            fromBits(0x7f800000u), fromBits(0xff800000u), fromBits(1u), 1e-30f, 0.99999994f};
  for (int round = 0; round < 20000; ++round) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t r = next();
        float v;
        switch (r % 4) {
          case 0: v = fromBits(next()); break;                                      // anything
          case 1: v = specials[next() % std::size(specials)]; break;
          case 2: v = fromBits(kOne - (next() & 0xffffffu)); break;                  // just below 1
          default: v = fromBits(next() % kOne); break;                               // 0 .. 1
        }
        row[4 * size_t(x) + size_t(c)] = v;
      }
      const std::uint32_t r = next();
      // Runs of one alpha (from the window or not) and runs of several.
      row[4 * size_t(x) + 3] = (round % 2) ? fromBits(alphas[(r >> 8) % alphas.size()])
                                           : fromBits(alphas[(size_t(x / 8) + size_t(round)) % alphas.size()]);
      if (r % 61 == 0) row[4 * size_t(x) + 3] = specials[(r >> 8) % std::size(specials)];
    }
    for (const Encoder encode : encoders)
      if (!sameBytes(encode, row, wide, plain)) return 1;
    checked += 2 * 3 * std::uint64_t(kWidth);
  }
  std::printf("same bytes for %" PRIu64 " values (both encoders): every value 0 .. 1 at %zu alphas, and random ones\n",
              checked.load(), alphas.size());
  return 0;
}
