// The VS Code family's part of the `editors` target: every installed
// editor's theme extension, registry entry and selected theme brought into
// line with the shell's switches. Every change is planned before anything
// is written, and each file is written or removed only while it still
// holds what was read; a file this system did not write is never touched.
#pragma once

#include <string>

#include "accel/theming/app_theming/error.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/gotheme/string_map.h"

namespace accel::vscode {

// `theming` is /appearance/wallpaperTheming of the shell's configuration
// (null when it has none); `scss` the SCSS variables under the terminal's.
app_theming::Result<void> apply_native(const std::string& home, const std::string& config_home,
                                       const app_theming::Json& theming, const gotheme::StringMap& palette,
                                       const gotheme::StringMap& scss);

// The switch at `pointer` inside the theming settings: true when absent or
// null, else a boolean or "invalid boolean <pointer>".
app_theming::Result<bool> read_switch(const app_theming::Json& theming, const std::string& pointer);

}  // namespace accel::vscode
