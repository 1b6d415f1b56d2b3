/*
 * Checks text before it joins a configuration line and answers the reason to refuse it, or
 * nothing. One check reads code points and bans some, with a longer list for some places; the
 * other reads bytes and admits a short list. Both stop at the first fault and leave the value
 * unchanged.
 */
#include "accel/niri/niriconfig/values.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace accel::niriconfig {

namespace {

bool line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::optional<std::string> refusal(std::string_view what, std::string_view value, Stands stands) {
  for (std::size_t i = 0; i < value.size();) {
    // Bytes that are not UTF-8 are no character of either kind; they reach
    // niri as they are, which refuses them itself.
    char32_t c = 0;
    const std::size_t n = base::utf8::decode_at(value, i, c);
    if (n == 0) {
      ++i;
      continue;
    }
    i += n;
    // Asked before control, which also covers \n, \r, \v, \f and U+0085: the other way round,
    // those would be reported as control characters.
    if (line_break(c)) return fmt::format("{} may not hold a line break", what);
    if (control(c)) return fmt::format("{} may not hold a control character (U+{:04X})", what, std::uint32_t(c));
    if (stands == Stands::Own) continue;
    if (c == U'\\') return fmt::format("{} may not hold a backslash", what);
    if (c == U'{' || c == U'}') return fmt::format("{} may not hold a brace", what);
    if (c == U'"' && stands == Stands::Quoted) return fmt::format("{} may not hold a double quote", what);
    if (c == U';' && stands == Stands::Bare) return fmt::format("{} may not hold a semicolon", what);
  }
  return std::nullopt;
}

std::optional<std::string> key_combo_refusal(std::string_view combo) {
  if (combo.empty()) return "key combination may not be empty";
  // Bytes are enough here: each byte of a non-ASCII character falls outside these ranges, so é is
  // refused.
  for (const char c : combo) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '+' || c == '-';
    if (!word) return "key combination may only hold letters, digits, _, + and -";
  }
  return std::nullopt;
}

}  // namespace accel::niriconfig
