/*
 * Turns colour texts into packed ARGB numbers and back, failing with the message Python's int()
 * gives. hex_to_argb cuts the text into three parts and sends each through channel, which adds a
 * range check to parse_hex_byte_or_die; the first failure ends the run of parts, so at most one
 * traceback is printed. is_hex6 and seed_flag only test the form and print nothing.
 */
#include "accel/palette/material/colour_text.h"

#include <algorithm>

#include "accel/palette/material/script_text.h"
#include "accel/runtime/py/py.h"

namespace accel::material::script {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a text that int(text, 16) accepts has a value from 0 to 255: a
// channel beyond a byte is refused rather than reduced to its low byte,
// which would turn "#1122334" into a wrong colour without a word.
bool within_byte(std::string_view text) {
  std::string_view s = py::strip(text);
  bool minus = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    minus = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign goes before the prefix, so "-0x0" is reduced to "0" in two steps.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  unsigned value = 0;
  for (char c : s) {
    if (c == '_') continue;
    // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. This relies on the
    // parser having accepted the text already.
    unsigned d = c <= '9' ? unsigned(c - '0') : (unsigned(c | 0x20) - 'a' + 10);
    value = value * 16 + d;
    // Leaving at the first value above 255 also keeps a long run of digits from overflowing.
    if (value > 255) return false;
  }
  // Minus zero is still zero and passes; "-1" does not.
  return !minus || value == 0;
}

// One channel of a colour text.
std::optional<std::uint8_t> channel(std::string_view part) {
  auto v = parse_hex_byte_or_die(part);
  if (v && !within_byte(part)) {
    raise("ValueError", "invalid literal for int() with base 16: " + py_repr_str(part));
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::uint8_t> parse_hex_byte_or_die(std::string_view text) {
  if (auto v = py::parse_hex_byte(text)) return v;
  raise("ValueError", "invalid literal for int() with base 16: " + py_repr_str(text));
  return std::nullopt;
}

std::optional<std::uint32_t> hex_to_argb(std::string_view text) {
  auto r = channel(py_slice(text, 1, 3));
  if (!r) return std::nullopt;
  auto g = channel(py_slice(text, 3, 5));
  if (!g) return std::nullopt;
  auto b = channel(py_slice(text, 5, std::nullopt));
  if (!b) return std::nullopt;
  return 0xFF000000u | (std::uint32_t{*r} << 16) | (std::uint32_t{*g} << 8) | std::uint32_t{*b};
}

std::string rgb_hex(std::uint32_t argb) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  // The first shift is 20, the high half of red, so the alpha bits are not read.
  for (int shift : {20, 16, 12, 8, 4, 0}) out += kDigits[(argb >> shift) & 0xF];
  return out;
}

bool is_hex6(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1))
    if (!is_hex_digit(c)) return false;
  return true;
}

std::optional<std::string> seed_flag(const std::optional<std::string>& option) {
  if (!option || option->empty()) return std::nullopt;
  std::string_view s = py::strip(*option);
  if (s.starts_with('#')) s.remove_prefix(1);
  // Only one "#" was removed, so "##a1b2c3" still has seven characters here and is refused.
  if (s.size() != 6) return std::nullopt;
  for (char c : s)
    if (!is_hex_digit(c)) return std::nullopt;
  return std::string(s);
}

}  // namespace accel::material::script
