// The ICO reader's choice of image, apart so that the size limit can be
// checked on it before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {

struct IcoChoice {
  Bytes entry;  // the chosen image's bytes: a PNG file or a DIB
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The largest image (width x height) of the directory, the first among
// equal sizes; none for a file that is no icon directory.
std::optional<IcoChoice> ico_choose(Bytes file);
// The chosen image as RGB or RGBA.
std::optional<Load> ico_decode(Bytes file);

}  // namespace accel::pixels::detail
