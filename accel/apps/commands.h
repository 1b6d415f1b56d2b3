// The accelerator words of the shell's application services: each takes
// the arguments after its word and prints its result on standard output.
#pragma once

#include <span>
#include <string>

namespace accel::apps {

// fuzzy-apps QUERY [--sloppy]: the query is the first argument, and any
// argument equal to --sloppy (the first included) switches the mode.
int cmd_fuzzy_apps(std::span<const std::string> args);

}  // namespace accel::apps
