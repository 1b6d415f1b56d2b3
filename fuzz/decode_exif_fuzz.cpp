// OpenCV's EXIF reader and the JPEG marker scan on arbitrary bytes: every
// read stays inside the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "accel/palette/decode/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rd = accel::decode;
  std::span<const std::uint8_t> bytes(data, size);
  rd::Exif e;
  e.parse(bytes);
  (void)rd::jpeg_orientation(bytes);
  return 0;
}
