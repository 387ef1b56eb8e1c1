#pragma once

// For the 8-bit encoders' tests: their vector loops read the codes of runs of one alpha from the
// steps of that alpha, found beforehand, and must give the one-pixel loops' bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "platform/image/VectorWidth.h"

namespace test_support {

using RowEncoder = void (*)(const float *in, int width, std::uint32_t *out);

// Rows encoded at the widest vectors and one pixel at a time give the same bytes right at every
// step of the code (the last value below it, the first at or past it) for each alpha, and on
// random values 0 .. 1 and a little past with runs of one alpha and runs of several.
inline void expectSameBytesAtEveryStep(RowEncoder encode, std::initializer_list<std::uint32_t> alphas) {
  auto bitsOf = [](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  auto floatOf = [](std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  auto encodeOnePixel = [&](const float *in, int width, std::uint32_t *out) {
    platform::limitVectorBits(128);
    encode(in, width, out);
    platform::limitVectorBits(0);
  };
  // The red code of the one-pixel loop for a grey pixel of this value and alpha.
  auto plainCode = [&](float v, float alpha) {
    const float pixel[4] = {v, v, v, alpha};
    std::uint32_t out = 0;
    encodeOnePixel(pixel, 1, &out);
    return int((out >> 16) & 0xff);
  };
  auto expectSame = [&](const std::vector<float> &row) {
    const int width = int(row.size() / 4);
    std::vector<std::uint32_t> wide(static_cast<size_t>(width)), plain(static_cast<size_t>(width));
    encode(row.data(), width, wide.data());
    encodeOnePixel(row.data(), width, plain.data());
    for (size_t x = 0; x < wide.size(); ++x)
      ASSERT_EQ(wide[x], plain[x]) << "values " << row[4 * x] << " " << row[4 * x + 1] << " " << row[4 * x + 2]
                                   << ", alpha " << row[4 * x + 3];
  };
  for (const std::uint32_t alphaBits : alphas) {
    const float alpha = floatOf(alphaBits);
    std::vector<float> row;
    int steps = 0;
    for (int k = 1; k < 256 && plainCode(1.0f, alpha) >= k; ++k) {
      // The smallest value whose code is k or more, by bisection on the bit patterns.
      std::uint32_t below = 0, atLeast = bitsOf(1.0f);
      while (atLeast - below > 1) {
        const std::uint32_t mid = below + (atLeast - below) / 2;
        (plainCode(floatOf(mid), alpha) >= k ? atLeast : below) = mid;
      }
      ++steps;
      // Eight pixels of this alpha around the step: two bit patterns below it, the step, one past.
      for (int p = 0; p < 8; ++p) {
        for (int c = 0; c < 3; ++c) row.push_back(floatOf(atLeast - 2 + std::uint32_t((p + c) % 4)));
        row.push_back(alpha);
      }
    }
    EXPECT_EQ(steps, 255) << "alpha " << alpha;
    expectSame(row);
  }
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  const float mixed[] = {1.0f, 0.99999994f, 0.99999988f, 1.00000012f, 0.9999997f, 0.5f};
  std::vector<float> row;
  for (int x = 0; x < 20000; ++x) {
    for (int c = 0; c < 3; ++c) row.push_back(floatOf(next() % (bitsOf(1.0f) + 64)));
    row.push_back(x % 16 < 8 ? mixed[size_t(x / 16) % std::size(mixed)] : mixed[next() % std::size(mixed)]);
  }
  expectSame(row);
}

}  // namespace test_support
