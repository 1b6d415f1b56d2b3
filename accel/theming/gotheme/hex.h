// The earlier generators' reading of "#rrggbb" colours, pair by pair, with
// their leniency: bad digits end a pair's value instead of failing.
#pragma once

#include <cstdint>
#include <string_view>

namespace accel::gotheme {

struct Rgb {
  std::int64_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// (0, 0, 0) when fewer than six bytes follow an optional '#'.
Rgb hex_to_rgb(std::string_view text);

// Leading white space but no line feed, one sign, then hexadecimal digits
// up to the first other character; no digit gives 0.
std::int64_t hex_byte_b(std::string_view text);

}  // namespace accel::gotheme
