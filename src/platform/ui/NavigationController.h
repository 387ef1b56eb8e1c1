#pragma once

#include "platform/ui/BarItems.h"
#include "platform/ui/ViewController.h"

#include <QLabel>

namespace platform::ui {

// The bar at the top of a navigation controller: opaque and black, a bold white title (or the
// title view) in the middle, the screen's buttons on both sides, and a back button when the
// stack is deeper than one and the screen has no left buttons of its own.
class NavigationBar : public View {
  Q_OBJECT

 public:
  static constexpr double kHeight = 44;
  explicit NavigationBar(QWidget *parent = nullptr);

  void setBarTintColor(const QColor &color);
  QColor barTintColor() const { return backgroundColor(); }
  // The colour of the buttons.
  void setTintColor(const QColor &color);
  QColor tintColor() const { return tint_; }
  void setTitleColor(const QColor &color);

  // Shows an item; back is the action of the back button, or empty for none.
  void show(NavigationItem *item, const QString &backTitle, std::function<void()> back);

  QLabel *titleLabel() const { return titleLabel_; }
  QList<BarButton *> buttons() const;

 protected:
  void layoutSubviews() override;

 private:
  void rebuild();

  QPointer<NavigationItem> item_;
  QString backTitle_;
  std::function<void()> back_;
  QColor tint_;
  QLabel *titleLabel_;
  QList<QPointer<QWidget>> left_;
  QList<QPointer<QWidget>> right_;
  QPointer<QWidget> titleView_;
  BarButtonItem *backItem_ = nullptr;
};

// A stack of screens under a navigation bar. The top screen's view fills the area below the bar.
class NavigationController : public ViewController {
  Q_OBJECT

 public:
  explicit NavigationController(ViewController *root = nullptr, QObject *parent = nullptr);

  QList<ViewController *> viewControllers() const { return stack_; }
  ViewController *topViewController() const { return stack_.isEmpty() ? nullptr : stack_.last(); }
  // The top screen, or the screen it presents.
  ViewController *visibleViewController() const;

  void pushViewController(ViewController *vc, bool animated, std::function<void()> completion = {});
  // Returns the popped screen (deleted after the transition), or null at the root.
  ViewController *popViewController(bool animated, std::function<void()> completion = {});
  // Returns the popped screens, top last.
  QList<ViewController *> popToRootViewController(bool animated, std::function<void()> completion = {});
  void setViewControllers(const QList<ViewController *> &controllers, bool animated);

  NavigationBar *navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);

 protected:
  void loadView() override;
  void layoutChildViews() override;
  QList<ViewController *> appearanceChildren() const override;

 private:
  void transition(ViewController *from, ViewController *to, bool push, bool animated,
                  QList<ViewController *> removed, std::function<void()> completion);
  void updateBar();
  QRectF contentFrame() const;

  QList<ViewController *> stack_;
  NavigationBar *bar_ = nullptr;
  bool barHidden_ = false;
  QMetaObject::Connection itemConnection_;
};

}  // namespace platform::ui
