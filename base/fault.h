// A seam for tests to make a multi-step operation stop part-way, as if the
// process had died there. An operation calls point("name") after each of
// its steps and, when it answers true, stops at once without cleaning up.
//
// In builds with the test hooks, NEXIL_TEST_FAULT=<name>:<n> makes the
// n-th call of point(name) in the process answer true, and
// <name>:<n>+ that call and every later one (read on every call; the count
// starts again when the variable changes). Without the hooks point() is
// always false.
#pragma once

#include <string_view>

#include "base/hooks.h"

namespace base::fault {

#ifdef NEXIL_TEST_HOOKS
bool point(std::string_view name);
// point(name), and when it answers true this process gets a signal at
// once, as if from outside at that moment: the one NEXIL_TEST_FAULT_SIGNAL
// names (INT, TERM or HUP), else SIGKILL.
void stop(std::string_view name);
#else
constexpr bool point(std::string_view) { return false; }
constexpr void stop(std::string_view) {}
#endif

}  // namespace base::fault
