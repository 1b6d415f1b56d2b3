// The NumPy .npy files of the region cache: written as np.save writes an
// 8-bit C-order array, read from any NumPy writer's file of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accel/vision/region/mat.h"

namespace accel::region::npy {

// The whole file: format 1.0, the header padded to a 64-byte data start.
std::string serialise(const Mat& m);

// The image the file holds when it is a hit: an unsigned-byte C-order array
// of shape (h, w) or (h, w, 3) with exactly h x w x c data bytes.
std::optional<Mat> parse(std::string_view file);

}  // namespace accel::region::npy
