#pragma once

#include "effects/ColorLookupFilter.h"
#include "video/VideoEditorCommonViewController.h"

#include <memory>

class ColorLookupFilterToolbar;

namespace platform::ui {
class Label;
}

// The colour-look tool: the look strip and the intensity slider in the bottom bar, the chosen
// look on every frame of the preview and of the export through one filter, and the look's name
// flashing above the bar when it changes. The sound is off while the intensity slider is held.
class VideoEditorFilterViewController : public VideoEditorCommonViewController {
  Q_OBJECT

 public:
  explicit VideoEditorFilterViewController(const QUrl &url, QObject *parent = nullptr);

  const std::shared_ptr<ColorLookupFilter> filter;
  QPointer<platform::ui::Label> filterLabel;

  double BOTTOM_HEIGHT() const override { return 120; }
  QString navigationTitle() const override { return QStringLiteral("Filter"); }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void createBottomToolbar() override;
  platform::media::VideoCompositionPtr buildVideoComposition() override;

  ColorLookupFilterToolbar *toolbarControl() const;

  void filterDidChange(int index);
  void intensityDidChange(float value);
  // Shows the text above the bar: 0.2 s in, then 1 s out.
  void showFilterLabel(const QString &text);

 protected:
  bool settingsChanged() const override;

 private:
  void createFilterLabel();
  ColorLookupFilter::Parameters openingParameters_;
};
