#pragma once

#include <QUrl>

namespace platform::ui {
class ViewController;
}

// The video miniature tool for a picked movie, the last step of the main menu's video road;
// null while the program has no such tool.
platform::ui::ViewController *makeVideoMiniatureTool(const QUrl &movie);
