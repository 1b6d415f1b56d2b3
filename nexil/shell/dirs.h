// Where the shell's payload may be installed, and whether a directory
// holds it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::shell {

// Reads an environment variable; empty when unset.
using Lookup = std::function<std::string(std::string_view)>;

// The process environment as a Lookup.
std::string Getenv(std::string_view name);

// The candidate payload directories, in the order they are tried; the
// user's own is left out when there is no home.
std::vector<std::string> ConfigDirsFrom(const Lookup& env);

// The directory with every symbolic link resolved, when it has an entry
// named shell.qml.
std::optional<std::string> Installed(const std::string& dir);

}  // namespace nexil::shell
