// Makers of the tools whose screens are not written yet: they open nothing. Each one moves to its
// screen's source file when that screen is written.

#include "video/VideoEditorTools.h"

VideoEditorCommonViewController *makeVideoTrimTool(const QUrl &) { return nullptr; }
