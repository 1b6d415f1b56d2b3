// The windows and fixed-point weights the bicubic passes use along one
// dimension, for code that must weigh samples exactly as resize does.
#pragma once

#include <cstdint>
#include <vector>

namespace accel::pixels::detail {

struct Coefficients {
  std::uint32_t first = 0;
  std::vector<std::int32_t> weights;
};

// One entry per output position; `in` and `out` at least 1.
std::vector<Coefficients> bicubic_coefficients(std::uint32_t in, std::uint32_t out);

}  // namespace accel::pixels::detail
