#include "accel/theming/gotheme/hex.h"

#include <string>

#include "base/utf8.h"

namespace accel::gotheme {

std::int64_t hex_byte_b(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == '\t' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r' || text[i] == ' '))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t v = 0;  // wraps on absurdly long input rather than overflow
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return static_cast<std::int64_t>(negative ? 0 - v : v);
}

Rgb hex_to_rgb(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  if (text.size() < 6) return {};
  // A pair that cuts a character in two reads U+FFFD for the broken part.
  auto pair = [&](std::size_t at) {
    return hex_byte_b(base::utf8::lossy(text.substr(at, 2), base::utf8::Replace::MaximalSubpart));
  };
  return {pair(0), pair(2), pair(4)};
}

}  // namespace accel::gotheme
