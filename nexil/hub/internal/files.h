// File-system failures in the system's own words, and the directories the
// hub's writers make, shared by every part of the hub.
#pragma once

#include <string>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub::detail {

// "<op> <path>: <the system's text>", code 1: not a hub failure.
Error osError(std::string_view op, const std::string& path, int err);

// The directory and its missing parents made with mode 0755.
Result<> makeDirs(const std::string& dir);

}  // namespace nexil::hub::detail
