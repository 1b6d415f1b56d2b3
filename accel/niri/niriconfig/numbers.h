// Python's float() and int() of texts and values, with its error texts:
// what the settings pages send and what the configuration holds is read
// as the former script read it.
#pragma once

#include <expected>
#include <string_view>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

using Int = py::Json::Int;

// float(text): ValueError "could not convert string to float: '…'".
std::expected<double, pyrt::Exc> float_of(std::string_view text);
// int(text): a plain digit string up to 128 bits, else what fits 64 bits
// under Python's int() rules (sign, underscores, white space); anything
// else is ValueError "invalid literal for int() with base 10: '…'".
std::expected<Int, pyrt::Exc> int_of(std::string_view text);
// int(x) of a float, toward zero; NaN and the infinities raise as Python
// does, finite values beyond 128 bits saturate.
std::expected<Int, pyrt::Exc> trunc(double x);

// float(value) and int(value) of a JSON value: booleans count as 1 and 0,
// strings go through float_of/int_of, null, lists and objects are a
// TypeError naming their Python type.
std::expected<double, pyrt::Exc> json_float(const py::Json& value);
std::expected<Int, pyrt::Exc> json_int(const py::Json& value);

}  // namespace accel::niriconfig
