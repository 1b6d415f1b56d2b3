// `nexil run -- COMMAND`: the command runs in this terminal as if typed
// there, while one desktop notification follows its percentage (or time)
// and last line, with a Stop button, and then shows how it ended.
#pragma once

#include <span>
#include <string>

namespace nexil::activity {

// The exit status to report: the command's, 128 + N for a signal, 126 or
// 127 when it cannot start.
int Run(std::span<const std::string> command, const std::string& title);

}  // namespace nexil::activity
