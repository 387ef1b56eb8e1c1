#include "video/VideoCropControl.h"

#include "support/TestSupport.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

void expectRect(const QRectF &actual, const QRectF &expected, const char *what) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
  EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
  EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

// A 400 x 300 control over a view that stands for the player.
class CropControl : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(500, 400);
    below = new QWidget(window.get());
    below->setObjectName("player");
    below->setGeometry(0, 0, 500, 400);
    control = new VideoCropControl;
    control->setParent(window.get());
    control->setGeometry(50, 50, 400, 300);
    control->onChange = [this] { ++changes; };
    control->onTap = [this](platform::ui::GestureRecognizer *) { ++taps; };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The widget the pointer reaches at a point of the control.
  QWidget *reached(QPointF inControl) const {
    return window->childAt((inControl + QPointF(50, 50)).toPoint());
  }
  void drag(QPointF from, QPointF to, int steps = 6) {
    testing_support::drag(control, from.toPoint(), to.toPoint(), steps);
  }

  std::unique_ptr<QWidget> window;
  QWidget *below = nullptr;
  VideoCropControl *control = nullptr;
  int changes = 0;
  int taps = 0;
};

TEST_F(CropControl, StartsFreeWithTheMiddleRectangle) {
  expectRect(control->cropRect, {0.2, 0.2, 0.6, 0.6}, "initial");
  EXPECT_EQ(control->selectedRatioIndex, 0);
  EXPECT_EQ(control->panMode, VideoCropControl::PanMode::none);
  EXPECT_EQ(control->selectedCorner, -1);
  const QList<QPointF> corners = control->cornerPoints();
  ASSERT_EQ(corners.size(), 4);
  EXPECT_EQ(corners[0], QPointF(80, 60));
  EXPECT_EQ(corners[1], QPointF(320, 60));
  EXPECT_EQ(corners[2], QPointF(320, 240));
  EXPECT_EQ(corners[3], QPointF(80, 240));
  const auto &ratios = VideoCropControl::ratios();
  const std::vector<std::pair<int, int>> expected{{0, 0}, {1, 1}, {2, 3}, {3, 2}, {3, 4}, {4, 3}};
  EXPECT_EQ(ratios, expected);
}

