// Writing binds: one bind of the user's binds file written or replaced
// (`set-bind`), and who Alt+Tab belongs to, the shell's window switcher,
// niri's own or a bind of the user's (`get-alt-tab`, `set-alt-tab`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

// `set-bind KEY_COMBO ACTION [--options OPTIONS]`.
Outcome set_bind(Words args);
// `get-alt-tab`: {"source": "nexil"|"niri"|"custom", "managed": …} and,
// when a file binds Alt+Tab itself, "userFile" and "userBind".
Outcome get_alt_tab(Words args);
// `set-alt-tab nexil|niri`: the managed block of the user-extra file
// added or removed.
Outcome set_alt_tab(Words args);

// The pattern of the managed Alt+Tab block with one line break on either
// side of it.
std::string alt_tab_block();

// The action names of `niri msg action --help`: the first word of each
// entry of its `Actions:` list.
std::vector<std::string> known_actions(std::string_view help);

}  // namespace accel::niriconfig
