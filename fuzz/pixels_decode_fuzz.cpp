// Image decoding on arbitrary bytes: every route and the general decoder
// must refuse or decode without crashing, a decoded image must be
// consistent, and scaling it down and taking its statistics must work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "accel/palette/pixels/pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace px = accel::pixels;
  auto load = px::decode(std::span<const std::uint8_t>(data, size));
  if (!load) {
    if (load.error().kind != px::OpenError::Kind::Decode) std::abort();
    return 0;
  }
  if (load->channels != 3 && load->channels != 4) std::abort();
  if (load->width == 0 || load->height == 0 ||
      std::uint64_t{load->width} * load->height > px::kMaxPixels)
    std::abort();
  if (load->data.size() != std::size_t{load->width} * load->height * load->channels) std::abort();
  auto [w, h] = px::optimal_size(load->width, load->height, 16);
  px::Load small = (w < load->width || h < load->height) ? px::resize(*load, w, h) : *load;
  (void)px::auto_scheme(small);
  return 0;
}
