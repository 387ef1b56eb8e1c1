/*
 * Builds the look-picking control: a tool bar holding an intensity slider, above a sideways strip
 * of square thumbnails with one cell for each name in ColorLookupFilter::cubeNames(). The strip
 * creates all its cells up front and filters their wheel and mouse events itself. A press and
 * release with no drag calls selectItem, which sets currentFilterIndex, refreshes each cell's
 * frame and picture, scrolls the cell into view and emits valueChanged. The toolbar connects that
 * signal to filterChanged, which enables the slider for any index but 0 and passes the index to
 * onFilterChange. Thumbnail sets are rendered once per pixel side into a static cache, and
 * layoutSubviews reloads the cells only when that side changes.
 */
#include "effects/ColorLookupFilterToolbar.h"

#include "effects/ColorLookupFilter.h"
#include "effects/EffectToolbarSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toolbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

using platform::ui::BarButtonItem;
using platform::ui::Slider;

namespace {

// Draws the selection frame of a cell over its thumbnail.
class CellBorder : public QWidget {
 public:
  CellBorder(ColorLookupFilterCell *cell) : QWidget(cell), cell_(cell) {
    // Clicks pass through the frame to the cell beneath, whose event filter turns them into a
    // selection.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    const double w = cell_->borderWidth();
    // A width of zero marks an unchosen cell, so nothing is painted.
    if (w <= 0) return;
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cell_->controlTintColor);
    QPainterPath path;
    path.addRect(rect());
    // The outer and inset rectangles with odd-even fill paint only the ring between them. For
    // example, a 60-point cell with w = 4 gets a 4-point frame and its middle 52 points stay
    // clear.
    path.addRect(QRectF(rect()).adjusted(w, w, -w, -w));
    path.setFillRule(Qt::OddEvenFill);
    painter.drawPath(path);
  }

 private:
  ColorLookupFilterCell *cell_;
};

// How far, in points, the pointer must travel from the press before the strip treats it as a drag.
// A release before that counts as a click.
constexpr double kDragDistance = 6;

}  // namespace

// ----- ColorLookupFilterCell

ColorLookupFilterCell::ColorLookupFilterCell(QWidget *parent)
    : View(parent), imageView(new platform::ui::ImageView({}, this)), border_(nullptr) {
  imageView->setContentMode(platform::ui::ContentMode::AspectFill);
  imageView->setBackgroundColor(Qt::black);
  border_ = new CellBorder(this);
  setCursor(Qt::PointingHandCursor);
}

void ColorLookupFilterCell::setBorderWidth(double width) {
  // configureCell sets the width on every reload, so an unchanged width skips the repaint.
  if (width == borderWidth_) return;
  borderWidth_ = width;
  border_->update();
}

void ColorLookupFilterCell::layoutSubviews() {
  platform::ui::setFrame(imageView, bounds());
  platform::ui::setFrame(border_, bounds());
  // Keeps the frame above the image view, which is created first.
  border_->raise();
}

// ----- ColorLookupFilterCollectionView

namespace {
// Keyed by pixel side. This file never erases an entry, so every set stays for the rest of the
// program.
std::map<int, std::vector<platform::Image>> &thumbnailCache() {
  static std::map<int, std::vector<platform::Image>> cache;
  return cache;
}
int &renderCount() {
  static int count = 0;
  return count;
}
}  // namespace

