// Python's number formatting and parsing, str.strip() and the POSIX
// os.path functions, reproduced exactly: the ports of the shell's scripts
// print and read numbers and paths as the interpreter did.
#pragma once

#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace accel::py {

// repr() of a float: the shortest text that reads back to the same double
// ("0.1", "1e-05", "1e+16", "-0.0", "nan", "inf").
std::string float_repr(double x);

// float(text); none where Python raises. Non-ASCII digits are refused.
std::optional<double> parse_float(std::string_view text);

// int(text, base) for base 10 or 16; none where Python raises or the value
// needs more than 63 bits of magnitude.
std::optional<std::int64_t> parse_int(std::string_view text, int base = 10);

// int(text, 16) reduced to its two's-complement low byte ("1ff" gives 255).
std::optional<std::uint8_t> parse_hex_byte(std::string_view text);

// str.strip(): a view into `text` without Python's white space at either end.
std::string_view strip(std::string_view text);

// os.path.expanduser for "~" and "~/...", from base::need_home (HOME when
// valid text): throws base::NoHome when there is no home.
std::string expanduser(std::string_view path);
// os.path.abspath, os.path.normpath, os.path.dirname, os.path.join(a, b).
std::string abspath(std::string_view path);
std::string normpath(std::string_view path);
std::string dirname(std::string_view path);
std::string join(std::string_view a, std::string_view b);

// UTF-8 as Python's strict decoder judges it, and its 'replace' handler.
inline std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  return base::utf8::decode_at(s, i, cp);
}
inline bool valid_utf8(std::string_view s) { return base::utf8::valid(s); }
inline std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  return base::utf8::first_invalid(bytes);
}
// bytes.decode('utf-8', 'replace'): one U+FFFD per maximal ill-formed subpart.
inline std::string lossy_utf8(std::string_view bytes) {
  return base::utf8::lossy(bytes, base::utf8::Replace::MaximalSubpart);
}
inline void append_utf8(std::string& out, char32_t cp) { base::utf8::append(out, cp); }

// An ASCII decimal digit (Python's str.isdigit is wider).
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Python's float grammar for a number without sign, blanks or underscores:
// digits with an optional point (digits on at least one side), then an
// optional exponent with at least one digit.
bool is_decimal_literal(std::string_view text);

namespace detail {
// The value of a hexadecimal digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A decimal number text already checked against Python's float grammar,
// rounded to the nearest double (ties to even; overflow gives infinity).
double decimal_to_double(std::string_view text);
}  // namespace detail

}  // namespace accel::py
