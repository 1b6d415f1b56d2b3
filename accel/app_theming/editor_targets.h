// What the native targets check before they touch anything: their on/off
// switch in the shell's configuration and whether a generated input is
// there to be used.
#pragma once

#include <string>
#include <string_view>

#include "accel/app_theming/paths.h"

namespace accel::editor_targets {

using app_theming::Json;
using app_theming::Result;

// /appearance/wallpaperTheming/<key> (the key unescaped): the default when
// absent or null, the boolean, else "invalid boolean <key>".
Result<bool> toggle(const Json& config, std::string_view key, bool fallback);

// A regular file (links followed), non-empty when asked; a missing path is
// not ready; anything else there is "nonregular input <quoted path>".
Result<bool> file_ready(const std::string& path, bool non_empty);

// The path as text for the generators; "non-UTF-8 generator input path".
Result<std::string> path_str(const std::string& path);

}  // namespace accel::editor_targets

namespace accel::compositor_targets {

// Some line of the UTF-8 file begins with the marker; false on any failure.
bool managed(const std::string& path, std::string_view marker);

}  // namespace accel::compositor_targets

namespace accel::editor_targets {

// The VS Code family: a key per fork and its folder under the user's
// configuration directory, in the order they are looked at.
struct Fork {
  std::string_view key;
  std::string_view dir;
};
inline constexpr Fork kVscodeForks[] = {
    {"aide", "Aide"},
    {"antigravity", "Antigravity"},
    {"code", "Code"},
    {"code-insiders", "Code - Insiders"},
    {"code-oss", "Code - OSS"},
    {"codium", "VSCodium"},
    {"cursor", "Cursor"},
    {"melty", "Melty"},
    {"pearai", "PearAI"},
    {"positron", "Positron"},
    {"qoder", "Qoder"},
    {"void", "Void"},
    {"windsurf", "Windsurf"},
    {"windsurf-next", "Windsurf - Next"},
};

}  // namespace accel::editor_targets
