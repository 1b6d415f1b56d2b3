// The theme as a local editor extension: its identity, its manifest, the
// two theme files it declares, and its entry in an editor's extension
// registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/gotheme/j.h"
#include "accel/theming/gotheme/string_map.h"

namespace accel::vscode {

inline constexpr std::string_view kExtensionName = "nexil-material-theme";
inline constexpr std::string_view kPublisher = "nexil";
inline constexpr std::string_view kExtensionId = "nexil.nexil-material-theme";
inline constexpr std::string_view kExtensionVersion = "1.0.0";
// Left by an earlier, versioned package: removed, never made.
inline constexpr std::string_view kLegacyExtensionDir = "nexil.nexil-theme-1.0.0";

struct ThemeVariant {
  std::string_view label;     // the editor's theme name
  std::string_view ui_theme;  // "vs-dark" or "vs"
  std::string_view file;      // under themes/
};
inline constexpr ThemeVariant kDarkTheme = {"nexil Material", "vs-dark", "nexil-material-color-theme.json"};
inline constexpr ThemeVariant kLightTheme = {"nexil Material Light", "vs", "nexil-material-light-color-theme.json"};

// The variant the palette's dark test picks.
const ThemeVariant& theme_variant(const gotheme::StringMap& palette);
bool is_our_label(std::string_view label);

// The whole package.json text, the same on every call.
std::string extension_manifest();
// The identifier of a decoded registry entry, if it has one of that shape.
std::optional<std::string> entry_id(const gotheme::J& entry);
// Our registry entry for the extension directory at `path`.
gotheme::J registry_entry(const std::string& path);

}  // namespace accel::vscode
