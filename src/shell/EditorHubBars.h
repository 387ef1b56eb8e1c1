#pragma once
// The bar items the photo and the video editor's central screens share: close, undo and save in
// the navigation bar, and the large miniature button in the middle of the bottom bar.

#include "platform/ui/BarItems.h"

#include <QToolButton>

#include <functional>

struct EditorHubBarItems {
  platform::ui::BarButtonItem *close = nullptr;
  platform::ui::BarButtonItem *undo = nullptr;
  platform::ui::BarButtonItem *share = nullptr;
};

// Close ("xmark.circle", Ctrl+W), undo ("arrow.uturn.left", Ctrl+Z, enabled as given) and save
// ("square.and.arrow.down", Ctrl+S), each with its tool tip.
EditorHubBarItems makeEditorHubBarItems(std::function<void()> close, std::function<void()> undo, bool canUndo,
                                        std::function<void()> share);

// The 50 x 50 miniature button with its bold 30-point drop symbol.
QToolButton *makeMiniatureButton(QObject *context, std::function<void()> action);
