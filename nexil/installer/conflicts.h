// What stands in the shell's way: other desktop shells, and the
// notification daemons, bars, widget systems and wallpaper daemons whose
// jobs the shell does itself. The setup script asks through
// `nexil cli install-conflicts`, and may switch one of their user services
// off through it; no other service can be switched off that way.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"

namespace nexil::installer {

// The installed package's name as `manager` ("pacman", "xbps", "rpm",
// "dpkg", else none: a program on PATH) knows it; empty when `package` is
// not installed or the question could not be answered.
std::string conflictPackage(const prebuilt::Context& ctx, std::string_view manager, const std::string& package);

// `install-conflicts [--probe | disable UNIT]`: the report, or one service
// switched off; the exit status.
int ConflictCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out);

}  // namespace nexil::installer
