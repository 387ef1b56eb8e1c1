#pragma once
// Opening media from files: the chosen file is copied into the temporary folder under its own
// name (an older file of that name replaced), so that an editor never works on the user's own
// file, and then opened by its extension.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform::ui {
class NavigationController;
class ViewController;
}  // namespace platform::ui

// The extensions that open in the photo editor, compared lower-cased: every picture type the
// program reads.
const QStringList &imageFileExtensions();

// Makes the editor a movie file opens in, in place of the video hub (for tests); empty restores
// the hub.
using MovieEditorFactory = std::function<platform::ui::ViewController *(const QUrl &movie)>;
void setMovieEditorFactory(MovieEditorFactory factory);

// Copies the file into the temporary folder under its own name, replacing a file of that name.
// Gives the copy's URL, or nothing when the file cannot be copied. A file that already is that
// copy is used as it is.
std::optional<QUrl> copyToTemporaryDirectory(const QUrl &url);

// Opens a file by its extension: a picture goes to the photo editor, anything else to the video
// editor's hub, pushed onto the navigation controller. A picture is read by openPhotoFile, so the
// editor comes a moment later; opened (if given) is told on the main thread whether an editor
// opened. Returns false when it is clear at once that nothing opens (a movie that cannot be
// read, no navigation controller); a picture that turns out unreadable opens nothing either.
bool openFile(const QUrl &url, platform::ui::NavigationController *navigation,
              std::function<void(bool opened)> opened = {});

// Reads a picture file on a worker thread and pushes the photo editor as soon as a screen-size
// version of it is read, while the whole picture is still being read; the busy pointer shows
// until then. A picture that cannot be read opens nothing. opened (if given) is told on the main
// thread whether the editor was pushed.
// prepare, when given, runs on the worker first and makes the file at path (a copy).
void openPhotoFile(const QString &path, platform::ui::NavigationController *navigation,
                   std::function<void(bool opened)> opened = {}, std::function<bool()> prepare = {});

// What "Open From Files..." does with the chosen files: the first one is copied into the
// temporary folder and opened; a copy that opens nothing is removed again. A picture is copied
// on the worker that reads it. Returns false when it
// is clear at once that nothing opens; opened is told as for openFile.
bool openChosenFiles(const QList<QUrl> &urls, platform::ui::NavigationController *navigation,
                     std::function<void(bool opened)> opened = {});
