#include "nexil/gofmt/digits.h"

#include <charconv>
#include <string_view>

namespace nexil::gofmt {

Digits ShortestDigits(double d) {
  // The exponent form gives the shortest digits; a finite double's needs
  // at most 24 characters.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  Digits out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits += c;
  std::string_view exp = sci.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  return out;
}

}  // namespace nexil::gofmt
