// mpv-wait <socket> <reject-file> [seconds]: 0 when the socket accepts a
// connection, 1 at the deadline, 2 when the reject file appears (its bytes
// passed on to standard output) or for a usage error.
#pragma once

#include <span>
#include <string>

namespace accel::mpvwait {

int run_cli(std::span<const std::string> args);

}  // namespace accel::mpvwait
