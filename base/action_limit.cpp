/*
 * Falls back to the caller's limit unless the variable parses to its end as a positive number, so
 * "0", "-5" and "20x" change nothing.
 */
#include "base/action_limit.h"

#include <cstdlib>

#include "base/hooks.h"

namespace base {

std::chrono::milliseconds actionLimit(std::chrono::milliseconds normal) {
  if constexpr (kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_ACTION_LIMIT_MS"); v && *v) {
      char* end = nullptr;
      long ms = std::strtol(v, &end, 10);
      if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
  }
  return normal;
}

}  // namespace base
