#pragma once

#include "platform/image/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };

// Shows a picture upright in its bounds: stretched, fitted or filling (cut at the edges) and
// centred. Large pictures are drawn from a copy scaled once to the shown size, so repainting stays
// cheap. It lets clicks through unless user interaction is switched on.
class ImageView : public View {
  Q_OBJECT

 public:
  explicit ImageView(const platform::Image &image = {}, QWidget *parent = nullptr);

  platform::Image image() const { return image_; }
  void setImage(const platform::Image &image);
  ContentMode contentMode() const { return mode_; }
  void setContentMode(ContentMode mode);

  // Where the picture is drawn in the view's coordinates.
  QRectF imageRect() const;
  // The picture's size in points (zero without a picture).
  QSizeF intrinsicSize() const { return image_.isNull() ? QSizeF() : image_.size(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  platform::Image image_;
  QImage upright_;
  ContentMode mode_ = ContentMode::ScaleToFill;
  QImage cache_;
  QSize cacheSize_;
};

}  // namespace platform::ui
