// Reading the shell's config.json for commands that only look at it (no
// lock is taken; writers replace the file whole).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "nexil/look/object.h"

namespace nexil::cmd {

// The top-level object of the file at look::ConfigPath(). Errors: "no config
// at <path>" when it cannot be read, "<path>: <parse error>", "<path> is not
// a JSON object".
std::expected<nlohmann::ordered_json, std::string> loadConfig();

// The same for a given path.
std::expected<nlohmann::ordered_json, std::string> loadConfigFile(const std::string& path);

// The same file read with the same errors, as an ordered object whose
// numbers keep the text the file gives them: for what is shown to the user
// or written back.
std::expected<look::Object, std::string> loadConfigObject();
std::expected<look::Object, std::string> loadConfigObjectFile(const std::string& path);

// The installed shell's defaults/config.json: the first shell directory of
// the candidates (shell::ConfigDirsFrom) that is installed and holds one.
// None when there is none or it is not a JSON object.
std::optional<look::Object> shellDefaults();

}  // namespace nexil::cmd
