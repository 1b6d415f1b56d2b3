// An image file as 8-bit pixels in the channel order of the vision code:
// blue, green, red (or one grey channel).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace accel::decode {

struct Image {
  std::vector<std::uint8_t> data;  // rows of width x channels bytes
  int width = 0;
  int height = 0;
  int channels = 3;
};

// The decoded file, in colour (blue, green, red) or, with `grey`, one grey
// channel; `size_hint` is a size the caller will reduce it to. None when
// the file cannot be read or decoded.
std::optional<Image> imread(const std::string& path, bool grey, std::optional<int> size_hint = std::nullopt);

}  // namespace accel::decode
