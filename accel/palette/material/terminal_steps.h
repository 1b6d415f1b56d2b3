// Two steps of the terminal colours: the fourth-lowest of a run of
// readings, and a colour on a six-stop gradient of role colours.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "accel/palette/material/dict.h"

namespace accel::material::script {

// For each index in [first, end): the value of the first reading with that
// index, else `fallback`; sorted as Python's sorted() orders them, the
// value at position 3. The range must hold at least four indices.
double fourth_lowest_reading(std::span<const std::pair<int, double>> readings, int first, int end, double fallback);

struct GradientStop {
  std::string_view key;  // role whose colour stands at this stop
  double threshold;      // ascending from stop to stop
};

// The colour at position x of the gradient through the six stops; none
// when a stop colour does not parse (its traceback has been printed), or
// when a channel is infinite (the OverflowError traceback).
std::optional<std::string> gradient_hex(std::span<const GradientStop, 6> stops, const Dict& colours, double x);

}  // namespace accel::material::script
