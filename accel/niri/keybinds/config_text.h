// The one way the editor and the cheatsheets read a configuration file
// (niri's, Hyprland's, a presets or environment file): read_text() as
// Python reads a file, through base's bounded reader. What stands at a
// configuration's name is the user's or a link's to place: a FIFO there
// would hang the command, with the editor's write lock held, and a link
// to /dev/zero would grow it until it died. Anything but a regular file
// of at most kConfigTextLimit bytes is an OSError naming the path:
// IsADirectoryError for a directory, as Python's, "[Errno 22] Invalid
// argument" for a FIFO or a device, "[Errno 27] File too large" past the
// limit.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/exc.h"
#include "base/niri_config.h"

namespace accel::keybinds {

// The cap the edit's re-check reads with too: a file one side could read
// and the other not would always look changed.
inline constexpr std::size_t kConfigTextLimit = base::niri::kMaxBytes;

// What it reads (or finds absent) while an edit of niri's configuration
// lives is noted for that edit's re-check (base/niri_config.h): a writer
// that takes no lock may change it before the edit's rename.
std::expected<std::string, pyrt::Exc> read_config_text(std::string_view path);

}  // namespace accel::keybinds
