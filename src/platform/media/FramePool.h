#pragma once

#include <QImage>
#include <QSize>

namespace platform::media {

// A picture whose pixel buffer comes from a process-wide pool and goes back to it when the last
// QImage sharing it is destroyed: decoding and converting frames allocates no new memory once
// the pool is warm. Rows are 64-byte aligned. Pixels are not cleared. Safe from any thread.
QImage pooledImage(QSize size, QImage::Format format = QImage::Format_RGB32);

// Bytes held idle by the pool, and a way to give them back.
std::size_t framePoolIdleBytes();
void framePoolTrim();

}  // namespace platform::media
