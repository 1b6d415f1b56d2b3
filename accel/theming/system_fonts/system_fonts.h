// The desktop's fonts follow the shell: the shell's bundled fonts
// published, GNOME's interface and monospace fonts, the GTK 3 and GTK 4
// settings.ini, xsettingsd and KDE's kdeglobals set, and the themes that
// carry the GTK font rebuilt once it changed.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/error.h"
#include "base/proc.h"

namespace accel::system_fonts {

using app_theming::Result;

// Every line of the file that begins with `key` (the whole prefix, its
// separator included) becomes key + value with the line's own ending;
// without such a line the value is set in [Settings] (`ini`) or a line is
// appended. A missing file is left alone. A changed text first writes
// "pending\n" to `marker`, when given.
Result<void> edit(const std::string& path, std::string_view key, std::string_view value, bool ini,
                  const std::optional<std::string>& marker);

namespace detail {
// The text edit() writes, from the text it read.
std::string edited(std::string_view text, std::string_view key, std::string_view value, bool ini);
}  // namespace detail

// Runs the prepared command to its end (or its time limit): success for
// exit 0; else "<quoted program>: exit status: N", "…: signal: N (NAME)",
// "…: timed out after N s", or the start failure.
Result<void> checked(const base::proc::Spec& command);

// `sync-system-fonts-native COLORS_ROOT MAIN_FONT MONO_FONT SIZE`.
int system_fonts_cli(std::span<const std::string> args);

}  // namespace accel::system_fonts
