// `nexil cli setup-super enable|disable MODE DIR`: the service that keeps
// the accelerator's Super-tap daemon running, as a systemd user unit from
// the payload's template or as a runit service, and the retirement of the
// earlier daemon's unit and scripts. Only files recognisably this
// program's are written or removed.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The whole command after its word: 0 (nothing printed), 1 with
// "Super-tap: <error>", 2 for wrong arguments (nothing printed).
int SuperCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err);

// `dir` is the installed payload, which holds the unit template; the skip
// notice for a missing accelerator goes to `messages`.
std::expected<void, std::string> syncSuper(Env& env, bool enable, const std::string& mode, const std::string& dir,
                                           base::proc::Writer& messages);

}  // namespace nexil::session
