/*
 * Counts the calls of the armed point and compares the count with the setting; stop() asks
 * point(), so calls of either advance the same count.
 */
#include "base/fault.h"

#ifdef NEXIL_TEST_HOOKS

#include <signal.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace base::fault {

bool point(std::string_view name) {
  static std::mutex mu;
  static std::string armed;
  static std::map<std::string, long, std::less<>> hits;
  const char* v = std::getenv("NEXIL_TEST_FAULT");
  std::string spec = v ? v : "";
  std::lock_guard lock(mu);
  if (spec != armed) {
    armed = spec;
    hits.clear();
  }
  // The last colon separates name from count, so the name may itself hold colons.
  auto colon = spec.rfind(':');
  if (colon == std::string::npos || std::string_view(spec).substr(0, colon) != name) return false;
  char* end = nullptr;
  long n = std::strtol(spec.c_str() + colon + 1, &end, 10);
  const bool onwards = *end == '+';
  // Nothing may follow the number but a single "+": "step:2" fires on call 2 alone, "step:2+" on
  // calls 2, 3 and so on.
  if (end[onwards ? 1 : 0] != '\0' || n <= 0) return false;
  const long hit = ++hits[std::string(name)];
  return onwards ? hit >= n : hit == n;
}

void stop(std::string_view name) {
  if (!point(name)) return;
  const char* v = std::getenv("NEXIL_TEST_FAULT_SIGNAL");
  const std::string_view which = v ? v : "";
  int sig = SIGKILL;
  if (which == "INT") sig = SIGINT;
  if (which == "TERM") sig = SIGTERM;
  if (which == "HUP") sig = SIGHUP;
  ::raise(sig);
}

}  // namespace base::fault

#endif
