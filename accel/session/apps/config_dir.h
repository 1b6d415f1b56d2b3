// Where the shell keeps its own configuration (config.json, plugins and
// the files beside them), and the tree copy that seeds it.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace accel::apps {

// <config>/nexil or the older <config>/vivid-lattice, where <config> is
// XDG_CONFIG_HOME when an absolute path (and UTF-8), else
// $HOME/.config. A vivid-lattice link yields to an existing nexil
// directory; otherwise a vivid-lattice directory (links followed) wins,
// even beside nexil; otherwise nexil, whether it exists or not.
std::string shell_config_dir();

// The contents of directory `source` copied into `target` (made with its
// parents): entries in listing order by their own type, directories
// recursively, everything else (links included) as the file it leads to
// with the source's permission bits, replacing a file there. The first
// error ends the copy; what was copied stays.
std::expected<void, std::error_code> copy_tree(const std::string& source, const std::string& target);

}  // namespace accel::apps
