#include "video/VideoEditorFilterViewController.h"

#include "effects/ColorLookupFilterToolbar.h"
#include "video/VideoToolPlayback.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"

#include <QGraphicsDropShadowEffect>

using platform::ui::setFrame;

VideoEditorFilterViewController::VideoEditorFilterViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent), filter(std::make_shared<ColorLookupFilter>()) {}

ColorLookupFilterToolbar *VideoEditorFilterViewController::toolbarControl() const {
  return qobject_cast<ColorLookupFilterToolbar *>(bottomToolbar.data());
}

void VideoEditorFilterViewController::viewDidLoad() {
  VideoEditorCommonViewController::viewDidLoad();
  createFilterLabel();
  QPointer<VideoEditorFilterViewController> self(this);
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->showFilterLabel(ColorLookupFilter::displayName(QString()));
  });
}

void VideoEditorFilterViewController::createBottomToolbar() {
  auto *toolbar = new ColorLookupFilterToolbar(view());
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  QPointer<VideoEditorFilterViewController> self(this);
  toolbar->onFilterChange = [self](int index) {
    if (self) self->filterDidChange(index);
  };
  toolbar->onIntensityChange = [self](float value) {
    if (self) self->intensityDidChange(value);
  };
  toolbar->onIntensityChangeStart = [self] {
    if (self) video_tool::setMuted(self->videoPlayer, true);
  };
  toolbar->onIntensityChangeEnd = [self] {
    if (self) video_tool::setMuted(self->videoPlayer, false);
  };
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorFilterViewController::createFilterLabel() {
  filterLabelHost_ = new QWidget(view());
  filterLabelHost_->setObjectName(QStringLiteral("filterLabelHost"));
  filterLabelHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
  filterLabel = new platform::ui::Label(ColorLookupFilter::displayName(QString()), filterLabelHost_);
  filterLabel->setObjectName(QStringLiteral("filterLabel"));
  filterLabel->setTextColor(Qt::white);
  QFont font = filterLabel->font();
  font.setPixelSize(30);
  font.setBold(true);
  filterLabel->setFont(font);
  filterLabel->setAlignment(Qt::AlignCenter);
  auto *shadow = new QGraphicsDropShadowEffect(filterLabel);
  shadow->setColor(Qt::black);
  shadow->setBlurRadius(16);  // a radius of 8 points, as the blur's extent
  shadow->setOffset(0, 0);
  filterLabel->setGraphicsEffect(shadow);
  platform::ui::setAlpha(filterLabelHost_, 0);
  filterLabelHost_->show();
}

void VideoEditorFilterViewController::showFilterLabel(const QString &text) {
  if (!filterLabel || !filterLabelHost_) return;
  filterLabel->setText(text);
  if (isViewLoaded()) viewDidLayoutSubviews();
  QPointer<QWidget> host(filterLabelHost_);
  platform::ui::animateAlpha(filterLabelHost_, 1, 0.2, [host](bool) {
    if (host) platform::ui::animateAlpha(host, 0, 1.0);
  });
}

void VideoEditorFilterViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  const QRectF b = view()->bounds();
  ColorLookupFilterToolbar *toolbar = toolbarControl();
  if (toolbar) {
    toolbar->bottomPadding = safeAreaInsets().bottom;
    setFrame(toolbar, QRectF(0, b.height() - toolbarHeight, b.width(), toolbarHeight));
  }
  if (!filterLabel || !filterLabelHost_) return;
  const double barTop = b.height() - toolbarHeight;
  const double labelHeight = filterLabel->sizeThatFits(b.width()).height();
  const QRectF labelFrame(0, barTop - labelHeight - 16, b.width(), labelHeight);
  // Room for the shadow around the text.
  setFrame(filterLabelHost_, labelFrame.adjusted(0, -12, 0, 12));
  setFrame(filterLabel, QRectF(0, 12, b.width(), labelHeight));
  filterLabelHost_->raise();
}

platform::media::VideoCompositionPtr VideoEditorFilterViewController::buildVideoComposition() {
  // A slider value the throttle still holds is the one the user sees: it counts for Done.
  if (ColorLookupFilterToolbar *toolbar = toolbarControl()) toolbar->deliverPendingSliderValues();
  return ColorLookupFilter::filterVideo(filter, videoAsset());
}

void VideoEditorFilterViewController::filterDidChange(int index) {
  if (index < 0 || index >= ColorLookupFilter::cubeNames().size()) return;
  filter->setCurrentFilterIndex(index);
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(videoPlayer);
  showFilterLabel(ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().at(index)));
}

void VideoEditorFilterViewController::intensityDidChange(float value) {
  filter->setIntensity(value);
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(videoPlayer);
}
