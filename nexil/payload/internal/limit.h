// The whole-action limit of the set-up commands, which test builds may
// shorten (NEXIL_TEST_ACTION_LIMIT_MS) to show that children stop at it.
#pragma once

#include <chrono>

namespace nexil::payload::internal {

// `normal`, or in a test build the positive milliseconds the variable
// gives.
std::chrono::milliseconds actionLimit(std::chrono::milliseconds normal);

}  // namespace nexil::payload::internal
