// The terminals and tools the terminal target themes, in their fixed
// order, with the program whose presence on PATH says one is installed.
#pragma once

#include <string_view>

namespace accel::terminal_target {

struct Terminal {
  std::string_view name;
  std::string_view program;
};

inline constexpr Terminal kTerminals[] = {
    {"kitty", "kitty"},     {"alacritty", "alacritty"}, {"foot", "foot"},
    {"wezterm", "wezterm"}, {"ghostty", "ghostty"},     {"konsole", "konsole"},
    {"starship", "starship"}, {"omp", "oh-my-posh"},    {"btop", "btop"},
    {"lazygit", "lazygit"}, {"yazi", "yazi"},           {"fuzzel", "fuzzel"},
};

}  // namespace accel::terminal_target
