// The two command words of completion: `nexil __complete` (the protocol of
// the shells' scripts) and `nexil completions` (printing and installing
// the scripts).
#pragma once

#include <span>
#include <string>

namespace nexil::complete {

// `__complete <shell> -- <words>`: prints the answer for the words; 2 with
// a usage line when the arguments are not of that shape.
int RunComplete(std::span<const std::string> args);

// `completions [bash|zsh|fish|install [shell]]`.
int RunCompletions(std::span<const std::string> args);

}  // namespace nexil::complete
