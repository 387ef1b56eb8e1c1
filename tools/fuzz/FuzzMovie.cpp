// Movie files as the program probes them when the user opens one: the tracks, sizes, durations
// and display matrix, then the first frames decoded as the player would.
#include "FuzzSupport.h"
#include "platform/media/Asset.h"
#include "platform/media/VideoDecoder.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_support::startApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz_support::writeInput(data, size, QStringLiteral("input.mov"));
  platform::media::Asset::clearCache();  // the same path holds a new file each time
  const platform::media::AssetPtr asset = platform::media::Asset::load(path);
  if (!asset->isReadable()) {
    if (asset->error().isEmpty()) qFatal("fuzz: a movie was refused without a reason");
    return 0;
  }
  (void)asset->uprightVideoSize();
  (void)asset->duration().seconds();
  // The first few frames, small, as the player's first picture and the thumbnails read them.
  platform::media::VideoDecoder::Options options;
  options.maxSize = QSize(64, 64);
  options.threads = 1;
  if (auto decoder = platform::media::VideoDecoder::open(asset, options)) {
    platform::media::VideoFrame frame;
    for (int i = 0; i < 4 && decoder->nextFrame(frame); ++i) frame.image = QImage();
    decoder->seek(platform::media::Time(1, 2));
  }
  return 0;
}
