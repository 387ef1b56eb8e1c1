#pragma once
// The model of a coach mark: the lit windows (spotlights) with their texts, their outline and
// the optional buttons of the overlay.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QString>

#include <optional>

// The outline of a spotlight's cut-out.
enum class SpotlightShape { rectangle = 0, roundedRectangle = 1, oval = 2 };

// The shape of a raw value, or nothing for a value that names none.
std::optional<SpotlightShape> spotlightShapeFromRaw(int raw);

// One lit window of the overlay, in the overlay's coordinates.
class Spotlight {
 public:
  Spotlight() = default;
  Spotlight(QRectF rect, SpotlightShape shape, QString text, QMarginsF margin = {},
            bool isAllowPassTouchesThroughSpotlight = false);
  // With a rich text (HTML) shown in place of the plain one.
  static Spotlight withAttributedText(QRectF rect, SpotlightShape shape, QString attributedText,
                                      QMarginsF margin = {}, bool isAllowPassTouchesThroughSpotlight = false);

  QRectF rect;
  SpotlightShape shape = SpotlightShape::roundedRectangle;
  // Widens the cut-out: the sum of left and right (top and bottom) is split evenly on both sides.
  QMarginsF margin;
  // Clicks inside rect reach the widgets below and close the overlay.
  bool isAllowPassTouchesThroughSpotlight = false;
  QString text;
  std::optional<QString> attributedText;
};

// The look of the overlay's optional "Continue" hint and "Skip" button.
struct SpotlightTabButton {
  QString title;
  QFont font;
  bool isEnable = false;
  std::optional<QColor> backgroundColor;
};
