// The doctor's step table: the checks and repairs `nexil doctor` runs, in
// table order, numbered from 1. The front ends range-check step numbers
// against its size before any step runs.
#pragma once

namespace nexil::doctor {

inline constexpr int kStepCount = 26;

}  // namespace nexil::doctor
