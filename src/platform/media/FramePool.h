#pragma once

#include <QImage>
#include <QSize>

#include <chrono>

namespace platform::media {

// A picture whose pixel buffer comes from a process-wide pool and goes back to it when the last
// QImage sharing it is destroyed: decoding and converting frames allocates no new memory once
// the pool is warm. Rows are 64-byte aligned. Pixels are not cleared. Safe from any thread.
QImage pooledImage(QSize size, QImage::Format format = QImage::Format_RGB32);

// Bytes held idle by the pool, and a way to give them back.
std::size_t framePoolIdleBytes();
void framePoolTrim();

// Gives back the idle frames of every size not asked for since the time point. The pool does it
// by itself for sizes unused for half a minute, so a closed movie's frames do not stay for the
// session while those of a movie playing or exporting are kept.
using FramePoolClock = std::chrono::steady_clock;
void framePoolReleaseNotAskedSince(FramePoolClock::time_point time);

// Gives back to the system the pool's idle frames and the free memory the allocator keeps, on a
// thread of its own once the current event has been handled: a movie's editor has closed, and
// its exports leave a hundred megabytes or more free but kept.
void giveBackFreeMemory();

}  // namespace platform::media
