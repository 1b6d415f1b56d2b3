// The shell's icon and its two desktop entries in the user's data
// directory, copied from the payload with every `Exec=` line made to run
// the user's own launcher.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nexil/session/env.h"
#include "nexil/session/profile.h"

namespace nexil::session {

// `content` with every line that begins with "Exec=", in every group,
// replaced by one that runs `launcher` with `action`, the path quoted and
// escaped so that a desktop entry reader gives it back unchanged. A
// launcher that is not absolute or holds NUL, CR, LF or "=" is refused.
std::expected<std::string, std::string> DesktopEntry(std::string_view content, const std::string& launcher,
                                                     std::string_view action);

// The icon and the entries the payload has (0644); the count is of the
// files that changed. Nothing is written unless every source and target
// could be read first.
ProfileChanges SyncDesktopIntegration(const Env& env, const std::string& payload);

}  // namespace nexil::session
