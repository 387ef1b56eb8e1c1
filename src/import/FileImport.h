#pragma once
// Opening media from files: the chosen file is copied into the temporary folder under a name of
// its own, so that an editor never works on the user's own file, and then opened by its
// extension.

#include <QString>
#include <QStringList>
#include <QUrl>

class QObject;
class QWidget;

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

// Copies the file into the temporary folder under its own name or, when a file of that name is
// there already, under the name with "-2", "-3"... before its extension: every copy is a file of
// its own, and no file already there is replaced. Gives the copy's URL, or nothing when the file
// cannot be copied (nothing is left behind then). A file that already is the copy of that name
// (by any path, hard links included) is used as it is. Safe to call from several threads.
std::optional<QUrl> copyToTemporaryDirectory(const QUrl &url);

// The program is quitting: copies under way stop at their next chunk and leave nothing, and no
// copy is made from now on (drops still being answered would put their copies into the
// temporary folder after it was emptied, and keep the program from ending until they are done).
void stopTemporaryCopies();

// Removes a copy made by copyToTemporaryDirectory whose opening failed or was abandoned. Does
// nothing for any other file, such as one that was used as it was.
void discardTemporaryCopy(const QUrl &copy);

// Whether a file holds a movie an editor can work on: one the decoder reads, with pictures and a
// length. A still picture under a movie's name is none (the decoder would read it as a one-frame
// movie). Without one, reason (if given) says why, as the end of a sentence for the user.
bool isEditableMovie(const QString &path, QString *reason = nullptr);

// Tells the user in an "Oops!" alert over the screen that the movie chosen cannot be opened, with
// the reason isEditableMovie gave.
void showUnopenableMovie(platform::ui::ViewController *screen, const QString &reason);

// Opens a file by its extension: a picture goes to the photo editor, anything else to the video
// editor's hub, pushed onto the navigation controller. A file whose extension is neither a
// picture's nor a movie's (or that has none) goes to the photo editor when it holds a picture. A picture is read by openPhotoFile, so the
// editor comes a moment later; opened (if given) is told on the main thread whether an editor
// opened. Returns false when it is clear at once that nothing opens (a movie that cannot be
// read, which the user is told of, or no navigation controller); a picture that turns out
// unreadable opens nothing either.
bool openFile(const QUrl &url, platform::ui::NavigationController *navigation,
              std::function<void(bool opened)> opened = {});

// Reads a picture file on a worker thread and pushes the photo editor as soon as a screen-size
// version of it is read, while the whole picture is still being read; the busy pointer shows
// until then. A picture that cannot be read opens nothing. opened (if given) is told on the main
// thread whether the editor was pushed.
// prepare, when given, runs on the worker first and gives the file to read in place of path (such
// as a copy it makes), or an empty string when it fails.
void openPhotoFile(const QString &path, platform::ui::NavigationController *navigation,
                   std::function<void(bool opened)> opened = {}, std::function<QString()> prepare = {});

// Opens a copy made by copyToTemporaryDirectory as openFile does; a copy that opens nothing is
// removed again.
bool openTemporaryCopy(const QUrl &copy, platform::ui::NavigationController *navigation,
                       std::function<void(bool opened)> opened = {});

// What "Open From Files..." does with the chosen files: the first one is copied into the
// temporary folder and opened; a copy that opens nothing is removed again. A picture is copied
// on the worker that reads it, a movie on a worker of its own under a progress HUD, so that a
// large file never stops the window. Returns false when it is clear at once that nothing opens;
// opened is told as for openFile.
bool openChosenFiles(const QList<QUrl> &urls, platform::ui::NavigationController *navigation,
                     std::function<void(bool opened)> opened = {});

// Copies a file into the temporary folder as copyToTemporaryDirectory does, on a worker thread,
// with a HUD over hudView (if given) until it is done. done runs on the main thread with the copy
// or nothing; when context (if given) has gone by then, done is not called and the copy is
// removed again.
void copyInBackground(const QUrl &url, QWidget *hudView, QObject *context,
                      std::function<void(const std::optional<QUrl> &copy)> done);
