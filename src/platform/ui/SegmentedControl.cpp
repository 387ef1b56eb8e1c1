/*
 * Draws a row of equal-width segments, keeps track of which one is selected and changes that
 * selection on left-button releases and on plain Left and Right arrow keys. The titles, the
 * per-segment enabled flags and the selected index are shared by painting, sizing and input. Each
 * of them finds a segment's bounds through segmentRect. setTitles turns every flag back on and
 * drops a selection that the new count no longer covers. Only user input emits valueChanged; the
 * setters just repaint.
 */
#include "platform/ui/SegmentedControl.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace platform::ui {

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent) : View(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setTitles(titles);
}

void SegmentedControl::setTitles(const QStringList &titles) {
  titles_ = titles;
  // The flags are indexed by position, so new titles start with every segment enabled again,
  // including any that were disabled under the old titles.
  enabled_ = QList<bool>(titles.size(), true);
  // A selection still in range is kept: when three titles are replaced by two, index 1 stays
  // selected while index 2 becomes -1.
  if (selected_ >= titles_.size()) selected_ = -1;
  // The widest title may have changed, so the layout is told to ask sizeHint again.
  updateGeometry();
  update();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // An out-of-range index, including any negative one, clears the selection instead of being
  // clamped.
  selected_ = (index >= 0 && index < titles_.size()) ? index : -1;
  update();
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
  if (index < 0 || index >= enabled_.size()) return;
  enabled_[index] = enabled;
  update();
}

// An index outside the list reads as disabled.
bool SegmentedControl::isSegmentEnabled(int index) const { return enabled_.value(index, false); }

QRectF SegmentedControl::segmentRect(int index) const {
  // With no titles there is no width to divide, and the empty rect matches no point in the release
  // test.
  if (titles_.isEmpty()) return {};
  // Segments share the width equally whatever their title lengths: 300 pixels and 3 titles give
  // 100 each, with segment 1 spanning x 100 to 200.
  const double w = double(width()) / titles_.size();
  return QRectF(index * w, 0, w, height());
}

namespace {

constexpr int kTitlePixelSize = 13;
// Room left and right of a title inside its segment.
constexpr int kTitlePadding = 12;

QFont titleFont(const QFont &base, bool bold) {
  QFont f = base;
  f.setPixelSize(kTitlePixelSize);
  f.setBold(bold);
  return f;
}

}  // namespace

QSize SegmentedControl::sizeHint() const {
  // The selected title is drawn bold: each segment is sized for its bold title.
  const QFontMetrics metrics(titleFont(font(), true));
  int widest = 0;
  for (const QString &title : titles_) widest = std::max(widest, metrics.horizontalAdvance(title));
  // Width is the count times the widest bold title plus padding on both sides: three titles whose
  // widest is 40 pixels give 3 × (40 + 24) = 192; the height is fixed at 32.
  return QSize(int(titles_.size()) * (widest + 2 * kTitlePadding), 32);
}

void SegmentedControl::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(118, 118, 128, 61));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
  for (int i = 0; i < titles_.size(); ++i) {
    const QRectF segment = segmentRect(i);
    if (i == selected_) {
      // The arrow keys act on this control: a ring around the selected segment says so.
      painter.setPen(hasFocus() ? QPen(tintColor(this), 2) : QPen(Qt::NoPen));
      painter.setBrush(QColor(99, 99, 102));
      painter.drawRoundedRect(segment.adjusted(2, 2, -2, -2), 7, 7);
    } else if (i > 0 && i - 1 != selected_) {
      // Dividers sit at a segment's left edge, except on the first segment and on either side of
      // the selected one, where its raised highlight already marks the boundary.
      painter.setPen(QPen(QColor(142, 142, 147, 90), 1));
      painter.drawLine(QPointF(segment.left(), 8), QPointF(segment.left(), height() - 8));
    }
    const QFont f = titleFont(font(), i == selected_);
    painter.setFont(f);
    QColor text = Qt::white;
    // A title is dimmed when the whole control is disabled or when just its own segment is.
    if (!isEnabled() || !enabled_[i]) text.setAlphaF(0.35);
    painter.setPen(text);
    // A title wider than its segment is shortened with an ellipsis rather than drawn over its
    // neighbours.
    const QRectF inner = segment.adjusted(kTitlePadding / 2, 0, -kTitlePadding / 2, 0);
    // Clamped at zero so that a control narrower than the padding passes no negative width to the
    // eliding.
    const QString shown = QFontMetrics(f).elidedText(titles_[i], Qt::ElideRight, int(std::max(0.0, inner.width())));
    painter.save();
    painter.setClipRect(inner);
    painter.drawText(inner, Qt::AlignCenter, shown);
    painter.restore();
  }
}

// Accepting the press keeps it from going to the parent, so the matching release, where selection
// happens, comes back to this control.
void SegmentedControl::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SegmentedControl::keyPressEvent(QKeyEvent *event) {
  // The keypad flag is masked off so that keypad arrows count as plain; any other modifier sends
  // the key on unhandled.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const int step = !plain ? 0 : event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
  if (step == 0 || titles_.isEmpty()) {
    View::keyPressEvent(event);
    return;
  }
  event->accept();
  // With nothing selected, Right starts from the first segment and Left from the last; otherwise
  // the search starts one step from the selection.
  int next = selected_ < 0 ? (step > 0 ? 0 : int(titles_.size()) - 1) : selected_ + step;
  while (next >= 0 && next < titles_.size() && !enabled_[next]) next += step;
  // Disabled segments are skipped in the step's direction, so with four segments, 1 selected and 2
  // disabled, Right selects 3. Running off either end leaves the selection alone, though the key
  // stays accepted.
  if (next < 0 || next >= titles_.size() || next == selected_) return;
  selected_ = next;
  update();
  Q_EMIT valueChanged();
}

void SegmentedControl::focusInEvent(QFocusEvent *event) {
  // Repainted so the focus ring around the selected segment appears.
  View::focusInEvent(event);
  update();
}

// Repainted so the focus ring disappears.
void SegmentedControl::focusOutEvent(QFocusEvent *event) {
  View::focusOutEvent(event);
  update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event) {
  // The press was accepted anywhere, so only a left release that is still inside the control
  // selects; releasing after dragging out does nothing.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  for (int i = 0; i < titles_.size(); ++i) {
    if (!segmentRect(i).contains(event->position()) || !enabled_[i]) continue;
    // Releasing on the segment already selected emits nothing. Disabled segments were skipped
    // above, so a release on one selects nothing.
    if (i == selected_) return;
    selected_ = i;
    update();
    Q_EMIT valueChanged();
    return;
  }
}

}  // namespace platform::ui
