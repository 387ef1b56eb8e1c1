#pragma once

#include "platform/ui/ViewController.h"

#include <functional>

namespace platform::ui {

class Label;

// One button of an alert. A cancel action is also chosen by Esc; the first default action (or the
// only action, whatever its style) by Return.
struct AlertAction {
  enum class Style { Default, Cancel, Destructive };
  QString title;
  Style style = Style::Default;
  std::function<void()> handler;
};

// A message with buttons in a small panel over the dimmed window (alert style), or a column of
// choices (action-sheet style). Present it; a button dismisses it and then runs its handler.
class AlertController : public ViewController {
  Q_OBJECT

 public:
  enum class Style { Alert, ActionSheet };
  AlertController(const QString &title, const QString &message, Style style = Style::Alert,
                  QObject *parent = nullptr);

  QString alertTitle() const { return alertTitle_; }
  QString message() const { return message_; }
  Style preferredStyle() const { return style_; }
  void addAction(const AlertAction &action);
  QList<AlertAction> actions() const { return actions_; }

  // Chooses an action as a click on its button would.
  void choose(int index);

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void updateSize();

  QString alertTitle_;
  QString message_;
  Style style_;
  QList<AlertAction> actions_;
  View *panel_ = nullptr;
  Label *titleLabel_ = nullptr;
  Label *messageLabel_ = nullptr;
  QList<QWidget *> buttons_;
  bool chosen_ = false;
  // The action Return chooses, or -1.
  int returnIndex_ = -1;
};

// The usual alert: a title, a message and one "OK" button that only closes it.
AlertController *makeOkAlert(const QString &title, const QString &message);

}  // namespace platform::ui
