// game-performance-monitor: follows a game's MangoHud log and prints one
// JSON snapshot, or with --watch one per interval until standard output
// goes away.
#pragma once

#include <span>
#include <string>

namespace accel::gameperf {

int run_cli(std::span<const std::string> args);

}  // namespace accel::gameperf
