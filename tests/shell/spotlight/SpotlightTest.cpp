/*
 * Tests drive a SpotlightView overlay over a plain green host widget. They check it through three
 * things: the delegate calls it makes, the pixels of the grabbed host, and where its text label
 * sits. Most tests build the overlay with present, which fills spotlightsArray, runs setup, sets
 * the duration and delegate, parents the overlay to the host and starts it. The Recorder keeps
 * every delegate call as a string, so a test can compare the whole order or wait for one entry
 * while showing and dismissing are animated. Later tests cover resizing under a bar-style layout
 * and the keys that dismiss or advance the overlay.
 */
#include "shell/SpotlightView.h"
#include "shell/EditorHubBars.h"
#include "platform/ui/Animation.h"

#include "support/TestSupport.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The host's fill colour: a lit window shows it unchanged and a dimmed area shows it darkened, so
// pixel checks compare against it. Its red channel of 0 lets a test see that the mask only darkens
// and never tints.
const QColor kBackground(0, 200, 0);

// Each callback is stored as text such as "will 0", "cleanup 1" or "gone", in arrival order, so a
// whole sequence can be compared with one vector.
struct Recorder : SpotlightViewDelegate {
  std::vector<std::string> calls;
  void spotlightViewWillNavigateToIndex(SpotlightView *, int i) override { calls.push_back("will " + std::to_string(i)); }
  void spotlightViewDidNavigateToIndex(SpotlightView *, int i) override { calls.push_back("did " + std::to_string(i)); }
  void spotlightViewWillCleanup(SpotlightView *, int i) override { calls.push_back("cleanup " + std::to_string(i)); }
  void spotlightViewDidCleanup(SpotlightView *) override { calls.push_back("gone"); }
  // Used by waitFor's polling predicate and by direct checks after synchronous runs.
  bool has(const std::string &call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

class Coachmark : public ::testing::Test {
 protected:
  // The host is 400 x 300 and fills itself with kBackground, so a grab shows a known colour.
  // Waiting for exposure makes sure the window is on screen before any pixel is grabbed; the
  // ASSERT ends the test if it never is.
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(400, 300);
    host->setAutoFillBackground(true);
    QPalette p = host->palette();
    p.setColor(QPalette::Window, kBackground);
    host->setPalette(p);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }

  // Makes, adds and starts an overlay the way the editors do.
  SpotlightView *present(std::vector<Spotlight> spotlights, double duration = 0.05) {
    // The list is assigned before setup and the duration after it. Once parented, the overlay is
    // owned by the host through Qt's parent deletion, so tests never delete it unless they dismiss
    // it by hand.
    auto *overlay = new SpotlightView(QRectF(host->rect()));
    overlay->spotlightsArray = std::move(spotlights);
    overlay->setup();
    overlay->animationDuration = duration;
    overlay->delegate = &recorder;
    overlay->setParent(host.get());
    overlay->start();
    return overlay;
  }

  // grab renders the host with its children, so the overlay's dimming and labels appear in the
  // sampled pixel.
  QColor pixel(QPointF at) { return host->grab().toImage().pixelColor(at.toPoint()); }
  bool waitFor(const std::string &call) {
    // Returns false if the call never appears within the limit, so an ASSERT on it ends the test
    // instead of hanging.
    return testing_support::waitUntil([&] { return recorder.has(call); }, 30000);
  }

  std::unique_ptr<QWidget> host;
  Recorder recorder;
};

// Checked on an overlay that is never started. The mask alpha is qRound(0.6 * 255) = 153.
TEST_F(Coachmark, DefaultsAreThoseOfTheEditors) {
  SpotlightView overlay(QRectF(0, 0, 100, 100));
  EXPECT_DOUBLE_EQ(overlay.animationDuration, 0.3);
  EXPECT_DOUBLE_EQ(overlay.cutoutRadius, 4);
  EXPECT_DOUBLE_EQ(overlay.maxLabelWidth, 280);
  EXPECT_DOUBLE_EQ(overlay.labelSpacing, 35);
  EXPECT_DOUBLE_EQ(overlay.delayTime, 0.35);
  EXPECT_EQ(overlay.spotlightMaskColor(), QColor(0, 0, 0, qRound(0.6 * 255)));
  EXPECT_EQ(overlay.textLabelFont().pixelSize(), 20);
  EXPECT_EQ(overlay.skipButtonLastStepTitle, QStringLiteral("Done"));
  EXPECT_EQ(overlay.continueButtonModel.title, QStringLiteral("Continue"));
  EXPECT_FALSE(overlay.skipButtonModel.isEnable);
  EXPECT_FALSE(overlay.isShowed());
  EXPECT_EQ(Spotlight().shape, SpotlightShape::roundedRectangle);
}

// Raw values 0 to 2 map to the three shapes; anything outside that range gives an empty optional.
TEST_F(Coachmark, ShapesFromRawValues) {
  EXPECT_EQ(spotlightShapeFromRaw(0), SpotlightShape::rectangle);
  EXPECT_EQ(spotlightShapeFromRaw(1), SpotlightShape::roundedRectangle);
  EXPECT_EQ(spotlightShapeFromRaw(2), SpotlightShape::oval);
  EXPECT_FALSE(spotlightShapeFromRaw(3).has_value());
  EXPECT_FALSE(spotlightShapeFromRaw(-1).has_value());
}

TEST_F(Coachmark, ShowsAdvancesAndRemovesItself) {
  const QRectF first(178, 20, 44, 44);
  const QRectF second(40, 120, 80, 40);
  // A QPointer turns null when the overlay deletes itself, which is how the end of this test sees
  // it gone.
  QPointer<SpotlightView> overlay = present({Spotlight(first, SpotlightShape::roundedRectangle, "First text"),
                                             Spotlight(second, SpotlightShape::rectangle, "Second")},
                                            0.3);
  EXPECT_TRUE(overlay->isVisible());
  ASSERT_TRUE(waitFor("did 0"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"will 0", "did 0"}));
  ASSERT_EQ(overlay->cutouts().size(), 1u);
  EXPECT_EQ(overlay->cutouts()[0].area, first);
  EXPECT_DOUBLE_EQ(overlay->alpha(), 1.0);

