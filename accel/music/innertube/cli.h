// `nexil-accel innertube <command> [args]`: the command word and its
// arguments checked, the command run, its answer printed as JSON lines.
#pragma once

#include <span>
#include <string>

namespace accel::innertube {

int run_cli(std::span<const std::string> args);

}  // namespace accel::innertube
