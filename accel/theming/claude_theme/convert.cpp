/*
 * Reads keys out of parsed JSON and turns colour text into hue, chroma and tone and back, handing
 * failures back as Python-style exception values. to_hct passes the text through hex32 to get a
 * packed ARGB integer, hct_hex goes the other way, and retone chains the two. ansi stands apart
 * and only builds names.
 */
#include "accel/theming/claude_theme/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::claude_theme {

std::expected<const py::Json*, pyrt::Exc> item(const py::Json& value, std::string_view key) {
  switch (value.kind()) {
    case py::Json::Kind::Object:
      if (const py::Json* v = value.get(key)) return v;
      return std::unexpected(pyrt::exc("KeyError", pyrt::repr_str(key)));
    case py::Json::Kind::Str:
      return std::unexpected(pyrt::exc("TypeError", "string indices must be integers, not 'str'"));
    case py::Json::Kind::List:
      return std::unexpected(pyrt::exc("TypeError", "list indices must be integers or slices, not str"));
    default:
      return std::unexpected(
          pyrt::exc("TypeError", "'" + std::string(value.type_name()) + "' object is not subscriptable"));
  }
}

namespace {

// int(text, 16) as the script's colour conversion used it: Python's
// grammar for one unsigned hexadecimal number (the text always begins
// with "FF"), its value kept to the low 32 bits. pyrt::int16 cannot serve:
// it refuses what needs more than 63 bits, which Python reads.
std::expected<std::uint32_t, pyrt::Exc> hex32(std::string_view text) {
  auto refused = [&] {
    return std::unexpected(pyrt::exc("ValueError", "invalid literal for int() with base 16: " + pyrt::repr_str(text)));
  };
  std::string_view s = py::strip(text);
  // An underscore may only stand singly between digits, so one at either end or two in a row is
  // refused before any digit is read.
  if (s.empty() || s.front() == '_' || s.back() == '_' || s.find("__") != std::string_view::npos) return refused();
  std::uint32_t value = 0;
  for (char c : s) {
    if (c == '_') continue;
    int d = py::detail::hex_value(c);
    if (d < 0) return refused();
    // Unsigned arithmetic wraps, which keeps the low 32 bits without an overflow check:
    // "FF123456789abc" ends as 0x56789abc.
    value = value * 16u + static_cast<std::uint32_t>(d);
  }
  return value;
}

}  // namespace

std::expected<colour::Hct, pyrt::Exc> to_hct(const py::Json& value) {
  auto text = pyrt::as_str(value, "lstrip");
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view rest = *text;
  while (rest.starts_with('#')) rest.remove_prefix(1);
  // The length is not checked. "#" alone leaves "FF", which reads as 255 with a zero alpha byte,
  // while " #1D2021" keeps its "#" because the space comes first, and is refused.
  auto argb = hex32("FF" + std::string(rest));
  if (!argb) return std::unexpected(std::move(argb.error()));
  return colour::Hct::from_int(*argb);
}

std::string hct_hex(double hue, double chroma, double tone) {
  chroma = std::max(chroma, 0.0);
  tone = std::max(std::min(tone, 100.0), 0.0);
  colour::Hct c = colour::Hct::from_hct(hue, chroma, tone);
  char buf[8];
  // The mask drops the alpha byte, so the text is exactly "#" and six digits, which with the
  // terminating NUL fill the eight bytes.
  std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c.argb & 0xFFFFFFu));
  return buf;
}

std::expected<std::string, pyrt::Exc> retone(std::string_view hex, double tone, double factor) {
  auto c = to_hct(py::Json(hex));
  if (!c) return std::unexpected(std::move(c.error()));
  return hct_hex(c->hue, c->chroma * factor, tone);
}

std::string ansi(int index) {
  static constexpr std::string_view kNames[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
  // The index must lie in 0..15, as nothing here checks it; 9 becomes kNames[1] and gives
  // "ansi:redBright".
  if (index >= 8) return "ansi:" + std::string(kNames[index - 8]) + "Bright";
  return "ansi:" + std::string(kNames[index]);
}

}  // namespace accel::claude_theme
