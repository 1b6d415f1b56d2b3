// The environment a setup script is started with.
#pragma once

#include <string>
#include <vector>

namespace nexil::installer::detail {

// NAME=value entries in which the last entry of a name wins and keeps its
// place, so the script sees what was added for it whatever the caller had
// exported.
std::vector<std::string> lastWins(const std::vector<std::string>& env);

}  // namespace nexil::installer::detail
