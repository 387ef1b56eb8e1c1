#pragma once

#include <QByteArray>
#include <QImage>

namespace platform {

// Encodes a picture as a baseline JPEG with libjpeg. quality runs from 0 to 100. At 90 and above
// the colour is kept at full resolution (no chroma subsampling), so that pictures saved again and
// again, like the undo snapshots, do not lose colour detail each time. A colour profile, when
// given, goes into APP2 "ICC_PROFILE" segments, as many as it needs. Empty on failure.
QByteArray encodeJpeg(const QImage &image, int quality, const QByteArray &colorProfile = {});

// The most profile bytes one APP2 segment holds.
inline constexpr int kJpegProfileBytesPerSegment = 65519;

// The most pixels a JPEG file holds along either side.
int jpegMaximumSide();
// Whether a picture of this pixel size fits in a JPEG file.
bool jpegCanHold(QSize pixels);

}  // namespace platform
