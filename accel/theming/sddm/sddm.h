// The login screen follows the shell: the SDDM theme's theme.conf gets the
// palette's colours, the look, the lock-screen settings, fonts, a layout
// string and a brightness lift; its assets get the wallpaper, the scene
// and layout pictures and the avatar.
#pragma once

#include <span>
#include <string>

#include "accel/runtime/py/json.h"

namespace accel::sddm {

// `sddm-sync` (arguments ignored): 0 when the theme is not installed or
// theme.conf is up to date, 1 otherwise.
int run_cli(std::span<const std::string> args);

// One whole sync for home H, generated directory G, the shell
// configuration and shell directory S: 0 when theme.conf is up to date.
int sync(const std::string& home, const std::string& generated, const py::Json& config, const std::string& shell_dir);

// The theme directory (and where the accounts' icons are): the system's,
// or below a test build's NEXIL_TEST_SDDM_ROOT.
std::string theme_dir();
std::string account_icons_dir();

// theme.conf's text with the settings merged in (the retired keys
// dropped, each key's first line rewritten, the rest appended).
std::string merge(const std::string& text, const std::vector<std::pair<std::string, std::string>>& settings,
                  bool use_template);

// The built-in theme.conf.
std::string template_text();

}  // namespace accel::sddm
