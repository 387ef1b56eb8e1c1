#pragma once
// Movies on FFmpeg: filled in with the media layer.
