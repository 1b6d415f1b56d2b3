/*
 * Trims white space by whole UTF-8 characters and words system errors in two styles. go_err undoes
 * the suffix that os_error_text adds and lowers the first letter.
 */
#include "accel/theming/gotheme/text.h"

#include <system_error>

#include "accel/runtime/gojson/reader.h"
#include "base/utf8.h"

namespace accel::gotheme {

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  // The characters white_space accepts take at most three bytes in UTF-8, as U+3000 does, so
  // longer ones need no try. The character decoded must reach exactly to the end of the text.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    char32_t cp = 0;
    if (base::utf8::decode_at(s, s.size() - n, cp) == n) return white_space(cp) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view go_trim_space(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, 0, cp);
    if (n == 0 || !white_space(cp)) break;
    text.remove_prefix(n);
  }
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string go_err(std::string_view display) {
  // "Is a directory (os error 21)" becomes "is a directory"; a text without the suffix is kept
  // whole.
  if (const auto cut = display.find(" (os error"); cut != std::string_view::npos) display = display.substr(0, cut);
  if (display.empty()) return {};
  char32_t cp = 0;
  const std::size_t n = base::utf8::decode_at(display, 0, cp);
  if (n == 0) return std::string(display);
  return gojson::lower(display.substr(0, n)) + std::string(display.substr(n));
}

}  // namespace accel::gotheme
