// Reading the shell's config.json for commands that only look at it (no
// lock is taken; writers replace the file whole).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nexil::cmd {

// The top-level object of the file at look::ConfigPath() for the commands
// that work with nlohmann's values, with look::loadConfig's errors.
std::expected<nlohmann::ordered_json, std::string> loadConfig();

// The same for a given path.
std::expected<nlohmann::ordered_json, std::string> loadConfigFile(const std::string& path);

}  // namespace nexil::cmd
