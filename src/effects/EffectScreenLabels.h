#pragma once
// The two labels the effect screens (photo and movie alike) lay over their picture: the name of
// the chosen look, flashed above the tool bar, and the hint of the miniature screens.

#include <QString>

class QWidget;

namespace platform::ui {
class Label;
}

namespace effect_labels {

// The look's name: white bold 30-point centred text with a black shadow, in a host view that
// takes no pointer input; the host (invisible at first) is what fades, so the label keeps its
// shadow. Returns the label; its parent is the host, whose parent is `parent`.
platform::ui::Label *makeLookNameLabel(QWidget *parent, const QString &text);
// Shows the text in the host: 0.2 s in, then 1 s out.
void flashLookName(platform::ui::Label *label, const QString &text);
// Places the name across the width, 16 points above the tool bar's top edge.
void layoutLookName(platform::ui::Label *label, double width, double barTop);

// The hint: white centred text on translucent black, any number of lines, invisible at first.
platform::ui::Label *makeGuideLabel(QWidget *parent);
// Shows the text: 0.5 s in, 2 s shown, 2 s out.
void showGuide(platform::ui::Label *label, const QString &text);

}  // namespace effect_labels
