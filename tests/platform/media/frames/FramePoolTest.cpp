#include "platform/media/FramePool.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>
#include <vector>

using platform::media::FramePoolClock;
using platform::media::framePoolIdleBytes;
using platform::media::framePoolReleaseNotAskedSince;
using platform::media::framePoolTrim;
using platform::media::pooledImage;

namespace {

// Memory running short on this thread: after letting this many allocations through, so many fail.
thread_local int allocationsToPass = 0;
thread_local int allocationsToFail = 0;

void *allocate(std::size_t size) {
  if (allocationsToFail > 0) {
    if (allocationsToPass > 0) {
      --allocationsToPass;
    } else {
      --allocationsToFail;
      return nullptr;
    }
  }
  return std::malloc(size ? size : 1);
}

}  // namespace

// The plain forms are replaced together, so that what one allocates another frees.
void *operator new(std::size_t size) {
  if (void *p = allocate(size)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// The process's mapped size in bytes, from the kernel's account.
std::int64_t mappedBytes() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}

// Other threads of the process (the sanitizer's own among them) may map a little meanwhile.
constexpr std::int64_t kSlack = std::int64_t(4) << 20;

// A large movie's frames (12 MB each) and a small one's.
const QSize kLarge(2048, 1536), kSmall(640, 480);
constexpr std::size_t kLargeBytes = std::size_t(2048) * 1536 * 4, kSmallBytes = std::size_t(640) * 480 * 4;

// Asks for frames of a size as a player does: a few in flight, each touched, then all handed back.
std::vector<const uchar *> playFrames(QSize size, int inFlight) {
  std::vector<QImage> frames;
  std::vector<const uchar *> bits;
  for (int i = 0; i < inFlight; ++i) {
    frames.push_back(pooledImage(size));
    frames.back().fill(Qt::gray);
    bits.push_back(frames.back().constBits());
  }
  return bits;
}

}  // namespace

// After a large movie is closed and a small one is played, the large movie's frames go back to
// the system while the small one's stay for its next frames.
TEST(FramePool, FramesOfASizeNoLongerAskedForGoBackToTheSystem) {
  framePoolTrim();
  // Made on a worker, as the decoder's threads make them.
  std::thread([] { playFrames(kLarge, 3); }).join();
  ASSERT_EQ(framePoolIdleBytes(), 3 * kLargeBytes);
  const FramePoolClock::time_point closed = FramePoolClock::now();
  const std::vector<const uchar *> small = playFrames(kSmall, 2);
  ASSERT_EQ(framePoolIdleBytes(), 3 * kLargeBytes + 2 * kSmallBytes);

  const std::int64_t before = mappedBytes();
  framePoolReleaseNotAskedSince(closed);
  EXPECT_EQ(framePoolIdleBytes(), 2 * kSmallBytes);
  EXPECT_GE(before - mappedBytes(), std::int64_t(3 * kLargeBytes) - kSlack);

  // The small movie's next frames reuse its buffers: nothing new is mapped.
  const std::int64_t playing = mappedBytes();
  const std::vector<const uchar *> again = playFrames(kSmall, 2);
  EXPECT_EQ(std::multiset<const uchar *>(again.begin(), again.end()),
            std::multiset<const uchar *>(small.begin(), small.end()));
  EXPECT_LE(mappedBytes() - playing, kSlack);
  framePoolTrim();
}

// The last frame a closed player still shows comes back after the pool has let its size go: it
// goes at the next release, and is not kept for the session.
TEST(FramePool, AFrameHandedBackAfterItsSizeWasLetGoGoesAtTheNextRelease) {
  framePoolTrim();
  QImage shown = pooledImage(kLarge);
  shown.fill(Qt::gray);
  framePoolReleaseNotAskedSince(FramePoolClock::now());
  shown = QImage();
  ASSERT_EQ(framePoolIdleBytes(), kLargeBytes);

  // A size asked for after the time point stays.
  const FramePoolClock::time_point before = FramePoolClock::now();
  playFrames(kSmall, 1);
  const std::int64_t mapped = mappedBytes();
  framePoolReleaseNotAskedSince(before);
  EXPECT_EQ(framePoolIdleBytes(), kSmallBytes);
  EXPECT_GE(mapped - mappedBytes(), std::int64_t(kLargeBytes) - kSlack);
  framePoolTrim();
  EXPECT_EQ(framePoolIdleBytes(), 0u);
}

// Frames are shared pictures: a copy keeps the buffer out of the pool until the last one goes.
TEST(FramePool, AFrameReturnsOnlyWhenItsLastCopyGoes) {
  framePoolTrim();
  QImage first = pooledImage(kSmall);
  const uchar *bits = first.constBits();
  QImage copy = first;
  first = QImage();
  EXPECT_EQ(framePoolIdleBytes(), 0u) << "still in use by the copy";
  copy = QImage();
  EXPECT_EQ(framePoolIdleBytes(), kSmallBytes);
  EXPECT_EQ(pooledImage(kSmall).constBits(), bits);
  framePoolTrim();
}

// Memory short at the moment a buffer is handed out (the buffer's own record, or the picture's,
// cannot be allocated): the caller learns it as any allocation failing, and the buffer is not
// lost. It goes back to the pool, or, when the pool cannot even note it, back to the system.
TEST(FramePool, ABufferHandedOutWhenMemoryIsShortIsNotLost) {
  struct Case {
    const char *name;
    int pass, fail;
    bool pooled;  // back in the pool; else back to the system
  };
  const Case cases[] = {
      {"the buffer's record", 0, 1, true},
      {"the buffer's record and the pool's note of it", 0, 2, false},
      {"the picture's record", 1, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    framePoolTrim();
    playFrames(kLarge, 1);  // the size is known to the pool, whose note of it needs no memory now
    framePoolTrim();
    const std::int64_t before = mappedBytes();
    allocationsToPass = c.pass;
    allocationsToFail = c.fail;
    EXPECT_THROW(pooledImage(kLarge), std::bad_alloc);
    allocationsToPass = allocationsToFail = 0;
    if (c.pooled) {
      EXPECT_EQ(framePoolIdleBytes(), kLargeBytes);
      framePoolTrim();
    } else {
      EXPECT_EQ(framePoolIdleBytes(), 0u);
    }
    EXPECT_LE(mappedBytes() - before, kSlack) << "the buffer is still mapped";
  }
}
