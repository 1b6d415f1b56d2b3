// What the native targets check before they touch anything: their on/off
// switch in the shell's configuration and whether a generated input is
// there to be used. Beside them, the editor targets themselves: Neovim,
// the VS Code family and OpenCode, and Zed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/paths.h"
#include "accel/theming/gotheme/string_map.h"
#include "accel/theming/vscode/forks.h"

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

// The VS Code family, in the order they are looked at: each fork's folder
// under the user's configuration directory is its `name`.
inline constexpr const auto& kVscodeForks = vscode::kForks;

}  // namespace accel::editor_targets

namespace accel::editor_targets {

using app_theming::Paths;

// Neovim's plugin files, the VS Code family's theme extension and the
// OpenCode theme, in that order; the first failure ends the run.
Result<void> editors(const Paths& paths, const Json& config);

// The Zed theme family, rendered again only when the inputs recorded in
// .zed-themegen-input.sig no longer match.
Result<void> zed(const Paths& paths, const Json& config);

// Writes or removes the plugin files under <config>/nvim that select the
// shell's colour scheme, never touching a file it did not write.
Result<void> neovim(const std::string& config_dir, bool enabled);

// The file carries one of the markers of a plugin file we wrote.
bool owned_neovim(std::string_view bytes);

namespace detail {

// The theme generators the editor targets hand over to; tests put
// stand-ins in.
using ZedRenderer = std::function<std::string(const std::string& scss, const std::string& palette,
                                              const std::string& terminal, const std::string& zed_template)>;
using VscodeApplier =
    std::function<Result<void>(const std::string& home, const std::string& config_dir, const Json& theming,
                               const gotheme::StringMap& palette, const gotheme::StringMap& colours)>;
using OpenCodeRenderer = std::function<std::string(const gotheme::StringMap& colours)>;

// Each returns the one it replaces; an empty one restores the real one.
ZedRenderer set_zed_renderer(ZedRenderer renderer);
VscodeApplier set_vscode_applier(VscodeApplier applier);
OpenCodeRenderer set_opencode_renderer(OpenCodeRenderer renderer);

}  // namespace detail
}  // namespace accel::editor_targets
