/*
 * Builds and runs a modal alert. viewDidLoad makes a rounded panel holding the title and message
 * labels and one BarButton per action. updateSize computes the preferred size from the same
 * measurements that viewDidLayoutSubviews uses to place them. choose dismisses the alert once and
 * then runs the chosen handler. Esc and Return reach buttons through bar-item shortcuts, and
 * Return is also caught by an application-wide event filter while this alert is in front. Buttons
 * are made only in viewDidLoad, so actions must be added before the view loads.
 */
#include "platform/ui/AlertController.h"

#include "platform/ui/BarItems.h"
#include "platform/ui/Label.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

namespace platform::ui {

namespace {
constexpr double kAlertWidth = 300;
constexpr double kSheetWidth = 340;
constexpr double kButtonHeight = 44;

// The rounded panel the alert's contents sit on.
class Panel : public View {
 public:
  using View::View;
  // Fills the dark rounded background, then draws a thin line along the top edge of each direct
  // child button to separate it from the text and from the other buttons.
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(44, 44, 46));
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
    painter.setPen(QPen(QColor(84, 84, 88, 160), 1));
    for (QWidget *child : findChildren<BarButton *>(Qt::FindDirectChildrenOnly)) {
      // The 0.5 offset centres the one-pixel line on a pixel row, so antialiasing does not spread
      // it over two rows.
      painter.drawLine(QPointF(0, child->y() + 0.5), QPointF(width(), child->y() + 0.5));
    }
  }
};

}  // namespace

AlertController::AlertController(const QString &title, const QString &message, Style style, QObject *parent)
    : ViewController(parent), alertTitle_(title), message_(message), style_(style) {
  setModalPresentationStyle(ModalPresentationStyle::FormSheet);
}

void AlertController::addAction(const AlertAction &action) { actions_.append(action); }

void AlertController::viewDidLoad() {
  ViewController::viewDidLoad();
  panel_ = new Panel(view());
  titleLabel_ = new Label(alertTitle_, panel_);
  QFont f = titleLabel_->font();
  f.setBold(true);
  titleLabel_->setFont(f);
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setVisible(!alertTitle_.isEmpty());
  messageLabel_ = new Label(message_, panel_);
  messageLabel_->setFontSize(13);
  messageLabel_->setAlignment(Qt::AlignCenter);
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setVisible(!message_.isEmpty());

  int defaultIndex = -1;
  int cancelIndex = -1;
  // Only the first action of each style is recorded. A later cancel or default action gets no key.
  for (int i = 0; i < actions_.size(); ++i) {
    if (actions_[i].style == AlertAction::Style::Cancel && cancelIndex < 0) cancelIndex = i;
    if (actions_[i].style == AlertAction::Style::Default && defaultIndex < 0) defaultIndex = i;
  }
  if (actions_.size() == 1) defaultIndex = cancelIndex = 0;
  // A button's shortcut is one key; the only button of an alert answers both Esc and Return, so
  // Return is looked for here, ahead of the bars' shortcuts.
  returnIndex_ = defaultIndex;
  // The filter is installed on the whole application so that Return is seen before a focused
  // widget handles it. eventFilter itself checks that this alert is in front.
  if (returnIndex_ >= 0) qApp->installEventFilter(this);
  for (int i = 0; i < actions_.size(); ++i) {
    const AlertAction &action = actions_[i];
    // The button holds only a QPointer, so a click arriving after the controller is deleted does
    // nothing.
    QPointer<AlertController> self(this);
    auto *item = BarButtonItem::withTitle(
        action.title, action.style == AlertAction::Style::Cancel ? BarButtonItem::Style::Done : BarButtonItem::Style::Plain,
        [self, i] {
          if (self) self->choose(i);
        },
        this);
    if (i == cancelIndex) item->setShortcut(QKeySequence(Qt::Key_Escape));
    else if (i == defaultIndex) item->setShortcut(QKeySequence(Qt::Key_Return));
    // Destructive actions are red, and all others use the system blue. Cancel actions also take
    // the Done bar style.
    const QColor color = action.style == AlertAction::Style::Destructive ? QColor(255, 69, 58) : systemBlue();
    auto *button = new BarButton(item, color, panel_);
    buttons_.append(button);
  }
  updateSize();
}

