// One wallpaper switch: the choice, the palette lock, the configuration
// edits, the palette source, the generation and publication, and what
// follows on the desktop.
#pragma once

#include "accel/runtime/jsonvalue/error.h"
#include "accel/palette/switchwall/command.h"

namespace accel::switchwall {

jsonvalue::Result<void> run(const Paths& paths, Options options);

// The command-line program, for the wallpaper categoriser.
std::string cli_program();

}  // namespace accel::switchwall