TEST(CropControlRules, ValidRectanglesStayInTheSquareWithSidesOfATenth) {
  struct Case {
    QRectF rect;
    bool valid;
  };
  const Case cases[] = {
      {{0.2, 0.2, 0.6, 0.6}, true},   {{0, 0, 1, 1}, true},          {{0.9, 0.9, 0.1, 0.1}, true},
      {{0.5, 0.5, 0.09, 0.5}, false}, {{0.5, 0.5, 0.5, 0.09}, false}, {{-0.01, 0, 0.5, 0.5}, false},
      {{0, -0.01, 0.5, 0.5}, false},  {{0.6, 0, 0.5, 0.5}, false},    {{0, 0.6, 0.5, 0.5}, false},
      {{0.5, 0.5, -0.2, 0.3}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(VideoCropControl::isValidCropRect(c.rect), c.valid)
        << c.rect.x() << "," << c.rect.y() << "," << c.rect.width() << "," << c.rect.height();
}

TEST_F(CropControl, RatiosReshapeTheRectangleAndCentreIt) {
  struct Case {
    int index;
    QRectF start, expected;
  };
  // On 400 x 300 points.
  const Case cases[] = {
      // 1:1 keeps the height: 180 x 180 fits at (80, 60).
      {1, {0.2, 0.2, 0.6, 0.6}, {0.275, 0.2, 0.45, 0.6}},
      // 2:3 keeps the width: 240 x 360 is too tall, shrunk in 10-point steps to 160 x 240.
      {2, {0.2, 0.2, 0.6, 0.6}, {0.3, 0.1, 0.4, 0.8}},
      // 3:2: 270 x 180 fits at (80, 60).
      {3, {0.2, 0.2, 0.6, 0.6}, {0.1625, 0.2, 0.675, 0.6}},
      // 4:3: 240 x 180 hangs over the right edge at x 200, shrunk to 200 x 150.
      {5, {0.5, 0.2, 0.4, 0.6}, {0.25, 0.25, 0.5, 0.5}},
  };
  for (const Case &c : cases) {
    control->cropRect = c.start;
    changes = 0;
    control->selectedRatioIndex = c.index;
    control->applySelectedRatio();
    expectRect(control->cropRect, c.expected, "ratio");
    EXPECT_EQ(changes, 1);
    const QRectF points = control->pointRect();
    const auto [a, b] = VideoCropControl::ratios()[size_t(c.index)];
    EXPECT_NEAR(points.width() / points.height(), double(a) / b, 1e-9) << c.index;
  }
  // "Free" leaves the rectangle alone and reports nothing.
  control->selectedRatioIndex = 0;
  changes = 0;
  const QRectF before = control->cropRect;
  control->applySelectedRatio();
  EXPECT_EQ(control->cropRect, before);
  EXPECT_EQ(changes, 0);
}

// On a small picture (a thin movie, a small window) the 10-point shrinking steps would pass zero:
// the rectangle then takes the largest size of the ratio that fits, never none or a negative one.
TEST_F(CropControl, RatiosOnASmallPictureKeepARectangle) {
  const QSize sizes[] = {{10, 10}, {10, 31}, {10, 129}, {24, 140}, {140, 14}, {31, 10}, {60, 45}};
  for (const QSize size : sizes) {
    for (int index = 1; index < int(VideoCropControl::ratios().size()); ++index) {
      control->setGeometry(50, 50, size.width(), size.height());
      control->selectedRatioIndex = 0;
      control->cropRect = QRectF(0.2, 0.2, 0.6, 0.6);
      control->selectedRatioIndex = index;
      control->applySelectedRatio();
      const QRectF r = control->cropRect;
      const QRectF points = control->pointRect();
      const auto [a, b] = VideoCropControl::ratios()[size_t(index)];
      SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height() << " points, " << a << ":" << b
                                      << " gave " << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height());
      EXPECT_GT(r.width(), 0);
      EXPECT_GT(r.height(), 0);
      EXPECT_GE(r.x(), -1e-9);
      EXPECT_GE(r.y(), -1e-9);
      EXPECT_LE(r.right(), 1 + 1e-9);
      EXPECT_LE(r.bottom(), 1 + 1e-9);
      if (points.height() > 0) {
        EXPECT_NEAR(points.width() / points.height(), double(a) / b, 1e-9);
      }
    }
  }
}

TEST_F(CropControl, OnlyTheRectangleAndItsCornerSquaresTakeThePointer) {
  // The corner (80, 60): 15 points out on both axes is still its square; 25 is not.
  EXPECT_TRUE(control->pointInside({65, 45}));
  EXPECT_FALSE(control->pointInside({55, 35}));
  EXPECT_EQ(control->cornerAt({65, 45}), VideoCropControl::kTopLeft);
  EXPECT_EQ(control->cornerAt({330, 250}), VideoCropControl::kBottomRight);
  EXPECT_TRUE(control->pointInside({200, 150}));
  // What the window delivers the pointer to.
  EXPECT_EQ(reached({65, 45}), control);
  EXPECT_EQ(reached({200, 150}), control);
  EXPECT_EQ(reached({20, 150}), below);
  EXPECT_EQ(reached({200, 280}), below);
  // The region follows the rectangle.
  control->cropRect = QRectF(0, 0, 0.3, 0.3);
  control->selectedRatioIndex = 1;
  control->applySelectedRatio();
  EXPECT_EQ(reached({200, 150}), control);
  EXPECT_EQ(reached({20, 20}), below);
}

TEST_F(CropControl, DraggingInsideMovesByThePointersMovementAndStopsAtTheEdges) {
  drag({200, 150}, {240, 180});
  EXPECT_EQ(control->panMode, VideoCropControl::PanMode::move);
  expectRect(control->cropRect, {0.3, 0.3, 0.6, 0.6}, "moved");
  EXPECT_GT(changes, 0);
  // A second drag starts from its own press point, not from where the first one ended.
  drag({150, 150}, {140, 150});
  expectRect(control->cropRect, {0.275, 0.3, 0.6, 0.6}, "second move");
  // Far past the right edge: the steps that would leave the picture are dropped.
  drag({200, 150}, {600, 150}, 20);
  EXPECT_LE(control->cropRect.right(), 1.0 + 1e-12);
  EXPECT_GT(control->cropRect.right(), 0.9);
  EXPECT_NEAR(control->cropRect.width(), 0.6, 1e-9);
  EXPECT_TRUE(VideoCropControl::isValidCropRect(control->cropRect));
}

TEST_F(CropControl, DraggingACornerResizesFreelyOrAtTheRatio) {
  // Free: the corner goes to the pointer; the opposite corner stays.
  drag({320, 240}, {350, 260});
  EXPECT_EQ(control->panMode, VideoCropControl::PanMode::resize);
  EXPECT_EQ(control->selectedCorner, -1);  // cleared when the drag ended
  expectRect(control->pointRect(), {80, 60, 270, 200}, "free");
  // A corner dragged so that a side would fall under a tenth is ignored.
  const QRectF before = control->cropRect;
  drag({80, 60}, {345, 100}, 1);
  EXPECT_EQ(control->cropRect, before);
  // 2:3: the bottom-right corner 30 points to the right makes it 45 points longer downwards.
  control->cropRect = QRectF(0.2, 0.1, 0.3, 0.4);
  control->selectedRatioIndex = 2;
  control->applySelectedRatio();
  expectRect(control->cropRect, {0.35, 0.2, 0.3, 0.6}, "2:3");
  const QRectF start = control->pointRect();
  drag(start.bottomRight(), start.bottomRight() + QPointF(30, 0));
  const QRectF resized = control->pointRect();
  EXPECT_NEAR(resized.width(), start.width() + 30, 1e-6);
  EXPECT_NEAR(resized.height(), start.height() + 45, 1e-6);
  EXPECT_NEAR(resized.top(), start.top(), 1e-6);
  EXPECT_NEAR(resized.left(), start.left(), 1e-6);
}

TEST_F(CropControl, ResizeRuleForEachCornerAndRatio) {
  control->cropRect = QRectF(0.25, 0.25, 0.5, 0.5);  // (100, 75) to (300, 225)
  struct Case {
    int ratio, corner;
    QPointF pointer;
    QRectF points;
  };
  const Case cases[] = {
      {0, VideoCropControl::kTopLeft, {90, 70}, {90, 70, 210, 155}},
      {0, VideoCropControl::kTopRight, {310, 80}, {100, 80, 210, 145}},
      {0, VideoCropControl::kBottomLeft, {110, 230}, {110, 75, 190, 155}},
      // 1:1, the horizontal edge leads: top up by 10 -> left out by 10.
      {1, VideoCropControl::kTopLeft, {0, 65}, {90, 65, 210, 160}},
      // 4:3: bottom down by 6 -> right out by 8.
      {5, VideoCropControl::kBottomRight, {999, 231}, {100, 75, 208, 156}},
      // 3:4, the vertical edge leads: left out by 9 -> bottom down by 12.
      {4, VideoCropControl::kBottomLeft, {91, 0}, {91, 75, 209, 162}},
      // Inward movements are negative: 3:4 top-right 12 in -> top down by 16.
      {4, VideoCropControl::kTopRight, {288, 0}, {100, 91, 188, 134}},
  };
  for (const Case &c : cases) {
    control->selectedRatioIndex = c.ratio;
    const QRectF n = control->resizedRect(c.corner, c.pointer);
    expectRect(QRectF(n.x() * 400, n.y() * 300, n.width() * 400, n.height() * 300), c.points, "resize");
  }
}

TEST_F(CropControl, ClickInsideIsHandedOn) {
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_TRUE(testing_support::waitUntil([&] { return taps == 1; }));
  EXPECT_EQ(changes, 0);
}

TEST_F(CropControl, DrawsTheDimmingTheBorderAndTheBrackets) {
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  control->drawRect(painter);
  painter.end();
  const QColor outside = image.pixelColor(10, 10);
  EXPECT_EQ(outside.red(), 0);
  EXPECT_NEAR(outside.alpha(), 178, 2);
  EXPECT_EQ(image.pixelColor(200, 150).alpha(), 0);  // inside: clear
  EXPECT_EQ(image.pixelColor(200, 62).alpha(), 0);   // the border shows only outside
  const QColor border = image.pixelColor(200, 59);
  EXPECT_GT(border.alpha(), 200);
  EXPECT_GT(border.red(), 200);
  const QColor bracket = image.pixelColor(77, 70);  // the outer 5 points of the bracket
  EXPECT_GT(bracket.red(), 150);
  EXPECT_GT(bracket.alpha(), 200);
  // The shade view draws it on screen, under the control and over the view below.
  ASSERT_TRUE(control->shadeView());
  EXPECT_EQ(control->shadeView()->parentWidget(), window.get());
  EXPECT_EQ(control->shadeView()->geometry(), control->geometry());
  EXPECT_TRUE(control->shadeView()->isVisible());
}

}  // namespace
