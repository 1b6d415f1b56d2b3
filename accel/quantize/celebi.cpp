#include "accel/quantize/celebi.h"

#include <algorithm>
#include <memory_resource>
#include <vector>

#include "accel/quantize/internal/scratch.h"
#include "accel/quantize/wu.h"

namespace accel::quantize {

ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count) {
  const std::size_t n = std::min(pixel_count, rgb.size() / 3);
  if (n == 0) return {};
  const auto pixels_rgb = rgb.first(n * 3);
  detail::Scratch scratch(detail::scratch_bytes(n));
  std::pmr::vector<std::uint32_t> words(n, scratch.memory());
  for (std::size_t i = 0; i < n; ++i)
    words[i] = (std::uint32_t{pixels_rgb[i * 3]} << 16) | (std::uint32_t{pixels_rgb[i * 3 + 1]} << 8) |
               std::uint32_t{pixels_rgb[i * 3 + 2]};
  return quantize_wsmeans_from(
      words, [&] { return wu_colours(Moments::of(pixels_rgb, scratch.memory()), kMaxColours); }, kMaxColours,
      scratch.memory());
}

}  // namespace accel::quantize
