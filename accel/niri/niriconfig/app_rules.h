// The two commands that write whole regions the shell composes: the
// per-application rules file, replaced whole once niri accepts it, and the
// managed region of the user's extra file that turns off the overview's
// workspace shadow.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// `replace-app-rules FILE TEXT`: FILE is config.d/90-user-extra.kdl or
// config.kdl. The file is judged by niri strictly (a configuration that
// cannot be judged is refused), then replaced by a rename, unless someone
// changed it while niri was judging.
Outcome replace_app_rules(Words args);

// `sync-backdrop-overview-shadow on|off`: the region at the end of the
// user's extra file, added once or removed.
Outcome sync_backdrop_overview_shadow(Words args);

namespace detail {
// The text with every marked region removed, its end stripped, and for
// `on` one region put back at the end after an empty line.
std::expected<std::string, pyrt::Exc> backdrop_text(std::string_view text, bool on);
}  // namespace detail

}  // namespace accel::niriconfig
