#include "video/VideoTitleView.h"

#include "shell/Common.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QFont>

using platform::ui::Label;
using platform::ui::Slider;
using platform::ui::setFrame;

namespace {

Label *makeLabel(QWidget *parent, Qt::Alignment alignment, double size, bool bold) {
  auto *label = new Label(QString(), parent);
  label->setAlignment(alignment | Qt::AlignVCenter);
  label->setTextColor(Qt::black);
  label->setFontSize(size);
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  return label;
}

}  // namespace

VideoTitleView::VideoTitleView() {
  setObjectName(QStringLiteral("videoTitleView"));
  titleLabel = makeLabel(this, Qt::AlignHCenter, 17, true);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  currentTimeLabel = makeLabel(this, Qt::AlignRight, 12, false);
  currentTimeLabel->setObjectName(QStringLiteral("currentTimeLabel"));
  timeSlider = new Slider(this);
  timeSlider->setObjectName(QStringLiteral("timeSlider"));
  timeSlider->setThumbImage(circleImage(Qt::white, Qt::black, 15, 15, 1));
  totalTimeLabel = makeLabel(this, Qt::AlignLeft, 12, false);
  totalTimeLabel->setObjectName(QStringLiteral("totalTimeLabel"));
  // Stacked as listed: title, current time, slider, duration.
  currentTimeLabel->raise();
  timeSlider->raise();
  totalTimeLabel->raise();

  connect(timeSlider, &Slider::valueChanged, this, [this] { sliderChange(timeSlider); });
  connect(timeSlider, &Slider::touchDown, this, [this] { sliderStart(timeSlider); });
  connect(timeSlider, &Slider::touchUpInside, this, [this] { sliderEnd(timeSlider); });
  connect(timeSlider, &Slider::touchUpOutside, this, [this] { sliderEnd(timeSlider); });
  setFrame(this, QRectF(0, 0, 280, 44));
}

void VideoTitleView::setIsDarkMode(bool dark) {
  isDarkMode_ = dark;
  titleLabel->setTextColor(dark ? Qt::white : Qt::black);
  currentTimeLabel->setTextColor(titleLabel->textColor());
  totalTimeLabel->setTextColor(titleLabel->textColor());
}

void VideoTitleView::setTitle(const QString &title) { titleLabel->setText(title); }

void VideoTitleView::setDuration(double duration, double currentTime) {
  if (duration > 0) {
    currentTimeLabel->setText(formatDuration(float(currentTime)));
    totalTimeLabel->setText(formatDuration(float(duration)));
    timeSlider->setValue(float(currentTime / duration));
  } else {
    currentTimeLabel->setText(QString());
    totalTimeLabel->setText(QString());
    timeSlider->setValue(0);
  }
}

void VideoTitleView::sliderChange(Slider *sender) {
  if (onSeekChange) onSeekChange(sender->value());
}

void VideoTitleView::sliderStart(Slider *) {
  if (onSeekStart) onSeekStart();
}

void VideoTitleView::sliderEnd(Slider *) {
  if (onSeekEnd) onSeekEnd();
}

void VideoTitleView::layoutSubviews() {
  const double w = width();
  const double h = height();
  setFrame(titleLabel, QRectF(0, 0, w, h / 2));
  setFrame(currentTimeLabel, QRectF(0, h / 2 - 4, 40, h / 2));
  setFrame(timeSlider, QRectF(50, h / 2 - 4, w - 100, h / 2));
  setFrame(totalTimeLabel, QRectF(w - 40, h / 2 - 4, 40, h / 2));
}
