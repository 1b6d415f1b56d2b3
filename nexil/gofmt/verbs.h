// What fmt's verbs print for the values reports show: a float64 under %v
// and a text left-aligned under %-Ns, so columns and numbers keep the
// bytes the earlier Go programs wrote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nexil::gofmt {

// %v of a float64 (%g at the shortest precision): the shortest digits
// that read back, in exponent form with at least two exponent digits when
// the decimal exponent is below -4 or 6 and above (1e+06, 1e-05), plain
// otherwise (123456, 0.0001); NaN, +Inf and -Inf by name.
std::string FloatV(double value);

// %-<width>s: the text, then blanks up to `width` characters, counted as
// Go counts runes (each byte outside valid UTF-8 one); never cut.
std::string LeftAligned(std::string_view text, std::size_t width);

}  // namespace nexil::gofmt
