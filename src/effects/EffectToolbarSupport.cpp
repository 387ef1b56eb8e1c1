/*
 * Loads the slider thumb once into a function-local static. The file is read at scale 2.0 and
 * tinted white, and the program aborts through qFatal if the file is missing. Every caller shares
 * the same image.
 */
#include "effects/EffectToolbarSupport.h"

#include "shell/Common.h"
#include "platform/system/System.h"

#include <QColor>
#include <QtGlobal>

namespace effect_toolbar {

const platform::Image &thumbImage() {
  static const platform::Image image = [] {
    const QString path = platform::resourcePath("images/icon_thumb.png");
    QString error;
    const platform::Image source = platform::Image::fromFile(path, &error);
    if (source.isNull()) qFatal("missing resource icon_thumb: %s", qPrintable(error));
    return tinted(platform::Image(source.pixels(), source.orientation(), 2.0), Qt::white, true);
  }();
  return image;
}

}  // namespace effect_toolbar
