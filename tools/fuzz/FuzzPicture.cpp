// Picture files (JPEG, PNG, TIFF, HEIC and whatever else the readers take) as the program opens
// them: read, then turned upright and converted to linear light as the filters do.
#include "FuzzSupport.h"
#include "platform/image/FloatImage.h"
#include "platform/image/Image.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  fuzz_support::startApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz_support::writeInput(data, size, QStringLiteral("input.picture"));
  QString error;
  const platform::Image image = platform::Image::fromFile(path, &error);
  if (image.isNull()) {
    if (error.isEmpty()) qFatal("fuzz: a picture was refused without a reason");
    return 0;
  }
  // Keep the work small: only modest pictures go through the conversions.
  if (qint64(image.pixelSize().width()) * image.pixelSize().height() <= 1 << 20) {
    (void)image.uprightPixels();
    (void)platform::toLinear(image);
  }
  return 0;
}
