#pragma once
// Every orientation a stored picture may have, for tests that run once per orientation.

#include "platform/image/Image.h"

namespace testing_support {

inline constexpr platform::ImageOrientation kAllOrientations[] = {
    platform::ImageOrientation::Up,         platform::ImageOrientation::Down,
    platform::ImageOrientation::Left,       platform::ImageOrientation::Right,
    platform::ImageOrientation::UpMirrored, platform::ImageOrientation::DownMirrored,
    platform::ImageOrientation::LeftMirrored, platform::ImageOrientation::RightMirrored,
};

}  // namespace testing_support
