/*
 * Implements the label's styling and measuring on top of QLabel. Colour lives in the palette's
 * WindowText, and the font size is a pixel size rounded from points. The line setting switches
 * word wrap. sizeThatFits measures the text with the label's font, and sizeToFit applies the
 * result through setFrame, keeping the exact top-left.
 */
#include "platform/ui/Label.h"

#include "platform/ui/Geometry.h"

#include <cmath>

namespace platform::ui {

Label::Label(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The text colour is always the one set here, also inside scrolling lists, whose viewport would
  // otherwise make its children draw text in the palette's colour for text on a base.
  setForegroundRole(QPalette::WindowText);
  QFont f = font();
  f.setPixelSize(17);
  setFont(f);
  setTextColor(Qt::white);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void Label::setTextColor(const QColor &color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

QColor Label::textColor() const { return palette().color(QPalette::WindowText); }

void Label::setFontSize(double points) {
  QFont f = font();
  // Points map one to one to pixels, rounded: 15.5 gives 16.
  f.setPixelSize(int(std::lround(points)));
  setFont(f);
}

void Label::setNumberOfLines(int lines) {
  lines_ = lines;
  // Any value other than 1 wraps, not only 0.
  setWordWrap(lines != 1);
}

void Label::setUserInteractionEnabled(bool enabled) { setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }

QSizeF Label::sizeThatFits(double maxWidth) const {
  const QFontMetricsF metrics(font());
  // Single-line labels, and wrapping labels with no width to wrap at, are measured line by line at
  // newlines; a single-line label counts the height of only one line, even when its text has
  // several.
  if (lines_ == 1 || maxWidth <= 0) {
    double w = 0;
    const QStringList lines = text().split('\n');
    for (const QString &line : lines) w = std::max(w, metrics.horizontalAdvance(line));
    const double h = lines_ == 1 ? metrics.height() : metrics.height() * lines.size();
    return QSizeF(std::ceil(w), std::ceil(h));
  }
  // The very tall rectangle lets the text wrap at maxWidth without being cut off in height.
  const QRectF r = metrics.boundingRect(QRectF(0, 0, maxWidth, 1e6), int(alignment()) | Qt::TextWordWrap, text());
  return QSizeF(std::ceil(r.width()), std::ceil(r.height()));
}

void Label::sizeToFit() {
  const QRectF current = frame(this);
  // A single-line label is always measured without a bound, so it may grow wider than its current
  // frame.
  const double maxWidth = (lines_ != 1 && current.width() > 0) ? current.width() : 0;
  const QSizeF size = sizeThatFits(maxWidth);
  setFrame(this, QRectF(current.topLeft(), size));
}

}  // namespace platform::ui
