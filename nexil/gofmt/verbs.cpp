/*
 * Builds Go's float text from the shortest digits and a decimal exponent, and pads text by
 * characters instead of bytes.
 */
#include "nexil/gofmt/verbs.h"

#include <cmath>

#include "base/utf8.h"
#include "nexil/gofmt/digits.h"

namespace nexil::gofmt {

std::string FloatV(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const auto [negative, digits, exp] = ShortestDigits(value);
  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // 1234567 has exponent 6 and becomes 1.234567e+06.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    // 0.0001 has exponent -4, so three zeros go before its digit.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    // 1920 has digits 192 and exponent 3, so one zero is added.
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
  return out;
}

std::string LeftAligned(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t chars = base::utf8::count(text, base::utf8::Replace::PerByte);
  // The check keeps the unsigned subtraction from wrapping when the text is already wider.
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace nexil::gofmt
