#pragma once
// The crop editor: filled in with the crop editor.
