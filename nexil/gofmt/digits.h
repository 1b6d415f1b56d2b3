// The shortest decimal digits that read back to a double, which Go's
// float forms and Python's float repr each lay out by their own rules.
// Laid out from these, a number never shows digits of its exact binary
// value (1e23, not 99999999999999991611392).
#pragma once

#include <string>

namespace nexil::gofmt {

struct Digits {
  bool negative = false;  // -0.0 too
  std::string digits;     // without sign or point: "15" for 1.5 and 0.015
  int exponent = 0;       // the power of ten of the first digit
};

// The digits of a finite double; zero's are "0".
Digits ShortestDigits(double d);

}  // namespace nexil::gofmt
