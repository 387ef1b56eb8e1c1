#pragma once

class QPalette;

namespace platform::ui {

// The program's screens are dark; the palette that the widgets they do not draw themselves use
// (file dialogs, pop-up menus, message boxes) follows them: dark backgrounds, light text and the
// system blue for highlights.
QPalette darkPalette();
// Makes darkPalette the application's palette.
void useDarkAppearance();

}  // namespace platform::ui
