#pragma once
// The combined picker's grid cell and rules, on top of the pieces all pickers share
// (ImportPickerSupport): the square thumbnail cell with its overlays (duration, "Live" badge,
// play button), the combined picker's column rule, and the row-to-asset order (newest first).

#include "import/ImportPickerSupport.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <functional>

// Which overlays a cell shows: none for a photo; the duration and the play button for a video;
// the "Live" badge and the play button for a live photo.
enum class AssetCellOverlay { Photo = 0, Video = 1, LivePhoto = 2 };

class AssetGridCell : public import_picker::ThumbnailCell {
  Q_OBJECT

 public:
  static constexpr const char *kReuseIdentifier = "Cell";

  AssetGridCell();

  platform::ui::Label *durationLabel = nullptr;
  platform::ui::Label *livePhotoLabel = nullptr;
  platform::ui::Button *playButton = nullptr;

  AssetCellOverlay sourceType() const { return sourceType_; }
  // Shows or hides the overlays for the kind.
  void setSourceType(AssetCellOverlay type);

  // The row the play button stands for, plus one (0: none).
  int playTag() const { return playTag_; }
  // Sets the play button's row and its one action, replacing any earlier one.
  void setPlayAction(int tag, std::function<void(int tag)> action);

 protected:
  void layoutSubviews() override;

 private:
  AssetCellOverlay sourceType_ = AssetCellOverlay::Photo;
  int playTag_ = 0;
  std::function<void(int)> playAction_;
};

namespace assetgrid {

// Columns for a view of that size: with the pad idiom 6 when wider than high, else 5; on other
// idioms (the desktop) 5 and 4. A square view counts as portrait.
int columnCount(const QSizeF &viewSize, bool padIdiom = false);

// Row r shows the asset at index count - 1 - r: the library's order reversed, newest first.
platform::photos::Asset assetForRow(const platform::photos::FetchResult &result, int row);

// Fills a cell for an asset: its thumbnail for a square of side points (at once when
// synchronous; the stale-cell check drops a late answer for another asset), the overlays of the
// kind and the duration text.
void configureCell(AssetGridCell *cell, const platform::photos::Asset &asset, double side, AssetCellOverlay overlay,
                   bool synchronous);

}  // namespace assetgrid
