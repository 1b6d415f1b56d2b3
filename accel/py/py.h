// Python's number formatting and parsing, str.strip() and the POSIX
// os.path functions, reproduced exactly: the ports of the shell's scripts
// print and read numbers and paths as the interpreter did.
#pragma once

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

// os.path.expanduser for "~" and "~/...", from HOME.
std::string expanduser(std::string_view path);
// os.path.abspath, os.path.normpath, os.path.dirname, os.path.join(a, b).
std::string abspath(std::string_view path);
std::string normpath(std::string_view path);
std::string dirname(std::string_view path);
std::string join(std::string_view a, std::string_view b);

// The well-formed UTF-8 character starting at byte `i` of `s`: its length
// in bytes and code point, or 0 when the bytes there are not one (overlong
// forms, surrogates and values past U+10FFFF are not).
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp);
bool valid_utf8(std::string_view s);
// Byte offset of the first byte that does not begin a well-formed UTF-8
// sequence (as Python's strict decoder judges it); none for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
// The text with every ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Appends the code point (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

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