  // The window is lit, the rest dimmed by black at 0.6.
  EXPECT_EQ(pixel(first.center()), kBackground);
  // The bottom-left corner lies away from both windows and from the label. Black at alpha 0.6 over
  // green 200 leaves 200 * 0.4 = 80, with a tolerance of 3 for rounding.
  const QColor dimmed = pixel({10, 290});
  EXPECT_NEAR(dimmed.green(), 200 * 0.4, 3);
  EXPECT_EQ(dimmed.red(), 0);

  // The text sits 35 points below the window, centred.
  const QLabel *label = overlay->textLabel;
  ASSERT_TRUE(testing_support::waitUntil([&] { return label->isVisible(); }, 30000));
  EXPECT_EQ(label->text(), QStringLiteral("First text"));
  // first.bottom() is 20 + 44 = 64, so the label's top is at 99; its centre is the host's middle,
  // 400 / 2 = 200.
  EXPECT_EQ(label->y(), int(first.bottom() + 35));
  EXPECT_NEAR(label->x() + label->width() / 2.0, 200, 1);
  EXPECT_LE(label->width(), 280);

  // A click outside the lit window moves on. The index changes at once, before the next
  // spotlight's animation ends.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, {300, 250});
  EXPECT_EQ(overlay->currentIndex(), 1);
  EXPECT_TRUE(overlay->isShowed());
  ASSERT_TRUE(waitFor("did 1"));
  EXPECT_EQ(overlay->cutouts()[0].area, second);
  EXPECT_EQ(label->text(), QStringLiteral("Second"));
  EXPECT_EQ(pixel(second.center()), kBackground);
  // The first window is dimmed again once the second is lit.
  EXPECT_NE(pixel(first.center()), kBackground);

  // A click on the last spotlight dismisses: cleanup reports index 1, then "gone", then the
  // overlay deletes itself.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, {300, 250});
  ASSERT_TRUE(waitFor("gone"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"will 0", "did 0", "will 1", "did 1", "cleanup 1", "gone"}));
  ASSERT_TRUE(testing_support::waitUntil([&] { return overlay.isNull(); }, 30000));
  EXPECT_EQ(pixel({10, 290}), kBackground);
}

