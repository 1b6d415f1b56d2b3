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

// The working memory of a later call over about `pixels` pixels, made
// ready apart from it: the first touch of its huge pages clears them,
// half a millisecond on a wallpaper, which prepare() can spend on a
// helper thread while the caller decodes the image to quantise.
class Reserve {
 public:
  explicit Reserve(std::size_t pixels);
  ~Reserve();
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

  // Allocates the memory and faults it in: on any one thread, at most
  // once, and finished before the call that uses it begins.
  void prepare();

 private:
  friend ColourCounts quantize_celebi(std::span<const std::uint8_t>, std::size_t, Reserve&);
  std::size_t bytes_ = 0;
  void* block_ = nullptr;
};

// The same result, in `reserve`'s memory where it is prepared and the
// pixels fit it; the memory is used up either way.
ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count, Reserve& reserve);

}  // namespace accel::quantize