bool AlertController::eventFilter(QObject *watched, QEvent *event) {
  // Only key presses sent to widgets count, and only until an action has been chosen.
  if (event->type() != QEvent::KeyPress || chosen_ || returnIndex_ < 0 || !watched->isWidgetType()) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    return false;
  }
  WindowHost *host = windowHost();
  // The press must come from the window hosting this alert while this alert is the front
  // controller. Return typed in another window, or under a newer presentation, is left alone.
  if (!host || host->frontViewController() != this || static_cast<QWidget *>(watched)->window() != host->window()) {
    return false;
  }
  choose(returnIndex_);
  // Returning true consumes the press, so no other widget or shortcut acts on it too.
  return true;
}

void AlertController::updateSize() {
  // These measurements must match viewDidLayoutSubviews. For example, a 20 px title, a 36 px
  // message and two alert buttons give 20+20+4+36+20+44 = 144 px at width 300.
  const double w = style_ == Style::Alert ? kAlertWidth : kSheetWidth;
  double y = 20;
  if (!alertTitle_.isEmpty()) y += titleLabel_->sizeThatFits(w - 32).height() + 4;
  if (!message_.isEmpty()) y += messageLabel_->sizeThatFits(w - 32).height();
  y += 20;
  // Two buttons of an alert share one row; otherwise each button takes its own 44 px row.
  const bool row = style_ == Style::Alert && buttons_.size() == 2;
  y += row ? kButtonHeight : kButtonHeight * buttons_.size();
  setPreferredContentSize(QSizeF(w, y));
}

void AlertController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  // There is nothing to place until viewDidLoad has built the panel.
  if (!panel_) return;
  // The width comes from the view rather than the style constant, so the layout follows whatever
  // size the presenter gave.
  const double w = view()->width();
  setFrame(panel_, view()->bounds());
  double y = 20;
  if (!alertTitle_.isEmpty()) {
    const double h = titleLabel_->sizeThatFits(w - 32).height();
    setFrame(titleLabel_, QRectF(16, y, w - 32, h));
    y += h + 4;
  }
  if (!message_.isEmpty()) {
    const double h = messageLabel_->sizeThatFits(w - 32).height();
    setFrame(messageLabel_, QRectF(16, y, w - 32, h));
    y += h;
  }
  y += 20;
  const bool row = style_ == Style::Alert && buttons_.size() == 2;
  for (int i = 0; i < buttons_.size(); ++i) {
    if (row) setFrame(buttons_[i], QRectF(i * w / 2, y, w / 2, kButtonHeight));
    else setFrame(buttons_[i], QRectF(0, y + i * kButtonHeight, w, kButtonHeight));
  }
  // The panel is repainted so the separator lines follow the buttons' new positions.
  panel_->update();
}

void AlertController::choose(int index) {
  // chosen_ makes the first choice final. Another click, key press or call during the dismissal is
  // ignored, and an index out of range does nothing.
  if (chosen_ || index < 0 || index >= actions_.size()) return;
  chosen_ = true;
  // The handler is copied out before dismissal, so the completion does not read the controller's
  // list.
  std::function<void()> handler = actions_[index].handler;
  dismiss(true, [handler] {
    if (handler) handler();
  });
}

AlertController *makeOkAlert(const QString &title, const QString &message) {
  auto *alert = new AlertController(title, message);
  // The single OK action is a cancel action, so Esc closes the alert. As the only action it also
  // answers Return. Its handler is empty.
  alert->addAction({QCoreApplication::translate("Localizable", "OK"), AlertAction::Style::Cancel, {}});
  return alert;
}

}  // namespace platform::ui