// The low window ends at 280, and 280 + 35 = 315 is past the host's 300. So the text goes above
// it, its bottom edge at 240 - 35 = 205.
TEST_F(Coachmark, TextMovesAboveAWindowNearTheBottomEdge) {
  const QRectF low(180, 240, 40, 40);
  auto *overlay = present({Spotlight(low, SpotlightShape::oval, "Near the bottom")});
  ASSERT_TRUE(waitFor("did 0"));
  const QLabel *label = overlay->textLabel;
  EXPECT_EQ(label->y() + label->height(), int(low.top() - 35));
}

TEST_F(Coachmark, MarginWidensTheWindowEvenly) {
  const QRectF rect(100, 100, 44, 44);
  // QMarginsF takes left, top, right, bottom, so 10 above and 10 below turn y 100, height 44 into
  // y 90, height 64.
  auto *overlay = present({Spotlight(rect, SpotlightShape::rectangle, "m", QMarginsF(0, 10, 0, 10))});
  ASSERT_TRUE(waitFor("did 0"));
  EXPECT_EQ(overlay->cutouts()[0].area, QRectF(100, 90, 44, 64));
  host->resize(500, 400);  // the dimming still covers the whole view
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 500, 400));
  // y 93 lies in the widened window (90 to 154) but outside the bare rect starting at 100; y 87
  // lies above both.
  EXPECT_EQ(pixel({120, 93}), kBackground);
  EXPECT_NE(pixel({120, 87}), kBackground);
}

// With no spotlights there is no will or did call, only cleanup reporting index 0 and then "gone".
TEST_F(Coachmark, EmptyListFadesInAndCleansUp) {
  QPointer<SpotlightView> overlay = present({});
  ASSERT_TRUE(waitFor("gone"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"cleanup 0", "gone"}));
  EXPECT_TRUE(testing_support::waitUntil([&] { return overlay.isNull(); }, 30000));
}

// Built by hand because showAllSpotlightsAtOnce has to be set before setup. In this mode the did
// call carries index 2, the count of spotlights, and both windows are cut together.
TEST_F(Coachmark, AllAtOnceCutsEveryWindow) {
  auto *overlay = new SpotlightView(QRectF(host->rect()));
  overlay->spotlightsArray = {Spotlight(QRectF(10, 10, 30, 30), SpotlightShape::rectangle, "a"),
                              Spotlight(QRectF(200, 200, 30, 30), SpotlightShape::oval, "b")};
  overlay->showAllSpotlightsAtOnce = true;
  overlay->setup();
  overlay->animationDuration = 0.05;
  overlay->delegate = &recorder;
  overlay->setParent(host.get());
  overlay->start();
  ASSERT_TRUE(waitFor("did 2"));
  EXPECT_EQ(overlay->cutouts().size(), 2u);
  EXPECT_EQ(pixel({25, 25}), kBackground);
  EXPECT_EQ(pixel({215, 215}), kBackground);
  QTest::mouseClick(overlay, Qt::LeftButton, {}, {300, 100});
  EXPECT_TRUE(waitFor("gone"));
}

// The fifth Spotlight argument is true here. A click inside that window reaches the covered
// button, is recorded in hitTestPoints and closes the overlay.
TEST_F(Coachmark, PassThroughWindowLetsTheClickThroughAndCloses) {
  auto *button = new QPushButton("Go", host.get());
  button->setGeometry(100, 100, 60, 30);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  QPointer<SpotlightView> overlay =
      present({Spotlight(QRectF(button->geometry()), SpotlightShape::rectangle, "Press it", {}, true)});
  ASSERT_TRUE(waitFor("did 0"));

  // Clicked through the window: routed by the window as a real click would be.
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, QPoint(130, 115));
  EXPECT_EQ(clicks, 1);
  // The overlay keeps the point it was asked about, in host coordinates matching the click.
  ASSERT_EQ(overlay->hitTestPoints.size(), 1u);
  EXPECT_EQ(overlay->hitTestPoints[0], QPointF(130, 115));
  EXPECT_TRUE(waitFor("gone"));
  EXPECT_TRUE(testing_support::waitUntil([&] { return overlay.isNull(); }, 30000));
}

