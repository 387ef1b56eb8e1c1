/*
 * Gives the grid cell its overlays and supplies the picker's column, row-order and cell-filling
 * rules. The constructor builds the duration label, the "Live" badge and the play button once.
 * setSourceType then only changes their alpha to match the asset's kind, and layoutSubviews pins
 * them to the bottom edge after the base thumbnail cell has laid out. A click on the play button
 * calls the stored action with the stored tag. configureCell fills the thumbnail, the overlays and
 * the duration text, then asks for a new layout.
 */
#include "import/AssetGrid.h"

#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "shell/Common.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

using namespace platform::ui;
using platform::photos::Asset;

namespace {

// The play button's picture: the resource drawn white at the screen's scale; none when missing.
platform::Image playButtonImage() {
  // Built on the first call only, at that moment's screen scale. For example, a ratio of 2 gives a
  // 40×40-pixel picture at scale 2, which shows as 20 points.
  static const platform::Image image = [] {
    // Never below 1, so with no application object or a ratio under 1 the picture still has at
    // least 20 pixels a side.
    const double scale = std::max(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    QSvgRenderer renderer(platform::resourcePath(QStringLiteral("images/icon_play_video.svg")));
    // A missing or unreadable resource gives an empty image, and because the result is static it
    // stays empty for the rest of the run.
    if (!renderer.isValid()) return platform::Image();
    const QSize pixels(int(std::lround(20 * scale)), int(std::lround(20 * scale)));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    return platform::Image(tinted(picture, Qt::white), platform::ImageOrientation::Up, scale);
  }();
  return image;
}

}  // namespace

AssetGridCell::AssetGridCell() {
  durationLabel = new Label({}, this);
  durationLabel->setTextColor(Qt::white);
  durationLabel->setFontSize(13);
  auto *shadow = new QGraphicsDropShadowEffect(durationLabel);
  shadow->setColor(Qt::black);
  shadow->setOffset(0, 2);
  shadow->setBlurRadius(4);
  durationLabel->setGraphicsEffect(shadow);

  livePhotoLabel = new Label(QStringLiteral("Live"), this);
  livePhotoLabel->setTextColor(Qt::yellow);
  livePhotoLabel->setFontSize(14);
  livePhotoLabel->setAlignment(Qt::AlignCenter);
  livePhotoLabel->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 102); border-radius: 2px;"));

  playButton = new Button(this);
  playButton->setObjectName(QStringLiteral("playButton"));
  playButton->setImage(playButtonImage());
  playButton->setCursor(Qt::PointingHandCursor);
  // The action and tag are read when the click happens, so a later setPlayAction takes effect on
  // cells already built. Nothing runs until an action is set.
  connect(playButton, &QAbstractButton::clicked, this, [this] {
    if (playAction_) playAction_(playTag_);
  });
  // A new cell starts as a photo, with every overlay hidden.
  setSourceType(AssetCellOverlay::Photo);
}

void AssetGridCell::setSourceType(AssetCellOverlay type) {
  sourceType_ = type;
  // Overlays are hidden through alpha, not removed, so layoutSubviews can always give all three a
  // frame.
  setAlpha(durationLabel, type == AssetCellOverlay::Video ? 1 : 0);
  setAlpha(livePhotoLabel, type == AssetCellOverlay::LivePhoto ? 1 : 0);
  setAlpha(playButton, type != AssetCellOverlay::Photo ? 1 : 0);
}

void AssetGridCell::setPlayAction(int tag, std::function<void(int)> action) {
  playTag_ = tag;
  playAction_ = std::move(action);
}

void AssetGridCell::layoutSubviews() {
  const double w = width();
  const double h = height();
  ThumbnailCell::layoutSubviews();
  const QSizeF duration = durationLabel->sizeThatFits(w);
  // The label spans from 4 points in to the full width, sitting 4 points above the bottom.
  setFrame(durationLabel, QRectF(4, h - duration.height() - 4, w, duration.height()));
  const QSizeF live = livePhotoLabel->sizeThatFits(w);
  // The badge is its text's width plus 8 points of padding, so the dark background reaches past
  // the letters.
  setFrame(livePhotoLabel, QRectF(4, h - live.height() - 4, live.width() + 8, live.height()));
  // w - 24 + 20 = w - 4, which leaves the 20-point button 4 points from the right and bottom
  // edges.
  setFrame(playButton, QRectF(w - 24, h - 24, 20, 20));
}

namespace assetgrid {

int columnCount(const QSizeF &viewSize, bool padIdiom) {
  const bool landscape = viewSize.width() > viewSize.height();
  // For example, 1024×768 on a pad gives 6 columns; 768×1024 gives 5.
  if (padIdiom) return landscape ? 6 : 5;
  return landscape ? 5 : 4;
}

Asset assetForRow(const platform::photos::FetchResult &result, int row) {
  // With 10 assets, row 0 is index 9 and row 9 is index 0.
  return result.objectAtIndex(result.count() - 1 - row);
}

void configureCell(AssetGridCell *cell, const Asset &asset, double side, AssetCellOverlay overlay, bool synchronous) {
  cell->requestThumbnail(asset, side, synchronous);
  cell->setSourceType(overlay);
  cell->durationLabel->setText(formatDuration(float(asset.duration())));
  // The duration text has just changed, so the labels must be measured again.
  cell->setNeedsLayout();
}

}  // namespace assetgrid
