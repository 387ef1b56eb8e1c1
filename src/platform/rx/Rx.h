#pragma once
// Value streams: filled in with the screens and controls.