TEST_F(Coachmark, WithAnimationsOffItShowsAndGoesAtOnce) {
  // The animation switch is process-wide, so it is set back at the end to keep later tests
  // animated.
  platform::ui::setAnimationsEnabled(false);
  QPointer<SpotlightView> overlay =
      present({Spotlight(QRectF(100, 100, 44, 44), SpotlightShape::roundedRectangle, "Now")}, 0.3);
  // With animations off, start makes both calls synchronously, so no waiting is needed.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"will 0", "did 0"}));
  EXPECT_TRUE(overlay->textLabel->isVisible());
  EXPECT_EQ(overlay->cutouts()[0].area, QRectF(100, 100, 44, 44));
  QTest::mouseClick(overlay, Qt::LeftButton, {}, {10, 10});
  // The dismissal also completes within the click: "gone" is already recorded and the overlay is
  // hidden.
  EXPECT_TRUE(recorder.has("gone"));
  EXPECT_FALSE(overlay->isVisible());
  platform::ui::setAnimationsEnabled(true);
}

// An editor's central screen as far as its coach mark sees it: a 44-point bar along the bottom with
// the miniature button in its middle, laid out again at every resize.
class HubLikeView : public QWidget {
 public:
  // The miniature button is made with the view as parent, then moved into the bar, so it is laid
  // out inside the bar.
  HubLikeView() {
    bar = new QWidget(this);
    button = makeMiniatureButton(this, [] {});
    button->setParent(bar);
  }
  // The rect's top-left is the bar's top at x width / 2 - 22, mapped into view coordinates. At 500
  // x 400 the bar starts at y 336, giving (228, 336, 44, 44).
  QRectF helpRect() const {  // where the editors light: 44 x 44 at the bar's middle
    return QRectF(QPointF(bar->mapTo(this, QPoint(width() / 2 - 22, 0))), QSizeF(44, 44));
  }
  QRect buttonRect() const { return QRect(button->mapTo(this, QPoint(0, 0)), button->size()); }
  QWidget *bar = nullptr;
  QToolButton *button = nullptr;

 protected:
  void resizeEvent(QResizeEvent *) override {
    // The bar is 44 high and sits 20 above the bottom. The 50 x 50 button overhangs it by 3 above,
    // yet its centre (width / 2, 22 in the bar) matches helpRect's centre.
    bar->setGeometry(0, height() - 44 - 20, width(), 44);
    button->setGeometry(width() / 2 - 25, -3, 50, 50);
  }
};

// The window resized in many small steps, larger and smaller, while the coach mark shows: its light
// stays on the miniature button and its text stays beside the light, centred in the view, instead of
// lighting the place where the button was and pointing at nothing.
TEST_F(Coachmark, MiniatureCoachMarkFollowsItsButtonThroughManySmallResizes) {
  HubLikeView view;
  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The overlay gets the help rect for the current size only; following later resizes is what the
  // loop checks.
  QPointer<SpotlightView> overlay = showMiniatureCoachMark(&view, view.helpRect(), &recorder);
  ASSERT_TRUE(waitFor("did 0"));
  ASSERT_TRUE(testing_support::waitUntil([&] { return overlay->textLabel->isVisible(); }, 30000));

  struct Step {
    QSize size;
    int count;
  };
  // 140 resizes in all: 40 steps of (+7, +3) take 500 x 400 to 780 x 520, then 50 of (-9, -4) to
  // 330 x 320, then 20 of (+5, -2) to 430 x 280, then 30 of (-3, +6) to 340 x 460.
  const Step steps[] = {{{7, 3}, 40}, {{-9, -4}, 50}, {{5, -2}, 20}, {{-3, 6}, 30}};
  int n = 0;
  for (const Step &step : steps) {
    for (int i = 0; i < step.count; ++i, ++n) {
      view.resize(view.size() + step.size);
      // Lets the resize event and the overlay's new layout run before the checks read geometry.
      QCoreApplication::processEvents();
      SCOPED_TRACE("step " + std::to_string(n) + ", view " + std::to_string(view.width()) + " x " +
                   std::to_string(view.height()));
      ASSERT_EQ(overlay->geometry(), view.rect());
      ASSERT_EQ(overlay->cutouts().size(), 1u);
      const QRectF lit = overlay->cutouts()[0].area;
      // The light must be recomputed from the view after every resize, not kept from when the
      // coach mark was made.
      ASSERT_EQ(lit, view.helpRect()) << "the light is where the editors would put it now";
      ASSERT_TRUE(QRectF(view.buttonRect()).contains(lit.center()));
      ASSERT_EQ(overlay->spotlightsArray[0].rect, lit);
      // The text: 35 points above the light (no room below it, over the bar), centred.
      const QRect text = overlay->textLabel->geometry();
      // QRect::bottom() is one less than top + height, hence the + 1. At 500 x 400 the light's top
      // is 336, so the text ends at 301.
      ASSERT_EQ(text.bottom() + 1, int(lit.top() - 35));
      ASSERT_NEAR(text.center().x(), view.width() / 2.0, 1.0);
      ASSERT_TRUE(view.rect().contains(text));
    }
  }
  // Still the coach mark it was: one click anywhere dismisses it.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, {10, 10});
  EXPECT_TRUE(waitFor("gone"));
}

