// Where the shell is installed: the root its shipped defaults are read
// from.
#pragma once

#include <string>

namespace accel::prewarm {

// $NEXIL_SHELL when set and not empty; else <config home>/quickshell/nexil,
// the config home being $XDG_CONFIG_HOME when an absolute path, else
// ~/.config below base::home_dir(); throws base::NoHome when that is
// needed and there is no home. Whether the directory exists is the
// caller's concern.
std::string shell_dir();

}  // namespace accel::prewarm
