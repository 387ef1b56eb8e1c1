#pragma once
// The bar items the photo and the video editor's central screens share: close, undo and save in
// the navigation bar, and the large miniature button in the middle of the bottom bar.

#include "platform/ui/BarItems.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QRectF>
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

// Whether an editor's hub may close and throw its history away: nothing unsaved, or the user
// chose to discard it when asked, with informativeText under the question.
bool editorHubMayClose(platform::ui::ViewController *hub, const QString &informativeText);

// Whether a result is on its way into an editor's hub: a screen it presents hands it over once
// it has slid away (a crop, a tool's movie), or the hub takes it in once that screen has gone.
bool resultComingTo(platform::ui::ViewController *hub);

// Runs fn at once when no result is on its way into hub, otherwise as soon as it has landed. A
// request made again under the same name while one waits is dropped. Nothing runs once hub is
// gone.
void afterResultsHaveLanded(platform::ui::ViewController *hub, const QString &name, std::function<void()> fn);

// The same for a screen with close(), undo() and share(), which it holds weakly. The close item
// (and Ctrl+W) closes it once editorHubMayClose allows, asking with closingText. A result on its
// way in lands first, so that the question covers it and it never lands in a history already
// thrown away.
template <typename Screen>
EditorHubBarItems makeEditorHubBarItems(Screen *screen, bool canUndo, const QString &closingText) {
  QPointer<Screen> self(screen);
  return makeEditorHubBarItems(
      [self, closingText] {
        if (!self) return;
        afterResultsHaveLanded(self, QStringLiteral("close"), [self, closingText] {
          if (self && editorHubMayClose(self, closingText)) self->close();
        });
      },
      [self] {
        if (self) self->undo();
      },
      canUndo,
      [self] {
        if (self) self->share();
      });
}

class SpotlightView;
class SpotlightViewDelegate;

// Runs show 0.1 s from now (unless context is gone by then) when the setting key is not yet
// set, and then sets it: a coach mark shown once since installation.
void showOnceLater(QObject *context, const char *key, std::function<void()> show);

// The coach mark over the miniature button: the light on rect (in view's coordinates) with
// "Click here to add miniature effect", over a black mask at alpha 0.8, started.
SpotlightView *showMiniatureCoachMark(QWidget *view, const QRectF &rect, SpotlightViewDelegate *delegate);

// The 50 x 50 miniature button with its bold 30-point drop symbol.
QToolButton *makeMiniatureButton(QObject *context, std::function<void()> action);
