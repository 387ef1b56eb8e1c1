#pragma once

#include "platform/image/Image.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace platform::ui {

// Our own icons, one SVG per symbol name in resources/icons/ ("xmark.circle" is
// resources/icons/xmark.circle.svg). They are drawn in black on a clear ground and take a colour
// when shown, like template images. A missing icon is a programming error.

enum class SymbolWeight { Regular, Bold };

// The size in points of a symbol drawn for the given point size (the font size it matches).
double symbolSide(double pointSize);

// The symbol at the given point size as a picture with the given scale (pixels per point),
// filled with colour. The picture is square, symbolSide(pointSize) points on a side.
platform::Image symbolImage(const QString &name, double pointSize = 17, SymbolWeight weight = SymbolWeight::Regular,
                            const QColor &color = Qt::black, double scale = 2.0);

// The same as an icon for buttons; it is drawn sharp at any size.
QIcon symbolIcon(const QString &name, const QColor &color = Qt::white, SymbolWeight weight = SymbolWeight::Regular);

// Whether an icon exists for the name.
bool hasSymbol(const QString &name);

// A picture of the same size and scale whose visible pixels all take the given colour, their
// coverage kept (the usual way a template icon or a thumb image is tinted).
QImage tintedImage(const QImage &image, const QColor &color);

}  // namespace platform::ui
