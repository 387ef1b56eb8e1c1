// The miniature's output pinned to the bit, on movie frames and on photos. Its loops may be made
// faster (wider vectors, cached masks, rows copied where they stay sharp), but every byte of a
// frame or photo must stay what it was: saved photos and exported movies must not change with
// a new version. Every vector width the processor has gives the same bytes, and so does a render
// on one thread (which makes the blur's levels row by row) or on several. The cases cover a full HD frame with the default band, a band at an angle (the
// mask varies along rows), the disc, strong and fine blurs, and sizes whose rows split unevenly.
#include "effects/ParvolensFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/VectorWidth.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Random colours: every pixel differs from its neighbours, so any difference in the blur shows.
QImage noise(int w, int h) {
  QImage q(w, h, QImage::Format_RGB32);
  std::uint32_t state = 987654321u;
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<std::uint32_t *>(q.scanLine(y));
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = 0xff000000u | (state >> 8);
    }
  }
  return q;
}

// Smooth ramps with hard edges, as in a real scene: most values in the middle of the range,
// where a rounding difference in the encoding back to 8 bits would show.
QImage scene(int w, int h) {
  QImage q(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<std::uint32_t *>(q.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int r = (x * 255) / std::max(1, w - 1);
      const int g = ((x / 37 + y / 23) % 2) ? 200 : 40;
      const int b = (y * 255) / std::max(1, h - 1);
      row[x] = 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    }
  }
  return q;
}

std::uint64_t fnv1a(const QImage &image) {
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < image.height(); ++y) {
    const uchar *bytes = image.constScanLine(y);
    for (qsizetype i = 0; i < qsizetype(image.width()) * 4; ++i) {
      hash ^= bytes[i];
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

struct PinnedCase {
  const char *name;
  bool noisy;
  QSize size;
  ParvolensType type;
  float blur;
  float angle;
  float width;
  std::uint64_t hash;
};

ParvolensParameters parametersOf(const PinnedCase &c) {
  ParvolensParameters p;
  p.type = c.type;
  p.blurRadius = c.blur;
  p.angle = c.angle;
  p.width = c.width;
  return p;
}

QImage pictureOf(const PinnedCase &c) {
  return c.noisy ? noise(c.size.width(), c.size.height()) : scene(c.size.width(), c.size.height());
}

// The vector widths to check: as wide as the processor allows, then narrower.
constexpr int kVectorBits[] = {0, 256, 128};
// Thread counts to render on: one (the levels made row by row for the pictures below that are
// tall enough), two, and as many as there are (the levels made in full first, on a machine with
// enough of them).
constexpr int kThreads[] = {1, 2, 1 << 20};

// Each test runs its cases at every vector width, and leaves the widest in use.
class ParvolensPinned : public ::testing::Test {
 protected:
  void TearDown() override { platform::limitVectorBits(0); }
};

TEST_F(ParvolensPinned, MovieFramesStayTheSameToTheBit) {
  const PinnedCase cases[] = {
      {"full HD band", true, QSize(1920, 1080), ParvolensType::rectangular, 6, 0, 0.5f, 0x94ca803540c72c4cull},
      {"full HD scene band", false, QSize(1920, 1080), ParvolensType::rectangular, 6, 0, 0.5f, 0xe50fff5813276c1aull},
      {"band at an angle", false, QSize(1280, 720), ParvolensType::rectangular, 10, 0.7f, 0.3f, 0x1a9326fe09019f5bull},
      {"disc", true, QSize(1280, 720), ParvolensType::angular, 6, 0, 0.5f, 0x4f9afcce81624028ull},
      {"strong disc", false, QSize(1280, 720), ParvolensType::angular, 40, 0, 0.4f, 0x8caf9e33c95a8eaeull},
      {"odd size", true, QSize(641, 359), ParvolensType::rectangular, 12, 0.3f, 0.5f, 0x6a5db71bd4e0accaull},
      {"fine blur", false, QSize(320, 240), ParvolensType::rectangular, 6, 0, 0.5f, 0x6bd067bd0ffe5013ull},
  };
  for (const int threads : kThreads)
    for (const int bits : kVectorBits) {
      platform::limitVectorBits(bits);
      for (const PinnedCase &c : cases) {
        ParvolensFilter filter;
        filter.setParameters(parametersOf(c));
        const QImage picture = pictureOf(c);
        QImage frame;
        platform::dispatch::withConcurrency(threads, [&] { frame = filter.filterVideoFrame({picture, {}, picture.size()}); });
        ASSERT_EQ(frame.size(), picture.size()) << c.name;
        EXPECT_EQ(fnv1a(frame), c.hash) << c.name << ", vectors of " << bits << ", " << threads << " threads"
                                        << std::hex << " 0x" << fnv1a(frame);
      }
    }
}

TEST_F(ParvolensPinned, PhotosStayTheSameToTheBit) {
  const PinnedCase cases[] = {
      {"band", false, QSize(1200, 900), ParvolensType::rectangular, 6, 0, 0.5f, 0x26909dbe37d89872ull},
      {"band at an angle", true, QSize(1001, 751), ParvolensType::rectangular, 20, -0.4f, 0.6f, 0x932cf592c5dded96ull},
      {"disc", false, QSize(900, 1200), ParvolensType::angular, 6, 0, 0.5f, 0xe92b86aa79916de5ull},
  };
  for (const int threads : kThreads)
    for (const int bits : kVectorBits) {
      platform::limitVectorBits(bits);
      for (const PinnedCase &c : cases) {
        const platform::Image photo(pictureOf(c));
        platform::Image out;
        platform::dispatch::withConcurrency(threads, [&] { out = ParvolensFilter::filterImage(parametersOf(c), photo); });
        ASSERT_EQ(out.pixels().size(), c.size) << c.name;
        EXPECT_EQ(fnv1a(out.pixels()), c.hash) << c.name << ", vectors of " << bits << ", " << threads << " threads"
                                                << std::hex << " 0x" << fnv1a(out.pixels());
      }
    }
}

}  // namespace
