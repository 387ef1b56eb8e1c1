#pragma once
// Screens, navigation and controls: filled in with the screens and controls.
