/*
 * Renders the SVG icons in the resource folder as tinted square images, and as icons that redraw
 * at each requested size. svgText loads each file once into a process-wide cache and, for bold,
 * rewrites stroke widths. render draws that text into a transparent square and tints it.
 * SymbolIconEngine calls render at the target's device pixel size on every paint, so the icon
 * stays sharp. A missing or unreadable file stops the program with qFatal.
 */
#include "platform/ui/Icons.h"

#include "platform/system/System.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

namespace platform::ui {

namespace {

QString iconPath(const QString &name) { return platform::resourcePath(QStringLiteral("icons/") + name + ".svg"); }

// The SVG text of an icon; bold thickens every stroke by half.
QByteArray svgText(const QString &name, SymbolWeight weight) {
  // Only the file text is cached, per name; bold text is rebuilt from it on every call.
  static QHash<QString, QByteArray> cache;
  auto found = cache.constFind(name);
  if (found == cache.constEnd()) {
    QFile file(iconPath(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing icon \"%s\" (%s)", qPrintable(name), qPrintable(file.fileName()));
    found = cache.insert(name, file.readAll());
  }
  if (weight == SymbolWeight::Regular) return *found;
  QString text = QString::fromUtf8(*found);
  // Only attributes written as stroke-width="number" are scaled, so stroke-width="2" becomes
  // stroke-width="3"; widths given in style attributes are left as they are.
  static const QRegularExpression stroke(QStringLiteral("stroke-width=\"([0-9.]+)\""));
  QString result;
  qsizetype last = 0;
  for (auto it = stroke.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    // The text between matches is copied unchanged, so the rest of the SVG stays intact.
    result += text.mid(last, match.capturedStart() - last);
    result += QStringLiteral("stroke-width=\"%1\"").arg(match.captured(1).toDouble() * 1.5);
    last = match.capturedEnd();
  }
  result += text.mid(last);
  return result.toUtf8();
}

QImage render(const QString &name, SymbolWeight weight, const QColor &color, int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svgText(name, weight));
  if (!renderer.isValid()) qFatal("unreadable icon \"%s\"", qPrintable(name));
  {
    // The painter is scoped so that it has ended before tintedImage reads the pixels.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  // Tinting keeps only the rendered coverage, so whatever colour the SVG draws in does not matter.
  return tintedImage(image, color);
}

class SymbolIconEngine : public QIconEngine {
 public:
  SymbolIconEngine(QString name, QColor color, SymbolWeight weight)
      : name_(std::move(name)), color_(color), weight_(weight) {}
  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
    // Rendering at the device pixel ratio keeps the icon sharp: a 20-point square on a ratio-2
    // device is rendered at 40 pixels.
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const int side = std::min(rect.width(), rect.height());
    QColor color = color_;
    // A disabled icon keeps its colour at 35% of its opacity; tintedImage multiplies that alpha
    // into every pixel.
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.35);
    QImage image = render(name_, weight_, color, std::max(1, int(std::lround(side * ratio))));
    image.setDevicePixelRatio(ratio);
    // For a rectangle that is not square, the square icon is centred within it.
    painter->drawImage(QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side),
                       image);
  }
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  QIconEngine *clone() const override { return new SymbolIconEngine(name_, color_, weight_); }

 private:
  QString name_;
  QColor color_;
  SymbolWeight weight_;
};

}  // namespace

// Symbols are 1.3 times the point size, rounded to whole points: 17 points gives 22.
double symbolSide(double pointSize) { return std::round(pointSize * 1.3); }

bool hasSymbol(const QString &name) { return QFileInfo::exists(iconPath(name)); }

platform::Image symbolImage(const QString &name, double pointSize, SymbolWeight weight, const QColor &color,
                            double scale) {
  // At scale 2, a 17-point symbol is 44 pixels square; the size is never below one pixel.
  const int pixels = std::max(1, int(std::lround(symbolSide(pointSize) * scale)));
  return platform::Image(render(name, weight, color, pixels), platform::ImageOrientation::Up, scale);
}

QIcon symbolIcon(const QString &name, const QColor &color, SymbolWeight weight) {
  svgText(name, weight);  // a missing icon stops the program here, where the caller asked for it
  return QIcon(new SymbolIconEngine(name, color, weight));
}

QImage tintedImage(const QImage &image, const QColor &color) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  // Source-in paints the colour only where the image has coverage, so each pixel gets the colour
  // scaled by that pixel's alpha.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  painter.end();
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

}  // namespace platform::ui