const std::vector<platform::Image> &ColorLookupFilterCollectionView::thumbnails(int pixelSide) {
  // Zero and negative sides share the 1-pixel entry.
  pixelSide = std::max(1, pixelSide);
  auto &cache = thumbnailCache();
  auto it = cache.find(pixelSide);
  if (it != cache.end()) return it->second;
  const QString path = platform::resourcePath("images/effect_thumb_1.jpg");
  QString error;
  const platform::Image sample = platform::Image::fromFile(path, &error);
  if (sample.isNull()) qFatal("missing resource effect_thumb_1: %s", qPrintable(error));
  // The square the cell shows, at the cell's pixels (never larger than the sample), so that
  // every look is rendered once at the size it is seen.
  QImage square = sample.uprightPixels();
  const int side = std::min(square.width(), square.height());
  // Takes a centred square crop. For example, a 400×300 sample gives side 300, cut from x = 50, y
  // = 0.
  square = square.copy((square.width() - side) / 2, (square.height() - side) / 2, side, side);
  // Only scales down. A larger request keeps the crop's own side, so the pictures can be smaller
  // than the key they are cached under.
  if (pixelSide < side) square = square.scaled(pixelSide, pixelSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  ++renderCount();
  // emplace returns an iterator into the map, and std::map references stay valid as other entries
  // are added, so the returned reference survives later calls with other sides.
  return cache.emplace(pixelSide, ColorLookupFilter::thumbnails(platform::Image(square))).first->second;
}

int ColorLookupFilterCollectionView::thumbnailRenderCount() { return renderCount(); }

ColorLookupFilterCollectionView::ColorLookupFilterCollectionView(QWidget *parent)
    : View(parent), effectCollection(new QScrollArea(this)), content_(new QWidget) {
  effectCollection->setFrameShape(QFrame::NoFrame);
  // Both bars are hidden. Scrolling happens only through eventFilter, which sets the hidden
  // horizontal bar's value.
  effectCollection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  effectCollection->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content's size comes from layoutSubviews, not from the scroll area.
  effectCollection->setWidgetResizable(false);
  effectCollection->setStyleSheet("background: transparent;");
  effectCollection->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  effectCollection->setWidget(content_);
  // Both the viewport and every cell are filtered, so wheel and drag work over gaps and thumbnails
  // alike.
  effectCollection->viewport()->installEventFilter(this);
  for (int i = 0; i < numberOfItems(); ++i) {
    auto *cell = new ColorLookupFilterCell(content_);
    cell->setObjectName(QStringLiteral("lookCell%1").arg(i));
    // The thumbnails show the looks without their names; the pointer resting on one tells it.
    cell->setToolTip(ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().value(i)));
    cell->installEventFilter(this);
    cells_.push_back(cell);
  }
}

int ColorLookupFilterCollectionView::numberOfItems() const { return int(ColorLookupFilter::cubeNames().size()); }

// For example, a 68-point strip gives 60-point thumbnails.
double ColorLookupFilterCollectionView::itemSide() const { return std::max(1.0, double(height()) - 8); }

ColorLookupFilterCell *ColorLookupFilterCollectionView::cellForItem(int index) const {
  return index >= 0 && index < int(cells_.size()) ? cells_[index] : nullptr;
}

QRectF ColorLookupFilterCollectionView::rectForItem(int index) const {
  const double side = itemSide();
  // Subtracts the scroll offset. For example, side 60, index 3 and scroll 100 give x = 3 × 64 −
  // 100 = 92.
  const double x = index * (side + kSpacing) - effectCollection->horizontalScrollBar()->value();
  return QRectF(x, (height() - side) / 2, side, side);
}

int ColorLookupFilterCollectionView::pixelSide() const {
  // For example, 60 points at a device pixel ratio of 2 give 120 pixels.
  return std::max(1, int(std::ceil(itemSide() * devicePixelRatioF())));
}

void ColorLookupFilterCollectionView::layoutSubviews() {
  platform::ui::setFrame(effectCollection, bounds());
  const double side = itemSide();
  const int n = numberOfItems();
  // n cells with n − 1 gaps: ten 60-point cells are 600 + 9 × 4 = 636 points wide.
  content_->resize(int(std::ceil(n * side + (n - 1) * kSpacing)), height());
  for (int i = 0; i < n; ++i) {
    platform::ui::setFrame(cells_[i], QRectF(i * (side + kSpacing), (height() - side) / 2, side, side));
  }
  // A change in height or screen scale alters the pixel side and triggers a reload. Other layouts
  // keep the current pictures.
  if (pixelSide() != shownSide_) reloadData();
}

