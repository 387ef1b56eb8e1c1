#pragma once

#include "platform/image/Image.h"

#include <QAbstractButton>

namespace platform::ui {

// A button showing a picture (drawn as it is) or a title in the tint colour. clicked() is the
// release of a press inside it.
class Button : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Button(QWidget *parent = nullptr);

  platform::Image image() const { return image_; }
  void setImage(const platform::Image &image);
  void setTitle(const QString &title);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  platform::Image image_;
};

}  // namespace platform::ui
