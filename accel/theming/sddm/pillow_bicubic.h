// The integer weights with which the image package's bicubic filter makes
// each output sample of one axis from the input samples, for 8-bit images:
// the login theme's brightness thumbnail must equal, sample for sample,
// what that package gives for the same reduction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace accel::sddm::pillow_bicubic {

struct Entry {
  std::size_t start = 0;                // first input sample of the window
  std::vector<std::int64_t> weights;    // 22 fraction bits, one per sample from `start` on
};

// One entry per output sample, in order. Both sizes at least 1.
std::vector<Entry> coeffs(std::size_t in_size, std::size_t out_size);

}  // namespace accel::sddm::pillow_bicubic