void ColorLookupFilterCollectionView::configureCell(int index) {
  ColorLookupFilterCell *cell = cells_[index];
  cell->isSelectedEffect = index == currentFilterIndex;
  cell->setBorderWidth(cell->isSelectedEffect ? 4 : 0);
  const auto &pictures = thumbnails(shownSide_);
  // The index check covers a thumbnail list shorter than the cells. Comparing cacheKey avoids
  // setting the same picture again.
  if (index < int(pictures.size()) && cell->imageView->image().pixels().cacheKey() !=
                                          pictures[index].pixels().cacheKey()) {
    cell->imageView->setImage(pictures[index]);
  }
}

void ColorLookupFilterCollectionView::reloadData() {
  // shownSide_ is left at 0, which no pixelSide equals, so the first real layout still reloads.
  if (height() <= 8) return;  // not laid out yet
  shownSide_ = pixelSide();
  for (int i = 0; i < numberOfItems(); ++i) configureCell(i);
}

void ColorLookupFilterCollectionView::selectItem(int index) {
  // Out-of-range indices are ignored and emit nothing.
  if (index < 0 || index >= numberOfItems()) return;
  currentFilterIndex = index;
  reloadData();
  scrollToItem(index);
  // Emitted even when the index equals the current one.
  Q_EMIT valueChanged();
}

void ColorLookupFilterCollectionView::scrollToItem(int index) {
  if (index < 0 || index >= numberOfItems()) return;
  const double side = itemSide();
  const int x = int(std::round(index * (side + kSpacing)));
  // Centres on the cell with a horizontal margin of half a side plus 2. For example, index 2 with
  // side 60 gives x = 128, centre 158 and margin 32.
  effectCollection->ensureVisible(x + int(side / 2), height() / 2, int(side / 2) + 2, 0);
}

bool ColorLookupFilterCollectionView::eventFilter(QObject *watched, QEvent *event) {
  QScrollBar *bar = effectCollection->horizontalScrollBar();
  switch (event->type()) {
    case QEvent::Wheel: {
      // The strip scrolls sideways whichever way the wheel turns.
      auto *wheel = static_cast<QWheelEvent *>(event);
      const QPoint pixels = wheel->pixelDelta();
      const QPoint angle = wheel->angleDelta();
      int delta = 0;
      // Pixel deltas are preferred when present, and whichever axis moved more decides the delta.
      if (!pixels.isNull()) delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
      else delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) * int(itemSide() + kSpacing) / 120;
      bar->setValue(bar->value() - delta);
      // Consumed so the scroll area does not scroll the event by itself as well.
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      pressed_ = true;
      dragging_ = false;
      // Global coordinates keep the distance right even though the pressed cell moves under the
      // pointer as the strip scrolls.
      pressPoint_ = mouse->globalPosition();
      pressScroll_ = bar->value();
      return true;
    }
    case QEvent::MouseMove: {
      if (!pressed_) return false;
      auto *mouse = static_cast<QMouseEvent *>(event);
      const double dx = mouse->globalPosition().x() - pressPoint_.x();
      if (!dragging_ && std::abs(dx) > kDragDistance) dragging_ = true;
      // Measured from the scroll value at the press. For example, moving 20 points right scrolls
      // 20 points back from where the press began.
      if (dragging_) bar->setValue(pressScroll_ - int(std::round(dx)));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (!pressed_ || mouse->button() != Qt::LeftButton) return false;
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        return true;
      }
      auto *cell = qobject_cast<ColorLookupFilterCell *>(watched);
      // A release outside the pressed cell chooses nothing, which lets the user cancel a press.
      if (cell && cell->rect().contains(mouse->position().toPoint())) {
        const auto it = std::find(cells_.begin(), cells_.end(), cell);
        if (it != cells_.end()) selectItem(int(it - cells_.begin()));
      }
      // Consumed also when it lands on the viewport between cells.
      return true;
    }
    default:
      return false;
  }
}