// The keyboard meets the coach mark as it meets a dialog: Esc puts it away, Return, Enter and
// Space move on as a click does, and the control it covers, which had the keyboard before, is not
// pressed through the dimming. Keys are typed into the window, as a user types them.
TEST_F(Coachmark, KeysPutItAwayInsteadOfPressingTheControlItCovers) {
  struct Case {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int spotlights;
    bool gone;       // dismissed by the key
    int indexAfter;  // spotlight shown after the key, when still there
  };
  const Case cases[] = {
      {"Esc", Qt::Key_Escape, Qt::NoModifier, 1, true, 0},
      {"Return", Qt::Key_Return, Qt::NoModifier, 1, true, 0},
      {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 1, true, 0},
      {"Space", Qt::Key_Space, Qt::NoModifier, 1, true, 0},
      {"Esc skips the spotlights still to come", Qt::Key_Escape, Qt::NoModifier, 2, true, 0},
      {"Space moves to the next spotlight", Qt::Key_Space, Qt::NoModifier, 2, false, 1},
      {"a letter does nothing", Qt::Key_A, Qt::NoModifier, 1, false, 0},
  };
  // Each case gets a fresh button, overlay and cleared recorder, and removes them at its end, so
  // no case sees another's state.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    recorder.calls.clear();
    auto *button = new QPushButton("Covered", host.get());
    button->setGeometry(100, 100, 80, 30);
    button->show();
    // The covered button holds focus before the overlay appears, so a key reaching it, such as
    // Space, would click it.
    button->setFocus();
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    const Spotlight here(QRectF(button->geometry()), SpotlightShape::rectangle, "Here");
    const Spotlight there(QRectF(20, 20, 40, 40), SpotlightShape::oval, "There");
    QPointer<SpotlightView> overlay =
        present(c.spotlights > 1 ? std::vector<Spotlight>{here, there} : std::vector<Spotlight>{here});
    ASSERT_TRUE(waitFor("did 0"));

    // Sent to the window handle so Qt routes it to the focus widget, as a typed key would be.
    QTest::keyClick(host->windowHandle(), c.key, c.modifiers);
    EXPECT_EQ(presses, 0) << "the covered control was pressed through the coach mark";
    if (c.gone) {
      EXPECT_TRUE(waitFor("gone"));
      EXPECT_TRUE(testing_support::waitUntil([&] { return overlay.isNull(); }, 30000));
    } else {
      ASSERT_FALSE(overlay.isNull());
      EXPECT_FALSE(recorder.has("cleanup 0"));
      EXPECT_EQ(overlay->currentIndex(), c.indexAfter);
      // The overlay is still up in these cases; deleting it here keeps it from taking the next
      // case's keys.
      delete overlay.data();
    }
    delete button;
  }
}

}  // namespace
