/*
 * Writes text in quoted form, choosing for each character between itself and an escape. go_quote
 * walks the UTF-8 and passes decoded characters to quote_into, which asks is_print about those
 * with no special form. Bytes that do not decode never reach quote_into; go_quote escapes them
 * itself.
 */
#include "accel/runtime/gojsonv/quote.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace accel::gojsonv {

namespace {

struct Range {
  char32_t lo, hi;
};

// Above U+00A0: format characters, surrogates, private use, and separators
// other than the space. Sorted; the last range runs to the end.
constexpr Range kNotPrint[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFFFFF},
};

void hex_escape(std::string& out, char kind, char32_t c, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
}

}  // namespace

bool is_print(char32_t c) {
  if (c < 0xA1) return c >= 0x20 && c <= 0x7E;
  // Finds the first range starting beyond `c`; only the one before it can contain `c`. For U+2065
  // that is 205F to 2064, which ends too early, so it is printable. The table must stay sorted and
  // free of overlaps.
  const auto it = std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), c,
                                   [](char32_t v, const Range& r) { return v < r.lo; });
  return it == std::begin(kNotPrint) || c > std::prev(it)->hi;
}

void quote_into(std::string& out, char32_t c, char32_t quote) {
  static constexpr const char* kCEscapes[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
  if (c >= 0x07 && c <= 0x0D) {
    out += kCEscapes[c - 0x07];
  } else if (c == quote || c == '\\') {
    // Tested before is_print, which would let the quote and the backslash through bare.
    out += '\\';
    base::utf8::append(out, c);
  } else if (is_print(c)) {
    base::utf8::append(out, c);
  } else if (c < 0x20 || c == 0x7F) {
    hex_escape(out, 'x', c, 2);
  } else if (c <= 0xFFFF) {
    hex_escape(out, 'u', c, 4);
  } else {
    hex_escape(out, 'U', c, 8);
  }
}

std::string go_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, i, cp);
    if (n == 0) {
      // Steps a single byte, so decoding resumes at the very next one.
      hex_escape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    quote_into(out, cp, '"');
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace accel::gojsonv
