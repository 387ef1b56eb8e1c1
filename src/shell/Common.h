#pragma once
// Small drawing and interface helpers that screens of every part of the program use. None of
// them keeps state: each takes its inputs and returns a new value, or changes only the list or
// widget it is given.

#include "platform/image/Image.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

class QWidget;

// Kept for callers that expect a type of this name; it has no fields and no behaviour.
class Common {};

// The colour with a new alpha, except that a fully clear colour stays clear.
QColor withAlphaKeepingClear(const QColor &color, double alpha);

// The picture (drawn upright) with every pixel taking the colour and keeping its alpha. With
// useScreenScale the result has the screen's pixels per point, else one pixel per point; its
// size in points is the picture's.
platform::Image tinted(const platform::Image &image, const QColor &color, bool useScreenScale);
// The same for a plain QImage, at its own size and device pixel ratio.
QImage tinted(const QImage &image, const QColor &color);

// The press pulse of a widget: setScale shows it at factor times its size about its centre;
// animateToIdentity brings it back to its own size over duration seconds.
void setScale(QWidget *view, double factor);
void animateToIdentity(QWidget *view, double duration);

// The centred square of the stored pixels (its side the shorter side), with the picture's scale
// and orientation.
platform::Image squareCropped(const platform::Image &image);

// The picture turned upright: an upright picture is returned as it is, any other one as new
// pixels with orientation up, at full resolution and the same scale.
platform::Image fixedOrientation(const platform::Image &image);

// The colour a picture's transparent parts are shown, edited and saved on: white.
extern const QColor kFlattenBackground;

// The picture with its transparency laid once onto kFlattenBackground, so that the screen, every
// snapshot of the history and the saved JPEG (which has no transparency) show the same colours.
// An opaque picture keeps its pixels (8-bit pictures come back without an alpha channel); when
// memory for the new pixels runs out, the picture is returned as it is.
platform::Image flattenedImage(const platform::Image &image);

// What the photo editor works on: the picture turned upright and flattened.
platform::Image editorImage(const platform::Image &image);

// Writes bytes into a new file of the temporary folder named "<prefix>_<yyyyMMddHHmmss>.<extension>"
// (or "<yyyyMMddHHmmss>.<extension>" for an empty prefix). The file is created exclusively: an
// entry already at that name (an earlier write in the same second, or a planted link) is left
// alone and the name gets a number, "<...yyyyMMddHHmmss>_2.<extension>". A prefix or extension
// holding "/" or ".." is refused. Returns the file's URL, or nothing when the write failed (no
// file is then left) and, when reason is given, a few words for the user saying why ("the disk
// is full").
std::optional<QUrl> writeTemporaryFile(const QString &prefix, const QString &extension, const QByteArray &bytes,
                                       QString *reason = nullptr);
// As writeTemporaryFile, but the new name is a second name (a hard link) of source, a complete
// file in the temporary folder: nothing is copied. Nothing when no link can be made there.
std::optional<QUrl> linkTemporaryFile(const QString &prefix, const QString &extension, const QString &source);

// "mm:ss" below an hour, "hh:mm:ss" from an hour on; seconds rounded to the nearest whole one.
QString formatDuration(float seconds);

// A filled and stroked oval of width x height points inside a picture one point larger on every
// side, at the screen's scale.
platform::Image circleImage(const QColor &fill, const QColor &stroke, double width, double height, double lineWidth);

// Removes the last element equal to element, keeping the order of the others; does nothing when
// there is none.
template <typename T>
void removeObject(std::vector<T> &list, const T &element) {
  auto it = std::find(list.rbegin(), list.rend(), element);
  if (it != list.rend()) list.erase(std::next(it).base());
}
template <typename T>
void removeObject(QList<T> &list, const T &element) {
  const auto index = list.lastIndexOf(element);
  if (index >= 0) list.removeAt(index);
}
