// What the conflicting-services and other-shells checks offer their tests:
// the programs that fight the shell for its notifications, bar or keys,
// and how the checks find and name them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/settings.h"

namespace nexil::doctor {

// Notification daemons: the shell serves notifications itself.
inline constexpr std::array<std::string_view, 8> notificationDaemons = {
    "dunst", "mako", "swaync", "fnott", "xfce4-notifyd", "notify-osd", "deadd-notification-center", "wired"};
// Other shells and status bars.
inline constexpr std::array<std::string_view, 8> shellsAndBars = {
    "dms", "waybar", "ironbar", "hyprpanel", "nwg-panel", "sfwbar", "yambar", "ags"};
// Those that get in the way even when the shell shows no bar.
inline constexpr std::array<std::string_view, 3> wholeShells = {"dms", "hyprpanel", "ags"};
// The packages other shells come in.
inline constexpr std::array<std::string_view, 9> otherShellPackages = {
    "cachyos-niri-noctalia", "noctalia-shell",  "noctalia-qs",         "noctalia-qs-git", "dms-shell",
    "dms-shell-git",         "caelestia-shell", "caelestia-shell-git", "bms-shell-bin"};
// The names the shell itself runs under.
inline constexpr std::array<std::string_view, 3> selfNames = {"qs", "quickshell", "nexil"};

// The user's process that owns the notification name on the session bus,
// asked only with busctl and a usable user manager.
std::optional<process> notificationOwner(checker& c);
// The other shells and bars running: by name (only the whole shells when
// the shell shows no bar), then the runtime's processes that load another
// shell's configuration.
std::vector<process> runningShells(checker& c, const Settings& settings);
// The shell's settings show no bar: a panel list none of whose names ends
// in "Bar".
bool barOff(const Settings& settings);
// Each process's label, once: its name, and for the shell's runtime the
// configuration it was given.
std::vector<std::string> describe(const std::vector<process>& procs);

}  // namespace nexil::doctor
