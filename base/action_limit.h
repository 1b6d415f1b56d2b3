// The whole-action limit of commands whose children must stop by then,
// which test builds may shorten (NEXIL_TEST_ACTION_LIMIT_MS) to show that
// the children do stop at it.
#pragma once

#include <chrono>

namespace base {

// `normal`, or in a test build the positive milliseconds the variable
// gives.
std::chrono::milliseconds actionLimit(std::chrono::milliseconds normal);

}  // namespace base
