// `__material-probe celebi FILE`: the quantizer's colours and counts for a
// file of packed RGB triples, then the seed the score picks from them, for
// checking against the former script's quantizer.
#pragma once

#include <span>
#include <string>

namespace accel::material {

// 2 without a file or when it cannot be read.
int probe_celebi(std::span<const std::string> args);

}  // namespace accel::material
