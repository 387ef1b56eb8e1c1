#pragma once
// The video editor: filled in with the video editor.
