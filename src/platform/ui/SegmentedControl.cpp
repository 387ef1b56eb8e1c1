#include "platform/ui/SegmentedControl.h"

#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent) : View(parent) {
  setCursor(Qt::PointingHandCursor);
  setTitles(titles);
}

void SegmentedControl::setTitles(const QStringList &titles) {
  titles_ = titles;
  enabled_ = QList<bool>(titles.size(), true);
  if (selected_ >= titles_.size()) selected_ = -1;
  updateGeometry();
  update();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  selected_ = (index >= 0 && index < titles_.size()) ? index : -1;
  update();
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
  if (index < 0 || index >= enabled_.size()) return;
  enabled_[index] = enabled;
  update();
}

bool SegmentedControl::isSegmentEnabled(int index) const { return enabled_.value(index, false); }

QRectF SegmentedControl::segmentRect(int index) const {
  if (titles_.isEmpty()) return {};
  const double w = double(width()) / titles_.size();
  return QRectF(index * w, 0, w, height());
}

QSize SegmentedControl::sizeHint() const {
  QFont f = font();
  f.setPixelSize(13);
  const QFontMetrics metrics(f);
  int widest = 0;
  for (const QString &title : titles_) widest = std::max(widest, metrics.horizontalAdvance(title));
  return QSize(int(titles_.size()) * (widest + 24), 32);
}

void SegmentedControl::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(118, 118, 128, 61));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
  QFont f = font();
  f.setPixelSize(13);
  for (int i = 0; i < titles_.size(); ++i) {
    const QRectF segment = segmentRect(i);
    if (i == selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(99, 99, 102));
      painter.drawRoundedRect(segment.adjusted(2, 2, -2, -2), 7, 7);
    } else if (i > 0 && i - 1 != selected_) {
      painter.setPen(QPen(QColor(142, 142, 147, 90), 1));
      painter.drawLine(QPointF(segment.left(), 8), QPointF(segment.left(), height() - 8));
    }
    f.setBold(i == selected_);
    painter.setFont(f);
    QColor text = Qt::white;
    if (!isEnabled() || !enabled_[i]) text.setAlphaF(0.35);
    painter.setPen(text);
    painter.drawText(segment, Qt::AlignCenter, titles_[i]);
  }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  for (int i = 0; i < titles_.size(); ++i) {
    if (!segmentRect(i).contains(event->position()) || !enabled_[i]) continue;
    if (i == selected_) return;
    selected_ = i;
    update();
    Q_EMIT valueChanged();
    return;
  }
}

}  // namespace platform::ui
