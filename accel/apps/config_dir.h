// Where the shell keeps its own configuration (config.json and the files
// beside it).
#pragma once

#include <string>

namespace accel::apps {

// <config>/vivid-lattice when that is a real directory (not a link) and
// <config>/nexil is one too, else <config>/nexil; <config> is
// XDG_CONFIG_HOME when set (even empty), else $HOME/.config.
std::string shell_config_dir();

}  // namespace accel::apps