// ----- ColorLookupFilterToolbar

ColorLookupFilterToolbar::ColorLookupFilterToolbar(QWidget *parent) {
  if (parent) setParent(parent);
  toolbar = makeToolbar();
  toolbar->setBarTintColor(Qt::transparent);

  auto *slider = new Slider;
  slider->setObjectName("intensitySlider");
  // The intensity runs from 0.5 to full and starts at full.
  slider->setMinimumValue(0.5f);
  slider->setMaximumValue(1.0f);
  slider->setValue(1.0f);
  slider->setContinuous(true);
  slider->setThumbImage(effect_toolbar::thumbImage());
  platform::ui::setFrame(slider, QRectF(0, 0, 200, 44));
  platform::ui::setAlpha(slider, 0.5);
  // Disabled shortly after creation: only a real look has an intensity.
  QPointer<Slider> weakSlider(slider);
  // After 0.1 s the slider is disabled. The weak pointer skips this step if the slider is gone by
  // then.
  platform::dispatch::asyncAfter(0.1, slider, [weakSlider] {
    if (weakSlider) weakSlider->setEnabled(false);
  });
  connect(slider, &Slider::touchDown, this, &ColorLookupFilterToolbar::intensityChangeStart);
  connect(slider, &Slider::touchUpInside, this, &ColorLookupFilterToolbar::intensityChangeEnd);
  connect(slider, &Slider::touchUpOutside, this, &ColorLookupFilterToolbar::intensityChangeEnd);
  // The guard stops a slider callback that arrives after this control is destroyed from reaching
  // it.
  QPointer<ColorLookupFilterToolbar> self(this);
  bindSlider(slider, [self](Slider *, float value) {
    if (self) self->onIntensityChange(value);
  });
  // The slider must stay the second item, because intensitySlider reads it from index 1.
  toolbar->setItems({BarButtonItem::flexibleSpace(), BarButtonItem::withCustomView(slider),
                     BarButtonItem::flexibleSpace()});

  collectionView = new ColorLookupFilterCollectionView;
  connect(collectionView, &ColorLookupFilterCollectionView::valueChanged, this,
          &ColorLookupFilterToolbar::filterChanged);

  toolbar->setParent(this);
  collectionView->setParent(this);
}

Slider *ColorLookupFilterToolbar::intensitySlider() const {
  const auto items = toolbar->items();
  // Returns null when the tool bar has fewer than two items.
  return items.size() > 1 ? qobject_cast<Slider *>(items[1]->customView()) : nullptr;
}

void ColorLookupFilterToolbar::layoutSubviews() {
  CommonControl::layoutSubviews();
  const double w = width();
  const double h = height();
  platform::ui::setFrame(toolbar, QRectF(0, 0, w, 44));
  if (Slider *slider = intensitySlider()) {
    const QRectF f = platform::ui::frame(slider);
    // Keeps the slider's origin and widens it to 70% of the control's width.
    platform::ui::setFrame(slider, QRectF(f.topLeft(), QSizeF(w * 0.7, 44)));
  }
  toolbar->setNeedsLayout();
  // The strip fills the space below the 44-point bar, less bottomPadding, with its height clamped
  // at zero.
  platform::ui::setFrame(collectionView, QRectF(0, 44, w, std::max(0.0, h - 44 - bottomPadding)));
}

void ColorLookupFilterToolbar::intensityChangeStart() { onIntensityChangeStart(); }

void ColorLookupFilterToolbar::intensityChangeEnd() { onIntensityChangeEnd(); }

void ColorLookupFilterToolbar::filterChanged() {
  // Index 0 is treated as no look, so the slider stays disabled and dimmed for it.
  const bool enabled = collectionView->currentFilterIndex != 0;
  if (Slider *slider = intensitySlider()) {
    slider->setEnabled(enabled);
    platform::ui::setAlpha(slider, enabled ? 1.0 : 0.5);
  }
  onFilterChange(collectionView->currentFilterIndex);
}
