// The exact reader on arbitrary file bytes: the format choice, the PNG
// pre-scan, libpng through the read callback and its long jump, TurboJPEG,
// the general decoders and the orientation end in none or in a consistent
// image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "accel/palette/decode/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rd = accel::decode;
  const bool grey = size > 0 && (data[size - 1] & 1);
  auto m = rd::imread_bytes(std::span<const std::uint8_t>(data, size), grey, std::nullopt);
  if (!m) return 0;
  if (m->channels != (grey ? 1u : 3u) || !accel::region::within_size_limits(m->width, m->height)) std::abort();
  if (m->data.size() != m->width * m->height * m->channels) std::abort();
  return 0;
}
