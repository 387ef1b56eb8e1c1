#pragma once

#include "shell/CommonViewController.h"
#include "effects/ColorLookupFilter.h"
#include "platform/image/Image.h"

#include <QRectF>

class CenteredScrollView;
class ColorLookupFilterToolbar;

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

// The screen on which the user gives a photo one of the colour looks: the photo (zoomable), the
// look tool bar with its thumbnails and intensity, and the look's name flashed over the photo
// when it is chosen. While the user chooses, the photo is rendered at the size it is shown;
// "Done" renders the full-size photo and hands it to onComplete once the screen is dismissed.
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

  int previewRenderCount() const { return previewRenders_; }
  // The widget whose opacity flashes the look's name (the label sits inside it).
  QWidget *filterLabelHost() const { return filterLabelHost_; }

 private:
  void intensityDidChange(float value);
  void filterDidChange(int index);
  // Shows the current look on the display-size copy of the photo.
  void updatePreview();
  const platform::Image &previewSource();

  QWidget *filterLabelHost_ = nullptr;
  platform::Image previewSource_;
  int previewRenders_ = 0;
  bool finished_ = false;
};
