#pragma once

#include "platform/image/Image.h"

namespace effect_toolbar {

// The slider thumb of the effect tool bars: the "icon_thumb" picture tinted white at the
// screen's scale. Made once.
const platform::Image &thumbImage();

}  // namespace effect_toolbar
