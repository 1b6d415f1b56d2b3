/*
 * Reduces packed RGB bytes to a short table of colours and counts. Each triple becomes one
 * 0xRRGGBB word, Wu's cutting of the same pixels supplies the starting colours, and the weighted
 * k-means refines them. Both public forms clamp the pixel count and then share run(); they differ
 * in where the scratch memory comes from.
 */
#include "accel/quantize/celebi.h"

#include <algorithm>
#include <cstdlib>
#include <memory_resource>
#include <utility>
#include <vector>

#include "accel/quantize/internal/scratch.h"
#include "accel/quantize/wu.h"

namespace accel::quantize {

namespace {

ColourCounts run(std::span<const std::uint8_t> pixels_rgb, std::size_t n, detail::Scratch& scratch) {
  std::pmr::vector<std::uint32_t> words(n, scratch.memory());
  for (std::size_t i = 0; i < n; ++i)
    words[i] = (std::uint32_t{pixels_rgb[i * 3]} << 16) | (std::uint32_t{pixels_rgb[i * 3 + 1]} << 8) |
               std::uint32_t{pixels_rgb[i * 3 + 2]};
  // Handed over uncalled, so the cutting runs only when quantize_wsmeans_from calls it.
  auto starting = [&] {
    if (n < kNarrowPixels) return wu_colours(NarrowMoments::of(pixels_rgb, scratch.memory()), kMaxColours);
    return wu_colours(Moments::of(pixels_rgb, scratch.memory()), kMaxColours);
  };
  return quantize_wsmeans_from(words, starting, kMaxColours, scratch.memory());
}

}  // namespace

ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count) {
  // Whole triples only: 10 bytes with a pixel_count of 5 give n = 3, and the tenth byte is
  // ignored.
  const std::size_t n = std::min(pixel_count, rgb.size() / 3);
  if (n == 0) return {};
  detail::Scratch scratch(detail::scratch_bytes(n));
  return run(rgb.first(n * 3), n, scratch);
}

Reserve::Reserve(std::size_t pixels) : bytes_(detail::scratch_bytes(pixels)) {}

Reserve::~Reserve() { std::free(block_); }

void Reserve::prepare() {
  if (!block_) block_ = detail::prepare_block(bytes_);
}

ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count, Reserve& reserve) {
  const std::size_t n = std::min(pixel_count, rgb.size() / 3);
  if (n == 0) return {};
  // The exchange leaves the reserve null, so ~Reserve does not free the block again.
  detail::Scratch scratch(detail::scratch_bytes(n), std::exchange(reserve.block_, nullptr),
                          detail::block_size(reserve.bytes_));
  return run(rgb.first(n * 3), n, scratch);
}

}  // namespace accel::quantize
