// The Celebi quantizer: Wu's box cutting proposes up to 128 colours and a
// weighted k-means in CIELAB refines them. The result, colour for colour
// and count for count, is the former script's quantizer's, so the seed a
// wallpaper gives is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "accel/quantize/wsmeans.h"

namespace accel::quantize {

inline constexpr int kMaxColours = 128;

// `rgb` holds packed R, G, B triples; the first `pixel_count` of them are
// quantised (never more than the bytes hold). No pixels, no colours.
ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count);

}  // namespace accel::quantize
