#pragma once
// The tool screens the video editor's hub opens, each made for the hub's current movie. Each
// screen's own source file defines its maker. A maker that gives null means the tool is not
// available, and its button opens nothing.

#include <QUrl>

class VideoEditorCommonViewController;

VideoEditorCommonViewController *makeVideoFilterTool(const QUrl &url);
VideoEditorCommonViewController *makeVideoCropTool(const QUrl &url);
VideoEditorCommonViewController *makeVideoParvolensTool(const QUrl &url);
VideoEditorCommonViewController *makeVideoRotateTool(const QUrl &url);
VideoEditorCommonViewController *makeVideoTrimTool(const QUrl &url);
