// The options of the lifecycle commands, which other commands accept too
// (`-c PATH`), and the lifecycle entry.
#pragma once

#include <optional>
#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

struct LifecycleOptions {
  std::string configDir;
  bool foreground = false;
  bool quiet = false;
  bool debug = false;
  bool ok = false;
};

// `-c`/`--config DIR` for every command (DIR non-empty, the last wins),
// `-q`/`--quiet` only for restart, `--debug`, `--daemon`, `--foreground`
// only for run; anything else is not ok.
LifecycleOptions parseLifecycle(const std::string& command, Args args);

// Parses, then runs the command; bad arguments print the usage lines.
std::optional<int> runLifecycle(const std::string& command, Args args);

}  // namespace nexil::cmd
