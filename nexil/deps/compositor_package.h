// Making sure a compositor the shell is asked to run on is installed and
// usable. This build does not install compositors: it accepts one that is
// already there and answers, and says so plainly for one that is not.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"

namespace nexil::deps {

// `install PAYLOAD KIND`, PAYLOAD absolute and KIND one of niri, umbriel,
// hyprland, jay: 0 when the compositor's program is on PATH and its version
// command answers in time (Hyprland 0.55 or newer), 1 after a
// "compositor-package: …" line on `err`, 2 for other arguments.
int CompositorPackageCommand(std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err);

// Whether Hyprland's `--version` text names 0.55 or a later release.
bool hyprlandRecentEnough(std::string_view versionText);

}  // namespace nexil::deps
