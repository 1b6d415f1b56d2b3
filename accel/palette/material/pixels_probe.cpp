/*
 * Parses the size strictly, opens and scales the image in one step, and prints two lines:
 * dimensions, channels and pixel hash, then three statistics and the scheme name. Hash and
 * statistics both come from the scaled pixels. Each failure returns before anything is printed.
 */
#include "accel/palette/material/pixels_probe.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "accel/palette/pixels/pixels.h"
#include "accel/runtime/py/py.h"
#include "base/output.h"

namespace accel::material {
namespace {

// An optional sign, then decimal digits only, within the 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  // The negative range reaches one further: -9223372036854775808 is accepted, +9223372036854775808
  // is refused.
  const unsigned __int128 limit = negative ? (unsigned __int128)1 << 63 : ((unsigned __int128)1 << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps v at or below 2^63 before the next multiplication, so 128
    // bits cannot overflow however long the text is.
    if (v > limit) return std::nullopt;
  }
  // Negated in 128 bits because 2^63 itself does not fit a signed 64-bit value.
  return negative ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
}

// 64-bit FNV-1a: xor first, then multiply, wrapping modulo 2^64. Swapping the two steps would give
// a different hash.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

int probe_pixels(std::span<const std::string> args) {
  if (args.size() < 2) return 2;
  std::optional<std::int64_t> size = parse_i64(args[1]);
  if (!size) return 2;
  auto opened = pixels::open_scaled(args[0], *size);
  if (!opened) return opened.error().kind == pixels::OpenError::Kind::Read ? 3 : 4;
  const pixels::Load& load = *opened;
  pixels::SchemeStats st = pixels::scheme_stats(load);
  std::string out = fmt::format("{} {} {} {}\n{} {} {} {}\n", load.width, load.height, load.channels,
                                fnv1a(load.data), py::float_repr(st.colourfulness),
                                py::float_repr(st.saturation), py::float_repr(st.hue_spread),
                                pixels::auto_scheme(st));
  (void)base::out(out);
  return 0;
}

}  // namespace accel::material
