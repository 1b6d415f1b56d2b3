// A decimal number written whole: an optional sign, digits with an
// optional fraction, an optional exponent, nothing around it. Words such
// as "inf" or "nan" and hexadecimal forms are not decimal numbers.
#pragma once

#include <optional>
#include <string_view>

namespace base {

// The nearest double (an exponent past the range gives an infinity).
std::optional<double> parse_decimal(std::string_view s);

}  // namespace base
