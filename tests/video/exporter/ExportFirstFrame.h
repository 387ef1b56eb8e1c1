#pragma once
// Exports a movie through a video composition and reads back its first frame, for the tests of
// the effects' compositions.

#include <gtest/gtest.h>

#include <QString>

#include <atomic>

#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/VideoDecoder.h"
#include "support/TestSupport.h"

namespace exporter_test {

// Exports asset through composition to outputPath, waits until it has finished and decodes the
// first frame of the result into frame. Fails the test when the export or the decoding does not
// succeed; callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void exportFirstFrame(const platform::media::AssetPtr &asset, platform::media::VideoCompositionPtr composition,
                             const QString &outputPath, platform::media::VideoFrame &frame) {
  using namespace platform::media;
  ExportSession session(asset);
  session.outputPath = outputPath;
  session.videoComposition = std::move(composition);
  std::atomic<bool> done{false};
  session.exportAsynchronously([&] { done = true; });
  ASSERT_TRUE(testing_support::waitUntil([&] { return done.load(); }, 30000));
  ASSERT_EQ(session.status(), ExportSession::Status::Completed) << session.error().toStdString();
  auto decoder = VideoDecoder::open(Asset::load(session.outputPath), {});
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->nextFrame(frame));
}

}  // namespace exporter_test
