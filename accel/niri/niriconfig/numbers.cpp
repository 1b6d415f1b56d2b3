/*
 * Reads numbers from text and JSON values by the rules of Python's float() and int(), with
 * Python's exception names and messages. json_float and json_int choose by the kind of the value
 * and pass strings to float_of and int_of; json_int passes floats to trunc. Integers are held in
 * 128 bits, so each path either refuses or clamps what does not fit.
 */
#include "accel/niri/niriconfig/numbers.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

namespace {

constexpr Int kMax = std::numeric_limits<Int>::max();
constexpr Int kMin = std::numeric_limits<Int>::min();

// A non-empty run of ASCII digits as a signed 128-bit value; none when it
// holds anything else or does not fit.
std::optional<Int> plain_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  Int v = 0;
  for (char c : digits) {
    if (!py::is_digit(c)) return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. kMax ends in 5727: a prefix
    // ending in 572 may still take a 7, but with an 8 the limit drops to one ending in 571 and the
    // text is refused.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::expected<double, pyrt::Exc> float_of(std::string_view text) {
  if (auto x = py::parse_float(text)) return *x;
  return std::unexpected(pyrt::exc("ValueError", "could not convert string to float: " + pyrt::repr_str(text)));
}

std::expected<Int, pyrt::Exc> int_of(std::string_view text) {
  // Plain digits go first because they may use the full 128 bits. Signs and underscores fail here
  // and fall to parse_int.
  if (auto v = plain_digits(py::strip(text))) return *v;
  if (auto v = py::parse_int(text)) return static_cast<Int>(*v);
  return std::unexpected(
      pyrt::exc("ValueError", "invalid literal for int() with base 10: " + pyrt::repr_str(text)));
}

std::expected<Int, pyrt::Exc> trunc(double x) {
  if (std::isnan(x)) return std::unexpected(pyrt::exc("ValueError", "cannot convert float NaN to integer"));
  if (std::isinf(x)) return std::unexpected(pyrt::exc("OverflowError", "cannot convert float infinity to integer"));
  // 2^127 is the first double past the largest value; -2^127 is the
  // smallest value itself.
  if (x >= 0x1p127) return kMax;
  // The cast below is defined only for values that fit, hence both bounds are dealt with first.
  if (x <= -0x1p127) return kMin;
  return static_cast<Int>(x);
}

std::expected<double, pyrt::Exc> json_float(const py::Json& value) {
  switch (value.kind()) {
    case py::Json::Kind::Bool: return value.boolean() ? 1.0 : 0.0;
    // Large integers round to the nearest double: 9007199254740993 becomes 9007199254740992.
    case py::Json::Kind::Int: return static_cast<double>(value.integer());
    case py::Json::Kind::Float: return value.number();
    case py::Json::Kind::Str: return float_of(value.str());
    default: break;
  }
  return std::unexpected(pyrt::exc("TypeError", "float() argument must be a string or a real number, not '" +
                                                    std::string(value.type_name()) + "'"));
}

std::expected<Int, pyrt::Exc> json_int(const py::Json& value) {
  switch (value.kind()) {
    case py::Json::Kind::Bool: return value.boolean() ? 1 : 0;
    case py::Json::Kind::Int: return value.integer();
    case py::Json::Kind::Float: return trunc(value.number());
    case py::Json::Kind::Str: return int_of(value.str());
    default: break;
  }
  return std::unexpected(
      pyrt::exc("TypeError", "int() argument must be a string, a bytes-like object or a real number, not '" +
                                 std::string(value.type_name()) + "'"));
}

}  // namespace accel::niriconfig
