// The shell payload a command acts on.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace nexil::cmd {

// An explicit directory (else the override) must hold the shell; without
// either, the first candidate that does. The result is resolved.
std::expected<std::string, std::string> sessionDir(const std::string& explicitDir, const std::string& override,
                                                   const std::vector<std::string>& candidates);

}  // namespace nexil::cmd
