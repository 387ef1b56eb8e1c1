#pragma once

#include "shell/CommonViewController.h"
#include "effects/ColorLookupFilter.h"
#include "platform/image/Image.h"

#include <QRectF>
#include <QTimer>

#include <memory>

class CenteredScrollView;
class ColorLookupFilterToolbar;
namespace tool_render {
class DoneRender;
}

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

// The screen on which the user gives a photo one of the colour looks: the photo (zoomable), the
// look tool bar with its thumbnails and intensity, and the look's name flashed over the photo
// when it is chosen. While the user chooses, the photo is rendered at the size it is shown;
// "Done" renders the full-size photo on a worker, dismisses the screen meanwhile, and hands the
// result to onComplete once both have ended. "Cancel" (also while Done renders) hands back
// nothing.
class PhotoFilterViewController : public CommonViewController {
  Q_OBJECT

 public:
  explicit PhotoFilterViewController(const platform::Image &image, QObject *parent = nullptr);
  ~PhotoFilterViewController() override;

  QRectF imageFrame;
  CenteredScrollView *scrollView = nullptr;
  platform::ui::ImageView *imageView = nullptr;
  ColorLookupFilterToolbar *toolbarControl = nullptr;
  platform::Image originalImage;
  ColorLookupFilter filter;
  platform::ui::Label *filterLabel = nullptr;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  // Whether the look differs from the one the screen opened with, or Done's result is still
  // rendering; false after Cancel.
  bool hasUnsavedChanges() const override;
  // The result of Done while it renders, also once the screen has gone.
  std::optional<PendingResult> pendingResult() const override;

  void done();
  void cancel();

  void layoutImage();
  void initNavigationBar();
  void createScrollView();
  void createToolbarControl();
  void createFilterLabel();
  void showFilterLabel(const QString &text);
  // The current look on the full-size photo; null when it could not be rendered (memory ran out).
  platform::Image renderFullSize() const;

  // From Done until its result has been handed over, dropped or has failed.
  bool isRendering() const;

  int previewRenderCount() const { return previewRenders_; }
  // The widget whose opacity flashes the look's name (the label sits inside it).
  QWidget *filterLabelHost() const { return filterLabelHost_; }

 private:
  void intensityDidChange(float value);
  void filterDidChange(int index);
  // Shows the current look on the display-size copy of the photo.
  void updatePreview();
  const platform::Image &previewSource();
  // The pixel size the photo is rendered at while a look is chosen: the size it is shown at.
  QSize wantedPreviewSize() const;
  // Renders the preview again, once the window has stopped changing size, when the photo is
  // now shown at another size than it was rendered at.
  void renderAgainForNewSize();
  // The size of the 8-bit full-size result.
  std::size_t lookResultBytes() const;

  QWidget *filterLabelHost_ = nullptr;
  platform::Image previewSource_;
  QTimer *resizeRender_ = nullptr;
  ColorLookupFilter::Parameters openingParameters_;
  int previewRenders_ = 0;
  bool finished_ = false;
  std::shared_ptr<tool_render::DoneRender> doneRender_;
  std::shared_ptr<void> prewarm_;
};
