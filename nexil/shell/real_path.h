// A path with every symbolic link resolved, as realpath(3) gives it.
#pragma once

#include <optional>
#include <string>

namespace nexil::shell {

// Absent when realpath(3) would fail (a missing component, a dangling link,
// a file where a directory is needed).
std::optional<std::string> realPath(const std::string& path);

}  // namespace nexil::shell
