// `nexil cli integration …`: the versioned command through which the
// payload's setup script installs the launcher, the desktop entries, the
// accelerator hooks and the fonts, and keeps the profile blocks and the
// PATH in the user's shells.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The arguments after the word; `in` is read only by `rc-block set`. The
// font lock's wait and the font cache's refresh end at `deadline` or
// after two minutes, whichever is first. The exit status: 0, 1 for a
// failure, 2 for an argument list it does not know.
int IntegrationCommand(std::optional<std::chrono::steady_clock::time_point> deadline, const Env& env,
                       std::span<const std::string> args, int in, base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::session
