#pragma once

#include "platform/image/Image.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace platform::ui {

// An item of a navigation bar or a tool bar: a button with a title or an icon, a flexible or
// fixed space, or a widget of the caller's. A button may carry a keyboard shortcut; it fires when
// the screen holding the bar is the one in front and the button is enabled.
class BarButtonItem : public QObject {
  Q_OBJECT

 public:
  enum class Style { Plain, Done };
  enum class Kind { Button, FlexibleSpace, FixedSpace, Custom };

  static BarButtonItem *withTitle(const QString &title, Style style, std::function<void()> action,
                                  QObject *parent = nullptr);
  // symbolName names one of our icons ("xmark.circle").
  static BarButtonItem *withSymbol(const QString &symbolName, Style style, std::function<void()> action,
                                   QObject *parent = nullptr);
  static BarButtonItem *withImage(const platform::Image &image, Style style, std::function<void()> action,
                                  QObject *parent = nullptr);
  static BarButtonItem *flexibleSpace(QObject *parent = nullptr);
  static BarButtonItem *fixedSpace(double width, QObject *parent = nullptr);
  // The bar shows the widget at its own size (its frame's size); the bar takes it over.
  static BarButtonItem *withCustomView(QWidget *view, QObject *parent = nullptr);

  Kind kind() const { return kind_; }
  Style style() const { return style_; }
  QString title() const { return title_; }
  void setTitle(const QString &title);
  QString symbolName() const { return symbolName_; }
  platform::Image image() const { return image_; }
  double width() const { return width_; }
  QWidget *customView() const { return customView_; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  QKeySequence shortcut() const { return shortcut_; }
  void setShortcut(const QKeySequence &shortcut);
  // Text of the tool tip; the shortcut is added to it.
  void setToolTip(const QString &text);
  QString toolTip() const;

  // Runs the action when the item is an enabled button.
  void trigger();

 Q_SIGNALS:
  void changed();
  void triggered();

 private:
  explicit BarButtonItem(Kind kind, QObject *parent);

  Kind kind_;
  Style style_ = Style::Plain;
  QString title_;
  QString symbolName_;
  platform::Image image_;
  double width_ = 0;
  QPointer<QWidget> customView_;
  bool enabled_ = true;
  QKeySequence shortcut_;
  QString toolTip_;
  std::function<void()> action_;
};

// The button a bar shows for a button item. It follows the item's changes and draws the item's
// icon or title in the bar's tint colour.
class BarButton : public QAbstractButton {
  Q_OBJECT

 public:
  BarButton(BarButtonItem *item, const QColor &tint, QWidget *parent = nullptr);
  BarButtonItem *item() const { return item_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void sync();
  QPointer<BarButtonItem> item_;
  QColor tint_;
};

// What a screen shows in the navigation bar while it is on top: a title or a title view, and
// buttons on either side. leftBarButtonItems run leftmost first; rightBarButtonItems run rightmost
// first. Items without an owner are taken over by the navigation item.
class NavigationItem : public QObject {
  Q_OBJECT

 public:
  explicit NavigationItem(QObject *parent = nullptr);

  QString title() const { return title_; }
  void setTitle(const QString &title);
  QWidget *titleView() const { return titleView_; }
  void setTitleView(QWidget *view);

  QList<BarButtonItem *> leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(const QList<BarButtonItem *> &items);
  void setLeftBarButtonItem(BarButtonItem *item);
  QList<BarButtonItem *> rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(const QList<BarButtonItem *> &items);
  void setRightBarButtonItem(BarButtonItem *item);

  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);

 Q_SIGNALS:
  void changed();

 private:
  void adopt(const QList<BarButtonItem *> &items);
  void forget(QObject *item);

  QString title_;
  QPointer<QWidget> titleView_;
  QList<BarButtonItem *> left_;
  QList<BarButtonItem *> right_;
  bool hidesBackButton_ = false;
};

}  // namespace platform::ui
