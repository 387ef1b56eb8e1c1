#include "menu/VideoMiniatureRoad.h"

// The video tools are not part of the program yet: the road ends at the picker.
platform::ui::ViewController *makeVideoMiniatureTool(const QUrl &) { return nullptr; }
