// The shell directory a command acts on, and the payload's launcher script.
#pragma once

#include <expected>
#include <string>

namespace nexil::cmd {

// The live shell's directory for the configuration path, else the payload
// chosen from the path, NEXIL_RUNTIME_DIR and the candidates, absolute.
std::expected<std::string, std::string> launcherDir(const std::string& configPath);

// NEXIL_BASH_LAUNCHER, else scripts/nexil of the first installed candidate
// that has it executable.
std::expected<std::string, std::string> bashLauncher();

}  // namespace nexil::cmd
