// The editors of the VS Code family the theme is installed into: where
// each keeps its user extensions and its user settings, and the switch
// the shell's configuration turns it on and off with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace accel::vscode {

struct Fork {
  std::string_view key;             // what -forks takes; exact, case-sensitive
  std::string_view extensions_dir;  // under the home directory
  std::string_view name;            // settings folder under the configuration home; the display name
  std::string_view switch_name;     // under /appearance/wallpaperTheming/vscodeEditors
};

// In the order they are listed and searched. "code-oss" and "codium" share
// one extensions directory.
inline constexpr Fork kForks[] = {
    {"aide", ".aide/extensions", "Aide", "aide"},
    {"antigravity", ".antigravity/extensions", "Antigravity", "antigravity"},
    {"code", ".vscode/extensions", "Code", "code"},
    {"code-insiders", ".vscode-insiders/extensions", "Code - Insiders", "codeInsiders"},
    {"code-oss", ".vscode-oss/extensions", "Code - OSS", "codeOss"},
    {"codium", ".vscode-oss/extensions", "VSCodium", "codium"},
    {"cursor", ".cursor/extensions", "Cursor", "cursor"},
    {"melty", ".melty/extensions", "Melty", "melty"},
    {"pearai", ".pearai/extensions", "PearAI", "pearai"},
    {"positron", ".positron/extensions", "Positron", "positron"},
    {"qoder", ".qoder/extensions", "Qoder", "qoder"},
    {"void", ".void/extensions", "Void", "voidEditor"},
    {"windsurf", ".windsurf/extensions", "Windsurf", "windsurf"},
    {"windsurf-next", ".windsurf-next/extensions", "Windsurf - Next", "windsurfNext"},
};

std::optional<std::string> fork_name(std::string_view key);
// HOME joined with the fork's directory (".<key>/extensions" for a key no
// row has). HOME and XDG_CONFIG_HOME are read on every call; unset or not
// UTF-8 counts as empty.
std::string get_extensions_dir(std::string_view key);
// <configuration home>/<name>/User/settings.json.
std::string get_settings_path(std::string_view name);

}  // namespace accel::vscode
