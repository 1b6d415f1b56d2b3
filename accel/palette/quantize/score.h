// The seed score: the quantised colour that best combines a large share of
// pixels around its hue with a useful chroma becomes the scheme's seed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/quantize/wsmeans.h"

namespace accel::quantize {

// The seed when no colour qualifies (all too grey, or too rare).
inline constexpr std::uint32_t kFallbackSeed = 0xff4285f4u;

// `colours` in ascending ARGB order, as the quantizer gives them.
std::uint32_t score_first(const ColourCounts& colours);

namespace detail {

struct Scored {
  std::uint32_t argb = 0;
  double score = 0;
};
// The candidates best first (equal scores in list order) for colours
// already in HCT, with their pixel counts.
std::vector<Scored> ranked(std::span<const colour::Hct> hcts, std::span<const std::uint32_t> counts);

}  // namespace detail

}  // namespace accel::quantize
