/*
 * Drives the platform's UI controls with real mouse, wheel and key events in a shown 600 by 200
 * window, with animations switched off. The tests cover Slider, SegmentedControl and TabBar events
 * and selection, Toolbar layout of flexible spaces, Label sizing, ImageView placement by content
 * mode, icon symbols, and the dark palette of menus and file dialogs. QSignalSpy counts each
 * control's signals. expectKeySteps serves both keyboard tests of the selection controls. Frames
 * are set through setFrame and read through frame, and several checks grab the widget and look at
 * its pixels.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Icons.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace platform::ui;

namespace {

// Keys pressed on a control one after another, each followed by the index selected and the
// number of selections reported so far.
struct KeyStep {
  // Key pressed in this step.
  Qt::Key key;
  // Modifiers held with the key; a step with a modifier checks that the chord is ignored.
  Qt::KeyboardModifiers modifiers;
  int index;  // selected after the key
  // Total signal count after this step, counted from the start of the run, not per step.
  int reports;
};

// Presses the steps' keys on the target; a report, when it carries the index, carries the one
// selected.
void expectKeySteps(QWidget *target, const std::vector<KeyStep> &steps, const std::function<int()> &selected,
                    QSignalSpy &reports, bool reportsCarryIndex) {
  // Steps run in order and each depends on the selection the previous one left.
  for (const KeyStep &step : steps) {
    QTest::keyClick(target, step.key, step.modifiers);
    // Names the key chord in any failure that follows, so a table row can be told apart from the
    // others.
    SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
    EXPECT_EQ(selected(), step.index);
    // An ASSERT, so a wrong count stops the run before later steps compare against the wrong
    // report.
    ASSERT_EQ(reports.count(), step.reports);
    if (reportsCarryIndex && step.reports > 0) {
      // Checked only when the signal carries the index as its first argument and at least one
      // report exists.
      EXPECT_EQ(reports.last().at(0).toInt(), step.index);
    }
  }
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With animations off, selections and frames change at once, so each check can follow its
    // event directly.
    setAnimationsEnabled(false);
    window.resize(600, 200);
    window.show();
    // Clicks, keys and grabs need a window that is on screen; without this they could reach a
    // window not yet exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Switches animations back on for whatever runs after this fixture.
  void TearDown() override { setAnimationsEnabled(true); }
  // The miniature tools' two tabs, the first one chosen.
  TabBar *makeTabBar() {
    // Two items with the first selected, placed at y 100, below the sliders made at y 20.
    auto *bar = new TabBar(&window);
    bar->setItems({{"Rectangular", "rectangle.split.1x2", "rectangle.bottomhalf.filled", {}, {}, 0},
                   {"Angular", "circle", "circle.fill", {}, {}, 1}});
    bar->setSelectedIndex(0);
    setFrame(bar, QRectF(0, 100, 600, 49));
    bar->show();
    return bar;
  }
  QWidget window;
};

// The spies are attached when this is constructed, so only signals sent after that are counted.
struct SliderEvents {
  explicit SliderEvents(Slider *slider)
      : down(slider, &Slider::touchDown), changed(slider, &Slider::valueChanged),
        upInside(slider, &Slider::touchUpInside), upOutside(slider, &Slider::touchUpOutside) {}
  QSignalSpy down, changed, upInside, upOutside;
};

// The value is set before any SliderEvents exists, so this initial write is never counted.
Slider *makeSlider(QWidget *parent, float minimum, float maximum, float value) {
  auto *slider = new Slider(parent);
  slider->setMinimumValue(minimum);
  slider->setMaximumValue(maximum);
  slider->setValue(value);
  setFrame(slider, QRectF(20, 20, 228, 44));  // 200 points of travel for the 28-point thumb
  slider->show();
  return slider;
}

TEST_F(ControlsTest, SliderWritesInCodeReportNothing) {
  Slider *slider = makeSlider(&window, 0, 10, 5);
  SliderEvents events(slider);
  // A value set from code sends no signal, and 42 is clamped to the maximum of 10.
  slider->setValue(7);
  slider->setValue(42);
  EXPECT_FLOAT_EQ(slider->value(), 10) << "clamped to the range";
  EXPECT_EQ(events.changed.count() + events.down.count() + events.upInside.count(), 0);
}

// The range 0 to 10 spans 200 points, so 100 points to the right is 5.0 and the 50-point move
// gives 2.5. The two moves give two changes.
TEST_F(ControlsTest, SliderDragReportsTouchDownChangesAndTouchUpInside) {
  Slider *slider = makeSlider(&window, 0, 10, 0);
  SliderEvents events(slider);
  const QPoint thumb = slider->thumbCenter().toPoint();
  QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
  QTest::mouseMove(slider, thumb + QPoint(50, 0));
  QTest::mouseMove(slider, thumb + QPoint(100, 0));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(100, 0));
  EXPECT_EQ(events.down.count(), 1);
  EXPECT_EQ(events.changed.count(), 2);
  EXPECT_FLOAT_EQ(events.changed.last().at(0).toFloat(), 5.0f);
  EXPECT_EQ(events.upInside.count(), 1);
  EXPECT_EQ(events.upOutside.count(), 0);
}

// Released 150 points below the thumb, the touch ends outside. The move has no horizontal part, so
// the value stays at 0.5.
TEST_F(ControlsTest, SliderReleasedFarAwayReportsTouchUpOutside) {
  Slider *slider = makeSlider(&window, 0, 1, 0.5);
  SliderEvents events(slider);
  const QPoint thumb = slider->thumbCenter().toPoint();
  QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
  QTest::mouseMove(slider, thumb + QPoint(0, 150));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(0, 150));
  EXPECT_EQ(events.upOutside.count(), 1);
  EXPECT_EQ(events.upInside.count(), 0);
  EXPECT_EQ(events.changed.count(), 0) << "a vertical move does not change the value";
}

// When not continuous, the ten moves report nothing. The release at +200 points, the end of
// travel, reports once with the maximum, 10.
TEST_F(ControlsTest, NonContinuousSliderReportsOnceWhenReleased) {
  Slider *slider = makeSlider(&window, 0, 10, 0);
  slider->setContinuous(false);
  SliderEvents events(slider);
  const QPoint thumb = slider->thumbCenter().toPoint();
  QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
  for (int dx = 20; dx <= 200; dx += 20) QTest::mouseMove(slider, thumb + QPoint(dx, 0));
  EXPECT_EQ(events.changed.count(), 0);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(200, 0));
  ASSERT_EQ(events.changed.count(), 1);
  EXPECT_FLOAT_EQ(events.changed.first().at(0).toFloat(), 10.0f);
}

TEST_F(ControlsTest, ClickOnTheTrackMovesTheThumbThere) {
  Slider *slider = makeSlider(&window, -1, 1, -1);
  SliderEvents events(slider);
  // thumbCenter(v) is the thumb's centre for value v, so clicking at thumbCenter(0.5) in the range
  // -1 to 1 sets about 0.5 and reports one change.
  QTest::mouseClick(slider, Qt::LeftButton, {}, slider->thumbCenter(0.5f).toPoint());
  EXPECT_NEAR(slider->value(), 0.5f, 0.01f);
  EXPECT_EQ(events.changed.count(), 1);
}

TEST_F(ControlsTest, CustomThumbImageSetsTheThumbSize) {
  Slider *slider = makeSlider(&window, 0, 1, 0);
  slider->setThumbImage(symbolImage("circle.fill", 20, SymbolWeight::Regular, Qt::white));
  // The thumb takes its size from the image, and at value 0 its centre lies half its width from
  // the left edge.
  EXPECT_EQ(slider->thumbSize(), QSizeF(symbolSide(20), symbolSide(20)));
  EXPECT_DOUBLE_EQ(slider->thumbCenter(0).x(), symbolSide(20) / 2);
}

// Each 120-unit wheel notch moves the value by 1 in a range of 100, so two notches take 50 to 52.
// The two notches read as one touch: one touch down at once, and the touch up only after a delay,
// hence the wait.
TEST_F(ControlsTest, SliderWheelStepsReadLikeAShortTouch) {
  Slider *slider = makeSlider(&window, 0, 100, 50);
  SliderEvents events(slider);
  const QPoint at = slider->thumbCenter().toPoint();
  testing_support::sendWheel(slider, at, 120, Qt::NoModifier);
  testing_support::sendWheel(slider, at, 120, Qt::NoModifier);
  EXPECT_FLOAT_EQ(slider->value(), 52);
  EXPECT_EQ(events.down.count(), 1);
  EXPECT_EQ(events.changed.count(), 2);
  EXPECT_TRUE(testing_support::waitUntil([&] { return events.upInside.count() == 1; }));
}

TEST_F(ControlsTest, AFocusedSliderTakesTheKeys) {
  Slider *slider = makeSlider(&window, 0, 10, 5);
  Slider *other = makeSlider(&window, 0, 10, 5);
  // Moves the second slider below the first; both were made with the same frame.
  setFrame(other, QRectF(20, 100, 228, 44));
  window.activateWindow();
  QTest::mouseClick(slider, Qt::LeftButton, {}, slider->thumbCenter().toPoint());  // takes focus
  ASSERT_TRUE(slider->hasFocus());
  SliderEvents events(slider);
  struct Step {
    Qt::Key key;
    float value;
  };
  // In a range of 10, the arrow keys move by 0.1 and Page Up or Down by 1.0; End and Home jump to
  // the ends. Right at 10 stays at 10, so nine keys give eight changes.
  const std::vector<Step> steps{{Qt::Key_Right, 5.1f},    {Qt::Key_Up, 5.2f},   {Qt::Key_Left, 5.1f},
                                {Qt::Key_Down, 5.0f},     {Qt::Key_PageUp, 6.0f}, {Qt::Key_PageDown, 5.0f},
                                {Qt::Key_End, 10.0f},     {Qt::Key_Right, 10.0f}, {Qt::Key_Home, 0.0f}};
  for (const Step &step : steps) {
    QTest::keyClick(slider, step.key);
    EXPECT_NEAR(slider->value(), step.value, 1e-4f) << QKeySequence(step.key).toString().toStdString();
  }
  EXPECT_EQ(events.changed.count(), 8) << "a key at the end of the range changes nothing";
  EXPECT_EQ(events.down.count(), 1) << "a run of keys reads like one short touch";
  EXPECT_TRUE(testing_support::waitUntil([&] { return events.upInside.count() == 1; }));
  EXPECT_FLOAT_EQ(other->value(), 5) << "only the focused slider moves";

  // Tab moves the focus to the next slider.
  QTest::keyClick(slider, Qt::Key_Tab);
  // The focus chain goes from one slider to the next one made.
  EXPECT_TRUE(other->hasFocus());
  QTest::keyClick(other, Qt::Key_Left);
  EXPECT_NEAR(other->value(), 4.9f, 1e-4f);
}

TEST_F(ControlsTest, ASliderIgnoresANotANumberWrite) {
  Slider *slider = makeSlider(&window, 0, 10, 5);
  // A NaN write is ignored and the earlier value 5 stays.
  slider->setValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(slider->value(), 5);
}

// Selecting in code reports nothing. A click on another segment reports once, and a click on the
// selected one reports nothing.
TEST_F(ControlsTest, SegmentedControlReportsOnlyUserChoices) {
  auto *control = new SegmentedControl({"Photo", "Video", "Live"}, &window);
  setFrame(control, QRectF(0, 0, 300, 32));
  control->show();
  control->setSelectedSegmentIndex(0);
  QSignalSpy changed(control, &SegmentedControl::valueChanged);
  control->setSelectedSegmentIndex(1);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(2).center().toPoint());
  EXPECT_EQ(control->selectedSegmentIndex(), 2);
  EXPECT_EQ(changed.count(), 1);
  QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(2).center().toPoint());
  EXPECT_EQ(changed.count(), 1) << "the selected segment again changes nothing";
}

// Tab reaches a segmented control (the video crop's ratios, the pickers' media kinds) as it reaches
// a slider, and the arrow keys then choose the neighbouring segment as a click does, passing over
// a disabled one; past either end nothing more is chosen.
TEST_F(ControlsTest, TabReachesASegmentedControlAndArrowsChooseASegment) {
  Slider *slider = makeSlider(&window, 0, 10, 5);
  auto *control = new SegmentedControl({"Free", "1:1", "2:3", "3:2"}, &window);
  setFrame(control, QRectF(0, 100, 400, 32));
  control->show();
  control->setSelectedSegmentIndex(0);
  // Segment 2 is disabled, so the arrow keys must pass over it.
  control->setSegmentEnabled(2, false);
  window.activateWindow();
  QTest::mouseClick(slider, Qt::LeftButton, {}, slider->thumbCenter().toPoint());  // takes focus
  ASSERT_TRUE(slider->hasFocus());
  QTest::keyClick(slider, Qt::Key_Tab);
  ASSERT_TRUE(control->hasFocus()) << "Tab passes the segmented control by";
  // Captured while the control has focus; the grab after focus moves to the slider must differ,
  // which shows that focus is drawn.
  const QImage focused = control->grab().toImage();
  slider->setFocus();
  EXPECT_NE(control->grab().toImage(), focused) << "nothing shows that the keys act on the control";
  control->setFocus();

  QSignalSpy changed(control, &SegmentedControl::valueChanged);
  // Left at segment 0 does nothing. Right goes to 1, then skips disabled 2 and lands on 3, then
  // stops at the end. Alt+Left is ignored, and Left from 3 skips 2 and lands on 1. The index is
  // not checked against the signal's argument.
  expectKeySteps(control,
                 {{Qt::Key_Left, Qt::NoModifier, 0, 0}, {Qt::Key_Right, Qt::NoModifier, 1, 1},
                  {Qt::Key_Right, Qt::NoModifier, 3, 2}, {Qt::Key_Right, Qt::NoModifier, 3, 2},
                  {Qt::Key_Left, Qt::AltModifier, 3, 2}, {Qt::Key_Left, Qt::NoModifier, 1, 3}},
                 [control] { return control->selectedSegmentIndex(); }, changed, false);
}

// The selected title is drawn bold. At its natural size the control leaves room around the bold
// title inside the selected pill; squeezed narrower, a title stays inside its own segment.
TEST_F(ControlsTest, SegmentedControlKeepsEachTitleInsideItsSegment) {
  auto *control = new SegmentedControl({"Photo", "Video", "Live Photo"}, &window);
  control->setSelectedSegmentIndex(2);
  // On black, as in the program's bars, so that white text stands out.
  QPalette dark = control->palette();
  dark.setColor(QPalette::Window, Qt::black);
  control->setPalette(dark);
  control->setAutoFillBackground(true);
  // The control is given exactly its size hint, its natural size.
  setFrame(control, QRectF(QPointF(0, 0), QSizeF(control->sizeHint())));
  control->show();
  QFont bold = control->font();
  bold.setPixelSize(13);
  bold.setBold(true);
  // Width of the selected title in bold at 13 pixels.
  const int title = QFontMetrics(bold).horizontalAdvance("Live Photo");
  // The pill is taken as the segment's width less 4, and it must exceed the title by at least 16.
  const double pill = control->segmentRect(2).width() - 4;
  EXPECT_GE(pill - title, 16) << "at least 8 points on each side of the bold title";

  // Squeezed: the column just left of the selected pill shows no text.
  for (const int width : {200, 150, 120}) {
    setFrame(control, QRectF(0, 0, width, 30));
    const QImage shot = control->grab().toImage();
    // The column one pixel inside segment 2's left edge, between the previous title and the
    // selected pill.
    const int x = int(control->segmentRect(2).left()) + 1;
    // Row 3 is taken as the background, above where any text is drawn.
    const QColor background = shot.pixelColor(x, 3);
    // Rows 8 to 21 are where text would be; their gray must stay within 60 of the background.
    for (int y = 8; y < 22; ++y)
      EXPECT_LT(std::abs(qGray(shot.pixel(x, y)) - qGray(background.rgb())), 60) << "width " << width << ", y " << y;
  }
}

// Pop-up menus and file dialogs, which the program does not draw itself, are dark like its
// screens, with light text.
TEST_F(ControlsTest, MenusAndFileDialogsFollowTheDarkAppearance) {
  // The application palette is saved and restored at the end, because useDarkAppearance changes it
  // for every widget made afterwards.
  const QPalette previous = QApplication::palette();
  useDarkAppearance();
  QMenu menu;
  menu.addAction("Square");
  QFileDialog dialog;
  for (QWidget *widget : {static_cast<QWidget *>(&menu), static_cast<QWidget *>(&dialog)}) {
    const QPalette p = widget->palette();
    EXPECT_LT(p.color(QPalette::Window).lightness(), 60);
    EXPECT_LT(p.color(QPalette::Base).lightness(), 60);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 200);
    EXPECT_GT(p.color(QPalette::Text).lightness(), 200);
  }
  // The menu is drawn dark too, whatever the style.
  menu.adjustSize();
  const QImage shot = menu.grab().toImage();
  // A pixel 3 from the menu's right edge at half its height, inside the menu's body, must be dark.
  EXPECT_LT(QColor(shot.pixel(shot.width() - 3, shot.height() / 2)).lightness(), 80);
  QApplication::setPalette(previous);
}

TEST_F(ControlsTest, TabBarReportsTheChosenItem) {
  TabBar *bar = makeTabBar();
  QSignalSpy selected(bar, &TabBar::didSelectItem);
  // A click on item 1 reports index 1 and selects it; a click on item 0 then reports 0.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(1).center().toPoint());
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.first().at(0).toInt(), 1);
  EXPECT_EQ(bar->selectedIndex(), 1);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(0).center().toPoint());
  EXPECT_EQ(selected.last().at(0).toInt(), 0);
  EXPECT_FALSE(bar->grab().isNull());
}

// Tab reaches the tab bar after the sliders of the same tool bar, as it reaches each slider, and
// the arrow keys then choose a tab as a click does; past either end nothing more is chosen.
TEST_F(ControlsTest, TabReachesTheTabBarAndArrowsChooseATab) {
  Slider *slider = makeSlider(&window, 0, 10, 5);
  TabBar *bar = makeTabBar();
  window.activateWindow();
  QTest::mouseClick(slider, Qt::LeftButton, {}, slider->thumbCenter().toPoint());  // takes focus
  ASSERT_TRUE(slider->hasFocus());
  QTest::keyClick(slider, Qt::Key_Tab);
  ASSERT_TRUE(bar->hasFocus()) << "Tab passes the tab bar by";
  // Captured with focus on the slider, then focus is handed back to the bar for the comparison and
  // the key steps.
  const QImage unfocused = [&] {
    slider->setFocus();
    const QImage image = bar->grab().toImage();
    bar->setFocus();
    return image;
  }();
  EXPECT_NE(bar->grab().toImage(), unfocused) << "nothing shows that the keys act on the tab bar";

  QSignalSpy selected(bar, &TabBar::didSelectItem);
  // Right goes to 1 and then stays at the end; Left goes to 0 and then stays. Ctrl+Right is
  // ignored. Each report's argument must be the index selected.
  expectKeySteps(bar,
                 {{Qt::Key_Right, Qt::NoModifier, 1, 1}, {Qt::Key_Right, Qt::NoModifier, 1, 1},
                  {Qt::Key_Left, Qt::NoModifier, 0, 2}, {Qt::Key_Left, Qt::NoModifier, 0, 2},
                  {Qt::Key_Right, Qt::ControlModifier, 0, 2}},
                 [bar] { return bar->selectedIndex(); }, selected, true);
}

TEST_F(ControlsTest, ToolbarSharesTheFreeWidthAmongFlexibleSpaces) {
  auto *bar = new Toolbar(&window);
  // 416 wide, of which 400 lie inside the 8-point margins on each side.
  setFrame(bar, QRectF(0, 0, 416, 44));
  int taps = 0;
  auto *button = BarButtonItem::withSymbol("wand.and.rays", BarButtonItem::Style::Done, [&] { ++taps; });
  auto *custom = new View;
  setFrame(custom, QRectF(0, 0, 50, 50));
  auto *customItem = BarButtonItem::withCustomView(custom);
  bar->setItems({BarButtonItem::flexibleSpace(), button, BarButtonItem::flexibleSpace(), BarButtonItem::fixedSpace(20),
                 customItem, BarButtonItem::fixedSpace(20), BarButtonItem::flexibleSpace()});
  bar->show();
  // 400 points inside the margins: 44 (button) + 20 + 50 + 20 fixed, 266 shared by three spaces.
  const double share = (400.0 - 44 - 20 - 50 - 20) / 3;
  // With a share of 266 / 3, about 88.7, the button starts at 8 + 88.7, about 96.7.
  EXPECT_NEAR(frame(bar->widgetForItem(button)).x(), 8 + share, 1);
  // Margin, share, button width 44, share, and fixed space 20 give about 249.3.
  EXPECT_NEAR(frame(custom).x(), 8 + share + 44 + share + 20, 1);
  EXPECT_EQ(frame(custom).size(), QSizeF(50, 50)) << "a custom view keeps its size";
  // (44 - 50) / 2 = -3: the taller view overflows the row equally above and below.
  EXPECT_NEAR(frame(custom).y(), -3, 0.5) << "centred in the 44-point row";
  QTest::mouseClick(bar->widgetForItem(button), Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  // Black unless another colour is set.
  EXPECT_EQ(bar->barTintColor(), QColor(Qt::black));
}

TEST_F(ControlsTest, LabelSizesToItsTextAndLetsClicksThrough) {
  auto *label = new Label("Blur", &window);
  label->setFontSize(12);
  label->sizeToFit();
  const QSizeF size = frame(label).size();
  // sizeToFit gives "Blur" at size 12 a width between 10 and 60, and the longer text a wider
  // frame.
  EXPECT_GT(size.width(), 10);
  EXPECT_LT(size.width(), 60);
  // Clicks pass through the label to whatever lies beneath it.
  EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
  label->setText("Blur Blur Blur");
  label->sizeToFit();
  EXPECT_GT(frame(label).width(), size.width());
}

TEST_F(ControlsTest, ImageViewPlacesThePictureByContentMode) {
  QImage pixels(200, 100, QImage::Format_ARGB32);
  pixels.fill(Qt::red);
  auto *view = new ImageView(platform::Image(pixels), &window);
  setFrame(view, QRectF(0, 0, 100, 100));
  struct Case {
    ContentMode mode;
    QRectF expected;
  };
  // A 200 by 100 picture in a 100 by 100 view. AspectFit scales by 0.5 to 100 by 50 at y 25.
  // AspectFill scales by 1, giving 200 by 100 at x -50. ScaleToFill stretches to the view. Center
  // keeps the natural size and centres it, which here equals AspectFill.
  for (const Case &c : {Case{ContentMode::AspectFit, QRectF(0, 25, 100, 50)},
                        Case{ContentMode::AspectFill, QRectF(-50, 0, 200, 100)},
                        Case{ContentMode::ScaleToFill, QRectF(0, 0, 100, 100)},
                        Case{ContentMode::Center, QRectF(-50, 0, 200, 100)}}) {
    view->setContentMode(c.mode);
    EXPECT_EQ(view->imageRect(), c.expected) << int(c.mode);
  }
  view->setContentMode(ContentMode::AspectFit);
  view->show();
  const QImage shot = view->grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 50), QColor(Qt::red));
  // Point (50, 10) lies above the fitted band from y 25 to 75.
  EXPECT_NE(shot.pixelColor(50, 10), QColor(Qt::red)) << "nothing is drawn outside the fitted picture";
}

TEST_F(ControlsTest, IconsAreTintedTemplates) {
  const platform::Image icon = symbolImage("drop.fill", 30, SymbolWeight::Bold, Qt::white, 2.0);
  // The size is symbolSide(30) in points; the last argument 2.0 affects only the pixels.
  EXPECT_EQ(icon.size(), QSizeF(symbolSide(30), symbolSide(30)));
  const QImage pixels = icon.uprightPixels();
  // Sampled at the middle column, two thirds of the way down, where the drawn shape is filled with
  // the tint.
  const QColor middle = pixels.pixelColor(pixels.width() / 2, pixels.height() * 2 / 3);
  EXPECT_EQ(middle, QColor(Qt::white));
  // The top-left corner stays fully transparent, so only the shape is tinted.
  EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0);
  for (const char *name : {"drop.fill", "wand.and.rays", "crop.rotate", "crop", "xmark.circle", "arrow.uturn.left",
                           "square.and.arrow.down", "arrow.clockwise", "gear", "rectangle.stack", "photo.fill",
                           "video.fill", "star.fill", "mail", "rectangle.split.1x2", "rectangle.bottomhalf.filled",
                           "circle", "circle.fill", "rotate.left", "rotate.right", "trapezoid.and.line.vertical",
                           "trapezoid.and.line.horizontal", "flip.horizontal", "scissors", "checkmark"}) {
    EXPECT_TRUE(hasSymbol(name)) << name;
    const QImage drawn = symbolImage(name).uprightPixels();
    bool inked = false;
    // Stops at the first pixel more than half opaque, since one such pixel shows the symbol drew
    // something.
    for (int y = 0; y < drawn.height() && !inked; ++y) {
      for (int x = 0; x < drawn.width() && !inked; ++x) inked = drawn.pixelColor(x, y).alpha() > 128;
    }
    EXPECT_TRUE(inked) << name << " draws something";
  }
}

}  // namespace
