// What `vscode-themegen` does to a fork beside writing its theme: the
// colour theme selected in its settings (the user's own remembered), the
// extension's entry in its registry, the earlier package removed, and on
// strip all of it taken back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/theming/gotheme/j.h"

namespace accel::vscode {

// The key-sorted settings as plain JSON, replacing the file whole where it
// is a plain file of the user's and in place otherwise (a link is written
// through): "open <path>: …" or "write <path>: …".
std::expected<void, std::string> write_settings(const std::string& path, const gotheme::J::Members& settings);

// Selects `label`, remembering a foreign theme and taking the colour
// customizations out (saved beside the file first when they hold anything).
std::expected<void, std::string> apply_theme(const std::string& settings_path, std::string_view label);
// Gives the remembered theme back and takes our keys out; false when the
// settings cannot be decoded or written (the failure printed).
bool restore_settings(const std::string& settings_path);

std::expected<void, std::string> register_extension(std::string_view key);
// Silent: a registry that cannot be read or decoded is left alone.
void unregister_extension(std::string_view key);
// The earlier, versioned package's directory, silently.
void clean_legacy_extensions(std::string_view key);
// The extension directory, whole; a failure printed, never fatal.
void remove_extension(std::string_view key);

}  // namespace accel::vscode
