// `nexil wallpaper random <konachan|osu>`: a random online wallpaper,
// fetched, saved and applied.
#pragma once

#include <optional>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// The words after `wallpaper`.
int runWallpaper(Args args);
std::optional<int> wallpaperWord(Args words);

}  // namespace nexil::cmd
