// The doctor's step table: the 26 numbered checks `nexil doctor` runs, in
// this order, and the extra words `nexil doctor WHAT` searches them by.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace nexil::doctor {

struct checker;
struct step;

// Fills the step with result lines; never prints and never fails.
using Check = std::function<void(checker&, step&)>;

struct Step {
  int N = 0;
  std::string_view ID;
  // Every title begins with "Checking ".
  std::string_view Title;
  // The setup script's doctor can repair this step.
  bool Fixer = false;
  Check check;
};

// The table, row N at index N-1.
std::span<const Step> stepTable();

// Extra search words of a step, space-separated; empty for a step that
// has none.
std::string_view stepKeywords(std::string_view id);

}  // namespace nexil::doctor
