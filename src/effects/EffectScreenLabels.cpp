/*
 * Builds and animates two overlay labels for the effect screens. The look-name label sits inside a
 * host widget, and the host is what fades. flashLookName and layoutLookName reach that host
 * through parentWidget, so they expect a label made by makeLookNameLabel and do nothing when it
 * has no parent. The guide label fades itself. The completion handlers check a QPointer so that a
 * widget destroyed mid-animation skips the second fade.
 */
#include "effects/EffectScreenLabels.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>

namespace effect_labels {

platform::ui::Label *makeLookNameLabel(QWidget *parent, const QString &text) {
  auto *host = new QWidget(parent);
  host->setObjectName("filterLabelHost");
  host->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto *label = new platform::ui::Label(text, host);
  label->setObjectName("filterLabel");
  label->setTextColor(Qt::white);
  QFont font = label->font();
  font.setPixelSize(30);
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  auto *shadow = new QGraphicsDropShadowEffect(label);
  shadow->setColor(Qt::black);
  shadow->setBlurRadius(16);  // a radius of 8 points, as the blur's extent
  shadow->setOffset(0, 0);
  label->setGraphicsEffect(shadow);
  // The host starts fully transparent, and flashLookName fades it in.
  platform::ui::setAlpha(host, 0);
  return label;
}

void flashLookName(platform::ui::Label *label, const QString &text) {
  if (!label || !label->parentWidget()) return;
  label->setText(text);
  QPointer<QWidget> host(label->parentWidget());
  // The fade-out starts only from the fade-in's completion handler, so the two steps run in order.
  platform::ui::animateAlpha(host, 1, 0.2, [host](bool) {
    if (host) platform::ui::animateAlpha(host, 0, 1.0);
  });
}

void layoutLookName(platform::ui::Label *label, double width, double barTop) {
  if (!label || !label->parentWidget()) return;
  const double labelHeight = label->sizeThatFits(width).height();
  // For example, barTop 500 and a 36-point label put the label's top at 448.
  const QRectF labelFrame(0, barTop - labelHeight - 16, width, labelHeight);
  // Room for the shadow around the text.
  platform::ui::setFrame(label->parentWidget(), labelFrame.adjusted(0, -12, 0, 12));
  platform::ui::setFrame(label, QRectF(0, 12, width, labelHeight));
  // Raised so that views added later do not cover the name.
  label->parentWidget()->raise();
}

platform::ui::Label *makeGuideLabel(QWidget *parent) {
  auto *label = new platform::ui::Label({}, parent);
  label->setObjectName("guideLabel");
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 0, 102));
  label->setPalette(palette);
  label->setNumberOfLines(0);
  label->setTextColor(Qt::white);
  label->setAlignment(Qt::AlignCenter);
  platform::ui::setAlpha(label, 0);
  return label;
}

void showGuide(platform::ui::Label *label, const QString &text) {
  if (!label) return;
  label->setText(text);
  QPointer<platform::ui::Label> guarded(label);
  platform::ui::animateAlpha(label, 1, 0.5, [guarded](bool) {
    if (guarded) platform::ui::animateAlpha(guarded, 0, 2.0, {}, platform::ui::AnimationCurve::EaseInOut, 2.0);
  });
}

}  // namespace effect_labels
