// A step's lines as the doctor's tests compare them: "<level> <text>",
// with " | <fix>" after a line that carries a fix sentence when asked.
#pragma once

#include <string>
#include <vector>

#include "nexil/doctor/records.h"

namespace nexil::doctor {

inline std::vector<std::string> shownLines(const std::vector<Line>& lines, bool withFix = false) {
  std::vector<std::string> out;
  for (const Line& l : lines) {
    out.push_back(l.Level + " " + l.Text + (withFix && !l.Fix.empty() ? " | " + l.Fix : ""));
  }
  return out;
}

}  // namespace nexil::doctor
