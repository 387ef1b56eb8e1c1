#pragma once

#include "shell/CommonControl.h"
#include "platform/image/Image.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QPointer>

#include <functional>
#include <vector>

class QScrollArea;

namespace platform::ui {
class ImageView;
class Slider;
class Toolbar;
}  // namespace platform::ui

// One thumbnail of the look strip: the sample picture with one look, framed when it is the
// chosen one.
class ColorLookupFilterCell : public platform::ui::View {
  Q_OBJECT

 public:
  explicit ColorLookupFilterCell(QWidget *parent = nullptr);

  platform::ui::ImageView *const imageView;
  const QColor controlTintColor = QColor(35, 176, 255);
  bool isSelectedEffect = false;

  // The selection frame: 4 points wide in controlTintColor, or none.
  void setBorderWidth(double width);
  double borderWidth() const { return borderWidth_; }

 protected:
  void layoutSubviews() override;

 private:
  QWidget *border_;
  double borderWidth_ = 0;
};

// The strip of look thumbnails: one square per entry of the look list, scrolling sideways (with
// the wheel or by dragging), the chosen entry framed. A click on a thumbnail chooses it and
// emits valueChanged.
class ColorLookupFilterCollectionView : public platform::ui::View {
  Q_OBJECT

 public:
  explicit ColorLookupFilterCollectionView(QWidget *parent = nullptr);

  static constexpr double kSpacing = 4;

  QScrollArea *const effectCollection;
  int currentFilterIndex = 0;

  int numberOfItems() const;
  // The side of a thumbnail: the strip's height less 8 points.
  double itemSide() const;
  // The cell of an entry (all cells exist; the strip shows some of them).
  ColorLookupFilterCell *cellForItem(int index) const;
  // Where an entry's cell lies in the strip's own coordinates (it may lie outside the bounds).
  QRectF rectForItem(int index) const;
  // Chooses an entry as a click on its thumbnail does.
  void selectItem(int index);
  // Updates every cell: the frame on the chosen entry, the thumbnails for the current size.
  void reloadData();
  // Scrolls so that the entry's cell is in sight.
  void scrollToItem(int index);

  // The thumbnails for a side in pixels: the sample picture with each look, made once per
  // side for the whole program and then shared.
  static const std::vector<platform::Image> &thumbnails(int pixelSide);
  // How many sets of thumbnails have been made so far (one per side).
  static int thumbnailRenderCount();

 Q_SIGNALS:
  void valueChanged();

 protected:
  void layoutSubviews() override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void configureCell(int index);
  int pixelSide() const;

  QWidget *content_;
  std::vector<ColorLookupFilterCell *> cells_;
  int shownSide_ = 0;
  // Dragging the strip scrolls it; a drag is not a click.
  bool dragging_ = false;
  bool pressed_ = false;
  QPointF pressPoint_;
  int pressScroll_ = 0;
};

// The bottom control of the colour-look screens: an intensity slider above the strip of look
// thumbnails. The slider stays dimmed and disabled until a look other than "Original" is chosen.
class ColorLookupFilterToolbar : public CommonControl {
  Q_OBJECT

 public:
  explicit ColorLookupFilterToolbar(QWidget *parent = nullptr);

  platform::ui::Toolbar *toolbar = nullptr;
  ColorLookupFilterCollectionView *collectionView = nullptr;
  std::function<void(int)> onFilterChange = [](int) {};
  std::function<void(float)> onIntensityChange = [](float) {};
  std::function<void()> onIntensityChangeStart = [] {};
  std::function<void()> onIntensityChangeEnd = [] {};

  // The slider in the tool bar's middle item.
  platform::ui::Slider *intensitySlider() const;

  void intensityChangeStart();
  void intensityChangeEnd();
  void filterChanged();

 protected:
  void layoutSubviews() override;
};
