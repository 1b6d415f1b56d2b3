// Replacing a file the shell reads (its config.json, path.txt, the surface
// snapshot) through a temporary sibling, synced, and a rename; with an
// expected content, the target is read once more just before the rename
// and the write refused when someone changed it meanwhile.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"

namespace accel::publication {

// Creates the parent directories; the new file gets `mode`. A symbolic
// link at the path is itself replaced. "config changed during wallpaper
// update" when the target no longer holds `expected`; "missing parent" for
// a path without one.
Result<void> atomic_write(const std::string& path, std::string_view bytes, mode_t mode,
                          std::optional<std::string_view> expected = std::nullopt);

}  // namespace accel::publication
