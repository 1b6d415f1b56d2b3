// Shapes shared by the command handlers.
#pragma once

#include <span>
#include <string>

namespace nexil::cmd {

using Args = std::span<const std::string>;

// Filepath-style absolute path: joined to the working directory and cleaned.
std::string absPath(const std::string& p, bool* ok = nullptr);
// Directory part, as paths are split.
std::string dirName(const std::string& p);

}  // namespace nexil::cmd
