// The terminal target: the colour files of the terminals and shell tools
// the user has installed, the running programs told to pick them up, and
// the palette sent as escape sequences into the terminals already open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::terminal_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// In their fixed order: the name (the opt-in switch's last word, the
// writers' name, the command name of running instances), the program whose
// presence on PATH says one is installed, and the colour file the writers
// produce, under the home directory.
struct Terminal {
  std::string_view name;
  std::string_view program;
  std::string_view output;
};

inline constexpr Terminal kTerminals[] = {
    {"kitty", "kitty", ".config/kitty/theme.conf"},
    {"alacritty", "alacritty", ".config/alacritty/colors.toml"},
    {"foot", "foot", ".config/foot/nexil-colors.ini"},
    {"wezterm", "wezterm", ".config/wezterm/colors.lua"},
    {"ghostty", "ghostty", ".config/ghostty/themes/vl-auto"},
    {"konsole", "konsole", ".local/share/konsole/vl-auto.colorscheme"},
    {"starship", "starship", ".config/starship/vl-palette.toml"},
    {"omp", "oh-my-posh", ".config/oh-my-posh/vl-auto.json"},
    {"btop", "btop", ".config/btop/themes/vl-auto.theme"},
    {"lazygit", "lazygit", ".config/lazygit/vl-theme.yml"},
    {"yazi", "yazi", ".config/yazi/flavors/vl-auto.yazi/flavor.toml"},
    {"fuzzel", "fuzzel", ".config/fuzzel/fuzzel_theme.ini"},
};

// A process of this session: its /proc directory and its command name
// (`comm`, trimmed).
struct Process {
  std::string dir;
  std::string command;
};
using ProcessList = std::vector<Process>;

// The body of the `terminals` target.
Result<void> run(const Paths& paths, const Json& config);

// /appearance/wallpaperTheming/terminals/<name> is anything but false.
bool opted_in(const Json& config, std::string_view name);

// The /proc entry (links followed) belongs to this effective user and its
// environment holds exactly HOME=<home>. Only reads; any failure is false.
bool owned_process(std::string_view home, const std::string& proc_dir);

// Every owned /proc entry whose `comm` can be read, in path order.
ProcessList processes(const Paths& paths);

// Tells the running instances of `name` that its colour file changed:
// a signal, a touched configuration file, D-Bus or a command. Failures are
// ignored.
void reload(std::string_view home, std::string_view name, const ProcessList& procs);

// Renders <colors>/terminal/sequences.txt with the palette and, when the
// result differs from the last one sent, writes it into the pseudo-terminals
// of the user's shells. `procs` is filled on first use and shared with the
// rest of the run.
Result<void> sequences(const Paths& paths, const Json& config, std::optional<ProcessList>& procs);

namespace detail {
// The writers' entry, replaceable by tests; an empty function puts the
// built-in one back.
using ApplyNative = std::function<Result<void>(const std::string& scss, const std::string& palette,
                                               const std::string& terminal_json,
                                               const std::vector<std::string>& names)>;
void set_apply_native(ApplyNative writers);
}  // namespace detail

}  // namespace accel::terminal_target

namespace accel::terminals {

// Writes the colour files of the named terminals and tools from the
// generated SCSS, palette and terminal files (the last may be missing);
// a failure reads "<exception>: <message>".
app_theming::Result<void> apply_native(const std::string& scss, const std::string& palette,
                                       const std::string& terminal_json, const std::vector<std::string>& names);

}  // namespace accel::terminals
