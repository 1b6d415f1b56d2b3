// What the launcher check compares: the managed command-line program
// against the payload's pin, and the installed icon and desktop entries
// against what the payload would install now.
#pragma once

#include <string>
#include <string_view>

#include "nexil/doctor/checker.h"

namespace nexil::doctor {

// The running program is the managed copy and older than the payload pins.
bool binaryBehind(const checker& c);
// The installed icon or a desktop entry differs from the payload's.
bool desktopIntegrationStale(const checker& c);

namespace detail {
// binaryBehind for a program running from `exe` (as /proc names it) with
// the build version `build`.
bool binaryBehind(const checker& c, std::string exe, std::string_view build);
}  // namespace detail

}  // namespace nexil::doctor
