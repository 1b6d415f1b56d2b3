// The terminal theming run: the colour dictionary from the generated
// files, then the writers of the selected targets in their fixed order,
// stopping at the first failure (files written before it stay).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/error.h"
#include "accel/theming/terminals/dict.h"

namespace accel::terminals {

struct Args {
  std::string scss;  // empty: no SCSS file
  std::string colors;
  std::string terminal_json;
  std::optional<std::vector<std::string>> terminals;  // none: all
};

// The twelve target names in the order they are written.
inline constexpr std::string_view kTargets[] = {"kitty",    "alacritty", "foot", "wezterm", "ghostty", "konsole",
                                                "starship", "omp",       "btop", "lazygit", "yazi",    "fuzzel"};

// The inputs merged (SCSS, then palette, then terminal colours) and the
// two derived colours added.
std::expected<Dict, Exc> colours_of(const Args& args);

// `reload` is set on the command path: kitty keeps a personal theme link
// as a backup and running kittys are told to reload.
std::expected<void, Exc> run(const Args& args, bool reload);

// The theming engine's entry: the named targets only (none writes
// nothing), no reload, a failure as "<exception>: <message>".
app_theming::Result<void> apply_writers(const std::string& scss, const std::string& palette,
                                        const std::string& terminal_json, const std::vector<std::string>& names);

// Puts apply_writers behind the engine's terminal target; the
// accelerator does this at its start.
void install_writers();

}  // namespace accel::terminals
