/*
 * Builds one fixed dark QPalette from literal colours and installs it as the application's
 * palette; darkPalette can also be called alone to get the palette without installing it.
 */
#include "platform/ui/Appearance.h"

#include <QApplication>
#include <QPalette>

namespace platform::ui {

QPalette darkPalette() {
  const QColor window(28, 28, 30);
  const QColor base(44, 44, 46);
  const QColor text(235, 235, 245);
  const QColor blue(10, 132, 255);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(142, 142, 147));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, base);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(72, 72, 74));
  p.setColor(QPalette::Midlight, QColor(58, 58, 60));
  p.setColor(QPalette::Mid, QColor(44, 44, 46));
  p.setColor(QPalette::Dark, QColor(18, 18, 20));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, blue);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, blue);
  p.setColor(QPalette::LinkVisited, blue.darker(120));
  // QPalette::setColor without a group sets a role in every group, so only these three text roles
  // get a separate Disabled colour; disabled text dims while every other role looks the same
  // enabled or not.
  const QColor disabled(110, 110, 115);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

void useDarkAppearance() { QApplication::setPalette(darkPalette()); }

}  // namespace platform::ui
