// A non-interlaced PNG's image data decoded in one piece: the IDAT chunks
// inflated by one libdeflate call into the filtered rows, unfiltered here
// and reduced to the 8-bit pixels the PNG route makes of them with
// libpng's expansion (palette, low-depth grey, high bytes of 16 bits).
#pragma once

#include <cstdint>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {

class Shrink;

struct PngFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  // Entries past those of the PLTE chunk are black, as libpng leaves them.
  std::uint8_t palette[256][3] = {};
};

// The image data: its chunks from file offset `idat` (the first IDAT).
// Answers false, having delivered nothing, unless the IDAT chunks that
// follow one another there all have a right CRC and their data inflates
// without error to exactly one filter byte (0 to 4) and one row per image
// row, Adler-32 right, with nothing after the stream. Then the rows (3
// channels, 4 for colour type 6) go into `shrink` when it is given, else
// into `whole`.
bool png_one_call(Bytes file, std::size_t idat, const PngFormat& format, Shrink* shrink, Load* whole);

}  // namespace accel::pixels::detail
