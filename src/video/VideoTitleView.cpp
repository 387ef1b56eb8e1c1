/*
 * Builds the bar's title label, two time labels and a slider, forwards the slider's press, drag
 * and release to the callbacks, and lays the four out in a title row over a seek row. setDuration
 * fills the texts and the slider position, then asks for a new layout only when the width the time
 * labels need differs from the width the last layout used; layoutSubviews records that width, so
 * the two stay paired. Text colours follow setIsDarkMode.
 */
#include "video/VideoTitleView.h"

#include "shell/Common.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <QFont>

#include <algorithm>

using platform::ui::Label;
using platform::ui::Slider;
using platform::ui::setFrame;

namespace {

// The width of a time label: minutes and seconds ("00:42") fit in it.
constexpr double kTimeWidth = 40;

// The given alignment is combined with vertical centring, and every label starts black whatever
// the mode; setIsDarkMode recolours them later.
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

  // Release inside and release outside both go to sliderEnd, so onSeekEnd follows a press however
  // the finger leaves the slider.
  connect(timeSlider, &Slider::valueChanged, this, [this] { sliderChange(timeSlider); });
  connect(timeSlider, &Slider::touchDown, this, [this] { sliderStart(timeSlider); });
  connect(timeSlider, &Slider::touchUpInside, this, [this] { sliderEnd(timeSlider); });
  connect(timeSlider, &Slider::touchUpOutside, this, [this] { sliderEnd(timeSlider); });
  // The starting frame matches sizeHint.
  setFrame(this, QRectF(0, 0, 280, 44));
}

void VideoTitleView::setIsDarkMode(bool dark) {
  isDarkMode_ = dark;
  titleLabel->setTextColor(dark ? Qt::white : Qt::black);
  // The time labels copy the title's colour, so all three change together.
  currentTimeLabel->setTextColor(titleLabel->textColor());
  totalTimeLabel->setTextColor(titleLabel->textColor());
}

void VideoTitleView::setTitle(const QString &title) { titleLabel->setText(title); }

void VideoTitleView::setDuration(double duration, double currentTime) {
  if (duration > 0) {
    currentTimeLabel->setText(formatDuration(float(currentTime)));
    totalTimeLabel->setText(formatDuration(float(duration)));
    // The slider holds the fraction played: 30 s of 120 s gives 0.25.
    timeSlider->setValue(float(currentTime / duration));
  } else {
    currentTimeLabel->setText(QString());
    totalTimeLabel->setText(QString());
    timeSlider->setValue(0);
  }
  // A layout is asked for only on a width change: going from "59:59" to "01:00:00" widens the
  // labels, while a short movie stays at 40, the width laidOutTimeWidth_ starts with.
  if (timeLabelWidth() != laidOutTimeWidth_) setNeedsLayout();
}

double VideoTitleView::timeLabelWidth() const {
  // A movie of an hour or more shows "01:02:03", wider than the usual place: the labels take the
  // width their texts need, and the slider gives it up, so that no digit is cut off.
  const double needed = std::max(currentTimeLabel->sizeThatFits(0).width(), totalTimeLabel->sizeThatFits(0).width());
  return std::max(kTimeWidth, needed);
}

void VideoTitleView::sliderChange(Slider *sender) {
  // The callbacks can be reassigned to an empty function, so each is checked before the call.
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
  const double t = timeLabelWidth();
  laidOutTimeWidth_ = t;
  // The seek row starts 4 points above the middle, over the title's lower edge: for a height of 44
  // it sits at y 18 with height 22.
  setFrame(currentTimeLabel, QRectF(0, h / 2 - 4, t, h / 2));
  // The slider fills the gap between the labels, 10 points from each: width 280 and label width 40
  // give x 50 and width 180; the max keeps the width at 0 when the labels are wider.
  setFrame(timeSlider, QRectF(t + 10, h / 2 - 4, std::max(0.0, w - 2 * (t + 10)), h / 2));
  setFrame(totalTimeLabel, QRectF(w - t, h / 2 - 4, t, h / 2));
}
