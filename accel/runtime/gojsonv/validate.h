// Validation of JSON text before it is decoded, with the earlier
// generators' decoder's error texts.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace accel::gojsonv {

// Deeper nesting of arrays and objects than this is refused.
inline constexpr std::size_t kMaxDepth = 10000;

std::expected<void, std::string> check_valid(std::string_view text);

namespace detail {

// One UTF-8 character: its code point and length; `valid` false for an
// ill-formed byte (length 1) or the end of the text (length 0).
struct Rune {
  char32_t cp = 0;
  std::size_t len = 0;
  bool valid = false;
};
Rune decode_rune(std::string_view s, std::size_t i);

// A failed step: the input ended where more was required, or a worded
// error (before the final rewording of check_valid).
struct Fail {
  bool end = false;
  std::string text;
};
using Scan = std::expected<std::size_t, Fail>;

// Each validates what starts at byte `i` and returns the position after it.
Scan value(std::string_view s, std::size_t i, std::size_t depth);
Scan number(std::string_view s, std::size_t i);
Scan string(std::string_view s, std::size_t i);
Scan literal(std::string_view s, std::size_t i);

// "invalid character <c> <context>" for the character at `i`.
std::string invalid_char(std::string_view s, std::size_t i, std::string_view context);
// "invalid <kind> <quoted text> <context>".
std::string invalid_text(std::string_view kind, std::string_view text, std::string_view context);
// Whether `rest` (shorter than a whole \uXXXX) could still begin one.
bool escape_prefix(std::string_view rest);

}  // namespace detail

}  // namespace accel::gojsonv
